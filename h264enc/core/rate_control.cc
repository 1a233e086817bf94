// Rate control, model and frame QP: the hook table, the layer records, temporal weights, the
// VGOP bit budget, the picture target, the QP of I and P pictures and the update after coding.
#include "h264enc/core/rate_control.h"

#include <math.h>
#include <string.h>

#include "h264enc/core/camera_analysis.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

// Quantizer step times 100 for QP 0 to 51. Index 4 holds 100 and the value doubles every six
// entries, so index 10 holds 200 and index 16 holds 400. QStepToQp is the inverse and must keep
// the same scale and offset.
const int32_t kQStepTable[52] = {
    63,   71,   79,   89,   100,  112,  126,  141,  159,  178,  200,   224,   252,
    283,  317,  356,  400,  449,  504,  566,  635,  713,  800,  898,   1008,  1131,
    1270, 1425, 1600, 1796, 2016, 2263, 2540, 2851, 3200, 3592, 4032,  4525,  5080,
    5702, 6400, 7184, 8063, 9051, 10159, 11404, 12800, 14368, 16127, 18102, 20319, 22807};

namespace {

constexpr int32_t kRcPostSkipMode = 4;  // bitrate with post-skip

// Indexed by weight set, number of temporal stages and temporal id. Each row adds up to 2000 over
// one GOP once a weight is multiplied by the pictures in its tier: with two stages, 800 + 600 + 2
// * 300. RcStartVGop counts 2000 per GOP and RcApplyRateAndFps divides by that scale, so a changed
// row must keep the sum.
const int32_t kTlWeight[2][4][4] = {
    {{2000, 0, 0, 0}, {1200, 800, 0, 0}, {800, 600, 300, 0}, {500, 300, 250, 175}},
    {{2000, 0, 0, 0}, {1600, 400, 0, 0}, {1200, 400, 200, 0}, {500, 300, 250, 175}}};
// Same layout and the same sum of 2000 per GOP. These weights only steer the share taken in
// RcTargetBits; the tier's minimum and maximum bits still come from kTlWeight.
const int32_t kTlWeightAlt[2][4][4] = {
    {{2000, 0, 0, 0}, {1600, 400, 0, 0}, {1120, 400, 240, 0}, {550, 300, 245, 165}},
    {{2000, 0, 0, 0}, {1200, 800, 0, 0}, {1200, 400, 200, 0}, {500, 300, 250, 175}}};

// Row is the picture area class, column the bits-per-pixel level from RcIdrQp. More bits per pixel
// lower the starting QP, a larger area raises it.
const int32_t kFirstIdrQp[4][4] = {{28, 26, 24, 22}, {30, 28, 26, 24}, {32, 30, 28, 26}, {34, 32, 30, 28}};
// A level counts how many thresholds of the class row are strictly exceeded, so each row must rise
// from left to right.
const float kBppThresholds[4][3] = {{0.5f, 0.75f, 1.0f}, {0.2f, 0.3f, 0.4f}, {0.05f, 0.09f, 0.13f}, {0.03f, 0.06f, 0.1f}};
const int32_t kIdrQpBounds[4][2] = {{25, 37}, {24, 36}, {23, 35}, {22, 34}};

int32_t Clip(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int64_t Clip64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Saturates instead of wrapping, so an oversized 64-bit budget or product keeps its sign when
// stored in a 32-bit field.
int32_t To32(int64_t v) { return static_cast<int32_t>(Clip64(v, INT32_MIN, INT32_MAX)); }
// Rounded quotient; the divisor is not 0.
int64_t DivRound(int64_t a, int64_t b) { return (a + b / 2) / b; }

// Everything below works on the layer chosen by uiDependencyId, so the caller must set that id
// before it runs a hook.
RateControlLayer* Layer(EncoderContext* pCtx) { return &pCtx->pKestSvcRc[pCtx->uiDependencyId]; }
// The clamp keeps the GOP size 1 << stages between 1 and 8, which fits both the weight tables and
// the eight entries of aiVGopTid.
int32_t LayerStages(const EncoderContext* pCtx, int32_t d) {
  return Clip(pCtx->pSvcParam->asLayerState[d].iLayerStages, 0, 3);
}
int32_t TemporalCount(const EncoderContext* pCtx, int32_t d) {
  const int32_t t = pCtx->pSvcParam->asLayerState[d].iTopTemporalId;
  return Clip(t, 0, MAX_TEMPORAL_LAYER_NUM - 1) + 1;
}
// Returns null when the layer has no records, which is the state RcSetUpLayers leaves after a
// failed allocation. The null test must come first, since iTemporalCount is then 0 and gives no
// valid index.
STemporalRc* Temporal(EncoderContext* pCtx) {
  RateControlLayer* r = Layer(pCtx);
  if (r->pTemporalOverRc == nullptr) return nullptr;
  return &r->pTemporalOverRc[Clip(pCtx->uiTemporalId, 0, r->iTemporalCount - 1)];
}
bool IsCamera(const EncoderContext* pCtx) { return pCtx->pSvcParam->iUsageType != USAGE_SCREEN_REALTIME; }
int64_t FrameComplexity(const EncoderContext* pCtx) {
  return pCtx->pAnalysis != nullptr ? pCtx->pAnalysis->iFrameComplexity : 0;
}
float AverageAqDelta(const EncoderContext* pCtx) {
  return pCtx->pAnalysis != nullptr ? pCtx->pAnalysis->fAverageAqDelta : 0.0f;
}
bool AqOn(const EncoderContext* pCtx) {
  return pCtx->pSvcParam->bEnableAdaptiveQuant && !pCtx->pSvcParam->bRCFastConverge;
}

// Current complexity as a percentage of the running mean, held to 80 to 120 so that one unusual
// picture moves the model by at most a fifth. For c = 500 and a mean of 400 the quotient is 125
// and the result 120. A zero mean counts as 1.
int32_t Ratio(int64_t c, int64_t iMean) {
  const int64_t r = iMean != 0 ? DivRound(c * 100, iMean) : c * 100;
  return static_cast<int32_t>(Clip64(r, 80, 120));
}

// The model is step times bits, so dividing by the target bits gives back a step; iRatio is a
// percentage, hence the 100. With ratio 110, a model of 800 * 40000 and a target of 50000 the
// result is 704, which QStepToQp turns into QP 21. A zero target skips the division.
int32_t ModelQStep(int64_t iRatio, int64_t iModel, int64_t iTarget) {
  if (iTarget == 0) return To32(iRatio * iModel);
  return To32((iRatio * iModel + iTarget * 50) / (iTarget * 100));
}

// Disabled mode: the configured QP.
void RcPicInitDisabled(EncoderContext* pCtx, int64_t, int32_t) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  int32_t q = p->sSpatialLayers[pCtx->uiDependencyId].iDLayerQp;
  const int32_t s = p->iGopStageCount;
  if (s != 0) {
    // Tier 0 gets the lowest QP because the other pictures of the GOP build on it. With q = 26 and
    // s = 2, temporal ids 0, 1 and 2 get 22, 25 and 26.
    q = pCtx->uiTemporalId == 0 ? q - 2 - s : q + pCtx->uiTemporalId - s;
    q = Clip(q, 1, 51);
  }
  q = Clip(q, 0, 51);
  pCtx->iGlobalQp = q;
  r->iAvgQp = q;
  r->iFrameQpMin = r->iFrameQpMax = q;
  r->bGomQpAllowed = false;
}

// Buffer-based mode: one step from the previous QP by the delivery flag.
void RcPicInitBuffer(EncoderContext* pCtx, int64_t, int32_t) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  const int32_t iIdc = pCtx->pVaa != nullptr ? pCtx->pVaa->iSceneChangeIdc : 0;
  // A scene change index of 1 or 2 raises the lowest QP by the same amount.
  const int32_t iLower = p->iMinQp + (iIdc == 2 ? 2 : (iIdc == 1 ? 1 : 0));
  // The steps are uneven: QP falls by 1 but rises by 2, so 30 becomes 29 or 32. The starting value
  // is the context's iGlobalQp, which is not kept per layer.
  int32_t q = pCtx->iGlobalQp + (pCtx->bDeliveryFlag ? -1 : 2);
  q = Clip(q, iLower, p->iMaxQp);
  pCtx->iGlobalQp = q;
  r->iFrameQpMin = r->iFrameQpMax = r->iAvgQp = q;
  r->bGomQpAllowed = false;
}

// Moves the layer between a budget period of 8 pictures and one of 4. Entry needs a hint above 9,
// a low frame rate and a tier 0 picture; leaving needs five counts of a hint at or below 0, or
// five of a frame rate back at the threshold. The gap between the two rules prevents flipping on
// every picture.
void ShortVGopSwitch(EncoderContext* pCtx, int32_t iHint) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  if (p->iRCOptControl == 0) {
    r->bShortVGop = false;
  } else if (IsCamera(pCtx)) {
    const int32_t fr = static_cast<int32_t>(p->asLayerState[pCtx->uiDependencyId].fOutputFrameRate);
    // A maximum rate of 30 gives min(21, 10) = 10, and a maximum of 12 gives 8.4.
    const double th = fmin(0.7 * p->fConfigMaxFrameRate, 10.0);
    // Entry requires the same two conditions that clear these counters, so each short period
    // starts with both at zero. Hints from 1 to 9 leave the count as it is.
    if (iHint > 9) r->iLowHintCount = 0;
    if (fr < th) r->iHighRateCount = 0;
    if (r->bShortVGop) {
      if (iHint <= 0) ++r->iLowHintCount;
      if (fr >= th) ++r->iHighRateCount;
      if (r->iLowHintCount > 4 || r->iHighRateCount > 4) r->bShortVGop = false;
    } else if (iHint > 9 && fr < th && pCtx->uiTemporalId == 0) {
      r->bShortVGop = true;
    }
  }
  // Only a real change of size goes on, because the restart below throws away the state of the
  // running budget.
  const bool bToShort = r->bShortVGop && r->iVGopSize == 8;
  const bool bToLong = !r->bShortVGop && r->iVGopSize == 4;
  if (!bToShort && !bToLong) return;
  r->iVGopSize = bToShort ? 4 : 8;
  // The order matters: the weights depend on the new iVGopSize, the tier limits depend on the
  // weights, and the new budget needs the average frame bits and the GOP count.
  RcSetTemporalWeights(pCtx);
  RcApplyRateAndFps(pCtx);
  RcStartVGop(pCtx);
  // RcPicInitGom makes this step itself for temporal id 0, so doing it here as well would count
  // that GOP twice. For other ids the GOP already under way has to be counted now.
  if (pCtx->uiTemporalId != 0) RcVGopStep(pCtx);
}

// Prepares one picture: refresh the budget, set the target bits, derive the QP from the target,
// then clear the per-slice and per-GOM counters. The target must precede the QP, since both QP
// functions read iTargetBits and RcPFrameQp also reads iBitsState.
void RcPicInitGom(EncoderContext* pCtx, int64_t iTs, int32_t iHint) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  if (r->pTemporalOverRc == nullptr) return;
  const bool bI = pCtx->eSliceType == I_SLICE;
  r->iContinualSkipFrames = 0;
  if (bI && r->iIdrCount == 0) {
    r->bShortVGop = false;
    r->iLowHintCount = r->iHighRateCount = 0;
    r->iVGopSize = kVGopLength;
    RcResetModels(pCtx);
  }
  ShortVGopSwitch(pCtx, iHint);
  // A new rate is applied before the step below, so a budget started there already uses the new
  // average frame bits.
  if (RcRateOrFpsChanged(pCtx)) RcApplyRateAndFps(pCtx);
  if (pCtx->uiTemporalId == 0) RcVGopStep(pCtx);
  if (p->iRCMode == RC_TIMESTAMP_MODE) {
    RcTimeStampTargetBits(pCtx);
    r->iLastSkipJudgeTs = iTs;
  } else {
    RcTargetBits(pCtx);
  }
  // In bitrate mode an I picture keeps its one QP unless fast convergence is on.
  r->bGomQpActive = bI && p->iRCMode == RC_BITRATE_MODE ? (p->bRCFastConverge ? 1 : 0) : 1;
  if (bI) {
    RcIdrQp(pCtx);
  } else {
    RcPFrameQp(pCtx);
  }
  // Bits per macroblock times 100, to keep two decimals in an integer: 40000 bits over 396
  // macroblocks gives 10101.
  r->iMbBits = r->iMbCount > 0
                   ? To32((static_cast<int64_t>(r->iTargetBits) * 100 + r->iMbCount / 2) / r->iMbCount)
                   : 0;
  r->bGomQpAllowed = p->iRCMode != RC_BUFFER_MODE && p->iRCMode != RC_DISABLED_MODE;
  // Clears the sums that the update adds over all slices. The QP loop has to follow, as the memset
  // would wipe its values.
  memset(r->asSlice, 0, sizeof(r->asSlice));
  for (SRcSlice& s : r->asSlice) s.iSliceQp = s.iRunningQp = pCtx->iGlobalQp;
  // Cleared only now because RcIdrQp may still need the previous picture's average QP.
  r->iAvgQp = 0;
  if (r->pGomCmplx != nullptr) memset(r->pGomCmplx, 0, sizeof(int64_t) * static_cast<size_t>(r->iGomTotal));
  if (r->pGomCost != nullptr) memset(r->pGomCost, 0, sizeof(int32_t) * static_cast<size_t>(r->iGomTotal));
}

void RcNoOpUpdate(EncoderContext*, int32_t) {}

// Steps 1 to 3 of the update: statistics, bits and the models.
void UpdateStatisticsAndModels(EncoderContext* pCtx, int32_t iLayerBytes) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  STemporalRc* t = Temporal(pCtx);
  const bool bI = pCtx->eSliceType == I_SLICE;
  // The slices count separately while coding; their sums give the picture's totals.
  SRcSlice s = {};
  for (const SRcSlice& a : r->asSlice) {
    s.iQpSum += a.iQpSum;
    s.iQpMbCount += a.iQpMbCount;
    s.iStillMvCount += a.iStillMvCount;
    s.iAxisMvCount += a.iAxisMvCount;
    s.iOtherMvCount += a.iOtherMvCount;
    s.iRefSameCount += a.iRefSameCount;
  }
  if (!bI || p->bRCFastConverge) {
    const int64_t n = s.iQpMbCount;
    // Rounded mean QP: a sum of 2613 over 100 macroblocks gives 26. If no macroblock was counted,
    // the frame QP stands in and the division is avoided.
    r->iAvgQp = n >= 1 ? To32((s.iQpSum * 100 + n * 50) / (n * 100)) : pCtx->iGlobalQp;
    const int64_t m = r->iMbCount > 0 ? r->iMbCount : 1;
    // The three motion counts are taken against 16 per macroblock, the reference count against one
    // per macroblock. All four results are percentages.
    r->aiMbModeRatio[0] = To32(DivRound(static_cast<int64_t>(s.iStillMvCount) * 100, 16 * m));
    r->aiMbModeRatio[1] = To32(DivRound(static_cast<int64_t>(s.iAxisMvCount) * 100, 16 * m));
    r->aiMbModeRatio[2] = To32(DivRound(static_cast<int64_t>(s.iOtherMvCount) * 100, 16 * m));
    r->aiMbModeRatio[3] = To32(DivRound(static_cast<int64_t>(s.iRefSameCount) * 100, m));
  } else {
    r->iAvgQp = pCtx->iGlobalQp;
  }
  // The value indexes kQStepTable below, so it must stay within 0 to 51.
  r->iAvgQp = Clip(r->iAvgQp, 0, 51);
  const int32_t iBits = To32(static_cast<int64_t>(iLayerBytes) * 8);
  // Stored before the null return, because both update hooks read iFrameDqBits even when the layer
  // has no temporal records.
  r->iFrameDqBits = iBits;
  r->iLastQp = r->iAvgQp;
  if (t == nullptr) return;
  t->iTlVGopBits += iBits;
  const int64_t c = FrameComplexity(pCtx);
  // Step times bits stays roughly constant for similar content, which is what lets ModelQStep
  // solve for the step. QP 22 (step 800) with 40000 bits gives 32000000.
  const int64_t iLin = static_cast<int64_t>(kQStepTable[r->iAvgQp]) * iBits;
  if (!bI) {
    // The first P picture of a tier sets the model outright; later ones enter at 20 percent. An
    // old mean of 400 and a new value of 500 give 420. Averaging from the start would mix in the
    // zero left by RcResetModels.
    if (t->iPCount > 0) {
      t->iFrameCmplxMean = (c * 20 + t->iFrameCmplxMean * 80 + 50) / 100;
      t->iLinearCmplx = (iLin * 20 + t->iLinearCmplx * 80 + 50) / 100;
    } else {
      t->iFrameCmplxMean = static_cast<int32_t>(c);
      t->iLinearCmplx = iLin;
    }
    // Stops at 255, as a count of 0 means that the tier has no model yet.
    t->iPCount = t->iPCount < 255 ? t->iPCount + 1 : 255;
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
               "RcUpdateFrameComplexity iFrameDqBits = %d,iQStep= %d,pKestSvcRc->iQStep= %d,pTOverRc->iLinearCmplx = %ld",
               iBits, kQStepTable[r->iAvgQp], r->iQStep, static_cast<long>(t->iLinearCmplx));
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "iFrameCmplxMean = %ld,iFrameComplexity = %ld",
               static_cast<long>(t->iFrameCmplxMean), static_cast<long>(c));
  } else {
    if (r->iIdrCount > 0) {
      r->iIntraFrameCmplx = (c * 20 + r->iIntraFrameCmplx * 80 + 50) / 100;
      r->iIntraModel = (iLin * 20 + r->iIntraModel * 80 + 50) / 100;
    } else {
      r->iIntraFrameCmplx = c;
      r->iIntraModel = iLin;
    }
    r->iIdrCount = r->iIdrCount < 255 ? r->iIdrCount + 1 : 255;
    // Kept with the model so that RcIdrQp can rescale it after a change of picture size.
    r->iIntraModelMbs = r->iMbCount;
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
               "RcUpdateIntraComplexity iFrameDqBits = %d,iQStep= %d,iIntraCmplx = %ld", iBits,
               kQStepTable[r->iAvgQp], static_cast<long>(r->iIntraModel));
  }
}

void RcPicUpdateGom(EncoderContext* pCtx, int32_t iLayerBytes) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  UpdateStatisticsAndModels(pCtx, iLayerBytes);
  const int32_t iBits = r->iFrameDqBits;
  // In a short period a picture below the average is charged the full average, so savings are not
  // passed on to later pictures: 30000 bits at an average of 50000 cost 50000. The other
  // statistics keep the real bits.
  const int32_t iSpent = r->bShortVGop && iBits < r->iAvgFrameBits ? r->iAvgFrameBits : iBits;
  r->iVGopBitsLeft = To32(static_cast<int64_t>(r->iVGopBitsLeft) - iSpent);
  if (p->bEnableFrameSkip) RcSkipBufferAfterCoding(pCtx);
  if (p->iPaddingFlag != 0) RcPaddingAfterCoding(pCtx);
  // Advanced after coding, so during coding it is the position of the current picture and position
  // minus 1 is the previous one, as RcPFrameQp expects.
  ++r->iVGopFramePos;
  pCtx->sRc.aiTemporalBits[Clip(pCtx->uiTemporalId, 0, MAX_TEMPORAL_LAYER_NUM - 1)] += iBits;
}

// Unlike the GOM update, this charges the real bits in every case and adds them directly to the
// skip buffer fullness, without regard to bEnableFrameSkip.
void RcPicUpdateTimeStamp(EncoderContext* pCtx, int32_t iLayerBytes) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  UpdateStatisticsAndModels(pCtx, iLayerBytes);
  const int32_t iBits = r->iFrameDqBits;
  r->iVGopBitsLeft = To32(static_cast<int64_t>(r->iVGopBitsLeft) - iBits);
  r->iBufferFullnessSkip += iBits;
  if (p->iPaddingFlag != 0) RcPaddingAfterCoding(pCtx);
  ++r->iVGopFramePos;
}

bool RcPostEncodeSkipNo(EncoderContext*, int32_t, int64_t) { return false; }

}  // namespace

// Inverts kQStepTable: a step of 713 gives 21. The early return keeps zero and negative steps away
// from log2. There is no upper limit here, so callers must clip the result before using it as an
// index.
int32_t QStepToQp(int32_t iQStep) {
  if (iQStep < 64) return 0;
  return static_cast<int32_t>(6.0 * log2(static_cast<double>(iQStep) / 100.0) + 4.0 + 0.5);
}

// Defined with the skip and macroblock control.
void RcPicSkipJudgeTimeStamp(EncoderContext* pCtx, int64_t iTs, int32_t iDid);
bool RcMaxRateSkipCheckHook(EncoderContext* pCtx, int64_t iTs, int32_t iDid);
void RcSkipBufferUpdateHook(EncoderContext* pCtx, int32_t iDid);
void RcMaxRateWindowUpdateHook(EncoderContext* pCtx, int32_t iSpatialCount, int64_t iTs);
void RcMbStartGom(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iMbXY, int32_t iBitPos, int32_t* pQp,
                  int32_t* pChromaQp);
void RcMbEndGom(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iMbXY, int32_t iBits, int32_t iCost, int32_t iQp);
void RcMbStartDisabled(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iMbXY, int32_t iBitPos, int32_t* pQp,
                       int32_t* pChromaQp);
void RcMbEndNoOp(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iMbXY, int32_t iBits, int32_t iCost, int32_t iQp);
void RcTemporalZeroRestartHook(EncoderContext* pCtx);

// Slots are cleared first so that a change of mode leaves no hook of the previous mode behind. A
// slot that stays null means the mode has no such step.
void RcInstallHooks(EncoderContext* pCtx, int32_t iMode) {
  if (pCtx->pFuncList == nullptr) return;
  SKestFuncPtrList& f = *pCtx->pFuncList;
  f.RcPicInit[0] = nullptr;
  f.RcPicSkipJudge[0] = nullptr;
  f.RcPicUpdate[0] = nullptr;
  f.RcMbStart[0] = nullptr;
  f.RcMbEnd[0] = nullptr;
  f.RcMaxRateSkipCheck[0] = nullptr;
  f.RcSkipBufferUpdate[0] = nullptr;
  f.RcMaxRateWindowUpdate[0] = nullptr;
  f.RcPostEncodeSkip[0] = nullptr;
  f.RcTemporalZeroRestart[0] = RcTemporalZeroRestartHook;
  switch (iMode) {
    case RC_DISABLED_MODE:
      f.RcPicInit[0] = RcPicInitDisabled;
      f.RcPicUpdate[0] = RcNoOpUpdate;
      f.RcMbStart[0] = RcMbStartDisabled;
      f.RcMbEnd[0] = RcMbEndNoOp;
      break;
    // Like disabled mode, this keeps one QP for the picture, so it shares the macroblock hooks and
    // the empty update; no model is trained in either mode.
    case RC_BUFFER_MODE:
      f.RcPicInit[0] = RcPicInitBuffer;
      f.RcPicUpdate[0] = RcNoOpUpdate;
      f.RcMbStart[0] = RcMbStartDisabled;
      f.RcMbEnd[0] = RcMbEndNoOp;
      break;
    case RC_TIMESTAMP_MODE:
      f.RcPicInit[0] = RcPicInitGom;
      f.RcPicSkipJudge[0] = RcPicSkipJudgeTimeStamp;
      f.RcPicUpdate[0] = RcPicUpdateTimeStamp;
      f.RcMbStart[0] = RcMbStartGom;
      f.RcMbEnd[0] = RcMbEndGom;
      break;
    default:  // quality, bitrate, bitrate with post-skip and any other value
      f.RcPicInit[0] = RcPicInitGom;
      f.RcPicUpdate[0] = RcPicUpdateGom;
      f.RcMbStart[0] = RcMbStartGom;
      f.RcMbEnd[0] = RcMbEndGom;
      f.RcMaxRateSkipCheck[0] = RcMaxRateSkipCheckHook;
      f.RcSkipBufferUpdate[0] = RcSkipBufferUpdateHook;
      f.RcMaxRateWindowUpdate[0] = RcMaxRateWindowUpdateHook;
      if (iMode == kRcPostSkipMode) f.RcPostEncodeSkip[0] = RcPostEncodeSkipNo;
      break;
  }
}

// Prepares every spatial layer and gives each a single zeroed block for its temporal records and
// GOM arrays. A failed allocation does not stop the loop: the other layers are still set up, and
// the result is false.
bool RcSetUpLayers(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const int32_t n = Clip(p->iSpatialLayerNum, 1, MAX_SPATIAL_LAYER_NUM);
  bool bOk = true;
  for (int32_t d = 0; d < n; ++d) {
    RateControlLayer* r = &pCtx->pKestSvcRc[d];
    const SSpatialLayerParam& sLayer = p->sSpatialLayers[d];
    const int32_t iMbW = sLayer.iVideoWidth / 16, iMbH = sLayer.iVideoHeight / 16;
    const int32_t v = p->iBitsVaryPercentage;
    r->iMbCount = iMbW * iMbH;
    r->iRcVaryPercentage = r->iVaryRatio = v;
    r->iBufferFullnessSkip = 0;
    r->iLastSkipJudgeTs = 0;
    r->iSkipBufferPercent = 50;
    r->iContinualSkipFrames = 0;
    // Macroblock rows per GOM: r1 applies at a vary percentage of 0, r0 at 100, with a linear
    // blend between them.
    int32_t r1 = 1, r0 = 2;
    r->iSkipQpFloor = 24;
    const bool bOneSlice = sLayer.sSliceArgument.uiSliceMode == SM_SINGLE_SLICE;
    if (p->abTuningSwitch[6] && bOneSlice) {
      if (iMbW <= 30) {
        r1 = 3;
        r0 = 2;
      } else if (iMbW <= 60) {
        r->iSkipQpFloor = 31;
        r1 = 4;
        r0 = 4;
      } else {
        r->iSkipQpFloor = 31;
        r1 = 2;
        r0 = 4;
      }
    } else if (iMbW > 30) {
      r->iSkipQpFloor = 31;
      r1 = 2;
      r0 = 4;
    }
    // For a width of 640 without the tuning switch, iMbW is 40, r1 is 2 and r0 is 4. A vary
    // percentage of 50 gives 3 rows, so 120 macroblocks per GOM.
    r->iGomMbs = iMbW * (r1 + (r0 - r1) * v / 100);
    if (r->iGomMbs < 1) r->iGomMbs = 1;
    // Rounded up so that an incomplete last GOM has its own array entry.
    r->iGomTotal = (r->iMbCount + r->iGomMbs - 1) / r->iGomMbs;
    if (r->iGomTotal < 1) r->iGomTotal = 1;
    r->iMinQp = p->iMinQp;
    r->iMaxQp = p->iMaxQp;
    r->iSkipFrameNum = 0;
    r->bGomQpActive = 1;
    // A higher vary percentage narrows the allowed QP change between pictures: up 5 and down 3 at
    // 0 percent, up 3 and down 2 at 100.
    r->iFrameDeltaQpUp = 5 - v / 50;
    r->iFrameDeltaQpDown = 3 - v / 100;
    // A size that is already set survives a repeated setup.
    if (r->iVGopSize == 0) r->iVGopSize = kVGopLength;

    const int32_t T = TemporalCount(pCtx, d);
    const int64_t G = r->iGomTotal;
    // One block holds T temporal records, one 64-bit array and three 32-bit arrays of G entries
    // each. The 64-bit array comes ahead of the 32-bit ones, so an odd G cannot misalign it.
    const int64_t iBytes = T * static_cast<int64_t>(sizeof(STemporalRc)) + G * 8 + 3 * G * 4;
    void* pBlock = iBytes <= INT32_MAX
                       ? pCtx->pMemory->AllocZeroed(static_cast<int32_t>(iBytes), "pKestSvcRc->pTemporalOverRc")
                       : nullptr;
    if (pBlock == nullptr) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                 "RcSetUpLayers(), allocation of the temporal and GOM records of layer %d failed", d);
      // A null record pointer and a count of 0 mark the layer as unusable: RcPicInitGom and
      // Temporal return early, and loops over the tiers do nothing.
      r->pTemporalOverRc = nullptr;
      r->iTemporalCount = 0;
      r->pGomCmplx = nullptr;
      r->pGomSad = r->pGomCost = nullptr;
      bOk = false;
      continue;
    }
    uint8_t* b = static_cast<uint8_t*>(pBlock);
    r->pTemporalOverRc = reinterpret_cast<STemporalRc*>(b);
    r->iTemporalCount = T;
    b += T * sizeof(STemporalRc);
    r->pGomCmplx = reinterpret_cast<int64_t*>(b);
    b += G * 8 + G * 4;  // then an array this encoder does not use
    r->pGomSad = reinterpret_cast<int32_t*>(b);
    b += G * 4;
    r->pGomCost = reinterpret_cast<int32_t*>(b);
    const uint32_t uiMode = sLayer.sSliceArgument.uiSliceMode;
    // These slice modes treat the whole picture as one GOM. iGomTotal keeps the count from the row
    // split, so it still matches the array sizes and the memset lengths.
    if (uiMode == SM_RASTER_SLICE || uiMode == SM_SIZELIMITED_SLICE) r->iGomMbs = r->iMbCount > 0 ? r->iMbCount : 1;
  }
  return bOk;
}

// Only the record pointer is freed, because the GOM arrays lie inside the same block. Layers are
// visited up to the current iSpatialLayerNum, so call this before lowering that number. A second
// call finds null pointers and frees nothing.
void RcFreeLayers(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pKestSvcRc == nullptr || pCtx->pMemory == nullptr) return;
  for (int32_t d = 0; d < MAX_SPATIAL_LAYER_NUM && d < pCtx->pSvcParam->iSpatialLayerNum; ++d) {
    RateControlLayer* r = &pCtx->pKestSvcRc[d];
    if (r->pTemporalOverRc != nullptr) pCtx->pMemory->Free(r->pTemporalOverRc, "pKestSvcRc->pTemporalOverRc");
    r->pTemporalOverRc = nullptr;
    r->iTemporalCount = 0;
    r->pGomCmplx = nullptr;
    r->pGomSad = r->pGomCost = nullptr;
  }
}

bool RcInit(EncoderContext* pCtx, int32_t iMode) {
  RcInstallHooks(pCtx, iMode);
  return RcSetUpLayers(pCtx);
}

void RcSetTemporalWeights(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  const int32_t d = pCtx->uiDependencyId;
  const int32_t iStages = LayerStages(pCtx, d);
  const int32_t n = 1 << iStages;
  const int32_t iSet = p->iTLWIdx == 1 ? 1 : 0;
  for (int32_t t = 0; t < r->iTemporalCount; ++t) {
    STemporalRc& s = r->pTemporalOverRc[t];
    // Temporal ids above the number of stages share the weight of the top stage.
    const int32_t i = t < iStages ? t : iStages;
    s.iTlWeight = kTlWeight[iSet][iStages][i];
    s.iTlWeightAlt = kTlWeightAlt[iSet][iStages][i];
    // In a short period of four pictures every tier gets 500, so the pictures share the 2000
    // equally.
    if (r->iVGopSize == 4 && iSet == 0 && iStages == 2) s.iTlWeight = 500;
    // Each tier's QP range moves up by 2 per temporal id: limits of 20 and 40 become 24 and 44 for
    // id 2.
    const int32_t iShift = p->bSameTlQpRange ? 0 : 2 * t;
    s.iTlMinQp = Clip(r->iMinQp + iShift, 0, 51);
    s.iTlMaxQp = Clip(r->iMaxQp + iShift, s.iTlMinQp, 51);
  }
  // Derives the temporal id from the trailing zero bits of the position in the GOP. Two stages
  // give 0, 2, 1, 2, 0, 2, 1, 2. All eight entries are filled even for a period of 4.
  for (int32_t pos = 0; pos < 8; ++pos) {
    const int32_t b = pos % n;
    int32_t iTid = 0;
    if (b != 0) {
      int32_t tz = 0;
      while (((b >> tz) & 1) == 0) ++tz;
      iTid = iStages - tz;
    }
    r->aiVGopTid[pos] = static_cast<int8_t>(iTid);
  }
  // RcVGopStep compares this with the present GOP size to notice a change of stages.
  r->iLastGopSize = n;
  r->iVGopGops = r->iVGopSize / n;
}

void RcApplyRateAndFps(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  const int32_t d = pCtx->uiDependencyId;
  const int32_t b = p->sSpatialLayers[d].iSpatialBitrate;
  const int32_t M = p->sSpatialLayers[d].iMaxSpatialBitrate;
  const float f = p->asLayerState[d].fOutputFrameRate;
  const int32_t n = 1 << LayerStages(pCtx, d);
  // Kept because the budget that remains was measured in the old average and is rescaled further
  // down.
  const int32_t iOld = r->iAvgFrameBits;
  // Rounded bits per picture: 1200000 at 30 pictures per second gives 40000. A frame rate of 0
  // uses the whole bitrate and avoids the division.
  r->iAvgFrameBits = f != 0.0f ? static_cast<int32_t>((static_cast<float>(b) + f / 2) / f) : b;
  r->iLayerBitrate = b;
  r->fLayerFrameRate = f;
  for (int32_t t = 0; t < r->iTemporalCount; ++t) {
    STemporalRc& s = r->pTemporalOverRc[t];
    // GOP bits times weight; dividing by 2000 gives the tier's share and by another 100 removes
    // the percentage. With 4 pictures of 40000 bits and weight 800 the share is 64000. A vary
    // ratio of 50 then allows from 75 percent, 48000, up to 150 percent, 96000.
    const int64_t h = static_cast<int64_t>(n) * r->iAvgFrameBits * s.iTlWeight;
    s.iTlMinBits = To32((h * (100 - (100 - r->iVaryRatio) / 2) + 100000) / 200000);
    s.iTlMaxBits = To32((h * 150 + 100000) / 200000);
  }
  r->iBufferSizeSkip = To32((static_cast<int64_t>(b) * r->iSkipBufferPercent + 50) / 100);
  r->iPaddingBufferSize = To32((static_cast<int64_t>(b) + 1) / 2);
  // Scales the rest of the running budget to the new average: 100000 left at an old average of
  // 40000 becomes 50000 at 20000. After RcResetModels the old average is 0, so nothing is scaled.
  if (iOld > 1) r->iVGopBitsLeft = To32(DivRound(static_cast<int64_t>(r->iVGopBitsLeft) * r->iAvgFrameBits, iOld));
  r->iMaxFrameBits = f != 0.0f ? static_cast<int32_t>((static_cast<float>(M) + f / 2) / f) : M;
}

void RcStartVGop(EncoderContext* pCtx) {
  RateControlLayer* r = Layer(pCtx);
  // Without frame skip an overspent budget carries into the next one: nothing else pays back a
  // key frame's excess, and dropping it left whole streams 10-14 % over the rate. With frame skip
  // the skip buffer already charges it, and charging it twice skips pictures for nothing.
  const int64_t iDebt = r->iVGopBitsLeft < 0 && !pCtx->pSvcParam->bEnableFrameSkip ? r->iVGopBitsLeft : 0;
  // With 8 pictures of 40000 bits and a debt of -15000 the new budget is 305000.
  r->iVGopBitsLeft = To32(static_cast<int64_t>(r->iVGopSize) * r->iAvgFrameBits + iDebt);
  r->iVGopWeightLeft = r->iVGopGops * 2000;
  r->iVGopFramePos = 0;
  r->iVGopGopIdx = 0;
  for (int32_t t = 0; t < r->iTemporalCount; ++t) r->pTemporalOverRc[t].iTlVGopBits = 0;
  r->iVGopSkips = 0;
}

// Forgets everything learned about the content and starts a fresh budget. iIdrCount and iVGopSize
// are left alone, so the caller sets the size beforehand.
void RcResetModels(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  const int32_t d = pCtx->uiDependencyId;
  r->iIntraModel = 0;
  r->iIntraModelMbs = 0;
  r->iIntraFrameCmplx = 0;
  for (int32_t t = 0; t < r->iTemporalCount; ++t) {
    r->pTemporalOverRc[t].iPCount = 0;
    r->pTemporalOverRc[t].iLinearCmplx = 0;
    r->pTemporalOverRc[t].iFrameCmplxMean = 0;
  }
  r->iBufferFullnessSkip = 0;
  r->aiMaxRateFullness[0] = r->aiMaxRateFullness[1] = 0;
  r->iPredFrameBits = 0;
  r->iPaddingFullness = 0;
  r->iVGopGopIdx = 0;
  // Both zeros must precede the calls below: a zero average stops the rescaling in
  // RcApplyRateAndFps, and a zero remainder leaves RcStartVGop no debt to carry over.
  r->iVGopBitsLeft = 0;
  r->iAvgFrameBits = 0;
  // Recorded here so that RcRateOrFpsChanged does not report the same settings as a change right
  // after the reset.
  r->iLastBitrate = p->sSpatialLayers[d].iSpatialBitrate;
  r->fLastFrameRate = p->asLayerState[d].fOutputFrameRate;
  if (r->pGomSad != nullptr) memset(r->pGomSad, 0, sizeof(int32_t) * static_cast<size_t>(r->iGomTotal));
  RcSetTemporalWeights(pCtx);
  RcApplyRateAndFps(pCtx);
  RcStartVGop(pCtx);
}

// Stores the new values when it reports a change, so each change is reported once and the caller
// must act on it at once.
bool RcRateOrFpsChanged(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  const int32_t d = pCtx->uiDependencyId;
  const int32_t b = p->sSpatialLayers[d].iSpatialBitrate;
  const double f = p->asLayerState[d].fOutputFrameRate;
  if (b == r->iLastBitrate && fabs(f - r->fLastFrameRate) <= 1e-6) return false;
  r->iLastBitrate = b;
  r->fLastFrameRate = f;
  return true;
}

void RcVGopStep(EncoderContext* pCtx) {
  RateControlLayer* r = Layer(pCtx);
  const int32_t n = 1 << LayerStages(pCtx, pCtx->uiDependencyId);
  if (r->iLastGopSize != n) {
    RcSetTemporalWeights(pCtx);
    RcApplyRateAndFps(pCtx);
    RcStartVGop(pCtx);
  } else if (r->iVGopGopIdx == r->iVGopGops ||
             (pCtx->eSliceType == I_SLICE && !pCtx->pSvcParam->bRCFastConverge)) {
    RcStartVGop(pCtx);
  }
  // Counted after a possible restart, which sets the index to 0. With two GOPs per period the
  // index reaches 2, and the third call starts the next period.
  ++r->iVGopGopIdx;
}

void RcTargetBits(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  STemporalRc* t = Temporal(pCtx);
  if (t == nullptr) return;
  r->iBitsState = 0;
  int32_t w = t->iTlWeight;
  if (p->abTuningSwitch[2] && (p->iUsageType == 0 || p->iUsageType == 1)) w = t->iTlWeightAlt;
  if (IsCamera(pCtx) && p->asLayerState[pCtx->uiDependencyId].iTopTemporalId == 2) {
    const int32_t pos = r->iVGopFramePos;
    if (p->abTuningSwitch[3]) {
      // The mask folds positions 5 and 7 onto 1 and 3, so in both GOPs 150 moves from the second
      // picture to the fourth and the sum stays the same.
      if ((pos & ~4) == 1) w -= 150;
      if ((pos & ~4) == 3) w += 150;
    }
    if (p->abTuningSwitch[4]) {
      // Moves 100 from the base picture of the second GOP to that of the first, again without
      // changing the sum over eight pictures.
      if (pos == 0) w += 100;
      if (pos == 4) w -= 100;
    }
  }
  if (pCtx->eSliceType == I_SLICE) {
    r->iTargetBits = To32(4 * static_cast<int64_t>(r->iAvgFrameBits));
    if (p->bRCFastConverge && r->iVGopBitsLeft < 0) r->iBitsState = 2;
  } else {
    const int64_t R = r->iVGopBitsLeft, W = r->iVGopWeightLeft;
    // In a short period the top tier aims 200 below its weight, while the full weight is still
    // deducted at the end.
    const int64_t a = r->bShortVGop && pCtx->uiTemporalId == 2 ? 200 : 0;
    int64_t iTarget = 0;
    // The picture's share of the remaining bits by remaining weight: 320000 bits, 4000 weight left
    // and a weight of 800 give 64000. When no more than its own weight is left, the picture may
    // take all that remains, or in a short period that amount less the reduction.
    if (W > w) {
      iTarget = W != 0 ? (R * (w - a) + W / 2) / W : R * (w - a);
    } else if (r->bShortVGop) {
      iTarget = w != 0 ? (R * (w - a) + w / 2) / w : -a * R;
    } else {
      iTarget = R;
    }
    // State 2 means the budget is spent and no frame skip can recover it; RcPFrameQp then raises
    // the QP by 3 instead of asking the model. The target is still clipped to the tier's range.
    if (iTarget <= 0 && p->iRCMode == RC_BITRATE_MODE && !p->bEnableFrameSkip) r->iBitsState = 2;
    r->iTargetBits = To32(Clip64(iTarget, t->iTlMinBits, t->iTlMaxBits));
  }
  // Deducts the adjusted weight, so the remaining weight matches the share just handed out.
  r->iVGopWeightLeft -= w;
}

void RcIdrQp(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  const int32_t d = pCtx->uiDependencyId;
  const int32_t w = p->sSpatialLayers[d].iVideoWidth, h = p->sSpatialLayers[d].iVideoHeight;
  const double f = p->asLayerState[d].fOutputFrameRate;
  // For 640x480 at 30 pictures per second and 1000000 bits per second this is about 0.109. The
  // area falls in class 2, two thresholds are passed, and the level is 2: first QP 28, bounds 23
  // to 35. The fixed 0.1 avoids dividing by a zero rate or size.
  const double bpp = f > 1e-6 && w != 0 && h != 0
                         ? static_cast<double>(p->sSpatialLayers[d].iSpatialBitrate) / (f * w * h)
                         : 0.1;
  const int64_t iArea = static_cast<int64_t>(w) * h;
  const int32_t iClass = iArea <= 28800 ? 0 : iArea <= 115200 ? 1 : iArea <= 460800 ? 2 : 3;
  int32_t iLevel = 0;
  for (int32_t k = 0; k < 3; ++k) iLevel += bpp > kBppThresholds[iClass][k] ? 1 : 0;
  int32_t lo = Clip(kIdrQpBounds[iLevel][0], r->iMinQp, r->iMaxQp);
  int32_t hi = Clip(kIdrQpBounds[iLevel][1], r->iMinQp, r->iMaxQp);
  int32_t q = 0;
  if (r->iIdrCount == 0) {
    q = kFirstIdrQp[iClass][iLevel];
  } else {
    if (r->iMbCount != r->iIntraModelMbs && r->iIntraModelMbs > 0) {
      // After a change of picture size the expected bits are scaled by the macroblock count.
      r->iIntraModel = r->iIntraModel * r->iMbCount / r->iIntraModelMbs;
    }
    const int32_t iRatio = Ratio(FrameComplexity(pCtx), r->iIntraFrameCmplx);
    r->iQStep = ModelQStep(iRatio, r->iIntraModel, r->iTargetBits);
    q = QStepToQp(r->iQStep);
  }
  STemporalRc* t = Temporal(pCtx);
  if (p->bRCFastConverge && t != nullptr) {
    // Fast convergence swaps the bits-per-pixel bounds for the tier's QP range. With the budget
    // overspent, QP may not fall below the average of the previous picture.
    lo = t->iTlMinQp;
    hi = t->iTlMaxQp;
    if (r->iVGopBitsLeft < 0 && q < r->iAvgQp) q = r->iAvgQp;
  }
  if (AqOn(pCtx)) {
    // Takes the average adaptive offset out of the frame QP, rounded: q = 30 with an average of
    // 1.5 gives 29.
    q = static_cast<int32_t>((q * 100 - 100 * AverageAqDelta(pCtx) + 50) / 100);
  }
  q = Clip(q, lo, hi);
  // Kept apart from iLastQp, since a tier without a model starts its first P picture from this
  // value.
  r->iIdrQp = q;
  pCtx->iGlobalQp = q;
  r->iLastQp = q;
  r->iQStep = kQStepTable[Clip(q, 0, 51)];
  const int32_t k = p->bRCFastConverge ? p->iQpFrameDiff : 3;
  r->iFrameQpMin = Clip(q - k, lo, hi);
  r->iFrameQpMax = Clip(q + k, lo, hi);
}

void RcPFrameQp(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  STemporalRc* t = Temporal(pCtx);
  if (t == nullptr) return;
  const int32_t iTid = pCtx->uiTemporalId;
  int32_t q = 0;
  int32_t iDelta = 0;
  if (t->iPCount == 0) {
    q = r->iIdrQp;
  } else {
    if (r->iBitsState == 2) {
      q = r->iLastQp + 3;
    } else if (p->bRCFastConverge && p->sSpatialLayers[0].sSliceArgument.uiSliceMode == SM_SINGLE_SLICE) {
      q = r->iLastQp;
    } else {
      const int64_t c = FrameComplexity(pCtx);
      const int32_t iRatio = Ratio(c, t->iFrameCmplxMean);
      r->iQStep = ModelQStep(iRatio, t->iLinearCmplx, r->iTargetBits);
      q = QStepToQp(r->iQStep);
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
                 "iCmplxRatio = %d,frameComplexity = %ld,iFrameCmplxMean = %ld,iQStep = %d,iLumaQp = %d",
                 iRatio, static_cast<long>(c), static_cast<long>(t->iFrameCmplxMean), r->iQStep, q);
    }
    const int32_t iSize = r->iVGopSize > 0 ? r->iVGopSize : kVGopLength;
    // The added iSize keeps the remainder from going negative: position 0 gives -1 and then 7 in a
    // period of 8.
    const int32_t iPrevPos = ((r->iVGopFramePos - 1) % iSize + iSize) % iSize;
    const int32_t iTidPrev = r->aiVGopTid[iPrevPos & 7];
    // Moves the window by the change of tier, with one extra step when entering or leaving tier 0.
    // For the tiers 0, 2, 1, 2, 0 the shifts are +3, -1, +1 and -3, which cancel over a GOP, so QP
    // does not drift.
    iDelta = iTid - iTidPrev;
    if (iTidPrev == 0 && iTid != 0) ++iDelta;
    if (iTid == 0 && iTidPrev != 0) --iDelta;
  }
  const int32_t dn = p->bRCFastConverge ? p->iQpFrameDiff : r->iFrameDeltaQpDown;
  const int32_t up = p->bRCFastConverge ? p->iQpFrameDiff : r->iFrameDeltaQpUp;
  // The window is set around the last QP and then held to the tier's range: a last QP of 28, down
  // 3, up 5 and a shift of 3 allow 28 to 36.
  r->iFrameQpMin = Clip(r->iLastQp - dn + iDelta, t->iTlMinQp, t->iTlMaxQp);
  r->iFrameQpMax = Clip(r->iLastQp + up + iDelta, t->iTlMinQp, t->iTlMaxQp);
  q = Clip(q, r->iFrameQpMin, r->iFrameQpMax);
  SCameraAnalysis* a = pCtx->pAnalysis;
  if (AqOn(pCtx) && p->imbtree != 0 && a != nullptr) {
    VpStatistics& s = a->sStatistics;
    // Pictures of the top temporal tier drop the macroblock-tree offsets and their average, so the
    // shift below is zero for them.
    if (iTid == p->iTemporalLayerNum - 1) {
      if (s.pMbtreeQp != nullptr) memset(s.pMbtreeQp, 0, sizeof(float) * static_cast<size_t>(r->iMbCount));
      s.fAverageMbtreeQp = 0.0f;
    }
    const float m = s.fAverageMbtreeQp;
    r->iFrameQpMin = Clip(static_cast<int32_t>(r->iFrameQpMin - m), t->iTlMinQp, t->iTlMaxQp);
    r->iFrameQpMax = Clip(static_cast<int32_t>(r->iFrameQpMax - m), t->iTlMinQp, t->iTlMaxQp);
    // Not clipped here; the adaptive block below runs under the same AqOn condition and clips q in
    // both of its branches.
    q = static_cast<int32_t>((q * 100 - 100 * m + 50) / 100);
  }
  if (AqOn(pCtx)) {
    const float dq = AverageAqDelta(pCtx);
    // Removing the average offset would push QP past the tier's maximum, for example 40 with an
    // average of -3 and a limit of 42. The offsets are then cleared for the whole picture and the
    // frame QP keeps its value within the window.
    if (q - dq > t->iTlMaxQp) {
      if (a != nullptr && a->sStatistics.pDeltaQp != nullptr) {
        memset(a->sStatistics.pDeltaQp, 0, sizeof(float) * static_cast<size_t>(r->iMbCount));
      }
      q = Clip(q, r->iFrameQpMin, r->iFrameQpMax);
    } else {
      // A positive average narrows the window by that amount, on both sides for camera content and
      // only at the top for screen content.
      if (IsCamera(pCtx)) r->iFrameQpMin = Clip(static_cast<int32_t>(r->iFrameQpMin + dq), t->iTlMinQp, t->iTlMaxQp);
      r->iFrameQpMax = Clip(static_cast<int32_t>(r->iFrameQpMax - dq), t->iTlMinQp, t->iTlMaxQp);
      q = static_cast<int32_t>((q * 100 - 100 * dq + 50) / 100);
      q = Clip(q, r->iFrameQpMin, r->iFrameQpMax);
    }
  }
  // Provisional: the update after coding replaces it with the measured average QP, which centres
  // the next window.
  r->iLastQp = q;
  r->iQStep = kQStepTable[Clip(q, 0, 51)];
  pCtx->iGlobalQp = q;
}

// Does more than log: it also maintains iPredFrameBits, so leaving the call out changes state.
void RcTraceFrame(EncoderContext* pCtx, int64_t iTs, int32_t iFrameBytes) {
  RateControlLayer* r = Layer(pCtx);
  // The disabled and buffer modes have an empty update that does not set iFrameDqBits, so the byte
  // count can stand in for it.
  const int32_t iBits = r->iFrameDqBits > 0 ? r->iFrameDqBits : To32(static_cast<int64_t>(iFrameBytes) * 8);
  // The first value is taken as it is; after that old and new count half each, so 40000 followed
  // by 60000 gives 50000.
  r->iPredFrameBits = r->iPredFrameBits == 0 ? iBits
                                             : static_cast<int32_t>((static_cast<double>(iBits) + r->iPredFrameBits) / 2.0);
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
             "[Rc]Layer %d: Frame timestamp = %lld, Frame type = %d, encoding_qp = %d, average qp = %d, max qp = %d, "
             "min qp = %d, index = %d, iTid = %d, used = %d, bitsperframe = %d, target = %d, remainingbits = %d, "
             "skipbuffersize = %d",
             pCtx->uiDependencyId, static_cast<long long>(iTs), pCtx->eSliceType, pCtx->iGlobalQp, r->iAvgQp,
             r->iFrameQpMax, r->iFrameQpMin, pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId].iCodingCounter,
             pCtx->uiTemporalId, iBits, r->iAvgFrameBits, r->iTargetBits, r->iVGopBitsLeft, r->iBufferSizeSkip);
}

}  // namespace h264enc
