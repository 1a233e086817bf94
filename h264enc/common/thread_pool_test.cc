/*
 * Exercises the pointer list directly and the pool through real worker threads. A task's sink,
 * CountingSink, counts the pool's reports and lets the test thread sleep until a count is reached,
 * while an optional Gate holds tasks inside Perform so that a test can pin the workers in a known
 * state. The pool is process-wide, so the tests that use it set the thread count first and give
 * their references back at the end; a reference left over would make the next SetThreadCount
 * return -1.
 */
#include "h264enc/common/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace h264enc {

class EncThreadPoolTestPeer {
 public:
  // A running worker taken off every list, as one that never came back idle.
  static CKestTaskThread* HoldBackWorker(EncThreadPool* pPool) { return pPool->TakeIdleWorker(); }
  // Takes the idle lock because the pool's own threads use the same list while the pool is up.
  static void ReturnWorker(EncThreadPool* pPool, CKestTaskThread* pWorker) {
    EncLockGuard g(pPool->m_cIdleLock);
    pPool->m_pIdleWorkers->PushBack(pWorker);
  }
  // Calls the pool's Teardown directly, for a pool that has stopped being the shared one and that
  // Release therefore no longer reaches.
  static int32_t Teardown(EncThreadPool* pPool) { return pPool->Teardown(); }
};

namespace {

// Counts what the pool reports and lets the test wait for a count.
class CountingSink : public EncTaskSink {
 public:
  int32_t NoteTaskDone(EncTask*) override {
    std::lock_guard<std::mutex> l(m_);
    ++done_;
    // Notified with the mutex held, so a waiter cannot return, and its test destroy the sink,
    // before notify_all has finished with cv_.
    cv_.notify_all();
    return 0;
  }
  int32_t NoteTaskDropped(EncTask*) override {
    std::lock_guard<std::mutex> l(m_);
    ++dropped_;
    cv_.notify_all();
    return 0;
  }
  void WaitDone(int n) {
    std::unique_lock<std::mutex> l(m_);
    // The predicate is tested before sleeping, so reports that arrived before the call are not
    // missed. Counts are cumulative over the sink's life.
    cv_.wait(l, [&] { return done_ >= n; });
  }
  void WaitDropped(int n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return dropped_ >= n; });
  }
  int done() {
    std::lock_guard<std::mutex> l(m_);
    return done_;
  }
  int dropped() {
    std::lock_guard<std::mutex> l(m_);
    return dropped_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int done_ = 0;
  int dropped_ = 0;
};

// Holds every task that runs until opened, and counts the ones that started.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> l(m_);
    // Counted before blocking, so WaitStarted(n) returning means that n tasks have occupied a
    // worker. Once open_ is set it stays set, and later tasks pass straight through.
    ++started_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void WaitStarted(int n) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return started_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  int started() {
    std::lock_guard<std::mutex> l(m_);
    return started_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int started_ = 0;
  bool open_ = false;
};

class TestTask : public EncTask {
 public:
  TestTask(EncTaskSink* pSink, Gate* pGate) : EncTask(pSink), gate_(pGate) {}
  int32_t Perform() override {
    // PR_GET_NAME writes at most 16 bytes with the terminator. The expected name has 15 characters
    // and so fits without being cut.
    char aName[17] = {};
    prctl(PR_GET_NAME, aName);
    thread_name_ = aName;
    if (gate_ != nullptr) gate_->Pass();
    // A plain int: the worker writes it before the sink is told, and the test reads it after
    // waiting on that sink, whose mutex orders the two.
    ++runs_;
    return 0;
  }
  int32_t Kind() const override { return 0; }
  std::string thread_name_;
  int runs_ = 0;

 private:
  Gate* gate_;
};

TEST(EncPtrListTest, KeepsOrderAcrossGrowthAndRefusesDuplicates) {
  EncPtrList list(true);
  // 130 entries force two growths, from 50 nodes to 100 and then to 200, so order must survive
  // both.
  std::vector<int> values(130);
  for (int& v : values) ASSERT_TRUE(list.PushBack(&v));
  EXPECT_EQ(list.Size(), 130);
  EXPECT_FALSE(list.PushBack(&values[77]));
  EXPECT_EQ(list.Size(), 130);
  EXPECT_TRUE(list.Erase(&values[0]));
  EXPECT_TRUE(list.Erase(&values[64]));
  EXPECT_FALSE(list.Erase(&values[64]));
  EXPECT_EQ(list.At(0), &values[1]);
  // With values 0 and 64 erased, index 62 holds value 63 and index 63 holds value 65. 128 entries
  // remain, so index 128 is the first one out of range.
  EXPECT_EQ(list.At(63), &values[65]);
  EXPECT_EQ(list.At(128), nullptr);
  // An erased pointer no longer counts as a duplicate; it comes back at the tail, not at its old
  // place.
  ASSERT_TRUE(list.PushBack(&values[0]));
  EXPECT_EQ(list.At(128), &values[0]);
  EXPECT_EQ(list.PopFront(), &values[1]);

  EncPtrList plain(false);
  ASSERT_TRUE(plain.PushBack(&values[3]));
  EXPECT_TRUE(plain.PushBack(&values[3]));
  EXPECT_EQ(plain.Size(), 2);
}

TEST(EncThreadPoolTest, ThreadCountBelowOneBecomesOneAndIsFixedWhileHeld) {
  ASSERT_EQ(EncThreadPool::SetThreadCount(0), 0);
  EXPECT_EQ(EncThreadPool::ThreadCount(), 1);
  EncThreadPool* pPool = EncThreadPool::Acquire();
  ASSERT_NE(pPool, nullptr);
  EXPECT_EQ(EncThreadPool::SetThreadCount(3), -1);
  EXPECT_EQ(EncThreadPool::ThreadCount(), 1);
  // A second holder shares the same pool.
  EXPECT_EQ(EncThreadPool::Acquire(), pPool);
  EncThreadPool::Release();
  // Only one of the two references has been given back, so the count is still fixed.
  EXPECT_EQ(EncThreadPool::SetThreadCount(3), -1);

  CountingSink sink;
  // The vector copies one prototype task, so all copies share its sink and gate pointers.
  std::vector<TestTask> tasks(5, TestTask(&sink, nullptr));
  for (TestTask& t : tasks) EXPECT_EQ(pPool->Queue(&t), 0);
  sink.WaitDone(5);
  EncThreadPool::Release();
  EXPECT_EQ(EncThreadPool::SetThreadCount(3), 0);
  EXPECT_EQ(EncThreadPool::ThreadCount(), 3);
}

TEST(EncThreadPoolTest, ManyTasksOnFourWorkersAllComplete) {
  ASSERT_EQ(EncThreadPool::SetThreadCount(4), 0);
  EncThreadPool* pPool = EncThreadPool::Acquire();
  ASSERT_NE(pPool, nullptr);
  CountingSink sink;
  std::vector<TestTask> tasks(200, TestTask(&sink, nullptr));
  for (TestTask& t : tasks) EXPECT_EQ(pPool->Queue(&t), 0);
  sink.WaitDone(200);
  EncThreadPool::Release();
  EXPECT_EQ(sink.done(), 200);
  EXPECT_EQ(sink.dropped(), 0);
  for (const TestTask& t : tasks) {
    // The total of 200 alone could hide one task run twice and another not at all; the count in
    // each task rules that out.
    EXPECT_EQ(t.runs_, 1);
    EXPECT_EQ(t.thread_name_, "CKestTaskThread");
  }
}

TEST(EncThreadPoolTest, TasksBeyondTheWorkersWaitForAnIdleOne) {
  ASSERT_EQ(EncThreadPool::SetThreadCount(4), 0);
  EncThreadPool* pPool = EncThreadPool::Acquire();
  ASSERT_NE(pPool, nullptr);
  CountingSink sink;
  Gate gate;
  std::vector<TestTask> tasks(8, TestTask(&sink, &gate));
  for (TestTask& t : tasks) EXPECT_EQ(pPool->Queue(&t), 0);
  gate.WaitStarted(4);
  // The four workers are held: nothing else can have started.
  EXPECT_EQ(gate.started(), 4);
  EXPECT_EQ(sink.done(), 0);
  gate.Open();
  sink.WaitDone(8);
  EncThreadPool::Release();
  for (const TestTask& t : tasks) EXPECT_EQ(t.runs_, 1);
}

TEST(EncThreadPoolTest, ATaskThatCannotBeQueuedIsCountedOff) {
  ASSERT_EQ(EncThreadPool::SetThreadCount(2), 0);
  EncThreadPool* pPool = EncThreadPool::Acquire();
  ASSERT_NE(pPool, nullptr);
  CountingSink sink;
  Gate gate;
  std::vector<TestTask> busy(2, TestTask(&sink, &gate));
  for (TestTask& t : busy) ASSERT_EQ(pPool->Queue(&t), 0);
  // Both workers must be blocked before the third task is queued. Otherwise one could take it off
  // the waiting list, and the second Queue would not meet a duplicate.
  gate.WaitStarted(2);
  TestTask waiting(&sink, &gate);
  EXPECT_EQ(pPool->Queue(&waiting), 0);
  // Already waiting: refused, and its sink hears of it at once.
  EXPECT_EQ(pPool->Queue(&waiting), -1);
  EXPECT_EQ(sink.dropped(), 1);
  gate.Open();
  // Three completions: the two busy tasks and the one accepted queueing of the waiting task. The
  // refused call shows up only in dropped().
  sink.WaitDone(3);
  EncThreadPool::Release();
  EXPECT_EQ(waiting.runs_, 1);
  EXPECT_EQ(sink.done(), 3);
}

TEST(EncThreadPoolTest, ReleaseDropsWaitingTasksAndWaitsForRunningOnes) {
  ASSERT_EQ(EncThreadPool::SetThreadCount(4), 0);
  EncThreadPool* pPool = EncThreadPool::Acquire();
  ASSERT_NE(pPool, nullptr);
  CountingSink sink;
  Gate gate;
  std::vector<TestTask> tasks(7, TestTask(&sink, &gate));
  for (TestTask& t : tasks) ASSERT_EQ(pPool->Queue(&t), 0);
  gate.WaitStarted(4);
  // Release waits for the running tasks, and those wait for the gate that this thread opens, so
  // calling it here would deadlock.
  std::thread releaser([] { EncThreadPool::Release(); });
  // Four of the seven tasks hold the workers, which leaves three to drop. The gate stays shut
  // until they are dropped, so that no freed worker can run one of them first.
  sink.WaitDropped(3);
  EXPECT_EQ(sink.done(), 0);
  gate.Open();
  releaser.join();
  EXPECT_EQ(sink.done(), 4);
  EXPECT_EQ(sink.dropped(), 3);
  // The pool is gone: the count can change again and a new pool comes up.
  EXPECT_EQ(EncThreadPool::SetThreadCount(1), 0);
  ASSERT_NE(EncThreadPool::Acquire(), nullptr);
  EncThreadPool::Release();
}

TEST(EncThreadPoolTest, APoolWhoseTeardownFailsIsKeptForItsRunningWorkers) {
  ASSERT_EQ(EncThreadPool::SetThreadCount(2), 0);
  EncThreadPool* pOld = EncThreadPool::Acquire();
  ASSERT_NE(pOld, nullptr);
  // With one of the two workers on no list, teardown can find only the other.
  CKestTaskThread* pHeld = EncThreadPoolTestPeer::HoldBackWorker(pOld);
  ASSERT_NE(pHeld, nullptr);
  EncThreadPool::Release();
  // Teardown could not account for every worker: nothing was stopped or freed.
  EXPECT_TRUE(pHeld->IsRunning());
  CountingSink sink;
  TestTask late(&sink, nullptr);
  EXPECT_EQ(pOld->Queue(&late), 0);
  sink.WaitDone(1);
  EXPECT_EQ(late.runs_, 1);

  // The failed pool is no longer the shared one: the count is free and a fresh pool comes up.
  EXPECT_EQ(EncThreadPool::SetThreadCount(1), 0);
  EncThreadPool* pNew = EncThreadPool::Acquire();
  ASSERT_NE(pNew, nullptr);
  EXPECT_NE(pNew, pOld);
  TestTask fresh(&sink, nullptr);
  EXPECT_EQ(pNew->Queue(&fresh), 0);
  // The sink has already counted the old pool's task, so the new pool's task brings the count to
  // 2.
  sink.WaitDone(2);
  EncThreadPool::Release();
  EXPECT_EQ(sink.dropped(), 0);

  // With the worker back the old pool tears down as usual.
  EncThreadPoolTestPeer::ReturnWorker(pOld, pHeld);
  EXPECT_EQ(EncThreadPoolTestPeer::Teardown(pOld), 0);
  delete pOld;
  EXPECT_EQ(EncThreadPool::SetThreadCount(4), 0);
}

TEST(EncThreadPoolTest, AWorkerThatDoesNotRunRefusesTasks) {
  // There is no pool behind this worker. The null sink is acceptable only because both assignments
  // are refused and no task reaches Work.
  CKestTaskThread worker(nullptr);
  TestTask task(nullptr, nullptr);
  EXPECT_EQ(worker.AssignTask(&task), -1);
  ASSERT_EQ(worker.Start(), 0);
  EXPECT_TRUE(worker.IsRunning());
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.AssignTask(&task), -1);
}

}  // namespace
}  // namespace h264enc
