/*
 * Hands serial task queues to whatever should drain them: an inline thread runs the queue on the
 * poster's own stack, while a fixed thread keeps a pending list that its body pops and executes.
 * Posting, removing, replacing the idle task and stopping all change state under one mutex, and a
 * wake sequence number tells the sleeping body that something changed. The platform handle has its
 * own mutex, used by start and stop. Stop flags the body to end first and deals with the handle
 * afterwards.
 */
#include "framework/task/task_base_thread.h"

#include <chrono>
#include <string>

#include "base/rtc/rtc_log.h"
#include "base/rtc/rtc_time.h"
#include "framework/task/serial_task_queue.h"

uint64_t TaskThreadSelfId() { return static_cast<uint64_t>(pthread_self()); }

int32_t TaskBaseInlineThread::Post(SerialTaskQueue* queue) {
  if (queue) queue->Execute();
  return 0;
}

std::shared_ptr<TaskBaseFixedThread> TaskBaseFixedThread::Create(const std::string& name) {
  std::shared_ptr<TaskBaseFixedThread> thread(new TaskBaseFixedThread(name));
  // Start needs an owning pointer to pass to the new thread, so it can't be done from the
  // constructor.
  thread->Start(thread);
  return thread;
}

TaskBaseFixedThread::TaskBaseFixedThread(const std::string& name) : name_(name) {}

TaskBaseFixedThread::~TaskBaseFixedThread() {
  // The body holds a reference while it runs, so it has ended here; a handle still joinable
  // only means nobody joined it.
  if (joinable_) pthread_detach(handle_);
}

void* TaskBaseFixedThread::ThreadEntry(void* arg) {
  auto* keep = static_cast<std::shared_ptr<TaskBaseFixedThread>*>(arg);
  (*keep)->Run();
  // This may drop the last reference, in which case the destructor runs here, on the thread
  // itself, and detaches it.
  delete keep;
  return nullptr;
}

void TaskBaseFixedThread::Start(const std::shared_ptr<TaskBaseFixedThread>& self) {
  MutexLock handle_lock(&handle_mutex_);
  // A heap copy of the pointer carries the reference across pthread_create; ThreadEntry deletes
  // it, or the failure branch below does when no thread exists to do so.
  auto* keep = new std::shared_ptr<TaskBaseFixedThread>(self);
  if (pthread_create(&handle_, nullptr, &TaskBaseFixedThread::ThreadEntry, keep) != 0) {
    delete keep;
    RTC_LOG(kZelLogError) << "TaskBaseFixedThread create thread fail. this=" << static_cast<void*>(this)
                          << ", name=" << name_;
    // Without a thread nothing would ever drain: refuse every queue.
    MutexLock lock(&mutex_);
    running_ = false;
    return;
  }
  joinable_ = true;
  started_ = true;
  thread_handle_text_ = std::to_string(static_cast<uint64_t>(handle_));
}

void TaskBaseFixedThread::WaitLocked(MutexLock* lock, int64_t ms) {
  // The caller still holds the lock from its own check for work, so a change made after that check
  // moves wake_seq_ past this value and ends the wait; a spurious wake-up does not.
  const uint64_t seq = wake_seq_;
  waiting_ = true;
  if (ms < 0) {
    while (wake_seq_ == seq && running_) wake_.Wait(lock);
  } else {
    // Fixed once, so repeated wake-ups can't stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (wake_seq_ == seq && running_) {
      if (!wake_.WaitUntil(lock, deadline)) break;
    }
  }
  waiting_ = false;
}

int32_t TaskBaseFixedThread::Post(SerialTaskQueue* queue) {
  MutexLock lock(&mutex_);
  if (!running_) return -1;
  pending_.push_back(queue);
  ++wake_seq_;
  // Read under the lock: a body that isn't waiting checks pending_ under the same lock before it
  // sleeps, so skipping the notify loses nothing.
  const bool wake = waiting_;
  lock.Unlock();
  if (wake) wake_.NotifyAll();
  return 0;
}

int32_t TaskBaseFixedThread::Remove(SerialTaskQueue* queue) {
  MutexLock lock(&mutex_);
  pending_.remove(queue);
  return 0;
}

void TaskBaseFixedThread::SetIdleTask(IdleTask task) {
  {
    MutexLock lock(&mutex_);
    if (task) {
      // Run copies this pointer, so a task replaced in mid-call stays alive until that call is
      // over.
      idle_task_ = std::make_shared<IdleTask>(std::move(task));
    } else {
      idle_task_.reset();
    }
    ++wake_seq_;
  }
  wake_.NotifyOne();
}

void TaskBaseFixedThread::EnableBusyStat(bool enable) { busy_stat_.store(enable); }

int32_t TaskBaseFixedThread::BusyPercent() {
  // Taking and zeroing both sums makes each call cover only the time since the last one: 300 us
  // busy and 700 us idle give 30.
  const int64_t busy = busy_time_us_.exchange(0);
  const int64_t idle = idle_time_us_.exchange(0);
  if (!busy_stat_.load() || busy + idle < 1) return -1;
  return static_cast<int32_t>(busy * 100 / (busy + idle));
}

void TaskBaseFixedThread::Run() {
  thread_id_.store(TaskThreadSelfId());
  RtcLogSetThreadName(name_.c_str());
  RtcClock* clock = RtcClock::GetInstance();
  int64_t busy_start = clock->TimeMicros();
  int64_t idle_start = busy_start;
  for (;;) {
    std::shared_ptr<IdleTask> idle;
    {
      MutexLock lock(&mutex_);
      if (!running_) break;
      if (pending_.empty()) {
        idle = idle_task_;
        if (!idle) WaitLocked(&lock, kDefaultWaitMs);
      }
    }
    if (idle) {
      // The result picks the next wait: negative sleeps until woken, positive sleeps at most that
      // many ms, and 0 goes round again without sleeping.
      const int32_t r = (*idle)();
      MutexLock lock(&mutex_);
      // Checked again because a post or a stop may have come in while the idle task ran unlocked.
      if (running_ && pending_.empty()) {
        if (r < 0) {
          WaitLocked(&lock, -1);
        } else if (r > 0) {
          WaitLocked(&lock, r);
        }
      }
    }
    if (busy_stat_.load(std::memory_order_relaxed)) {
      const int64_t now = clock->TimeMicros();
      idle_time_us_.fetch_add(now - idle_start);
      busy_start = now;
    }
    for (;;) {
      SerialTaskQueue* queue = nullptr;
      {
        MutexLock lock(&mutex_);
        if (!running_ || pending_.empty()) break;
        queue = pending_.pop_front();
      }
      // Runs without the lock, so tasks in the queue can post to this thread or stop it.
      if (queue) queue->Execute();
    }
    if (busy_stat_.load(std::memory_order_relaxed)) {
      const int64_t now = clock->TimeMicros();
      busy_time_us_.fetch_add(now - busy_start);
      idle_start = now;
    }
    idle.reset();
  }
  RTC_LOG(kZelLogInfo) << "thread this=" << static_cast<void*>(this) << ", name=" << name_ << " is stop compleate.";
}

void TaskBaseFixedThread::Stop() {
  {
    MutexLock lock(&mutex_);
    running_ = false;
    pending_.clear();
    ++wake_seq_;
  }
  wake_.NotifyAll();

  MutexLock handle_lock(&handle_mutex_);
  const bool self = joinable_ && pthread_equal(handle_, pthread_self());
  if (joinable_ && started_ && !self) {
    RTC_LOG(kZelLogInfo) << "TaskBaseFixedThread::Stop(). this=" << static_cast<void*>(this) << ", name=" << name_;
    const pthread_t handle = handle_;
    // Cleared before unlocking, so no other Stop joins the same handle, and the join itself runs
    // with neither mutex held.
    joinable_ = false;
    handle_lock.Unlock();
    pthread_join(handle, nullptr);
    return;
  }
  RTC_LOG(kZelLogError) << "TaskBasePoolThread::PoolThread::Stop() fail. this=" << static_cast<void*>(this)
                        << ", name=" << name_ << ", thread handler="
                        << reinterpret_cast<void*>(joinable_ ? static_cast<uintptr_t>(handle_) : 0)
                        << ", thread_id_=" << thread_id_.load() << ", now thread id=" << TaskThreadSelfId();
  if (self) {
    // The body ends once the task that called this returns; nobody will join it.
    pthread_detach(handle_);
    joinable_ = false;
  }
}
