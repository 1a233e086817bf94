// Boundary strengths as a table of neighbour situations, and the edge set-up and filters on
// small pictures.
#include "h264enc/dsp/deblocking.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::DeblockMbInfo;

DeblockMbInfo Mb(uint8_t uiKind) {
  DeblockMbInfo m;
  memset(&m, 0, sizeof(m));
  m.uiKind = uiKind;
  m.uiQpY = 30;
  m.uiQpC = 29;
  return m;
}

TEST(DeblockingTest, BoundaryStrengths) {
  struct Case {
    std::string sName;
    DeblockMbInfo sCur, sLeft, sTop;
    bool bLeft, bTop;
    // Expected: left edge segments, inner vertical x = 4, 8, top edge segments, inner y = 8.
    uint8_t aLeft[4], aX4[4], aX8[4], aTop[4], aY8[4];
  };
  std::vector<Case> aCases;
  {
    Case c{"inter next to an intra left neighbour", Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbIntra),
           Mb(h264enc::kDbInter16x16), true, true, {4, 4, 4, 4}, {}, {}, {}, {}};
    aCases.push_back(c);
  }
  {
    // P16x16 without coefficients, left neighbour coded in its blocks 3 and 11 only.
    Case c{"coded left neighbour", Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbInter16x16),
           Mb(h264enc::kDbInter16x16), true, true, {2, 0, 2, 0}, {}, {}, {}, {}};
    c.sLeft.aiNz[3] = 5;
    c.sLeft.aiNz[11] = 1;
    aCases.push_back(c);
  }
  {
    Case c{"vectors differ by a whole sample", Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbInter16x16),
           Mb(h264enc::kDbInter16x16), true, true, {1, 1, 1, 1}, {}, {}, {0, 0, 0, 0}, {}};
    for (auto& v : c.sLeft.aiMv) v[1] = 4;
    aCases.push_back(c);
  }
  {
    Case c{"vectors differ by three quarters", Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbInter16x16),
           Mb(h264enc::kDbInter16x16), true, true, {0, 0, 0, 0}, {}, {}, {}, {}};
    for (auto& v : c.sLeft.aiMv) v[0] = -3;
    aCases.push_back(c);
  }
  {
    // P16x16 with one coded block: inner edges 2 beside it, else 0 even where vectors would differ.
    Case c{"P16x16 inner edges", Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbInter16x16),
           Mb(h264enc::kDbInter16x16), false, false, {}, {2, 0, 0, 0}, {2, 0, 0, 0}, {}, {}};
    c.sCur.aiNz[1] = 3;  // raster block (1, 0)
    aCases.push_back(c);
  }
  {
    // P8x8 with equal vectors and different references on the left and right halves.
    Case c{"partitions with different references", Mb(h264enc::kDbInterParts), Mb(h264enc::kDbInter16x16),
           Mb(h264enc::kDbInter16x16), false, false, {}, {}, {1, 1, 1, 1}, {}, {}};
    c.sCur.aiRef[1] = c.sCur.aiRef[3] = 1;
    aCases.push_back(c);
  }
  {
    Case c{"skip macroblock", Mb(h264enc::kDbSkip), Mb(h264enc::kDbSkip), Mb(h264enc::kDbIntra), true, true,
           {0, 0, 0, 0}, {}, {}, {4, 4, 4, 4}, {}};
    aCases.push_back(c);
  }
  {
    Case c{"unusable edges", Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbIntra), Mb(h264enc::kDbIntra), false,
           false, {}, {}, {}, {}, {}};
    aCases.push_back(c);
  }
  {
    // 8x8 transform: only the edges at 8 count, an 8x8 block coded when any of its flags is set.
    Case c{"8x8 transform", Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbInter16x16), Mb(h264enc::kDbInter16x16),
           false, false, {}, {}, {2, 2, 0, 0}, {}, {2, 2, 0, 0}};
    c.sCur.bUse8x8 = 1;
    c.sCur.aiNz[0] = c.sCur.aiNz[1] = c.sCur.aiNz[4] = c.sCur.aiNz[5] = 1;
    aCases.push_back(c);
  }
  for (Case& c : aCases) {
    SCOPED_TRACE(c.sName);
    uint8_t aBs[32];
    h264enc::ComputeBoundaryStrength(&c.sCur, c.bLeft ? &c.sLeft : nullptr, c.bTop ? &c.sTop : nullptr, aBs);
    EXPECT_EQ(std::vector<uint8_t>(aBs, aBs + 4), std::vector<uint8_t>(c.aLeft, c.aLeft + 4));
    EXPECT_EQ(std::vector<uint8_t>(aBs + 4, aBs + 8), std::vector<uint8_t>(c.aX4, c.aX4 + 4));
    EXPECT_EQ(std::vector<uint8_t>(aBs + 8, aBs + 12), std::vector<uint8_t>(c.aX8, c.aX8 + 4));
    EXPECT_EQ(std::vector<uint8_t>(aBs + 16, aBs + 20), std::vector<uint8_t>(c.aTop, c.aTop + 4));
    EXPECT_EQ(std::vector<uint8_t>(aBs + 24, aBs + 28), std::vector<uint8_t>(c.aY8, c.aY8 + 4));
  }
}

struct Picture {
  Picture(int iMbW, int iMbH) : iW(16 * iMbW), iH(16 * iMbH), y(iW * iH), cb(iW * iH / 4), cr(iW * iH / 4) {}
  int iW, iH;
  std::vector<uint8_t> y, cb, cr;
  h264enc::DeblockPictureArgs Args(std::vector<DeblockMbInfo>* pMbs, int iIdc, int iAlpha = 0, int iBeta = 0) {
    h264enc::DeblockPictureArgs a;
    a.pPlane[0] = y.data();
    a.pPlane[1] = cb.data();
    a.pPlane[2] = cr.data();
    a.iStride[0] = iW;
    a.iStride[1] = a.iStride[2] = iW / 2;
    a.iMbWidth = iW / 16;
    a.iMbHeight = iH / 16;
    a.pMbs = pMbs->data();
    a.iDisableIdc = iIdc;
    a.iAlphaOffset = iAlpha;
    a.iBetaOffset = iBeta;
    return a;
  }
};

struct Funcs {
  Funcs() {
    memset(&t, 0, sizeof(t));
    h264enc::InstallDeblockingKernels(&t, 0);
  }
  h264enc::SKestFuncPtrList t;
};

// Two intra macroblocks side by side with a step of 4 between them.
TEST(DeblockingTest, PictureFilteringFollowsIdcAndQp) {
  Funcs f;
  for (int iIdc : {0, 1, 2}) {
    for (int iQp : {15, 30}) {
      Picture p(2, 1);
      for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 32; ++x) p.y[r * 32 + x] = x < 16 ? 100 : 104;
      }
      std::vector<DeblockMbInfo> aMbs(2, Mb(h264enc::kDbIntra));
      for (auto& m : aMbs) m.uiQpY = m.uiQpC = static_cast<uint8_t>(iQp);
      aMbs[1].uiSliceIdc = 1;  // a slice border between them
      const std::vector<uint8_t> aBefore = p.y;
      h264enc::DeblockPictureMbs(&f.t, p.Args(&aMbs, iIdc));
      const bool bFiltered = iIdc == 0 && iQp == 30;  // QP 15 gives alpha = beta = 0
      EXPECT_EQ(p.y != aBefore, bFiltered) << iIdc << " " << iQp;
      if (bFiltered) {
        // bS 4, weak form (|p0 - q0| >= alpha / 4 + 2 fails? alpha(30) = 25: 4 < 8, strong):
        EXPECT_EQ(p.y[15], (100 + 2 * 100 + 2 * 100 + 2 * 104 + 104 + 4) >> 3);
        EXPECT_EQ(p.y[16], (100 + 2 * 100 + 2 * 104 + 2 * 104 + 104 + 4) >> 3);
        EXPECT_EQ(p.y[13], (2 * 100 + 3 * 100 + 100 + 100 + 104 + 4) >> 3);
      }
    }
  }
  // Offsets move the index: QP 15 with +6 (12 in FilterOffsetA) filters.
  Picture p(2, 1);
  for (int r = 0; r < 16; ++r) {
    for (int x = 0; x < 32; ++x) p.y[r * 32 + x] = x < 16 ? 100 : 104;
  }
  std::vector<DeblockMbInfo> aMbs(2, Mb(h264enc::kDbIntra));
  for (auto& m : aMbs) m.uiQpY = m.uiQpC = 15;
  const std::vector<uint8_t> aBefore = p.y;
  h264enc::DeblockPictureMbs(&f.t, p.Args(&aMbs, 0, 6, 6));
  EXPECT_NE(p.y, aBefore);
}

// Slices filtered one after another as they are coded give the picture's filtering: with idc 2
// in any order (each touches only itself), with idc 0 in coding order. Slices start mid-row, so
// a driver that filtered whole rows would filter the shared rows twice.
TEST(DeblockingTest, SlicesFilteredOneByOneEqualThePicture) {
  Funcs f;
  const int iMbW = 5, iMbH = 4;
  const std::vector<std::pair<int, int>> aSlices = {{0, 6}, {7, 12}, {13, 19}};
  for (int iIdc : {0, 2}) {
    for (bool bReversed : {false, true}) {
      if (iIdc == 0 && bReversed) continue;
      Picture a(iMbW, iMbH), b(iMbW, iMbH);
      uint32_t uiSeed = 12345;
      auto Next = [&]() { return (uiSeed = uiSeed * 1103515245u + 12345u) >> 16; };
      for (size_t i = 0; i < a.y.size(); ++i) a.y[i] = static_cast<uint8_t>(96 + (Next() % 24));
      for (size_t i = 0; i < a.cb.size(); ++i) {
        a.cb[i] = static_cast<uint8_t>(120 + (Next() % 12));
        a.cr[i] = static_cast<uint8_t>(130 + (Next() % 12));
      }
      b.y = a.y;
      b.cb = a.cb;
      b.cr = a.cr;
      std::vector<DeblockMbInfo> aMbs(iMbW * iMbH, Mb(h264enc::kDbInterParts));
      for (int m = 0; m < iMbW * iMbH; ++m) {
        aMbs[m].uiKind = m % 7 == 3 ? h264enc::kDbIntra : h264enc::kDbInterParts;
        for (int k = 0; k < 24; ++k) aMbs[m].aiNz[k] = static_cast<int8_t>(Next() % 3 == 0);
        for (int k = 0; k < 16; ++k) aMbs[m].aiMv[k][0] = static_cast<int16_t>(Next() % 9);
        for (size_t s = 0; s < aSlices.size(); ++s) {
          if (m >= aSlices[s].first && m <= aSlices[s].second) aMbs[m].uiSliceIdc = static_cast<uint16_t>(s);
        }
      }
      std::vector<DeblockMbInfo> aMbsB = aMbs;
      h264enc::DeblockPictureMbs(&f.t, a.Args(&aMbs, iIdc));
      const h264enc::DeblockPictureArgs sArgs = b.Args(&aMbsB, iIdc);
      for (size_t s = 0; s < aSlices.size(); ++s) {
        const auto& r = aSlices[bReversed ? aSlices.size() - 1 - s : s];
        h264enc::DeblockNothing(&f.t, sArgs, r.first, r.second);
        h264enc::DeblockSlice(&f.t, sArgs, r.first, r.second);
      }
      EXPECT_NE(a.y, Picture(iMbW, iMbH).y);
      EXPECT_EQ(a.y, b.y) << iIdc << " " << bReversed;
      EXPECT_EQ(a.cb, b.cb) << iIdc << " " << bReversed;
      EXPECT_EQ(a.cr, b.cr) << iIdc << " " << bReversed;
    }
  }
}

TEST(DeblockingTest, NormalFilterClipsByTc) {
  // One vertical edge, luma p = 100, q = 110: delta (40 + 4) >> 3 = 5 clipped to tC.
  uint8_t aRow[16 * 8];
  for (int r = 0; r < 16; ++r) {
    for (int x = 0; x < 8; ++x) aRow[r * 8 + x] = x < 4 ? 100 : 110;
  }
  const int8_t aiTc0[4] = {0, 1, -1, 2};
  h264enc::DeblockLumaLt4VerC(aRow + 4, 8, 40, 10, aiTc0);
  // tC = tC0 + 2 (both sides flat).
  EXPECT_EQ(aRow[0 * 8 + 3], 102);
  EXPECT_EQ(aRow[4 * 8 + 3], 103);
  EXPECT_EQ(aRow[8 * 8 + 3], 100);  // tC0 -1: untouched
  EXPECT_EQ(aRow[12 * 8 + 3], 104);
  EXPECT_EQ(aRow[12 * 8 + 4], 106);
  // p1 moves by at most tC0.
  EXPECT_EQ(aRow[0 * 8 + 2], 100);
  EXPECT_EQ(aRow[12 * 8 + 2], 102);
}

// Across a horizontal edge the filter reads whole rows, across a vertical one it gathers each
// row's samples into the lanes and scatters them back: on a block and its transpose both give the
// same samples. Random and nearly flat
// content, extremes, every tC0 with some segments off, and thresholds from none to all passing.
TEST(DeblockingTest, LumaNormalFilterAgreesAcrossBothEdgeDirections) {
  uint32_t uiSeed = 7;
  const auto Next = [&uiSeed]() {
    uiSeed = uiSeed * 1664525u + 1013904223u;
    return uiSeed >> 8;
  };
  for (int iRound = 0; iRound < 3000; ++iRound) {
    uint8_t aHor[8 * 16], aVer[16 * 8];  // 8 rows x 16 columns, and its transpose
    const int iBase = static_cast<int>(Next() % 256), iSpread = iRound % 4 == 0 ? 256 : 1 + iRound % 24;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) {
        int v = iBase + static_cast<int>(Next() % iSpread) - iSpread / 2;
        if (iRound % 5 == 1) v = (Next() & 1) != 0 ? 255 : 0;
        aHor[16 * y + x] = aVer[8 * x + y] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
    int8_t aiTc0[4];
    for (int k = 0; k < 4; ++k) aiTc0[k] = static_cast<int8_t>(static_cast<int>(Next() % 27) - 1);
    const int iAlpha = iRound % 9 == 0 ? 255 : static_cast<int>(Next() % 256);
    const int iBeta = iRound % 9 == 0 ? 18 : static_cast<int>(Next() % 19);
    h264enc::DeblockLumaLt4HorC(aHor + 16 * 4, 16, iAlpha, iBeta, aiTc0);
    h264enc::DeblockLumaLt4VerC(aVer + 4, 8, iAlpha, iBeta, aiTc0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 16; ++x) ASSERT_EQ(aHor[16 * y + x], aVer[8 * x + y]) << iRound << " " << y << " " << x;
    }
  }
}

// The chroma filters (normal and strong, both planes at once) and both luma filters against the
// standard's formulas written out line by line: across horizontal and vertical edges, every
// tC0 + 1 from 0 (segment off) up, thresholds from none to all passing, random, nearly flat and
// 0/255 content.
TEST(DeblockingTest, EdgeFiltersFollowTheStandardInBothDirections) {
  uint32_t uiSeed = 99;
  const auto Next = [&uiSeed]() {
    uiSeed = uiSeed * 1664525u + 1013904223u;
    return uiSeed >> 8;
  };
  const auto Clip = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  // One line, q0 at p[0], with steps of iAcross; iTc < 0 for the strong filter.
  const auto Chroma = [&](uint8_t* p, int iAcross, int iAlpha, int iBeta, int iTc) {
    const int p1 = p[-2 * iAcross], p0 = p[-iAcross], q0 = p[0], q1 = p[iAcross];
    if (iTc == 0 || abs(p0 - q0) >= iAlpha || abs(p1 - p0) >= iBeta || abs(q1 - q0) >= iBeta) return;
    if (iTc < 0) {
      p[-iAcross] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
      p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
      return;
    }
    int d = ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3;
    d = d < -iTc ? -iTc : (d > iTc ? iTc : d);
    p[-iAcross] = Clip(p0 + d);
    p[0] = Clip(q0 - d);
  };
  const auto StrongLuma = [](uint8_t* q, int s, int iAlpha, int iBeta) {
    const int p0 = q[-s], p1 = q[-2 * s], p2 = q[-3 * s], p3 = q[-4 * s];
    const int q0 = q[0], q1 = q[s], q2 = q[2 * s], q3 = q[3 * s];
    if (abs(p0 - q0) >= iAlpha || abs(p1 - p0) >= iBeta || abs(q1 - q0) >= iBeta) return;
    const bool bSmallGap = abs(p0 - q0) < (iAlpha >> 2) + 2;
    if (bSmallGap && abs(p2 - p0) < iBeta) {
      q[-s] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      q[-2 * s] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
      q[-3 * s] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      q[-s] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (bSmallGap && abs(q2 - q0) < iBeta) {
      q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      q[s] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
      q[2 * s] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
  };
  const auto NormalLuma = [&](uint8_t* q, int s, int iAlpha, int iBeta, int iTc0) {
    const int p0 = q[-s], p1 = q[-2 * s], p2 = q[-3 * s];
    const int q0 = q[0], q1 = q[s], q2 = q[2 * s];
    if (iTc0 < 0 || abs(p0 - q0) >= iAlpha || abs(p1 - p0) >= iBeta || abs(q1 - q0) >= iBeta) return;
    const bool bP = abs(p2 - p0) < iBeta, bQ = abs(q2 - q0) < iBeta;
    const int iTc = iTc0 + (bP ? 1 : 0) + (bQ ? 1 : 0);
    const auto Clip3 = [](int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); };
    const int d = Clip3(-iTc, iTc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3);
    q[-s] = Clip(p0 + d);
    q[0] = Clip(q0 - d);
    if (bP) q[-2 * s] = static_cast<uint8_t>(p1 + Clip3(-iTc0, iTc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
    if (bQ) q[s] = static_cast<uint8_t>(q1 + Clip3(-iTc0, iTc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
  };
  constexpr int kS = 24;
  for (int iRound = 0; iRound < 8000; ++iRound) {
    uint8_t aPlanes[2][2][kS * kS];  // [Cb or luma, Cr][filtered, reference]
    const int iBase = static_cast<int>(Next() % 256), iSpread = iRound % 4 == 0 ? 256 : 1 + iRound % 24;
    for (auto& aPlane : aPlanes) {
      for (int i = 0; i < kS * kS; ++i) {
        int v = iBase + static_cast<int>(Next() % iSpread) - iSpread / 2;
        if (iRound % 5 == 1) v = (Next() & 1) != 0 ? 255 : 0;
        aPlane[0][i] = aPlane[1][i] = Clip(v);
      }
    }
    int8_t aiTc[4];
    for (int k = 0; k < 4; ++k) aiTc[k] = static_cast<int8_t>(Next() % 27);
    const int iAlpha = iRound % 9 == 0 ? 255 : static_cast<int>(Next() % 256);
    const int iBeta = iRound % 9 == 0 ? 18 : static_cast<int>(Next() % 19);
    const bool bVertical = iRound % 2 == 1;
    const int iKind = (iRound / 2) % 4;  // chroma normal, chroma strong, luma strong, luma normal
    const bool bLuma = iKind >= 2;
    const int iLines = bLuma ? 16 : 8;
    // The edge runs between rows or columns 7 and 8, the lines start at 4.
    const int iEdge = bVertical ? 4 * kS + 8 : 8 * kS + 4;
    uint8_t* pA = aPlanes[0][0] + iEdge;
    uint8_t* pB = aPlanes[1][0] + iEdge;
    if (iKind == 0) {
      (bVertical ? h264enc::DeblockChromaLt4VerC : h264enc::DeblockChromaLt4HorC)(pA, pB, kS, iAlpha, iBeta, aiTc);
    } else if (iKind == 1) {
      (bVertical ? h264enc::DeblockChromaEq4VerC : h264enc::DeblockChromaEq4HorC)(pA, pB, kS, iAlpha, iBeta);
    } else if (iKind == 2) {
      (bVertical ? h264enc::DeblockLumaEq4VerC : h264enc::DeblockLumaEq4HorC)(pA, kS, iAlpha, iBeta);
    } else {
      // Luma tC0 from -1 (segment off) up.
      int8_t aiTc0[4];
      for (int k = 0; k < 4; ++k) aiTc0[k] = static_cast<int8_t>(aiTc[k] - 1);
      (bVertical ? h264enc::DeblockLumaLt4VerC : h264enc::DeblockLumaLt4HorC)(pA, kS, iAlpha, iBeta, aiTc0);
    }
    for (int iPlane = 0; iPlane < (bLuma ? 1 : 2); ++iPlane) {
      for (int i = 0; i < iLines; ++i) {
        uint8_t* q = aPlanes[iPlane][1] + iEdge + i * (bVertical ? kS : 1);
        const int iAcross = bVertical ? 1 : kS;
        if (iKind == 2) {
          StrongLuma(q, iAcross, iAlpha, iBeta);
        } else if (iKind == 3) {
          NormalLuma(q, iAcross, iAlpha, iBeta, aiTc[i >> 2] - 1);
        } else {
          Chroma(q, iAcross, iAlpha, iBeta, iKind == 1 ? -1 : aiTc[i >> 1]);
        }
      }
    }
    for (auto& aPlane : aPlanes) {
      for (int i = 0; i < kS * kS; ++i) ASSERT_EQ(aPlane[0][i], aPlane[1][i]) << iRound << " kind " << iKind << " at " << i;
    }
  }
}

// The filters the table holds with the NEON bit (the NEON forms where the processor has them)
// give the samples of the portable forms: random, flat-ish and extreme content, every alpha,
// beta and tC0 the tables hold, both edge directions, untouched samples included.
TEST(DeblockingTest, TableFiltersEqualThePortableOnes) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InstallDeblockingKernels(&t, h264enc::kCpuFeatureNeon);
  uint32_t uiSeed = 12345;
  auto Next = [&uiSeed]() {
    uiSeed = uiSeed * 1664525u + 1013904223u;
    return uiSeed >> 8;
  };
  constexpr int32_t kStride = 40;
  for (int32_t iTrial = 0; iTrial < 3000; ++iTrial) {
    const int32_t iIndexA = 16 + static_cast<int32_t>(Next() % 36), iIndexB = 16 + static_cast<int32_t>(Next() % 36);
    const int32_t iAlpha = h264enc::kAlphaTable[iIndexA], iBeta = h264enc::kBetaTable[iIndexB];
    int8_t aiTc0[4], aiTcC[4];
    for (int32_t k = 0; k < 4; ++k) {
      aiTc0[k] = h264enc::kTc0Table[iIndexA][Next() % 4];
      aiTcC[k] = static_cast<int8_t>(aiTc0[k] + 1);
    }
    // Content: a step with small noise, so every branch of the filters is taken.
    const int32_t iMode = iTrial % 4;
    const int32_t iBase = static_cast<int32_t>(Next() % 256), iStep = static_cast<int32_t>(Next() % 48) - 24;
    uint8_t aA[kStride * kStride], aB[kStride * kStride], aC[kStride * kStride];
    for (int32_t i = 0; i < kStride * kStride; ++i) {
      int32_t v = 0;
      if (iMode == 0) {
        v = static_cast<int32_t>(Next() % 256);
      } else {
        const bool bQ = (i % kStride >= 20) != (iMode == 3 && i / kStride >= 20);
        v = iBase + (bQ ? iStep : 0) + static_cast<int32_t>(Next() % 7) - 3;
        if (iMode == 2) v = (Next() & 1) != 0 ? 0 : 255;
      }
      aA[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    for (int32_t iDir = 0; iDir < 2; ++iDir) {
      const bool bVer = iDir == 0;
      uint8_t* pA = aA + 20 * kStride + (bVer ? 20 : 12);
      memcpy(aB, aA, sizeof(aA));
      memcpy(aC, aA, sizeof(aA));
      uint8_t* pB = aB + (pA - aA);
      uint8_t* pC = aC + (pA - aA);
      SCOPED_TRACE("trial " + std::to_string(iTrial) + (bVer ? " vertical" : " horizontal"));
      if (bVer) {
        h264enc::DeblockLumaLt4VerC(pB, kStride, iAlpha, iBeta, aiTc0);
        t.DeblockLumaLt4Ver[0](pC, kStride, iAlpha, iBeta, aiTc0);
      } else {
        h264enc::DeblockLumaLt4HorC(pB, kStride, iAlpha, iBeta, aiTc0);
        t.DeblockLumaLt4Hor[0](pC, kStride, iAlpha, iBeta, aiTc0);
      }
      ASSERT_EQ(0, memcmp(aB, aC, sizeof(aB))) << "luma bS < 4";
      memcpy(aB, aA, sizeof(aA));
      memcpy(aC, aA, sizeof(aA));
      if (bVer) {
        h264enc::DeblockLumaEq4VerC(pB, kStride, iAlpha, iBeta);
        t.DeblockLumaEq4Ver[0](pC, kStride, iAlpha, iBeta);
      } else {
        h264enc::DeblockLumaEq4HorC(pB, kStride, iAlpha, iBeta);
        t.DeblockLumaEq4Hor[0](pC, kStride, iAlpha, iBeta);
      }
      ASSERT_EQ(0, memcmp(aB, aC, sizeof(aB))) << "luma bS 4";
      // Chroma: Cb at the same place, Cr eight rows further down.
      uint8_t* pCrB = pB + 8 * kStride;
      uint8_t* pCrC = pC + 8 * kStride;
      memcpy(aB, aA, sizeof(aA));
      memcpy(aC, aA, sizeof(aA));
      if (bVer) {
        h264enc::DeblockChromaLt4VerC(pB, pCrB, kStride, iAlpha, iBeta, aiTcC);
        t.DeblockChromaLt4Ver[0](pC, pCrC, kStride, iAlpha, iBeta, aiTcC);
      } else {
        h264enc::DeblockChromaLt4HorC(pB, pCrB, kStride, iAlpha, iBeta, aiTcC);
        t.DeblockChromaLt4Hor[0](pC, pCrC, kStride, iAlpha, iBeta, aiTcC);
      }
      ASSERT_EQ(0, memcmp(aB, aC, sizeof(aB))) << "chroma bS < 4";
      memcpy(aB, aA, sizeof(aA));
      memcpy(aC, aA, sizeof(aA));
      if (bVer) {
        h264enc::DeblockChromaEq4VerC(pB, pCrB, kStride, iAlpha, iBeta);
        t.DeblockChromaEq4Ver[0](pC, pCrC, kStride, iAlpha, iBeta);
      } else {
        h264enc::DeblockChromaEq4HorC(pB, pCrB, kStride, iAlpha, iBeta);
        t.DeblockChromaEq4Hor[0](pC, pCrC, kStride, iAlpha, iBeta);
      }
      ASSERT_EQ(0, memcmp(aB, aC, sizeof(aB))) << "chroma bS 4";
    }
  }
  int8_t aiA[24], aiB[24];
  for (int32_t i = 0; i < 24; ++i) aiA[i] = aiB[i] = static_cast<int8_t>(i % 5 == 0 ? 0 : i * 5);
  h264enc::NzcToFlagsC(aiA);
  t.NzcToFlags[0](aiB);
  EXPECT_EQ(0, memcmp(aiA, aiB, sizeof(aiA)));
}

// The offset kernels of the table (NEON where the build has it) against the portable ones, on
// unit widths of 16 to 64 and content with flat runs, so that every edge category occurs.
TEST(DeblockingTest, SaoKernelsEqualThePortableOnes) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InstallDeblockingKernels(&t, h264enc::kCpuFeatureNeon);
  const h264enc::SaoApplyFunc kPortable[4] = {h264enc::SaoEdgeRowsC, h264enc::SaoEdgeColumnsC,
                                              h264enc::SaoEdgeColumnsC, h264enc::SaoBandC};
  uint32_t uiSeed = 777;
  auto Next = [&uiSeed]() {
    uiSeed = uiSeed * 1664525u + 1013904223u;
    return uiSeed >> 8;
  };
  constexpr int32_t kStride = 64;
  for (int32_t iTrial = 0; iTrial < 400; ++iTrial) {
    uint8_t aSrc[kStride * 8];
    for (uint8_t& v : aSrc) v = static_cast<uint8_t>(Next() % 3 == 0 ? Next() % 256 : (Next() % 2 == 0 ? 0 : 250 + Next() % 6));
    int8_t aOff[32];
    for (int8_t& o : aOff) o = static_cast<int8_t>(static_cast<int32_t>(Next() % 15) - 7);
    const int32_t w = 16 * (1 + static_cast<int32_t>(Next() % 4));
    for (int32_t e = 0; e < 4; ++e) {
      uint8_t aA[kStride * 8], aB[kStride * 8];
      memset(aA, 0x5A, sizeof(aA));
      memset(aB, 0x5A, sizeof(aB));
      // Rows 1..6, with rows 0 and 7 as the neighbours above and below.
      t.SaoApply[e](aA + kStride, kStride, aSrc + kStride, kStride, w, 6, aOff);
      kPortable[e](aB + kStride, kStride, aSrc + kStride, kStride, w, 6, aOff);
      ASSERT_EQ(memcmp(aA, aB, sizeof(aA)), 0) << "entry " << e << " width " << w << " trial " << iTrial;
    }
  }
}

// The statistics kernels of the table against the portable ones, on widths below, at and beyond
// a unit's (the NEON forms cut those into unit-wide strips), widths that are no multiple of 16,
// and row counts around the 16 rows after which the NEON forms fold their 16-bit sums. Flat runs
// of the largest differences of either sign fill a partial sum to its limit.
TEST(DeblockingTest, SaoStatisticsEqualThePortableOnes) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InstallDeblockingKernels(&t, h264enc::kCpuFeatureNeon);
  const h264enc::SaoStatsFunc kPortable[3] = {h264enc::SaoStatsEdgeRowsC, h264enc::SaoStatsBandC,
                                              h264enc::SaoStatsEdgeColumnsC};
  uint32_t uiSeed = 4242;
  auto Next = [&uiSeed]() {
    uiSeed = uiSeed * 1664525u + 1013904223u;
    return uiSeed >> 8;
  };
  constexpr int32_t kStride = 96, kRows = 40;
  const int32_t kWidths[] = {1, 7, 15, 16, 17, 31, 40, 47, 62, 63, 64, 65, 80};
  const int32_t kRowCounts[] = {1, 4, 15, 16, 17, 33, 38};
  std::vector<uint8_t> aRec(kStride * kRows);
  std::vector<int16_t> aDiff(kStride * kRows);
  for (int32_t iContent = 0; iContent < 3; ++iContent) {
    for (int32_t iTrial = 0; iTrial < 20; ++iTrial) {
      for (size_t i = 0; i < aRec.size(); ++i) {
        if (iContent == 0) {
          aRec[i] = static_cast<uint8_t>(Next() % 3 == 0 ? Next() % 256 : (Next() % 2 == 0 ? 10 : 12 + Next() % 3));
          aDiff[i] = static_cast<int16_t>(static_cast<int32_t>(Next() % 511) - 255);
        } else {
          aRec[i] = iContent == 1 ? 0 : 255;
          aDiff[i] = iContent == 1 ? 255 : -255;
        }
      }
      for (int32_t w : kWidths) {
        for (int32_t iRows : kRowCounts) {
          for (int32_t e = 0; e < 3; ++e) {
            int32_t aiSumA[32], aiCountA[32], aiSumB[32], aiCountB[32];
            for (int32_t i = 0; i < 32; ++i) {
              aiSumA[i] = aiSumB[i] = i;  // the kernels add to what is there
              aiCountA[i] = aiCountB[i] = 2 * i;
            }
            // One sample of margin on every side for the neighbours.
            const int32_t o = kStride + 1;
            t.SaoStatistics[e](aRec.data() + o, kStride, aDiff.data() + o, kStride, w, iRows, aiSumA, aiCountA);
            kPortable[e](aRec.data() + o, kStride, aDiff.data() + o, kStride, w, iRows, aiSumB, aiCountB);
            ASSERT_EQ(memcmp(aiSumA, aiSumB, sizeof(aiSumA)), 0)
                << "entry " << e << " " << w << "x" << iRows << " content " << iContent << " trial " << iTrial;
            ASSERT_EQ(memcmp(aiCountA, aiCountB, sizeof(aiCountA)), 0)
                << "entry " << e << " " << w << "x" << iRows << " content " << iContent;
          }
        }
      }
      if (iContent != 0) break;
    }
  }
}

}  // namespace
