#include "h264enc/core/feature_search_switch.h"

#include "h264enc/analysis/motion_search.h"
#include "h264enc/analysis/screen_features.h"
#include "h264enc/core/frame_routines.h"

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

// The picture's switch and the entry that steps the good-frame score after its slices: on, the
// score follows the slices' gains; off, it stays where it is.
TEST(FeatureSearchSwitchTest, PictureSwitchAndScoreStep) {
  const int32_t aOn[4] = {95, 0, 0, 0}, aOff[4] = {0, 0, 20, 0};
  struct Case {
    const char* pName;
    bool bPSlice, bIbc, bScroll, bLongTerm, bSadKnown;
    int64_t iSadPerMb;
    int32_t iScore;
    const int32_t* pRatio;
    bool bOn;
  } kCases[] = {
      {"scroll", true, false, true, false, true, 0, 0, nullptr, true},
      {"busy picture", true, false, false, false, true, 31, 2, nullptr, true},
      {"quiet picture", true, false, false, false, true, 30, 2, nullptr, false},
      {"score spent", true, false, false, false, true, 100, 0, nullptr, false},
      {"quiet long-term reference", true, false, false, true, true, 10, 1, nullptr, true},
      {"no statistics", true, false, false, false, false, 0, 1, nullptr, true},
      {"block copy, process-wide on", true, true, false, false, true, 0, 0, aOn, true},
      {"block copy, off and spent", true, true, false, false, true, 100, 0, aOff, false},
      {"block copy, off and busy", true, true, false, false, true, 31, 1, aOff, true},
      {"block copy, I picture", false, true, false, false, true, 0, 1, aOff, true},
  };
  constexpr int32_t kMbs = 10;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pName);
    ResetFeatureSearchSwitchForTesting();
    SKestFuncPtrList t = {};
    SFeatureSearchPreparation p = {};
    p.fmeGoodFrameCount = c.iScore;
    p.fmeCounter = 9;
    FeatureSwitchPicture s = {c.bPSlice, c.bIbc, c.bScroll, c.bLongTerm, c.bSadKnown, c.iSadPerMb * kMbs, kMbs, c.pRatio};
    EXPECT_EQ(SetFeatureSearchSwitch(&t, &p, s), c.bOn);
    EXPECT_EQ(p.fmeSwitch, c.bOn);
    EXPECT_EQ(p.fmeCounter, 0);
    // Slices that gained 3 per macroblock (above the limit without block copy, below with it).
    const uint32_t aGains[2] = {12, 18};
    UpdateFeatureSearchScore(&t, &p, aGains, 2, kMbs, c.bIbc);
    EXPECT_EQ(p.fmeGoodFrameCount, !c.bOn ? c.iScore : (c.bIbc ? (c.iScore > 0 ? c.iScore - 1 : 0) : c.iScore + 1));
  }
  ResetFeatureSearchSwitchForTesting();
  SFeatureSearchPreparation p = {};
  p.fmeSwitch = false;
  p.fmeGoodFrameCount = 0;
  ResetFeatureSearchSwitch(&p);
  EXPECT_TRUE(p.fmeSwitch);
  EXPECT_EQ(p.fmeGoodFrameCount, 2);
}

// Block copy: a high share of transform-skipped blocks raises the score before the slices; a
// single-slice encoder that sat at 0 for more than 99 pictures starts again from 2.
// One slice's adaptation: the share of transform-skipped blocks its record coded last raises the
// score and turns the tools on; the record restarts at one block of the form the slice may code.
TEST(FeatureSearchSwitchTest, TransformSkipShareRaisesTheScore) {
  struct Case {
    uint32_t auiBlocks[2];
    bool bISlice;
    int32_t iSpeedup, iScore;
    bool bSwitch;
    int32_t iWant;
    bool bToolsOn;
  } kCases[] = {
      {{100, 200}, false, 0, 2, false, 2, false},  // share 198: nothing
      {{100, 200}, false, 0, 2, true, 2, true},    // the switch alone turns them on
      {{100, 202}, false, 0, 2, false, 10, true},  // 200: +8, tools on
      {{100, 303}, false, 0, 2, true, 17, true},   // 300: +15
      {{100, 607}, false, 0, 19, true, 39, true},  // 600: +20
      {{100, 607}, false, 0, 20, true, 20, true},  // above 19: no more
      {{100, 101}, true, 0, 0, false, 8, true},    // I slice: 100 doubled
      {{0, 1}, true, 0, 0, false, 8, true},        // an I slice after a seed of {0, 1} alone: 200
      {{0, 1}, false, 0, 0, false, 0, false},      // a P slice: 100
      {{100, 607}, false, 1, 2, true, 2, false},   // a speed-up index keeps everything off
  };
  for (const Case& c : kCases) {
    SFeatureSearchPreparation p = {};
    p.fmeSwitch = c.bSwitch;
    p.fmeGoodFrameCount = c.iScore;
    int32_t iIdle = 0;
    uint32_t auiBlocks[2] = {c.auiBlocks[0], c.auiBlocks[1]};
    EXPECT_EQ(AdaptScreenTools(&p, auiBlocks, c.bISlice, c.iSpeedup, false, &iIdle), c.bToolsOn)
        << c.auiBlocks[1];
    EXPECT_EQ(p.fmeGoodFrameCount, c.iWant) << c.auiBlocks[1];
    EXPECT_EQ(auiBlocks[0], c.bToolsOn ? 0u : 1u) << c.auiBlocks[1];
    EXPECT_EQ(auiBlocks[1], c.bToolsOn ? 1u : 0u) << c.auiBlocks[1];
    EXPECT_EQ(iIdle, 0);  // several slices leave the encoder's idle run alone
  }
  // With a single slice, the 100th slice in a row at score 0 brings it back to 2; with the tools
  // off the seed {1, 0} keeps the share at 0.
  SFeatureSearchPreparation p = {};
  uint32_t auiBlocks[2] = {0, 0};
  int32_t iIdle = 0;
  for (int32_t i = 0; i < 99; ++i) EXPECT_FALSE(AdaptScreenTools(&p, auiBlocks, false, 0, true, &iIdle));
  EXPECT_EQ(p.fmeGoodFrameCount, 0);
  EXPECT_EQ(iIdle, 99);
  AdaptScreenTools(&p, auiBlocks, false, 0, true, &iIdle);
  EXPECT_EQ(p.fmeGoodFrameCount, 2);
  AdaptScreenTools(&p, auiBlocks, false, 0, true, &iIdle);
  EXPECT_EQ(iIdle, 0);
  // Several slices never count.
  p.fmeGoodFrameCount = 0;
  iIdle = 0;
  for (int32_t i = 0; i < 200; ++i) AdaptScreenTools(&p, auiBlocks, false, 0, false, &iIdle);
  EXPECT_EQ(p.fmeGoodFrameCount, 0);
}

}  // namespace
}  // namespace h264enc
