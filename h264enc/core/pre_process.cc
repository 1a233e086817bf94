#include "h264enc/core/pre_process.h"

#include <new>
#include <string.h>

#include "h264enc/core/camera_analysis.h"
#include "h264enc/core/encoder_context.h"

namespace h264enc {

namespace {

// The ring slot of a camera picture's analysis reference, by decomposition stages and coding
// position in the group.
constexpr uint8_t kRefTemporalIndex[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 1, 0, 0, 0, 0},
    {0, 0, 0, 2, 0, 1, 1, 2},
};

bool IsScreen(const SKestSvcCodingParam* p) { return p->iUsageType == USAGE_SCREEN_REALTIME; }

// Camera content with the pre-processing memory option keeps one picture per layer.
bool SingleSourcePicture(const SKestSvcCodingParam* p) {
  return p->bEnablePreMemOpt && p->iUsageType == USAGE_CAMERA_REALTIME;
}

int32_t LayerCount(const SKestSvcCodingParam* p) {
  return p->iSpatialLayerNum < 1 ? 1 : (p->iSpatialLayerNum > kPreProcessLayers ? kPreProcessLayers : p->iSpatialLayerNum);
}

void ResetLastPictures(PreProcess* v, const SKestSvcCodingParam* p) {
  memset(v->lastPictures, 0, sizeof(v->lastPictures));
  if (IsScreen(p)) return;
  for (int32_t d = 0; d < LayerCount(p); ++d) {
    const int32_t i = v->layersInTemporal[d] - 2;
    v->lastPictures[d][0] = i >= 0 && i < v->pictureCount[d] ? v->sourcePictures[d][i] : nullptr;
  }
}

}  // namespace

PreProcess::~PreProcess() {
  if (scaledPicture != nullptr && encoderContext != nullptr && encoderContext->pMemory != nullptr) {
    FreeEncPicture(encoderContext->pMemory, &scaledPicture);
  }
  delete vpInterface;
  vpInterface = nullptr;
}

SPicture* PreProcessCamera::GetLayerSourcePicture(int32_t d) {
  if (d < 0 || d >= kPreProcessLayers) return nullptr;
  if (SingleSourcePicture(encoderContext->pSvcParam)) return sourcePictures[d][0];
  const int32_t i = layersInTemporal[d] - 1;
  return i >= 0 ? sourcePictures[d][i] : nullptr;
}

int32_t PreProcessCamera::SceneChangeDetect(SPicture* pCur, SPicture* pRef) {
  if (vpInterface == nullptr || pCur == nullptr || pRef == nullptr) return 0;
  VpPixelMap sCur = {}, sRef = {};
  sCur.pPixel[0] = pCur->pPlane[0];
  sCur.iStride[0] = pCur->iStride[0];
  sRef.pPixel[0] = pRef->pPlane[0];
  sRef.iStride[0] = pRef->iStride[0];
  for (VpPixelMap* m : {&sCur, &sRef}) {
    m->iSizeInBits = 8;
    m->eFormat = kVpFormatI420;
  }
  sCur.iWidth = pCur->iWidthPixels;
  sCur.iHeight = pCur->iHeightPixels;
  sRef.iWidth = pRef->iWidthPixels;
  sRef.iHeight = pRef->iHeightPixels;
  VpSceneChangeResult r = {};
  vpInterface->SetParam(kVpSceneChangeCamera, &r);
  if (vpInterface->Process(kVpSceneChangeCamera, &sCur, &sRef) != kVpSuccess) return 0;
  vpInterface->GetParam(kVpSceneChangeCamera, &r);
  return r.eSceneChangeIdc;
}

SPicture* PreProcessScreen::GetLayerSourcePicture(int32_t d) {
  return d >= 0 && d < kPreProcessLayers ? sourcePictures[d][0] : nullptr;
}

int32_t PreProcessScreen::SceneChangeDetect(SPicture*, SPicture*) { return 0; }

PreProcess* NewPreProcess(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return nullptr;
  if (IsScreen(pCtx->pSvcParam)) return new (std::nothrow) PreProcessScreen(pCtx);
  return new (std::nothrow) PreProcessCamera(pCtx);
}

int32_t AllocSrcPictures(EncoderContext* pCtx, const SKestSvcCodingParam* p) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || p == nullptr || pCtx->pMemory == nullptr) return 1;
  for (int32_t d = 0; d < LayerCount(p); ++d) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO2, "bEnableMemRed=%d, bEnablePreMemOpt=%d", p->bEnableMemRed ? 1 : 0,
               p->bEnablePreMemOpt ? 1 : 0);
    const int32_t iTop = p->asLayerState[d].iTopTemporalId;
    int32_t W = (iTop > 1 ? iTop : 1) + 1;
    if (!p->bEnableMemRed) ++W;
    int32_t n = W + (p->iLTRRefNum > 0 ? p->iLTRRefNum : 0);
    if (p->bEnablePreMemOpt) n = IsScreen(p) ? W : 1;
    if (n > kPreProcessSlots) n = kPreProcessSlots;
    // The coded size: the input is padded out to whole macroblocks.
    const int32_t w = (p->sSpatialLayers[d].iVideoWidth + 15) & ~15;
    const int32_t h = (p->sSpatialLayers[d].iVideoHeight + 15) & ~15;
    for (int32_t i = 0; i < n; ++i) {
      v->sourcePictures[d][i] = AllocEncPicture(pCtx->pMemory, w, h, false, 0, false);
      if (v->sourcePictures[d][i] == nullptr) {
        v->pictureCount[d] = static_cast<uint8_t>(i);
        return 1;
      }
    }
    v->pictureCount[d] = static_cast<uint8_t>(n);
    v->layersInTemporal[d] = static_cast<uint8_t>(IsScreen(p) ? 1 : W);
    v->abRefCoded[d] = false;
  }
  ResetLastPictures(v, p);
  return 0;
}

void FreeSrcPictures(EncoderContext* pCtx) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr) return;
  for (int32_t d = 0; d < kPreProcessLayers; ++d) {
    for (int32_t i = 0; i < v->pictureCount[d]; ++i) {
      if (v->sourcePictures[d][i] != nullptr) FreeEncPicture(pCtx->pMemory, &v->sourcePictures[d][i]);
    }
    v->pictureCount[d] = 0;
    v->layersInTemporal[d] = 0;
    v->abRefCoded[d] = false;
  }
  memset(v->lastPictures, 0, sizeof(v->lastPictures));
}

bool PreProcessFramework(EncoderContext* pCtx) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr) return false;
  if (v->initDone) return v->vpInterface != nullptr;
  // The context's feature word, so that a caller's mask of the processor features reaches the
  // strategies as it reaches the routine table.
  v->vpInterface = new (std::nothrow) VpFramework(pCtx->uiCpuFeatures);
  if (v->vpInterface == nullptr) return false;
  v->availableRefCount = pCtx->pSvcParam->iNumRefFrame;
  v->initDone = true;
  return true;
}

void PreprocessAnalyzeLayer(EncoderContext* pCtx, int32_t d) {
  // The analysis state and source picture selected are those of the context's current layer.
  if (pCtx == nullptr || d != pCtx->uiDependencyId) return;
  CameraAnalyzeLayer(pCtx, pCtx->eSliceType == I_SLICE);
}

void PreprocessComplexityAnalysis(EncoderContext* pCtx, SPicture* pCur, const SPicture* pRef, int32_t d,
                                  bool bBackground) {
  if (pCtx == nullptr || d != pCtx->uiDependencyId) return;
  CameraComplexityAnalysis(pCtx, pCur, pRef, bBackground);
}

SPicture** LayerSourceSlot(EncoderContext* pCtx, int32_t d) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || d < 0 || d >= kPreProcessLayers) return nullptr;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const int32_t i = IsScreen(p) || SingleSourcePicture(p) ? 0 : v->layersInTemporal[d] - 1;
  return i >= 0 && i < v->pictureCount[d] ? &v->sourcePictures[d][i] : nullptr;
}

SPicture* CameraAnalysisReference(EncoderContext* pCtx, int32_t d) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || d < 0 || d >= kPreProcessLayers || !v->abRefCoded[d]) return nullptr;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (IsScreen(p) || SingleSourcePicture(p)) return nullptr;
  const SLayerCodingState& s = p->asLayerState[d];
  const int32_t iStages = s.iLayerStages < 0 ? 0 : (s.iLayerStages > 3 ? 3 : s.iLayerStages);
  const int32_t iPos = p->uiGopSize > 0 ? static_cast<int32_t>(static_cast<uint32_t>(s.iCodingCounter) % p->uiGopSize) : 0;
  const int32_t R = kRefTemporalIndex[iStages][iPos & 7];
  return R < v->pictureCount[d] ? v->sourcePictures[d][R] : nullptr;
}

int32_t UpdateSrcPicList(EncoderContext* pCtx, const SKestSvcCodingParam* p, int32_t t, int32_t d) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || p == nullptr || IsScreen(p) || d < 0 || d >= kPreProcessLayers) return 0;
  SPicture* pTmp = v->lastPictures[d][0];
  v->lastPictures[d][0] = v->lastPictures[d][1];
  v->lastPictures[d][1] = pTmp;
  const int32_t P = v->layersInTemporal[d] - 1;
  if (t < P || p->asLayerState[d].iLayerStages == 0) {
    if (P > 4 || t > 3 || t < 0 || P >= v->pictureCount[d]) {
      ResetLastPictures(v, p);
      return 1;
    }
    SPicture* pCur = v->sourcePictures[d][P];
    if (pCur != nullptr) pCur->iPictureType = pCtx->eSliceType;  // read by the analysis against it
    v->sourcePictures[d][P] = v->sourcePictures[d][t];
    v->sourcePictures[d][t] = pCur;
  }
  v->abRefCoded[d] = true;
  return 0;
}

}  // namespace h264enc
