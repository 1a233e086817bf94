#include "render/core/output_node.h"

#include <gtest/gtest.h>

namespace {

// At 25 fps with frames every 20 ms the limiter lets every other frame through once its budget
// is spent; without a rate or before the first positive pts it drops nothing.
TEST(OutputNode, FrameRateLimiter) {
  OutputNode node(1);
  for (int64_t pts : {0, 1000, 2000, 3000}) EXPECT_FALSE(node.ShouldDropFrame(pts));
  node.SetFps(25);
  EXPECT_EQ(node.GetFrameInterval(), 40000);
  std::vector<bool> dropped;
  for (int64_t pts = 1000000; pts <= 1200000; pts += 20000) dropped.push_back(node.ShouldDropFrame(pts));
  EXPECT_EQ(dropped, (std::vector<bool>{false, false, true, false, true, false, true, false, true, false, true}));
  EXPECT_EQ(node.GetBudget(), 60000);
}

TEST(OutputNode, SizeChangeSetsFlag) {
  OutputNode node(1);
  node.ClearFlag(kFlagSizeChanged);
  node.SetSize(0, 0);
  EXPECT_FALSE(node.HasFlag(kFlagSizeChanged));
  node.SetSize(1280, 720);
  EXPECT_TRUE(node.HasFlag(kFlagSizeChanged));
  node.SetFixedPts(77);
  EXPECT_TRUE(node.IsPtsFixed());
  EXPECT_EQ(node.GetFixedPts(), 77);
}

}  // namespace
