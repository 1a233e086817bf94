#include "h264enc/dsp/transform_quant.h"

#include <string.h>

#include "h264enc/dsp/pixel_kernels.h"
#include "h264enc/dsp/transform8_pass.h"

namespace h264enc {

namespace {

// Multipliers and dequantisation values of the three 4x4 position classes a, b, c by QP % 6.
constexpr int32_t kM4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                               {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr int32_t kV4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                               {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// Class of entry i of an eight-entry row: a c a c / c b c b.
constexpr int32_t kRowClass[8] = {0, 2, 0, 2, 2, 1, 2, 1};

constexpr int32_t kM8[6][6] = {{13107, 11428, 20972, 12222, 16777, 15481},
                               {11916, 10826, 19174, 11058, 14980, 14290},
                               {10082, 8943, 15978, 9675, 12710, 11985},
                               {9362, 8228, 14913, 8931, 11984, 11259},
                               {8192, 7346, 13159, 7740, 10486, 9777},
                               {7282, 6428, 11570, 6830, 9118, 8640}};
constexpr int32_t kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                          {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                          {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

constexpr int32_t Class8x8(int32_t i, int32_t j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

struct QuantTables {
  uint16_t mf4[52][8];
  uint16_t ff4[58][8];
  uint16_t dq4[52][8];
  uint16_t mf8[52][64];
  uint16_t ff8[52][64];
  int32_t ls8[6][64];
  constexpr QuantTables() : mf4(), ff4(), dq4(), mf8(), ff8(), ls8() {
    for (int32_t q = 0; q < 58; ++q) {
      const int32_t e = q / 6;
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t m = kM4[q % 6][kRowClass[i]];
        ff4[q][i] = static_cast<uint16_t>(((1 << (15 + e)) + 3 * m) / (6 * m));
        if (q >= 52) continue;
        // m x 2^(1 - e), halves rounded up.
        mf4[q][i] = static_cast<uint16_t>(e <= 1 ? m << (1 - e) : (m + (1 << (e - 2))) >> (e - 1));
        dq4[q][i] = static_cast<uint16_t>(kV4[q % 6][kRowClass[i]] << e);
      }
    }
    for (int32_t q = 0; q < 52; ++q) {
      const int32_t d = 1 << (q / 6);
      for (int32_t p = 0; p < 64; ++p) {
        const int32_t m = (kM8[q % 6][Class8x8(p >> 3, p & 7)] + d / 2) / d;
        mf8[q][p] = static_cast<uint16_t>(m);
        ff8[q][p] = static_cast<uint16_t>((11264 + m / 2) / m);
      }
    }
    for (int32_t r = 0; r < 6; ++r) {
      for (int32_t p = 0; p < 64; ++p) ls8[r][p] = 16 * kNormAdjust8x8[r][Class8x8(p >> 3, p & 7)];
    }
  }
};
constexpr QuantTables kTables;

constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigzag4x4Col[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
constexpr uint8_t kTsScan4x4[16] = {0, 1, 4, 5, 8, 2, 6, 3, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigzag8x8Col[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                       33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                       28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                       23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

inline int16_t Quantise(int32_t x, uint32_t f, uint32_t m) {
  const uint32_t a = static_cast<uint32_t>(x < 0 ? -x : x);
  const int32_t l = static_cast<int32_t>(((a + f) * m) >> 16);
  return static_cast<int16_t>(x < 0 ? -l : l);
}

int16_t Sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The forward 4-point butterflies down four rows of kL lanes, in place. Every value of a 4x4
// transform of 8-bit residuals fits 16 bits (at most 36 x 255), so the two passes may run in
// either order and in 16-bit lanes.
template <int kL>
inline void Forward4Rows(int16_t (*r)[kL]) {
  for (int32_t x = 0; x < kL; ++x) {
    const int16_t s03 = static_cast<int16_t>(r[0][x] + r[3][x]), d03 = static_cast<int16_t>(r[0][x] - r[3][x]);
    const int16_t s12 = static_cast<int16_t>(r[1][x] + r[2][x]), d12 = static_cast<int16_t>(r[1][x] - r[2][x]);
    r[0][x] = static_cast<int16_t>(s03 + s12);
    r[1][x] = static_cast<int16_t>(2 * d03 + d12);
    r[2][x] = static_cast<int16_t>(s03 - s12);
    r[3][x] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

// Residuals of an iN x iN area (4 or 8) into d[row][column].
template <int kN>
inline void Residual(int16_t (*d)[kN], const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                     int32_t iPredStride) {
  for (int32_t y = 0; y < kN; ++y) {
    for (int32_t x = 0; x < kN; ++x) d[y][x] = static_cast<int16_t>(pCur[y * iCurStride + x] - pPred[y * iPredStride + x]);
  }
}

void Inverse4(int32_t* d, int32_t s) {
  const int32_t e0 = d[0] + d[2 * s], e1 = d[0] - d[2 * s];
  const int32_t e2 = (d[s] >> 1) - d[3 * s], e3 = d[s] + (d[3 * s] >> 1);
  d[0] = e0 + e3;
  d[s] = e1 + e2;
  d[2 * s] = e1 - e2;
  d[3 * s] = e0 - e3;
}

// Sums x0+x1+x2+x3, x0+x1-x2-x3, x0-x1-x2+x3, x0-x1+x2-x3.
template <typename T>
void Hadamard4(T* x, int32_t s) {
  const int32_t a = x[0] + x[s], b = x[0] - x[s], c = x[2 * s] + x[3 * s], d = x[2 * s] - x[3 * s];
  x[0] = static_cast<T>(a + c);
  x[s] = static_cast<T>(a - c);
  x[2 * s] = static_cast<T>(b - d);
  x[3 * s] = static_cast<T>(b + d);
}

void Idct4x4Add(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                const int16_t* pCoef, bool bColumnOrder) {
  int32_t t[16];
  for (int32_t v = 0; v < 4; ++v) {
    for (int32_t u = 0; u < 4; ++u) t[4 * v + u] = bColumnOrder ? pCoef[4 * u + v] : pCoef[4 * v + u];
  }
  for (int32_t v = 0; v < 4; ++v) Inverse4(t + 4 * v, 1);
  for (int32_t x = 0; x < 4; ++x) Inverse4(t + x, 4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      pDst[y * iDstStride + x] = Clip255(pPred[y * iPredStride + x] + ((t[4 * y + x] + 32) >> 6));
    }
  }
}

int32_t LastIndex(const int16_t* p, int32_t n) {
  int32_t i = n - 1;
  while (i >= 0 && p[i] == 0) --i;
  return i;
}

void Scan(int16_t* pOut, const int16_t* pIn, const uint8_t* pOrder, int32_t n) {
  for (int32_t k = 0; k < n; ++k) pOut[k] = pIn[pOrder[k]];
}

// The 2x2 transform of the four chroma DC values, in level order.
void ChromaDc2x2(const int16_t aiBlocks[64], int16_t f[4]) {
  const int32_t c0 = aiBlocks[0], c1 = aiBlocks[16], c2 = aiBlocks[32], c3 = aiBlocks[48];
  f[0] = static_cast<int16_t>(c0 + c1 + c2 + c3);
  f[1] = static_cast<int16_t>(c0 - c1 + c2 - c3);
  f[2] = static_cast<int16_t>(c0 + c1 - c2 - c3);
  f[3] = static_cast<int16_t>(c0 - c1 - c2 + c3);
}

}  // namespace

const uint16_t (&kQuantMf4x4)[52][8] = kTables.mf4;
const uint16_t (&kQuantFf4x4)[58][8] = kTables.ff4;
const uint16_t (&kDequant4x4Table)[52][8] = kTables.dq4;
const uint16_t (&kQuantMf8x8)[52][64] = kTables.mf8;
const uint16_t (&kQuantFf8x8)[52][64] = kTables.ff8;
const int32_t (&kLevelScale8x8Table)[6][64] = kTables.ls8;

void TsResidual4x4C(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                    int32_t iPredStride) {
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      pOut[15 - (4 * r + c)] = static_cast<int16_t>((pCur[r * iCurStride + c] - pPred[r * iPredStride + c]) * 4);
    }
  }
}

void ResidualNxNC(int16_t* pOut, int32_t iN, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                  int32_t iPredStride) {
  for (int32_t r = 0; r < iN; ++r) {
    for (int32_t c = 0; c < iN; ++c) {
      pOut[r * iN + c] = static_cast<int16_t>(pCur[r * iCurStride + c] - pPred[r * iPredStride + c]);
    }
  }
}

// Columns first, then the rows as columns of the transposed block, so both passes run in lanes.
void Fdct4x4C(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
              int32_t iPredStride) {
  int16_t d[4][4];
  Residual<4>(d, pCur, iCurStride, pPred, iPredStride);
  Forward4Rows<4>(d);
  int16_t w[4][4];  // [column][vertical frequency]
  for (int32_t x = 0; x < 4; ++x) {
    for (int32_t v = 0; v < 4; ++v) w[x][v] = d[v][x];
  }
  Forward4Rows<4>(w);
  int16_t o[16];
  for (int32_t v = 0; v < 4; ++v) {
    for (int32_t u = 0; u < 4; ++u) o[4 * v + u] = w[u][v];
  }
  memcpy(pOut, o, sizeof(o));
}

// The four blocks as one 8x8 area: the column pass over eight lanes, one transpose, the row pass
// over eight lanes, whose result already is in column order (a block's half of each row).
void Fdct4x4QuadC(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                  int32_t iPredStride) {
  int16_t d[8][8];
  Residual<8>(d, pCur, iCurStride, pPred, iPredStride);
  Forward4Rows<8>(d);
  Forward4Rows<8>(d + 4);
  int16_t w[8][8];  // [column][4 x block row + vertical frequency]
  for (int32_t x = 0; x < 8; ++x) {
    for (int32_t j = 0; j < 8; ++j) w[x][j] = d[j][x];
  }
  Forward4Rows<8>(w);
  Forward4Rows<8>(w + 4);
  for (int32_t bx = 0; bx < 2; ++bx) {
    for (int32_t u = 0; u < 4; ++u) {
      memcpy(pOut + 16 * bx + 4 * u, &w[4 * bx + u][0], 4 * sizeof(int16_t));
      memcpy(pOut + 32 + 16 * bx + 4 * u, &w[4 * bx + u][4], 4 * sizeof(int16_t));
    }
  }
}

void Fdct8x8QuadC(int16_t aiOut[256], const uint8_t* pCur, const uint8_t* pPred) {
  for (int32_t b = 0; b < 4; ++b) {
    const uint8_t* c = pCur + (b >> 1) * 8 * 16 + (b & 1) * 8;
    const uint8_t* p = pPred + (b >> 1) * 8 * 32 + (b & 1) * 8;
    int32_t t[64];
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) t[8 * y + x] = c[16 * y + x] - p[32 * y + x];
    }
    for (int32_t x = 0; x < 8; ++x) Forward8Pass(t + x, 8);
    for (int32_t v = 0; v < 8; ++v) Forward8Pass(t + 8 * v, 1);
    for (int32_t v = 0; v < 8; ++v) {
      for (int32_t u = 0; u < 8; ++u) aiOut[64 * b + 8 * u + v] = static_cast<int16_t>(t[8 * v + u]);
    }
  }
}

void LumaDcTransformC(int16_t aiOut[16], const int16_t aiArea[256]) {
  int32_t t[16];
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t bx = 0; bx < 4; ++bx) {
      const int32_t iBlock = (by >> 1) * 8 + (bx >> 1) * 4 + (by & 1) * 2 + (bx & 1);
      t[4 * by + bx] = aiArea[16 * iBlock];
    }
  }
  for (int32_t r = 0; r < 4; ++r) Hadamard4(t + 4 * r, 1);
  for (int32_t c = 0; c < 4; ++c) Hadamard4(t + c, 4);
  for (int32_t i = 0; i < 16; ++i) aiOut[i] = Sat16((t[i] + 1) >> 1);
}

// Each level costs by the run of zeros below it, down to the next level or the block's start:
// the runs are the gaps between the bits of the non-zero mask.
int32_t SingleCoeffCost4x4C(const int16_t* pCoef) {
  static const int32_t kWeight[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t m = NonZeroBits16<16>(pCoef);
  int32_t iCost = 0;
  while (m != 0) {
    const int32_t i = 31 - __builtin_clz(m);
    m &= ~(1u << i);
    const int32_t j = m != 0 ? 31 - __builtin_clz(m) : -1;
    iCost += kWeight[i - j - 1];
  }
  return iCost;
}

int32_t SingleCoeffCost8x8C(const int16_t* pCoef) {
  for (int32_t i = 0; i < 64; ++i) {
    if (pCoef[i] > 1 || pCoef[i] < -1) return 9;
  }
  int32_t iCost = 0;
  int32_t i = LastIndex(pCoef, 64);
  while (i >= 0) {
    int32_t iRun = 0;
    --i;
    while (i >= 0 && pCoef[i] == 0) {
      ++iRun;
      --i;
    }
    iCost += iRun <= 3 ? 3 : (iRun <= 11 ? 2 : (iRun <= 23 ? 1 : 0));
  }
  return iCost;
}

void ZigzagScan4x4C(int16_t* pOut, const int16_t* pIn) { Scan(pOut, pIn, kZigzag4x4, 16); }
void ZigzagScan4x4ColC(int16_t* pOut, const int16_t* pIn) { Scan(pOut, pIn, kZigzag4x4Col, 16); }
void TsScan4x4C(int16_t* pOut, const int16_t* pIn) { Scan(pOut, pIn, kTsScan4x4, 16); }
void ZigzagScanAc4x4ColC(int16_t* pOut, const int16_t* pIn) {
  Scan(pOut, pIn, kZigzag4x4Col + 1, 15);
  pOut[15] = 0;
}
void ZigzagScan8x8ColC(int16_t* pOut, const int16_t* pIn) { Scan(pOut, pIn, kZigzag8x8Col, 64); }

int32_t LastIndex16C(const int16_t* pCoef) { return LastIndex(pCoef, 16); }
int32_t LastIndexAcC(const int16_t* pCoef) { return LastIndex(pCoef, 15); }
int32_t LastIndex4C(const int16_t* pCoef) { return LastIndex(pCoef, 4); }
int32_t LastIndex64C(const int16_t* pCoef) { return LastIndex(pCoef, 64); }

int32_t CountNonZero16C(const int16_t* pCoef) {
  int32_t n = 0;
  for (int32_t i = 0; i < 16; ++i) n += pCoef[i] != 0;
  return n;
}

void TsQuant4x4C(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf) {
  for (int32_t i = 0; i < 16; ++i) pCoef[i] = Quantise(pCoef[i], pFf[0], pMf[0]);
}

// One level in 16-bit lanes, so that loops of them vectorise. With s = a + f in 17 bits, s x m is
// 2^16 x m when s has bit 16, plus (s mod 2^16) x m, so bits 16-31 of the product are the high
// half of one 16x16 product plus m on a carry out of a + f, exactly as Quantise's 32-bit form
// gives them.
inline uint16_t QuantiseMagnitude16(int16_t x, uint16_t f, uint16_t m) {
  const uint16_t a = static_cast<uint16_t>(x < 0 ? -x : x);
  const uint16_t s = static_cast<uint16_t>(a + f);
  // Unsigned product: uint16_t operands would promote to int, whose product may overflow.
  const uint16_t uiHi = static_cast<uint16_t>((static_cast<uint32_t>(s) * m) >> 16);
  return static_cast<uint16_t>(uiHi + (s < a ? m : 0));
}

// The sign goes on by an all-ones mask: one shift, one exclusive or and one subtraction.
inline int16_t Quantise16(int16_t x, uint16_t f, uint16_t m) {
  const uint16_t l = QuantiseMagnitude16(x, f, m);
  const uint16_t uiSign = static_cast<uint16_t>(x >> 15);
  return static_cast<int16_t>((l ^ uiSign) - uiSign);
}

// iCount coefficients (a multiple of 8) with the eight rounding and scale entries repeating.
inline void QuantiseEights(int16_t* pCoef, int32_t iCount, const uint16_t* pFf, const uint16_t* pMf) {
  for (int32_t j = 0; j < iCount; j += 8) {
    for (int32_t i = 0; i < 8; ++i) pCoef[j + i] = Quantise16(pCoef[j + i], pFf[i], pMf[i]);
  }
}

// The lane form on local copies: with no aliasing to fear the rows of eight run as vectors.
template <int32_t kCount>
void QuantiseOnCopies(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf) {
  uint16_t aiF[8], aiM[8];
  memcpy(aiF, pFf, sizeof(aiF));
  memcpy(aiM, pMf, sizeof(aiM));
  int16_t aiLevel[kCount];
  memcpy(aiLevel, pCoef, sizeof(aiLevel));
  QuantiseEights(aiLevel, kCount, aiF, aiM);
  memcpy(pCoef, aiLevel, sizeof(aiLevel));
}

void QuantBlock4x4C(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf) {
  QuantiseOnCopies<16>(pCoef, pFf, pMf);
}

void QuantQuad4x4C(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf) {
  QuantiseOnCopies<64>(pCoef, pFf, pMf);
}

// The four blocks' largest values of aiKey (16 each) by signed maxima folded in halves, each
// with iFlip undone.
inline void FoldBlockMaxima(const int16_t aiKey[64], int16_t iFlip, int16_t aiMax[4]) {
  const auto Max = [](int16_t u, int16_t w) { return u > w ? u : w; };
  int16_t ai32[32], ai16[16], ai8[8];
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t i = 0; i < 8; ++i) ai32[8 * b + i] = Max(aiKey[16 * b + i], aiKey[16 * b + 8 + i]);
  }
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t i = 0; i < 4; ++i) ai16[4 * b + i] = Max(ai32[8 * b + i], ai32[8 * b + 4 + i]);
  }
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t i = 0; i < 2; ++i) ai8[2 * b + i] = Max(ai16[4 * b + i], ai16[4 * b + 2 + i]);
  }
  for (int32_t b = 0; b < 4; ++b) aiMax[b] = static_cast<int16_t>(Max(ai8[2 * b], ai8[2 * b + 1]) ^ iFlip);
}

// With every entry below 2^15, as the tables' are, |x| + f cannot carry out of 16 bits and a
// level stays below m, so it is its own magnitude and signed order serves.
inline void QuantQuadMaxNarrow(int16_t aiLevel[64], const uint16_t aiF[8], const uint16_t aiM[8],
                               int16_t aiMax[4]) {
  int16_t aiAbs[64];
  for (int32_t j = 0; j < 64; j += 8) {
    for (int32_t i = 0; i < 8; ++i) {
      const int16_t x = aiLevel[j + i];
      const uint16_t s = static_cast<uint16_t>(static_cast<uint16_t>(x < 0 ? -x : x) + aiF[i]);
      const uint16_t l = static_cast<uint16_t>((static_cast<uint32_t>(s) * aiM[i]) >> 16);
      const uint16_t uiSign = static_cast<uint16_t>(x >> 15);
      aiLevel[j + i] = static_cast<int16_t>((l ^ uiSign) - uiSign);
      aiAbs[j + i] = static_cast<int16_t>(l);
    }
  }
  FoldBlockMaxima(aiAbs, 0, aiMax);
}

// A level's magnitude is min(l, -l) in 16 bits, which is what the absolute value of the 16-bit
// level comes to.
// The coefficients and entries are worked on in local copies: with no aliasing to fear the compiler
// keeps the eight entries in registers and runs each row of eight as one vector. The magnitudes are
// kept with their top bit flipped, so that signed order is their unsigned order and the maxima
// fold in halves with signed vector maxima (the baseline x86 vectors have no unsigned 16-bit one).
void QuantQuad4x4MaxC(int16_t aiCoef[64], const uint16_t* pFf, const uint16_t* pMf, int16_t aiMax[4]) {
  uint16_t aiF[8], aiM[8];
  memcpy(aiF, pFf, sizeof(aiF));
  memcpy(aiM, pMf, sizeof(aiM));
  int16_t aiLevel[64];
  memcpy(aiLevel, aiCoef, sizeof(aiLevel));
  uint16_t uiTop = 0;
  for (int32_t i = 0; i < 8; ++i) uiTop = static_cast<uint16_t>(uiTop | aiF[i] | aiM[i]);
  if (uiTop < 0x8000) {
    QuantQuadMaxNarrow(aiLevel, aiF, aiM, aiMax);
    memcpy(aiCoef, aiLevel, sizeof(aiLevel));
    return;
  }
  int16_t aiAbs[64];
  for (int32_t j = 0; j < 64; j += 8) {
    for (int32_t i = 0; i < 8; ++i) {
      const int16_t x = aiLevel[j + i];
      const uint16_t l = QuantiseMagnitude16(x, aiF[i], aiM[i]);
      const uint16_t n = static_cast<uint16_t>(-l);
      const uint16_t uiSign = static_cast<uint16_t>(x >> 15);  // as in Quantise16
      aiLevel[j + i] = static_cast<int16_t>((l ^ uiSign) - uiSign);
      // min(l, -l) unsigned is max(l, -l) signed, one vector maximum.
      const int16_t iL = static_cast<int16_t>(l), iN = static_cast<int16_t>(n);
      aiAbs[j + i] = static_cast<int16_t>((iL > iN ? iL : iN) ^ 0x8000);
    }
  }
  memcpy(aiCoef, aiLevel, sizeof(aiLevel));
  FoldBlockMaxima(aiAbs, static_cast<int16_t>(0x8000), aiMax);
}

void QuantFlat16C(int16_t* pCoef, uint16_t uiFf, uint16_t uiMf) {
  for (int32_t i = 0; i < 16; ++i) pCoef[i] = Quantise(pCoef[i], uiFf, uiMf);
}

void QuantFlat4C(int16_t* pCoef, uint16_t uiFf, uint16_t uiMf) {
  for (int32_t i = 0; i < 4; ++i) pCoef[i] = Quantise(pCoef[i], uiFf, uiMf);
}

int32_t ChromaDcTransformQuantC(int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf, int16_t aiLevels[4],
                                int16_t aiCopy[4]) {
  int16_t f[4];
  ChromaDc2x2(aiBlocks, f);
  for (int32_t b = 0; b < 4; ++b) aiBlocks[16 * b] = 0;
  int32_t n = 0;
  for (int32_t k = 0; k < 4; ++k) {
    aiLevels[k] = Quantise(f[k], uiFf, uiMf);
    aiCopy[k] = aiLevels[k];
    n += aiLevels[k] != 0;
  }
  return n;
}

int32_t ChromaDcHasLevelC(const int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf) {
  int16_t f[4];
  ChromaDc2x2(aiBlocks, f);
  const int32_t t = 65535 / uiMf - uiFf;
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t a = f[k] < 0 ? -f[k] : f[k];
    if (a > t) return 1;
  }
  return 0;
}

int32_t QuantBlock8x8C(int16_t aiCoef[64], const uint16_t* pMf, const uint16_t* pFf) {
  int32_t iAny = 0;
  for (int32_t i = 0; i < 64; ++i) {
    aiCoef[i] = Quantise(aiCoef[i], pFf[i], pMf[i]);
    iAny |= aiCoef[i];
  }
  return iAny;
}

void TsDequant4x4C(int16_t* pCoef, const uint16_t* pRow) {
  for (int32_t i = 0; i < 16; ++i) pCoef[i] = static_cast<int16_t>(pCoef[i] * pRow[0]);
}

// iCount coefficients (a multiple of 8) times the eight entries, in local copies: the row may
// alias the coefficients as far as the compiler knows, which kept the loop scalar. The low 16 bits
// of each product are what a 16-bit lane multiply gives.
template <int32_t kCount>
inline void DequantEights(int16_t* pCoef, const uint16_t* pRow) {
  uint16_t aiRow[8];
  memcpy(aiRow, pRow, sizeof(aiRow));
  int16_t aiLevel[kCount];
  memcpy(aiLevel, pCoef, sizeof(aiLevel));
  for (int32_t j = 0; j < kCount; j += 8) {
    for (int32_t i = 0; i < 8; ++i) aiLevel[j + i] = static_cast<int16_t>(aiLevel[j + i] * aiRow[i]);
  }
  memcpy(pCoef, aiLevel, sizeof(aiLevel));
}

void DequantBlock4x4C(int16_t* pCoef, const uint16_t* pRow) { DequantEights<16>(pCoef, pRow); }

void DequantQuad4x4C(int16_t* pCoef, const uint16_t* pRow) { DequantEights<64>(pCoef, pRow); }

void DequantBlock8x8C(int16_t aiCoef[64], const int32_t (*pTable)[64], int32_t iQp) {
  const int32_t* m = pTable[iQp % 6];
  const int32_t s = iQp / 6 - 6;
  for (int32_t i = 0; i < 64; ++i) {
    const int32_t v = aiCoef[i] * m[i];
    aiCoef[i] = static_cast<int16_t>(s < 0 ? (v + (1 << (-s - 1))) >> -s : v * (1 << s));
  }
}

void LumaDcDequantInverseC(int16_t aiDc[16], int32_t iScale) {
  Hadamard4x4(aiDc);
  for (int32_t i = 0; i < 16; ++i) aiDc[i] = static_cast<int16_t>(aiDc[i] * iScale);
}


// One inverse 4x4 butterfly pass over sixteen lanes: in[k] and out[k] hold element k of each.
template <typename T>
inline void InverseButterflyLanes(const T in[4][16], T out[4][16]) {
  for (int32_t j = 0; j < 16; ++j) {
    const int32_t e0 = in[0][j] + in[2][j], e1 = in[0][j] - in[2][j];
    const int32_t e2 = (in[1][j] >> 1) - in[3][j], e3 = in[1][j] + (in[3][j] >> 1);
    out[0][j] = static_cast<T>(e0 + e3);
    out[1][j] = static_cast<T>(e1 + e2);
    out[2][j] = static_cast<T>(e1 - e2);
    out[3][j] = static_cast<T>(e0 - e3);
  }
}

// The four blocks' residuals in raster order of the 8x8 area, both passes in lanes of T. Each
// pass runs over the blocks and rows at once, and the transpose between the passes is done by
// the order the second one reads the first one's results in.
template <typename T>
inline void InverseQuadResiduals(const int16_t aiCoef[64], int16_t aiRes[64]) {
  // Horizontal pass: lane 4 * b + v holds row v of block b; the coefficients of a row are four
  // apart in the column-ordered block.
  T a[4][16];
  for (int32_t u = 0; u < 4; ++u) {
    for (int32_t b = 0; b < 4; ++b) {
      for (int32_t v = 0; v < 4; ++v) a[u][4 * b + v] = aiCoef[16 * b + 4 * u + v];
    }
  }
  T h[4][16];  // [column][4 * block + row]
  InverseButterflyLanes<T>(a, h);
  // Vertical pass: lane 8 * (b >> 1) + 4 * (b & 1) + x, so that each half of the lanes is a row
  // of the quad's upper or lower pair of blocks.
  T w[4][16];  // [row in block][lane]
  for (int32_t v = 0; v < 4; ++v) {
    for (int32_t b = 0; b < 4; ++b) {
      for (int32_t x = 0; x < 4; ++x) w[v][8 * (b >> 1) + 4 * (b & 1) + x] = h[x][4 * b + v];
    }
  }
  T r[4][16];
  InverseButterflyLanes<T>(w, r);
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t v = 0; v < 4; ++v) {
      for (int32_t x = 0; x < 8; ++x) aiRes[8 * (4 * i + v) + x] = static_cast<int16_t>((r[v][8 * i + x] + 32) >> 6);
    }
  }
}

// The inverse 4-point butterflies down four rows of kL 16-bit lanes, in place.
template <int kL>
inline void Inverse4Rows16(int16_t (*r)[kL]) {
  for (int32_t j = 0; j < kL; ++j) {
    const int16_t e0 = static_cast<int16_t>(r[0][j] + r[2][j]), e1 = static_cast<int16_t>(r[0][j] - r[2][j]);
    const int16_t e2 = static_cast<int16_t>((r[1][j] >> 1) - r[3][j]);
    const int16_t e3 = static_cast<int16_t>(r[1][j] + (r[3][j] >> 1));
    r[0][j] = static_cast<int16_t>(e0 + e3);
    r[1][j] = static_cast<int16_t>(e1 + e2);
    r[2][j] = static_cast<int16_t>(e1 - e2);
    r[3][j] = static_cast<int16_t>(e0 - e3);
  }
}

// From coefficients within +-2672 a pass of the inverse transform, which grows a magnitude at
// most to 3.5 times it plus a half, keeps every value of both passes and of the rounding within
// 16 bits, so the passes may run in 16-bit lanes, twice as many to a vector. Coded levels nearly
// always are that small.
constexpr int16_t kNarrowInverseBound = 2672;

template <int32_t kCount>
inline bool WithinNarrowInverseBound(const int16_t* pCoef) {
  int16_t iLo = 0, iHi = 0;
  for (int32_t i = 0; i < kCount; ++i) {
    iLo = pCoef[i] < iLo ? pCoef[i] : iLo;
    iHi = pCoef[i] > iHi ? pCoef[i] : iHi;
  }
  return iLo >= -kNarrowInverseBound && iHi <= kNarrowInverseBound;
}

// The same residuals in 16-bit lanes, the quad as one 8x8 area as in the forward form: row
// 4 * (b & 1) + u holds column u of the two blocks b of that column of blocks, a block's rows
// in its four lanes, so that one transpose after the horizontal pass leaves the vertical pass's
// inputs, and so its results, in raster order.
inline void InverseQuadResidualsNarrow(const int16_t aiCoef[64], int16_t aiRes[64]) {
  int16_t a[8][8];
  for (int32_t bl = 0; bl < 2; ++bl) {
    for (int32_t u = 0; u < 4; ++u) {
      memcpy(&a[4 * bl + u][0], aiCoef + 16 * bl + 4 * u, 4 * sizeof(int16_t));
      memcpy(&a[4 * bl + u][4], aiCoef + 16 * (2 + bl) + 4 * u, 4 * sizeof(int16_t));
    }
  }
  Inverse4Rows16<8>(a);
  Inverse4Rows16<8>(a + 4);
  // t[4 * bh + v][4 * bl + x]: row v's value in column x of block 2 * bh + bl, so the vertical
  // pass runs down each half of t's rows and leaves the residuals in raster order.
  int16_t t[8][8];
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) t[y][x] = a[x][y];
  }
  Inverse4Rows16<8>(t);
  Inverse4Rows16<8>(t + 4);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) aiRes[8 * y + x] = static_cast<int16_t>(static_cast<int16_t>(t[y][x] + 32) >> 6);
  }
}

// One block in 16-bit lanes: a transpose before each pass puts the elements it combines in
// rows, and the second leaves the residuals in raster order.
inline void Idct4x4ReconNarrow(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                               const int16_t aiCoef[16]) {
  int16_t a[4][4];  // [horizontal frequency][row]
  for (int32_t u = 0; u < 4; ++u) {
    for (int32_t v = 0; v < 4; ++v) a[u][v] = aiCoef[4 * v + u];
  }
  Inverse4Rows16<4>(a);
  int16_t t[4][4];  // [vertical frequency][column]
  for (int32_t v = 0; v < 4; ++v) {
    for (int32_t x = 0; x < 4; ++x) t[v][x] = a[x][v];
  }
  Inverse4Rows16<4>(t);
  // The samples go through local copies, so no aliasing between them need be feared.
  uint8_t aPred[16], aOut[16];
  for (int32_t y = 0; y < 4; ++y) memcpy(aPred + 4 * y, pPred + y * iPredStride, 4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      int16_t v = static_cast<int16_t>(aPred[4 * y + x] + (static_cast<int16_t>(t[y][x] + 32) >> 6));
      v = v > 0 ? v : 0;
      v = v < 255 ? v : 255;
      aOut[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
  for (int32_t y = 0; y < 4; ++y) memcpy(pDst + y * iDstStride, aOut + 4 * y, 4);
}

void Idct4x4ReconC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                   const int16_t* pCoef) {
  int16_t aiCoef[16];
  memcpy(aiCoef, pCoef, sizeof(aiCoef));
  if (WithinNarrowInverseBound<16>(aiCoef)) {
    Idct4x4ReconNarrow(pDst, iDstStride, pPred, iPredStride, aiCoef);
  } else {
    Idct4x4Add(pDst, iDstStride, pPred, iPredStride, pCoef, false);
  }
}

// All four blocks at once, with no test for blocks of a lone DC (the butterflies leave such a
// value alone).
void Idct4x4QuadReconC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                       const int16_t* pCoef) {
  int16_t aiCoef[64];
  memcpy(aiCoef, pCoef, sizeof(aiCoef));
  // Each pass grows a magnitude at most 3.5 times, so from 16-bit levels a residual stays within
  // +-6272 and its sum with a sample fits 16-bit lanes, whose minimum and maximum the baseline
  // vectors have.
  int16_t aiRes[64];
  if (WithinNarrowInverseBound<64>(aiCoef)) {
    InverseQuadResidualsNarrow(aiCoef, aiRes);
  } else {
    InverseQuadResiduals<int32_t>(aiCoef, aiRes);
  }
  // The samples go through local copies in raster order: with no aliasing to fear the rows run
  // as vectors.
  uint8_t aPred[64], aOut[64];
  for (int32_t y = 0; y < 8; ++y) memcpy(aPred + 8 * y, pPred + y * iPredStride, 8);
  for (int32_t i = 0; i < 64; ++i) {
    int16_t s = static_cast<int16_t>(aPred[i] + aiRes[i]);
    s = s > 0 ? s : 0;
    s = s < 255 ? s : 255;
    aOut[i] = static_cast<uint8_t>(s);
  }
  for (int32_t y = 0; y < 8; ++y) memcpy(pDst + y * iDstStride, aOut + 8 * y, 8);
}

void DcOnlyRecon16x16C(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                       const int16_t* pDc) {
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const int32_t d = (pDc[4 * (y >> 2) + (x >> 2)] + 32) >> 6;
      pDst[y * iDstStride + x] = Clip255(pPred[y * iPredStride + x] + d);
    }
  }
}

void TsRecon4x4C(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                 const int16_t* pCoef) {
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      pDst[r * iDstStride + c] = Clip255(pPred[r * iPredStride + c] + ((pCoef[15 - (4 * r + c)] + 8) >> 4));
    }
  }
}

void Idct8x8ReconC(uint8_t* pBuf, const int16_t* pCoef) {
  int32_t t[64];
  for (int32_t v = 0; v < 8; ++v) {
    for (int32_t u = 0; u < 8; ++u) t[8 * v + u] = pCoef[8 * u + v];
  }
  t[0] += 32;
  for (int32_t v = 0; v < 8; ++v) Inverse8Pass(t + 8 * v, 1);
  for (int32_t x = 0; x < 8; ++x) Inverse8Pass(t + x, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) pBuf[32 * y + x] = Clip255(pBuf[32 * y + x] + (t[8 * y + x] >> 6));
  }
}

void Idct8x8QuadReconC(uint8_t* pBuf, const int16_t* pCoef) {
  for (int32_t b = 0; b < 4; ++b) Idct8x8ReconC(pBuf + (b >> 1) * 8 * 32 + (b & 1) * 8, pCoef + 64 * b);
}

void Hadamard4x4(int16_t aiValues[16]) {
  for (int32_t r = 0; r < 4; ++r) Hadamard4(aiValues + 4 * r, 1);
  for (int32_t c = 0; c < 4; ++c) Hadamard4(aiValues + c, 4);
}

void LumaDcDequantLowQp(int16_t aiDc[16], int32_t iQp) {
  const int32_t e = iQp / 6;
  const int32_t v = kV4[iQp % 6][0];
  for (int32_t i = 0; i < 16; ++i) aiDc[i] = static_cast<int16_t>((aiDc[i] * v + (1 << (1 - e))) >> (2 - e));
}

void ChromaDcDequantInverse(int16_t aiDc[4], int32_t iScale) {
  const int32_t c0 = aiDc[0], c1 = aiDc[1], c2 = aiDc[2], c3 = aiDc[3];
  const int32_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
  for (int32_t k = 0; k < 4; ++k) aiDc[k] = static_cast<int16_t>((f[k] * iScale) >> 1);
}

void TsQuant4x4Max(int16_t aiCoef[16], const uint16_t* pFf, const uint16_t* pMf, int16_t* pMax) {
  int32_t iMax = 0;
  for (int32_t i = 0; i < 16; ++i) {
    aiCoef[i] = Quantise(aiCoef[i], pFf[0], pMf[0]);
    const int32_t a = aiCoef[i] < 0 ? -aiCoef[i] : aiCoef[i];
    if (a > iMax) iMax = a;
  }
  *pMax = static_cast<int16_t>(iMax);
}

}  // namespace h264enc
