#include "stat/manager/stat_manager_impl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/thread/mutex.h"
#include "logger/region/region_env_config.h"
#include "stat/impl/public_params.h"
#include "stat/manager/stat_manager_proxy.h"
#include "stat/upload/stat_upload_test_util.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

using stat_upload_test::FakeServices;

struct AggregatedCall {
  int32_t event_id;
  std::map<std::string, std::string> dimensions;
  std::map<std::string, double> metrics;
  int32_t priority, interval_ms, max_count;
};

// Stands in for the registered common channel.
class GlobalManager : public StatManager {
 public:
  explicit GlobalManager(const std::string& business) { config.businessType = business; }
  void StatAggregated(int32_t event_id, const std::map<std::string, std::string>& dimensions,
                      const std::map<std::string, double>& metrics, int32_t priority, int32_t interval_ms,
                      int32_t max_count) override {
    MutexLock lock(&mutex);
    calls.push_back({event_id, dimensions, metrics, priority, interval_ms, max_count});
  }
  const StatConfig& GetStatConfig() override { return config; }
  std::string GetInstallUuid() override { return "global-install-uuid"; }
  StatConfig config;
  Mutex mutex;
  std::vector<AggregatedCall> calls PXNE_GUARDED_BY(mutex);
};

struct ScopedGlobal {
  explicit ScopedGlobal(StatManager* m) { SetGlobalStatManager(m); }
  ~ScopedGlobal() { SetGlobalStatManager(nullptr); }
};

class StatManagerImplTest : public ::testing::Test {
 protected:
  StatConfig Config(const std::string& business) {
    StatConfig c;
    c.businessType = business;
    c.kvrEndPoint = "given.endpoint";
    c.kvrProject = "given-project";
    c.kvrLogStore = "given-store";
    c.cachePath = dir_.path();
    c.enableStsTokenApi = false;
    return c;
  }

  FakeServices services_;
  base_test::TempDir dir_;
};

TEST_F(StatManagerImplTest, InitAppliesTheBusinessRowAndCachePath) {
  const RegionLogServiceEnv env = RegionEnvConfig::GetInstance()->GetLogServiceEnv();
  const struct {
    const char* business;
    int row;
  } cases[] = {{"base", 0}, {"Clipra", 1}, {"tembrel", 2}, {"sorvane", 3}, {"marlo", 4}, {"logger", 6},
               {"Logger", -1}, {"other", -1}};
  for (const auto& c : cases) {
    StatManagerImpl manager;
    ASSERT_TRUE(manager.Init(Config(c.business)));
    const StatConfig& got = manager.GetStatConfig();
    if (c.row < 0) {
      EXPECT_EQ(got.kvrEndPoint, "given.endpoint") << c.business;
      EXPECT_EQ(got.kvrProject, "given-project");
      EXPECT_EQ(got.kvrLogStore, "given-store");
    } else {
      EXPECT_EQ(got.kvrEndPoint, env.rows[c.row].endpoint) << c.business;
      EXPECT_EQ(got.kvrProject, env.rows[c.row].project);
      EXPECT_EQ(got.kvrLogStore, env.rows[c.row].logstore);
    }
    EXPECT_EQ(got.cachePath, dir_.path() + "/zel_stat");
  }
  StatConfig no_cache = Config("other");
  no_cache.cachePath = "";
  StatManagerImpl manager;
  manager.Init(no_cache);
  EXPECT_EQ(manager.GetStatConfig().cachePath, "");
}

TEST_F(StatManagerImplTest, GivenAndInstallIdentity) {
  StatConfig given = Config("ident2");
  given.uuid = "given-uuid";
  StatManagerImpl third;
  third.Init(given);
  EXPECT_EQ(third.public_params()->GetPublicParamValue(PublicParams::kUuid, 0), "given-uuid");
  EXPECT_EQ(third.GetStatConfig().uuid, "given-uuid");

  // Another channel's install identity wins over this one's.
  GlobalManager global("base");
  ScopedGlobal scoped(&global);
  StatManagerImpl fourth;
  fourth.Init(Config("ident3"));
  EXPECT_EQ(fourth.GetInstallUuid(), "global-install-uuid");
}

TEST_F(StatManagerImplTest, ScaledStrategySettings) {
  StatOptions options;
  options.countScale = 2;
  options.timeScale = 3;
  options.strategyOption = 7;
  StatConfig config = Config("scaled");
  config.saveRecordWhenLeave = false;
  StatManagerImpl manager;
  ASSERT_TRUE(manager.InitWithOptions(config, options));
  const StatStrategyConfig& high = manager.Strategy(1)->settings();
  EXPECT_EQ(high.recordSizeLimit, 12u);
  EXPECT_EQ(high.memoryCacheLimit, 12288u);
  EXPECT_EQ(high.recordTimeLimit, 1500u);
  EXPECT_EQ(high.uploadRecordLimit, 240u);
  EXPECT_EQ(high.statPriority, 1);
  EXPECT_EQ(high.uploadSpeedLimit, 7);
  EXPECT_FALSE(high.saveRecordWhenLeave);
  const StatStrategyConfig& low = manager.Strategy(0)->settings();
  EXPECT_EQ(low.recordSizeLimit, 120u);
  EXPECT_EQ(low.memoryCacheLimit, 122880u);
  EXPECT_EQ(low.recordTimeLimit, 90000u);
  EXPECT_EQ(low.statPriority, 0);
  EXPECT_EQ(manager.retry_strategy()->settings().recordSizeLimit, 120u);
  EXPECT_FALSE(manager.Strategy(2));
}

TEST_F(StatManagerImplTest, KeyListsPrioritiesAndSequence) {
  StatManagerImpl manager;
  StatConfig config = Config("keys");
  config.minPriority = 0;
  manager.Init(config);
  manager.SetPublicParamKeys({5, 5, 11}, {});
  EXPECT_EQ(manager.PublicParamKeys(), (std::vector<int32_t>{5, 11, 27, 30}));

  std::string log_id;
  const int64_t first = manager.Stat(100, {{"k", "v"}}, 0, {}, {}, &log_id);
  EXPECT_GT(first, 0);
  EXPECT_EQ(manager.Stat(100, {}, -1, {}, {}, nullptr), 0);
  EXPECT_EQ(manager.Stat(100, {}, 2, {}, {}, nullptr), 0);
  EXPECT_EQ(manager.Stat(100, {}, 0, {}, {}, nullptr), first + 1);
  EXPECT_GT(manager.Stat(100, {}, 1, {}, {}, nullptr), 0);

  StatManagerImpl high_only;
  StatConfig high_config = Config("keys2");
  high_config.minPriority = 1;
  high_only.Init(high_config);
  EXPECT_EQ(high_only.Stat(1, {}, 0, {}, {}, nullptr), 0);
  EXPECT_GT(high_only.Stat(1, {}, 1, {}, {}, nullptr), 0);
}

TEST_F(StatManagerImplTest, SamplingDrawsIndependentlyAndLeavesRandAlone) {
  StatManagerImpl manager;
  manager.Init(Config("sample"));
  manager.SetEventSampleRate(1, 0);
  manager.SetEventSampleRate(1, 100);
  int passed = 0;
  for (int i = 0; i < 50; ++i) passed += manager.Stat(1, {}, 0, {}, {}, nullptr) > 0;
  EXPECT_EQ(passed, 50);  // both rates ignored

  srand(1234);
  const int expected = rand();
  srand(1234);
  manager.SetEventSampleRate(2, 50);
  passed = 0;
  for (int i = 0; i < 400; ++i) passed += manager.Stat(2, {}, 0, {}, {}, nullptr) > 0;
  // All within one second: a generator reseeded with the time would pass all or none.
  EXPECT_GT(passed, 100);
  EXPECT_LT(passed, 300);
  EXPECT_EQ(rand(), expected);

  manager.SetEventSampleRate(3, 99);
  int dropped = 0;
  for (int i = 0; i < 2000; ++i) dropped += manager.Stat(3, {}, 0, {}, {}, nullptr) == 0;
  EXPECT_GE(dropped, 2);
  EXPECT_LE(dropped, 60);
}

TEST_F(StatManagerImplTest, TrafficStatisticGoesToTheRegisteredManager) {
  GlobalManager global("base");
  ScopedGlobal scoped(&global);
  {
    StatManagerImpl manager;
    manager.Init(Config("traffic"));
    manager.Stat(123, {{"k", "v"}}, 0, {}, {}, nullptr);
    manager.Stat(kStatEventStatFlow, {{"k", "v"}}, 0, {}, {}, nullptr);
  }
  {
    // The channel of the registered manager does not count its own traffic records.
    StatManagerImpl same;
    same.Init(Config("base"));
    same.Stat(kStatEventStatFlow, {}, 1, {}, {}, nullptr);
  }
  MutexLock lock(&global.mutex);
  ASSERT_EQ(global.calls.size(), 2u);
  const AggregatedCall& c = global.calls[0];
  EXPECT_EQ(c.event_id, kStatEventStatFlow);
  EXPECT_EQ(c.dimensions, (std::map<std::string, std::string>{
                              {"bizType", "traffic"}, {"bizEvent", "123"}, {"module", "zel_stat"}}));
  ASSERT_EQ(c.metrics.count("flow"), 1u);
  EXPECT_GT(c.metrics.at("flow"), 10);
  EXPECT_EQ(c.priority, 1);
  EXPECT_EQ(c.interval_ms, 300000);
  EXPECT_EQ(c.max_count, 100);
  EXPECT_EQ(global.calls[1].dimensions.at("bizEvent"), "710101");
}

TEST_F(StatManagerImplTest, ProxyBindsOnceAndForwards) {
  StatManagerProxy proxy;
  EXPECT_EQ(proxy.Stat(1, {}, 0, {}, {}, nullptr), 0);
  EXPECT_FALSE(proxy.impl());
  EXPECT_EQ(proxy.GetInstallUuid(), "");
  EXPECT_EQ(proxy.GetStatConfig().businessType, "");
  EXPECT_NE(&proxy.GetStatConfig(), &StatManager().GetStatConfig());
  ASSERT_TRUE(proxy.Init(Config("proxy1")));
  ASSERT_TRUE(proxy.impl());
  EXPECT_TRUE(proxy.Init(Config("proxy2")));
  EXPECT_EQ(proxy.GetStatConfig().businessType, "proxy1");
  EXPECT_GT(proxy.Stat(1, {}, 0, {}, {}, nullptr), 0);
  EXPECT_EQ(proxy.StartCycleStat(1, 0, 0, {}, {}, {}, {}, 0), -1);
  EXPECT_EQ(proxy.StartCycleStat(1, 100000, 0, {}, {}, {}, {}, 0), 0);
  proxy.StopCycleStat(0);
  proxy.SetPublicParamKeys({5}, {});
  EXPECT_EQ(proxy.impl()->PublicParamKeys(), (std::vector<int32_t>{5, 27, 30}));
}

}  // namespace
