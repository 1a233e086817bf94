// The 8x8 transform path against its definitions: flat residuals, the quantiser tables' ends,
// the run-weighted cost and a quantise-reconstruct round trip.
#include "h264enc/dsp/transform8x8.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>

namespace {

TEST(Transform8x8Test, FlatResidualGivesOneDcCoefficient) {
  uint8_t aSrc[64], aPred[64];
  memset(aSrc, 101, sizeof(aSrc));
  memset(aPred, 100, sizeof(aPred));
  int16_t a[64];
  h264enc::ForwardDct8x8(a, aSrc, 8, aPred, 8);
  EXPECT_EQ(a[0], 64);
  for (int32_t i = 1; i < 64; ++i) EXPECT_EQ(a[i], 0) << i;
  memset(aSrc, 100, sizeof(aSrc));
  h264enc::ForwardDct8x8(a, aSrc, 8, aPred, 8);
  for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(a[i], 0);
  EXPECT_EQ(h264enc::Quant8x8(a, 30), 0);
}

TEST(Transform8x8Test, TablesAndScan) {
  EXPECT_EQ(h264enc::QuantMf8x8(0, 0), 13107);
  EXPECT_EQ(h264enc::QuantFf8x8(0, 0), 1);  // 11264 / 13107, rounded
  EXPECT_EQ(h264enc::QuantMf8x8(51, 9), (8228 + 128) / 256);  // both odd, QP % 6 = 3, QP / 6 = 8
  EXPECT_EQ(h264enc::LevelScale8x8(0, 0), 16 * 20);
  const uint8_t* s = h264enc::Zigzag8x8();
  // The frame scan begins 0, 1, 8, 16, 9, 2 in raster positions and ends at 63.
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 1);
  EXPECT_EQ(s[2], 8);
  EXPECT_EQ(s[3], 16);
  EXPECT_EQ(s[4], 9);
  EXPECT_EQ(s[5], 2);
  EXPECT_EQ(s[63], 63);
}

TEST(Transform8x8Test, SingleCoefficientCost) {
  int16_t a[64] = {};
  EXPECT_EQ(h264enc::SingleCoeffCost8x8(a), 0);
  a[0] = 1;
  EXPECT_EQ(h264enc::SingleCoeffCost8x8(a), 3);
  a[0] = 2;
  EXPECT_EQ(h264enc::SingleCoeffCost8x8(a), 9);
  a[0] = 0;
  a[30] = -1;  // 30 zeros below it
  EXPECT_EQ(h264enc::SingleCoeffCost8x8(a), 0);
  a[20] = 1;  // 20 zeros below, 9 between
  EXPECT_EQ(h264enc::SingleCoeffCost8x8(a), 1 + 2);
}

TEST(Transform8x8Test, ReconstructionStaysWithinAStep) {
  std::mt19937 g(5);
  for (int32_t iQp : {0, 12, 26, 40, 51}) {
    uint8_t aSrc[64], aPred[64], aRec[64];
    for (int32_t i = 0; i < 64; ++i) {
      aSrc[i] = static_cast<uint8_t>(g());
      aPred[i] = static_cast<uint8_t>(g());
    }
    int16_t a[64];
    h264enc::ForwardDct8x8(a, aSrc, 8, aPred, 8);
    h264enc::Quant8x8(a, iQp);
    h264enc::Dequant8x8(a, iQp);
    h264enc::InverseDct8x8Add(aRec, 8, aPred, 8, a);
    // The mean error of a quantised block grows with the step (0.625 x 2^(QP / 6)).
    int64_t iSse = 0;
    for (int32_t i = 0; i < 64; ++i) iSse += (aSrc[i] - aRec[i]) * (aSrc[i] - aRec[i]);
    const double dStep = 0.625 * (1 << (iQp / 6)) * (1.0 + 0.12 * (iQp % 6));
    EXPECT_LT(static_cast<double>(iSse) / 64, dStep * dStep + 1) << iQp;
  }
}

}  // namespace
