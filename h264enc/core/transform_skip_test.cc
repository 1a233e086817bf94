// Transform skip: the kernels against the sample rules (turned block, DC-position factors, the
// 16-fold gain undone by the reconstruction), the block syntax against a reader written from
// the format, and the rules of block vectors into the current picture as tables of cases.
#include "h264enc/core/transform_skip.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/cabac_test_decoder.h"

namespace {

using h264enc_test::CabacBinDecoder;

// The block syntax as the paired decoder reads it: the residual reader of the tests, which
// reads the flag after coded_block_flag and a transform-skip block when it is set.
std::vector<int16_t> ReadTsBlock(CabacBinDecoder* d, int32_t iCbfCtx, bool bFlagCoded, int32_t* pFlag) {
  *pFlag = -1;
  if (bFlagCoded) {
    int32_t iFlag = 0;
    std::vector<int16_t> a = d->DecodeResidual(h264enc::kCatLuma4x4, iCbfCtx, 16, &iFlag);
    if (h264enc_test::NonZeroCount(a) > 0) *pFlag = iFlag;
    return a;
  }
  if (d->DecodeDecision(iCbfCtx) == 0) return std::vector<int16_t>(16, 0);
  return d->DecodeTransformSkipValues();
}

struct Coder {
  Coder() : aBuf(1 << 16, 0) {
    memset(&c, 0, sizeof(c));
    h264enc::LoadCabacContexts(&c, false, 0, 28, true);
    pStates = h264enc::CabacInitialStates(1, 28, true);
    c.Init(aBuf.data(), aBuf.data() + aBuf.size());
  }
  CabacBinDecoder Finish() {
    c.Flush();
    return CabacBinDecoder(aBuf.data(), static_cast<size_t>(c.GetCursor() - aBuf.data()), pStates);
  }
  h264enc::CabacEncoder c;
  std::vector<uint8_t> aBuf;
  const uint8_t* pStates;
};

TEST(TransformSkipTest, FactorsOfPositionZero) {
  EXPECT_EQ(h264enc::TsQuantMf(0), 26214);
  EXPECT_EQ(h264enc::TsQuantMf(51), 73);
  EXPECT_EQ(h264enc::TsQuantMf(6), 13107);
  EXPECT_EQ(h264enc::TsQuantFf(0), 0);  // one sixth of a step rounds to 0 at QP 0
  EXPECT_EQ(h264enc::TsQuantFf(6), 1);
  EXPECT_EQ(h264enc::TsQuantFf(57), 299);  // 2^24 / (6 x 9362)
  EXPECT_EQ(h264enc::TsDequant(0), 10);
  EXPECT_EQ(h264enc::TsDequant(51), 14 << 8);
}

TEST(TransformSkipTest, ReconstructionOfSixteenTimesTheResidualIsExact) {
  uint8_t aPred[16], aCur[16], aOut[16];
  for (int32_t e = -255; e <= 255; ++e) {
    int16_t aCoef[16];
    for (int32_t i = 0; i < 16; ++i) {
      aPred[i] = static_cast<uint8_t>(e >= 0 ? i : 255 - i);
      aCur[i] = static_cast<uint8_t>(aPred[i] + e < 0 ? 0 : (aPred[i] + e > 255 ? 255 : aPred[i] + e));
    }
    for (int32_t i = 0; i < 16; ++i) aCoef[15 - i] = static_cast<int16_t>(16 * (aCur[i] - aPred[i]));
    h264enc::TsRecon4x4(aOut, 4, aPred, 4, aCoef);
    ASSERT_EQ(memcmp(aOut, aCur, 16), 0) << e;
  }
}

TEST(TransformSkipTest, BlocksThroughQuantisationSyntaxAndReconstruction) {
  std::mt19937 g(11);
  const int32_t kQps[] = {0, 12, 22, 26, 37, 51};
  for (int32_t iQp : kQps) {
    for (int32_t iTrial = 0; iTrial < 40; ++iTrial) {
      uint8_t aCur[16], aPred[16];
      for (int32_t i = 0; i < 16; ++i) {
        aPred[i] = static_cast<uint8_t>(g() % 256);
        aCur[i] = static_cast<uint8_t>(iTrial % 4 == 0 ? aPred[i] : g() % 256);
      }
      const bool bInter = iTrial % 2 == 1;
      const int32_t iFf = h264enc::TsQuantFf(bInter ? iQp : iQp + 6), iMf = h264enc::TsQuantMf(iQp);
      int16_t aCoef[16], aScan[16];
      h264enc::TsResidual4x4(aCoef, aCur, 4, aPred, 4);
      int32_t iMax = 0;
      if (bInter) {
        iMax = h264enc::TsQuant4x4Max(aCoef, iFf, iMf);
      } else {
        h264enc::TsQuant4x4(aCoef, iFf, iMf);
      }
      h264enc::TsScan4x4(aScan, aCoef);
      Coder c;
      h264enc::WriteResidualTsCabac(&c.c, 85 + 8, true, aScan);
      CabacBinDecoder d = c.Finish();
      int32_t iFlag = -1;
      const std::vector<int16_t> aRead = ReadTsBlock(&d, 85 + 8, true, &iFlag);
      EXPECT_EQ(d.DecodeTerminate(), 1u);
      ASSERT_EQ(aRead, std::vector<int16_t>(aScan, aScan + 16)) << "QP " << iQp << " trial " << iTrial;
      int16_t aLevels[16];
      h264enc::TsUnscan4x4(aLevels, aRead.data());
      int32_t iReadMax = 0;
      for (int16_t v : aLevels) iReadMax = abs(v) > iReadMax ? abs(v) : iReadMax;
      EXPECT_EQ(iFlag, iReadMax > 0 ? 1 : -1);
      if (bInter) {
        EXPECT_EQ(iMax, iReadMax);
      }
      h264enc::TsDequant4x4(aLevels, h264enc::TsDequant(iQp));
      uint8_t aRec[16];
      h264enc::TsRecon4x4(aRec, 4, aPred, 4, aLevels);
      // Each sample from its own residual alone: no transform, nothing turned out of place.
      for (int32_t i = 0; i < 16; ++i) {
        const int32_t x = 4 * (aCur[i] - aPred[i]);
        const int32_t q = static_cast<int32_t>((static_cast<int64_t>(abs(x) + iFf) * iMf) >> 16) * (x < 0 ? -1 : 1);
        const int32_t v = aPred[i] + ((static_cast<int16_t>(q * h264enc::TsDequant(iQp)) + 8) >> 4);
        ASSERT_EQ(aRec[i], v < 0 ? 0 : (v > 255 ? 255 : v)) << "QP " << iQp << " sample " << i;
      }
    }
  }
}

TEST(TransformSkipTest, SyntaxEdgeCases) {
  {
    // Only position 15: fifteen significance bins 0 and none for position 15.
    int16_t a[16] = {};
    a[15] = -2;
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, true, a);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeDecision(93), 1u);
    EXPECT_EQ(d.DecodeDecision(460), 1u);
    EXPECT_EQ(d.DecodeDecision(463), 0u);
    for (int32_t p = 1; p < 15; ++p) EXPECT_EQ(d.DecodeDecision(462), 0u) << p;  // no earlier one set
    EXPECT_EQ(d.DecodeDecision(465), 1u);  // |v| - 1 = 1
    EXPECT_EQ(d.DecodeDecision(466), 0u);
    EXPECT_EQ(d.DecodeDecision(461), 1u);  // negative
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    // A level of 16 at position 0 alone: the map (position 1 sees position 0 twice, position 2
    // once, the rest none), fourteen ones at 465..478, the order-2 suffix of 1, the sign.
    int16_t a[16] = {};
    a[0] = 16;
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, false, a);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeDecision(93), 1u);
    EXPECT_EQ(d.DecodeDecision(463), 1u);
    EXPECT_EQ(d.DecodeDecision(464), 0u);
    EXPECT_EQ(d.DecodeDecision(463), 0u);
    for (int32_t p = 3; p < 16; ++p) EXPECT_EQ(d.DecodeDecision(462), 0u) << p;
    for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(d.DecodeDecision(465 + i), 1u) << i;
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 1u);
    EXPECT_EQ(d.DecodeDecision(461), 0u);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    int16_t a[16] = {};
    a[0] = 16;
    a[3] = 1;
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, false, a);
    CabacBinDecoder d = c.Finish();
    int32_t iFlag = 0;
    const std::vector<int16_t> r = ReadTsBlock(&d, 93, false, &iFlag);
    EXPECT_EQ(r[0], 16);
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(iFlag, -1);
  }
  {
    // A transformed block of a macroblock that may skip transforms: flag 0 after
    // coded_block_flag, then the standard map and levels (signs bypass).
    const int16_t a[16] = {3, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Coder c;
    h264enc::WriteResidualCabac(&c.c, h264enc::kCatLuma4x4, 93, a, 16, 0);
    h264enc::WriteResidualTsCabac(&c.c, 93, true, a);
    CabacBinDecoder d = c.Finish();
    int32_t iFlag = -1;
    EXPECT_EQ(d.DecodeResidual(h264enc::kCatLuma4x4, 93, 16, &iFlag), std::vector<int16_t>(a, a + 16));
    EXPECT_EQ(iFlag, 0);
    EXPECT_EQ(d.DecodeResidual(h264enc::kCatLuma4x4, 93, 16, &iFlag), std::vector<int16_t>(a, a + 16));
    EXPECT_EQ(iFlag, 1);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    // An all-zero block writes coded_block_flag 0 only.
    int16_t a[16] = {};
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, true, a);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeDecision(93), 0u);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
}

TEST(IntraBlockCopyTest, VectorRules) {
  struct SkipCase {
    int32_t x, y, iWindowMinY;  // quarter samples; window in whole samples
    bool bUsable;
    int32_t rx, ry;
  };
  const SkipCase kSkip[] = {
      {-32, -80, -64, true, -32, -80},  // (-8, -20): a row of macroblocks up
      {-32, -16, -64, false, 0, 0},     // (-8, -4): overlaps the macroblock itself
      {-64, 0, -64, true, -64, 0},      // the left neighbour
      {-64, 4, -64, false, 0, 0},       // one row below the left neighbour's top
      {0, -64, -64, true, 0, -64},      // the macroblock above
      {0, -64, -8, false, 0, 0},        // above the slice window
      {-61, -2, -64, true, -64, -4},    // fractions: the whole-sample part is the one checked and used
      {-60, -2, -64, false, 0, 0},      // x = -15 whole samples
  };
  for (const SkipCase& k : kSkip) {
    int32_t rx = 0, ry = 0;
    EXPECT_EQ(h264enc::IbcSkipVectorUsable(k.x, k.y, k.iWindowMinY, &rx, &ry), k.bUsable) << k.x << "," << k.y;
    if (k.bUsable) {
      EXPECT_EQ(rx, k.rx);
      EXPECT_EQ(ry, k.ry);
    }
  }
  struct MvdCase {
    int32_t dx, dy, cx, cy, sx, sy;
  };
  const MvdCase kMvd[] = {{-17, 8, -5, 2, -20, 8}, {0, 0, 0, 0, 0, 0}, {-64, 64, -16, 16, -64, 64}, {-1, 3, -1, 0, -4, 0}};
  for (const MvdCase& k : kMvd) {
    int32_t cx = 0, cy = 0, sx = 0, sy = 0;
    h264enc::IbcMvdToCode(k.dx, k.dy, &cx, &cy, &sx, &sy);
    EXPECT_EQ(cx, k.cx);
    EXPECT_EQ(cy, k.cy);
    EXPECT_EQ(sx, k.sx);
    EXPECT_EQ(sy, k.sy);
  }
  int32_t x = 0, y = 0;
  h264enc::IbcPredictorNeighbour(false, 12, -8, &x, &y);
  EXPECT_EQ(x, -64);
  EXPECT_EQ(y, -64);
  h264enc::IbcPredictorNeighbour(true, 12, -8, &x, &y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, -8);
}

}  // namespace
