// The encoder's routine table: every per-block computation is called through it, so the hot
// loops pay one indirect call and test neither the processor nor coding options. Filled once
// per context from the feature word; a few entries are re-pointed between pictures and layers on
// the encoding thread only. Slice workers only read it.
#pragma once

#include <stdint.h>

#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/intra_cost.h"
#include "h264enc/dsp/intra_pred.h"
#include "h264enc/dsp/motion_comp.h"
#include "h264enc/dsp/transform_quant.h"

namespace h264enc {

// Block sizes of the seven-entry groups.
enum EBlockSize : int32_t {
  BLOCK_16x16 = 0,
  BLOCK_16x8 = 1,
  BLOCK_8x16 = 2,
  BLOCK_8x8 = 3,
  BLOCK_4x4 = 4,
  BLOCK_8x4 = 5,
  BLOCK_4x8 = 6,
  BLOCK_SIZE_ALL = 7,
};

typedef void (*ExpandBorderFunc)(uint8_t* pPlane, int32_t iStride, int32_t iWidth,
                                 int32_t iHeight);
typedef int32_t (*Mb4x4MeanVarianceFunc)(const uint8_t* pBlock, int32_t iStride);
typedef int32_t (*QuadrantPatternFunc)(const int32_t aiValue[4]);
typedef void (*MbMvFillFunc)(int32_t aiMv[16], int32_t iMv);
typedef int32_t (*PixelCostFunc)(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                                 int32_t iRefStride);
// The 4x4 Hadamard costs of one source block against n <= 9 predictions (16 bytes each, stride 4),
// each as the 4x4 entry of Satd gives it.
typedef void (*Satd4x4ManyFunc)(const uint8_t* pCur, int32_t iCurStride, const uint8_t (*pPreds)[16], int32_t n,
                                int32_t* pCosts);
typedef void (*PixelCostsFunc)(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                               int32_t iRefStride, int32_t* pResults);
typedef void (*SadX3Func)(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1,
                          const uint8_t* pRef2, int64_t iRefStride, int32_t* pResults);
typedef void (*SadX4Func)(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1,
                          const uint8_t* pRef2, const uint8_t* pRef3, int64_t iRefStride,
                          int32_t* pResults);
typedef void (*BlockCopyFunc)(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc,
                              int32_t iSrcStride);
typedef void (*ZeroBytesFunc)(void* pDst, int32_t iCount);
// Mode-decision steps (the records are the encoder core's; the table only carries the routines).
struct MdRecord;
struct MvCache;
struct MbMotion;
typedef void (*InterNeighbourCacheFillFunc)(MvCache* pCache, const MbMotion* pMotion, int32_t iMbX, int32_t iMbY,
                                            int32_t iMbWidth, int32_t iFirstMbInSlice);
// A check that may code the macroblock itself: true when it did (the record holds the result).
typedef bool (*MdCheckFunc)(MdRecord* pMd);
typedef void (*MdStepFunc)(MdRecord* pMd);
// A whole inter macroblock: 0 or a coding error.
typedef int32_t (*InterMbDecisionFunc)(MdRecord* pMd);
// Motion search (the records are the analysis layer's; the table only carries the routines).
struct MotionSearchRecord;
struct SFeatureSearchPreparation;
typedef void (*MotionSearchFunc)(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe);
// Distortion at the whole-sample result with the given routine, and the final cost.
typedef void (*SubpelSatdCostFunc)(PixelCostFunc pfDistortion, MotionSearchRecord* pMe, int32_t iEncStride,
                                   int32_t iRefStride);
// The scroll vector against the start (pMe's mv and sadCost): true when it replaced the start;
// uiEntrySadCost is the record's sadCost before the start was made.
typedef bool (*DirectionalMvCheckFunc)(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe,
                                       uint32_t uiEntrySadCost);
typedef void (*FeatureHashInitFunc)(const uint32_t* pCounts, uint16_t* pLocations, int32_t iListSize,
                                    uint16_t** ppFirstLocation, uint16_t** ppWriteCursor);
typedef void (*FeatureLocationFillFunc)(const uint16_t* pFeatures, int32_t iWidth, int32_t iHeight,
                                        uint16_t** ppWriteCursor);
typedef void (*FrameBlockFeaturesFunc)(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                                       uint16_t* pFeatures, uint32_t* pCounts);
typedef int32_t (*BlockFeatureFunc)(const uint8_t* pBlock, int32_t iStride);
// Every whole-sample position of [iMin, iMax) on one line.
typedef void (*LineSearchFunc)(const SKestFuncPtrList* pFuncs, MotionSearchRecord* pMe, int32_t iMin,
                               int32_t iMax);
typedef int32_t (*FmeSwitchUpdateFunc)(SFeatureSearchPreparation* pPreparation, const uint32_t* pGains,
                                       int32_t iSliceCount, int32_t iMbCount, bool bEnableIbc);
// The offsets of one slice (macroblocks iFirstMb..iLastMb), decided, applied and written into
// the slice's CABAC data before it ends. The job is the picture's offset record of the core;
// iCoderSlot picks the store of the slice's coder.
struct CabacEncoder;
typedef void (*SliceSaoFunc)(const void* pJob, CabacEncoder* pCoder, int32_t iFirstMb, int32_t iLastMb,
                             int32_t iCoderSlot);
// Entries whose routines arrive with their kernels; they stay empty until then.
typedef void (*PendingFunc)();

// The encoder core fills the rate-control entries with routines over its own context, which
// stays opaque here.
struct EncoderContext;
struct SRcSlice;
typedef void (*RcPicInitFunc)(EncoderContext* pCtx, int64_t iTs, int32_t iHint);
typedef void (*RcPicSkipJudgeFunc)(EncoderContext* pCtx, int64_t iTs, int32_t iDid);
typedef void (*RcPicUpdateFunc)(EncoderContext* pCtx, int32_t iLayerBytes);
typedef void (*RcMbStartFunc)(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iMbXY, int32_t iBitPos,
                              int32_t* pQp, int32_t* pChromaQp);
typedef void (*RcMbEndFunc)(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iMbXY, int32_t iBits,
                            int32_t iCost, int32_t iQp);
typedef bool (*RcMaxRateSkipCheckFunc)(EncoderContext* pCtx, int64_t iTs, int32_t iDid);
typedef void (*RcSkipBufferUpdateFunc)(EncoderContext* pCtx, int32_t iDid);
typedef void (*RcMaxRateWindowUpdateFunc)(EncoderContext* pCtx, int32_t iSpatialCount, int64_t iTs);
typedef bool (*RcPostEncodeSkipFunc)(EncoderContext* pCtx, int32_t iDid, int64_t iTs);
typedef void (*RcTemporalZeroRestartFunc)(EncoderContext* pCtx);
// The entropy-mode entries work on the core's slice state and macroblock stash, also opaque.
struct SliceEntropy;
struct MbStateStash;
typedef int32_t (*SliceBitPositionFunc)(const SliceEntropy* pSlice);
typedef void (*MbStateSaveFunc)(MbStateStash* pStash, const SliceEntropy* pSlice, int32_t iSkipRun);
typedef int32_t (*MbStateRestoreFunc)(const MbStateStash* pStash, SliceEntropy* pSlice);
// The non-zero levels of a scanned block from iLastIndex down: levels and the zeros before
// each (highest frequency first) and their count; returns the zeros among them.
typedef int32_t (*RunLevelExtractFunc)(const int16_t* pCoeff, int32_t* pRuns, int32_t* pLevels, int32_t* pTotal,
                                       int32_t iLastIndex);
// One decided macroblock's syntax into its slice: 0, or 64 when it does not fit (CAVLC).
namespace mbcoder {
struct MbCoder;
}
struct MbSyntaxRecord;
typedef int32_t (*MbSyntaxWriteFunc)(mbcoder::MbCoder* pSlice, MbSyntaxRecord* pMb);

// Every entry in table order: (name, type, count). Tests walk this list.
#define H264ENC_FUNC_TABLE(X)                                   \
  /* picture border expansion */                                \
  X(ExpandLumaBorder, ExpandBorderFunc, 1)                      \
  X(ExpandChromaBorder, ExpandBorderFunc, 2)                    \
  /* mode-decision hooks */                                     \
  X(InterNeighbourCacheFill, InterNeighbourCacheFillFunc, 1)    \
  X(Mb4x4MeanVariance, Mb4x4MeanVarianceFunc, 1)                \
  X(QuadrantPattern, QuadrantPatternFunc, 1)                    \
  X(MbMvFill, MbMvFillFunc, 1)                                  \
  X(IntraFirstStep, MdCheckFunc, 1)                             \
  X(IntraRefineStep, MdStepFunc, 1)                             \
  X(InterRefineStep, MdStepFunc, 1)                             \
  X(InterMbDecision, InterMbDecisionFunc, 1)                    \
  X(BackgroundMbCheck, MdCheckFunc, 1)                          \
  X(BackgroundMbUpdate, MdStepFunc, 1)                          \
  X(ScrollSkipCheck, MdCheckFunc, 1)                            \
  X(StaticMbCheck, MdStepFunc, 1)                               \
  /* motion compensation */                                     \
  X(HalfSampleHor, HalfSampleFunc, 1)                           \
  X(HalfSampleVer, HalfSampleFunc, 1)                           \
  X(HalfSampleCentre, HalfSampleFunc, 1)                        \
  X(ChromaMc, ChromaMcFunc, 1)                                  \
  X(LumaMc, LumaMcFunc, 1)                                      \
  X(SampleAverage, SampleAverageFunc, 1)                        \
  X(HalfSamplePlanes, HalfSamplePlanesFunc, 1)                  \
  X(QuarterSampleBlock, QuarterSampleBlockFunc, 1)              \
  X(QuarterSampleRef, QuarterSampleRefFunc, 1)                  \
  /* distortion and intra cost */                               \
  X(Ssd4x4, PixelCostFunc, 1)                                   \
  X(Ssd4x4Blocks, PixelCostsFunc, 7)               \
  X(Sad, PixelCostFunc, 7)                         \
  X(Satd, PixelCostFunc, 7)                        \
  X(Sa8d, PixelCostFunc, 7)                        \
  X(Satd4x4Many, Satd4x4ManyFunc, 1)               \
  X(SadCross, PixelCostsFunc, 7)                   \
  X(SadX3, SadX3Func, 7)                           \
  X(SadX4, SadX4Func, 7)                           \
  X(Intra4x4CostSatd, Intra4x4CostFunc, 1)                           \
  X(Intra16x16CostSatd, Intra16x16CostFunc, 1)                         \
  X(Intra16x16CostSad, Intra16x16CostFunc, 1)                          \
  X(IntraChromaCostSatd, IntraChromaCostFunc, 1)                        \
  X(IntraChromaCostSad, IntraChromaCostFunc, 1)                         \
  X(SadQuarters16x16, PixelCostsFunc, 1)                        \
  X(ModeCostSet, const PixelCostFunc*, 1)                       \
  X(RefineCostSet, const PixelCostFunc*, 1)                     \
  X(Intra16x16Cost, Intra16x16CostFunc, 1)                             \
  X(IntraChromaCost, IntraChromaCostFunc, 1)                            \
  X(Intra4x4Cost, Intra4x4CostFunc, 1)                               \
  /* intra prediction */                                        \
  X(Intra16x16Predictors, IntraPredFunc, 7)                     \
  X(Intra4x4Predictors, IntraPredFunc, 14)                      \
  X(IntraChromaPredictors, IntraPredFunc, 7)                    \
  /* motion search */                                           \
  X(MotionSearchSpare, PendingFunc, 2)                          \
  X(MotionSearchByClass, MotionSearchFunc, 3)                   \
  X(BlockSearch, MotionSearchFunc, 7)                           \
  X(SubpelSatdCost, SubpelSatdCostFunc, 1)                      \
  X(DirectionalMvCheck, DirectionalMvCheckFunc, 1)              \
  X(FeatureHashInit, FeatureHashInitFunc, 1)                    \
  X(FeatureLocationFill, FeatureLocationFillFunc, 1)            \
  X(FrameBlockFeatures, FrameBlockFeaturesFunc, 2)              \
  X(BlockFeature, BlockFeatureFunc, 2)                          \
  X(LineSearchVertical, LineSearchFunc, 1)                      \
  X(LineSearchHorizontal, LineSearchFunc, 1)                    \
  X(FmeSwitchUpdate, FmeSwitchUpdateFunc, 1)                    \
  /* block copies */                                            \
  X(BlockCopy, BlockCopyFunc, 8)                                \
  /* transform, quantisation and scan */                        \
  X(TsResidual4x4, BlockResidualFunc, 1)                      \
  X(ResidualNxN, ResidualNxNFunc, 1)                          \
  X(Fdct4x4, BlockResidualFunc, 1)                            \
  X(Fdct4x4Quad, BlockResidualFunc, 1)                        \
  X(Fdct8x8Quad, Fdct8x8QuadFunc, 1)                          \
  X(SingleCoeffCost4x4, CoeffStatFunc, 1)                     \
  X(SingleCoeffCost8x8, CoeffStatFunc, 1)                     \
  X(ZigzagScan4x4, CoeffScanFunc, 1)                          \
  X(ZigzagScan4x4Col, CoeffScanFunc, 1)                       \
  X(TsScan4x4, CoeffScanFunc, 1)                              \
  X(ZigzagScanAc4x4Col, CoeffScanFunc, 1)                     \
  X(ZigzagScan8x8Col, CoeffScanFunc, 1)                       \
  X(LastIndex16, CoeffStatFunc, 1)                            \
  X(LastIndexAc, CoeffStatFunc, 1)                            \
  X(LastIndex16Second, CoeffStatFunc, 1)                      \
  X(LastIndex4, CoeffStatFunc, 1)                             \
  X(LastIndexAcSecond, CoeffStatFunc, 1)                      \
  X(LastIndex64, CoeffStatFunc, 1)                            \
  X(TsQuant4x4, QuantRowFunc, 1)                              \
  X(QuantBlock4x4, QuantRowFunc, 1)                           \
  X(QuantQuad4x4, QuantRowFunc, 1)                            \
  X(QuantFlat16, QuantFlatFunc, 1)                            \
  X(QuantFlat4, QuantFlatFunc, 1)                             \
  X(QuantQuad4x4Max, QuantQuadMaxFunc, 1)                     \
  X(ChromaDcTransformQuant, ChromaDcQuantFunc, 1)             \
  X(ChromaDcHasLevel, ChromaDcHasLevelFunc, 1)                \
  X(QuantBlock8x8, Quant8x8Func, 1)                           \
  X(LumaDcTransform, LumaDcTransformFunc, 1)                  \
  X(CountNonZero16, CoeffStatFunc, 1)                         \
  /* reconstruction */                                          \
  X(TsDequant4x4, DequantRowFunc, 1)                          \
  X(DequantBlock4x4, DequantRowFunc, 1)                       \
  X(DequantQuad4x4, DequantRowFunc, 1)                        \
  X(DequantBlock8x8, Dequant8x8Func, 1)                       \
  X(LumaDcDequantInverse, LumaDcDequantFunc, 1)               \
  X(Idct4x4QuadRecon, BlockReconFunc, 1)                      \
  X(Idct4x4Recon, BlockReconFunc, 1)                          \
  X(ReconSpare, BlockReconFunc, 1)                            \
  X(TsRecon4x4, BlockReconFunc, 1)                            \
  X(DcOnlyRecon16x16, BlockReconFunc, 1)                      \
  X(Idct8x8Recon, Idct8x8InPlaceFunc, 1)                      \
  X(Idct8x8QuadRecon, Idct8x8InPlaceFunc, 1)                  \
  /* deblocking and sample-adaptive offset */                   \
  X(DeblockLumaLt4Hor, LumaEdgeLt4Func, 1)                      \
  X(DeblockLumaEq4Hor, LumaEdgeEq4Func, 1)                      \
  X(DeblockLumaLt4Ver, LumaEdgeLt4Func, 1)                      \
  X(DeblockLumaEq4Ver, LumaEdgeEq4Func, 1)                      \
  X(DeblockChromaLt4Hor, ChromaEdgeLt4Func, 1)                  \
  X(DeblockChromaEq4Hor, ChromaEdgeEq4Func, 1)                  \
  X(DeblockChromaLt4Ver, ChromaEdgeLt4Func, 1)                  \
  X(DeblockChromaEq4Ver, ChromaEdgeEq4Func, 1)                  \
  X(BoundaryStrength, BoundaryStrengthFunc, 1)                  \
  X(SliceDeblock, SliceDeblockFunc, 1)                          \
  X(SaoStatistics, SaoStatsFunc, 3)                             \
  X(SaoSignRow, SaoSignRowFunc, 1)                              \
  X(SaoApply, SaoApplyFunc, 4)                                  \
  X(SliceSao, SliceSaoFunc, 1)                                  \
  X(NzcToFlags, NzcToFlagsFunc, 1)                              \
  /* rate control hooks and a spare entry */                    \
  X(RcPicInit, RcPicInitFunc, 1)                                \
  X(RcPicSkipJudge, RcPicSkipJudgeFunc, 1)                      \
  X(RcPicUpdate, RcPicUpdateFunc, 1)                            \
  X(RcMbStart, RcMbStartFunc, 1)                                \
  X(RcMbEnd, RcMbEndFunc, 1)                                    \
  X(RcMaxRateSkipCheck, RcMaxRateSkipCheckFunc, 1)              \
  X(RcSkipBufferUpdate, RcSkipBufferUpdateFunc, 1)              \
  X(RcMaxRateWindowUpdate, RcMaxRateWindowUpdateFunc, 1)        \
  X(RcPostEncodeSkip, RcPostEncodeSkipFunc, 1)                  \
  X(RcTemporalZeroRestart, RcTemporalZeroRestartFunc, 1)        \
  X(RcSpare, PendingFunc, 1)                                    \
  /* memory clearing */                                         \
  X(ZeroBytes, ZeroBytesFunc, 3)                                \
  /* entropy-mode entries */                                    \
  X(RunLevelExtract, RunLevelExtractFunc, 1)                    \
  X(MbSyntaxWrite, MbSyntaxWriteFunc, 1)                        \
  X(EntropySpare, PendingFunc, 1)                               \
  X(SliceBitPosition, SliceBitPositionFunc, 1)                  \
  X(MbStateSave, MbStateSaveFunc, 1)                            \
  X(MbStateRestore, MbStateRestoreFunc, 1)

struct SKestFuncPtrList {
#define H264ENC_FUNC_MEMBER(name, type, count) type name[count];
  H264ENC_FUNC_TABLE(H264ENC_FUNC_MEMBER)
#undef H264ENC_FUNC_MEMBER
};

// Fills the table (which must be zeroed) from the feature word; the table holds no resources.
void InitFunctionTable(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);
// A table of the portable forms, filled once per process, for coders run without a context's.
const SKestFuncPtrList* PortableFunctionTable();

// The installers, in the order InitFunctionTable runs them; each writes only its own group.
void InstallZeroBytes(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);
void InstallBorderExpanders(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);
void InstallIntraPredictors(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);
void InitDspFuncs(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);
void InstallVaaHooks(SKestFuncPtrList* pFuncList);
void InstallBlockCopies(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);
// The block copies, then the transform, quantisation and scan entries.
void InstallTransformKernels(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);
// Dequantisation and reconstruction; the spare entry stays empty.
void InstallReconKernels(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);

}  // namespace h264enc
