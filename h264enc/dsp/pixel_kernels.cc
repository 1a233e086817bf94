#include "h264enc/dsp/pixel_kernels.h"

#include <stdlib.h>
#include <string.h>

namespace h264enc {

void ExpandBorderC(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight,
                  int32_t iMargin) {
  if (pPlane == nullptr || iWidth <= 0 || iHeight <= 0) return;
  for (int32_t y = 0; y < iHeight; ++y) {
    uint8_t* pRow = pPlane + static_cast<intptr_t>(y) * iStride;
    memset(pRow - iMargin, pRow[0], static_cast<size_t>(iMargin));
    memset(pRow + iWidth, pRow[iWidth - 1], static_cast<size_t>(iMargin));
  }
  const size_t uiRowBytes = static_cast<size_t>(iWidth + 2 * iMargin);
  const uint8_t* pFirst = pPlane - iMargin;
  const uint8_t* pLast = pPlane + static_cast<intptr_t>(iHeight - 1) * iStride - iMargin;
  for (int32_t k = 1; k <= iMargin; ++k) {
    memcpy(pPlane - static_cast<intptr_t>(k) * iStride - iMargin, pFirst, uiRowBytes);
    memcpy(pPlane + static_cast<intptr_t>(iHeight - 1 + k) * iStride - iMargin, pLast, uiRowBytes);
  }
}

template <int W, int H>
int32_t SadC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  int32_t iSum = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) iSum += abs(pCur[x] - pRef[x]);
    pCur += iCurStride;
    pRef += iRefStride;
  }
  return iSum;
}

template <int W, int H>
void SadCrossC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride,
               int32_t* pResults) {
  pResults[0] = SadC<W, H>(pCur, iCurStride, pRef - iRefStride, iRefStride);
  pResults[1] = SadC<W, H>(pCur, iCurStride, pRef + iRefStride, iRefStride);
  pResults[2] = SadC<W, H>(pCur, iCurStride, pRef - 1, iRefStride);
  pResults[3] = SadC<W, H>(pCur, iCurStride, pRef + 1, iRefStride);
}

template <int W, int H>
void SadX3C(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1, const uint8_t* pRef2,
            int64_t iRefStride, int32_t* pResults) {
  const int32_t s = static_cast<int32_t>(iRefStride);
  pResults[0] = SadC<W, H>(pCur, 16, pRef0, s);
  pResults[1] = SadC<W, H>(pCur, 16, pRef1, s);
  pResults[2] = SadC<W, H>(pCur, 16, pRef2, s);
}

template <int W, int H>
void SadX4C(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1, const uint8_t* pRef2,
            const uint8_t* pRef3, int64_t iRefStride, int32_t* pResults) {
  SadX3C<W, H>(pCur, pRef0, pRef1, pRef2, iRefStride, pResults);
  pResults[3] = SadC<W, H>(pCur, 16, pRef3, static_cast<int32_t>(iRefStride));
}

void SadQuarters16x16C(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                       int32_t iRefStride, int32_t* pResults) {
  for (int q = 0; q < 4; ++q) {
    const int32_t x = 8 * (q & 1);
    const int32_t y = 8 * (q >> 1);
    pResults[q] = SadC<8, 8>(pCur + y * iCurStride + x, iCurStride, pRef + y * iRefStride + x,
                             iRefStride);
  }
}

int32_t Ssd4x4C(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  int32_t iSum = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int32_t d = pCur[x] - pRef[x];
      iSum += d * d;
    }
    pCur += iCurStride;
    pRef += iRefStride;
  }
  return iSum;
}

template <int W, int H>
void Ssd4x4BlocksC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                   int32_t iRefStride, int32_t* pResults) {
  // Each band of four rows is summed down its columns first, along whole rows (a square fits 16
  // bits), and then four columns to a block.
  int32_t aiBlock[H / 4][W / 4];
  for (int by = 0; by < H / 4; ++by) {
    int32_t aiCol[W] = {};
    for (int y = 4 * by; y < 4 * by + 4; ++y) {
      const uint8_t* c = pCur + y * iCurStride;
      const uint8_t* r = pRef + y * iRefStride;
      for (int x = 0; x < W; ++x) {
        const int16_t d = static_cast<int16_t>(c[x] - r[x]);
        aiCol[x] += static_cast<uint16_t>(d * d);
      }
    }
    for (int b = 0; b < W / 4; ++b) {
      aiBlock[by][b] = aiCol[4 * b] + aiCol[4 * b + 1] + aiCol[4 * b + 2] + aiCol[4 * b + 3];
    }
  }
  // 8x8 quarters in raster order, and 4x4 blocks in raster order inside each.
  int32_t n = 0;
  for (int qy = 0; qy < H; qy += 8) {
    for (int qx = 0; qx < W; qx += 8) {
      for (int by = qy; by < qy + 8 && by < H; by += 4) {
        for (int bx = qx; bx < qx + 8 && bx < W; bx += 4) pResults[n++] = aiBlock[by / 4][bx / 4];
      }
    }
  }
}

namespace {

// Rounded 4x4 Hadamard costs of a band four rows high and W columns wide, summed block by block.
// The samples are laid out by their column within the block, so every butterfly step runs over
// all blocks and rows at once and the compiler can vectorise it.
template <int W>
int32_t SatdBand(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  constexpr int kBlocks = W / 4;
  int32_t d[4][4][kBlocks];  // [column in block][row][block]
  for (int y = 0; y < 4; ++y) {
    for (int b = 0; b < kBlocks; ++b) {
      for (int k = 0; k < 4; ++k) {
        d[k][y][b] = pCur[y * iCurStride + 4 * b + k] - pRef[y * iRefStride + 4 * b + k];
      }
    }
  }
  int32_t h[4][4][kBlocks];
  for (int y = 0; y < 4; ++y) {
    for (int b = 0; b < kBlocks; ++b) {
      const int32_t s0 = d[0][y][b] + d[1][y][b], s1 = d[0][y][b] - d[1][y][b];
      const int32_t s2 = d[2][y][b] + d[3][y][b], s3 = d[2][y][b] - d[3][y][b];
      h[0][y][b] = s0 + s2;
      h[1][y][b] = s1 + s3;
      h[2][y][b] = s0 - s2;
      h[3][y][b] = s1 - s3;
    }
  }
  int32_t aiBlock[kBlocks] = {};
  for (int k = 0; k < 4; ++k) {
    for (int b = 0; b < kBlocks; ++b) {
      const int32_t s0 = h[k][0][b] + h[k][1][b], s1 = h[k][0][b] - h[k][1][b];
      const int32_t s2 = h[k][2][b] + h[k][3][b], s3 = h[k][2][b] - h[k][3][b];
      aiBlock[b] += abs(s0 + s2) + abs(s1 + s3) + abs(s0 - s2) + abs(s1 - s3);
    }
  }
  int32_t iSum = 0;
  for (int b = 0; b < kBlocks; ++b) iSum += (aiBlock[b] + 1) >> 1;
  return iSum;
}

// The horizontal 4-point transform of one row of vertical sums, its last butterfly folded into
// max(|a|, |b|) as the lane forms below use it.
inline int16_t FoldedHorizontalSum(int16_t w0, int16_t w1, int16_t w2, int16_t w3) {
  int16_t s0 = w0 + w1, s1 = w0 - w1, s2 = w2 + w3, s3 = w2 - w3;
  s0 = s0 < 0 ? -s0 : s0;
  s1 = s1 < 0 ? -s1 : s1;
  s2 = s2 < 0 ? -s2 : s2;
  s3 = s3 < 0 ? -s3 : s3;
  return static_cast<int16_t>((s0 > s2 ? s0 : s2) + (s1 > s3 ? s1 : s3));
}

// The rounded 4x4 Hadamard costs of a band of blocks four rows high, every stage lane-parallel:
// c and e hold the band's four rows of cur and ref, K 16-bit words each, two columns to a word,
// and the costs are added into aiAcc, two lanes per block (the word pair of its four columns).
// A mask and a shift split the even columns from the odd ones, and their sum and difference are
// the first horizontal butterfly; the partners of the second one then lie in neighbouring lanes.
// (A big-endian machine swaps each pair of columns, which changes no block's cost.) After the
// vertical transform that last butterfly folds into max(|a|, |b|) = |a| + |b| - min(|a|, |b|),
// which also is the block's halving, exact since the block's sum is even: each word's high half
// is shifted onto its low half, so that one lane of the pair gathers |a| - min and the other |b|.
// A lane gathers 8 terms of at most 8 * 255 per band.
template <int K>
inline void AddBandCosts(const uint16_t* c, const uint16_t* e, uint16_t* aiAcc) {
  int16_t p[4 * K], m[4 * K];  // [row][word]: the sums and differences of its two columns
  for (int j = 0; j < 4 * K; ++j) {
    const int16_t lo = static_cast<int16_t>((c[j] & 0xFF) - (e[j] & 0xFF));
    const int16_t hi = static_cast<int16_t>((c[j] >> 8) - (e[j] >> 8));
    p[j] = static_cast<int16_t>(lo + hi);
    m[j] = static_cast<int16_t>(lo - hi);
  }
  int16_t t[8 * K];  // the vertical transforms of p, then of m
  for (int j = 0; j < K; ++j) {
    const int16_t a0 = p[j] + p[K + j], a1 = p[j] - p[K + j];
    const int16_t a2 = p[2 * K + j] + p[3 * K + j], a3 = p[2 * K + j] - p[3 * K + j];
    t[j] = a0 + a2;
    t[K + j] = a1 + a3;
    t[2 * K + j] = a0 - a2;
    t[3 * K + j] = a1 - a3;
    const int16_t b0 = m[j] + m[K + j], b1 = m[j] - m[K + j];
    const int16_t b2 = m[2 * K + j] + m[3 * K + j], b3 = m[2 * K + j] - m[3 * K + j];
    t[4 * K + j] = b0 + b2;
    t[5 * K + j] = b1 + b3;
    t[6 * K + j] = b0 - b2;
    t[7 * K + j] = b1 - b3;
  }
  int16_t a[8 * K];
  for (int j = 0; j < 8 * K; ++j) {
    const int16_t n = static_cast<int16_t>(-t[j]);
    a[j] = t[j] > n ? t[j] : n;
  }
  // Whole words, so that the compiler keeps the shift in vector lanes.
  uint32_t w[4 * K];
  memcpy(w, a, sizeof(w));
  for (int j = 0; j < 4 * K; ++j) w[j] >>= 16;
  int16_t b[8 * K];
  memcpy(b, w, sizeof(b));
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < K; ++j) {
      const int16_t v = a[K * i + j], u = b[K * i + j];
      aiAcc[j] = static_cast<uint16_t>(aiAcc[j] + v - (v < u ? v : u));
    }
  }
}

// The sum of the band form for rows of 16 differences: a 16-wide block, or an 8-wide one whose
// lower half, from row kRows on, sits beside its upper half.
template <int kRows, int kFold>
int32_t SatdPairLanes(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  static_assert(kRows <= 16, "16-bit lane sums hold four bands");
  uint16_t aiAcc[8] = {};
  for (int g = 0; g < kRows; g += 4) {
    uint16_t c[32], e[32];
    for (int y = 0; y < 4; ++y) {
      const int32_t r = g + y;
      if (kFold == 16) {
        memcpy(c + 8 * y, pCur + r * iCurStride, 16);
        memcpy(e + 8 * y, pRef + r * iRefStride, 16);
      } else {
        memcpy(c + 8 * y, pCur + r * iCurStride, 8);
        memcpy(c + 8 * y + 4, pCur + (r + kRows) * iCurStride, 8);
        memcpy(e + 8 * y, pRef + r * iRefStride, 8);
        memcpy(e + 8 * y + 4, pRef + (r + kRows) * iRefStride, 8);
      }
    }
    AddBandCosts<8>(c, e, aiAcc);
  }
  int32_t iSum = 0;
  for (int j = 0; j < 8; ++j) iSum += aiAcc[j];
  return iSum;
}

// One 4x4 block in 16-bit lanes: the vertical transform of its rows, a transpose, and the
// horizontal one with its last butterfly folded into max(|a|, |b|) as in the lane form above.
int32_t Satd4x4Lanes(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  int16_t d[4][4];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) d[y][x] = static_cast<int16_t>(pCur[y * iCurStride + x] - pRef[y * iRefStride + x]);
  }
  int16_t h[4][4];
  for (int x = 0; x < 4; ++x) {
    const int16_t a0 = d[0][x] + d[1][x], a1 = d[0][x] - d[1][x];
    const int16_t a2 = d[2][x] + d[3][x], a3 = d[2][x] - d[3][x];
    h[0][x] = a0 + a2;
    h[1][x] = a1 + a3;
    h[2][x] = a0 - a2;
    h[3][x] = a1 - a3;
  }
  int16_t w[4][4];  // [column][vertical sequency]
  for (int x = 0; x < 4; ++x) {
    for (int v = 0; v < 4; ++v) w[x][v] = h[v][x];
  }
  int32_t iSum = 0;
  for (int v = 0; v < 4; ++v) {
    iSum += FoldedHorizontalSum(w[0][v], w[1][v], w[2][v], w[3][v]);
  }
  return iSum;
}

// One 4x4 block through the band body, for a ninth prediction. Inlined into the narrow sizes'
// loops over blocks the compiler left it scalar, so those keep the form above.
int32_t Satd4x4PairLanes(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  uint16_t c[8], e[8];
  for (int y = 0; y < 4; ++y) {
    memcpy(c + 2 * y, pCur + y * iCurStride, 4);
    memcpy(e + 2 * y, pRef + y * iRefStride, 4);
  }
  uint16_t aiAcc[2] = {};
  AddBandCosts<2>(c, e, aiAcc);
  return aiAcc[0] + aiAcc[1];
}

// Unrounded 8x8 Hadamard sum of one quarter.
int32_t Hadamard8x8Sum(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                       int32_t iRefStride) {
  int32_t m[64];
  for (int y = 0; y < 8; ++y) {
    int32_t* r = m + 8 * y;
    for (int x = 0; x < 8; ++x) r[x] = pCur[y * iCurStride + x] - pRef[y * iRefStride + x];
    for (int iStep = 1; iStep < 8; iStep <<= 1) {
      for (int i = 0; i < 8; i += 2 * iStep) {
        for (int j = i; j < i + iStep; ++j) {
          const int32_t a = r[j], b = r[j + iStep];
          r[j] = a + b;
          r[j + iStep] = a - b;
        }
      }
    }
  }
  int32_t iSum = 0;
  for (int x = 0; x < 8; ++x) {
    int32_t c[8];
    for (int y = 0; y < 8; ++y) c[y] = m[8 * y + x];
    for (int iStep = 1; iStep < 8; iStep <<= 1) {
      for (int i = 0; i < 8; i += 2 * iStep) {
        for (int j = i; j < i + iStep; ++j) {
          const int32_t a = c[j], b = c[j + iStep];
          c[j] = a + b;
          c[j + iStep] = a - b;
        }
      }
    }
    for (int y = 0; y < 8; ++y) iSum += abs(c[y]);
  }
  return iSum;
}

}  // namespace

template <int W, int H>
int32_t SatdC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  if constexpr (W == 8 && H >= 8) {
    return SatdPairLanes<H / 2, 8>(pCur, iCurStride, pRef, iRefStride);
  } else if constexpr (W == 16) {
    return SatdPairLanes<H, 16>(pCur, iCurStride, pRef, iRefStride);
  }
  if constexpr (W == 4) {
    int32_t iSum = 0;
    for (int y = 0; y < H; y += 4) {
      iSum += Satd4x4Lanes(pCur + y * iCurStride, iCurStride, pRef + y * iRefStride, iRefStride);
    }
    return iSum;
  }
  // 8x4: too short for whole vectors, and the band form costs less there.
  int32_t iSum = 0;
  for (int y = 0; y < H; y += 4) {
    iSum += SatdBand<W>(pCur + y * iCurStride, iCurStride, pRef + y * iRefStride, iRefStride);
  }
  return iSum;
}

void Satd4x4ManyC(const uint8_t* pCur, int32_t iCurStride, const uint8_t (*pPreds)[16], int32_t n, int32_t* pCosts) {
  // Eight predictions' rows side by side (four bytes each, copied as words) against the source
  // row repeated, as one band of the lane form; each prediction's cost is the sum of its two
  // lanes. The band always takes all eight, used or not: with fixed counts the compiler
  // vectorises it, where a scalar tail over the count cost more than the unused lanes. A ninth
  // prediction takes the one-block form of the band body.
  constexpr int kMax = 9, kM = 8, kLanes = 4 * kM;
  if (n > kMax) n = kMax;
  const int nLanes = n < kM ? n : kM;
  uint8_t p[4][kLanes];
  if (nLanes == kM) {
    // The usual count, straight-line.
    for (int m = 0; m < kM; ++m) {
      for (int y = 0; y < 4; ++y) memcpy(&p[y][4 * m], &pPreds[m][4 * y], 4);
    }
  } else {
    memset(p, 0, sizeof(p));
    for (int m = 0; m < nLanes; ++m) {
      for (int y = 0; y < 4; ++y) memcpy(&p[y][4 * m], &pPreds[m][4 * y], 4);
    }
  }
  uint8_t s[4][kLanes];
  for (int y = 0; y < 4; ++y) {
    for (int m = 0; m < kM; ++m) memcpy(&s[y][4 * m], pCur + y * iCurStride, 4);
  }
  uint16_t c[4 * 2 * kM], e[4 * 2 * kM];
  memcpy(c, s, sizeof(c));
  memcpy(e, p, sizeof(e));
  uint16_t aiAcc[2 * kM] = {};
  AddBandCosts<2 * kM>(c, e, aiAcc);
  uint32_t aiPair[kM];
  memcpy(aiPair, aiAcc, sizeof(aiPair));
  int32_t aiSum[kM];
  for (int m = 0; m < kM; ++m) aiSum[m] = static_cast<int32_t>((aiPair[m] & 0xFFFF) + (aiPair[m] >> 16));
  for (int m = 0; m < nLanes; ++m) pCosts[m] = aiSum[m];
  if (n > kM) pCosts[kM] = Satd4x4PairLanes(pCur, iCurStride, pPreds[kM], 4);
}

int32_t Sa8d16x16C(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                   int32_t iRefStride) {
  int32_t iSum = 0;
  for (int y = 0; y < 16; y += 8) {
    for (int x = 0; x < 16; x += 8) {
      iSum += Hadamard8x8Sum(pCur + y * iCurStride + x, iCurStride, pRef + y * iRefStride + x,
                             iRefStride);
    }
  }
  return (iSum + 2) >> 2;
}

template <int W, int H>
void CopyBlockC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride) {
  for (int y = 0; y < H; ++y) {
    memcpy(pDst, pSrc, W);
    pDst += iDstStride;
    pSrc += iSrcStride;
  }
}

void ExpandLumaBorderC(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight) {
  ExpandBorderC(pPlane, iStride, iWidth, iHeight, 32);
}

void ExpandChromaBorderC(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight) {
  ExpandBorderC(pPlane, iStride, iWidth, iHeight, 16);
}

void ZeroBytesC(void* pDst, int32_t iCount) {
  if (pDst != nullptr && iCount > 0) memset(pDst, 0, static_cast<size_t>(iCount));
}

int32_t Mb4x4MeanVarianceC(const uint8_t* pBlock, int32_t iStride) {
  int32_t iSumOfMeans = 0;
  int32_t iSumOfSquares = 0;
  for (int by = 0; by < 16; by += 4) {
    for (int bx = 0; bx < 16; bx += 4) {
      int32_t iSum = 0;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) iSum += pBlock[(by + y) * iStride + bx + x];
      }
      const int32_t iMean = iSum >> 4;
      iSumOfMeans += iMean;
      iSumOfSquares += iMean * iMean;
    }
  }
  return iSumOfSquares - ((iSumOfMeans * iSumOfMeans) >> 4);
}

int32_t QuadrantPatternC(const int32_t aiValue[4]) {
  const int64_t iSum = static_cast<int64_t>(aiValue[0]) + aiValue[1] + aiValue[2] + aiValue[3];
  int64_t iSpread = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t d = (aiValue[i] >> 6) - (iSum >> 8);
    iSpread += d * d;
  }
  if (iSpread < 20) return 15;
  const int64_t iMean = iSum >> 2;
  int32_t iPattern = 0;
  for (int i = 0; i < 4; ++i) {
    if (aiValue[i] > iMean) iPattern |= 1 << (3 - i);
  }
  return iPattern;
}

void MbMvFillC(int32_t aiMv[16], int32_t iMv) {
  for (int i = 0; i < 16; ++i) aiMv[i] = iMv;
}

#define H264ENC_SIZES(X) X(16, 16) X(16, 8) X(8, 16) X(8, 8) X(4, 4) X(8, 4) X(4, 8)
#define H264ENC_INSTANTIATE(W, H)                                                              \
  template int32_t SadC<W, H>(const uint8_t*, int32_t, const uint8_t*, int32_t);               \
  template void SadCrossC<W, H>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t*);   \
  template void SadX3C<W, H>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,   \
                             int64_t, int32_t*);                                               \
  template void SadX4C<W, H>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,   \
                             const uint8_t*, int64_t, int32_t*);                               \
  template void CopyBlockC<W, H>(uint8_t*, int32_t, const uint8_t*, int32_t);               \
  template int32_t SatdC<W, H>(const uint8_t*, int32_t, const uint8_t*, int32_t);
H264ENC_SIZES(H264ENC_INSTANTIATE)
#undef H264ENC_INSTANTIATE
template void Ssd4x4BlocksC<16, 16>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t*);
template void Ssd4x4BlocksC<8, 8>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t*);
template void Ssd4x4BlocksC<8, 4>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t*);
template void Ssd4x4BlocksC<4, 8>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t*);

}  // namespace h264enc
