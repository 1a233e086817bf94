#include "sdk/sdk_core.h"

#include <android/log.h>
#include <string.h>

#include "base/file/file_util.h"
#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "event/tarzo_event_report.h"
#include "sdk/clipra_log_adapter.h"
#include "sdk/jni_env.h"
#include "sdk/jni_globals.h"
#include "sdk/jni_native_row.h"
#include "sdk/jni_natives.h"

constexpr char kLogTag[] = "ClipraSDK";
constexpr char kLogFile[] = "clipra_sdk";

ClipraSDK* ClipraSDK::GetInstance() {
  static ClipraSDK* instance = new ClipraSDK();
  return instance;
}

bool ClipraSDK::Init(jobject context, const SdkInitParams& params) {
  JniGlobalCache::SetApplicationContext(context);
  if (DoInit(params)) return true;
  // Already initialised, perhaps by a call without a context: let the log adapter configure
  // the logger now that one may be cached.
  if (state() == kInitialised) ClipraLogAdapter::GetInstance().Init();
  return false;
}

bool ClipraSDK::DoInit(const SdkInitParams& params) {
  uint8_t idle = kIdle;
  if (!state_.compare_exchange_strong(idle, kInitialising)) return false;

  // Without a directory the working directories would land at the filesystem root.
  if (params.sdk_dir.empty()) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "sdk dir is empty");
    state_.store(kIdle);
    return false;
  }
  std::string crash_dir;
  if (params.crash_capture) {
    crash_dir = params.sdk_dir + "/crash/";
    if (FileUtil::MakeWritableDir(crash_dir) != 0) {
      ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "make crash dir %s failed",
                 crash_dir.c_str());
      state_.store(kIdle);
      return false;
    }
  }
  const std::string stat_dir = params.sdk_dir + "/zel_stat/";
  if (FileUtil::MakeWritableDir(stat_dir) != 0) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "make stat dir %s failed",
               stat_dir.c_str());
    state_.store(kIdle);
    return false;
  }

  params_ = params;
  {
    MutexLock lock(&mutex_);
    crash_dir_ = crash_dir;
  }
  TarzoEventReportManager::GetInstance()->SetCachePath(stat_dir);
  ClipraLogAdapter::GetInstance().Init();
  if (params.crash_capture) SetupCrashCapture(crash_dir);
  state_.store(kInitialised, std::memory_order_release);
  return true;
}

namespace {

// The part after the last "_", or the whole text.
std::string SdkTypeSuffix(const std::string& type) {
  const size_t pos = type.rfind('_');
  return pos == std::string::npos ? type : type.substr(pos + 1);
}

}  // namespace

void ClipraSDK::ReportEvent(int32_t event_id, const std::string& text, bool now) {
  if (params_.report_id == -1) return;
  TarzoPylonReporter::ReportById(params_.report_id, event_id, text, now);
}

void ClipraSDK::CrashLogForwarder(int32_t level, const std::string& tag, const std::string& message) {
  if (level != kCrashLogError) return;
  ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "%s: %s", tag.c_str(), message.c_str());
}

int32_t ClipraSDK::CrashEventId(bool now, int32_t capture_result) {
  const bool dumped = capture_result == 0;
  if (now) return dumped ? kSdkEventCrashDumpedNow : kSdkEventCrashFailedNow;
  return dumped ? kSdkEventCrashDumpedLast : kSdkEventCrashFailedLast;
}

std::string ClipraSDK::CrashInfoText(const CrashDescInfo& desc) {
  return "type=" + std::to_string(desc.crashType) + "&crashModule=" + desc.crashModule + "&crashId=" + desc.crashId +
         "&stackId=" + desc.stackInfo.stackId + "&matchExactly=" +
         (desc.stackInfo.appFirstIndex == desc.stackInfo.moduleFirstIndex ? "1" : "0") + "&zel=0&module=" +
         SdkInfo::GetInstance().sty;
}

void ClipraSDK::ReportCrashInfo(bool now, const CrashDescInfo& desc) {
  ReportEvent(CrashEventId(now, desc.captureResult), CrashInfoText(desc), now);
}

void ClipraSDK::SetupCrashCapture(const std::string& crash_dir) {
  std::shared_ptr<TarzoCrashModule> module = crash_module();
  if (!module) {
    CrashInitParam config;
    config.crashDir = crash_dir;
    config.uploadEnabled = true;
    config.pendingUploadLimit = 10;
    const SdkInfo& info = SdkInfo::GetInstance();
    CrashVersionInfo version;
    version[CrashVersionInfo::kSdkId] = "cliprasdk";
    version[CrashVersionInfo::kSdkVersion] = info.svr;
    version[CrashVersionInfo::kSdkType] = SdkTypeSuffix(info.sty);
    version[CrashVersionInfo::kAppName] = info.pkg;
    version[CrashVersionInfo::kAppVersion] = info.pvr;
    version[CrashVersionInfo::kUuid] = info.uid;
    version[CrashVersionInfo::kSdkKind] = "clipra-basic";
    version[CrashVersionInfo::kModuleName] = kCrashModuleName;
    module = TarzoCrashSdk::CreateModule(config, version);
    {
      MutexLock lock(&mutex_);
      crash_module_ = module;
    }
    // The more specific package first: a matcher that takes the first keyword found still
    // attributes "com.vantor.cliprasdk" frames to it.
    for (const char* keyword : {"pxne", "com.vantor.cliprasdk", "com.vantor.clipra", "com.vantor.common.global",
                                "com.vantor.common.log", "com.tarzo.component.decoder"})
      module->AddMatchKeyword(keyword);
    module->SetCrashCallback([this](const CrashDescInfo& desc) { ReportCrashInfo(true, desc); });
    TarzoCrashLogger::GetInstance().SetLogCallback(&ClipraSDK::CrashLogForwarder);
    const CrashDescInfo& last = TarzoCrashSdk::GetLastCrashInfo();
    if (last.IsValid()) ReportCrashInfo(false, last);
  }
  const bool registered = module->Register();
  ReportEvent(kSdkEventCrashSetup,
              std::string("result=") + (registered ? "1" : "0") + "&zel=0&module=" + SdkInfo::GetInstance().sty, false);
  if (!registered) DropCrashModule();
}

void ClipraSDK::DropCrashModule() {
  std::shared_ptr<TarzoCrashModule> module;
  {
    MutexLock lock(&mutex_);
    module.swap(crash_module_);
  }
  if (module) module->UnRegister();
}

std::shared_ptr<TarzoCrashModule> ClipraSDK::crash_module() {
  MutexLock lock(&mutex_);
  return crash_module_;
}

std::string ClipraSDK::crash_dir() {
  MutexLock lock(&mutex_);
  return crash_dir_;
}

const char* const SdkInfo::kKeys[SdkInfo::kKeyCount] = {"sty", "svr", "sbi", "sbt", "pkg", "pvr", "uid", "ncn"};

SdkInfo& SdkInfo::GetInstance() {
  static SdkInfo* info = new SdkInfo();
  return *info;
}

SdkInfo::SdkInfo() : uid("none"), ncn("pxne") {}

std::string* SdkInfo::Field(const char* key) {
  std::string* fields[kKeyCount] = {&sty, &svr, &sbi, &sbt, &pkg, &pvr, &uid, &ncn};
  for (int i = 0; i < kKeyCount; ++i)
    if (strcmp(key, kKeys[i]) == 0) return fields[i];
  return nullptr;
}

bool SdkInfo::Set(const char* key, const char* value) {
  if (!key || !value) return false;
  std::string* field = Field(key);
  if (!field) return false;
  *field = value;
  return true;
}

const std::string* SdkInfo::Find(const char* key) const {
  return key ? const_cast<SdkInfo*>(this)->Field(key) : nullptr;
}

namespace {

jlong JNICALL NativeInit(JNIEnv* env, jclass, jobject context, jstring directory, jboolean crash_capture,
                         jlong report_id) {
  ClipraSDK* sdk = ClipraSDK::GetInstance();
  SdkInitParams params;
  JniStringHolder dir(directory);
  if (const char* chars = dir.GetUtfChars()) params.sdk_dir.assign(chars, dir.GetUtfLength());
  params.crash_capture = crash_capture == JNI_TRUE;
  params.report_id = report_id;
  if (params.crash_capture) TarzoCrashSdk::InitJni(env, nullptr);
  const bool done = sdk->Init(context, params);
  dir.Release();
  // A failed initialisation (the state is back to idle) gives no handle; an earlier or a
  // concurrent one does.
  if (!done && sdk->state() == ClipraSDK::kIdle) return 0;
  return reinterpret_cast<jlong>(sdk);
}

void JNICALL NativeUnInit(JNIEnv*, jclass, jlong) {}

void JNICALL NativeSetLogLevel(JNIEnv*, jclass, jint level) { ClipraLogAdapter::GetInstance().SetLogLevel(level); }

void JNICALL NativeSetLogPath(JNIEnv*, jclass, jstring) {}

void JNICALL NativeSetDLLevel(JNIEnv*, jclass, jint) {}

void JNICALL NativeSetSdkInfo(JNIEnv* env, jclass, jstring key, jstring value) {
  if (!key || !value) return;
  const char* k = env->GetStringUTFChars(key, nullptr);
  const char* v = env->GetStringUTFChars(value, nullptr);
  if (k && v) SdkInfo::GetInstance().Set(k, v);
  if (k) env->ReleaseStringUTFChars(key, k);
  if (v) env->ReleaseStringUTFChars(value, v);
}

void JNICALL NativeUploadLog(JNIEnv*, jclass, jlong start, jlong end) {
  ClipraLogAdapter::GetInstance().UploadLog(start, end);
}

void JNICALL SetNativeDebugParams(JNIEnv*, jclass, jint) {}

jstring JNICALL NativeGetLogUUid(JNIEnv* env, jclass, jlong) {
  return env->NewStringUTF(ClipraLogAdapter::GetInstance().GetLogUuid().c_str());
}

const JNINativeMethod kMethods[] = {
    PXNE_JNI_NATIVE("nativeInit", "(Landroid/content/Context;Ljava/lang/String;ZJ)J", NativeInit),
    PXNE_JNI_NATIVE("nativeUnInit", "(J)V", NativeUnInit),
    PXNE_JNI_NATIVE("nativeSetLogLevel", "(I)V", NativeSetLogLevel),
    PXNE_JNI_NATIVE("nativeSetLogPath", "(Ljava/lang/String;)V", NativeSetLogPath),
    PXNE_JNI_NATIVE("nativeSetDLLevel", "(I)V", NativeSetDLLevel),
    PXNE_JNI_NATIVE("nativeSetSdkInfo", "(Ljava/lang/String;Ljava/lang/String;)V", NativeSetSdkInfo),
    PXNE_JNI_NATIVE("nativeUploadLog", "(JJ)V", NativeUploadLog),
    PXNE_JNI_NATIVE("setNativeDebugParams", "(I)V", SetNativeDebugParams),
    PXNE_JNI_NATIVE("nativeGetLogUUid", "(J)Ljava/lang/String;", NativeGetLogUUid),
};

}  // namespace

void RegisterSdkCoreNatives(JNIEnv* env, const char* class_name) {
  if (BindNatives(env, class_name, kMethods, sizeof(kMethods) / sizeof(kMethods[0])) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, "VyCore-Dev", "[%s %d] fail to register sdk core native methods",
                        __FILE_NAME__, __LINE__);
  }
}
