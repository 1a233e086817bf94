#include "framework/task/task_base_dispatcher.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "framework/task/task_test_util.h"

using task_test::FakeClock;
using task_test::LogCapture;
using task_test::MakeTask;
using task_test::ManualThread;
using task_test::WaitFor;

namespace {

// A dispatcher ticked by hand on a settable clock, posting to a queue drained by hand.
class Dispatcher : public testing::Test {
 protected:
  void SetUp() override {
    clock_.SetMillis(1000);
    dispatcher_.SetManualTickForTesting(true);
    dispatcher_.Start();
    thread_ = std::make_shared<ManualThread>();
    queue_ = SerialTaskQueue::Create(kTaskQueueThreadShared, "disp_q", thread_);
  }
  void TearDown() override {
    queue_->Stop();
    while (dispatcher_.start_count() > 0) dispatcher_.Stop();
  }
  void TickAt(int64_t ms) {
    clock_.SetMillis(ms);
    dispatcher_.Tick();
  }
  int Pending() { return queue_->GetCommandTaskCount(); }

  FakeClock clock_;
  TaskBaseDispatcher dispatcher_{&clock_};
  std::shared_ptr<ManualThread> thread_;
  std::shared_ptr<SerialTaskQueue> queue_;
};

TEST(DispatcherIds, TheFirstRegistrationOfAProcessGetsId1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: no loop or timer was registered before.
  EXPECT_EXIT(
      {
        FakeClock clock;
        TaskBaseDispatcher d(&clock);
        d.SetManualTickForTesting(true);
        d.Start();
        auto q = SerialTaskQueue::Create(kTaskQueueThreadShared, "q", std::make_shared<ManualThread>());
        LoopHandle loop = d.RegisterLoop(q, 10, [] {}, RTC_FROM_HERE, false);
        uint64_t timer_id = 0;
        d.RegisterTimer(q, MakeTask([] {}), 10, &timer_id, false, nullptr);
        exit(*loop == 1 && timer_id == 2 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Dispatcher, LoopsAndTimersShareOneIdCounter) {
  const int64_t next = DispatcherTaskIdCounter::Peek();
  uint64_t timer_id = 0;
  LoopHandle loop = dispatcher_.RegisterLoop(queue_, 50, [] {}, RTC_FROM_HERE, false);
  TimerHandle timer = dispatcher_.RegisterTimer(queue_, MakeTask([] {}), 50, &timer_id, false, nullptr);
  LoopHandle loop2 = dispatcher_.RegisterLoop(queue_, 50, [] {}, RTC_FROM_HERE, true);
  ASSERT_TRUE(loop && timer && loop2);
  EXPECT_EQ(*loop, next);
  EXPECT_EQ(static_cast<int64_t>(timer_id), next + 1);
  EXPECT_EQ(timer->GetId(), next + 1);
  EXPECT_EQ(*loop2, next + 2);
}

TEST_F(Dispatcher, TheWaitIsTheSmallestPeriodOrTheNextTimer) {
  EXPECT_EQ(dispatcher_.looper_mini_wait_ms(), 40);
  EXPECT_EQ(dispatcher_.NextWaitMs(), 40);
  LoopHandle loop = dispatcher_.RegisterLoop(queue_, 33, [] {}, RTC_FROM_HERE, false);
  EXPECT_EQ(dispatcher_.looper_mini_wait_ms(), 33);
  dispatcher_.RegisterLoop(queue_, 100, [] {}, RTC_FROM_HERE, false);
  EXPECT_EQ(dispatcher_.looper_mini_wait_ms(), 33);
  EXPECT_EQ(dispatcher_.UnregisterLoop(queue_, loop), 0);
  EXPECT_EQ(dispatcher_.looper_mini_wait_ms(), 33);  // never raised again

  // A timer due sooner than the minimum sets the wait; overdue gives 0 or less.
  dispatcher_.RegisterTimer(queue_, MakeTask([] {}), 10, nullptr, false, nullptr);
  EXPECT_EQ(dispatcher_.NextWaitMs(), 10);
  clock_.AdvanceMillis(15);
  EXPECT_EQ(dispatcher_.NextWaitMs(), -5);
  dispatcher_.Tick();
  dispatcher_.RegisterTimer(queue_, MakeTask([] {}), 500, nullptr, false, nullptr);
  EXPECT_EQ(dispatcher_.NextWaitMs(), 33);

  // A period below 6 ms makes every wait 5 ms.
  dispatcher_.RegisterLoop(queue_, 5, [] {}, RTC_FROM_HERE, false);
  dispatcher_.RegisterTimer(queue_, MakeTask([] {}), 2, nullptr, false, nullptr);
  EXPECT_EQ(dispatcher_.NextWaitMs(), 5);
}

TEST_F(Dispatcher, CompensatingLoopCatchesUpWithABacklogOfAtMost3000ms) {
  LoopHandle loop = dispatcher_.RegisterLoop(queue_, 100, [] {}, RTC_FROM_HERE, true);
  // Due at 1100 and in every period since: 30 posts, the backlog reaches 3000 ms.
  TickAt(4050);
  EXPECT_EQ(Pending(), 30);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(*loop), 4100);
  // 30 pending runs (3000 ms) still post.
  TickAt(4150);
  EXPECT_EQ(Pending(), 31);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(*loop), 4200);
  // 31 pending (3100 ms): rescheduled to now + 100 without a post.
  TickAt(4250);
  EXPECT_EQ(Pending(), 31);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(*loop), 4350);
  // An entry due exactly now is taken but not run.
  TickAt(4350);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(*loop), 4350);
}

TEST_F(Dispatcher, NonCompensatingLoopSkipsWhileARunIsPendingAndKeepsItsPhase) {
  int runs = 0;
  LoopHandle loop = dispatcher_.RegisterLoop(queue_, 100, [&] { ++runs; }, RTC_FROM_HERE, false);
  TickAt(1101);
  EXPECT_EQ(Pending(), 1);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(*loop), 1200);
  // The previous run has not finished: nothing posted, next one period from now.
  TickAt(1250);
  EXPECT_EQ(Pending(), 1);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(*loop), 1350);
  thread_->RunPending();
  EXPECT_EQ(runs, 1);
  // Late by several periods: one post, the deadline advanced by whole periods.
  TickAt(1790);
  EXPECT_EQ(Pending(), 1);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(*loop), 1850);
  thread_->RunPending();
  EXPECT_EQ(runs, 2);
  // Unregistered: a run already posted does nothing.
  TickAt(1851);
  EXPECT_EQ(dispatcher_.UnregisterLoop(queue_, loop), 0);
  thread_->RunPending();
  EXPECT_EQ(runs, 2);
}

TEST_F(Dispatcher, OneShotTimerStatesAndUnregisterResults) {
  int runs = 0;
  TimerHandle armed = dispatcher_.RegisterTimer(queue_, MakeTask([&] { ++runs; }), 100, nullptr,
                                                false, nullptr);
  EXPECT_EQ(dispatcher_.UnregisterTimer(armed), 0);  // armed: cancelled, never runs
  EXPECT_EQ(dispatcher_.timer_count(), 0u);
  TickAt(1200);
  thread_->RunPending();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(dispatcher_.UnregisterTimer(armed), 0);  // already cancelled stays so

  TimerHandle fired = dispatcher_.RegisterTimer(queue_, MakeTask([&] { ++runs; }), 100, nullptr,
                                                false, nullptr);
  auto* task = static_cast<DispatcherTimerTask*>(fired.get());
  EXPECT_EQ(task->state(), DispatcherTimerTask::kArmed);
  TickAt(1300);
  EXPECT_EQ(dispatcher_.timer_count(), 0u);  // a one-shot leaves the heap when it fires
  thread_->RunPending();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(task->state(), DispatcherTimerTask::kFinished);
  {
    LogCapture log;
    EXPECT_EQ(dispatcher_.UnregisterTimer(fired), kFwErrNoTarget);
    EXPECT_EQ(log.Count("unregister timer id " + std::to_string(fired->GetId()) + " not find"), 1);
  }
  EXPECT_EQ(task->state(), DispatcherTimerTask::kCancelledLate);
  EXPECT_EQ(dispatcher_.UnregisterTimer(fired), kFwErrNoTarget);

  // Posted but not yet run: the cancel wins and it never runs.
  TimerHandle posted = dispatcher_.RegisterTimer(queue_, MakeTask([&] { ++runs; }), 100, nullptr,
                                                 false, nullptr);
  TickAt(1400);
  EXPECT_EQ(dispatcher_.UnregisterTimer(posted), 0);
  thread_->RunPending();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dispatcher_.UnregisterTimer(nullptr), kFwErrInvalidArg);
  EXPECT_EQ(dispatcher_.UnregisterTimerById(123456789), kFwErrNotFound);
}

TEST_F(Dispatcher, RepeatingTimerIsTakenOncePerMissedInterval) {
  int runs = 0;
  TimerHandle timer = dispatcher_.RegisterTimer(queue_, MakeTask([&] { ++runs; }), 100, nullptr,
                                                true, nullptr);
  auto* task = static_cast<DispatcherTimerTask*>(timer.get());
  TickAt(1350);  // deadlines 1100, 1200, 1300
  EXPECT_EQ(Pending(), 3);
  EXPECT_EQ(dispatcher_.NextRunMsForTesting(timer->GetId()), 1400);
  thread_->RunPending();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(task->state(), DispatcherTimerTask::kArmed);
  EXPECT_EQ(dispatcher_.timer_count(), 1u);
  EXPECT_EQ(dispatcher_.UnregisterTimer(timer), 0);
  EXPECT_EQ(task->state(), DispatcherTimerTask::kCancelled);
  TickAt(2000);
  EXPECT_EQ(Pending(), 0);
}

TEST_F(Dispatcher, ParameterAndStateErrors) {
  LogCapture log;
  int32_t error = 0;
  EXPECT_FALSE(dispatcher_.RegisterLoop(queue_, 0, [] {}, RTC_FROM_HERE, false));
  EXPECT_FALSE(dispatcher_.RegisterLoop(nullptr, 10, [] {}, RTC_FROM_HERE, false));
  EXPECT_EQ(log.Count("register loop param err task_q=0, loop_ms=10"), 1);
  EXPECT_FALSE(dispatcher_.RegisterTimer(queue_, MakeTask([] {}), 0, nullptr, false, &error));
  EXPECT_EQ(error, -1);
  error = 0;
  EXPECT_FALSE(dispatcher_.RegisterTimer(queue_, nullptr, 10, nullptr, false, &error));
  EXPECT_EQ(error, -1);
  EXPECT_EQ(dispatcher_.UnregisterLoop(nullptr, std::make_shared<int64_t>(1)), kFwErrInvalidArg);
  EXPECT_EQ(dispatcher_.UnregisterLoop(queue_, nullptr), kFwErrInvalidArg);
  EXPECT_EQ(dispatcher_.UnregisterLoop(queue_, std::make_shared<int64_t>(987654)), kFwErrNotFound);
  EXPECT_EQ(log.Count(" task_id 987654 not find"), 1);

  LoopHandle loop = dispatcher_.RegisterLoop(queue_, 20, [] {}, RTC_FROM_HERE, true);
  std::ostringstream reg;
  reg << "register loop task_q " << static_cast<void*>(queue_.get())
      << " loop_ms 20 size 1looper_mini_wait_ms_ 20 comensate 1 succ";
  EXPECT_EQ(log.Count(reg.str()), 1);
  // Another queue's loop of the same id is not ours to remove.
  auto other = SerialTaskQueue::Create(kTaskQueueThreadShared, "other", thread_);
  EXPECT_EQ(dispatcher_.UnregisterLoop(other, loop), kFwErrNotFound);
  other->Stop();

  dispatcher_.Stop();
  EXPECT_FALSE(dispatcher_.running());
  EXPECT_EQ(dispatcher_.loop_count(), 0u);  // the last stop drops every loop
  EXPECT_FALSE(dispatcher_.RegisterLoop(queue_, 10, [] {}, RTC_FROM_HERE, false));
  error = 0;
  EXPECT_FALSE(dispatcher_.RegisterTimer(queue_, MakeTask([] {}), 10, nullptr, false, &error));
  EXPECT_EQ(error, kFwErrNoTarget);
  EXPECT_EQ(dispatcher_.UnregisterLoop(queue_, loop), kFwErrNoTarget);
  EXPECT_EQ(dispatcher_.UnregisterTimerById(1), kFwErrNoTarget);
  EXPECT_EQ(log.Count("TaskBaseDispatcher state error, running is false"), 4);
}

TEST_F(Dispatcher, StartsAndStopsAreCounted) {
  dispatcher_.Start();
  EXPECT_EQ(dispatcher_.start_count(), 2);
  dispatcher_.RegisterLoop(queue_, 10, [] {}, RTC_FROM_HERE, false);
  dispatcher_.Stop();  // another start still outstanding: nothing changes
  EXPECT_TRUE(dispatcher_.running());
  EXPECT_EQ(dispatcher_.loop_count(), 1u);
  dispatcher_.Stop();
  EXPECT_FALSE(dispatcher_.running());
  dispatcher_.Stop();  // unpaired: ignored
  EXPECT_EQ(dispatcher_.start_count(), 0);
}

TEST_F(Dispatcher, RemoveQueueDropsItsLoopsAndTimers) {
  auto other = SerialTaskQueue::Create(kTaskQueueThreadShared, "other", thread_);
  dispatcher_.RegisterLoop(queue_, 10, [] {}, RTC_FROM_HERE, false);
  dispatcher_.RegisterLoop(other, 10, [] {}, RTC_FROM_HERE, false);
  dispatcher_.RegisterTimer(queue_, MakeTask([] {}), 10, nullptr, true, nullptr);
  dispatcher_.RegisterTimer(other, MakeTask([] {}), 20, nullptr, false, nullptr);
  EXPECT_EQ(dispatcher_.RemoveQueue(queue_), 0);
  EXPECT_EQ(dispatcher_.loop_count(), 1u);
  EXPECT_EQ(dispatcher_.timer_count(), 1u);
  TickAt(2000);
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(other->GetCommandTaskCount(), 2);
  other->Stop();
}

bool ThreadNamed(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  closedir(dir);
  return found;
}

TEST(DispatcherThread, LoopsAndTimersRunOnTheRegisteringQueue) {
  TaskBaseDispatcher* d = TaskBaseDispatcher::GetInstance();
  EXPECT_EQ(d, TaskBaseDispatcher::GetInstance());
  d->Start();
  EXPECT_TRUE(WaitFor([] { return ThreadNamed(std::string("task_base_dispatcher").substr(0, 15)); }));
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "loop_owner");
  std::atomic<int> loops{0};
  std::atomic<bool> wrong_thread{false};
  auto on_queue = [&] { return q->IsRunningThread(); };
  LoopHandle loop = q->StartLooperTask(5, [&] {
    if (!on_queue()) wrong_thread = true;
    ++loops;
  });
  ASSERT_TRUE(loop);
  std::promise<void> fired;
  uint64_t id = 0;
  int32_t error = 0;
  TimerHandle timer = q->StartTimerTask(MakeTask([&] {
                                          if (!on_queue()) wrong_thread = true;
                                          fired.set_value();
                                        }),
                                        20, &id, false, &error);
  ASSERT_TRUE(timer);
  EXPECT_EQ(static_cast<int64_t>(id), timer->GetId());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(WaitFor([&] { return loops >= 3; }));
  EXPECT_EQ(q->StopLooperTask(loop), 0);
  EXPECT_EQ(q->StopTimerTask(timer), kFwErrNoTarget);  // already ran
  EXPECT_FALSE(wrong_thread);
  // Stopping the queue takes its remaining registrations with it.
  q->StartLooperTask(50, [] {});
  q->Stop();
  d->Stop();
}

// A compensating loop slower than its period is posted again while a run of it goes on; the
// queue's wait figure must come from the post that run came from (under ThreadSanitizer the
// post time rewritten by the dispatcher showed here as a race with the queue's read of it).
TEST(DispatcherThread, ALoopPostedAgainWhileItRunsKeepsItsWaitFigures) {
  TaskBaseDispatcher d(RtcClock::GetInstance());
  d.Start();
  auto stats = std::make_shared<TaskQueueStats>();
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "slow_loop", nullptr, stats);
  std::atomic<int> runs{0};
  LoopHandle loop = d.RegisterLoop(
      q, 1,
      [&] {
        // Busy for longer than the period, so the next runs are posted meanwhile.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        while (std::chrono::steady_clock::now() < end) {
        }
        ++runs;
      },
      RTC_FROM_HERE, true);
  ASSERT_TRUE(loop);
  EXPECT_TRUE(WaitFor([&] { return runs >= 40; }, 30000));
  EXPECT_EQ(d.UnregisterLoop(q, loop), 0);
  q->Stop();
  d.Stop();
  ASSERT_GT(stats->waits(), 0);
  // Each run waited its turn behind the ones posted before it; a post time taken from a later
  // post would make waits negative.
  EXPECT_GE(stats->wait_total_us(), 0);
}

}  // namespace
