// The HTTP transport over the SDK's Java class TarzoHttp. Made on a worker thread, which it
// keeps attached to the Java VM for its life; used only on that thread.
#pragma once

#include <jni.h>

#include <memory>
#include <string>

#include "http/http_transport.h"
#include "sdk/jni_env.h"

class TarzoHttpTransport : public HttpTransport {
 public:
  TarzoHttpTransport();
  ~TarzoHttpTransport() override;
  TarzoHttpTransport(const TarzoHttpTransport&) = delete;
  TarzoHttpTransport& operator=(const TarzoHttpTransport&) = delete;

  std::shared_ptr<HttpResponse> Execute(const HttpRequestData& request) override;

  // False when a Java class, method or field was missing; Execute then answers -10.
  bool IsReady() const { return ready_; }

 private:
  bool Bind(JNIEnv* env);
  jclass Global(JNIEnv* env, const std::string& name);
  void ReadResponse(JNIEnv* env, jobject java_response, HttpResponse* response);

  ScopedJniEnv env_;
  bool ready_ = false;
  jclass http_class_ = nullptr;
  jclass request_class_ = nullptr;
  jclass response_class_ = nullptr;
  jclass metrics_class_ = nullptr;

  jmethodID request_ = nullptr;
  jmethodID request_ctor_ = nullptr;
  jmethodID set_url_ = nullptr;
  jmethodID set_method_ = nullptr;
  jmethodID set_body_ = nullptr;
  jmethodID set_read_timeout_ = nullptr;
  jmethodID set_connect_timeout_ = nullptr;
  jmethodID set_trust_all_ = nullptr;
  jmethodID set_follow_redirects_ = nullptr;
  jmethodID add_header_ = nullptr;
  jmethodID get_status_code_ = nullptr;
  jmethodID get_status_message_ = nullptr;
  jmethodID get_body_ = nullptr;
  jmethodID get_header_size_ = nullptr;
  jmethodID get_header_key_ = nullptr;
  jmethodID get_header_value_ = nullptr;
  jmethodID get_metrics_ = nullptr;
  jfieldID total_time_ = nullptr;
  jfieldID connect_time_ = nullptr;
  jfieldID send_time_ = nullptr;
  jfieldID response_time_ = nullptr;
  jfieldID read_time_ = nullptr;
};
