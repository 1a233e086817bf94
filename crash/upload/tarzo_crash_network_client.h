// Posts one dump to the crash service as multipart/form-data through the process's HTTP client
// and turns the answer into (code, message).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

class HttpCall;
struct HttpResponse;

using CrashUploadCallback = std::function<void(int32_t, const std::string&)>;

class TarzoCrashNetworkClient {
 public:
  static std::shared_ptr<TarzoCrashNetworkClient> Create();
  virtual ~TarzoCrashNetworkClient() = default;

  // Returns at once; the callback runs on the HTTP executor's worker (or here for bad
  // arguments).
  virtual void Post(const std::string& url, const std::string& file_name, const std::string& data,
                    CrashUploadCallback callback);

  static std::string MakeBoundary(int64_t unix_seconds);
  static std::string ContentType(const std::string& boundary);
  static std::string BuildBody(const std::string& boundary, const std::string& file_name, const std::string& data);

 private:
  static void OnResponse(const std::shared_ptr<HttpCall>& call, const std::shared_ptr<HttpResponse>& response,
                         const CrashUploadCallback& callback);
};
