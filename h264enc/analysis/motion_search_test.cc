// Search rules on small synthetic pictures: a quadratic bowl whose block SAD grows with the
// distance from the true vector, so each rule's stopping point is known.
#include "h264enc/analysis/motion_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "h264enc/core/paraset_strategy.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace {

using h264enc::MotionSearchRecord;
using h264enc::Mv16;

constexpr int kW = 192, kH = 160, kBorder = 32, kStride = kW + 2 * kBorder;
constexpr int kBlockX = 64, kBlockY = 64;

struct Scene {
  // The bowl's centre sits inside the block that the true vector (iTx, iTy) points at.
  Scene(int iTx, int iTy) : aRef(kStride * (kH + 2 * kBorder)), aSrc(256) {
    const int cx = kBlockX + iTx + 7, cy = kBlockY + iTy + 9;
    for (int y = -kBorder; y < kH + kBorder; ++y) {
      for (int x = -kBorder; x < kW + kBorder; ++x) {
        const int d = (x - cx) * (x - cx) + 2 * (y - cy) * (y - cy);
        At(x, y) = static_cast<uint8_t>(d / 24 > 255 ? 255 : d / 24);
      }
    }
    for (int y = 0; y < 16; ++y) memcpy(&aSrc[16 * y], &At(kBlockX + iTx, kBlockY + iTy + y), 16);
    memset(&sTable, 0, sizeof(sTable));
    h264enc::InitFunctionTable(&sTable, 0);
    h264enc::SetScreenMotionFuncs(&sTable, 0, true);
    sTable.SubpelSatdCost[0] = h264enc::CalcSatdCost;
    aCost.resize(52 * (2 * kSpan + 1));
    h264enc::InitMvdCostTable(aCost.data(), kSpan, 2 * kSpan + 1);
  }
  uint8_t& At(int x, int y) { return aRef[(y + kBorder) * kStride + x + kBorder]; }

  MotionSearchRecord Record(int iQp = 0) {
    MotionSearchRecord r;
    memset(&r, 0, sizeof(r));
    r.pMvdCost = aCost.data() + iQp * (2 * kSpan + 1) + kSpan;
    r.uiPredCost = 0;
    r.uiSadThreshold = 0xFFFFFFFFu;
    r.iBlockPixX = kBlockX;
    r.iBlockPixY = kBlockY;
    r.uiBlockSize = h264enc::BLOCK_16x16;
    r.pEncBlock = aSrc.data();
    r.iEncStride = 16;
    r.pEncBlockCopy = aSrc.data();
    r.pColocatedRefBlock = &At(kBlockX, kBlockY);
    r.iRefStride = kStride;
    r.apRefPlanes[0] = r.pColocatedRefBlock;
    r.iSubPelRefine = 1;
    r.bSubPelAllowed = true;
    r.sWindow = {-40, -40, 40, 40};
    return r;
  }

  static constexpr int kSpan = 1024;
  std::vector<uint8_t> aRef;
  std::vector<uint8_t> aSrc;
  std::vector<uint16_t> aCost;
  h264enc::SKestFuncPtrList sTable;
};

// The whole search with method iMethod installed for the record's block size.
void Search(h264enc::SKestFuncPtrList* pTable, MotionSearchRecord* r, int iMethod) {
  EXPECT_TRUE(h264enc::SelectSearchMethod(iMethod, &pTable->BlockSearch[r->uiBlockSize]));
  pTable->MotionSearchByClass[0](pTable, r);
}

TEST(MotionSearchTest, MvdCostTable) {
  std::vector<uint16_t> a(52 * 9);
  h264enc::InitMvdCostTable(a.data(), 4, 9);
  // QP 0: lambda 1 times the se(v) lengths 7 5 5 3 1 3 5 5 7 for -4..4.
  EXPECT_EQ(std::vector<uint16_t>(a.begin(), a.begin() + 9),
            (std::vector<uint16_t>{7, 5, 5, 3, 1, 3, 5, 5, 7}));
  EXPECT_EQ(a[51 * 9 + 4], 58);       // QP 51, difference 0: lambda 58
  EXPECT_EQ(a[26 * 9 + 5], 3 * 4);    // QP 26: lambda 4, difference 1: three bits
}

TEST(MotionSearchTest, WholeSampleRules) {
  struct Case {
    std::string sName;
    int iTx, iTy;
    int iMethod;
    uint32_t uiPredCost;
    bool bTuning0;
    uint32_t uiThreshold;
    Mv16 sCandidate;  // quarter samples; (0, 0) adds none
    Mv16 sExpected;   // whole samples
  };
  const Case kCases[] = {
      {"diamond finds a near vector", 5, -3, h264enc::ME_DIA, 0, false, 0xFFFFFFFFu, {0, 0}, {5, -3}},
      {"diamond stops after 16 steps", 20, 0, h264enc::ME_DIA, 0, false, 0xFFFFFFFFu, {0, 0}, {16, 0}},
      {"a cheap start stops early", 5, -3, h264enc::ME_DIA, 0xFFFFFFFFu, false, 0xFFFFFFFFu, {0, 0}, {0, 0}},
      {"tuning switch 0 never stops early", 5, -3, h264enc::ME_DIA, 0xFFFFFFFFu, true, 0xFFFFFFFFu, {0, 0}, {5, -3}},
      {"a candidate gives the start", 20, 0, h264enc::ME_DIA, 0, false, 0xFFFFFFFFu, {76, 2}, {20, 0}},
      {"diamond then cross below the threshold stops", 20, 0, h264enc::ME_DIA_CROSS, 0, false, 0xFFFFFFFFu, {0, 0}, {16, 0}},
      {"diamond then cross reaches the line", 24, 0, h264enc::ME_DIA_CROSS, 0, false, 0, {0, 0}, {24, 0}},
      {"cross alone", 0, -30, h264enc::ME_CROSS, 0, false, 0, {0, 0}, {0, -30}},
      {"hexagon finds a near vector", 5, -3, h264enc::ME_HEX, 0, false, 0xFFFFFFFFu, {0, 0}, {5, -3}},
      {"hexagon goes far", 26, 12, h264enc::ME_HEX, 0, false, 0xFFFFFFFFu, {0, 0}, {26, 12}},
      {"hexagon then cross", 0, 36, h264enc::ME_HEX_CROSS, 0, false, 0, {0, 0}, {0, 36}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    Scene s(c.iTx, c.iTy);
    MotionSearchRecord r = s.Record();
    r.uiPredCost = c.uiPredCost;
    r.bTuningSwitch0 = c.bTuning0;
    r.uiSadThreshold = c.uiThreshold;
    s.sTable.SubpelSatdCost[0] = h264enc::SkipSatdCost;
    r.iSubPelRefine = 1;
    const Mv16 aCand[1] = {c.sCandidate};
    if (c.sCandidate != Mv16{0, 0}) {
      r.pCandidates = aCand;
      r.iCandidateCount = 1;
    }
    Search(&s.sTable, &r, c.iMethod);
    EXPECT_EQ(r.sMv.iX, 4 * c.sExpected.iX);
    EXPECT_EQ(r.sMv.iY, 4 * c.sExpected.iY);
    EXPECT_EQ(r.pRefBlock, &s.At(kBlockX + c.sExpected.iX, kBlockY + c.sExpected.iY));
    EXPECT_EQ(r.uiSatdCost, r.uiSadCost);
  }
}

TEST(MotionSearchTest, WindowBoundsTheStart) {
  Scene s(5, -3);
  MotionSearchRecord r = s.Record();
  r.sMvp = {400, -400};  // far outside: clipped to the window, bounds included
  r.sWindow = {-8, -8, 8, 8};
  r.uiPredCost = 0xFFFFFFFFu;
  Search(&s.sTable, &r, h264enc::ME_DIA);
  EXPECT_EQ(r.sMv.iX, 32);
  EXPECT_EQ(r.sMv.iY, -32);
}

// A source made at a quarter-sample position is found exactly: the classic refinement within its
// one half and one quarter step from the whole-sample start, the iterative one within its rounds.
TEST(MotionSearchTest, SubSampleRefinementFindsQuarterVectors) {
  const Mv16 kClassic[] = {{21, -10}, {-6, 1}, {3, 0}, {-14, -15}};
  const Mv16 kIterative[] = {{21, -10}, {-7, 3}, {2, 2}, {-13, -15}, {-6, 1}};
  for (int iMode = 0; iMode < 2; ++iMode) {
    const std::vector<Mv16> aTargets = iMode == 0 ? std::vector<Mv16>(kClassic, kClassic + 4)
                                                  : std::vector<Mv16>(kIterative, kIterative + 5);
    for (const Mv16 t : aTargets) {
      SCOPED_TRACE(std::to_string(iMode) + ": " + std::to_string(t.iX) + "," + std::to_string(t.iY));
      Scene s(t.iX >> 2, t.iY >> 2);
      // Source: the quarter-sample prediction of the block at t.
      h264enc::LumaMcC(&s.At(kBlockX + (t.iX >> 2), kBlockY + (t.iY >> 2)), kStride, s.aSrc.data(), 16, t.iX, t.iY,
                       16, 16);
      // Half-sample planes for the iterative form.
      std::vector<uint8_t> aH(s.aRef.size()), aV(s.aRef.size()), aC(s.aRef.size());
      std::vector<int16_t> aScratch(kW + 32 + 5);
      const intptr_t o = &s.At(-16, -16) - s.aRef.data();
      h264enc::HalfSamplePlanesC(aH.data() + o, aV.data() + o, aC.data() + o, &s.At(-16, -16), kStride, kW + 32,
                                 kH + 32, aScratch.data());
      // On the stack, then in a scratch record over a macroblock cache's buffer (from offset
      // 64), whose final copy is the table's 16x16 copy.
      for (int iScratch = 0; iScratch < 2; ++iScratch) {
        SCOPED_TRACE(iScratch);
        std::vector<uint8_t> aInterPredMe(64 + 2560, 0);
        h264enc::RefineScratch sScratch;
        memset(&sScratch, 0, sizeof(sScratch));
        h264enc::SetPartitionRefPointers(&sScratch, aInterPredMe.data(), 64);
        EXPECT_EQ(sScratch.pHalfHor, aInterPredMe.data() + 64);
        EXPECT_EQ(sScratch.pHalfVer, aInterPredMe.data() + 64 + 640);
        EXPECT_EQ(sScratch.apQuarter[0], aInterPredMe.data() + 64 + 1280);
        EXPECT_EQ(sScratch.apQuarter[1], aInterPredMe.data() + 64 + 1920);
        sScratch.pfCopy = s.sTable.BlockCopy[0];
        h264enc::RefineScratch* pScratch = iScratch == 1 ? &sScratch : nullptr;
        MotionSearchRecord r = s.Record();
        const intptr_t b = &s.At(kBlockX, kBlockY) - s.aRef.data();
        r.sMv = {static_cast<int16_t>(t.iX & ~3), static_cast<int16_t>(t.iY & ~3)};
        r.uiSadCost = 0xFFFFFFFu;
        uint8_t aPred[256];
        if (iMode == 0) {
          h264enc::RefineFractionalMv(&s.sTable, &r, aPred, pScratch);
        } else {
          r.apRefPlanes[1] = aH.data() + b;
          r.apRefPlanes[2] = aV.data() + b;
          r.apRefPlanes[3] = aC.data() + b;
          r.bSubPelReady = true;
          r.iSubPelRefine = 4;
          h264enc::RefineSubpelIterative(&s.sTable, &r, aPred, 1, 4, false, pScratch);
        }
        EXPECT_EQ(r.sMv, t);
        EXPECT_EQ(r.uiPredCost, 0u);  // the distortion at the result
        EXPECT_EQ(memcmp(aPred, s.aSrc.data(), 256), 0);
        // Nothing outside the scratch's 2560 bytes is written.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(aInterPredMe[static_cast<size_t>(i)], 0) << i;
      }
    }
  }
}

// On textured, noisy content the classic refinement chooses the same vector with the same cost
// whether its candidates are read from the reference's own half-sample planes or from the half
// blocks it builds once for the call, with and without a scratch, and its prediction is the
// interpolation of the chosen vector.
TEST(MotionSearchTest, ClassicRefinementAgreesAcrossPredictionForms) {
  struct Case {
    const char* sName;
    uint8_t uiBlockSize;
    Mv16 sStart;   // quarter samples
    Mv16 sTarget;  // where the source was cut, before its noise
    Mv16 sMvp;
    int iQp;
  };
  const Case kCases[] = {
      {"16x16 half step wins", h264enc::BLOCK_16x16, {8, -4}, {10, -4}, {0, 0}, 0},
      {"16x16 quarter off a half", h264enc::BLOCK_16x16, {-12, 20}, {-15, 22}, {-12, 20}, 10},
      {"16x16 the start stays", h264enc::BLOCK_16x16, {4, 4}, {4, 4}, {4, 4}, 30},
      {"16x16 sub-sample start", h264enc::BLOCK_16x16, {7, -9}, {9, -10}, {0, 0}, 20},
      {"16x8 centre samples", h264enc::BLOCK_16x8, {0, 0}, {2, 2}, {0, 0}, 0},
      {"8x16 far predictor", h264enc::BLOCK_8x16, {-20, 12}, {-21, 13}, {60, -60}, 26},
      {"8x8 diagonal quarter", h264enc::BLOCK_8x8, {16, 16}, {19, 13}, {16, 16}, 0},
      {"8x8 noise only", h264enc::BLOCK_8x8, {-8, 0}, {-8, 0}, {0, 0}, 40},
      {"4x4 sub-sample start", h264enc::BLOCK_4x4, {-3, 5}, {-1, 3}, {0, 0}, 0},
  };
  Scene s(0, 0);
  uint32_t uiSeed = 12345;
  auto Next = [&uiSeed]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int>((uiSeed >> 16) & 0x7FFF);
  };
  // Detail at several scales with grain on it, so neighbouring candidates differ in cost.
  for (int y = -kBorder; y < kH + kBorder; ++y) {
    for (int x = -kBorder; x < kW + kBorder; ++x) {
      const int v = 128 + ((x * 7 + y * 3) % 61) - 30 + ((x / 3 + y / 5) % 2 == 0 ? 40 : -40) + Next() % 21 - 10;
      s.At(x, y) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  std::vector<uint8_t> aH(s.aRef.size()), aV(s.aRef.size()), aC(s.aRef.size());
  std::vector<int16_t> aScratch(kW + 32 + 5);
  const intptr_t o = &s.At(-16, -16) - s.aRef.data();
  h264enc::HalfSamplePlanesC(aH.data() + o, aV.data() + o, aC.data() + o, &s.At(-16, -16), kStride, kW + 32, kH + 32,
                             aScratch.data());
  const intptr_t b = &s.At(kBlockX, kBlockY) - s.aRef.data();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    const int w = h264enc::kBlockWidth[c.uiBlockSize], h = h264enc::kBlockHeight[c.uiBlockSize];
    uint8_t aCut[256];
    h264enc::LumaMcC(&s.At(kBlockX + (c.sTarget.iX >> 2), kBlockY + (c.sTarget.iY >> 2)), kStride, aCut, 16,
                     c.sTarget.iX, c.sTarget.iY, w, h);
    for (int i = 0; i < 256; ++i) {
      const int v = aCut[i] + Next() % 9 - 4;
      s.aSrc[static_cast<size_t>(i)] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // Forms: 0 the reference's planes, 1 built blocks on the stack, 2 built blocks with a scratch.
    Mv16 aMv[3];
    uint32_t aSatd[3], aPredCost[3];
    for (int iForm = 0; iForm < 3; ++iForm) {
      SCOPED_TRACE(iForm);
      std::vector<uint8_t> aInterPredMe(2560, 0);
      h264enc::RefineScratch sScratch;
      memset(&sScratch, 0, sizeof(sScratch));
      h264enc::SetPartitionRefPointers(&sScratch, aInterPredMe.data(), 0);
      MotionSearchRecord r = s.Record(c.iQp);
      r.uiBlockSize = c.uiBlockSize;
      r.sMv = c.sStart;
      r.sMvp = c.sMvp;
      if (iForm == 0) {
        r.apRefPlanes[1] = aH.data() + b;
        r.apRefPlanes[2] = aV.data() + b;
        r.apRefPlanes[3] = aC.data() + b;
        r.bSubPelReady = true;
      }
      uint8_t aPred[256] = {};
      h264enc::RefineFractionalMv(&s.sTable, &r, aPred, iForm == 2 ? &sScratch : nullptr);
      aMv[iForm] = r.sMv;
      aSatd[iForm] = r.uiSatdCost;
      aPredCost[iForm] = r.uiPredCost;
      uint8_t aExpected[256] = {};
      h264enc::LumaMcC(&s.At(kBlockX + (r.sMv.iX >> 2), kBlockY + (r.sMv.iY >> 2)), kStride, aExpected, 16, r.sMv.iX,
                       r.sMv.iY, w, h);
      for (int y = 0; y < h; ++y) ASSERT_EQ(memcmp(aPred + 16 * y, aExpected + 16 * y, w), 0) << y;
      EXPECT_EQ(r.uiSatdCost,
                static_cast<uint32_t>(s.sTable.Satd[c.uiBlockSize](s.aSrc.data(), 16, aExpected, 16)) +
                    h264enc::MvCost(r, r.sMv.iX, r.sMv.iY));
    }
    EXPECT_EQ(aMv[1], aMv[0]);
    EXPECT_EQ(aMv[2], aMv[0]);
    EXPECT_EQ(aSatd[1], aSatd[0]);
    EXPECT_EQ(aSatd[2], aSatd[0]);
    EXPECT_EQ(aPredCost[1], aPredCost[0]);
    EXPECT_EQ(aPredCost[2], aPredCost[0]);
    // At most a half and a quarter step from the start.
    EXPECT_LE(abs(aMv[0].iX - c.sStart.iX) + abs(aMv[0].iY - c.sStart.iY), 3);
  }
}

// From refinement level 3, with half-sample planes, the start is taken at quarter precision: an
// exact quarter-sample candidate is the result even when the start stops the search early. At
// level 2 the candidate only counts rounded to whole samples.
TEST(MotionSearchTest, SubSampleStart) {
  const Mv16 t = {21, -10};
  for (int32_t iLevel : {2, 3}) {
    SCOPED_TRACE(iLevel);
    Scene s(t.iX >> 2, t.iY >> 2);
    h264enc::LumaMcC(&s.At(kBlockX + (t.iX >> 2), kBlockY + (t.iY >> 2)), kStride, s.aSrc.data(), 16, t.iX, t.iY, 16,
                     16);
    std::vector<uint8_t> aH(s.aRef.size()), aV(s.aRef.size()), aC(s.aRef.size());
    std::vector<int16_t> aScratch(kW + 32 + 5);
    const intptr_t o = &s.At(-16, -16) - s.aRef.data();
    h264enc::HalfSamplePlanesC(aH.data() + o, aV.data() + o, aC.data() + o, &s.At(-16, -16), kStride, kW + 32, kH + 32,
                               aScratch.data());
    MotionSearchRecord r = s.Record();
    const intptr_t b = &s.At(kBlockX, kBlockY) - s.aRef.data();
    r.apRefPlanes[1] = aH.data() + b;
    r.apRefPlanes[2] = aV.data() + b;
    r.apRefPlanes[3] = aC.data() + b;
    r.bSubPelReady = true;
    r.iSubPelRefine = iLevel;
    const Mv16 aCand[1] = {t};
    r.pCandidates = aCand;
    r.iCandidateCount = 1;
    r.uiPredCost = 0xFFFFFFFFu;  // the start stops the whole-sample search
    Search(&s.sTable, &r, h264enc::ME_DIA);
    if (iLevel == 3) {
      EXPECT_EQ(r.sMv, t);
      EXPECT_EQ(r.uiPredCost, 0u);
    } else {
      EXPECT_EQ(r.sMv, (Mv16{20, -10}));  // whole-sample start (5, -2), one half round down
    }
  }
}

// Iteration counts by refinement level: the search and final columns.
TEST(MotionSearchTest, IterationTable) {
  EXPECT_EQ(std::vector<uint8_t>(h264enc::kSubPelIterations[1], h264enc::kSubPelIterations[1] + 4),
            (std::vector<uint8_t>{1, 1, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(h264enc::kSubPelIterations[3], h264enc::kSubPelIterations[3] + 4),
            (std::vector<uint8_t>{0, 3, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(h264enc::kSubPelIterations[6], h264enc::kSubPelIterations[6] + 4),
            (std::vector<uint8_t>{0, 0, 2, 2}));
}

}  // namespace

// The scroll vector of the picture analysis replaces the start of a partition when cheaper, in
// screen tables only; never for 16x16 blocks, with bSccOpt, or outside the window.
TEST(MotionSearchTest, DirectionalVectorReplacesTheStart) {
  struct Case {
    const char* sName;
    bool bScreen;
    uint8_t uiBlockSize;
    bool bSccOpt;
    int iMaxX;  // of the window
    bool bTaken;
  };
  const Case kCases[] = {
      {"screen 8x8 takes it", true, h264enc::BLOCK_8x8, false, 40, true},
      {"camera tables ignore it", false, h264enc::BLOCK_8x8, false, 40, false},
      {"16x16 blocks ignore it", true, h264enc::BLOCK_16x16, false, 40, false},
      {"bSccOpt skips the check", true, h264enc::BLOCK_8x8, true, 40, false},
      {"outside the window (maxima exclusive)", true, h264enc::BLOCK_8x8, false, 12, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    Scene s(12, -7);
    h264enc::SetScreenMotionFuncs(&s.sTable, 0, c.bScreen);
    MotionSearchRecord r = s.Record();
    r.uiBlockSize = c.uiBlockSize;
    r.bSccOpt = c.bSccOpt;
    r.sDirectionalMv = {12, -7};
    r.sWindow = {-40, -40, static_cast<int16_t>(c.iMaxX), 40};
    r.uiSadCost = 0xFFFFFFFFu;  // the record's cost on entry does not bar it
    r.uiPredCost = 0xFFFFFFFFu;  // the start ends the search: no pattern stage
    s.sTable.MotionSearchByClass[0](&s.sTable, &r);
    EXPECT_EQ(r.sMv == (Mv16{48, -28}), c.bTaken) << r.sMv.iX << "," << r.sMv.iY;
  }
}

// The class searches of screen content take their fixed vector, and the result cost follows
// the SubpelSatdCost entry: SATD plus vector bits, or the SAD cost left as it is.
TEST(MotionSearchTest, StaticAndScrolledBlocks) {
  for (const bool bSatd : {false, true}) {
    Scene s(3, 5);
    s.sTable.SubpelSatdCost[0] = bSatd ? h264enc::CalcSatdCost : h264enc::SkipSatdCost;
    MotionSearchRecord r = s.Record(20);
    r.sDirectionalMv = {3, 5};
    h264enc::SearchScrolledBlock(&s.sTable, &r);
    EXPECT_EQ(r.sMv, (Mv16{12, 20}));
    EXPECT_EQ(r.pRefBlock, &s.At(kBlockX + 3, kBlockY + 5));
    EXPECT_EQ(r.uiSadCost, h264enc::MvCost(r, 12, 20));  // the source is that block
    EXPECT_EQ(r.uiSatdCost, r.uiSadCost);
    MotionSearchRecord z = s.Record(20);
    z.sDirectionalMv = {3, 5};
    h264enc::SearchStaticBlock(&s.sTable, &z);
    EXPECT_EQ(z.sMv, (Mv16{0, 0}));
    EXPECT_EQ(z.pRefBlock, &s.At(kBlockX, kBlockY));
    const uint32_t uiSad = static_cast<uint32_t>(h264enc::SadC<16, 16>(s.aSrc.data(), 16, z.pRefBlock, kStride));
    const uint32_t uiSatd = static_cast<uint32_t>(h264enc::SatdC<16, 16>(s.aSrc.data(), 16, z.pRefBlock, kStride));
    EXPECT_EQ(z.uiSadCost, uiSad + h264enc::MvCost(z, 0, 0));
    EXPECT_EQ(z.uiSatdCost, (bSatd ? uiSatd : uiSad) + h264enc::MvCost(z, 0, 0));
  }
}

TEST(MotionSearchTest, MotionEntriesByContent) {
  h264enc::MotionSearchFunc pf = nullptr;
  EXPECT_FALSE(h264enc::SelectSearchMethod(5, &pf));
  EXPECT_EQ(pf, &h264enc::DiamondSearch);
  for (const bool bScreen : {false, true}) {
    h264enc::SKestFuncPtrList t;
    memset(&t, 0, sizeof(t));
    h264enc::InitFunctionTable(&t, 0);
    h264enc::SetScreenMotionFuncs(&t, 0, bScreen);
    for (h264enc::MotionSearchFunc e : t.MotionSearchByClass) EXPECT_EQ(e, &h264enc::SearchBlock);
    for (h264enc::MotionSearchFunc e : t.BlockSearch) EXPECT_EQ(e, &h264enc::DiamondSearch);
    EXPECT_EQ(t.SubpelSatdCost[0], &h264enc::SkipSatdCost);
    EXPECT_NE(t.FmeSwitchUpdate[0], nullptr);
    EXPECT_EQ(t.DirectionalMvCheck[0] == &h264enc::ScreenDirectionalMvTest, bScreen);
    // The block-feature and line-search entries exist for screen content only.
    for (const void* p : {reinterpret_cast<const void*>(t.FeatureHashInit[0]),
                          reinterpret_cast<const void*>(t.FeatureLocationFill[0]),
                          reinterpret_cast<const void*>(t.FrameBlockFeatures[0]),
                          reinterpret_cast<const void*>(t.FrameBlockFeatures[1]),
                          reinterpret_cast<const void*>(t.BlockFeature[0]),
                          reinterpret_cast<const void*>(t.BlockFeature[1]),
                          reinterpret_cast<const void*>(t.LineSearchVertical[0]),
                          reinterpret_cast<const void*>(t.LineSearchHorizontal[0])}) {
      EXPECT_EQ(p != nullptr, bScreen);
    }
  }
}
