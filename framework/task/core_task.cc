/*
 * Provides the tasks that queues run, the signal a flush waits on, and the counters kept for each
 * queue. A task is stamped with its creation time when made and with its post time separately;
 * AddRun later uses the post time to split a task's life into waiting and running. Counters are
 * atomics updated without a lock, and a mutex guards only the two remembered locations.
 */
#include "framework/task/core_task.h"

#include "base/rtc/rtc_time.h"

void CompletionSignal::Complete() {
  // Notify under the lock: a waiter may destroy the signal as soon as it sees done_.
  MutexLock lock(&mutex_);
  done_ = true;
  cv_.NotifyAll();
}

// Returns at once if completion came first. The flag is checked again after each wakeup, since a
// condition variable can wake without a notification.
void CompletionSignal::Wait() {
  MutexLock lock(&mutex_);
  while (!done_) cv_.Wait(&lock);
}

bool CompletionSignal::IsComplete() {
  MutexLock lock(&mutex_);
  return done_;
}

CoreTask::CoreTask(const Location& location, std::string name, int32_t kind, int64_t create_time_ms)
    : name_(std::move(name)), location_(location), create_time_ms_(create_time_ms), kind_(kind) {}

CoreTask::CoreTask(const CoreTask& other) = default;

CoreTask::~CoreTask() = default;

std::shared_ptr<CoreTask> CoreTask::create(const Location& location, std::string name, int32_t kind,
                                           std::function<void()> fn) {
  const int64_t now_ms = RtcClock::GetInstance()->TimeMillis();
  // One block for the task and its count.
  return std::make_shared<CoreFunctionTask>(location, std::move(name), kind, now_ms, std::move(fn));
}

CoreFunctionTask::CoreFunctionTask(const Location& location, std::string name, int32_t kind,
                                   int64_t create_time_ms, std::function<void()> fn)
    : CoreTask(location, std::move(name), kind, create_time_ms), fn_(std::move(fn)) {}

CoreFunctionTask::~CoreFunctionTask() = default;

int32_t CoreFunctionTask::Run() {
  // Calling an empty std::function would throw, so a task without a function does nothing.
  if (fn_) fn_();
  return 1;
}

FlushTask::FlushTask(const Location& location, int64_t create_time_ms)
    : CoreTask(location, "flush_task", kCoreTaskFlush, create_time_ms),
      signal_(std::make_shared<CompletionSignal>()) {}

FlushTask::~FlushTask() {
  // A barrier discarded before it ran still releases its waiters; without this they would block
  // forever.
  if (!done_) signal_->Complete();
}

int32_t FlushTask::Run() {
  if (!done_) signal_->Complete();
  // Keeps the destructor from completing the signal a second time.
  done_ = true;
  return 1;
}

TaskQueueStats::~TaskQueueStats() = default;

void TaskQueueStats::Increment(std::atomic<int64_t>* counter) {
  const int64_t now = counter->fetch_add(1, std::memory_order_relaxed) + 1;
  if (now < 0) Reset();
}

void TaskQueueStats::OnPosted(int cls) {
  if (InRange(cls, 3)) Increment(&posted_[cls]);
}

void TaskQueueStats::OnDone(int cls) {
  if (InRange(cls, 3)) Increment(&done_[cls]);
}

void TaskQueueStats::OnSent(int cls) {
  // Only the two data classes are counted as sent; a command index is ignored.
  if (InRange(cls, 2)) Increment(&sent_[cls]);
}

// Returns true only to the caller whose sample became the maximum. A failed exchange reloads cur,
// so if 70 lands while 50 is being tried over 40, the loop ends and 50 reports false. An equal
// sample does not count as a raise.
bool TaskQueueStats::RaiseMax(std::atomic<int64_t>* max, int64_t sample) {
  int64_t cur = max->load(std::memory_order_relaxed);
  while (sample > cur) {
    if (max->compare_exchange_weak(cur, sample, std::memory_order_relaxed)) return true;
  }
  return false;
}

void TaskQueueStats::AddRunTime(int64_t run_us) {
  // Dropped from the count and the total as well as the maximum; exactly 1000000 is still taken.
  if (run_us > kMaxRunTimeSampleUs) return;
  runs_.fetch_add(1, std::memory_order_relaxed);
  run_total_.fetch_add(run_us, std::memory_order_relaxed);
  RaiseMax(&run_max_, run_us);
}

void TaskQueueStats::AddRun(int64_t run_us, int64_t now_us, const CoreTask& task) {
  AddRun(run_us, now_us, task.post_time_us(), task.location());
}

void TaskQueueStats::AddRun(int64_t run_us, int64_t now_us, int64_t post_us,
                            const Location& location) {
  runs_.fetch_add(1, std::memory_order_relaxed);
  run_total_.fetch_add(run_us, std::memory_order_relaxed);
  // The lock is taken only when a new maximum is set, so ordinary runs stay lock-free.
  if (RaiseMax(&run_max_, run_us)) {
    MutexLock lock(&text_lock_);
    slowest_task_ = location;
  }
  // now_us is taken as the end of the run: posted at 700, finished at 1000 after running 200, the
  // task waited 100.
  const int64_t wait = now_us - post_us - run_us;
  waits_.fetch_add(1, std::memory_order_relaxed);
  wait_total_.fetch_add(wait, std::memory_order_relaxed);
  if (RaiseMax(&wait_max_, wait)) {
    MutexLock lock(&text_lock_);
    longest_waiting_task_ = location;
  }
}

int64_t TaskQueueStats::Pending(int cls) {
  int64_t n;
  if (cls == kCommand) {
    n = posted_[kCommand].load() - done_[kCommand].load();
  } else if (cls == kOtherData || cls == kVideoData) {
    n = posted_[cls].load();
  } else {
    return 0;
  }
  if (n < 0) {
    Reset();
    return 0;
  }
  return n;
}

void TaskQueueStats::Reset() {
  for (auto& c : sent_) c.store(0, std::memory_order_relaxed);
  for (auto& c : done_) c.store(0, std::memory_order_relaxed);
  for (auto& c : posted_) c.store(0, std::memory_order_relaxed);
}

int TaskQueueStats::TrafficClass(int32_t data_kind) {
  return (data_kind == 10 || data_kind == 11) ? kVideoData : kOtherData;
}

std::string TaskQueueStats::slowest_task() {
  Location loc;
  {
    MutexLock lock(&text_lock_);
    // Copied under the lock and formatted after it, so building the string does not hold up a
    // thread recording a new maximum.
    loc = slowest_task_;
  }
  // A location with neither a function name nor a position gives an empty string.
  return loc.function_name()[0] || loc.position()[0] ? loc.ToString() : std::string();
}

std::string TaskQueueStats::longest_waiting_task() {
  Location loc;
  {
    MutexLock lock(&text_lock_);
    loc = longest_waiting_task_;
  }
  return loc.function_name()[0] || loc.position()[0] ? loc.ToString() : std::string();
}
