/*
 * Turns a caller's encoder settings into the record the encoder works from, and derives per-layer
 * sizes, frame rates and temporal ids from it. The record is filled with defaults first, because
 * both translators read fields already in it, then ParamBaseTranslate or ParamExtTranslate copies
 * the caller's values in. Both end by rounding layer sizes up to whole macroblocks while
 * asLayerState keeps the sizes asked for. DetermineTemporalSettings then works from the GOP size
 * and the frame rates they left, and returns an error when those do not fit together.
 * UpdateFrameRates changes the rates later without touching the temporal tables.
 */
#include "h264enc/core/svc_coding_param.h"

#include <math.h>
#include <string.h>

namespace h264enc {

namespace {

// Floats between 16 and 32 lie about 1.9e-6 apart, so at such rates this amounts to a test for
// equality.
constexpr float kFrameRateEpsilon = 1e-6f;
// As a ratio this is about 0.007%: 30 against 14.985 gives a log2 of about 1.0014 and is refused,
// while 29.97 against 14.985 passes.
constexpr double kLog2Epsilon = 1e-4;

// The sum is done in 64 bits so that a size near INT32_MAX cannot overflow; such a size is capped
// at the largest multiple of 16 that fits. 180 becomes 192, and 176 stays as it is.
int32_t RoundUp16(int32_t iSize) {
  const int64_t iAligned = (static_cast<int64_t>(iSize) + 15) & ~static_cast<int64_t>(15);
  return iAligned > INT32_MAX ? (INT32_MAX & ~15) : static_cast<int32_t>(iAligned);
}

// Counts the shifts needed to reach 1, so 8 gives 3, and both 0 and 1 give 0. A value that is not
// a power of two is rounded down: 6 gives 2.
int32_t Log2OfPowerOfTwo(uint32_t uiValue) {
  int32_t iLog = 0;
  while (uiValue > 1) {
    uiValue >>= 1;
    ++iLog;
  }
  return iLog;
}

// log2(fNum / fDen) when it is within 1e-4 of a whole number; false otherwise.
bool WholeLog2Ratio(float fNum, float fDen, int32_t* pLog) {
  // Written as negated comparisons so that NaN is refused along with zero and negative rates. On
  // any false return *pLog is left unwritten.
  if (!(fNum > 0.0f) || !(fDen > 0.0f)) return false;
  const double dLog = log2(static_cast<double>(fNum) / static_cast<double>(fDen));
  const double dRounded = floor(dLog + 0.5);
  if (fabs(dLog - dRounded) > kLog2Epsilon) return false;
  *pLog = static_cast<int32_t>(dRounded);
  return true;
}

// Keeps loops over the layers inside the fixed-size layer arrays even when the stored count is
// zero, negative or too large.
int32_t ClampLayerCount(int32_t iCount) {
  return iCount < 1 ? 1 : (iCount > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM : iCount);
}

}  // namespace

float ClipFrameRate(float fRate) {
  if (!(fRate >= kMinFrameRate)) return kMinFrameRate;  // NaN included
  return fRate > kMaxFrameRate ? kMaxFrameRate : fRate;
}

void FillDefaultParams(SEncodingParamExt* pParam) {
  if (pParam == nullptr) return;
  // Everything not set below is therefore zero or false, so a new field needs a line here only
  // when its default is something else.
  memset(pParam, 0, sizeof(*pParam));
  pParam->iUsageType = USAGE_CAMERA_REALTIME;
  pParam->iRCMode = RC_QUALITY_MODE;
  pParam->fMaxFrameRate = kMaxFrameRate;
  pParam->fConfigMaxFrameRate = kMaxFrameRate;
  pParam->iRCOptControl = 1;
  pParam->iTemporalLayerNum = 1;
  pParam->iSpatialLayerNum = 1;
  pParam->iComplexityMode = LOW_COMPLEXITY;
  pParam->uiIntraPeriod = 0;
  pParam->iNumRefFrame = -1;
  pParam->eSpsPpsIdStrategy = INCREASING_ID;
  pParam->bEnableFrameSkip = true;
  pParam->iMaxQp = MAX_QP;
  pParam->iMinQp = MIN_QP;
  pParam->bMdLocalSad = true;
  pParam->iLtrMarkPeriod = 30;
  pParam->iMultipleThreadIdc = 1;
  pParam->bLoadBalancing = true;
  pParam->bEnableBackgroundDetection = true;
  pParam->bEnableAdaptiveQuant = true;
  pParam->bFrameCropping = true;
  pParam->bEnableSceneChangeDetect = true;
  pParam->iPreset = -1;
  pParam->iMotionSearchMode = 1;
  pParam->iSubPelRefine = 1;
  pParam->fMbtreeStrength = 2.3f;
  pParam->iMbtreeRange = 16;
  pParam->bEnableMemRed = true;
  // Every layer slot gets defaults, not just the one in use, so raising the layer count later does
  // not expose zeroed layers.
  for (SSpatialLayerParam& sLayer : pParam->sSpatialLayers) {
    sLayer.fFrameRate = kMaxFrameRate;
    sLayer.iDLayerQp = 26;
    sLayer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    sLayer.sSliceArgument.uiSliceSizeConstraint = 1500;
    sLayer.uiVideoFormatIdc = 5;
    sLayer.uiColourPrimaries = 2;
    sLayer.uiTransferChars = 2;
    sLayer.uiMatrixCoeffs = 2;
  }
}

void FillDefaultCodingParam(SKestSvcCodingParam* pParam) {
  if (pParam == nullptr) return;
  // Clears the whole record, including the part FillDefaultParams does not know about. It has to
  // come first, or it would wipe the defaults set by that call.
  memset(pParam, 0, sizeof(*pParam));
  FillDefaultParams(pParam);
  pParam->uiGopSize = 1;
  pParam->pWorkPath = nullptr;
  pParam->bParallelDeblock = false;
  pParam->iGopStageCount = 0;
  pParam->iBitsVaryPercentage = 10;
  pParam->iMaxNumRefFrame = -1;
}

// The requested size is saved before it is rounded: 320x180 is kept as the unaligned size while
// the layer becomes 320x192. Run it once per fresh set of sizes, since a second run would record
// 192 as the requested height.
void AlignActualSizes(SKestSvcCodingParam* pParam) {
  for (int32_t i = ClampLayerCount(pParam->iSpatialLayerNum) - 1; i >= 0; --i) {
    SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    SLayerCodingState& sState = pParam->asLayerState[i];
    sState.iUnalignedWidth = sLayer.iVideoWidth;
    sState.iUnalignedHeight = sLayer.iVideoHeight;
    sLayer.iVideoWidth = RoundUp16(sLayer.iVideoWidth);
    sLayer.iVideoHeight = RoundUp16(sLayer.iVideoHeight);
  }
}

// The short record carries no layer count, entropy mode or 8x8 transform flag, so those are taken
// from what pParam already holds. Each layer gets the full picture size, rate and bitrate.
int32_t ParamBaseTranslate(SKestSvcCodingParam* pParam, const SEncodingParamBase& sBase) {
  pParam->fMaxFrameRate = ClipFrameRate(sBase.fMaxFrameRate);
  pParam->fConfigMaxFrameRate = ClipFrameRate(sBase.fConfigMaxFrameRate);
  pParam->iTargetBitrate = sBase.iTargetBitrate;
  pParam->iUsageType = sBase.iUsageType;
  pParam->iPicWidth = sBase.iPicWidth;
  pParam->iPicHeight = sBase.iPicHeight;
  pParam->iRCMode = sBase.iRCMode;
  // Clearing the lowest bit drops an odd last column or row: 321x181 gives a 320x180 rectangle.
  pParam->sUsedPicRect = {0, 0, sBase.iPicWidth & ~1, sBase.iPicHeight & ~1};

  int32_t iProfile = pParam->bTrans8x8 ? PRO_HIGH
                     : pParam->iEntropyCodingModeFlag ? PRO_MAIN
                                                      : PRO_UNKNOWN;
  for (int32_t i = 0; i < ClampLayerCount(pParam->iSpatialLayerNum); ++i) {
    SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    SLayerCodingState& sState = pParam->asLayerState[i];
    if (i == 0) {
      sLayer.uiProfileIdc = iProfile;
      sLayer.uiLevelIdc = LEVEL_UNKNOWN;
    }
    sLayer.fFrameRate = pParam->fMaxFrameRate;
    sState.fInputFrameRate = pParam->fMaxFrameRate;
    sState.fOutputFrameRate = pParam->fMaxFrameRate;
    sLayer.iVideoWidth = sBase.iPicWidth;
    sLayer.iVideoHeight = sBase.iPicHeight;
    sState.iUnalignedWidth = sBase.iPicWidth;
    sState.iUnalignedHeight = sBase.iPicHeight;
    sLayer.iSpatialBitrate = sBase.iTargetBitrate;
    if (i == 0) {
      sLayer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
      sLayer.iDLayerQp = 26;
    }
    sState.sReconDumpName[0] = '\0';
    if (!pParam->bSimulcastAVC) iProfile = PRO_SCALABLE_BASELINE;
  }
  AlignActualSizes(pParam);
  return 0;
}

int32_t ParamExtTranslate(SKestSvcCodingParam* pParam, const SEncodingParamExt& sExt) {
  // Every scalar comes over as it is; what follows corrects the few that have rules of their own
  // and puts back what a caller's record never sets.
  SSpatialLayerParam asLayers[MAX_SPATIAL_LAYER_NUM];
  // The layers are set aside because the whole-record assignment would replace them. The loops
  // further down then copy them field by field, and layers beyond the layer count keep their
  // earlier values.
  memcpy(asLayers, pParam->sSpatialLayers, sizeof(asLayers));
  const bool bInsertParaSet = pParam->bInsertParaSet;
  const bool bMdLocalSad = pParam->bMdLocalSad;
  const int32_t iInternalNumRef = pParam->iNumRefFrame;
  const int32_t iInternalStrategy = pParam->eSpsPpsIdStrategy;
  // Assigning through the base class leaves the members declared in SKestSvcCodingParam itself
  // untouched.
  static_cast<SEncodingParamExt&>(*pParam) = sExt;
  memcpy(pParam->sSpatialLayers, asLayers, sizeof(asLayers));
  pParam->bInsertParaSet = bInsertParaSet;
  pParam->bMdLocalSad = bMdLocalSad;

  pParam->fMaxFrameRate = ClipFrameRate(sExt.fMaxFrameRate);
  pParam->fConfigMaxFrameRate = ClipFrameRate(sExt.fConfigMaxFrameRate);
  pParam->sUsedPicRect = {0, 0, sExt.iPicWidth & ~1, sExt.iPicHeight & ~1};
  // A maximum below the target is raised to it: 300000 with a target of 500000 becomes 500000.
  // Zero is passed through unchanged.
  pParam->iMaxBitrate = (sExt.iMaxBitrate != 0 && sExt.iMaxBitrate < sExt.iTargetBitrate)
                            ? sExt.iTargetBitrate
                            : sExt.iMaxBitrate;

  pParam->iSpatialLayerNum = ClampLayerCount(sExt.iSpatialLayerNum);
  pParam->iTemporalLayerNum = sExt.iTemporalLayerNum < 1 ? 1
                              : sExt.iTemporalLayerNum > MAX_TEMPORAL_LAYER_NUM
                                  ? MAX_TEMPORAL_LAYER_NUM
                                  : sExt.iTemporalLayerNum;
  // Three temporal layers give two stages and a GOP of 4 pictures; the GOP size is thus always a
  // power of two here.
  pParam->iGopStageCount = static_cast<int8_t>(pParam->iTemporalLayerNum - 1);
  pParam->uiGopSize = 1u << pParam->iGopStageCount;

  // The period is rounded up to a whole number of GOPs, so 30 with a GOP of 4 becomes 32.
  // UINT32_MAX is taken as 0, which stays 0. The 64-bit type lets the rounding pass UINT32_MAX, in
  // which case the largest multiple that fits is used.
  uint64_t uiIntraPeriod = sExt.uiIntraPeriod == UINT32_MAX ? 0 : sExt.uiIntraPeriod;
  if (uiIntraPeriod % pParam->uiGopSize != 0) {
    uiIntraPeriod = (uiIntraPeriod / pParam->uiGopSize + 1) * pParam->uiGopSize;
  }
  pParam->uiIntraPeriod = uiIntraPeriod > UINT32_MAX
                              ? (UINT32_MAX / pParam->uiGopSize) * pParam->uiGopSize
                              : static_cast<uint32_t>(uiIntraPeriod);

  const int32_t iNumRef = sExt.iNumRefFrame;
  const bool bOutOfRange = iNumRef < 1 || iNumRef > MAX_REF_PIC_COUNT;
  if ((bOutOfRange && iNumRef != -1) || (iNumRef == -1 && iInternalNumRef != -1)) {
    pParam->iNumRefFrame = iNumRef;
  } else {
    pParam->iNumRefFrame = iInternalNumRef;
  }
  // The maximum only grows here, and -1 never changes it.
  if (pParam->iNumRefFrame != -1 && pParam->iNumRefFrame > pParam->iMaxNumRefFrame) {
    pParam->iMaxNumRefFrame = pParam->iNumRefFrame;
  }

  pParam->iLTRRefNum = sExt.bEnableLongTermReference ? sExt.iLTRRefNum : 0;
  // An unknown strategy value falls back to the one held before the assignment.
  const int32_t iStrategy = sExt.eSpsPpsIdStrategy;
  pParam->eSpsPpsIdStrategy =
      ((iStrategy >= CONSTANT_ID && iStrategy <= SPS_LISTING_AND_PPS_INCREASING) ||
       iStrategy == SPS_PPS_LISTING)
          ? iStrategy
          : iInternalStrategy;

  // Used only for layers whose own profile is 0. Without simulcast, the layers above the first
  // default to scalable baseline instead.
  int32_t iProfile = sExt.iEntropyCodingModeFlag ? PRO_HIGH : PRO_BASELINE;
  for (int32_t i = 0; i < pParam->iSpatialLayerNum; ++i) {
    SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    const SSpatialLayerParam& sIn = sExt.sSpatialLayers[i];
    sLayer.uiProfileIdc = sIn.uiProfileIdc != 0 ? sIn.uiProfileIdc : iProfile;
    if (!pParam->bSimulcastAVC) iProfile = PRO_SCALABLE_BASELINE;
    sLayer.uiLevelIdc = sIn.uiLevelIdc;
  }

  for (int32_t i = 0; i < pParam->iSpatialLayerNum; ++i) {
    SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    SLayerCodingState& sState = pParam->asLayerState[i];
    const SSpatialLayerParam& sIn = sExt.sSpatialLayers[i];
    sState.fInputFrameRate = pParam->fMaxFrameRate;
    float fOut = ClipFrameRate(sIn.fFrameRate);
    // Capping the output rate at the input rate keeps their log2 ratio from going negative in
    // DetermineTemporalSettings.
    if (fOut > pParam->fMaxFrameRate) fOut = pParam->fMaxFrameRate;
    sLayer.fFrameRate = fOut;
    sState.fOutputFrameRate = fOut;
    sState.sReconDumpName[0] = '\0';
    // A layer is never larger than the picture, and a negative size becomes 0.
    const int32_t iWidth = sIn.iVideoWidth < sExt.iPicWidth ? sIn.iVideoWidth : sExt.iPicWidth;
    const int32_t iHeight =
        sIn.iVideoHeight < sExt.iPicHeight ? sIn.iVideoHeight : sExt.iPicHeight;
    sLayer.iVideoWidth = iWidth < 0 ? 0 : iWidth;
    sLayer.iVideoHeight = iHeight < 0 ? 0 : iHeight;
    sLayer.iSpatialBitrate = sIn.iSpatialBitrate;
    sLayer.iMaxSpatialBitrate = sIn.iMaxSpatialBitrate;
    // Fields are copied one at a time, so a field added to SSpatialLayerParam keeps its old value
    // until it is listed here.
    sLayer.sSliceArgument = sIn.sSliceArgument;
    sLayer.iDLayerQp = sIn.iDLayerQp;
    sLayer.bSignalTypePresent = sIn.bSignalTypePresent;
    sLayer.uiVideoFormatIdc = sIn.uiVideoFormatIdc;
    sLayer.bFullRangeFlag = sIn.bFullRangeFlag;
    sLayer.bColourDescPresent = sIn.bColourDescPresent;
    sLayer.uiColourPrimaries = sIn.uiColourPrimaries;
    sLayer.uiTransferChars = sIn.uiTransferChars;
    sLayer.uiMatrixCoeffs = sIn.uiMatrixCoeffs;
    sLayer.bAspectRatioInfo = sIn.bAspectRatioInfo;
    sLayer.iAspectRatioIdc = sIn.iAspectRatioIdc;
    sLayer.uiSarWidth = sIn.uiSarWidth;
    sLayer.uiSarHeight = sIn.uiSarHeight;
    // With a single layer, zero means "same as the whole stream". With several layers a zero stays
    // zero, as there is no one value to inherit.
    if (pParam->iSpatialLayerNum == 1) {
      if (sLayer.iVideoWidth == 0) sLayer.iVideoWidth = pParam->iPicWidth;
      if (sLayer.iVideoHeight == 0) sLayer.iVideoHeight = pParam->iPicHeight;
      if (sLayer.iSpatialBitrate == 0) sLayer.iSpatialBitrate = pParam->iTargetBitrate;
      if (sLayer.iMaxSpatialBitrate == 0) sLayer.iMaxSpatialBitrate = pParam->iMaxBitrate;
    }
  }
  AlignActualSizes(pParam);
  return 0;
}

// Fills, for each layer, the temporal id of every position in the GOP. With a GOP of 4 at full
// rate the positions 0 to 4 get ids 0, 2, 1, 2, 0. An error return leaves the layers before the
// failing one already rewritten and iGopStageCount unchanged.
int32_t DetermineTemporalSettings(SKestSvcCodingParam* pParam) {
  const int32_t d = Log2OfPowerOfTwo(pParam->uiGopSize);
  const int32_t iGopSize = 1 << d;
  for (int32_t i = 0; i < ClampLayerCount(pParam->iSpatialLayerNum); ++i) {
    SLayerCodingState& sState = pParam->asLayerState[i];
    int32_t iOut = 0;
    int32_t iIn = 0;
    if (!WholeLog2Ratio(sState.fInputFrameRate, sState.fOutputFrameRate, &iOut) ||
        !WholeLog2Ratio(pParam->fMaxFrameRate, sState.fInputFrameRate, &iIn)) {
      return ENC_RETURN_INVALIDINPUT;
    }
    // The number of halvings from the maximum rate down to this layer's output rate. It may not
    // exceed the stages of the GOP: 30 to 7.5 needs two, so a GOP of 2 is refused.
    const int32_t iShift = iIn + iOut;
    if (iShift < 0 || d - iShift < 0) return ENC_RETURN_INVALIDINPUT;
    // Positions the layer does not code keep -1. At half rate with a GOP of 4 the step is 2, so
    // positions 1 and 3 stay -1 and position 2 gets id 1.
    memset(sState.aiTemporalIdOfPos, -1, sizeof(sState.aiTemporalIdOfPos));
    int8_t iTop = 0;
    const int32_t iStep = 1 << iShift;
    for (int32_t k = 0; k <= iGopSize && k < kMaxTemporalPositions; k += iStep) {
      // Position 0 needs its own case because __builtin_ctz(0) is undefined. Otherwise, the more
      // trailing zero bits a position has, the lower its id.
      const int32_t iId = (k == 0 || k == iGopSize) ? 0 : d - __builtin_ctz(k);
      sState.aiTemporalIdOfPos[k] = static_cast<int8_t>(iId);
      if (iId > iTop) iTop = static_cast<int8_t>(iId);
    }
    sState.iTopTemporalId = iTop;
    sState.iSkipShift = iShift;
    sState.iLayerStages = d - iShift;
  }
  pParam->iGopStageCount = static_cast<int8_t>(d);
  return 0;
}

// Each layer keeps its ratio of output to input rate: 30 in and 15 out become 20 and 10. The new
// rate is stored as given, without clipping.
void UpdateFrameRates(SKestSvcCodingParam* pParam, float fNewMaxFrameRate) {
  pParam->fMaxFrameRate = fNewMaxFrameRate;
  for (int32_t i = 0; i < ClampLayerCount(pParam->iSpatialLayerNum); ++i) {
    SLayerCodingState& sState = pParam->asLayerState[i];
    if (fabsf(sState.fInputFrameRate - fNewMaxFrameRate) <= kFrameRateEpsilon) continue;
    float fOut = sState.fInputFrameRate > 0.0f
                     ? fNewMaxFrameRate * (sState.fOutputFrameRate / sState.fInputFrameRate)
                     : fNewMaxFrameRate;
    // A layer that would fall below 6 pictures per second runs at the full new rate: 30 in and 7.5
    // out at a new rate of 20 would give 5, so it gets 20. That changes the ratio, so the temporal
    // ids match again only after another DetermineTemporalSettings.
    if (fOut < 6.0f) fOut = fNewMaxFrameRate;
    sState.fInputFrameRate = fNewMaxFrameRate;
    sState.fOutputFrameRate = fOut;
    pParam->sSpatialLayers[i].fFrameRate = fOut;
  }
}

}  // namespace h264enc
