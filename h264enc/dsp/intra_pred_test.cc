// The intra predictor entries of the routine table on hand-made neighbourhoods: flat ones, a
// saturating plane, the diagonals without their top-right samples, the corner modes against
// their equations and the chroma DC quarters.
#include "h264enc/dsp/intra_pred.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::IntraPredFunc;

// A picture of 64x64 samples; the block sits at (16, 16), so every neighbour exists in memory.
struct Neighbourhood {
  static constexpr int32_t kStride = 64;
  uint8_t a[kStride * kStride];
  explicit Neighbourhood(uint8_t v) { memset(a, v, sizeof(a)); }
  uint8_t* Block() { return a + 16 * kStride + 16; }
  void SetTop(int32_t x, uint8_t v) { Block()[x - kStride] = v; }
  void SetLeft(int32_t y, uint8_t v) { Block()[y * kStride - 1] = v; }
};

std::vector<uint8_t> Predict(IntraPredFunc f, Neighbourhood* pN, int32_t n) {
  std::vector<uint8_t> a(static_cast<size_t>(n) * n, 0);
  f(a.data(), pN->Block(), Neighbourhood::kStride);
  return a;
}

TEST(IntraPredTest, FlatNeighboursGiveTheirValueInEveryMode) {
  for (uint8_t v : {0, 37, 255}) {
    Neighbourhood sN(v);
    for (int32_t m = 0; m < h264enc::I16_PRED_COUNT; ++m) {
      const uint8_t w = m == h264enc::I16_PRED_DC_128 ? 128 : v;
      EXPECT_EQ(Predict(h264enc::kIntra16x16PredC[m], &sN, 16), std::vector<uint8_t>(256, w)) << m;
    }
    for (int32_t m = 0; m < h264enc::I4_PRED_COUNT; ++m) {
      const uint8_t w = m == h264enc::I4_PRED_DC_128 ? 128 : v;
      EXPECT_EQ(Predict(h264enc::kIntra4x4PredC[m], &sN, 4), std::vector<uint8_t>(16, w)) << m;
    }
    for (int32_t m = 0; m < h264enc::C_PRED_COUNT; ++m) {
      const uint8_t w = m == h264enc::C_PRED_DC_128 ? 128 : v;
      EXPECT_EQ(Predict(h264enc::kIntraChromaPredC[m], &sN, 8), std::vector<uint8_t>(64, w)) << m;
    }
  }
}

TEST(IntraPredTest, PlaneSaturatesInsteadOfWrapping) {
  // A step from 0 to 255 half-way along the top row over a dark left column: the plane runs from
  // -29 to 307 across every row, clipped at both ends.
  Neighbourhood sN(0);
  for (int32_t x = 8; x < 16; ++x) sN.SetTop(x, 255);
  const std::vector<uint8_t> a = Predict(h264enc::kIntra16x16PredC[h264enc::I16_PRED_PLANE], &sN, 16);
  for (int32_t y = 0; y < 16; ++y) {
    EXPECT_EQ(a[16 * y], 0) << y;
    EXPECT_EQ(a[16 * y + 15], 255) << y;
    for (int32_t x = 1; x < 16; ++x) EXPECT_GE(a[16 * y + x], a[16 * y + x - 1]) << x << "," << y;
  }
}

// The 16x16 and chroma planes against the standard's formula in full integers, on the steepest
// neighbourhoods (both slopes at their extremes, each sign) and on random ones.
TEST(IntraPredTest, PlaneFollowsTheFormulaAtItsExtremes) {
  struct Case {
    const char* pName;
    int32_t iTopLow, iTopHigh, iLeftLow, iLeftHigh;  // first and second halves of top and left
  };
  const Case kCases[] = {
      {"rising both ways", 0, 255, 0, 255},
      {"falling both ways", 255, 0, 255, 0},
      {"rising across, falling down", 0, 255, 255, 0},
      {"falling across, rising down", 255, 0, 0, 255},
  };
  std::mt19937 rng(11);
  for (int32_t n : {16, 8}) {
    const int32_t iHalf = n / 2;
    for (int32_t k = 0; k < 4 + 20; ++k) {
      Neighbourhood sN(0);
      const Case* c = k < 4 ? &kCases[k] : nullptr;
      SCOPED_TRACE(std::string(c != nullptr ? c->pName : "random") + " at " + std::to_string(n));
      for (int32_t i = -1; i < n; ++i) {
        const bool bHigh = i >= iHalf;
        const uint8_t t = static_cast<uint8_t>(c != nullptr ? (bHigh ? c->iTopHigh : c->iTopLow) : rng());
        const uint8_t l = static_cast<uint8_t>(c != nullptr ? (bHigh ? c->iLeftHigh : c->iLeftLow) : rng());
        sN.SetTop(i, t);
        if (i >= 0) sN.SetLeft(i, l);
      }
      const uint8_t* r = sN.Block();
      const int32_t s = Neighbourhood::kStride;
      int32_t h = 0, v = 0;
      for (int32_t i = 0; i < iHalf; ++i) {
        h += (i + 1) * (r[-s + iHalf + i] - r[-s + iHalf - 2 - i]);
        v += (i + 1) * (r[(iHalf + i) * s - 1] - r[(iHalf - 2 - i) * s - 1]);
      }
      const int32_t a = 16 * (r[(n - 1) * s - 1] + r[-s + n - 1]);
      const int32_t b = n == 16 ? (5 * h + 32) >> 6 : (17 * h + 16) >> 5;
      const int32_t cc = n == 16 ? (5 * v + 32) >> 6 : (17 * v + 16) >> 5;
      const IntraPredFunc f =
          n == 16 ? h264enc::kIntra16x16PredC[h264enc::I16_PRED_PLANE] : h264enc::kIntraChromaPredC[h264enc::C_PRED_PLANE];
      const std::vector<uint8_t> aPred = Predict(f, &sN, n);
      for (int32_t y = 0; y < n; ++y) {
        for (int32_t x = 0; x < n; ++x) {
          const int32_t e = (a + b * (x - (iHalf - 1)) + cc * (y - (iHalf - 1)) + 16) >> 5;
          ASSERT_EQ(aPred[n * y + x], e < 0 ? 0 : (e > 255 ? 255 : e)) << x << "," << y;
        }
      }
    }
  }
}

TEST(IntraPredTest, DiagonalsWithoutTopRightRepeatTheLastTopSample) {
  Neighbourhood sN(0);
  const uint8_t kTop[8] = {10, 20, 30, 40, 90, 90, 90, 90};
  for (int32_t x = 0; x < 8; ++x) sN.SetTop(x, kTop[x]);
  const std::vector<uint8_t> aDdl = Predict(h264enc::kIntra4x4PredC[h264enc::I4_PRED_DDL_TOP], &sN, 4);
  EXPECT_EQ(aDdl[13], 40);
  EXPECT_EQ(aDdl[14], 40);
  EXPECT_EQ(aDdl[15], 40);
  // Mode 3 with the top-right samples equal to T3 gives the same block; with them as they are,
  // a different one.
  Neighbourhood sSame(0);
  for (int32_t x = 0; x < 8; ++x) sSame.SetTop(x, kTop[x < 4 ? x : 3]);
  EXPECT_EQ(Predict(h264enc::kIntra4x4PredC[h264enc::I4_PRED_DDL], &sSame, 4), aDdl);
  EXPECT_NE(Predict(h264enc::kIntra4x4PredC[h264enc::I4_PRED_DDL], &sN, 4), aDdl);
  EXPECT_EQ(Predict(h264enc::kIntra4x4PredC[h264enc::I4_PRED_VL], &sSame, 4),
            Predict(h264enc::kIntra4x4PredC[h264enc::I4_PRED_VL_TOP], &sN, 4));
}

// The modes that read the corner, against their equations sample by sample: random edges, both
// extremes and alternating extremes, so every tap and rounding is reached.
TEST(IntraPredTest, CornerModesFollowTheirEquations) {
  struct Mode {
    int32_t iEntry;
    int (*fSample)(const uint8_t* b, int32_t x, int32_t y);  // b: the block, stride kStride
  };
  constexpr int32_t s = Neighbourhood::kStride;
  // P(x, y) with -1 for the row above or the column to the left; P(-1, -1) is the corner.
  static auto P = [](const uint8_t* b, int32_t x, int32_t y) { return static_cast<int>(b[y * s + x]); };
  static auto Tap3 = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
  const Mode kModes[] = {
      {h264enc::I4_PRED_DDR,
       [](const uint8_t* b, int32_t x, int32_t y) {
         if (x > y) return Tap3(P(b, x - y - 2, -1), P(b, x - y - 1, -1), P(b, x - y, -1));
         if (x < y) return Tap3(P(b, -1, y - x - 2), P(b, -1, y - x - 1), P(b, -1, y - x));
         return Tap3(P(b, 0, -1), P(b, -1, -1), P(b, -1, 0));
       }},
      {h264enc::I4_PRED_VR,
       [](const uint8_t* b, int32_t x, int32_t y) {
         const int32_t z = 2 * x - y, i = x - (y >> 1);
         if (z >= 0 && z % 2 == 0) return (P(b, i - 1, -1) + P(b, i, -1) + 1) >> 1;
         if (z > 0) return Tap3(P(b, i - 2, -1), P(b, i - 1, -1), P(b, i, -1));
         if (z == -1) return Tap3(P(b, -1, 0), P(b, -1, -1), P(b, 0, -1));
         return Tap3(P(b, -1, y - 1), P(b, -1, y - 2), P(b, -1, y - 3));
       }},
      {h264enc::I4_PRED_HD,
       [](const uint8_t* b, int32_t x, int32_t y) {
         const int32_t z = 2 * y - x, i = y - (x >> 1);
         if (z >= 0 && z % 2 == 0) return (P(b, -1, i - 1) + P(b, -1, i) + 1) >> 1;
         if (z > 0) return Tap3(P(b, -1, i - 2), P(b, -1, i - 1), P(b, -1, i));
         if (z == -1) return Tap3(P(b, -1, 0), P(b, -1, -1), P(b, 0, -1));
         return Tap3(P(b, x - 1, -1), P(b, x - 2, -1), P(b, x - 3, -1));
       }},
  };
  std::mt19937 rng(82);
  for (int32_t iRound = 0; iRound < 300; ++iRound) {
    Neighbourhood sN(0);
    for (int32_t i = -1; i < 8; ++i) {
      int v = static_cast<int>(rng() % 256);
      if (iRound == 0) v = 0;
      if (iRound == 1) v = 255;
      if (iRound == 2 || iRound == 3) v = ((i + iRound) & 1) != 0 ? 255 : 0;
      sN.SetTop(i, static_cast<uint8_t>(v));
      if (i < 4) sN.SetLeft(i, static_cast<uint8_t>(iRound < 4 ? 255 - v : static_cast<int>(rng() % 256)));
    }
    for (const Mode& m : kModes) {
      SCOPED_TRACE(m.iEntry);
      const std::vector<uint8_t> aGot = Predict(h264enc::kIntra4x4PredC[m.iEntry], &sN, 4);
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
          ASSERT_EQ(aGot[4 * y + x], m.fSample(sN.Block(), x, y)) << iRound << " (" << x << ", " << y << ")";
        }
      }
    }
  }
}

TEST(IntraPredTest, ChromaDcQuarters) {
  Neighbourhood sN(0);
  for (int32_t i = 0; i < 8; ++i) {
    sN.SetTop(i, 0);
    sN.SetLeft(i, 200);
  }
  const std::vector<uint8_t> a = Predict(h264enc::kIntraChromaPredC[h264enc::C_PRED_DC], &sN, 8);
  EXPECT_EQ(a[0], 100);        // top left: both sides
  EXPECT_EQ(a[7], 0);          // top right: the top row
  EXPECT_EQ(a[8 * 7], 200);    // bottom left: the left column
  EXPECT_EQ(a[8 * 7 + 7], 100);  // bottom right: both sides
  // The one-sided variants split by rows and by columns.
  for (int32_t i = 0; i < 4; ++i) sN.SetLeft(i, 40);
  for (int32_t i = 4; i < 8; ++i) sN.SetTop(i, 60);
  const std::vector<uint8_t> l = Predict(h264enc::kIntraChromaPredC[h264enc::C_PRED_DC_LEFT], &sN, 8);
  const std::vector<uint8_t> t = Predict(h264enc::kIntraChromaPredC[h264enc::C_PRED_DC_TOP], &sN, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(l[8 * y + x], y < 4 ? 40 : 200) << x << "," << y;
      EXPECT_EQ(t[8 * y + x], x < 4 ? 0 : 60) << x << "," << y;
    }
  }
}

// The one-sided variants and the 128 ones never read the side that is missing.
// The portable arrays, and the table as the installer fills it with the NEON bit (the NEON forms
// on 64-bit Arm).
struct PredictorSet {
  const char* sName;
  const IntraPredFunc* p16x16;
  const IntraPredFunc* p4x4;
  const IntraPredFunc* pChroma;
  const IntraPredFunc* Of(int32_t n) const { return n == 16 ? p16x16 : (n == 4 ? p4x4 : pChroma); }
};

const h264enc::SKestFuncPtrList& NeonTable() {
  static const h264enc::SKestFuncPtrList* pTable = [] {
    static h264enc::SKestFuncPtrList t;
    memset(&t, 0, sizeof(t));
    h264enc::InstallIntraPredictors(&t, h264enc::kCpuFeatureNeon);
    return &t;
  }();
  return *pTable;
}

std::vector<PredictorSet> PredictorSets() {
  const h264enc::SKestFuncPtrList& t = NeonTable();
  return {{"portable", h264enc::kIntra16x16PredC, h264enc::kIntra4x4PredC, h264enc::kIntraChromaPredC},
          {"table", t.Intra16x16Predictors, t.Intra4x4Predictors, t.IntraChromaPredictors}};
}

TEST(IntraPredTest, VariantsReadOnlyTheirOwnSide) {
  struct Case {
    int32_t n, iMode;
    bool bReadsTop, bReadsLeft;
  };
  const Case kCases[] = {
      {16, h264enc::I16_PRED_DC_LEFT, false, true}, {16, h264enc::I16_PRED_DC_TOP, true, false},
      {16, h264enc::I16_PRED_DC_128, false, false}, {4, h264enc::I4_PRED_DC_LEFT, false, true},
      {4, h264enc::I4_PRED_DC_TOP, true, false},    {4, h264enc::I4_PRED_DC_128, false, false},
      {4, h264enc::I4_PRED_DDL_TOP, true, false},   {4, h264enc::I4_PRED_VL_TOP, true, false},
      {4, h264enc::I4_PRED_HU, false, true},        {8, h264enc::C_PRED_DC_LEFT, false, true},
      {8, h264enc::C_PRED_DC_TOP, true, false},     {8, h264enc::C_PRED_DC_128, false, false},
  };
  for (const PredictorSet& set : PredictorSets()) {
    for (size_t k = 0; k < sizeof(kCases) / sizeof(kCases[0]); ++k) {
      const Case& c = kCases[k];
      Neighbourhood sA(50), sB(50);
      // sB differs from sA everywhere a variant must not look, the top-right included.
      for (int32_t x = -1; x < 2 * c.n; ++x) {
        if (!c.bReadsTop || x < 0 || x >= c.n) sB.SetTop(x, 250);
      }
      for (int32_t y = 0; y < c.n; ++y) {
        if (!c.bReadsLeft) sB.SetLeft(y, 250);
      }
      const IntraPredFunc f = set.Of(c.n)[c.iMode];
      EXPECT_EQ(Predict(f, &sA, c.n), Predict(f, &sB, c.n)) << set.sName << " " << k;
    }
  }
}

TEST(IntraPredTest, TableEntriesEqualThePortableForms) {
  const h264enc::SKestFuncPtrList& t = NeonTable();
  std::mt19937 rng(3);
  for (int32_t iTrial = 0; iTrial < 400; ++iTrial) {
    Neighbourhood sN(0);
    const int32_t iKind = iTrial % 4;
    for (int32_t i = 0; i < Neighbourhood::kStride * Neighbourhood::kStride; ++i) {
      const int32_t x = i % Neighbourhood::kStride, y = i / Neighbourhood::kStride;
      int32_t v = static_cast<int32_t>(rng() % 256);
      if (iKind == 1) v = (rng() & 1) != 0 ? 255 : 0;
      if (iKind == 2) v = 8 * x - 4 * y + static_cast<int32_t>(rng() % 3);  // planes that saturate
      if (iKind == 3) v = 255 - 7 * y + 3 * x;
      sN.a[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    for (int32_t n : {16, 4, 8}) {
      const int32_t iCount = n == 4 ? static_cast<int32_t>(h264enc::I4_PRED_COUNT) : static_cast<int32_t>(h264enc::I16_PRED_COUNT);
      const IntraPredFunc* pTable = n == 16 ? t.Intra16x16Predictors
                                            : (n == 4 ? t.Intra4x4Predictors : t.IntraChromaPredictors);
      const IntraPredFunc* pPlain = n == 16 ? h264enc::kIntra16x16PredC
                                            : (n == 4 ? h264enc::kIntra4x4PredC : h264enc::kIntraChromaPredC);
      for (int32_t m = 0; m < iCount; ++m) {
        ASSERT_EQ(Predict(pTable[m], &sN, n), Predict(pPlain[m], &sN, n)) << "size " << n << " mode " << m
                                                                          << " trial " << iTrial;
      }
    }
  }
}

}  // namespace

namespace {

// Fills the neighbourhood: random samples, only 0 and 255, or planes that saturate.
void FillKind(Neighbourhood* pN, int32_t iKind, std::mt19937* pRng) {
  for (int32_t i = 0; i < Neighbourhood::kStride * Neighbourhood::kStride; ++i) {
    const int32_t x = i % Neighbourhood::kStride, y = i / Neighbourhood::kStride;
    int32_t v = static_cast<int32_t>((*pRng)() % 256);
    if (iKind == 1) v = ((*pRng)() & 1) != 0 ? 255 : 0;
    if (iKind == 2) v = 8 * x - 4 * y + static_cast<int32_t>((*pRng)() % 3);
    if (iKind == 3) v = (*pRng)() % 4 == 0 ? 0 : 255;
    pN->a[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// The candidate lists the mode search asks for at once (every availability it meets), every
// entry alone, and lists mixing the diagonals with and without their top-right samples.
std::vector<std::vector<int32_t>> EntryLists() {
  using namespace h264enc;
  std::vector<std::vector<int32_t>> v = {
      {I4_PRED_DC, I4_PRED_H, I4_PRED_V, I4_PRED_HU, I4_PRED_DDL, I4_PRED_VL, I4_PRED_DDR, I4_PRED_VR, I4_PRED_HD},
      {I4_PRED_HU, I4_PRED_DDL, I4_PRED_VL, I4_PRED_DDR, I4_PRED_VR, I4_PRED_HD},
      {I4_PRED_DC, I4_PRED_H, I4_PRED_V, I4_PRED_HU, I4_PRED_DDR, I4_PRED_VR, I4_PRED_HD},
      {I4_PRED_DC_LEFT, I4_PRED_H, I4_PRED_HU},
      {I4_PRED_DC_TOP, I4_PRED_V, I4_PRED_DDL, I4_PRED_VL},
      {I4_PRED_DC_TOP, I4_PRED_V, I4_PRED_DDL_TOP, I4_PRED_VL_TOP},
      {I4_PRED_DC_128},
      {I4_PRED_DDL, I4_PRED_DDL_TOP, I4_PRED_VL_TOP, I4_PRED_VL, I4_PRED_DDL},
  };
  for (int32_t e = 0; e < I4_PRED_COUNT; ++e) v.push_back({e});
  return v;
}

TEST(IntraPredTest, ManyPredictionsEqualTheirEntriesOneByOne) {
  std::mt19937 rng(11);
  const std::vector<std::vector<int32_t>> lists = EntryLists();
  for (int32_t iTrial = 0; iTrial < 200; ++iTrial) {
    Neighbourhood sN(0);
    FillKind(&sN, iTrial % 4, &rng);
    for (size_t k = 0; k < lists.size(); ++k) {
      const std::vector<int32_t>& e = lists[k];
      uint8_t aa[16][16];
      memset(aa, 0xa5, sizeof(aa));
      h264enc::Pred4x4ManyC(sN.Block(), Neighbourhood::kStride, e.data(), static_cast<int32_t>(e.size()), aa);
      for (size_t j = 0; j < e.size(); ++j) {
        const std::vector<uint8_t> want = Predict(h264enc::kIntra4x4PredC[e[j]], &sN, 4);
        ASSERT_EQ(std::vector<uint8_t>(aa[j], aa[j] + 16), want)
            << "list " << k << " entry " << e[j] << " trial " << iTrial;
      }
      // Nothing past the last prediction is written.
      for (size_t j = e.size(); j < 16; ++j) ASSERT_EQ(aa[j][0], 0xa5) << "list " << k;
    }
  }
}

// A list whose entries all skip a side never reads that side (it may lie outside the picture).
TEST(IntraPredTest, ManyPredictionsReadOnlyTheSidesTheirEntriesRead) {
  using namespace h264enc;
  struct Case {
    std::vector<int32_t> e;
    bool bReadsTop, bReadsLeft, bReadsTopRight;
  };
  const Case kCases[] = {
      {{I4_PRED_DC_LEFT, I4_PRED_H, I4_PRED_HU}, false, true, false},
      {{I4_PRED_DC_TOP, I4_PRED_V, I4_PRED_DDL_TOP, I4_PRED_VL_TOP}, true, false, false},
      {{I4_PRED_DC_TOP, I4_PRED_V, I4_PRED_DDL, I4_PRED_VL}, true, false, true},
      {{I4_PRED_DC, I4_PRED_H, I4_PRED_V}, true, true, false},
      {{I4_PRED_DC_128}, false, false, false},
  };
  std::mt19937 rng(5);
  for (size_t k = 0; k < sizeof(kCases) / sizeof(kCases[0]); ++k) {
    const Case& c = kCases[k];
    Neighbourhood sA(0);
    FillKind(&sA, 0, &rng);
    Neighbourhood sB = sA;
    for (int32_t x = -1; x < 8; ++x) {
      const bool bRead = x >= 0 && (x < 4 ? c.bReadsTop : c.bReadsTopRight);
      if (!bRead) sB.SetTop(x, static_cast<uint8_t>(255 - sA.Block()[x - Neighbourhood::kStride]));
    }
    for (int32_t y = 0; y < 4; ++y) {
      if (!c.bReadsLeft) sB.SetLeft(y, static_cast<uint8_t>(255 - sA.Block()[y * Neighbourhood::kStride - 1]));
    }
    uint8_t aaA[4][16], aaB[4][16];
    const int32_t n = static_cast<int32_t>(c.e.size());
    Pred4x4ManyC(sA.Block(), Neighbourhood::kStride, c.e.data(), n, aaA);
    Pred4x4ManyC(sB.Block(), Neighbourhood::kStride, c.e.data(), n, aaB);
    EXPECT_EQ(memcmp(aaA, aaB, 16 * static_cast<size_t>(n)), 0) << "case " << k;
  }
}

}  // namespace
