// CABAC macroblock syntax: each element binarised as the standard does and coded with the
// context its neighbours select. The writers read the neighbours from CabacMbState records, one
// per macroblock of the picture, which the slice loop fills as macroblocks are coded.
#pragma once

#include <stdint.h>

#include "h264enc/core/cabac_encoder.h"

namespace h264enc {

enum ECabacMbKind : uint8_t {
  kCabacMbSkip = 0,
  kCabacMbI4x4 = 1,
  kCabacMbI16x16 = 2,
  kCabacMbInter = 3,
};

// What later macroblocks' contexts need of a coded macroblock.
struct CabacMbState {
  uint8_t uiKind;         // ECabacMbKind
  uint8_t uiCbp;          // luma bits 0..3, chroma (0, 1, 2) << 4
  uint8_t uiChromaMode;   // signalled intra_chroma_pred_mode; 0 for inter macroblocks
  uint8_t uiDcCoded;      // bit 0 luma DC, bit 1 Cb DC, bit 2 Cr DC with coefficients
  uint8_t bTransform8x8;
  int8_t aiRef[4];        // per 8x8 block
  int16_t aiMvd[16][2];   // per 4x4 block, raster
};

// Neighbours of the macroblock being coded (null when not available).
struct CabacNeighbours {
  const CabacMbState* pLeft;
  const CabacMbState* pTop;
  const int8_t* pLeftNz;  // the 24 non-zero counts of those macroblocks
  const int8_t* pTopNz;
};

// Block categories of the residual.
enum ECabacBlockCat : int32_t {
  kCatLumaDc = 0,
  kCatLumaAc = 1,
  kCatLuma4x4 = 2,
  kCatChromaDc = 3,
  kCatChromaAc = 4,
  kCatLuma8x8 = 5,
};

void WriteSkipFlagCabac(CabacEncoder* c, const CabacNeighbours& n, bool bPSlice, bool bSkip);
// mb_type of an intra macroblock (I slice, or the intra suffix in a P slice). For I16x16:
// iPredMode the 16x16 mode, iCbpL 0 or 15, iCbpC 0..2.
void WriteMbTypeIntraCabac(CabacEncoder* c, const CabacNeighbours& n, bool bPSlice, bool bI16x16,
                           int32_t iPredMode, int32_t iCbpL, int32_t iCbpC);
// mb_type of a P macroblock: 0 P16x16, 1 P16x8, 2 P8x16, 3 P8x8.
void WriteMbTypePCabac(CabacEncoder* c, int32_t iPartKind);
// sub_mb_type: 0 8x8, 1 8x4, 2 4x8, 3 4x4.
void WriteSubMbTypeCabac(CabacEncoder* c, int32_t iSubKind);
// ref_idx_l0 of the 8x8 block b8 of the current macroblock (its earlier blocks in pCur).
void WriteRefIdxCabac(CabacEncoder* c, const CabacNeighbours& n, const CabacMbState& sCur, int32_t b8,
                      int32_t iRef);
// One mvd component (0 x, 1 y) of the partition whose top-left 4x4 block is iBlk (raster); the
// sum of the left and top neighbours' stored differences picks the context.
void WriteMvdComponentCabac(CabacEncoder* c, int32_t iComp, int32_t iAbsSum, int32_t iValue);
// Both components of a partition's difference, stored over the partition's w x h 4x4 blocks.
void WriteMvdCabac(CabacEncoder* c, const CabacNeighbours& n, CabacMbState* pCur, int32_t iBlk,
                   int32_t iW4, int32_t iH4, int32_t iMvdX, int32_t iMvdY);
// Sum of |mvd| of the left and top neighbours of 4x4 block iBlk (raster) for component iComp.
int32_t MvdNeighbourSum(const CabacNeighbours& n, const CabacMbState& sCur, int32_t iBlk, int32_t iComp);
void WriteIntra4x4ModeCabac(CabacEncoder* c, bool bPredicted, int32_t iRem);
void WriteChromaModeCabac(CabacEncoder* c, const CabacNeighbours& n, int32_t iMode);
void WriteCbpCabac(CabacEncoder* c, const CabacNeighbours& n, int32_t iCbpL, int32_t iCbpC);
// iIncrement: 1 when the previous macroblock of the slice wrote a non-zero mb_qp_delta.
void WriteQpDeltaCabac(CabacEncoder* c, int32_t iDelta, int32_t iIncrement);
void WriteTransform8x8FlagCabac(CabacEncoder* c, const CabacNeighbours& n, bool bFlag);

// ctxIdx of coded_block_flag for category 0..4. iBlk: luma 4x4 block (raster) for categories
// 1 and 2, the chroma plane (0 Cb, 1 Cr) for 3, plane * 4 + block for 4. pCurNz: the current
// macroblock's counts so far.
// Inline: it is asked once per coded block and most callers name the category as a constant.
// The counts of luma blocks are in raster order.
// The increment (0..3) of a luma 4x4 or AC block iBlk (raster), the same for both categories.
inline int32_t LumaCodedBlockFlagIncrement(const CabacNeighbours& n, bool bIntra, int32_t iBlk,
                                           const int8_t* pCurNz) {
  const int32_t iMissing = bIntra ? 1 : 0;
  int32_t a = iMissing, t = iMissing;
  const int32_t bx = iBlk & 3, by = iBlk >> 2;
  if (bx > 0) {
    a = pCurNz[by * 4 + bx - 1] > 0 ? 1 : 0;
  } else if (n.pLeftNz != nullptr) {
    a = n.pLeftNz[by * 4 + 3] > 0 ? 1 : 0;
  }
  if (by > 0) {
    t = pCurNz[(by - 1) * 4 + bx] > 0 ? 1 : 0;
  } else if (n.pTopNz != nullptr) {
    t = n.pTopNz[12 + bx] > 0 ? 1 : 0;
  }
  return a + 2 * t;
}
inline int32_t CodedBlockFlagContext(const CabacNeighbours& n, bool bIntra, int32_t iCat, int32_t iBlk,
                                     const int8_t* pCurNz) {
  const int32_t iMissing = bIntra ? 1 : 0;
  int32_t a = iMissing, t = iMissing;
  if (iCat == kCatLumaDc || iCat == kCatChromaDc) {
    const int32_t iBit = iCat == kCatLumaDc ? 1 : 2 << iBlk;
    if (n.pLeft != nullptr) a = (n.pLeft->uiDcCoded & iBit) != 0 ? 1 : 0;
    if (n.pTop != nullptr) t = (n.pTop->uiDcCoded & iBit) != 0 ? 1 : 0;
  } else if (iCat == kCatChromaAc) {
    const int32_t iPlane = iBlk >> 2, b = iBlk & 3, bx = b & 1, by = b >> 1;
    const int32_t iBase = 16 + 4 * iPlane;
    if (bx > 0) {
      a = pCurNz[iBase + b - 1] > 0 ? 1 : 0;
    } else if (n.pLeftNz != nullptr) {
      a = n.pLeftNz[iBase + b + 1] > 0 ? 1 : 0;
    }
    if (by > 0) {
      t = pCurNz[iBase + b - 2] > 0 ? 1 : 0;
    } else if (n.pTopNz != nullptr) {
      t = n.pTopNz[iBase + b + 2] > 0 ? 1 : 0;
    }
  } else {
    return 85 + 4 * iCat + LumaCodedBlockFlagIncrement(n, bIntra, iBlk, pCurNz);
  }
  return 85 + 4 * iCat + a + 2 * t;  // four contexts per category
}
// One residual block of iCount scanned coefficients (16, 15, 4 or 64). Categories 0..4 code
// coded_block_flag with iCbfCtx first (nothing more when all are zero); 8x8 blocks do not.
// bTsFlagCoded: a coded transformed 4x4 block of a macroblock that may skip transforms, whose
// transform-skip flag (0) follows coded_block_flag.
void WriteResidualCabac(CabacEncoder* c, int32_t iCat, int32_t iCbfCtx, const int16_t* pCoeff,
                        int32_t iCount, bool bTsFlagCoded = false);

// The usual count of a category's blocks: 16 luma DC and 4x4, 15 AC, 4 chroma DC, 64 8x8.
constexpr int32_t CabacBlockCount(int32_t iCat) {
  return iCat == kCatChromaDc ? 4 : (iCat == kCatLumaAc || iCat == kCatChromaAc ? 15 : (iCat == kCatLuma8x8 ? 64 : 16));
}
// WriteResidualCabac for a category fixed at the call, with its usual count: the macroblock
// writer names the category of every block, and a block then costs no dispatch on it.
template <int32_t kCat>
void WriteResidualBlockCabac(CabacEncoder* c, int32_t iCbfCtx, const int16_t* pCoeff, bool bTsFlagCoded = false);

// Bit i set when pCoeff[i] is not zero, for i below iCount (at most 64); no value past iCount
// is read.
uint64_t CabacNonZeroBits(const int16_t* pCoeff, int32_t iCount);

// Context increments of the 8x8 significance and last flags of frame macroblocks.
extern const uint8_t kSig8x8Frame[63];
extern const uint8_t kLast8x8Frame[63];

}  // namespace h264enc
