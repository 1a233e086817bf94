#include "base/log/zel_log_sink.h"

#include <android/log.h>

#include "base/log/zel_log_file.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/handler_thread.h"

ZelLogSink::ZelLogSink(int module, bool enabled, int level) : module_(module) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_.store(enabled);
  threshold_ = level;
}

ZelLogSink::~ZelLogSink() = default;

void ZelLogSink::Write(const ZelLogMessage& message) {
  if (ShouldLog(message.level())) Output(message);
}

bool ZelLogSink::ShouldLog(int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enabled_.load() && level >= threshold_;
}

void ZelLogSink::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_.store(enabled);
}

void ZelLogSink::SetLevel(int level) {
  std::lock_guard<std::mutex> lock(mutex_);
  threshold_ = level;
}

LogcatSink::LogcatSink(int module, bool enabled, int level) : ZelLogSink(module, enabled, level) {}

LogcatSink::~LogcatSink() = default;

int LogcatSink::Priority(int level) {
  switch (level) {
    case kZelLogSensitive:
      return ANDROID_LOG_INFO;
    case kZelLogVerbose:
      return ANDROID_LOG_VERBOSE;
    case kZelLogDebug:
      return ANDROID_LOG_DEBUG;
    case kZelLogInfo:
      return ANDROID_LOG_INFO;
    case kZelLogWarn:
      return ANDROID_LOG_WARN;
    case kZelLogError:
      return ANDROID_LOG_ERROR;
    default:
      return ANDROID_LOG_UNKNOWN;
  }
}

void LogcatSink::Output(const ZelLogMessage& message) {
  // Never destroyed: a thread may log while the exit handlers run.
  static const std::string* kSensitive = new std::string("SENSITIVE");
  const std::string& text = message.level() == kZelLogSensitive ? *kSensitive : message.text();
  const char* tag = message.tag().c_str();
  int prio = Priority(message.level());
  if (text.size() <= kWholeLineBytes) {
    __android_log_print(prio, tag, "%.*s", static_cast<int>(text.size()), text.data());
    return;
  }
  int pieces = static_cast<int>((text.size() + kPieceBytes - 1) / kPieceBytes);
  for (int i = 0; i < pieces; ++i) {
    size_t start = static_cast<size_t>(i) * kPieceBytes;
    size_t length = std::min(kPieceBytes, text.size() - start);
    __android_log_print(prio, tag, "[%d/%d] %.*s", i + 1, pieces, static_cast<int>(length), text.data() + start);
  }
}

ZelLogSinkRegistry* ZelLogSinkRegistry::GetInstance() {
  static ZelLogSinkRegistry* registry = new ZelLogSinkRegistry();
  return registry;
}

std::shared_ptr<LogcatSink> ZelLogSinkRegistry::GetLogcatSink(int module, bool create) {
  if (module < 0 || module >= kZelLogModuleCount) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = logcat_sinks_.find(module);
  if (it != logcat_sinks_.end()) return it->second;
  if (!create) return nullptr;
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(module)->GetConfig();
  auto sink = std::make_shared<LogcatSink>(module, config->IsLogcatEnabled(), config->GetLogcatLevel());
  logcat_sinks_[module] = sink;
  return sink;
}

std::shared_ptr<LogFileSink> ZelLogSinkRegistry::GetFileSink(int module, bool create) {
  if (module < 0 || module >= kZelLogModuleCount) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = file_sinks_.find(module);
  if (it != file_sinks_.end()) return it->second;
  if (!create) return nullptr;
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(module)->GetConfig();
  auto sink = std::make_shared<LogFileSink>(module, config->IsFileEnabled(), config->GetFileLevel());
  file_sinks_[module] = sink;
  return sink;
}

void ZelLogSinkRegistry::RetireFileSink(int module, bool upload_after_close) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = file_sinks_.find(module);
  if (it == file_sinks_.end()) return;
  std::shared_ptr<LogFileSink> sink = it->second;
  sink->MarkClosing(true);
  sink->SetAutoUpload(upload_after_close);
  retired_.push_back(sink);
  file_sinks_.erase(it);
  ScheduleClose();
}

size_t ZelLogSinkRegistry::RetiredCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return retired_.size();
}

void ZelLogSinkRegistry::ScheduleClose() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (retired_.empty() || close_task_) return;
  close_task_ = HandlerTask::Create([this] { CloseRetired(); });
  ZelLoggerThreads::GetInstance()->PostToWriter(close_task_);
}

void ZelLogSinkRegistry::CloseRetired() {
  std::shared_ptr<LogFileSink> sink;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!retired_.empty()) {
      sink = std::move(retired_.front());
      retired_.pop_front();
    }
  }
  if (sink) {
    // The last reference: the destructor writes what is queued and finishes the files here.
    sink.reset();
    // The upload side hears here that the module's session files are complete, once it exists.
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  close_task_.reset();
  ScheduleClose();
}
