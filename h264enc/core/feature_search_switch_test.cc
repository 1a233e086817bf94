#include "h264enc/core/feature_search_switch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace h264enc {
namespace {

TEST(FeatureSearchSwitchTest, FollowsTheModeRatios) {
  ResetFeatureSearchSwitchForTesting();
  EXPECT_TRUE(FeatureSearchSwitch());
  struct Step {
    int32_t a[4];
    bool bExpected;
  } steps[] = {
      {{50, 5, 11, 0}, false},  // third figure above 10 turns it off
      {{50, 5, 5, 0}, false},   // nothing decides: unchanged
      {{91, 0, 50, 0}, true},   // first above 90 wins over the third
      {{50, 5, 5, 0}, true},
      {{10, 11, 50, 0}, true},  // second above 10
      {{90, 10, 10, 0}, true},  // bounds are exclusive
  };
  for (const Step& s : steps) {
    EXPECT_EQ(UpdateFeatureSearchSwitch(s.a), s.bExpected);
    EXPECT_EQ(FeatureSearchSwitch(), s.bExpected);
  }
}

TEST(FeatureSearchSwitchTest, EncodersOnSeveralThreadsShareIt) {
  ResetFeatureSearchSwitchForTesting();
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const int32_t aOn[4] = {95, 0, 0, 0}, aOff[4] = {0, 0, 20, 0};
      for (int32_t i = 0; i < 1000; ++i) UpdateFeatureSearchSwitch((i + t) % 2 == 0 ? aOn : aOff);
    });
  }
  for (std::thread& t : threads) t.join();
  const int32_t aOff[4] = {0, 0, 20, 0};
  EXPECT_FALSE(UpdateFeatureSearchSwitch(aOff));
}

}  // namespace
}  // namespace h264enc
