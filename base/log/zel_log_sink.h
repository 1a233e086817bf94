// Where a module's finished lines go: a logcat sink that writes at once, and a file sink that
// queues for the log files. The registry makes, finds and retires each module's sinks.
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"

struct HandlerTask;
class LogFileSink;

class ZelLogSink {
 public:
  ZelLogSink(int module, bool enabled, int level);
  virtual ~ZelLogSink();

  void Write(const ZelLogMessage& message);
  bool ShouldLog(int level);
  void SetEnabled(bool enabled);
  void SetLevel(int level);
  int module() const { return module_; }

 protected:
  virtual void Output(const ZelLogMessage& message) = 0;

  const int module_;

 private:
  // Serialises the setters; every line reads the two cells without it.
  Mutex mutex_;
  std::atomic<bool> enabled_{true};
  std::atomic<int> threshold_{kZelLogInfo};
};

class LogcatSink : public ZelLogSink {
 public:
  // Lines longer than this go out in pieces of kPieceBytes.
  static constexpr size_t kWholeLineBytes = 963;
  static constexpr size_t kPieceBytes = 964;

  LogcatSink(int module, bool enabled, int level);
  ~LogcatSink() override;

  // Android priority for a logger level.
  static int Priority(int level);

 protected:
  void Output(const ZelLogMessage& message) override;
};

class ZelLogSinkRegistry {
 public:
  static ZelLogSinkRegistry* GetInstance();

  // The module's sink; with create set a missing one is made from the module configuration.
  std::shared_ptr<LogcatSink> GetLogcatSink(int module, bool create);
  // The same with create set, for the line path: a logcat sink is never replaced, so the
  // pointer stays valid and no reference is counted.
  LogcatSink* LogcatSinkForLine(int module);
  std::shared_ptr<LogFileSink> GetFileSink(int module, bool create);
  // Ends the module's file sink: closed (and its files finished) on the writer thread, while
  // the module's next line makes a fresh sink.
  void RetireFileSink(int module, bool upload_after_close);
  size_t RetiredCount();
  // Writes what every file sink (retired ones included) has queued; returns when done. The
  // first file sink also arranges this at process exit, waiting there at most kExitFlushMs.
  void FlushFileSinks();
  static constexpr int kExitFlushMs = 1000;

 private:
  ZelLogSinkRegistry() = default;
  void ScheduleClose();
  void CloseRetired();

  // A module's sinks. A line takes only the slot's own short lock (the logcat sink, never
  // replaced, not even that); making, retiring and closing sinks take the registry's mutex
  // first.
  struct Slot {
    Mutex mutex;
    std::shared_ptr<LogcatSink> logcat PXNE_GUARDED_BY(mutex);
    std::atomic<LogcatSink*> logcat_fast{nullptr};
    std::shared_ptr<LogFileSink> file PXNE_GUARDED_BY(mutex);
  };

  // Recursive: RetireFileSink and CloseRetired call ScheduleClose with it held.
  RecursiveMutex mutex_;
  Slot slots_[kZelLogModuleCount];
  std::list<std::shared_ptr<LogFileSink>> retired_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<HandlerTask> close_task_ PXNE_GUARDED_BY(mutex_);
};
