/*
 * Posts periodic loops and one-shot or repeating timers to serial task queues from one background
 * thread. Registration stores an entry with its next deadline under state_mutex_ and wakes the
 * thread, which waits until something may be due, collects the due entries and posts their tasks
 * with that lock released. The tasks run wherever their queue runs them and keep atomic state of
 * their own, so a cancel can also reach a run that is already queued. Start and Stop are counted,
 * and nothing can be registered while the dispatcher is not running.
 */
#include "framework/task/task_base_dispatcher.h"

#include <algorithm>
#include <chrono>

#include "base/rtc/rtc_log.h"
#include "framework/fw_log.h"
#include "framework/fw_result.h"

namespace {

// Shared by loops and timers of all dispatcher instances, so one id never names both a loop and a
// timer.
std::atomic<int64_t> g_dispatcher_task_id{1};

// Min-heap on the next deadline.
struct LaterDeadline {
  template <typename E>
  bool operator()(const E& a, const E& b) const {
    // The standard heap functions keep the greatest element in front. Comparing the other way
    // round brings the earliest deadline there: of 300, 100 and 200 the front is 100.
    return a->next_run_ms > b->next_run_ms;
  }
};

}  // namespace

int64_t DispatcherTaskIdCounter::Next() { return g_dispatcher_task_id.fetch_add(1); }
// Returns the id that the next call of Next will hand out, without using it up.
int64_t DispatcherTaskIdCounter::Peek() { return g_dispatcher_task_id.load(); }

DispatcherLoopTask::DispatcherLoopTask(const Location& location, std::function<void()> fn,
                                       int64_t create_time_ms)
    : CoreTask(location, "loop", kCoreTaskLoop, create_time_ms), fn_(std::move(fn)) {}

DispatcherLoopTask::~DispatcherLoopTask() = default;

// A run that was queued before the loop was unregistered still arrives here, and the cancel flag
// turns it into a no-op.
int32_t DispatcherLoopTask::Run() {
  if (!cancelled_.load()) {
    if (fn_) fn_();
    int32_t pending = pending_runs_.load();
    // Gives back the count that RunDueLoops added for this post. The exchange repeats if the
    // dispatcher changed the counter meanwhile, and the test for a positive value keeps it from
    // going below zero.
    while (pending > 0 && !pending_runs_.compare_exchange_weak(pending, pending - 1)) {
    }
  }
  return 1;
}

// The base is copied from the wrapped task, so the queue sees the same task data, while Run is
// passed on to the wrapped task itself.
DispatcherTimerTask::DispatcherTimerTask(const std::shared_ptr<CoreTask>& task, int64_t id,
                                         bool repeat)
    : CoreTask(*task), id_(id), repeat_(repeat), task_(task) {}

DispatcherTimerTask::~DispatcherTimerTask() = default;

int32_t DispatcherTimerTask::Run() {
  uint8_t expected = kArmed;
  // Only an armed timer may run. A cancelled one that is still in a queue stops here and returns
  // 0.
  if (!state_.compare_exchange_strong(expected, kRunning)) return 0;
  const int32_t result = task_->Run();
  expected = kRunning;
  // A cancel that came meanwhile wins.
  state_.compare_exchange_strong(expected, repeat_ ? kArmed : kFinished);
  return result;
}

// Returns true if the cancel came in time. A repeating timer can be cancelled in any state, as
// there is a next run to prevent; a one-shot timer only while it is still armed.
bool DispatcherTimerTask::CancelTimer() {
  uint8_t cur = state_.load();
  for (;;) {
    if (cur == kCancelled) return true;
    if (cur == kArmed || repeat_) {
      // A failed exchange reloads cur, so the next round decides again on the state found then,
      // for example when the timer started to run in between.
      if (state_.compare_exchange_weak(cur, kCancelled)) return true;
      continue;
    }
    // A one-shot timer that is running, ran, or was already cancelled too late.
    if (cur == kCancelledLate) return false;
    // Marks the late cancel in the state, which also makes the closing exchange in Run fail if the
    // task is still running.
    if (state_.compare_exchange_weak(cur, kCancelledLate)) return false;
  }
}

// Creates the process instance on first use without a lock. Two threads may both build one; the
// exchange lets one win, and the loser deletes its own and returns the winner's, which the failed
// exchange has left in expected. Building a spare is harmless because the thread starts only in
// Start.
TaskBaseDispatcher* TaskBaseDispatcher::GetInstance() {
  static std::atomic<TaskBaseDispatcher*> instance{nullptr};
  TaskBaseDispatcher* cur = instance.load(std::memory_order_acquire);
  if (cur) return cur;
  auto* made = new TaskBaseDispatcher();
  TaskBaseDispatcher* expected = nullptr;
  if (instance.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  delete made;
  return expected;
}

TaskBaseDispatcher::TaskBaseDispatcher(RtcClock* clock)
    : clock_(clock ? clock : RtcClock::GetInstance()) {}

TaskBaseDispatcher::~TaskBaseDispatcher() {
  // Only instances other than the process one go away; end their thread first.
  bool join = false;
  {
    MutexLock lock(&state_mutex_);
    if (running_.load()) {
      running_.store(false);
      join = has_thread_;
    }
  }
  {
    MutexLock lock(&wait_mutex_);
    wait_cv_.NotifyAll();
  }
  if (join) pthread_join(thread_, nullptr);
}

void* TaskBaseDispatcher::ThreadEntry(void* arg) {
  static_cast<TaskBaseDispatcher*>(arg)->ThreadMain();
  return nullptr;
}

// Only the first of nested Start calls creates the thread. After two calls of Start, the first
// Stop just lowers the count from 2 to 1 and the second one ends the thread.
void TaskBaseDispatcher::Start() {
  MutexLock lock(&state_mutex_);
  const int32_t before = start_count_++;
  if (before != 0 || running_.load()) return;
  running_.store(true);
  // With manual ticks the dispatcher counts as running but has no thread, so entries are posted
  // only when Tick is called from outside.
  if (manual_tick_) return;
  if (pthread_create(&thread_, nullptr, &TaskBaseDispatcher::ThreadEntry, this) != 0) {
    running_.store(false);
    FW_RTC_LOG(kZelLogError, 120) << "dispatcher start thread fail";
    return;
  }
  has_thread_ = true;
  FW_RTC_LOG(kZelLogInfo, 120) << "dispatcher start thread.id=" << static_cast<uint64_t>(thread_);
}

void TaskBaseDispatcher::Stop() {
  LoopList dropped_loops;
  TimerHeap dropped_timers;
  bool join = false;
  pthread_t thread{};
  {
    MutexLock lock(&state_mutex_);
    if (start_count_ <= 0) return;
    if (--start_count_ != 0 || !running_.load()) return;
    FW_RTC_LOG(kZelLogInfo, 135) << "dispatcher stop begin";
    // Cleared before wait_mutex_ is taken below. ThreadMain checks the flag again under that
    // mutex, so it either sees the stop or is already waiting and gets the notification.
    running_.store(false);
    notified_.store(false);
    // The entries are moved out under the lock and released at the end, when the thread has been
    // joined or detached.
    dropped_loops.swap(loops_);
    dropped_timers.swap(timers_);
    join = has_thread_;
    has_thread_ = false;
    thread = thread_;
  }
  {
    MutexLock lock(&wait_mutex_);
    wait_cv_.NotifyAll();
  }
  if (join) {
    // A thread cannot join itself, so it is detached and ends after the task that called Stop has
    // returned.
    if (pthread_equal(thread, pthread_self())) {
      // A task run inline on this thread stopped us: the loop ends when it returns.
      pthread_detach(thread);
    } else {
      pthread_join(thread, nullptr);
    }
  }
  // Entries go after the locks: they may hold the last reference of a queue.
  dropped_loops.clear();
  dropped_timers.clear();
  FW_RTC_LOG(kZelLogInfo, 153) << "dispatcher stop end";
}

// Setting the flag under wait_mutex_ keeps a wake that comes between the computing of the wait and
// the wait itself: the thread finds the flag and skips the wait. Callers release state_mutex_
// first, so the two locks are never nested here.
void TaskBaseDispatcher::Wake() {
  MutexLock lock(&wait_mutex_);
  notified_.store(true);
  wait_cv_.NotifyAll();
}

LoopHandle TaskBaseDispatcher::RegisterLoop(const std::shared_ptr<SerialTaskQueue>& queue,
                                            int32_t loop_ms, std::function<void()> fn,
                                            const Location& location, bool compensate) {
  if (loop_ms <= 0 || !queue) {
    FW_RTC_LOG(kZelLogError, 363) << "register loop param err task_q=" << static_cast<void*>(queue.get())
                                  << ", loop_ms=" << loop_ms;
    return nullptr;
  }
  LoopHandle handle;
  {
    MutexLock lock(&state_mutex_);
    if (!running_.load()) {
      FW_RTC_LOG(kZelLogError, 371) << "TaskBaseDispatcher state error, running is false";
      return nullptr;
    }
    const int64_t now = Now();
    auto entry = std::make_shared<LoopEntry>();
    entry->task_q = queue;
    entry->task = std::make_shared<DispatcherLoopTask>(location, std::move(fn), now);
    entry->loop_ms = loop_ms;
    entry->id = DispatcherTaskIdCounter::Next();
    // The first run is one full period away, not at once.
    entry->next_run_ms = now + loop_ms;
    entry->compensate = compensate;
    loops_.push_back(entry);
    // The shortest period bounds how long the thread sleeps, since NextWaitMs does not look at the
    // single loop deadlines.
    if (loop_ms < looper_mini_wait_ms_.load()) looper_mini_wait_ms_.store(loop_ms);
    handle = std::make_shared<int64_t>(entry->id);
    FW_RTC_LOG(kZelLogInfo, 387) << "register loop task_q " << static_cast<void*>(queue.get()) << " loop_ms " << loop_ms
                                 << " size " << loops_.size() << "looper_mini_wait_ms_ " << looper_mini_wait_ms_.load()
                                 << " comensate " << (compensate ? 1 : 0) << " succ";
  }
  Wake();
  return handle;
}

int32_t TaskBaseDispatcher::UnregisterLoop(const std::shared_ptr<SerialTaskQueue>& queue,
                                           const LoopHandle& handle) {
  if (!queue || !handle) {
    FW_RTC_LOG(kZelLogError, 396) << "unregister loop param err task_q " << static_cast<void*>(queue.get())
                                  << " task id " << static_cast<void*>(handle.get());
    return kFwErrInvalidArg;
  }
  std::shared_ptr<LoopEntry> removed;
  {
    MutexLock lock(&state_mutex_);
    if (!running_.load()) {
      FW_RTC_LOG(kZelLogError, 403) << "TaskBaseDispatcher state error, running is false";
      return kFwErrNoTarget;
    }
    const int64_t id = *handle;
    // Both the queue and the id have to match, so a handle used with another queue is reported as
    // not found.
    auto it = std::find_if(loops_.begin(), loops_.end(), [&](const std::shared_ptr<LoopEntry>& e) {
      return e->task_q == queue && e->id == id;
    });
    if (it == loops_.end()) {
      FW_RTC_LOG(kZelLogError, 414) << "unregister loop task_q " << static_cast<void*>(queue.get()) << " task_id " << id
                                    << " not find";
      return kFwErrNotFound;
    }
    (*it)->task->cancelled_.store(true);
    removed = *it;
    loops_.erase(it);
    FW_RTC_LOG(kZelLogInfo, 417) << "unregister loop task_q " << static_cast<void*>(queue.get()) << " task_id " << id
                                 << " size " << loops_.size() << " succ";
  }
  // Released outside the lock, because destroying the captured objects can run foreign code that
  // may call the dispatcher again.
  removed.reset();
  Wake();
  return 0;
}

// On failure returns null and, if asked for, the reason: -1 for bad arguments and kFwErrNoTarget
// when not running. The task is wrapped in a timer task that carries the id and the cancel state.
TimerHandle TaskBaseDispatcher::RegisterTimer(const std::shared_ptr<SerialTaskQueue>& queue,
                                              const std::shared_ptr<CoreTask>& task,
                                              int32_t interval_ms, uint64_t* out_id, bool repeat,
                                              int32_t* out_error) {
  if (!queue || interval_ms <= 0 || !task) {
    FW_RTC_LOG(kZelLogError, 430) << "register timer param err task_q " << static_cast<void*>(queue.get()) << " task "
                                  << static_cast<void*>(task.get()) << " interval_ms " << interval_ms;
    if (out_error) *out_error = -1;
    return nullptr;
  }
  std::shared_ptr<DispatcherTimerTask> timer;
  {
    MutexLock lock(&state_mutex_);
    if (!running_.load()) {
      FW_RTC_LOG(kZelLogError, 439) << "TaskBaseDispatcher state error, running is false";
      if (out_error) *out_error = kFwErrNoTarget;
      return nullptr;
    }
    const int64_t id = DispatcherTaskIdCounter::Next();
    if (out_id) *out_id = static_cast<uint64_t>(id);
    timer = std::make_shared<DispatcherTimerTask>(task, id, repeat);
    auto entry = std::make_shared<TimerEntry>();
    entry->task_q = queue;
    entry->task = timer;
    entry->interval_ms = interval_ms;
    entry->repeat = repeat;
    entry->id = id;
    entry->next_run_ms = Now() + interval_ms;
    timers_.push_back(std::move(entry));
    std::push_heap(timers_.begin(), timers_.end(), LaterDeadline());
  }
  Wake();
  // The handle shares ownership of the timer task, so it stays usable after the entry has left the
  // heap. UnregisterTimer casts it back, which is valid only for handles made here.
  return TimerHandle(timer, static_cast<TimerTaskHandle*>(timer.get()));
}

int32_t TaskBaseDispatcher::UnregisterTimer(const TimerHandle& handle) {
  if (!handle) return kFwErrInvalidArg;
  auto* timer = static_cast<DispatcherTimerTask*>(handle.get());
  const uint8_t state = timer->state();
  if (state != DispatcherTimerTask::kCancelledLate && state != DispatcherTimerTask::kCancelled) {
    UnregisterTimerById(timer->GetId());
  }
  // The answer comes from the timer state and not from the search in the heap: a one-shot timer
  // leaves the heap when it is posted but can still be cancelled until it runs.
  return timer->CancelTimer() ? 0 : kFwErrNoTarget;
}

int32_t TaskBaseDispatcher::UnregisterTimerById(int64_t id) {
  std::shared_ptr<TimerEntry> removed;
  {
    MutexLock lock(&state_mutex_);
    if (!running_.load()) {
      FW_RTC_LOG(kZelLogError, 480) << "TaskBaseDispatcher state error, running is false";
      return kFwErrNoTarget;
    }
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const std::shared_ptr<TimerEntry>& e) { return e->id == id; });
    if (it == timers_.end()) {
      FW_RTC_LOG(kZelLogError, 491) << "unregister timer id " << id << " not find";
      return kFwErrNotFound;
    }
    removed = *it;
    timers_.erase(it);
    // Taking an element out of the middle breaks the heap order, which the front lookups rely on.
    MakeHeap();
  }
  removed.reset();
  Wake();
  return 0;
}

// Drops every loop and timer of one queue, whether or not the dispatcher is running, so that the
// entries no longer keep the queue alive. The two local lists are destroyed on return, after the
// lock is released.
int32_t TaskBaseDispatcher::RemoveQueue(const SerialTaskQueue* queue) {
  LoopList dropped_loops;
  TimerHeap dropped_timers;
  {
    MutexLock lock(&state_mutex_);
    for (auto it = loops_.begin(); it != loops_.end();) {
      if ((*it)->task_q.get() == queue) {
        dropped_loops.push_back(*it);
        it = loops_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = timers_.begin(); it != timers_.end();) {
      if ((*it)->task_q.get() == queue) {
        dropped_timers.push_back(*it);
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    MakeHeap();
  }
  Wake();
  return 0;
}

void TaskBaseDispatcher::MakeHeap() { std::make_heap(timers_.begin(), timers_.end(), LaterDeadline()); }

// Gives the time until the next look at the entries. With a shortest period of 20, a timer due in
// 12 ms gives 12 and one due in 50 gives 20. An overdue timer gives a negative value, and
// ThreadMain then does not wait. Periods below 6 always give 5.
int64_t TaskBaseDispatcher::NextWaitMs() {
  const int32_t mini = looper_mini_wait_ms_.load();
  if (mini < 6) return 5;
  MutexLock lock(&state_mutex_);
  if (!timers_.empty()) {
    const int64_t d = timers_.front()->next_run_ms - Now();
    if (d <= mini) return d;
  }
  return mini;
}

void TaskBaseDispatcher::CollectDue(int64_t now, std::vector<std::shared_ptr<LoopEntry>>* loops,
                                    std::vector<std::shared_ptr<TimerEntry>>* timers) {
  MutexLock lock(&state_mutex_);
  for (const auto& e : loops_) {
    if (e->next_run_ms <= now) loops->push_back(e);
  }
  while (!timers_.empty() && timers_.front()->next_run_ms <= now) {
    std::shared_ptr<TimerEntry> e = timers_.front();
    timers->push_back(e);
    if (e->repeat) {
      // Counts on from the old deadline, so the timer does not drift. With an interval of 100, a
      // deadline of 1000 and now at 1250 it is collected three times, for 1000, 1100 and 1200, and
      // is next due at 1300. The changed key requires a new heap order before the front is read
      // again.
      e->next_run_ms += e->interval_ms;
      MakeHeap();
    } else {
      std::pop_heap(timers_.begin(), timers_.end(), LaterDeadline());
      timers_.pop_back();
    }
  }
}

// Posts the collected loops. With a period of 10, a deadline of 100 and now at 125, a compensating
// loop is posted three times, for 100, 110 and 120, and a plain one once; both are then due at
// 130. No lock is held, because an inline queue runs the task inside PostTask and that task may
// call the dispatcher.
void TaskBaseDispatcher::RunDueLoops(const std::vector<std::shared_ptr<LoopEntry>>& loops,
                                     int64_t now) {
  for (const auto& e : loops) {
    DispatcherLoopTask* task = e->task.get();
    if (e->compensate) {
      while (e->next_run_ms < now) {
        // Unfinished runs times the period is the backlog in milliseconds. Above the maximum the
        // missed periods are given up and the loop starts afresh one period from now.
        if (static_cast<int64_t>(task->pending_runs_.load()) * e->loop_ms >
            kMaxCompensateBacklogMs) {
          e->next_run_ms = now + e->loop_ms;
          break;
        }
        // Raised before the post, since the task can run and lower it before PostTask returns. A
        // refused post takes the count back.
        task->pending_runs_.fetch_add(1);
        if (e->task_q->PostTask(e->task) != 0) task->pending_runs_.fetch_sub(1);
        e->next_run_ms += e->loop_ms;
      }
    } else if (e->next_run_ms < now) {
      // The previous run has not finished yet, so a plain loop skips this turn instead of piling
      // up posts.
      if (task->pending_runs_.load() >= 1) {
        e->next_run_ms = now + e->loop_ms;
      } else {
        task->pending_runs_.fetch_add(1);
        if (e->task_q->PostTask(e->task) != 0) task->pending_runs_.fetch_sub(1);
        while (e->next_run_ms < now) e->next_run_ms += e->loop_ms;
      }
    }
  }
}

// One reading of the clock serves the whole pass. Loops are posted before timers, and the timers
// in the order of their deadlines, as they were taken from the front of the heap.
void TaskBaseDispatcher::Tick() {
  const int64_t now = Now();
  std::vector<std::shared_ptr<LoopEntry>> loops;
  std::vector<std::shared_ptr<TimerEntry>> timers;
  CollectDue(now, &loops, &timers);
  RunDueLoops(loops, now);
  for (const auto& t : timers) t->task_q->PostTask(t->task);
}

void TaskBaseDispatcher::ThreadMain() {
  RtcLogSetThreadName("task_base_dispatcher");
  while (running_.load()) {
    const int64_t wait = NextWaitMs();
    if (wait >= 1) {
      MutexLock lock(&wait_mutex_);
      // A wake that came before this point is used up here and goes straight on to Tick with the
      // changed entries.
      if (notified_.load()) {
        notified_.store(false);
      } else if (running_.load()) {
        wait_cv_.WaitFor(&lock, std::chrono::milliseconds(wait));
      }
    }
    Tick();
  }
}

int32_t TaskBaseDispatcher::start_count() {
  MutexLock lock(&state_mutex_);
  return start_count_;
}

size_t TaskBaseDispatcher::loop_count() {
  MutexLock lock(&state_mutex_);
  return loops_.size();
}

size_t TaskBaseDispatcher::timer_count() {
  MutexLock lock(&state_mutex_);
  return timers_.size();
}

// Returns the deadline of a loop or a timer, as both draw from the same ids, and -1 if the id is
// in neither list, for instance after a one-shot timer was posted.
int64_t TaskBaseDispatcher::NextRunMsForTesting(int64_t id) {
  MutexLock lock(&state_mutex_);
  for (const auto& e : loops_) {
    if (e->id == id) return e->next_run_ms;
  }
  for (const auto& e : timers_) {
    if (e->id == id) return e->next_run_ms;
  }
  return -1;
}
