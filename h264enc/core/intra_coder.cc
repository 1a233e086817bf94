#include "h264enc/core/intra_coder.h"

#include <new>
#include <string.h>

#include "h264enc/analysis/trellis_quant.h"
#include "h264enc/core/cabac_writer.h"
#include "h264enc/core/cavlc_writer.h"
#include "h264enc/core/mv_pred.h"
#include "h264enc/core/transform_skip.h"
#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/pixel_kernels.h"
#include "h264enc/dsp/transform8x8.h"

namespace h264enc {

const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const int32_t kDequantScale[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                     {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

const int32_t kQuantScale[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                   {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};

const int32_t kModeDecisionLambda[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,
                                         2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8,  9,  10, 11, 13, 14,
                                         16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

int16_t Quant(int32_t c, int32_t iScale, int32_t iRound, int32_t iShift) {
  const int32_t a = c < 0 ? -c : c;
  const int32_t q = static_cast<int32_t>((static_cast<int64_t>(a) * iScale + iRound) >> iShift);
  const int32_t v = q > 32767 ? 32767 : q;
  return static_cast<int16_t>(c < 0 ? -v : v);
}

void ChromaDc2x2(const int32_t aiIn[4], int32_t aiOut[4]) {
  const int32_t c0 = aiIn[0], c1 = aiIn[1], c2 = aiIn[2], c3 = aiIn[3];
  aiOut[0] = c0 + c1 + c2 + c3;
  aiOut[1] = c0 - c1 + c2 - c3;
  aiOut[2] = c0 + c1 - c2 - c3;
  aiOut[3] = c0 - c1 - c2 + c3;
}

namespace {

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

void PredictIntra4x4(uint8_t* p, const uint8_t* pRec, int32_t s, int32_t iMode, bool bLeft,
                     bool bTop, bool bTopRight, bool bTopLeft) {
  // t[0] is the corner, t[1..8] the row above; l[0] the corner, l[1..4] the column to the left.
  int32_t t[9] = {128, 128, 128, 128, 128, 128, 128, 128, 128};
  int32_t l[5] = {128, 128, 128, 128, 128};
  if (bTop) {
    for (int32_t x = 0; x < 4; ++x) t[1 + x] = pRec[x - s];
    for (int32_t x = 4; x < 8; ++x) t[1 + x] = bTopRight ? pRec[x - s] : t[4];
  }
  if (bLeft) {
    for (int32_t y = 0; y < 4; ++y) l[1 + y] = pRec[y * s - 1];
  }
  // The corner is read only when its macroblock is in the slice: another slice may be coding it.
  if (bLeft && bTop && bTopLeft) t[0] = l[0] = pRec[-s - 1];
  auto T = [&](int32_t x) { return t[1 + x]; };  // x = -1..7
  auto L = [&](int32_t y) { return l[1 + y]; };  // y = -1..3
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      int32_t v = 128;
      switch (iMode) {
        case 0:
          v = T(x);
          break;
        case 1:
          v = L(y);
          break;
        case 2: {
          int32_t iSumT = T(0) + T(1) + T(2) + T(3), iSumL = L(0) + L(1) + L(2) + L(3);
          if (bLeft && bTop) v = (iSumT + iSumL + 4) >> 3;
          else if (bLeft) v = (iSumL + 2) >> 2;
          else if (bTop) v = (iSumT + 2) >> 2;
          break;
        }
        case 3:
          v = x == 3 && y == 3 ? (T(6) + 3 * T(7) + 2) >> 2
                               : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
          break;
        case 4:
          if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
          else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
          else v = (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
          break;
        case 5: {
          const int32_t z = 2 * x - y;
          if (z >= 0 && (z & 1) == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
          else if (z >= 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
          else v = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
          break;
        }
        case 6: {
          const int32_t z = 2 * y - x;
          if (z >= 0 && (z & 1) == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
          else if (z >= 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
          else v = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
          break;
        }
        case 7:
          v = (y & 1) == 0 ? (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1
                           : (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
          break;
        default: {
          const int32_t z = x + 2 * y;
          if (z > 5) v = L(3);
          else if (z == 5) v = (L(2) + 3 * L(3) + 2) >> 2;
          else if ((z & 1) == 0) v = (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
          else v = (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
          break;
        }
      }
      p[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

namespace {

const int32_t (&kLambda)[52] = kModeDecisionLambda;

// coded_block_pattern code numbers of intra 4x4 macroblocks, by pattern (chroma << 4 | luma).
const uint8_t kIntraCbpCode[48] = {3,  29, 30, 17, 31, 18, 37, 8,  32, 38, 19, 9,  20, 10, 11, 2,
                                   16, 33, 34, 21, 35, 22, 39, 4,  36, 40, 23, 5,  24, 6,  7,  1,
                                   41, 42, 43, 25, 44, 26, 46, 12, 45, 47, 27, 13, 28, 14, 15, 0};

// Intra 4x4 modes tried for a block's neighbours (bit 0 left, 1 top, 2 top-left, 3 top-right).
int32_t Intra4x4Candidates(int32_t iAvail, int32_t aiModes[9]) {
  static const int32_t kAll[9] = {2, 1, 0, 8, 3, 7, 4, 5, 6};
  const bool l = (iAvail & 1) != 0, t = (iAvail & 2) != 0, tl = (iAvail & 4) != 0, tr = (iAvail & 8) != 0;
  int32_t n = 0;
  for (int32_t m : kAll) {
    bool bUse = false;
    switch (m) {
      case 2: bUse = true; break;
      case 1: case 8: bUse = l; break;
      case 0: bUse = t; break;
      case 3: case 7: bUse = t && tr; break;
      default: bUse = l && t && tl; break;  // 4, 5, 6
    }
    if (bUse) aiModes[n++] = m;
  }
  return n;
}

struct MbCoder {
  int32_t iSliceType;  // 0 P, 2 I
  int32_t iFirstMb;    // of the slice: macroblocks before it are not neighbours
  int32_t iSkipRun;    // skipped macroblocks not yet written
  MbMotion* pMotion;   // per macroblock
  int32_t* pSadCost;   // whole-sample cost per macroblock, for the next searches' early stop
  MvCache sCache;
  BitWriter* w;
  const IntraPlanes* p;
  int8_t* pNz;     // kNzPerMb per macroblock
  int8_t* pModes;  // 16 intra 4x4 modes per macroblock, raster; 2 for other macroblock types
  int32_t iChromaOffset;
  uint8_t aSrcY[256];
  uint8_t aSrcC[2][64];
  int64_t aiSse[3];
  // CABAC slices: the coder, the neighbour records and the last mb_qp_delta written.
  CabacEncoder* pCabac;  // null for CAVLC
  CabacMbState* pCabacMbs;
  int32_t iLastQpDelta;
  bool bTransform8x8Pps;  // the PPS allows the 8x8 transform: the flag is coded
  bool bMb8x8;            // the macroblock just coded uses the 8x8 transform
  bool bTrellis;          // CABAC only: inter luma levels by rate-distortion search
  bool bTrellisISlice;    // and the intra 4x4 blocks of I slices
  bool bTrellisIntraScreen;
  int32_t iUsageType;     // 0 camera, 1 screen content
  bool bIbc;              // intra block copy syntax and search
  // Coded 4x4 luma blocks of the macroblock being written that chose each form: 0 transformed,
  // 1 transform skip (macroblocks that may skip transforms only).
  uint32_t auiMbCodedBlocks[2];
  // The sub-sample refinements' candidate buffers.
  uint8_t aInterPredMe[2560];
  RefineScratch sRefine;
};

template <class F>
int32_t TrialBits(CabacEncoder* e, F fWrite) {
  return CabacTrialBits(e, fWrite, true);
}

int32_t Ssd4x4(const uint8_t* pA, int32_t iStrideA, const uint8_t* pB, int32_t iStrideB) {
  int32_t iSsd = 0;
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const int32_t d = pA[y * iStrideA + x] - pB[y * iStrideB + x];
      iSsd += d * d;
    }
  }
  return iSsd;
}

// The rate weight of a block's form choice: floor(lambda^2 / 2) per bit.
int64_t FormRateWeight(int32_t iQp) {
  const int64_t l = kLambda[iQp < 0 ? 0 : (iQp > 51 ? 51 : iQp)];
  return l * l / 2;
}

// Run-weighted cost of a 4x4 block whose levels are at most 1 in magnitude.
int32_t SingleCoeffCost4x4(const int16_t aiScan[16]) {
  int32_t iCost = 0;
  int32_t i = 15;
  while (i >= 0 && aiScan[i] == 0) --i;
  while (i >= 0) {
    int32_t iRun = 0;
    --i;
    while (i >= 0 && aiScan[i] == 0) {
      ++iRun;
      --i;
    }
    iCost += iRun == 0 ? 3 : (iRun <= 2 ? 2 : (iRun <= 5 ? 1 : 0));
  }
  return iCost;
}

// The trellis search over a 4x4 luma block (raster coefficients and plain levels) at the
// slice coder's current states.
void TrellisLuma4x4(const MbCoder* c, const int16_t aiCoeff[16], int16_t aiLevel[16], int32_t iQp, bool bIntra) {
  int32_t aiRecon[16];
  for (int32_t i = 0; i < 16; ++i) {
    aiRecon[i] = static_cast<int32_t>((256ll << (15 + iQp / 6)) / kQuantScale[iQp % 6][PosClass(i)]);
  }
  TrellisBlock b;
  b.pStates = c->pCabac->aState;
  b.pCoeff = aiCoeff;
  b.pLevel = aiLevel;
  b.pRecon = aiRecon;
  b.pWeight = kTrellisWeight4x4;
  b.pScan = kZigzag4x4;
  b.iCat = kCatLuma4x4;
  b.iCount = 16;
  b.iFirst = 0;
  b.iLambda2 = kTrellisLambda2[bIntra ? 1 : 0][iQp];
  b.bChromaDc = false;
  TrellisQuantBlock(b);
}

// One block through the search with the plain quantiser's scales: position i's value x
// quantises as x * pScale[i] / 2^iShift.
void TrellisBlock4(const MbCoder* c, int32_t iCat, const int16_t* pCoeff, int16_t* pLevel, const uint8_t* pScan,
                   int32_t iFirst, int32_t iCount, const int32_t* pScale, int32_t iShift, const uint16_t* pWeight,
                   bool bIntra, int32_t iQp) {
  int32_t aiRecon[16];
  for (int32_t i = 0; i < 16; ++i) aiRecon[i] = static_cast<int32_t>((256ll << iShift) / pScale[i]);
  TrellisBlock b;
  b.pStates = c->pCabac->aState;
  b.pCoeff = pCoeff;
  b.pLevel = pLevel;
  b.pRecon = aiRecon;
  b.pWeight = pWeight;
  b.pScan = pScan;
  b.iCat = iCat;
  b.iCount = iCount;
  b.iFirst = iFirst;
  b.iLambda2 = kTrellisLambda2[bIntra ? 1 : 0][iQp];
  b.bChromaDc = iCat == kCatChromaDc;
  TrellisQuantBlock(b);
}

const uint16_t kFlatWeight[16] = {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
const uint8_t kChromaDcScan[4] = {0, 1, 2, 3};

// Trellis conditions: intra luma (T), chroma DC (C1) and chroma AC (C2).
bool TrellisIntraLuma(const MbCoder* c) {
  return c->pCabac != nullptr && ((c->bTrellisISlice && c->iSliceType == 2) || (c->bTrellisIntraScreen && c->iUsageType == 1));
}
bool TrellisChromaAc(const MbCoder* c) {
  return c->pCabac != nullptr && ((c->bTrellisISlice && c->iSliceType == 2) || (c->bTrellis && c->iUsageType == 0));
}
bool TrellisChromaDc(const MbCoder* c) {
  return c->pCabac != nullptr && ((c->bTrellisISlice && c->iSliceType == 2) ||
                                  (c->bTrellis && c->iUsageType == 0 && c->p->iMbWidth * 16 <= 1279));
}

// The search over one chroma plane's DC (the 2x2 transform values f) and AC levels.
void TrellisChromaPlane(const MbCoder* c, const int16_t aiC[4][16], const int32_t f[4], int16_t aiDc[4],
                        int16_t aiAc[4][16], int32_t iQpC, bool bIntra) {
  const int32_t q6 = iQpC / 6, r6 = iQpC % 6;
  if (TrellisChromaDc(c)) {
    const int16_t aiF[4] = {static_cast<int16_t>(f[0]), static_cast<int16_t>(f[1]), static_cast<int16_t>(f[2]),
                            static_cast<int16_t>(f[3])};
    int32_t aiScale[16];
    for (int32_t& v : aiScale) v = kQuantScale[r6][0];
    TrellisBlock4(c, kCatChromaDc, aiF, aiDc, kChromaDcScan, 0, 4, aiScale, 16 + q6, kFlatWeight, bIntra, iQpC);
  }
  if (TrellisChromaAc(c)) {
    int32_t aiScale[16];
    for (int32_t i = 0; i < 16; ++i) aiScale[i] = kQuantScale[r6][PosClass(i)];
    for (int32_t b = 0; b < 4; ++b) {
      TrellisBlock4(c, kCatChromaAc, aiC[b], aiAc[b], kZigzag4x4, 1, 15, aiScale, 15 + q6, kTrellisWeight4x4, bIntra,
                    iQpC);
    }
  }
}

void TrellisLuma8x8(const MbCoder* c, const int16_t aiCoeff[64], int16_t aiLevel[64], int32_t iQp) {
  int32_t aiRecon[64];
  for (int32_t i = 0; i < 64; ++i) aiRecon[i] = static_cast<int32_t>((256ll << 16) / QuantMf8x8(iQp, i));
  TrellisBlock b;
  b.pStates = c->pCabac->aState;
  b.pCoeff = aiCoeff;
  b.pLevel = aiLevel;
  b.pRecon = aiRecon;
  b.pWeight = TrellisWeight8x8();
  b.pScan = Zigzag8x8();
  b.iCat = kCatLuma8x8;
  b.iCount = 64;
  b.iFirst = 0;
  b.iLambda2 = kTrellisLambda2[0][iQp];
  b.bChromaDc = false;
  TrellisQuantBlock(b);
}

// Neighbours inside the slice. Slices are runs in raster order, so a neighbour belongs to the
// slice exactly when it does not come before the slice's first macroblock.
bool LeftAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbX > 0 && iMbY * c->p->iMbWidth + iMbX - 1 >= c->iFirstMb;
}
bool TopAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbY > 0 && (iMbY - 1) * c->p->iMbWidth + iMbX >= c->iFirstMb;
}
bool TopLeftAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbX > 0 && iMbY > 0 && (iMbY - 1) * c->p->iMbWidth + iMbX - 1 >= c->iFirstMb;
}
bool TopRightAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbY > 0 && iMbX + 1 < c->p->iMbWidth && (iMbY - 1) * c->p->iMbWidth + iMbX + 1 >= c->iFirstMb;
}

CabacNeighbours CabacNb(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const int32_t w = c->p->iMbWidth;
  const int32_t m = iMbY * w + iMbX;
  CabacNeighbours n = {nullptr, nullptr, nullptr, nullptr};
  if (LeftAvail(c, iMbX, iMbY)) {
    n.pLeft = &c->pCabacMbs[m - 1];
    n.pLeftNz = c->pNz + (m - 1) * kNzPerMb;
  }
  if (TopAvail(c, iMbX, iMbY)) {
    n.pTop = &c->pCabacMbs[m - w];
    n.pTopNz = c->pNz + (m - w) * kNzPerMb;
  }
  return n;
}

// mb_qp_delta and the residual blocks of a CABAC macroblock; pLuma holds the 16 scanned 4x4
// blocks (raster), AC blocks in their first 15 values.
void WriteResidualMbCabac(MbCoder* c, const CabacNeighbours& n, bool bIntra, bool bI16x16,
                          const int16_t* pLumaDc, const int16_t pLuma[16][16], int32_t iCbpL,
                          const int16_t pChromaDc[2][4], const int16_t pChromaAc[2][4][16],
                          int32_t iCbpC, int32_t iQpDelta, const int8_t* pNz,
                          const int16_t (*pLuma8)[64] = nullptr, const uint8_t* pTs = nullptr) {
  CabacEncoder* e = c->pCabac;
  WriteQpDeltaCabac(e, iQpDelta, c->iLastQpDelta != 0 ? 1 : 0);
  c->iLastQpDelta = iQpDelta;
  if (bI16x16) {
    WriteResidualCabac(e, kCatLumaDc, CodedBlockFlagContext(n, bIntra, kCatLumaDc, 0, pNz), pLumaDc, 16);
  }
  for (int32_t q = 0; q < 4 && pLuma8 != nullptr; ++q) {
    if ((iCbpL & (1 << q)) != 0) WriteResidualCabac(e, kCatLuma8x8, 0, pLuma8[q], 64);
  }
  for (int32_t q = 0; q < 16 && pLuma8 == nullptr; ++q) {
    if ((iCbpL & (1 << (q >> 2))) == 0) continue;
    const int32_t r = BlkY(q) * 4 + BlkX(q);
    const int32_t iCat = bI16x16 ? kCatLumaAc : kCatLuma4x4;
    const int32_t iCbfCtx = CodedBlockFlagContext(n, bIntra, iCat, r, pNz);
    if (c->bIbc && iCat == kCatLuma4x4) {
      // Blocks that may skip the transform: the flag follows coded_block_flag.
      const bool bTs = pTs != nullptr && pTs[r] != 0;
      if (bTs) {
        WriteResidualTsCabac(e, iCbfCtx, true, pLuma[r]);
      } else {
        WriteResidualCabac(e, iCat, iCbfCtx, pLuma[r], 16, true);
      }
      if (pNz[r] != 0) ++c->auiMbCodedBlocks[bTs ? 1 : 0];
      continue;
    }
    WriteResidualCabac(e, iCat, iCbfCtx, pLuma[r], bI16x16 ? 15 : 16);
  }
  if (iCbpC == 0) return;
  for (int32_t k = 0; k < 2; ++k) {
    WriteResidualCabac(e, kCatChromaDc, CodedBlockFlagContext(n, bIntra, kCatChromaDc, k, pNz), pChromaDc[k], 4);
  }
  if (iCbpC != 2) return;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t b = 0; b < 4; ++b) {
      WriteResidualCabac(e, kCatChromaAc, CodedBlockFlagContext(n, bIntra, kCatChromaAc, 4 * k + b, pNz),
                         pChromaAc[k][b], 15);
    }
  }
}

// The neighbour record of a coded macroblock; the vector differences are filled by the writers.
void SetCabacState(CabacMbState* s, uint8_t uiKind, int32_t iCbpL, int32_t iCbpC, int32_t iChromaMode,
                   bool bLumaDc, const int16_t pChromaDc[2][4]) {
  s->uiKind = uiKind;
  s->uiCbp = static_cast<uint8_t>(iCbpL | (iCbpC << 4));
  s->uiChromaMode = static_cast<uint8_t>(iChromaMode);
  s->uiDcCoded = static_cast<uint8_t>(bLumaDc ? 1 : 0);
  if (iCbpC != 0 && pChromaDc != nullptr) {
    for (int32_t k = 0; k < 2; ++k) {
      const int16_t* d = pChromaDc[k];
      if ((d[0] | d[1] | d[2] | d[3]) != 0) s->uiDcCoded = static_cast<uint8_t>(s->uiDcCoded | (2 << k));
    }
  }
  s->bTransform8x8 = 0;
  for (int8_t& r : s->aiRef) r = uiKind == kCabacMbInter ? 0 : -1;
}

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
// *pQpCarried tells whether the macroblock wrote mb_qp_delta (and so set the running QP).
int32_t CodeMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp,
               bool* pQpCarried) {
  const IntraPlanes& sP = *c->p;
  BitWriter* w = c->w;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  const bool bLeft = LeftAvail(c, iMbX, iMbY);
  const bool bTop = TopAvail(c, iMbX, iMbY);
  const bool bTopLeft = TopLeftAvail(c, iMbX, iMbY);
  const bool bTopRight = TopRightAvail(c, iMbX, iMbY);
  uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sP.iRecStride[0] + iMbX * 16;
  const int32_t sY = sP.iRecStride[0];

  // Luma mode by SATD.
  uint8_t aPred[256];
  uint8_t aBest[256];
  int32_t iBestMode = -1;
  int32_t iBestCost = 0;
  for (int32_t m = 0; m < 4; ++m) {
    if ((m == 0 && !bTop) || (m == 1 && !bLeft) || (m == 3 && !(bTop && bLeft && bTopLeft))) continue;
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

  // Intra 4x4, block by block against the 16x16 cost; each block is reconstructed before the
  // next is predicted, and the search gives up once it cannot win.
  const int32_t iLambda = kLambda[iQp];
  static const int32_t k16x16Bits[4] = {1, 3, 3, 5};
  const int32_t iCost16 = iBestCost + iLambda * k16x16Bits[iBestMode];
  int8_t* pModes = c->pModes + iMbXY * 16;
  int16_t aiI4Level[16][16];  // raster block, raster position
  int32_t aiPredMode[16];
  // With block copies every block is coded both ways and keeps the cheaper form (SSD plus the
  // weighted CABAC bits of its residual); later blocks predict from the form kept.
  const bool bTwoForms = c->bIbc && c->pCabac != nullptr;
  uint8_t abI4Ts[16] = {};
  int16_t aiI4TsScan[16][16];  // raster block, coding order
  int8_t* pNzCur = c->pNz + iMbXY * kNzPerMb;
  CabacNeighbours sNbForms = {nullptr, nullptr, nullptr, nullptr};
  if (bTwoForms) sNbForms = CabacNb(c, iMbX, iMbY);
  bool bI4 = true;
  int32_t iSum4 = 24 * iLambda;
  for (int32_t q = 0; q < 16 && bI4; ++q) {
    const int32_t bx = BlkX(q), by = BlkY(q), r = by * 4 + bx;
    const bool l = bx > 0 || bLeft, t = by > 0 || bTop;
    bool tr = false;
    if (by == 0) {
      tr = bx < 3 ? bTop : bTopRight;
    } else {
      tr = bx < 3 && q != 3 && q != 11;  // their top-right blocks come later
    }
    const bool tl = bx > 0 && by > 0 ? true : (bx > 0 ? bTop : (by > 0 ? bLeft : bTopLeft));
    const int32_t iAvail = (l ? 1 : 0) | (t ? 2 : 0) | (l && t && tl ? 4 : 0) | (tr ? 8 : 0);
    const int32_t a = bx > 0 ? pModes[r - 1] : (bLeft ? c->pModes[(iMbXY - 1) * 16 + by * 4 + 3] : -1);
    const int32_t b = by > 0 ? pModes[r - 4] : (bTop ? c->pModes[(iMbXY - sP.iMbWidth) * 16 + 12 + bx] : -1);
    const int32_t iPm = a < 0 || b < 0 ? 2 : (a < b ? a : b);
    uint8_t* pB = pRecY + by * 4 * sY + bx * 4;
    const uint8_t* pS = c->aSrcY + by * 64 + bx * 4;
    int32_t aiModes[9];
    const int32_t n = Intra4x4Candidates(iAvail, aiModes);
    uint8_t aP4[16], aBestP4[16];
    int32_t iBest4 = -1, iBestCost4 = 0;
    for (int32_t k = 0; k < n; ++k) {
      PredictIntra4x4(aP4, pB, sY, aiModes[k], l, t, tr, tl);
      const int32_t iCost = Satd4x4(pS, 16, aP4, 4) + (aiModes[k] == iPm ? iLambda : 4 * iLambda);
      if (iBest4 < 0 || iCost < iBestCost4) {
        iBest4 = aiModes[k];
        iBestCost4 = iCost;
        memcpy(aBestP4, aP4, 16);
      }
    }
    iSum4 += iBestCost4;
    if (iSum4 >= iCost16) {
      bI4 = false;
      break;
    }
    pModes[r] = static_cast<int8_t>(iBest4);
    aiPredMode[r] = iPm;
    int16_t aiC[16], aiD[16];
    ForwardDct4x4(aiC, pS, 16, aBestP4, 4);
    for (int32_t i = 0; i < 16; ++i) aiI4Level[r][i] = Quant(aiC[i], kQuantScale[r6][PosClass(i)], iRound, iQBits);
    if (TrellisIntraLuma(c)) TrellisLuma4x4(c, aiC, aiI4Level[r], iQp, true);
    for (int32_t i = 0; i < 16; ++i) {
      aiD[i] = static_cast<int16_t>(aiI4Level[r][i] * kDequantScale[r6][PosClass(i)] * (1 << q6));
    }
    InverseDct4x4Add(pB, sY, aBestP4, 4, aiD);
    if (!bTwoForms) continue;
    CabacEncoder* e = c->pCabac;
    const int64_t iWeight = FormRateWeight(iQp);
    int16_t aiScan0[16];
    for (int32_t i = 0; i < 16; ++i) aiScan0[i] = aiI4Level[r][kZigzag4x4[i]];
    const int32_t n0 = CountNonZero(aiScan0, 16);
    const int32_t iCbfCtx = CodedBlockFlagContext(sNbForms, true, kCatLuma4x4, r, pNzCur);
    const int64_t iJ0 = Ssd4x4(pS, 16, pB, sY) +
                        iWeight * TrialBits(e, [&]() { WriteResidualCabac(e, kCatLuma4x4, iCbfCtx, aiScan0, 16, true); });
    int16_t aiT[16];
    TsResidual4x4(aiT, pS, 16, aBestP4, 4);
    TsQuant4x4(aiT, TsQuantFf(iQp + 6), TsQuantMf(iQp));
    TsScan4x4(aiI4TsScan[r], aiT);
    const int32_t n1 = CountNonZero(aiI4TsScan[r], 16);
    uint8_t aRec1[16];
    TsDequant4x4(aiT, TsDequant(iQp));
    TsRecon4x4(aRec1, 4, aBestP4, 4, aiT);
    const int64_t iJ1 = Ssd4x4(pS, 16, aRec1, 4) +
                        iWeight * TrialBits(e, [&]() { WriteResidualTsCabac(e, iCbfCtx, true, aiI4TsScan[r]); });
    // The transformed form keeps ties.
    abI4Ts[r] = iJ1 < iJ0 ? 1 : 0;
    pNzCur[r] = static_cast<int8_t>(abI4Ts[r] != 0 ? n1 : n0);
    if (abI4Ts[r] != 0) {
      for (int32_t y = 0; y < 4; ++y) memcpy(pB + y * sY, aRec1 + 4 * y, 4);
    }
  }
  if (!bI4) memset(pModes, 2, 16);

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
    for (int32_t i = 1; i < 16; ++i) aiAcLevel[b][i] = Quant(aiCoef[b][i], kQuantScale[r6][PosClass(i)], iRound, iQBits);
  }
  if (TrellisIntraLuma(c)) {
    int16_t aiDcHalf[16];
    int32_t aiScale[16];
    for (int32_t i = 0; i < 16; ++i) {
      aiDcHalf[i] = static_cast<int16_t>(aiDc[i] >> 1);
      aiScale[i] = kQuantScale[r6][0];
    }
    TrellisBlock4(c, kCatLumaDc, aiDcHalf, aiDcLevel, kZigzag4x4, 0, 16, aiScale, 16 + q6, kFlatWeight, true, iQp);
    for (int32_t i = 0; i < 16; ++i) aiScale[i] = kQuantScale[r6][PosClass(i)];
    for (int32_t b = 0; b < 16; ++b) {
      TrellisBlock4(c, kCatLumaAc, aiCoef[b], aiAcLevel[b], kZigzag4x4, 1, 15, aiScale, 15 + q6, kTrellisWeight4x4, true, iQp);
    }
  }
  for (int32_t b = 0; b < 16; ++b) {
    for (int32_t i = 1; i < 16; ++i) bAc = bAc || aiAcLevel[b][i] != 0;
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
    if ((m == 1 && !bLeft) || (m == 2 && !bTop) || (m == 3 && !(bTop && bLeft && bTopLeft))) continue;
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
    const int32_t aiDcIn[4] = {aiC[0][0], aiC[1][0], aiC[2][0], aiC[3][0]};
    int32_t f[4];
    ChromaDc2x2(aiDcIn, f);
    for (int32_t i = 0; i < 4; ++i) {
      aiCDcLevel[k][i] = Quant(f[i], kQuantScale[rc6][0], 2 * iRoundC, iQBitsC + 1);
      bCDc = bCDc || aiCDcLevel[k][i] != 0;
    }
    for (int32_t b = 0; b < 4; ++b) {
      aiCAcLevel[k][b][0] = 0;
      for (int32_t i = 1; i < 16; ++i) {
        aiCAcLevel[k][b][i] = Quant(aiC[b][i], kQuantScale[rc6][PosClass(i)], iRoundC, iQBitsC);
      }
    }
    TrellisChromaPlane(c, aiC, f, aiCDcLevel[k], aiCAcLevel[k], iQpC, true);
  }
  bCDc = false;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t i = 0; i < 4; ++i) bCDc = bCDc || aiCDcLevel[k][i] != 0;
    for (int32_t b = 0; b < 4; ++b) {
      for (int32_t i = 1; i < 16; ++i) bCAc = bCAc || aiCAcLevel[k][b][i] != 0;
    }
  }
  const int32_t iCbpC = bCAc ? 2 : (bCDc ? 1 : 0);
  const int32_t iCbpL = bAc ? 15 : 0;

  // Reconstruction as the decoder rebuilds it, once the syntax is out.
  auto Reconstruct = [&]() {
    int32_t aiF[16];
    for (int32_t i = 0; i < 16; ++i) aiF[i] = aiDcLevel[i];
    InverseHadamard4x4(aiF);
    const int32_t iDcScale = 16 * kDequantScale[r6][0];
    for (int32_t b = 0; b < 16 && !bI4; ++b) {
      int16_t aiD[16];
      const int32_t f = aiF[b];
      aiD[0] = static_cast<int16_t>(iQp >= 36 ? f * iDcScale * (1 << (q6 - 6))
                                              : (f * iDcScale + (1 << (5 - q6))) >> (6 - q6));
      for (int32_t i = 1; i < 16; ++i) {
        aiD[i] = static_cast<int16_t>(aiAcLevel[b][i] * kDequantScale[r6][PosClass(i)] * (1 << q6));
      }
      const int32_t o = (b >> 2) * 4 * sY + (b & 3) * 4;
      InverseDct4x4Add(pRecY + o, sY, aBest + (b >> 2) * 64 + (b & 3) * 4, 16, aiD);
    }
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t* d = nullptr;
      int32_t c4[4] = {aiCDcLevel[k][0], aiCDcLevel[k][1], aiCDcLevel[k][2], aiCDcLevel[k][3]};
      d = c4;
      int32_t f[4];
      ChromaDc2x2(d, f);
      for (int32_t b = 0; b < 4; ++b) {
        int16_t aiD[16];
        aiD[0] = static_cast<int16_t>((f[b] * 16 * kDequantScale[rc6][0] * (1 << qc6)) >> 5);
        for (int32_t i = 1; i < 16; ++i) {
          const int32_t l = iCbpC == 2 ? aiCAcLevel[k][b][i] : 0;
          aiD[i] = static_cast<int16_t>(l * kDequantScale[rc6][PosClass(i)] * (1 << qc6));
        }
        const int32_t o = (b >> 1) * 4 * sC[k] + (b & 1) * 4;
        InverseDct4x4Add(pRecC[k] + o, sC[k], aBestC[k] + (b >> 1) * 32 + (b & 1) * 4, 8, aiD);
      }
    }
  };

  if (c->pCabac != nullptr) {
    CabacEncoder* e = c->pCabac;
    int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
    const CabacNeighbours nb = CabacNb(c, iMbX, iMbY);
    // With intra block copy, I slices use the P syntax.
    const bool bP = c->iSliceType == 0 || c->bIbc;
    if (bP) WriteSkipFlagCabac(e, nb, true, false);
    int16_t aiScan[16][16];
    int16_t aiDcScan[16];
    int32_t iCbpLum = iCbpL;
    if (bI4) {
      iCbpLum = 0;
      for (int32_t r = 0; r < 16; ++r) {
        for (int32_t i = 0; i < 16; ++i) aiScan[r][i] = abI4Ts[r] != 0 ? aiI4TsScan[r][i] : aiI4Level[r][kZigzag4x4[i]];
        pNz[r] = static_cast<int8_t>(CountNonZero(aiScan[r], 16));
        if (pNz[r] != 0) iCbpLum |= 1 << (((r >> 3) << 1) | ((r & 3) >> 1));
      }
    } else {
      for (int32_t b = 0; b < 16; ++b) {
        for (int32_t i = 0; i < 15; ++i) aiScan[b][i] = aiAcLevel[b][kZigzag4x4[i + 1]];
        aiScan[b][15] = 0;
        pNz[b] = static_cast<int8_t>(iCbpL != 0 ? CountNonZero(aiScan[b], 15) : 0);
      }
      for (int32_t i = 0; i < 16; ++i) aiDcScan[i] = aiDcLevel[kZigzag4x4[i]];
    }
    int16_t aiCAcScan[2][4][16];
    for (int32_t k = 0; k < 2; ++k) {
      for (int32_t b = 0; b < 4; ++b) {
        for (int32_t i = 0; i < 15; ++i) aiCAcScan[k][b][i] = aiCAcLevel[k][b][kZigzag4x4[i + 1]];
        aiCAcScan[k][b][15] = 0;
        pNz[16 + 4 * k + b] = static_cast<int8_t>(iCbpC == 2 ? CountNonZero(aiCAcScan[k][b], 15) : 0);
      }
    }
    WriteMbTypeIntraCabac(e, nb, bP, !bI4, iBestMode, iCbpLum, iCbpC);
    if (bI4) {
      if (c->bTransform8x8Pps) WriteTransform8x8FlagCabac(e, nb, false);
      for (int32_t q = 0; q < 16; ++q) {
        const int32_t r = BlkY(q) * 4 + BlkX(q);
        const int32_t m = pModes[r], pm = aiPredMode[r];
        WriteIntra4x4ModeCabac(e, m == pm, m < pm ? m : m - 1);
      }
    }
    WriteChromaModeCabac(e, nb, iBestC);
    if (bI4) WriteCbpCabac(e, nb, iCbpLum, iCbpC);
    CabacMbState* pState = &c->pCabacMbs[iMbXY];
    bool bDc = false;
    for (int16_t v : aiDcLevel) bDc = bDc || v != 0;
    SetCabacState(pState, bI4 ? kCabacMbI4x4 : kCabacMbI16x16, iCbpLum, iCbpC, iBestC, !bI4 && bDc, aiCDcLevel);
    memset(pState->aiMvd, 0, sizeof(pState->aiMvd));
    *pQpCarried = !bI4 || iCbpLum != 0 || iCbpC != 0;
    if (*pQpCarried) {
      WriteResidualMbCabac(c, nb, true, !bI4, aiDcScan, aiScan, iCbpLum, aiCDcLevel, aiCAcScan, iCbpC,
                           iQp - iPrevQp, pNz, nullptr, bI4 ? abI4Ts : nullptr);
    } else {
      c->iLastQpDelta = 0;
    }
    Reconstruct();
    return 0;
  }

  // Syntax.
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  const int32_t iLeftMb = iMbXY - 1;
  const int32_t iTopMb = iMbXY - sP.iMbWidth;
  auto LumaNc = [&](int32_t bx, int32_t by) {
    const int32_t l = bx > 0 ? pNz[by * 4 + bx - 1] : NeighbourNz(c, iLeftMb, by * 4 + 3, bLeft);
    const int32_t t = by > 0 ? pNz[(by - 1) * 4 + bx] : NeighbourNz(c, iTopMb, 12 + bx, bTop);
    return PredictNc(pNz, l, t);
  };
  if (bI4) {
    int16_t aiScan[16][16];
    int32_t iCbp4 = 0;
    for (int32_t r = 0; r < 16; ++r) {
      for (int32_t i = 0; i < 16; ++i) aiScan[r][i] = aiI4Level[r][kZigzag4x4[i]];
      pNz[r] = static_cast<int8_t>(CountNonZero(aiScan[r], 16));
      if (pNz[r] != 0) iCbp4 |= 1 << (((r >> 3) << 1) | ((r & 3) >> 1));
    }
    const int32_t iCbp = iCbp4 | (iCbpC << 4);
    if (c->iSliceType == 0) {
      WriteUe(w, static_cast<uint32_t>(c->iSkipRun));
      c->iSkipRun = 0;
    }
    WriteUe(w, c->iSliceType == 0 ? 5 : 0);  // I_NxN
    if (c->bTransform8x8Pps) WriteOneBit(w, 0);  // transform_size_8x8_flag: intra stays 4x4
    for (int32_t q = 0; q < 16; ++q) {
      const int32_t r = BlkY(q) * 4 + BlkX(q);
      const int32_t m = pModes[r], pm = aiPredMode[r];
      if (m == pm) {
        WriteOneBit(w, 1);
      } else {
        WriteOneBit(w, 0);
        WriteBits(w, 3, static_cast<uint32_t>(m < pm ? m : m - 1));
      }
    }
    WriteUe(w, static_cast<uint32_t>(iBestC));
    WriteUe(w, kIntraCbpCode[iCbp]);
    *pQpCarried = iCbp != 0;
    if (iCbp != 0) WriteSe(w, iQp - iPrevQp);
    for (int32_t q = 0; q < 16; ++q) {
      const int32_t bx = BlkX(q), by = BlkY(q);
      if ((iCbp4 & (1 << (q >> 2))) == 0) continue;
      if (WriteResidualBlockCavlc(w, aiScan[by * 4 + bx], 16, LumaNc(bx, by)) != 0) return kCavlcOverflow;
    }
  } else {
    if (c->iSliceType == 0) {
      WriteUe(w, static_cast<uint32_t>(c->iSkipRun));
      c->iSkipRun = 0;
    }
    WriteUe(w, static_cast<uint32_t>((c->iSliceType == 0 ? 5 : 0) + 1 + iBestMode + 4 * iCbpC +
                                     (iCbpL != 0 ? 12 : 0)));
    WriteUe(w, static_cast<uint32_t>(iBestC));
    WriteSe(w, iQp - iPrevQp);
    *pQpCarried = true;
    for (int32_t b = 0; b < 16; ++b) {
      int16_t aiScan[16];
      for (int32_t i = 0; i < 15; ++i) aiScan[i] = aiAcLevel[b][kZigzag4x4[i + 1]];
      pNz[b] = static_cast<int8_t>(iCbpL != 0 ? CountNonZero(aiScan, 15) : 0);
    }
    int16_t aiScan[16];
    for (int32_t i = 0; i < 16; ++i) aiScan[i] = aiDcLevel[kZigzag4x4[i]];
    if (WriteResidualBlockCavlc(w, aiScan, 16, LumaNc(0, 0)) != 0) return kCavlcOverflow;
    if (iCbpL != 0) {
      for (int32_t q = 0; q < 16; ++q) {
        const int32_t bx = BlkX(q), by = BlkY(q);
        for (int32_t i = 0; i < 15; ++i) aiScan[i] = aiAcLevel[by * 4 + bx][kZigzag4x4[i + 1]];
        if (WriteResidualBlockCavlc(w, aiScan, 15, LumaNc(bx, by)) != 0) return kCavlcOverflow;
      }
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

  Reconstruct();
  return 0;
}

// ---- P macroblocks ----

const uint8_t kInterCbpCode[48] = {0,  2,  3,  7,  4,  8,  17, 13, 5,  18, 9,  14, 10, 15, 16, 11,
                                   1,  32, 33, 36, 34, 37, 44, 40, 35, 45, 38, 41, 39, 42, 43, 19,
                                   6,  24, 25, 20, 26, 21, 46, 28, 27, 47, 22, 29, 23, 30, 31, 12};

// Residual levels of a macroblock against its prediction, quantised for inter coding.
struct InterResidual {
  int16_t aiLuma[16][16];  // raster block, raster position
  int16_t aiCDc[2][4];
  int16_t aiCAc[2][4][16];
  int32_t iCbpL;  // bits per 8x8
  int32_t iCbpC;  // 0, 1, 2
  bool b8x8;                // luma in four 8x8 blocks
  int16_t aiLuma8[4][64];   // per 8x8 block (raster quadrants), raster position
  int16_t aiScan8[4][64];   // the same in scan order
  // Per raster block: 1 when the block skips the transform; its levels are then in aiTsScan
  // (coding order) and its aiLuma entry is zero.
  uint8_t abTs[16];
  int16_t aiTsScan[16][16];
};

// The 8x8 path of inter luma: transform and quantise each quadrant; a macroblock whose kept
// levels cost at most 5 loses them all, else a quadrant below 4 loses its own.
void QuantiseInterLuma8x8(const MbCoder* c, const uint8_t* pPredY, int32_t iQp, InterResidual* r) {
  r->b8x8 = true;
  r->iCbpL = 0;
  int32_t aiCost[4] = {0, 0, 0, 0};
  int32_t iTotal = 0;
  const uint8_t* pScan = Zigzag8x8();
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t o = (q >> 1) * 128 + (q & 1) * 8;
    ForwardDct8x8(r->aiLuma8[q], c->aSrcY + o, 16, pPredY + o, 16);
    int16_t aiCoeff[64];
    memcpy(aiCoeff, r->aiLuma8[q], sizeof(aiCoeff));
    bool bAny = Quant8x8(r->aiLuma8[q], iQp) != 0;
    if (bAny && c->bTrellis) {
      TrellisLuma8x8(c, aiCoeff, r->aiLuma8[q], iQp);
      bAny = false;
      for (int16_t v : r->aiLuma8[q]) bAny = bAny || v != 0;
    }
    for (int32_t k = 0; k < 64; ++k) r->aiScan8[q][k] = r->aiLuma8[q][pScan[k]];
    if (!bAny) continue;
    r->iCbpL |= 1 << q;
    aiCost[q] = SingleCoeffCost8x8(r->aiScan8[q]);
    iTotal += aiCost[q];
  }
  for (int32_t q = 0; q < 4; ++q) {
    if ((r->iCbpL & (1 << q)) == 0 || c->bTrellis || (iTotal > 5 && aiCost[q] >= 4)) continue;
    r->iCbpL &= ~(1 << q);
    memset(r->aiLuma8[q], 0, sizeof(r->aiLuma8[q]));
    memset(r->aiScan8[q], 0, sizeof(r->aiScan8[q]));
  }
}

void QuantiseInter(const MbCoder* c, const uint8_t* pPredY, const uint8_t pPredC[2][64],
                   int32_t iQp, InterResidual* r, bool bMay8x8 = true) {
  const bool b8x8Pps = c->bTransform8x8Pps && bMay8x8;
  const int32_t q6 = iQp / 6, r6 = iQp % 6;
  const int32_t iQBits = 15 + q6;
  // Screen tools with the screen option round 4x4 luma by a third of the step, as intra does.
  const int32_t iRound = (1 << iQBits) / (c->bIbc && c->p->bSccOpt ? 3 : 6);
  r->iCbpL = 0;
  r->b8x8 = false;
  memset(r->abTs, 0, sizeof(r->abTs));
  for (int32_t b = 0; b < 16 && !b8x8Pps; ++b) {
    int16_t aiC[16];
    const int32_t o = (b >> 2) * 64 + (b & 3) * 4;
    ForwardDct4x4(aiC, c->aSrcY + o, 16, pPredY + o, 16);
    bool bAny = false;
    for (int32_t i = 0; i < 16; ++i) r->aiLuma[b][i] = Quant(aiC[i], kQuantScale[r6][PosClass(i)], iRound, iQBits);
    if (c->bTrellis) TrellisLuma4x4(c, aiC, r->aiLuma[b], iQp, false);
    for (int32_t i = 0; i < 16; ++i) bAny = bAny || r->aiLuma[b][i] != 0;
    if (bAny) r->iCbpL |= 1 << (((b >> 3) << 1) | ((b & 3) >> 1));
  }
  if (b8x8Pps) QuantiseInterLuma8x8(c, pPredY, iQp, r);
  // An 8x8 block holding only a few lone ones costs more bits than it gains.
  for (int32_t k = 0; k < 4 && !r->b8x8 && !c->bTrellis; ++k) {
    if ((r->iCbpL & (1 << k)) == 0) continue;
    int32_t iScore = 0;
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t b = ((k >> 1) * 2 + (j >> 1)) * 4 + (k & 1) * 2 + (j & 1);
      for (int32_t i = 0; i < 16; ++i) {
        const int32_t v = r->aiLuma[b][i] < 0 ? -r->aiLuma[b][i] : r->aiLuma[b][i];
        iScore += v > 1 ? 16 : v;
      }
    }
    if (iScore <= 3) {
      for (int32_t j = 0; j < 4; ++j) {
        const int32_t b = ((k >> 1) * 2 + (j >> 1)) * 4 + (k & 1) * 2 + (j & 1);
        memset(r->aiLuma[b], 0, sizeof(r->aiLuma[b]));
      }
      r->iCbpL &= ~(1 << k);
    }
  }
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  const int32_t qc6 = iQpC / 6, rc6 = iQpC % 6;
  const int32_t iQBitsC = 15 + qc6;
  const int32_t iRoundC = (1 << iQBitsC) / 6;
  bool bDc = false, bAc = false;
  for (int32_t k = 0; k < 2; ++k) {
    int16_t aiC[4][16];
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t o = (b >> 1) * 32 + (b & 1) * 4;
      ForwardDct4x4(aiC[b], c->aSrcC[k] + o, 8, pPredC[k] + o, 8);
    }
    const int32_t aiDcIn[4] = {aiC[0][0], aiC[1][0], aiC[2][0], aiC[3][0]};
    int32_t f[4];
    ChromaDc2x2(aiDcIn, f);
    for (int32_t i = 0; i < 4; ++i) {
      r->aiCDc[k][i] = Quant(f[i], kQuantScale[rc6][0], 2 * iRoundC, iQBitsC + 1);
      bDc = bDc || r->aiCDc[k][i] != 0;
    }
    for (int32_t b = 0; b < 4; ++b) {
      r->aiCAc[k][b][0] = 0;
      for (int32_t i = 1; i < 16; ++i) {
        r->aiCAc[k][b][i] = Quant(aiC[b][i], kQuantScale[rc6][PosClass(i)], iRoundC, iQBitsC);
      }
    }
    TrellisChromaPlane(c, aiC, f, r->aiCDc[k], r->aiCAc[k], iQpC, false);
  }
  bDc = false;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t i = 0; i < 4; ++i) bDc = bDc || r->aiCDc[k][i] != 0;
    for (int32_t b = 0; b < 4; ++b) {
      for (int32_t i = 1; i < 16; ++i) bAc = bAc || r->aiCAc[k][b][i] != 0;
    }
  }
  r->iCbpC = bAc ? 2 : (bDc ? 1 : 0);
}

// Macroblocks that may skip transforms code each 4x4 luma block both ways: pass 0 the levels
// above, pass 1 (only when pass 0 kept any luma) the residual itself in the quadrants pass 0
// coded. A block whose reconstruction is no closer to the source than the prediction loses its
// levels; each block keeps the form of the lower SSD + floor(lambda^2 / 2) x CABAC bits, the
// transformed one on ties. Macroblocks in 8x8 transforms keep their levels: an 8x8 block has no
// transform-skip form in the syntax.
void ChooseInterLumaForms(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY, int32_t iQp,
                          InterResidual* r) {
  if (!c->bIbc || c->pCabac == nullptr || r->b8x8) return;
  CabacEncoder* e = c->pCabac;
  int8_t* pNz = c->pNz + (iMbY * c->p->iMbWidth + iMbX) * kNzPerMb;
  const CabacNeighbours nb = CabacNb(c, iMbX, iMbY);
  const int64_t iWeight = FormRateWeight(iQp);
  const int32_t q6 = iQp / 6, r6 = iQp % 6;
  auto Offset = [](int32_t b) { return (b >> 2) * 64 + (b & 3) * 4; };
  auto Quadrant = [](int32_t b) { return ((b >> 3) << 1) | ((b & 3) >> 1); };
  int32_t aiPredSsd[16];
  for (int32_t b = 0; b < 16; ++b) aiPredSsd[b] = Ssd4x4(c->aSrcY + Offset(b), 16, pPredY + Offset(b), 16);
  int64_t aiBestJ[16];
  bool abBestCoded[16];

  // Pass 0: the transformed levels.
  int16_t aiScan[16][16];
  uint8_t aRec[256];
  for (int32_t b = 0; b < 16; ++b) {
    for (int32_t i = 0; i < 16; ++i) aiScan[b][i] = r->aiLuma[b][kZigzag4x4[i]];
    pNz[b] = static_cast<int8_t>(CountNonZero(aiScan[b], 16));
    int16_t aiD[16];
    for (int32_t i = 0; i < 16; ++i) {
      aiD[i] = static_cast<int16_t>(r->aiLuma[b][i] * kDequantScale[r6][PosClass(i)] * (1 << q6));
    }
    InverseDct4x4Add(aRec + Offset(b), 16, pPredY + Offset(b), 16, aiD);
  }
  for (int32_t q = 0; q < 16; ++q) {
    const int32_t b = BlkY(q) * 4 + BlkX(q);
    int32_t iSsd = Ssd4x4(c->aSrcY + Offset(b), 16, aRec + Offset(b), 16);
    if (pNz[b] != 0 && iSsd >= aiPredSsd[b]) {
      memset(r->aiLuma[b], 0, sizeof(r->aiLuma[b]));
      memset(aiScan[b], 0, sizeof(aiScan[b]));
      pNz[b] = 0;
      iSsd = aiPredSsd[b];
    }
    const int32_t iCbfCtx = CodedBlockFlagContext(nb, false, kCatLuma4x4, b, pNz);
    aiBestJ[b] = iSsd + iWeight * TrialBits(e, [&]() { WriteResidualCabac(e, kCatLuma4x4, iCbfCtx, aiScan[b], 16, true); });
    abBestCoded[b] = pNz[b] != 0;
  }

  // Pass 1: the residual itself, quantised with the position-0 factors.
  const int32_t iCbp0 = r->iCbpL;
  if (iCbp0 != 0) {
    int16_t aiTs[16][16];  // turned order
    int16_t aiTsScan[16][16];
    int16_t aiMax[16];
    int32_t aiCost[4] = {0, 0, 0, 0};
    const int32_t iFf = TsQuantFf(c->p->bSccOpt ? iQp + 6 : iQp), iMf = TsQuantMf(iQp);
    for (int32_t b = 0; b < 16; ++b) {
      memset(aiTs[b], 0, sizeof(aiTs[b]));
      memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
      aiMax[b] = 0;
      const int32_t k = Quadrant(b);
      if ((iCbp0 & (1 << k)) == 0) continue;
      TsResidual4x4(aiTs[b], c->aSrcY + Offset(b), 16, pPredY + Offset(b), 16);
      aiMax[b] = TsQuant4x4Max(aiTs[b], iFf, iMf);
      if (aiMax[b] == 0) continue;
      TsScan4x4(aiTsScan[b], aiTs[b]);
      if (aiMax[b] > 1) {
        aiCost[k] += 9;
      } else if (aiCost[k] <= 5) {
        aiCost[k] += SingleCoeffCost4x4(aiTsScan[b]);
      }
    }
    // The same zeroing as the other inter paths: a macroblock of a few lone ones codes no
    // luma, else a quadrant of them loses its own.
    if (!c->bTrellis) {
      const int32_t iTotal = aiCost[0] + aiCost[1] + aiCost[2] + aiCost[3];
      for (int32_t b = 0; b < 16; ++b) {
        if (iTotal > 5 && aiCost[Quadrant(b)] >= 4) continue;
        memset(aiTs[b], 0, sizeof(aiTs[b]));
        memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
      }
    }
    for (int32_t b = 0; b < 16; ++b) {
      pNz[b] = static_cast<int8_t>(CountNonZero(aiTsScan[b], 16));
      int16_t aiD[16];
      memcpy(aiD, aiTs[b], sizeof(aiD));
      TsDequant4x4(aiD, TsDequant(iQp));
      TsRecon4x4(aRec + Offset(b), 16, pPredY + Offset(b), 16, aiD);
    }
    for (int32_t q = 0; q < 16; ++q) {
      const int32_t b = BlkY(q) * 4 + BlkX(q);
      if (!abBestCoded[b]) continue;
      int32_t iSsd = Ssd4x4(c->aSrcY + Offset(b), 16, aRec + Offset(b), 16);
      if (pNz[b] != 0 && iSsd >= aiPredSsd[b]) {
        memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
        pNz[b] = 0;
        iSsd = aiPredSsd[b];
      }
      const int32_t iCbfCtx = CodedBlockFlagContext(nb, false, kCatLuma4x4, b, pNz);
      const int64_t iJ = iSsd + iWeight * TrialBits(e, [&]() { WriteResidualTsCabac(e, iCbfCtx, true, aiTsScan[b]); });
      if (iJ >= aiBestJ[b]) continue;
      aiBestJ[b] = iJ;
      r->abTs[b] = 1;
      memcpy(r->aiTsScan[b], aiTsScan[b], sizeof(aiTsScan[b]));
      memset(r->aiLuma[b], 0, sizeof(r->aiLuma[b]));
    }
  }

  r->iCbpL = 0;
  for (int32_t b = 0; b < 16; ++b) {
    bool bAny = false;
    for (int32_t i = 0; i < 16; ++i) bAny = bAny || (r->abTs[b] != 0 ? r->aiTsScan[b][i] : r->aiLuma[b][i]) != 0;
    if (bAny) r->iCbpL |= 1 << Quadrant(b);
  }
}

// Prediction + dequantised residual, as the decoder rebuilds it.
void ReconstructInter(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY,
                      const uint8_t pPredC[2][64], int32_t iQp, const InterResidual& r) {
  const IntraPlanes& sP = *c->p;
  const int32_t sY = sP.iRecStride[0];
  uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sY + iMbX * 16;
  const int32_t q6 = iQp / 6, r6 = iQp % 6;
  for (int32_t q = 0; q < 4 && r.b8x8; ++q) {
    uint8_t* pDst = pRecY + (q >> 1) * 8 * sY + (q & 1) * 8;
    const uint8_t* pP = pPredY + (q >> 1) * 128 + (q & 1) * 8;
    if ((r.iCbpL & (1 << q)) == 0) {
      for (int32_t y = 0; y < 8; ++y) memcpy(pDst + y * sY, pP + 16 * y, 8);
      continue;
    }
    int16_t aiD[64];
    memcpy(aiD, r.aiLuma8[q], sizeof(aiD));
    Dequant8x8(aiD, iQp);
    InverseDct8x8Add(pDst, sY, pP, 16, aiD);
  }
  for (int32_t b = 0; b < 16 && !r.b8x8; ++b) {
    const int32_t o = (b >> 2) * 4 * sY + (b & 3) * 4;
    const uint8_t* pP = pPredY + (b >> 2) * 64 + (b & 3) * 4;
    if ((r.iCbpL & (1 << (((b >> 3) << 1) | ((b & 3) >> 1)))) == 0) {
      for (int32_t y = 0; y < 4; ++y) memcpy(pRecY + o + y * sY, pP + 16 * y, 4);
      continue;
    }
    int16_t aiD[16];
    if (r.abTs[b] != 0) {
      TsUnscan4x4(aiD, r.aiTsScan[b]);
      TsDequant4x4(aiD, TsDequant(iQp));
      TsRecon4x4(pRecY + o, sY, pP, 16, aiD);
      continue;
    }
    for (int32_t i = 0; i < 16; ++i) {
      aiD[i] = static_cast<int16_t>(r.aiLuma[b][i] * kDequantScale[r6][PosClass(i)] * (1 << q6));
    }
    InverseDct4x4Add(pRecY + o, sY, pP, 16, aiD);
  }
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  const int32_t qc6 = iQpC / 6, rc6 = iQpC % 6;
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t sC = sP.iRecStride[1 + k];
    uint8_t* pRecC = sP.pRec[1 + k] + iMbY * 8 * sC + iMbX * 8;
    const int32_t d[4] = {r.iCbpC ? r.aiCDc[k][0] : 0, r.iCbpC ? r.aiCDc[k][1] : 0,
                          r.iCbpC ? r.aiCDc[k][2] : 0, r.iCbpC ? r.aiCDc[k][3] : 0};
    int32_t f[4];
    ChromaDc2x2(d, f);
    for (int32_t b = 0; b < 4; ++b) {
      int16_t aiD[16];
      aiD[0] = static_cast<int16_t>((f[b] * 16 * kDequantScale[rc6][0] * (1 << qc6)) >> 5);
      for (int32_t i = 1; i < 16; ++i) {
        const int32_t l = r.iCbpC == 2 ? r.aiCAc[k][b][i] : 0;
        aiD[i] = static_cast<int16_t>(l * kDequantScale[rc6][PosClass(i)] * (1 << qc6));
      }
      const int32_t o = (b >> 1) * 4 * sC + (b & 1) * 4;
      InverseDct4x4Add(pRecC + o, sC, pPredC[k] + (b >> 1) * 32 + (b & 1) * 4, 8, aiD);
    }
  }
}

// Luma and chroma prediction of a 16x16 macroblock with a quarter-sample vector into pPlane.
void PredictMb(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3], int32_t iMbX,
               int32_t iMbY, Mv16 v, uint8_t* pPredY, uint8_t pPredC[2][64]) {
  const uint8_t* pY = pPlane[0] + static_cast<intptr_t>(iMbY * 16 + (v.iY >> 2)) * iStride[0] + iMbX * 16 + (v.iX >> 2);
  f->LumaMc[0](pY, iStride[0], pPredY, 16, v.iX, v.iY, 16, 16);
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t s = iStride[1 + k];
    const uint8_t* pC = pPlane[1 + k] + static_cast<intptr_t>(iMbY * 8 + (v.iY >> 3)) * s + iMbX * 8 + (v.iX >> 3);
    f->ChromaMc[0](pC, s, pPredC[k], 8, v.iX, v.iY, 8, 8);
  }
}

// Luma and chroma prediction of a 16x16 partition from the reference.
void PredictInter(const MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, uint8_t* pPredY,
                  uint8_t pPredC[2][64]) {
  PredictMb(c->p->pFuncs, c->p->pRef, c->p->iRefStride, iMbX, iMbY, v, pPredY, pPredC);
}

// One partition of an inter macroblock: its raster 4x4 position and size, vector and predictor.
struct InterPart {
  int8_t x4, y4, w4, h4;
  Mv16 sMv;
  Mv16 sMvp;
};

// The partitioning of an inter macroblock, partitions in decoding order. iKind: 0 16x16,
// 1 16x8, 2 8x16, 3 8x8 with aiSub (0 8x8, 1 8x4, 2 4x8, 3 4x4) per quadrant.
struct InterChoice {
  int32_t iKind;
  int8_t iRef = 0;  // 1: a block copy from the current picture (P slices with block copy)
  uint8_t aiSub[4];
  int32_t iCount;
  InterPart aPart[16];
  bool May8x8() const {
    return iKind != 3 || (aiSub[0] | aiSub[1] | aiSub[2] | aiSub[3]) == 0;
  }
};

// The partitions of sub-type iSub in quadrant q, appended to pChoice with vector v.
void AddSubParts(InterChoice* pChoice, int32_t q, int32_t iSub, const Mv16* pMv) {
  static const int8_t kSubW[4] = {2, 2, 1, 1}, kSubH[4] = {2, 1, 2, 1}, kSubN[4] = {1, 2, 2, 4};
  for (int32_t i = 0; i < kSubN[iSub]; ++i) {
    InterPart& p = pChoice->aPart[pChoice->iCount++];
    p.w4 = kSubW[iSub];
    p.h4 = kSubH[iSub];
    p.x4 = static_cast<int8_t>((q & 1) * 2 + (iSub == 2 || iSub == 3 ? (i & 1) : 0));
    p.y4 = static_cast<int8_t>((q >> 1) * 2 + (iSub == 1 ? i : (iSub == 3 ? (i >> 1) : 0)));
    p.sMv = pMv[i];
    p.sMvp = Mv16{0, 0};
  }
}

Mv16 PredictIbcPart(const MvCache& sCache, int8_t iCurRef, int32_t iKind, int32_t b, int32_t iWidth,
                    MvCandidates* pCand);

// The predictors of every partition in decoding order, each partition stored into the cache
// (and pMb when given) before the next is predicted, as the decoder sees them. bCopy: the
// choice's reference is the current picture.
void PredictChoice(MvCache* pCache, MbMotion* pMb, InterChoice* pChoice, bool bCopy) {
  const int8_t iRef = pChoice->iRef;
  for (int32_t i = 0; i < pChoice->iCount; ++i) {
    InterPart& p = pChoice->aPart[i];
    const int32_t b = QuadrantOrderBlock(p.x4, p.y4);
    if (bCopy) {
      p.sMvp = PredictIbcPart(*pCache, iRef, pChoice->iKind, b, p.w4, nullptr);
    } else if (pChoice->iKind == 1) {
      p.sMvp = PredictMv16x8(*pCache, b, iRef);
    } else if (pChoice->iKind == 2) {
      p.sMvp = PredictMv8x16(*pCache, b, iRef);
    } else {
      p.sMvp = PredictMotionVector(*pCache, b, p.w4, iRef);
    }
    StoreMotionBlock(pCache, pMb, p.x4, p.y4, p.w4, p.h4, iRef, p.sMv);
  }
}

// An 8x8 choice without smaller blocks (four partitions in quadrant order) becomes two halves
// when its vectors agree by columns but not by rows, or the other way round. Predictors are
// formed afterwards.
void MergeQuadrants(InterChoice* p) {
  const Mv16 a[4] = {p->aPart[0].sMv, p->aPart[1].sMv, p->aPart[2].sMv, p->aPart[3].sMv};
  const bool bCols = a[0] == a[2] && a[1] == a[3];
  const bool bRows = a[0] == a[1] && a[2] == a[3];
  if (bCols == bRows) return;
  p->iKind = bCols ? 2 : 1;
  p->iCount = 2;
  p->aPart[0] = bCols ? InterPart{0, 0, 2, 4, a[0], Mv16{0, 0}} : InterPart{0, 0, 4, 2, a[0], Mv16{0, 0}};
  p->aPart[1] = bCols ? InterPart{2, 0, 2, 4, a[1], Mv16{0, 0}} : InterPart{0, 2, 4, 2, a[2], Mv16{0, 0}};
}

// Per quadrant of an 8x8 choice (vectors a8, costs a8Cost): 4x4 blocks replace the 8x8 block
// only when clearly cheaper; only then 8x4 and 4x8 may replace the current choice at equal cost.
// fSearch(cache, quadrant, x4, y4, w4, h4, vector out, cost out) searches one block with the
// blocks before it in the cache, false when it finds no usable vector; aiExtra[sub type] is the
// cost a sub type's syntax adds. Out: sub types and vectors per quadrant; the total cost.
template <class Search>
uint64_t RefineSubBlocks(const MvCache& sCacheBefore, int8_t iRef, const Mv16 a8[4], const uint64_t a8Cost[4],
                         const uint64_t aiExtra[4], Search fSearch, int32_t aiSub[4], Mv16 aSubMv[4][4]) {
  static const int32_t kW4[4] = {2, 2, 1, 1}, kH4[4] = {2, 1, 2, 1}, kN[4] = {1, 2, 2, 4};
  static const int32_t kTryOrder[3] = {3, 1, 2};  // 4x4, 8x4, 4x8
  MvCache t = sCacheBefore;
  uint64_t uiTotal = 0;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = (q & 1) * 2, qy = (q >> 1) * 2;
    aiSub[q] = 0;
    for (int32_t i = 0; i < 4; ++i) aSubMv[q][i] = a8[q];
    uint64_t uiCur = a8Cost[q];
    for (const int32_t iTry : kTryOrder) {
      if (iTry != 3 && aiSub[q] == 0) break;
      MvCache u = t;
      Mv16 aTry[4];
      uint64_t uiCost = aiExtra[iTry];
      bool bOk = true;
      for (int32_t i = 0; i < kN[iTry] && bOk; ++i) {
        const int32_t x4 = qx + (iTry == 1 ? 0 : (i & 1)), y4 = qy + (iTry == 1 ? i : (iTry == 2 ? 0 : (i >> 1)));
        uint64_t uiPart = 0;
        bOk = fSearch(u, q, x4, y4, kW4[iTry], kH4[iTry], &aTry[i], &uiPart);
        uiCost += uiPart;
        if (bOk) StoreMotionBlock(&u, nullptr, x4, y4, kW4[iTry], kH4[iTry], iRef, aTry[i]);
      }
      if (!bOk || !(iTry == 3 ? 11 * uiCost < 10 * uiCur : uiCost <= uiCur)) continue;
      aiSub[q] = iTry;
      uiCur = uiCost;
      for (int32_t i = 0; i < kN[iTry]; ++i) aSubMv[q][i] = aTry[i];
    }
    InterChoice sQuad;
    sQuad.iCount = 0;
    AddSubParts(&sQuad, q, aiSub[q], aSubMv[q]);
    for (int32_t i = 0; i < sQuad.iCount; ++i) {
      const InterPart& pp = sQuad.aPart[i];
      StoreMotionBlock(&t, nullptr, pp.x4, pp.y4, pp.w4, pp.h4, iRef, pp.sMv);
    }
    uiTotal += uiCur;
  }
  return uiTotal;
}

// The 8x8 choice of four quadrants with their sub types and vectors.
void SetQuadrantChoice(InterChoice* p, const int32_t aiSub[4], const Mv16 aSubMv[4][4]) {
  p->iKind = 3;
  p->iCount = 0;
  for (int32_t q = 0; q < 4; ++q) {
    p->aiSub[q] = static_cast<uint8_t>(aiSub[q]);
    AddSubParts(p, q, aiSub[q], aSubMv[q]);
  }
}

// The prediction of every partition of the choice from the given planes.
void PredictChoiceFrom(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3],
                       int32_t iMbX, int32_t iMbY, const InterChoice& sChoice, uint8_t* pPredY,
                       uint8_t pPredC[2][64]) {
  for (int32_t i = 0; i < sChoice.iCount; ++i) {
    const InterPart& p = sChoice.aPart[i];
    const Mv16 v = p.sMv;
    const int32_t ox = 4 * p.x4, oy = 4 * p.y4, w = 4 * p.w4, h = 4 * p.h4;
    const uint8_t* pY = pPlane[0] + static_cast<intptr_t>(iMbY * 16 + oy + (v.iY >> 2)) * iStride[0] +
                        iMbX * 16 + ox + (v.iX >> 2);
    f->LumaMc[0](pY, iStride[0], pPredY + oy * 16 + ox, 16, v.iX, v.iY, w, h);
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t s = iStride[1 + j];
      const uint8_t* pC = pPlane[1 + j] + static_cast<intptr_t>(iMbY * 8 + oy / 2 + (v.iY >> 3)) * s +
                          iMbX * 8 + ox / 2 + (v.iX >> 3);
      f->ChromaMc[0](pC, s, pPredC[j] + (oy / 2) * 8 + ox / 2, 8, v.iX, v.iY, w / 2, h / 2);
    }
  }
}

void PredictInterChoice(const MbCoder* c, int32_t iMbX, int32_t iMbY, const InterChoice& sChoice,
                        uint8_t* pPredY, uint8_t pPredC[2][64]) {
  PredictChoiceFrom(c->p->pFuncs, c->p->pRef, c->p->iRefStride, iMbX, iMbY, sChoice, pPredY, pPredC);
}

// Best intra 16x16 SATD of the macroblock, for the intra-or-inter choice.
int32_t Intra16x16Satd(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const IntraPlanes& sP = *c->p;
  const bool bLeft = LeftAvail(c, iMbX, iMbY), bTop = TopAvail(c, iMbX, iMbY);
  const bool bTopLeft = TopLeftAvail(c, iMbX, iMbY);
  const int32_t sY = sP.iRecStride[0];
  const uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sY + iMbX * 16;
  int32_t iBest = -1;
  uint8_t aPred[256];
  for (int32_t m = 0; m < 4; ++m) {
    if ((m == 0 && !bTop) || (m == 1 && !bLeft) || (m == 3 && !(bTop && bLeft && bTopLeft))) continue;
    PredictIntra16x16(aPred, pRecY, sY, m, bLeft, bTop);
    const int32_t iCost = sP.pFuncs->Satd[0](c->aSrcY, 16, aPred, 16);
    if (iBest < 0 || iCost < iBest) iBest = iCost;
  }
  return iBest;
}

enum EMbOutcome { kMbIntra = 0, kMbInter = 1, kMbSkipped = 2, kMbInterParts = 3 };

// A skipped macroblock: CAVLC counts it into the run, CABAC codes mb_skip_flag 1.
void CodeSkip(MbCoder* c, int32_t iMbX, int32_t iMbY) {
  if (c->pCabac == nullptr) {
    ++c->iSkipRun;
    return;
  }
  WriteSkipFlagCabac(c->pCabac, CabacNb(c, iMbX, iMbY), true, true);
  CabacMbState* pState = &c->pCabacMbs[iMbY * c->p->iMbWidth + iMbX];
  SetCabacState(pState, kCabacMbSkip, 0, 0, 0, false, nullptr);
  memset(pState->aiMvd, 0, sizeof(pState->aiMvd));
  c->iLastQpDelta = 0;
}

// The syntax of a coded P macroblock in a CABAC slice.
int32_t WriteInterMbCabac(MbCoder* c, int32_t iMbX, int32_t iMbY, const InterChoice& sChoice,
                          const InterResidual& sRes, int32_t iQp, int32_t iPrevQp, bool* pQpCarried) {
  CabacEncoder* e = c->pCabac;
  const int32_t iMbXY = iMbY * c->p->iMbWidth + iMbX;
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  const CabacNeighbours nb = CabacNb(c, iMbX, iMbY);
  CabacMbState* pState = &c->pCabacMbs[iMbXY];
  WriteSkipFlagCabac(e, nb, true, false);
  WriteMbTypePCabac(e, sChoice.iKind);
  if (sChoice.iKind == 3) {
    for (int32_t q = 0; q < 4; ++q) WriteSubMbTypeCabac(e, sChoice.aiSub[q]);
  }
  memset(pState->aiMvd, 0, sizeof(pState->aiMvd));
  if (c->bIbc && c->iSliceType == 0) {
    // The current picture is one more reference, index 1: ref_idx is always coded.
    memset(pState->aiRef, sChoice.iRef, sizeof(pState->aiRef));
    static const int8_t kFirst8x8[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
    const int32_t iParts = sChoice.iKind == 0 ? 1 : (sChoice.iKind == 3 ? 4 : 2);
    for (int32_t i = 0; i < iParts; ++i) WriteRefIdxCabac(e, nb, *pState, kFirst8x8[sChoice.iKind][i], sChoice.iRef);
  }
  const bool bCopy = c->bIbc && (c->iSliceType == 2 || sChoice.iRef == 1);
  for (int32_t i = 0; i < sChoice.iCount; ++i) {
    const InterPart& p = sChoice.aPart[i];
    const int32_t iBlk = p.y4 * 4 + p.x4;
    if (bCopy) {
      // A block vector: whole samples coded, four times that stored for the neighbours' contexts.
      int32_t aiCoded[2], aiStored[2];
      IbcMvdToCode(p.sMv.iX - p.sMvp.iX, p.sMv.iY - p.sMvp.iY, &aiCoded[0], &aiCoded[1], &aiStored[0], &aiStored[1]);
      for (int32_t k = 0; k < 2; ++k) WriteMvdComponentCabac(e, k, MvdNeighbourSum(nb, *pState, iBlk, k), aiCoded[k]);
      for (int32_t y = 0; y < p.h4; ++y) {
        for (int32_t x = 0; x < p.w4; ++x) {
          pState->aiMvd[iBlk + 4 * y + x][0] = static_cast<int16_t>(aiStored[0]);
          pState->aiMvd[iBlk + 4 * y + x][1] = static_cast<int16_t>(aiStored[1]);
        }
      }
      continue;
    }
    WriteMvdCabac(e, nb, pState, iBlk, p.w4, p.h4, p.sMv.iX - p.sMvp.iX, p.sMv.iY - p.sMvp.iY);
  }
  WriteCbpCabac(e, nb, sRes.iCbpL, sRes.iCbpC);
  const bool b8x8 = sRes.b8x8 && sRes.iCbpL != 0;
  if (c->bTransform8x8Pps && sChoice.May8x8() && sRes.iCbpL != 0) WriteTransform8x8FlagCabac(e, nb, b8x8);
  c->bMb8x8 = b8x8;
  int16_t aiScan[16][16];
  for (int32_t b = 0; b < 16; ++b) {
    const int32_t q = ((b >> 3) << 1) | ((b & 3) >> 1);
    const bool bCoded = (sRes.iCbpL & (1 << q)) != 0;
    for (int32_t i = 0; i < 16; ++i) {
      aiScan[b][i] = !bCoded || b8x8 ? 0 : (sRes.abTs[b] != 0 ? sRes.aiTsScan[b][i] : sRes.aiLuma[b][kZigzag4x4[i]]);
    }
    // An 8x8 block's count stands for all four of its 4x4 blocks.
    pNz[b] = static_cast<int8_t>(!bCoded ? 0 : (b8x8 ? CountNonZero(sRes.aiScan8[q], 64) : CountNonZero(aiScan[b], 16)));
  }
  int16_t aiCAcScan[2][4][16];
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t b = 0; b < 4; ++b) {
      for (int32_t i = 0; i < 15; ++i) aiCAcScan[k][b][i] = sRes.aiCAc[k][b][kZigzag4x4[i + 1]];
      aiCAcScan[k][b][15] = 0;
      pNz[16 + 4 * k + b] = static_cast<int8_t>(sRes.iCbpC == 2 ? CountNonZero(aiCAcScan[k][b], 15) : 0);
    }
  }
  SetCabacState(pState, kCabacMbInter, sRes.iCbpL, sRes.iCbpC, 0, false, sRes.aiCDc);
  memset(pState->aiRef, sChoice.iRef, sizeof(pState->aiRef));
  pState->bTransform8x8 = b8x8 ? 1 : 0;
  *pQpCarried = sRes.iCbpL != 0 || sRes.iCbpC != 0;
  if (!*pQpCarried) {
    c->iLastQpDelta = 0;
    return 0;
  }
  WriteResidualMbCabac(c, nb, false, false, nullptr, aiScan, sRes.iCbpL, sRes.aiCDc, aiCAcScan, sRes.iCbpC,
                       iQp - iPrevQp, pNz, b8x8 ? sRes.aiScan8 : nullptr, sRes.abTs);
  return 0;
}

// Vector bits by quarter-sample difference at a QP, clamped to the table's span.
struct MvdBits {
  const uint16_t* pRow;
  int32_t iSpan;
  uint32_t operator()(int32_t d) const { return pRow[d < -iSpan ? -iSpan : (d > iSpan ? iSpan : d)]; }
};
MvdBits MvdBitsAt(const IntraPlanes& sP, int32_t iQp) {
  return MvdBits{sP.pMvdCostTable + static_cast<intptr_t>(iQp) * sP.iMvdCostRowStride + sP.iMvdCostSpan,
                 sP.iMvdCostSpan};
}

// The predictor of a partition that refers to the current picture (index iCurRef: 0 in I slices,
// 1 in P slices): blocks that refer to anything else (intra, unavailable, the previous picture)
// count as 16 samples left and up. iKind as InterChoice's, b and iWidth as PredictMotionVector's.
Mv16 PredictIbcPart(const MvCache& sCache, int8_t iCurRef, int32_t iKind, int32_t b, int32_t iWidth,
                    MvCandidates* pCand) {
  MvCache t = sCache;
  for (int32_t i = 0; i < 30; ++i) {
    int32_t x = 0, y = 0;
    IbcPredictorNeighbour(t.iRefIndex[i] == iCurRef, t.sMv[i].iX, t.sMv[i].iY, &x, &y);
    t.sMv[i] = Mv16{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  }
  if (iKind == 1) return PredictMv16x8(t, b, iCurRef, pCand);
  if (iKind == 2) return PredictMv8x16(t, b, iCurRef, pCand);
  return PredictMotionVector(t, b, iWidth, iCurRef, pCand);
}

Mv16 PredictIbc16x16(const MvCache& sCache, int8_t iCurRef, MvCandidates* pCand) {
  return PredictIbcPart(sCache, iCurRef, 0, 0, 4, pCand);
}

// Luma and chroma prediction of a macroblock from the coded part of its own picture.
void PredictIbc(const MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, uint8_t* pPredY, uint8_t pPredC[2][64]) {
  PredictMb(c->p->pFuncs, c->p->pRec, c->p->iRecStride, iMbX, iMbY, v, pPredY, pPredC);
}

// Whole-sample block vectors of a block (ox, oy, bw x bh inside its macroblock) into the coded
// part of the picture: inside the picture, not above the slice's first whole row, and reaching
// either only rows above the macroblock row or only columns left of the macroblock in rows not
// below it. For the whole macroblock: y <= -16, or x <= -16 and y <= 0.
struct IbcWindow {
  int32_t iMinX, iMaxX, iMinY, iMaxY;  // inclusive
  int32_t ox = 0, oy = 0, bw = 16, bh = 16;
  bool Usable(int32_t x, int32_t y) const {
    return x >= iMinX && x <= iMaxX && y >= iMinY && y <= iMaxY &&
           ((ox + x + bw <= 0 && oy + y + bh <= 16) || oy + y + bh <= 0);
  }
  // The window of a block of the macroblock whose window this is.
  IbcWindow ForBlock(int32_t iOx, int32_t iOy, int32_t iBw, int32_t iBh) const {
    IbcWindow w = *this;
    w.iMinX = iMinX - iOx;
    w.iMaxX = iMaxX + 16 - iOx - iBw;
    w.iMinY = iMinY - iOy;
    w.iMaxY = 16 - iOy - iBh;
    w.ox = iOx;
    w.oy = iOy;
    w.bw = iBw;
    w.bh = iBh;
    return w;
  }
};

// Only whole rows of the slice are copied from; the level's vector range holds.
IbcWindow IbcWindowFor(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const IntraPlanes& sP = *c->p;
  const int32_t iTopRow = (c->iFirstMb + sP.iMbWidth - 1) / sP.iMbWidth;
  const int32_t iLimit = sP.iMvLimit > 16 ? sP.iMvLimit : 16;
  IbcWindow sWin;
  sWin.iMinX = -iMbX * 16 > -iLimit ? -iMbX * 16 : -iLimit;
  sWin.iMaxX = (sP.iMbWidth - 1 - iMbX) * 16 < iLimit - 1 ? (sP.iMbWidth - 1 - iMbX) * 16 : iLimit - 1;
  sWin.iMinY = (iTopRow - iMbY) * 16 > -iLimit ? (iTopRow - iMbY) * 16 : -iLimit;
  sWin.iMaxY = 0;
  return sWin;
}

int32_t BlockSizeOf(int32_t w, int32_t h) {
  if (w == 16) return h == 16 ? BLOCK_16x16 : BLOCK_16x8;
  if (w == 8) return h == 16 ? BLOCK_8x16 : (h == 8 ? BLOCK_8x8 : BLOCK_8x4);
  return h == 8 ? BLOCK_4x8 : BLOCK_4x4;
}

// Start, diamond and cross stages over the current picture for the block of the window: SAD
// plus the vector cost against the predictor. False when no usable vector was reached.
bool SearchIbcBlock(const MbCoder* c, int32_t iMbX, int32_t iMbY, const IbcWindow& sWin, Mv16 sMvp,
                    const MvdBits& Bits, const MvCandidates& sCand, Mv16* pBest, uint32_t* pCost) {
  const IntraPlanes& sP = *c->p;
  const int32_t sY = sP.iRecStride[0];
  const int32_t iSize = BlockSizeOf(sWin.bw, sWin.bh);
  const uint8_t* pCur = sP.pRec[0] + static_cast<intptr_t>(iMbY * 16 + sWin.oy) * sY + iMbX * 16 + sWin.ox;
  const uint8_t* pSrc = c->aSrcY + sWin.oy * 16 + sWin.ox;
  auto Cost = [&](int32_t x, int32_t y) -> uint32_t {
    const uint32_t uiSad = static_cast<uint32_t>(sP.pFuncs->Sad[iSize](pSrc, 16, pCur + y * sY + x, sY));
    return uiSad + Bits(4 * x - sMvp.iX) + Bits(4 * y - sMvp.iY);
  };
  auto Clip = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  int32_t bx = 0, by = 0;
  uint32_t uiBest = 0xFFFFFFFFu;
  bool bFound = false;
  auto Try = [&](int32_t x, int32_t y) {
    if (!sWin.Usable(x, y) || (bFound && x == bx && y == by)) return;
    const uint32_t u = Cost(x, y);
    if (!bFound || u < uiBest) {
      bx = x;
      by = y;
      uiBest = u;
      bFound = true;
    }
  };
  Try(Clip((sMvp.iX + 2) >> 2, sWin.iMinX, sWin.iMaxX), Clip((sMvp.iY + 2) >> 2, sWin.iMinY, sWin.iMaxY));
  for (int32_t i = 0; i < sCand.uiCount; ++i) {
    Try(Clip((sCand.aMv[i].iX + 2) >> 2, sWin.iMinX, sWin.iMaxX), Clip((sCand.aMv[i].iY + 2) >> 2, sWin.iMinY, sWin.iMaxY));
  }
  // The nearest blocks left of the macroblock and above it, so that a start always exists where
  // any block does.
  const int32_t iLeftX = -(sWin.ox + sWin.bw), iUpY = -(sWin.oy + sWin.bh);
  Try(iLeftX, 0);
  Try(0, iUpY);
  if (!bFound) return false;
  // Diamond: one sample up, down, left, right while it improves.
  for (int32_t iStep = 0; iStep < 16 && uiBest > 0; ++iStep) {
    const int32_t x0 = bx, y0 = by;
    static const int8_t kDx[4] = {0, 0, -1, 1}, kDy[4] = {-1, 1, 0, 0};
    for (int32_t k = 0; k < 4; ++k) Try(x0 + kDx[k], y0 + kDy[k]);
    if (bx == x0 && by == y0) break;
  }
  // Cross: the column of the best vector above the macroblock, then its row left of it.
  if (uiBest > 0) {
    const int32_t x0 = bx;
    for (int32_t y = sWin.iMinY; y <= (sWin.iMaxY < iUpY - 1 ? sWin.iMaxY : iUpY - 1); ++y) Try(x0, y);
    const int32_t y0 = by;
    for (int32_t x = sWin.iMinX; x <= (sWin.iMaxX < iLeftX - 1 ? sWin.iMaxX : iLeftX - 1) && uiBest > 0; ++x) Try(x, y0);
  }
  *pBest = Mv16{static_cast<int16_t>(4 * bx), static_cast<int16_t>(4 * by)};
  *pCost = uiBest;
  return true;
}

// A 16x16 copy: searched from the predictor (index iCurRef) and its neighbours' vectors,
// predicted into pPredY and pPredC; its cost is the SATD plus the vector bits. False when no
// usable vector exists.
bool SearchCopy16x16(const MbCoder* c, int32_t iMbX, int32_t iMbY, const MvCache& sCache, int8_t iCurRef,
                     const IbcWindow& sWin, int32_t iQp, InterPart* pPart, uint32_t* pSad, uint32_t* pCost,
                     uint8_t* pPredY, uint8_t pPredC[2][64]) {
  MvCandidates sCand;
  sCand.bCollect = true;
  sCand.uiCount = 0;
  const Mv16 sMvp = PredictIbc16x16(sCache, iCurRef, &sCand);
  const MvdBits Bits = MvdBitsAt(*c->p, iQp);
  Mv16 sMv = {0, 0};
  if (!SearchIbcBlock(c, iMbX, iMbY, sWin, sMvp, Bits, sCand, &sMv, pSad)) return false;
  PredictIbc(c, iMbX, iMbY, sMv, pPredY, pPredC);
  *pCost = static_cast<uint32_t>(c->p->pFuncs->Satd[0](c->aSrcY, 16, pPredY, 16)) + Bits(sMv.iX - sMvp.iX) +
           Bits(sMv.iY - sMvp.iY);
  *pPart = InterPart{0, 0, 4, 4, sMv, sMvp};
  return true;
}

// Copies of the four 8x8 blocks, each searched with the predictor the decoder forms from the
// blocks before it, merged into two halves where the vectors agree by columns but not by rows or
// the other way round. True, with the partitions and their predictors in pChoice and the
// prediction made, when they cost less than *pCost (then lowered to theirs).
bool RefineCopyQuadrants(const MbCoder* c, int32_t iMbX, int32_t iMbY, const MvCache& sCacheBefore, int8_t iCurRef,
                         const IbcWindow& sWin, int32_t iQp, uint32_t* pCost, InterChoice* pChoice,
                         uint8_t* pPredY, uint8_t pPredC[2][64]) {
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  const MvdBits Bits = MvdBitsAt(sP, iQp);
  const uint64_t uiLambda = static_cast<uint64_t>(kLambda[iQp]);
  const int32_t sY = sP.iRecStride[0];
  // One block searched with the predictor of an 8x8 partition, its SATD plus vector bits.
  auto SearchCopy = [&](const MvCache& t, int32_t, int32_t x4, int32_t y4, int32_t w4, int32_t h4, Mv16* pMv,
                        uint64_t* pBlockCost) -> bool {
    MvCandidates sCand;
    sCand.bCollect = true;
    sCand.uiCount = 0;
    const Mv16 sMvp = PredictIbcPart(t, iCurRef, 3, QuadrantOrderBlock(x4, y4), w4, &sCand);
    uint32_t uiSad = 0;
    if (!SearchIbcBlock(c, iMbX, iMbY, sWin.ForBlock(4 * x4, 4 * y4, 4 * w4, 4 * h4), sMvp, Bits, sCand, pMv,
                        &uiSad)) {
      return false;
    }
    const uint8_t* pRef = sP.pRec[0] + static_cast<intptr_t>(iMbY * 16 + 4 * y4 + (pMv->iY >> 2)) * sY +
                          iMbX * 16 + 4 * x4 + (pMv->iX >> 2);
    *pBlockCost =
        static_cast<uint32_t>(f->Satd[BlockSizeOf(4 * w4, 4 * h4)](c->aSrcY + 4 * y4 * 16 + 4 * x4, 16, pRef, sY)) +
        Bits(pMv->iX - sMvp.iX) + Bits(pMv->iY - sMvp.iY);
    return true;
  };
  MvCache t = sCacheBefore;
  Mv16 aMv[4];
  uint64_t a8Cost[4];
  uint64_t uiTotal = 3 * uiLambda;  // the sub-macroblock types and, in P slices, three more ref_idx
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t x4 = (q & 1) * 2, y4 = (q >> 1) * 2;
    if (!SearchCopy(t, q, x4, y4, 2, 2, &aMv[q], &a8Cost[q])) return false;
    uiTotal += a8Cost[q];
    StoreMotionBlock(&t, nullptr, x4, y4, 2, 2, iCurRef, aMv[q]);
  }
  int32_t aiSub[4] = {0, 0, 0, 0};
  Mv16 aSubMv[4][4];
  for (int32_t q = 0; q < 4; ++q) {
    for (Mv16& v : aSubMv[q]) v = aMv[q];
  }
  if (sP.bTuningSwitch1) {
    const uint64_t aiExtra[4] = {0, uiLambda, uiLambda, 2 * uiLambda};
    uiTotal = 3 * uiLambda + RefineSubBlocks(sCacheBefore, iCurRef, aMv, a8Cost, aiExtra, SearchCopy, aiSub, aSubMv);
  }
  if (uiTotal >= *pCost) return false;
  *pCost = static_cast<uint32_t>(uiTotal);
  pChoice->iRef = iCurRef;
  SetQuadrantChoice(pChoice, aiSub, aSubMv);
  if ((aiSub[0] | aiSub[1] | aiSub[2] | aiSub[3]) == 0) MergeQuadrants(pChoice);
  t = sCacheBefore;
  PredictChoice(&t, nullptr, pChoice, true);
  PredictChoiceFrom(f, sP.pRec, sP.iRecStride, iMbX, iMbY, *pChoice, pPredY, pPredC);
  return true;
}

// Codes one macroblock of a P slice at iQp: skip, P16x16 or intra. 0 or kCavlcOverflow.
int32_t CodeMbP(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp,
                bool* pQpCarried, int32_t* pOutcome) {
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  BitWriter* w = c->w;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  MbMotion* pMotion = c->pMotion + iMbXY;
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  *pQpCarried = false;
  FillMvCache(&c->sCache, c->pMotion, iMbX, iMbY, sP.iMbWidth, c->iFirstMb);

  // Skip when the skip vector leaves nothing to code. With intra block copy the decoder skips
  // along the 16x16 predictor.
  const Mv16 sSkip = c->bIbc ? PredictMotionVector(c->sCache, 0, 4, 0) : PredictSkipMv(c->sCache);
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  InterResidual sRes;
  PredictInter(c, iMbX, iMbY, sSkip, aPredY, aPredC);
  QuantiseInter(c, aPredY, aPredC, iQp, &sRes);
  const uint32_t uiSkipSatd = static_cast<uint32_t>(f->Satd[0](c->aSrcY, 16, aPredY, 16));
  if (sRes.iCbpL == 0 && sRes.iCbpC == 0) {
    CodeSkip(c, iMbX, iMbY);
    SetMbMvAll(&c->sCache, pMotion, 0, sSkip);
    memset(pNz, 0, kNzPerMb);
    memset(c->pModes + iMbXY * 16, 2, 16);
    ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
    c->pSadCost[iMbXY] = static_cast<int32_t>(f->Sad[0](c->aSrcY, 16, aPredY, 16));
    *pOutcome = kMbSkipped;
    return 0;
  }

  // Motion search of the 16x16 partition.
  MvCandidates sCand;
  sCand.bCollect = true;
  sCand.uiCount = 0;
  const Mv16 sMvp = PredictMotionVector(c->sCache, 0, 4, 0, &sCand);
  if (sCand.uiCount < 20) sCand.aMv[sCand.uiCount++] = sSkip;
  // Screen content: the vector the picture analysis found for the whole macroblock.
  if (sP.pScreenHint != nullptr && sP.pScreenHint[iMbXY] != 0 && sCand.uiCount < 20) {
    sCand.aMv[sCand.uiCount++] = sP.pScreenMv[iMbXY];
  }
  MotionSearchRecord r;
  memset(&r, 0, sizeof(r));
  r.pMvdCost = sP.pMvdCostTable + static_cast<intptr_t>(iQp) * sP.iMvdCostRowStride + sP.iMvdCostSpan;
  // The early-stop threshold: the SAD the neighbours predict.
  NeighbourSads sNb;
  static const int8_t kNbPos[4] = {6, 1, 5, 0};
  const int32_t aiNbMb[4] = {iMbXY - 1, iMbXY - sP.iMbWidth, iMbXY - sP.iMbWidth + 1, iMbXY - sP.iMbWidth - 1};
  for (int32_t k = 0; k < 4; ++k) {
    sNb.iRef[k] = c->sCache.iRefIndex[kNbPos[k]];
    sNb.iSad[k] = sNb.iRef[k] == kRefUnavailable ? 0 : c->pSadCost[aiNbMb[k]];
    sNb.bSkip[k] = false;
  }
  r.uiPredCost = static_cast<uint32_t>(PredictNeighbourSad(sNb, 0));
  r.uiSadThreshold = 0xFFFFFFFFu;
  r.iBlockPixX = iMbX * 16;
  r.iBlockPixY = iMbY * 16;
  r.uiBlockSize = BLOCK_16x16;
  r.pEncBlock = c->aSrcY;
  r.iEncStride = 16;
  r.pEncBlockCopy = c->aSrcY;
  const intptr_t iRefOffset = static_cast<intptr_t>(iMbY * 16) * sP.iRefStride[0] + iMbX * 16;
  r.pColocatedRefBlock = sP.pRef[0] + iRefOffset;
  r.iRefStride = sP.iRefStride[0];
  r.apRefPlanes[0] = r.pColocatedRefBlock;
  r.bSubPelReady = sP.pRefHalf[0] != nullptr;
  for (int32_t k = 0; k < 3; ++k) {
    r.apRefPlanes[1 + k] = r.bSubPelReady ? sP.pRefHalf[k] + iRefOffset : nullptr;
  }
  r.sMvp = sMvp;
  r.iSubPelRefine = sP.iSubPelRefine;
  r.bTuningSwitch0 = sP.bTuningSwitch0;
  r.bSubPelAllowed = true;
  r.bSatdAtResult = sP.bSatdAtResult;
  r.pCandidates = sCand.aMv;
  r.iCandidateCount = sCand.uiCount;
  // Whole-sample window: inside the level's range and close enough to the picture that every
  // read, refinement and filter tap included, stays in the padded border.
  const int32_t iLimit = sP.iMvLimit - 4 > 4 ? sP.iMvLimit - 4 : 4;
  const int32_t iW = sP.iMbWidth * 16, iH = sP.iMbHeight * 16;
  auto Lo = [iLimit](int32_t v) { return static_cast<int16_t>(v > -iLimit ? v : -iLimit); };
  auto Hi = [iLimit](int32_t v) { return static_cast<int16_t>(v < iLimit ? v : iLimit); };
  r.sWindow.iMinX = Lo(-iMbX * 16 - 12);
  r.sWindow.iMinY = Lo(-iMbY * 16 - 12);
  r.sWindow.iMaxX = Hi(iW - iMbX * 16 - 4);
  r.sWindow.iMaxY = Hi(iH - iMbY * 16 - 4);
  if (sP.pMeThresholds != nullptr) r.uiSadThreshold = sP.pMeThresholds[BLOCK_16x16];
  r.pFeatureStorage = sP.pFeatureStorage;
  SearchBlock(f, &r, sP.aiMeMethod[BLOCK_16x16]);
  const int32_t iRow = sP.iSubPelRefine < 0 ? 0 : (sP.iSubPelRefine > 11 ? 11 : sP.iSubPelRefine);
  if (sP.iSubPelRefine > 1 && r.bSubPelReady) {
    RefineSubpelIterative(f, &r, nullptr, kSubPelIterations[iRow][0], kSubPelIterations[iRow][1], true,
                          &c->sRefine);
  } else {
    RefineFractionalMv(f, &r, nullptr, &c->sRefine);
  }
  c->pSadCost[iMbXY] = static_cast<int32_t>(r.uiSadCost);
  const Mv16 sMv = r.sMv;
  uint32_t uiInterCost = r.uiSatdCost;
  if (sMv == sSkip) uiInterCost = uiSkipSatd;  // the skip vector's prediction is the one above

  // Smaller partitions, when the macroblock is not already well predicted: four 8x8 blocks
  // first; only when they beat 16x16 the two halves, then (with tuning switch 1) the
  // sub-partitions of each quadrant. Every block is searched with the predictor the decoder
  // will form, the blocks before it stored.
  InterChoice sChoice;
  sChoice.iKind = 0;
  memset(sChoice.aiSub, 0, sizeof(sChoice.aiSub));
  sChoice.iCount = 1;
  sChoice.aPart[0] = InterPart{0, 0, 4, 4, sMv, sMvp};
  const MvCache sCacheBefore = c->sCache;
  auto SearchPart = [&](const MvCache& sTrial, int32_t iKind, int32_t x4, int32_t y4, int32_t w4, int32_t h4,
                        const Mv16* pCands, int32_t iCands, Mv16* pMv) -> uint64_t {
    static const uint8_t kSizeOf[5][5] = {{0, 0, 0, 0, 0},
                                          {0, BLOCK_4x4, BLOCK_4x8, 0, 0},
                                          {0, BLOCK_8x4, BLOCK_8x8, 0, BLOCK_8x16},
                                          {0, 0, 0, 0, 0},
                                          {0, 0, BLOCK_16x8, 0, BLOCK_16x16}};
    const int32_t b = QuadrantOrderBlock(x4, y4);
    const Mv16 sPred = iKind == 1   ? PredictMv16x8(sTrial, b, 0)
                       : iKind == 2 ? PredictMv8x16(sTrial, b, 0)
                                    : PredictMotionVector(sTrial, b, w4, 0);
    MotionSearchRecord q = r;
    const int32_t ox = 4 * x4, oy = 4 * y4;
    q.uiBlockSize = kSizeOf[w4][h4];
    q.iBlockPixX = r.iBlockPixX + ox;
    q.iBlockPixY = r.iBlockPixY + oy;
    q.pEncBlock = c->aSrcY + oy * 16 + ox;
    q.pEncBlockCopy = q.pEncBlock;
    const intptr_t iOff = static_cast<intptr_t>(oy) * sP.iRefStride[0] + ox;
    q.pColocatedRefBlock = r.pColocatedRefBlock + iOff;
    q.apRefPlanes[0] = q.pColocatedRefBlock;
    for (int32_t j = 1; j < 4; ++j) q.apRefPlanes[j] = r.bSubPelReady ? r.apRefPlanes[j] + iOff : nullptr;
    q.sMvp = sPred;
    Mv16 aCands[4];
    int32_t n = 0;
    for (int32_t i = 0; i < iCands && n < 3; ++i) aCands[n++] = pCands[i];
    aCands[n++] = sPred;
    q.pCandidates = aCands;
    q.iCandidateCount = n;
    q.uiPredCost = 0;
    if (sP.pMeThresholds != nullptr) q.uiSadThreshold = sP.pMeThresholds[q.uiBlockSize];
    SearchBlock(f, &q, sP.aiMeMethod[q.uiBlockSize]);
    if (sP.iSubPelRefine > 1 && q.bSubPelReady) {
      RefineSubpelIterative(f, &q, nullptr, kSubPelIterations[iRow][0], kSubPelIterations[iRow][1], true,
                            &c->sRefine);
    } else {
      RefineFractionalMv(f, &q, nullptr, &c->sRefine);
    }
    *pMv = q.sMv;
    return q.uiSatdCost;
  };
  // Block copy: the coded part of this picture as reference 1, below the slice's first row,
  // when it predicts the whole macroblock better than the previous picture (its ref_idx takes a
  // bin more); the partitions are then those of the copy.
  uint8_t aCopyY[256];
  uint8_t aCopyC[2][64];
  bool bCopied = false;
  if (c->bIbc) {
    const IbcWindow sWin = IbcWindowFor(c, iMbX, iMbY);
    InterPart sCopy;
    uint32_t uiCopySad = 0, uiCopyCost = 0;
    if (sWin.iMinY < 0 &&
        SearchCopy16x16(c, iMbX, iMbY, sCacheBefore, 1, sWin, iQp, &sCopy, &uiCopySad, &uiCopyCost, aCopyY, aCopyC) &&
        uiCopyCost + static_cast<uint32_t>(kLambda[iQp]) < uiInterCost) {
      bCopied = true;
      uiInterCost = uiCopyCost + static_cast<uint32_t>(kLambda[iQp]);
      sChoice.iKind = 0;
      sChoice.iRef = 1;
      memset(sChoice.aiSub, 0, sizeof(sChoice.aiSub));
      sChoice.iCount = 1;
      sChoice.aPart[0] = sCopy;
      c->pSadCost[iMbXY] = static_cast<int32_t>(uiCopySad);
      RefineCopyQuadrants(c, iMbX, iMbY, sCacheBefore, 1, sWin, iQp, &uiInterCost, &sChoice, aCopyY, aCopyC);
    }
  }

  // The sub-blocks of an 8x8 choice, each searched from the 16x16 and its quadrant's vector;
  // sChoice gets them, the result is their total cost.
  auto SubBlocks = [&](const Mv16 a8[4], const uint64_t a8Cost[4]) -> uint64_t {
    auto Search = [&](const MvCache& t, int32_t q, int32_t x4, int32_t y4, int32_t w4, int32_t h4, Mv16* pMv,
                      uint64_t* pCost) -> bool {
      const Mv16 aCands[2] = {sMv, a8[q]};
      *pCost = SearchPart(t, 3, x4, y4, w4, h4, aCands, 2, pMv);
      return true;
    };
    static const uint64_t kNoExtra[4] = {0, 0, 0, 0};
    int32_t aiSub[4];
    Mv16 aSubMv[4][4];
    const uint64_t uiTotal = RefineSubBlocks(sCacheBefore, 0, a8, a8Cost, kNoExtra, Search, aiSub, aSubMv);
    SetQuadrantChoice(&sChoice, aiSub, aSubMv);
    return uiTotal;
  };
  // The four 8x8 blocks, each searched with the predictor of the blocks before it; their total.
  auto Search8x8 = [&](Mv16 a8[4], uint64_t a8Cost[4]) -> uint64_t {
    MvCache sTrial = sCacheBefore;
    uint64_t c8 = 0;
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t x4 = (q & 1) * 2, y4 = (q >> 1) * 2;
      a8Cost[q] = SearchPart(sTrial, 3, x4, y4, 2, 2, &sMv, 1, &a8[q]);
      c8 += a8Cost[q];
      StoreMotionBlock(&sTrial, nullptr, x4, y4, 2, 2, 0, a8[q]);
    }
    return c8;
  };
  if (!bCopied && sP.bSatdAtResult && uiInterCost > 32u * static_cast<uint32_t>(kLambda[iQp]) + 256u) {
    Mv16 a8[4];
    uint64_t a8Cost[4];
    const uint64_t c8 = Search8x8(a8, a8Cost);
    const uint64_t uiCmp8 = sP.bTuningSwitch0 ? c8 * 101 / 100 : c8;
    if (uiCmp8 < uiInterCost) {
      uint64_t uiBest = c8;
      sChoice.iKind = 3;
      sChoice.iCount = 0;
      for (int32_t q = 0; q < 4; ++q) AddSubParts(&sChoice, q, 0, &a8[q]);
      for (int32_t iKind = 1; iKind <= 2; ++iKind) {
        const bool b16x8 = iKind == 1;
        MvCache sHalf = sCacheBefore;
        Mv16 aMv[2];
        uint64_t uiCost = 0;
        for (int32_t k = 0; k < 2; ++k) {
          const int32_t x4 = b16x8 ? 0 : 2 * k, y4 = b16x8 ? 2 * k : 0;
          const int32_t w4 = b16x8 ? 4 : 2, h4 = b16x8 ? 2 : 4;
          uiCost += SearchPart(sHalf, iKind, x4, y4, w4, h4, &sMv, 1, &aMv[k]);
          StoreMotionBlock(&sHalf, nullptr, x4, y4, w4, h4, 0, aMv[k]);
        }
        if (uiCost <= uiBest) {
          uiBest = uiCost;
          sChoice.iKind = iKind;
          sChoice.iCount = 2;
          for (int32_t k = 0; k < 2; ++k) {
            sChoice.aPart[k] = b16x8 ? InterPart{0, static_cast<int8_t>(2 * k), 4, 2, aMv[k], sMvp}
                                     : InterPart{static_cast<int8_t>(2 * k), 0, 2, 4, aMv[k], sMvp};
          }
        }
      }
      if (sChoice.iKind == 3 && sP.bTuningSwitch1) uiBest = SubBlocks(a8, a8Cost);
      uiInterCost = static_cast<uint32_t>(uiBest > 0xFFFFFFFFu ? 0xFFFFFFFFu : uiBest);
    }
  } else if (!bCopied && sP.iUsageType == 1 && !sP.bSatdAtResult) {
    // Screen content: the 8x8 blocks unless the macroblock is flat against the reference, then
    // halves where the blocks' vectors agree by columns but not by rows, or the other way round.
    int32_t aiSad[4];
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t ox = (q & 1) * 8, oy = (q >> 1) * 8;
      aiSad[q] = f->Sad[BLOCK_8x8](c->aSrcY + oy * 16 + ox, 16, r.pColocatedRefBlock + oy * sP.iRefStride[0] + ox,
                                   sP.iRefStride[0]);
    }
    if (f->QuadrantPattern[0](aiSad) != 15) {
      Mv16 a8[4];
      uint64_t a8Cost[4];
      const uint64_t c8 = Search8x8(a8, a8Cost);
      if (c8 < uiInterCost) {
        uint64_t uiBest = c8;
        sChoice.iKind = 3;
        sChoice.iCount = 0;
        for (int32_t q = 0; q < 4; ++q) AddSubParts(&sChoice, q, 0, &a8[q]);
        if (sP.bTuningSwitch1) uiBest = SubBlocks(a8, a8Cost);
        if ((sChoice.aiSub[0] | sChoice.aiSub[1] | sChoice.aiSub[2] | sChoice.aiSub[3]) == 0) MergeQuadrants(&sChoice);
        uiInterCost = static_cast<uint32_t>(uiBest > 0xFFFFFFFFu ? 0xFFFFFFFFu : uiBest);
      }
    }
  }
  c->sCache = sCacheBefore;

  // Intra when clearly cheaper.
  const int32_t iLambda = kLambda[iQp];
  const int32_t iIntra = Intra16x16Satd(c, iMbX, iMbY);
  if (iIntra >= 0 && static_cast<uint32_t>(iIntra + 6 * iLambda) < uiInterCost) {
    pMotion->iRef[0] = pMotion->iRef[1] = pMotion->iRef[2] = pMotion->iRef[3] = kRefIntra;
    for (Mv16& v : pMotion->sMv) v = Mv16{0, 0};
    *pOutcome = kMbIntra;
    return CodeMb(c, iMbX, iMbY, iQp, iPrevQp, pQpCarried);
  }

  if (bCopied) {
    // Copies keep the 4x4 transform, as in I slices.
    PredictChoice(&c->sCache, pMotion, &sChoice, true);
    memcpy(aPredY, aCopyY, sizeof(aCopyY));
    memcpy(aPredC, aCopyC, sizeof(aCopyC));
    QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
  } else {
    PredictChoice(&c->sCache, pMotion, &sChoice, false);
    if (sChoice.iKind != 0 || sMv != sSkip) {
      PredictInterChoice(c, iMbX, iMbY, sChoice, aPredY, aPredC);
      QuantiseInter(c, aPredY, aPredC, iQp, &sRes, sChoice.May8x8());
    }
  }
  ChooseInterLumaForms(c, iMbX, iMbY, aPredY, iQp, &sRes);
  memset(c->pModes + iMbXY * 16, 2, 16);
  ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
  if (!bCopied && sChoice.iKind == 0 && sMv == sSkip && sRes.iCbpL == 0 && sRes.iCbpC == 0) {
    CodeSkip(c, iMbX, iMbY);
    memset(pNz, 0, kNzPerMb);
    *pOutcome = kMbSkipped;
    return 0;
  }
  *pOutcome = sChoice.iKind == 0 ? kMbInter : kMbInterParts;
  if (c->pCabac != nullptr) return WriteInterMbCabac(c, iMbX, iMbY, sChoice, sRes, iQp, iPrevQp, pQpCarried);
  WriteUe(w, static_cast<uint32_t>(c->iSkipRun));
  c->iSkipRun = 0;
  // P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16, P_8x8; one reference, so no ref_idx.
  WriteUe(w, static_cast<uint32_t>(sChoice.iKind));
  if (sChoice.iKind == 3) {
    for (int32_t q = 0; q < 4; ++q) WriteUe(w, sChoice.aiSub[q]);
  }
  for (int32_t i = 0; i < sChoice.iCount; ++i) {
    const InterPart& p = sChoice.aPart[i];
    WriteSe(w, p.sMv.iX - p.sMvp.iX);
    WriteSe(w, p.sMv.iY - p.sMvp.iY);
  }
  const int32_t iCbp = sRes.iCbpL | (sRes.iCbpC << 4);
  WriteUe(w, kInterCbpCode[iCbp]);
  if (c->bTransform8x8Pps && sChoice.May8x8() && sRes.iCbpL != 0) {
    WriteOneBit(w, sRes.b8x8 ? 1 : 0);  // transform_size_8x8_flag
  }
  c->bMb8x8 = sRes.b8x8 && sRes.iCbpL != 0;
  // Counts of the coded blocks; the others are 0. An 8x8 block is dealt to its four 4x4 blocks:
  // scan position k to block k % 4, position k / 4.
  int16_t aiScan[16][16];
  for (int32_t b = 0; b < 16; ++b) {
    const int32_t q = ((b >> 3) << 1) | ((b & 3) >> 1);
    const bool bCoded = (sRes.iCbpL & (1 << q)) != 0;
    const int32_t j = ((b >> 2) & 1) * 2 + (b & 1);
    for (int32_t i = 0; i < 16; ++i) {
      aiScan[b][i] = !bCoded ? 0 : (sRes.b8x8 ? sRes.aiScan8[q][4 * i + j] : sRes.aiLuma[b][kZigzag4x4[i]]);
    }
    pNz[b] = static_cast<int8_t>(bCoded ? CountNonZero(aiScan[b], 16) : 0);
  }
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t b = 0; b < 4; ++b) {
      int16_t aiAc[16];
      for (int32_t i = 0; i < 15; ++i) aiAc[i] = sRes.aiCAc[k][b][kZigzag4x4[i + 1]];
      pNz[16 + 4 * k + b] = static_cast<int8_t>(sRes.iCbpC == 2 ? CountNonZero(aiAc, 15) : 0);
    }
  }
  if (iCbp == 0) return 0;
  WriteSe(w, iQp - iPrevQp);
  *pQpCarried = true;
  const bool bLeft = LeftAvail(c, iMbX, iMbY), bTop = TopAvail(c, iMbX, iMbY);
  const int32_t iLeftMb = iMbXY - 1, iTopMb = iMbXY - sP.iMbWidth;
  for (int32_t q = 0; q < 16; ++q) {
    if ((sRes.iCbpL & (1 << (q >> 2))) == 0) continue;
    const int32_t bx = BlkX(q), by = BlkY(q);
    const int32_t l = bx > 0 ? pNz[by * 4 + bx - 1] : NeighbourNz(c, iLeftMb, by * 4 + 3, bLeft);
    const int32_t t = by > 0 ? pNz[(by - 1) * 4 + bx] : NeighbourNz(c, iTopMb, 12 + bx, bTop);
    if (WriteResidualBlockCavlc(w, aiScan[by * 4 + bx], 16, PredictNc(pNz, l, t)) != 0) return kCavlcOverflow;
  }
  if (sRes.iCbpC != 0) {
    for (int32_t k = 0; k < 2; ++k) {
      if (WriteResidualBlockCavlc(w, sRes.aiCDc[k], 4, -1) != 0) return kCavlcOverflow;
    }
  }
  if (sRes.iCbpC == 2) {
    for (int32_t k = 0; k < 2; ++k) {
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t bx = b & 1, by = b >> 1;
        const int32_t iBase = 16 + 4 * k;
        const int32_t l = bx > 0 ? pNz[iBase + b - 1] : NeighbourNz(c, iLeftMb, iBase + b + 1, bLeft);
        const int32_t t = by > 0 ? pNz[iBase + b - 2] : NeighbourNz(c, iTopMb, iBase + b + 2, bTop);
        int16_t aiAc[16];
        for (int32_t i = 0; i < 15; ++i) aiAc[i] = sRes.aiCAc[k][b][kZigzag4x4[i + 1]];
        if (WriteResidualBlockCavlc(w, aiAc, 15, PredictNc(pNz, l, t)) != 0) return kCavlcOverflow;
      }
    }
  }
  return 0;
}

// Codes one macroblock of an I slice with intra block copy at iQp: a copy from the coded part of
// the picture (skipped along its predictor, or 16x16 with its vector difference) or intra.
int32_t CodeMbIbc(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp, bool* pQpCarried,
                  int32_t* pOutcome) {
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  MbMotion* pMotion = c->pMotion + iMbXY;
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  *pQpCarried = false;
  FillMvCache(&c->sCache, c->pMotion, iMbX, iMbY, sP.iMbWidth, c->iFirstMb);
  const Mv16 sMvp = PredictIbc16x16(c->sCache, 0, nullptr);
  const IbcWindow sWin = IbcWindowFor(c, iMbX, iMbY);
  const int32_t iLambda = kLambda[iQp];
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  InterResidual sRes;

  // Skip along the predictor when its block is usable and nothing is left to code.
  int32_t iSkipX = 0, iSkipY = 0;
  const bool bSkipUsable = IbcSkipVectorUsable(sMvp.iX, sMvp.iY, sWin.iMinY, &iSkipX, &iSkipY) &&
                           iSkipX == sMvp.iX && iSkipY == sMvp.iY && sWin.Usable(iSkipX >> 2, iSkipY >> 2);
  if (bSkipUsable) {
    PredictIbc(c, iMbX, iMbY, sMvp, aPredY, aPredC);
    QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
    if (sRes.iCbpL == 0 && sRes.iCbpC == 0) {
      CodeSkip(c, iMbX, iMbY);
      SetMbMvAll(&c->sCache, pMotion, 0, sMvp);
      memset(pNz, 0, kNzPerMb);
      memset(c->pModes + iMbXY * 16, 2, 16);
      ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
      c->pSadCost[iMbXY] = static_cast<int32_t>(f->Sad[0](c->aSrcY, 16, aPredY, 16));
      *pOutcome = kMbSkipped;
      return 0;
    }
  }
  InterChoice sChoice;
  sChoice.iKind = 0;
  memset(sChoice.aiSub, 0, sizeof(sChoice.aiSub));
  sChoice.iCount = 1;
  uint32_t uiSad = 0, uiCost = 0xFFFFFFFFu;
  const bool bCopy =
      SearchCopy16x16(c, iMbX, iMbY, c->sCache, 0, sWin, iQp, &sChoice.aPart[0], &uiSad, &uiCost, aPredY, aPredC);
  if (bCopy) RefineCopyQuadrants(c, iMbX, iMbY, c->sCache, 0, sWin, iQp, &uiCost, &sChoice, aPredY, aPredC);
  const int32_t iIntra = Intra16x16Satd(c, iMbX, iMbY);
  if (!bCopy || (iIntra >= 0 && static_cast<uint32_t>(iIntra + 6 * iLambda) < uiCost)) {
    *pOutcome = kMbIntra;
    return CodeMb(c, iMbX, iMbY, iQp, iPrevQp, pQpCarried);
  }
  c->pSadCost[iMbXY] = static_cast<int32_t>(uiSad);
  QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
  ChooseInterLumaForms(c, iMbX, iMbY, aPredY, iQp, &sRes);
  PredictChoice(&c->sCache, pMotion, &sChoice, true);
  memset(c->pModes + iMbXY * 16, 2, 16);
  ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
  if (sChoice.iKind == 0 && sChoice.aPart[0].sMv == sMvp && bSkipUsable && sRes.iCbpL == 0 && sRes.iCbpC == 0) {
    CodeSkip(c, iMbX, iMbY);
    memset(pNz, 0, kNzPerMb);
    *pOutcome = kMbSkipped;
    return 0;
  }
  *pOutcome = sChoice.iKind == 0 ? kMbInter : kMbInterParts;
  return WriteInterMbCabac(c, iMbX, iMbY, sChoice, sRes, iQp, iPrevQp, pQpCarried);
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

namespace {

bool CabacMbFits(const CabacEncoder& sCoder, const CabacStash& sBefore, int32_t iMaxBits) {
  const int64_t iLeft = static_cast<int64_t>(sCoder.pBufEnd - sCoder.pBufCur) * 8;
  const int32_t iBefore = static_cast<int32_t>(sBefore.sRegs.pBufCur - sBefore.sRegs.pBufStart) * 8 + sBefore.sRegs.iLowBits - 9;
  return !sCoder.bOverflow && iLeft >= 801 * 8 && CabacBitPosition(&sCoder) - iBefore <= iMaxBits;
}

}  // namespace

void StartCabacSlice(BitWriter* pWriter, CabacEncoder* pCoder, bool bISlice, int32_t iCabacInitIdc, int32_t iQp,
                     bool bNsSao) {
  while (pWriter->iFreeBits % 8 != 0) WriteOneBit(pWriter, 1);  // cabac_alignment_one_bit
  FlushBits(pWriter);
  LoadCabacContexts(pCoder, bISlice, iCabacInitIdc, iQp, bNsSao);
  pCoder->Init(pWriter->pCur, pWriter->pEnd);
  if (pWriter->bOverflow) pCoder->bOverflow = true;
}

void FinishCabacSlice(BitWriter* pWriter, CabacEncoder* pCoder) {
  pCoder->Flush();
  pWriter->pCur = pCoder->GetCursor();
  pWriter->uiCache = 0;
  pWriter->iFreeBits = 32;
  if (pCoder->bOverflow) pWriter->bOverflow = true;
}

struct PictureCoderWork {
  int32_t iMbCount;
  bool bCabac;
  int8_t* pNz;
  int8_t* pModes;
  MbMotion* pMotion;
  int32_t* pSadCost;
  CabacMbState* pCabacMbs;
  MbCoder aCoder[kSliceCoderSlots];
  CabacEncoder aCabac[kSliceCoderSlots];
};

namespace {

void* TakeBlock(EncoderMemory* pMemory, int32_t iBytes, const char* pTag) {
  return pMemory != nullptr ? pMemory->AllocZeroed(iBytes, pTag)
                            : static_cast<void*>(new (std::nothrow) uint8_t[iBytes]());
}

void GiveBlock(EncoderMemory* pMemory, void* p, const char* pTag) {
  if (p == nullptr) return;
  if (pMemory != nullptr) {
    pMemory->Free(p, pTag);
  } else {
    delete[] static_cast<uint8_t*>(p);
  }
}

}  // namespace

PictureCoderWork* CreatePictureCoderWork(int32_t iMbCount, bool bCabac, EncoderMemory* pMemory) {
  if (iMbCount <= 0) return nullptr;
  void* pBlock = TakeBlock(pMemory, static_cast<int32_t>(sizeof(PictureCoderWork)), "PictureCoderWork");
  if (pBlock == nullptr) return nullptr;
  PictureCoderWork* w = new (pBlock) PictureCoderWork();
  w->iMbCount = iMbCount;
  w->bCabac = bCabac;
  w->pNz = static_cast<int8_t*>(TakeBlock(pMemory, iMbCount * kNzPerMb, "pNonZeroCounts"));
  w->pModes = static_cast<int8_t*>(TakeBlock(pMemory, iMbCount * 16, "pIntra4x4Modes"));
  w->pMotion = static_cast<MbMotion*>(TakeBlock(pMemory, iMbCount * static_cast<int32_t>(sizeof(MbMotion)), "pMbMotion"));
  w->pSadCost = static_cast<int32_t*>(TakeBlock(pMemory, iMbCount * 4, "pMbSadCost"));
  w->pCabacMbs = bCabac ? static_cast<CabacMbState*>(TakeBlock(
                              pMemory, iMbCount * static_cast<int32_t>(sizeof(CabacMbState)), "pCabacMbStates"))
                        : nullptr;
  if (w->pNz == nullptr || w->pModes == nullptr || w->pMotion == nullptr || w->pSadCost == nullptr ||
      (bCabac && w->pCabacMbs == nullptr)) {
    DestroyPictureCoderWork(&w, pMemory);
    return nullptr;
  }
  return w;
}

void DestroyPictureCoderWork(PictureCoderWork** ppWork, EncoderMemory* pMemory) {
  if (ppWork == nullptr || *ppWork == nullptr) return;
  PictureCoderWork* w = *ppWork;
  GiveBlock(pMemory, w->pCabacMbs, "pCabacMbStates");
  GiveBlock(pMemory, w->pNz, "pNonZeroCounts");
  GiveBlock(pMemory, w->pModes, "pIntra4x4Modes");
  GiveBlock(pMemory, w->pMotion, "pMbMotion");
  GiveBlock(pMemory, w->pSadCost, "pMbSadCost");
  w->~PictureCoderWork();
  GiveBlock(pMemory, w, "PictureCoderWork");
  *ppWork = nullptr;
}

int32_t EncodeSliceMbs(BitWriter* pWriter, const IntraPlanes& sPlanes, PictureCoderWork* pWork,
                       const SliceRange& sRange, int32_t iQp, int32_t iChromaQpOffset, SliceOutcome* pOutcome) {
  const int32_t n = sPlanes.iMbWidth * sPlanes.iMbHeight;
  const bool bP = sPlanes.iSliceType == 0;
  const bool bCabac = sPlanes.bCabac;
  if (pWork == nullptr || pOutcome == nullptr || n != pWork->iMbCount || bCabac != pWork->bCabac ||
      sRange.iCoderSlot < 0 || sRange.iCoderSlot >= kSliceCoderSlots || sRange.iFirstMb < 0 ||
      sRange.iFirstMb >= n || sRange.iLastMb < sRange.iFirstMb ||
      (bP && (sPlanes.pFuncs == nullptr || sPlanes.pRef[0] == nullptr || sPlanes.pMvdCostTable == nullptr))) {
    return 1;
  }
  const int32_t iLastMb = sRange.iLastMb < n ? sRange.iLastMb : n - 1;
  MbCoder* c = &pWork->aCoder[sRange.iCoderSlot];
  CabacEncoder* pCabac = bCabac ? &pWork->aCabac[sRange.iCoderSlot] : nullptr;
  *c = MbCoder();
  int8_t* pNz = pWork->pNz;
  MbMotion* pMotion = pWork->pMotion;
  int32_t* pSadCost = pWork->pSadCost;
  c->pModes = pWork->pModes;
  c->w = pWriter;
  c->p = &sPlanes;
  c->pNz = pNz;
  c->iChromaOffset = iChromaQpOffset;
  c->iSliceType = bP ? 0 : 2;
  c->iFirstMb = sRange.iFirstMb;
  c->iSkipRun = 0;
  c->pMotion = pMotion;
  c->pSadCost = pSadCost;
  c->pCabac = pCabac;
  c->pCabacMbs = pWork->pCabacMbs;
  c->iLastQpDelta = 0;
  c->bTransform8x8Pps = sPlanes.bTransform8x8;
  c->bTrellis = bCabac && sPlanes.bTrellis;
  c->bTrellisISlice = bCabac && sPlanes.bTrellisISlice;
  c->bTrellisIntraScreen = bCabac && sPlanes.bTrellisIntraScreen;
  c->iUsageType = sPlanes.iUsageType;
  c->bIbc = bCabac && sPlanes.bIbc && sPlanes.pFuncs != nullptr && sPlanes.pMvdCostTable != nullptr;
  SetPartitionRefPointers(&c->sRefine, c->aInterPredMe, 0);
  const bool bNsSao = bCabac && sPlanes.bNsSao;
  if (bCabac) StartCabacSlice(pWriter, pCabac, !bP, sPlanes.iCabacInitIdc, iQp, bNsSao);
  // Header bits ahead of the CABAC coder's own count.
  const int32_t iHeaderBits = BitPosition(pWriter) - sRange.iStartBit;
  // The bit position of the coder in use: the CABAC coder writes behind the bit writer, which
  // stands still until the slice ends.
  const int32_t iCabacBase = BitPosition(pWriter);
  auto SliceBitPosition = [&]() { return bCabac ? iCabacBase + CabacBitPosition(pCabac) : BitPosition(pWriter); };
  const int64_t iSizeLimitBits =
      sRange.uiSizeLimit > 100 ? (static_cast<int64_t>(sRange.uiSizeLimit) - 100) * 8 : (sRange.uiSizeLimit > 0 ? 0 : -1);
  int64_t iQpSum = 0;
  int32_t iRet = 0;
  int32_t iRunningQp = iQp;
  int32_t iLastCoded = sRange.iFirstMb - 1;
  uint32_t auiCodedBlocks[2] = {0, 0};
  for (int32_t m = sRange.iFirstMb; m <= iLastMb && iRet == 0; ++m) {
    const int32_t iMbX = m % sPlanes.iMbWidth, iMbY = m / sPlanes.iMbWidth;
    LoadSource(c, iMbX, iMbY);
    const int32_t iStartBits = SliceBitPosition();
    int32_t q = sPlanes.pRc != nullptr
                    ? sPlanes.pRc->pfMbStart(sPlanes.pRc->pOpaque, m, iStartBits, iRunningQp)
                    : iQp;
    q = q < 0 ? 0 : (q > 51 ? 51 : q);
    int32_t iOutcome = kMbIntra;
    int32_t iMbQp = iQp;
    BitWriter sSaved = *pWriter;
    int32_t iSavedRun = c->iSkipRun;
    int32_t iSavedQpDelta = c->iLastQpDelta;
    int32_t iSavedRunningQp = iRunningQp;
    CabacStash sStash;
    for (;;) {
      sSaved = *pWriter;
      iSavedRun = c->iSkipRun;
      iSavedQpDelta = c->iLastQpDelta;
      iSavedRunningQp = iRunningQp;
      if (bCabac) {
        StashCabacCoder(pCabac, &sStash);
        // end_of_slice_flag of the previous macroblock; the offsets' syntax marks the end instead
        if (m > sRange.iFirstMb && !bNsSao) pCabac->EncodeTerminate(0);
      }
      bool bQpCarried = true;
      c->bMb8x8 = false;
      c->auiMbCodedBlocks[0] = c->auiMbCodedBlocks[1] = 0;
      iOutcome = kMbIntra;
      int32_t r = bP       ? CodeMbP(c, iMbX, iMbY, q, iRunningQp, &bQpCarried, &iOutcome)
                  : c->bIbc ? CodeMbIbc(c, iMbX, iMbY, q, iRunningQp, &bQpCarried, &iOutcome)
                            : CodeMb(c, iMbX, iMbY, q, iRunningQp, &bQpCarried);
      const int64_t iLeft = static_cast<int64_t>(pWriter->pEnd - pWriter->pStart) * 8 - BitPosition(pWriter);
      // A macroblock above 3200 bits is not legal, and the buffers are sized for that bound.
      const int32_t iMbBits = BitPosition(pWriter) - BitPosition(&sSaved);
      if (r == 0 && (BitWriterOverflowed(pWriter) || iLeft < 801 * 8 || iMbBits > kMaxMbBits)) {
        r = kCavlcOverflow;
      }
      // The CABAC coder writes behind the bit writer's position and watches its room the same way.
      if (bCabac && r == 0 && !CabacMbFits(*pCabac, sStash, kMaxMbBits)) r = kCavlcOverflow;
      if (r == 0) {
        iMbQp = bQpCarried ? q : iRunningQp;
        if (bQpCarried) iRunningQp = q;
        break;
      }
      *pWriter = sSaved;
      c->iSkipRun = iSavedRun;
      c->iLastQpDelta = iSavedQpDelta;
      if (bCabac) PopCabacCoder(pCabac, sStash);
      if (q > 49) {
        iRet = kCavlcOverflow;
        break;
      }
      q = q + 2 > 51 ? 51 : q + 2;
    }
    if (iRet != 0) break;
    // Size-limited slices: once the slice passes the limit less a margin for the NAL overhead,
    // the macroblock goes back and opens the next slice. Never the slice's first macroblock and
    // never the last one it may take.
    if (iSizeLimitBits >= 0 && m > sRange.iFirstMb && m < iLastMb) {
      const int64_t iBits = bCabac ? iHeaderBits + CabacBitPosition(pCabac)
                                   : static_cast<int64_t>(BitPosition(pWriter) - sRange.iStartBit);
      if (((iBits + 7) / 8) * 8 > iSizeLimitBits) {
        *pWriter = sSaved;
        c->iSkipRun = iSavedRun;
        c->iLastQpDelta = iSavedQpDelta;
        iRunningQp = iSavedRunningQp;
        if (bCabac) PopCabacCoder(pCabac, sStash);
        break;
      }
    }
    iLastCoded = m;
    auiCodedBlocks[0] += c->auiMbCodedBlocks[0];
    auiCodedBlocks[1] += c->auiMbCodedBlocks[1];
    if (!bP && iOutcome == kMbIntra) {
      pMotion[m].iRef[0] = pMotion[m].iRef[1] = pMotion[m].iRef[2] = pMotion[m].iRef[3] = kRefIntra;
      for (Mv16& v : pMotion[m].sMv) v = Mv16{0, 0};
    }
    iQpSum += q;
    if (sPlanes.pRc != nullptr) {
      sPlanes.pRc->pfMbEnd(sPlanes.pRc->pOpaque, m, SliceBitPosition() - iStartBits, pSadCost[m], iMbQp,
                           iOutcome != kMbIntra, pMotion[m].sMv);
    }
    AddSse(c, iMbX, iMbY);
    if (sPlanes.pDbMbs != nullptr) {
      DeblockMbInfo& d = sPlanes.pDbMbs[m];
      d.uiKind = iOutcome == kMbSkipped      ? kDbSkip
                 : iOutcome == kMbInter      ? kDbInter16x16
                 : iOutcome == kMbInterParts ? kDbInterParts
                                             : kDbIntra;
      d.uiQpY = static_cast<uint8_t>(iMbQp);
      d.uiQpC = static_cast<uint8_t>(ChromaQp(iMbQp, iChromaQpOffset));
      d.bUse8x8 = c->bMb8x8 && (iOutcome == kMbInter || iOutcome == kMbInterParts) ? 1 : 0;
      d.uiSliceIdc = sRange.uiSliceIdc;
      memcpy(d.aiNz, pNz + m * kNzPerMb, sizeof(d.aiNz));
      memcpy(d.aiRef, pMotion[m].iRef, sizeof(d.aiRef));
      for (int32_t i = 0; i < 16; ++i) {
        d.aiMv[i][0] = pMotion[m].sMv[i].iX;
        d.aiMv[i][1] = pMotion[m].sMv[i].iY;
      }
    }
  }
  if (iRet == 0 && bP && !bCabac && c->iSkipRun > 0) WriteUe(pWriter, static_cast<uint32_t>(c->iSkipRun));
  if (iRet == 0 && bNsSao) {
    if (sPlanes.pSliceTail != nullptr) {
      sPlanes.pSliceTail->pfTail(sPlanes.pSliceTail->pOpaque, pCabac, sRange, iLastCoded);
    } else {
      pCabac->EncodeTerminate(0);
      pCabac->EncodeBypass(0);
    }
  }
  if (iRet == 0 && bCabac) FinishCabacSlice(pWriter, pCabac);
  pOutcome->iLastCodedMb = iLastCoded;
  pOutcome->iQpSum = iQpSum;
  pOutcome->auiCodedBlocks[0] = auiCodedBlocks[0];
  pOutcome->auiCodedBlocks[1] = auiCodedBlocks[1];
  memcpy(pOutcome->aiSse, c->aiSse, sizeof(c->aiSse));
  return iRet;
}

int32_t EncodeIntraSliceDataSse(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                                int32_t iChromaQpOffset, int64_t* pQpSum, int64_t aiSse[3],
                                EncoderMemory* pMemory) {
  const int32_t n = sPlanes.iMbWidth * sPlanes.iMbHeight;
  PictureCoderWork* pWork = CreatePictureCoderWork(n, sPlanes.bCabac, pMemory);
  if (pWork == nullptr) return 1;
  SliceRange sRange = {};
  sRange.iFirstMb = 0;
  sRange.iLastMb = n - 1;
  sRange.iStartBit = BitPosition(pWriter);
  SliceOutcome sOut = {};
  const int32_t iRet = EncodeSliceMbs(pWriter, sPlanes, pWork, sRange, iQp, iChromaQpOffset, &sOut);
  if (pQpSum != nullptr) *pQpSum = sOut.iQpSum;
  if (aiSse != nullptr) memcpy(aiSse, sOut.aiSse, sizeof(sOut.aiSse));
  DestroyPictureCoderWork(&pWork, pMemory);
  return iRet;
}

int32_t EncodeIntraSliceData(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                             int32_t iChromaQpOffset, int64_t* pQpSum) {
  return EncodeIntraSliceDataSse(pWriter, sPlanes, iQp, iChromaQpOffset, pQpSum, nullptr);
}

}  // namespace h264enc
