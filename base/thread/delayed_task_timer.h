// One process-wide timer thread that posts tasks to their handlers when they are due. It holds
// only weak references: dropping the last reference to a task (or its handler) cancels it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"

struct DelayedTaskEntry {
  uint64_t due_ms = 0;  // monotonic clock: a wall-clock step neither stalls nor hastens it
  std::weak_ptr<Handler> handler;
  std::weak_ptr<HandlerTask> task;
};

class DelayedTaskTimer {
 public:
  // Made on first use, never destroyed.
  static DelayedTaskTimer* GetInstance();

  // Posts task to handler after delay_ms milliseconds; starts the thread on first use.
  void Schedule(uint32_t delay_ms, const std::shared_ptr<Handler>& handler,
                const std::shared_ptr<HandlerTask>& task);
  size_t PendingCount();
  bool IsStarted() const { return started_.load(); }

 private:
  DelayedTaskTimer() = default;
  void Run();

  Mutex mutex_;
  CondVar cond_;
  std::vector<std::shared_ptr<DelayedTaskEntry>> entries_ PXNE_GUARDED_BY(mutex_);  // ascending due time
  std::atomic<bool> started_{false};
  std::shared_ptr<std::thread> thread_ PXNE_GUARDED_BY(mutex_);
};
