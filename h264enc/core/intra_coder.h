// The picture coder: one layer's picture as one I or P slice with CAVLC, intra 16x16 and 4x4,
// P16x16 and P-skip macroblocks, reconstructed exactly as a decoder rebuilds it (before the loop
// filter, which runs over the whole picture after).
#pragma once

#include <stdint.h>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/bit_writer.h"
#include "h264enc/dsp/intra_block_pred.h"

namespace h264enc {

struct SKestFuncPtrList;
struct SKestSvcCodingParam;
struct IntraPlanes;
struct ScreenPictureState;
struct DeblockMbInfo;
struct Mv16;

// The mode-decision entries of the table at context creation: the background and scroll checks,
// the neighbour cache fill and the first choice of the run-time steps.
void InstallModeDecisionHooks(SKestFuncPtrList* pFuncs, const SKestSvcCodingParam& sParam);
void InstallBackgroundHooks(SKestFuncPtrList* pFuncs, bool bBackgroundDetection);
void SetInterMdExtraCheck(SKestFuncPtrList* pFuncs, bool bScreenSceneChange);
void InstallNeighbourCacheHook(SKestFuncPtrList* pFuncs, bool bBackgroundDetection);
// The picture's StaticMbCheck: the scroll the screen analysis of pState found (non-zero) goes to
// the partitions' searches through pPlanes, else nothing. pState may be null.
void SetStaticMbCheck(SKestFuncPtrList* pFuncs, const ScreenPictureState* pState, IntraPlanes* pPlanes);
// The layer's InterMbDecision, set on the encoding thread before its slices: the routine that
// steers by the co-located base-layer macroblock belongs only to the highest spatial layer with
// its base layer's macroblock records at hand. This encoder codes each spatial layer on its own
// and keeps no lower layer's records across layers, so every layer takes the normal decision.
void ChooseInterMbDecision(SKestFuncPtrList* pFuncs, bool bHighestLayer, bool bBaseLayerData);
// What the skip of unchanged or scrolled screen macroblocks reads from the picture's analysis.
void SetScreenSkipInput(const ScreenPictureState* pState, IntraPlanes* pPlanes);
// The picture's partition step: the full one above the lowest complexity, the screen one for
// screen content at the lowest, else none.
void SetInterRefineStep(SKestFuncPtrList* pFuncs, int32_t iComplexityMode, bool bScreenContent);
// The picture's IntraRefineStep: at the lowest complexity (screen content in P slices only) the
// fast 4x4 search on textured macroblocks, else the full one.
void SetIntraRefineStep(SKestFuncPtrList* pFuncs, int32_t iComplexityMode, bool bScreenContent, bool bPSlice);

// Per-macroblock QP control by rate control: told where each slice starts, asked for each
// macroblock's QP before it is coded (iRunningQp is the QP mb_qp_delta is coded from) and told
// what it cost after. iSlot is the slice's coder slot: calls of one slot come from one thread.
struct MbRateControl {
  void* pOpaque;
  void (*pfSliceStart)(void* pOpaque, int32_t iSlot, int32_t iFirstMb, int32_t iMbCount);
  int32_t (*pfMbStart)(void* pOpaque, int32_t iSlot, int32_t iMbXY, int32_t iBitPos, int32_t iRunningQp);
  void (*pfMbEnd)(void* pOpaque, int32_t iSlot, int32_t iMbXY, int32_t iBits, int32_t iCost, int32_t iQp,
                  bool bInter, const Mv16* pMv);
};

// The planes one macroblock reads and writes, and for P slices the reference and the search
// settings. Zero-initialise, then fill.
struct IntraPlanes {
  const uint8_t* pSrc[3];  // padded source, coded size
  int32_t iSrcStride[3];
  uint8_t* pRec[3];        // reconstruction, coded size
  int32_t iRecStride[3];
  int32_t iMbWidth;
  int32_t iMbHeight;
  int32_t iSliceType;  // 2 I, 0 P
  const SKestFuncPtrList* pFuncs;  // needed for P slices
  const uint8_t* pRef[3];          // the reference's planes (border expanded)
  int32_t iRefStride[3];
  const uint8_t* pRefHalf[3];      // its H, V and C planes at the luma stride, or null
  const uint16_t* pMvdCostTable;
  int32_t iMvdCostRowStride;
  int32_t iMvdCostSpan;
  int32_t iMvLimit;       // whole samples
  int32_t iSubPelRefine;
  // Screen content: early-exit thresholds of the combined searches by block size, and the
  // reference's block-feature index for the feature methods (both may be null).
  const uint32_t* pMeThresholds;
  const struct SScreenBlockFeatureStorage* pFeatureStorage;
  bool bTuningSwitch0;
  bool bTuningSwitch1;     // sub-8x8 partitions
  bool bTuningSwitch5;     // camera content: inter luma keeps its lone levels
  // Rate control converging fast with 51 in range: P macroblocks at QP 51 whose inter cost reaches
  // half the skip's SATD are skipped.
  bool bFastConvergeSkip;
  // The final iterative sub-sample refinement may not run in this picture (its temporal layer,
  // or size-limited slices).
  bool bFineRefineOff;
  // The lowest complexity: the skip's and the refined partitions' luma costs are SADs.
  bool bCostBySad;
  // Intra is weighed against the 16x16 inter cost before the partitions and against their
  // cost after them.
  bool bEarlyIntraCheck;
  // Skip decisions against the reference's own: its macroblock types (P-skip 0x100, background
  // 0x10000) and skip costs, or null; bRefIsP when it is a P picture. iRefSkipScale10 scales its
  // costs in tenths; with bLowerRefSkipCost they drop to eight tenths where the reference's QP
  // iRefQp exceeds the macroblock's by more than 1. pSkipCost takes this picture's costs.
  const uint32_t* pRefMbType;
  const int32_t* pRefSkipCost;
  int32_t* pSkipCost;
  bool bRefIsP;
  int32_t iRefSkipScale10;
  bool bLowerRefSkipCost;
  int32_t iRefQp;
  DeblockMbInfo* pDbMbs;  // one per macroblock for the loop filter, or null
  const MbRateControl* pRc;  // or null: every macroblock at the slice QP
  bool bCabac;            // the PPS's entropy coding: the slice data is CABAC
  int32_t iCabacInitIdc;  // P slices
  bool bTransform8x8;     // the PPS's transform_8x8_mode_flag
  bool bTrellis;          // rate-distortion quantisation of inter luma (CABAC only)
  bool bTrellisISlice;    // also of the intra blocks and chroma of I slices
  bool bTrellisIntraScreen;  // of intra luma for screen content
  int32_t iUsageType;     // 0 camera, 1 screen content
  // Screen content: a candidate vector per macroblock (quarter samples) where pScreenHint is 1,
  // or null.
  const Mv16* pScreenMv;
  const uint8_t* pScreenHint;
  // Screen content: the picture's scroll (whole samples) when the analysis found one.
  int16_t iScrollMvX, iScrollMvY;
  // Non-standard sample adaptive offset (CABAC only): no end_of_slice_flag between macroblocks,
  // the extension contexts start as that syntax wants. After the last macroblock pSliceTail (when
  // set) filters the slice and writes the offsets before the slice is flushed (an offset slice
  // without it: terminate 0 and "no offsets").
  bool bNsSao;
  const struct SliceTail* pSliceTail;
  // Non-standard intra block copy (CABAC only, needs pFuncs and the vector cost table): I-slice
  // macroblocks may copy from the coded part of the picture (P syntax, skip allowed), every
  // coded 4x4 luma block carries a transform-skip flag (4x4 blocks of I4x4 and P macroblocks are
  // coded with or without the transform, whichever costs less), P slices code ref_idx against
  // one more reference and skip along the 16x16 predictor.
  bool bIbc;
  bool bSccOpt;  // with bIbc: inter 4x4 luma rounds as intra blocks do
  bool bScreenToolsOn;  // with bIbc: the picture's screen searches are on
  // Background skip: the pre-processing's verdict per macroblock (null without detection), the
  // reference's and this picture's per-macroblock reference QPs.
  const uint8_t* pBackgroundFlags;
  const uint8_t* pRefMbQp;
  uint8_t* pRecMbQp;
  // Screen content with scene-change detection: the picture's 8x8 static classes against the
  // previous coded source (two per macroblock in each of its rows), that source's planes (or
  // null) and the scroll, for the skip of unchanged or scrolled macroblocks.
  const uint8_t* pStaticClasses;
  const uint8_t* pRefSrc[3];
  int32_t iRefSrcStride[3];
  bool bScrollValid;
  int16_t iSkipScrollX, iSkipScrollY;  // whole samples
};

struct CabacEncoder;
struct SliceRange;
struct SliceTail {
  void* pOpaque;
  void (*pfTail)(void* pOpaque, CabacEncoder* pCoder, const SliceRange& sRange, int32_t iLastCodedMb);
};

// Aligns the writer after a CABAC slice header and starts the coder at its byte position with
// the slice's initial states; the end of the slice data: the last end_of_slice_flag, the flush,
// and the writer moved behind the coder's bytes.
void StartCabacSlice(BitWriter* pWriter, CabacEncoder* pCoder, bool bISlice, int32_t iCabacInitIdc, int32_t iQp,
                     bool bNsSao = false);
void FinishCabacSlice(BitWriter* pWriter, CabacEncoder* pCoder);

// Forward and inverse core transforms and the DC transforms.
void ForwardHadamard4x4(int32_t aiDc[16]);
void InverseHadamard4x4(int32_t aiDc[16]);
// The 2x2 Hadamard of a chroma plane's four DC values (raster order), forward and inverse alike.
void ChromaDc2x2(const int32_t aiIn[4], int32_t aiOut[4]);

// Luma-to-chroma QP mapping.
int32_t ChromaQp(int32_t iQp, int32_t iOffset);
// The frame zig-zag scan (raster position of scan index).
extern const uint8_t kZigzag4x4[16];
// Dequantisation scales V by QP % 6 and position class (0: both even, 1: both odd, 2: other).
extern const int32_t kDequantScale[6][3];
// Quantisation multipliers M by QP % 6 and the same position classes.
extern const int32_t kQuantScale[6][3];
// Mode-decision lambda by QP 0..51.
extern const int32_t kModeDecisionLambda[52];

// The macroblock records every slice of a picture shares (each slice writes only its own
// macroblocks and reads only neighbours inside itself) and the coders of up to four slices coded
// at once. Made and freed on the caller's thread; null without memory.
constexpr int32_t kSliceCoderSlots = 4;
struct PictureCoderWork;
PictureCoderWork* CreatePictureCoderWork(int32_t iMbCount, bool bCabac, EncoderMemory* pMemory);
void DestroyPictureCoderWork(PictureCoderWork** ppWork, EncoderMemory* pMemory);

// One slice: a run of macroblocks in raster order.
struct SliceRange {
  int32_t iFirstMb;
  int32_t iLastMb;       // the last macroblock the slice may take
  uint16_t uiSliceIdc;   // the loop filter tells slices apart by it
  int32_t iStartBit;     // the writer's position where the slice header starts
  uint32_t uiSizeLimit;  // bytes; 0 codes every macroblock up to iLastMb
  int32_t iCoderSlot;    // which of the work's coders; one slice at a time on each
  // With bOwnScreenTools the slice's own screen-tool setting (block copy) replaces the picture's.
  bool bOwnScreenTools = false;
  bool bScreenToolsOn = false;
};
struct SliceOutcome {
  int32_t iLastCodedMb;
  int64_t iQpSum;
  // Coded 4x4 luma blocks of macroblocks that may skip transforms: [0] transformed, [1] not.
  uint32_t auiCodedBlocks[2];
  uint32_t uiFeatureGain;  // how much the block-feature searches lowered the slice's costs
  // Where the slice header would carry its reference marking and where it ends (bits from the
  // start of its payload); set by the slice's coder around this record.
  int32_t iHeaderBitsToRefMarking;
  int32_t iHeaderBits;
};
// Codes the slice's macroblocks after its header. With a size limit the slice closes before the
// macroblock that takes it past the limit less 100 bytes (never before its second macroblock nor
// at iLastMb); that macroblock is left for the next slice. 0, 1 for bad arguments, or
// kCavlcOverflow.
int32_t EncodeSliceMbs(BitWriter* pWriter, const IntraPlanes& sPlanes, PictureCoderWork* pWork,
                       const SliceRange& sRange, int32_t iQp, int32_t iChromaQpOffset, SliceOutcome* pOutcome);

// Codes every macroblock of the picture into pWriter in raster order at iQp (one slice); 0, or
// kCavlcOverflow when a macroblock still fails at the top QP. *pQpSum receives the sum of the
// macroblock QPs. Its work areas come from pMemory when one is given (1 when they cannot be had).
int32_t EncodeIntraSliceData(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                             int32_t iChromaQpOffset, int64_t* pQpSum, EncoderMemory* pMemory = nullptr);

}  // namespace h264enc
