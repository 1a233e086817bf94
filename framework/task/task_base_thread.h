// Thread objects that drain serial task queues: a dedicated fixed thread, or inline on the poster.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread/mutex.h"
#include "framework/task/task_ring.h"

class SerialTaskQueue;

// The calling thread's platform identity (its pthread handle), never 0.
uint64_t TaskThreadSelfId();

class TaskBaseThread {
 public:
  virtual ~TaskBaseThread() = default;
  // Ends the thread object's work for good.
  virtual void Stop() = 0;
  // The queue has become non-empty: drain it now or later. 0 accepted, -1 refused.
  virtual int32_t Post(SerialTaskQueue* queue) = 0;
  // Forgets every pending hand-over of the queue.
  virtual int32_t Remove(SerialTaskQueue* queue) = 0;
  virtual void EnableBusyStat(bool enable) = 0;
  // Busy share of the time since the last call, or -1.
  virtual int32_t BusyPercent() = 0;
  virtual std::string ThreadIdText() = 0;
  virtual std::string GetName() = 0;
  // The thread body.
  virtual void Run() = 0;
};

// Drains a queue at once on the thread that posts to it.
class TaskBaseInlineThread : public TaskBaseThread {
 public:
  void Stop() override {}
  int32_t Post(SerialTaskQueue* queue) override;
  int32_t Remove(SerialTaskQueue*) override { return 0; }
  void EnableBusyStat(bool) override {}
  int32_t BusyPercent() override { return -1; }
  std::string ThreadIdText() override { return std::string(); }
  std::string GetName() override { return std::string(); }
  void Run() override {}
};

// One platform thread that drains the queues handed to it, in order, and runs an optional idle
// task when it has nothing to do. Made only through Create: the platform thread holds a shared
// reference to its object, so a thread that stops itself never runs on a freed object.
class TaskBaseFixedThread : public TaskBaseThread,
                            public std::enable_shared_from_this<TaskBaseFixedThread> {
 public:
  using IdleTask = std::function<int32_t()>;
  static constexpr int kDefaultWaitMs = 1000;

  static std::shared_ptr<TaskBaseFixedThread> Create(const std::string& name);
  ~TaskBaseFixedThread() override;

  void Stop() override;
  int32_t Post(SerialTaskQueue* queue) override;
  int32_t Remove(SerialTaskQueue* queue) override;
  void EnableBusyStat(bool enable) override;
  int32_t BusyPercent() override;
  std::string ThreadIdText() override { return thread_handle_text_; }
  std::string GetName() override { return name_; }
  void Run() override;

  // Replaces the idle task; an empty callable removes it.
  void SetIdleTask(IdleTask task);

  // Busy and idle sums, for callers that want them raw.
  int64_t busy_time_us() const { return busy_time_us_.load(); }
  int64_t idle_time_us() const { return idle_time_us_.load(); }
  bool started() const { return started_; }

 private:
  explicit TaskBaseFixedThread(const std::string& name);
  void Start(const std::shared_ptr<TaskBaseFixedThread>& self);
  static void* ThreadEntry(void* arg);
  // Waits on the wake-up until something changes, the deadline passes (ms < 0: no deadline) or the
  // thread stops. Called with the thread lock held.
  void WaitLocked(MutexLock* lock, int64_t ms) PXNE_REQUIRES(mutex_);

  TaskRing<SerialTaskQueue*> pending_ PXNE_GUARDED_BY(mutex_);
  bool running_ PXNE_GUARDED_BY(mutex_) = true;
  std::atomic<bool> busy_stat_{false};
  std::atomic<int64_t> busy_time_us_{0};
  std::atomic<int64_t> idle_time_us_{0};
  const std::string name_;
  // Guards the handle, apart from the thread lock so a join never holds the latter.
  Mutex handle_mutex_;
  pthread_t handle_ PXNE_GUARDED_BY(handle_mutex_){};
  bool joinable_ PXNE_GUARDED_BY(handle_mutex_) = false;
  bool started_ = false;
  std::string thread_handle_text_;
  std::atomic<uint64_t> thread_id_{0};
  Mutex mutex_;
  CondVar wake_;
  uint64_t wake_seq_ PXNE_GUARDED_BY(mutex_) = 0;
  bool waiting_ PXNE_GUARDED_BY(mutex_) = false;
  std::shared_ptr<IdleTask> idle_task_ PXNE_GUARDED_BY(mutex_);
};
