// One process-wide timer thread that posts tasks to their handlers when they are due. It holds
// only weak references: dropping the last reference to a task (or its handler) cancels it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread/handler_thread.h"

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

  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::shared_ptr<DelayedTaskEntry>> entries_;  // ascending due time
  std::atomic<bool> started_{false};
  std::shared_ptr<std::thread> thread_;
};
