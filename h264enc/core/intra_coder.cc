#include "h264enc/core/intra_coder.h"

#include <new>
#include <string.h>

#include "h264enc/core/cavlc_writer.h"

namespace h264enc {

const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const int32_t kDequantScale[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                     {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

namespace {

const int32_t kQuantScale[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                   {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
const uint8_t kChromaQpTable[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
    34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

inline int32_t PosClass(int32_t iRaster) {
  const int32_t x = iRaster & 3;
  const int32_t y = iRaster >> 2;
  if ((x & 1) == 0 && (y & 1) == 0) return 0;
  if ((x & 1) == 1 && (y & 1) == 1) return 1;
  return 2;
}

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline int16_t Quant(int32_t c, int32_t iScale, int32_t iRound, int32_t iShift) {
  const int32_t a = c < 0 ? -c : c;
  const int32_t q = static_cast<int32_t>((static_cast<int64_t>(a) * iScale + iRound) >> iShift);
  const int32_t v = q > 32767 ? 32767 : q;
  return static_cast<int16_t>(c < 0 ? -v : v);
}

// 8x8-quadrant block index to the block's column and row.
inline int32_t BlkX(int32_t b) { return (b & 1) + ((b >> 1) & 2); }
inline int32_t BlkY(int32_t b) { return ((b >> 1) & 1) + ((b >> 2) & 2); }

constexpr int32_t kNzPerMb = 24;
constexpr int32_t kMaxMbBits = 3200;  // 16 luma (raster), 4 Cb, 4 Cr

int32_t PredictNc(const int8_t* pNz, int32_t iLeft, int32_t iTop) {
  (void)pNz;
  if (iLeft >= 0 && iTop >= 0) return (iLeft + iTop + 1) >> 1;
  if (iLeft >= 0) return iLeft;
  if (iTop >= 0) return iTop;
  return 0;
}

}  // namespace

int32_t ChromaQp(int32_t iQp, int32_t iOffset) {
  int32_t q = iQp + iOffset;
  q = q < 0 ? 0 : (q > 51 ? 51 : q);
  return kChromaQpTable[q];
}

int32_t Satd4x4(const uint8_t* pA, int32_t iStrideA, const uint8_t* pB, int32_t iStrideB) {
  int32_t d[16];
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) d[y * 4 + x] = pA[y * iStrideA + x] - pB[y * iStrideB + x];
  }
  int32_t t[16];
  for (int32_t y = 0; y < 4; ++y) {
    const int32_t* r = d + 4 * y;
    const int32_t s0 = r[0] + r[1], s1 = r[0] - r[1], s2 = r[2] + r[3], s3 = r[2] - r[3];
    t[4 * y + 0] = s0 + s2;
    t[4 * y + 1] = s1 + s3;
    t[4 * y + 2] = s0 - s2;
    t[4 * y + 3] = s1 - s3;
  }
  int32_t iSum = 0;
  for (int32_t x = 0; x < 4; ++x) {
    const int32_t s0 = t[x] + t[4 + x], s1 = t[x] - t[4 + x];
    const int32_t s2 = t[8 + x] + t[12 + x], s3 = t[8 + x] - t[12 + x];
    const int32_t v[4] = {s0 + s2, s1 + s3, s0 - s2, s1 - s3};
    for (int32_t k = 0; k < 4; ++k) iSum += v[k] < 0 ? -v[k] : v[k];
  }
  return (iSum + 1) >> 1;
}

void PredictIntra16x16(uint8_t* p, const uint8_t* pRec, int32_t s, int32_t iMode, bool bLeft,
                       bool bTop) {
  const uint8_t* pTop = pRec - s;
  if (iMode == 0) {
    for (int32_t y = 0; y < 16; ++y) memcpy(p + 16 * y, pTop, 16);
  } else if (iMode == 1) {
    for (int32_t y = 0; y < 16; ++y) memset(p + 16 * y, pRec[y * s - 1], 16);
  } else if (iMode == 2) {
    int32_t iSum = 0;
    int32_t v = 128;
    if (bLeft) for (int32_t y = 0; y < 16; ++y) iSum += pRec[y * s - 1];
    if (bTop) for (int32_t x = 0; x < 16; ++x) iSum += pTop[x];
    if (bLeft && bTop) v = (iSum + 16) >> 5;
    else if (bLeft || bTop) v = (iSum + 8) >> 4;
    memset(p, v, 256);
  } else {
    int32_t h = 0, vv = 0;
    for (int32_t i = 0; i < 8; ++i) {
      h += (i + 1) * (pTop[8 + i] - pTop[6 - i]);
      vv += (i + 1) * (pRec[(8 + i) * s - 1] - pRec[(6 - i) * s - 1]);
    }
    const int32_t a = 16 * (pRec[15 * s - 1] + pTop[15]);
    const int32_t b = (5 * h + 32) >> 6;
    const int32_t c = (5 * vv + 32) >> 6;
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) p[16 * y + x] = Clip255((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
  }
}

void PredictIntraChroma(uint8_t* p, const uint8_t* pRec, int32_t s, int32_t iMode, bool bLeft,
                        bool bTop) {
  const uint8_t* pTop = pRec - s;
  if (iMode == 0) {
    for (int32_t by = 0; by < 2; ++by) {
      for (int32_t bx = 0; bx < 2; ++bx) {
        int32_t iTopSum = 0, iLeftSum = 0;
        for (int32_t i = 0; i < 4; ++i) {
          iTopSum += bTop ? pTop[4 * bx + i] : 0;
          iLeftSum += bLeft ? pRec[(4 * by + i) * s - 1] : 0;
        }
        int32_t v = 128;
        const bool bDiag = bx == by;
        if (bDiag) {
          if (bTop && bLeft) v = (iTopSum + iLeftSum + 4) >> 3;
          else if (bTop) v = (iTopSum + 2) >> 2;
          else if (bLeft) v = (iLeftSum + 2) >> 2;
        } else if (bx == 1) {  // top right: the top row first
          if (bTop) v = (iTopSum + 2) >> 2;
          else if (bLeft) v = (iLeftSum + 2) >> 2;
        } else {  // bottom left: the left column first
          if (bLeft) v = (iLeftSum + 2) >> 2;
          else if (bTop) v = (iTopSum + 2) >> 2;
        }
        for (int32_t y = 0; y < 4; ++y) memset(p + 8 * (4 * by + y) + 4 * bx, v, 4);
      }
    }
  } else if (iMode == 1) {
    for (int32_t y = 0; y < 8; ++y) memset(p + 8 * y, pRec[y * s - 1], 8);
  } else if (iMode == 2) {
    for (int32_t y = 0; y < 8; ++y) memcpy(p + 8 * y, pTop, 8);
  } else {
    int32_t h = 0, vv = 0;
    for (int32_t i = 0; i < 4; ++i) {
      h += (i + 1) * (pTop[4 + i] - pTop[2 - i]);
      vv += (i + 1) * (pRec[(4 + i) * s - 1] - pRec[(2 - i) * s - 1]);
    }
    const int32_t a = 16 * (pRec[7 * s - 1] + pTop[7]);
    const int32_t b = (34 * h + 32) >> 6;
    const int32_t c = (34 * vv + 32) >> 6;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) p[8 * y + x] = Clip255((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
    }
  }
}

void ForwardDct4x4(int16_t aiCoeff[16], const uint8_t* pSrc, int32_t iSrcStride,
                   const uint8_t* pPred, int32_t iPredStride) {
  int32_t d[16];
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) d[4 * y + x] = pSrc[y * iSrcStride + x] - pPred[y * iPredStride + x];
  }
  int32_t t[16];
  for (int32_t y = 0; y < 4; ++y) {
    const int32_t* r = d + 4 * y;
    const int32_t s0 = r[0] + r[3], s3 = r[0] - r[3], s1 = r[1] + r[2], s2 = r[1] - r[2];
    t[4 * y + 0] = s0 + s1;
    t[4 * y + 2] = s0 - s1;
    t[4 * y + 1] = 2 * s3 + s2;
    t[4 * y + 3] = s3 - 2 * s2;
  }
  for (int32_t x = 0; x < 4; ++x) {
    const int32_t s0 = t[x] + t[12 + x], s3 = t[x] - t[12 + x];
    const int32_t s1 = t[4 + x] + t[8 + x], s2 = t[4 + x] - t[8 + x];
    aiCoeff[x] = static_cast<int16_t>(s0 + s1);
    aiCoeff[8 + x] = static_cast<int16_t>(s0 - s1);
    aiCoeff[4 + x] = static_cast<int16_t>(2 * s3 + s2);
    aiCoeff[12 + x] = static_cast<int16_t>(s3 - 2 * s2);
  }
}

void InverseDct4x4Add(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                      const int16_t aiCoeff[16]) {
  int32_t t[16];
  for (int32_t y = 0; y < 4; ++y) {
    const int16_t* d = aiCoeff + 4 * y;
    const int32_t e0 = d[0] + d[2], e1 = d[0] - d[2];
    const int32_t e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
    t[4 * y + 0] = e0 + e3;
    t[4 * y + 1] = e1 + e2;
    t[4 * y + 2] = e1 - e2;
    t[4 * y + 3] = e0 - e3;
  }
  for (int32_t x = 0; x < 4; ++x) {
    const int32_t e0 = t[x] + t[8 + x], e1 = t[x] - t[8 + x];
    const int32_t e2 = (t[4 + x] >> 1) - t[12 + x], e3 = t[4 + x] + (t[12 + x] >> 1);
    const int32_t r[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
    for (int32_t y = 0; y < 4; ++y) {
      pDst[y * iDstStride + x] = Clip255(pPred[y * iPredStride + x] + ((r[y] + 32) >> 6));
    }
  }
}

void ForwardHadamard4x4(int32_t a[16]) {
  int32_t t[16];
  for (int32_t y = 0; y < 4; ++y) {
    const int32_t* r = a + 4 * y;
    const int32_t s0 = r[0] + r[1], s1 = r[0] - r[1], s2 = r[2] + r[3], s3 = r[2] - r[3];
    t[4 * y + 0] = s0 + s2;
    t[4 * y + 1] = s0 - s2;
    t[4 * y + 2] = s1 - s3;
    t[4 * y + 3] = s1 + s3;
  }
  for (int32_t x = 0; x < 4; ++x) {
    const int32_t s0 = t[x] + t[4 + x], s1 = t[x] - t[4 + x];
    const int32_t s2 = t[8 + x] + t[12 + x], s3 = t[8 + x] - t[12 + x];
    a[x] = s0 + s2;
    a[4 + x] = s0 - s2;
    a[8 + x] = s1 - s3;
    a[12 + x] = s1 + s3;
  }
}

// The same matrix: its own inverse up to the scale.
void InverseHadamard4x4(int32_t a[16]) { ForwardHadamard4x4(a); }

namespace {

struct MbCoder {
  BitWriter* w;
  const IntraPlanes* p;
  int8_t* pNz;  // kNzPerMb per macroblock
  int32_t iChromaOffset;
  uint8_t aSrcY[256];
  uint8_t aSrcC[2][64];
  int64_t aiSse[3];
};

void LoadSource(MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const IntraPlanes& sP = *c->p;
  for (int32_t y = 0; y < 16; ++y) {
    memcpy(c->aSrcY + 16 * y, sP.pSrc[0] + (iMbY * 16 + y) * sP.iSrcStride[0] + iMbX * 16, 16);
  }
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t y = 0; y < 8; ++y) {
      memcpy(c->aSrcC[k] + 8 * y, sP.pSrc[1 + k] + (iMbY * 8 + y) * sP.iSrcStride[1 + k] + iMbX * 8, 8);
    }
  }
}

// Counts of a neighbouring block; -1 where it does not exist.
int32_t NeighbourNz(const MbCoder* c, int32_t iMbXY, int32_t iIndex, bool bExists) {
  return bExists ? c->pNz[iMbXY * kNzPerMb + iIndex] : -1;
}

// Codes one macroblock at iQp; 0 or kCavlcOverflow.
int32_t CodeMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp) {
  const IntraPlanes& sP = *c->p;
  BitWriter* w = c->w;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  const bool bLeft = iMbX > 0;
  const bool bTop = iMbY > 0;
  uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sP.iRecStride[0] + iMbX * 16;
  const int32_t sY = sP.iRecStride[0];

  // Luma mode by SATD.
  uint8_t aPred[256];
  uint8_t aBest[256];
  int32_t iBestMode = -1;
  int32_t iBestCost = 0;
  for (int32_t m = 0; m < 4; ++m) {
    if ((m == 0 && !bTop) || (m == 1 && !bLeft) || (m == 3 && !(bTop && bLeft))) continue;
    PredictIntra16x16(aPred, pRecY, sY, m, bLeft, bTop);
    int32_t iCost = 0;
    for (int32_t b = 0; b < 16; ++b) {
      const int32_t o = (b >> 2) * 64 + (b & 3) * 4;
      iCost += Satd4x4(c->aSrcY + o, 16, aPred + o, 16);
    }
    if (iBestMode < 0 || iCost < iBestCost) {
      iBestMode = m;
      iBestCost = iCost;
      memcpy(aBest, aPred, 256);
    }
  }

  const int32_t q6 = iQp / 6, r6 = iQp % 6;
  const int32_t iQBits = 15 + q6;
  const int32_t iRound = (1 << iQBits) / 3;
  int16_t aiCoef[16][16];  // raster block index
  int32_t aiDc[16];
  for (int32_t b = 0; b < 16; ++b) {
    const int32_t o = (b >> 2) * 64 + (b & 3) * 4;
    ForwardDct4x4(aiCoef[b], c->aSrcY + o, 16, aBest + o, 16);
    aiDc[b] = aiCoef[b][0];
  }
  ForwardHadamard4x4(aiDc);
  int16_t aiDcLevel[16];  // raster order of the DC matrix
  for (int32_t i = 0; i < 16; ++i) {
    aiDcLevel[i] = Quant(aiDc[i] >> 1, kQuantScale[r6][0], 2 * iRound, iQBits + 1);
  }
  int16_t aiAcLevel[16][16];  // raster block, raster position
  bool bAc = false;
  for (int32_t b = 0; b < 16; ++b) {
    aiAcLevel[b][0] = 0;
    for (int32_t i = 1; i < 16; ++i) {
      aiAcLevel[b][i] = Quant(aiCoef[b][i], kQuantScale[r6][PosClass(i)], iRound, iQBits);
      bAc = bAc || aiAcLevel[b][i] != 0;
    }
  }

  // Chroma: one mode for both planes.
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  const int32_t qc6 = iQpC / 6, rc6 = iQpC % 6;
  const int32_t iQBitsC = 15 + qc6;
  const int32_t iRoundC = (1 << iQBitsC) / 3;
  uint8_t* pRecC[2];
  int32_t sC[2];
  for (int32_t k = 0; k < 2; ++k) {
    sC[k] = sP.iRecStride[1 + k];
    pRecC[k] = sP.pRec[1 + k] + iMbY * 8 * sC[k] + iMbX * 8;
  }
  uint8_t aPredC[2][64];
  uint8_t aBestC[2][64];
  int32_t iBestC = -1;
  int32_t iBestCostC = 0;
  for (int32_t m = 0; m < 4; ++m) {
    if ((m == 1 && !bLeft) || (m == 2 && !bTop) || (m == 3 && !(bTop && bLeft))) continue;
    int32_t iCost = 0;
    for (int32_t k = 0; k < 2; ++k) {
      PredictIntraChroma(aPredC[k], pRecC[k], sC[k], m, bLeft, bTop);
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t o = (b >> 1) * 32 + (b & 1) * 4;
        iCost += Satd4x4(c->aSrcC[k] + o, 8, aPredC[k] + o, 8);
      }
    }
    if (iBestC < 0 || iCost < iBestCostC) {
      iBestC = m;
      iBestCostC = iCost;
      memcpy(aBestC, aPredC, sizeof(aBestC));
    }
  }
  int16_t aiCDcLevel[2][4];
  int16_t aiCAcLevel[2][4][16];
  bool bCDc = false, bCAc = false;
  for (int32_t k = 0; k < 2; ++k) {
    int16_t aiC[4][16];
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t o = (b >> 1) * 32 + (b & 1) * 4;
      ForwardDct4x4(aiC[b], c->aSrcC[k] + o, 8, aBestC[k] + o, 8);
    }
    const int32_t d0 = aiC[0][0], d1 = aiC[1][0], d2 = aiC[2][0], d3 = aiC[3][0];
    const int32_t f[4] = {d0 + d1 + d2 + d3, d0 - d1 + d2 - d3, d0 + d1 - d2 - d3, d0 - d1 - d2 + d3};
    for (int32_t i = 0; i < 4; ++i) {
      aiCDcLevel[k][i] = Quant(f[i], kQuantScale[rc6][0], 2 * iRoundC, iQBitsC + 1);
      bCDc = bCDc || aiCDcLevel[k][i] != 0;
    }
    for (int32_t b = 0; b < 4; ++b) {
      aiCAcLevel[k][b][0] = 0;
      for (int32_t i = 1; i < 16; ++i) {
        aiCAcLevel[k][b][i] = Quant(aiC[b][i], kQuantScale[rc6][PosClass(i)], iRoundC, iQBitsC);
        bCAc = bCAc || aiCAcLevel[k][b][i] != 0;
      }
    }
  }
  const int32_t iCbpC = bCAc ? 2 : (bCDc ? 1 : 0);
  const int32_t iCbpL = bAc ? 15 : 0;

  // Syntax.
  WriteUe(w, static_cast<uint32_t>(1 + iBestMode + 4 * iCbpC + (iCbpL != 0 ? 12 : 0)));
  WriteUe(w, static_cast<uint32_t>(iBestC));
  WriteSe(w, iQp - iPrevQp);
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  for (int32_t b = 0; b < 16; ++b) {
    int16_t aiScan[16];
    for (int32_t i = 0; i < 15; ++i) aiScan[i] = aiAcLevel[b][kZigzag4x4[i + 1]];
    pNz[b] = static_cast<int8_t>(iCbpL != 0 ? CountNonZero(aiScan, 15) : 0);
  }
  const int32_t iLeftMb = iMbXY - 1;
  const int32_t iTopMb = iMbXY - sP.iMbWidth;
  auto LumaNc = [&](int32_t bx, int32_t by) {
    const int32_t l = bx > 0 ? pNz[by * 4 + bx - 1] : NeighbourNz(c, iLeftMb, by * 4 + 3, bLeft);
    const int32_t t = by > 0 ? pNz[(by - 1) * 4 + bx] : NeighbourNz(c, iTopMb, 12 + bx, bTop);
    return PredictNc(pNz, l, t);
  };
  {
    int16_t aiScan[16];
    for (int32_t i = 0; i < 16; ++i) aiScan[i] = aiDcLevel[kZigzag4x4[i]];
    if (WriteResidualBlockCavlc(w, aiScan, 16, LumaNc(0, 0)) != 0) return kCavlcOverflow;
  }
  if (iCbpL != 0) {
    for (int32_t q = 0; q < 16; ++q) {
      const int32_t bx = BlkX(q), by = BlkY(q);
      int16_t aiScan[16];
      for (int32_t i = 0; i < 15; ++i) aiScan[i] = aiAcLevel[by * 4 + bx][kZigzag4x4[i + 1]];
      if (WriteResidualBlockCavlc(w, aiScan, 15, LumaNc(bx, by)) != 0) return kCavlcOverflow;
    }
  }
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t b = 0; b < 4; ++b) {
      int16_t aiScan[16];
      for (int32_t i = 0; i < 15; ++i) aiScan[i] = aiCAcLevel[k][b][kZigzag4x4[i + 1]];
      pNz[16 + 4 * k + b] = static_cast<int8_t>(iCbpC == 2 ? CountNonZero(aiScan, 15) : 0);
    }
  }
  if (iCbpC != 0) {
    for (int32_t k = 0; k < 2; ++k) {
      if (WriteResidualBlockCavlc(w, aiCDcLevel[k], 4, -1) != 0) return kCavlcOverflow;
    }
  }
  if (iCbpC == 2) {
    for (int32_t k = 0; k < 2; ++k) {
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t bx = b & 1, by = b >> 1;
        const int32_t iBase = 16 + 4 * k;
        const int32_t l = bx > 0 ? pNz[iBase + b - 1] : NeighbourNz(c, iLeftMb, iBase + b + 1, bLeft);
        const int32_t t = by > 0 ? pNz[iBase + b - 2] : NeighbourNz(c, iTopMb, iBase + b + 2, bTop);
        int16_t aiScan[16];
        for (int32_t i = 0; i < 15; ++i) aiScan[i] = aiCAcLevel[k][b][kZigzag4x4[i + 1]];
        if (WriteResidualBlockCavlc(w, aiScan, 15, PredictNc(pNz, l, t)) != 0) return kCavlcOverflow;
      }
    }
  }

  // Reconstruction as the decoder rebuilds it.
  int32_t aiF[16];
  for (int32_t i = 0; i < 16; ++i) aiF[i] = aiDcLevel[i];
  InverseHadamard4x4(aiF);
  const int32_t iDcScale = 16 * kDequantScale[r6][0];
  for (int32_t b = 0; b < 16; ++b) {
    int16_t aiD[16];
    const int32_t f = aiF[b];
    aiD[0] = static_cast<int16_t>(iQp >= 36 ? (f * iDcScale) << (q6 - 6)
                                            : (f * iDcScale + (1 << (5 - q6))) >> (6 - q6));
    for (int32_t i = 1; i < 16; ++i) {
      aiD[i] = static_cast<int16_t>((aiAcLevel[b][i] * kDequantScale[r6][PosClass(i)]) << q6);
    }
    const int32_t o = (b >> 2) * 4 * sY + (b & 3) * 4;
    InverseDct4x4Add(pRecY + o, sY, aBest + (b >> 2) * 64 + (b & 3) * 4, 16, aiD);
  }
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t* d = nullptr;
    int32_t c4[4] = {aiCDcLevel[k][0], aiCDcLevel[k][1], aiCDcLevel[k][2], aiCDcLevel[k][3]};
    d = c4;
    const int32_t f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3],
                          d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3]};
    for (int32_t b = 0; b < 4; ++b) {
      int16_t aiD[16];
      aiD[0] = static_cast<int16_t>(((f[b] * 16 * kDequantScale[rc6][0]) << qc6) >> 5);
      for (int32_t i = 1; i < 16; ++i) {
        const int32_t l = iCbpC == 2 ? aiCAcLevel[k][b][i] : 0;
        aiD[i] = static_cast<int16_t>((l * kDequantScale[rc6][PosClass(i)]) << qc6);
      }
      const int32_t o = (b >> 1) * 4 * sC[k] + (b & 1) * 4;
      InverseDct4x4Add(pRecC[k] + o, sC[k], aBestC[k] + (b >> 1) * 32 + (b & 1) * 4, 8, aiD);
    }
  }
  return 0;
}

void AddSse(MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const IntraPlanes& sP = *c->p;
  const uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sP.iRecStride[0] + iMbX * 16;
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const int32_t d = c->aSrcY[16 * y + x] - pRecY[y * sP.iRecStride[0] + x];
      c->aiSse[0] += d * d;
    }
  }
  for (int32_t k = 0; k < 2; ++k) {
    const uint8_t* pRec = sP.pRec[1 + k] + iMbY * 8 * sP.iRecStride[1 + k] + iMbX * 8;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const int32_t d = c->aSrcC[k][8 * y + x] - pRec[y * sP.iRecStride[1 + k] + x];
        c->aiSse[1 + k] += d * d;
      }
    }
  }
}

}  // namespace

int32_t EncodeIntraSliceDataSse(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                                int32_t iChromaQpOffset, int64_t* pQpSum, int64_t aiSse[3]) {
  const int32_t n = sPlanes.iMbWidth * sPlanes.iMbHeight;
  MbCoder* c = new (std::nothrow) MbCoder();
  int8_t* pNz = new (std::nothrow) int8_t[static_cast<size_t>(n) * kNzPerMb];
  if (c == nullptr || pNz == nullptr) {
    delete c;
    delete[] pNz;
    return 1;
  }
  c->w = pWriter;
  c->p = &sPlanes;
  c->pNz = pNz;
  c->iChromaOffset = iChromaQpOffset;
  int64_t iQpSum = 0;
  int32_t iRet = 0;
  int32_t iRunningQp = iQp;
  for (int32_t m = 0; m < n && iRet == 0; ++m) {
    const int32_t iMbX = m % sPlanes.iMbWidth, iMbY = m / sPlanes.iMbWidth;
    LoadSource(c, iMbX, iMbY);
    int32_t q = iQp;
    for (;;) {
      const BitWriter sSaved = *pWriter;
      int32_t r = CodeMb(c, iMbX, iMbY, q, iRunningQp);
      const int64_t iLeft = static_cast<int64_t>(pWriter->pEnd - pWriter->pStart) * 8 - BitPosition(pWriter);
      // A macroblock above 3200 bits is not legal, and the buffers are sized for that bound.
      const int32_t iMbBits = BitPosition(pWriter) - BitPosition(&sSaved);
      if (r == 0 && (BitWriterOverflowed(pWriter) || iLeft < 801 * 8 || iMbBits > kMaxMbBits)) {
        r = kCavlcOverflow;
      }
      if (r == 0) break;
      *pWriter = sSaved;
      if (q > 49) {
        iRet = kCavlcOverflow;
        break;
      }
      q = q + 2 > 51 ? 51 : q + 2;
    }
    if (iRet != 0) break;
    iQpSum += q;
    iRunningQp = q;
    AddSse(c, iMbX, iMbY);
  }
  if (pQpSum != nullptr) *pQpSum = iQpSum;
  if (aiSse != nullptr) memcpy(aiSse, c->aiSse, sizeof(c->aiSse));
  delete c;
  delete[] pNz;
  return iRet;
}

int32_t EncodeIntraSliceData(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                             int32_t iChromaQpOffset, int64_t* pQpSum) {
  return EncodeIntraSliceDataSse(pWriter, sPlanes, iQp, iChromaQpOffset, pQpSum, nullptr);
}

}  // namespace h264enc
