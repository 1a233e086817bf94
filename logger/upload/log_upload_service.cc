#include "logger/upload/log_upload_service.h"

#include "logger/upload/log_upload_controller.h"
#include "logger/upload/logger_config_service.h"

void LogUploadService::UploadModules(const std::vector<int>& modules, int64_t start, int64_t end) {
  LogUploadController* controller = LogUploadController::GetInstance();
  controller->GetTaskQueue()->AddModulesRangeTask(modules, start, end);
  controller->Start();
}

void LogUploadService::UploadRange(int64_t start, int64_t end) {
  LogUploadController* controller = LogUploadController::GetInstance();
  controller->GetTaskQueue()->AddRangeTask(start, end);
  controller->Start();
}

void LogUploadService::AddSessionTask(int module, bool enable) {
  LogUploadController::GetInstance()->AddSessionTask(module, enable);
}

void LogUploadService::SetSessionId(int module, const std::string& dir) {
  LogUploadController::GetInstance()->SetSessionId(module, dir);
}

void LogUploadService::MarkTaskReady(int module) { LogUploadController::GetInstance()->MarkTaskReady(module); }

void LogUploadService::RequestRemoteConfig(const ZelLogRemoteConfigRequest& request) {
  LoggerConfigRequest r;
  r.appid = request.app_id;
  r.appver = request.app_version;
  r.sdkname = request.sdk_name;
  r.sdk_version = request.sdk_version;
  r.os_name = request.os_name;
  r.os_version = request.os_version;
  r.device_name = request.device_name;
  r.brand_name = request.brand;
  r.cpu_type = request.cpu_type;
  r.uuid = request.uuid;
  LoggerConfigService* service = RemoteLogConfig::GetInstance();
  // The observer first: a quick reply would otherwise find none and its tasks be lost.
  service->SetObserver(&LogUploadService::OnRemoteConfig);
  service->Request(r);
}

void LogUploadService::OnRemoteConfig(bool success) {
  if (!success) return;
  LogUploadController* controller = LogUploadController::GetInstance();
  for (const RemoteLogModuleConfig& config : RemoteLogConfig::GetInstance()->GetResult()) {
    controller->GetTaskQueue()->AddTypedTask(config.module, config.items, config.start, config.end);
  }
  controller->Start();
}

void InstallLogUploadService() {
  ZelLoggerManager::GetInstance()->SetUploadService(std::make_shared<LogUploadService>());
}
