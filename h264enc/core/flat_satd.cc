#include "h264enc/core/flat_satd.h"

#include <stdlib.h>

namespace h264enc {

namespace {

// The 4-point Hadamard butterflies in the order the SATD kernels use.
inline void Hadamard4(int32_t a, int32_t b, int32_t c, int32_t d, int32_t aOut[4]) {
  const int32_t s0 = a + b, s1 = a - b, s2 = c + d, s3 = c - d;
  aOut[0] = s0 + s2;
  aOut[1] = s1 + s3;
  aOut[2] = s0 - s2;
  aOut[3] = s1 - s3;
}

inline int32_t AbsDiff(int16_t a, int16_t b) {
  const int16_t d = static_cast<int16_t>(a - b);  // within 16 bits: both are at most 16 * 255
  return d < 0 ? -d : d;
}

}  // namespace

void FlatSatd16x16::Transform(const uint8_t* pSrc) {
  // Vertical transforms of whole rows first (they run across the columns at once).
  int16_t v[16][16];
  for (int32_t g = 0; g < 16; g += 4) {
    for (int32_t x = 0; x < 16; ++x) {
      const int16_t d0 = pSrc[g * 16 + x], d1 = pSrc[(g + 1) * 16 + x];
      const int16_t d2 = pSrc[(g + 2) * 16 + x], d3 = pSrc[(g + 3) * 16 + x];
      const int16_t a0 = d0 + d1, a1 = d0 - d1, a2 = d2 + d3, a3 = d2 - d3;
      v[g][x] = a0 + a2;
      v[g + 1][x] = a1 + a3;
      v[g + 2][x] = a0 - a2;
      v[g + 3][x] = a1 - a3;
    }
  }
  // Then the horizontal ones, the last butterfly folded: |a + b| + |a - b| = 2 max(|a|, |b|).
  // Horizontal sequency 0 of every row is kept on the way, as flat predictions change it.
  int32_t iHalf = 0;
  for (int32_t i = 0; i < 64; ++i) {
    const int16_t* w = &v[0][0] + 4 * i;
    int16_t s0 = w[0] + w[1], s1 = w[0] - w[1], s2 = w[2] + w[3], s3 = w[2] - w[3];
    aCol_[i] = s0 + s2;
    s0 = s0 < 0 ? -s0 : s0;
    s1 = s1 < 0 ? -s1 : s1;
    s2 = s2 < 0 ? -s2 : s2;
    s3 = s3 < 0 ? -s3 : s3;
    iHalf += static_cast<int16_t>((s0 > s2 ? s0 : s2) + (s1 > s3 ? s1 : s3));
  }
  iHalfSum_ = iHalf;
  // And the whole of vertical sequency 0.
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t bx = 0; bx < 4; ++bx) {
      const int16_t* w = v[4 * by] + 4 * bx;
      int32_t aOut[4];
      Hadamard4(w[0], w[1], w[2], w[3], aOut);
      for (int32_t u = 0; u < 4; ++u) aRow_[by][4 * bx + u] = static_cast<int16_t>(aOut[u]);
    }
  }
  // The magnitudes the flat predictions exchange.
  int32_t iRows = 0, iCols = 0, iDcs = 0;
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t i = 0; i < 16; ++i) iRows += AbsDiff(aRow_[by][i], 0);
  }
  for (int32_t i = 0; i < 64; ++i) iCols += AbsDiff(aCol_[i], 0);
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t bx = 0; bx < 4; ++bx) iDcs += AbsDiff(aRow_[by][4 * bx], 0);
  }
  iRowSum_ = iRows;
  iColSum_ = iCols;
  iDcSum_ = iDcs;
}

// Each cost is the whole sum with the changed coefficients' magnitudes exchanged for their new
// ones; every such sum changes by an even amount (a block's coefficients share one parity), so
// the halving is exact.
int32_t FlatSatd16x16::Vertical(const uint8_t* pRow) const {
  // Four equal rows: the vertical transform leaves 4 t in sequency 0 only.
  int16_t aT[16];
  for (int32_t bx = 0; bx < 4; ++bx) {
    const uint8_t* t = pRow + 4 * bx;
    int32_t aOut[4];
    Hadamard4(4 * t[0], 4 * t[1], 4 * t[2], 4 * t[3], aOut);
    for (int32_t u = 0; u < 4; ++u) aT[4 * bx + u] = static_cast<int16_t>(aOut[u]);
  }
  int32_t iNew = 0;
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t i = 0; i < 16; ++i) iNew += AbsDiff(aRow_[by][i], aT[i]);
  }
  return iHalfSum_ + (iNew - iRowSum_) / 2;
}

int32_t FlatSatd16x16::Horizontal(const uint8_t* pColumn, int32_t iStride) const {
  // Four equal columns: 4 l in horizontal sequency 0 only.
  int16_t aL[64];
  for (int32_t by = 0; by < 4; ++by) {
    const uint8_t* l = pColumn + 4 * by * iStride;
    int32_t aOut[4];
    Hadamard4(4 * l[0], 4 * l[iStride], 4 * l[2 * iStride], 4 * l[3 * iStride], aOut);
    for (int32_t v = 0; v < 4; ++v) {
      for (int32_t bx = 0; bx < 4; ++bx) aL[4 * (4 * by + v) + bx] = static_cast<int16_t>(aOut[v]);
    }
  }
  int32_t iNew = 0;
  for (int32_t i = 0; i < 64; ++i) iNew += AbsDiff(aCol_[i], aL[i]);
  return iHalfSum_ + (iNew - iColSum_) / 2;
}

int32_t FlatSatd16x16::Dc(const uint8_t* pPred) const {
  // One value per block: 16 times it in the first coefficient only.
  int32_t iNew = 0;
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t bx = 0; bx < 4; ++bx) iNew += AbsDiff(aRow_[by][4 * bx], static_cast<int16_t>(16 * pPred[64 * by + 4 * bx]));
  }
  return iHalfSum_ + (iNew - iDcSum_) / 2;
}

int32_t FlatSatd16x16::DcValue(int32_t iValue) const {
  const int16_t iT = static_cast<int16_t>(16 * iValue);
  int32_t iNew = 0;
  for (int32_t by = 0; by < 4; ++by) {
    for (int32_t bx = 0; bx < 4; ++bx) iNew += AbsDiff(aRow_[by][4 * bx], iT);
  }
  return iHalfSum_ + (iNew - iDcSum_) / 2;
}

}  // namespace h264enc
