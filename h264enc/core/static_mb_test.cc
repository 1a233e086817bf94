// Macroblocks coded without a search, judged by FFmpeg: its macroblock-type dump shows which
// ones were skipped, and every picture decodes to the encoder's reconstruction.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/core/bit_writer.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::ExpectDriftFree;
using h264enc_test::Lines;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

using h264enc_test::DumpedPicture;

// The dump without the copy of the first picture that probing decodes before the run.
std::vector<DumpedPicture> DumpRunPictures(const TempDir& sDir, int32_t iMbWidth) {
  std::vector<DumpedPicture> a = h264enc_test::DumpMbTypes(sDir, iMbWidth);
  if (a.size() >= 2 && a[0].cType == a[1].cType && a[0].aCells == a[1].aCells) a.erase(a.begin());
  return a;
}

int32_t CountSkips(const DumpedPicture& p, int32_t iFirst = 0, int32_t iEnd = 1 << 30) {
  int32_t n = 0;
  for (int32_t i = iFirst; i < static_cast<int32_t>(p.aCells.size()) && i < iEnd; ++i) n += p.aCells[i][0] == 'S';
  return n;
}

void AppendPicture(std::vector<uint8_t>* pIn, const std::vector<uint8_t>& aY, int32_t w, int32_t h) {
  pIn->insert(pIn->end(), aY.begin(), aY.end());
  pIn->insert(pIn->end(), static_cast<size_t>(w) * h / 2, 128);
}

// One P slice of 3x2 macroblocks through the slice loop, its source a copy of the reference
// unless a case changes it; counts the motion searches the decision starts. A background
// macroblock is coded at once as P-skip; any failed condition leaves it to the search.
int32_t g_iSearches = 0;
h264enc::MotionSearchFunc g_pfSearch = nullptr;
void CountingSearch(const h264enc::SKestFuncPtrList* f, h264enc::MotionSearchRecord* r) {
  ++g_iSearches;
  g_pfSearch(f, r);
}

struct BackgroundCase {
  const char* pName;
  bool bDetection;
  uint8_t uiFlag;      // the pre-processing's verdict for every macroblock
  uint32_t uiRefType;  // of every reference macroblock
  int32_t iRefQp, iQp;
  int32_t iCbDelta;    // added to the source's Cb
  int32_t iLumaNoise;  // the source's luma moves by +-this on every fourth sample
  bool bBackground;    // every macroblock coded without a search, as P-skip
};

TEST(StaticMbTest, BackgroundCheckCodesWithoutSearch) {
  constexpr int32_t kMbW = 3, kMbH = 2, kW = 16 * kMbW, kH = 16 * kMbH, kB = 32, kSpan = 2048;
  const BackgroundCase kCases[] = {
      {"background", true, 1, 0, 30, 30, 0, 0, true},
      {"detection off", false, 1, 0, 30, 30, 0, 0, false},
      {"not background", true, 0, 0, 30, 30, 0, 0, false},
      {"intra reference", true, 1, 1, 30, 30, 0, 0, false},
      {"reference QP 4 above", true, 1, 0, 34, 30, 0, 0, false},
      {"reference QP 3 above", true, 1, 0, 33, 30, 0, 0, true},
      {"reference QP 26 at QP 10", true, 1, 0, 26, 10, 0, 0, true},
      {"chroma changed", true, 1, 0, 30, 30, 12, 0, false},
      {"residual left to code", true, 1, 0, 30, 30, 0, 40, false},
  };
  std::mt19937 sRng(3);
  const int32_t aiStride[3] = {kW + 2 * kB, (kW + 2 * kB) / 2, (kW + 2 * kB) / 2};
  const int32_t aiRows[3] = {kH + 2 * kB, (kH + 2 * kB) / 2, (kH + 2 * kB) / 2};
  std::vector<uint8_t> aRef[3];
  for (int32_t k = 0; k < 3; ++k) {
    aRef[k].resize(static_cast<size_t>(aiStride[k]) * aiRows[k]);
    for (uint8_t& v : aRef[k]) v = static_cast<uint8_t>(k == 0 ? 40 + sRng() % 160 : 100 + sRng() % 50);
  }
  std::vector<uint16_t> aCost(52 * (2 * kSpan + 1));
  h264enc::InitMvdCostTable(aCost.data(), kSpan, 2 * kSpan + 1);
  for (const BackgroundCase& c : kCases) {
    SCOPED_TRACE(c.pName);
    h264enc::SKestFuncPtrList t = {};
    h264enc::InitFunctionTable(&t, 0);
    h264enc::SetScreenMotionFuncs(&t, 0, false);
    h264enc::SKestSvcCodingParam sParam = {};
    sParam.bEnableBackgroundDetection = c.bDetection;
    h264enc::InstallModeDecisionHooks(&t, sParam);
    for (h264enc::MotionSearchFunc& e : t.BlockSearch) ASSERT_TRUE(h264enc::SelectSearchMethod(h264enc::ME_DIA, &e));
    g_pfSearch = h264enc::SearchBlock;
    t.MotionSearchByClass[0] = CountingSearch;
    g_iSearches = 0;
    h264enc::IntraPlanes p = {};
    std::vector<uint8_t> aSrc[3], aRec[3];
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t b = k == 0 ? kB : kB / 2, w = k == 0 ? kW : kW / 2, h = k == 0 ? kH : kH / 2;
      aSrc[k].resize(static_cast<size_t>(w) * h);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          int32_t v = aRef[k][(y + b) * aiStride[k] + x + b];
          if (k == 1) v += c.iCbDelta;
          if (k == 0 && c.iLumaNoise != 0 && (x + y) % 4 == 0) v += (x % 8 == 0 ? 1 : -1) * c.iLumaNoise;
          aSrc[k][y * w + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
      }
      aRec[k].assign(aRef[k].size(), 0);
      p.pSrc[k] = aSrc[k].data();
      p.iSrcStride[k] = w;
      p.pRec[k] = aRec[k].data() + b * aiStride[k] + b;
      p.iRecStride[k] = aiStride[k];
      p.pRef[k] = aRef[k].data() + b * aiStride[k] + b;
      p.iRefStride[k] = aiStride[k];
    }
    std::vector<uint8_t> aFlags(kMbW * kMbH, c.uiFlag), aRefQp(kMbW * kMbH, static_cast<uint8_t>(c.iRefQp));
    std::vector<uint8_t> aRecQp(kMbW * kMbH, 0);
    std::vector<uint32_t> aRefType(kMbW * kMbH, c.uiRefType);
    std::vector<int32_t> aSkipCost(kMbW * kMbH, 0), aRefSkipCost(kMbW * kMbH, 0);
    std::vector<h264enc::DeblockMbInfo> aDb(kMbW * kMbH);
    p.iMbWidth = kMbW;
    p.iMbHeight = kMbH;
    p.iSliceType = 0;
    p.pFuncs = &t;
    p.pMvdCostTable = aCost.data();
    p.iMvdCostRowStride = 2 * kSpan + 1;
    p.iMvdCostSpan = kSpan;
    p.iMvLimit = 512;
    p.pDbMbs = aDb.data();
    p.pRefMbType = aRefType.data();
    p.pRefSkipCost = aRefSkipCost.data();
    p.pSkipCost = aSkipCost.data();
    p.bRefIsP = true;
    p.iRefSkipScale10 = 10;
    p.iRefQp = c.iRefQp;
    p.pBackgroundFlags = aFlags.data();
    p.pRefMbQp = aRefQp.data();
    p.pRecMbQp = aRecQp.data();
    h264enc::PictureCoderWork* pWork = h264enc::CreatePictureCoderWork(kMbW * kMbH, false, nullptr);
    ASSERT_NE(pWork, nullptr);
    std::vector<uint8_t> aBuf(1 << 14, 0);
    h264enc::BitWriter sWriter;
    h264enc::InitBitWriter(&sWriter, aBuf.data(), static_cast<int32_t>(aBuf.size()));
    h264enc::SliceRange sRange = {0, kMbW * kMbH - 1, 0, 0, 0, 0};
    h264enc::SliceOutcome sOut = {};
    EXPECT_EQ(h264enc::EncodeSliceMbs(&sWriter, p, pWork, sRange, c.iQp, 0, &sOut), 0);
    h264enc::DestroyPictureCoderWork(&pWork, nullptr);
    if (c.bBackground) {
      EXPECT_EQ(g_iSearches, 0);
      for (const h264enc::DeblockMbInfo& d : aDb) EXPECT_EQ(d.uiKind, h264enc::kDbSkip);
      // The skipped macroblocks keep the reference's QP for the next picture's check.
      EXPECT_EQ(aRecQp, aRefQp);
    } else {
      EXPECT_GT(g_iSearches, 0);
    }
  }
}

// A still textured background under sensor-like noise (a quarter of the samples move by 2 in
// each picture) with a bright square moving across it, where the noise quantises away: with
// detection on and off the stream decodes to the reconstruction, with it the background is
// skipped from the second P picture on (the first one's reference is intra) and the moving
// square never is.
TEST(StaticMbTest, BackgroundStreamsDecodeToTheReconstruction) {
  constexpr int32_t kW = 176, kH = 144, kFrames = 5, kMbW = kW / 16, kMbs = (kW / 16) * (kH / 16);
  std::mt19937 sRng(7);
  std::vector<uint8_t> aTexture(kW * kH);
  for (uint8_t& v : aTexture) v = static_cast<uint8_t>(64 + sRng() % 128);
  std::vector<uint8_t> aIn;
  for (int32_t f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> aY = aTexture;
    if (f > 0) {
      for (uint8_t& v : aY) {
        const uint32_t r = sRng() % 8;
        if (r == 0) v = static_cast<uint8_t>(v + 2);
        if (r == 1) v = static_cast<uint8_t>(v - 2);
      }
    }
    // The square: 16x16 at (16 + 16f, 64), off the macroblock grid by 8 horizontally.
    for (int32_t y = 64; y < 80; ++y) memset(&aY[y * kW + 24 + 16 * f], 250, 16);
    AppendPicture(&aIn, aY, kW, kH);
  }
  for (int32_t iCabac = 0; iCabac < 2; ++iCabac) {
    int32_t aiSkips[2] = {0, 0};
    for (int32_t iDetect = 0; iDetect < 2; ++iDetect) {
      SCOPED_TRACE(std::string(iCabac != 0 ? "CABAC" : "CAVLC") + (iDetect != 0 ? ", detection" : ", no detection"));
      TempDir sDir;
      ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/in.yuv", aIn));
      StreamOptions o;
      o.uiIntraPeriod = 0;
      o.iLoopFilterDisableIdc = 0;
      o.bKeepInput = true;
      o.iEntropyCodingModeFlag = iCabac;
      o.bEnableAdaptiveQuant = false;
      o.bEnableBackgroundDetection = iDetect != 0;
      const StreamResult r = EncodeStream(sDir, "", kW, kH, 24, kFrames, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
      ExpectDriftFree(sDir, r);
      const std::vector<DumpedPicture> a = DumpRunPictures(sDir, kMbW);
      ASSERT_EQ(a.size(), static_cast<size_t>(kFrames));
      for (int32_t f = 2; f < kFrames; ++f) {
        ASSERT_EQ(a[f].aCells.size(), static_cast<size_t>(kMbs));
        aiSkips[iDetect] += CountSkips(a[f]);
        if (iDetect == 0) continue;
        // The square covers macroblock columns 1 + f and 2 + f of row 4.
        EXPECT_NE(a[f].aCells[4 * kMbW + 1 + f][0], 'S') << "picture " << f;
        EXPECT_NE(a[f].aCells[4 * kMbW + 2 + f][0], 'S') << "picture " << f;
      }
    }
    SCOPED_TRACE(iCabac != 0 ? "CABAC" : "CAVLC");
    EXPECT_GT(aiSkips[1], 3 * (kMbs - 4) * 9 / 10);
  }
}

// A screen picture scrolled up by 8 rows per picture (new text coming in at the bottom). With
// scene-change detection the scroll is found and every macroblock whose 8x8 blocks all moved
// with it is coded at once with the scroll vector: as P-skip where the decoder's skip vector is
// the scroll (neighbours on the left and above that carry it), as P16x16 in the top row and the
// left column. The bottom row, whose scrolled position would leave the picture, is never taken
// so. The chroma scrolls with the luma; a chroma block that does not follow keeps its
// macroblock out of the scroll skip.
TEST(StaticMbTest, ScrolledScreenTakesTheScrollSkip) {
  constexpr int32_t kW = 320, kH = 240, kFrames = 4, kStep = 8, kMbW = kW / 16, kMbH = kH / 16;
  constexpr int32_t kTall = kH + kStep * kFrames;
  std::mt19937 sRng(11);
  // Text-like content: runs of 4 samples of a few grey levels, chroma likewise at half size.
  std::vector<uint8_t> aY(kW * kTall), aU(kW / 2 * kTall / 2), aV(kW / 2 * kTall / 2);
  for (int32_t y = 0; y < kTall; ++y) {
    for (int32_t x = 0; x < kW; x += 4) memset(&aY[y * kW + x], static_cast<int>(32 * (sRng() % 8)), 4);
  }
  for (int32_t y = 0; y < kTall / 2; ++y) {
    for (int32_t x = 0; x < kW / 2; x += 2) {
      memset(&aU[y * kW / 2 + x], static_cast<int>(96 + 16 * (sRng() % 4)), 2);
      memset(&aV[y * kW / 2 + x], static_cast<int>(96 + 16 * (sRng() % 4)), 2);
    }
  }
  // One chroma sample that changes in the second P picture only: its macroblock (row 5,
  // column 7) has static luma but not static chroma.
  constexpr int32_t kOddMbX = 7, kOddMbY = 5;
  std::vector<uint8_t> aIn;
  for (int32_t f = 0; f < kFrames; ++f) {
    const int32_t iTop = kStep * f;
    aIn.insert(aIn.end(), aY.begin() + iTop * kW, aY.begin() + (iTop + kH) * kW);
    for (const std::vector<uint8_t>* pC : {&aU, &aV}) {
      std::vector<uint8_t> a(pC->begin() + iTop / 2 * kW / 2, pC->begin() + (iTop + kH) / 2 * kW / 2);
      if (f == 2 && pC == &aU) a[(kOddMbY * 8 + 3) * kW / 2 + kOddMbX * 8 + 3] ^= 0x40;
      aIn.insert(aIn.end(), a.begin(), a.end());
    }
  }
  for (int32_t iCabac = 0; iCabac < 2; ++iCabac) {
    SCOPED_TRACE(iCabac != 0 ? "CABAC" : "CAVLC");
    TempDir sDir;
    ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/in.yuv", aIn));
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.bKeepInput = true;
    o.iUsageType = 1;
    o.iComplexityMode = 0;
    o.iEntropyCodingModeFlag = iCabac;
    const StreamResult r = EncodeStream(sDir, "", kW, kH, 30, kFrames, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    ExpectDriftFree(sDir, r);
    const std::vector<DumpedPicture> a = DumpRunPictures(sDir, kMbW);
    ASSERT_EQ(a.size(), static_cast<size_t>(kFrames));
    for (int32_t f = 1; f < kFrames; ++f) {
      SCOPED_TRACE("picture " + std::to_string(f));
      ASSERT_EQ(a[f].cType, 'P');
      ASSERT_EQ(a[f].aCells.size(), static_cast<size_t>(kMbW * kMbH));
      for (int32_t y = 0; y < kMbH - 1; ++y) {
        for (int32_t x = 0; x < kMbW; ++x) {
          const char c = a[f].aCells[y * kMbW + x][0];
          if (f == 2 && x == kOddMbX && y == kOddMbY) continue;
          const bool bSkip = y > 0 && x > 0 && !(f == 2 && ((x == kOddMbX + 1 && y == kOddMbY) ||
                                                             (x == kOddMbX && y == kOddMbY + 1)));
          if (bSkip) {
            EXPECT_EQ(c, 'S') << "macroblock " << x << "," << y;
          } else if (!(f == 2 && (x > kOddMbX || y > kOddMbY))) {
            EXPECT_NE(c, 'S') << "macroblock " << x << "," << y;
          }
        }
      }
    }
  }
}

}  // namespace
