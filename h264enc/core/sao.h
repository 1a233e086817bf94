// Sample adaptive offset of screen content (a non-standard extension that only the paired
// decoder reads): 64x64 units over a slice, edge offsets along rows or columns or band offsets
// per unit and colour component, their derivation from source statistics, the application to
// the deblocked reconstruction and the CABAC syntax written after a slice's last macroblock.
#pragma once

#include <stdint.h>

namespace h264enc {

struct CabacEncoder;
struct DeblockMbInfo;
struct SKestFuncPtrList;

enum ESaoType : int32_t {
  kSaoEdgeRows = 0,     // edge offset, class 0: neighbours left and right
  kSaoEdgeColumns = 1,  // edge offset, class 1: neighbours above and below
  kSaoBand = 2,
};
constexpr int32_t kSaoUnitSize = 64;
constexpr int32_t kSaoMaxOffset = 7;
constexpr int32_t kSaoCtxTypeY = 481;
constexpr int32_t kSaoCtxTypeCb = 482;
constexpr int32_t kSaoCtxMerge = 483;

struct SaoParams {
  int32_t iEnabled;
  int32_t iType;        // ESaoType, -1 unset
  int32_t iMerge;
  int32_t iMergeDir;    // 0 left, 1 up, -1 unset
  int32_t iBandPos;     // 0..31, -1 unset
  int8_t aOffset[32];   // edge: categories 0..4 (2 always 0); band: by band
};
void ResetSaoParams(SaoParams* p);

// Statistics of one component and type: sums of (source - reconstruction) and counts by edge
// category or band.
struct SaoStats {
  int32_t aiDiff[32];
  int32_t aiCount[32];
  bool bEvaluated;
};

// The units of a slice covering macroblock rows iFirstMbRow..iLastMbRow of a picture of
// iWidth x iHeight luma samples: columns, rows and the luma rectangle of unit (c, r), cut to the
// picture and to the slice.
struct SaoUnitRect {
  int32_t iX, iY, iWidth, iHeight;
};
void SaoUnitGrid(int32_t iWidth, int32_t iHeight, int32_t iFirstMbRow, int32_t iLastMbRow,
                 int32_t* pCols, int32_t* pRows);
SaoUnitRect SaoUnitRectOf(int32_t iWidth, int32_t iHeight, int32_t iFirstMbRow, int32_t iLastMbRow,
                          int32_t iCol, int32_t iRow);

// Statistics of one unit (w x h samples, at most 64 x 64) of a component for the three types,
// through the statistics entries of pFuncs (the portable kernels when it is null). bLeft/bUp/
// bBelow: the neighbouring units exist, so the edge classes may read across the unit border.
// A larger area is no unit: its statistics stay zero and unevaluated.
void SaoCollectStats(const SKestFuncPtrList* pFuncs, SaoStats aStats[3], const uint8_t* pRec, int32_t iRecStride,
                     const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth, int32_t iHeight, bool bLeft, bool bUp,
                     bool bBelow);
// Offsets from the statistics with the rate term lambda; the band position for band offsets
// (0 for edge offsets).
void SaoDeriveOffsets(int32_t iLambda, int32_t iType, const SaoStats& sStats, int8_t aOffset[32],
                      int32_t* pBandPos);
// The distortion change of offsets over the categories they use.
int64_t SaoDistortion(int32_t iType, int32_t iBandPos, const int8_t aOffset[32], const SaoStats& sStats);

// Applies one component's params to a unit of the reconstruction in place; every read comes
// from a copy of the unit (pCopy, 64 x 64 bytes), so no output feeds another sample. With a
// function table, units of a width that is a multiple of 16 go through its SAO entries.
void SaoApply(const SaoParams& sParams, uint8_t* pDst, int32_t iStride, int32_t iWidth,
              int32_t iHeight, uint8_t* pCopy, const SKestFuncPtrList* pFuncs = nullptr);

// The syntax of one unit (merge flags, then Y, Cb, Cr unless merged); with bMergeOnly only the
// merge flags.
void WriteSaoParamsCabac(CabacEncoder* pCoder, bool bLeftAvailable, bool bUpAvailable,
                         const SaoParams aParams[3], bool bMergeOnly);
// One component; Cr takes the type and edge class of Cb (aParams[1]).
void WriteSaoComponentParams(CabacEncoder* pCoder, int32_t iComponent, const SaoParams aParams[3]);
// After a slice's last macroblock: terminate 0, the bin saying whether SAO data follows (the
// picture's temporal id is 0), then the units in raster order (all off when aUnits is null). The
// caller ends the slice with terminate 1 and the flush.
void WriteSaoSliceTail(CabacEncoder* pCoder, bool bTemporalIdZero, const SaoParams (*aUnits)[3],
                       int32_t iCols, int32_t iRows);

// The rate term of a unit: from the mode-decision lambda t of the QP, (t x t + 1) >> 1, less a
// tenth of itself in pictures of temporal id 0.
int32_t SaoLambda(int32_t iQp, bool bTemporalIdZero);

// One slice's planes and macroblock records, the slice covering whole macroblock rows.
struct SaoSliceInput {
  const uint8_t* pSrc[3];
  int32_t iSrcStride[3];
  uint8_t* pRec[3];  // deblocked; SAO replaces it in place
  int32_t iRecStride[3];
  int32_t iMbWidth;
  int32_t iMbHeight;
  int32_t iFirstMb;
  int32_t iLastMb;
  const DeblockMbInfo* pMbs;  // QPs and kinds of the picture's macroblocks
  bool bTemporalIdZero;
  const SKestFuncPtrList* pFuncs;  // the statistics and application kernels, or null for the portable ones
};
// Decides, applies and writes SAO for the units of a slice after its last macroblock: the tail
// of WriteSaoSliceTail, unit by unit, with each unit's params priced in the coder's estimation
// mode. pAbove: the store of the params above, one entry per unit column (iAboveCols of them),
// owned by the caller so that slices coded at once need no allocation. The caller ends the
// slice. 0; 1 for a slice that does not cover whole macroblock rows or without a large enough
// store: every unit is then written off and nothing applied, so the stream stays readable.
int32_t SaoCodeSlice(CabacEncoder* pCoder, const SaoSliceInput& sIn, SaoParams (*pAbove)[3], int32_t iAboveCols);
// Unit columns of a picture iMbWidth macroblocks wide.
inline int32_t SaoUnitColumns(int32_t iMbWidth) { return (16 * iMbWidth + kSaoUnitSize - 1) / kSaoUnitSize; }

}  // namespace h264enc
