// What the SDK core calls to set up crash capture for itself: a one-time JNI preparation, the
// creation of a crash module, its keywords, callback and registration, and the last crash.
#pragma once

#include <jni.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "crash/common/crash_types.h"
#include "crash/sdk/crash_version_info.h"

// One SDK product using crash capture: the keywords its crashes are attributed by, the callback
// that receives them, and whether capture is on for it.
class TarzoCrashModule : public std::enable_shared_from_this<TarzoCrashModule> {
 public:
  using CrashCallback = std::function<void(const CrashDescInfo&)>;

  explicit TarzoCrashModule(const std::string& name) : name_(name) {}

  // Empty and repeated keywords are ignored. Keywords keep the order they were added in.
  std::shared_ptr<TarzoCrashModule> AddMatchKeyword(const std::string& keyword);
  void SetCrashCallback(CrashCallback callback);
  bool Register();
  void UnRegister();

  const std::string& name() const { return name_; }
  bool registered() const { return registered_.load(); }
  std::vector<std::string> keywords();
  bool HasKeyword(const std::string& keyword);
  CrashCallback callback();
  std::map<std::string, std::string> module_info();

 private:
  const std::string name_;
  std::atomic<bool> registered_{false};
  Mutex mutex_;
  CrashCallback callback_ PXNE_GUARDED_BY(mutex_);
  std::vector<std::string> keywords_ PXNE_GUARDED_BY(mutex_);
  std::map<std::string, std::string> module_info_ PXNE_GUARDED_BY(mutex_);
};

class TarzoCrashSdk {
 public:
  // Once per process; the context may be null.
  static void InitJni(JNIEnv* env, jobject context);
  static std::shared_ptr<TarzoCrashModule> CreateModule(const CrashInitParam& param, const CrashVersionInfo& info);
  static const CrashDescInfo& GetLastCrashInfo();

  // The Java class of the crash hook, with the class-path prefix.
  static std::string HookClassPath();
};

bool IsReleaseBuild();
bool IsZelpackBuild();
