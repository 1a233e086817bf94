#include "h264enc/core/resolution_change.h"

#include <new>
#include <string.h>

#include "h264enc/core/pre_process.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/param_validation.h"
#include "h264enc/core/slice_threading.h"
#include "h264enc/core/source_scaling.h"

namespace h264enc {

namespace {

void CopyPlanes(SPicture* pDst, const SPicture* pSrc, int32_t iW, int32_t iH) {
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t w = k == 0 ? iW : iW / 2, h = k == 0 ? iH : iH / 2;
    for (int32_t y = 0; y < h; ++y) {
      memcpy(pDst->pPlane[k] + static_cast<intptr_t>(y) * pDst->iStride[k],
             pSrc->pPlane[k] + static_cast<intptr_t>(y) * pSrc->iStride[k], static_cast<size_t>(w));
    }
  }
}

bool HasConfirmedLtr(const SRefList* pList) {
  // Screen long-term lists are held by index and may have gaps.
  for (int32_t i = 0; pList != nullptr && i < MAX_REF_PIC_COUNT; ++i) {
    if (pList->apLongRefs[i] != nullptr && pList->apLongRefs[i]->uiRecieveConfirmed == 1) return true;
  }
  return false;
}

// Gives pPic the buffers of pNew (its own go to pNew); the reference bookkeeping stays.
void SwapBuffers(SPicture* pPic, SPicture* pNew) {
  SPicture sOld = *pPic;
  pPic->pBuffer = pNew->pBuffer;
  memcpy(pPic->pPlane, pNew->pPlane, sizeof(pPic->pPlane));
  memcpy(pPic->pSubPelPlane, pNew->pSubPelPlane, sizeof(pPic->pSubPelPlane));
  pPic->pSubPelBuf = pNew->pSubPelBuf;
  memcpy(pPic->iStride, pNew->iStride, sizeof(pPic->iStride));
  pPic->iWidthPixels = pNew->iWidthPixels;
  pPic->iHeightPixels = pNew->iHeightPixels;
  pPic->uiRefMbType = pNew->uiRefMbType;
  pPic->pRefMbQp = pNew->pRefMbQp;
  pPic->pMbSkipSad = pNew->pMbSkipSad;
  pPic->sMvList = pNew->sMvList;
  pPic->pScreenBlockFeatureStorage = pNew->pScreenBlockFeatureStorage;
  pPic->bSubPelReady = false;
  pNew->pBuffer = sOld.pBuffer;
  memcpy(pNew->pPlane, sOld.pPlane, sizeof(pNew->pPlane));
  memcpy(pNew->pSubPelPlane, sOld.pSubPelPlane, sizeof(pNew->pSubPelPlane));
  pNew->pSubPelBuf = sOld.pSubPelBuf;
  memcpy(pNew->iStride, sOld.iStride, sizeof(pNew->iStride));
  pNew->iWidthPixels = sOld.iWidthPixels;
  pNew->iHeightPixels = sOld.iHeightPixels;
  pNew->uiRefMbType = sOld.uiRefMbType;
  pNew->pRefMbQp = sOld.pRefMbQp;
  pNew->pMbSkipSad = sOld.pMbSkipSad;
  pNew->sMvList = sOld.sMvList;
  pNew->pScreenBlockFeatureStorage = sOld.pScreenBlockFeatureStorage;
}

// The slicing and thread count a new encoder of W16 x H16 would get from what was asked for;
// false when that size cannot be sliced so.
bool FitSlicing(EncoderContext* pCtx, int32_t W16, int32_t H16, SKestSvcCodingParam* pFit) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  *pFit = *p;
  SSpatialLayerParam& sLayer = pFit->sSpatialLayers[0];
  sLayer.iVideoWidth = W16;
  sLayer.iVideoHeight = H16;
  if (p->bAskedKept) {
    sLayer.sSliceArgument = p->asAskedSlicing[0];
    pFit->iMultipleThreadIdc = p->uiAskedThreads;
  }
  if (ValidateLayerSlicing(&pCtx->sLogCtx, pFit, 0) != ENC_RETURN_SUCCESS) return false;
  int32_t iSlices = 1;
  int32_t iCacheLine = 16;
  uint32_t uiFeatures = 0;
  return GetMultipleThreadIdc(&pCtx->sLogCtx, pFit, &iSlices, &iCacheLine, &uiFeatures) == ENC_RETURN_SUCCESS;
}

// What of the parameters and the context the slicing decides.
struct SlicingState {
  SSliceArgumentParam sArg;
  uint16_t uiThreads;
  int32_t iLoopFilterDisableIdc;
  bool bEnableNsSao;
};

SlicingState TakeSlicing(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  return {p->sSpatialLayers[0].sSliceArgument, p->iMultipleThreadIdc, p->iLoopFilterDisableIdc, p->bEnableNsSao};
}

void PutSlicing(EncoderContext* pCtx, const SlicingState& s) {
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  p->sSpatialLayers[0].sSliceArgument = s.sArg;
  p->iMultipleThreadIdc = s.uiThreads;
  p->iLoopFilterDisableIdc = s.iLoopFilterDisableIdc;
  p->bEnableNsSao = s.bEnableNsSao;
  SetThreadCounts(pCtx, s.uiThreads);
}

}  // namespace

int32_t KestPreprocessScaling(EncoderContext** ppCtx, int32_t w, int32_t h) {
  EncoderContext* pCtx = ppCtx != nullptr ? *ppCtx : nullptr;
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr || pCtx->ppRefPicListExt == nullptr) return 1;
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  // Until the first picture nothing has a size to change from; the lower layers of several would
  // need their own new sizes, which only a full parameter change gives.
  if (pCtx->iLastTimeStamp == -1 || p->iSpatialLayerNum != 1 || w < 16 || h < 16) return 1;
  SRefList* pList = pCtx->ppRefPicListExt[0];
  if (pList == nullptr) return 1;
  if (p->bEnableLongTermReference && pCtx->pLtr != nullptr && pCtx->pLtr[0].bReceivedT0LostFlag &&
      !HasConfirmedLtr(pList)) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "no confirmed-ltr for current resolution changing pic, so ltr recovery cannot be done for resolution "
               "change, force to encode IDR!");
    return 1;
  }
  const int32_t iOldW = p->sUsedPicRect.iWidth, iOldH = p->sUsedPicRect.iHeight;
  const int32_t W16 = (w + 15) & ~15, H16 = (h + 15) & ~15;
  // Only a down-scaler exists: a larger size cannot carry its references over.
  const bool bKeepRefs = w <= iOldW && h <= iOldH;
  const bool bSubPel = p->iSubPelRefine > 1;

  // The slices are laid out for the new size as at initialisation; a size the asked slicing
  // cannot cover is refused.
  SKestSvcCodingParam* pFit = new (std::nothrow) SKestSvcCodingParam();
  if (pFit == nullptr) return 1;
  if (!FitSlicing(pCtx, W16, H16, pFit)) {
    delete pFit;
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "KestPreprocessScaling(), the slicing asked for cannot slice %dx%d in place", w, h);
    return 1;
  }
  const SlicingState sOldSlicing = TakeSlicing(pCtx);
  const SlicingState sNewSlicing = {pFit->sSpatialLayers[0].sSliceArgument, pFit->iMultipleThreadIdc,
                                    pFit->iLoopFilterDisableIdc, pFit->bEnableNsSao};
  delete pFit;

  // Everything the new size needs first, so that a refusal changes nothing.
  EncoderMemory* pMemory = pCtx->pMemory;
  SPicture* aNew[MAX_REF_PIC_COUNT + 1] = {};
  bool bOk = true;
  for (int32_t k = 0; k < pList->iPoolSize && bOk; ++k) {
    const SPicture* pPic = pList->pRef[k];
    if (pPic == nullptr || (pPic->iWidthPixels == W16 && pPic->iHeightPixels == H16)) continue;
    aNew[k] = AllocEncPicture(pMemory, W16, H16, true, 0, bSubPel);
    bOk = aNew[k] != nullptr;
  }
  // Pre-processing's working picture is the go-between of each rescaled picture.
  PreProcess* pVpp = bOk && PreProcessFramework(pCtx) ? pCtx->pVpp : nullptr;
  SPicture* pScaled = nullptr;
  if (pVpp != nullptr) {
    SPicture*& pWork = pVpp->scaledPicture;
    if (pWork != nullptr && (pWork->iWidthPixels != W16 || pWork->iHeightPixels != H16)) FreeEncPicture(pMemory, &pWork);
    if (pWork == nullptr) pWork = AllocEncPicture(pMemory, W16, H16, false, 0, false);
    pScaled = pWork;
  }
  VpFramework* pScaler = pScaled != nullptr ? pVpp->vpInterface : nullptr;
  // Slice tasks for the new layout, the last thing that can still refuse.
  bool bThreading = pScaler != nullptr;
  if (bThreading) PutSlicing(pCtx, sNewSlicing);
  if (bThreading && (sOldSlicing.uiThreads > 1 || sNewSlicing.uiThreads > 1)) {
    bThreading = RebuildSliceThreading(pCtx) == ENC_RETURN_SUCCESS;
  }
  if (!bThreading) {
    PutSlicing(pCtx, sOldSlicing);
    for (SPicture*& pNew : aNew) FreeEncPicture(pMemory, &pNew);
    if (pVpp != nullptr) FreeEncPicture(pMemory, &pVpp->scaledPicture);
    return 1;
  }

  SelectLayerRun(pCtx, 0);
  pCtx->uiDependencyId = 0;
  p->sUsedPicRect.iWidth = w;
  p->sUsedPicRect.iHeight = h;
  p->iPicWidth = w;
  p->iPicHeight = h;
  SSpatialLayerParam& sLayer = p->sSpatialLayers[0];
  sLayer.iVideoWidth = W16;
  sLayer.iVideoHeight = H16;
  p->asLayerState[0].iUnalignedWidth = w;
  p->asLayerState[0].iUnalignedHeight = h;
  for (int32_t i = 0; i < pCtx->iSpsNum && pCtx->pSpsArray != nullptr; ++i) {
    SpsRecord& s = pCtx->pSpsArray[i];
    s.iMbWidth = static_cast<int16_t>(W16 >> 4);
    s.iMbHeight = static_cast<int16_t>(H16 >> 4);
    s.bFrameCropping = p->bFrameCropping && (W16 != w || H16 != h);
    s.iCropLeft = s.iCropTop = 0;
    s.iCropRight = static_cast<int16_t>(s.bFrameCropping ? (W16 - w) / 2 : 0);
    s.iCropBottom = static_cast<int16_t>(s.bFrameCropping ? (H16 - h) / 2 : 0);
  }

  // The pool's pictures take the new size; the references among them keep their content scaled.
  for (int32_t k = 0; k < pList->iPoolSize; ++k) {
    SPicture* pPic = pList->pRef[k];
    if (aNew[k] == nullptr) continue;
    const bool bContent = bKeepRefs && pPic->bUsedAsRef;
    if (bContent) {
      VpPixelMap ms = PictureMap(pPic, iOldW, iOldH), md = PictureMap(pScaled, w, h);
      pScaler->Process(kVpDownsample, &ms, &md);
      PadPicture(pScaled, w, h, W16, H16);
    }
    SwapBuffers(pPic, aNew[k]);
    FreeEncPicture(pMemory, &aNew[k]);
    if (bContent) {
      CopyPlanes(pPic, pScaled, W16, H16);
      ExpandReference(pCtx, pPic, W16, H16);
    }
  }
  FreeEncPicture(pMemory, &pVpp->scaledPicture);
  pScaled = nullptr;

  // The size-dependent buffers again; the layer's last reference survives them when it was kept.
  SPicture* pRef = pCtx->pRefPicture;
  const int32_t iLastNalRefIdc = pCtx->iLastNalRefIdc;
  const uint32_t uiFramesSinceIdr = pCtx->uiFramesSinceIdr;
  FreeMemorySvcForResolutionChange(ppCtx);
  if (RequestMemorySvcForResolutionChange(ppCtx) != ENC_RETURN_SUCCESS) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "KestPreprocessScaling(), no memory for %dx%d", w, h);
    KestUninitEncoderExt(ppCtx);
    *ppCtx = nullptr;
    return ENC_RETURN_MEMALLOCERR;
  }
  pCtx->iLastNalRefIdc = iLastNalRefIdc;
  pCtx->uiFramesSinceIdr = uiFramesSinceIdr;
  if (bKeepRefs) {
    pCtx->pRefPicture = pRef;
  } else {
    pCtx->pRefPicture = nullptr;
    ForceCodingIDR(pCtx, 0);
  }
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
