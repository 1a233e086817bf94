#include "h264enc/core/encoder_context.h"

#include <new>
#include <string.h>

#include "h264enc/core/param_validation.h"

namespace h264enc {

namespace {

void FreeMemorySvc(EncoderContext** ppCtx) {
  EncoderContext* pCtx = *ppCtx;
  if (pCtx == nullptr) return;
  EncoderMemory* pMemory = pCtx->pMemory;
  if (pMemory != nullptr) {
    pMemory->Free(pCtx->pSvcParam, "SKestSvcCodingParam");
    pCtx->pSvcParam = nullptr;
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO,
               "FreeMemorySvc(), verify memory usage (%llu bytes) after free..",
               static_cast<unsigned long long>(pMemory->GetUsage()));
    delete pMemory;
    pCtx->pMemory = nullptr;
  }
  delete pCtx;
  *ppCtx = nullptr;
}

}  // namespace

int32_t KestInitEncoderExt(EncoderContext** ppCtx, SKestSvcCodingParam* pCodingParam,
                           const LogHeader* pLogCtx, const void* /*pExistingParaSetState*/) {
  if (ppCtx == nullptr || pCodingParam == nullptr) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR,
               "KestInitEncoderExt(), NULL == ppCtx(0x%p) or NULL == pCodingParam(0x%p).",
               static_cast<void*>(ppCtx), static_cast<void*>(pCodingParam));
    return ENC_RETURN_MEMALLOCERR;
  }
  int32_t iRet = ParamValidationExt(pLogCtx, pCodingParam);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR, "KestInitEncoderExt(), ParamValidationExt failed return %d.",
               iRet);
    return iRet;
  }
  iRet = DetermineTemporalSettings(pCodingParam);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR,
               "KestInitEncoderExt(), DetermineTemporalSettings failed return %d (check in/out "
               "frame rate and temporal layer setting! -- in/out = 2^x, x <= temppral_layer_num)",
               iRet);
    return iRet;
  }
  int32_t iMaxSliceCount = 1;
  int32_t iCacheLineSize = 16;
  uint32_t uiCpuFeatures = 0;
  iRet = GetMultipleThreadIdc(pLogCtx, pCodingParam, &iMaxSliceCount, &iCacheLineSize,
                              &uiCpuFeatures);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(pLogCtx, LOG_LEVEL_ERROR, "KestInitEncoderExt(), GetMultipleThreadIdc failed return %d.",
               iRet);
    return iRet;
  }

  *ppCtx = nullptr;
  if (AllocationMustFail()) return ENC_RETURN_MEMALLOCERR;
  EncoderContext* pCtx = new (std::nothrow) EncoderContext();
  if (pCtx == nullptr) return ENC_RETURN_MEMALLOCERR;
  if (pLogCtx != nullptr) pCtx->sLogCtx = *pLogCtx;
  if (!AllocationMustFail()) {
    pCtx->pMemory = new (std::nothrow) EncoderMemory(static_cast<uint32_t>(iCacheLineSize));
  }
  if (pCtx->pMemory == nullptr) {
    KestUninitEncoderExt(&pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }

  pCtx->pSvcParam = static_cast<SKestSvcCodingParam*>(
      pCtx->pMemory->AllocZeroed(sizeof(SKestSvcCodingParam), "SKestSvcCodingParam"));
  if (pCtx->pSvcParam == nullptr) {
    KestUninitEncoderExt(&pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }
  memcpy(pCtx->pSvcParam, pCodingParam, sizeof(*pCodingParam));
  pCtx->uiCpuFeatures = uiCpuFeatures;
  pCtx->iWorkerThreadCount = pCodingParam->iMultipleThreadIdc;
  pCtx->iMaxSliceCount = iMaxSliceCount;
  pCtx->iGlobalQp = 26;

  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO2,
             "KestInitEncoderExt() exit, overall memory usage: %llu bytes",
             static_cast<unsigned long long>(pCtx->pMemory->GetUsage() + sizeof(EncoderContext)));
  pCtx->iStatisticsLogInterval = kDefaultStatisticsLogInterval;
  pCtx->iLastTimeStamp = -1;
  pCtx->bDeliveryFlag = true;
  *ppCtx = pCtx;
  // The owner's id stands for the context: log lines carry no addresses.
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO, "KestInitEncoderExt(), pCtx= 0x%x.",
             pCtx->sLogCtx.uiOwnerId);
  return ENC_RETURN_SUCCESS;
}

void KestUninitEncoderExt(EncoderContext** ppCtx) {
  if (ppCtx == nullptr || *ppCtx == nullptr) return;
  EncoderContext* pCtx = *ppCtx;
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO, "KestUninitEncoderExt(), pCtx= 0x%x, iMultipleThreadIdc= %d.",
             pCtx->sLogCtx.uiOwnerId,
             pCtx->pSvcParam != nullptr ? pCtx->pSvcParam->iMultipleThreadIdc : 0);
  FreeMemorySvc(ppCtx);
}

int32_t KestEncoderEncodeExt(EncoderContext* pCtx, SFrameOutputInfo* pFbi,
                             const SInputPicture* pSrcPic, int32_t* /*pRcArgument*/) {
  if (pCtx == nullptr || pFbi == nullptr || pSrcPic == nullptr) return ENC_RETURN_MEMALLOCERR;
  // Until the picture coder is in place every picture is reported as skipped: nothing produced.
  pFbi->iLayerNum = 0;
  pFbi->iFrameBytes = 0;
  pFbi->eFrameCodingType = videoFrameTypeSkipped;
  pFbi->uiPictureTimeStamp = pSrcPic->uiPictureTimeStamp;
  pFbi->iCurPoc = -1;
  pFbi->iRefPoc = -1;
  pCtx->iLastTimeStamp = pSrcPic->uiPictureTimeStamp;
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
