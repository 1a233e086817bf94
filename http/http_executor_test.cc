#include "http/http_executor.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/task/task_test_util.h"
#include "http/http_test_util.h"

namespace {

using http_test::FakeNet;
using task_test::FakeClock;
using task_test::WaitFor;

constexpr int64_t kMinuteMs = 60 * 1000;

std::shared_ptr<HttpRequestData> Get(const std::string& url, int32_t priority = 1) {
  auto d = std::make_shared<HttpRequestData>();
  d->url = url;
  d->priority = priority;
  return d;
}

class PoolTest : public testing::Test {
 protected:
  void SetUp() override { clock_.SetMillis(1000); }
  void TearDown() override { net_->ReleaseAll(); }

  std::shared_ptr<HttpCall> Submit(const std::string& url, int32_t priority = 1) {
    auto call = pool_->Submit(Get(url, priority));
    EXPECT_TRUE(call);
    return call;
  }
  // The clock moves only by hand; idle workers look at it again when woken.
  void Advance(int64_t ms) {
    clock_.AdvanceMillis(ms);
    pool_->WakeWorkersForTesting();
  }

  http_test::ScopedRecordingStatManager stats_;
  FakeClock clock_;
  std::shared_ptr<FakeNet> net_ = std::make_shared<FakeNet>();
  std::unique_ptr<HttpPoolExecutor> pool_ = std::make_unique<HttpPoolExecutor>(http_test::FakeFactory(net_), &clock_);
};

TEST_F(PoolTest, WorkersStartOnlyWhenTheQueueIsAtLeastAsLongAsTheWorkerList) {
  EXPECT_EQ(pool_->LiveWorkerCount(), 0u);
  net_->Hold("h://a/1");
  net_->Hold("h://a/2");
  auto c1 = Submit("h://a/1");
  EXPECT_EQ(pool_->StartedWorkerCount(), 1);
  ASSERT_TRUE(net_->WaitStarted("h://a/1"));
  EXPECT_EQ(pool_->QueueLength(), 0u);

  auto c2 = Submit("h://a/2");
  EXPECT_EQ(pool_->StartedWorkerCount(), 1) << "one worker, nothing queued before";
  EXPECT_EQ(pool_->QueueLength(), 1u);

  auto c3 = Submit("h://a/3");
  EXPECT_EQ(pool_->StartedWorkerCount(), 2) << "one queued call for one worker";
  ASSERT_TRUE(net_->WaitStarted("h://a/2")) << "the second worker serves the earlier call first";

  for (int i = 4; i < 8; ++i) Submit("h://a/" + std::to_string(i));
  EXPECT_EQ(pool_->StartedWorkerCount(), 2) << "the limit";
  EXPECT_EQ(pool_->LiveWorkerCount(), 2u);
  EXPECT_EQ(pool_->PeakWorkerCount(), 2u);

  net_->ReleaseAll();
  for (auto& c : {c1, c2, c3}) EXPECT_TRUE(c->Wait(5000));
  ASSERT_TRUE(WaitFor([&] { return pool_->QueueLength() == 0 && stats_->Stats().size() == 7; }));
  EXPECT_EQ(net_->made(), 2) << "one transport per worker";
}

TEST_F(PoolTest, EqualScoresGoInSubmissionOrder) {
  pool_->SetMaxThreads(1);
  net_->Hold("h://a/0");
  Submit("h://a/0");
  ASSERT_TRUE(net_->WaitStarted("h://a/0"));
  std::shared_ptr<HttpCall> last;
  for (const char* u : {"h://b/1", "h://c/2", "h://d/3", "h://e/4"}) last = Submit(u);
  net_->Release("h://a/0");
  ASSERT_TRUE(last->Wait(5000));
  EXPECT_EQ(net_->Started(), (std::vector<std::string>{"h://a/0", "h://b/1", "h://c/2", "h://d/3", "h://e/4"}));
}

TEST_F(PoolTest, ScoresFavourPriorityAgeAndTheLastHost) {
  pool_->SetMaxThreads(1);
  const int64_t t0 = 1000LL * 1000000;
  auto fresh = [&](int32_t priority, const std::string& url) {
    auto c = std::make_shared<HttpCall>(1, Get(url, priority));
    c->SetQueueInfo(t0, 0);
    return c;
  };
  const struct {
    int32_t priority;
    int64_t waited_ms;
    std::string last_host;
    int32_t score;
  } cases[] = {
      {0, 0, "", 10},
      {1, 0, "", 0},
      {2, 0, "", -10},
      {5, 0, "", 0},
      {1, kMinuteMs - 1, "", 0},
      {1, kMinuteMs, "", 3},
      {2, 7 * kMinuteMs, "", 11},
      {2, 4 * kMinuteMs, "", 2},
      {1, 0, "h:1", 6},
      {1, 0, "h:2", 0},
      {0, 2 * kMinuteMs, "h:1", 22},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pool_->Score(fresh(c.priority, "https://h:1/p"), c.last_host, t0 + c.waited_ms * 1000000), c.score)
        << c.priority << " " << c.waited_ms << " " << c.last_host;
  }

  // End to end: a low-priority call queued seven minutes ago beats a fresh high-priority one,
  // and after six minutes it does not.
  for (int64_t minutes : {7, 6}) {
    const std::string tag = std::to_string(minutes);
    net_->Hold("h://busy/" + tag);
    Submit("h://busy/" + tag);
    ASSERT_TRUE(net_->WaitStarted("h://busy/" + tag));
    auto low = Submit("h://low/" + tag, 2);
    clock_.AdvanceMillis(minutes * kMinuteMs);
    auto high = Submit("h://high/" + tag, 0);
    net_->Release("h://busy/" + tag);
    ASSERT_TRUE(low->Wait(5000) && high->Wait(5000));
    auto started = net_->Started();
    auto pos = [&](const std::string& u) { return std::find(started.begin(), started.end(), u) - started.begin(); };
    if (minutes == 7) {
      EXPECT_LT(pos("h://low/7"), pos("h://high/7"));
    } else {
      EXPECT_GT(pos("h://low/6"), pos("h://high/6"));
    }
  }
}

TEST_F(PoolTest, AWorkerKeepsToItsHostWhileTheQueueHoldsMoreForIt) {
  pool_->SetMaxThreads(1);
  net_->Hold("https://a/0");
  Submit("https://a/0");
  ASSERT_TRUE(net_->WaitStarted("https://a/0"));
  auto other = Submit("https://b/1");
  auto same = Submit("https://a/2");
  net_->Release("https://a/0");
  ASSERT_TRUE(other->Wait(5000) && same->Wait(5000));
  EXPECT_EQ(net_->Started(), (std::vector<std::string>{"https://a/0", "https://a/2", "https://b/1"}));
}

TEST_F(PoolTest, QueueTimeAndLengthComeFromTheClock) {
  pool_->SetMaxThreads(1);
  net_->Hold("h://a/0");
  Submit("h://a/0");
  ASSERT_TRUE(net_->WaitStarted("h://a/0"));
  auto b = Submit("h://a/1");
  clock_.AdvanceMillis(1500);
  auto c = Submit("h://a/2");
  clock_.AdvanceMillis(250);
  net_->Release("h://a/0");
  ASSERT_TRUE(b->Wait(5000) && c->Wait(5000));
  EXPECT_EQ(b->response()->metrics->queue_ms, 1750);
  EXPECT_EQ(b->response()->metrics->queue_length, 0);
  EXPECT_EQ(c->response()->metrics->queue_ms, 250);
  EXPECT_EQ(c->response()->metrics->queue_length, 1);
}

TEST_F(PoolTest, AnIdleWorkerLeavesAfterFiveMinutesAndTheNextSubmissionStartsAnother) {
  auto a = Submit("h://a/1");
  ASSERT_TRUE(a->Wait(5000));
  ASSERT_TRUE(WaitFor([&] { return pool_->IdleWorkerCount() == 1; }));
  Advance(299 * 1000);
  EXPECT_EQ(pool_->LiveWorkerCount(), 1u);
  Advance(1000);
  ASSERT_TRUE(WaitFor([&] { return pool_->LiveWorkerCount() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return net_->destroyed() == 1; })) << "the leaving worker drops its transport";

  auto b = Submit("h://a/2");
  EXPECT_EQ(pool_->StartedWorkerCount(), 2);
  EXPECT_TRUE(b->Wait(5000));
}

TEST_F(PoolTest, ACallSubmittedAsTheLastWorkerTimesOutIsServed) {
  auto a = Submit("h://a/1");
  ASSERT_TRUE(a->Wait(5000));
  ASSERT_TRUE(WaitFor([&] { return pool_->IdleWorkerCount() == 1; }));
  // The idle deadline has passed, but the worker has not looked yet when the call arrives.
  clock_.AdvanceMillis(301 * 1000);
  auto b = Submit("h://a/2");
  EXPECT_TRUE(b->Wait(5000)) << "stranded in the queue";
  EXPECT_EQ(b->state(), 2);
}

TEST_F(PoolTest, SetMaxThreadsRetiresWorkersAfterTheirCurrentRequest) {
  net_->Hold("h://a/1");
  net_->Hold("h://a/2");
  Submit("h://a/1");
  ASSERT_TRUE(net_->WaitStarted("h://a/1"));
  Submit("h://a/2");
  Submit("h://a/3");  // starts the second worker, which takes a/2
  ASSERT_TRUE(net_->WaitStarted("h://a/2"));
  ASSERT_EQ(pool_->LiveWorkerCount(), 2u);

  pool_->SetMaxThreads(0);
  EXPECT_EQ(pool_->GetMaxThreads(), 2);
  pool_->SetMaxThreads(1);
  EXPECT_EQ(pool_->GetMaxThreads(), 1);
  EXPECT_EQ(pool_->LiveWorkerCount(), 1u);

  net_->Release("h://a/2");  // the retired worker finishes its request, then leaves
  ASSERT_TRUE(WaitFor([&] { return net_->destroyed() == 1; }));
  net_->Release("h://a/1");
  std::vector<std::shared_ptr<HttpCall>> more;
  for (int i = 4; i < 8; ++i) more.push_back(Submit("h://a/" + std::to_string(i)));
  for (auto& c : more) EXPECT_TRUE(c->Wait(5000));
  EXPECT_EQ(pool_->StartedWorkerCount(), 2);
  EXPECT_EQ(pool_->LiveWorkerCount(), 1u);
}

TEST_F(PoolTest, ACancelledCallStillRunsAndOnlyCompletes) {
  pool_->SetMaxThreads(1);
  net_->Hold("h://a/0");
  Submit("h://a/0");
  ASSERT_TRUE(net_->WaitStarted("h://a/0"));
  auto b = Submit("h://a/1");
  bool success = false;
  std::atomic<bool> complete{false};
  b->OnSuccess([&](auto&, auto&) { success = true; })->OnComplete([&](auto&, auto&) { complete = true; });
  EXPECT_TRUE(b->Cancel());
  EXPECT_TRUE(b->Wait(0));
  net_->Release("h://a/0");
  ASSERT_TRUE(WaitFor([&] { return complete.load(); }));
  EXPECT_FALSE(success);
  EXPECT_EQ(b->state(), 4);
  EXPECT_TRUE(net_->WaitStarted("h://a/1"));
}

TEST_F(PoolTest, DestructionCancelsRunningAndQueuedCallsAndJoinsTheWorkers) {
  pool_->SetMaxThreads(1);
  net_->Hold("h://a/0");
  auto running = Submit("h://a/0");
  ASSERT_TRUE(net_->WaitStarted("h://a/0"));
  auto queued = Submit("h://a/1");
  std::thread destroyer([&] { pool_.reset(); });
  EXPECT_TRUE(running->Wait(5000));
  EXPECT_TRUE(queued->Wait(5000));
  net_->ReleaseAll();
  destroyer.join();
  EXPECT_EQ(running->state(), 4);
  EXPECT_EQ(queued->state(), 4);
  EXPECT_EQ(net_->destroyed(), 1);
}

TEST_F(PoolTest, AWorkerRetriesWithinTheBudgetAndReportsOnce) {
  int attempts = 0;
  net_->SetResponder([&](const HttpRequestData&) { return FakeNet::Status(++attempts < 3 ? -4 : 200); });
  auto data = Get("https://h/p");
  data->retry_budget = 5;
  auto call = pool_->Submit(data);
  ASSERT_TRUE(call->Wait(5000));
  EXPECT_EQ(call->state(), 2);
  EXPECT_EQ(attempts, 3);
  ASSERT_TRUE(stats_->WaitCount(1));
  const auto report = stats_->Stats()[0];
  EXPECT_EQ(report.metrics.at("rtc"), 2);
  EXPECT_EQ(report.metrics.at("tti"), 15);
  EXPECT_EQ(report.dimensions.at("rs"), "200");
  EXPECT_EQ(report.dimensions.at("pri"), "1");
  EXPECT_EQ(stats_->Stats().size(), 1u);
}

TEST_F(PoolTest, ANullRequestIsRefused) {
  EXPECT_EQ(pool_->Submit(nullptr), nullptr);
}

// Attempts: the status script, the retry budget, and what the call ends with.
TEST(HttpAttempts, RetriesOnlyRetryableStatusesWithinTheBudget) {
  const struct {
    int32_t budget;
    std::vector<int64_t> script;
    int64_t final_status;
    size_t attempts;
    bool succeeded;
  } cases[] = {
      {0, {-1, 200}, -1, 1, false},
      {2, {-1, -4, 200}, 200, 3, true},
      {2, {-1, -1, -1, 200}, -1, 3, false},
      {2, {304}, 304, 1, false},
      {2, {404}, 404, 1, false},
      {2, {500}, 500, 1, false},
      {3, {-3, 200}, -3, 1, false},
      {1, {600, 200}, 200, 2, true},
      {1, {999, 1000}, 1000, 2, false},
      {2, {150, 204}, 204, 2, true},
      {2, {299}, 299, 1, true},
  };
  for (const auto& c : cases) {
    http_test::ScopedRecordingStatManager stats;
    auto net = std::make_shared<FakeNet>();
    size_t n = 0;
    net->SetResponder([&](const HttpRequestData&) {
      auto r = FakeNet::Status(c.script[std::min(n, c.script.size() - 1)]);
      ++n;
      return r;
    });
    HttpSyncExecutor sync(http_test::FakeFactory(net));
    auto data = Get("https://h/p");
    data->retry_budget = c.budget;
    auto call = sync.Submit(data);
    ASSERT_TRUE(call);
    EXPECT_EQ(n, c.attempts) << c.budget << " " << c.script[0];
    EXPECT_EQ(call->state(), c.succeeded ? 2 : 3) << c.script[0];
    EXPECT_EQ(call->response()->status, c.final_status);
    if (!c.succeeded) {
      EXPECT_EQ(call->error_code(), c.final_status);
    }
    const HttpMetrics& m = *call->response()->metrics;
    EXPECT_EQ(m.retry_count, static_cast<int32_t>(c.attempts - 1));
    EXPECT_EQ(m.total_ms, static_cast<int64_t>(5 * c.attempts)) << "timings summed over the attempts";
    EXPECT_EQ(m.response_ms, static_cast<int64_t>(2 * c.attempts));
    EXPECT_EQ(m.queue_ms, -1) << "the synchronous executor has no queue";
    EXPECT_EQ(data->retry_budget, c.budget) << "the request keeps its budget";
    ASSERT_EQ(stats->Stats().size(), 1u);
    EXPECT_EQ(stats->Stats()[0].dimensions.count("pri"), 0u);
  }
}

TEST(HttpSyncExecutor, RunsOnItsThreadOnlyAndHasNoThreads) {
  auto net = std::make_shared<FakeNet>();
  HttpSyncExecutor sync(http_test::FakeFactory(net));
  sync.SetMaxThreads(5);
  EXPECT_EQ(sync.GetMaxThreads(), 0);
  std::shared_ptr<HttpCall> other = std::make_shared<HttpCall>(0, nullptr);
  std::thread([&] { other = sync.Submit(Get("https://h/p")); }).join();
  EXPECT_EQ(other, nullptr);
  auto a = sync.Submit(Get("https://h/p"));
  auto b = sync.Submit(Get("https://h/q"));
  ASSERT_TRUE(a && b);
  EXPECT_LT(a->id(), b->id());
  EXPECT_EQ(a->id(), 2);
  EXPECT_EQ(net->made(), 1);
}

TEST(HttpSyncExecutor, WithoutATransportEveryRequestFailsAsUninitialised) {
  HttpSyncExecutor sync([] { return std::unique_ptr<HttpTransport>(); });
  auto call = sync.Submit(Get("https://h/p"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->state(), 3);
  EXPECT_EQ(call->error_code(), -10);
  EXPECT_EQ(call->response()->message, "Uninit transport");
}

}  // namespace
