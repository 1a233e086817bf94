/*
 * Ties crash modules to the one crash core of the process. CreateModule completes the build
 * description, initialises the core and returns a module that its owner must still register.
 * Register and UnRegister attach it to the core and detach it, guarded by an atomic flag so that
 * repeated calls do not reach the core twice. The keywords and callback of a module sit behind its
 * own mutex. InitJni prepares the Java side once and gives the core its default capture factory.
 */
#include "crash/sdk/tarzo_crash_sdk.h"

#include <algorithm>

#include "base/thread/mutex.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_android_crash_capture.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"
#include "sdk/jni_env.h"
#include "sdk/jni_globals.h"
#include "stat/stat_manager.h"

namespace {

constexpr char kDefaultBuildId[] = "40145488";
constexpr char kDefaultBuildTime[] = "240912155428";
// The all-in-one package's application identifiers (configuration).
constexpr char kZelpackReleaseAppId[] = "zelpack";
constexpr char kZelpackDemoAppId[] = "zelpack-demo";

std::atomic<bool> g_jni_ready{false};
// Keeps two threads from running the JNI set-up at the same time; g_jni_ready lets later calls
// return without taking it.
Mutex g_jni_mutex;

}  // namespace

std::shared_ptr<TarzoCrashModule> TarzoCrashModule::AddMatchKeyword(const std::string& keyword) {
  {
    MutexLock lock(&mutex_);
    if (!keyword.empty() && std::find(keywords_.begin(), keywords_.end(), keyword) == keywords_.end())
      keywords_.push_back(keyword);
  }
  // Needs the module to be owned by a shared_ptr already. The lock is released before the return,
  // so chained calls take it anew.
  return shared_from_this();
}

void TarzoCrashModule::SetCrashCallback(CrashCallback callback) {
  MutexLock lock(&mutex_);
  callback_ = std::move(callback);
}

bool TarzoCrashModule::Register() {
  TarzoCrashCaptureImpl::ReportModuleRegister(name_, module_info());
  bool expected = false;
  // Only the call that turns the flag from false to true goes on to the core; the others return
  // true. The report above is made on each call.
  if (!registered_.compare_exchange_strong(expected, true)) return true;
  if (!TarzoCrashSdkImpl::GetInstance()->RegisterModule(shared_from_this())) {
    // Put back so that a later call can try again.
    registered_.store(false);
    return false;
  }
  return true;
}

void TarzoCrashModule::UnRegister() {
  TarzoCrashCaptureImpl::ReportModuleUnregister(name_);
  bool expected = true;
  // Nothing to detach when the flag was not set, as with a module never registered or already
  // removed.
  if (!registered_.compare_exchange_strong(expected, false)) return;
  TarzoCrashSdkImpl::GetInstance()->UnRegisterModule(shared_from_this());
}

std::vector<std::string> TarzoCrashModule::keywords() {
  MutexLock lock(&mutex_);
  return keywords_;
}

bool TarzoCrashModule::HasKeyword(const std::string& keyword) {
  MutexLock lock(&mutex_);
  return std::find(keywords_.begin(), keywords_.end(), keyword) != keywords_.end();
}

// Returns a copy, so the callback can run without the mutex held and may itself use the module.
TarzoCrashModule::CrashCallback TarzoCrashModule::callback() {
  MutexLock lock(&mutex_);
  return callback_;
}

std::map<std::string, std::string> TarzoCrashModule::module_info() {
  MutexLock lock(&mutex_);
  return module_info_;
}

std::string TarzoCrashSdk::HookClassPath() {
  return JavaClassPathWithPrefix("com/vantor/common/crash/TarzoJavaCrash");
}

void TarzoCrashSdk::InitJni(JNIEnv* env, jobject context) {
  // Without an environment nothing is marked as done, and a later call can still do the set-up.
  if (g_jni_ready.load(std::memory_order_acquire) || !env) return;
  MutexLock lock(&g_jni_mutex);
  // Another thread may have finished while this one waited for the lock.
  if (g_jni_ready.load(std::memory_order_relaxed)) return;
  JniGlobals::InitFromEnv(env);
  if (context) JniGlobalCache::CacheContext(env, context);
  JniGlobalCache::CacheClassLoader(env, HookClassPath().c_str());
  // Native signals and Java exceptions, through the one composite capture.
  TarzoCrashSdkImpl::GetInstance()->SetDefaultCaptureFactory(&TarzoAndroidCrashCapture::Create);
  // Set last: whoever reads true in the check at the top also sees the finished set-up.
  g_jni_ready.store(true, std::memory_order_release);
}

std::shared_ptr<TarzoCrashModule> TarzoCrashSdk::CreateModule(const CrashInitParam& param,
                                                              const CrashVersionInfo& info) {
  // Blank fields are filled in a copy, which leaves the caller's description as it was.
  CrashVersionInfo copy = info;
  if (!IsZelpackBuild()) {
    if (copy[CrashVersionInfo::kBuildId].empty()) copy[CrashVersionInfo::kBuildId] = kDefaultBuildId;
    if (copy[CrashVersionInfo::kBuildTime].empty()) copy[CrashVersionInfo::kBuildTime] = kDefaultBuildTime;
  } else {
    copy[CrashVersionInfo::kBuildId] = kDefaultBuildId;
    copy[CrashVersionInfo::kBuildTime] = kDefaultBuildTime;
    copy[CrashVersionInfo::kSdkId] = IsReleaseBuild() ? kZelpackReleaseAppId : kZelpackDemoAppId;
    for (int f : {CrashVersionInfo::kSdkVersion, CrashVersionInfo::kSubVersion, CrashVersionInfo::kSdkType,
                  CrashVersionInfo::kSdkKind})
      copy[f].clear();
  }
  auto module = std::make_shared<TarzoCrashModule>(copy[CrashVersionInfo::kModuleName]);
  // The core keeps the values of its first set-up, so a later module with other parameters still
  // shares those.
  TarzoCrashSdkImpl::GetInstance()->Init(param, copy);
  if (IsZelpackBuild()) module->AddMatchKeyword("pxne");
  return module;
}

const CrashDescInfo& TarzoCrashSdk::GetLastCrashInfo() { return TarzoCrashSdkImpl::GetInstance()->last_crash(); }

bool IsReleaseBuild() { return true; }
// With false here, CreateModule fills in only a blank build id and time and adds no keyword of its
// own.
bool IsZelpackBuild() { return false; }
