/*
 * Analyses the source picture for scene changes, block statistics, background flags, quantiser
 * offsets and GOM complexity. Results land in pVaa, the SCameraAnalysis record and the rate
 * control layer. EnsureCameraAnalysis must create the record first, or CameraAnalyzeLayer and
 * CameraComplexityAnalysis do nothing. CameraAnalyzeLayer gathers the block statistics and sets
 * bStatisticsValid, and CameraComplexityAnalysis goes on from them. The framework steps share one
 * pattern: set the parameters, process, and read them back on success.
 */
#include "h264enc/core/camera_analysis.h"

#include <new>
#include <string.h>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/pre_process.h"

namespace h264enc {

namespace {

// Borrows the plane pointers without copying samples, so the map is valid only as long as the
// picture's planes are. With bLumaOnly the chroma pointers stay null although the format still
// says I420.
VpPixelMap PictureMap(const SPicture* p, bool bLumaOnly) {
  VpPixelMap m = {};
  m.pPixel[0] = p->pPlane[0];
  m.iStride[0] = p->iStride[0];
  if (!bLumaOnly) {
    for (int32_t k = 1; k < 3; ++k) {
      m.pPixel[k] = p->pPlane[k];
      m.iStride[k] = p->iStride[k];
    }
  }
  m.iSizeInBits = 8;
  m.iWidth = p->iWidthPixels;
  m.iHeight = p->iHeightPixels;
  m.eFormat = kVpFormatI420;
  return m;
}

bool IsCamera(const EncoderContext* pCtx) { return pCtx->pSvcParam->iUsageType != USAGE_SCREEN_REALTIME; }

VpFramework* Framework(const EncoderContext* pCtx) {
  return pCtx->pVpp != nullptr ? pCtx->pVpp->vpInterface : nullptr;
}

// A null picture gives false, so this also serves as the null test for references.
bool SameSize(const SPicture* a, const SPicture* b) {
  return a != nullptr && b != nullptr && a->iWidthPixels == b->iWidthPixels && a->iHeightPixels == b->iHeightPixels;
}

// The statistics record over the context's analysis arrays, with the tuning values of this run.
void BindStatistics(EncoderContext* pCtx, VpStatistics* s) {
  // Copies pointers, not arrays, so the record shares pVaa's data. CameraAnalyzeLayer binds again
  // on its runs, which picks up changed pointers and settings.
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const SVaaFrameInfo* v = pCtx->pVaa;
  s->pSad8x8 = v->sVaaCalcInfo.pSad8x8;
  s->pIntraSad16x16 = v->sVaaCalcInfo.pIntraSad16x16;
  s->pIntraSad8x8 = v->sVaaCalcInfo.pIntraSad8x8;
  s->pSsd16x16 = v->sVaaCalcInfo.pSsd16x16;
  s->pSum16x16 = v->sVaaCalcInfo.pSum16x16;
  s->pSumOfSquare16x16 = v->sVaaCalcInfo.pSumOfSquare16x16;
  s->pSumOfDiff8x8 = v->sVaaCalcInfo.pSumOfDiff8x8;
  s->pMad8x8 = v->sVaaCalcInfo.pMad8x8;
  s->pMbtreeQp = v->sAdaptiveQuantParam.pMbtreeQp;
  s->pLambdaFactor = v->sAdaptiveQuantParam.pLambdaFactor;
  s->pDeltaQp = v->sAdaptiveQuantParam.pDeltaQp;
  s->fMbtreeStrength = IsCamera(pCtx) ? p->fMbtreeStrength : 0.2f;
  s->iMbtreeRange = p->iMbtreeRange;
  // Intra costs need the adaptive-quantisation arrays they feed.
  s->imbtree = s->pMbtreeQp != nullptr ? p->imbtree : 0;
}

}  // namespace

bool EnsureCameraAnalysis(EncoderContext* pCtx) {
  // An existing record is kept as it is, so iGomCapacity stays at the size of the layer that was
  // current when the record was made.
  if (pCtx->pAnalysis != nullptr) return true;
  if (pCtx->pMemory == nullptr || pCtx->pVaa == nullptr || pCtx->pKestSvcRc == nullptr) return false;
  void* pBlock = pCtx->pMemory->AllocZeroed(static_cast<int32_t>(sizeof(SCameraAnalysis)), "pCameraAnalysis");
  if (pBlock == nullptr) return false;
  SCameraAnalysis* a = new (pBlock) SCameraAnalysis();
  const int32_t G = pCtx->pKestSvcRc[pCtx->uiDependencyId].iGomTotal > 0 ? pCtx->pKestSvcRc[pCtx->uiDependencyId].iGomTotal : 1;
  a->pGomForeground = static_cast<int32_t*>(pCtx->pMemory->AllocZeroed(4 * G, "pGomForegroundBlockNum"));
  a->iGomCapacity = G;
  // Attached before the test below, because FreeCameraAnalysis finds the half-built record through
  // pAnalysis.
  pCtx->pAnalysis = a;
  if (a->pGomForeground == nullptr) {
    FreeCameraAnalysis(pCtx);
    return false;
  }
  BindStatistics(pCtx, &a->sStatistics);
  return true;
}

void FreeCameraAnalysis(EncoderContext* pCtx) {
  SCameraAnalysis* a = pCtx->pAnalysis;
  if (a == nullptr) return;
  if (a->pGomForeground != nullptr) pCtx->pMemory->Free(a->pGomForeground, "pGomForegroundBlockNum");
  // Placement new built the record in memory from pMemory, so the destructor is called by hand
  // before the block goes back. pGomForeground is freed earlier, as its pointer lives in the
  // record.
  a->~SCameraAnalysis();
  pCtx->pMemory->Free(a, "pCameraAnalysis");
  pCtx->pAnalysis = nullptr;
}

void CameraSceneChangeDetect(EncoderContext* pCtx) {
  SVaaFrameInfo* a = pCtx->pVaa;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (a == nullptr) return;
  // Cleared before the early returns below, so a picture that is not tested does not keep the
  // previous verdict.
  a->bSceneChangeFlag = false;
  a->iSceneChangeIdc = 0;
  const SLayerCodingState& sState = p->asLayerState[pCtx->uiDependencyId];
  if (!IsCamera(pCtx) || sState.bEncCurFrmAsIdrFlag) return;
  // With uiGopSize 4 the pictures at coding counters 0, 4 and 8 are tested and those between are
  // not. The zero test comes first to avoid dividing by zero.
  if (p->uiGopSize == 0 || sState.iCodingCounter % static_cast<int32_t>(p->uiGopSize) != 0) return;
  PreProcess* v = pCtx->pVpp;
  const int32_t d = pCtx->uiDependencyId;
  if (v == nullptr || CameraAnalysisReference(pCtx, d) == nullptr) return;
  // The previous picture, unless the ring kept it nowhere (a top temporal layer's picture is
  // overwritten by the next input): then the picture this one is predicted from.
  SPicture* pRef = v->lastPictures[d][0];
  if (pRef == nullptr || pRef == pCtx->pSrcPic) pRef = CameraAnalysisReference(pCtx, d);
  if (pCtx->pSrcPic == nullptr || pRef == pCtx->pSrcPic || !SameSize(pRef, pCtx->pSrcPic)) return;
  a->iSceneChangeIdc = v->SceneChangeDetect(pCtx->pSrcPic, pRef);
  a->bSceneChangeFlag = a->iSceneChangeIdc == 2;
}

void CameraAnalyzeLayer(EncoderContext* pCtx, bool bIdr) {
  SCameraAnalysis* a = pCtx->pAnalysis;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (a == nullptr || pCtx->pSrcPic == nullptr) return;
  // Cleared before the work starts, so that CameraComplexityAnalysis stays idle when this run
  // yields no statistics.
  a->bStatisticsValid = false;
  const bool bAq = p->bEnableAdaptiveQuant && a->sStatistics.pDeltaQp != nullptr;
  const bool bBgdCalc = p->bEnableBackgroundDetection && !bIdr && a->sStatistics.pMad8x8 != nullptr;
  // Also set on IDR pictures with iRCMode above 0; CameraComplexityAnalysis selects
  // kVpComplexityGomVar for slices other than P in the bitrate and timestamp modes.
  const bool bVar = bAq || (bIdr && p->iRCMode > 0);
  VpFramework* pVp = Framework(pCtx);
  if (pVp == nullptr) return;
  // Before any picture is coded the picture stands in for its own reference; screen content is
  // analysed against the kept source picture chosen for it.
  const SPicture* pRef = CameraAnalysisReference(pCtx, pCtx->uiDependencyId);
  const SVaaFrameInfo* pVaa = pCtx->pVaa;
  if (!IsCamera(pCtx) && pVaa->bBestRefChosen && pCtx->pVpp != nullptr) {
    // A scene long-term picture is analysed against the scene reference chosen for it.
    const bool bScene = pCtx->bCurFrameMarkedAsSceneLtr && pVaa->sBestLongRef.pPic != nullptr;
    const int32_t iSlot = bScene ? pVaa->sBestLongRef.iSlot : pVaa->sBestShortRef.iSlot;
    // Slot 0 or one out of range means no reference; the null then fails SameSize and the picture
    // is compared with itself.
    pRef = iSlot > 0 && iSlot < pCtx->pVpp->pictureCount[0] ? pCtx->pVpp->sourcePictures[0][iSlot] : nullptr;
  }
  if (!SameSize(pRef, pCtx->pSrcPic)) pRef = pCtx->pSrcPic;
  const bool bRefIntra = pRef != pCtx->pSrcPic && pRef->iPictureType == I_SLICE;
  const VpPixelMap sCur = PictureMap(pCtx->pSrcPic, false);
  const VpPixelMap sRef = PictureMap(pRef, false);
  BindStatistics(pCtx, &a->sStatistics);
  // Statistics are skipped in one case alone: background detection and adaptive quantisation both
  // off and bMdLocalSad on.
  if (!(!p->bEnableBackgroundDetection && !p->bEnableAdaptiveQuant && p->bMdLocalSad)) {
    VpBlockStatisticsParam sParam = {bVar ? 1 : 0, bBgdCalc ? 1 : 0, bAq ? 1 : 0, 0, &a->sStatistics};
    pVp->SetParam(kVpBlockStatistics, &sParam);
    a->bStatisticsValid = pVp->Process(kVpBlockStatistics, &sCur, &sRef) == kVpSuccess;
    if (a->bStatisticsValid) pVp->GetParam(kVpBlockStatistics, &sParam);
  }
  int8_t* pMap = reinterpret_cast<int8_t*>(pCtx->pVaa->pVaaBackgroundMbFlag);
  if (p->bEnableBackgroundDetection && pMap != nullptr) {
    if (bBgdCalc && !bRefIntra && a->bStatisticsValid) {
      VpBackgroundParam sBgd = {pMap, &a->sStatistics};
      pVp->SetParam(kVpBackgroundDetection, &sBgd);
      if (pVp->Process(kVpBackgroundDetection, &sCur, &sRef) == kVpSuccess) pVp->GetParam(kVpBackgroundDetection, &sBgd);
    } else {
      // On an IDR picture, against an I-slice reference or without valid statistics the map is
      // cleared, so flags of an earlier picture do not linger. It has one byte per macroblock,
      // rounded up: 1920x1080 gives 120 * 68 = 8160.
      memset(pMap, 0, static_cast<size_t>((sCur.iWidth + 15) / 16) * ((sCur.iHeight + 15) / 16));
    }
  }
  if (bAq && a->bStatisticsValid) {
    VpAdaptiveQuantParam sAq = {};
    sAq.pStatistics = &a->sStatistics;
    sAq.pMotionTextureUnit = pCtx->pVaa->sAdaptiveQuantParam.pMotionTextureUnit;
    sAq.fAverageQuantFactor = 0.0f;
    pVp->SetParam(kVpAdaptiveQuant, &sAq);
    if (pVp->Process(kVpAdaptiveQuant, &sCur, nullptr) == kVpSuccess) {
      pVp->GetParam(kVpAdaptiveQuant, &sAq);
      a->fAverageAqDelta = sAq.fAverageQuantFactor;
    }
  }
}

// Chooses the measure by rate control mode and slice type: frame SAD for P slices in quality mode;
// in the bitrate and timestamp modes GOM SAD for P slices and kVpComplexityGomVar for the rest.
// Other combinations return with the results untouched.
void CameraComplexityAnalysis(EncoderContext* pCtx, SPicture* pCur, const SPicture* pRef, bool bBackground) {
  SCameraAnalysis* a = pCtx->pAnalysis;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (a == nullptr || pCur == nullptr || !IsCamera(pCtx) || p->bMdLocalSad || !a->bStatisticsValid) return;
  RateControlLayer* r = &pCtx->pKestSvcRc[pCtx->uiDependencyId];
  const bool bP = pCtx->eSliceType == P_SLICE;
  int32_t iMode = 0;
  if (p->iRCMode == RC_QUALITY_MODE && bP) {
    iMode = kVpComplexityFrameSad;
  } else if ((p->iRCMode == RC_BITRATE_MODE || p->iRCMode == RC_TIMESTAMP_MODE) && bP) {
    iMode = kVpComplexityGomSad;
  } else if ((p->iRCMode == RC_BITRATE_MODE || p->iRCMode == RC_TIMESTAMP_MODE) && !bP) {
    iMode = kVpComplexityGomVar;
  } else {
    return;
  }
  // pGomForeground was sized when the record was made; a layer with more GOMs would overrun it in
  // the memset below.
  if (r->pGomSad == nullptr || a->iGomCapacity < r->iGomTotal) return;
  VpComplexityParam c = {};
  c.iComplexityAnalysisMode = iMode;
  c.iCalcBgd = bBackground ? 1 : 0;
  c.iMbNumInGom = r->iGomMbs;
  c.pGomComplexity = r->pGomSad;
  c.pGomForegroundBlockNum = a->pGomForeground;
  c.pBackgroundMbFlag = reinterpret_cast<const int8_t*>(pCtx->pVaa->pVaaBackgroundMbFlag);
  c.pRefMbType = pRef != nullptr ? pRef->uiRefMbType : nullptr;
  c.pStatistics = &a->sStatistics;
  memset(a->pGomForeground, 0, sizeof(int32_t) * static_cast<size_t>(r->iGomTotal));
  if (iMode != kVpComplexityFrameSad) memset(r->pGomSad, 0, sizeof(int32_t) * static_cast<size_t>(r->iGomTotal));
  VpFramework* pVp = Framework(pCtx);
  if (pVp == nullptr) return;
  const VpPixelMap sCur = PictureMap(pCur, true);
  pVp->SetParam(kVpComplexityCamera, &c);
  if (pVp->Process(kVpComplexityCamera, &sCur, nullptr) != kVpSuccess) return;
  pVp->GetParam(kVpComplexityCamera, &c);
  // Reached on success alone, so a failed run leaves the earlier complexity in place.
  a->iFrameComplexity = c.iFrameComplexity;
}

}  // namespace h264enc
