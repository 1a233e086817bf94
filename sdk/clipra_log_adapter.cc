#include "sdk/clipra_log_adapter.h"

#include <sys/time.h>

#include "base/log/zel_log.h"
#include "base/log/zel_logger_manager.h"
#include "logger/upload/log_upload_service.h"
#include "sdk/jni_env.h"
#include "stat/manager/stat_manager_proxy.h"

constexpr char kLogTag[] = "ClipraLogAdapter";
constexpr char kLogFile[] = "clipra_log_adapter";

namespace {

// Module 3's controller and its configuration; false, with the missing one logged, when either
// is not there.
bool SdkModule(LogMessageController** controller, ZelLogModuleConfig** config) {
  *controller = ZelLoggerManager::GetInstance()->GetController(kZelLogModuleSdk);
  if (!*controller) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "log controller null");
    return false;
  }
  *config = (*controller)->GetConfig();
  if (!*config) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "log config null");
    return false;
  }
  return true;
}

}  // namespace

class ClipraLogAdapter::StatManagerFactory : public ::StatManagerFactory {
 public:
  StatManager* Create() override { return new StatManagerProxy(); }
  void Destroy(StatManager* manager) override { delete manager; }
};

ClipraLogAdapter& ClipraLogAdapter::GetInstance() {
  static ClipraLogAdapter* adapter = new ClipraLogAdapter();
  return *adapter;
}

int ClipraLogAdapter::MapLogLevel(int java_level) {
  switch (java_level) {
    case 2: return kZelLogVerbose;
    case 3: return kZelLogDebug;
    case 4: return kZelLogInfo;
    case 5: return kZelLogWarn;
    case 6:
    case 7: return kZelLogError;
    default: return kZelLogNone;
  }
}

bool ClipraLogAdapter::Init() {
  uint8_t idle = kIdle;
  const bool won = state_.compare_exchange_strong(idle, kStarting);
  if (won) ZelLoggerManager::GetInstance();
  // A first start without an application context leaves the logger unconfigured; a later call
  // made once a context is cached configures it.
  if (won || state_.load() == kStarted) ConfigureIfContextCached();
  if (won) state_.store(kStarted);
  return won;
}

void ClipraLogAdapter::ConfigureIfContextCached() {
  if (configured_.load()) return;
  if (!JniGlobalCache::Get(JniGlobalCache::kContext)) return;
  std::call_once(configure_once_, [this] {
    ConfigureLogger();
    configured_.store(true);
  });
}

void ClipraLogAdapter::ConfigureLogger() {
  ZelLoggerManager* manager = ZelLoggerManager::GetInstance();
  manager->SetStatManagerFactory(std::make_shared<ClipraLogAdapter::StatManagerFactory>());
  InstallLogUploadService();
  manager->GetConfig()->SetRemoteConfigEnabled(true);
  manager->Init();
  ZelLogModuleConfig* config = manager->GetController(kZelLogModuleSdk)->GetConfig();
  const int level = MapLogLevel(java_level_.load());
  config->SetLogcatEnabled(true);
  config->SetFileEnabled(true);
  config->SetLogcatLevel(level);
  config->SetFileLevel(level);
  config->SetShowUptime(true);
  config->SetShowPidTid(true);
  config->SetAutoUpload(false);
}

void ClipraLogAdapter::SetLogLevel(int java_level) {
  java_level_.store(java_level);
  LogMessageController* controller;
  ZelLogModuleConfig* config;
  if (!SdkModule(&controller, &config)) return;
  const int level = MapLogLevel(java_level);
  config->SetLogcatLevel(level);
  config->SetFileLevel(level);
}

void ClipraLogAdapter::UploadLog(int64_t start, int64_t end) {
  if (end < start) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "upload log start time is bigger than end time");
    return;
  }
  ZelLoggerManager* manager = ZelLoggerManager::GetInstance();
  LogMessageController* controller;
  ZelLogModuleConfig* config;
  if (!SdkModule(&controller, &config)) return;
  ZelLoggerConfig* global = manager->GetConfig();
  if (!global) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "global log config null");
    return;
  }
  ZEL_LOG_AT(kLogFile, __LINE__, kZelLogDebug, kZelLogModuleSdk, kLogTag,
             "upload log uuid[%s], session[%s], start[%lld], end[%lld]", global->GetUuid().c_str(),
             global->GetSession().c_str(), static_cast<long long>(start), static_cast<long long>(end));
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const int64_t now = tv.tv_sec;
  manager->UploadLogs({kZelLogModuleSdk}, start, end);
  if (now < end) {
    config->SetAutoUpload(true);
    controller->RefreshBusinessSession();
  }
}

std::string ClipraLogAdapter::GetLogUuid() { return ZelLoggerManager::GetInstance()->GetConfig()->GetUuid(); }

int ClipraLogAdapter::LogCallback(int level, const char* tag, int, const char* file, int line, const char*,
                                  const char* text) {
  ZelLogPrintf(MapLogLevel(level), kZelLogModuleSdk, file ? file : "", line, tag ? tag : "", "%s", text ? text : "");
  return 0;
}
