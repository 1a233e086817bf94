// The unit of work of the plugin framework and the per-queue traffic counters.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread/mutex.h"
#include "base/rtc/rtc_util.h"

// Task kinds. Kind 2 goes to a queue's data lane; every other value is a command.
enum CoreTaskKind : int32_t {
  kCoreTaskInvoke = 0,   // synchronous invokes, asynchronous plugin tasks
  kCoreTaskCommand = 1,  // message delivery, plugin frame, loop and timer work
  kCoreTaskData = 2,     // data over links, data work of plugins
  kCoreTaskLink = 3,     // link and unlink notifications
  kCoreTaskLoop = 4,     // dispatcher loop ticks
  kCoreTaskFlush = 6,    // flush barriers
};

// One-shot completion with any number of waiters. Shared between a waiter and the task that
// completes it, so either side may go first.
class CompletionSignal {
 public:
  void Complete();
  void Wait();
  bool IsComplete();

 private:
  Mutex mutex_;
  CondVar cv_;
  bool done_ PXNE_GUARDED_BY(mutex_) = false;
};

class CoreTask {
 public:
  CoreTask(const Location& location, std::string name, int32_t kind, int64_t create_time_ms);
  // Copies every field, the cancel hook included.
  CoreTask(const CoreTask& other);
  CoreTask& operator=(const CoreTask&) = delete;
  virtual ~CoreTask();
  // Every task of the system returns 1; queues ignore the value.
  virtual int32_t Run() = 0;

  // A task that runs a copy of fn, created now.
  static std::shared_ptr<CoreTask> create(const Location& location, std::string name, int32_t kind,
                                          std::function<void()> fn);

  const std::string& name() const { return name_; }
  const Location& location() const { return location_; }
  // The poster's location as text ("function@file:line"); made on demand, since a Location only
  // points at literals.
  std::string location_text() const { return location_.ToString(); }
  int64_t create_time_ms() const { return create_time_ms_; }
  int64_t post_time_us() const { return post_time_us_; }
  void set_post_time_us(int64_t us) { post_time_us_ = us; }
  int64_t task_id() const { return task_id_; }
  int32_t kind() const { return kind_; }
  bool IsDataTask() const { return kind_ == kCoreTaskData; }

  void SetCancelHook(std::function<void()> hook) { cancel_hook_ = std::move(hook); }
  bool HasCancelHook() const { return static_cast<bool>(cancel_hook_); }
  // Called by a stopping queue for a command task discarded before it ran.
  void Cancel() {
    if (cancel_hook_) cancel_hook_();
  }

 private:
  std::string name_;
  Location location_;
  int64_t create_time_ms_;
  int64_t post_time_us_ = 0;
  int64_t task_id_ = -1;
  int32_t kind_;
  std::function<void()> cancel_hook_;
};

class CoreFunctionTask : public CoreTask {
 public:
  CoreFunctionTask(const Location& location, std::string name, int32_t kind, int64_t create_time_ms,
                   std::function<void()> fn);
  ~CoreFunctionTask() override;
  int32_t Run() override;

 private:
  std::function<void()> fn_;
};

// Barrier placed by SerialTaskQueue::Flush. Its signal completes when it runs or, failing that,
// when it is destroyed, never twice.
class FlushTask : public CoreTask {
 public:
  FlushTask(const Location& location, int64_t create_time_ms);
  ~FlushTask() override;
  int32_t Run() override;
  // The waiter's side.
  std::shared_ptr<CompletionSignal> signal() const { return signal_; }

 private:
  bool done_ = false;
  std::shared_ptr<CompletionSignal> signal_;
};

// Traffic and timing of one queue. Classes: 0 non-video data, 1 video data, 2 commands.
class TaskQueueStats {
 public:
  enum Class : int { kOtherData = 0, kVideoData = 1, kCommand = 2 };
  static constexpr int64_t kMaxRunTimeSampleUs = 1000000;

  TaskQueueStats() = default;
  TaskQueueStats(const TaskQueueStats&) = delete;
  TaskQueueStats& operator=(const TaskQueueStats&) = delete;
  virtual ~TaskQueueStats();
  // Commands: posted - done; data classes: posted. A negative figure resets the counters.
  virtual int64_t Pending(int cls);
  // Zeroes sent, done and posted; run and wait figures stay.
  virtual void Reset();

  void OnPosted(int cls);
  void OnDone(int cls);
  void OnSent(int cls);
  // A run without a task (inline invokes, direct delivery); samples over one second are ignored.
  void AddRunTime(int64_t run_us);
  // After each drained task: its run time and how long it waited since its post.
  void AddRun(int64_t run_us, int64_t now_us, const CoreTask& task);
  // The same with the post time taken when the task left the queue.
  void AddRun(int64_t run_us, int64_t now_us, int64_t post_us, const Location& location);
  // 1 for video packets and frames (data kinds 10 and 11), else 0.
  static int TrafficClass(int32_t data_kind);

  int64_t sent(int cls) const { return InRange(cls, 2) ? sent_[cls].load() : 0; }
  int64_t done(int cls) const { return InRange(cls, 3) ? done_[cls].load() : 0; }
  int64_t posted(int cls) const { return InRange(cls, 3) ? posted_[cls].load() : 0; }
  int64_t runs() const { return runs_.load(); }
  int64_t run_total_us() const { return run_total_.load(); }
  int64_t run_max_us() const { return run_max_.load(); }
  int64_t waits() const { return waits_.load(); }
  int64_t wait_total_us() const { return wait_total_.load(); }
  int64_t wait_max_us() const { return wait_max_.load(); }
  std::string slowest_task();
  std::string longest_waiting_task();

 private:
  static bool InRange(int cls, int n) { return cls >= 0 && cls < n; }
  void Increment(std::atomic<int64_t>* counter);
  static bool RaiseMax(std::atomic<int64_t>* max, int64_t sample);

  // Posters and the draining thread write different lines.
  alignas(64) std::atomic<int64_t> posted_[3] = {};
  alignas(64) std::atomic<int64_t> done_[3] = {};
  std::atomic<int64_t> runs_{0};
  std::atomic<int64_t> run_total_{0};
  std::atomic<int64_t> run_max_{0};
  std::atomic<int64_t> waits_{0};
  std::atomic<int64_t> wait_total_{0};
  std::atomic<int64_t> wait_max_{0};
  alignas(64) std::atomic<int64_t> sent_[2] = {};
  // Locations, turned into text when read: raising a maximum happens on a hot path.
  Mutex text_lock_;
  Location slowest_task_ PXNE_GUARDED_BY(text_lock_);
  Location longest_waiting_task_ PXNE_GUARDED_BY(text_lock_);
};
