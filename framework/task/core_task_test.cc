/*
 * Checks task objects and queue statistics on their own, with no queue involved. The task tests
 * create tasks, copy them and follow the signal that a flush barrier completes, once with a real
 * thread waiting on it. The statistics tests pass in hand-picked microsecond values instead of
 * reading a clock, so the expected figures follow by arithmetic. Later checks in a test build on
 * the counters left by the calls above them, so the order of calls matters.
 */
#include "framework/task/core_task.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class StubTask : public CoreTask {
 public:
  StubTask(const char* function, const char* position)
      : CoreTask(Location(function, position), "stub", kCoreTaskCommand, 0) {}
  int32_t Run() override { return 1; }
};

TEST(CoreTask, CreateFillsTheFieldsAndRunsTheCallable) {
  int runs = 0;
  auto task = CoreTask::create(Location("Poster", "poster.cc:12"), "PluginMsgProcess",
                               kCoreTaskCommand, [&] { ++runs; });
  ASSERT_TRUE(task);
  EXPECT_EQ(task->name(), "PluginMsgProcess");
  EXPECT_EQ(task->location_text(), "Poster@poster.cc:12");
  EXPECT_EQ(task->kind(), kCoreTaskCommand);
  EXPECT_FALSE(task->IsDataTask());
  // No queue has stamped this task yet, so its post time is still 0.
  EXPECT_EQ(task->post_time_us(), 0);
  EXPECT_EQ(task->task_id(), -1);
  EXPECT_GT(task->create_time_ms(), 0);
  EXPECT_FALSE(task->HasCancelHook());
  EXPECT_EQ(task->Run(), 1);
  EXPECT_EQ(runs, 1);

  EXPECT_TRUE(CoreTask::create(RTC_FROM_HERE, "data", kCoreTaskData, nullptr)->IsDataTask());
  // A null callable is allowed: Run still returns 1.
  EXPECT_EQ(CoreTask::create(RTC_FROM_HERE, "empty", 0, nullptr)->Run(), 1);
}

TEST(CoreTask, CopyKeepsEveryFieldAndTheCancelHook) {
  int cancels = 0;
  auto task = CoreTask::create(Location("F", "f.cc:1"), "timer", kCoreTaskCommand, [] {});
  task->set_post_time_us(77);
  task->SetCancelHook([&] { ++cancels; });
  struct Copy : CoreTask {
    explicit Copy(const CoreTask& o) : CoreTask(o) {}
    int32_t Run() override { return 1; }
  } copy(*task);
  EXPECT_EQ(copy.name(), "timer");
  EXPECT_EQ(copy.location_text(), "F@f.cc:1");
  EXPECT_EQ(copy.post_time_us(), 77);
  EXPECT_EQ(copy.create_time_ms(), task->create_time_ms());
  // Only the copy is cancelled, so the count of 1 comes from the hook it took over.
  copy.Cancel();
  EXPECT_EQ(cancels, 1);
}

TEST(FlushTask, CompletesItsSignalOnceWhetherRunOrDiscarded) {
  // Held outside the block so the signal can be checked after the task, which never ran, is
  // destroyed.
  std::shared_ptr<CompletionSignal> discarded;
  {
    FlushTask task(Location("Flush", "q.cc:231"), 0);
    EXPECT_EQ(task.name(), "flush_task");
    EXPECT_EQ(task.kind(), kCoreTaskFlush);
    discarded = task.signal();
    EXPECT_FALSE(discarded->IsComplete());
  }
  EXPECT_TRUE(discarded->IsComplete());

  // A waiter on another thread is released by the run.
  auto task = std::make_shared<FlushTask>(Location("Flush", "q.cc:242"), 0);
  auto signal = task->signal();
  std::thread waiter([signal] { signal->Wait(); });
  EXPECT_EQ(task->Run(), 1);
  // Returns only once Run has completed the signal; otherwise the test would hang here, not fail.
  waiter.join();
  EXPECT_EQ(task->Run(), 1);  // a second run completes nothing more
  task.reset();
  EXPECT_TRUE(signal->IsComplete());
}

TEST(TaskQueueStats, RunTimeSamplesAboveOneSecondAreIgnored) {
  TaskQueueStats stats;
  stats.AddRunTime(1000001);
  EXPECT_EQ(stats.runs(), 0);
  EXPECT_EQ(stats.run_total_us(), 0);
  EXPECT_EQ(stats.run_max_us(), 0);
  // Exactly 1000000 still counts, 1000001 did not: the total becomes 1000000 + 40 = 1000040.
  stats.AddRunTime(1000000);
  stats.AddRunTime(40);
  EXPECT_EQ(stats.runs(), 2);
  EXPECT_EQ(stats.run_total_us(), 1000040);
  EXPECT_EQ(stats.run_max_us(), 1000000);
  EXPECT_EQ(stats.slowest_task(), "");  // samples without a task name nobody
}

TEST(TaskQueueStats, AddRunMeasuresTheWaitSinceThePost) {
  TaskQueueStats stats;
  StubTask first("First", "a.cc:1");
  first.set_post_time_us(5000);
  // Started at 8000, ran 1500: waited 3000.
  stats.AddRun(1500, 9500, first);
  EXPECT_EQ(stats.runs(), 1);
  EXPECT_EQ(stats.run_total_us(), 1500);
  EXPECT_EQ(stats.waits(), 1);
  EXPECT_EQ(stats.wait_total_us(), 3000);
  EXPECT_EQ(stats.wait_max_us(), 3000);
  EXPECT_EQ(stats.slowest_task(), "First@a.cc:1");
  EXPECT_EQ(stats.longest_waiting_task(), "First@a.cc:1");

  // An equal run time keeps the first text; a longer wait takes the new one. No cap here.
  StubTask second("Second", "b.cc:2");
  // The wait is 2000000 - 1500 - 0 = 1998500, past the 3000 on record.
  second.set_post_time_us(0);
  stats.AddRun(1500, 2000000, second);
  EXPECT_EQ(stats.slowest_task(), "First@a.cc:1");
  EXPECT_EQ(stats.longest_waiting_task(), "Second@b.cc:2");
  EXPECT_EQ(stats.wait_max_us(), 2000000 - 1500);
  StubTask third("Third", "c.cc:3");
  stats.AddRun(2000000, 2000000, third);
  EXPECT_EQ(stats.run_max_us(), 2000000);
  EXPECT_EQ(stats.slowest_task(), "Third@c.cc:3");
}

TEST(TaskQueueStats, TrafficClassesAndPending) {
  EXPECT_EQ(TaskQueueStats::TrafficClass(10), 1);
  EXPECT_EQ(TaskQueueStats::TrafficClass(11), 1);
  for (int kind : {1, 2, -1, 0, 12}) EXPECT_EQ(TaskQueueStats::TrafficClass(kind), 0) << kind;

  TaskQueueStats stats;
  stats.OnPosted(0);
  stats.OnPosted(0);
  stats.OnPosted(1);
  stats.OnPosted(2);
  stats.OnPosted(2);
  stats.OnDone(2);
  // Sending does not lower the pending count: class 1 has one post and no done, so it stays at 1.
  stats.OnSent(1);
  stats.OnPosted(3);  // out of range: nothing
  stats.OnSent(2);
  stats.OnDone(-1);
  EXPECT_EQ(stats.Pending(0), 2);
  EXPECT_EQ(stats.Pending(1), 1);
  EXPECT_EQ(stats.Pending(2), 1);
  EXPECT_EQ(stats.Pending(7), 0);
  EXPECT_EQ(stats.sent(1), 1);
  EXPECT_EQ(stats.sent(0), 0);

  // One command posted, two done (a flush barrier was taken): reset and 0.
  TaskQueueStats flushed;
  flushed.OnPosted(2);
  flushed.OnPosted(1);
  flushed.OnSent(0);
  flushed.OnDone(2);
  // Class 2 now has 1 posted and 2 done, which would give -1; the posted and done counts of all
  // three classes are cleared instead.
  flushed.OnDone(2);
  flushed.AddRunTime(5);
  EXPECT_EQ(flushed.Pending(2), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(flushed.posted(c), 0);
    EXPECT_EQ(flushed.done(c), 0);
  }
  EXPECT_EQ(flushed.sent(0), 0);
  EXPECT_EQ(flushed.runs(), 1);  // run figures stay
}

}  // namespace
