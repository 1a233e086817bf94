#include "logger/region/region_env_config.h"

#include <gtest/gtest.h>

TEST(RegionEnvConfigTest, RegionNames) {
  EXPECT_EQ(RegionName(1), "CN");
  EXPECT_EQ(RegionName(2), "SEA");
  EXPECT_EQ(RegionName(0), "");
  EXPECT_EQ(RegionName(3), "");
  EXPECT_EQ(RegionName(-1), "");
}

TEST(RegionEnvConfigTest, DefaultRegionRowsAndSwitches) {
  RegionEnvConfig* config = RegionEnvConfig::GetInstance();
  EXPECT_EQ(config, RegionEnvConfig::GetInstance());
  EXPECT_EQ(config->GetRegion(), 0);
  RegionLogServiceEnv env = config->GetLogServiceEnv();
  EXPECT_EQ(env.rows[6].project, "tarzo-zel");
  EXPECT_EQ(env.rows[6].logstore, "logger");
  EXPECT_EQ(env.rows[0].project, "tarzo-zel");
  EXPECT_EQ(env.rows[0].logstore, "common");
  EXPECT_EQ(env.rows[1].project, "brevanta");
  EXPECT_EQ(env.rows[1].logstore, "clipra");
  EXPECT_EQ(env.rows[0].endpoint, env.rows[6].endpoint);
  EXPECT_FALSE(env.role_host.empty());
  EXPECT_FALSE(config->GetCrashEnv().upload_host.empty());
  EXPECT_TRUE(config->IsStatEnabled());
  EXPECT_TRUE(config->IsLoggerEnabled());
  EXPECT_TRUE(config->IsCrashUploadEnabled());
}

TEST(RegionEnvConfigTest, ARowOverrideAppliesUntilCleared) {
  RegionEnvConfig* config = RegionEnvConfig::GetInstance();
  const RegionLogStoreRow original = config->GetLogServiceEnv().rows[6];
  config->SetLogStoreRowOverride(6, {"127", "logger", "0.0.1:4430"});
  config->SetLogStoreRowOverride(7, {"x", "y", "z"});   // no such row
  config->SetLogStoreRowOverride(-1, {"x", "y", "z"});
  RegionLogServiceEnv env = config->GetLogServiceEnv();
  EXPECT_EQ(env.rows[6].project, "127");
  EXPECT_EQ(env.rows[6].endpoint, "0.0.1:4430");
  EXPECT_EQ(env.rows[0].project, "tarzo-zel");
  config->SetLogStoreRowOverride(6, {});
  env = config->GetLogServiceEnv();
  EXPECT_EQ(env.rows[6].project, original.project);
  EXPECT_EQ(env.rows[6].endpoint, original.endpoint);
}
