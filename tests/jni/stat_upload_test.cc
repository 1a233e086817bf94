// Statistics records reach the loopback log service with short-term credentials fetched from
// the loopback credential service, both over HTTPS through the Java transport. The credential
// server checks the request's authenticator and parameter order; the log server checks the
// signature made with the fetched secret.
#include <gtest/gtest.h>

#include <sstream>

#include "base/thread/handler_thread.h"
#include "sdk/jni_env.h"
#include "stat/upload/stat_strategy.h"
#include "stat/upload/sts_token.h"
#include "stat/upload/sts_token_manager.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/fixtures/logsvc/stat_services.h"
#include "tests/harness/jvm.h"

namespace {

using logsvc_test::LogServiceServer;

// Test values, never real ones.
constexpr char kClientSecret[] = "test-secret-0002";
constexpr char kKeySecret[] = "live-key-secret";

struct StsRequest {
  bool auth_ok = false, order_ok = false;
  int reply = 0;
};

std::vector<StsRequest> StsRequests(const std::string& path) {
  std::vector<StsRequest> out;
  std::istringstream in(base_test::ReadBytes(path));
  std::string line;
  while (std::getline(in, line)) {
    rapidjson::Document d;
    if (d.Parse(line.c_str()).HasParseError() || !d.IsObject()) continue;
    out.push_back({d["auth_ok"].GetBool(), d["order_ok"].GetBool(), d["reply"].GetInt()});
  }
  return out;
}

TEST(StatUploadJniTest, RecordsArriveWithFetchedCredentials) {
  JNIEnv* env = pxne::test::Env();
  http_test::TestCa ca("pxne stat ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  ASSERT_TRUE(http_test::TrustInJava(env, ca));

  base_test::TempDir cache_dir;
  logsvc_test::LoopbackStatServices services(ca, "live", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  LogServiceServer& logs = services.logs();
  auto runner = std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "stat_upload_jni"));
  {
    // A wrong secret first: the service refuses, and after the retries nothing is left pending.
    SetStsClientSecret("wrong-secret-000");
    auto sts_manager = std::make_shared<StsTokenManager>("client-9", "biz", "", nullptr, runner);
    std::atomic<int> failed{0};
    sts_manager->RegisterCallbacks([](StsTokenData*) {}, [&](int32_t) { ++failed; });
    sts_manager->RequestStsTokenData([](StsTokenData*) {}, [](int32_t) {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (failed.load() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(failed.load(), 1);
    auto requests = StsRequests(services.sts_dir().File("requests.jsonl"));
    ASSERT_EQ(requests.size(), 4u);
    for (auto& r : requests) {
      EXPECT_TRUE(r.order_ok);
      EXPECT_FALSE(r.auth_ok);
      EXPECT_EQ(r.reply, 403);
    }
  }

  SetStsClientSecret(kClientSecret);
  StatConfig config;
  config.businessType = "biz";
  config.kvrEndPoint = logs.Endpoint();
  config.kvrProject = LogServiceServer::kProject;
  config.kvrLogStore = "stat";
  config.useHttpsProtocol = true;
  auto sts_manager = std::make_shared<StsTokenManager>("client-9", "biz", "", nullptr, runner);
  std::mutex mutex;
  std::vector<int64_t> seqs;
  {
    auto retry = std::make_shared<RetryStatStrategy>(config, sts_manager, DefaultStatStrategyConfig(0, 1, 1), nullptr,
                                                     cache_dir.path());
    auto high = std::make_shared<StatStrategy>(config, sts_manager, DefaultStatStrategyConfig(1, 1, 1), nullptr);
    high->SetRetryStrategy(retry);
    high->SetTaskRunner(runner);
    high->SetUploadResultCallback([&](int32_t, int64_t seq, bool all) {
      std::lock_guard<std::mutex> l(mutex);
      if (!all) seqs.push_back(seq);
    });
    for (int i = 1; i <= 6; ++i)
      high->AddRecord({{"event_id", "101"}, {"stat_log_seq", std::to_string(i)}, {"v", "a b"}});
    ASSERT_TRUE(logs.WaitPosts(1, 30000));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> l(mutex);
        if (!seqs.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    high.reset();
    retry.reset();
  }
  runner->GetLooper()->Quit();

  auto requests = StsRequests(services.sts_dir().File("requests.jsonl"));
  ASSERT_GE(requests.size(), 5u);
  EXPECT_TRUE(requests[4].auth_ok && requests[4].order_ok);
  EXPECT_EQ(requests[4].reply, 200);

  auto posts = logs.Posts();
  ASSERT_GE(posts.size(), 1u);
  EXPECT_TRUE(posts[0].sig_ok && posts[0].md5_ok && posts[0].raw_ok);
  EXPECT_EQ(posts[0].key_id, "live-key-id");
  EXPECT_EQ(posts[0].Header("x-hpz-security-token"), "live-token");
  ASSERT_EQ(posts[0].logs.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    std::map<std::string, std::string> contents(posts[0].logs[i].contents.begin(), posts[0].logs[i].contents.end());
    EXPECT_EQ(contents["stat_log_seq"], std::to_string(i + 1));
    EXPECT_EQ(contents["v"], "a b");
  }
  std::lock_guard<std::mutex> l(mutex);
  EXPECT_EQ(seqs, std::vector<int64_t>{6});
}

}  // namespace
