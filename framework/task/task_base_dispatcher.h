// One process-wide thread, "task_base_dispatcher", that gives serial task queues periodic loop
// tasks and one-shot or repeating timers. It only posts: the work runs on the queues' threads.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread/mutex.h"
#include "base/rtc/rtc_time.h"
#include "base/rtc/rtc_util.h"
#include "framework/task/core_task.h"
#include "framework/task/serial_task_queue.h"

// Ids of loops and timers: one process-wide counter from 1, so the two never collide.
class DispatcherTaskIdCounter {
 public:
  static int64_t Next();
  // The id the next registration will take.
  static int64_t Peek();
};

// The task posted at each loop deadline ("loop", kind 4).
class DispatcherLoopTask : public CoreTask {
 public:
  DispatcherLoopTask(const Location& location, std::function<void()> fn, int64_t create_time_ms);
  ~DispatcherLoopTask() override;
  int32_t Run() override;

  std::atomic<int32_t> pending_runs_{0};
  std::atomic<bool> cancelled_{false};

 private:
  std::function<void()> fn_;
};

// A copy of a registered timer task that runs it while armed.
class DispatcherTimerTask : public CoreTask, public TimerTaskHandle {
 public:
  enum State : uint8_t {
    kArmed = 0,
    kRunning = 1,
    kFinished = 2,       // a one-shot timer that ran
    kCancelledLate = 3,  // cancelled while running or after it ran
    kCancelled = 4,
  };

  DispatcherTimerTask(const std::shared_ptr<CoreTask>& task, int64_t id, bool repeat);
  ~DispatcherTimerTask() override;
  int32_t Run() override;
  int64_t GetId() const override { return id_; }
  // True when the timer will not run (again) because of this cancel.
  bool CancelTimer();
  uint8_t state() const { return state_.load(); }
  bool repeat() const { return repeat_; }

 private:
  const int64_t id_;
  const bool repeat_;
  std::shared_ptr<CoreTask> task_;
  std::atomic<uint8_t> state_{kArmed};
};

class TaskBaseDispatcher {
 public:
  static constexpr int32_t kInitialMiniWaitMs = 40;
  static constexpr int64_t kMaxCompensateBacklogMs = 3000;

  // The process instance, created on first use and never destroyed.
  static TaskBaseDispatcher* GetInstance();

  // clock: the time source ("now" in ms); the process clock when null.
  explicit TaskBaseDispatcher(RtcClock* clock = nullptr);
  TaskBaseDispatcher(const TaskBaseDispatcher&) = delete;
  TaskBaseDispatcher& operator=(const TaskBaseDispatcher&) = delete;
  virtual ~TaskBaseDispatcher();

  // Counted: the thread runs while at least one start is outstanding. Starts and stops pair.
  void Start();
  void Stop();

  LoopHandle RegisterLoop(const std::shared_ptr<SerialTaskQueue>& queue, int32_t loop_ms,
                          std::function<void()> fn, const Location& location, bool compensate);
  // 0; 0x80000066 null queue or handle; 0x800003ea no such loop of the queue; 0x800003e9 stopped.
  int32_t UnregisterLoop(const std::shared_ptr<SerialTaskQueue>& queue, const LoopHandle& handle);
  // out_error: -1 bad parameters, 0x800003e9 stopped; untouched on success.
  TimerHandle RegisterTimer(const std::shared_ptr<SerialTaskQueue>& queue,
                            const std::shared_ptr<CoreTask>& task, int32_t interval_ms,
                            uint64_t* out_id, bool repeat, int32_t* out_error);
  // 0; 0x80000066 null handle; 0x800003e9 the timer already ran or is running.
  int32_t UnregisterTimer(const TimerHandle& handle);
  // 0; 0x800003ea no such timer; 0x800003e9 stopped.
  int32_t UnregisterTimerById(int64_t id);
  // Drops every loop and timer of the queue.
  int32_t RemoveQueue(const SerialTaskQueue* queue);
  int32_t RemoveQueue(const std::shared_ptr<SerialTaskQueue>& queue) {
    return RemoveQueue(queue.get());
  }

  // The thread's steps: how long to wait, and one round of posting what is due.
  int64_t NextWaitMs();
  void Tick();
  void Wake();

  bool running() const { return running_.load(); }
  int32_t start_count();
  int32_t looper_mini_wait_ms() const { return looper_mini_wait_ms_.load(); }
  size_t loop_count();
  size_t timer_count();
  // Next deadline of a loop or timer by id; -1 when there is none.
  int64_t NextRunMsForTesting(int64_t id);
  // With manual ticks, Start marks the dispatcher running but starts no thread; the caller
  // drives NextWaitMs and Tick.
  void SetManualTickForTesting(bool manual) { manual_tick_ = manual; }

 private:
  struct LoopEntry {
    std::shared_ptr<SerialTaskQueue> task_q;
    std::shared_ptr<DispatcherLoopTask> task;
    int32_t loop_ms;
    int64_t id;
    int64_t next_run_ms;
    bool compensate;
  };
  struct TimerEntry {
    std::shared_ptr<SerialTaskQueue> task_q;
    std::shared_ptr<DispatcherTimerTask> task;
    int32_t interval_ms;
    bool repeat;
    int64_t id;
    int64_t next_run_ms;
  };
  using LoopList = std::list<std::shared_ptr<LoopEntry>>;
  using TimerHeap = std::vector<std::shared_ptr<TimerEntry>>;

  static void* ThreadEntry(void* arg);
  void ThreadMain();
  int64_t Now() { return clock_->TimeMillis(); }
  void CollectDue(int64_t now, std::vector<std::shared_ptr<LoopEntry>>* loops,
                  std::vector<std::shared_ptr<TimerEntry>>* timers);
  void RunDueLoops(const std::vector<std::shared_ptr<LoopEntry>>& loops, int64_t now);
  void MakeHeap() PXNE_REQUIRES(state_mutex_);

  int32_t start_count_ PXNE_GUARDED_BY(state_mutex_) = 0;
  std::atomic<bool> running_{false};
  pthread_t thread_ PXNE_GUARDED_BY(state_mutex_){};
  bool has_thread_ PXNE_GUARDED_BY(state_mutex_) = false;
  Mutex state_mutex_;
  std::atomic<bool> notified_{false};
  LoopList loops_ PXNE_GUARDED_BY(state_mutex_);
  TimerHeap timers_ PXNE_GUARDED_BY(state_mutex_);
  std::atomic<int32_t> looper_mini_wait_ms_{kInitialMiniWaitMs};
  // Only for the wake-up: the dispatcher thread sleeps on it between ticks.
  Mutex wait_mutex_;
  CondVar wait_cv_;
  RtcClock* clock_;
  bool manual_tick_ = false;
};
