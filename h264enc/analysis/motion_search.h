// Motion estimation for camera content: a start among the predicted and candidate vectors, a
// whole-sample pattern search (diamond, hexagon, cross and their combinations) with early exits,
// and the sub-sample refinements (classic half-then-quarter, and iterative on the reference's
// half-sample planes). Runs on the thread that codes the slice, on the records it is given.
#pragma once

#include <stdint.h>

#include "h264enc/dsp/function_table.h"

namespace h264enc {

struct Mv16 {
  int16_t iX;
  int16_t iY;
};
inline bool operator==(Mv16 a, Mv16 b) { return a.iX == b.iX && a.iY == b.iY; }
inline bool operator!=(Mv16 a, Mv16 b) { return !(a == b); }

// Whole-sample vector window: min <= v < max for pattern steps, min <= v <= max for starts.
struct SearchWindow {
  int16_t iMinX;
  int16_t iMinY;
  int16_t iMaxX;
  int16_t iMaxY;
};

// Method codes of the whole-sample search.
enum EMeMethod : int32_t {
  ME_DIA = 1,
  ME_CROSS = 2,
  ME_DIA_CROSS = 3,
  ME_DIA_CROSS_FME = 7,  // as ME_DIA_CROSS, then the block-feature search
  ME_HEX = 8,
  ME_HEX_CROSS = 17,
  ME_HEX_CROSS_FME = 18,  // as ME_HEX_CROSS, then the block-feature search
};

struct SScreenBlockFeatureStorage;

struct MotionSearchRecord {
  const uint16_t* pMvdCost;  // the row of the current QP, at difference 0
  uint32_t uiPredCost;       // in: early-stop threshold of the start; out: distortion at the result
  uint32_t uiSadCost;        // best whole-sample cost
  uint32_t uiSatdCost;       // final cost
  uint32_t uiSadThreshold;   // threshold of the combined searches
  int32_t iBlockPixX;
  int32_t iBlockPixY;
  uint8_t uiBlockSize;  // 0..6, EBlockSize
  const uint8_t* pEncBlock;
  int32_t iEncStride;
  const uint8_t* pEncBlockCopy;  // the block at stride 16
  const uint8_t* pRefBlock;      // at the best vector (out)
  const uint8_t* pColocatedRefBlock;
  int32_t iRefStride;
  const uint8_t* apRefPlanes[4];  // full, H, V, C at the block position (one stride)
  bool bSubPelReady;              // the reference's half-sample planes exist
  Mv16 sMvp;                      // quarter samples
  Mv16 sMv;                       // whole samples while searching, quarter samples on return
  int32_t iSubPelRefine;
  bool bTuningSwitch0;  // no early stop, at most 4 candidates
  bool bSubPelAllowed;
  const Mv16* pCandidates;  // quarter samples
  int32_t iCandidateCount;
  SearchWindow sWindow;
  // The reference's block-feature index for the feature methods (null: no feature stage).
  const SScreenBlockFeatureStorage* pFeatureStorage;
  Mv16 sDirectionalMv;  // whole samples: the scroll the picture analysis found, or 0
  bool bSccOpt;         // no scroll-vector check at the start
  // The slice's feature-search gain: what the block-feature stage took off the cost (or null).
  uint32_t* pFeatureGain;
  // With block copies: seven entries by block size (or null) that gain what the cross stage
  // took off sadCost.
  int32_t* pCrossGain;
};

// Width and height of block size k.
extern const uint8_t kBlockWidth[7];
extern const uint8_t kBlockHeight[7];
// Sub-sample rounds by iSubPelRefine (0..11): final half, final quarter, search half, search
// quarter.
extern const uint8_t kSubPelIterations[12][4];
// lambda of the vector cost, by QP.
extern const uint8_t kMvdLambda[52];

// Fills 52 rows of iRowStride entries for differences -iSpan..iSpan (quarter samples).
void InitMvdCostTable(uint16_t* pTable, int32_t iSpan, int32_t iRowStride);

// The FmeSwitchUpdate entry of the table's set-up: keeps the good-frame score as it is.
int32_t NoFmeSwitchUpdate(SFeatureSearchPreparation* pPreparation, const uint32_t* pGains, int32_t iSliceCount,
                          int32_t iMbCount, bool bEnableIbc);

// Vector cost of a quarter-sample vector against the record's predictor.
inline uint32_t MvCost(const MotionSearchRecord& r, int32_t iX, int32_t iY) {
  return static_cast<uint32_t>(r.pMvdCost[iX - r.sMvp.iX]) + r.pMvdCost[iY - r.sMvp.iY];
}

// The whole search of one block (the MotionSearchByClass routines): the start, the table's
// BlockSearch entry of the block size, then the sub-sample refinement or SubpelSatdCost.
void SearchBlock(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
// Blocks the screen analysis found unchanged (vector 0) or moved by the scroll (sDirectionalMv).
void SearchStaticBlock(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
void SearchScrolledBlock(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);

// The whole-sample pattern searches (the BlockSearch routines), from the record's start.
void DiamondSearch(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
void HexagonSearch(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
void CrossSearch(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
// Diamond or hexagon, then cross when the cost is not below the threshold; the feature forms
// end in the block-feature search when the record has an index and the cost is still not
// below the threshold.
void DiamondCrossSearch(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
void HexagonCrossSearch(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
void DiamondCrossFeatureSearch(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
void HexagonCrossFeatureSearch(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
// The pattern search of a method code (EMeMethod); an unknown code gives the diamond and false.
bool SelectSearchMethod(int32_t iMethod, MotionSearchFunc* pfSearch);

// Exhaustive search along the vertical (x 0) or horizontal (y 0) line over [iMin, iMax).
void ExhaustiveLineSearchVertical(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe, int32_t iMin,
                                  int32_t iMax);
void ExhaustiveLineSearchHorizontal(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe, int32_t iMin,
                                    int32_t iMax);

// SubpelSatdCost routines: the distortion at the result and the final cost, or nothing.
void CalcSatdCost(PixelCostFunc pfDistortion, MotionSearchRecord* pMe, int32_t iEncStride, int32_t iRefStride);
void SkipSatdCost(PixelCostFunc pfDistortion, MotionSearchRecord* pMe, int32_t iEncStride, int32_t iRefStride);
// DirectionalMvCheck of screen content: the scroll vector replaces the start when cheaper.
bool ScreenDirectionalMvTest(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe, uint32_t uiEntrySadCost);

// The motion-search entries at context creation: every search routine the plain one (SetMeMethod
// re-points them per picture), the scroll check and, for screen content, the block-feature and
// line-search entries; camera content leaves those empty.
void SetScreenMotionFuncs(SKestFuncPtrList* pFuncs, uint32_t uiCpuFeatures, bool bScreenContent);
// Scratch of the refinements, owned by the caller: candidate predictions are built in the two
// quarter-sample buffers (the better one stays by exchanging the pointers), all at stride 32
// with room for 17 rows; pBest / iBestStride name the best prediction so far (a buffer or the
// reference itself, or a block the refinement built on its stack: valid only within the call),
// which the final copy moves with pfCopy (row copies when null).
constexpr int32_t kRefineScratchStride = 32;
struct RefineScratch {
  uint8_t* pHalfHor;
  uint8_t* pHalfVer;
  const uint8_t* pBest;
  int32_t iBestStride;
  uint8_t* apQuarter[2];
  void (*pfCopy)(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride);
};
// Points the four buffers at pInterPredMe + iOffset, + 640, + 1280 and + 1920 (2560 bytes from
// pInterPredMe + iOffset).
void SetPartitionRefPointers(RefineScratch* pScratch, uint8_t* pInterPredMe, int32_t iOffset);

// The classic refinement around sMv (quarter samples); the prediction of the result goes into
// pDst (stride 16) when given. Candidates go through pScratch's buffers when given, else
// through the stack.
void RefineFractionalMv(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe, uint8_t* pDst,
                        RefineScratch* pScratch = nullptr);
// Iterative refinement on the half-sample planes: h half and q quarter rounds; bKeep starts the
// quarter rounds from uiSatdCost when h is 0.
void RefineSubpelIterative(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe,
                           uint8_t* pDst, int32_t h, int32_t q, bool bKeep,
                           RefineScratch* pScratch = nullptr);

}  // namespace h264enc
