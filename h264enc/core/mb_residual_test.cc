// The residual of inter macroblocks: which levels are kept and which cost more bits than they
// gain.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "h264enc/core/mb_coder.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/transform_quant.h"

namespace {

using h264enc::mbcoder::InterResidual;
using h264enc::mbcoder::MbCoder;

// One macroblock predicted by flat grey, its source the prediction plus residuals made to
// quantise to chosen levels.
struct Fixture {
  h264enc::SKestFuncPtrList t;
  h264enc::IntraPlanes sPlanes;
  std::unique_ptr<MbCoder> pCoder{new MbCoder()};
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];

  Fixture() {
    memset(&t, 0, sizeof(t));
    h264enc::InitFunctionTable(&t, 0);
    memset(&sPlanes, 0, sizeof(sPlanes));
    sPlanes.pFuncs = &t;
    sPlanes.iMbWidth = sPlanes.iMbHeight = 1;
    pCoder->p = &sPlanes;
    pCoder->f = &t;
    memset(aPredY, 128, sizeof(aPredY));
    memset(aPredC, 128, sizeof(aPredC));
    memcpy(pCoder->aSrcY, aPredY, sizeof(aPredY));
    memcpy(pCoder->aSrcC, aPredC, sizeof(aPredC));
  }

  // Makes raster 4x4 block b of the source the decoder's picture of the levels (scan index,
  // level) at iQp; true when the forward path quantises it back to exactly those levels.
  bool SetLevels(int32_t b, int32_t iQp, const std::vector<std::pair<int32_t, int16_t>>& aLevels) {
    int16_t aiLevel[16] = {};
    for (const auto& l : aLevels) aiLevel[h264enc::kZigzag4x4[l.first]] = l.second;
    int16_t aiD[16];
    memcpy(aiD, aiLevel, sizeof(aiD));
    t.DequantBlock4x4[0](aiD, h264enc::kDequant4x4Table[iQp]);
    const int32_t o = (b >> 2) * 64 + (b & 3) * 4;
    t.Idct4x4Recon[0](pCoder->aSrcY + o, 16, aPredY + o, 16, aiD);
    int16_t aiC[16];
    t.Fdct4x4[0](aiC, pCoder->aSrcY + o, 16, aPredY + o, 16);
    t.QuantBlock4x4[0](aiC, h264enc::kQuantFf4x4[iQp], h264enc::kQuantMf4x4[iQp]);
    return memcmp(aiC, aiLevel, sizeof(aiC)) == 0;
  }

  // Makes raster 4x4 block b of chroma plane k the decoder's picture of the AC levels (scan
  // index, level) at iQp, which is the chroma QP too (offset 0, QP below 30); true when the
  // forward path quantises it back to exactly those levels.
  bool SetChromaLevels(int32_t k, int32_t b, int32_t iQp, const std::vector<std::pair<int32_t, int16_t>>& aLevels) {
    int16_t aiLevel[16] = {};
    for (const auto& l : aLevels) aiLevel[h264enc::kZigzag4x4[l.first]] = l.second;
    int16_t aiD[16];
    memcpy(aiD, aiLevel, sizeof(aiD));
    t.DequantBlock4x4[0](aiD, h264enc::kDequant4x4Table[iQp]);
    const int32_t o = (b >> 1) * 32 + (b & 1) * 4;
    t.Idct4x4Recon[0](pCoder->aSrcC[k] + o, 8, aPredC[k] + o, 8, aiD);
    int16_t aiC[16];
    t.Fdct4x4[0](aiC, pCoder->aSrcC[k] + o, 8, aPredC[k] + o, 8);
    t.QuantBlock4x4[0](aiC, h264enc::kQuantFf4x4[iQp], h264enc::kQuantMf4x4[iQp]);
    aiC[0] = 0;  // the DC goes through the 2x2 transform
    return memcmp(aiC, aiLevel, sizeof(aiC)) == 0;
  }

  // The horizontal wave +a, +a, -a, -a in the 4x4 block at (x, y) of a plane of stride s: at QP 26
  // an amplitude of 3 quantises to one lone 1 (the first AC coefficient), 8 to a 2; no DC.
  static void Wave(uint8_t* p, int32_t s, int32_t x, int32_t y, int32_t a) {
    for (int32_t r = 0; r < 4; ++r) {
      for (int32_t k = 0; k < 4; ++k) p[(y + r) * s + x + k] = static_cast<uint8_t>(128 + (k < 2 ? a : -a));
    }
  }

  int32_t LumaPattern(int32_t iQp) {
    InterResidual r;
    h264enc::mbcoder::QuantiseInter(pCoder.get(), aPredY, aPredC, iQp, &r, false);
    return r.iCbpL;
  }
};

constexpr int32_t kQp = 28;
// A lone 1 at the highest frequency: no zero below it counts, so its single cost is 0.
const std::vector<std::pair<int32_t, int16_t>> kLoneHigh = {{15, 1}};

struct ZeroingCase {
  const char* pName;
  std::vector<std::pair<int32_t, std::vector<std::pair<int32_t, int16_t>>>> aBlocks;  // raster block, levels
  int32_t iPattern;          // with the zeroing rules
  int32_t iPatternCamera5;   // camera content with tuning switch 5
};

TEST(InterResidualTest, LumaLevelsCostingMoreThanTheyGainAreDropped) {
  const std::vector<ZeroingCase> aCases = {
      // Four lone ones cost 0 together: the macroblock codes no luma.
      {"four lone high-frequency ones in one quadrant", {{0, kLoneHigh}, {1, kLoneHigh}, {4, kLoneHigh}, {5, kLoneHigh}}, 0, 1},
      // The same quadrant beside one whose level 2 costs 9: only the cheap quadrant goes.
      {"lone ones beside a level of 2",
       {{0, kLoneHigh}, {1, kLoneHigh}, {4, kLoneHigh}, {5, kLoneHigh}, {15, {{0, 2}}}},
       8,
       9},
      // Three adjacent ones at the lowest frequencies cost 3 each: the quadrant stays.
      {"three low-frequency ones", {{0, {{0, 1}, {1, -1}, {2, 1}}}}, 1, 1},
      // A lone DC one costs 3 alone.
      {"a lone DC one", {{10, {{0, 1}}}}, 0, 8},
      // Lone ones in every quadrant, a macroblock total of 0.
      {"one lone one per quadrant", {{0, kLoneHigh}, {2, kLoneHigh}, {8, kLoneHigh}, {10, kLoneHigh}}, 0, 15},
  };
  for (const ZeroingCase& k : aCases) {
    SCOPED_TRACE(k.pName);
    for (int32_t iCamera5 = 0; iCamera5 < 2; ++iCamera5) {
      Fixture x;
      for (const auto& b : k.aBlocks) ASSERT_TRUE(x.SetLevels(b.first, kQp, b.second)) << "block " << b.first;
      x.sPlanes.bTuningSwitch5 = iCamera5 != 0;
      x.pCoder->iUsageType = 0;
      EXPECT_EQ(x.LumaPattern(kQp), iCamera5 != 0 ? k.iPatternCamera5 : k.iPattern);
      // Screen content keeps the zeroing rules whatever the switch says.
      x.pCoder->iUsageType = 1;
      EXPECT_EQ(x.LumaPattern(kQp), k.iPattern);
    }
  }
}

struct ChromaCase {
  const char* pName;
  std::vector<std::pair<int32_t, std::vector<std::pair<int32_t, int16_t>>>> aCb, aCr;  // block, levels
  int32_t iPattern;       // the chroma pattern
  bool bCbAc, bCrAc;      // each plane keeps AC levels
};

TEST(InterResidualTest, ChromaAcCostingMoreThanItGainsIsDropped) {
  const std::vector<ChromaCase> aCases = {
      {"lone high-frequency ones in both planes", {{0, kLoneHigh}, {3, kLoneHigh}}, {{1, kLoneHigh}}, 0, false, false},
      // Two adjacent ones at the lowest AC frequencies cost 3 + 3, still not above 6.
      {"two low-frequency ones", {{2, {{1, 1}, {2, 1}}}}, {}, 0, false, false},
      // Three cost 9.
      {"three low-frequency ones", {{2, {{1, 1}, {2, 1}, {3, -1}}}}, {}, 2, true, false},
      {"a level of 2 in Cr beside lone ones in Cb", {{0, kLoneHigh}}, {{3, {{4, 2}}}}, 2, false, true},
  };
  for (const ChromaCase& k : aCases) {
    SCOPED_TRACE(k.pName);
    Fixture x;
    for (const auto& b : k.aCb) ASSERT_TRUE(x.SetChromaLevels(0, b.first, kQp, b.second));
    for (const auto& b : k.aCr) ASSERT_TRUE(x.SetChromaLevels(1, b.first, kQp, b.second));
    InterResidual r;
    h264enc::mbcoder::QuantiseInter(x.pCoder.get(), x.aPredY, x.aPredC, kQp, &r, false);
    for (int32_t p = 0; p < 2; ++p) {
      for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(r.aiCDc[p][i], 0) << "the fixture has no DC";
    }
    EXPECT_EQ(r.iCbpC, k.iPattern);
    if (r.iCbpC != 2) continue;
    const bool abAc[2] = {k.bCbAc, k.bCrAc};
    for (int32_t p = 0; p < 2; ++p) {
      bool bAny = false;
      for (const auto& a : r.aiCAc[p]) {
        for (int16_t v : a) bAny = bAny || v != 0;
      }
      EXPECT_EQ(bAny, abAc[p]) << "plane " << p;
    }
  }
}

// Sum of squared differences of a w x h block.
int32_t Ssd(const uint8_t* a, int32_t sa, const uint8_t* b, int32_t sb, int32_t w, int32_t h) {
  int32_t iSum = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) iSum += (a[y * sa + x] - b[y * sb + x]) * (a[y * sa + x] - b[y * sb + x]);
  }
  return iSum;
}

// Noise of a few sample values over a textured prediction at low QPs: the reconstruction rounds
// to whole samples, so some blocks and planes quantise to levels that leave it no closer to the
// source than the prediction is. Whatever keeps levels must be closer.
TEST(InterResidualTest, CodedBlocksAndPlanesBringTheReconstructionCloser) {
  uint32_t uiSeed = 12345;
  auto Rand = [&uiSeed]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0x7FFF);
  };
  int32_t iLumaKept = 0, iChromaKept = 0;
  for (int32_t iTrial = 0; iTrial < 300; ++iTrial) {
    Fixture x;
    const int32_t iQp = iTrial % 24;
    const int32_t iAmp = 1 + iTrial % 5;
    for (int32_t i = 0; i < 256; ++i) {
      x.aPredY[i] = static_cast<uint8_t>(60 + Rand() % 120);
      x.pCoder->aSrcY[i] = static_cast<uint8_t>(x.aPredY[i] + Rand() % (2 * iAmp + 1) - iAmp);
    }
    for (int32_t k = 0; k < 2; ++k) {
      for (int32_t i = 0; i < 64; ++i) {
        x.aPredC[k][i] = static_cast<uint8_t>(80 + Rand() % 90);
        x.pCoder->aSrcC[k][i] = static_cast<uint8_t>(x.aPredC[k][i] + Rand() % (2 * iAmp + 1) - iAmp);
      }
    }
    InterResidual r;
    h264enc::mbcoder::QuantiseInter(x.pCoder.get(), x.aPredY, x.aPredC, iQp, &r, false);
    h264enc::mbcoder::FinishInterResidual(x.pCoder.get(), 0, 0, x.aPredY, x.aPredC, iQp, &r);
    uint8_t aRecY[256], aRecC[2][64];
    x.sPlanes.pRec[0] = aRecY;
    x.sPlanes.pRec[1] = aRecC[0];
    x.sPlanes.pRec[2] = aRecC[1];
    x.sPlanes.iRecStride[0] = 16;
    x.sPlanes.iRecStride[1] = x.sPlanes.iRecStride[2] = 8;
    h264enc::mbcoder::ReconstructInter(x.pCoder.get(), 0, 0, x.aPredY, x.aPredC, iQp, r);
    for (int32_t b = 0; b < 16; ++b) {
      const int32_t q = b >> 2;
      const int32_t o = (h264enc::mbcoder::BlkY(b) * 64) + h264enc::mbcoder::BlkX(b) * 4;
      bool bLevels = false;
      if ((r.iCbpL & (1 << q)) != 0) {
        for (int16_t v : r.aiScan[b]) bLevels = bLevels || v != 0;
      }
      if (!bLevels) {
        EXPECT_EQ(Ssd(aRecY + o, 16, x.aPredY + o, 16, 4, 4), 0) << "trial " << iTrial << " block " << b;
        continue;
      }
      ++iLumaKept;
      EXPECT_LT(Ssd(x.pCoder->aSrcY + o, 16, aRecY + o, 16, 4, 4), Ssd(x.pCoder->aSrcY + o, 16, x.aPredY + o, 16, 4, 4))
          << "trial " << iTrial << " block " << b;
    }
    for (int32_t k = 0; k < 2; ++k) {
      bool bLevels = false;
      if (r.iCbpC != 0) {
        for (int16_t v : r.aiCDc[k]) bLevels = bLevels || v != 0;
      }
      if (r.iCbpC == 2) {
        for (const auto& a : r.aiCAc[k]) {
          for (int16_t v : a) bLevels = bLevels || v != 0;
        }
      }
      if (!bLevels) {
        EXPECT_EQ(Ssd(aRecC[k], 8, x.aPredC[k], 8, 8, 8), 0) << "trial " << iTrial << " plane " << k;
        continue;
      }
      ++iChromaKept;
      EXPECT_LT(Ssd(x.pCoder->aSrcC[k], 8, aRecC[k], 8, 8, 8), Ssd(x.pCoder->aSrcC[k], 8, x.aPredC[k], 8, 8, 8))
          << "trial " << iTrial << " plane " << k;
    }
  }
  EXPECT_GT(iLumaKept, 100);
  EXPECT_GT(iChromaKept, 50);
}

// The one-step finish and reconstruction keeps what the checks rebuild instead of making it
// again: it must leave the residual and the picture exactly as the two steps do, and nothing
// outside the macroblock touched. The macroblock is the second of a row of two in a picture
// whose planes have wide strides.
TEST(InterResidualTest, OneStepFinishAndReconstructionEqualsTheTwoSteps) {
  struct Case {
    const char* sName;
    int32_t iAmp;     // noise of +-iAmp around a textured prediction; 0: 0 against 255
    int32_t iSparse;  // one sample in iSparse is noisy
    bool b8x8;        // 8x8 transforms in the picture
  };
  // Sparse faint noise quantises to levels whose reconstruction often lands no closer.
  const Case kCases[] = {{"sparse faint noise", 2, 10, false}, {"faint noise", 2, 1, false},
                         {"strong noise", 30, 1, false},       {"0 against 255", 0, 3, false},
                         {"sparse noise, 8x8", 3, 6, true},    {"0 against 255, 8x8", 0, 3, true}};
  const int32_t kQps[] = {4, 12, 20, 30, 44};
  uint32_t uiSeed = 4242;
  auto Rand = [&uiSeed]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0x7FFF);
  };
  constexpr int32_t kStrideY = 48, kStrideC = 40;
  int32_t aiDropped[2] = {0, 0};
  for (const Case& k : kCases) {
    for (int32_t iQp : kQps) {
      for (int32_t iTrial = 0; iTrial < 20; ++iTrial) {
        SCOPED_TRACE(std::string(k.sName) + ", QP " + std::to_string(iQp) + ", trial " + std::to_string(iTrial));
        Fixture x;
        x.pCoder->bTransform8x8Pps = k.b8x8;
        x.sPlanes.iMbWidth = 2;
        auto Fill = [&](uint8_t* pSrc, uint8_t* pPred, int32_t n) {
          for (int32_t i = 0; i < n; ++i) {
            if (k.iAmp == 0) {
              pPred[i] = static_cast<uint8_t>(Rand() % 2 == 0 ? 0 : 255);
              pSrc[i] = Rand() % k.iSparse == 0 ? static_cast<uint8_t>(255 - pPred[i]) : pPred[i];
              continue;
            }
            pPred[i] = static_cast<uint8_t>(60 + Rand() % 120);
            const int32_t d = Rand() % k.iSparse == 0 ? Rand() % (2 * k.iAmp + 1) - k.iAmp : 0;
            pSrc[i] = static_cast<uint8_t>(pPred[i] + d);
          }
        };
        Fill(x.pCoder->aSrcY, x.aPredY, 256);
        Fill(x.pCoder->aSrcC[0], x.aPredC[0], 64);
        Fill(x.pCoder->aSrcC[1], x.aPredC[1], 64);
        InterResidual r0{};
        h264enc::mbcoder::QuantiseInter(x.pCoder.get(), x.aPredY, x.aPredC, iQp, &r0, true);
        const InterResidual rQuantised = r0;
        InterResidual r1 = r0;
        std::vector<uint8_t> aPlanes[2][3];
        for (int32_t v = 0; v < 2; ++v) {
          aPlanes[v][0].assign(kStrideY * 18, 0x5A);
          aPlanes[v][1].assign(kStrideC * 10, 0xA5);
          aPlanes[v][2].assign(kStrideC * 10, 0x3C);
        }
        auto Point = [&](int32_t v) {
          x.sPlanes.pRec[0] = aPlanes[v][0].data() + kStrideY;
          x.sPlanes.pRec[1] = aPlanes[v][1].data() + kStrideC;
          x.sPlanes.pRec[2] = aPlanes[v][2].data() + kStrideC;
          x.sPlanes.iRecStride[0] = kStrideY;
          x.sPlanes.iRecStride[1] = x.sPlanes.iRecStride[2] = kStrideC;
        };
        Point(0);
        h264enc::mbcoder::FinishInterResidual(x.pCoder.get(), 1, 0, x.aPredY, x.aPredC, iQp, &r0);
        h264enc::mbcoder::ReconstructInter(x.pCoder.get(), 1, 0, x.aPredY, x.aPredC, iQp, r0);
        Point(1);
        h264enc::mbcoder::FinishAndReconstructInter(x.pCoder.get(), 1, 0, x.aPredY, x.aPredC, iQp, &r1);
        EXPECT_EQ(r1.iCbpL, r0.iCbpL);
        EXPECT_EQ(r1.iCbpC, r0.iCbpC);
        EXPECT_EQ(memcmp(r1.aiCoeff, r0.aiCoeff, sizeof(r0.aiCoeff)), 0);
        EXPECT_EQ(memcmp(r1.aiScan, r0.aiScan, sizeof(r0.aiScan)), 0);
        EXPECT_EQ(memcmp(r1.aiCDc, r0.aiCDc, sizeof(r0.aiCDc)), 0);
        EXPECT_EQ(memcmp(r1.aiCAc, r0.aiCAc, sizeof(r0.aiCAc)), 0);
        for (int32_t p = 0; p < 3; ++p) EXPECT_TRUE(aPlanes[1][p] == aPlanes[0][p]) << "plane " << p;
        aiDropped[0] += memcmp(rQuantised.aiCoeff, r0.aiCoeff, 256 * sizeof(int16_t)) != 0 ? 1 : 0;
        aiDropped[1] += memcmp(rQuantised.aiCoeff + 256, r0.aiCoeff + 256, 128 * sizeof(int16_t)) != 0 ? 1 : 0;
      }
    }
  }
  // The checks dropped luma blocks and chroma planes in some cases, so those paths were compared.
  EXPECT_GT(aiDropped[0], 5);
  EXPECT_GT(aiDropped[1], 5);
}

// The same for intra chroma: random neighbours predict an intra macroblock of a 3x3 picture whose
// source is the prediction plus noise.
TEST(InterResidualTest, IntraChromaPlanesBringTheReconstructionCloser) {
  uint32_t uiSeed = 777;
  auto Rand = [&uiSeed]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0x7FFF);
  };
  int32_t iKept = 0;
  for (int32_t iTrial = 0; iTrial < 300; ++iTrial) {
    Fixture x;
    std::vector<uint8_t> aRec[3];
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t n = k == 0 ? 48 : 24;
      aRec[k].resize(static_cast<size_t>(n * n));
      for (uint8_t& v : aRec[k]) v = static_cast<uint8_t>(70 + Rand() % 110);
      x.sPlanes.pRec[k] = aRec[k].data();
      x.sPlanes.iRecStride[k] = n;
    }
    x.sPlanes.iMbWidth = x.sPlanes.iMbHeight = 3;
    std::vector<int8_t> aModes(9 * 16, 2), aNz(9 * h264enc::mbcoder::kNzPerMb, 0);
    h264enc::MbSyntaxRecord sRecord;
    x.pCoder->pModes = aModes.data();
    x.pCoder->pNz = aNz.data();
    x.pCoder->pMb = &sRecord;
    const int32_t iQp = iTrial % 24;
    const int32_t iAmp = 1 + iTrial % 5;
    for (int32_t i = 0; i < 256; ++i) x.pCoder->aSrcY[i] = static_cast<uint8_t>(100 + Rand() % 40);
    uint8_t aPredC[2][64];
    int32_t iMode = 0;
    h264enc::mbcoder::MdIntraChroma(x.pCoder.get(), 1, 1, iQp, aPredC, &iMode);
    for (int32_t k = 0; k < 2; ++k) {
      for (int32_t i = 0; i < 64; ++i) {
        const int32_t v = aPredC[k][i] + Rand() % (2 * iAmp + 1) - iAmp;
        x.pCoder->aSrcC[k][i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
    bool bCarried = false;
    h264enc::mbcoder::CodeMb(x.pCoder.get(), 1, 1, iQp, iQp, &bCarried, h264enc::mbcoder::kI4x4None);
    const int32_t iCbpC = sRecord.uiCodedPattern >> 4;
    for (int32_t k = 0; k < 2; ++k) {
      const uint8_t* pRec = aRec[1 + k].data() + 8 * 24 + 8;
      bool bLevels = false;
      if (iCbpC != 0) {
        for (int16_t v : sRecord.aiChromaDc[k]) bLevels = bLevels || v != 0;
      }
      if (iCbpC == 2) {
        for (const auto& a : sRecord.aiChromaAc[k]) {
          for (int16_t v : a) bLevels = bLevels || v != 0;
        }
      }
      if (!bLevels) {
        EXPECT_EQ(Ssd(pRec, 24, aPredC[k], 8, 8, 8), 0) << "trial " << iTrial << " plane " << k;
        continue;
      }
      ++iKept;
      EXPECT_LT(Ssd(x.pCoder->aSrcC[k], 8, pRec, 24, 8, 8), Ssd(x.pCoder->aSrcC[k], 8, aPredC[k], 8, 8, 8))
          << "trial " << iTrial << " plane " << k;
    }
  }
  EXPECT_GT(iKept, 50);
}

// The skip candidate's residual tests: which residuals of a skip prediction count as nothing
// worth coding, at QP 26.
constexpr int32_t kSkipQp = 26;

// A lone 1 in the second scan position costs 2: three of them in different quadrants are too
// many for a skip, though the coded residual's rules would drop each quadrant; a 2 never passes.
TEST(SkipResidualTest, LumaLeavesAtMostFiveOfLoneOnes) {
  struct Case {
    const char* sName;
    int32_t aiBlock[3][2];  // (x, y) of up to three waves
    int32_t iWaves;
    int32_t iAmplitude;
    bool bPass;
  };
  const Case kCases[] = {
      {"nothing", {{0, 0}, {0, 0}, {0, 0}}, 0, 3, true},
      {"lone 1s in two quadrants", {{0, 0}, {8, 8}, {0, 0}}, 2, 3, true},
      {"lone 1s in three quadrants", {{0, 0}, {8, 8}, {12, 0}}, 3, 3, false},
      {"a 2", {{4, 4}, {0, 0}, {0, 0}}, 1, 8, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.sName);
    Fixture f;
    for (int32_t i = 0; i < k.iWaves; ++i) Fixture::Wave(f.pCoder->aSrcY, 16, k.aiBlock[i][0], k.aiBlock[i][1], k.iAmplitude);
    EXPECT_EQ(h264enc::mbcoder::TryLumaSkip(f.pCoder.get(), f.aPredY, kSkipQp), k.bPass);
  }
}

// Chroma lets lone AC 1s through up to a cost of 6 (two blocks of a plane), but no DC level and
// no 2; each plane counts on its own.
TEST(SkipResidualTest, ChromaLeavesAtMostSixOfLoneAcOnesAndNoDc) {
  struct Case {
    const char* sName;
    int32_t iBlocks;  // waves in the first iBlocks 4x4 blocks of the plane
    int32_t iAmplitude;
    int32_t iDcShift;  // added to every sample of the plane
    bool bPass;
  };
  const Case kCases[] = {
      {"nothing", 0, 3, 0, true},           {"one block", 1, 3, 0, true},
      {"two blocks", 2, 3, 0, true},        {"three blocks", 3, 3, 0, false},
      {"a 2", 1, 8, 0, false},              {"a DC level", 0, 3, 4, false},
  };
  for (const Case& k : kCases) {
    for (int32_t iPlane = 0; iPlane < 2; ++iPlane) {
      SCOPED_TRACE(std::string(k.sName) + (iPlane == 0 ? ", Cb" : ", Cr"));
      Fixture f;
      uint8_t* p = f.pCoder->aSrcC[iPlane];
      for (int32_t i = 0; i < 64; ++i) p[i] = static_cast<uint8_t>(p[i] + k.iDcShift);
      for (int32_t b = 0; b < k.iBlocks; ++b) Fixture::Wave(p, 8, (b & 1) * 4, (b >> 1) * 4, k.iAmplitude);
      EXPECT_EQ(h264enc::mbcoder::TryChromaSkip(f.pCoder.get(), f.aPredC[iPlane], iPlane, kSkipQp), k.bPass);
      // The other plane is untouched and passes.
      EXPECT_TRUE(h264enc::mbcoder::TryChromaSkip(f.pCoder.get(), f.aPredC[1 - iPlane], 1 - iPlane, kSkipQp));
    }
  }
}

// The skip tests against a plain block-by-block form in raster order (row-order transforms and
// scans, one block quantised at a time), over residuals of several sizes and the 0/255 extremes:
// the tests read the blocks by 8x8 quadrant in column order, which must not change an answer.
bool PlainLumaSkip(const h264enc::SKestFuncPtrList& t, const uint8_t* pSrc, const uint8_t* pPred, int32_t iQp) {
  int32_t iSum = 0;
  for (int32_t b = 0; b < 16; ++b) {
    const int32_t o = (b >> 2) * 64 + (b & 3) * 4;
    int16_t aiC[16], aiScan[16];
    t.Fdct4x4[0](aiC, pSrc + o, 16, pPred + o, 16);
    t.QuantBlock4x4[0](aiC, h264enc::kQuantFf4x4[iQp], h264enc::kQuantMf4x4[iQp]);
    for (int16_t v : aiC) {
      if (v > 1 || v < -1) return false;
    }
    t.ZigzagScan4x4[0](aiScan, aiC);
    iSum += t.SingleCoeffCost4x4[0](aiScan);
  }
  return iSum <= 5;
}

bool PlainChromaSkip(const h264enc::SKestFuncPtrList& t, const uint8_t* pSrc, const uint8_t* pPred, int32_t iQpC) {
  int16_t aiC[4][16];
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t o = (b >> 1) * 32 + (b & 1) * 4;
    t.Fdct4x4[0](aiC[b], pSrc + o, 8, pPred + o, 8);
  }
  // The 2x2 transform of the DC values, each quantised at twice the rounding and half the scale.
  const int32_t c0 = aiC[0][0], c1 = aiC[1][0], c2 = aiC[2][0], c3 = aiC[3][0];
  const int32_t aiF[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
  const int64_t iFf = 2 * h264enc::kQuantFf4x4[iQpC][0], iMf = h264enc::kQuantMf4x4[iQpC][0] >> 1;
  for (int32_t v : aiF) {
    if ((((v < 0 ? -v : v) + iFf) * iMf) >> 16 != 0) return false;
  }
  int32_t iSum = 0;
  for (int16_t* p : aiC) {
    p[0] = 0;
    t.QuantBlock4x4[0](p, h264enc::kQuantFf4x4[iQpC], h264enc::kQuantMf4x4[iQpC]);
    for (int32_t i = 0; i < 16; ++i) {
      if (p[i] > 1 || p[i] < -1) return false;
    }
    int16_t aiScan[16];
    t.ZigzagScan4x4[0](aiScan, p);
    memmove(aiScan, aiScan + 1, 15 * sizeof(int16_t));
    aiScan[15] = 0;
    iSum += t.SingleCoeffCost4x4[0](aiScan);
  }
  return iSum <= 6;
}

TEST(SkipResidualTest, AnswersEqualThePlainBlockByBlockForm) {
  struct Case {
    const char* sName;
    int32_t iSpread;  // residuals uniform in +-iSpread around a mid-grey prediction; 0: extremes
  };
  const Case kCases[] = {{"tiny residuals", 2}, {"small residuals", 5}, {"large residuals", 40}, {"0 against 255", 0}};
  const int32_t kQps[] = {12, 26, 34, 51};
  uint32_t uiSeed = 7;
  auto Rand = [&uiSeed]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0x7FFF);
  };
  int32_t aiPasses[2] = {0, 0};
  for (const Case& k : kCases) {
    for (int32_t iQp : kQps) {
      for (int32_t iTrial = 0; iTrial < 40; ++iTrial) {
        SCOPED_TRACE(std::string(k.sName) + ", QP " + std::to_string(iQp) + ", trial " + std::to_string(iTrial));
        Fixture f;
        // Sparse residuals: most samples match, so that some blocks quantise to lone ones.
        const int32_t iDensity = 1 + iTrial % 8;
        auto Fill = [&](uint8_t* pSrc, uint8_t* pPred, int32_t n) {
          for (int32_t i = 0; i < n; ++i) {
            if (k.iSpread == 0) {
              pPred[i] = static_cast<uint8_t>(Rand() % 2 == 0 ? 0 : 255);
              pSrc[i] = Rand() % iDensity == 0 ? static_cast<uint8_t>(255 - pPred[i]) : pPred[i];
              continue;
            }
            pPred[i] = static_cast<uint8_t>(100 + Rand() % 56);
            const int32_t d = Rand() % iDensity == 0 ? Rand() % (2 * k.iSpread + 1) - k.iSpread : 0;
            pSrc[i] = static_cast<uint8_t>(pPred[i] + d);
          }
        };
        Fill(f.pCoder->aSrcY, f.aPredY, 256);
        Fill(f.pCoder->aSrcC[0], f.aPredC[0], 64);
        Fill(f.pCoder->aSrcC[1], f.aPredC[1], 64);
        const bool bLuma = h264enc::mbcoder::TryLumaSkip(f.pCoder.get(), f.aPredY, iQp);
        EXPECT_EQ(bLuma, PlainLumaSkip(f.t, f.pCoder->aSrcY, f.aPredY, iQp));
        aiPasses[0] += bLuma ? 1 : 0;
        const int32_t iQpC = h264enc::ChromaQp(iQp, 0);
        for (int32_t c = 0; c < 2; ++c) {
          const bool bChroma = h264enc::mbcoder::TryChromaSkip(f.pCoder.get(), f.aPredC[c], c, iQp);
          EXPECT_EQ(bChroma, PlainChromaSkip(f.t, f.pCoder->aSrcC[c], f.aPredC[c], iQpC));
          aiPasses[1] += bChroma ? 1 : 0;
        }
      }
    }
  }
  // Both answers occur, so that the comparison weighs each.
  EXPECT_GT(aiPasses[0], 20);
  EXPECT_LT(aiPasses[0], 4 * 4 * 40 - 20);
  EXPECT_GT(aiPasses[1], 20);
  EXPECT_LT(aiPasses[1], 2 * 4 * 4 * 40 - 20);
}

}  // namespace
