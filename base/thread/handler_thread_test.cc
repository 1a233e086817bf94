#include "base/thread/handler_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"

namespace {

using namespace std::chrono_literals;

// A task that holds the loop until Open() so that later posts stay queued.
class Gate {
 public:
  std::shared_ptr<HandlerTask> Task() {
    return HandlerTask::Create([this] {
      entered_.set_value();
      opened_.get_future().wait();
    });
  }
  void WaitEntered() { ASSERT_EQ(entered_.get_future().wait_for(5s), std::future_status::ready); }
  void Open() { opened_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> opened_;
};

struct Runner {
  Runner() : thread(std::make_shared<HandlerThread>(true, "test_loop")), runner(thread) {}
  std::shared_ptr<HandlerThread> thread;
  TaskRunner runner;
};

void PostAndWait(const std::shared_ptr<Handler>& handler) {
  handler->Post(HandlerTask::Create([] {}, true));
}

TEST(HandlerThreadTest, TasksRunInPostingOrderOnTheLoopThread) {
  Runner r;
  auto handler = r.runner.GetHandler();
  std::vector<int> order;
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 50; ++i) {
    handler->Post(HandlerTask::Create([&, i] {
      order.push_back(i);
      ids.push_back(std::this_thread::get_id());
    }));
  }
  PostAndWait(handler);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_NE(ids[i], std::this_thread::get_id());
    EXPECT_EQ(ids[i], ids[0]);
  }
}

TEST(HandlerThreadTest, SynchronousPostReturnsAfterTheBodyRan) {
  Runner r;
  auto handler = r.runner.GetHandler();
  for (int i = 0; i < 200; ++i) {
    std::atomic<bool> ran{false};
    auto task = HandlerTask::Create([&] { ran = true; }, true);
    handler->Post(task);
    EXPECT_TRUE(ran.load());
    MutexLock lock(&task->wait_mutex);
    EXPECT_EQ(task->wait_state, HandlerTask::kDone);
    EXPECT_TRUE(task->ran);
  }
}

TEST(HandlerThreadTest, SynchronousPostFromTheLoopThreadRunsInline) {
  Runner r;
  auto handler = r.runner.GetHandler();
  std::atomic<bool> inner{false};
  handler->Post(HandlerTask::Create([&] { handler->Post(HandlerTask::Create([&] { inner = true; }, true)); },
                                    true));
  EXPECT_TRUE(inner.load());
}

TEST(HandlerThreadTest, RemovedTaskNeverRuns) {
  Runner r;
  auto handler = r.runner.GetHandler();
  Gate gate;
  handler->Post(gate.Task());
  gate.WaitEntered();
  std::atomic<int> runs{0};
  auto removed = HandlerTask::Create([&] { runs += 100; });
  auto kept = HandlerTask::Create([&] { runs += 1; });
  handler->Post(removed);
  handler->Post(kept);
  EXPECT_EQ(r.runner.GetLooper()->queue()->Size(), 2u);
  handler->Remove(removed);
  handler->Remove(removed);                        // no longer queued: no change
  handler->Remove(HandlerTask::Create([] {}));     // never posted: no change
  EXPECT_EQ(r.runner.GetLooper()->queue()->Size(), 1u);
  gate.Open();
  PostAndWait(handler);
  EXPECT_EQ(runs.load(), 1);
}

TEST(HandlerThreadTest, QuitDropsQueuedTasksAndReleasesSynchronousPosters) {
  Runner r;
  auto handler = r.runner.GetHandler();
  auto looper = r.runner.GetLooper();
  Gate gate;
  handler->Post(gate.Task());
  gate.WaitEntered();
  std::atomic<int> runs{0};
  handler->Post(HandlerTask::Create([&] { ++runs; }));
  auto sync_task = HandlerTask::Create([&] { ++runs; }, true);
  std::promise<void> sync_posted;
  std::thread poster([&] {
    handler->Post(sync_task);
    sync_posted.set_value();
  });
  // Wait until the synchronous task is queued behind the gate.
  while (looper->queue()->Size() < 2) std::this_thread::yield();
  auto quitter = std::async(std::launch::async, [&] { looper->Quit(); });
  // The dropped synchronous task lets its poster go even before the loop has ended.
  EXPECT_EQ(sync_posted.get_future().wait_for(5s), std::future_status::ready);
  poster.join();
  {
    MutexLock lock(&sync_task->wait_mutex);
    EXPECT_FALSE(sync_task->ran);
  }
  EXPECT_FALSE(looper->HasEnded());
  gate.Open();
  ASSERT_EQ(quitter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(looper->HasEnded());
  // Later posts are dropped, synchronous ones return at once.
  handler->Post(HandlerTask::Create([&] { ++runs; }));
  handler->Post(HandlerTask::Create([&] { ++runs; }, true));
  EXPECT_EQ(runs.load(), 0);
}

TEST(HandlerThreadTest, SequenceIdsCountFromOneAndWrapAt31Bits) {
  MessageQueue queue;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto t = HandlerTask::Create(nullptr);
    queue.Enqueue(t);
    ids.push_back(t->sequence_id);
  }
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
  queue.SetSequenceCounter(2147483646u);
  ids.clear();
  for (int i = 0; i < 3; ++i) {
    auto t = HandlerTask::Create(nullptr);
    queue.Enqueue(t);
    ids.push_back(t->sequence_id);
  }
  EXPECT_EQ(ids, (std::vector<uint64_t>{2147483647u, 0, 1}));
  queue.Quit();
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.Next(), nullptr);
}

TEST(HandlerThreadTest, SecondPrepareKeepsTheFirstLooper) {
  auto registry = LooperRegistry::Get();
  std::thread([&] {
    EXPECT_EQ(Looper::MyLooper(registry), nullptr);
    Looper::Prepare(registry);
    auto first = Looper::MyLooper(registry);
    Looper::Prepare(registry);
    EXPECT_EQ(Looper::MyLooper(registry), first);
    EXPECT_TRUE(first->IsLoopThread());
    Looper::Release(registry);
    EXPECT_EQ(Looper::MyLooper(registry), nullptr);
  }).join();
}

TEST(HandlerThreadTest, TaskRunnerMakesOneHandlerForConcurrentCallers) {
  Runner r;
  std::vector<std::shared_ptr<Handler>> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = r.runner.GetHandler(); });
  for (auto& t : threads) t.join();
  for (auto& h : got) EXPECT_EQ(h, got[0]);
  EXPECT_EQ(got[0]->looper(), r.runner.GetLooper());
}

TEST(HandlerThreadTest, DestroyingAFreshThreadStopsItsLoop) {
  std::vector<std::shared_ptr<Looper>> loopers;
  for (int i = 0; i < 20; ++i) {
    auto detached = std::make_shared<HandlerThread>(true);
    HandlerThread joined(false);
    loopers.push_back(detached->WaitLooper());
    detached.reset();  // right away: the destructor waits for the looper, then quits it
  }
  for (auto& l : loopers) EXPECT_TRUE(l->HasEnded());
}

TEST(HandlerThreadTest, PostWithoutLooperOrTaskDoesNothing) {
  auto handler = std::make_shared<Handler>(nullptr);
  auto task = HandlerTask::Create([] { FAIL(); }, true);
  handler->Post(task);
  handler->Post(nullptr);
  handler->Remove(task);
  SUCCEED();
}

}  // namespace
