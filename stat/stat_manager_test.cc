#include "stat/stat_manager.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class Bare : public StatManager {};

TEST(StatManagerDefaults, AManagerThatOverridesNothingAnswersHarmlessly) {
  Bare m;
  StatConfig config;
  EXPECT_TRUE(m.Init(config));
  EXPECT_TRUE(m.InitWithOptions(config, StatOptions()));
  std::string log_id = "untouched";
  EXPECT_EQ(m.Stat(20201, {{"a", "b"}}, 1, {1, 2}, {{"t", 1}}, &log_id), 0);
  EXPECT_EQ(log_id, "untouched");
  EXPECT_EQ(m.StartCycleStat(1, 1000, 100, {}, {}, {}, {}, 1), 0);
  EXPECT_EQ(m.GetInstallUuid(), "");
  EXPECT_EQ(m.GetSessionId(), "");
  m.StatAggregated(20001, {}, {}, 0, 300000, 100);
  m.Flush(0);

  const StatConfig& c = m.GetStatConfig();
  EXPECT_EQ(&c, &Bare().GetStatConfig()) << "one process-wide default record";
  EXPECT_EQ(c.businessType, "");
  EXPECT_EQ(c.argsKey, "args");
  EXPECT_EQ(c.argsFormat, 1);
  EXPECT_TRUE(c.useHttpsProtocol);
  EXPECT_TRUE(c.enableStsTokenApi);
  EXPECT_TRUE(c.autoInsertEventId);
  EXPECT_TRUE(c.saveRecordWhenLeave);
  EXPECT_FALSE(c.useKvrTagsSendPublicParam);
  EXPECT_FALSE(c.enableLog);
  EXPECT_EQ(c.minPriority, 0);
  EXPECT_EQ(c.ntpTimeOffset, 0);

  StatOptions o;
  EXPECT_EQ(o.countScale, 1);
  EXPECT_EQ(o.timeScale, 1);
  EXPECT_FALSE(o.keepCrashSnapshot);
  EXPECT_EQ(o.strategyOption, 0);
}

TEST(StatRegistry, HoldsOneManagerWithoutOwningItAndEmptiesOnNull) {
  ASSERT_EQ(GetGlobalStatManager(), nullptr) << "nothing registers at start";
  Bare a, b;
  SetGlobalStatManager(&a);
  EXPECT_EQ(GetGlobalStatManager(), &a);
  SetGlobalStatManager(&b);
  EXPECT_EQ(GetGlobalStatManager(), &b);
  // Another thread sees the registration.
  StatManager* seen = nullptr;
  std::thread([&] { seen = GetGlobalStatManager(); }).join();
  EXPECT_EQ(seen, &b);
  SetGlobalStatManager(nullptr);
  EXPECT_EQ(GetGlobalStatManager(), nullptr);
}

TEST(StatRegistry, SwitchPrefixAndPriorityNames) {
  EXPECT_TRUE(IsStatisticsEnabled());
  EXPECT_EQ(GetJavaClassPathPrefix(), "");
  EXPECT_EQ(JavaClassPathWithPrefix("com/vantor/zel_stat/ZelStat"), "com/vantor/zel_stat/ZelStat");
  EXPECT_EQ(JoinJavaClassPath("org/host", "com/vantor/common/network/TarzoHttpRequest"),
            "org/host/com/vantor/common/network/TarzoHttpRequest");
  EXPECT_STREQ(StatPriorityName(0), "low");
  EXPECT_STREQ(StatPriorityName(1), "high");
}

}  // namespace
