// The intake of one input picture: the top layer's source picture is copied (and cropped) or
// scaled from the input, each lower layer is scaled from the layer above, and each layer's
// picture is kept in its ring slot.
#include <string.h>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/pre_process.h"
#include "h264enc/core/source_scaling.h"

namespace h264enc {

namespace {

int32_t Fail(EncoderContext* pCtx, int32_t iCode) {
  pCtx->iEncoderError = iCode;
  return -1;
}

// Copies the input into the coded-size source picture: the layer's area from the top left
// (larger inputs are cropped), rounded down to even sizes; the rest of the picture out to the
// macroblock grid is black (luma 0, chroma 128). Refuses input it cannot read with
// ENC_RETURN_INVALIDINPUT.
int32_t PrepareSourcePicture(EncoderContext* pCtx, const SInputPicture* pIn, int32_t iWidth,
                             int32_t iHeight) {
  if (pIn->iPicWidth <= 0 || pIn->iPicHeight <= 0) return ENC_RETURN_INVALIDINPUT;
  const int32_t iCw = (pIn->iPicWidth + 1) >> 1;
  for (int32_t k = 0; k < 3; ++k) {
    if (pIn->pData[k] == nullptr) return ENC_RETURN_INVALIDINPUT;
    if (pIn->iStride[k] < (k == 0 ? pIn->iPicWidth : iCw)) return ENC_RETURN_INVALIDINPUT;
  }
  const int32_t iMbW = (iWidth + 15) >> 4, iMbH = (iHeight + 15) >> 4;
  SPicture*& pPic = pCtx->pSrcPic;
  if (pPic != nullptr && (pPic->iWidthPixels != iMbW * 16 || pPic->iHeightPixels != iMbH * 16)) {
    FreeEncPicture(pCtx->pMemory, &pPic);
  }
  if (pPic == nullptr) {
    pPic = AllocEncPicture(pCtx->pMemory, iMbW * 16, iMbH * 16, false, 0, false);
    if (pPic == nullptr) return ENC_RETURN_MEMALLOCERR;
  }
  // The luma area that exists in the input, in whole chroma samples.
  const int32_t iAreaW = (iWidth < pIn->iPicWidth ? iWidth : pIn->iPicWidth) & ~1;
  const int32_t iAreaH = (iHeight < pIn->iPicHeight ? iHeight : pIn->iPicHeight) & ~1;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t s = k == 0 ? 0 : 1;
    const int32_t iCodedW = (iMbW * 16) >> s, iCodedH = (iMbH * 16) >> s;
    const int32_t w = iAreaW >> s, h = iAreaH >> s;
    const uint8_t uiPad = k == 0 ? 0 : 128;
    uint8_t* pDst = pPic->pPlane[k];
    const int32_t iDs = pPic->iStride[k];
    for (int32_t y = 0; y < iCodedH; ++y) {
      uint8_t* pOutRow = pDst + static_cast<int64_t>(y) * iDs;
      if (y >= h) {
        memset(pOutRow, uiPad, static_cast<size_t>(iCodedW));
        continue;
      }
      memcpy(pOutRow, pIn->pData[k] + static_cast<int64_t>(y) * pIn->iStride[k], static_cast<size_t>(w));
      if (iCodedW > w) memset(pOutRow + w, uiPad, static_cast<size_t>(iCodedW - w));
    }
  }
  return ENC_RETURN_SUCCESS;
}

// The input of layer d goes into the ring slot of its current picture; false when the ring has
// none (nothing could keep the picture).
bool TakeLayerSource(EncoderContext* pCtx, int32_t d) {
  SPicture** pSlot = LayerSourceSlot(pCtx, d);
  pCtx->pSrcPic = pSlot != nullptr ? *pSlot : nullptr;
  return pSlot != nullptr;
}

// The slot keeps what the intake made of it (a picture of another size is made anew).
void KeepLayerSource(EncoderContext* pCtx, int32_t d) {
  SPicture** pSlot = LayerSourceSlot(pCtx, d);
  PreProcess* v = pCtx->pVpp;
  if (pSlot == nullptr || v == nullptr) return;
  if (*pSlot != pCtx->pSrcPic) {
    for (SPicture*& p : v->lastPictures[d]) {
      if (p == *pSlot) p = pCtx->pSrcPic;
    }
    *pSlot = pCtx->pSrcPic;
  }
  v->lastPictures[d][1] = pCtx->pSrcPic;
}

}  // namespace

int32_t BuildSpatialPicList(EncoderContext* pCtx, const SInputPicture* pSrcPic) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return -1;
  if (pSrcPic == nullptr) return Fail(pCtx, ENC_RETURN_INVALIDINPUT);
  const SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  const int32_t n = pParam->iSpatialLayerNum;
  if (n < 1 || n > MAX_SPATIAL_LAYER_NUM) return Fail(pCtx, ENC_RETURN_UNSUPPORTED_PARA);
  int32_t iRet = ENC_RETURN_SUCCESS;
  int32_t aiVisW[MAX_SPATIAL_LAYER_NUM] = {}, aiVisH[MAX_SPATIAL_LAYER_NUM] = {};
  if (!PreProcessFramework(pCtx)) return Fail(pCtx, ENC_RETURN_MEMALLOCERR);
  {
    const int32_t d = n - 1;
    const SSpatialLayerParam& sLayerParam = pParam->sSpatialLayers[d];
    SelectLayerRun(pCtx, d);
    pCtx->uiDependencyId = static_cast<uint8_t>(d);
    if (!TakeLayerSource(pCtx, d)) return Fail(pCtx, ENC_RETURN_UNEXPECTED);
    if (InputNeedsScaling(pCtx, pSrcPic, d)) {
      iRet = ScaleSourcePicture(pCtx, pSrcPic, d);
      const SLayerCodingState& s = pParam->asLayerState[d];
      ScaledLayerSize(pSrcPic->iPicWidth & ~1, pSrcPic->iPicHeight & ~1, s.iUnalignedWidth, s.iUnalignedHeight,
                      &aiVisW[d], &aiVisH[d]);
    } else {
      iRet = PrepareSourcePicture(pCtx, pSrcPic, sLayerParam.iVideoWidth, sLayerParam.iVideoHeight);
      if (iRet == ENC_RETURN_SUCCESS) DenoiseSourcePicture(pCtx, pSrcPic->iPicWidth & ~1, pSrcPic->iPicHeight & ~1);
      aiVisW[d] = pSrcPic->iPicWidth < sLayerParam.iVideoWidth ? pSrcPic->iPicWidth : sLayerParam.iVideoWidth;
      aiVisH[d] = pSrcPic->iPicHeight < sLayerParam.iVideoHeight ? pSrcPic->iPicHeight : sLayerParam.iVideoHeight;
    }
    KeepLayerSource(pCtx, d);
    if (iRet != ENC_RETURN_SUCCESS) return Fail(pCtx, iRet);
    PreprocessSceneChange(pCtx);
  }
  for (int32_t d = n - 2; d >= 0; --d) {
    const SPicture* pAbove = pCtx->pSrcPic;
    SelectLayerRun(pCtx, d);
    pCtx->uiDependencyId = static_cast<uint8_t>(d);
    if (!TakeLayerSource(pCtx, d)) return Fail(pCtx, ENC_RETURN_UNEXPECTED);
    iRet = ScaleLayerFromAbove(pCtx, pAbove, aiVisW[d + 1], aiVisH[d + 1], pSrcPic->iPicWidth & ~1,
                               pSrcPic->iPicHeight & ~1, d, &aiVisW[d], &aiVisH[d]);
    KeepLayerSource(pCtx, d);
    if (iRet != ENC_RETURN_SUCCESS) return Fail(pCtx, iRet);
  }
  return n;
}

}  // namespace h264enc
