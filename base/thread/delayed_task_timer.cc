#include "base/thread/delayed_task_timer.h"

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "base/rtc/rtc_time.h"
#include "base/thread/mutex.h"

namespace {
constexpr uint64_t kMaxSleepMs = 100;
}

DelayedTaskTimer* DelayedTaskTimer::GetInstance() {
  static DelayedTaskTimer* timer = new DelayedTaskTimer();
  return timer;
}

void DelayedTaskTimer::Schedule(uint32_t delay_ms, const std::shared_ptr<Handler>& handler,
                                const std::shared_ptr<HandlerTask>& task) {
  auto entry = std::make_shared<DelayedTaskEntry>();
  entry->due_ms = static_cast<uint64_t>(RtcMonotonicMillis()) + delay_ms;
  entry->handler = handler;
  entry->task = task;
  MutexLock lock(&mutex_);
  bool was_empty = entries_.empty();
  entries_.push_back(entry);
  std::sort(entries_.begin(), entries_.end(),
            [](const std::shared_ptr<DelayedTaskEntry>& a, const std::shared_ptr<DelayedTaskEntry>& b) {
              return a->due_ms < b->due_ms;
            });
  if (started_.load()) {
    if (was_empty) cond_.NotifyOne();
    return;
  }
  try {
    thread_ = std::make_shared<std::thread>([this] { Run(); });
  } catch (...) {
    abort();
  }
  thread_->detach();
  started_.store(true);
}

size_t DelayedTaskTimer::PendingCount() {
  MutexLock lock(&mutex_);
  return entries_.size();
}

void DelayedTaskTimer::Run() {
  pthread_setname_np(pthread_self(), "delayed_timer");
  for (;;) {
    std::shared_ptr<DelayedTaskEntry> entry;
    {
      MutexLock lock(&mutex_);
      while (entries_.empty()) cond_.Wait(&lock);
      entry = entries_.front();
    }
    uint64_t now = static_cast<uint64_t>(RtcMonotonicMillis());
    if (entry->due_ms > now) {
      // A plain sleep, bounded so that an entry put in front of this one is seen soon.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(entry->due_ms - now, kMaxSleepMs)));
      continue;
    }
    std::shared_ptr<Handler> handler = entry->handler.lock();
    std::shared_ptr<HandlerTask> task = entry->task.lock();
    if (handler && task) handler->Post(task);
    handler.reset();
    task.reset();
    MutexLock lock(&mutex_);
    auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (it != entries_.end()) entries_.erase(it);
  }
}
