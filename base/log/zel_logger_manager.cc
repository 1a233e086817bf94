/*
 * Holds the logger's settings and steers each module's life: its controller, the shared writer and
 * worker threads, uploads and the capture of recent log text. Level and switch setters on a
 * module's configuration update the module-wide gate, then the sink if there is one. Start brings
 * a module up once. Refreshing its session tells the upload service of the old directory when auto
 * upload is on, retires the file sink and starts the module again. Capture joins the system's
 * logcat with lines read back from the module files.
 */
#include "base/log/zel_logger_manager.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>

#include "base/device/device_info.h"
#include "base/file/file_util.h"
#include "base/log/logcat_capture.h"
#include "base/log/persistent_space_manager.h"
#include "base/log/zel_log.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_log_sink.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/time/ntp_service.h"
#include "stat/stat_manager.h"

namespace {
constexpr char kTag[] = "ZelLogger";
}

StatManagerFactory::~StatManagerFactory() = default;

ZelLogUploadService::~ZelLogUploadService() = default;

// ---- ZelLoggerConfig ----

void ZelLoggerConfig::InitDirectory() {
  MutexLock lock(&mutex_);
  // A directory set before Init wins; the default is asked for only while none is set.
  if (log_directory_.empty()) log_directory_ = DeviceInfo::GetExternalFilesDir("zel_logger");
}

std::string ZelLoggerConfig::GetLogDirectory() {
  MutexLock lock(&mutex_);
  return log_directory_;
}

void ZelLoggerConfig::SetLogDirectory(const std::string& dir) {
  MutexLock lock(&mutex_);
  log_directory_ = dir;
}

void ZelLoggerConfig::SetSdkInfo(const std::string& name, const std::string& version) {
  MutexLock lock(&mutex_);
  sdk_name_ = name;
  sdk_version_ = version;
}

std::string ZelLoggerConfig::GetSdkName() {
  MutexLock lock(&mutex_);
  return sdk_name_;
}

std::string ZelLoggerConfig::GetSdkVersion() {
  MutexLock lock(&mutex_);
  return sdk_version_;
}

std::string ZelLoggerConfig::GetUuid() {
  StatManager* manager = GetGlobalStatManager();
  return manager ? manager->GetInstallUuid() : std::string();
}

std::string ZelLoggerConfig::GetSession() {
  StatManager* manager = GetGlobalStatManager();
  return manager ? manager->GetSessionId() : std::string();
}

// ---- ZelLogModuleConfig ----

void ZelLogModuleConfig::SetLogcatLevel(int level) {
  {
    MutexLock lock(&mutex_);
    logcat_level_ = level;
    // The gate takes the lower of the two thresholds, so that a line wanted by either sink gets
    // past it. With logcat at 5 and file at 2 it is 2, and the logcat sink's own threshold then
    // drops levels 2 to 4.
    ZelLogSetModuleLevel(module_, std::min(logcat_level_, file_level_));
  }
  // No sink is made here: one that does not exist yet reads the stored level when the registry
  // makes it. The mutex is already released, so it is not held while the slot's lock is taken.
  if (auto sink = ZelLogSinkRegistry::GetInstance()->GetLogcatSink(module_, false)) sink->SetLevel(level);
}

void ZelLogModuleConfig::SetFileLevel(int level) {
  {
    MutexLock lock(&mutex_);
    file_level_ = level;
    ZelLogSetModuleLevel(module_, std::min(logcat_level_, file_level_));
  }
  if (auto sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(module_, false)) sink->SetLevel(level);
}

void ZelLogModuleConfig::SetLogcatEnabled(bool enabled) {
  {
    MutexLock lock(&mutex_);
    logcat_enabled_ = enabled;
    ZelLogSetModuleEnabled(module_, logcat_enabled_ || file_enabled_);
  }
  if (auto sink = ZelLogSinkRegistry::GetInstance()->GetLogcatSink(module_, false)) sink->SetEnabled(enabled);
}

void ZelLogModuleConfig::SetFileEnabled(bool enabled) {
  {
    MutexLock lock(&mutex_);
    file_enabled_ = enabled;
    ZelLogSetModuleEnabled(module_, logcat_enabled_ || file_enabled_);
  }
  if (auto sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(module_, false)) sink->SetEnabled(enabled);
}

void ZelLogModuleConfig::SetShowUptime(bool show) { ZelLogSetShowUptime(module_, show); }

void ZelLogModuleConfig::SetShowPidTid(bool show) { ZelLogSetShowPidTid(module_, show); }

void ZelLogModuleConfig::SetAutoUpload(bool auto_upload) {
  MutexLock lock(&mutex_);
  auto_upload_ = auto_upload;
}

void ZelLogModuleConfig::SetBusinessSessionId(const std::string& id) {
  MutexLock lock(&mutex_);
  business_session_id_ = id;
}

void ZelLogModuleConfig::SetLabels(const std::vector<std::string>& labels, const std::string& label_text) {
  MutexLock lock(&mutex_);
  labels_ = labels;
  label_text_ = label_text;
}

int ZelLogModuleConfig::GetLogcatLevel() {
  MutexLock lock(&mutex_);
  return logcat_level_;
}

int ZelLogModuleConfig::GetFileLevel() {
  MutexLock lock(&mutex_);
  return file_level_;
}

bool ZelLogModuleConfig::IsLogcatEnabled() {
  MutexLock lock(&mutex_);
  return logcat_enabled_;
}

bool ZelLogModuleConfig::IsFileEnabled() {
  MutexLock lock(&mutex_);
  return file_enabled_;
}

bool ZelLogModuleConfig::IsAutoUpload() {
  MutexLock lock(&mutex_);
  return auto_upload_;
}

std::vector<std::string> ZelLogModuleConfig::GetLabels() {
  MutexLock lock(&mutex_);
  return labels_;
}

std::string ZelLogModuleConfig::GetLabelText() {
  MutexLock lock(&mutex_);
  return label_text_;
}

std::string ZelLogModuleConfig::GetBusinessSessionId() {
  MutexLock lock(&mutex_);
  return business_session_id_;
}

uint8_t ZelLogModuleConfig::GetEncodingMode() {
  MutexLock lock(&mutex_);
  return encoding_mode_;
}

std::string ZelLogModuleConfig::GetLogDir() { return ZelLogModuleLogDir(module_); }

// ---- LogMessageController ----

void LogMessageController::Start() {
  // Once the module runs, this check costs no lock; the one under the lock lets only one of
  // several racing first lines do the work.
  if (started_.load()) return;
  MutexLock lock(&mutex_);
  if (started_.load()) return;
  // Set first: lines logged by the steps below find the module started.
  started_.store(true);
  // PostToWriter refuses tasks while there is no writer, so the thread is acquired before the file
  // sink is made.
  ZelLoggerThreads::GetInstance()->AcquireWriter();
  ZelLoggerThreads::GetInstance()->AcquireWorker();
  PersistentSpaceManager::GetInstance()->ScheduleHistoryCleanup();
  config_.SetBusinessSessionId(DeviceInfo::RandomUuidNoDashes());
  // Asked once, so that line headers and the file sink agree. An answer that becomes valid later
  // changes nothing here until the next start, and a flag set before the start is overwritten.
  bool ntp_valid = NtpService::GetInstance()->IsValid();
  int module = config_.GetModule();
  ZelLogSetUseNtpTime(module, ntp_valid);
  if (auto sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(module, true)) sink->SetUseNtpTime(ntp_valid);
}

void LogMessageController::RefreshBusinessSession() {
  // The two steps lock separately. A line from another thread may start the module in between, and
  // Start then finds it running. For a module that is not started, the first step does nothing.
  DoRefreshBusinessSession();
  Start();
}

void LogMessageController::DoRefreshBusinessSession() {
  if (!started_.load()) return;
  MutexLock lock(&mutex_);
  if (!started_.load()) return;
  int module = config_.GetModule();
  bool auto_upload = config_.IsAutoUpload();
  if (auto_upload) {
    if (auto upload = ZelLoggerManager::GetInstance()->GetUploadService()) {
      // The task has to exist before the retirement below, because CloseRetired marks it ready
      // once it has let go of the old sink.
      upload->AddSessionTask(module, true);
      std::string dir;
      // Asked while the old sink still sits in its slot; after the retirement the same call would
      // make a new sink and give its directory.
      if (auto sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(module, true)) dir = sink->GetDirectory();
      upload->SetSessionId(module, dir);
    }
  }
  // The session task becomes ready once the writer has closed these files.
  ZelLogSinkRegistry::GetInstance()->RetireFileSink(module, auto_upload);
  // Cleared last: until here, calls of Start from other threads return at once. The next one after
  // it brings the module up with a new session id.
  started_.store(false);
}

// ---- ZelLoggerThreads ----

ZelLoggerThreads* ZelLoggerThreads::GetInstance() {
  static ZelLoggerThreads* threads = new ZelLoggerThreads();
  return threads;
}

void ZelLoggerThreads::Acquire(Slot* slot, const char* name) {
  MutexLock lock(&mutex_);
  // The first use makes the thread and its runner; later ones only raise the count, so all modules
  // share one thread per slot.
  if (slot->runner) {
    ++slot->use_count;
    return;
  }
  slot->thread = std::make_shared<HandlerThread>(true, name);
  slot->runner = std::make_shared<TaskRunner>(slot->thread);
  slot->use_count = 1;
}

void ZelLoggerThreads::AcquireWriter() { Acquire(&writer_, "zel_log_writer"); }

void ZelLoggerThreads::AcquireWorker() { Acquire(&worker_, "zel_log_worker"); }

bool ZelLoggerThreads::Post(Slot* slot, const std::shared_ptr<HandlerTask>& task) {
  std::shared_ptr<Handler> handler;
  {
    MutexLock lock(&mutex_);
    if (!slot->runner) return false;
    handler = slot->runner->GetHandler();
  }
  // Outside the mutex: a synchronous task blocks its poster until it has run.
  handler->Post(task);
  // Asked after posting, so a queue that has quit by then is reported as false, and FlushAtExit
  // does not wait for a task that may not run.
  return !handler->looper()->queue()->HasQuit();
}

bool ZelLoggerThreads::PostToWriter(const std::shared_ptr<HandlerTask>& task) { return Post(&writer_, task); }

bool ZelLoggerThreads::PostToWorker(const std::shared_ptr<HandlerTask>& task) { return Post(&worker_, task); }

bool ZelLoggerThreads::PostDelayedToWriter(const std::shared_ptr<HandlerTask>& task, uint32_t delay_ms) {
  std::shared_ptr<Handler> handler;
  {
    MutexLock lock(&mutex_);
    if (!writer_.runner) return false;
    handler = writer_.runner->GetHandler();
  }
  handler->PostDelayed(task, delay_ms);
  return !handler->looper()->queue()->HasQuit();
}

bool ZelLoggerThreads::PostDelayedToWorker(const std::shared_ptr<HandlerTask>& task, uint32_t delay_ms) {
  std::shared_ptr<Handler> handler;
  {
    MutexLock lock(&mutex_);
    if (!worker_.runner) return false;
    handler = worker_.runner->GetHandler();
  }
  handler->PostDelayed(task, delay_ms);
  return !handler->looper()->queue()->HasQuit();
}

bool ZelLoggerThreads::RemoveFromWriter(const std::shared_ptr<HandlerTask>& task) {
  std::shared_ptr<Handler> handler;
  {
    MutexLock lock(&mutex_);
    if (!writer_.runner) return false;
    handler = writer_.runner->GetHandler();
  }
  return handler->Remove(task);
}

// FlushAtExit uses this to avoid waiting for itself. The answer is also false when the writer was
// never acquired or has no looper yet.
bool ZelLoggerThreads::IsWriterThread() {
  std::shared_ptr<HandlerThread> thread;
  {
    MutexLock lock(&mutex_);
    thread = writer_.thread;
  }
  if (!thread) return false;
  std::shared_ptr<Looper> looper = thread->PeekLooper();
  return looper && looper->IsLoopThread();
}

int ZelLoggerThreads::WriterUseCount() {
  MutexLock lock(&mutex_);
  return writer_.use_count;
}

int ZelLoggerThreads::WorkerUseCount() {
  MutexLock lock(&mutex_);
  return worker_.use_count;
}

// ---- ZelLoggerManager ----

ZelLoggerManager* ZelLoggerManager::GetInstance() {
  static ZelLoggerManager* manager = new ZelLoggerManager();
  return manager;
}

// Numbers inside the module range are served from an atomic array without a lock once their
// controller exists. Others also get a controller, looked up by number under the mutex each time.
LogMessageController* ZelLoggerManager::GetController(int module) {
  bool fixed = module >= 0 && module < kZelLogModuleCount;
  if (fixed) {
    if (LogMessageController* controller = fixed_controllers_[module].load(std::memory_order_acquire)) {
      return controller;
    }
  }
  // The registry calls in here with its own mutex held while it makes a sink, so nothing under
  // this lock may call back into the registry.
  MutexLock lock(&mutex_);
  std::unique_ptr<LogMessageController>& slot = controllers_[module];
  if (!slot) slot = std::make_unique<LogMessageController>(module);
  // Entries are never removed, so the published pointer stays valid.
  if (fixed) fixed_controllers_[module].store(slot.get(), std::memory_order_release);
  return slot.get();
}

void ZelLoggerManager::SetStatManagerFactory(std::shared_ptr<StatManagerFactory> factory) {
  MutexLock lock(&mutex_);
  stat_factory_ = std::move(factory);
}

std::shared_ptr<StatManagerFactory> ZelLoggerManager::GetStatManagerFactory() {
  MutexLock lock(&mutex_);
  return stat_factory_;
}

void ZelLoggerManager::SetUploadService(std::shared_ptr<ZelLogUploadService> service) {
  MutexLock lock(&mutex_);
  upload_service_ = std::move(service);
}

std::shared_ptr<ZelLogUploadService> ZelLoggerManager::GetUploadService() {
  MutexLock lock(&mutex_);
  return upload_service_;
}

// The SDK name and version and the upload service have to be set earlier: the remote request is
// built and handed over within this call, and without a service it is silently left out.
void ZelLoggerManager::Init() {
  config_.InitDirectory();
  NtpService::GetInstance()->RequestAsync();
  RequestRemoteConfig();
}

ZelLogRemoteConfigRequest ZelLoggerManager::MakeRemoteConfigRequest() {
  ZelLogRemoteConfigRequest r;
  r.app_id = DeviceInfo::GetPackageName();
  r.app_version = DeviceInfo::GetAppVersionName();
  r.sdk_name = config_.GetSdkName();
  r.sdk_version = config_.GetSdkVersion();
  r.os_name = "android";
  r.os_version = DeviceInfo::GetOsVersion();
  r.device_name = DeviceInfo::GetModel();
  r.brand = DeviceInfo::GetBrand();
  r.cpu_type = DeviceInfo::GetBoardPlatform();
  r.uuid = config_.GetUuid();
  return r;
}

void ZelLoggerManager::RequestRemoteConfig() {
  if (!config_.IsRemoteConfigEnabled()) return;
  auto upload = GetUploadService();
  if (!upload) return;
  upload->RequestRemoteConfig(MakeRemoteConfigRequest());
}

void ZelLoggerManager::UploadLogs(const std::vector<int>& modules, int64_t start, int64_t end) {
  if (auto upload = GetUploadService()) {
    upload->UploadModules(modules, start, end);
    return;
  }
  ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, __FILE__, __LINE__, kTag,
               "log upload of %zu module(s) over [%" PRId64 ", %" PRId64 ") not sent: no upload service",
               modules.size(), start, end);
}

void ZelLoggerManager::UploadLogRange(int64_t start, int64_t end) {
  if (auto upload = GetUploadService()) {
    upload->UploadRange(start, end);
    return;
  }
  ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, __FILE__, __LINE__, kTag,
               "log upload over [%" PRId64 ", %" PRId64 ") not sent: no upload service", start, end);
}

namespace {

constexpr char kOwnLogMarker[] = "--------- beginning of zel_logger";

// "<index>_<retry>.log" of a session directory, in writing order.
std::vector<std::string> SessionLogFiles(const std::string& dir) {
  // Keyed by numbers, not names: 2_0.log comes before 10_0.log, which text order would turn round.
  std::vector<std::pair<std::pair<long, long>, std::string>> found;
  for (const std::string& name : FileUtil::ListDir(dir, true, false)) {
    long index = 0, retry = 0;
    char tail[8] = {};
    // All three fields must match and the rest must be exactly .log: 3_1.log is taken, while
    // 3_1.log.gz leaves .log.gz in tail and is passed over. The width 7 leaves room for the
    // closing zero.
    if (sscanf(name.c_str(), "%ld_%ld%7s", &index, &retry, tail) == 3 && strcmp(tail, ".log") == 0)
      found.push_back({{index, retry}, dir + "/" + name});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// The lines of a log file up to its first zero byte (the file is made all zero, then filled).
void ReadLogFileLines(const std::string& path, int mode, std::deque<std::string>* lines, size_t keep) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return;
  std::string content;
  char buffer[8192];
  size_t n;
  bool ended = false;
  while (!ended && (n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    const void* zero = memchr(buffer, 0, n);
    if (zero) {
      // Keeps just the bytes before the zero. A file still all zero gives n = 0 and so no lines.
      n = static_cast<const char*>(zero) - buffer;
      ended = true;
    }
    content.append(buffer, n);
  }
  fclose(f);
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    if (end > start) {
      lines->push_back(ZelLogDecodeLine(content.substr(start, end - start), mode));
      // The queue is shared by all files read, so the limit is on the total: with keep at 2, lines
      // a, b, c leave b and c.
      if (lines->size() > keep) lines->pop_front();
    }
    start = end + 1;
  }
}

}  // namespace

// The last lines of the current session files of every module that writes files: what the
// writer thread has put there so far (this may run in a crash's dump process, which has no
// writer thread to wait for).
std::string ZelLoggerManager::CaptureOwnLog(uint32_t lines) {
  const size_t keep = lines == 0 ? 2048 : lines;
  std::deque<std::string> own;
  for (int module = 0; module < kZelLogModuleCount; ++module) {
    LogMessageController* controller = fixed_controllers_[module].load(std::memory_order_acquire);
    if (!controller || !controller->GetConfig()->IsFileEnabled()) continue;
    std::shared_ptr<LogFileSink> sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(module, false);
    if (!sink) continue;
    const std::string dir = sink->GetDirectory();
    if (dir.empty()) continue;
    const int mode = controller->GetConfig()->GetEncodingMode();
    // Modules follow one another by number, so the result is grouped by module and not by time.
    // With 100 lines to keep, 100 from a later module push out all earlier ones.
    for (const std::string& path : SessionLogFiles(dir)) ReadLogFileLines(path, mode, &own, keep);
  }
  std::string text;
  for (const std::string& line : own) text += line + "\n";
  return text;
}

std::string ZelLoggerManager::CaptureLogcat(uint32_t lines) {
  std::string text = ReadLogcat(lines);
  const std::string own = CaptureOwnLog(lines);
  // The limit applies to each part by itself, so the lines from the module files come on top of
  // the logcat text. The marker is left out when there are none.
  if (!own.empty()) text += std::string("\n") + kOwnLogMarker + "\n" + own;
  return text;
}
