// The process-wide crash core that every crash module shares: it keeps the build information
// and set-up, owns the capture and the dump uploader, keeps the registered modules and the
// keyword list the module matchers use, and handles each crash a capture reports.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/thread/mutex.h"
#include "crash/capture/tarzo_capture_base.h"
#include "crash/common/crash_types.h"
#include "crash/sdk/crash_version_info.h"

class TarzoCrashModule;
class TarzoCrashLogFile;
class TarzoCrashUploaderImpl;

class TarzoCrashSdkImpl : public TarzoCrashSdkProvider, public std::enable_shared_from_this<TarzoCrashSdkImpl> {
 public:
  // Makes the capture the core drives, from the core as provider, the shared dump file and the
  // crash callback. Without one the core has no capture and no module can register.
  using CaptureFactory = std::function<std::shared_ptr<TarzoCaptureBase>(
      std::shared_ptr<TarzoCrashSdkProvider>, std::shared_ptr<TarzoCrashLogFile>, TarzoCrashCallback)>;
  static constexpr int64_t kCrashUploadTimeoutMs = 5000;
  // A longer bound for the upload at crash time, for tests on a loaded machine; 0 restores it.
  static void SetCrashUploadTimeoutForTest(int64_t ms);

  static std::shared_ptr<TarzoCrashSdkImpl> GetInstance();
  // The process uses GetInstance; separate cores (made with make_shared: Init hands the core
  // out as provider) serve tests.
  TarzoCrashSdkImpl() = default;

  // Before Init.
  void SetCaptureFactory(CaptureFactory factory);
  // The process's own capture, unless a factory is set already.
  void SetDefaultCaptureFactory(CaptureFactory factory);
  // A crash host other than the region's (deployment configuration; tests use loopback).
  void SetCrashUploadHost(const std::string& host);

  void Init(const CrashInitParam& param, const CrashVersionInfo& info);
  bool RegisterModule(const std::shared_ptr<TarzoCrashModule>& module);
  void UnRegisterModule(const std::shared_ptr<TarzoCrashModule>& module);
  // Returns when the crash task has finished.
  void OnCrash(const std::string& module_keyword, int32_t crash_type, int32_t capture_failed, StackInfo& stack_info,
               const std::shared_ptr<TarzoCrashLogFile>& file);
  std::string GetCrashUploadUrl();
  // Asks the logger for the log window that led up to the last crash.
  void UploadLastCrashLog();
  // The record read from the description file at set-up (for the reader's own functions).
  CrashDescInfo& mutable_last_crash() { return last_crash_; }
  void UploadPendingDumps();

  CrashVersionInfo& GetSDKInfo() override { return info_; }
  const CrashInitParam& GetInitParam() override { return param_; }
  std::vector<std::string> GetProxyModules() override;
  std::shared_ptr<int64_t> GetLaunchTime() override;

  bool initialised();
  const CrashDescInfo& last_crash() const { return last_crash_; }
  const std::shared_ptr<TarzoCaptureBase>& capture() const { return capture_; }
  size_t module_count();

  // Every pending dump's upload has reported (for tests).
  bool WaitPendingUploads(int64_t timeout_ms);

 private:
  void UpdateProxyModules();
  void RunCrashTask(const std::string& module_keyword, int32_t capture_failed,
                    const std::shared_ptr<TarzoCrashLogFile>& file, const CrashDescInfo& desc);

  Mutex setup_mutex_;
  bool initialised_ PXNE_GUARDED_BY(setup_mutex_) = false;
  CaptureFactory capture_factory_ PXNE_GUARDED_BY(setup_mutex_);
  std::string upload_host_ PXNE_GUARDED_BY(setup_mutex_);
  // Written once under the set-up mutex before initialised_, read-only after.
  CrashInitParam param_;
  CrashVersionInfo info_;
  std::shared_ptr<TarzoCrashUploaderImpl> uploader_;
  std::shared_ptr<TarzoCaptureBase> capture_;
  CrashDescInfo last_crash_;

  Mutex module_mutex_;
  std::set<std::shared_ptr<TarzoCrashModule>> modules_ PXNE_GUARDED_BY(module_mutex_);

  Mutex proxy_mutex_;
  std::shared_ptr<std::vector<std::string>> proxy_modules_ PXNE_GUARDED_BY(proxy_mutex_);
  std::shared_ptr<int64_t> launch_time_ PXNE_GUARDED_BY(proxy_mutex_);

  Mutex pending_mutex_;
  CondVar pending_cv_;
  int pending_uploads_ PXNE_GUARDED_BY(pending_mutex_) = 0;
};

// Stores the description of a crash in the crash directory and returns it; a record in its
// initial state when the module keyword is empty.
CrashDescInfo saveCrashDescInfo(TarzoCrashSdkImpl& core, const std::string& module_keyword,
                                const StackInfo& stack_info, int32_t crash_type, int32_t capture_failed,
                                const std::shared_ptr<TarzoCrashLogFile>& file);
// The description's file text: the fourteen values, each followed by "|". A "\" or "|" in a
// value is written as "\\" or "\p", so a bar in a crash message does not split it.
std::string CrashDescText(const CrashDescInfo& desc);
// Reads the description file of the crash directory into the core's last crash record and
// deletes the file.
void parseCrashDescInfo(TarzoCrashSdkImpl& core, const CrashInitParam& param);
// Fills the core's last crash record when text is well formed; true then.
bool parseCrashDescContent(TarzoCrashSdkImpl& core, const std::string& text);
