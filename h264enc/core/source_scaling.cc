/*
 * Fits pictures to a layer's coded size: a target size that keeps the input's aspect is computed,
 * the vpp framework scales into the top-left corner of pCtx->pSrcPic, and the rest is filled with
 * black. One path starts from the caller's input, by way of an even-sized copy kept in the vpp
 * object; the other starts from the picture of the layer above. Both reallocate pSrcPic when its
 * size no longer matches the layer, so pointers to the old picture do not survive a call.
 */
#include "h264enc/core/source_scaling.h"

#include <new>
#include <string.h>

#include "h264enc/core/pre_process.h"

namespace h264enc {

namespace {

// Null when the context has no vpp object, so callers must test the result before Process.
VpFramework* Framework(const EncoderContext* pCtx) {
  return pCtx->pVpp != nullptr ? pCtx->pVpp->vpInterface : nullptr;
}

}  // namespace

// The map borrows the planes of p: nothing is copied, so p must outlive it and Process writes
// straight into the picture.
VpPixelMap PictureMap(SPicture* p, int32_t w, int32_t h) {
  VpPixelMap m = {};
  for (int32_t k = 0; k < 3; ++k) {
    m.pPixel[k] = p->pPlane[k];
    m.iStride[k] = p->iStride[k];
  }
  m.iWidth = w;
  m.iHeight = h;
  m.eFormat = kVpFormatI420;
  return m;
}

// 320x180 in a 320x240 picture gets luma rows 180 to 239 set to 0 and chroma rows 90 to 119 set to
// 128, which is black.
void PadPicture(SPicture* p, int32_t w, int32_t h, int32_t iW, int32_t iH) {
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t s = k == 0 ? 0 : 1;
    const uint8_t v = k == 0 ? 0 : 128;
    const int32_t aw = w >> s, ah = h >> s, fw = iW >> s, fh = iH >> s;
    for (int32_t y = 0; y < fh; ++y) {
      uint8_t* pRow = p->pPlane[k] + static_cast<intptr_t>(y) * p->iStride[k];
      if (y >= ah) {
        memset(pRow, v, static_cast<size_t>(fw));
      } else if (fw > aw) {
        memset(pRow + aw, v, static_cast<size_t>(fw - aw));
      }
    }
  }
}

// Cross-multiplying compares the aspects without division, in 64 bits so that large sizes do not
// overflow. 1920x1080 into 320x240: 460800 > 345600, so the width is filled and the height is 1080
// * 320 / 1920 = 180. An input smaller than the layer is scaled up. iWi and iHi must be positive,
// as they are divisors.
void ScaledLayerSize(int32_t iWi, int32_t iHi, int32_t iWd, int32_t iHd, int32_t* pW, int32_t* pH) {
  int32_t w = 0, h = 0;
  if (static_cast<int64_t>(iWi) * iHd > static_cast<int64_t>(iHi) * iWd) {
    w = iWd;
    h = static_cast<int32_t>(static_cast<int64_t>(iHi) * iWd / iWi);
  } else {
    w = static_cast<int32_t>(static_cast<int64_t>(iWi) * iHd / iHi);
    h = iHd;
  }
  *pW = w < 4 ? 4 : w;
  *pH = h < 4 ? 4 : h;
}

bool InputNeedsScaling(const EncoderContext* pCtx, const SInputPicture* pIn, int32_t d) {
  const SLayerCodingState& s = pCtx->pSvcParam->asLayerState[d];
  return (pIn->iPicWidth & ~1) > s.iUnalignedWidth || (pIn->iPicHeight & ~1) > s.iUnalignedHeight;
}

int32_t ScaleSourcePicture(EncoderContext* pCtx, const SInputPicture* pIn, int32_t d) {
  // An odd last column or row is dropped so that chroma is exactly half of luma: 321 becomes 320.
  const int32_t iWi = pIn->iPicWidth & ~1, iHi = pIn->iPicHeight & ~1;
  if (iWi < 16 || iHi < 16) return ENC_RETURN_INVALIDINPUT;
  for (int32_t k = 0; k < 3; ++k) {
    if (pIn->pData[k] == nullptr || pIn->iStride[k] < (k == 0 ? iWi : iWi / 2)) return ENC_RETURN_INVALIDINPUT;
  }
  const SSpatialLayerParam& sLayer = pCtx->pSvcParam->sSpatialLayers[d];
  const SLayerCodingState& sState = pCtx->pSvcParam->asLayerState[d];
  const int32_t iCodedW = (sLayer.iVideoWidth + 15) & ~15, iCodedH = (sLayer.iVideoHeight + 15) & ~15;
  EncoderMemory* pMemory = pCtx->pMemory;
  if (pCtx->pVpp == nullptr) return ENC_RETURN_MEMALLOCERR;
  // A reference to the context's own pointer: freeing and allocating through it update the field,
  // and the copy is reused while the input size stays the same.
  SPicture*& pScaled = pCtx->pVpp->scaledPicture;
  if (pScaled != nullptr && (pScaled->iWidthPixels != iWi || pScaled->iHeightPixels != iHi)) {
    FreeEncPicture(pMemory, &pScaled);
  }
  if (pScaled == nullptr) {
    pScaled = AllocEncPicture(pMemory, iWi, iHi, false, 0, false);
    if (pScaled == nullptr) return ENC_RETURN_MEMALLOCERR;
  }
  SPicture*& pDst = pCtx->pSrcPic;
  if (pDst != nullptr && (pDst->iWidthPixels != iCodedW || pDst->iHeightPixels != iCodedH)) {
    FreeEncPicture(pMemory, &pDst);
  }
  if (pDst == nullptr) {
    pDst = AllocEncPicture(pMemory, iCodedW, iCodedH, false, 0, false);
    if (pDst == nullptr) return ENC_RETURN_MEMALLOCERR;
  }
  VpFramework* pVp = Framework(pCtx);
  if (pVp == nullptr) return ENC_RETURN_MEMALLOCERR;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t w = k == 0 ? iWi : iWi / 2, h = k == 0 ? iHi : iHi / 2;
    for (int32_t y = 0; y < h; ++y) {
      memcpy(pScaled->pPlane[k] + static_cast<intptr_t>(y) * pScaled->iStride[k],
             pIn->pData[k] + static_cast<intptr_t>(y) * pIn->iStride[k], static_cast<size_t>(w));
    }
  }
  // Runs on the copy, so the in-place filter leaves the caller's planes untouched.
  if (pCtx->pSvcParam->bEnableDenoise) {
    VpPixelMap m = PictureMap(pScaled, iWi, iHi);
    pVp->Process(kVpDenoise, &m, nullptr);
  }
  int32_t w = 0, h = 0;
  ScaledLayerSize(iWi, iHi, sState.iUnalignedWidth, sState.iUnalignedHeight, &w, &h);
  // The destination holds only the coded size, so the scaler must not be given more.
  if (w > iCodedW) w = iCodedW;
  if (h > iCodedH) h = iCodedH;
  VpPixelMap ms = PictureMap(pScaled, iWi, iHi), md = PictureMap(pDst, w, h);
  pVp->Process(kVpDownsample, &ms, &md);
  // Padding starts at the even size, so luma and chroma end at the same place: with h = 181, luma
  // row 180 is overwritten and 90 chroma rows remain.
  PadPicture(pDst, w & ~1, h & ~1, iCodedW, iCodedH);
  return ENC_RETURN_SUCCESS;
}

// pAbove must not be the picture in pCtx->pSrcPic, which is freed or overwritten here.
int32_t ScaleLayerFromAbove(EncoderContext* pCtx, const SPicture* pAbove, int32_t iAboveW, int32_t iAboveH,
                            int32_t iWi, int32_t iHi, int32_t d, int32_t* pW, int32_t* pH) {
  if (pAbove == nullptr || iAboveW < 2 || iAboveH < 2 || iWi < 2 || iHi < 2) return ENC_RETURN_UNEXPECTED;
  const SSpatialLayerParam& sLayer = pCtx->pSvcParam->sSpatialLayers[d];
  const SLayerCodingState& sState = pCtx->pSvcParam->asLayerState[d];
  const int32_t iCodedW = (sLayer.iVideoWidth + 15) & ~15, iCodedH = (sLayer.iVideoHeight + 15) & ~15;
  SPicture*& pDst = pCtx->pSrcPic;
  if (pDst != nullptr && (pDst->iWidthPixels != iCodedW || pDst->iHeightPixels != iCodedH)) {
    FreeEncPicture(pCtx->pMemory, &pDst);
  }
  if (pDst == nullptr) {
    pDst = AllocEncPicture(pCtx->pMemory, iCodedW, iCodedH, false, 0, false);
    if (pDst == nullptr) return ENC_RETURN_MEMALLOCERR;
  }
  VpFramework* pVp = Framework(pCtx);
  if (pVp == nullptr) return ENC_RETURN_MEMALLOCERR;
  int32_t w = 0, h = 0;
  // The aspect comes from the original input, not from the rounded size of the layer above, so
  // rounding does not build up from layer to layer.
  ScaledLayerSize(iWi, iHi, sState.iUnalignedWidth, sState.iUnalignedHeight, &w, &h);
  // Never larger than what the layer above holds, nor than this layer.
  if (w > iAboveW) w = iAboveW;
  if (h > iAboveH) h = iAboveH;
  if (w > iCodedW) w = iCodedW;
  if (h > iCodedH) h = iCodedH;
  // PictureMap takes a non-const pointer; the picture serves only as a source.
  SPicture* pSrc = const_cast<SPicture*>(pAbove);
  // At equal size a plain copy replaces the scaler.
  if (w == iAboveW && h == iAboveH) {
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t cw = k == 0 ? w : w / 2, ch = k == 0 ? h : h / 2;
      for (int32_t y = 0; y < ch; ++y) {
        memcpy(pDst->pPlane[k] + static_cast<intptr_t>(y) * pDst->iStride[k],
               pSrc->pPlane[k] + static_cast<intptr_t>(y) * pSrc->iStride[k], static_cast<size_t>(cw));
      }
    }
  } else {
    VpPixelMap ms = PictureMap(pSrc, iAboveW, iAboveH), md = PictureMap(pDst, w, h);
    pVp->Process(kVpDownsample, &ms, &md);
  }
  PadPicture(pDst, w & ~1, h & ~1, iCodedW, iCodedH);
  *pW = w;
  *pH = h;
  return ENC_RETURN_SUCCESS;
}

// ScaleSourcePicture has already denoised its copy, so calling this on its result would filter the
// picture twice.
void DenoiseSourcePicture(EncoderContext* pCtx, int32_t w, int32_t h) {
  VpFramework* pVp = Framework(pCtx);
  if (!pCtx->pSvcParam->bEnableDenoise || pCtx->pSrcPic == nullptr || pVp == nullptr) return;
  VpPixelMap m = PictureMap(pCtx->pSrcPic, w, h);
  pVp->Process(kVpDenoise, &m, nullptr);
}

// Releases only the input copy, not pSrcPic, and must run while pVpp and pMemory still exist.
void FreeSourceScaling(EncoderContext* pCtx) {
  if (pCtx->pVpp != nullptr) FreeEncPicture(pCtx->pMemory, &pCtx->pVpp->scaledPicture);
}

}  // namespace h264enc
