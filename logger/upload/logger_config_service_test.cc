// The remote logger configuration: replies encrypted by openssl, the request as it leaves, the
// white lists and sampling rule of a reply, and its failures.
#include "logger/upload/logger_config_service.h"

#include <gtest/gtest.h>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "host/log/host_logcat.h"
#include "http/http_client.h"
#include "http/http_executor.h"
#include "http/http_test_util.h"
#include "logger/upload/log_upload_controller.h"
#include "logger/upload/log_upload_service.h"
#include "logger/upload/log_upload_test_util.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// Test values, never real ones.
constexpr char kPrefix[] = "tstprefix0";
constexpr char kIv[] = "test-iv-16-bytes";
constexpr char kNonce[] = "n0nce6";
constexpr char kHost[] = "config.test.invalid";
constexpr int64_t k2026010112 = 1767268800;  // 2026-01-01 12:00 UTC
constexpr int64_t k2026030508 = 1772697600;

using upload_test::Hex;

// Base64 of AES-128-CBC of plain under the prefix and nonce, by openssl.
std::string Encrypt(const std::string& plain, const std::string& nonce = kNonce, const std::string& flags = "") {
  std::string out = upload_test::OpensslEncrypt(plain, std::string(kPrefix) + nonce, kIv, flags);
  EXPECT_FALSE(out.empty());
  return out;
}

std::string Reply(const std::string& payload, const std::string& code = "0", const std::string& nonce = kNonce) {
  return "{\"code\":" + code + ",\"nonce\":\"" + nonce + "\",\"config\":\"" + Encrypt(payload, nonce) + "\"}";
}

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override {
    SetLoggerConfigKeyPrefix(kPrefix);
    SetLoggerConfigIv(kIv);
    SetLoggerConfigServiceHost(kHost);
    net_ = std::make_shared<http_test::FakeNet>();
    SetLoggerConfigHttpClient(
        HttpClient::CreateWithExecutor("", std::make_shared<HttpPoolExecutor>(http_test::FakeFactory(net_))));
    service_.SetObserver([this](bool ok) {
      MutexLock lock(&mutex_);
      outcomes_.push_back(ok);
      cv_.NotifyAll();
    });
  }
  void TearDown() override {
    net_->ReleaseAll();
    SetLoggerConfigHttpClient(nullptr);
  }
  void Answer(int status, const std::string& body) {
    net_->SetResponder([status, body](const HttpRequestData& request) {
      auto r = http_test::FakeNet::Status(status);
      r->body = body;
      MutexLock lock(&seen_mutex());
      seen().push_back(request);
      return r;
    });
  }
  static Mutex& seen_mutex() {
    static Mutex m;
    return m;
  }
  static std::vector<HttpRequestData>& seen() {
    static std::vector<HttpRequestData> s;
    return s;
  }
  // Requests and waits for the observer.
  bool Ask(const std::string& uuid = "u-1") {
    LoggerConfigRequest r;
    r.uuid = uuid;
    size_t before;
    {
      MutexLock lock(&mutex_);
      before = outcomes_.size();
    }
    service_.Request(r);
    EXPECT_TRUE(WaitOutcomes([&](const std::vector<bool>& o) { return o.size() > before; }));
    MutexLock lock(&mutex_);
    return outcomes_.size() > before && outcomes_.back();
  }
  // Waits up to ten seconds for the observer's outcomes to satisfy done.
  bool WaitOutcomes(const std::function<bool(const std::vector<bool>&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MutexLock lock(&mutex_);
    bool waiting = true;
    while (waiting && !done(outcomes_)) waiting = cv_.WaitUntil(&lock, deadline);
    return done(outcomes_);
  }

  std::shared_ptr<http_test::FakeNet> net_;
  LoggerConfigService service_;
  Mutex mutex_;
  CondVar cv_;
  std::vector<bool> outcomes_ PXNE_GUARDED_BY(mutex_);
};

TEST(ConfigDecrypt, OpensslCiphertextAndItsFailures) {
  SetLoggerConfigKeyPrefix(kPrefix);
  SetLoggerConfigIv(kIv);
  int code = 99;
  const std::string plain = "{\"sdk_config\":{}}";
  EXPECT_EQ(DecryptConfig(Encrypt(plain), kNonce, &code), plain);
  EXPECT_EQ(code, 0);
  // A whole block of padding.
  EXPECT_EQ(DecryptConfig(Encrypt("0123456789abcdef"), kNonce, &code), "0123456789abcdef");
  // Text up to the first zero byte.
  EXPECT_EQ(DecryptConfig(Encrypt(std::string("ab\0cd", 5)), kNonce, &code), "ab");

  struct Case {
    const char* what;
    std::string text;
    std::string nonce;
    int code;
  } cases[] = {
      {"five-character nonce", Encrypt(plain), "n0nce", -1},
      {"24 bytes", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3", kNonce, -1},
      {"no base64", "***", kNonce, -2},
      {"empty", "", kNonce, -2},
      {"padding byte 0", Encrypt(std::string(16, '\0'), kNonce, "-nopad"), kNonce, -1},
      {"padding byte 17", Encrypt(std::string(15, 'a') + "\x11", kNonce, "-nopad"), kNonce, -1},
  };
  for (const auto& c : cases) {
    code = 99;
    EXPECT_EQ(DecryptConfig(c.text, c.nonce, &code), "") << c.what;
    EXPECT_EQ(code, c.code) << c.what;
  }
  // Another nonce makes another key: the padding no longer holds, or the text is noise.
  EXPECT_NE(DecryptConfig(Encrypt(plain), "other6", &code), plain);
  // Without the shared settings nothing is read.
  SetLoggerConfigIv("");
  EXPECT_EQ(DecryptConfig(Encrypt(plain), kNonce, &code), "");
  EXPECT_EQ(code, -1);
  SetLoggerConfigIv(kIv);
  SetLoggerConfigKeyPrefix("short");
  EXPECT_EQ(DecryptConfig(Encrypt(plain), kNonce, &code), "");
  SetLoggerConfigKeyPrefix(kPrefix);
}

TEST(ConfigText, SplitAndJson) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitString("a,b,,c", ','), (V{"a", "b", "", "c"}));
  EXPECT_EQ(SplitString("a,b,", ','), (V{"a", "b,"}));
  EXPECT_EQ(SplitString(",", ','), (V{","}));
  EXPECT_EQ(SplitString("", ','), V{});
  EXPECT_EQ(SplitString("abc", ','), V{"abc"});
  EXPECT_EQ(ParamsToJson({{"b", "2"}, {"a", "q\"\\"}}), "{\"a\":\"q\\\"\\\\\",\"b\":\"2\"}");
  uint8_t good[] = {1, 2, 3, 3, 3, 3};
  size_t n = sizeof(good);
  EXPECT_TRUE(Pkcs7Unpad(good, &n));
  EXPECT_EQ(n, 3u);
  uint8_t too_long[] = {5, 5};
  n = 2;
  EXPECT_FALSE(Pkcs7Unpad(too_long, &n));
  // Against the published FNV-1a 64 values.
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}

TEST_F(ConfigTest, TheRequestIsAJsonPostOfTenKeysInOrder) {
  Answer(200, Reply("{\"sdk_config\":{}}"));
  LoggerConfigRequest r{"app", "1.2", "clipra", "3.4", "android", "14", "Pixel", "brand", "cpu", "uuid-9"};
  service_.Request(r);
  ASSERT_TRUE(net_->WaitStarted(std::string("https://") + kHost + "/configservice/v1/getZelLoggerConfig"));
  ASSERT_TRUE(WaitOutcomes([](const std::vector<bool>& o) { return !o.empty(); }));
  MutexLock lock(&seen_mutex());
  ASSERT_EQ(seen().size(), 1u);
  const HttpRequestData& sent = seen()[0];
  EXPECT_EQ(sent.method, kHttpPost);
  EXPECT_EQ(sent.headers.at("Accept"), "*/*");
  EXPECT_EQ(sent.connect_timeout_s, 30);
  EXPECT_EQ(sent.read_timeout_s, 30);
  EXPECT_EQ(sent.body,
            "{\"appid\":\"app\",\"appver\":\"1.2\",\"brand_name\":\"brand\",\"cpu_type\":\"cpu\","
            "\"device_name\":\"Pixel\",\"os_name\":\"android\",\"os_version\":\"14\",\"sdk_version\":\"3.4\","
            "\"sdkname\":\"clipra\",\"uuid\":\"uuid-9\"}");
  // The finished call is not kept.
  EXPECT_EQ(JsonPostSender::GetInstance()->PendingCount(), 0u);
}

TEST_F(ConfigTest, OneRequestInFlightAtATime) {
  Answer(200, Reply("{\"sdk_config\":{}}"));
  const std::string url = std::string("https://") + kHost + "/configservice/v1/getZelLoggerConfig";
  net_->Hold(url);
  LoggerConfigRequest r;
  service_.Request(r);
  ASSERT_TRUE(net_->WaitStarted(url));
  service_.Request(r);  // dropped
  EXPECT_TRUE(service_.InFlight());
  net_->Release(url);
  ASSERT_TRUE(WaitOutcomes([](const std::vector<bool>& o) { return o.size() == 1; }));
  EXPECT_FALSE(service_.InFlight());
  EXPECT_EQ(net_->Started().size(), 1u);
  EXPECT_TRUE(Ask());  // sent again after the reply
  EXPECT_EQ(net_->Started().size(), 2u);
}

TEST_F(ConfigTest, NoCallMeansNoFlightLeftBehind) {
  SetLoggerConfigServiceHost("");
  EXPECT_FALSE(Ask());
  EXPECT_FALSE(service_.InFlight());
  EXPECT_TRUE(net_->Started().empty());
  SetLoggerConfigServiceHost(kHost);
  Answer(200, Reply("{\"sdk_config\":{}}"));
  EXPECT_TRUE(Ask());
}

TEST_F(ConfigTest, BadRepliesFail) {
  const std::string good = "{\"sdk_config\":{}}";
  struct Case {
    const char* what;
    int status;
    std::string body;
  } cases[] = {
      {"http 500", 500, Reply(good)},
      {"not json", 200, "code=0"},
      {"code 1", 200, Reply(good, "1")},
      {"code as text", 200, Reply(good, "\"0\"")},
      {"no code", 200, "{\"nonce\":\"n0nce6\",\"config\":\"" + Encrypt(good) + "\"}"},
      {"nonce of five", 200, "{\"code\":0,\"nonce\":\"n0nce\",\"config\":\"" + Encrypt(good) + "\"}"},
      {"plain text not json", 200, Reply("not json")},
      {"no sdk_config", 200, Reply("{\"other\":{}}")},
      {"sdk_config not an object", 200, Reply("{\"sdk_config\":\"x\"}")},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    EXPECT_FALSE(Ask()) << c.what;
    EXPECT_FALSE(service_.InFlight()) << c.what;
  }
  EXPECT_TRUE(service_.GetResult().empty());
}

TEST_F(ConfigTest, WhiteListsAndSamplingBecomeModuleEntries) {
  // Modules by name: 3 "fenta", 5 "marlo", 0 "common".
  const std::string payload =
      "{\"sdk_config\":{"
      "\"fenta_uuid_list\":\"u-1|t1|p1|b1|2026010112|3,|t2|||2026030508|1,other|t3|||2026010112|1,five|a|b|c|d\","
      "\"marlo_uuid_list\":\"other|x|||2026010112|2\","
      "\"common_uuid_list\":7,"
      "\"biz_sample\":\"marlo,nosuch,common|1|2026030508|24\"}}";
  Answer(200, Reply(payload));
  ASSERT_TRUE(Ask("u-1"));
  std::vector<RemoteLogModuleConfig> result = service_.GetResult();
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].module, 3);
  ASSERT_EQ(result[0].items.size(), 2u);  // "other" dropped, five fields skipped
  EXPECT_EQ(result[0].items[0].install_uuid, "u-1");
  EXPECT_EQ(result[0].items[0].traceid, "t1");
  EXPECT_EQ(result[0].items[0].p_sesid, "p1");
  EXPECT_EQ(result[0].items[0].b_sesid, "b1");
  EXPECT_EQ(result[0].items[0].end, k2026010112);
  EXPECT_EQ(result[0].items[0].start, k2026010112 - 3 * 3600);
  EXPECT_EQ(result[0].start, k2026010112 - 3 * 3600);
  EXPECT_EQ(result[0].end, k2026030508);
  // Sampled with rate 1: each named module, one item of empty strings over the window.
  EXPECT_EQ(result[1].module, 5);
  EXPECT_EQ(result[2].module, 0);
  for (int i : {1, 2}) {
    ASSERT_EQ(result[i].items.size(), 1u);
    EXPECT_EQ(result[i].items[0].install_uuid, "");
    EXPECT_EQ(result[i].start, k2026030508 - 24 * 3600);
    EXPECT_EQ(result[i].end, k2026030508);
    EXPECT_EQ(result[i].items[0].end, k2026030508);
  }
  EXPECT_EQ(service_.GetModuleItems().size(), 8u);

  // Without a request uuid every item is kept and the sampling rule is not applied.
  ASSERT_TRUE(Ask(""));
  result = service_.GetResult();
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].items.size(), 3u);
  EXPECT_EQ(result[1].module, 5);
  EXPECT_EQ(result[1].items[0].install_uuid, "other");

  // A reply without a module's key empties its list.
  Answer(200, Reply("{\"sdk_config\":{\"marlo_uuid_list\":\"|x|||2026010112|2\"}}"));
  ASSERT_TRUE(Ask("u-1"));
  result = service_.GetResult();
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].module, 5);
}

TEST_F(ConfigTest, SamplingSelectsOneInstallationInN) {
  const std::string uuid = "install-7";
  const uint32_t n = 5;
  const uint32_t hit = static_cast<uint32_t>(Fnv1a64(uuid) % n);
  struct Case {
    const char* rule;
    uint32_t draw;
    size_t entries;
  } cases[] = {
      {"vexlo|5|2026030508|2", hit, 1},
      {"vexlo|5|2026030508|2", hit + 1, 0},
      {"vexlo|5|2026030508|2", hit + n, 1},
      {"vexlo|0|2026030508|2", hit, 0},  // rate 0
      {"vexlo|5|2026030508", hit, 0},    // three fields
      {"|5|2026030508|2", hit, 0},       // no module
  };
  for (const auto& c : cases) {
    service_.SetRandomSource([d = c.draw] { return d; });
    Answer(200, Reply(std::string("{\"sdk_config\":{\"biz_sample\":\"") + c.rule + "\"}}"));
    ASSERT_TRUE(Ask(uuid)) << c.rule;
    EXPECT_EQ(service_.GetResult().size(), c.entries) << c.rule << " draw " << c.draw;
  }
}

// A reply's white list reaches the controller as a "white" task, which uploads the matching
// directory of this process.
TEST_F(ConfigTest, AReplyBecomesWhiteUploadTasks) {
  base_test::TempDir logs;
  ZelLoggerManager::GetInstance()->GetConfig()->SetLogDirectory(logs.path());
  auto log = std::make_shared<upload_test::StatLog>();
  ZelLoggerManager::GetInstance()->SetStatManagerFactory(std::make_shared<upload_test::FakeFactory>(log));
  ZelLogHistoryRecord record;
  record.install_uuid = "u-1";
  record.business_session_id = "bs";
  const std::string wanted = upload_test::MakeSessionDir(3, k2026010112 - 60, {{"wanted"}}, record);
  record.business_session_id = "other";
  const std::string unwanted = upload_test::MakeSessionDir(3, k2026010112 - 30, {{"unwanted"}}, record);
  Answer(200, Reply("{\"sdk_config\":{\"fenta_uuid_list\":\"u-1|||bs|2026010112|1\"}}"));

  // The process's service, which the observer reads.
  LoggerConfigService* service = RemoteLogConfig::GetInstance();
  service->SetObserver(&LogUploadService::OnRemoteConfig);
  LoggerConfigRequest r;
  r.uuid = "u-1";
  service->Request(r);
  ASSERT_TRUE(log->WaitFor([&] { return !FileUtil::Exists(wanted); }));
  ASSERT_TRUE(log->WaitFor([&] { return !LogUploadController::GetInstance()->IsLoopRunning(); }));
  EXPECT_EQ(log->Lines(), std::vector<std::string>{"wanted"});
  EXPECT_TRUE(FileUtil::Exists(unwanted));
  EXPECT_EQ(log->Records().front().Get("task_type"), "white");
  EXPECT_EQ(log->Records().front().Get("task_white_filter"),
            "[u-1||bs||" + std::to_string(k2026010112 - 3600) + "|" + std::to_string(k2026010112) + ",]");
  ZelLoggerManager::GetInstance()->SetStatManagerFactory(nullptr);
}

// Every module logging at the most verbose level through a good fetch and failing ones: the key
// prefix, the IV and the key made from them never appear in the log output, in any of the forms
// the tests use.
TEST_F(ConfigTest, TheKeyPrefixAndIvNeverReachTheLog) {
  for (int module = 0; module < kZelLogModuleCount; ++module) {
    ZelLogSetModuleEnabled(module, true);
    ZelLogSetModuleLevel(module, kZelLogVerbose);
  }
  const size_t mark = HostLogcatMark();
  ZelLogPrintf(kZelLogInfo, 0, __FILE__, __LINE__, "ConfigTest", "probe of the capture");
  Answer(200, Reply("{\"sdk_config\":{\"fenta_uuid_list\":\"u-1|||bs|2026010112|1\"}}"));
  EXPECT_TRUE(Ask());
  // A reply under another nonce does not decrypt; a reply that is not JSON.
  Answer(200, "{\"code\":0,\"nonce\":\"other6\",\"config\":\"" + Encrypt("{\"sdk_config\":{}}") + "\"}");
  EXPECT_FALSE(Ask());
  Answer(200, Reply("not json"));
  EXPECT_FALSE(Ask());
  Answer(500, "");
  EXPECT_FALSE(Ask());
  const std::vector<HostLogRecord> records = HostLogcatSince(mark);
  bool probe = false;
  for (const auto& r : records) {
    probe |= r.text.find("probe of the capture") != std::string::npos;
    for (const std::string& secret : {std::string(kPrefix), std::string(kIv), Hex(std::string(kPrefix) + kNonce),
                                      Hex(kIv), std::string(kPrefix) + kNonce}) {
      EXPECT_EQ(r.text.find(secret), std::string::npos) << r.tag << ": " << r.text;
    }
  }
  EXPECT_TRUE(probe) << records.size() << " records";
}

}  // namespace
