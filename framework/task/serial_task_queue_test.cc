/*
 * Exercises the serial task queue through its public calls: the two lanes and their limits,
 * overtaking, Invoke, Flush, Stop and idle tasks, and finally the busy measurement of a fixed
 * thread. Many tests use a ManualQueue, where posted tasks stay pending until RunPending is called
 * and time moves only when the fake clock is set, so counts, order and log intervals are exact.
 * The tests for real threads and for the inline mode create their own queue and stop it at the
 * end. They hold tasks at promises and use WaitFor to reach a known state before the next step.
 */
#include "framework/task/serial_task_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/task/task_test_util.h"

using task_test::FakeClock;
using task_test::LogCapture;
using task_test::MakeTask;
using task_test::ManualThread;
using task_test::WaitFor;

namespace {

// A queue drained only when the test says so.
struct ManualQueue {
  // The shared mode takes its thread object from the caller. The test keeps a second reference to
  // it so that it can pump the queue and read the number of handovers.
  ManualQueue()
      : thread(std::make_shared<ManualThread>()),
        queue(SerialTaskQueue::Create(kTaskQueueThreadShared, "manual_q", thread)) {
    queue->SetClockForTesting(&clock);
  }
  // Stop discards what is still pending without running it, so a test may end with a full lane.
  ~ManualQueue() { queue->Stop(); }
  // Declared first and therefore destroyed last: the queue holds the address of this clock, and
  // the clock must outlive it. The thread also has to stand before the queue, because the queue's
  // initializer uses it.
  FakeClock clock;
  std::shared_ptr<ManualThread> thread;
  std::shared_ptr<SerialTaskQueue> queue;
};

std::string ThreadName() {
  // PR_GET_NAME writes at most 16 bytes including the terminating zero, so 32 bytes are enough.
  char name[32] = {};
  prctl(PR_GET_NAME, name);
  return name;
}

TEST(SerialTaskQueue, CommandLaneHoldsAtMost100000Tasks) {
  ManualQueue m;
  auto task = MakeTask([] {});
  // Posts 99999 times and leaves one place free, so that the last accepted post and the first
  // refused one are checked separately. The same task object may be queued many times.
  for (size_t i = 0; i < SerialTaskQueue::kCommandLimit - 1; ++i) {
    ASSERT_EQ(m.queue->PostTask(task), 0);
  }
  EXPECT_EQ(m.queue->PostTask(task), 0);  // the 100000th is still taken
  EXPECT_EQ(m.queue->GetCommandTaskCount(), 100000);
  // A refusal shows as -1 and in the drop counter, while the lane keeps its 100000 tasks.
  EXPECT_EQ(m.queue->PostTask(task), -1);
  EXPECT_EQ(m.queue->GetCommandTaskCount(), 100000);
  EXPECT_EQ(m.queue->command_drops(), 1u);
  // The refused one was counted as posted all the same.
  EXPECT_EQ(m.queue->stats()->posted(TaskQueueStats::kCommand), 100001);
  EXPECT_EQ(m.thread->posts(), 1);  // handed over once, on the idle-to-busy change
}

TEST(SerialTaskQueue, DataLaneHoldsAtMost256AndDrainingLetsTheNextIn) {
  ManualQueue m;
  // Starts at 1, which is neither the 0 of an accepted post nor the -1 of a refused one, so a task
  // that never ran cannot pass the check below.
  int in_flight_post = 1;
  bool first = true;
  // Builds a new task per call, but all of them share the flag: only the first one to run posts a
  // further task.
  auto data = [&] {
    return MakeTask(
        [&] {
          if (first) {
            first = false;
            // This task was taken: 255 remain, so one more fits.
            in_flight_post = m.queue->PostTask(MakeTask([] {}, kCoreTaskData));
          }
        },
        kCoreTaskData);
  };
  for (size_t i = 0; i < SerialTaskQueue::kDataLimit; ++i) ASSERT_EQ(m.queue->PostTask(data()), 0);
  EXPECT_EQ(m.queue->PostTask(data()), -1);
  EXPECT_EQ(m.queue->data_drops(), 1u);
  EXPECT_EQ(m.queue->GetDataTaskCount(), 256);
  // Commands are unaffected by a full data lane.
  EXPECT_EQ(m.queue->PostTask(MakeTask([] {})), 0);
  m.thread->RunPending();
  EXPECT_EQ(in_flight_post, 0);
  // Zero after a single RunPending means that the task posted from inside the drain was run by the
  // same drain.
  EXPECT_EQ(m.queue->GetDataTaskCount(), 0);
}

TEST(SerialTaskQueue, DropsAreLoggedAtMostOnceEvery2000ms) {
  ManualQueue m;
  LogCapture log;
  for (size_t i = 0; i < SerialTaskQueue::kDataLimit; ++i) {
    m.queue->PostTask(MakeTask([] {}, kCoreTaskData));
  }
  auto drop = MakeTask([] {}, kCoreTaskData, "drop_me");
  // The first drop is logged at 10000 ms. The drops at 11500 and 12000 are 1500 and 2000 ms later
  // and stay silent; the one at 12100 is 2100 ms later and is logged again.
  m.clock.SetMillis(10000);
  EXPECT_EQ(m.queue->PostTask(drop), -1);
  m.clock.SetMillis(11500);
  EXPECT_EQ(m.queue->PostTask(drop), -1);
  m.clock.SetMillis(12000);  // exactly 2000 ms: not more than the interval
  EXPECT_EQ(m.queue->PostTask(drop), -1);
  m.clock.SetMillis(12100);
  EXPECT_EQ(m.queue->PostTask(drop), -1);

  std::vector<std::string> lines;
  for (auto& l : log.Lines()) {
    if (l.find("data task queue is too long than") != std::string::npos) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 2u);
  std::ostringstream head;
  head << "tq:" << static_cast<void*>(m.queue.get()) << ", name:manual_q,data task queue is too "
       << "long than 256, drop task:drop_me-";
  EXPECT_NE(lines[0].find(head.str()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(", total drop 1"), std::string::npos) << lines[0];
  // The total includes the drops that were not logged: two silent ones lie between the first line
  // and this one, which makes it 4.
  EXPECT_NE(lines[1].find(", total drop 4"), std::string::npos) << lines[1];
  // The location in the line is where the task was built, which is inside the MakeTask helper and
  // not in this test.
  EXPECT_NE(lines[0].find("MakeTask@task_test_util.h:"), std::string::npos) << lines[0];
}

TEST(SerialTaskQueue, CommandDropLineHasNoSeparatorBeforeTheLane) {
  ManualQueue m;
  LogCapture log;
  auto task = MakeTask([] {}, kCoreTaskLink, "link");
  // Link tasks share the command lane and its limit, so the line speaks of the command queue
  // although no task of the plain command kind was posted.
  for (size_t i = 0; i < SerialTaskQueue::kCommandLimit; ++i) m.queue->PostTask(task);
  EXPECT_EQ(m.queue->PostTask(task), -1);
  EXPECT_EQ(log.Count("name:manual_qcommand task queue is too long than 100000, drop task:link-"),
            1);
}

TEST(SerialTaskQueue, CommandsOvertakePendingDataLookedAtBeforeEveryTask) {
  ManualQueue m;
  std::vector<std::string> order;
  // The index is captured by value, since the loop variable is gone when the tasks run; the queue
  // and the vector outlive the drain and are captured by reference.
  for (int i = 0; i < 10; ++i) {
    m.queue->PostTask(MakeTask(
        [&, i] {
          order.push_back("d" + std::to_string(i));
          if (i == 0) {
            // Posted while data is pending: runs right after this task.
            m.queue->PostTask(MakeTask([&] { order.push_back("late_cmd"); }));
          }
        },
        kCoreTaskData));
  }
  // Posted last but expected first: the command lane is served before the ten waiting data tasks.
  m.queue->PostTask(MakeTask([&] { order.push_back("cmd"); }, kCoreTaskLink));
  m.thread->RunPending();
  // After d0 the queue looks at the command lane again and finds late_cmd there, so it runs before
  // d1. A queue that took all the data in one batch would put it after d9.
  std::vector<std::string> want = {"cmd", "d0", "late_cmd", "d1", "d2", "d3", "d4",
                                   "d5",  "d6", "d7",       "d8", "d9"};
  EXPECT_EQ(order, want);
  // The two are cmd, a link task, and late_cmd: both kinds count as commands.
  EXPECT_EQ(m.queue->stats()->done(TaskQueueStats::kCommand), 2);
}

TEST(SerialTaskQueue, RunAndWaitTimesAreMicroseconds) {
  ManualQueue m;
  m.clock.SetMicros(5000);
  // Posted at 5000 us and started at 8000 us, which gives a wait of 3000. The task itself moves
  // the clock to 9500, which gives a run time of 1500.
  m.queue->PostTask(MakeTask([&] { m.clock.SetMicros(9500); }));
  m.clock.SetMicros(8000);
  m.thread->RunPending();
  auto& stats = *m.queue->stats();
  EXPECT_EQ(stats.runs(), 1);
  EXPECT_EQ(stats.run_total_us(), 1500);
  EXPECT_EQ(stats.wait_total_us(), 3000);
  EXPECT_NE(stats.slowest_task().find("MakeTask@task_test_util.h:"), std::string::npos);
}

TEST(SerialTaskQueue, StopCancelsCommandsDropsDataAndIsFinal) {
  auto m = std::make_unique<ManualQueue>();
  LogCapture log;
  int cancels = 0, runs = 0;
  auto command = MakeTask([&] { ++runs; });
  // The hook tells a cancelled task from one that was merely released, which is the difference
  // between the two lanes on Stop.
  command->SetCancelHook([&] { ++cancels; });
  auto data = MakeTask([&] { ++runs; }, kCoreTaskData);
  data->SetCancelHook([&] { ++cancels; });  // data tasks are dropped without a call
  m->queue->PostTask(command);
  m->queue->PostTask(data);
  m->queue->Stop();
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(m->queue->IsValid());
  EXPECT_EQ(m->queue->GetDataTaskCount(), 0);
  // A stopped queue answers with its own error code and not with the -1 of a full lane.
  EXPECT_EQ(m->queue->PostTask(MakeTask([] {})), kFwErrNoTarget);
  // The handover made by the first post can still sit in the thread object. Running it after Stop
  // must find no task, so both counters of the run stay at zero.
  m->thread->RunPending();
  EXPECT_EQ(runs, 0);

  std::ostringstream addr;
  addr << static_cast<void*>(m->queue.get());
  // The log texts are matched letter by letter, so their spelling here has to stay the same as in
  // the queue.
  EXPECT_EQ(log.Count("serial task queue stop begine: this=" + addr.str() + ", thread="), 1);
  EXPECT_EQ(log.Count(",command_size=1, data_size=1"), 1);
  EXPECT_EQ(log.Count("serial task queue stop success: this=" + addr.str()), 1);
  // A second Stop is allowed: it leaves a line of its own and does not go through the stop again,
  // so the success line still counts 1.
  m->queue->Stop();
  EXPECT_EQ(log.Count("serial task queue stop, is_stopped_ is true, this=" + addr.str()), 1);
  EXPECT_EQ(log.Count("serial task queue stop success"), 1);
}

TEST(SerialTaskQueue, CreationLineAndThreadObjects) {
  LogCapture log;
  auto inline_q = SerialTaskQueue::Create(kTaskQueueThreadInline, "inline_q");
  // The inline queue has a thread object, but no thread stands behind it: there is no load to
  // report, no name and no thread id.
  EXPECT_EQ(inline_q->thread()->BusyPercent(), -1);
  EXPECT_EQ(inline_q->thread()->GetName(), "");
  std::ostringstream want;
  want << "SerialTaskQueue create: this=" << static_cast<void*>(inline_q.get())
       << ", thread=" << static_cast<void*>(inline_q->thread().get()) << ", name=inline_q";
  EXPECT_EQ(log.Count(want.str()), 1);
  EXPECT_EQ(inline_q->ThreadIdText(), "");

  // Modes 0 and 3 without a thread object, and unknown modes, cannot be posted to.
  for (int mode : {0, 3, 7}) {
    auto q = SerialTaskQueue::Create(mode, "no_thread");
    EXPECT_FALSE(q->thread());
    EXPECT_EQ(q->PostTask(MakeTask([] {})), -1) << mode;
    q->Stop();
  }
  // A null task is refused as a bad argument, and so is an idle task on an inline queue, which has
  // no thread that could become idle.
  EXPECT_EQ(inline_q->PostTask(nullptr), kFwErrInvalidArg);
  EXPECT_EQ(inline_q->SetIdleTask([] { return -1; }), kFwErrInvalidArg);
  inline_q->Stop();
}

TEST(SerialTaskQueue, FixedThreadRunsTasksInOrderUnderTheQueueName) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "audio_engine_service18_tid");
  ASSERT_TRUE(q->thread());
  EXPECT_EQ(q->thread()->GetName(), "audio_engine_service18_tid");
  EXPECT_FALSE(q->thread()->ThreadIdText().empty());
  std::vector<int> order;
  std::string name, runner_handle;
  std::thread::id runner;
  std::vector<int> want;
  for (int i = 0; i < 100; ++i) {
    want.push_back(i);
    // The vector needs no lock: one thread writes it, and the test reads it only after Flush has
    // waited for all the tasks.
    q->PostTask(MakeTask([&, i] {
      order.push_back(i);
      if (i == 0) {
        name = ThreadName();
        runner = std::this_thread::get_id();
        // The queue reports its thread as the decimal text of the pthread handle, so the task
        // records its own handle in the same form.
        runner_handle = std::to_string(static_cast<uint64_t>(pthread_self()));
      }
    }));
  }
  q->Flush(true, true);
  EXPECT_EQ(order, want);
  EXPECT_EQ(name, "audio_engine_se");  // the platform keeps 15 bytes
  EXPECT_NE(runner, std::this_thread::get_id());
  // The queue names the thread that runs its tasks.
  EXPECT_EQ(q->ThreadIdText(), runner_handle);
  EXPECT_EQ(q->ThreadIdText(), q->thread()->ThreadIdText());
  q->Stop();
}

TEST(SerialTaskQueue, InlineModeRunsOnThePosterBeforeThePostReturns) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadInline, "inline");
  std::vector<std::string> order;
  std::thread::id ran_on;
  // No synchronization is needed for this part, since the task runs on the calling thread inside
  // PostTask.
  EXPECT_EQ(q->PostTask(MakeTask([&] {
              ran_on = std::this_thread::get_id();
              order.push_back("outer");
              // Posting to the own inline queue from one of its tasks must not deadlock: it
              // runs right after this task, still before the outer post returns.
              EXPECT_EQ(q->PostTask(MakeTask([&] { order.push_back("nested"); })), 0);
              order.push_back("outer_end");
            })),
            0);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  // The nested post returns 0 before its task has run: the drain that is already active picks it
  // up once the outer task is over.
  std::vector<std::string> want = {"outer", "outer_end", "nested"};
  EXPECT_EQ(order, want);

  // A second poster waits for the running drain, then runs whatever is still pending.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::thread first([&] {
    q->PostTask(MakeTask([&] {
      entered.set_value();
      released.wait();
    }));
  });
  // From here on the first thread is inside its task, so the second post meets a drain in
  // progress.
  entered.get_future().wait();
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    q->PostTask(MakeTask([&] { order.push_back("second"); }));
    second_done = true;
  });
  // Waits until the second task is visibly pending behind the blocked one. The flag ends the wait
  // as well if that post has already returned.
  EXPECT_TRUE(WaitFor([&] { return q->GetCommandTaskCount() == 1 || second_done; }));
  release.set_value();
  first.join();
  second.join();
  // The check is on the order alone; either of the two threads may have run the last task.
  EXPECT_EQ(order.back(), "second");
  q->Stop();
}

TEST(SerialTaskQueue, InvokeFromAnotherThreadBlocksUntilTheCallableRan) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "invoke_q");
  std::thread::id ran_on;
  // The result of the callable becomes the result of Invoke. The calls below repeat this for a
  // pointer, for no result and for a string.
  int32_t r = q->Invoke(RTC_FROM_HERE, [&] {
    ran_on = std::this_thread::get_id();
    return 42;
  });
  EXPECT_EQ(r, 42);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  int value = 7;
  int* p = q->Invoke(RTC_FROM_HERE, [&] { return &value; });
  EXPECT_EQ(p, &value);
  bool ran = false;
  q->Invoke(RTC_FROM_HERE, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(q->Invoke(RTC_FROM_HERE, [] { return std::string("text"); }), "text");

  // From the queue's own thread: inline, no task "invoke" queued.
  std::future<int> inner = std::async(std::launch::async, [&] {
    return q->Invoke(RTC_FROM_HERE, [&] {
      const int before = q->GetCommandTaskCount();
      const int nested = q->Invoke(RTC_FROM_HERE, [] { return 5; });
      // Packs two checks into one number: 5 * 10 + 0 = 50. The tens carry the nested result, and
      // the units show that the command count did not change.
      return nested * 10 + (q->GetCommandTaskCount() - before);
    });
  });
  EXPECT_EQ(inner.get(), 50);
  q->Stop();
}

TEST(SerialTaskQueue, InvokeThatDidNotRunReturnsADefinedFailure) {
  auto stopped = SerialTaskQueue::Create(kTaskQueueThreadFixed, "stopped_q");
  stopped->Stop();
  {
    LogCapture log;
    bool ran = false;
    // Without an explicit default the failure value follows the result type: an error code for an
    // integer, null for a pointer and false for a bool. With a fourth way, an argument of 99, the
    // caller chooses the value.
    EXPECT_EQ(stopped->Invoke(RTC_FROM_HERE, [&] { ran = true; return 0; }), kFwErrNoTarget);
    EXPECT_EQ(stopped->Invoke(RTC_FROM_HERE, [&] { ran = true; return &ran; }), nullptr);
    EXPECT_FALSE(stopped->Invoke(RTC_FROM_HERE, [&] { ran = true; return true; }));
    EXPECT_EQ(stopped->Invoke(RTC_FROM_HERE, [&] { ran = true; return 1; }, 99), 99);
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.Count("in SerialTaskQueue::InvokeInternal, state error, is_valid_=0"), 4);
  }

  // A refused post: no wait, no run.
  ManualQueue m;
  auto filler = MakeTask([] {});
  for (size_t i = 0; i < SerialTaskQueue::kCommandLimit; ++i) m.queue->PostTask(filler);
  bool ran = false;
  // The queue is valid but its command lane is full, so the caller gets the -1 of the refused post
  // and not the code for a stopped queue.
  EXPECT_EQ(m.queue->Invoke(RTC_FROM_HERE, [&] { ran = true; return 0; }), -1);
  EXPECT_FALSE(ran);
}

TEST(SerialTaskQueue, StopReleasesAWaitingInvokerWithoutRunningTheCallable) {
  ManualQueue m;
  std::atomic<bool> ran{false};
  // Invoke blocks its caller and nothing pumps the manual thread, so it has to run on a thread of
  // its own.
  auto invoker = std::async(std::launch::async, [&] {
    return m.queue->Invoke(RTC_FROM_HERE, [&] {
      ran = true;
      return 1;
    });
  });
  // Stop may only come once the call is queued; an earlier Stop would test the refusal of a
  // stopped queue instead.
  ASSERT_TRUE(WaitFor([&] { return m.queue->GetCommandTaskCount() == 1; }));
  m.queue->Stop();
  EXPECT_EQ(invoker.get(), kFwErrNoTarget);
  m.thread->RunPending();
  EXPECT_FALSE(ran);
}

TEST(SerialTaskQueue, InlineInvokeCountsACommandAndARunTime) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadInline, "inline_invoke");
  // From another thread on an inline queue the post drains at once: the wait ends at once.
  EXPECT_EQ(q->Invoke(RTC_FROM_HERE, [] { return 3; }), 3);
  // The inner Invoke runs directly, as it is already on the thread that drains the queue, yet it
  // is counted like a posted command. Together with the Invoke above and the outer post that makes
  // 3 posted, 3 done and 3 runs.
  q->PostTask(MakeTask([&] { EXPECT_EQ(q->Invoke(RTC_FROM_HERE, [] { return 4; }), 4); }));
  auto& stats = *q->stats();
  EXPECT_EQ(stats.posted(TaskQueueStats::kCommand), 3);
  EXPECT_EQ(stats.done(TaskQueueStats::kCommand), 3);
  EXPECT_EQ(stats.runs(), 3);
  q->Stop();
}

TEST(SerialTaskQueue, DataOnlyFlushRunsPendingDataWhileCommandsWait) {
  ManualQueue m;
  std::vector<std::string> order;
  // The tag is copied into the task because the parameter ends with this call, while the vector
  // lives as long as the test.
  auto log_task = [&](std::string tag, int kind) {
    return MakeTask([&order, tag] { order.push_back(tag); }, kind);
  };
  for (int i = 1; i <= 5; ++i) m.queue->PostTask(log_task("c" + std::to_string(i), kCoreTaskCommand));
  for (int i = 1; i <= 3; ++i) m.queue->PostTask(log_task("d" + std::to_string(i), kCoreTaskData));

  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    // The first argument stands for the command lane and the second for the data lane, so only
    // data is flushed here.
    m.queue->Flush(false, true);
    flushed = true;
  });
  // The barrier sits behind the three data tasks; the commands were set aside.
  ASSERT_TRUE(WaitFor([&] { return m.queue->GetDataTaskCount() == 4; }));
  EXPECT_EQ(m.queue->GetCommandTaskCount(), 0);
  // Posted during the flush: held, run after the held commands.
  m.queue->PostTask(log_task("c6", kCoreTaskCommand));
  m.queue->PostTask(log_task("d4", kCoreTaskData));
  // Still 4, the three data tasks and the barrier: d4 came after the flush began and is held, so
  // it cannot delay the flush.
  EXPECT_EQ(m.queue->GetDataTaskCount(), 4);
  EXPECT_FALSE(flushed);
  m.thread->RunPending();
  flusher.join();
  // The first run ends with the barrier. After the join the held tasks are back in their lanes, so
  // this run takes c1 to c6 and then d4, commands first as usual.
  m.thread->RunPending();
  std::vector<std::string> want = {"d1", "d2", "d3", "c1", "c2", "c3", "c4", "c5", "c6", "d4"};
  EXPECT_EQ(order, want);
}

TEST(SerialTaskQueue, FlushOfAnIdleQueueReturnsAtOnce) {
  ManualQueue m;
  m.queue->Flush(true, true);
  m.queue->Flush(false, false);
  EXPECT_EQ(m.queue->GetCommandTaskCount(), 0);
  EXPECT_EQ(m.queue->GetDataTaskCount(), 0);
  // No handover to the thread means that no barrier was posted for the empty lanes.
  EXPECT_EQ(m.thread->posts(), 0);
}

TEST(SerialTaskQueue, FlushFromATaskRunsThePendingTasksNested) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "nested_flush");
  std::vector<std::string> order;
  std::promise<void> go, done;
  auto gate = go.get_future().share();
  // The gate keeps this task from flushing until c and d are both pending. On its own thread Flush
  // cannot wait for a barrier, so it runs the pending tasks itself, between the two marks.
  q->PostTask(MakeTask([&] {
    gate.wait();
    order.push_back("flush_begin");
    q->Flush(true, true);
    order.push_back("flush_end");
    done.set_value();
  }));
  q->PostTask(MakeTask([&] { order.push_back("c"); }));
  q->PostTask(MakeTask([&] { order.push_back("d"); }, kCoreTaskData));
  go.set_value();
  done.get_future().wait();
  std::vector<std::string> want = {"flush_begin", "c", "d", "flush_end"};
  EXPECT_EQ(order, want);
  q->Stop();
}

TEST(SerialTaskQueue, OwnFlushDuringAnotherThreadsFlushDoesNotDeadlock) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "double_flush");
  std::promise<void> go;
  auto gate = go.get_future().share();
  std::vector<std::string> order;
  q->PostTask(MakeTask([&] {
    gate.wait();
    q->Flush(true, true);
    order.push_back("inner_flush_done");
  }));
  q->PostTask(MakeTask([&] { order.push_back("pending"); }));
  auto outer = std::async(std::launch::async, [&] { q->Flush(true, true); });
  // The outer flush placed its barrier behind the pending task.
  ASSERT_TRUE(WaitFor([&] { return q->GetCommandTaskCount() == 2; }));
  go.set_value();
  ASSERT_EQ(outer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The inner flush can run the outer barrier and so release the outer flush before the first task
  // has added its last entry. This second flush waits for that entry before the vector is read.
  q->Flush(true, true);
  std::vector<std::string> want = {"pending", "inner_flush_done"};
  EXPECT_EQ(order, want);
  q->Stop();
}

TEST(SerialTaskQueue, FlushReturnsWhenStopDiscardsItsBarrier) {
  ManualQueue m;
  m.queue->PostTask(MakeTask([] {}));
  auto flush = std::async(std::launch::async, [&] { m.queue->Flush(true, true); });
  // The posted task and the barrier make 2; by then the flush is waiting, and nobody runs the
  // manual thread to release it.
  ASSERT_TRUE(WaitFor([&] { return m.queue->GetCommandTaskCount() == 2; }));
  m.queue->Stop();
  EXPECT_EQ(flush.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(SerialTaskQueue, HeldTasksDoNotCountAgainstTheLimits) {
  ManualQueue m;
  m.queue->PostTask(MakeTask([] {}, kCoreTaskData));
  auto flush = std::async(std::launch::async, [&] { m.queue->Flush(true, false); });
  // A command flush sets the data lane aside.
  ASSERT_TRUE(WaitFor([&] { return m.queue->GetCommandTaskCount() == 1; }));
  // The data task still exists but is held, and the count covers only the lane itself.
  EXPECT_EQ(m.queue->GetDataTaskCount(), 0);
  int runs = 0;
  // Posts 266 tasks against a limit of 256. All are accepted, because they go to the held tasks
  // and not to the lane.
  for (size_t i = 0; i < SerialTaskQueue::kDataLimit + 10; ++i) {
    ASSERT_EQ(m.queue->PostTask(MakeTask([&] { ++runs; }, kCoreTaskData)), 0);
  }
  m.thread->RunPending();
  flush.get();
  m.thread->RunPending();
  // The tasks above the limit survive their return to the lane. The data task posted before the
  // flush does not count itself, hence 266 and not 267.
  EXPECT_EQ(runs, static_cast<int>(SerialTaskQueue::kDataLimit + 10));
}

TEST(SerialTaskQueue, AQueueStoppingItselfLeavesNothingBehind) {
  LogCapture log;
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "self_stop");
  std::ostringstream thread_addr;
  // The address is saved as text now, because the object is gone by the time the log is searched
  // for it.
  thread_addr << static_cast<void*>(q->thread().get());
  std::promise<void> stopped;
  SerialTaskQueue* raw = q.get();
  // The task holds the last reference: the queue and its thread object go on their own thread.
  q->PostTask(MakeTask([q, raw, &stopped]() mutable {
    raw->Stop();
    stopped.set_value();
  }));
  // Leaves the reference inside the task as the last one, so the destructors run on the queue's
  // own thread, where it cannot join itself.
  q.reset();
  stopped.get_future().wait();
  // The objects no longer exist at this point, so the end of the thread can be seen only in the
  // log.
  ASSERT_TRUE(WaitFor([&] {
    return log.Count("thread this=" + thread_addr.str() + ", name=self_stop is stop compleate.") == 1;
  }));
  EXPECT_EQ(log.Count("TaskBasePoolThread::PoolThread::Stop() fail. this=" + thread_addr.str()), 1);
  // Stop on the queue's own thread cannot wait for the current task, which is the one calling it;
  // it logs this and returns.
  EXPECT_EQ(log.Count("call WaitCurrentTaskExit in task queue thread , will dead lock!!!"), 1);
}

TEST(SerialTaskQueue, StopFromAnotherThreadFinishesTheRunningTaskOnly) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "stop_while_busy");
  std::promise<void> entered, release;
  auto gate = release.get_future().share();
  std::atomic<int> runs{0};
  q->PostTask(MakeTask([&] {
    entered.set_value();
    gate.wait();
    ++runs;
  }));
  q->PostTask(MakeTask([&] { ++runs; }));
  entered.get_future().wait();
  auto stopper = std::async(std::launch::async, [&] { q->Stop(); });
  // Stop turns the queue invalid before it waits for the running task. Opening the gate only now
  // makes sure that the second task is already out of reach.
  EXPECT_TRUE(WaitFor([&] { return !q->IsValid(); }));
  release.set_value();
  stopper.get();
  // The task that was running completes and counts 1; the one behind it is discarded.
  EXPECT_EQ(runs, 1);
}

TEST(SerialTaskQueue, IdleTaskRunsWhenNothingIsPending) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "idle_q");
  std::atomic<int> calls{0};
  // 0 calls again at once, -1 sleeps until the next post.
  EXPECT_EQ(q->SetIdleTask([&] { return ++calls < 5 ? 0 : -1; }), 0);
  ASSERT_TRUE(WaitFor([&] { return calls == 5; }));
  q->Flush(true, true);  // empty: nothing posted, the thread sleeps on
  q->PostTask(MakeTask([] {}));
  ASSERT_TRUE(WaitFor([&] { return calls == 6; }));
  EXPECT_EQ(q->SetIdleTask(nullptr), 0);
  q->PostTask(MakeTask([] {}));
  q->Flush(true, true);
  // With the idle task removed, another post and a drained queue leave the counter at 6.
  EXPECT_EQ(calls, 6);
  q->Stop();
}

TEST(TaskBaseFixedThread, BusyPercentCoversTheTimeSinceTheLastCall) {
  auto q = SerialTaskQueue::Create(kTaskQueueThreadFixed, "busy_q");
  // The cast holds because the queue was created in the fixed mode, whose thread object is of this
  // type.
  auto* thread = static_cast<TaskBaseFixedThread*>(q->thread().get());
  EXPECT_EQ(thread->BusyPercent(), -1);  // off
  thread->EnableBusyStat(true);
  q->PostTask(MakeTask([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
  q->Flush(true, true);
  // The flush can return before the thread has added the finished task to its busy time, so the
  // test waits for the counter to reach the 20 ms of the sleep.
  ASSERT_TRUE(WaitFor([&] { return thread->busy_time_us() >= 20000; }));
  const int32_t first = thread->BusyPercent();
  EXPECT_GE(first, 0);
  EXPECT_LE(first, 100);
  EXPECT_EQ(thread->BusyPercent(), -1);  // both times cleared, nothing measured since
  q->Stop();
  EXPECT_EQ(thread->Post(q.get()), -1);  // a stopped thread takes nothing
}

}  // namespace
