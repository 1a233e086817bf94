#include "h264enc/dsp/motion_comp.h"

#include <string.h>

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

namespace {

inline uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int32_t Tap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

inline int32_t TapH(const uint8_t* p) { return Tap(p[-2], p[-1], p[0], p[1], p[2], p[3]); }

// The 6-tap sum of whole samples in 16 bits, where it fits (-2550 .. 10710), so that loops of it
// take eight lanes.
inline int16_t Tap16(int16_t a, int16_t b, int16_t c, int16_t d, int16_t e, int16_t f) {
  return static_cast<int16_t>((a + f) - 5 * (b + e) + 20 * (c + d));
}

inline int32_t TapV(const uint8_t* p, int32_t s) {
  return Tap(p[-2 * s], p[-s], p[0], p[s], p[2 * s], p[3 * s]);
}

void McPlainCopy(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                 int32_t iWidth, int32_t iHeight) {
  const size_t n = iWidth == 16 || iWidth == 8 || iWidth == 4 ? static_cast<size_t>(iWidth) : 2;
  for (int32_t y = 0; y < iHeight; ++y) memcpy(pDst + y * iDstStride, pSrc + y * iSrcStride, n);
}

// Positions next to a full sample: the half-sample block averaged with the full samples moved by
// (iDx, iDy).
template <int kHalf, int iDx, int iDy>
void McFullAndHalf(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                   int32_t iWidth, int32_t iHeight) {
  uint8_t aHalf[16 * 16];
  if (kHalf == 0) {
    HalfSampleHorC(pSrc, iSrcStride, aHalf, 16, iWidth, iHeight);
  } else {
    HalfSampleVerC(pSrc, iSrcStride, aHalf, 16, iWidth, iHeight);
  }
  SampleAverageC(pDst, iDstStride, aHalf, 16, pSrc + iDy * iSrcStride + iDx, iSrcStride, iWidth,
                 iHeight);
}

// 0 H, 1 V, 2 C of the block at pSrc into a 16-stride scratch.
void HalfInto(int32_t iKind, const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t w,
              int32_t h) {
  if (iKind == 0) {
    HalfSampleHorC(pSrc, iSrcStride, pDst, 16, w, h);
  } else if (iKind == 1) {
    HalfSampleVerC(pSrc, iSrcStride, pDst, 16, w, h);
  } else {
    HalfSampleCentreC(pSrc, iSrcStride, pDst, 16, w, h);
  }
}

// Inner positions: two half-sample blocks, the first moved down by iDyA, the second right by
// iDxB, averaged.
template <int kA, int iDyA, int kB, int iDxB>
void McTwoHalves(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                 int32_t iWidth, int32_t iHeight) {
  uint8_t aA[16 * 16];
  uint8_t aB[16 * 16];
  HalfInto(kA, pSrc + iDyA * iSrcStride, iSrcStride, aA, iWidth, iHeight);
  HalfInto(kB, pSrc + iDxB, iSrcStride, aB, iWidth, iHeight);
  SampleAverageC(pDst, iDstStride, aA, 16, aB, 16, iWidth, iHeight);
}

}  // namespace

namespace {

// The filters' bodies with the width fixed at compile time where it is 16 or 8 (kW; 0 takes
// iWidth), their sums in 16 bits and their pointers unaliased, so the compiler can vectorise whole
// rows eight lanes wide.
template <int kW>
void HalfHor(const uint8_t* __restrict pSrc, int32_t iSrcStride, uint8_t* __restrict pDst, int32_t iDstStride,
             int32_t iWidth, int32_t iHeight) {
  const int32_t w = kW > 0 ? kW : iWidth;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* s = pSrc - 2;
    for (int32_t x = 0; x < w; ++x) {
      const int16_t t = Tap16(s[x], s[x + 1], s[x + 2], s[x + 3], s[x + 4], s[x + 5]);
      pDst[x] = Clip1((t + 16) >> 5);
    }
    pSrc += iSrcStride;
    pDst += iDstStride;
  }
}

template <int kW>
void HalfVer(const uint8_t* __restrict pSrc, int32_t iSrcStride, uint8_t* __restrict pDst, int32_t iDstStride,
             int32_t iWidth, int32_t iHeight) {
  const int32_t w = kW > 0 ? kW : iWidth;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* s0 = pSrc - 2 * iSrcStride;
    const uint8_t* s1 = s0 + iSrcStride;
    const uint8_t* s2 = s1 + iSrcStride;
    const uint8_t* s3 = s2 + iSrcStride;
    const uint8_t* s4 = s3 + iSrcStride;
    const uint8_t* s5 = s4 + iSrcStride;
    for (int32_t x = 0; x < w; ++x) {
      const int16_t t = Tap16(s0[x], s1[x], s2[x], s3[x], s4[x], s5[x]);
      pDst[x] = Clip1((t + 16) >> 5);
    }
    pSrc += iSrcStride;
    pDst += iDstStride;
  }
}

// The vertical tap over six horizontal sums (stride apart), rounded and clipped, in 16 bits so
// that its loops take eight lanes. With a = r0 + r5, b = r1 + r4 and c = r2 + r3 (each within
// -5100 .. 21420), (a - 5b + 20c + 512) >> 10 is ((((a - b) >> 2) + c - b) >> 2) + c + 32) >> 6,
// since nested floored divisions by 4, 4 and 64 make one by 1024. The middle sum may pass 16
// bits, so its halves are shifted first and their carry (both odd) added back.
inline uint8_t CentreOfSums(const int16_t* r, int32_t s) {
  // Every step cast back to 16 bits, or the compiler keeps parts of it in 32-bit lanes.
  const int16_t a = static_cast<int16_t>(r[0] + r[5 * s]);
  const int16_t b = static_cast<int16_t>(r[s] + r[4 * s]);
  const int16_t c = static_cast<int16_t>(r[2 * s] + r[3 * s]);
  const int16_t d = static_cast<int16_t>(a - b);
  const int16_t p = static_cast<int16_t>(d >> 2);
  const int16_t q = static_cast<int16_t>(c - b);
  const int16_t ph = static_cast<int16_t>(p >> 1), qh = static_cast<int16_t>(q >> 1);
  const int16_t m = static_cast<int16_t>(static_cast<int16_t>(ph + qh + (p & q & 1)) >> 1);
  const int16_t v = static_cast<int16_t>(static_cast<int16_t>(m + c + 32) >> 6);
  const int16_t lo = v < 0 ? 0 : v;
  return static_cast<uint8_t>(lo > 255 ? 255 : lo);
}

// The centre of a block up to 17 rows high: horizontal sums first, then the vertical tap over
// them. That is the same sum of 36 weighted samples (nothing is rounded in between), and both
// passes run along whole rows, which vectorises.
template <int kW>
void HalfCentreRows(const uint8_t* __restrict pSrc, int32_t iSrcStride, uint8_t* __restrict pDst,
                    int32_t iDstStride, int32_t iHeight) {
  int16_t aRows[22][kW];
  for (int32_t y = 0; y < iHeight + 5; ++y) {
    const uint8_t* s = pSrc + (y - 2) * iSrcStride - 2;
    for (int32_t x = 0; x < kW; ++x) aRows[y][x] = Tap16(s[x], s[x + 1], s[x + 2], s[x + 3], s[x + 4], s[x + 5]);
  }
  for (int32_t y = 0; y < iHeight; ++y) {
    for (int32_t x = 0; x < kW; ++x) pDst[x] = CentreOfSums(&aRows[y][x], kW);
    pDst += iDstStride;
  }
}

template <int kW>
void HalfCentre(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
                int32_t iHeight) {
  const int32_t w = kW > 0 ? kW : iWidth;
  int16_t aSums[24];
  for (int32_t y = 0; y < iHeight; ++y) {
    for (int32_t k = 0; k < w + 5; ++k) {
      aSums[k] = static_cast<int16_t>(TapV(pSrc + k - 2, iSrcStride));
    }
    for (int32_t x = 0; x < w; ++x) {
      const int16_t* v = aSums + x + 2;
      pDst[x] = Clip1((Tap(v[-2], v[-1], v[0], v[1], v[2], v[3]) + 512) >> 10);
    }
    pSrc += iSrcStride;
    pDst += iDstStride;
  }
}

// The output overlaps neither input, so each row is one vector pass without overlap checks.
template <int kW>
void Average(uint8_t* __restrict pDst, int32_t iDstStride, const uint8_t* __restrict pA, int32_t iStrideA,
             const uint8_t* __restrict pB, int32_t iStrideB, int32_t iWidth, int32_t iHeight) {
  const int32_t w = kW > 0 ? kW : iWidth;
  for (int32_t y = 0; y < iHeight; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      pDst[y * iDstStride + x] = static_cast<uint8_t>((pA[y * iStrideA + x] + pB[y * iStrideB + x] + 1) >> 1);
    }
  }
}

}  // namespace

void HalfSampleHorC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                    int32_t iWidth, int32_t iHeight) {
  if (iWidth == 16) return HalfHor<16>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  if (iWidth == 17) return HalfHor<17>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  if (iWidth == 8) return HalfHor<8>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  if (iWidth == 9) return HalfHor<9>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  HalfHor<0>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
}

void HalfSampleVerC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                    int32_t iWidth, int32_t iHeight) {
  if (iWidth == 16) return HalfVer<16>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  if (iWidth == 8) return HalfVer<8>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  HalfVer<0>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
}

void HalfSampleCentreC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst,
                       int32_t iDstStride, int32_t iWidth, int32_t iHeight) {
  if (iHeight <= 17) {
    if (iWidth == 16) return HalfCentreRows<16>(pSrc, iSrcStride, pDst, iDstStride, iHeight);
    if (iWidth == 17) return HalfCentreRows<17>(pSrc, iSrcStride, pDst, iDstStride, iHeight);
    if (iWidth == 9) return HalfCentreRows<9>(pSrc, iSrcStride, pDst, iDstStride, iHeight);
    if (iWidth == 8) return HalfCentreRows<8>(pSrc, iSrcStride, pDst, iDstStride, iHeight);
  }
  if (iWidth == 16) return HalfCentre<16>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  if (iWidth == 8) return HalfCentre<8>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
  HalfCentre<0>(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
}

namespace {

// Chroma with one fraction zero: two taps, the sample and the one iNext on (right or below); the
// zero-weighted neighbour is not read at all, since in a picture coded by slices on several
// threads it may be another slice's, being written.
template <int N>
void ChromaTwoTaps(const uint8_t* pSrc, int32_t iSrcStride, intptr_t iNext, uint8_t* pDst, int32_t iDstStride,
                   int32_t a, int32_t b, int32_t iWidth, int32_t iHeight) {
  const int32_t w = N > 0 ? N : iWidth;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* s0 = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    const uint8_t* s1 = s0 + iNext;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>((a * s0[x] + b * s1[x] + 32) >> 6);
  }
}

template <int N>
void ChromaFourTaps(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t a,
                    int32_t b, int32_t c, int32_t e, int32_t iWidth, int32_t iHeight) {
  const int32_t w = N > 0 ? N : iWidth;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* s0 = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    const uint8_t* s1 = s0 + iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    for (int32_t x = 0; x < w; ++x) {
      d[x] = static_cast<uint8_t>((a * s0[x] + b * s0[x + 1] + c * s1[x] + e * s1[x + 1] + 32) >> 6);
    }
  }
}

// Width 8, an even height: two rows side by side make one 16-lane pass, with every sample widened
// to 16 bits first, which is the form the compiler vectorises. The sum stays within 64 * 255 + 32.
// Kept out of line: inlined into the dispatch, the compiler left its loops scalar.
__attribute__((noinline)) void ChromaFourTapsRowPairs(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                            int32_t dx, int32_t dy, int32_t iHeight) {
  const uint16_t a16 = static_cast<uint16_t>((8 - dx) * (8 - dy)), b16 = static_cast<uint16_t>(dx * (8 - dy));
  const uint16_t c16 = static_cast<uint16_t>((8 - dx) * dy), e16 = static_cast<uint16_t>(dx * dy);
  alignas(16) uint16_t t[4][16];
  alignas(16) uint8_t o[16];
  for (int32_t y = 0; y < iHeight; y += 2) {
    for (int32_t g = 0; g < 2; ++g) {
      const uint8_t* s0 = pSrc + static_cast<intptr_t>(y + g) * iSrcStride;
      const uint8_t* s1 = s0 + iSrcStride;
      for (int32_t x = 0; x < 8; ++x) t[0][8 * g + x] = s0[x];
      for (int32_t x = 0; x < 8; ++x) t[1][8 * g + x] = s0[x + 1];
      for (int32_t x = 0; x < 8; ++x) t[2][8 * g + x] = s1[x];
      for (int32_t x = 0; x < 8; ++x) t[3][8 * g + x] = s1[x + 1];
    }
    for (int32_t x = 0; x < 16; ++x) {
      o[x] = static_cast<uint8_t>(
          static_cast<uint16_t>(a16 * t[0][x] + b16 * t[1][x] + c16 * t[2][x] + e16 * t[3][x] + 32) >> 6);
    }
    memcpy(pDst + static_cast<intptr_t>(y) * iDstStride, o, 8);
    memcpy(pDst + static_cast<intptr_t>(y + 1) * iDstStride, o + 8, 8);
  }
}

}  // namespace

void ChromaMcC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
               int16_t iMvX, int16_t iMvY, int32_t iWidth, int32_t iHeight) {
  const int32_t dx = iMvX & 7, dy = iMvY & 7;
  if (dx == 0 && dy == 0) {
    McPlainCopy(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
    return;
  }
  if (dx == 0 || dy == 0) {
    // The weights (8 - f) * 8 and f * 8 of the one fraction f.
    const int32_t f = dx + dy;
    const intptr_t iNext = dx != 0 ? 1 : iSrcStride;
    const int32_t a = (8 - f) * 8, b = f * 8;
    if (iWidth == 8) return ChromaTwoTaps<8>(pSrc, iSrcStride, iNext, pDst, iDstStride, a, b, iWidth, iHeight);
    if (iWidth == 4) return ChromaTwoTaps<4>(pSrc, iSrcStride, iNext, pDst, iDstStride, a, b, iWidth, iHeight);
    return ChromaTwoTaps<0>(pSrc, iSrcStride, iNext, pDst, iDstStride, a, b, iWidth, iHeight);
  }
  if (iWidth == 8 && (iHeight & 1) == 0) {
    return ChromaFourTapsRowPairs(pSrc, iSrcStride, pDst, iDstStride, dx, dy, iHeight);
  }
  const int32_t a = (8 - dx) * (8 - dy), b = dx * (8 - dy), c = (8 - dx) * dy, e = dx * dy;
  if (iWidth == 8) return ChromaFourTaps<8>(pSrc, iSrcStride, pDst, iDstStride, a, b, c, e, iWidth, iHeight);
  if (iWidth == 4) return ChromaFourTaps<4>(pSrc, iSrcStride, pDst, iDstStride, a, b, c, e, iWidth, iHeight);
  ChromaFourTaps<0>(pSrc, iSrcStride, pDst, iDstStride, a, b, c, e, iWidth, iHeight);
}

void SampleAverageC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pA, int32_t iStrideA,
                    const uint8_t* pB, int32_t iStrideB, int32_t iWidth, int32_t iHeight) {
  if (iWidth == 16) return Average<16>(pDst, iDstStride, pA, iStrideA, pB, iStrideB, iWidth, iHeight);
  if (iWidth == 8) return Average<8>(pDst, iDstStride, pA, iStrideA, pB, iStrideB, iWidth, iHeight);
  Average<0>(pDst, iDstStride, pA, iStrideA, pB, iStrideB, iWidth, iHeight);
}

const LumaPositionFunc kLumaPositionRoutines[16] = {
    McPlainCopy,                      // (0, 0) G
    McFullAndHalf<1, 0, 0>,           // (0, 1) d
    HalfSampleVerC,                   // (0, 2) h
    McFullAndHalf<1, 0, 1>,           // (0, 3) n
    McFullAndHalf<0, 0, 0>,           // (1, 0) a
    McTwoHalves<0, 0, 1, 0>,          // (1, 1) e
    McTwoHalves<1, 0, 2, 0>,          // (1, 2) i
    McTwoHalves<0, 1, 1, 0>,          // (1, 3) p
    HalfSampleHorC,                   // (2, 0) b
    McTwoHalves<0, 0, 2, 0>,          // (2, 1) f
    HalfSampleCentreC,                // (2, 2) j
    McTwoHalves<0, 1, 2, 0>,          // (2, 3) q
    McFullAndHalf<0, 1, 0>,           // (3, 0) c
    McTwoHalves<0, 0, 1, 1>,          // (3, 1) g
    McTwoHalves<2, 0, 1, 1>,          // (3, 2) k
    McTwoHalves<0, 1, 1, 1>,          // (3, 3) r
};

void LumaMcC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
             int16_t iMvX, int16_t iMvY, int32_t iWidth, int32_t iHeight) {
  kLumaPositionRoutines[(iMvX & 3) * 4 + (iMvY & 3)](pSrc, iSrcStride, pDst, iDstStride, iWidth,
                                                     iHeight);
}

void HalfSamplePlanesC(uint8_t* pHor, uint8_t* pVer, uint8_t* pCentre, const uint8_t* pSrc,
                       int32_t iStride, int32_t iWidth, int32_t iHeight, int16_t* pScratch) {
  for (int32_t y = 0; y < iHeight; ++y) {
    const intptr_t o = static_cast<intptr_t>(y) * iStride;
    const uint8_t* s = pSrc + o;
    for (int32_t k = 0; k < iWidth + 5; ++k) {
      const int32_t v = TapV(s + k - 2, iStride);
      pScratch[k] = static_cast<int16_t>(v);
      pVer[o + k - 2] = Clip1((v + 16) >> 5);
    }
    for (int32_t x = 0; x < iWidth; ++x) {
      const int16_t* v = pScratch + x + 2;
      pCentre[o + x] = Clip1((Tap(v[-2], v[-1], v[0], v[1], v[2], v[3]) + 512) >> 10);
      pHor[o + x] = Clip1((TapH(s + x) + 16) >> 5);
    }
  }
}

const uint8_t kQuarterPlaneFirst[16] = {0, 1, 1, 1, 0, 1, 1, 1, 2, 3, 3, 3, 0, 1, 1, 1};
const uint8_t kQuarterPlaneSecond[16] = {0, 0, 1, 0, 2, 2, 3, 2, 2, 2, 3, 2, 2, 2, 3, 2};

bool QuarterPlanes(const uint8_t* const apPlanes[4], int32_t iPlaneStride, int32_t iMvX,
                   int32_t iMvY, const uint8_t** ppFirst, const uint8_t** ppSecond) {
  const int32_t dx = iMvX & 3, dy = iMvY & 3;
  const intptr_t o = static_cast<intptr_t>(iMvY >> 2) * iPlaneStride + (iMvX >> 2);
  const int32_t i = dy * 4 + dx;
  *ppFirst = apPlanes[kQuarterPlaneFirst[i]] + o + (dy == 3 ? iPlaneStride : 0);
  if (((dx | dy) & 1) == 0) return false;
  *ppSecond = apPlanes[kQuarterPlaneSecond[i]] + o + (dx == 3 ? 1 : 0);
  return true;
}

void QuarterSampleBlockC(uint8_t* pDst, int32_t iDstStride, const uint8_t* const apPlanes[4],
                         int32_t iPlaneStride, int32_t iMvX, int32_t iMvY, int32_t iWidth,
                         int32_t iHeight) {
  const uint8_t* pFirst = nullptr;
  const uint8_t* pSecond = nullptr;
  if (QuarterPlanes(apPlanes, iPlaneStride, iMvX, iMvY, &pFirst, &pSecond)) {
    SampleAverageC(pDst, iDstStride, pFirst, iPlaneStride, pSecond, iPlaneStride, iWidth, iHeight);
    return;
  }
  for (int32_t y = 0; y < iHeight; ++y) {
    memcpy(pDst + y * iDstStride, pFirst + static_cast<intptr_t>(y) * iPlaneStride,
           static_cast<size_t>(iWidth));
  }
}

const uint8_t* QuarterSampleRefC(uint8_t* pDst, int32_t* pDstStride,
                                 const uint8_t* const apPlanes[4], int32_t iPlaneStride,
                                 int32_t iMvX, int32_t iMvY, int32_t iWidth, int32_t iHeight) {
  const uint8_t* pFirst = nullptr;
  const uint8_t* pSecond = nullptr;
  if (!QuarterPlanes(apPlanes, iPlaneStride, iMvX, iMvY, &pFirst, &pSecond)) {
    *pDstStride = iPlaneStride;
    return pFirst;
  }
  SampleAverageC(pDst, *pDstStride, pFirst, iPlaneStride, pSecond, iPlaneStride, iWidth, iHeight);
  return pDst;
}

void InitMcFuncs(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  // The portable forms are the definition; the NEON ones give the same samples.
  pFuncList->HalfSampleHor[0] = HalfSampleHorC;
  pFuncList->HalfSampleVer[0] = HalfSampleVerC;
  pFuncList->HalfSampleCentre[0] = HalfSampleCentreC;
  pFuncList->ChromaMc[0] = ChromaMcC;
  pFuncList->LumaMc[0] = LumaMcC;
  pFuncList->SampleAverage[0] = SampleAverageC;
  pFuncList->HalfSamplePlanes[0] = HalfSamplePlanesC;
  pFuncList->QuarterSampleBlock[0] = QuarterSampleBlockC;
  pFuncList->QuarterSampleRef[0] = QuarterSampleRefC;
#if defined(__aarch64__)
  if ((uiCpuFeatures & kCpuFeatureNeon) != 0) {
    pFuncList->HalfSampleHor[0] = HalfSampleHorNeon;
    pFuncList->HalfSampleVer[0] = HalfSampleVerNeon;
    pFuncList->HalfSampleCentre[0] = HalfSampleCentreNeon;
    pFuncList->ChromaMc[0] = ChromaMcNeon;
    pFuncList->LumaMc[0] = LumaMcNeon;
    pFuncList->SampleAverage[0] = SampleAverageNeon;
    pFuncList->HalfSamplePlanes[0] = HalfSamplePlanesNeon;
    pFuncList->QuarterSampleBlock[0] = QuarterSampleBlockNeon;
    pFuncList->QuarterSampleRef[0] = QuarterSampleRefNeon;
  }
#endif
  (void)uiCpuFeatures;
}

}  // namespace h264enc
