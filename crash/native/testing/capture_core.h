// The crash SDK core with the native capture as its only capture, as the native crash tests
// start it in the process that is to crash.
#pragma once
#include <memory>
#include <string>
#include <utility>

#include "crash/capture/tarzo_android_crash_capture.h"
#include "crash/native/tarzo_native_crash_capture.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"

namespace crash_test {

// crash_dir ends with a slash; nothing is uploaded.
inline std::shared_ptr<TarzoCrashSdkImpl> StartNativeCaptureCore(const std::string& crash_dir) {
  auto core = std::make_shared<TarzoCrashSdkImpl>();
  core->SetCaptureFactory([](std::shared_ptr<TarzoCrashSdkProvider> provider, std::shared_ptr<TarzoCrashLogFile> file,
                             TarzoCrashCallback callback) {
    std::shared_ptr<TarzoCaptureBase> capture = TarzoAndroidCrashCapture::CreateWith(
        std::move(provider), std::move(file), std::move(callback), {TarzoNativeCrashCapture::GetInstance()});
    return capture;
  });
  CrashInitParam param;
  param.crashDir = crash_dir;
  param.uploadEnabled = false;
  CrashVersionInfo version;
  version[CrashVersionInfo::kSdkId] = "cliprasdk";
  version[CrashVersionInfo::kSdkVersion] = "3.0.0";
  version[CrashVersionInfo::kUuid] = "user-1";
  version[CrashVersionInfo::kModuleName] = "probe";
  core->Init(param, version);
  return core;
}

}  // namespace crash_test
