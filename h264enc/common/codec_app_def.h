// Records that cross the software H.264 encoder's interface: the parameter records a caller
// fills, the source picture of one encoding call and the output records each call fills.
#pragma once

#include <stdint.h>

#include "h264enc/common/codec_def.h"

namespace h264enc {

struct SEncodingParamBase {
  int32_t iUsageType;
  int32_t iPicWidth;
  int32_t iPicHeight;
  int32_t iTargetBitrate;
  int32_t iRCMode;
  float fMaxFrameRate;
  float fConfigMaxFrameRate;
};

struct SSliceArgumentParam {
  uint32_t uiSliceMode;
  uint32_t uiSliceNum;
  uint32_t uiSliceMbNum[MAX_SLICES_NUM];
  uint32_t uiSliceSizeConstraint;
};

struct SSpatialLayerParam {
  int32_t iVideoWidth;
  int32_t iVideoHeight;
  float fFrameRate;
  int32_t iSpatialBitrate;
  int32_t iMaxSpatialBitrate;
  int32_t uiProfileIdc;
  int32_t uiLevelIdc;
  int32_t iDLayerQp;
  SSliceArgumentParam sSliceArgument;
  bool bSignalTypePresent;
  uint8_t uiVideoFormatIdc;
  bool bFullRangeFlag;
  bool bColourDescPresent;
  uint8_t uiColourPrimaries;
  uint8_t uiTransferChars;
  uint8_t uiMatrixCoeffs;
  bool bAspectRatioInfo;
  int32_t iAspectRatioIdc;
  uint16_t uiSarWidth;
  uint16_t uiSarHeight;
};

// The first seven fields are those of SEncodingParamBase, in the same order.
struct SEncodingParamExt {
  int32_t iUsageType;
  int32_t iPicWidth;
  int32_t iPicHeight;
  int32_t iTargetBitrate;
  int32_t iRCMode;
  float fMaxFrameRate;
  float fConfigMaxFrameRate;

  int32_t iRCOptControl;
  int32_t iTemporalLayerNum;
  int32_t iSpatialLayerNum;
  SSpatialLayerParam sSpatialLayers[MAX_SPATIAL_LAYER_NUM];
  int32_t iComplexityMode;
  uint32_t uiIntraPeriod;
  int32_t iNumRefFrame;
  int32_t eSpsPpsIdStrategy;
  bool bPrefixNalAddingCtrl;
  bool bSseiFlag;
  bool bSimulcastAVC;
  int32_t iPaddingFlag;
  int32_t iEntropyCodingModeFlag;
  bool bInsertParaSet;
  bool bEnableFrameSkip;
  int32_t iMaxBitrate;
  int32_t iMaxQp;
  int32_t iMinQp;
  bool bSameTlQpRange;
  uint32_t uiMaxNalSize;
  bool bRCFastConverge;
  int32_t iQpFrameDiff;
  bool bSceneChangeT0;
  bool bSCCOpt;
  int32_t iTLWIdx;
  bool bCalcPSNR;
  bool bEnableIBC;
  int32_t iEncSpeedupIdx;
  bool bEnableRCC;
  bool bEnableNsSao;
  bool bMdLocalSad;
  bool bEnableLongTermReference;
  int32_t iLTRRefNum;
  uint32_t iLtrMarkPeriod;
  bool bEncInitiativeLTR;
  uint16_t iMultipleThreadIdc;
  bool bLoadBalancing;
  int32_t iLoopFilterDisableIdc;
  int32_t iLoopFilterAlphaC0Offset;
  int32_t iLoopFilterBetaOffset;
  bool bEnableDenoise;
  bool bEnableBackgroundDetection;
  bool bEnableAdaptiveQuant;
  bool bFrameCropping;
  bool bEnableSceneChangeDetect;
  bool bIsLosslessLink;
  int32_t iPreset;
  bool bTrans8x8;
  int32_t iMotionSearchMode;
  int32_t iEarlyIntraCheck;
  int32_t iSubPelRefine;
  int32_t iChromaQpOffset;
  float fMbtreeStrength;
  int32_t iMbtreeRange;
  int32_t imbtree;
  bool abTuningSwitch[TUNING_SWITCH_COUNT];
  bool bEnableFrameDump;
  bool bTrellis;
  bool bTrellisIntraScreen;
  bool bTrellisISlice;
  bool bEnableMemRed;
  bool bEnablePreMemOpt;
};

// The source picture of one encoding call; the planes are read during the call only.
struct SInputPicture {
  int32_t iColorFormat;
  int32_t iStride[4];
  uint8_t* pData[4];
  int32_t iPicWidth;
  int32_t iPicHeight;
  int64_t uiPictureTimeStamp;
};

struct SLayerOutputInfo {
  uint8_t uiTemporalId;
  uint8_t uiSpatialId;
  uint8_t uiQualityId;
  int32_t eFrameCodingType;
  uint8_t uiLayerKind;  // 1 video coding layer, 0 parameter sets and other non-video units
  int32_t iSubSeqId;
  int32_t iNalCount;
  int32_t* pNalLengthInByte;
  uint8_t* pBsBuf;
};

// Filled by each encoding call; the buffers it points to belong to the encoder and stay valid
// until the next encoding call, parameter-set call or rebuilding option.
struct SFrameOutputInfo {
  int32_t iLayerNum;
  SLayerOutputInfo asLayerOutput[MAX_LAYER_NUM_OF_FRAME];
  int32_t iCurPoc;
  int32_t iRefPoc;
  int32_t uiIdrPicId;
  bool bLtrRecoveryFrame;
  float fPsnrY;
  float fPsnrU;
  float fPsnrV;
  int32_t eFrameCodingType;
  int32_t iFrameBytes;
  int64_t uiPictureTimeStamp;
  uint8_t uiRcFlag;
};

// What the statistics option hands out: the highest spatial layer's statistics.
struct SEncodeStatistics {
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
  int64_t iStatisticsTs;    // left unchanged by the option
  uint64_t iTotalEncodedBytes;  // left unchanged by the option
  uint64_t iLastStatBytes;      // left unchanged by the option
  uint64_t iLastStatFrameCount; // left unchanged by the option
  int32_t aiMbModeRatio[4];
};

// Argument of the bit-rate options: layers 0..3, or 4 for the whole stream.
struct SBitrateInfo {
  uint32_t iLayer;
  int32_t iBitrate;
};

// Arguments of the options that name a layer and a value (profile, level), a QP range, a switch
// with a value (long-term references, fast convergence) and a picture size.
struct SLayerValue {
  int32_t iLayer;
  int32_t iValue;
};
struct SQpRange {
  int32_t iMinQp;
  int32_t iMaxQp;
};
struct SSwitchValue {
  bool bEnable;
  int32_t iValue;
};
struct SPictureSize {
  int32_t iWidth;
  int32_t iHeight;
};
// The reconstruction dump name of one layer; at most 255 characters are taken.
struct SReconFileName {
  int32_t iLayer;
  char sFileName[256];
};

// A receiver's request to recover from lost pictures; uiFeedbackType 1 asks for recovery.
struct SLTRRecoverRequest {
  int32_t uiFeedbackType;
  uint32_t uiIDRPicId;
  uint8_t uiReserved;
  int32_t iLastCorrectFrameNum;
  int32_t iCurrentFrameNum;
  int32_t iLayerId;
  bool bIDRFrameAllowed;
};
// A receiver's report on a marked long-term picture: type 4 received, 5 marking failed.
struct SLTRMarkingFeedback {
  int32_t uiFeedbackType;
  uint32_t uiIDRPicId;
  int32_t iLTRFrameNum;
  int32_t iLayerId;
};

// The caller's log sink: (context, level, text).
typedef void (*EncoderLogCallback)(void* pContext, int32_t iLevel, const char* pText);

}  // namespace h264enc
