// The process's logger: global configuration, one controller per module with that module's
// settings and business session, and the logger's writer and worker threads.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"

class HandlerThread;
class TaskRunner;
struct HandlerTask;
class StatManager;

// Makes the statistics managers that log uploads send through; installed by the SDK's log
// adapter.
class StatManagerFactory {
 public:
  virtual ~StatManagerFactory();
  virtual StatManager* Create() = 0;
  virtual void Destroy(StatManager* manager) = 0;
};

// The remote logger configuration request, in the service's key order.
struct ZelLogRemoteConfigRequest {
  std::string app_id;
  std::string app_version;
  std::string sdk_name;
  std::string sdk_version;
  std::string os_name;
  std::string os_version;
  std::string device_name;
  std::string brand;
  std::string cpu_type;
  std::string uuid;
};

// The log upload side, which sits above the logging core: the SDK's log adapter installs it.
// Every call may come from any thread.
class ZelLogUploadService {
 public:
  virtual ~ZelLogUploadService();
  // A range task for those modules over [start, end), wall-clock seconds.
  virtual void UploadModules(const std::vector<int>& modules, int64_t start, int64_t end) = 0;
  // A range task over every module, for the crash capture.
  virtual void UploadRange(int64_t start, int64_t end) = 0;
  virtual void AddSessionTask(int module, bool enable) = 0;
  // dir: the directory of the module's ending business session.
  virtual void SetSessionId(int module, const std::string& dir) = 0;
  // The module's session files are complete.
  virtual void MarkTaskReady(int module) = 0;
  // Asks the configuration service once; its white lists become upload tasks.
  virtual void RequestRemoteConfig(const ZelLogRemoteConfigRequest& request) = 0;
};

class ZelLoggerConfig {
 public:
  // Sets the directory to the application's external files directory "zel_logger" when none
  // is set yet.
  void InitDirectory();
  std::string GetLogDirectory();
  // For a process without an application context (tools, benchmarks, test children).
  void SetLogDirectory(const std::string& dir);
  void SetRemoteConfigEnabled(bool enabled) { remote_config_enabled_.store(enabled); }
  bool IsRemoteConfigEnabled() const { return remote_config_enabled_.load(); }
  void SetSdkInfo(const std::string& name, const std::string& version);
  std::string GetSdkName();
  std::string GetSdkVersion();
  // The statistics library's install uuid and session id; empty while none is registered.
  std::string GetUuid();
  std::string GetSession();
  int32_t GetUploadIntOption() const { return upload_int_option_.load(); }
  void SetUploadIntOption(int32_t value) { upload_int_option_.store(value); }

 private:
  Mutex mutex_;
  std::string log_directory_ PXNE_GUARDED_BY(mutex_);
  std::atomic<bool> remote_config_enabled_{true};
  std::string sdk_name_ PXNE_GUARDED_BY(mutex_);
  std::string sdk_version_ PXNE_GUARDED_BY(mutex_);
  std::atomic<int32_t> upload_int_option_{0};
};

class ZelLogModuleConfig {
 public:
  explicit ZelLogModuleConfig(int module) : module_(module) {}

  // Each also sets the module's threshold (the smaller level) or switch (either sink on) and
  // adjusts the sink if it exists.
  void SetLogcatLevel(int level);
  void SetFileLevel(int level);
  void SetLogcatEnabled(bool enabled);
  void SetFileEnabled(bool enabled);
  void SetShowUptime(bool show);
  void SetShowPidTid(bool show);
  void SetAutoUpload(bool auto_upload);
  void SetBusinessSessionId(const std::string& id);
  void SetLabels(const std::vector<std::string>& labels, const std::string& label_text);

  int GetModule() const { return module_; }
  int GetLogcatLevel();
  int GetFileLevel();
  bool IsLogcatEnabled();
  bool IsFileEnabled();
  bool IsAutoUpload();
  std::vector<std::string> GetLabels();
  std::string GetLabelText();
  std::string GetBusinessSessionId();
  uint8_t GetEncodingMode();
  std::string GetLogDir();

 private:
  Mutex mutex_;
  const int module_;
  std::vector<std::string> labels_ PXNE_GUARDED_BY(mutex_);
  int logcat_level_ PXNE_GUARDED_BY(mutex_) = 3;
  int file_level_ PXNE_GUARDED_BY(mutex_) = 3;
  bool logcat_enabled_ PXNE_GUARDED_BY(mutex_) = true;
  bool file_enabled_ PXNE_GUARDED_BY(mutex_) = true;
  std::string label_text_ PXNE_GUARDED_BY(mutex_);
  std::string business_session_id_ PXNE_GUARDED_BY(mutex_);
  bool auto_upload_ PXNE_GUARDED_BY(mutex_) = false;
  uint8_t encoding_mode_ = 1;
};

class LogMessageController {
 public:
  explicit LogMessageController(int module) : config_(module) {}

  ZelLogModuleConfig* GetConfig() { return &config_; }
  // The first line of the module starts the logger threads, the log-space clean-up and the
  // module's first business session; later calls cost one atomic load.
  void EnsureStarted() { Start(); }
  // Ends the business session (its files are finished on the writer thread) and starts the
  // next.
  void RefreshBusinessSession();
  bool IsStarted() const { return started_.load(); }

 private:
  void Start();
  void DoRefreshBusinessSession();

  Mutex mutex_;
  ZelLogModuleConfig config_;
  std::atomic<bool> started_{false};
};

class ZelLoggerThreads {
 public:
  static ZelLoggerThreads* GetInstance();

  void AcquireWriter();
  void AcquireWorker();
  // False when the thread has not been started: the task is dropped.
  bool PostToWriter(const std::shared_ptr<HandlerTask>& task);
  // Posts after delay_ms through the delayed-task timer; false when the thread has not been
  // started. The timer holds the task weakly: the poster keeps it alive until it has run.
  bool PostDelayedToWriter(const std::shared_ptr<HandlerTask>& task, uint32_t delay_ms);
  // True when the task was still queued and is now taken back.
  bool RemoveFromWriter(const std::shared_ptr<HandlerTask>& task);
  bool PostToWorker(const std::shared_ptr<HandlerTask>& task);
  // Like PostDelayedToWriter, on the worker.
  bool PostDelayedToWorker(const std::shared_ptr<HandlerTask>& task, uint32_t delay_ms);
  bool IsWriterThread();
  int WriterUseCount();
  int WorkerUseCount();

 private:
  struct Slot {
    int use_count = 0;
    std::shared_ptr<HandlerThread> thread;
    std::shared_ptr<TaskRunner> runner;
  };
  ZelLoggerThreads() = default;
  void Acquire(Slot* slot, const char* name);
  bool Post(Slot* slot, const std::shared_ptr<HandlerTask>& task);

  Mutex mutex_;
  Slot writer_ PXNE_GUARDED_BY(mutex_);
  Slot worker_ PXNE_GUARDED_BY(mutex_);
};

class ZelLoggerManager {
 public:
  static ZelLoggerManager* GetInstance();

  ZelLoggerConfig* GetConfig() { return &config_; }
  // Never null; made on first use.
  LogMessageController* GetController(int module);
  void SetStatManagerFactory(std::shared_ptr<StatManagerFactory> factory);
  std::shared_ptr<StatManagerFactory> GetStatManagerFactory();
  void SetUploadService(std::shared_ptr<ZelLogUploadService> service);
  // Empty while none is installed: upload requests are then logged and dropped.
  std::shared_ptr<ZelLogUploadService> GetUploadService();

  // Log directory, the NTP request and the remote configuration request.
  void Init();
  ZelLogRemoteConfigRequest MakeRemoteConfigRequest();
  void UploadLogs(const std::vector<int>& modules, int64_t start, int64_t end);
  void UploadLogRange(int64_t start, int64_t end);
  // The system log's last lines, then, when a module writes log files, the marker line and
  // the last lines of the logger's own current files.
  std::string CaptureLogcat(uint32_t lines);
  std::string CaptureOwnLog(uint32_t lines);

 private:
  ZelLoggerManager() = default;
  void RequestRemoteConfig();

  Mutex mutex_;
  ZelLoggerConfig config_;
  // Modules 0..7 are read by every line without the mutex; the map holds any other number.
  std::atomic<LogMessageController*> fixed_controllers_[kZelLogModuleCount] = {};
  std::map<int, std::unique_ptr<LogMessageController>> controllers_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<StatManagerFactory> stat_factory_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<ZelLogUploadService> upload_service_ PXNE_GUARDED_BY(mutex_);
};
