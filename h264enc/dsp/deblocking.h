// The in-loop deblocking filter: boundary strengths, edge set-up and the luma and chroma edge
// filters, run over a reconstructed picture so that the encoder's references equal what a
// decoder rebuilds.
#pragma once

#include <stdint.h>

namespace h264enc {

struct SKestFuncPtrList;
struct DeblockPictureArgs;

// Sample adaptive offset applied to iRows rows of iWidth samples, reading an untouched copy
// (pSrc) and writing pDst: entry 0 edge offsets along rows (columns 1..w-2), entries 1 and 2
// edge offsets along columns (every column; the rows above and below come from the copy),
// entry 3 band offsets. pOffsets: edge categories 0..4, or 32 bands.
typedef void (*SaoApplyFunc)(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride,
                             int32_t iWidth, int32_t iRows, const int8_t* pOffsets);
void SaoEdgeRowsC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                  int32_t iRows, const int8_t* pOffsets);
void SaoEdgeColumnsC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                     int32_t iRows, const int8_t* pOffsets);
void SaoBandC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
              int32_t iRows, const int8_t* pOffsets);
#if defined(__aarch64__)
void SaoEdgeRowsNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                     int32_t iRows, const int8_t* pOffsets);
void SaoEdgeColumnsNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride,
                        int32_t iWidth, int32_t iRows, const int8_t* pOffsets);
void SaoBandNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                 int32_t iRows, const int8_t* pOffsets);
#endif

// Sample-adaptive-offset statistics of iRows rows of iWidth samples of a unit: each sample's
// difference source - reconstruction (pDiff, -255..255) is added to pSum and 1 to pCount at its
// class. Entry 0 (edge class 0) and entry 2 (edge class 1) use categories 0..4 from the
// reconstructed neighbours left and right (pRec[x - 1], pRec[x + 1]) or above and below
// (pRec[x - iRecStride], pRec[x + iRecStride]), which are read; entry 1 uses bands 0..31 by
// pRec[x] >> 3. The kernels only add, so the caller clears the totals.
typedef void (*SaoStatsFunc)(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                             int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount);
void SaoStatsEdgeRowsC(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                       int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount);
void SaoStatsBandC(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                   int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount);
void SaoStatsEdgeColumnsC(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                          int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount);
// pSigns[i] = sign(pB[i] - pA[i]) for iCount samples; the portable edge statistics build their
// categories from such rows, each row of signs serving two neighbouring samples.
typedef void (*SaoSignRowFunc)(int8_t* pSigns, const uint8_t* pA, const uint8_t* pB, int32_t iCount);
void SaoSignRowC(int8_t* pSigns, const uint8_t* pA, const uint8_t* pB, int32_t iCount);
#if defined(__aarch64__)
// 16-bit partial sums, folded into the totals every 16 rows; the same totals.
void SaoStatsEdgeRowsNeon(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                          int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount);
void SaoStatsEdgeColumnsNeon(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                             int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount);
#endif

typedef void (*LumaEdgeLt4Func)(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta,
                                const int8_t aiTc0[4]);
typedef void (*LumaEdgeEq4Func)(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta);
typedef void (*ChromaEdgeLt4Func)(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha,
                                  int32_t iBeta, const int8_t aiTc[4]);
typedef void (*ChromaEdgeEq4Func)(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha,
                                  int32_t iBeta);
// The filter of one slice's macroblocks iFirstMb..iLastMb (DeblockSlice), or nothing.
typedef void (*SliceDeblockFunc)(const SKestFuncPtrList* pFuncs, const DeblockPictureArgs& sArgs,
                                 int32_t iFirstMb, int32_t iLastMb);

// Macroblock kinds as the filter sees them.
enum EDeblockMbKind : uint8_t {
  kDbIntra = 0,
  kDbInter16x16 = 1,  // one partition
  kDbInterParts = 2,  // several partitions
  kDbSkip = 3,
};

// What the filter needs of one coded macroblock.
struct DeblockMbInfo {
  uint8_t uiKind;
  uint8_t uiQpY;
  uint8_t uiQpC;
  uint8_t bUse8x8;
  uint16_t uiSliceIdc;
  int8_t aiNz[24];     // luma raster 4x4 order, then 4 Cb and 4 Cr
  int8_t aiRef[4];     // per 8x8, raster
  int16_t aiMv[16][2]; // raster 4x4 order
};

typedef void (*BoundaryStrengthFunc)(DeblockMbInfo* pMb, const DeblockMbInfo* pLeft,
                                     const DeblockMbInfo* pTop, uint8_t aStrength[32]);
typedef void (*NzcToFlagsFunc)(int8_t aiNz[24]);

// Filter parameters of one macroblock.
struct FilterParams {
  uint8_t* pY;
  uint8_t* pCb;
  uint8_t* pCr;
  int32_t iStrideY;
  int32_t iStrideC;
  int32_t iMbWidth;
  int8_t iOffsetA;  // twice the slice header's value
  int8_t iOffsetB;
  int8_t iSelector;  // 0: any existing neighbour, 1: only one of the same slice
};

// The picture's planes and macroblock records.
struct DeblockPictureArgs {
  uint8_t* pPlane[3];
  int32_t iStride[3];
  int32_t iMbWidth;
  int32_t iMbHeight;
  DeblockMbInfo* pMbs;
  int32_t iDisableIdc;  // as the slice header codes it: 0, 1 or 2
  int32_t iAlphaOffset;  // the slice header's halves
  int32_t iBetaOffset;
};

// Portable edge filters (clauses 8.7.2.3 and 8.7.2.4 of H.264). Horizontal edges step across by
// the stride, vertical ones by 1. A tC0 of -1 leaves its four samples (two chroma) unfiltered;
// the chroma kernels take tC0 + 1.
void DeblockLumaLt4HorC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]);
void DeblockLumaEq4HorC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta);
void DeblockLumaLt4VerC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]);
void DeblockLumaEq4VerC(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta);
void DeblockChromaLt4HorC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc[4]);
void DeblockChromaEq4HorC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta);
void DeblockChromaLt4VerC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc[4]);
void DeblockChromaEq4VerC(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta);
#if defined(__aarch64__)
// The same in NEON form, with identical samples.
void DeblockLumaLt4HorNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]);
void DeblockLumaEq4HorNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta);
void DeblockLumaLt4VerNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]);
void DeblockLumaEq4VerNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta);
void DeblockChromaLt4HorNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta,
                             const int8_t aiTc[4]);
void DeblockChromaEq4HorNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta);
void DeblockChromaLt4VerNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta,
                             const int8_t aiTc[4]);
void DeblockChromaEq4VerNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta);
void NzcToFlagsNeon(int8_t aiNz[24]);
#endif

// Strengths of an inter macroblock: bytes 0..15 the vertical edges x = 0, 4, 8, 12 (four
// segments each, top to bottom), 16..31 the horizontal edges y = 0, 4, 8, 12. pLeft / pTop are
// null when that edge is not filtered. Turns the macroblock's counts into 0/1 flags.
void ComputeBoundaryStrength(DeblockMbInfo* pMb, const DeblockMbInfo* pLeft,
                             const DeblockMbInfo* pTop, uint8_t aStrength[32]);
void NzcToFlagsC(int8_t aiNz[24]);

// Filters one macroblock (iMbXY in raster order) of the picture.
void DeblockMb(const SKestFuncPtrList* pFuncs, DeblockMbInfo* pMbs, int32_t iMbXY,
               const FilterParams& sParams);
// The whole picture in raster order, by the first slice's idc (1: nothing).
void DeblockPictureMbs(const SKestFuncPtrList* pFuncs, const DeblockPictureArgs& sArgs);
// Macroblocks iFirstMb..iLastMb (one slice) in raster order. With idc 2 a slice touches no
// sample outside itself, so slices coded at once may each filter their own; with idc 0 the
// slices before it must be filtered already.
void DeblockSlice(const SKestFuncPtrList* pFuncs, const DeblockPictureArgs& sArgs, int32_t iFirstMb,
                  int32_t iLastMb);
// Its stand-in when the picture is filtered as a whole after its slices.
void DeblockNothing(const SKestFuncPtrList* pFuncs, const DeblockPictureArgs& sArgs, int32_t iFirstMb,
                    int32_t iLastMb);

// The alpha', beta' and tC0 tables (tC0 by index and bS 0..3; bS 0 holds -1).
extern const uint8_t kAlphaTable[52];
extern const uint8_t kBetaTable[52];
extern const int8_t kTc0Table[52][4];

void InstallDeblockingKernels(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);

}  // namespace h264enc
