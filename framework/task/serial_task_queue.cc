/*
 * Takes tasks into a command lane and a data lane and runs them one at a time, commands first, on
 * the thread object the mode selects. A post stores the task under queue_mutex_ and, unless a
 * drain is already due, hands the queue to the thread object, which comes back through Execute to
 * DrainLoop. Invoke and Flush block their caller on a signal that a queued task completes by
 * running or by being discarded. Stopping clears is_valid_ before emptying the lanes, so no later
 * post gets in. Tasks run without queue_mutex_ held, so they may post again.
 */
#include "framework/task/serial_task_queue.h"

#include <vector>

#include "base/rtc/rtc_log.h"
#include "framework/task/task_base_dispatcher.h"

SerialTaskQueue::SerialTaskQueue(int32_t mode, std::string name,
                                 std::shared_ptr<TaskBaseThread> thread,
                                 std::shared_ptr<TaskQueueStats> stats)
    : mode_(mode),
      name_(std::move(name)),
      stats_(stats ? std::move(stats) : std::make_shared<TaskQueueStats>()),
      clock_(RtcClock::GetInstance()) {
  // An unknown mode, or a shared mode given no thread, leaves thread_ empty, and PostTask then
  // accepts nothing.
  switch (mode_) {
    case kTaskQueueThreadFixed:
      thread_ = TaskBaseFixedThread::Create(name_);
      break;
    case kTaskQueueThreadInline:
      thread_ = std::make_shared<TaskBaseInlineThread>();
      break;
    case kTaskQueueThreadShared:
    case kTaskQueueThreadShared3:
      thread_ = std::move(thread);
      break;
    default:
      break;
  }
  RTC_LOG(kZelLogInfo) << "SerialTaskQueue create: this=" << static_cast<void*>(this)
                       << ", thread=" << static_cast<void*>(thread_.get()) << ", name=" << name_;
}

// Needs no wait for a running drain: Execute holds a shared reference while it drains, so this
// cannot start in the middle of one.
SerialTaskQueue::~SerialTaskQueue() {
  bool stopped;
  {
    MutexLock lock(&queue_mutex_);
    stopped = is_stopped_;
  }
  if (stopped) return;
  // Never stopped: release waiting invokers and end the own thread, so nothing is left waiting
  // on or draining a freed queue. The dispatcher cannot hold entries of a queue being destroyed.
  DiscardPending(nullptr);
  if (thread_) {
    thread_->Remove(this);
    if (mode_ == kTaskQueueThreadFixed) thread_->Stop();
  }
}

int32_t SerialTaskQueue::PostTask(std::shared_ptr<CoreTask> task) {
  if (!task) return kFwErrInvalidArg;
  if (!thread_) return kFwErrRefused;
  if (!is_valid_.load(std::memory_order_acquire)) return kFwErrNoTarget;
  const int64_t now_us = clock_->TimeMicros();
  const bool is_data = task->IsDataTask();

  MutexLock lock(&queue_mutex_);
  // Checked again under the lock: DiscardPending clears the flag under it, so no task can slip
  // into a lane that has just been emptied.
  if (!is_valid_.load(std::memory_order_acquire)) return kFwErrNoTarget;
  task->set_post_time_us(now_us);
  // Commands count as posted before the limit test, refused ones too.
  if (!is_data) stats_->OnPosted(TaskQueueStats::kCommand);
  Lane& lane = is_data ? data_ : commands_;
  const size_t limit = is_data ? data_limit_ : kCommandLimit;
  if (lane.size() >= limit) {
    int64_t& last = is_data ? last_data_drop_report_ms_ : last_command_drop_report_ms_;
    uint32_t& drops = is_data ? data_drops_ : command_drops_;
    ++drops;
    const int64_t now_ms = clock_->TimeMillis();
    // Every drop is counted but few are logged: after a report at 10000 ms, a drop at 12000 is
    // silent and one at 12001 is logged with the total so far.
    const bool report = last == 0 || now_ms - last > kDropLogIntervalMs;
    if (report) last = now_ms;
    const uint32_t total = drops;
    lock.Unlock();
    if (report) {
      if (is_data) {
        RTC_LOG(kZelLogError) << "tq:" << static_cast<void*>(this) << ", name:" << name_
                              << ",data task queue is too long than " << limit << ", drop task:" << task->name() << "-"
                              << task->location_text() << ", total drop " << total;
      } else {
        RTC_LOG(kZelLogError) << "tq:" << static_cast<void*>(this) << ", name:" << name_
                              << "command task queue is too long than " << limit << ", drop task:" << task->name()
                              << "-" << task->location_text() << ", total drop " << total;
      }
    }
    return kFwErrRefused;
  }
  // During a flush, new tasks of both lanes wait aside, whichever lane is flushed, so the barrier
  // stays last and steady posting cannot prolong the flush.
  if (hold_commands_ || hold_data_) {
    (is_data ? held_data_ : held_commands_).push_back(std::move(task));
  } else {
    lane.push_back(std::move(task));
  }
  if (mode_ == kTaskQueueThreadInline) {
    // A task of this queue posting to it: the drain running below us picks the task up next.
    // Draining again here would wait for the running lock this thread holds.
    if (running_thread_.load(std::memory_order_acquire) == TaskThreadSelfId()) return 0;
  } else if (scheduled_) {
    return 0;
  }
  scheduled_ = true;
  lock.Unlock();
  return thread_->Post(this) != 0 ? kFwErrRefused : 0;
}

int32_t SerialTaskQueue::InvokeInternal(const Location& location, void* context,
                                        void (*fn)(void*)) {
  if (!is_valid_.load(std::memory_order_acquire)) {
    RTC_LOG(kZelLogError) << "in SerialTaskQueue::InvokeInternal, state error, is_valid_=" << 0;
    return kFwErrNoTarget;
  }
  // Queueing from here would wait for the drain this call is blocking, so fn runs in place and
  // counts as a command both posted and done.
  if (IsRunningThread()) {
    stats_->OnPosted(TaskQueueStats::kCommand);
    const int64_t t0 = clock_->TimeMicros();
    fn(context);
    stats_->OnDone(TaskQueueStats::kCommand);
    stats_->AddRunTime(clock_->TimeMicros() - t0);
    return 0;
  }
  CompletionSignal signal;
  bool ran = false;
  auto task = CoreTask::create(location, "invoke", kCoreTaskInvoke, [&] {
    fn(context);
    ran = true;
    signal.Complete();
  });
  if (!task) {
    RTC_LOG(kZelLogError) << "in SerialTaskQueue::InvokeInternal, this=" << static_cast<void*>(this)
                          << ", CoreTask::create fail.";
    return kFwErrRefused;
  }
  // A discarded task never runs; this hook still wakes the caller, and ran, left false, turns the
  // result into kFwErrNoTarget.
  task->SetCancelHook([&] { signal.Complete(); });
  const int32_t posted = PostTask(task);
  // Our reference goes now: a stopping queue must be able to release the task.
  task.reset();
  if (posted != 0) return posted;
  signal.Wait();
  return ran ? 0 : kFwErrNoTarget;
}

void SerialTaskQueue::Execute() {
  // Keeps the queue alive through the drain, even when a task drops its last outside reference.
  std::shared_ptr<SerialTaskQueue> self = weak_from_this().lock();
  if (!self) return;
  // Declared after self so that it is released first: dropping self may destroy the queue, and
  // this mutex with it.
  MutexLock running(&running_mutex_);
  running_thread_.store(TaskThreadSelfId(), std::memory_order_release);
  DrainLoop(true);
  running_thread_.store(0, std::memory_order_release);
}

// Picks the lane anew for each task: with data A and B queued and command C posted while A runs, C
// goes before B. clear_scheduled is false for a drain nested in a task through Flush, since the
// outer drain goes on and owns the flag.
void SerialTaskQueue::DrainLoop(bool clear_scheduled) {
  while (is_valid_.load(std::memory_order_acquire)) {
    std::shared_ptr<CoreTask> task;
    int64_t post_us;
    {
      MutexLock lock(&queue_mutex_);
      if (!commands_.empty()) {
        task = commands_.pop_front();
        stats_->OnDone(TaskQueueStats::kCommand);
      } else if (!data_.empty()) {
        task = data_.pop_front();
      } else {
        // Cleared under the lock that found the lanes empty: a concurrent post either got its task
        // in before this look or sees the flag down and schedules a new drain.
        if (clear_scheduled) scheduled_ = false;
        return;
      }
      // Read here, not after the run: a loop task can be posted again (its post time rewritten)
      // while this run of it goes on.
      post_us = task->post_time_us();
    }
    const int64_t t0 = clock_->TimeMicros();
    task->Run();
    const int64_t t1 = clock_->TimeMicros();
    stats_->AddRun(t1 - t0, t1, post_us, task->location());
  }
}

// Puts a FlushTask at the end of each chosen lane and waits for its signal. Flush(true, false)
// with commands A, B and data D makes the command lane A, B, barrier and sets D aside; a command E
// posted meanwhile is held too, and both go back to their lanes at the end. A stop in between also
// completes the signals, so the wait can end with tasks unrun.
void SerialTaskQueue::Flush(bool flush_commands, bool flush_data) {
  if (!flush_commands && !flush_data) return;
  const bool on_own_thread = IsRunningThread();
  // One flush at a time; held from here to the end.
  if (on_own_thread) {
    if (!flush_mutex_.TryLock()) {
      // Another thread's flush is waiting for this very thread: run what is pending (its
      // barrier included) here and leave the hold flags to that flush.
      DrainLoop(false);
      return;
    }
  } else {
    flush_mutex_.Lock();
  }

  std::shared_ptr<CompletionSignal> command_done;
  std::shared_ptr<CompletionSignal> data_done;
  bool posted = false;
  bool scheduled;
  {
    MutexLock lock(&queue_mutex_);
    hold_commands_ = flush_commands;
    hold_data_ = flush_data;
    if (!commands_.empty() || !data_.empty()) {
      posted = true;
      const int64_t now_ms = clock_->TimeMillis();
      const int64_t now_us = clock_->TimeMicros();
      if (flush_commands) {
        // Goes straight into the lane, past the limit and the OnPosted count, while DrainLoop
        // counts it done like any command; so done can exceed posted in the statistics.
        auto barrier =
            std::make_shared<FlushTask>(Location("Flush", "serial_task_queue.cc:231"), now_ms);
        barrier->set_post_time_us(now_us);
        command_done = barrier->signal();
        commands_.push_back(std::move(barrier));
      } else {
        held_commands_.prepend_all(commands_);
      }
      if (flush_data) {
        auto barrier =
            std::make_shared<FlushTask>(Location("Flush", "serial_task_queue.cc:242"), now_ms);
        barrier->set_post_time_us(now_us);
        data_done = barrier->signal();
        data_.push_back(std::move(barrier));
      } else {
        held_data_.prepend_all(data_);
      }
    }
    scheduled = scheduled_;
  }

  if (on_own_thread) {
    DrainLoop(false);
  } else if (!posted) {
    // The lanes can be empty while the last task taken from them still runs; with posts held, the
    // drain ends after it.
    if (scheduled) WaitCurrentTaskExit();
  } else {
    if (command_done) command_done->Wait();
    if (data_done) data_done->Wait();
  }
  ResumeHeldTasks();
  flush_mutex_.Unlock();
}

void SerialTaskQueue::ResumeHeldTasks() {
  MutexLock lock(&queue_mutex_);
  commands_.prepend_all(held_commands_);
  data_.prepend_all(held_data_);
  hold_commands_ = false;
  hold_data_ = false;
  if (!is_valid_.load(std::memory_order_acquire)) {
    // Stopped during the flush: what it held aside never runs, and invokers waiting on it go.
    lock.Unlock();
    DiscardPending(nullptr);
    return;
  }
  if (scheduled_) return;
  if (commands_.empty() && data_.empty()) return;
  // On the queue's own thread the drain in progress takes them.
  if (!thread_ || IsRunningThread()) return;
  // Posts made during the flush may have had their drain already, one that found the lanes empty
  // and ended, so the returned tasks need a new one.
  scheduled_ = true;
  lock.Unlock();
  thread_->Post(this);
}

// Leaves the held lanes alone; ResumeHeldTasks empties those when a flush ends on a stopped queue.
// Data tasks are dropped without Cancel, and a null reason just omits the log line.
void SerialTaskQueue::DiscardPending(const char* reason) {
  std::vector<std::shared_ptr<CoreTask>> commands;
  std::vector<std::shared_ptr<CoreTask>> data;
  {
    MutexLock lock(&queue_mutex_);
    is_valid_.store(false, std::memory_order_release);
    if (reason) {
      RTC_LOG(kZelLogInfo) << reason << static_cast<void*>(this) << ", thread=" << static_cast<void*>(thread_.get())
                           << ",command_size=" << commands_.size() << ", data_size=" << data_.size();
    }
    commands.reserve(commands_.size());
    commands_.move_all_to(&commands);
    data.reserve(data_.size());
    data_.move_all_to(&data);
  }
  // Outside the lock: hooks and task destructors may post to this queue.
  for (auto& task : commands) task->Cancel();
}

// Empties the lanes first so that blocked invokers wake, and last waits for a drain still running.
// A second call logs and returns without waiting for the first. From one of the queue's own tasks
// the final wait is skipped, as it would wait for itself.
void SerialTaskQueue::Stop() {
  {
    MutexLock lock(&queue_mutex_);
    if (is_stopped_) {
      RTC_LOG(kZelLogError) << "serial task queue stop, is_stopped_ is true, this=" << static_cast<void*>(this);
      return;
    }
    is_stopped_ = true;
    is_valid_.store(false, std::memory_order_release);
  }
  DiscardPending("serial task queue stop begine: this=");
  TaskBaseDispatcher::GetInstance()->RemoveQueue(this);
  if (thread_) {
    thread_->Remove(this);
    if (mode_ == kTaskQueueThreadFixed) thread_->Stop();
  }
  WaitCurrentTaskExit();
  RTC_LOG(kZelLogInfo) << "serial task queue stop success: this=" << static_cast<void*>(this);
}

void SerialTaskQueue::WaitCurrentTaskExit() {
  if (IsRunningThread()) {
    RTC_LOG(kZelLogError) << "call WaitCurrentTaskExit in task queue thread , will dead lock!!!";
    return;
  }
  // Execute holds this mutex for its whole drain, so getting it means that drain has ended.
  MutexLock running(&running_mutex_);
}

int32_t SerialTaskQueue::SetIdleTask(std::function<int32_t()> task) {
  if (mode_ != kTaskQueueThreadFixed || !thread_) return kFwErrInvalidArg;
  // The cast is unchecked; it relies on the constructor making a TaskBaseFixedThread in this mode.
  static_cast<TaskBaseFixedThread*>(thread_.get())->SetIdleTask(std::move(task));
  return 0;
}

void SerialTaskQueue::ClearDataTasks() {
  // Outlives the lock, so task destructors run without queue_mutex_. These tasks are not added to
  // data_drops_.
  std::vector<std::shared_ptr<CoreTask>> dropped;
  {
    MutexLock lock(&queue_mutex_);
    dropped.reserve(data_.size());
    data_.move_all_to(&dropped);
  }
}

// Leaves out the running task and those a flush holds aside, but includes a flush barrier in the
// lane.
int32_t SerialTaskQueue::GetDataTaskCount() {
  MutexLock lock(&queue_mutex_);
  return static_cast<int32_t>(data_.size());
}

int32_t SerialTaskQueue::GetCommandTaskCount() {
  MutexLock lock(&queue_mutex_);
  return static_cast<int32_t>(commands_.size());
}

uint32_t SerialTaskQueue::data_drops() {
  MutexLock lock(&queue_mutex_);
  return data_drops_;
}

uint32_t SerialTaskQueue::command_drops() {
  MutexLock lock(&queue_mutex_);
  return command_drops_;
}

// Needs a queue owned by a shared_ptr, as Create makes it; shared_from_this throws otherwise. The
// loop is registered under this fixed location, not the caller's.
LoopHandle SerialTaskQueue::StartLooperTask(uint32_t period_ms, std::function<void()> fn) {
  const Location location("StartLooperTask", "serial_task_queue.cc:599");
  return TaskBaseDispatcher::GetInstance()->RegisterLoop(
      shared_from_this(), static_cast<int32_t>(period_ms), std::move(fn), location, false);
}

int32_t SerialTaskQueue::StopLooperTask(const LoopHandle& handle) {
  return TaskBaseDispatcher::GetInstance()->UnregisterLoop(shared_from_this(), handle);
}

TimerHandle SerialTaskQueue::StartTimerTask(std::shared_ptr<CoreTask> task, uint32_t interval_ms,
                                            uint64_t* out_id, bool repeat, int32_t* out_error) {
  return TaskBaseDispatcher::GetInstance()->RegisterTimer(
      shared_from_this(), task, static_cast<int32_t>(interval_ms), out_id, repeat, out_error);
}

int32_t SerialTaskQueue::StopTimerTask(const TimerHandle& handle) {
  return TaskBaseDispatcher::GetInstance()->UnregisterTimer(handle);
}
