// Java crash capture: the native half of the Java crash hook. It registers the hook's natives,
// drives one hook object, and turns each uncaught exception the hook reports into a Java dump
// and a call of the crash callback.
#pragma once

#include <jni.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "crash/capture/tarzo_capture_base.h"

class TarzoJavaCrashCapture : public TarzoCaptureBase {
 public:
  static std::shared_ptr<TarzoJavaCrashCapture> GetInstance();
  // The core's capture made from this one alone (the process uses the composite capture).
  static std::shared_ptr<TarzoCaptureBase> MakeForCore(std::shared_ptr<TarzoCrashSdkProvider> provider,
                                       std::shared_ptr<TarzoCrashLogFile> file, TarzoCrashCallback callback);

  void HandleCrash(pid_t pid, int64_t tid, const std::string& thread_name, const std::string& stack_text);
  bool prepared() const { return hook_ != nullptr; }

 protected:
  bool Register() override;
  void UnRegister() override;
  void Active() override;
  void Inactive() override;

 private:
  void Prepare();
  bool CallHook(jmethodID method, const char* what, jobject argument);

  jobject hook_ = nullptr;
  jmethodID register_ = nullptr;
  jmethodID unregister_ = nullptr;
  jmethodID active_ = nullptr;
  jmethodID inactive_ = nullptr;
};
