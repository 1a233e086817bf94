/*
 * Runs the task manager on real worker threads with a slice coder that only records its calls, so
 * scheduling, buffer slots and error reporting are checked without coding a picture. A test builds
 * a context, sets up a manager on it, runs layer 0 and then compares the record, the error word
 * and the slots. The coder and the test meet in one shared record whose condition variable can
 * hold workers inside a slice, which makes overlap and cancellation repeatable. The worker pool is
 * shared by the whole process, so managers have to be torn down before a later test can choose its
 * own thread count.
 */
#include "h264enc/core/task_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/encoder_test_util.h"

namespace h264enc {
namespace {

using h264enc_test::CapturingLogger;

// A context with just what the task manager reads.
struct TaskContext {
  explicit TaskContext(int32_t iThreads, uint32_t uiMode = SM_FIXEDSLCNUM_SLICE, uint32_t uiSlices = 4,
                       bool bLoadBalancing = false)
      : sLog(LOG_LEVEL_WARNING) {
    FillDefaultCodingParam(&sParam);
    sParam.iMultipleThreadIdc = static_cast<uint16_t>(iThreads);
    sParam.bLoadBalancing = bLoadBalancing;
    for (SSpatialLayerParam& l : sParam.sSpatialLayers) {
      l.sSliceArgument.uiSliceMode = uiMode;
      l.sSliceArgument.uiSliceNum = uiSlices;
    }
    sCtx.sLogCtx = *sLog.Header();
    sCtx.pSvcParam = &sParam;
    // sCtx points into sParam of the same object, so a TaskContext must stay where it was built
    // and outlive the manager set up on it.
    sCtx.iActiveThreadsNum = iThreads;
    sCtx.eSliceType = I_SLICE;
  }
  CapturingLogger sLog;
  SKestSvcCodingParam sParam;
  EncoderContext sCtx{};
};

// Records which slices were coded and, while asked to, holds the workers.
struct CoderRecord {
  // Guards slices, held and hold. fail_slice is read without it and so is changed only between
  // runs.
  std::mutex m;
  std::condition_variable cv;
  std::multiset<int32_t> slices;
  std::atomic<int32_t> concurrent{0};
  std::atomic<int32_t> max_concurrent{0};
  int32_t fail_slice = -1;
  bool hold = false;
  // Counts slices that have entered the coder and never goes down. While hold is set no slice can
  // leave, so it then equals the number inside at once.
  int32_t held = 0;
};
// SliceCoderFunc is a plain function pointer with no user argument, so the coder has to find its
// record through a global.
CoderRecord* g_pRecord = nullptr;

int32_t RecordingCoder(EncoderContext*, int32_t iThreadIdx, int32_t iSliceIdx, int32_t* pSize) {
  CoderRecord& r = *g_pRecord;
  const int32_t c = ++r.concurrent;
  int32_t m = r.max_concurrent.load();
  // A failed exchange reloads m, so the maximum never moves backwards. With c = 3 and m = 2, if
  // another worker stores 4 first, the exchange fails, m becomes 4 and the loop ends.
  while (c > m && !r.max_concurrent.compare_exchange_weak(m, c)) {
  }
  EXPECT_GE(iThreadIdx, 0);
  EXPECT_LT(iThreadIdx, kSliceBufferSlots);
  {
    std::unique_lock<std::mutex> l(r.m);
    r.slices.insert(iSliceIdx);
    ++r.held;
    // Wakes the test thread waiting on held. Held workers sleep on the same condition variable, so
    // waking just one thread could pick a worker and leave the test asleep.
    r.cv.notify_all();
    r.cv.wait(l, [&] { return !r.hold; });
  }
  *pSize = 100 + iSliceIdx;
  --r.concurrent;
  // The slice is recorded before it fails, so a failing slice still appears in slices.
  return iSliceIdx == r.fail_slice ? ENC_RETURN_MEMOVERFLOWFOUND : ENC_RETURN_SUCCESS;
}

class TaskManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_pRecord = &record_; }
  void TearDown() override { g_pRecord = nullptr; }
  CoderRecord record_;
};

TEST_F(TaskManagerTest, EverySliceOfTheLayerIsCodedBeforeRunTasksReturns) {
  TaskContext t(4, SM_FIXEDSLCNUM_SLICE, 8);
  EncTaskManager* pManager = CreateTaskManager(&t.sCtx);
  ASSERT_NE(pManager, nullptr);
  pManager->SetSliceCoder(RecordingCoder);
  EXPECT_EQ(pManager->TaskCount(0), 8);
  // The same eight tasks serve all three pictures, giving 24 records, three per slice. Eight
  // slices share four slots, so the later ones depend on earlier ones giving theirs back.
  for (int32_t iPicture = 0; iPicture < 3; ++iPicture) {
    ASSERT_EQ(pManager->PrepareLayer(0), 0);
    EXPECT_EQ(pManager->RunTasks(kSliceEncodingTask), 0);
  }
  EXPECT_EQ(record_.slices.size(), 24u);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(record_.slices.count(i), 3u) << i;
  EXPECT_LE(record_.max_concurrent.load(), 4);
  EXPECT_EQ(t.sCtx.iEncoderError, 0);
  for (int32_t i = 0; i < kSliceBufferSlots; ++i) EXPECT_FALSE(pManager->BufferSlots().InUse(i));
  DestroyTaskManager(&pManager);
  EXPECT_EQ(pManager, nullptr);
  EXPECT_EQ(EncThreadPool::SetThreadCount(4), 0) << "the pool was not released";
}

TEST_F(TaskManagerTest, TaskKindsFollowTheSliceModeAndLoadBalancing) {
  // Three slices against two threads shows where the task count comes from: fixed mode gives one
  // task per slice, 3, and size-limited mode one per thread, 2.
  struct Case {
    uint32_t uiMode;
    bool bBalance;
    int32_t iThreads;
    int32_t iExpectedTasks;
  } cases[] = {
      {SM_FIXEDSLCNUM_SLICE, false, 2, 3},
      {SM_FIXEDSLCNUM_SLICE, true, 2, 3},
      {SM_SIZELIMITED_SLICE, false, 2, 2},
  };
  for (const Case& c : cases) {
    TaskContext t(c.iThreads, c.uiMode, 3, c.bBalance);
    EncTaskManager* pManager = CreateTaskManager(&t.sCtx);
    ASSERT_NE(pManager, nullptr);
    ASSERT_EQ(pManager->TaskCount(0), c.iExpectedTasks);
    EncTask* pTask = pManager->Task(kSliceEncodingTask, 0, 0);
    if (c.uiMode == SM_SIZELIMITED_SLICE) {
      EXPECT_NE(dynamic_cast<CKestConstrainedSizeSlicingEncodingTask*>(pTask), nullptr);
    } else if (c.bBalance) {
      EXPECT_NE(dynamic_cast<CKestLoadBalancingSlicingEncodingTask*>(pTask), nullptr);
      // The size-limited task derives from the load-balancing one and would pass the cast above
      // too; only this check tells them apart.
      EXPECT_EQ(dynamic_cast<CKestConstrainedSizeSlicingEncodingTask*>(pTask), nullptr);
    } else {
      EXPECT_EQ(dynamic_cast<CKestLoadBalancingSlicingEncodingTask*>(pTask), nullptr);
    }
    EXPECT_EQ(pManager->Task(kMbMapUpdateTask, 0, 0)->Kind(), kMbMapUpdateTask);
    EXPECT_EQ(pTask->Kind(), kSliceEncodingTask);
    DestroyTaskManager(&pManager);
  }
}

TEST_F(TaskManagerTest, ALayerWithoutTasksReturnsAtOnce) {
  TaskContext t(2, SM_FIXEDSLCNUM_SLICE, 0);
  EncTaskManager* pManager = CreateTaskManager(&t.sCtx);
  ASSERT_NE(pManager, nullptr);
  pManager->SetSliceCoder(RecordingCoder);
  ASSERT_EQ(pManager->PrepareLayer(0), 0);
  // With no tasks, no worker will ever report, so waiting for a report here would block forever.
  EXPECT_EQ(pManager->RunTasks(kSliceEncodingTask), 0);
  EXPECT_TRUE(record_.slices.empty());
  DestroyTaskManager(&pManager);
}

TEST_F(TaskManagerTest, ASecondEncoderWithAnotherCountSharesTheRunningPool) {
  TaskContext first(4);
  EncTaskManager* pFirst = CreateTaskManager(&first.sCtx);
  ASSERT_NE(pFirst, nullptr);
  TaskContext second(2, SM_FIXEDSLCNUM_SLICE, 4);
  EncTaskManager* pSecond = CreateTaskManager(&second.sCtx);
  ASSERT_NE(pSecond, nullptr);
  EXPECT_EQ(second.sLog.sCapture.Count("Set Thread Num to 2 did not succeed, current thread num in use: 4"), 1)
      << second.sLog.sCapture.All();
  EXPECT_EQ(pSecond->PoolThreadCount(), 4);
  // Four slices of the second encoder run at once on the first one's four workers.
  pSecond->SetSliceCoder(RecordingCoder);
  record_.hold = true;
  // RunTasks blocks its caller until the slices finish, so it needs its own thread while this one
  // lifts the hold. Held reaches 4 only if four workers are inside the coder together; a pool of
  // two would stop at 2.
  std::thread runner([&] { EXPECT_EQ(pSecond->RunTasks(kSliceEncodingTask), 0); });
  {
    std::unique_lock<std::mutex> l(record_.m);
    record_.cv.wait(l, [&] { return record_.held == 4; });
    record_.hold = false;
    record_.cv.notify_all();
  }
  runner.join();
  DestroyTaskManager(&pSecond);
  DestroyTaskManager(&pFirst);
}

TEST_F(TaskManagerTest, FailuresReachTheErrorWordAndGiveTheBufferBack) {
  TaskContext t(2, SM_FIXEDSLCNUM_SLICE, 4);
  EncTaskManager* pManager = CreateTaskManager(&t.sCtx);
  ASSERT_NE(pManager, nullptr);

  // No coder yet: every slice fails at its start. The buffers still come back, so that later
  // pictures can claim them, and the failure is not lost.
  for (int32_t iPicture = 0; iPicture < 3; ++iPicture) {
    t.sCtx.iEncoderError = 0;
    // The result of RunTasks says whether the tasks were run, not whether they succeeded. Coding
    // failures show only in the error word.
    EXPECT_EQ(pManager->RunTasks(kSliceEncodingTask), 0);
    EXPECT_EQ(t.sCtx.iEncoderError, ENC_RETURN_UNEXPECTED);
    for (int32_t i = 0; i < kSliceBufferSlots; ++i) EXPECT_FALSE(pManager->BufferSlots().InUse(i));
  }

  pManager->SetSliceCoder(RecordingCoder);
  t.sCtx.iEncoderError = 0;
  record_.fail_slice = 2;
  EXPECT_EQ(pManager->RunTasks(kSliceEncodingTask), 0);
  EXPECT_EQ(t.sCtx.iEncoderError, ENC_RETURN_MEMOVERFLOWFOUND);
  EXPECT_TRUE(t.sLog.sCapture.Has("WriteSliceBs not successful"));
  for (int32_t i = 0; i < kSliceBufferSlots; ++i) EXPECT_FALSE(pManager->BufferSlots().InUse(i));

  // Failures are ORed into the error word, so without this reset the last picture's code would
  // still be there after a clean run.
  t.sCtx.iEncoderError = 0;
  record_.fail_slice = -1;
  EXPECT_EQ(pManager->RunTasks(kSliceEncodingTask), 0);
  EXPECT_EQ(t.sCtx.iEncoderError, 0);
  DestroyTaskManager(&pManager);
}

TEST_F(TaskManagerTest, WithEveryBufferTakenASliceFailsWithTheWarning) {
  TaskContext t(1, SM_FIXEDSLCNUM_SLICE, 1);
  EncTaskManager* pManager = CreateTaskManager(&t.sCtx);
  ASSERT_NE(pManager, nullptr);
  pManager->SetSliceCoder(RecordingCoder);
  // Claims on an unused set come out in order, 0 to 3. The test keeps all four, so the single
  // slice fails before it reaches the coder.
  for (int32_t i = 0; i < kSliceBufferSlots; ++i) ASSERT_EQ(pManager->BufferSlots().Claim(), i);
  EXPECT_EQ(pManager->RunTasks(kSliceEncodingTask), 0);
  EXPECT_EQ(t.sCtx.iEncoderError, ENC_RETURN_UNEXPECTED);
  EXPECT_TRUE(t.sLog.sCapture.Has("Cannot find available thread for m_iSliceIdx = 0"));
  EXPECT_TRUE(record_.slices.empty());
  DestroyTaskManager(&pManager);
}

// Lets a test see how many of the running list's tasks have not reported yet.
class ProbedManager : public EncTaskManager {
 public:
  int32_t Waiting() const { return m_iWaitCount.load(); }
  // Tasks no worker has taken yet, whereas Waiting also counts running ones: with slice 0 held and
  // two behind it, Queued is 2 and Waiting is 3. Needs Setup first, as m_pPool starts null.
  int32_t Queued() const { return m_pPool->WaitingTaskCount(); }
};

TEST_F(TaskManagerTest, TheLastReleaseCountsCancelledTasksAsFinished) {
  // One worker, held by slice 0; slices 1 and 2 wait for it.
  TaskContext t(1, SM_FIXEDSLCNUM_SLICE, 3);
  ProbedManager sManager;
  ASSERT_EQ(sManager.Setup(&t.sCtx), 0);
  sManager.SetSliceCoder(RecordingCoder);
  record_.hold = true;
  int32_t iRunResult = -1;
  std::thread runner([&] { iRunResult = sManager.RunTasks(kSliceEncodingTask); });
  {
    std::unique_lock<std::mutex> l(record_.m);
    record_.cv.wait(l, [&] { return record_.held == 1; });
  }
  // Slice 0 can start before the others are queued; a release before then finds nothing to cancel.
  while (sManager.Queued() != 2) std::this_thread::yield();
  // The manager's hold is the last one: its release cancels the waiting slices and then waits
  // for the running one.
  std::thread releaser([] { EncThreadPool::Release(); });
  while (sManager.Waiting() != 1) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> l(record_.m);
    // Lifted only once the wait count has dropped from 3 to 1. Any earlier, the worker could
    // finish slice 0 and start slice 1 before it was cancelled. Joining the releaser before this
    // point would hang, as its release waits for slice 0.
    record_.hold = false;
    record_.cv.notify_all();
  }
  releaser.join();
  runner.join();
  // The encoding thread was released, and the picture fails instead of missing two slices.
  EXPECT_EQ(iRunResult, ENC_RETURN_UNEXPECTED);
  EXPECT_EQ(t.sCtx.iEncoderError, ENC_RETURN_UNEXPECTED);
  EXPECT_EQ(record_.slices, std::multiset<int32_t>({0}));
  // The pool was already released from outside the manager, so this teardown runs after that
  // release, and the pool must still accept a new thread count.
  sManager.Teardown();
  EXPECT_EQ(EncThreadPool::SetThreadCount(4), 0);
}

}  // namespace
}  // namespace h264enc
