// Motion compensation against the interpolation of H.264 written out sample by sample, and the
// plane-based quarter-sample path against the filtering one.
#include "h264enc/dsp/motion_comp.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::ChromaMcC;
using h264enc::HalfSamplePlanesC;
using h264enc::LumaMcC;
using h264enc::QuarterSampleBlockC;
using h264enc::QuarterSampleRefC;

constexpr int kStride = 80;
constexpr int kRows = 80;

struct Picture {
  explicit Picture(uint32_t uiSeed, int iMode = 0) : a(kStride * kRows) {
    std::mt19937 rng(uiSeed);
    for (size_t i = 0; i < a.size(); ++i) {
      a[i] = iMode == 0 ? static_cast<uint8_t>(rng()) : ((rng() & 1) != 0 ? 255 : 0);
    }
  }
  const uint8_t* At(int x, int y) const { return a.data() + (y + 24) * kStride + x + 24; }
  int S(int x, int y) const { return *At(x, y); }
  std::vector<uint8_t> a;
};

int Clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
int Tap(int a, int b, int c, int d, int e, int f) { return a - 5 * b + 20 * c + 20 * d - 5 * e + f; }

// Clause 8.4.2.2.1: the luma sample at quarter position (x, y) relative to the integer sample
// (xi, yi).
int ReferenceLuma(const Picture& p, int xi, int yi, int xf, int yf) {
  auto G = [&](int x, int y) { return p.S(x, y); };
  auto b1 = [&](int x, int y) { return Tap(G(x - 2, y), G(x - 1, y), G(x, y), G(x + 1, y), G(x + 2, y), G(x + 3, y)); };
  auto h1 = [&](int x, int y) { return Tap(G(x, y - 2), G(x, y - 1), G(x, y), G(x, y + 1), G(x, y + 2), G(x, y + 3)); };
  auto b = [&](int x, int y) { return Clip1((b1(x, y) + 16) >> 5); };
  auto h = [&](int x, int y) { return Clip1((h1(x, y) + 16) >> 5); };
  auto j = [&](int x, int y) {
    return Clip1((Tap(h1(x - 2, y), h1(x - 1, y), h1(x, y), h1(x + 1, y), h1(x + 2, y), h1(x + 3, y)) + 512) >> 10);
  };
  auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
  const int x = xi, y = yi;
  switch (xf * 4 + yf) {
    case 0: return G(x, y);
    case 1: return avg(G(x, y), h(x, y));          // d
    case 2: return h(x, y);                        // h
    case 3: return avg(G(x, y + 1), h(x, y));      // n
    case 4: return avg(G(x, y), b(x, y));          // a
    case 5: return avg(b(x, y), h(x, y));          // e
    case 6: return avg(h(x, y), j(x, y));          // i
    case 7: return avg(b(x, y + 1), h(x, y));      // p
    case 8: return b(x, y);                        // b
    case 9: return avg(b(x, y), j(x, y));          // f
    case 10: return j(x, y);                       // j
    case 11: return avg(b(x, y + 1), j(x, y));     // q
    case 12: return avg(G(x + 1, y), b(x, y));     // c
    case 13: return avg(b(x, y), h(x + 1, y));     // g
    case 14: return avg(h(x + 1, y), j(x, y));     // k
    default: return avg(b(x, y + 1), h(x + 1, y)); // r
  }
}

constexpr int kSizes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {4, 4}, {8, 4}, {4, 8}};

TEST(MotionCompTest, EveryQuarterPositionAndSizeFollowsTheStandard) {
  for (int iMode = 0; iMode < 2; ++iMode) {  // random samples, and 0/255 where the taps overshoot
    const Picture p(11 + iMode, iMode);
    for (int mvy = -9; mvy <= 9; ++mvy) {
      for (int mvx = -9; mvx <= 9; ++mvx) {
        for (const auto& sz : kSizes) {
          const int w = sz[0], hh = sz[1];
          uint8_t aOut[16 * 16];
          LumaMcC(p.At(mvx >> 2, mvy >> 2), kStride, aOut, 16, static_cast<int16_t>(mvx),
                  static_cast<int16_t>(mvy), w, hh);
          for (int y = 0; y < hh; ++y) {
            for (int x = 0; x < w; ++x) {
              ASSERT_EQ(aOut[y * 16 + x], ReferenceLuma(p, x + (mvx >> 2), y + (mvy >> 2), mvx & 3, mvy & 3))
                  << mvx << "," << mvy << " " << w << "x" << hh << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

TEST(MotionCompTest, HalfSampleExamples) {
  struct Case {
    uint8_t aTaps[6];
    uint8_t uiExpected;
  };
  const Case kCases[] = {
      {{255, 0, 0, 0, 0, 0}, 8},    // (255 + 16) >> 5
      {{0, 255, 0, 0, 0, 0}, 0},    // negative sum
      {{0, 0, 255, 255, 0, 0}, 255},  // (10200 + 16) >> 5 = 319, clipped
      {{200, 200, 200, 200, 200, 200}, 200},
  };
  for (const Case& c : kCases) {
    uint8_t aRow[8] = {};
    memcpy(aRow, c.aTaps, 6);
    uint8_t uiOut = 0;
    h264enc::HalfSampleHorC(aRow + 2, 8, &uiOut, 1, 1, 1);
    EXPECT_EQ(uiOut, c.uiExpected);
    uint8_t aCol[8 * 4] = {};
    for (int i = 0; i < 6; ++i) aCol[i * 4] = c.aTaps[i];
    h264enc::HalfSampleVerC(aCol + 2 * 4, 4, &uiOut, 1, 1, 1);
    EXPECT_EQ(uiOut, c.uiExpected);
  }
  // A flat area stays flat at the centre position.
  std::vector<uint8_t> aFlat(40 * 40, 200);
  uint8_t aOut[16 * 16];
  LumaMcC(aFlat.data() + 8 * 40 + 8, 40, aOut, 16, 2, 2, 16, 16);
  for (uint8_t v : aOut) ASSERT_EQ(v, 200);
  // Averages round up.
  const uint8_t a255 = 255, a0 = 0, a1 = 1, a2 = 2;
  uint8_t v = 0;
  h264enc::SampleAverageC(&v, 1, &a255, 1, &a0, 1, 1, 1);
  EXPECT_EQ(v, 128);
  h264enc::SampleAverageC(&v, 1, &a1, 1, &a2, 1, 1, 1);
  EXPECT_EQ(v, 2);
}

// The half-sample blocks at every shape the refinements build (a block one column wider, one
// row higher or both, and the blocks themselves) are the standard's b, h and j samples.
TEST(MotionCompTest, HalfSampleBlocksOfEveryShapeFollowTheStandard) {
  for (int iMode = 0; iMode < 2; ++iMode) {
    const Picture p(31 + iMode, iMode);
    for (int w : {17, 16, 9, 8, 5, 4}) {
      for (int h : {17, 16, 9, 8, 5, 4, 1}) {
        for (int k = 0; k < 3; ++k) {
          uint8_t aOut[32 * 17];
          const h264enc::HalfSampleFunc pf =
              k == 0 ? h264enc::HalfSampleHorC : (k == 1 ? h264enc::HalfSampleVerC : h264enc::HalfSampleCentreC);
          pf(p.At(-3, 1), kStride, aOut, 32, w, h);
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              ASSERT_EQ(aOut[32 * y + x], ReferenceLuma(p, x - 3, y + 1, k == 1 ? 0 : 2, k == 0 ? 0 : 2))
                  << "kind " << k << " " << w << "x" << h << " at " << x << "," << y << (iMode ? " 0/255" : "");
            }
          }
        }
      }
    }
  }
}

// The centre sample where its six row sums reach their extremes together: every row is one of
// four patterns whose horizontal sum, at the column in phase, is the lowest (-2550), the highest
// (10710), that of a flat 255 row or 0, so that the vertical tap's partial sums pass 16 bits;
// every combination of rows, at every phase, for each block width of its own body.
TEST(MotionCompTest, CentreSampleAtTheExtremesOfItsSums) {
  static const uint8_t kPattern[4][6] = {
      {0, 255, 0, 0, 255, 0}, {255, 0, 255, 255, 0, 255}, {255, 255, 255, 255, 255, 255}, {0, 0, 0, 0, 0, 0}};
  constexpr int kCols = 17 + 5, kRowsNeeded = 6;
  uint8_t aSrc[kRowsNeeded][kCols];
  for (int iCombo = 0; iCombo < 4 * 4 * 4 * 4 * 4 * 4; ++iCombo) {
    for (int iPhase = 0; iPhase < 6; ++iPhase) {
      for (int y = 0; y < kRowsNeeded; ++y) {
        const int k = (iCombo >> (2 * y)) & 3;
        for (int x = 0; x < kCols; ++x) aSrc[y][x] = kPattern[k][(x + iPhase) % 6];
      }
      int aiRef[17];
      for (int x = 0; x < 17; ++x) {
        int aiRow[6];
        for (int y = 0; y < 6; ++y) {
          const uint8_t* r = &aSrc[y][x];
          aiRow[y] = Tap(r[0], r[1], r[2], r[3], r[4], r[5]);
        }
        aiRef[x] = Clip1((Tap(aiRow[0], aiRow[1], aiRow[2], aiRow[3], aiRow[4], aiRow[5]) + 512) >> 10);
      }
      for (int w : {17, 16, 9, 8}) {
        uint8_t aOut[17];
        h264enc::HalfSampleCentreC(&aSrc[2][2], kCols, aOut, 17, w, 1);
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(aOut[x], aiRef[x]) << "rows " << iCombo << " phase " << iPhase << " width " << w << " at " << x;
        }
      }
    }
  }
}

TEST(MotionCompTest, Chroma) {
  // Random samples, and only 0 and 255, where the weighted sums are at their extremes.
  for (int iMode : {0, 1}) {
    const Picture p(5, iMode);
    for (int mvy = -17; mvy <= 17; mvy += 3) {
      for (int mvx = -17; mvx <= 17; mvx += 2) {
        for (int w : {8, 4, 2}) {
          for (int h : {8, 4, 2}) {
            uint8_t aOut[8 * 8];
            ChromaMcC(p.At(mvx >> 3, mvy >> 3), kStride, aOut, 8, static_cast<int16_t>(mvx),
                      static_cast<int16_t>(mvy), w, h);
            const int dx = mvx & 7, dy = mvy & 7;
            for (int y = 0; y < h; ++y) {
              for (int x = 0; x < w; ++x) {
                const int xi = x + (mvx >> 3), yi = y + (mvy >> 3);
                const int e = ((8 - dx) * (8 - dy) * p.S(xi, yi) + dx * (8 - dy) * p.S(xi + 1, yi) +
                               (8 - dx) * dy * p.S(xi, yi + 1) + dx * dy * p.S(xi + 1, yi + 1) + 32) >> 6;
                ASSERT_EQ(aOut[y * 8 + x], e) << mvx << "," << mvy << " " << w << "x" << h << " mode " << iMode;
              }
            }
          }
        }
      }
    }
  }
  const Picture p(5);
  // A whole-sample displacement copies; the centre is the rounded mean of four.
  uint8_t aOut[64];
  ChromaMcC(p.At(1, 0), kStride, aOut, 8, 8, 0, 8, 8);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(memcmp(aOut + 8 * y, p.At(1, y), 8), 0);
  ChromaMcC(p.At(0, 0), kStride, aOut, 8, 4, 4, 4, 4);
  EXPECT_EQ(aOut[0], ((p.S(0, 0) + p.S(1, 0) + p.S(0, 1) + p.S(1, 1)) * 16 + 32) >> 6);
}

// A zero fraction weights the row below or the column right by nothing, so neither form reads it:
// in a picture coded by slices on several threads that row can be the next slice's, being
// written at the time. Here it is the first byte of a page nobody may read.
TEST(MotionCompTest, ChromaReadsNoSampleItDoesNotWeight) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InitMcFuncs(&t, h264enc::kCpuFeatureNeon);
  const size_t uiPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* pMap = mmap(nullptr, 3 * uiPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pMap, MAP_FAILED);
  uint8_t* pBase = static_cast<uint8_t*>(pMap);
  std::mt19937 rng(77);
  for (size_t i = 0; i < 2 * uiPage; ++i) pBase[i] = static_cast<uint8_t>(rng());
  uint8_t* pGuard = pBase + 2 * uiPage;
  ASSERT_EQ(mprotect(pGuard, uiPage, PROT_NONE), 0);
  constexpr int kS = 32;
  const h264enc::ChromaMcFunc apForms[2] = {ChromaMcC, t.ChromaMc[0]};
  for (int iForm = 0; iForm < 2; ++iForm) {
    for (int w : {8, 4, 2}) {
      for (int h : {8, 4, 2}) {
        for (int f = 0; f < 8; ++f) {
          // dy = 0: the row below the block is guarded; dx = 0: the sample right of its last row.
          for (const bool bRow : {true, false}) {
            const int dx = bRow ? f : 0, dy = bRow ? 0 : f;
            const uint8_t* pSrc = bRow ? pGuard - h * kS : pGuard - h * kS - w;
            uint8_t aOut[64];
            memset(aOut, 1, sizeof(aOut));
            apForms[iForm](pSrc, kS, aOut, 8, static_cast<int16_t>(dx), static_cast<int16_t>(dy), w, h);
            for (int y = 0; y < h; ++y) {
              for (int x = 0; x < w; ++x) {
                const uint8_t* s = pSrc + y * kS + x;
                const int e = bRow ? ((8 - dx) * 8 * s[0] + (dx != 0 ? dx * 8 * s[1] : 0) + 32) >> 6
                                   : (8 * (8 - dy) * s[0] + (dy != 0 ? 8 * dy * s[kS] : 0) + 32) >> 6;
                ASSERT_EQ(aOut[y * 8 + x], e) << "form " << iForm << " " << w << "x" << h << " dx " << dx << " dy "
                                              << dy;
              }
            }
          }
        }
      }
    }
  }
  munmap(pMap, 3 * uiPage);
}

// The whole-picture half-sample planes give the filtering path's samples, and the quarter-sample
// block from them equals LumaMc for every vector, negative ones floored; on random content and on
// 0/255 content, where the filters overshoot and clip.
TEST(MotionCompTest, PlanesGiveTheSameQuarterSamples) {
  for (int iMode = 0; iMode < 2; ++iMode) {
    SCOPED_TRACE(iMode == 0 ? "random" : "0/255");
    const Picture p(9, iMode);
    const int w = 32, h = 32;
    std::vector<uint8_t> aH(p.a.size()), aV(p.a.size()), aC(p.a.size());
    int16_t aScratch[w + 8 + 5];
    const intptr_t o = p.At(-8, -8) - p.a.data();
    HalfSamplePlanesC(aH.data() + o, aV.data() + o, aC.data() + o, p.At(-8, -8), kStride, w + 8, h + 8,
                      aScratch);
    uint8_t aOne = 0;
    h264enc::HalfSampleCentreC(p.At(3, 4), kStride, &aOne, 1, 1, 1);
    EXPECT_EQ(aC[p.At(3, 4) - p.a.data()], aOne);
    for (int mvy = -6; mvy <= 6; ++mvy) {
      for (int mvx = -6; mvx <= 6; ++mvx) {
        const intptr_t b = p.At(4, 4) - p.a.data();
        const uint8_t* apPlanes[4] = {p.a.data() + b, aH.data() + b, aV.data() + b, aC.data() + b};
        uint8_t aMc[256], aBlock[256], aRefBuf[256];
        LumaMcC(p.At(4 + (mvx >> 2), 4 + (mvy >> 2)), kStride, aMc, 16, static_cast<int16_t>(mvx),
                static_cast<int16_t>(mvy), 16, 16);
        QuarterSampleBlockC(aBlock, 16, apPlanes, kStride, mvx, mvy, 16, 16);
        int32_t iStride = 16;
        const uint8_t* pRef = QuarterSampleRefC(aRefBuf, &iStride, apPlanes, kStride, mvx, mvy, 16, 16);
        const bool bOdd = ((mvx | mvy) & 1) != 0;
        EXPECT_EQ(pRef == aRefBuf, bOdd);
        EXPECT_EQ(iStride, bOdd ? 16 : kStride);
        for (int y = 0; y < 16; ++y) {
          ASSERT_EQ(memcmp(aBlock + 16 * y, aMc + 16 * y, 16), 0) << mvx << "," << mvy;
          ASSERT_EQ(memcmp(pRef + y * iStride, aMc + 16 * y, 16), 0) << mvx << "," << mvy;
        }
      }
    }
  }
}

// The table's routines with the NEON bit (the NEON forms where the processor has them) give the
// portable samples: every quarter position and partition size, the half-sample widths of the
// classic refinement (17, 9, 5), chroma at every eighth and width, averages, the planes and the
// plane-based blocks, on random and on 0/255 content where the filter overshoots.
TEST(MotionCompTest, TableFormsEqualThePortableOnes) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InitMcFuncs(&t, h264enc::kCpuFeatureNeon);
  for (int iMode = 0; iMode < 2; ++iMode) {
    const Picture p(21 + iMode, iMode);
    for (int mv = 0; mv < 16; ++mv) {
      for (const auto& sz : kSizes) {
        uint8_t aA[16 * 16], aB[16 * 16];
        memset(aA, 1, sizeof(aA));
        memset(aB, 1, sizeof(aB));
        LumaMcC(p.At(3, 5), kStride, aA, 16, static_cast<int16_t>(mv >> 2), static_cast<int16_t>(mv & 3), sz[0], sz[1]);
        t.LumaMc[0](p.At(3, 5), kStride, aB, 16, static_cast<int16_t>(mv >> 2), static_cast<int16_t>(mv & 3), sz[0],
                    sz[1]);
        ASSERT_EQ(memcmp(aA, aB, sizeof(aA)), 0) << "position " << mv << " size " << sz[0] << "x" << sz[1];
      }
    }
    for (int w : {17, 16, 9, 8, 5, 4, 3}) {
      for (int h : {17, 16, 9, 8, 5, 4, 1}) {
        uint8_t aA[24 * 20], aB[24 * 20];
        for (int k = 0; k < 3; ++k) {
          memset(aA, 1, sizeof(aA));
          memset(aB, 1, sizeof(aB));
          const h264enc::HalfSampleFunc pfC =
              k == 0 ? h264enc::HalfSampleHorC : (k == 1 ? h264enc::HalfSampleVerC : h264enc::HalfSampleCentreC);
          const h264enc::HalfSampleFunc pfT =
              k == 0 ? t.HalfSampleHor[0] : (k == 1 ? t.HalfSampleVer[0] : t.HalfSampleCentre[0]);
          pfC(p.At(-1, 2), kStride, aA, 24, w, h);
          pfT(p.At(-1, 2), kStride, aB, 24, w, h);
          ASSERT_EQ(memcmp(aA, aB, sizeof(aA)), 0) << "half kind " << k << " " << w << "x" << h;
        }
        memset(aA, 1, sizeof(aA));
        memset(aB, 1, sizeof(aB));
        h264enc::SampleAverageC(aA, 24, p.At(0, 0), kStride, p.At(5, 7), kStride, w, h);
        t.SampleAverage[0](aB, 24, p.At(0, 0), kStride, p.At(5, 7), kStride, w, h);
        ASSERT_EQ(memcmp(aA, aB, sizeof(aA)), 0) << "average " << w << "x" << h;
      }
    }
    for (int mv = 0; mv < 64; ++mv) {
      for (int w : {8, 4, 2}) {
        for (int h : {8, 4, 2}) {
          uint8_t aA[64], aB[64];
          memset(aA, 1, sizeof(aA));
          memset(aB, 1, sizeof(aB));
          ChromaMcC(p.At(2, 3), kStride, aA, 8, static_cast<int16_t>(mv >> 3), static_cast<int16_t>(mv & 7), w, h);
          t.ChromaMc[0](p.At(2, 3), kStride, aB, 8, static_cast<int16_t>(mv >> 3), static_cast<int16_t>(mv & 7), w, h);
          ASSERT_EQ(memcmp(aA, aB, sizeof(aA)), 0) << "chroma " << mv << " " << w << "x" << h;
        }
      }
    }
    // Planes of a 32x24 region (V with its two extra columns each side), then blocks from them.
    std::vector<uint8_t> aH[2], aV[2], aC[2];
    for (int k = 0; k < 2; ++k) {
      aH[k].assign(p.a.size(), 7);
      aV[k].assign(p.a.size(), 7);
      aC[k].assign(p.a.size(), 7);
    }
    int16_t aScratch[48];
    const intptr_t o = p.At(-4, -4) - p.a.data();
    HalfSamplePlanesC(aH[0].data() + o, aV[0].data() + o, aC[0].data() + o, p.At(-4, -4), kStride, 32, 24, aScratch);
    t.HalfSamplePlanes[0](aH[1].data() + o, aV[1].data() + o, aC[1].data() + o, p.At(-4, -4), kStride, 32, 24,
                          aScratch);
    ASSERT_EQ(aH[0], aH[1]);
    ASSERT_EQ(aV[0], aV[1]);
    ASSERT_EQ(aC[0], aC[1]);
    const intptr_t b = p.At(4, 4) - p.a.data();
    const uint8_t* apPlanes[4] = {p.a.data() + b, aH[0].data() + b, aV[0].data() + b, aC[0].data() + b};
    for (int mv = 0; mv < 16; ++mv) {
      for (int w : {16, 8, 4}) {
        uint8_t aA[256], aB[256];
        memset(aA, 1, sizeof(aA));
        memset(aB, 1, sizeof(aB));
        QuarterSampleBlockC(aA, 16, apPlanes, kStride, mv >> 2, mv & 3, w, 8);
        t.QuarterSampleBlock[0](aB, 16, apPlanes, kStride, mv >> 2, mv & 3, w, 8);
        ASSERT_EQ(memcmp(aA, aB, sizeof(aA)), 0) << "block " << mv << " width " << w;
        int32_t iA = 16, iB = 16;
        const uint8_t* pA = QuarterSampleRefC(aA, &iA, apPlanes, kStride, mv >> 2, mv & 3, w, 8);
        const uint8_t* pB = t.QuarterSampleRef[0](aB, &iB, apPlanes, kStride, mv >> 2, mv & 3, w, 8);
        ASSERT_EQ(iA, iB);
        for (int y = 0; y < 8; ++y) ASSERT_EQ(memcmp(pA + y * iA, pB + y * iB, static_cast<size_t>(w)), 0);
      }
    }
  }
}

}  // namespace
