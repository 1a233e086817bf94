#include "h264enc/core/frame_routines.h"

namespace h264enc {

namespace {

void ResetLayerForIdr(SLayerCodingState* pState) {
  pState->iCodingCounter = 0;
  pState->iInputCounter = 0;
  pState->iLayerFrameNum = 0;
  pState->iLayerPoc = 0;
  pState->bEncCurFrmAsIdrFlag = true;
}

}  // namespace

int32_t ForceCodingIDR(EncoderContext* pCtx, int32_t iLayer) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return ENC_RETURN_MEMALLOCERR;
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  if (iLayer >= 0 && iLayer < MAX_SPATIAL_LAYER_NUM && pParam->bSimulcastAVC) {
    ResetLayerForIdr(&pParam->asLayerState[iLayer]);
    ++pCtx->sStatistics[iLayer].uIDRReqNum;
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO, "ForceCodingIDR(iDid %d)at InputFrameCount=%d\n",
               iLayer, pCtx->sStatistics[iLayer].uiInputFrameCount);
  } else {
    for (int32_t i = 0; i < pParam->iSpatialLayerNum && i < MAX_SPATIAL_LAYER_NUM; ++i) {
      ResetLayerForIdr(&pParam->asLayerState[i]);
      ++pCtx->sStatistics[i].uIDRReqNum;
    }
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO, "ForceCodingIDR(iDid 0-%d)at InputFrameCount=%d\n",
               pParam->iSpatialLayerNum - 1, pCtx->sStatistics[0].uiInputFrameCount);
  }
  pCtx->bWindowStarted = false;
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
