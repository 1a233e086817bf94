#include "stat/upload/sts_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>

#include "base/crypto/md5.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "http/url_util.h"
#include "logger/region/region_env_config.h"
#include "stat/upload/stat_upload_test_util.h"
#include "stat/upload/sts_token_manager.h"

namespace {

using namespace stat_upload_test;

std::atomic<int64_t> g_now_ms{0};
int64_t FakeNow() { return g_now_ms.load(); }

class ScopedWallClock {
 public:
  explicit ScopedWallClock(int64_t ms) {
    g_now_ms = ms;
    TimeUtil::SetWallClockForTesting(FakeNow);
  }
  ~ScopedWallClock() { TimeUtil::SetWallClockForTesting(nullptr); }
};

TEST(StsTokenDataTest, ParsesTheServiceTextAndRoundTrips) {
  StsTokenData data;
  const std::string json = CredentialJson("2030-01-01T00:00:00Z");
  ParseStsTokenData(&data, Base64Encode(json.data(), static_cast<int32_t>(json.size())), true);
  EXPECT_EQ(data.accessKeyId, "kid-1");
  EXPECT_EQ(data.accessKeySecret, "ksec-1");
  EXPECT_EQ(data.securityToken, "tok-1");
  EXPECT_EQ(data.expiration, 1893456000u);
  EXPECT_TRUE(IsStsTokenDataValid(&data));
  EXPECT_EQ(SerializeStsTokenData(data, false), json);

  StsTokenData back;
  ParseStsTokenData(&back, SerializeStsTokenData(data, true), true);
  EXPECT_EQ(back.expiration, data.expiration);
  EXPECT_EQ(back.securityToken, data.securityToken);

  // Not JSON: unchanged. JSON without the members: emptied.
  ParseStsTokenData(&back, "not json", false);
  EXPECT_TRUE(IsStsTokenDataValid(&back));
  ParseStsTokenData(&back, "{\"AccessKeyId\":5}", false);
  EXPECT_EQ(back.accessKeyId, "");
  EXPECT_EQ(back.expiration, 0u);
  EXPECT_FALSE(IsStsTokenDataValid(&back));
  EXPECT_FALSE(IsStsTokenDataValid(nullptr));
}

TEST(StsTokenDataTest, ExpirationTextsAndExpiry) {
  EXPECT_EQ(ParseExpirationTime("2030-01-01T00:00:0"), 0u);  // 18 characters
  EXPECT_EQ(ParseExpirationTime("2030-01-01T00:00:00"), 1893456000u);
  EXPECT_EQ(ParseExpirationTime("1970-01-02T00:00:01Z"), 86401u);

  StsTokenData no_token;
  ParseStsTokenData(&no_token, CredentialJson("2030-01-01T00:00:00Z", ""), false);
  EXPECT_FALSE(IsStsTokenDataValid(&no_token));
  EXPECT_TRUE(IsStsTokenDataExpired(&no_token, false));

  ScopedWallClock clock(1893456000000LL);
  EXPECT_FALSE(IsStsTokenDataExpired(1893456000u, 0, false));
  g_now_ms = 1893456000001LL;
  EXPECT_TRUE(IsStsTokenDataExpired(1893456000u, 0, false));
}

TEST(StsTokenDataTest, RandomNonceIsAlphanumeric) {
  EXPECT_EQ(RandomNonce(0), "");
  const std::string a = RandomNonce(64), b = RandomNonce(64);
  ASSERT_EQ(a.size(), 64u);
  for (char c : a) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_NE(a, b);
}

// The query of a role request as the service sees it: names in order, values decoded.
std::vector<std::pair<std::string, std::string>> Query(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  const size_t q = url.find("/?");
  std::string rest = url.substr(q + 2);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t amp = rest.find('&', start);
    if (amp == std::string::npos) amp = rest.size();
    const std::string piece = rest.substr(start, amp - start);
    const size_t eq = piece.find('=');
    out.emplace_back(UrlDecode(piece.substr(0, eq)), UrlDecode(piece.substr(eq + 1)));
    start = amp + 1;
  }
  return out;
}

class StsTokenManagerTest : public testing::Test {
 protected:
  void SetUp() override { SetStsTokenFilesDir(dir_.path()); }
  std::shared_ptr<StsTokenManager> Make(const std::string& business = "biz") {
    auto m = std::make_shared<StsTokenManager>("client-7", business, "/unused", nullptr, runner_);
    return m;
  }

  base_test::TempDir dir_;
  FakeServices services_;
  std::shared_ptr<TaskRunner> runner_ =
      std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "sts_test"));
};

struct Listener {
  Mutex mutex;
  int ready PXNE_GUARDED_BY(mutex) = 0;
  int fail PXNE_GUARDED_BY(mutex) = 0;
  std::string key_id PXNE_GUARDED_BY(mutex);
  void Register(StsTokenManager* m) {
    m->RegisterCallbacks(
        [this](StsTokenData* d) {
          MutexLock l(&mutex);
          ++ready;
          key_id = d ? d->accessKeyId : "";
        },
        [this](int32_t) {
          MutexLock l(&mutex);
          ++fail;
        });
  }
  int Ready() {
    MutexLock l(&mutex);
    return ready;
  }
  int Fail() {
    MutexLock l(&mutex);
    return fail;
  }
  std::string KeyId() {
    MutexLock l(&mutex);
    return key_id;
  }
};

TEST_F(StsTokenManagerTest, FetchesWithTheSignedQuerySavesOwnerOnlyAndReloads) {
  services_.SetSts([](const HttpRequestData&) { return Body(200, CredentialReply("2030-01-01T00:00:00Z")); });
  auto m = Make();
  Listener l;
  l.Register(m.get());
  ASSERT_TRUE(m->RequestStsTokenData([](StsTokenData*) {}, [](int32_t) {}));
  ASSERT_TRUE(WaitFor([&] { return l.Ready() == 1; }));
  EXPECT_EQ(l.KeyId(), "kid-1");
  ASSERT_EQ(services_.sts_count(), 1);

  const std::string url = services_.sts_urls()[0];
  // The region's role host comes first; the configured default only stands in for an empty one.
  const std::string host = RegionEnvConfig::GetInstance()->GetLogServiceEnv().role_host;
  EXPECT_EQ(url.rfind("https://" + (host.empty() ? std::string(kRoleHost) : host) + "/?", 0), 0u) << url;
  EXPECT_NE(url.find("Timestamp=") , std::string::npos);
  EXPECT_EQ(url.find(kClientSecret), std::string::npos);
  const auto q = Query(url);
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
  for (auto& [k, v] : q) {
    names.push_back(k);
    values[k] = v;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Action", "AppVersion", "AuthInfo", "AuthTimestamp", "BusinessType",
                                             "ClientId", "DeviceModel", "Format", "SignatureMethod",
                                             "SignatureNonce", "SignatureVersion", "TerminalType", "Timestamp",
                                             "Version"}));
  EXPECT_EQ(values["Action"], "AssumeKvrRoleV2");
  EXPECT_EQ(values["ClientId"], "client-7");
  EXPECT_EQ(values["BusinessType"], "biz");
  EXPECT_EQ(values["SignatureNonce"].size(), 64u);
  const std::string auth = std::string("client-7|") + kClientSecret + "|" + values["AuthTimestamp"];
  EXPECT_EQ(values["AuthInfo"], Md5Hex(auth.data(), auth.size()));
  // The colons of the time travel encoded.
  const std::string ts_raw = url.substr(url.find("&Timestamp=") + 11, 24);
  EXPECT_NE(ts_raw.find("%3A"), std::string::npos) << ts_raw;

  // The file: private files directory, owner-only, the service's text form.
  const std::string path = dir_.path() + "/.sts/biz_sts.txt";
  EXPECT_EQ(m->GetStsTokenFilePath(), path);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  StsTokenData saved;
  ParseStsTokenData(&saved, base_test::ReadBytes(path), true);
  EXPECT_EQ(saved.securityToken, "tok-1");

  // A second manager answers from the file without asking.
  auto second = Make();
  std::atomic<int> answered{0};
  second->RequestStsTokenData([&](StsTokenData* d) { answered = d && d->accessKeyId == "kid-1" ? 1 : -1; },
                              [](int32_t) {});
  ASSERT_TRUE(WaitFor([&] { return answered.load() != 0; }));
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(services_.sts_count(), 1);
}

TEST_F(StsTokenManagerTest, FourFailuresThenTheFailListenersOnce) {
  services_.SetSts([](const HttpRequestData&) { return Body(503, ""); });
  auto m = Make();
  Listener l;
  l.Register(m.get());
  m->RequestStsTokenData([](StsTokenData*) {}, [](int32_t) {});
  ASSERT_TRUE(WaitFor([&] { return l.Fail() == 1; }));
  Drain(runner_);
  EXPECT_EQ(services_.sts_count(), 4);
  EXPECT_EQ(l.Fail(), 1);
  EXPECT_EQ(l.Ready(), 0);
  EXPECT_EQ(m->CurrentRequest(), nullptr);
}

TEST_F(StsTokenManagerTest, NoCallPossibleStillReachesTheFailListeners) {
  SetStsClientSecret("");  // no secret configured: no request can be made
  auto m = Make();
  Listener l;
  l.Register(m.get());
  m->RequestStsTokenData([](StsTokenData*) {}, [](int32_t) {});
  ASSERT_TRUE(WaitFor([&] { return l.Fail() == 1; }));
  EXPECT_EQ(services_.sts_count(), 0);
  EXPECT_EQ(m->CurrentRequest(), nullptr);
}

TEST_F(StsTokenManagerTest, ApiOffUsesOnlyPresets) {
  auto m = Make();
  m->SetEnableStsTokenApi(false);
  Listener l;
  l.Register(m.get());
  // Nothing preset: the listeners hear of the failure instead of waiting forever.
  m->RequestStsTokenData([](StsTokenData*) {}, [](int32_t) {});
  ASSERT_TRUE(WaitFor([&] { return l.Fail() == 1; }));
  EXPECT_EQ(services_.sts_count(), 0);

  ScopedWallClock clock(1800000000000LL);
  m->PresetStsTokenData("preset-id", "preset-secret", "preset-token", 0);
  ASSERT_TRUE(WaitFor([&] { return l.Ready() == 1; }));
  std::atomic<uint64_t> expiration{0};
  m->RequestStsTokenData([&](StsTokenData* d) { expiration = d->expiration; }, [](int32_t) {});
  ASSERT_TRUE(WaitFor([&] { return expiration.load() != 0; }));
  EXPECT_EQ(expiration.load(), 1800000000u + 31536000u);
  EXPECT_EQ(services_.sts_count(), 0);
  EXPECT_FALSE(base_test::ReadBytes(dir_.path() + "/.sts/biz_sts.txt").size() > 0);

  // With the service on, a preset changes nothing.
  auto on = Make("other");
  Listener l2;
  l2.Register(on.get());
  on->PresetStsTokenData("x", "y", "z", 0);
  Drain(runner_);
  EXPECT_EQ(l2.Ready(), 0);
}

TEST_F(StsTokenManagerTest, UnreadableReplyTellsReadyListenersWithoutValidData) {
  services_.SetSts([](const HttpRequestData&) { return Body(200, "<html>"); });
  auto m = Make();
  Listener l;
  l.Register(m.get());
  m->RequestStsTokenData([](StsTokenData*) {}, [](int32_t) {});
  ASSERT_TRUE(WaitFor([&] { return l.Ready() == 1; }));
  EXPECT_EQ(l.KeyId(), "");
  EXPECT_EQ(services_.sts_count(), 1);
}

}  // namespace
