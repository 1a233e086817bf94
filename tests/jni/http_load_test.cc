// A thousand requests from several threads through the process client and the Java transport
// against a loopback server that stalls some and fails others.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/task/task_test_util.h"
#include "http/http_client.h"
#include "http/http_executor.h"
#include "http/http_test_util.h"
#include "sdk/jni_env.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/harness/jvm.h"

namespace {

// 8 * 125 gives the 1000 requests on which the totals at the end depend. Changing either number
// changes those totals.
constexpr int kThreads = 8;
constexpr int kPerThread = 125;

enum Kind { kOk, kFail, kStall };

// Every 125th request stalls past its read time-out, every 20th fails.
Kind KindOf(int i) {
  // Below 1000 this picks 7, 132, up to 882, which makes 8, and the next line picks 3, 23, up to
  // 983, which makes 50. The two never meet: the first leaves 2 when divided by 5, the second 3.
  // That leaves 942 to succeed.
  if (i % 125 == 7) return kStall;
  if (i % 20 == 3) return kFail;
  return kOk;
}

TEST(HttpLoad, AThousandRequestsAllFinishWithinTheirTimeOutsAndTheWorkerLimit) {
  JNIEnv* env = pxne::test::Env();
  base_test::TempDir dir;
  jobject context = pxne::test::NewContext(env, nullptr, dir.path(), dir.path());
  JniGlobalCache::CacheContext(env, context);
  env->DeleteLocalRef(context);
  http_test::LoopbackServer server;
  ASSERT_TRUE(server.ok());
  // Workers report after their callbacks: the manager outlives them.
  auto* stats = new http_test::RecordingStatManager();
  SetGlobalStatManager(stats);

  auto client = HttpClient::GetInstance();
  // The limit and the peak are read from the pool type, so another kind of executor ends the test
  // here.
  auto* pool = dynamic_cast<HttpPoolExecutor*>(client->executor().get());
  ASSERT_TRUE(pool);

  // Sized in advance, so each thread appends only to its own inner vector and no lock is needed.
  std::vector<std::vector<std::shared_ptr<HttpCall>>> calls(kThreads);
  std::atomic<int> callbacks{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        const int i = t * kPerThread + k;
        std::string path = "/echo?i=" + std::to_string(i);
        if (KindOf(i) == kStall) path = "/stall/1500?i=" + std::to_string(i);
        if (KindOf(i) == kFail) path = "/status/500?i=" + std::to_string(i);
        auto call = client->NewRequest(kHttpGet, server.Url("http", path))
                        ->SetConnectTimeout(1)
                        ->SetReadTimeout(1)
                        ->SetBizId("load")
                        ->Execute();
        // A lost call is not dereferenced here; it shows up as a short list in the size check
        // after the join.
        if (!call) continue;
        // Captures the counter by reference, so the test must not end before the last callback.
        // The wait for 1000 below sees to that.
        call->OnComplete([&](auto&, auto&) { ++callbacks; });
        calls[t].push_back(call);
      }
    });
  }
  // Joining first makes the lists complete and visible to this thread before it reads them.
  for (auto& s : submitters) s.join();

  int ok = 0, failed = 0, timed_out = 0;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(calls[t].size(), static_cast<size_t>(kPerThread));
    for (int k = 0; k < kPerThread; ++k) {
      const int i = t * kPerThread + k;
      auto& call = calls[t][k];
      ASSERT_TRUE(call->Wait()) << "request " << i << " stranded";
      const int64_t status = call->response()->status;
      switch (KindOf(i)) {
        case kOk:
          EXPECT_EQ(status, 200) << i << " " << call->response()->message;
          ok += status == 200;
          break;
        case kFail:
          EXPECT_EQ(status, 500) << i;
          failed += status == 500;
          break;
        case kStall:
          EXPECT_EQ(status, -4) << i << " " << call->response()->message;
          // The comparison adds 1 or 0, so a wrong status also shows in the total.
          timed_out += status == -4;
          break;
      }
      EXPECT_EQ(call->state(), status == 200 ? HttpCall::kSucceeded : HttpCall::kFailed);
    }
  }
  EXPECT_EQ(ok, 942);
  EXPECT_EQ(failed, 50);
  EXPECT_EQ(timed_out, 8);
  EXPECT_LE(pool->PeakWorkerCount(), static_cast<size_t>(pool->GetMaxThreads()));
  EXPECT_EQ(pool->QueueLength(), 0u);
  // Statistics and callbacks may come after Wait has returned, so both are waited for.
  EXPECT_TRUE(stats->WaitCount(1000, 20000));
  EXPECT_TRUE(task_test::WaitFor([&] { return callbacks.load() == 1000; }, 20000));
  size_t load_reports = 0;
  // count guards at, which throws on a missing key.
  for (auto& s : stats->Stats()) load_reports += s.dimensions.count("bid") && s.dimensions.at("bid") == "load";
  EXPECT_EQ(load_reports, 1000u);
}

}  // namespace
