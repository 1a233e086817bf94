// The serial task queue every plugin owns: a command lane and a data lane drained strictly one
// task at a time by a thread object, with synchronous invoke, flush, stop, and loop tasks and
// timers through the task dispatcher.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/thread/mutex.h"
#include "base/rtc/rtc_time.h"
#include "base/rtc/rtc_util.h"
#include "framework/fw_result.h"
#include "framework/task/core_task.h"
#include "framework/task/task_base_thread.h"
#include "framework/task/task_ring.h"

// Which thread object drains a queue; fixed at construction.
enum TaskQueueThreadMode : int32_t {
  kTaskQueueThreadShared = 0,  // the creator's thread object
  kTaskQueueThreadFixed = 1,   // a dedicated thread named like the queue
  kTaskQueueThreadInline = 2,  // every post drains at once on the posting thread
  kTaskQueueThreadShared3 = 3, // the creator's thread object
};

// A loop registered with the dispatcher: holds the loop's id.
using LoopHandle = std::shared_ptr<int64_t>;

// The handle part of a dispatcher timer task; keeps the timer task alive and gives its id.
class TimerTaskHandle {
 public:
  virtual ~TimerTaskHandle() = default;
  virtual int64_t GetId() const = 0;
};
using TimerHandle = std::shared_ptr<TimerTaskHandle>;

namespace serial_task_queue_internal {
template <typename R>
R InvokeFailure(int32_t status) {
  if constexpr (std::is_same_v<R, bool>) {
    return false;
  } else if constexpr (std::is_pointer_v<R> || std::is_null_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_integral_v<R> || std::is_enum_v<R>) {
    return static_cast<R>(status);
  } else {
    return R{};
  }
}
}  // namespace serial_task_queue_internal

class SerialTaskQueue : public std::enable_shared_from_this<SerialTaskQueue> {
 public:
  static constexpr size_t kCommandLimit = 100000;
  static constexpr size_t kDataLimit = 256;
  static constexpr int64_t kDropLogIntervalMs = 2000;

  // thread: the thread object of modes 0 and 3 (ignored in the others). stats: shared counters,
  // or empty for a fresh set.
  SerialTaskQueue(int32_t mode, std::string name, std::shared_ptr<TaskBaseThread> thread = nullptr,
                  std::shared_ptr<TaskQueueStats> stats = nullptr);
  SerialTaskQueue(const SerialTaskQueue&) = delete;
  SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;
  virtual ~SerialTaskQueue();

  static std::shared_ptr<SerialTaskQueue> Create(int32_t mode, std::string name,
                                                 std::shared_ptr<TaskBaseThread> thread = nullptr,
                                                 std::shared_ptr<TaskQueueStats> stats = nullptr) {
    return std::make_shared<SerialTaskQueue>(mode, std::move(name), std::move(thread),
                                             std::move(stats));
  }

  // 0 queued; -1 lane full or the thread object refused; 0x800003e9 stopped; 0x80000066 no task.
  int32_t PostTask(std::shared_ptr<CoreTask> task);

  // Runs fn on the queue's thread and returns its result; at once when called on that thread.
  // When fn did not run (queue stopped, post refused, task cancelled or not made) the result is
  // the failure status for integral results (0x800003e9 stopped or cancelled, -1 refused), null
  // for pointers, false for bool, a value-initialised object otherwise.
  template <typename F>
  auto Invoke(const Location& location, F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    using Fn = std::remove_reference_t<F>;
    if constexpr (std::is_void_v<R>) {
      InvokeInternal(location, const_cast<void*>(static_cast<const void*>(&fn)),
                     [](void* ctx) { (*static_cast<Fn*>(ctx))(); });
    } else {
      std::optional<R> result;
      const int32_t status = InvokeForResult(location, fn, &result);
      if (status == 0 && result) return std::move(*result);
      return serial_task_queue_internal::InvokeFailure<R>(status);
    }
  }
  // As above, with the caller's value for a callable that did not run.
  template <typename F, typename R>
  R Invoke(const Location& location, F&& fn, R failure) {
    std::optional<R> result;
    const int32_t status = InvokeForResult(location, fn, &result);
    if (status == 0 && result) return std::move(*result);
    return failure;
  }
  // 0 when fn ran; otherwise why it did not.
  int32_t InvokeInternal(const Location& location, void* context, void (*fn)(void*));

  // Returns when every task of the chosen lanes pending at the call has run.
  void Flush(bool flush_commands, bool flush_data);
  // Ends the queue for good: pending commands are cancelled, data dropped, the mode-1 thread
  // stopped and joined.
  void Stop();
  // Returns when the task running at the call (if any) has finished.
  void WaitCurrentTaskExit();
  // Mode 1 only (0); other modes answer 0x80000066.
  int32_t SetIdleTask(std::function<int32_t()> task);
  void ClearDataTasks();
  int32_t GetDataTaskCount();
  int32_t GetCommandTaskCount();
  // The thread object's platform handle as decimal text; empty inline or without a thread object.
  std::string ThreadIdText() const { return thread_ ? thread_->ThreadIdText() : std::string(); }

  LoopHandle StartLooperTask(uint32_t period_ms, std::function<void()> fn);
  int32_t StopLooperTask(const LoopHandle& handle);
  TimerHandle StartTimerTask(std::shared_ptr<CoreTask> task, uint32_t interval_ms, uint64_t* out_id,
                             bool repeat, int32_t* out_error);
  int32_t StopTimerTask(const TimerHandle& handle);

  // Called by thread objects only: drains the queue.
  virtual void Execute();

  int32_t mode() const { return mode_; }
  const std::string& name() const { return name_; }
  bool IsValid() const { return is_valid_.load(std::memory_order_acquire); }
  // True on the thread that is inside Execute.
  bool IsRunningThread() const {
    return running_thread_.load(std::memory_order_acquire) == TaskThreadSelfId();
  }
  // Where the queue's tasks may run: inside its drain, or on any caller for an inline queue.
  bool RunsTasksOnCurrentThread() const {
    return mode_ == kTaskQueueThreadInline || IsRunningThread();
  }
  const std::shared_ptr<TaskQueueStats>& stats() const { return stats_; }
  const std::shared_ptr<TaskBaseThread>& thread() const { return thread_; }
  uint32_t data_drops();
  uint32_t command_drops();

  // Time source for post stamps, run times and drop reports.
  void SetClockForTesting(RtcClock* clock) { clock_ = clock; }

 private:
  // Runs fn through InvokeInternal, keeping its result in *result when it ran.
  template <typename Fn, typename R>
  int32_t InvokeForResult(const Location& location, Fn& fn, std::optional<R>* result) {
    struct Frame {
      Fn* fn;
      std::optional<R>* result;
    } frame{&fn, result};
    return InvokeInternal(location, &frame, [](void* ctx) {
      auto* f = static_cast<Frame*>(ctx);
      f->result->emplace((*f->fn)());
    });
  }

  using Lane = TaskRing<std::shared_ptr<CoreTask>>;

  void DrainLoop(bool clear_scheduled);
  void ResumeHeldTasks();
  // Takes every pending task out; cancels the commands.
  void DiscardPending(const char* reason);

  std::atomic<bool> is_valid_{true};
  bool is_stopped_ PXNE_GUARDED_BY(queue_mutex_) = false;
  bool scheduled_ PXNE_GUARDED_BY(queue_mutex_) = false;
  std::shared_ptr<TaskBaseThread> thread_;
  const int32_t mode_;
  const std::string name_;
  Mutex queue_mutex_ PXNE_ACQUIRED_AFTER(flush_mutex_, running_mutex_);
  // Held by the thread inside Execute; WaitCurrentTaskExit takes it to wait for that drain.
  Mutex running_mutex_;
  std::atomic<uint64_t> running_thread_{0};
  Lane data_ PXNE_GUARDED_BY(queue_mutex_);
  size_t data_limit_ PXNE_GUARDED_BY(queue_mutex_) = kDataLimit;
  Lane commands_ PXNE_GUARDED_BY(queue_mutex_);
  bool hold_data_ PXNE_GUARDED_BY(queue_mutex_) = false;
  bool hold_commands_ PXNE_GUARDED_BY(queue_mutex_) = false;
  // One flush at a time.
  Mutex flush_mutex_;
  Lane held_commands_ PXNE_GUARDED_BY(queue_mutex_);
  Lane held_data_ PXNE_GUARDED_BY(queue_mutex_);
  std::shared_ptr<TaskQueueStats> stats_;
  int64_t last_data_drop_report_ms_ PXNE_GUARDED_BY(queue_mutex_) = 0;
  uint32_t data_drops_ PXNE_GUARDED_BY(queue_mutex_) = 0;
  int64_t last_command_drop_report_ms_ PXNE_GUARDED_BY(queue_mutex_) = 0;
  uint32_t command_drops_ PXNE_GUARDED_BY(queue_mutex_) = 0;
  RtcClock* clock_;
};
