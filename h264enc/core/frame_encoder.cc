// One input picture into one access unit. Until inter prediction exists every coded picture is
// an IDR picture of one I slice.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/paraset_strategy.h"

namespace h264enc {

namespace {

constexpr int32_t kMaxLayerRecords = MAX_LAYER_NUM_OF_FRAME;

// Copies the input into the coded-size source picture: the layer's area from the top left
// (larger inputs are cropped), edges repeated out to the macroblock grid. Refuses input it
// cannot read with ENC_RETURN_INVALIDINPUT.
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
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t s = k == 0 ? 0 : 1;
    const int32_t iCodedW = (iMbW * 16) >> s, iCodedH = (iMbH * 16) >> s;
    // The visible area that exists in the input.
    int32_t w = ((k == 0 ? iWidth : (iWidth + 1) >> 1));
    int32_t h = ((k == 0 ? iHeight : (iHeight + 1) >> 1));
    const int32_t iInW = k == 0 ? pIn->iPicWidth : iCw;
    const int32_t iInH = k == 0 ? pIn->iPicHeight : (pIn->iPicHeight + 1) >> 1;
    if (w > iInW) w = iInW;
    if (h > iInH) h = iInH;
    uint8_t* pDst = pPic->pPlane[k];
    const int32_t iDs = pPic->iStride[k];
    for (int32_t y = 0; y < iCodedH; ++y) {
      const int32_t sy = y < h ? y : h - 1;
      const uint8_t* pRow = pIn->pData[k] + static_cast<int64_t>(sy) * pIn->iStride[k];
      uint8_t* pOutRow = pDst + static_cast<int64_t>(y) * iDs;
      memcpy(pOutRow, pRow, static_cast<size_t>(w));
      if (iCodedW > w) memset(pOutRow + w, pRow[w - 1], static_cast<size_t>(iCodedW - w));
    }
  }
  return ENC_RETURN_SUCCESS;
}

int32_t CodedLayerCount(const SKestSvcCodingParam* pParam) {
  return pParam->iSpatialLayerNum < 1 ? 1
         : pParam->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM
                                                           : pParam->iSpatialLayerNum;
}

int32_t ClampQp(int32_t q) { return q < 0 ? 0 : (q > 51 ? 51 : q); }

// Deblocking idc as the slice header codes it: 0, 3, 4, 6 filter, 1 off, 2 and 5 within slices.
int32_t SliceDeblockingIdc(int32_t iIdc) {
  switch (iIdc) {
    case 1:
      return 1;
    case 2:
    case 5:
      return 2;
    default:
      return 0;  // 0, 3, 4, 6, and anything out of range filters normally so the header stays valid
  }
}

void WriteIdrSliceHeader(EncoderContext* pCtx, BitWriter* w, const DqLayer* pLayer, int32_t iQp) {
  const SpsRecord* pSps = pLayer->pSps;
  const PpsRecord* pPps = pLayer->pPps;
  const ParameterSetStrategy* pStrategy = pCtx->pFuncList->pParametersetStrategy;
  const int32_t iPpsId = static_cast<int32_t>(pPps->uiPpsId) + pStrategy->PpsIdOffset(static_cast<int32_t>(pPps->uiPpsId));
  const SLayerCodingState& sState = pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId];
  WriteUe(w, 0);  // first_mb_in_slice
  WriteUe(w, I_SLICE);
  WriteUe(w, static_cast<uint32_t>(iPpsId));
  WriteBits(w, pSps->iLog2MaxFrameNum, 0);  // frame_num
  WriteUe(w, static_cast<uint16_t>(sState.uiIdrPicId - 1));
  WriteBits(w, pSps->iLog2MaxPocLsb, 0);  // pic_order_cnt_lsb
  WriteOneBit(w, 0);  // no_output_of_prior_pics_flag
  WriteOneBit(w, 0);  // long_term_reference_flag
  WriteSe(w, iQp - pPps->iPicInitQp);
  if (pPps->bDeblockingFilterControlPresent) {
    const int32_t iIdc = SliceDeblockingIdc(pLayer->iLoopFilterDisableIdc);
    if (pLayer->iLoopFilterDisableIdc < 0 || pLayer->iLoopFilterDisableIdc > 6) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "Invalid uiDisableDeblockingFilterIdc %d",
                 pLayer->iLoopFilterDisableIdc);
    }
    WriteUe(w, static_cast<uint32_t>(iIdc));
    if (iIdc != 1) {
      auto Half = [](int32_t v) {
        v /= 2;
        return v < -6 ? -6 : (v > 6 ? 6 : v);
      };
      WriteSe(w, Half(pLayer->iLoopFilterAlphaC0Offset));
      WriteSe(w, Half(pLayer->iLoopFilterBetaOffset));
    }
  }
}

float Psnr(int64_t iSse, int64_t iSamples) {
  if (iSse <= 0) return 99.99f;
  return static_cast<float>(10.0 * log10(255.0 * 255.0 * static_cast<double>(iSamples) / static_cast<double>(iSse)));
}

void DumpReconstruction(EncoderContext* pCtx, int32_t d, const SPicture* pRec, const SpsRecord* pSps) {
  SLayerCodingState& sState = pCtx->pSvcParam->asLayerState[d];
  char aName[kReconNameSize + 16];
  if (sState.sReconDumpName[0] != 0) {
    snprintf(aName, sizeof(aName), "%s", sState.sReconDumpName);
  } else {
    snprintf(aName, sizeof(aName), "rec%d.yuv", d);
  }
  FILE* pFile = nullptr;
  if (!pCtx->abDumpStarted[d]) {
    pFile = fopen(aName, "wb");
  } else {
    pFile = fopen(aName, "r+b");
    if (pFile != nullptr) fseek(pFile, 0, SEEK_END);
  }
  if (pFile == nullptr) return;
  pCtx->abDumpStarted[d] = true;
  const int32_t iW = pSps->iMbWidth * 16, iH = pSps->iMbHeight * 16;
  int32_t l = 0, r = 0, t = 0, b = 0;
  if (pSps->bFrameCropping) {
    l = pSps->iCropLeft;
    r = pSps->iCropRight;
    t = pSps->iCropTop;
    b = pSps->iCropBottom;
  }
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t m = k == 0 ? 2 : 1;
    const int32_t s = k == 0 ? 0 : 1;
    const int32_t x0 = m * l, w = (iW >> s) - m * (l + r);
    const int32_t y0 = m * t, h = (iH >> s) - m * (t + b);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* pRow = pRec->pPlane[k] + static_cast<int64_t>(y0 + y) * pRec->iStride[k] + x0;
      if (fwrite(pRow, 1, static_cast<size_t>(w), pFile) != static_cast<size_t>(w)) {
        fclose(pFile);
        return;
      }
    }
  }
  fclose(pFile);
}

}  // namespace

int32_t KestEncoderEncodeExt(EncoderContext* pCtx, SFrameOutputInfo* pFbi,
                             const SInputPicture* pSrcPic, int32_t* /*pRcArgument*/) {
  if (pCtx == nullptr || pFbi == nullptr || pSrcPic == nullptr) return ENC_RETURN_MEMALLOCERR;
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  pCtx->iEncoderError = ENC_RETURN_SUCCESS;
  pFbi->eFrameCodingType = videoFrameTypeSkipped;
  pFbi->iLayerNum = 0;
  pFbi->iFrameBytes = 0;
  pFbi->iCurPoc = -1;
  pFbi->iRefPoc = -1;
  pFbi->bLtrRecoveryFrame = false;
  pFbi->uiRcFlag = 0;
  for (int32_t i = 0; i < kMaxLayerRecords; ++i) {
    pFbi->asLayerOutput[i].eFrameCodingType = videoFrameTypeSkipped;
    pFbi->asLayerOutput[i].iNalCount = 0;
  }
  int64_t iTs = pSrcPic->uiPictureTimeStamp;
  const float fRate = pParam->sSpatialLayers[CodedLayerCount(pParam) - 1].fFrameRate;
  if (pCtx->iLastTimeStamp >= iTs || (iTs == 0 && pCtx->iLastTimeStamp != -1)) {
    iTs = pCtx->iLastTimeStamp + (fRate > 0 ? static_cast<int32_t>(1000 / fRate) : 0);
  }
  pFbi->uiPictureTimeStamp = iTs;

  // One spatial layer is coded; downscaled lower layers come with the scaler.
  if (CodedLayerCount(pParam) != 1) return ENC_RETURN_UNSUPPORTED_PARA;
  const int32_t d = 0;
  const SSpatialLayerParam& sLayerParam = pParam->sSpatialLayers[d];
  int32_t iRet = PrepareSourcePicture(pCtx, pSrcPic, sLayerParam.iVideoWidth, sLayerParam.iVideoHeight);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  pCtx->iLastTimeStamp = iTs;

  // Frame output reset.
  SKestEncoderOutput* pOut = pCtx->pOut;
  InitBitWriter(&pOut->sBitWriter, pOut->pBsBuffer, static_cast<int32_t>(pOut->uiBufferSize));
  pOut->iCurNalIndex = 0;
  pOut->iLayerIndex = 0;
  pCtx->iPosBsBuffer = 0;
  SLayerOutputInfo* pLayerInfo = &pFbi->asLayerOutput[0];
  pLayerInfo->pBsBuf = pCtx->pFrameBs;
  pLayerInfo->pNalLengthInByte = pOut->pNalLen;
  int32_t iLayerNum = 0;
  int32_t iFrameSize = 0;

  // Every picture is IDR for now.
  SLayerCodingState& sState = pParam->asLayerState[d];
  sState.iLayerFrameNum = 0;
  sState.iLayerPoc = 0;
  sState.bEncCurFrmAsIdrFlag = false;
  sState.iInputCounter = 0;
  sState.iCodingCounter = 0;
  pCtx->uiDependencyId = d;
  pCtx->uiTemporalId = 0;
  pCtx->eSliceType = I_SLICE;
  pCtx->eNalType = NAL_UNIT_CODED_SLICE_IDR;
  pCtx->eNalPriority = 3;
  pCtx->bNeedPrefixNal = pParam->bPrefixNalAddingCtrl;
  pParam->bInsertParaSet = false;
  iRet = WriteAllParameterSets(pCtx, 1, &pLayerInfo, &iLayerNum, &iFrameSize, videoFrameTypeIDR);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  ++pCtx->sStatistics[d].uIDRSentNum;

  PrepareCurrentLayer(pCtx);
  DqLayer* pLayer = pCtx->pCurDqLayer;
  SPicture* pRec = pCtx->pDecPic;
  if (pLayer == nullptr || pRec == nullptr || pLayer->pSps == nullptr || pLayer->pPps == nullptr) {
    return ENC_RETURN_UNEXPECTED;
  }
  pRec->iPictureType = I_SLICE;
  pRec->iPoc = 0;
  pRec->bSubPelReady = false;
  pFbi->iCurPoc = 0;
  pFbi->iRefPoc = -1;
  pFbi->uiIdrPicId = sState.uiIdrPicId;

  int32_t iLayerSize = 0;
  int32_t iLayerNal = 0;
  const NalHeaderExt sExt = {pLayer->bIdrFlag, pLayer->uiDependencyId, pLayer->uiTemporalId,
                             pLayer->bDiscardableFlag};
  FrameBitstream sFrameBs = {pCtx->pFrameBs, pCtx->iFrameBsCapacity, pCtx->iPosBsBuffer};
  if (pCtx->bNeedPrefixNal) {
    int32_t iPrefix = 0;
    iRet = AddPrefixNal(pOut, &sFrameBs, sExt, pLayerInfo->pNalLengthInByte, &iLayerNal,
                        pCtx->eNalType, pCtx->eNalPriority, &iPrefix);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    pCtx->iPosBsBuffer = sFrameBs.iFrameBsPos;
    iLayerSize += iPrefix;
  }
  iRet = BeginNal(pOut, pCtx->eNalType, pCtx->eNalPriority);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // A QP the slice header cannot carry is brought into range rather than written broken.
  const int32_t iConfiguredQp = pParam->iRCMode == RC_DISABLED_MODE ? sLayerParam.iDLayerQp : 26;
  const int32_t iQp = ClampQp(iConfiguredQp);
  if (iQp != iConfiguredQp) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "pEncCtx->iGlobalQp = %d, pCurSliceHeader->iSliceQpDelta = %d, slice_qp_delta must be in range [-26, 25]\n",
               iConfiguredQp, iConfiguredQp - pLayer->pPps->iPicInitQp);
  }
  pCtx->iGlobalQp = iQp;
  BitWriter* w = &pOut->sBitWriter;
  WriteIdrSliceHeader(pCtx, w, pLayer, iQp);
  IntraPlanes sPlanes;
  for (int32_t k = 0; k < 3; ++k) {
    sPlanes.pSrc[k] = pCtx->pSrcPic->pPlane[k];
    sPlanes.iSrcStride[k] = pCtx->pSrcPic->iStride[k];
    sPlanes.pRec[k] = pRec->pPlane[k];
    sPlanes.iRecStride[k] = pRec->iStride[k];
  }
  sPlanes.iMbWidth = pLayer->iMbWidth;
  sPlanes.iMbHeight = pLayer->iMbHeight;
  int64_t iQpSum = 0;
  int64_t aiSse[3] = {0, 0, 0};
  iRet = EncodeIntraSliceDataSse(w, sPlanes, iQp, pLayer->pPps->iChromaQpIndexOffset, &iQpSum, aiSse,
                                 pCtx->pMemory);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  WriteTrailingBits(w);
  if (BitWriterOverflowed(w)) return ENC_RETURN_MEMOVERFLOWFOUND;
  EndNal(pOut);
  int32_t iNalLen = 0;
  const NalUnitRecord* pNal = &pOut->sNalList[pOut->iCurNalIndex - 1];
  iRet = EncodeNal(pNal, &sExt, pCtx->iFrameBsCapacity - pCtx->iPosBsBuffer,
                   pCtx->pFrameBs + pCtx->iPosBsBuffer, &iNalLen);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  pLayerInfo->pNalLengthInByte[iLayerNal++] = iNalLen;
  pCtx->iPosBsBuffer += iNalLen;
  iLayerSize += iNalLen;
  pLayerInfo->uiLayerKind = 1;
  pLayerInfo->uiSpatialId = static_cast<uint8_t>(d);
  pLayerInfo->uiTemporalId = 0;
  pLayerInfo->uiQualityId = 0;
  pLayerInfo->iNalCount = iLayerNal;
  pLayerInfo->eFrameCodingType = videoFrameTypeIDR;
  pLayerInfo->iSubSeqId = 0;
  const int32_t iMbCount = pLayer->iMbWidth * pLayer->iMbHeight;
  pRec->iAverageQp = iMbCount > 0 ? static_cast<int32_t>(iQpSum / iMbCount) : iQp;
  iFrameSize += iLayerSize;
  ++iLayerNum;
  ++pOut->iLayerIndex;

  if (pParam->bEnableFrameDump) DumpReconstruction(pCtx, d, pRec, pLayer->pSps);
  if (pParam->bCalcPSNR) {
    const int64_t iLuma = static_cast<int64_t>(pLayer->iMbWidth) * 16 * pLayer->iMbHeight * 16;
    pFbi->fPsnrY = Psnr(aiSse[0], iLuma);
    pFbi->fPsnrU = Psnr(aiSse[1], iLuma / 4);
    pFbi->fPsnrV = Psnr(aiSse[2], iLuma / 4);
  }
  pCtx->sStatistics[d].uiLastFrameQp = static_cast<uint32_t>(pRec->iAverageQp);
  ++sState.iCodingCounter;

  pFbi->iLayerNum = iLayerNum;
  pFbi->iFrameBytes = iFrameSize;
  pFbi->eFrameCodingType = videoFrameTypeIDR;
  for (int32_t i = 0; i < iLayerNum; ++i) {
    if (pFbi->asLayerOutput[i].eFrameCodingType != videoFrameTypeIDR) {
      pFbi->eFrameCodingType = videoFrameTypeMixed;
    }
  }
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "KestEncoderEncodeExt() OutputInfo iLayerNum = %d,iFrameSize = %d",
             iLayerNum, iFrameSize);
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
