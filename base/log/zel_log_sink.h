// Where a module's finished lines go: a logcat sink that writes at once, and a file sink that
// queues for the log files. The registry makes, finds and retires each module's sinks.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "base/log/zel_log.h"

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
  std::mutex mutex_;
  std::atomic<bool> enabled_{true};
  int threshold_ = kZelLogInfo;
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
  std::shared_ptr<LogFileSink> GetFileSink(int module, bool create);
  // Ends the module's file sink: closed (and its files finished) on the writer thread, while
  // the module's next line makes a fresh sink.
  void RetireFileSink(int module, bool upload_after_close);
  size_t RetiredCount();

 private:
  ZelLogSinkRegistry() = default;
  void ScheduleClose();
  void CloseRetired();

  std::recursive_mutex mutex_;
  std::map<int, std::shared_ptr<LogcatSink>> logcat_sinks_;
  std::map<int, std::shared_ptr<LogFileSink>> file_sinks_;
  std::list<std::shared_ptr<LogFileSink>> retired_;
  std::shared_ptr<HandlerTask> close_task_;
};
