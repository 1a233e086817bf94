/*
 * Connects the coding of a picture to rate control through the hooks in pFuncList. RcFrameBegin
 * selects the layer and reaches the skip and scene-change verdicts. RcLayerBegin then prepares the
 * picture and may install the slice callbacks, which pass macroblock figures to the record of
 * their coder slot. RcLayerEnd feeds the coded size back and reports padding, which
 * RcPaddingWritten settles. Most steps find their state in pKestSvcRc by uiDependencyId, so that
 * field must keep naming the layer being coded.
 */
#include "h264enc/core/frame_rate_control.h"

#include "h264enc/analysis/motion_search.h"
#include "h264enc/core/camera_analysis.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/pre_process.h"
#include "h264enc/core/rate_control.h"
#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

namespace {

// The array is tested first because the second test indexes it with the selected layer.
bool RcRuns(const EncoderContext* pCtx) {
  return pCtx->pKestSvcRc != nullptr && pCtx->pKestSvcRc[pCtx->uiDependencyId].pTemporalOverRc != nullptr;
}

static_assert(kRcSliceRecords == kSliceCoderSlots, "a slice record for every coder slot");

SRcSlice* SliceRecord(EncoderContext* pCtx, int32_t iSlot) {
  return &pCtx->pKestSvcRc[pCtx->uiDependencyId].asSlice[iSlot];
}

void SliceStart(void* pOpaque, int32_t iSlot, int32_t iFirstMb, int32_t iMbCount) {
  EncoderContext* pCtx = static_cast<EncoderContext*>(pOpaque);
  RcSliceStart(pCtx, SliceRecord(pCtx, iSlot), iFirstMb, iMbCount);
}

// iGlobalQp seeds the result and RcMbStart may replace it through the pointer. The running QP is
// stored first so that the hook finds it in the record.
int32_t MbStart(void* pOpaque, int32_t iSlot, int32_t iMbXY, int32_t iBitPos, int32_t iRunningQp) {
  EncoderContext* pCtx = static_cast<EncoderContext*>(pOpaque);
  SRcSlice* s = SliceRecord(pCtx, iSlot);
  s->iRunningQp = iRunningQp;
  int32_t q = pCtx->iGlobalQp;
  pCtx->pFuncList->RcMbStart[0](pCtx, s, iMbXY, iBitPos, &q, nullptr);
  return q;
}

// pMv must hold 16 vectors for intra macroblocks too, since they are copied whatever bInter says.
void MbEnd(void* pOpaque, int32_t iSlot, int32_t iMbXY, int32_t iBits, int32_t iCost, int32_t iQp, bool bInter,
           const Mv16* pMv) {
  EncoderContext* pCtx = static_cast<EncoderContext*>(pOpaque);
  SRcSlice* s = SliceRecord(pCtx, iSlot);
  pCtx->pFuncList->RcMbEnd[0](pCtx, s, iMbXY, iBits, iCost, iQp);
  int16_t aiMv[16][2];
  for (int32_t i = 0; i < 16; ++i) {
    aiMv[i][0] = pMv[i].iX;
    aiMv[i][1] = pMv[i].iY;
  }
  // A block whose whole-sample vector is zero reads the co-located reference block.
  const bool bZero = (pMv[0].iX >> 2) == 0 && (pMv[0].iY >> 2) == 0;
  // Only the first vector decides bZero: components 0 to 3 shift down to 0, while 4 becomes 1 and
  // counts as motion.
  RcMbStatistics(pCtx, s, bInter, bZero, aiMv);
}

}  // namespace

void RcFrameBegin(EncoderContext* pCtx, int64_t iTs, bool bIdrPeriodFlag, int32_t iSpatialCount, int32_t iDid,
                  bool bWindow, bool* pSkip, bool* pSceneChange) {
  *pSkip = false;
  *pSceneChange = false;
  // Set before the calls below, because RcRuns looks up its layer through this field.
  pCtx->uiDependencyId = static_cast<uint8_t>(iDid);
  if (!EnsureCameraAnalysis(pCtx)) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "RcFrameBegin(), the analysis state cannot be allocated");
  }
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const SKestFuncPtrList& f = *pCtx->pFuncList;
  if (bWindow && RcRuns(pCtx) && f.RcMaxRateWindowUpdate[0] != nullptr) f.RcMaxRateWindowUpdate[0](pCtx, iSpatialCount, iTs);
  // The verdict pre-processing reached as the picture was taken in.
  const SVaaFrameInfo* a = pCtx->pVaa;
  // Outside screen content the verdict is held back until iInputCounter reaches twice iVGopSize:
  // with a size of 8, counts 0 to 15 report no change. ForceCodingIDR zeroes that counter, so the
  // wait then starts again.
  if (a != nullptr && p->bEnableSceneChangeDetect && !bIdrPeriodFlag &&
      (p->iUsageType == USAGE_SCREEN_REALTIME ||
       p->asLayerState[iDid].iInputCounter >= 2 * pCtx->pKestSvcRc[iDid].iVGopSize)) {
    *pSceneChange = a->bSceneChangeFlag;
  }
  if (RcRuns(pCtx)) *pSkip = RcFrameSkipCheck(pCtx, iTs, iSpatialCount, iDid);
}

void RcFrameSkipped(EncoderContext* pCtx, int64_t iTs, int32_t iDid) {
  const SKestFuncPtrList& f = *pCtx->pFuncList;
  if (f.RcSkipBufferUpdate[0] != nullptr) f.RcSkipBufferUpdate[0](pCtx, iDid);
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
             "[Rc] Frame timestamp = %lld, iDid = %d,skip one frame due to target_br, continual skipped %d frames",
             static_cast<long long>(iTs), iDid, pCtx->pKestSvcRc[iDid].iContinualSkipFrames);
}

void RcLayerBegin(EncoderContext* pCtx, bool bIdr, const SPicture* pRef, int64_t iTs, int32_t iHint,
                  MbRateControl* pRc) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  pRc->pOpaque = pCtx;
  // Cleared ahead of the early return, so no callback from an earlier picture survives when rate
  // control is off.
  pRc->pfSliceStart = nullptr;
  pRc->pfMbStart = nullptr;
  pRc->pfMbEnd = nullptr;
  const int32_t d = pCtx->uiDependencyId;
  // With one source picture the analysis reads the reference list, so it waits for it.
  if (p->bEnablePreMemOpt && p->iUsageType == USAGE_CAMERA_REALTIME) PreprocessAnalyzeLayer(pCtx, d);
  if (p->iRCMode == RC_DISABLED_MODE || !RcRuns(pCtx)) return;
  PreprocessComplexityAnalysis(pCtx, pCtx->pSrcPic, bIdr ? nullptr : pRef, d, !bIdr && p->bEnableBackgroundDetection);
  const SKestFuncPtrList& f = *pCtx->pFuncList;
  f.RcPicInit[0](pCtx, iTs, iHint);
  RateControlLayer* r = &pCtx->pKestSvcRc[pCtx->uiDependencyId];
  // Read after RcPicInit, so a change the hook makes to the flag already counts for this picture.
  if (r->bGomQpAllowed && f.RcMbStart[0] != nullptr) {
    pRc->pfSliceStart = SliceStart;
    pRc->pfMbStart = MbStart;
    pRc->pfMbEnd = MbEnd;
  }
}

int32_t RcLayerEnd(EncoderContext* pCtx, SPicture* pRec, int32_t iLayerBytes, int64_t iTs, int32_t iFrameBytes) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  int32_t iPadding = 0;
  if (pRec != nullptr && pRec->uiRefMbType != nullptr && pCtx->pDbMbs != nullptr) {
    // Whether a macroblock is intra (any of the three lowest bits) or P-skip (0x100).
    for (int32_t m = 0; m < pCtx->iDbMbCount; ++m) pRec->uiRefMbType[m] = pCtx->pDbMbs[m].uiKind == kDbIntra ? 1u : (pCtx->pDbMbs[m].uiKind == kDbSkip ? 0x100u : 0u);
  }
  if (p->iRCMode != RC_DISABLED_MODE && RcRuns(pCtx)) {
    // The update runs before the padding is read, so the result reflects this picture's bytes. The
    // amount stays in the layer until RcPaddingWritten is called.
    pCtx->pFuncList->RcPicUpdate[0](pCtx, iLayerBytes);
    RcTraceFrame(pCtx, iTs, iFrameBytes);
    const RateControlLayer* r = &pCtx->pKestSvcRc[pCtx->uiDependencyId];
    if (p->iPaddingFlag != 0 && r->iPaddingAmount > 0) iPadding = r->iPaddingAmount;
  }
  return iPadding;
}

// Moves the debt into the total: 120 owed on a total of 300 leaves 0 and 420, and a repeated call
// adds nothing.
void RcPaddingWritten(EncoderContext* pCtx) {
  RateControlLayer* r = &pCtx->pKestSvcRc[pCtx->uiDependencyId];
  r->iPaddingTotal += r->iPaddingAmount;
  r->iPaddingAmount = 0;
}

int32_t RcAverageQp(const EncoderContext* pCtx) {
  if (pCtx->pSvcParam->iRCMode == RC_DISABLED_MODE || pCtx->pKestSvcRc == nullptr) return pCtx->iGlobalQp;
  return pCtx->pKestSvcRc[pCtx->uiDependencyId].iAvgQp;
}

}  // namespace h264enc
