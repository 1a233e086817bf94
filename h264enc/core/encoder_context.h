// The encoder context: the one record every part of the encoder reads and writes while a picture
// is coded, built from a validated parameter record and freed in reverse. Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/common/encoder_log.h"
#include "h264enc/common/encoder_memory.h"
#include "h264enc/common/encoder_picture.h"
#include "h264enc/core/nal_unit.h"
#include "h264enc/core/parameter_sets.h"
#include "h264enc/core/rate_control.h"
#include "h264enc/core/slice.h"
#include "h264enc/core/slice_layout.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

class ParameterSetStrategy;

struct SLayerStatistics {
  uint32_t uiLayerWidth;
  uint32_t uiLayerHeight;
  float fAverageEncodeMs;
  int32_t iLatestEncodeMs;
  float fAverageFrameRate;
  float fLatestFrameRate;
  uint32_t uiLatestBitRate;
  uint32_t uiLastFrameQp;
  uint32_t uiInputFrameCount;
  uint32_t uiSkippedFrameCount;
  uint32_t uiResolutionChangeTimes;
  uint32_t uIDRReqNum;
  uint32_t uIDRSentNum;
  uint32_t uLTRSentNum;
  uint64_t iTotalEncodedBytes;  // since the last report
  uint64_t iLastStatBytes;
  uint64_t iLastStatFrameCount;
  int32_t aiMbModeRatio[4];
};

constexpr int32_t kDefaultStatisticsLogInterval = 5000;
constexpr int32_t kMaxThreadSlots = 4;
constexpr int32_t kDynamicSliceBsCount = 4;
constexpr int32_t kMvdCostQpRows = 52;

// Slice types as the slice header codes them.
enum ESliceType : int32_t {
  P_SLICE = 0,
  I_SLICE = 2,
};

// Which PPS, SPS and dependency id a spatial layer uses.
struct SDqIdc {
  uint16_t iPpsId;
  uint8_t iSpsId;
  uint8_t uiSpatialId;
};

// Block offset tables and macroblock column and row tables, one set per spatial layer; all in one
// allocation.
struct SStrideTables {
  int32_t* apBlockOffsetPair[MAX_SPATIAL_LAYER_NUM][2];
  int32_t* apBlockOffset[MAX_SPATIAL_LAYER_NUM];
  int16_t* apMbCol[MAX_SPATIAL_LAYER_NUM];
  int16_t* apMbRow[MAX_SPATIAL_LAYER_NUM];
  void* pBase;
};
constexpr int32_t kBlockOffsetEntries = 24;

// A layer's pool of reference (and reconstruction) pictures.
struct SRefList {
  SPicture* pRef[MAX_REF_PIC_COUNT + 1];  // the pool
  SPicture* pNextBuffer;
  int32_t iPoolSize;
  SPicture* apShortRefs[5];  // newest first
  uint8_t uiShortRefCount;
  SPicture* apLongRefs[MAX_REF_PIC_COUNT];  // newest first
  uint8_t uiLongRefCount;
};

// Long-term reference state of one layer; its protocol arrives with the reference lists.
struct SLTRState {
  int32_t iCurLtrIdx;
  int32_t iLastLtrIdx[MAX_SPATIAL_LAYER_NUM];
  uint32_t uiLtrMarkInterval;
  bool bLTRMarkingFlag;
  bool bLTRMarkEnable;
  bool bReceivedT0LostFlag;
  int32_t iLastRecoverFrameNum;
  int32_t iLastCorFrameNumDec;
  int32_t iCurFrameNumInDec;
  int32_t iLTRMarkMode;
  int32_t iLTRMarkSuccessNum;
  // The receiver's side: the last marking feedback and a pending recovery request.
  uint32_t uiLtrMarkState;  // 3 none, 4 received, 5 marking failed
  int32_t iLtrMarkFbFrameNum;
  int32_t iLtrMarkFbDelay;
  bool bLtrRecoveryPending;
  int32_t iValidLtrIndex;  // of the last confirmed long-term picture
  int32_t iMarkLtrIndex;
  // Memory-management operations of the current picture's slices: (operation, value) pairs.
  int32_t iMmcoCount;
  int32_t aiMmco[4][2];
  int32_t iSceneLtrCounter;  // scene long-term references marked; survives a reset
};
void ClearLtrState(SLTRState* pLtr);


// Per-picture analysis arrays, K entries each.
struct SVaaCalcInfo {
  int32_t (*pSad8x8)[4];
  int32_t (*pIntraSad8x8)[4];
  int32_t* pIntraSad16x16;
  int32_t* pSsd16x16;
  int32_t* pSum16x16;
  int32_t* pSumOfSquare16x16;
  int32_t (*pSumOfDiff8x8)[4];
  uint8_t (*pMad8x8)[4];  // largest absolute difference per 8x8 block
};
struct SAdaptiveQuantParam {
  int32_t (*pMotionTextureUnit)[2];  // motion index, texture index
  float* pMbtreeQp;
  float* pLambdaFactor;
  float* pDeltaQp;
  int32_t* pMotionTextureIndexToDeltaQp;
};
struct SVaaFrameInfo {
  bool bScreen;
  uint8_t* pVaaBackgroundMbFlag;
  SVaaCalcInfo sVaaCalcInfo;
  SAdaptiveQuantParam sAdaptiveQuantParam;
  // The current input picture's scene-change verdict (0, 1 or 2) and whether the intra period
  // ends with it; set when the picture is taken in.
  int32_t iSceneChangeIdc;
  bool bSceneChangeFlag;
  bool bIdrPeriodFlag;
  // Screen form only: one static-block map per candidate position, and the reference chosen among
  // the kept source pictures for the current picture.
  uint8_t* pVaaBlockStaticIdc[MAX_REF_PIC_COUNT];
  bool bBestRefChosen;  // the choice below was made for the current picture
  VpScrollResult sScrollDetectInfo;  // against the first candidate
  ScreenRefCandidate sBestShortRef;
  ScreenRefCandidate sBestLongRef;
  int32_t iAvailableRefNum;
  int32_t iBestRefFrameNum;
  uint8_t* pBestRefStaticIdc;
};

// One partition of a size-limited layer, coded by one thread.
struct SPartitionInfo {
  int32_t iFirstMbInPartition;
  int32_t iEndMbInPartition;
  int32_t iCurrentMbInPartition;
  int32_t iEncodedSliceCount;
};

struct SSliceThreadInfo {
  Slice* pSliceBuffer;
  int32_t iMaxSliceNum;
  int32_t iEncodedSliceNum;
};

// The coding record of one spatial layer.
struct DqLayer {
  int16_t iMbWidth;
  int16_t iMbHeight;
  int32_t iMaxSliceNum;
  int8_t iLoopFilterDisableIdc;
  int8_t iLoopFilterAlphaC0Offset;
  int8_t iLoopFilterBetaOffset;
  bool bParallelDeblock;
  void* pFeatureSearchPreparation;
  bool bFeatureSearchOn;
  bool bMdCostIsSatd;
  MbInfo* sMbDataP;

  SliceSegment sSliceSeg;
  Slice** ppSliceInLayer;
  int32_t* pFirstMbIdxOfSlice;
  int32_t* pCountMbNumInSlice;
  bool bSliceBsBuffers;
  bool bPerThreadSlices;
  SSliceThreadInfo sSliceThreadInfo[kMaxThreadSlots];
  SPartitionInfo sPartition[kMaxThreadSlots];

  // NAL header fields of the layer's units.
  uint8_t uiNalRefIdc;
  int32_t iNalUnitType;
  uint8_t bIdrFlag;
  uint8_t uiDependencyId;
  uint8_t uiTemporalId;
  uint8_t bDiscardableFlag;

  const SpsRecord* pSps;
  const SubsetSpsRecord* pSubsetSps;
  const PpsRecord* pPps;
  SPicture* pEncPic;  // source
  SPicture* pDecPic;  // reconstruction
  SPicture* pRefPic;
  uint8_t* pEncData[3];
  int32_t iEncStride[3];
  uint8_t* pCsData[3];
  int32_t iCsStride[3];
};

struct SCameraAnalysis;
class PreProcess;
struct SSliceThreading;
struct ScreenPictureState;
struct SaoParams;

// What a spatial layer keeps between its pictures while another layer is being coded; the
// context's own fields of the same names belong to the selected layer.
struct SLayerRun {
  SPicture* pSrcPic;
  SPicture* pRefPicture;
  int32_t iLastNalRefIdc;
  uint32_t uiFramesSinceIdr;
  DeblockMbInfo* pDbMbs;
  int32_t iDbMbCount;
  SCameraAnalysis* pAnalysis;
};

struct EncoderContext {
  LogHeader sLogCtx;  // first, so the context logs like the logger
  SKestSvcCodingParam* pSvcParam;
  EncoderMemory* pMemory;
  SKestFuncPtrList* pFuncList;
  ParameterSetStrategy* pParametersetStrategy;  // how parameter set ids are given out
  uint32_t uiCpuFeatures;

  DqLayer** ppDqLayerList;
  DqLayer* pCurDqLayer;
  SDqIdc* pDqIdcMap;
  int32_t iMaxSliceCount;
  uint16_t iWorkerThreadCount;
  int32_t iActiveThreadsNum;
  int32_t iSliceBufferBytes[MAX_SPATIAL_LAYER_NUM];
  int32_t iEncoderError;

  SRefList** ppRefPicListExt;
  SPicture* pDecPic;  // the current reconstruction picture
  SLTRState* pLtr;
  uint8_t* pScratchBuf;
  SStrideTables* pStrideTables;

  MbInfo** ppMbListD;
  int16_t (*pMvUnitBlock4x4)[16][2];
  int8_t (*pRefIndexBlock4x4)[4];
  int32_t* pSadCostMb;
  int8_t (*pIntra4x4PredModeBlocks)[8];
  int8_t (*pNonZeroCountBlocks)[24];

  int32_t iMvLimit;
  int32_t iMvdCostSpan;
  int32_t iMvdCostRowStride;
  uint16_t* pMvdCostTable;

  SpsRecord* pSpsArray;
  SubsetSpsRecord* pSubsetArray;
  PpsRecord* pPPSArray;
  SpsRecord* pSps;  // current
  PpsRecord* pPps;  // current
  int32_t iSpsNum;
  int32_t iSubsetSpsNum;
  int32_t iPpsNum;

  SKestEncoderOutput* pOut;
  uint8_t* pFrameBs;
  int32_t iFrameBsCapacity;
  int32_t iPosBsBuffer;
  uint8_t* pDynamicSliceBs[kDynamicSliceBsCount];
  int32_t iDynamicSliceBsSize;

  RateControlLayer* pKestSvcRc;
  RcFrameState sRc;
  SCameraAnalysis* pAnalysis;  // pre-processing's analysis state, made on first use
  PreProcess* pVpp;  // the source picture rings and the video-processing framework
  int32_t iGlobalQp;
  bool bDeliveryFlag;
  SVaaFrameInfo* pVaa;

  // Per-layer values of the picture being coded.
  uint8_t uiDependencyId;
  uint8_t uiTemporalId;
  int32_t eSliceType;
  int32_t eNalType;
  int32_t eNalPriority;
  bool bNeedPrefixNal;
  SPicture* pEncPic;  // the current source picture
  SPicture* pSrcPic;  // the input copied, cropped and padded to the coded size: pVpp's ring slot
  ScreenPictureState* pScreenState;  // screen content: made on first use
  bool bCurFrameMarkedAsSceneLtr;  // screen content: the picture being coded is a scene long-term one
  uint8_t uiRefStrategy;  // ERefStrategy, chosen at initialisation

  SLayerStatistics sStatistics[MAX_SPATIAL_LAYER_NUM];
  int32_t iStatisticsLogInterval;  // ms
  int64_t iLastStatisticsTs;
  int64_t iStatStartTs;  // time stamp of the first encoded picture, 0 until then

  int64_t iLastTimeStamp;  // -1 until the first picture
  bool bWindowStarted;  // the maximum-rate window
  bool abDumpStarted[MAX_SPATIAL_LAYER_NUM];  // the layer's reconstruction dump file is open
  // Inter coding of the single coded layer.
  SPicture* pRefPicture;  // the last reference picture, null until an IDR is coded
  int32_t iLastNalRefIdc;
  uint32_t uiFramesSinceIdr;
  DeblockMbInfo* pDbMbs;  // the loop filter's macroblock records, made on first use
  int32_t iDbMbCount;
  // Sample adaptive offset: per slice coder slot, the params above each unit column (three per
  // unit), made on first use for iSaoAboveCols columns.
  SaoParams* pSaoAbove;
  int32_t iSaoAboveCols;
  SSliceThreading* pSliceThreading;  // with more than one thread: the slice tasks
  // The other spatial layers' values of the per-layer fields above.
  SLayerRun asLayerRun[MAX_SPATIAL_LAYER_NUM];
  int32_t iSelectedLayerRun;
  // Temporal-zero promotion: target bits and size (bytes) of the last layer below the highest
  // temporal id.
  int32_t iRefTargetBits;
  int32_t iRefActBits;
};

// Parks the selected layer's per-layer fields and brings layer d's into the context.
void SelectLayerRun(EncoderContext* pCtx, int32_t d);
// The worker and active thread counts that iMultipleThreadIdc asks for.
void SetThreadCounts(EncoderContext* pCtx, uint16_t uiThreads);

// Motion-vector range (whole samples) and difference range of a parameter record.
void ComputeMvRange(const SKestSvcCodingParam* pParam, int32_t* pRange, int32_t* pDiffRange);

// NAL units a record needs per access unit; 0 or 1.
int32_t AcquireLayersNals(EncoderContext* pCtx, const SKestSvcCodingParam* pParam,
                          int32_t* pLayerCount, int32_t* pNalBudget);

// The resolution-change pair: the size-dependent buffers are freed, the layer sizes changed by
// the caller, and the buffers requested again. Reference lists (reallocated in place by their
// owner), parameter sets, rate control and long-term state stay.
void FreeMemorySvcForResolutionChange(EncoderContext** ppCtx);
int32_t RequestMemorySvcForResolutionChange(EncoderContext** ppCtx);

// One layer's macroblock records (K = the highest layer's macroblock count).
void InitMacroblockRecords(EncoderContext* pCtx, MbInfo* pList, int32_t iLayer, int32_t K);

// Bytes of the encapsulated frame bitstream for a raw frame buffer of iRawBytes.
inline int64_t FrameBsBytes(int64_t iRawBytes) { return iRawBytes + iRawBytes / 2 + 64; }
// Bytes of the largest legal macroblock.
constexpr int32_t kMaxMbBytes = 400;
// Bytes of one layer's largest legal coded picture plus headroom, as the output buffers are sized.
int32_t LayerBitstreamBytes(int32_t iWidth, int32_t iHeight);

// Validates the record (in place), works out the temporal settings and thread count, then builds
// the context. 0, 1 for a null argument or a failed allocation, or the failing step's code; on
// failure *ppCtx stays null and everything built is freed.
int32_t KestInitEncoderExt(EncoderContext** ppCtx, SKestSvcCodingParam* pCodingParam,
                           const LogHeader* pLogCtx, const void* pExistingParaSetState);
// Frees the context and nulls the pointer; null does nothing.
void KestUninitEncoderExt(EncoderContext** ppCtx);

// One input picture into one access unit; 0 on success or skip, else an internal result code.
int32_t KestEncoderEncodeExt(EncoderContext* pCtx, SFrameOutputInfo* pFbi,
                             const SInputPicture* pSrcPic, int32_t* pRcArgument);
// Test hook for failure paths: the next layer coded on this thread fails with iCode once its
// slices are in the frame buffer; 0 turns it off.
void SetNextLayerFailure(int32_t iCode);

}  // namespace h264enc
