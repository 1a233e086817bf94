// The process's log upload controller: takes upload tasks one at a time on the logger's worker
// thread, finds their log directories and uploads them one after another, then moves each to
// the backup folder (while the debug switch file exists) or deletes it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "logger/upload/log_upload_task.h"

struct HandlerTask;
class LogDirUploader;
class StatManager;
class StatManagerFactory;

class LogUploadController {
 public:
  // The retry interval's default. A directory without its final upload report has the
  // statistics manager send again what it kept after a quarter, a further half and a further
  // whole interval; one more interval without a report puts its task aside so the next task
  // runs, and the put-aside task is queued again an interval after the loop has gone idle.
  static constexpr uint32_t kDirUploadWaitMs = 600000;
  static constexpr int32_t kMaxResends = 3;
  // Tasks put aside this often are dropped; their directories stay on disk.
  static constexpr int32_t kMaxUploadAttempts = 3;
  // Runs on_due after delay_ms on any thread; the controller moves the work to its worker.
  using WaitScheduler = std::function<void(uint32_t delay_ms, std::function<void()> on_due)>;
  // (module, directory, session time) -> whether a range task takes the directory.
  using DirFilter = std::function<bool(const LogUploadTask&, int, const std::string&, int64_t)>;

  // Made on the first call, with the logger's worker thread; never destroyed.
  static LogUploadController* GetInstance();

  LogUploadTaskQueue* GetTaskQueue();
  void AddSessionTask(int module, bool enable);
  void SetSessionId(int module, const std::string& dir);
  bool HasPendingTask(int module);
  void MarkTaskReady(int module);
  // Posts the task loop to the worker unless it is already running.
  void Start();

  // For tests: replaces the delayed post to the worker that bounds an upload's wait.
  void SetWaitScheduler(WaitScheduler scheduler);
  // The retry interval (kDirUploadWaitMs unless set; tests shorten it). 0 restores the default.
  void SetRetryIntervalMs(uint32_t ms);
  uint32_t RetryIntervalMs() const;
  // The wait before the n-th resend (n from 0), or before the task is put aside (n = kMaxResends).
  uint32_t WaitBeforeResend(int32_t n) const;
  bool IsLoopRunning();
  bool HasStatManager();
  size_t DeferredCount();

  // Whether a white-list task takes the directory (its cfg.txt against the task's items).
  static bool MatchWhiteList(const LogUploadTask& task, int module, const std::string& dir, int64_t time);
  // Moves dir into "zel_logger_backup" beside the module's log root while the debug switch file
  // exists; true when it moved.
  static bool MoveToBackup(int module, const std::string& dir);
  // "sdkname" and "sdk_version"; empty text for any other name.
  static std::string GetCustomParam(const std::string& name);

 private:
  LogUploadController() = default;

  // Worker thread.
  void RunTaskLoop();
  bool ScanRangeTask(const std::shared_ptr<LogUploadTask>& task, const DirFilter& filter, bool process_check);
  bool StartSessionTask(const std::shared_ptr<LogUploadTask>& task);
  bool StartNextDir(int module);
  bool StartUpload(int module, const std::shared_ptr<LogUploadTask>& task, const std::string& dir);
  void OnDirUploaded(int module, const std::string& dir);
  void OnWaitOver(uint64_t generation);
  void ArmWait();
  void ScheduleDeferred();
  void RequeueDeferred();

  bool EnsureStatManager();
  void ReleaseStatManager();
  void ReleaseLoop();

  Mutex mutex_;
  std::unique_ptr<LogUploadTaskQueue> queue_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<HandlerTask> loop_ PXNE_GUARDED_BY(mutex_);
  StatManager* stat_manager_ PXNE_GUARDED_BY(mutex_) = nullptr;
  std::shared_ptr<StatManagerFactory> stat_factory_ PXNE_GUARDED_BY(mutex_);  // the one that made stat_manager_
  std::shared_ptr<LogDirUploader> uploader_ PXNE_GUARDED_BY(mutex_);
  WaitScheduler wait_scheduler_ PXNE_GUARDED_BY(mutex_);
  // Keeps the pending delayed posts alive: the timer holds them weakly.
  std::shared_ptr<HandlerTask> wait_task_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<HandlerTask> requeue_task_ PXNE_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<LogUploadTask>> deferred_ PXNE_GUARDED_BY(mutex_);
  bool requeue_pending_ PXNE_GUARDED_BY(mutex_) = false;
  std::atomic<uint32_t> retry_interval_ms_{kDirUploadWaitMs};

  // Worker thread only.
  std::shared_ptr<LogUploadTask> current_;
  uint64_t upload_generation_ = 0;
  int32_t resends_ = 0;  // of the directory under way
};
