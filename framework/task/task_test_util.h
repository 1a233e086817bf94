// Helpers for the task tests: a settable clock, a thread object drained by hand, log capture.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/rtc/rtc_log.h"
#include "base/rtc/rtc_time.h"
#include "base/thread/mutex.h"
#include "framework/task/serial_task_queue.h"
#include "framework/task/task_base_thread.h"
#include "host/log/host_logcat.h"

namespace task_test {

// Lets a test move time and run queued work by hand. FakeClock keeps one atomic microsecond count
// that changes when the test sets or advances it, while ManualThread holds posted queue pointers
// until RunPending executes them on the calling thread. LogCapture remembers a position in the log
// and reads what came after it. WaitFor measures its timeout on the real steady clock, so moving a
// FakeClock does not shorten it.
class FakeClock : public RtcClock {
 public:
  // The division truncates, so 1999 microseconds read as 1 millisecond.
  int64_t TimeMillis() override { return us_.load() / 1000; }
  int64_t TimeMicros() override { return us_.load(); }
  void SetMicros(int64_t us) { us_.store(us); }
  void SetMillis(int64_t ms) { us_.store(ms * 1000); }
  void AdvanceMillis(int64_t ms) { us_.fetch_add(ms * 1000); }

 private:
  std::atomic<int64_t> us_{1000000};
};

// Takes queues and drains them only when asked.
class ManualThread : public TaskBaseThread {
 public:
  void Stop() override {
    MutexLock lock(&mutex_);
    stopped_ = true;
    // Queues still waiting are dropped without being executed, and later posts return -1.
    pending_.clear();
  }
  int32_t Post(SerialTaskQueue* queue) override {
    MutexLock lock(&mutex_);
    // Counted before the stopped check, so posts() includes refused posts.
    ++posts_;
    if (stopped_) return -1;
    pending_.push_back(queue);
    return 0;
  }
  int32_t Remove(SerialTaskQueue* queue) override {
    MutexLock lock(&mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // The same queue can be pending several times; the loop goes on after a match so that all
      // its entries go.
      it = (*it == queue) ? pending_.erase(it) : it + 1;
    }
    return 0;
  }
  void EnableBusyStat(bool) override {}
  int32_t BusyPercent() override { return -1; }
  std::string ThreadIdText() override { return std::string(); }
  std::string GetName() override { return "manual"; }
  void Run() override {}

  // Drains every queue handed over so far, on the calling thread.
  int RunPending() {
    int n = 0;
    for (;;) {
      SerialTaskQueue* q;
      {
        // The lock covers the pop alone. Execute runs unlocked, so a task may post to this thread
        // without deadlock, and a queue posted that way is drained by the same call.
        MutexLock lock(&mutex_);
        if (pending_.empty()) return n;
        q = pending_.front();
        pending_.pop_front();
      }
      q->Execute();
      ++n;
    }
  }
  size_t pending() {
    MutexLock lock(&mutex_);
    return pending_.size();
  }
  int posts() {
    MutexLock lock(&mutex_);
    return posts_;
  }

 private:
  Mutex mutex_;
  std::deque<SerialTaskQueue*> pending_;
  bool stopped_ = false;
  int posts_ = 0;
};

// Stream-log lines written from construction on, with the stream log opened to severity 3.
class LogCapture {
 public:
  LogCapture() : mark_(HostLogcatMark()) { RtcLogSetMinSeverityForTesting(3); }
  // Sets the build's default severity, not the one found at construction, so an inner capture that
  // ends also ends the outer one's lowered threshold.
  ~LogCapture() { RtcLogSetMinSeverityForTesting(kRtcLogMinSeverity); }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (auto& r : HostLogcatSince(mark_)) out.push_back(r.text);
    return out;
  }
  int Count(const std::string& needle) {
    int n = 0;
    // Adds one per matching line, however often the needle occurs in it.
    for (auto& l : Lines()) n += l.find(needle) != std::string::npos;
    return n;
  }

 private:
  size_t mark_;
};

// Polls cond every millisecond for up to timeout_ms.
inline bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // 0.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::shared_ptr<CoreTask> MakeTask(std::function<void()> fn, int kind = kCoreTaskCommand,
                                          const char* name = "t") {
  return CoreTask::create(RTC_FROM_HERE, name, kind, std::move(fn));
}

}  // namespace task_test
