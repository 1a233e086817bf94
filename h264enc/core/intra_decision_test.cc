// The intra steps of the P macroblock decision: the fast 4x4 search tree, the two forms of the
// intra refinement and which form a picture installs.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/mb_coder.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/intra_cost.h"
#include "h264enc/dsp/intra_pred.h"

namespace {

enum { V = 0, H = 1, DC = 2, DDL = 3, DDR = 4, VR = 5, HD = 6, VL = 7, HU = 8 };

std::string Names(const std::vector<int32_t>& a) {
  static const char* kName[9] = {"V", "H", "DC", "DDL", "DDR", "VR", "HD", "VL", "HU"};
  std::string s;
  for (int32_t m : a) s += std::string(s.empty() ? "" : " ") + kName[m];
  return s;
}

// Costs by mode; the tree must try exactly the listed modes, in order, and keep the cheapest
// (the first of equal ones).
TEST(IntraFastTreeTest, TriesTheModesBesideTheBetterDirection) {
  struct Case {
    const char* sName;
    int32_t iCandidates;
    int32_t aiCost[9];  // V H DC DDL DDR VR HD VL HU
    const char* sTried;
    int32_t iBest;
  };
  const Case kCases[] = {
      {"horizontal, down wins: down-right", 9, {50, 40, 60, 9, 9, 9, 30, 9, 35}, "DC H V HD HU DDR", DDR},
      {"horizontal, up wins: down-left", 9, {50, 40, 60, 5, 9, 9, 35, 9, 30}, "DC H V HD HU DDL", DDL},
      {"horizontal, up ties down: down-left", 9, {50, 40, 60, 45, 9, 9, 30, 9, 30}, "DC H V HD HU DDL", HD},
      {"horizontal, neither beats it", 9, {50, 40, 60, 1, 1, 1, 40, 1, 45}, "DC H V HD HU", H},
      {"horizontal ties vertical", 9, {40, 40, 60, 1, 1, 1, 50, 1, 50}, "DC H V HD HU", H},
      {"horizontal, 7 candidates, up wins: no down-left", 7, {50, 40, 60, 1, 9, 9, 35, 1, 30}, "DC H V HD HU", HU},
      {"horizontal, 7 candidates, down wins: down-right", 7, {50, 40, 60, 1, 20, 9, 30, 1, 35}, "DC H V HD HU DDR",
       DDR},
      {"vertical, right wins: down-right", 9, {40, 50, 60, 9, 20, 30, 9, 35, 9}, "DC H V VR VL DDR", DDR},
      {"vertical, left wins: down-left", 9, {40, 50, 60, 20, 9, 35, 9, 30, 9}, "DC H V VR VL DDL", DDL},
      {"vertical, right ties left: down-left", 9, {40, 50, 60, 45, 9, 30, 9, 30, 9}, "DC H V VR VL DDL", VR},
      {"vertical, neither beats it", 9, {40, 50, 60, 1, 1, 40, 1, 41, 1}, "DC H V VR VL", V},
      {"vertical, 7 candidates", 7, {40, 50, 60, 1, 45, 30, 1, 1, 1}, "DC H V DDR VR", VR},
      {"all equal: DC stays", 9, {60, 60, 60, 60, 60, 60, 60, 60, 60}, "DC H V HD HU", DC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    std::vector<int32_t> aTried;
    int32_t iCost = -1;
    const int32_t iBest = h264enc::mbcoder::I4x4FastTree(
        c.iCandidates,
        [&](int32_t m) {
          aTried.push_back(m);
          return c.aiCost[m];
        },
        &iCost);
    EXPECT_EQ(Names(aTried), c.sTried);
    EXPECT_EQ(iBest, c.iBest);
    EXPECT_EQ(iCost, c.aiCost[c.iBest]);
  }
}

// A macroblock of flat 4x4 blocks at 100 but three, whose block means give the texture measure.
void FillBlocks(uint8_t aSrc[256], int32_t a, int32_t b, int32_t c) {
  memset(aSrc, 100, 256);
  const int32_t aiAdd[3] = {a, b, c};
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t y = 0; y < 4; ++y) memset(aSrc + y * 16 + 4 * k, 100 + aiAdd[k], 4);
  }
}

TEST(IntraRefineStepTest, FastSearchOnlyAboveTheTextureThreshold) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InitFunctionTable(&t, 0);
  h264enc::IntraPlanes sPlanes;
  memset(&sPlanes, 0, sizeof(sPlanes));
  sPlanes.pFuncs = &t;
  const std::unique_ptr<h264enc::mbcoder::MbCoder> pCoder(new h264enc::mbcoder::MbCoder());
  pCoder->p = &sPlanes;
  struct Case {
    const char* sName;
    int32_t a, b, c;
    int32_t iMeasure;
    int32_t iVaa;
  };
  const Case kCases[] = {
      {"flat", 0, 0, 0, 0, h264enc::mbcoder::kI4x4None},
      {"at the threshold", 1, 7, 11, 149, h264enc::mbcoder::kI4x4None},
      {"one above", 0, 7, 11, 150, h264enc::mbcoder::kI4x4Fast},
      {"textured", 40, 0, 80, -1, h264enc::mbcoder::kI4x4Fast},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    FillBlocks(pCoder->aSrcY, c.a, c.b, c.c);
    if (c.iMeasure >= 0) {
      EXPECT_EQ(t.Mb4x4MeanVariance[0](pCoder->aSrcY, 16), c.iMeasure);
    }
    h264enc::MdRecord sMd = {};
    sMd.c = pCoder.get();
    sMd.iI4x4Search = -1;
    h264enc::MdIntraFineVaa(&sMd);
    EXPECT_EQ(sMd.iI4x4Search, c.iVaa);
    sMd.iI4x4Search = -1;
    h264enc::MdIntraFineFull(&sMd);
    EXPECT_EQ(sMd.iI4x4Search, h264enc::mbcoder::kI4x4Full);
  }
}

TEST(IntraRefineStepTest, PictureInstallsTheFormByComplexityAndContent) {
  struct Case {
    int32_t iComplexity;
    bool bScreen, bPSlice;
    h264enc::MdStepFunc pfStep;
  };
  const Case kCases[] = {
      {0, false, true, h264enc::MdIntraFineVaa},  {0, false, false, h264enc::MdIntraFineVaa},
      {0, true, true, h264enc::MdIntraFineVaa},   {0, true, false, h264enc::MdIntraFineFull},
      {1, false, true, h264enc::MdIntraFineFull}, {2, true, true, h264enc::MdIntraFineFull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.iComplexity) + (c.bScreen ? " screen" : " camera") + (c.bPSlice ? " P" : " I"));
    h264enc::SKestFuncPtrList t;
    memset(&t, 0, sizeof(t));
    h264enc::SetIntraRefineStep(&t, c.iComplexity, c.bScreen, c.bPSlice);
    EXPECT_EQ(t.IntraRefineStep[0], c.pfStep);
  }
}

// A 3x3-macroblock picture whose reconstruction gives the macroblock under test its neighbours;
// the source of that macroblock is in the coder's own buffers.
struct IntraFixture {
  h264enc::SKestFuncPtrList t;
  h264enc::IntraPlanes sPlanes;
  std::unique_ptr<h264enc::mbcoder::MbCoder> pCoder{new h264enc::mbcoder::MbCoder()};
  std::vector<uint8_t> aRec[3];
  IntraFixture() {
    memset(&t, 0, sizeof(t));
    h264enc::InitFunctionTable(&t, 0);
    memset(&sPlanes, 0, sizeof(sPlanes));
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t s = k == 0 ? 48 : 24;
      aRec[k].assign(static_cast<size_t>(s * s), 128);
      sPlanes.pRec[k] = aRec[k].data();
      sPlanes.iRecStride[k] = s;
    }
    sPlanes.iMbWidth = sPlanes.iMbHeight = 3;
    sPlanes.pFuncs = &t;
    pCoder->p = &sPlanes;
    pCoder->f = &t;
    pCoder->iFirstMb = 0;
  }
  // The row above and the column left of macroblock (x, y) in plane k, and the corner.
  void Edges(int32_t k, int32_t x, int32_t y, int32_t iTop, int32_t iLeft, int32_t iCorner) {
    const int32_t n = k == 0 ? 16 : 8, s = sPlanes.iRecStride[k];
    uint8_t* p = aRec[k].data() + y * n * s + x * n;
    if (y > 0) memset(p - s, iTop, static_cast<size_t>(n));
    for (int32_t i = 0; i < n && x > 0; ++i) p[i * s - 1] = static_cast<uint8_t>(iLeft);
    if (x > 0 && y > 0) p[-s - 1] = static_cast<uint8_t>(iCorner);
  }
};

// The 16x16 and chroma modes are chosen by distortion plus lambda times their bits, not by the
// distortion alone; equal costs keep the first mode of the trial order.
TEST(IntraModeDecisionTest, ModesWeighTheirBits) {
  enum { kV = 0, kH = 1, kDc = 2 };
  struct Case {
    const char* sName;
    int32_t x, y;  // the macroblock: (1, 1) has every neighbour, (1, 0) only the left one
    int32_t iTop, iLeft;
    int32_t iQp;
    int32_t iLumaMode;
    int32_t iChromaMode;  // chroma numbers: 0 DC, 1 H, 2 V
  };
  // Source 100. Luma: vertical misses by 2, horizontal and DC by 1, plane by more. Chroma: horizontal is exact,
  // DC misses by up to 4 where it reads the row above.
  const Case kCases[] = {
      {"high lambda: the one-bit modes", 1, 1, 102, 99, 51, kV, 0},
      {"lambda 1: the distortion", 1, 1, 102, 99, 0, kH, 1},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.sName);
    IntraFixture f;
    f.Edges(0, k.x, k.y, k.iTop, k.iLeft, 60);  // a corner that tilts the plane away
    memset(f.pCoder->aSrcY, 100, 256);
    for (int32_t p = 1; p < 3; ++p) {
      f.Edges(p, k.x, k.y, 104, 100, 100);
      memset(f.pCoder->aSrcC[p - 1], 100, 64);
    }
    uint8_t aPred[256], aPredC[2][64];
    int32_t iMode = -1, iModeC = -1;
    const int32_t iCost = h264enc::mbcoder::MdIntra16x16(f.pCoder.get(), k.x, k.y, k.iQp, aPred, &iMode);
    const int32_t iCostC = h264enc::mbcoder::MdIntraChroma(f.pCoder.get(), k.x, k.y, k.iQp, aPredC, &iModeC);
    EXPECT_EQ(iMode, k.iLumaMode);
    EXPECT_EQ(iModeC, k.iChromaMode);
    const int32_t iLambda = h264enc::kModeDecisionLambda[k.iQp];
    static const int32_t kBits[3] = {1, 3, 3};
    EXPECT_EQ(iCost, f.t.Satd[h264enc::BLOCK_16x16](f.pCoder->aSrcY, 16, aPred, 16) + iLambda * kBits[k.iLumaMode]);
    EXPECT_EQ(iCostC, f.t.Satd[h264enc::BLOCK_8x8](f.pCoder->aSrcC[0], 8, aPredC[0], 8) +
                          f.t.Satd[h264enc::BLOCK_8x8](f.pCoder->aSrcC[1], 8, aPredC[1], 8) +
                          iLambda * (k.iChromaMode == 0 ? 1 : 3));
    EXPECT_EQ(h264enc::mbcoder::Intra16x16Cost(f.pCoder.get(), k.x, k.y, k.iQp), iCost);
  }
  // Only the left neighbour, matching the source: DC from the left and horizontal tie at 3 bits;
  // DC is tried first and keeps the macroblock.
  IntraFixture f;
  f.Edges(0, 1, 0, 0, 100, 0);
  memset(f.pCoder->aSrcY, 100, 256);
  uint8_t aPred[256];
  int32_t iMode = -1;
  EXPECT_EQ(h264enc::mbcoder::MdIntra16x16(f.pCoder.get(), 1, 0, 30, aPred, &iMode), 3 * h264enc::kModeDecisionLambda[30]);
  EXPECT_EQ(iMode, kDc);
}

// With all four modes available the cost entries (installed here in their portable forms) give
// the same modes, costs and predictions as the mode-by-mode path, by SATD and by SAD.
TEST(IntraModeDecisionTest, CostEntriesAgreeWithTheModeByModePath) {
  uint32_t uiSeed = 7;
  auto Rand = [&]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0xFF);
  };
  for (int32_t iSad = 0; iSad < 2; ++iSad) {
    for (int32_t iRound = 0; iRound < 200; ++iRound) {
      SCOPED_TRACE(std::string(iSad != 0 ? "sad" : "satd") + " round " + std::to_string(iRound));
      IntraFixture f;
      // Smooth edges most of the time so that every mode wins somewhere, noise otherwise.
      const int32_t iSpread = iRound % 4 == 0 ? 255 : 24;
      for (int32_t k = 0; k < 3; ++k) {
        for (uint8_t& v : f.aRec[k]) v = static_cast<uint8_t>(128 + Rand() % iSpread - iSpread / 2);
      }
      for (int32_t i = 0; i < 256; ++i) f.pCoder->aSrcY[i] = static_cast<uint8_t>(128 + Rand() % iSpread - iSpread / 2);
      for (int32_t i = 0; i < 128; ++i) f.pCoder->aSrcC[i / 64][i % 64] = static_cast<uint8_t>(128 + Rand() % iSpread - iSpread / 2);
      const int32_t iQp = Rand() % 52;
      f.t.ModeCostSet[0] = iSad != 0 ? f.t.Sad : f.t.Satd;
      uint8_t aPred[2][256], aPredC[2][2][64];
      int32_t aiMode[2], aiModeC[2], aiCost[2], aiCostC[2];
      for (int32_t e = 0; e < 2; ++e) {
        f.t.Intra16x16Cost[0] = e == 0 ? nullptr : (iSad != 0 ? h264enc::Intra16x16CostSadC : h264enc::Intra16x16CostSatdC);
        f.t.IntraChromaCost[0] = e == 0 ? nullptr : (iSad != 0 ? h264enc::IntraChromaCostSadC : h264enc::IntraChromaCostSatdC);
        aiCost[e] = h264enc::mbcoder::MdIntra16x16(f.pCoder.get(), 1, 1, iQp, aPred[e], &aiMode[e]);
        aiCostC[e] = h264enc::mbcoder::MdIntraChroma(f.pCoder.get(), 1, 1, iQp, aPredC[e], &aiModeC[e]);
      }
      EXPECT_EQ(aiMode[0], aiMode[1]);
      EXPECT_EQ(aiCost[0], aiCost[1]);
      EXPECT_EQ(memcmp(aPred[0], aPred[1], 256), 0);
      EXPECT_EQ(aiModeC[0], aiModeC[1]);
      EXPECT_EQ(aiCostC[0], aiCostC[1]);
      EXPECT_EQ(memcmp(aPredC[0], aPredC[1], sizeof(aPredC[0])), 0);
    }
  }
}

int32_t g_iIntra4x4CostCalls = 0;
int32_t CountedIntra4x4Cost(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                            uint8_t* pPred, int32_t* pBestMode, int32_t iLambdaDc, int32_t iLambdaH, int32_t iLambdaV) {
  ++g_iIntra4x4CostCalls;
  return h264enc::Intra4x4CostSatdC(pRec, iRecStride, pSrc, iSrcStride, pPred, pBestMode, iLambdaDc, iLambdaH,
                                    iLambdaV);
}

// A 4x4 block with more than five candidates takes vertical, horizontal and DC from the cost
// entry (its portable form here) and gets the same mode, cost and prediction as mode by mode;
// blocks with fewer candidates and the fast tree (on seven or nine) never call it.
TEST(IntraModeDecisionTest, Intra4x4CostEntryAgreesWithTheModeByModePath) {
  uint32_t uiSeed = 11;
  auto Rand = [&]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0xFF);
  };
  // Neighbours (bit 0 left, 1 top, 2 top-left, 3 top-right) and whether the entry is to be used
  // by the full and by the fast search (which searches six candidates as the full one does).
  struct Avail {
    int32_t iAvail;
    bool bFull, bFast;
  };
  const Avail kAvail[] = {{15, true, false}, {7, true, false}, {11, true, true}, {3, false, false},
                          {1, false, false}, {2, false, false}, {0, false, false}};
  int32_t aiWins[9] = {};
  for (const Avail& a : kAvail) {
    for (int32_t iSearch : {h264enc::mbcoder::kI4x4Full, h264enc::mbcoder::kI4x4Fast}) {
      for (int32_t iRound = 0; iRound < 150; ++iRound) {
        SCOPED_TRACE("avail " + std::to_string(a.iAvail) + " search " + std::to_string(iSearch) + " round " +
                     std::to_string(iRound));
        IntraFixture f;
        const int32_t iSpread = iRound % 4 == 0 ? 255 : 24;
        for (uint8_t& v : f.aRec[0]) v = static_cast<uint8_t>(128 + Rand() % iSpread - iSpread / 2);
        uint8_t aSrc[64];
        for (uint8_t& v : aSrc) v = static_cast<uint8_t>(128 + Rand() % iSpread - iSpread / 2);
        const int32_t iQp = Rand() % 52, iPm = Rand() % 9;
        const int32_t iLambda = h264enc::kModeDecisionLambda[iQp];
        const int32_t sY = f.sPlanes.iRecStride[0];
        const uint8_t* pB = f.aRec[0].data() + 20 * sY + 20;
        uint8_t aPred[2][16];
        int32_t aiMode[2], aiCost[2];
        for (int32_t e = 0; e < 2; ++e) {
          f.t.Intra4x4Cost[0] = e == 0 ? nullptr : CountedIntra4x4Cost;
          g_iIntra4x4CostCalls = 0;
          aiMode[e] = h264enc::mbcoder::MdI4x4Block(f.pCoder.get(), pB, sY, aSrc + 4, a.iAvail, iPm, iLambda, iSearch,
                                                    aPred[e], &aiCost[e]);
        }
        EXPECT_EQ(g_iIntra4x4CostCalls, (iSearch == h264enc::mbcoder::kI4x4Full ? a.bFull : a.bFast) ? 1 : 0);
        EXPECT_EQ(aiMode[0], aiMode[1]);
        EXPECT_EQ(aiCost[0], aiCost[1]);
        EXPECT_EQ(memcmp(aPred[0], aPred[1], 16), 0);
        if (a.iAvail == 15) ++aiWins[aiMode[1]];
      }
    }
  }
  // Vertical, horizontal and DC and some later mode each won somewhere.
  EXPECT_GT(aiWins[V], 0);
  EXPECT_GT(aiWins[H], 0);
  EXPECT_GT(aiWins[DC], 0);
  EXPECT_GT(aiWins[DDL] + aiWins[DDR] + aiWins[VR] + aiWins[HD] + aiWins[VL] + aiWins[HU], 0);
}

// Intra 4x4 macroblocks of every picture of dir/out.264 as FFmpeg's macroblock-type dump shows
// them ("i" cells).
int32_t Intra4x4Macroblocks(const h264enc_test::TempDir& sDir, int32_t iMbWidth) {
  int32_t n = 0;
  for (const h264enc_test::DumpedPicture& p : h264enc_test::DumpMbTypes(sDir, iMbWidth)) {
    for (const std::string& c : p.aCells) n += c[0] == 'i' ? 1 : 0;
  }
  return n;
}

// I pictures search their 4x4 modes by the picture's refine step too: camera content at the
// lowest complexity searches only textured macroblocks. Faint diagonal stripes have 4x4 block
// means too even for that, yet their 4x4 diagonal modes beat every 16x16 mode.
TEST(IntraRefineStepTest, IntraPicturesSearch4x4ByTheRefineStep) {
  const int32_t w = 64, h = 64, iFrames = 2;
  for (int32_t iComplexity = 0; iComplexity < 2; ++iComplexity) {
    SCOPED_TRACE("complexity " + std::to_string(iComplexity));
    h264enc_test::TempDir sDir;
    {
      std::ofstream sOut(sDir.Path() + "/in.yuv", std::ios::binary);
      std::vector<uint8_t> aFrame(static_cast<size_t>(w * h * 3 / 2), 128);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) aFrame[static_cast<size_t>(y * w + x)] = ((x - y + 64) & 7) < 4 ? 100 : 104;
      }
      for (int32_t k = 0; k < iFrames; ++k) sOut.write(reinterpret_cast<const char*>(aFrame.data()), static_cast<std::streamsize>(aFrame.size()));
    }
    h264enc_test::StreamOptions o;
    o.bKeepInput = true;
    o.uiIntraPeriod = 1;
    o.iComplexityMode = iComplexity;
    o.bEnableAdaptiveQuant = false;
    o.bEnableBackgroundDetection = false;
    const h264enc_test::StreamResult r = h264enc_test::EncodeStream(sDir, "testsrc2", w, h, 12, iFrames, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    h264enc_test::ExpectDriftFree(sDir, r);
    const int32_t n = Intra4x4Macroblocks(sDir, w / 16);
    if (iComplexity == 0) {
      EXPECT_EQ(n, 0);
    } else {
      EXPECT_GT(n, iFrames * 8);
    }
  }
}

// Per P picture, its intra macroblocks as FFmpeg's macroblock-type dump of dir/out.264 shows
// them (one three-character cell per macroblock: "I" 16x16, "i" 4x4).
std::vector<int32_t> IntraInPPictures(const h264enc_test::TempDir& sDir, int32_t iMbWidth) {
  return h264enc_test::CountInPPictures(h264enc_test::DumpMbTypes(sDir, iMbWidth), "Ii");
}

// A scene cut inside a run of P pictures: with the early intra check the picture after the cut
// is coded mostly intra, the intra macroblocks that lose to the partitions after a trial 4x4
// search leave nothing behind, and FFmpeg decodes every stream to the reconstruction.
TEST(IntraInPSlicesTest, SceneCutTakesIntraAndDecodesToTheReconstruction) {
  const int32_t w = 176, h = 144, iMbs = (w / 16) * (h / 16);
  for (int32_t iCabac = 0; iCabac < 2; ++iCabac) {
    std::vector<uint8_t> aStream[2];
    for (int32_t iEarly = 0; iEarly < 2; ++iEarly) {
      SCOPED_TRACE(std::string(iCabac != 0 ? "cabac" : "cavlc") + (iEarly != 0 ? ", early intra check" : ""));
      h264enc_test::TempDir sDir;
      int iStatus = 0;
      // Three pictures of one scene, then three of another.
      h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error " + h264enc_test::Source("testsrc2", w, h) +
                                   " -frames:v 3 -pix_fmt yuv420p -f rawvideo -y '" + sDir.Path() + "/a.yuv' && " +
                                   "ffmpeg -nostdin -hide_banner -loglevel error " +
                                   h264enc_test::Source("mandelbrot", w, h) + " -frames:v 3 -pix_fmt yuv420p -f rawvideo -y '" +
                                   sDir.Path() + "/b.yuv' && cat '" + sDir.Path() + "/a.yuv' '" + sDir.Path() +
                                   "/b.yuv' > '" + sDir.Path() + "/in.yuv'",
                               &iStatus);
      ASSERT_EQ(iStatus, 0);
      h264enc_test::StreamOptions o;
      o.bKeepInput = true;
      o.uiIntraPeriod = 0;
      o.iLoopFilterDisableIdc = 0;
      o.bEnableSceneChangeDetect = false;
      o.iEntropyCodingModeFlag = iCabac;
      o.iEarlyIntraCheck = iEarly;
      const h264enc_test::StreamResult r = h264enc_test::EncodeStream(sDir, "testsrc2", w, h, 28, 6, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
      h264enc_test::ExpectDriftFree(sDir, r);
      const std::vector<int32_t> aIntra = IntraInPPictures(sDir, w / 16);
      ASSERT_EQ(aIntra.size(), 5u);
      EXPECT_GT(aIntra[2], iMbs / 2) << "intra macroblocks after the cut";
      EXPECT_LT(aIntra[0], aIntra[2]);
      aStream[iEarly] = h264enc_test::ReadAll(sDir.Path() + "/out.264");
    }
    EXPECT_NE(aStream[0], aStream[1]) << "the early check changes the decisions";
  }
}

}  // namespace
