// What the logging core calls of the upload side: range, crash and session uploads through the
// controller, and the remote configuration whose white lists become upload tasks.
#pragma once

#include "base/log/zel_logger_manager.h"

class LogUploadService : public ZelLogUploadService {
 public:
  void UploadModules(const std::vector<int>& modules, int64_t start, int64_t end) override;
  void UploadRange(int64_t start, int64_t end) override;
  void AddSessionTask(int module, bool enable) override;
  void SetSessionId(int module, const std::string& dir) override;
  void MarkTaskReady(int module) override;
  void RequestRemoteConfig(const ZelLogRemoteConfigRequest& request) override;

  // Queues a "white" task per module of the service's last result, then starts the controller.
  static void OnRemoteConfig(bool success);
};

// Installs the service into the process's logger.
void InstallLogUploadService();
