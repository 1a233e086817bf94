/*
 * Binds the Java crash hook to native code and turns each crash it reports into a dump and a
 * callback. The first GetInstance runs Prepare, which registers the two natives and keeps one hook
 * object with its method ids; Register, UnRegister, Active and Inactive then reach that object
 * through CallHook. In the other direction the hook calls NativeOnCrashCallback, which copies the
 * strings and passes them to HandleCrash. A null hook_ marks a failed preparation, and the calls
 * to the hook then fail with a log line. The provider, file and callback that HandleCrash works
 * with are handed over through MakeForCore.
 */
#include "crash/java/tarzo_java_crash_capture.h"

#include <time.h>
#include <unistd.h>

#include "base/device/device_info.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/java/tarzo_java_crash_dump.h"
#include "crash/sdk/crash_version_info.h"
#include "sdk/jni_env.h"
#include "stat/stat_manager.h"

namespace {

std::string HookClassName() { return JavaClassPathWithPrefix("com/vantor/common/crash/TarzoJavaCrash"); }

// Returns true if an exception was pending, so it also serves as the failure check after a JNI
// call. Clearing matters because most JNI functions must not be called while an exception is
// pending.
bool ClearPending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// A null string and a failed conversion both give "", so a crash is still handled when its thread
// name or stack cannot be read.
std::string CopyString(JNIEnv* env, jstring text) {
  if (!text) return "";
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (!chars) {
    ClearPending(env);
    return "";
  }
  std::string out = chars;
  env->ReleaseStringUTFChars(text, chars);
  return out;
}

void JNICALL NativeOnCrashCallback(JNIEnv* env, jobject, jint pid, jlong tid, jstring thread_name, jstring stack) {
  const std::string name = CopyString(env, thread_name);
  const std::string text = CopyString(env, stack);
  TarzoJavaCrashCapture::GetInstance()->HandleCrash(static_cast<pid_t>(pid), tid, name, text);
}

void JNICALL NativeForegroundChange(JNIEnv*, jobject, jboolean foreground) {
  TarzoCrashCaptureImpl::SetAppStatus(foreground == JNI_TRUE);
}

}  // namespace

// Prepare runs once, inside the initialization of the static, and a failed run is not repeated.
// Nothing that Prepare runs on this thread may call GetInstance, as re-entering that
// initialization is undefined. The shared_ptr is on the heap and never deleted, so process exit
// does not destroy the instance while a crash may still arrive.
std::shared_ptr<TarzoJavaCrashCapture> TarzoJavaCrashCapture::GetInstance() {
  static std::shared_ptr<TarzoJavaCrashCapture>* instance = [] {
    auto* made = new std::shared_ptr<TarzoJavaCrashCapture>(new TarzoJavaCrashCapture());
    (*made)->Prepare();
    return made;
  }();
  return *instance;
}

// Returns the shared instance and not a new capture: a second call runs Init again on the same
// object.
std::shared_ptr<TarzoCaptureBase> TarzoJavaCrashCapture::MakeForCore(std::shared_ptr<TarzoCrashSdkProvider> provider,
                                                                    std::shared_ptr<TarzoCrashLogFile> file,
                                                                    TarzoCrashCallback callback) {
  // The device texts are filled in while the model is still empty, so later calls leave them
  // alone.
  if (CrashDeviceModel().empty()) SetCrashDeviceTexts(DeviceInfo::GetModel(), DeviceInfo::GetOsVersion());
  auto capture = GetInstance();
  capture->Init(std::move(provider), std::move(file), std::move(callback));
  return capture;
}

// The members are assigned at the very end, after each step has succeeded. A non-null hook_
// therefore means that the four method ids are valid too.
void TarzoJavaCrashCapture::Prepare() {
  JniThreadAttacher attacher;
  JNIEnv* env = attacher.GetEnv();
  if (!env) {
    CRASH_LOG(kZelLogError, "Prepare failed: no JNI environment");
    return;
  }
  const std::string class_name = HookClassName();
  jclass cls = JniClassLoaderFindClass(env, class_name.c_str());
  if (ClearPending(env) || !cls) {
    CRASH_LOG(kZelLogError, "Prepare failed: class %s not found", class_name.c_str());
    if (cls) env->DeleteLocalRef(cls);
    return;
  }
  // The casts hide the parameter types from the compiler, so each signature must be kept in step
  // with its function by hand: "IJ" and two strings stand for jint pid, jlong tid, thread_name and
  // stack.
  static const JNINativeMethod kNatives[] = {
      {const_cast<char*>("nativeOnCrashCallback"), const_cast<char*>("(IJLjava/lang/String;Ljava/lang/String;)V"),
       reinterpret_cast<void*>(&NativeOnCrashCallback)},
      {const_cast<char*>("nativeForegroundChange"), const_cast<char*>("(Z)V"),
       reinterpret_cast<void*>(&NativeForegroundChange)},
  };
  if (env->RegisterNatives(cls, kNatives, 2) != JNI_OK || ClearPending(env)) {
    CRASH_LOG(kZelLogError, "Prepare failed: natives not registered");
    env->DeleteLocalRef(cls);
    return;
  }
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  // Each lookup runs only if the one before succeeded, because a failed GetMethodID leaves an
  // exception pending. Testing the last id is therefore enough to check all five.
  jmethodID reg = init ? env->GetMethodID(cls, "register", "(Landroid/content/Context;)V") : nullptr;
  jmethodID unreg = reg ? env->GetMethodID(cls, "unRegister", "()V") : nullptr;
  jmethodID act = unreg ? env->GetMethodID(cls, "active", "()V") : nullptr;
  jmethodID inact = act ? env->GetMethodID(cls, "inactive", "()V") : nullptr;
  if (ClearPending(env) || !inact) {
    CRASH_LOG(kZelLogError, "Prepare failed: hook methods missing");
    env->DeleteLocalRef(cls);
    return;
  }
  jobject object = env->NewObject(cls, init);
  if (ClearPending(env) || !object) {
    CRASH_LOG(kZelLogError, "Prepare failed: hook not created");
    env->DeleteLocalRef(cls);
    return;
  }
  // A local reference ends with this native call or thread attachment, so the hook needs a global
  // one. It also keeps the class loaded, without which the stored method ids would become invalid.
  hook_ = env->NewGlobalRef(object);
  register_ = reg;
  unregister_ = unreg;
  active_ = act;
  inactive_ = inact;
  env->DeleteLocalRef(object);
  env->DeleteLocalRef(cls);
}

// A null argument selects the call without parameters, which fits all the hook methods but
// register. Register must therefore check its context first.
bool TarzoJavaCrashCapture::CallHook(jmethodID method, const char* what, jobject argument) {
  if (!hook_) {
    CRASH_LOG(kZelLogError, "%s failed", what);
    return false;
  }
  JniThreadAttacher attacher;
  JNIEnv* env = attacher.GetEnv();
  if (!env) {
    CRASH_LOG(kZelLogError, "%s failed", what);
    return false;
  }
  if (argument)
    env->CallVoidMethod(hook_, method, argument);
  else
    env->CallVoidMethod(hook_, method);
  // An exception thrown by the hook method counts as failure and is cleared here, so it does not
  // reach the caller's next JNI call.
  if (ClearPending(env)) {
    CRASH_LOG(kZelLogError, "%s failed", what);
    return false;
  }
  CRASH_LOG(kZelLogVerbose, "%s success", what);
  return true;
}

// Without the hook only native capture works, and the core must know Java capture did not.
bool TarzoJavaCrashCapture::Register() {
  if (!hook_) {
    CRASH_LOG(kZelLogError, "Register failed");
    return false;
  }
  jobject context = JniGlobalCache::Get(JniGlobalCache::kContext);
  if (!context) {
    CRASH_LOG(kZelLogError, "Register failed");
    return false;
  }
  return CallHook(register_, "Register", context);
}

// These three drop the result of CallHook; a failure is visible in the log alone.
void TarzoJavaCrashCapture::UnRegister() { CallHook(unregister_, "UnRegister", nullptr); }
void TarzoJavaCrashCapture::Active() { CallHook(active_, "Active", nullptr); }
void TarzoJavaCrashCapture::Inactive() { CallHook(inactive_, "Inactive", nullptr); }

// Ends in the callback whether or not a dump was made: without a match it gets an empty module and
// status 1. A module together with status 1 means that the match worked but the writing did not.
void TarzoJavaCrashCapture::HandleCrash(pid_t pid, int64_t tid, const std::string& thread_name,
                                        const std::string& stack_text) {
  TarzoCrashCaptureImpl::ReportCrashBegin(kCrashTypeJava, stack_text);
  CRASH_LOG(kZelLogDebug, "HandleCrash");
  std::string module;
  StackInfo stack_info;
  bool dumped = false;
  const std::shared_ptr<TarzoCrashSdkProvider> provider = this->provider();
  if (log_file_ && provider) {
    // Must come before Init, which rejects a file that has no name yet.
    log_file_->MakeName(static_cast<int64_t>(time(nullptr)), *provider, "java");
    TarzoJavaCrashDump dump;
    // Keeps the low 32 bits of the 64-bit Java value: 0x100000005 becomes 5.
    if (dump.Init(pid, static_cast<pid_t>(tid & 0xffffffff), log_file_, provider)) {
      const int32_t result = dump.WriteCrashDumpFile(thread_name, stack_text, &module, &stack_info);
      dump.UnInit();
      dumped = result == 0;
      // Result 1 is left out on purpose of the count: WriteCrashDumpFile has then already reported
      // the crash through ReportCrashDumped, and a second report would count it twice.
      if (result < 0) TarzoCrashCaptureImpl::ReportCrashNoDump(kCrashTypeJava);
    } else {
      TarzoCrashCaptureImpl::ReportCrashNoDump(kCrashTypeJava);
    }
  } else {
    TarzoCrashCaptureImpl::ReportCrashNoDump(kCrashTypeJava);
  }
  const std::string path = log_file_ ? log_file_->GetFullPath() : std::string();
  if (callback_) {
    CRASH_LOG(kZelLogInfo, "callback: module=%s, path=%s", module.c_str(), path.c_str());
    callback_(module, kCrashTypeJava, dumped ? 0 : 1, stack_info, log_file_);
  } else {
    CRASH_LOG(kZelLogInfo, "callback is null, module=%s, path=%s", module.c_str(), path.c_str());
  }
  CRASH_LOG(kZelLogInfo, "HandleCrash end pid=%d, tid=%d with: %d", static_cast<int>(pid), static_cast<int>(gettid()),
            dumped ? 1 : 0);
}
