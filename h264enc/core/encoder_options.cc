#include "h264enc/core/encoder_options.h"

#include <math.h>
#include <new>
#include <string.h>

#include <memory>

#include "h264enc/analysis/trellis_quant.h"
#include "h264enc/core/encoder_log.h"
#include "h264enc/core/encoder_statistics.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/resolution_change.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/param_validation.h"
#include "h264enc/core/paraset_strategy.h"
#include "h264enc/core/rate_control.h"

namespace h264enc {

namespace {

int32_t Layers(const SKestSvcCodingParam* p) {
  return p->iSpatialLayerNum < 1                       ? 1
         : p->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM
                                                       : p->iSpatialLayerNum;
}

int32_t ClipInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool IsListing(int32_t iStrategy) { return (iStrategy & SPS_LISTING) != 0; }

// A ratio whose divisor is too small to divide by counts as 0.
double Ratio(double a, double b) { return b > 1e-6 ? a / b : 0.0; }

// Every layer's loop-filter settings, as the context's creation writes them.
void RewriteLayerDeblocking(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (pCtx->ppDqLayerList == nullptr) return;
  for (int32_t i = 0; i < Layers(p); ++i) {
    DqLayer* pLayer = pCtx->ppDqLayerList[i];
    if (pLayer == nullptr) continue;
    pLayer->iLoopFilterDisableIdc = static_cast<int8_t>(p->iLoopFilterDisableIdc);
    pLayer->iLoopFilterAlphaC0Offset = static_cast<int8_t>(2 * p->iLoopFilterAlphaC0Offset);
    pLayer->iLoopFilterBetaOffset = static_cast<int8_t>(2 * p->iLoopFilterBetaOffset);
    pLayer->bParallelDeblock = p->bParallelDeblock;
    if (p->sSpatialLayers[i].sSliceArgument.uiSliceMode == SM_SINGLE_SLICE) {
      if (pLayer->iLoopFilterDisableIdc == 2) pLayer->iLoopFilterDisableIdc = 0;
      pLayer->bParallelDeblock = false;
    } else if (pLayer->iLoopFilterDisableIdc == 0) {
      pLayer->bParallelDeblock = false;
    }
  }
}

void ResetCodingCounters(SKestSvcCodingParam* p) {
  for (SLayerCodingState& s : p->asLayerState) s.iCodingCounter = 0;
}

template <typename T>
void FreeArray(EncoderMemory* pMemory, T*& p, const char* pTag) {
  if (p != nullptr) pMemory->Free(p, pTag);
  p = nullptr;
}

template <typename T>
bool TakeArray(EncoderMemory* pMemory, T*& p, int32_t iCount, const char* pTag) {
  if (p != nullptr) return true;
  p = static_cast<T*>(pMemory->AllocZeroed(iCount * static_cast<int32_t>(sizeof(T)), pTag));
  return p != nullptr;
}

}  // namespace

void ApplyPresetTable(SKestSvcCodingParam* p) {
  const int32_t k = p->iPreset;
  const bool bCamera = p->iUsageType == USAGE_CAMERA_REALTIME;
  const bool bKnown = k >= 0 && k <= 2;
  const int32_t iRule =
      (p->bSCCOpt || p->bEnableIBC) && p->iUsageType == USAGE_SCREEN_REALTIME ? LOW_COMPLEXITY
                                                                              : MAX_COMPLEXITY;
  p->iMotionSearchMode = k == 2 ? 8 : 1;
  p->iEarlyIntraCheck = k == 2 ? 1 : 0;
  p->iSubPelRefine = k == 2 ? 4 : 1;
  p->abTuningSwitch[0] = k == 1 || k == 2;
  p->abTuningSwitch[1] = p->abTuningSwitch[2] = false;
  p->abTuningSwitch[3] = bKnown && bCamera;
  p->abTuningSwitch[4] = p->abTuningSwitch[5] = (k == 1 || k == 2) && bCamera;
  p->abTuningSwitch[6] = k == 0 || k == 1;
  p->bEnableAdaptiveQuant = bKnown;
  p->iComplexityMode = (k == 1 || k == 2) ? iRule : LOW_COMPLEXITY;
  if (k == 0 || k == 1) {
    p->iLoopFilterBetaOffset = bCamera ? 0 : -4;
  } else if (!bKnown) {
    p->iLoopFilterBetaOffset = 0;
  }
  p->bTrellis = k == 2;
  p->bTrellisIntraScreen = p->bTrellisISlice = false;
  p->imbtree = 0;
  p->bTrans8x8 = false;
  p->iChromaQpOffset = 0;
}

int32_t KestEncoderRebuild(EncoderContext** ppCtx, SKestSvcCodingParam* pNew) {
  EncoderContext* pOld = *ppCtx;
  const SKestSvcCodingParam* pOldParam = pOld->pSvcParam;
  uint16_t uiIdrPicId = 0;
  for (int32_t i = 0; i < Layers(pOldParam); ++i) {
    if (pOldParam->asLayerState[i].uiIdrPicId > uiIdrPicId) uiIdrPicId = pOldParam->asLayerState[i].uiIdrPicId;
  }
  SLayerStatistics asStat[MAX_SPATIAL_LAYER_NUM];
  memcpy(asStat, pOld->sStatistics, sizeof(asStat));
  const int64_t iStatStartTs = pOld->iStatStartTs;
  const int32_t iLogInterval = pOld->iStatisticsLogInterval;
  const int64_t iLastStatisticsTs = pOld->iLastStatisticsTs;
  const bool bKeepIds = pOldParam->eSpsPpsIdStrategy != CONSTANT_ID && pNew->eSpsPpsIdStrategy != CONSTANT_ID;
  const bool bKeepListing = bKeepIds && IsListing(pOldParam->eSpsPpsIdStrategy) && IsListing(pNew->eSpsPpsIdStrategy);
  std::unique_ptr<ParaSetOffsets> pOffsets;
  std::unique_ptr<PpsIdList> pIdList;
  std::unique_ptr<ExistingParameterSets> pExisting;
  if (bKeepIds) {
    pOffsets.reset(new (std::nothrow) ParaSetOffsets());
    pIdList.reset(new (std::nothrow) PpsIdList());
    if (bKeepListing) pExisting.reset(new (std::nothrow) ExistingParameterSets());
    // Nothing is destroyed yet: without room for the id state the running context stays.
    if (pOffsets == nullptr || pIdList == nullptr || (bKeepListing && pExisting == nullptr)) return 1;
    pOld->pFuncList->pParametersetStrategy->SaveState(pOffsets.get(), pIdList.get(), pOld, pExisting.get());
  }
  const LogHeader sLog = pOld->sLogCtx;
  // The new context is made beside the running one, which goes only once its successor stands: a
  // refused change (no parameter set id left, no memory) leaves the encoder coding as before.
  EncoderContext* pCtx = nullptr;
  if (KestInitEncoderExt(&pCtx, pNew, &sLog, pExisting.get()) != ENC_RETURN_SUCCESS || pCtx == nullptr) {
    if (pCtx != nullptr) KestUninitEncoderExt(&pCtx);
    return 1;
  }
  KestUninitEncoderExt(ppCtx);
  *ppCtx = pCtx;
  for (SLayerCodingState& s : pCtx->pSvcParam->asLayerState) s.uiIdrPicId = uiIdrPicId;
  memcpy(pCtx->sStatistics, asStat, sizeof(asStat));
  pCtx->iStatStartTs = iStatStartTs;
  pCtx->iStatisticsLogInterval = iLogInterval;
  pCtx->iLastStatisticsTs = iLastStatisticsTs;
  if (bKeepIds) pCtx->pFuncList->pParametersetStrategy->RestoreState(pOffsets.get(), pIdList.get());
  return 0;
}

int32_t KestEncoderParamAdjust(EncoderContext** ppCtx, SKestSvcCodingParam* pNew) {
  EncoderContext* pCtx = *ppCtx;
  SKestSvcCodingParam* pOld = pCtx->pSvcParam;
  const LogHeader* pLog = &pCtx->sLogCtx;
  if (pOld->iUsageType != pNew->iUsageType) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "KestEncoderParamAdjust(), does not expect in-middle change of iUsgaeType from %d to %d",
               pOld->iUsageType, pNew->iUsageType);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  // Whatever was sized by a count (temporal records, windows, the reference pool) is made again
  // when that count changes or a larger pool is needed.
  bool bReset = pOld->bSimulcastAVC != pNew->bSimulcastAVC || pOld->iSpatialLayerNum != pNew->iSpatialLayerNum ||
                pOld->iPicWidth != pNew->iPicWidth || pOld->iPicHeight != pNew->iPicHeight ||
                pOld->sUsedPicRect.iWidth != pNew->sUsedPicRect.iWidth ||
                pOld->sUsedPicRect.iHeight != pNew->sUsedPicRect.iHeight ||
                pOld->bEnableLongTermReference != pNew->bEnableLongTermReference ||
                pOld->iLTRRefNum != pNew->iLTRRefNum || pOld->iMultipleThreadIdc != pNew->iMultipleThreadIdc ||
                pOld->bEnableBackgroundDetection != pNew->bEnableBackgroundDetection ||
                pOld->bEnableAdaptiveQuant != pNew->bEnableAdaptiveQuant || pOld->bEnableIBC != pNew->bEnableIBC ||
                pOld->bEnableRCC != pNew->bEnableRCC || pOld->bEnableNsSao != pNew->bEnableNsSao ||
                pOld->bTrans8x8 != pNew->bTrans8x8 || pOld->eSpsPpsIdStrategy != pNew->eSpsPpsIdStrategy ||
                pOld->iSubPelRefine != pNew->iSubPelRefine ||
                pOld->iTemporalLayerNum != pNew->iTemporalLayerNum ||
                pNew->iMaxNumRefFrame > pOld->iMaxNumRefFrame;
  EncoderLog(pLog, LOG_LEVEL_INFO,
             "KestEncoderParamAdjust(),bSimulcastAVC(%d,%d),iSpatialLayerNum(%d,%d),iPicWidth(%d,%d),"
             "iPicHeight(%d,%d),Rect.iWidth(%d,%d),Rect.iHeight(%d,%d)",
             pOld->bSimulcastAVC, pNew->bSimulcastAVC, pOld->iSpatialLayerNum, pNew->iSpatialLayerNum,
             pOld->iPicWidth, pNew->iPicWidth, pOld->iPicHeight, pNew->iPicHeight, pOld->sUsedPicRect.iWidth,
             pNew->sUsedPicRect.iWidth, pOld->sUsedPicRect.iHeight, pNew->sUsedPicRect.iHeight);
  EncoderLog(pLog, LOG_LEVEL_INFO,
             "KestEncoderParamAdjust(),bEnableLongTermReference(%d,%d),iLTRRefNum(%d,%d),"
             "iMultipleThreadIdc(%d,%d),bEnableBackgroundDetection(%d,%d),bEnableAdaptiveQuant(%d,%d),"
             "eSpsPpsIdStrategy(%d,%d),iMaxNumRefFrame(%d,%d),iTemporalLayerNum(%d,%d)",
             pOld->bEnableLongTermReference, pNew->bEnableLongTermReference, pOld->iLTRRefNum, pNew->iLTRRefNum,
             pOld->iMultipleThreadIdc, pNew->iMultipleThreadIdc, pOld->bEnableBackgroundDetection,
             pNew->bEnableBackgroundDetection, pOld->bEnableAdaptiveQuant, pNew->bEnableAdaptiveQuant,
             pOld->eSpsPpsIdStrategy, pNew->eSpsPpsIdStrategy, pOld->iMaxNumRefFrame, pNew->iMaxNumRefFrame,
             pOld->iTemporalLayerNum, pNew->iTemporalLayerNum);
  for (int32_t i = 0; !bReset && i < Layers(pNew); ++i) {
    const SSpatialLayerParam& a = pOld->sSpatialLayers[i];
    const SSpatialLayerParam& b = pNew->sSpatialLayers[i];
    const SLayerCodingState& sa = pOld->asLayerState[i];
    const SLayerCodingState& sb = pNew->asLayerState[i];
    if (a.iVideoWidth != b.iVideoWidth || a.iVideoHeight != b.iVideoHeight ||
        sa.iUnalignedWidth != sb.iUnalignedWidth || sa.iUnalignedHeight != sb.iUnalignedHeight) {
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "KestEncoderParamAdjust(),iIndexD = %d,sSpatialLayers.wxh_old(%d,%d),sSpatialLayers.wxh_new(%d,%d),"
                 "iActualwxh_old(%d,%d),iActualwxh_new(%d,%d)",
                 i, a.iVideoWidth, a.iVideoHeight, b.iVideoWidth, b.iVideoHeight, sa.iUnalignedWidth,
                 sa.iUnalignedHeight, sb.iUnalignedWidth, sb.iUnalignedHeight);
      bReset = true;
      break;
    }
    if (a.sSliceArgument.uiSliceMode != b.sSliceArgument.uiSliceMode ||
        a.sSliceArgument.uiSliceNum != b.sSliceArgument.uiSliceNum) {
      EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderParamAdjust(),iIndexD = %d,uiSliceMode (%d,%d),uiSliceNum(%d,%d)",
                 i, a.sSliceArgument.uiSliceMode, b.sSliceArgument.uiSliceMode, a.sSliceArgument.uiSliceNum,
                 b.sSliceArgument.uiSliceNum);
      bReset = true;
      break;
    }
    const double fOutInOld = Ratio(sa.fOutputFrameRate, sa.fInputFrameRate);
    const double fOutInNew = Ratio(sb.fOutputFrameRate, sb.fInputFrameRate);
    const double fMaxOutOld = Ratio(pOld->fMaxFrameRate, sa.fOutputFrameRate);
    const double fMaxOutNew = Ratio(pNew->fMaxFrameRate, sb.fOutputFrameRate);
    if (fabs(fOutInOld - fOutInNew) > 1e-6 || fabs(fMaxOutOld - fMaxOutNew) > 1e-6) {
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "KestEncoderParamAdjust() iIndexD = %d,fInputFrameRate(%f,%f),fOutputFrameRate(%f,%f),"
                 "fMaxFrameRate(%f,%f)",
                 i, sa.fInputFrameRate, sb.fInputFrameRate, sa.fOutputFrameRate, sb.fOutputFrameRate,
                 pOld->fMaxFrameRate, pNew->fMaxFrameRate);
      bReset = true;
      break;
    }
    if (a.uiProfileIdc != b.uiProfileIdc) {
      EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderParamAdjust(),iIndexD = %d,uiProfileIdc(%d,%d)", i,
                 a.uiProfileIdc, b.uiProfileIdc);
      bReset = true;
      break;
    }
    if (b.uiLevelIdc > a.uiLevelIdc) {
      EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderParamAdjust(),iIndexD = %d,uiLevelIdc(%d,%d)", i, a.uiLevelIdc,
                 b.uiLevelIdc);
      bReset = true;
      break;
    }
  }
  if (bReset) return KestEncoderRebuild(ppCtx, pNew);

  // In place.
  const int32_t iRefCap = pNew->iUsageType == USAGE_CAMERA_REALTIME ? 6 : 8;
  int32_t iNumRef = pNew->iNumRefFrame <= 0 ? 1 : (pNew->iNumRefFrame > iRefCap ? iRefCap : pNew->iNumRefFrame);
  // The pool was sized for the running maximum.
  if (iNumRef > pOld->iMaxNumRefFrame) iNumRef = pOld->iMaxNumRefFrame;
  pOld->iNumRefFrame = iNumRef;
  pOld->iLoopFilterDisableIdc = ClipInt(pNew->iLoopFilterDisableIdc, 0, 6);
  pOld->iLoopFilterAlphaC0Offset = ClipInt(pNew->iLoopFilterAlphaC0Offset, -6, 6);
  pOld->iLoopFilterBetaOffset = ClipInt(pNew->iLoopFilterBetaOffset, -6, 6);
  pOld->fMaxFrameRate = ClipFrameRate(pNew->fMaxFrameRate);
  pOld->fConfigMaxFrameRate = ClipFrameRate(pNew->fConfigMaxFrameRate);
  pOld->iRCOptControl = pNew->iRCOptControl;
  pOld->iComplexityMode = pNew->iComplexityMode;
  pOld->uiIntraPeriod = pNew->uiIntraPeriod;
  pOld->bPrefixNalAddingCtrl = pNew->bPrefixNalAddingCtrl;
  pOld->bInsertParaSet = pNew->bInsertParaSet;
  pOld->uiGopSize = pNew->uiGopSize;
  pOld->iGopStageCount = pNew->iGopStageCount;
  pOld->bEnableMemRed = pNew->bEnableMemRed;
  pOld->bEnablePreMemOpt = pNew->bEnablePreMemOpt;
  pOld->bEnableDenoise = pNew->bEnableDenoise;
  pOld->iLtrMarkPeriod = pNew->iLtrMarkPeriod;
  pOld->bIsLosslessLink = pNew->bIsLosslessLink;
  pOld->bEncInitiativeLTR = pNew->bEncInitiativeLTR;
  pOld->bSseiFlag = pNew->bSseiFlag;
  pOld->bFrameCropping = pNew->bFrameCropping;
  pOld->iRCMode = pNew->iRCMode;
  pOld->bRCFastConverge = pNew->bRCFastConverge;
  pOld->iQpFrameDiff = pNew->iQpFrameDiff;
  pOld->bSceneChangeT0 = pNew->bSceneChangeT0;
  pOld->iTargetBitrate = pNew->iTargetBitrate;
  pOld->iPaddingFlag = pNew->iPaddingFlag;
  pOld->bSCCOpt = pNew->bSCCOpt;
  pOld->iTLWIdx = pNew->iTLWIdx;
  pOld->iEncSpeedupIdx = pNew->iEncSpeedupIdx;
  pOld->bCalcPSNR = pNew->bCalcPSNR;
  pOld->iMotionSearchMode = pNew->iMotionSearchMode;
  pOld->iEarlyIntraCheck = pNew->iEarlyIntraCheck;
  pOld->iChromaQpOffset = pNew->iChromaQpOffset;
  for (int32_t t = 0; t <= 5; ++t) pOld->abTuningSwitch[t] = pNew->abTuningSwitch[t];
  pOld->iPreset = pNew->iPreset;
  for (int32_t i = 0; i < Layers(pNew); ++i) {
    SSpatialLayerParam& a = pOld->sSpatialLayers[i];
    const SSpatialLayerParam& b = pNew->sSpatialLayers[i];
    SLayerCodingState& sa = pOld->asLayerState[i];
    const SLayerCodingState& sb = pNew->asLayerState[i];
    sa.fInputFrameRate = sb.fInputFrameRate;
    sa.fOutputFrameRate = sb.fOutputFrameRate;
    a.fFrameRate = b.fFrameRate;
    a.iSpatialBitrate = b.iSpatialBitrate;
    a.iMaxSpatialBitrate = b.iMaxSpatialBitrate;
    a.uiProfileIdc = b.uiProfileIdc;
    a.iDLayerQp = b.iDLayerQp;
    sa.iSkipShift = sb.iSkipShift;
    sa.iLayerStages = sb.iLayerStages;
    memcpy(sa.aiTemporalIdOfPos, sb.aiTemporalIdOfPos, sizeof(sa.aiTemporalIdOfPos));
    sa.iTopTemporalId = sb.iTopTemporalId;
  }
  RewriteLayerDeblocking(pCtx);
  if (pCtx->sRc.sHooks.pfRcPicInit != nullptr) RcInstallHooks(pCtx, pOld->iRCMode);
  return 0;
}

int32_t KestEncoderParamReset(EncoderContext** ppCtx, SKestSvcCodingParam* pNew) {
  const LogHeader* pLog = &(*ppCtx)->sLogCtx;
  int32_t iRet = ParamValidationExt(pLog, pNew);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  int32_t iSlices = 1, iCacheLine = 16;
  uint32_t uiFeatures = 0;
  iRet = GetMultipleThreadIdc(pLog, pNew, &iSlices, &iCacheLine, &uiFeatures);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderParamAdjust(), GetMultipleThreadIdc failed return %d.", iRet);
    return iRet;
  }
  return KestEncoderParamAdjust(ppCtx, pNew);
}

int32_t KestEncoderParamApplyPreset(EncoderContext** ppCtx, SKestSvcCodingParam* pNew) {
  EncoderContext* pCtx = *ppCtx;
  const LogHeader* pLog = &pCtx->sLogCtx;
  int32_t iRet = ParamValidationExt(pLog, pNew);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  iRet = DetermineTemporalSettings(pNew);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "KestInitEncoderExt(), DetermineTemporalSettings failed return %d (check in/out frame rate and "
               "temporal layer setting! -- in/out = 2^x, x <= temppral_layer_num)",
               iRet);
    return iRet;
  }
  int32_t iSlices = 1, iCacheLine = 16;
  uint32_t uiFeatures = 0;
  iRet = GetMultipleThreadIdc(pLog, pNew, &iSlices, &iCacheLine, &uiFeatures);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderParamAdjust(), GetMultipleThreadIdc failed return %d.", iRet);
    return iRet;
  }
  SKestSvcCodingParam* pOld = pCtx->pSvcParam;
  if (pOld->iUsageType != pNew->iUsageType || pOld->iPicWidth != pNew->iPicWidth ||
      pOld->iPicHeight != pNew->iPicHeight || pOld->sUsedPicRect.iWidth != pNew->sUsedPicRect.iWidth ||
      pOld->sUsedPicRect.iHeight != pNew->sUsedPicRect.iHeight ||
      pOld->iMultipleThreadIdc != pNew->iMultipleThreadIdc || pOld->iMaxNumRefFrame != pNew->iMaxNumRefFrame ||
      pOld->iTemporalLayerNum != pNew->iTemporalLayerNum || pOld->iSpatialLayerNum != pNew->iSpatialLayerNum ||
      pOld->bEnableRCC != pNew->bEnableRCC) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "KestEncoderParamApplyPreset,iUsageType(%d, %d),             iPicWidth=(%d,%d),iPicHeight(%d, %d), "
               "SUsedPicRect.iWidth(%d, %d), SUsedPicRect.iHeight(%d, %d),             iMultipleThreadIdc(%d, %d), "
               "iMaxNumRefFrame(%d, %d),iSpatialLayerNum(%d, %d), iTemporalLayerNum(%d,%d), bEnableRCC(%d, %d)",
               pOld->iUsageType, pNew->iUsageType, pOld->iPicWidth, pNew->iPicWidth, pOld->iPicHeight,
               pNew->iPicHeight, pOld->sUsedPicRect.iWidth, pNew->sUsedPicRect.iWidth, pOld->sUsedPicRect.iHeight,
               pNew->sUsedPicRect.iHeight, pOld->iMultipleThreadIdc, pNew->iMultipleThreadIdc,
               pOld->iMaxNumRefFrame, pNew->iMaxNumRefFrame, pOld->iSpatialLayerNum, pNew->iSpatialLayerNum,
               pOld->iTemporalLayerNum, pNew->iTemporalLayerNum, pOld->bEnableRCC, pNew->bEnableRCC);
    return 5;
  }
  if (pOld->iEntropyCodingModeFlag != pNew->iEntropyCodingModeFlag || pOld->bTrans8x8 != pNew->bTrans8x8 ||
      pOld->iChromaQpOffset != pNew->iChromaQpOffset ||
      pOld->iLoopFilterDisableIdc != pNew->iLoopFilterDisableIdc) {
    EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderParamApplyPreset, NeedReset Encoder!\n");
    return KestEncoderRebuild(ppCtx, pNew) == 0 ? 0 : 1;
  }
  EncoderLog(pLog, LOG_LEVEL_INFO,
             "KestEncoderParamAdjust(),iPreset(%d,%d), bEnableBackgroundDetection(%d, %d), "
             "bEnableSceneChangeDetect(%d, %d),             bTrans8x8(%d,%d),iSubPelRefine(%d,%d),"
             "bEnableAdaptiveQuant(%d,%d),             iEntropyCodingModeFlag(%d,%d), bTrellis(%d,%d), "
             "imbtree(%d, %d), iChromaQpOffset(%d, %d),             iLoopFilterBetaOffset(%d, %d),bSCCOpt(%d, %d), "
             "bEnableIBC(%d,%d)",
             pOld->iPreset, pNew->iPreset, pOld->bEnableBackgroundDetection, pNew->bEnableBackgroundDetection,
             pOld->bEnableSceneChangeDetect, pNew->bEnableSceneChangeDetect, pOld->bTrans8x8, pNew->bTrans8x8,
             pOld->iSubPelRefine, pNew->iSubPelRefine, pOld->bEnableAdaptiveQuant, pNew->bEnableAdaptiveQuant,
             pOld->iEntropyCodingModeFlag, pNew->iEntropyCodingModeFlag, pOld->bTrellis, pNew->bTrellis,
             pOld->imbtree, pNew->imbtree, pOld->iChromaQpOffset, pNew->iChromaQpOffset, pOld->iLoopFilterBetaOffset,
             pNew->iLoopFilterBetaOffset, pOld->bSCCOpt, pNew->bSCCOpt, pOld->bEnableIBC, pNew->bEnableIBC);
  EncoderMemory* pMemory = pCtx->pMemory;
  SVaaFrameInfo* v = pCtx->pVaa;
  const int32_t iLayers = Layers(pOld);
  const SSpatialLayerParam& sTop = pOld->sSpatialLayers[iLayers - 1];
  const int32_t n = (sTop.iVideoWidth / 16) * (sTop.iVideoHeight / 16);
  if (v != nullptr) {
    if (pOld->bEnableBackgroundDetection && !pNew->bEnableBackgroundDetection) {
      FreeArray(pMemory, v->sVaaCalcInfo.pSumOfDiff8x8, "pVaa->sVaaCalcInfo.pSumOfDiff8x8");
      FreeArray(pMemory, v->sVaaCalcInfo.pMad8x8, "pVaa->sVaaCalcInfo.pMad8x8");
    }
    if (pOld->bEnableAdaptiveQuant && !pNew->bEnableAdaptiveQuant) {
      FreeArray(pMemory, v->sAdaptiveQuantParam.pMotionTextureUnit, "pMotionTextureUnit");
      FreeArray(pMemory, v->sAdaptiveQuantParam.pMotionTextureIndexToDeltaQp, "pMotionTextureIndexToDeltaQp");
      FreeArray(pMemory, v->sAdaptiveQuantParam.pMbtreeQp, "pMbtreeQp");
      FreeArray(pMemory, v->sAdaptiveQuantParam.pLambdaFactor, "pLambdaFactor");
      FreeArray(pMemory, v->sAdaptiveQuantParam.pDeltaQp, "pDeltaQp");
    }
  }
  if (pOld->iSubPelRefine > 1 && pNew->iSubPelRefine <= 1) {
    FreeArray(pMemory, pCtx->pScratchBuf, "pEncCtx->pScratchBuf");
    for (int32_t d = 0; pCtx->ppRefPicListExt != nullptr && d < iLayers; ++d) {
      SRefList* pList = pCtx->ppRefPicListExt[d];
      for (int32_t k = 0; pList != nullptr && k < pList->iPoolSize; ++k) {
        if (pList->pRef[k] == nullptr) continue;
        FreeSubPelPlanes(pMemory, pList->pRef[k]);
        pList->pRef[k]->bSubPelReady = false;
      }
    }
  }
  if (v != nullptr && pNew->bEnableBackgroundDetection && !pOld->bEnableBackgroundDetection) {
    if (!TakeArray(pMemory, v->sVaaCalcInfo.pSumOfDiff8x8, n, "pVaa->sVaaCalcInfo.pSumOfDiff8x8") ||
        !TakeArray(pMemory, v->sVaaCalcInfo.pMad8x8, n, "pVaa->sVaaCalcInfo.pMad8x8")) {
      return 1;
    }
  }
  if (v != nullptr && pNew->bEnableAdaptiveQuant && !pOld->bEnableAdaptiveQuant) {
    SAdaptiveQuantParam& a = v->sAdaptiveQuantParam;
    if (!TakeArray(pMemory, a.pMotionTextureUnit, n, "pMotionTextureUnit") ||
        !TakeArray(pMemory, a.pMotionTextureIndexToDeltaQp, n, "pMotionTextureIndexToDeltaQp") ||
        !TakeArray(pMemory, a.pMbtreeQp, n, "pMbtreeQp") || !TakeArray(pMemory, a.pLambdaFactor, n, "pLambdaFactor") ||
        !TakeArray(pMemory, a.pDeltaQp, n, "pDeltaQp")) {
      return 1;
    }
  }
  if (pNew->iSubPelRefine > 1 && pOld->iSubPelRefine <= 1) {
    if (pCtx->pScratchBuf == nullptr) {
      const int32_t iScratch = (((sTop.iVideoWidth + 15) & ~15) + 64) * 4;
      pCtx->pScratchBuf = static_cast<uint8_t*>(pMemory->Alloc(iScratch, "pEncCtx->pScratchBuf"));
      if (pCtx->pScratchBuf == nullptr) return 1;
    }
    for (int32_t d = 0; pCtx->ppRefPicListExt != nullptr && d < iLayers; ++d) {
      SRefList* pList = pCtx->ppRefPicListExt[d];
      const SSpatialLayerParam& sLayer = pOld->sSpatialLayers[d];
      for (int32_t k = 0; pList != nullptr && k < pList->iPoolSize; ++k) {
        SPicture* pPic = pList->pRef[k];
        if (pPic == nullptr || pPic->pSubPelBuf != nullptr) continue;
        if (AllocSubPelPlanes(pMemory, pPic, sLayer.iVideoWidth, sLayer.iVideoHeight) != 0) return 3;
        pPic->bSubPelReady = false;
      }
    }
  }
  if (pNew->bTrellis) InitCabacCostTables();
  memcpy(pOld, pNew, sizeof(*pOld));
  RewriteLayerDeblocking(pCtx);
  ResetCodingCounters(pOld);
  return 0;
}

void FilterLTRRecoveryRequest(EncoderContext* pCtx, const SLTRRecoverRequest& r) {
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  const LogHeader* pLog = &pCtx->sLogCtx;
  EncoderLog(pLog, LOG_LEVEL_DEBUG, "FilterLTRRecoveryRequest(), pLTRRecoverRequest->bIDRFrameAllowed=%d",
             r.bIDRFrameAllowed);
  if (!p->bEnableLongTermReference) {
    for (SLayerCodingState& s : p->asLayerState) s.bEncCurFrmAsIdrFlag = r.bIDRFrameAllowed;
    return;
  }
  if (r.iLayerId < 0 || r.iLayerId >= p->iSpatialLayerNum || r.iLayerId >= MAX_SPATIAL_LAYER_NUM) return;
  if (r.uiFeedbackType != 1) return;
  EncoderLog(pLog, LOG_LEVEL_INFO,
             "Receive valid LTR recovery pRequest, pRequest->iCurrentFrameNum==0 && "
             "pRequest->iLastCorrectFrameNum==1: indicate long time no decodable frame in decoder!");
  SLayerCodingState& s = p->asLayerState[r.iLayerId];
  const SRefList* pList = pCtx->ppRefPicListExt != nullptr ? pCtx->ppRefPicListExt[r.iLayerId] : nullptr;
  const int32_t iLongCount = pList != nullptr ? pList->uiLongRefCount : 0;
  for (int32_t i = 0; i < iLongCount; ++i) {
    const SPicture* pPic = pList->apLongRefs[i];
    if (pPic->uiRecieveConfirmed != 1 && pPic->uiRecieveConfirmed != 3) continue;
    if (pPic->uiRecieveConfirmed == 3) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "pLongRefList[i]->uiRecieveConfirmed == RECEIVE_SUC_PREV_RES, the res changing frame sent before has "
                 "not been received yet!");
    }
    if (pCtx->pLtr != nullptr) pCtx->pLtr[r.iLayerId].bLtrRecoveryPending = true;
    return;
  }
  EncoderLog(pLog, LOG_LEVEL_WARNING,
             "Receive valid LTR recovery pRequest, current uiIdrPicId (%d), but no confirmed-ltr can be used, "
             "uiLongRefCount=%d, force to encode IDR frame?=%d, idx0 poc=%d, idx1 poc=%d",
             s.uiIdrPicId, iLongCount, r.bIDRFrameAllowed, iLongCount > 0 ? pList->apLongRefs[0]->iPoc : -1,
             iLongCount > 1 ? pList->apLongRefs[1]->iPoc : -1);
  s.bEncCurFrmAsIdrFlag = r.bIDRFrameAllowed;
}

void ApplyLtrMarkingFeedback(EncoderContext* pCtx, const SLTRMarkingFeedback& f) {
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (f.iLayerId < 0 || f.iLayerId >= p->iSpatialLayerNum || f.iLayerId >= MAX_SPATIAL_LAYER_NUM ||
      !p->bEnableLongTermReference || pCtx->pLtr == nullptr) {
    return;
  }
  const SLayerCodingState& s = p->asLayerState[f.iLayerId];
  SLTRState& sLtr = pCtx->pLtr[f.iLayerId];
  if (f.uiIDRPicId == s.uiIdrPicId && (f.uiFeedbackType == 4 || f.uiFeedbackType == 5)) {
    const int32_t iMaxFrameNum = 1 << (pCtx->pSps != nullptr ? pCtx->pSps->iLog2MaxFrameNum : 4);
    int32_t iDelay = (s.iLayerFrameNum - f.iLTRFrameNum) % iMaxFrameNum;
    if (iDelay < 0) iDelay += iMaxFrameNum;
    sLtr.uiLtrMarkState = static_cast<uint32_t>(f.uiFeedbackType);
    sLtr.iLtrMarkFbFrameNum = f.iLTRFrameNum;
    sLtr.iLtrMarkFbDelay = iDelay < 1 ? 1 : iDelay;
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO,
               "Receive valid LTR marking feedback, feedback_type = %d , uiIdrPicId = %d , LTR_frame_num = %d , "
               "cur_idr_pic_id = %d, cur_fn=%d, pLtr->iLtrMarkFbDelay=%d",
               f.uiFeedbackType, f.uiIDRPicId, f.iLTRFrameNum, s.uiIdrPicId, s.iLayerFrameNum,
               sLtr.iLtrMarkFbDelay);
  } else {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO,
               "Receive LTR marking feedback, feedback_type = %d , uiIdrPicId = %d , LTR_frame_num = %d , "
               "cur_idr_pic_id = %d",
               f.uiFeedbackType, f.uiIDRPicId, f.iLTRFrameNum, s.uiIdrPicId);
  }
}

}  // namespace h264enc

namespace h264enc {

namespace {

int32_t BitrateOption(EncoderContext* pCtx, bool bMax, const SBitrateInfo& sInfo) {
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  const LogHeader* pLog = &pCtx->sLogCtx;
  if (sInfo.iBitrate <= 0) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               bMax ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MAX_BITRATE,iBitrate = %d"
                    : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE,iBitrate = %d",
               sInfo.iBitrate);
    return cmInitParaError;
  }
  if (sInfo.iLayer > static_cast<uint32_t>(MAX_SPATIAL_LAYER_NUM)) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               bMax ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MAX_BITRATE,iLayer = %d"
                    : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE,iLayer = %d",
               sInfo.iLayer);
    return cmInitParaError;
  }
  const char* pText = bMax ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE layerId= %d,iMaxSpatialBitrate = %d"
                           : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE layerId= %d,iSpatialBitrate = %d";
  const int32_t n = Layers(p);
  if (sInfo.iLayer < static_cast<uint32_t>(MAX_SPATIAL_LAYER_NUM)) {
    SSpatialLayerParam& sLayer = p->sSpatialLayers[sInfo.iLayer];
    (bMax ? sLayer.iMaxSpatialBitrate : sLayer.iSpatialBitrate) = sInfo.iBitrate;
    const int32_t iRet = CheckLayerBitrate(pLog, &sLayer, static_cast<int32_t>(sInfo.iLayer));
    EncoderLog(pLog, iRet != 0 ? LOG_LEVEL_ERROR : LOG_LEVEL_INFO, pText, sInfo.iLayer, sInfo.iBitrate);
    return iRet != 0 ? cmInitParaError : cmSuccess;
  }
  (bMax ? p->iMaxBitrate : p->iTargetBitrate) = sInfo.iBitrate;
  // Shares of the old layer rates; with no rates at all (rate control off skips their checks)
  // the layers share the total evenly.
  int64_t iSum = 0;
  for (int32_t i = 0; i < n; ++i) iSum += p->sSpatialLayers[i].iSpatialBitrate;
  for (int32_t i = 0; i < n; ++i) {
    SSpatialLayerParam& sLayer = p->sSpatialLayers[i];
    const double fShare = iSum > 0 ? static_cast<double>(sLayer.iSpatialBitrate) / static_cast<double>(iSum)
                                   : 1.0 / n;
    sLayer.iSpatialBitrate = static_cast<int32_t>(p->iTargetBitrate * fShare);
    const int32_t iRet = CheckLayerBitrate(pLog, &sLayer, i);
    EncoderLog(pLog, iRet != 0 ? LOG_LEVEL_ERROR : LOG_LEVEL_INFO, pText, i, sLayer.iSpatialBitrate);
    if (iRet != 0) return cmInitParaError;
  }
  return cmSuccess;
}

void RedoTemporalSetUp(EncoderContext* pCtx) {
  const uint8_t uiSaved = pCtx->uiDependencyId;
  for (int32_t d = 0; d < Layers(pCtx->pSvcParam); ++d) {
    pCtx->uiDependencyId = static_cast<uint8_t>(d);
    RcSetTemporalWeights(pCtx);
  }
  pCtx->uiDependencyId = uiSaved;
}

// The reference count the long-term setting needs, with iLTRRefNum written.
int32_t LtrReferenceCount(SKestSvcCodingParam* p) {
  const int32_t iTl = p->iTemporalLayerNum < 1 ? 1 : p->iTemporalLayerNum;
  const int32_t g = 1 << (iTl - 1);
  const int32_t h = g / 2;
  if (p->iUsageType == USAGE_SCREEN_REALTIME) {
    if (p->bEnableLongTermReference) {
      if (p->bIsLosslessLink) {
        p->iLTRRefNum = 4;
        int32_t iLog = 0;
        for (int32_t x = g; x > 1; x >>= 1) ++iLog;
        return 4 + (iLog > 1 ? iLog : 1);
      }
      p->iLTRRefNum = 2;
      const int32_t c = h >= 2 ? h + 2 : 3;
      return c < 6 ? c : 6;
    }
    p->iLTRRefNum = 0;
    return h > 1 ? h : 1;
  }
  p->iLTRRefNum = p->bEnableLongTermReference ? 2 : 0;
  const int32_t c = h >= 2 ? h + p->iLTRRefNum : p->iLTRRefNum + 1;
  return c < 6 ? c : 6;
}

}  // namespace

int32_t CKestH264SVCEncoder::SetOption(uint32_t eOptionId, void* pOption) {
  if (pOption == nullptr) return cmInitParaError;
  if (m_pLogger == nullptr) return cmMemoryError;
  const LogHeader* pLog = &m_pLogger->sHeader;
  switch (eOptionId) {
    case ENCODER_OPTION_LOG_LEVEL: {
      const int32_t iLevel = *static_cast<const int32_t*>(pOption);
      if (iLevel >= 0) m_pLogger->iLogLevel = iLevel;
      return cmSuccess;
    }
    case ENCODER_OPTION_TRACE_CALLBACK:
      m_pLogger->pfLogCallback = *static_cast<EncoderLogCallback*>(pOption);
      // Whether a callback is set, never its address: the lines are uploaded later.
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_TRACE_CALLBACK callback = %s.",
                 m_pLogger->pfLogCallback != nullptr ? "set" : "null");
      return cmSuccess;
    case ENCODER_OPTION_LOG_CONTEXT:
      m_pLogger->pLogCallbackContext = *static_cast<void**>(pOption);
      return cmSuccess;
    default:
      break;
  }
  if (m_pEncContext == nullptr || !m_bInitialFlag) return cmNotInitialized;
  if (eOptionId > kMaxEncoderOptionId) return cmInitParaError;
  const int32_t iRet = SetRunningOption(eOptionId, pOption);
  // A failed rebuild leaves no context: the encoder must be initialised again.
  if (m_pEncContext == nullptr) m_bInitialFlag = false;
  return iRet;
}

int32_t CKestH264SVCEncoder::SetRecordOption(bool bExt, void* pOption) {
  const LogHeader* pLog = &m_pLogger->sHeader;
  const char* pName = bExt ? "ENCODER_OPTION_SVC_ENCODE_PARAM_EXT" : "ENCODER_OPTION_SVC_ENCODE_PARAM_BASE";
  // A refused record leaves the running size as well.
  const int32_t iOldWidth = m_iPicWidth, iOldHeight = m_iPicHeight;
  auto Refuse = [&]() {
    m_iPicWidth = iOldWidth;
    m_iPicHeight = iOldHeight;
    return cmInitParaError;
  };
  std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam());
  if (pNew == nullptr) return cmMemoryError;
  FillDefaultCodingParam(pNew.get());
  if (!bExt) {
    ParamBaseTranslate(pNew.get(), *static_cast<const SEncodingParamBase*>(pOption));
    if (pNew->iPicWidth != m_iPicWidth || pNew->iPicHeight != m_iPicHeight) {
      m_iPicWidth = pNew->iPicWidth;
      m_iPicHeight = pNew->iPicHeight;
    }
  } else {
    const SEncodingParamExt& sExt = *static_cast<const SEncodingParamExt*>(pOption);
    LogParamInfo(sExt);
    for (int32_t iPass = 0; iPass < 2; ++iPass) {
      const int32_t iLayers = iPass == 0 ? sExt.iSpatialLayerNum : pNew->iSpatialLayerNum;
      if (iLayers < 1 || iLayers > MAX_SPATIAL_LAYER_NUM) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, iSpatialLayerNum(%d) failed!",
                   iLayers);
        return cmInitParaError;
      }
      if (iPass == 0) ParamExtTranslate(pNew.get(), sExt);
    }
  }
  if (DetermineTemporalSettings(pNew.get()) != 0) {
    EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():%s, DetermineTemporalSettings failed!", pName);
    return Refuse();
  }
  if (!bExt) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SVC_ENCODE_PARAM_BASE iUsageType = %d,iPicWidth= "
               "%d;iPicHeight= %d;iTargetBitrate= %d;fMaxFrameRate=  %.6ff;iRCMode= %d",
               pNew->iUsageType, pNew->iPicWidth, pNew->iPicHeight, pNew->iTargetBitrate, pNew->fMaxFrameRate,
               pNew->iRCMode);
  } else {
    m_iPicWidth = pNew->iPicWidth;
    m_iPicHeight = pNew->iPicHeight;
  }
  if (KestEncoderParamReset(&m_pEncContext, pNew.get()) != 0) return Refuse();
  EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():%s, LogStatisticsBeforeNewEncoding", pName);
  LogStatistics(m_pEncContext, m_pEncContext->iLastStatisticsTs, bExt ? Layers(m_pEncContext->pSvcParam) - 1 : 0);
  return cmSuccess;
}

int32_t CKestH264SVCEncoder::SetRunningOption(uint32_t eOptionId, void* pOption) {
  EncoderContext* pCtx = m_pEncContext;
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  const LogHeader* pLog = &m_pLogger->sHeader;
  // Each argument is read at its own size: a switch is one byte, any non-zero value is on.
  auto Int = [pOption]() {
    int32_t v = 0;
    memcpy(&v, pOption, sizeof(v));
    return v;
  };
  auto Bool = [pOption]() { return *static_cast<const uint8_t*>(pOption) != 0; };
  switch (eOptionId) {
    case ENCODER_OPTION_DATAFORMAT:
      if (Int() == 0) return cmInitParaError;
      m_iCspInternal = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_DATAFORMAT, m_iCspInternal = 0x%x",
                 m_iCspInternal);
      return cmSuccess;
    case ENCODER_OPTION_IDR_INTERVAL: {
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_IDR_INTERVAL iValue = %d", Int());
      const uint32_t uiValue = Int() < 0 ? 0 : static_cast<uint32_t>(Int());
      if (uiValue != p->uiIntraPeriod) {
        p->uiIntraPeriod = uiValue;
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_IDR_INTERVAL uiIntraPeriod updated to %d", uiValue);
      }
      return cmSuccess;
    }
    case ENCODER_OPTION_SVC_ENCODE_PARAM_BASE:
    case ENCODER_OPTION_SVC_ENCODE_PARAM_EXT:
      return SetRecordOption(eOptionId == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, pOption);
    case ENCODER_OPTION_FRAME_RATE: {
      const float f = *static_cast<const float*>(pOption);
      if (!(f > 0.0f)) return cmInitParaError;
      UpdateFrameRates(p, ClipFrameRate(f));
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_FRAME_RATE,m_pEncContext->pSvcParam->fMaxFrameRate= %f",
                 p->fMaxFrameRate);
      return cmSuccess;
    }
    case ENCODER_OPTION_MAX_FRAME_RATE: {
      const float f = *static_cast<const float*>(pOption);
      if (!(f > 0.0f)) return cmInitParaError;
      p->fConfigMaxFrameRate = ClipFrameRate(f);
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MAX_FRAME_RATE,m_pEncContext->pSvcParam->"
                 "fConfigMaxFrameRate= %f",
                 p->fConfigMaxFrameRate);
      return cmSuccess;
    }
    case ENCODER_OPTION_RCOPT_CONTROL:
      p->iRCOptControl = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RCOPT_CONTROL,m_pEncContext->pSvcParam->iRCOptControl= %d",
                 Int());
      return cmSuccess;
    case ENCODER_OPTION_BITRATE:
    case ENCODER_OPTION_MAX_BITRATE:
      return BitrateOption(pCtx, eOptionId == ENCODER_OPTION_MAX_BITRATE, *static_cast<const SBitrateInfo*>(pOption));
    case ENCODER_OPTION_INTER_SPATIAL_PRED:
      EncoderLog(pLog, LOG_LEVEL_INFO, "ENCODER_OPTION_INTER_SPATIAL_PRED, this feature not supported at present.");
      return cmSuccess;
    case ENCODER_OPTION_RC_MODE:
      p->iRCMode = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_MODE iRCMode= %d (Note: not suggest changing "
                 "RC-mode in middle of encoding)",
                 Int());
      RcInstallHooks(pCtx, Int());
      return cmSuccess;
    case ENCODER_OPTION_RC_FRAME_SKIP:
      if (p->iRCMode == RC_DISABLED_MODE) {
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FRAME_SKIP, rc off, frame-skip setting(%d) un-useful",
                   Bool());
      } else {
        p->bEnableFrameSkip = Bool();
        EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FRAME_SKIP, frame-skip setting(%d)",
                   Bool());
      }
      return cmSuccess;
    case ENCODER_PADDING_PADDING:
      p->iPaddingFlag = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_PADDING_PADDING iPaddingFlag= %d ", Int());
      return cmSuccess;
    case ENCODER_OPTION_TL_WEIGHTS:
      if (Int() != 0 && Int() != 1) {
        EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_TL_WEIGHTS, weights index = %d",
                   Int());
        return cmInitParaError;
      }
      p->iTLWIdx = Int();
      RedoTemporalSetUp(pCtx);
      return cmSuccess;
    case ENCODER_OPTION_MINMAX_QP: {
      const SQpRange& r = *static_cast<const SQpRange*>(pOption);
      if (r.iMinQp < 0 || r.iMaxQp > 51 || r.iMaxQp < r.iMinQp) {
        EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MINMAX_QP, error!");
        return cmInitParaError;
      }
      p->iMinQp = r.iMinQp;
      p->iMaxQp = r.iMaxQp;
      for (int32_t d = 0; d < Layers(p) && pCtx->pKestSvcRc != nullptr; ++d) {
        pCtx->pKestSvcRc[d].iMinQp = r.iMinQp;
        pCtx->pKestSvcRc[d].iMaxQp = r.iMaxQp;
      }
      RedoTemporalSetUp(pCtx);
      return cmSuccess;
    }
    case ENCODER_OPTION_SAME_TL_QP_RANGE:
      if (p->iSpatialLayerNum >= 1) p->bSameTlQpRange = Bool();
      RedoTemporalSetUp(pCtx);
      return cmSuccess;
    case ENCODER_OPTION_SPEEDUP:
      p->iEncSpeedupIdx = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SPEEDUP,m_pEncContext->pSvcParam->iEncSpeedupIdx= %d",
                 Int());
      return cmSuccess;
    case ENCODER_OPTION_PROFILE:
    case ENCODER_OPTION_LEVEL: {
      const SLayerValue& v = *static_cast<const SLayerValue*>(pOption);
      const bool bProfile = eOptionId == ENCODER_OPTION_PROFILE;
      if (v.iLayer < 0 || v.iLayer > 3) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   bProfile ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_PROFILE,iLayer = %d(rang0-3)"
                            : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_LEVEL,iLayer = %d(rang0-3)",
                   v.iLayer);
        return cmInitParaError;
      }
      if (bProfile) {
        ApplyProfileRule(pLog, p, v.iLayer, v.iValue);
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_PROFILE,layerId = %d,expected profile = %d,actual "
                   "profile = %d",
                   v.iLayer, v.iValue, p->sSpatialLayers[v.iLayer].uiProfileIdc);
      } else {
        ApplyLevelRule(p, v.iLayer, v.iValue);
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_LEVEL,layerId = %d,expected level = %d,actual level = %d",
                   v.iLayer, v.iValue, p->sSpatialLayers[v.iLayer].uiLevelIdc);
      }
      return cmSuccess;
    }
    case ENCODER_OPTION_NUMBER_REF: {
      const int32_t iCap = p->iUsageType == USAGE_CAMERA_REALTIME ? 6 : 8;
      if (Int() >= 1 && Int() <= iCap) {
        // The pool holds iMaxNumRefFrame references; more would be read past it.
        if (Int() > p->iMaxNumRefFrame) {
          EncoderLog(pLog, LOG_LEVEL_WARNING,
                     "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_NUMBER_REF, refNum = %d exceeds the %d "
                     "allocated, unchanged; use ENCODER_OPTION_SVC_ENCODE_PARAM_EXT",
                     Int(), p->iMaxNumRefFrame);
          return cmInitParaError;
        }
        p->iNumRefFrame = Int();
      } else {
        p->iNumRefFrame = -1;
        EncoderLog(pLog, LOG_LEVEL_WARNING, "doesn't support the number of reference frame(%d) change to auto select mode",
                   Int());
      }
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_NUMBER_REF,expected refNum = %d,actual refnum = %d",
                 Int(), p->iNumRefFrame);
      return cmSuccess;
    }
    case ENCODER_OPTION_DELIVERY_STATUS:
      pCtx->bDeliveryFlag = Bool();
      EncoderLog(pLog, LOG_LEVEL_DEBUG, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_DELIVERY_STATUS,bDeliveryFlag = %d",
                 Bool());
      return cmSuccess;
    case ENCODER_OPTION_LTR_RECOVERY:
      FilterLTRRecoveryRequest(pCtx, *static_cast<const SLTRRecoverRequest*>(pOption));
      return cmSuccess;
    case ENCODER_OPTION_LTR_FEEDBACK:
      ApplyLtrMarkingFeedback(pCtx, *static_cast<const SLTRMarkingFeedback*>(pOption));
      return cmSuccess;
    case ENCODER_LTR_MARKING_PERIOD:
      p->iLtrMarkPeriod = static_cast<uint32_t>(Int());
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_LTR_MARKING_PERIOD iLtrMarkPeriod= %d ",
                 Int());
      return cmSuccess;
    case ENCODER_OPTION_LTR: {
      const SSwitchValue& v = *static_cast<const SSwitchValue*>(pOption);
      std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam(*p));
      if (pNew == nullptr) return cmMemoryError;
      pNew->bEnableLongTermReference = v.bEnable;
      const int32_t n = LtrReferenceCount(pNew.get());
      if (n > pNew->iMaxNumRefFrame) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   " CKestH264SVCEncoder::SetOption LTR flag = %d and number = %d: Required number of reference "
                   "increased to %d and iMaxNumRefFrame is adjusted (from %d)",
                   pNew->bEnableLongTermReference, pNew->iLTRRefNum, n, pNew->iMaxNumRefFrame);
        pNew->iMaxNumRefFrame = n;
      }
      if (pNew->iNumRefFrame < n) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   " CKestH264SVCEncoder::SetOption LTR flag = %d and number = %d, Required number of reference "
                   "increased from Old = %d to New = %d because of LTR setting",
                   pNew->bEnableLongTermReference, pNew->iLTRRefNum, pNew->iNumRefFrame, n);
        pNew->iNumRefFrame = n;
      }
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption enable LTR = %d,ltrnum = %d",
                 pNew->bEnableLongTermReference, pNew->iLTRRefNum);
      const bool bExpected = pNew->bEnableLongTermReference;
      const int32_t iExpected = pNew->iLTRRefNum;
      if (KestEncoderParamReset(&m_pEncContext, pNew.get()) != 0) return cmInitParaError;
      if (m_pEncContext == nullptr) return cmInitParaError;
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_LTR,expected bEnableLongTermReference = "
                 "%d,expeced iLTRRefNum = %d,actual bEnableLongTermReference = %d,actual iLTRRefNum = %d",
                 bExpected, iExpected, m_pEncContext->pSvcParam->bEnableLongTermReference,
                 m_pEncContext->pSvcParam->iLTRRefNum);
      return cmSuccess;
    }
    case ENCODER_OPTION_COMPLEXITY: {
      int32_t iMode = Int();
      if (p->bEnableIBC && iMode != 0) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_COMPLEXITY,iComplexityMode = %d is changed to "
                   "LOW_COMPLEXITY automatically for SCC nonNorm change",
                   iMode);
        iMode = LOW_COMPLEXITY;
      }
      p->iComplexityMode = iMode;
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_COMPLEXITY,iComplexityMode = %d",
                 iMode);
      return cmSuccess;
    }
    case ENCODER_INITIATIVE_LTR:
      p->bEncInitiativeLTR = Bool();
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_INITIATIVE_LTR bEncInitiativeLTR= %d ",
                 Bool());
      return cmSuccess;
    case ENCODER_OPTION_RC_FAST_CONVERGE: {
      const SSwitchValue& v = *static_cast<const SSwitchValue*>(pOption);
      if (v.iValue < 0) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FAST_CONVERGE pRcFastConverge->iQpFrameDiff < 0 !");
        return cmInitParaError;
      }
      p->bRCFastConverge = v.bEnable;
      p->iQpFrameDiff = v.iValue;
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FAST_CONVERGE bRCFastConverge= %d, max qp diff=%d ",
                 v.bEnable, v.iValue);
      return cmSuccess;
    }
    case ENCODER_OPTION_SCENE_CHANGE_T0:
      p->bSceneChangeT0 = Bool();
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SCENE_CHANGE_T0, bSceneChangeT0=%d",
                 Bool());
      return cmSuccess;
    case ENCODER_OPTION_SSEI:
      p->bSseiFlag = Bool();
      EncoderLog(pLog, LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption enable SSEI = %d -- this is not supported yet", Bool());
      return cmSuccess;
    case ENCODER_OPTION_PREFIX_NAL:
      p->bPrefixNalAddingCtrl = Bool();
      EncoderLog(pLog, LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption bPrefixNalAddingCtrl = %d ", Bool());
      return cmSuccess;
    case ENCODER_OPTION_PARASET_ID_STRATEGY: {
      const int32_t s = Int();
      if (s != CONSTANT_ID && s != INCREASING_ID && s != SPS_LISTING && s != SPS_LISTING_AND_PPS_INCREASING &&
          s != SPS_PPS_LISTING) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   " CKestH264SVCEncoder::SetOption eSpsPpsIdStrategy(%d) not in valid range, unchanged! existing=%d", s,
                   p->eSpsPpsIdStrategy);
        return cmSuccess;
      }
      if ((IsListing(s) || IsListing(p->eSpsPpsIdStrategy)) && s != p->eSpsPpsIdStrategy) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   " CKestH264SVCEncoder::SetOption eSpsPpsIdStrategy changing in the middle of call is NOT allowed for "
                   "eSpsPpsIdStrategy>INCREASING_ID: existing setting is %d and the new one is %d",
                   p->eSpsPpsIdStrategy, s);
        return cmInitParaError;
      }
      std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam(*p));
      if (pNew == nullptr) return cmMemoryError;
      pNew->eSpsPpsIdStrategy = s;
      EncoderLog(pLog, LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption eSpsPpsIdStrategy = %d ", s);
      return KestEncoderParamReset(&m_pEncContext, pNew.get()) != 0 ? cmInitParaError : cmSuccess;
    }
    case ENCODER_OPTION_INSERT_PARASET:
      p->bInsertParaSet = Bool();
      EncoderLog(pLog, LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption bInsertParaSet = %d ", Bool());
      return cmSuccess;
    case ENCODER_OPTION_WORK_PATH:
      p->pWorkPath = pOption;
      return cmSuccess;
    case ENCODER_OPTION_RECON_FILE: {
      const SReconFileName& r = *static_cast<const SReconFileName*>(pOption);
      if (r.iLayer >= 0 && r.iLayer <= 3) {
        char* pName = p->asLayerState[r.iLayer].sReconDumpName;
        size_t i = 0;
        for (; i < static_cast<size_t>(kReconNameSize) - 1 && r.sFileName[i] != 0; ++i) pName[i] = r.sFileName[i];
        pName[i] = 0;
      }
      return cmSuccess;
    }
    case ENCODER_OPTION_CALC_PSNR:
      p->bCalcPSNR = Bool();
      EncoderLog(pLog, LOG_LEVEL_DEBUG, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_CALC_PSNR,bCalcPSNR = %d", Bool());
      return cmSuccess;
    case ENCODER_OPTION_GET_STATISTICS:
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_GET_STATISTICS: this option is get-only!");
      return cmSuccess;
    case ENCODER_OPTION_STATISTICS_LOG_INTERVAL:
      pCtx->iStatisticsLogInterval = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_STATISTICS_LOG_INTERVAL,iStatisticsLogInterval = %d",
                 Int());
      return cmSuccess;
    case ENCODER_OPTION_IS_LOSSLESS_LINK:
      p->bIsLosslessLink = Bool();
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_IS_LOSSLESS_LINK,bIsLosslessLink = %d", Bool());
      return cmSuccess;
    case ENCODER_OPTION_BITS_VARY_PERCENTAGE: {
      p->iBitsVaryPercentage = ClipInt(Int(), 0, 100);
      for (int32_t d = 0; d < Layers(p); ++d) {
        SSpatialLayerParam& sLayer = p->sSpatialLayers[d];
        const int32_t iVaried =
            static_cast<int32_t>(sLayer.iSpatialBitrate * (p->iBitsVaryPercentage / 100.0 + 1.0));
        if (iVaried < sLayer.iMaxSpatialBitrate) sLayer.iMaxSpatialBitrate = iVaried;
        if (CheckLayerBitrate(pLog, &sLayer, d) != 0) break;
        EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderApplyBitVaryRang:UpdateMaxBitrate layerId= %d,iMaxSpatialBitrate = %d",
                   d, sLayer.iMaxSpatialBitrate);
      }
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITS_VARY_PERCENTAGE,iBitsVaryPercentage = %d", Int());
      return cmSuccess;
    }
    case ENCODER_OPTION_PRESET: {
      if (Int() == p->iPreset) return cmSuccess;
      std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam(*p));
      if (pNew == nullptr) return cmMemoryError;
      pNew->iPreset = Int();
      ApplyPresetTable(pNew.get());
      return KestEncoderParamApplyPreset(&m_pEncContext, pNew.get()) != 0 ? cmInitParaError : cmSuccess;
    }
    case ENCODER_OPTION_RESOLUTION_CHANGE: {
      const SPictureSize& s = *static_cast<const SPictureSize*>(pOption);
      if (s.iWidth == p->sUsedPicRect.iWidth && s.iHeight == p->sUsedPicRect.iHeight) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RESOLUTION_CHANGE, resolution has no change, "
                   "invalid setting!");
        return cmSuccess;
      }
      // The strategy comes first, so a refused change leaves everything as it was.
      if (IsListing(p->eSpsPpsIdStrategy) || p->eSpsPpsIdStrategy == CONSTANT_ID || p->bSimulcastAVC) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RESOLUTION_CHANGE, eSpsPpsIdStrategy=SPS_LISTING or "
                   "CONSTANT_ID, or bSimulcastAVC, need to use ENCODER_OPTION_SVC_ENCODE_PARAM_EXT setOption!");
        return cmInitParaError;
      }
      SLayerCodingState& sCur = p->asLayerState[pCtx->uiDependencyId];
      const bool bTry = p->bEnableRCC && !sCur.bEncCurFrmAsIdrFlag;
      if (!bTry || KestPreprocessScaling(&m_pEncContext, s.iWidth, s.iHeight) != 0) {
        // A context lost to memory leaves the encoder uninitialised (its record went with it).
        if (m_pEncContext == nullptr) return cmInitParaError;
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RESOLUTION_CHANGE, m_pEncContext->pVpp(%d)=0? or "
                   "bEnableRCC(%d)=0? or bEncCurFrmAsIdrFlag(%d), or !KestPreprocessScaling(), need to use "
                   "ENCODER_OPTION_SVC_ENCODE_PARAM_EXT setOption!",
                   1, p->bEnableRCC, sCur.bEncCurFrmAsIdrFlag);
        return cmInitParaError;
      }
      // A larger size starts over with an IDR picture; a smaller one is a picture the long-term
      // references must follow.
      sCur.bResChangeRequested = !sCur.bEncCurFrmAsIdrFlag;
      for (SLayerCodingState& sLayer : p->asLayerState) sLayer.iCodingCounter = 0;
      p->bEnableBackgroundDetection = false;
      return cmSuccess;
    }
    case ENCODER_OPTION_NS_RCC:
    case ENCODER_OPTION_NS_SCC:
    case ENCODER_OPTION_NS_SAO: {
      bool& bFlag = eOptionId == ENCODER_OPTION_NS_RCC   ? p->bEnableRCC
                    : eOptionId == ENCODER_OPTION_NS_SCC ? p->bEnableIBC
                                                         : p->bEnableNsSao;
      if (bFlag == Bool()) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   eOptionId == ENCODER_OPTION_NS_RCC   ? "ns-rcc (%d) flag is not changed! invalid setting!"
                   : eOptionId == ENCODER_OPTION_NS_SCC ? "ns-scc (%d) flag is not changed! invalid setting!"
                                                        : "ns-sao (%d) flag is not changed! invalid setting!",
                   bFlag);
        return cmInitParaError;
      }
      bFlag = Bool();
      ForceCodingIDR(pCtx, -1);
      return cmSuccess;
    }
    default:
      return cmInitParaError;
  }
}

}  // namespace h264enc
