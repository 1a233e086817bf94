// The capture the crash core drives: the native signal capture and the Java exception capture
// behind one capture, each child keeping its own activation count.
#pragma once

#include <memory>
#include <vector>

#include "crash/capture/tarzo_capture_base.h"

class TarzoAndroidCrashCapture : public TarzoCaptureBase {
 public:
  static std::shared_ptr<TarzoCaptureBase> Create(std::shared_ptr<TarzoCrashSdkProvider> provider,
                                                  std::shared_ptr<TarzoCrashLogFile> file,
                                                  TarzoCrashCallback callback);
  // With the children given (tests); Create takes the native, then the Java capture.
  static std::shared_ptr<TarzoAndroidCrashCapture> CreateWith(
      std::shared_ptr<TarzoCrashSdkProvider> provider, std::shared_ptr<TarzoCrashLogFile> file,
      TarzoCrashCallback callback, const std::vector<std::shared_ptr<TarzoCaptureBase>>& children);

  void Activate() override;
  void Deactivate() override;
  const std::vector<std::shared_ptr<TarzoCaptureBase>>& children() const { return children_; }

 protected:
  bool Register() override;
  void UnRegister() override;
  void Active() override {}
  void Inactive() override {}

 private:
  void AddCapture(const std::shared_ptr<TarzoCaptureBase>& child);

  std::vector<std::shared_ptr<TarzoCaptureBase>> children_;
};
