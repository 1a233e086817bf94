#include "h264enc/core/encoder_options.h"

#include <math.h>
#include <new>
#include <string.h>

#include <memory>

#include "h264enc/common/encoder_log.h"
#include "h264enc/core/encoder_statistics.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/param_validation.h"
#include "h264enc/core/paraset_strategy.h"
#include "h264enc/core/option_util.h"
#include "h264enc/core/rate_control.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/core/resolution_change.h"
#include "h264enc/core/trellis_quant.h"

namespace h264enc {

namespace {

using option_util::ClipInt;
using option_util::IsListing;
using option_util::Layers;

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
    pOld->pParametersetStrategy->SaveState(pOffsets.get(), pIdList.get(), pOld, pExisting.get());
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
  if (bKeepIds) pCtx->pParametersetStrategy->RestoreState(pOffsets.get(), pIdList.get());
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
  if (pCtx->pFuncList != nullptr && pCtx->pFuncList->RcPicInit[0] != nullptr) RcInstallHooks(pCtx, pOld->iRCMode);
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
  // Screen long-term lists are held by index and may have gaps.
  for (int32_t i = 0; pList != nullptr && i < MAX_REF_PIC_COUNT; ++i) {
    const SPicture* pPic = pList->apLongRefs[i];
    if (pPic == nullptr || (pPic->uiRecieveConfirmed != 1 && pPic->uiRecieveConfirmed != 3)) continue;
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
             s.uiIdrPicId, iLongCount, r.bIDRFrameAllowed,
             iLongCount > 0 && pList->apLongRefs[0] != nullptr ? pList->apLongRefs[0]->iPoc : -1,
             iLongCount > 1 && pList->apLongRefs[1] != nullptr ? pList->apLongRefs[1]->iPoc : -1);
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
