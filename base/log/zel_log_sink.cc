/*
 * Filters finished log lines per module, sends them to logcat, and keeps the table of sinks
 * through which modules reach logcat and their log files. Write passes a line to Output only if
 * the sink's own switch and threshold let it through. The registry makes a sink on first use from
 * the module's configuration. Retiring a file sink moves it from its slot to a list, and tasks on
 * the writer thread then let go of one sink each. Where both locks are held, the registry's mutex
 * is taken before the slot's.
 */
#include "base/log/zel_log_sink.h"

#include <android/log.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "base/device/device_info.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"

namespace {

// The process that arranged the flush: a fork child has no writer thread to wait for.
std::atomic<pid_t> g_exit_flush_pid{0};

// Lines the writer has not taken yet would be lost with the process.
void FlushAtExit() {
  if (getpid() != g_exit_flush_pid.load()) return;
  ZelLoggerThreads* threads = ZelLoggerThreads::GetInstance();
  // On the writer thread itself, waiting for a posted task would block the thread that has to run
  // it, so the flush is done directly.
  if (threads->IsWriterThread()) {
    ZelLogSinkRegistry::GetInstance()->FlushFileSinks();
    return;
  }
  // Not a synchronous task: a writer stuck behind the exit (a JVM at its last safepoint, say)
  // must not keep the process from ending.
  struct Done {
    Mutex mutex;
    CondVar cond;
    bool done = false;
  };
  // Shared with the task, because this function may give up at the deadline while the task is
  // still queued or running and has yet to lock the mutex.
  auto done = std::make_shared<Done>();
  auto task = HandlerTask::Create([done] {
    ZelLogSinkRegistry::GetInstance()->FlushFileSinks();
    MutexLock lock(&done->mutex);
    done->done = true;
    done->cond.NotifyAll();
  });
  if (!threads->PostToWriter(task)) return;
  MutexLock lock(&done->mutex);
  // Fixed once before the loop: a wakeup that finds done still false waits for the rest of the
  // 1000 ms, not for another 1000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZelLogSinkRegistry::kExitFlushMs);
  while (!done->done && done->cond.WaitUntil(&lock, deadline)) {
  }
}

void ArrangeExitFlush() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Made now, so that it is destroyed only after the flush at exit, which may write it.
    DeviceInfo::GetProcessName();
    g_exit_flush_pid.store(getpid());
    atexit(FlushAtExit);
  });
}

}  // namespace

ZelLogSink::ZelLogSink(int module, bool enabled, int level) : module_(module) {
  MutexLock lock(&mutex_);
  enabled_.store(enabled);
  threshold_.store(level);
}

ZelLogSink::~ZelLogSink() = default;

void ZelLogSink::Write(const ZelLogMessage& message) {
  if (ShouldLog(message.level())) Output(message);
}

// The threshold is inclusive: at 4, a level 3 line is dropped and levels 4 and 5 pass.
bool ZelLogSink::ShouldLog(int level) { return enabled_.load() && level >= threshold_.load(); }

void ZelLogSink::SetEnabled(bool enabled) {
  MutexLock lock(&mutex_);
  enabled_.store(enabled);
}

void ZelLogSink::SetLevel(int level) {
  MutexLock lock(&mutex_);
  threshold_.store(level);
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
  // The text is swapped before its length is looked at, so a long sensitive line also goes out as
  // one record.
  const std::string& text = message.level() == kZelLogSensitive ? *kSensitive : message.text();
  const char* tag = message.tag().c_str();
  int prio = Priority(message.level());
  if (text.size() <= kWholeLineBytes) {
    __android_log_print(prio, tag, "%.*s", static_cast<int>(text.size()), text.data());
    return;
  }
  // Rounds up: 2000 bytes give (2000 + 963) / 964 = 3 pieces, of 964, 964 and 72 bytes. A line of
  // 964 bytes is already past the whole-line limit and goes out as a single piece marked [1/1].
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
  Slot& slot = slots_[module];
  {
    MutexLock lock(&slot.mutex);
    if (slot.logcat || !create) return slot.logcat;
  }
  // The slot's lock was released above because RetireFileSink takes the two in this order, and the
  // reverse could deadlock. Another thread may have made the sink in between, hence the second
  // look.
  RecursiveMutexLock lock(&mutex_);
  {
    MutexLock slot_lock(&slot.mutex);
    if (slot.logcat) return slot.logcat;
  }
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(module)->GetConfig();
  auto sink = std::make_shared<LogcatSink>(module, config->IsLogcatEnabled(), config->GetLogcatLevel());
  MutexLock slot_lock(&slot.mutex);
  slot.logcat = sink;
  // Release pairs with the acquire in LogcatSinkForLine: a thread that sees the pointer also sees
  // the finished sink, which the slot already owns.
  slot.logcat_fast.store(sink.get(), std::memory_order_release);
  return sink;
}

LogcatSink* ZelLogSinkRegistry::LogcatSinkForLine(int module) {
  if (module < 0 || module >= kZelLogModuleCount) return nullptr;
  if (LogcatSink* sink = slots_[module].logcat_fast.load(std::memory_order_acquire)) return sink;
  // Kept by its slot for good once made.
  return GetLogcatSink(module, true).get();
}

std::shared_ptr<LogFileSink> ZelLogSinkRegistry::GetFileSink(int module, bool create) {
  if (module < 0 || module >= kZelLogModuleCount) return nullptr;
  Slot& slot = slots_[module];
  {
    MutexLock lock(&slot.mutex);
    if (slot.file || !create) return slot.file;
  }
  RecursiveMutexLock lock(&mutex_);
  {
    MutexLock slot_lock(&slot.mutex);
    if (slot.file) return slot.file;
  }
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(module)->GetConfig();
  auto sink = std::make_shared<LogFileSink>(module, config->IsFileEnabled(), config->GetFileLevel());
  ArrangeExitFlush();
  MutexLock slot_lock(&slot.mutex);
  slot.file = sink;
  return sink;
}

void ZelLogSinkRegistry::RetireFileSink(int module, bool upload_after_close) {
  if (module < 0 || module >= kZelLogModuleCount) return;
  RecursiveMutexLock lock(&mutex_);
  std::shared_ptr<LogFileSink> sink;
  {
    MutexLock slot_lock(&slots_[module].mutex);
    sink = std::move(slots_[module].file);
    slots_[module].file.reset();
  }
  if (!sink) return;
  sink->MarkClosing(true);
  sink->SetAutoUpload(upload_after_close);
  retired_.push_back(sink);
  ScheduleClose();
}

// Collects the sinks under the locks but flushes them without, so that lines can still reach their
// slots meanwhile. The copies keep each sink alive even if it is retired during the flush.
void ZelLogSinkRegistry::FlushFileSinks() {
  std::vector<std::shared_ptr<LogFileSink>> sinks;
  {
    RecursiveMutexLock lock(&mutex_);
    for (Slot& slot : slots_) {
      MutexLock slot_lock(&slot.mutex);
      if (slot.file) sinks.push_back(slot.file);
    }
    sinks.insert(sinks.end(), retired_.begin(), retired_.end());
  }
  for (const std::shared_ptr<LogFileSink>& sink : sinks) sink->Flush();
  // A retired sink closed meanwhile may end here, outside the locks.
}

size_t ZelLogSinkRegistry::RetiredCount() {
  RecursiveMutexLock lock(&mutex_);
  return retired_.size();
}

void ZelLogSinkRegistry::ScheduleClose() {
  RecursiveMutexLock lock(&mutex_);
  // A set close_task_ stands for a close already under way: of two sinks retired in quick
  // succession, the second is left to the follow-up task that the first one's task posts.
  if (retired_.empty() || close_task_) return;
  close_task_ = HandlerTask::Create([this] { CloseRetired(); });
  ZelLoggerThreads::GetInstance()->PostToWriter(close_task_);
}

void ZelLogSinkRegistry::CloseRetired() {
  std::shared_ptr<LogFileSink> sink;
  {
    RecursiveMutexLock lock(&mutex_);
    if (!retired_.empty()) {
      sink = std::move(retired_.front());
      retired_.pop_front();
    }
  }
  if (sink) {
    const int module = sink->GetModule();
    // The last reference: the destructor writes what is queued and finishes the files here.
    sink.reset();
    if (auto upload = ZelLoggerManager::GetInstance()->GetUploadService()) upload->MarkTaskReady(module);
  }
  RecursiveMutexLock lock(&mutex_);
  // Cleared before ScheduleClose, which would otherwise take the finished task for a pending one
  // and leave the other retired sinks waiting.
  close_task_.reset();
  ScheduleClose();
}
