// The camera analysis methods on small made-up pictures: block statistics, the background
// verdicts, adaptive-quantisation factors and macroblock-tree offsets, complexity groups and the
// scene-change thresholds.
#include "h264enc/analysis/video_analysis.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <vector>


namespace {

using h264enc::VpPixelMap;
using h264enc::VpStatistics;

// A picture with a 32-sample border around its planes (the intra costs read above the top row).
struct Picture {
  Picture(int32_t w, int32_t h, uint8_t v = 128) : iW(w), iH(h) {
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t pw = k == 0 ? w : w / 2, ph = k == 0 ? h : h / 2;
      aStride[k] = pw + 64;
      aPlane[k].assign(static_cast<size_t>(aStride[k]) * (ph + 64), v);
    }
  }
  uint8_t* Row(int32_t k, int32_t y) { return aPlane[k].data() + static_cast<size_t>(aStride[k]) * (y + 32) + 32; }
  VpPixelMap Map() {
    VpPixelMap m = {};
    for (int32_t k = 0; k < 3; ++k) {
      m.pPixel[k] = Row(k, 0);
      m.iStride[k] = aStride[k];
    }
    m.iSizeInBits = 8;
    m.iWidth = iW;
    m.iHeight = iH;
    m.eFormat = h264enc::kVpFormatI420;
    return m;
  }
  int32_t iW, iH;
  int32_t aStride[3];
  std::vector<uint8_t> aPlane[3];
};

// Arrays for n macroblocks behind a statistics record.
struct Stats {
  explicit Stats(int32_t n)
      : aSad(n), aIntra8(n), aIntra16(n), aSsd(n), aSum(n), aSq(n), aDiff(n), aMad(n), aTree(n), aLambda(n), aDelta(n) {
    memset(&s, 0, sizeof(s));
    s.pSad8x8 = aSad.data();
    s.pIntraSad8x8 = aIntra8.data();
    s.pIntraSad16x16 = aIntra16.data();
    s.pSsd16x16 = aSsd.data();
    s.pSum16x16 = aSum.data();
    s.pSumOfSquare16x16 = aSq.data();
    s.pSumOfDiff8x8 = aDiff.data();
    s.pMad8x8 = aMad.data();
    s.pMbtreeQp = aTree.data();
    s.pLambdaFactor = aLambda.data();
    s.pDeltaQp = aDelta.data();
    s.fMbtreeStrength = 2.3f;
    s.iMbtreeRange = 16;
  }
  std::vector<int32_t[4]> aSad, aIntra8;
  std::vector<int32_t> aIntra16, aSsd, aSum, aSq;
  std::vector<int32_t[4]> aDiff;
  std::vector<uint8_t[4]> aMad;
  std::vector<float> aTree, aLambda, aDelta;
  VpStatistics s;
};

TEST(BlockStatisticsTest, DifferencesPerBlockAndMacroblock) {
  Picture a(32, 16), b(32, 16);
  // Macroblock 1, top-right 8x8 block: every sample 3 higher, one 10 lower.
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 24; x < 32; ++x) a.Row(0, y)[x] = 131;
  }
  a.Row(0, 0)[24] = 118;
  Stats st(2);
  const h264enc::VpBlockStatisticsParam sFull = {1, 1, 1, 0, &st.s};
  VpPixelMap ma = a.Map(), mb = b.Map();
  ASSERT_EQ(h264enc::VpBlockStatistics(&sFull, &ma, &mb), 0);
  EXPECT_EQ(st.aSad[1][1], 63 * 3 + 10);
  EXPECT_EQ(st.aSad[1][0], 0);
  EXPECT_EQ(st.s.iFrameSad, 63 * 3 + 10);
  EXPECT_EQ(st.aDiff[1][1], 63 * 3 - 10);
  EXPECT_EQ(st.aMad[1][1], 10);
  EXPECT_EQ(st.aSsd[1], 63 * 9 + 100);
  EXPECT_EQ(st.aSum[0], 256 * 128);
  EXPECT_EQ(st.aSq[0], 256 * 128 * 128);
  EXPECT_EQ(st.s.pCurY, ma.pPixel[0]);
  // Identical pictures: all zero.
  ASSERT_EQ(h264enc::VpBlockStatistics(&sFull, &mb, &mb), 0);
  EXPECT_EQ(st.s.iFrameSad, 0);
  EXPECT_EQ(st.aMad[1][1], 0);
  // A missing plane is refused.
  VpPixelMap mNone = mb;
  mNone.pPixel[0] = nullptr;
  EXPECT_EQ(h264enc::VpBlockStatistics(&sFull, &mNone, &mb), -2);
  EXPECT_EQ(h264enc::VpBlockStatistics(nullptr, &ma, &mb), -2);
}

// Every combination of the three switches on noise: what is asked for matches a direct count,
// what is not is left as it was.
TEST(BlockStatisticsTest, EachSwitchCombinationOnNoise) {
  constexpr int32_t kW = 48, kH = 32, kMbs = 6;
  Picture a(kW, kH), b(kW, kH);
  uint32_t uiSeed = 12345;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      uiSeed = uiSeed * 1103515245u + 12345u;
      a.Row(0, y)[x] = static_cast<uint8_t>(uiSeed >> 24);
      b.Row(0, y)[x] = static_cast<uint8_t>((uiSeed >> 8) & 0xff);
    }
  }
  // Flat spots, so the maximum and sums meet both extremes.
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      a.Row(0, y)[x] = 255;
      b.Row(0, y)[x] = 0;
    }
  }
  for (int32_t iCase = 0; iCase < 8; ++iCase) {
    const int32_t iVar = iCase & 1, iBgd = (iCase >> 1) & 1, iSsd = (iCase >> 2) & 1;
    SCOPED_TRACE(testing::Message() << "var " << iVar << " bgd " << iBgd << " ssd " << iSsd);
    Stats st(kMbs);
    const int32_t kUntouched = -7;
    for (int32_t k = 0; k < kMbs; ++k) {
      st.aSsd[k] = st.aSum[k] = st.aSq[k] = kUntouched;
      for (int32_t q = 0; q < 4; ++q) {
        st.aDiff[k][q] = kUntouched;
        st.aMad[k][q] = 77;
      }
    }
    const h264enc::VpBlockStatisticsParam p = {iVar, iBgd, iSsd, 0, &st.s};
    VpPixelMap ma = a.Map(), mb = b.Map();
    ASSERT_EQ(h264enc::VpBlockStatistics(&p, &ma, &mb), 0);
    int32_t iFrameSad = 0;
    for (int32_t k = 0; k < kMbs; ++k) {
      const int32_t x0 = (k % 3) * 16, y0 = (k / 3) * 16;
      int32_t iSum = 0, iSq = 0, iSsdMb = 0;
      for (int32_t q = 0; q < 4; ++q) {
        int32_t iSad = 0, iDiff = 0, iMad = 0;
        for (int32_t y = y0 + (q >> 1) * 8; y < y0 + (q >> 1) * 8 + 8; ++y) {
          for (int32_t x = x0 + (q & 1) * 8; x < x0 + (q & 1) * 8 + 8; ++x) {
            const int32_t c = a.Row(0, y)[x], d = c - b.Row(0, y)[x];
            iSad += abs(d);
            iDiff += d;
            iMad = std::max(iMad, abs(d));
            iSsdMb += d * d;
            iSum += c;
            iSq += c * c;
          }
        }
        iFrameSad += iSad;
        EXPECT_EQ(st.aSad[k][q], iSad) << k << " " << q;
        EXPECT_EQ(st.aDiff[k][q], iBgd ? iDiff : kUntouched) << k << " " << q;
        EXPECT_EQ(st.aMad[k][q], iBgd ? iMad : 77) << k << " " << q;
      }
      EXPECT_EQ(st.aSsd[k], iSsd ? iSsdMb : kUntouched) << k;
      EXPECT_EQ(st.aSum[k], iVar || iSsd ? iSum : kUntouched) << k;
      EXPECT_EQ(st.aSq[k], iVar || iSsd ? iSq : kUntouched) << k;
    }
    EXPECT_EQ(st.s.iFrameSad, iFrameSad);
  }
}

TEST(BlockStatisticsTest, IntraCostsOfTheMacroblockTree) {
  Picture a(32, 32);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) a.Row(0, y)[x] = static_cast<uint8_t>((x * 5 + y * 3) & 0xff);
  }
  Stats st(4);
  st.s.imbtree = 1;
  const h264enc::VpBlockStatisticsParam p = {1, 0, 0, 0, &st.s};
  VpPixelMap m = a.Map();
  ASSERT_EQ(h264enc::VpBlockStatistics(&p, &m, &m), 0);
  EXPECT_EQ(st.aIntra16[0], 0);  // the top-left macroblock has no candidate
  // A smooth ramp predicts well from the plane once both neighbours are in the picture.
  EXPECT_LT(st.aIntra16[3], st.aIntra16[1]);
  EXPECT_GT(st.aIntra16[1], 0);  // top row: only the plane candidate, over the border
  EXPECT_GT(st.aIntra16[2], 0);  // left column: only the vertical candidate
  st.s.iMbtreeRange = 8;
  ASSERT_EQ(h264enc::VpBlockStatistics(&p, &m, &m), 0);
  for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(st.aIntra8[0][b], 0) << b;
  EXPECT_GT(st.aIntra8[1][0], 0);
}

// One macroblock stands alone (its missing neighbours are itself), so the coarse verdict stands.
int32_t Verdict(int32_t iSad, int32_t iSd, int32_t iMad, int32_t iSpread) {
  Stats st(1);
  for (int32_t b = 0; b < 4; ++b) {
    st.aSad[0][b] = iSad / 4 + (b == 0 ? iSad % 4 : 0);
    st.aMad[0][b] = static_cast<uint8_t>(iMad);
  }
  // Signed sums: the total spread evenly, then the spread put between the first two.
  for (int32_t b = 0; b < 4; ++b) st.aDiff[0][b] = iSd / 4;
  st.aDiff[0][3] += iSd % 4;
  st.aDiff[0][0] += iSpread - iSpread / 2;
  st.aDiff[0][1] -= iSpread / 2;
  Picture a(16, 16);
  VpPixelMap m = a.Map();
  int8_t iFlag = -1;
  h264enc::VpBackgroundDetector d;
  EXPECT_EQ(d.Process(&iFlag, &st.s, &m, &m), 0);
  return iFlag;
}

TEST(BackgroundDetectionTest, CoarseThresholds) {
  struct Case {
    int32_t iSad, iSd, iMad, iSpread, iFlag;
  };
  const Case aCases[] = {
      {0, 0, 0, 0, 1},        // identical
      {100, 0, 63, 0, 1},     // MAD 63 may be background
      {100, 0, 64, 0, 0},     // 64 never
      {128, 128, 10, 0, 1},   // SAD 128: background whatever the SD
      {129, 96, 10, 0, 0},    // 96 is not below 3 x 129 / 4
      {129, 95, 10, 0, 1},
      {600, 300, 10, 0, 0},   // 512..1023: background only when SAD > 2 x SD
      {600, 299, 10, 0, 1},
      {1024, 0, 10, 0, 0},    // above 1023
      {1000, 0, 10, 129, 0},  // sub-SD spread above SAD / 8 and above 128
  };
  for (const Case& c : aCases) {
    EXPECT_EQ(Verdict(c.iSad, c.iSd, c.iMad, c.iSpread), c.iFlag)
        << c.iSad << " " << c.iSd << " " << c.iMad << " " << c.iSpread;
  }
}

TEST(BackgroundDetectionTest, RefinementAndUnchangedColumns) {
  // 1080 wide: 67 whole units, map column 67 keeps its value.
  Picture a(1080, 32), b(1080, 32);
  const int32_t M = (1080 + 15) / 16;
  Stats st(M * 2);
  const h264enc::VpBlockStatisticsParam p = {0, 1, 0, 0, &st.s};
  VpPixelMap ma = a.Map(), mb = b.Map();
  ASSERT_EQ(h264enc::VpBlockStatistics(&p, &ma, &mb), 0);
  std::vector<int8_t> aMap(static_cast<size_t>(M) * 2, 7);
  h264enc::VpBackgroundDetector d;
  ASSERT_EQ(d.Process(aMap.data(), &st.s, &ma, &mb), 0);
  for (int32_t i = 0; i < 67; ++i) EXPECT_EQ(aMap[i], 1) << i;
  EXPECT_EQ(aMap[67], 7);
  EXPECT_EQ(aMap[M + 67], 7);
  // A lone moving unit among background: foreground; a background unit with SAD above 128 and
  // fewer than two background neighbours becomes foreground.
  Picture c(64, 64), e(64, 64);
  for (int32_t y = 16; y < 32; ++y) {
    for (int32_t x = 16; x < 32; ++x) c.Row(0, y)[x] = static_cast<uint8_t>(128 + ((x + y) & 1) * 100);
  }
  Stats st2(16);
  VpPixelMap mc = c.Map(), me = e.Map();
  const h264enc::VpBlockStatisticsParam p2 = {0, 1, 0, 0, &st2.s};
  ASSERT_EQ(h264enc::VpBlockStatistics(&p2, &mc, &me), 0);
  std::vector<int8_t> aMap2(16, 7);
  ASSERT_EQ(d.Process(aMap2.data(), &st2.s, &mc, &me), 0);
  for (int32_t k = 0; k < 16; ++k) EXPECT_EQ(aMap2[k], k == 5 ? 0 : 1) << k;
}

TEST(AdaptiveQuantTest, FactorsAndTreeOffsets) {
  // Flat macroblocks: factors 1, deltas 0.5, average 0.5.
  Stats st(9);
  Picture a(48, 48);
  VpPixelMap m = a.Map();
  for (int32_t k = 0; k < 9; ++k) {
    st.aSum[k] = 256 * 100;
    st.aSq[k] = 256 * 100 * 100;
  }
  h264enc::VpAdaptiveQuantParam q = {};
  q.pStatistics = &st.s;
  ASSERT_EQ(h264enc::VpAdaptiveQuant(&q, &m), 0);
  for (int32_t k = 0; k < 9; ++k) {
    EXPECT_NEAR(st.aLambda[k], 1.0f, 1e-6) << k;
    EXPECT_NEAR(st.aDelta[k], 0.5f, 1e-6) << k;
  }
  EXPECT_NEAR(q.fAverageQuantFactor, 0.5f, 1e-6);
  // One very active macroblock is held at 3, the flat ones far below the mean at 0.3.
  st.aSq[4] = 256 * 100 * 100 + 256 * 4000000;
  ASSERT_EQ(h264enc::VpAdaptiveQuant(&q, &m), 0);
  EXPECT_FLOAT_EQ(st.aLambda[4], 3.0f);
  EXPECT_FLOAT_EQ(st.aLambda[0], 0.3f);
  EXPECT_FLOAT_EQ(st.aDelta[0], 0.15f);
  // Tree offsets, range 16, before smoothing of the 3 x 3 picture: only the top-left 2 x 2 group
  // is averaged.
  st.s.imbtree = 1;
  for (int32_t k = 0; k < 9; ++k) {
    st.aIntra16[k] = 1000;
    for (int32_t b = 0; b < 4; ++b) st.aSad[k][b] = 0;
  }
  st.aIntra16[0] = 0;  // no intra cost: 0
  for (int32_t b = 0; b < 4; ++b) st.aSad[1][b] = 300;  // inter above intra: 0
  for (int32_t b = 0; b < 4; ++b) st.aSad[2][b] = 125;  // saves half: -s x log2(1.5)
  ASSERT_EQ(h264enc::VpAdaptiveQuant(&q, &m), 0);
  const float s = 2.3f;
  const float fHalf = static_cast<float>(-s * log2(1.5));
  EXPECT_FLOAT_EQ(st.aTree[2], fHalf);
  EXPECT_FLOAT_EQ(st.aTree[8], -s);  // inter cost 0
  EXPECT_FLOAT_EQ(st.aTree[0], 0.25f * (0 + 0 + -s + -s));
  EXPECT_FLOAT_EQ(st.aTree[1], st.aTree[0]);
  EXPECT_FLOAT_EQ(st.aTree[4], st.aTree[0]);
  EXPECT_FLOAT_EQ(st.aTree[5], -s);  // last column not smoothed
  EXPECT_NEAR(st.s.fAverageMbtreeQp, (fHalf + 6 * -s) / 9, 1e-5);
}

TEST(ComplexityTest, ModesAndGroups) {
  Picture a(160, 16);  // 10 macroblocks
  VpPixelMap m = a.Map();
  Stats st(10);
  for (int32_t k = 0; k < 10; ++k) {
    for (int32_t b = 0; b < 4; ++b) st.aSad[k][b] = k + 1;
    st.aSum[k] = 256 * 10;
    st.aSq[k] = 256 * 100 + 256 * k;
  }
  st.s.iFrameSad = 12345;
  std::vector<int32_t> aGroups(3, -1), aFg(3, 0);
  std::vector<int8_t> aBg(10, 0);
  std::vector<uint32_t> aRefType(10, 0);
  aBg[1] = 1;
  aBg[2] = 1;
  aRefType[2] = 4;  // intra in the reference: counted anyway
  h264enc::VpComplexityParam c = {};
  c.iMbNumInGom = 4;
  c.pGomComplexity = aGroups.data();
  c.pGomForegroundBlockNum = aFg.data();
  c.pBackgroundMbFlag = aBg.data();
  c.pRefMbType = aRefType.data();
  c.pStatistics = &st.s;
  c.iComplexityAnalysisMode = h264enc::kVpComplexityFrameSad;
  ASSERT_EQ(h264enc::VpComplexityAnalysis(&c, &m), 0);
  EXPECT_EQ(c.iFrameComplexity, 12345);  // background off: the frame SAD as it is
  c.iCalcBgd = 1;
  ASSERT_EQ(h264enc::VpComplexityAnalysis(&c, &m), 0);
  EXPECT_EQ(c.iFrameComplexity, 4 * (55 - 2));
  EXPECT_EQ(aFg[0], 3);
  c.iComplexityAnalysisMode = h264enc::kVpComplexityGomSad;
  aFg.assign(3, 0);
  ASSERT_EQ(h264enc::VpComplexityAnalysis(&c, &m), 0);
  // Groups of 4, 4 and 2 macroblocks; macroblock 1 is left out.
  EXPECT_EQ(aGroups[0], 4 * (1 + 3 + 4));
  EXPECT_EQ(aGroups[1], 4 * (5 + 6 + 7 + 8));
  EXPECT_EQ(aGroups[2], 4 * (9 + 10));
  EXPECT_EQ(aFg[0], 3);
  EXPECT_EQ(aFg[2], 2);
  EXPECT_EQ(c.iFrameComplexity, aGroups[0] + aGroups[1] + aGroups[2]);
  c.iComplexityAnalysisMode = h264enc::kVpComplexityGomVar;
  ASSERT_EQ(h264enc::VpComplexityAnalysis(&c, &m), 0);
  // Q - S x S / (256 x macroblocks in the group's first row); one row here.
  EXPECT_EQ(aGroups[0], (4 * 25600 + 256 * 6) - (4 * 2560) * (4 * 2560) / (256 * 4));
  EXPECT_EQ(aGroups[2], (2 * 25600 + 256 * 17) - (2 * 2560) * (2 * 2560) / (256 * 2));
  c.iComplexityAnalysisMode = 5;
  EXPECT_EQ(h264enc::VpComplexityAnalysis(&c, &m), -2);
}

TEST(SceneChangeTest, ThresholdsAndMovingBlocks) {
  // 1280 x 720: 14400 blocks.
  EXPECT_EQ(h264enc::VpSceneChangeThreshold(0.85f, 14400), 12240);
  EXPECT_EQ(h264enc::VpSceneChangeThreshold(0.5f, 14400), 7200);
  EXPECT_EQ(h264enc::VpSceneChangeThreshold(0.8f, 14400), 11520);
  Picture a(16, 8), b(16, 8);
  // Block 0: SAD 320 exactly (not moving); block 1: 321.
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) a.Row(0, y)[x] = 133;
    for (int32_t x = 8; x < 16; ++x) a.Row(0, y)[x] = 133;
  }
  a.Row(0, 0)[0] = 128;  // 63 x 5 + 0 = 315 ...
  for (int32_t x = 1; x < 6; ++x) a.Row(0, 1)[x] = 134;  // ... + 5 = 320
  for (int32_t x = 8; x < 14; ++x) a.Row(0, 1)[x] = 134;  // 64 x 5 + 6 = 326
  VpPixelMap ma = a.Map(), mb = b.Map();
  h264enc::VpSceneChangeResult r = {};
  ASSERT_EQ(h264enc::VpSceneChangeCamera(&r, &ma, &mb), 0);
  EXPECT_EQ(r.iMotionBlockNum, 1);
  EXPECT_EQ(r.eSceneChangeIdc, 1);  // 1 of 2 blocks: medium (threshold 1), large needs 2
  ASSERT_EQ(h264enc::VpSceneChangeCamera(&r, &mb, &mb), 0);
  EXPECT_EQ(r.iMotionBlockNum, 0);
  EXPECT_EQ(r.eSceneChangeIdc, 0);
  for (int32_t x = 0; x < 8; ++x) a.Row(0, 2)[x] = 200;
  ASSERT_EQ(h264enc::VpSceneChangeCamera(&r, &ma, &mb), 0);
  EXPECT_EQ(r.eSceneChangeIdc, 2);
}

}  // namespace
