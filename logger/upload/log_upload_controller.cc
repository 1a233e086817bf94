/*
 * Drains a queue of upload tasks on the logger's worker, one directory at a time. RunTaskLoop
 * starts a task and returns; the uploader's completion callback or an expired wait then drives it
 * on, and loop_ stays set in between so that Start cannot post a second loop. Fields shared with
 * other threads are guarded by mutex_, while current_, upload_generation_ and resends_ belong to
 * the worker and need no lock. The statistics manager is created for the first upload, shared by
 * the following ones and given back when nothing is ready or a task is put aside.
 */
#include "logger/upload/log_upload_controller.h"

#include <stdio.h>
#include <sched.h>

#include <atomic>

#include "base/device/device_info.h"
#include "base/file/file_util.h"
#include "base/log/persistent_space_manager.h"
#include "base/log/zel_log.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/time/ntp_service.h"
#include "logger/region/region_env_config.h"
#include "logger/upload/log_dir_uploader.h"
#include "stat/stat_manager.h"

constexpr char kLogTag[] = "LogUpload";
constexpr char kLogFile[] = "log_upload_controller";

namespace {

constexpr int kLoggerRow = 6;
constexpr mode_t kBackupDirMode = 0774;

bool AcceptAll(const LogUploadTask&, int, const std::string&, int64_t) { return true; }

// An empty wanted value matches anything, so a white-list item with all four keys empty selects by
// time alone.
bool Matches(const std::string& wanted, const std::string& have) { return wanted.empty() || wanted == have; }

}  // namespace

// The thread that turns making to true builds the controller and the others yield until the
// pointer appears. The release store pairs with the acquire loads, so whoever sees the pointer
// also sees a finished object.
LogUploadController* LogUploadController::GetInstance() {
  static std::atomic<LogUploadController*> instance{nullptr};
  static std::atomic<bool> making{false};
  LogUploadController* controller = instance.load(std::memory_order_acquire);
  if (controller) return controller;
  bool expected = false;
  if (making.compare_exchange_strong(expected, true)) {
    ZelLoggerThreads::GetInstance()->AcquireWorker();
    controller = new LogUploadController();
    instance.store(controller, std::memory_order_release);
    return controller;
  }
  while (!(controller = instance.load(std::memory_order_acquire))) sched_yield();
  return controller;
}

LogUploadTaskQueue* LogUploadController::GetTaskQueue() {
  MutexLock lock(&mutex_);
  if (!queue_) queue_ = std::make_unique<LogUploadTaskQueue>();
  return queue_.get();
}

void LogUploadController::AddSessionTask(int module, bool enable) {
  if (!enable) return;
  GetTaskQueue()->AddSessionTask({module});
}

void LogUploadController::SetSessionId(int module, const std::string& dir) { GetTaskQueue()->SetSession(module, dir); }

bool LogUploadController::HasPendingTask(int module) { return GetTaskQueue()->FindTask(module) != nullptr; }

void LogUploadController::MarkTaskReady(int module) {
  GetTaskQueue()->MarkReady(module);
  Start();
}

// loop_ doubles as the busy marker: it stays set from this post until the queue is idle or the
// current task has ended, so a call in between returns at once and its task is picked up by a
// later pass.
void LogUploadController::Start() {
  std::shared_ptr<HandlerTask> loop;
  {
    MutexLock lock(&mutex_);
    if (loop_) return;
    loop_ = HandlerTask::Create([this] { RunTaskLoop(); });
    loop = loop_;
  }
  if (!ZelLoggerThreads::GetInstance()->PostToWorker(loop)) {
    // No worker to run it: a later start may find one.
    MutexLock lock(&mutex_);
    // The lock was dropped for the post, so the marker is cleared only if it is still the one set
    // here.
    if (loop_ == loop) loop_.reset();
  }
}

void LogUploadController::SetWaitScheduler(WaitScheduler scheduler) {
  MutexLock lock(&mutex_);
  wait_scheduler_ = std::move(scheduler);
}

void LogUploadController::SetRetryIntervalMs(uint32_t ms) { retry_interval_ms_ = ms ? ms : kDirUploadWaitMs; }

uint32_t LogUploadController::RetryIntervalMs() const { return retry_interval_ms_; }

// Halves the interval for each step before the last resend. With 600000 ms the waits are 150000,
// 300000 and 600000 for n = 0, 1 and 2, and 600000 again for n = 3. The early return also keeps
// the shift count from going negative, and an interval of 3 ms, which shifts to 0 for n = 0, gives
// 1.
uint32_t LogUploadController::WaitBeforeResend(int32_t n) const {
  const uint32_t interval = retry_interval_ms_;
  if (n >= kMaxResends - 1) return interval;
  const uint32_t wait = interval >> (kMaxResends - 1 - n);
  return wait ? wait : 1;
}

bool LogUploadController::IsLoopRunning() {
  MutexLock lock(&mutex_);
  return loop_ != nullptr;
}

bool LogUploadController::HasStatManager() {
  MutexLock lock(&mutex_);
  return stat_manager_ != nullptr;
}

size_t LogUploadController::DeferredCount() {
  MutexLock lock(&mutex_);
  return deferred_.size();
}

void LogUploadController::ReleaseLoop() {
  // Declared before the lock, so it is destroyed after it: if this was the last reference, the
  // task is freed outside mutex_.
  std::shared_ptr<HandlerTask> loop;
  MutexLock lock(&mutex_);
  loop.swap(loop_);
}

// Starts tasks until one gets an upload under way, then returns and leaves the worker free;
// OnDirUploaded or OnWaitOver carries on from there. A task that cannot start is dropped and the
// next one is tried.
void LogUploadController::RunTaskLoop() {
  for (;;) {
    std::shared_ptr<LogUploadTask> task = GetTaskQueue()->TakeNextReady();
    if (!task) {
      ReleaseStatManager();
      ScheduleDeferred();
      ReleaseLoop();
      return;
    }
    bool started = false;
    switch (task->type) {
      case kLogUploadDatetime:
      case kLogUploadCrash:
        started = ScanRangeTask(task, AcceptAll, true);
        break;
      case kLogUploadSession:
        started = StartSessionTask(task);
        break;
      case kLogUploadWhite:
        started = ScanRangeTask(task, MatchWhiteList, false);
        break;
      default:
        break;
    }
    // The task stays current and the loop marker set until its directories are done.
    if (started) return;
  }
}

// Fills the task's per-module lists with the directories whose time lies in its range and which
// filter accepts, then starts the first. False means that no upload was started.
bool LogUploadController::ScanRangeTask(const std::shared_ptr<LogUploadTask>& task, const DirFilter& filter,
                                        bool process_check) {
  // A task put aside earlier goes on with the directories it still has.
  if (task->scanned) {
    for (const auto& entry : task->dirs) {
      if (!entry.second.empty()) return StartUpload(entry.first, task, entry.second.front());
    }
    return false;
  }
  if (task->start < 1 || task->end <= task->start || task->dirs.empty()) return false;
  int first_module = -1;
  std::string first_dir;
  for (auto& entry : task->dirs) {
    const int module = entry.first;
    entry.second.clear();
    PersistentSpaceManager::PresenceMap presence;
    PersistentSpaceManager::AgeList ages;
    PersistentSpaceManager::SizeList sizes;
    uint64_t total = 0;
    PersistentSpaceManager::GetInstance()->InitHistoryFileRecord(&presence, &ages, &sizes, &total, module, false,
                                                                 process_check);
    for (const auto& record : ages) {
      const int64_t time = record.second;
      // The end is exclusive: a range of 100 to 200 takes 100 and 199 but not 200.
      if (time < task->start || time >= task->end) continue;
      if (!filter(*task, module, record.first, time)) continue;
      entry.second.push_back(record.first);
      if (first_module < 0) {
        first_module = module;
        first_dir = record.first;
      }
    }
  }
  // From here on the lists are the task's remaining work: a resumed task reads them instead of
  // scanning again, which would clear them.
  task->scanned = true;
  if (first_module < 0) return false;
  return StartUpload(first_module, task, first_dir);
}

bool LogUploadController::StartSessionTask(const std::shared_ptr<LogUploadTask>& task) {
  if (task->dirs.empty()) return false;
  const auto& first = *task->dirs.begin();
  if (first.second.empty() || first.second.front().empty()) return false;
  return StartUpload(first.first, task, first.second.front());
}

// Items are alternatives, while the keys within one item must all match. An item for 1000 to 1002
// with no keys takes a directory of time 1000 but not one of time 1002.
bool LogUploadController::MatchWhiteList(const LogUploadTask& task, int, const std::string& dir, int64_t time) {
  ZelLogHistoryRecord record;
  ZelLogReadLines(dir + "/cfg.txt", &record);
  if (!record.process_name.empty() && record.process_name != DeviceInfo::GetProcessName()) return false;
  for (const auto& item : task.filters) {
    if (time < item.start || time >= item.end) continue;
    if (Matches(item.install_uuid, record.install_uuid) && Matches(item.b_sesid, record.business_session_id) &&
        Matches(item.p_sesid, record.stat_session_id) && Matches(item.traceid, record.label_text)) {
      return true;
    }
  }
  return false;
}

// Stays with the module just served while it has directories left, then goes to the first module
// that has one. OnDirUploaded must have erased the finished directory first, or front() would give
// it again.
bool LogUploadController::StartNextDir(int module) {
  if (!current_) return false;
  std::shared_ptr<LogUploadTask> task = current_;
  auto it = task->dirs.find(module);
  if (it == task->dirs.end() || it->second.empty()) {
    it = task->dirs.begin();
    while (it != task->dirs.end() && it->second.empty()) ++it;
    if (it == task->dirs.end()) return false;
  }
  return StartUpload(it->first, task, it->second.front());
}

bool LogUploadController::StartUpload(int module, const std::shared_ptr<LogUploadTask>& task,
                                      const std::string& dir) {
  if (!EnsureStatManager()) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "no statistics manager for log upload: %s task dropped", LogUploadTaskTypeName(task->type));
    return false;
  }
  StatManager* manager;
  {
    MutexLock lock(&mutex_);
    manager = stat_manager_;
  }
  auto uploader = std::make_shared<LogDirUploader>(manager, module, task, dir, true, true);
  std::shared_ptr<LogDirUploader> previous;
  {
    MutexLock lock(&mutex_);
    previous = std::move(uploader_);
    uploader_ = uploader;
  }
  if (previous) previous->Abandon();
  current_ = task;
  // Makes waits armed for earlier uploads stale. It has to change, and resends_ to be reset,
  // before ArmWait, which reads both.
  ++upload_generation_;
  resends_ = 0;
  ArmWait();
  uploader->Prepare();
  uploader->SetCompletionCallback(
      [this](int done_module, const std::string& done_dir) { OnDirUploaded(done_module, done_dir); });
  return true;
}

// Finishes one directory and moves the task on. A range or white-list task keeps the loop marker
// while a next directory starts; a session task ends after its single one.
void LogUploadController::OnDirUploaded(int module, const std::string& dir) {
  // Ends the wait of this upload.
  ++upload_generation_;
  {
    MutexLock lock(&mutex_);
    wait_task_.reset();
  }
  if (current_) {
    std::vector<std::string>& list = current_->dirs[module];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == dir) {
        list.erase(it);
        break;
      }
    }
    MoveToBackup(module, dir);
    // After a move nothing is left there.
    FileUtil::RemoveDir(dir, true);
    switch (current_->type) {
      case kLogUploadDatetime:
      case kLogUploadCrash:
      case kLogUploadWhite:
        if (!StartNextDir(module)) {
          current_.reset();
          ReleaseLoop();
        }
        break;
      case kLogUploadSession:
        current_.reset();
        ReleaseLoop();
        break;
      default:
        break;
    }
  }
  Start();
}

void LogUploadController::ArmWait() {
  const uint64_t generation = upload_generation_;
  const uint32_t delay_ms = WaitBeforeResend(resends_);
  // May run on any thread, so it touches no worker state: it carries the generation by value and
  // hands the check to the worker.
  auto on_due = [this, generation] {
    ZelLoggerThreads::GetInstance()->PostToWorker(
        HandlerTask::Create([this, generation] { OnWaitOver(generation); }));
  };
  WaitScheduler scheduler;
  {
    MutexLock lock(&mutex_);
    scheduler = wait_scheduler_;
  }
  if (scheduler) {
    scheduler(delay_ms, on_due);
    return;
  }
  auto task = HandlerTask::Create(on_due);
  {
    MutexLock lock(&mutex_);
    wait_task_ = task;
  }
  ZelLoggerThreads::GetInstance()->PostDelayedToWorker(task, delay_ms);
}

// Reacts to an upload that has had no final report in time. With the default interval the resends
// follow waits of 150, 300 and 600 seconds, and after another 600, about 1650 seconds in, the task
// is put aside.
void LogUploadController::OnWaitOver(uint64_t generation) {
  // A finished or replaced upload has raised upload_generation_, so its leftover wait ends here.
  if (generation != upload_generation_ || !current_) return;
  if (resends_ < kMaxResends) {
    // Refused, reset or timed-out packages leave their records with the statistics manager,
    // which sends them again only after a later success; none comes while nothing else is
    // sent. Sending them from there keeps each line's record, so none arrives twice.
    ++resends_;
    StatManager* manager;
    {
      MutexLock lock(&mutex_);
      manager = stat_manager_;
    }
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "%s log upload without an upload report: sending again (%d of %d)",
               LogUploadTaskTypeName(current_->type), resends_, kMaxResends);
    if (manager) manager->ResendStored();
    ArmWait();
    return;
  }
  // No final report came: the network has been failing. The task keeps its directories (the one
  // under way first) and waits aside, so that later tasks, the crash window among them, run.
  std::shared_ptr<LogUploadTask> task = std::move(current_);
  ++upload_generation_;
  std::shared_ptr<LogDirUploader> uploader;
  {
    MutexLock lock(&mutex_);
    uploader = std::move(uploader_);
  }
  if (uploader) {
    // Saved before the uploader goes, so the next attempt can continue after the files already
    // handed over and not send their lines twice.
    task->files_handed[uploader->dir()] = uploader->FilesHanded();
    uploader->Abandon();
  }
  ++task->attempts;
  // With a limit of 3, attempts 1 and 2 are deferred and the third drops the task.
  if (task->attempts < kMaxUploadAttempts) {
    MutexLock lock(&mutex_);
    deferred_.push_back(task);
  } else {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "%s log upload dropped after %d attempts without an upload report", LogUploadTaskTypeName(task->type),
               task->attempts);
  }
  ZEL_LOG_AT(kLogFile, __LINE__, kZelLogWarn, kZelLogModuleSdk, kLogTag,
             "%s log upload got no upload report after %d resends: put aside", LogUploadTaskTypeName(task->type),
             kMaxResends);
  // The manager keeps the records it could not send; a fresh one sends them on.
  ReleaseStatManager();
  ReleaseLoop();
  Start();
}

// A single timer serves the deferred tasks: requeue_pending_ stops a second from being set, and
// tasks put aside while it runs are queued again with the rest.
void LogUploadController::ScheduleDeferred() {
  WaitScheduler scheduler;
  {
    MutexLock lock(&mutex_);
    if (deferred_.empty() || requeue_pending_) return;
    requeue_pending_ = true;
    scheduler = wait_scheduler_;
  }
  auto on_due = [this] {
    ZelLoggerThreads::GetInstance()->PostToWorker(HandlerTask::Create([this] { RequeueDeferred(); }));
  };
  const uint32_t delay_ms = retry_interval_ms_;
  if (scheduler) {
    scheduler(delay_ms, on_due);
    return;
  }
  auto task = HandlerTask::Create(on_due);
  {
    MutexLock lock(&mutex_);
    requeue_task_ = task;
  }
  ZelLoggerThreads::GetInstance()->PostDelayedToWorker(task, delay_ms);
}

void LogUploadController::RequeueDeferred() {
  std::vector<std::shared_ptr<LogUploadTask>> tasks;
  {
    MutexLock lock(&mutex_);
    // The list and the flag change under one lock, so a task deferred after this point gets a new
    // timer.
    tasks.swap(deferred_);
    requeue_pending_ = false;
  }
  // Done without the lock, because GetTaskQueue takes mutex_ itself.
  for (auto& task : tasks) GetTaskQueue()->Push(task);
  if (!tasks.empty()) Start();
}

bool LogUploadController::MoveToBackup(int module, const std::string& dir) {
  if (dir.empty()) return false;
  const std::string log_dir = ZelLoggerManager::GetInstance()->GetConfig()->GetLogDirectory();
  if (log_dir.empty() || !FileUtil::Exists(log_dir + "/.zel_logger/zel_logger_debug_config")) return false;
  std::string root = ZelLoggerManager::GetInstance()->GetController(module)->GetConfig()->GetLogDir();
  while (!root.empty() && root.back() == '/') root.pop_back();
  const std::string parent = FileUtil::DirName(root);
  if (parent.empty()) return false;
  // No separator is added, so parent is taken to end in a slash: a root of /x/m gives
  // /x/zel_logger_backup.
  const std::string backup = parent + "zel_logger_backup";
  FileUtil::MakeDirs(backup, kBackupDirMode);
  std::string name = dir;
  while (!name.empty() && name.back() == '/') name.pop_back();
  name = FileUtil::BaseName(name);
  if (name.empty()) return false;
  return rename(dir.c_str(), (backup + "/" + name).c_str()) == 0;
}

std::string LogUploadController::GetCustomParam(const std::string& name) {
  ZelLoggerConfig* config = ZelLoggerManager::GetInstance()->GetConfig();
  if (name == "sdkname") return config->GetSdkName();
  if (name == "sdk_version") return config->GetSdkVersion();
  return std::string();
}

// Returns false when there is no factory or it yields no manager. The new manager is published
// after its setup is complete, so other users of stat_manager_ find it initialised.
bool LogUploadController::EnsureStatManager() {
  {
    MutexLock lock(&mutex_);
    if (stat_manager_) return true;
  }
  std::shared_ptr<StatManagerFactory> factory = ZelLoggerManager::GetInstance()->GetStatManagerFactory();
  if (!factory) return false;
  StatManager* manager = factory->Create();
  if (!manager) return false;
  ZelLoggerConfig* logger = ZelLoggerManager::GetInstance()->GetConfig();
  StatConfig config;
  config.businessType = "logger";
  config.kvrEndPoint = RegionEnvConfig::GetInstance()->GetLogServiceEnv().rows[kLoggerRow].endpoint;
  config.kvrProject = "tarzo-zel";
  config.kvrLogStore = "logger";
  config.cachePath = logger->GetLogDirectory();
  // Each record's fields stay top-level keys.
  config.argsKey = "";
  // Milliseconds to whole seconds, rounded towards zero: -1500 becomes -1.
  config.ntpTimeOffset = static_cast<int32_t>(NtpService::GetInstance()->GetOffsetMs() / 1000);
  StatOptions options;
  options.countScale = 1000;
  options.timeScale = 2;
  options.keepCrashSnapshot = false;
  options.strategyOption = logger->GetUploadIntOption();
  manager->InitWithOptions(config, options);
  manager->SetPublicParamKeys({11, 13, 8, 9, 7, 18, 15}, {{"sdkname", 0}, {"sdk_version", 0}});
  manager->SetCustomParamGetter(&LogUploadController::GetCustomParam);
  MutexLock lock(&mutex_);
  stat_manager_ = manager;
  // Kept so that the manager goes back to the factory that made it, even if another has been
  // registered since.
  stat_factory_ = std::move(factory);
  return true;
}

// Empties the three fields under the lock and works on the local copies, so a second call finds
// nothing to destroy.
void LogUploadController::ReleaseStatManager() {
  StatManager* manager;
  std::shared_ptr<StatManagerFactory> factory;
  std::shared_ptr<LogDirUploader> uploader;
  {
    MutexLock lock(&mutex_);
    manager = stat_manager_;
    stat_manager_ = nullptr;
    factory = std::move(stat_factory_);
    // The uploader points at the manager: it goes first.
    uploader = std::move(uploader_);
  }
  if (uploader) uploader->Abandon();
  uploader.reset();
  // Outside the mutex: the manager's teardown stores what it could not send.
  if (manager && factory) factory->Destroy(manager);
}
