#include "base/thread/delayed_task_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"
#include "base/time/time_util.h"

namespace {

using namespace std::chrono_literals;

struct Loop {
  Loop() : thread(std::make_shared<HandlerThread>(true, "timer_test")), runner(thread), handler(runner.GetHandler()) {}
  std::shared_ptr<HandlerThread> thread;
  TaskRunner runner;
  std::shared_ptr<Handler> handler;
};

// Schedules a task after delay_ms and waits until it has run on the loop.
void WaitForSentinel(const std::shared_ptr<Handler>& handler, uint32_t delay_ms) {
  std::promise<void> done;
  auto task = HandlerTask::Create([&] { done.set_value(); });
  handler->PostDelayed(task, delay_ms);
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(DelayedTaskTimerTest, ZeroDelayRunsLaterOnTheHandlerThread) {
  Loop loop;
  std::promise<std::thread::id> ran_on;
  bool returned_first = false;
  std::atomic<bool> posted{false};
  auto task = HandlerTask::Create([&] {
    returned_first = posted.load();
    ran_on.set_value(std::this_thread::get_id());
  });
  loop.handler->PostDelayed(task, 0);
  posted = true;
  auto f = ran_on.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  EXPECT_TRUE(returned_first);
  EXPECT_TRUE(DelayedTaskTimer::GetInstance()->IsStarted());
}

TEST(DelayedTaskTimerTest, ShorterDelayScheduledLaterIsPostedFirst) {
  Loop loop;
  Mutex mu;
  std::vector<char> order;
  std::promise<void> long_done;
  auto long_task = HandlerTask::Create([&] {
    MutexLock lock(&mu);
    order.push_back('L');
    long_done.set_value();
  });
  auto short_task = HandlerTask::Create([&] {
    MutexLock lock(&mu);
    order.push_back('S');
  });
  loop.handler->PostDelayed(long_task, 600);
  loop.handler->PostDelayed(short_task, 10);
  ASSERT_EQ(long_done.get_future().wait_for(10s), std::future_status::ready);
  MutexLock lock(&mu);
  EXPECT_EQ(order, (std::vector<char>{'S', 'L'}));
}

TEST(DelayedTaskTimerTest, DroppedTaskOrHandlerIsNeverPosted) {
  Loop loop;
  std::atomic<int> runs{0};
  auto dropped = HandlerTask::Create([&] { ++runs; });
  loop.handler->PostDelayed(dropped, 20);
  dropped.reset();

  auto other = std::make_unique<Loop>();
  auto orphan = HandlerTask::Create([&] { ++runs; });
  other->handler->PostDelayed(orphan, 20);
  other.reset();  // handler, runner and thread go; the timer held the handler weakly

  WaitForSentinel(loop.handler, 60);
  EXPECT_EQ(runs.load(), 0);
}

TEST(DelayedTaskTimerTest, EntriesWithTheSameDueTimeAllRun) {
  Loop loop;
  std::atomic<int> runs{0};
  std::vector<std::shared_ptr<HandlerTask>> tasks;
  for (int i = 0; i < 10; ++i) {
    tasks.push_back(HandlerTask::Create([&] { ++runs; }));
    DelayedTaskTimer::GetInstance()->Schedule(15, loop.handler, tasks.back());
  }
  WaitForSentinel(loop.handler, 40);
  EXPECT_EQ(runs.load(), 10);
}

TEST(DelayedTaskTimerTest, TaskForAStoppedThreadIsDroppedWhenDue) {
  Loop stopped;
  Loop alive;
  std::atomic<int> runs{0};
  auto task = HandlerTask::Create([&] { ++runs; });
  stopped.handler->PostDelayed(task, 10);
  stopped.runner.GetLooper()->Quit();
  WaitForSentinel(alive.handler, 50);
  EXPECT_EQ(runs.load(), 0);
}

// A wall clock that a test steps by hand.
std::atomic<int64_t> g_wall_ms{1700000000000};
int64_t SteppedWallClock() { return g_wall_ms.load(); }

TEST(DelayedTaskTimerTest, AWallClockStepBackDoesNotStallPendingTasks) {
  Loop loop;
  TimeUtil::SetWallClockForTesting(&SteppedWallClock);
  std::promise<void> done;
  auto task = HandlerTask::Create([&] { done.set_value(); });
  loop.handler->PostDelayed(task, 20);
  g_wall_ms.fetch_sub(3600 * 1000);  // an hour back, as a user or NTP may set it
  auto status = done.get_future().wait_for(10s);
  TimeUtil::SetWallClockForTesting(nullptr);
  EXPECT_EQ(status, std::future_status::ready);
}

}  // namespace
