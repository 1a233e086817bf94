/*
 * Prepares layers and pictures for coding: it restarts layers as IDR, writes parameter sets, binds
 * the current layer to its sets and planes, and picks search and cost functions.
 * PrepareCurrentLayer publishes pCurDqLayer, which InitSizeLimitedLayer and SetMdCostIsSatd then
 * work on. The motion and cost setters fill the shared table in pFuncList, and SetMdCostIsSatd
 * reads their choices back, so it belongs after them. The screen-content routines share fmeSwitch
 * and fmeGoodFrameCount, which carry the feature-search decision from picture to picture.
 */
#include "h264enc/core/frame_routines.h"

#include "h264enc/analysis/motion_search.h"
#include "h264enc/analysis/screen_features.h"
#include "h264enc/core/feature_search_switch.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/paraset_strategy.h"

namespace h264enc {

int32_t ClampQp(int32_t q) { return q < 0 ? 0 : (q > 51 ? 51 : q); }

// The result follows the H.264 slice header: 0 filters all edges, 1 none, and 2 leaves slice
// boundaries alone.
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

namespace {

// uiIdrPicId is left alone here; WriteAllParameterSets advances it when the IDR's sets are
// written. The zero iLayerFrameNum is also what PrepareCurrentLayer requires before it sets
// bIdrFlag.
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
  // A single layer can restart alone only under simulcast. Without it, or with an index out of
  // range such as -1, every configured layer restarts.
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
  // The flag belongs to the whole context, so even a request for one simulcast layer clears it.
  pCtx->bWindowStarted = false;
  return ENC_RETURN_SUCCESS;
}

// Produces an output of parameter sets alone, in layer record 0. The writer, the NAL and layer
// indices and the buffer position are rewound first, so anything still pending in the output
// buffer is given up. After a failed write the counts and sizes in pFbi are not updated.
int32_t WriteParameterSetsToOutput(EncoderContext* pCtx, SFrameOutputInfo* pFbi) {
  if (pCtx == nullptr || pFbi == nullptr || pCtx->pOut == nullptr) return ENC_RETURN_UNEXPECTED;
  SLayerOutputInfo* pLayer = &pFbi->asLayerOutput[0];
  pLayer->pBsBuf = pCtx->pFrameBs;
  pLayer->pNalLengthInByte = pCtx->pOut->pNalLen;
  SKestEncoderOutput* pOut = pCtx->pOut;
  InitBitWriter(&pOut->sBitWriter, pOut->pBsBuffer, static_cast<int32_t>(pOut->uiBufferSize));
  pOut->iCurNalIndex = 0;
  pOut->iLayerIndex = 0;
  pCtx->iPosBsBuffer = 0;
  int32_t iCount = 0;
  int32_t iTotal = 0;
  const int32_t iRet = WriteParameterSetList(pCtx, pLayer->pNalLengthInByte, &iCount, &iTotal);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  pLayer->iNalCount = iCount;
  pLayer->uiTemporalId = 0;
  pLayer->uiSpatialId = 0;
  pLayer->uiQualityId = 0;
  pLayer->eFrameCodingType = videoFrameTypeNone;
  pLayer->uiLayerKind = 0;
  pLayer->iSubSeqId = 0;
  pFbi->iLayerNum = 1;
  pFbi->eFrameCodingType = videoFrameTypeNone;
  pFbi->iFrameBytes = iTotal;
  return ENC_RETURN_SUCCESS;
}

// Adds the parameter sets to a frame under construction, so unlike WriteParameterSetsToOutput it
// rewinds nothing. The record at *ppLayerInfo must already have its NAL length pointer, and
// another record must follow it. On failure the caller's record pointer, layer count and frame
// size stay as they were.
int32_t WriteAllParameterSets(EncoderContext* pCtx, int32_t iLayerNum,
                              SLayerOutputInfo** ppLayerInfo, int32_t* pLayerCount,
                              int32_t* pFrameSize, int32_t iFrameType) {
  if (pCtx == nullptr || ppLayerInfo == nullptr || *ppLayerInfo == nullptr || pLayerCount == nullptr ||
      pFrameSize == nullptr) {
    return ENC_RETURN_UNEXPECTED;
  }
  SLayerOutputInfo* pInfo = *ppLayerInfo;
  int32_t iCount = 0;
  int32_t iTotal = 0;
  const int32_t iRet = WriteParameterSetList(pCtx, pInfo->pNalLengthInByte, &iCount, &iTotal);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // Consecutive IDR pictures need different ids. The counter is 16 bits wide and wraps from 65535
  // to 0.
  if (iFrameType == videoFrameTypeIDR) {
    for (int32_t i = 0; i < iLayerNum && i < MAX_SPATIAL_LAYER_NUM; ++i) {
      uint16_t& uiIdr = pCtx->pSvcParam->asLayerState[i].uiIdrPicId;
      uiIdr = static_cast<uint16_t>(uiIdr + 1);
    }
  }
  pInfo->uiTemporalId = 0;
  pInfo->uiSpatialId = 0;
  pInfo->uiQualityId = 0;
  pInfo->uiLayerKind = 0;
  pInfo->iSubSeqId = 0;
  pInfo->iNalCount = iCount;
  pInfo->eFrameCodingType = iFrameType;
  // The next record continues where this one ends: after three NALs its length pointer lies three
  // entries further on, and its data starts at the current iPosBsBuffer.
  SLayerOutputInfo* pNext = pInfo + 1;
  pNext->pBsBuf = pCtx->pFrameBs + pCtx->iPosBsBuffer;
  pNext->pNalLengthInByte = pInfo->pNalLengthInByte + iCount;
  *ppLayerInfo = pNext;
  ++pCtx->pOut->iLayerIndex;
  ++*pLayerCount;
  *pFrameSize += iTotal;
  return ENC_RETURN_SUCCESS;
}

// The early returns leave pCurDqLayer at its previous value, so the layer list and the first slice
// must exist before this call.
void PrepareCurrentLayer(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->ppDqLayerList == nullptr) return;
  const int32_t d = pCtx->uiDependencyId;
  DqLayer* pLayer = pCtx->ppDqLayerList[d];
  if (pLayer == nullptr || pLayer->ppSliceInLayer == nullptr || pLayer->ppSliceInLayer[0] == nullptr) {
    return;
  }
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  pCtx->pCurDqLayer = pLayer;
  pLayer->pDecPic = pCtx->pDecPic;

  const SDqIdc& sIdc = pCtx->pDqIdcMap[d];
  // Subtracting 1 undoes the step WriteAllParameterSets takes on an IDR: a counter of 5 gives 4. A
  // counter of 0 gives -1, which is turned into 1 so that the modulo below works on a non-negative
  // number.
  const int32_t iIdr = static_cast<int32_t>(pParam->asLayerState[d].uiIdrPicId) - 1;
  const uint32_t u = static_cast<uint32_t>(iIdr < 0 ? -iIdr : iIdr);
  uint32_t uiPpsId =
      pCtx->pParametersetStrategy->CurrentPpsId(sIdc.iPpsId, u % kMaxPpsCount);
  // An id beyond the sets in use falls back to the layer's own, since the id indexes pPPSArray
  // just below.
  if (uiPpsId >= static_cast<uint32_t>(pCtx->iPpsNum)) uiPpsId = sIdc.iPpsId;
  Slice* pFirst = pLayer->ppSliceInLayer[0];
  pFirst->sSliceHeader.uiPpsId = uiPpsId;
  pFirst->sSliceHeader.pPps = &pCtx->pPPSArray[uiPpsId];
  pLayer->pPps = &pCtx->pPPSArray[uiPpsId];

  const SpsRecord* pSps = nullptr;
  // Only a dependent layer above the base uses a subset SPS; simulcast layers are independent
  // streams and take plain ones.
  if (d > 0 && !pParam->bSimulcastAVC) {
    pLayer->pSubsetSps = &pCtx->pSubsetArray[sIdc.iSpsId];
    pSps = &pLayer->pSubsetSps->sSps;
  } else {
    pLayer->pSubsetSps = nullptr;
    pSps = &pCtx->pSpsArray[sIdc.iSpsId];
  }
  pFirst->sSliceHeader.uiSpsId = sIdc.iSpsId;
  pFirst->sSliceHeader.pSps = pSps;
  pLayer->pSps = pSps;
  pFirst->bSliceHeaderExtFlag = pCtx->eNalType == NAL_UNIT_CODED_SLICE_EXT;
  // The other slices copy slice 0, so that all slices of the layer refer to the same sets. Empty
  // slots are skipped.
  for (int32_t i = 1; i < pLayer->iMaxSliceNum; ++i) {
    Slice* pSlice = pLayer->ppSliceInLayer[i];
    if (pSlice == nullptr) continue;
    pSlice->sSliceHeader.uiPpsId = pFirst->sSliceHeader.uiPpsId;
    pSlice->sSliceHeader.pPps = pFirst->sSliceHeader.pPps;
    pSlice->sSliceHeader.uiSpsId = pFirst->sSliceHeader.uiSpsId;
    pSlice->sSliceHeader.pSps = pFirst->sSliceHeader.pSps;
    pSlice->bSliceHeaderExtFlag = pFirst->bSliceHeaderExtFlag;
  }

  pLayer->uiNalRefIdc = static_cast<uint8_t>(pCtx->eNalPriority);
  pLayer->iNalUnitType = pCtx->eNalType;
  pLayer->uiDependencyId = static_cast<uint8_t>(d);
  pLayer->uiTemporalId = pCtx->uiTemporalId;
  pLayer->bDiscardableFlag = pCtx->bNeedPrefixNal && pCtx->eNalPriority == 0;
  pLayer->bIdrFlag = pParam->asLayerState[d].iLayerFrameNum == 0 &&
                     (pCtx->eNalType == NAL_UNIT_CODED_SLICE_IDR || pCtx->eSliceType == I_SLICE);

  SPicture* pSrc = pCtx->pEncPic;
  SPicture* pRec = pLayer->pDecPic;
  for (int32_t k = 0; k < 3; ++k) {
    // A missing picture yields null planes and zero strides, so pointers from the previous picture
    // do not linger.
    pLayer->pEncData[k] = pSrc != nullptr ? pSrc->pPlane[k] : nullptr;
    pLayer->iEncStride[k] = pSrc != nullptr ? pSrc->iStride[k] : 0;
    pLayer->pCsData[k] = pRec != nullptr ? pRec->pPlane[k] : nullptr;
    pLayer->iCsStride[k] = pRec != nullptr ? pRec->iStride[k] : 0;
  }
  // This tells only that the preparation state exists; whether the search is on for a picture is
  // kept in fmeSwitch.
  pLayer->bFeatureSearchOn = pLayer->pFeatureSearchPreparation != nullptr;
}

// Gives a rough size that InitSizeLimitedLayer uses only for its warning. With rate control on it
// is one frame's share of the bitrate: 600000 bits per second at 30 frames gives 20000 bits, or
// 2500 bytes.
uint32_t EstimateIntraPictureBytes(const EncoderContext* pCtx, int32_t iMbCount) {
  const SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  const int32_t d = pCtx->uiDependencyId;
  if (pParam->iRCMode == RC_DISABLED_MODE) {
    uint32_t e = 60u * static_cast<uint32_t>(iMbCount);
    // The configured QP is not validated; the picture codes at the QP brought into 0..51.
    const int32_t q = ClampQp(pParam->sSpatialLayers[d].iDLayerQp);
    if (q < 26) {
      e = static_cast<uint32_t>(static_cast<float>(e) * static_cast<float>(26 - q) / 4.0f);
    } else if (q > 26) {
      // Each four QP steps above 26 halve the estimate: 100 macroblocks start at 6000 bytes, and
      // QP 34 shifts by 2 to 1500. QP 27 to 29 change nothing.
      e >>= (q - 26) / 4;
    }
    return e;
  }
  const int32_t iRate = static_cast<int32_t>(pParam->asLayerState[d].fInputFrameRate);
  // The rate was cut to a whole number, so anything below one frame per second lands here, which
  // also avoids dividing by zero.
  if (iRate == 0) return 0;
  return static_cast<uint32_t>(pParam->sSpatialLayers[d].iSpatialBitrate / iRate) / 8;
}

void InitSizeLimitedLayer(EncoderContext* pCtx, int32_t iPartitionNum) {
  if (pCtx == nullptr || pCtx->pCurDqLayer == nullptr) return;
  DqLayer* pLayer = pCtx->pCurDqLayer;
  // Must come first, because the segment figures and the macroblock map below describe the new
  // partitions.
  SplitPartitions(pLayer, iPartitionNum);
  const SliceSegment& sSeg = pLayer->sSliceSeg;
  if (pCtx->eSliceType == I_SLICE) {
    const uint32_t e = EstimateIntraPictureBytes(pCtx, sSeg.iMbNumInFrame);
    // The check only warns and coding goes on. An estimate of 6000 bytes over at most 30 slices
    // needs 200 bytes each, so a limit of 199 is reported.
    if (sSeg.uiSliceSizeConstraint < e / static_cast<uint32_t>(sSeg.iMaxSliceNumConstraint)) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
                 "Set-SliceConstraint(%d) too small for current resolution (MB# %d) under QP/BR!",
                 sSeg.uiSliceSizeConstraint, sSeg.iMbNumInFrame);
    }
  }
  const int32_t n = sSeg.iMbNumInFrame;
  // Slice numbers and neighbour availability both depend on the partitions, so they are refreshed
  // for the whole picture.
  for (int32_t m = 0; m < n && pLayer->sMbDataP != nullptr; ++m) {
    pLayer->sMbDataP[m].uiSliceIdc = GetMbSliceNo(pLayer, m);
    pLayer->sMbDataP[m].uiNeighborAvail = MbNeighbourAvail(pLayer, m);
  }
}

// aiMeMethod holds one method for each block size. A refused method does not stop the loop: the
// remaining sizes and the other table entries are still set, and false tells that at least one was
// refused.
bool SetMeMethodSearch(EncoderContext* pCtx, const int32_t aiMeMethod[7], bool bScreen) {
  if (pCtx == nullptr || pCtx->pFuncList == nullptr || pCtx->pSvcParam == nullptr) return false;
  SKestFuncPtrList& t = *pCtx->pFuncList;
  bool bOk = true;
  for (int32_t k = 0; k < BLOCK_SIZE_ALL; ++k) {
    if (SelectSearchMethod(aiMeMethod[k], &t.BlockSearch[k])) continue;
    bOk = false;
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "SetMeMethod(%d) method %d unsuccessful, switched to default search\n",
               k, aiMeMethod[k]);
  }
  t.MotionSearchByClass[0] = SearchBlock;
  t.MotionSearchByClass[1] = bScreen ? SearchStaticBlock : SearchBlock;
  t.MotionSearchByClass[2] = bScreen ? SearchScrolledBlock : SearchBlock;
  t.SubpelSatdCost[0] = pCtx->pSvcParam->iComplexityMode != 0 ? CalcSatdCost : SkipSatdCost;
  SetInterRefineStep(&t, pCtx->pSvcParam->iComplexityMode, pCtx->pSvcParam->iUsageType == USAGE_SCREEN_REALTIME);
  return bOk;
}

// Decides whether feature search runs for the picture and records it both in fmeSwitch and as the
// hook UpdateFeatureSearchScore will call.
bool SetFeatureSearchSwitch(SKestFuncPtrList* pFuncs, SFeatureSearchPreparation* p, const FeatureSwitchPicture& s) {
  if (p == nullptr) return false;
  p->fmeCounter = 0;
  const int64_t n = s.iMbCount > 0 ? s.iMbCount : 1;
  // An unknown SAD is taken as 31 per macroblock, just over the limit of 30, so the picture counts
  // as busy. A P slice on a long-term reference is raised to 60 for the same effect, however low
  // its real SAD is.
  int64_t iSad = s.bFrameSadKnown ? s.iFrameSad : 31 * n;
  if (s.bPSlice && s.bLongTermRef && iSad / n <= 30) iSad = 60 * n;
  const bool bBusy = iSad / n > 30;
  bool bOn;
  if (s.bEnableIbc) {
    const bool bProcessWide = s.pMbModeRatio != nullptr ? UpdateFeatureSearchSwitch(s.pMbModeRatio) : FeatureSearchSwitch();
    if (s.bPSlice && bProcessWide) {
      bOn = true;
    } else if (p->fmeGoodFrameCount == 0 && !s.bScroll) {
      bOn = false;
    } else {
      bOn = bBusy || !s.bPSlice;
    }
  } else {
    bOn = s.bScroll || (bBusy && p->fmeGoodFrameCount != 0);
  }
  p->fmeSwitch = bOn;
  if (pFuncs != nullptr) pFuncs->FmeSwitchUpdate[0] = bOn ? StepFeatureSearchScore : NoFmeSwitchUpdate;
  return bOn;
}

// The count of 2 matters as much as the flag, because a zero count would let
// SetFeatureSearchSwitch turn the search off again.
void ResetFeatureSearchSwitch(SFeatureSearchPreparation* p) {
  if (p == nullptr) return;
  p->fmeSwitch = true;
  p->fmeGoodFrameCount = 2;
}

void UpdateFeatureSearchScore(const SKestFuncPtrList* pFuncs, SFeatureSearchPreparation* p, const uint32_t* pGains,
                              int32_t iCount, int32_t iMbCount, bool bEnableIbc) {
  if (pFuncs == nullptr || p == nullptr || pFuncs->FmeSwitchUpdate[0] == nullptr) return;
  pFuncs->FmeSwitchUpdate[0](p, pGains, iCount, iMbCount, bEnableIbc);
}

// Decides from the blocks coded so far whether the screen tools stay on, then reseeds the two
// counters for the next slice.
bool AdaptScreenTools(SFeatureSearchPreparation* p, uint32_t auiCodedBlocks[2], bool bISlice, int32_t iEncSpeedupIdx,
                      bool bSingleSlice, int32_t* pIdle) {
  if (p == nullptr || auiCodedBlocks == nullptr) return false;
  uint32_t uiRatio = 100u * auiCodedBlocks[1] / (auiCodedBlocks[0] + 1u);
  if (bISlice) uiRatio *= 2;
  bool bToolsOn = p->fmeSwitch && iEncSpeedupIdx == 0;
  if (uiRatio > 199 && iEncSpeedupIdx == 0) {
    // A higher ratio buys more good frames: 8 from 200, 15 from 300 and 20 from 600. Nothing is
    // added once the count reaches 20, so it never grows past 39 here.
    if (p->fmeGoodFrameCount <= 19) p->fmeGoodFrameCount += uiRatio > 599 ? 20 : (uiRatio > 299 ? 15 : 8);
    // The block features a switched-off search would need are not built here: with block copies
    // the searches read no feature index, and the early-exit thresholds are set for every screen
    // P picture.
    bToolsOn = true;
  }
  // The slice's coding adds to a seed of one block of the form it may code, so that a slice
  // coding nothing keeps its share.
  auiCodedBlocks[0] = bToolsOn ? 0 : 1;
  auiCodedBlocks[1] = bToolsOn ? 1 : 0;
  if (bSingleSlice && pIdle != nullptr) {
    *pIdle = p->fmeGoodFrameCount == 0 ? *pIdle + 1 : 0;
    // After 100 calls in a row without good frames the count returns to 2, giving the search
    // another chance. The next call then sees a nonzero count and restarts the idle counter.
    if (*pIdle > 99) p->fmeGoodFrameCount = 2;
  }
  return bToolsOn;
}

// Chooses the mode costs per picture, since the slice type takes part in the choice; eSliceType
// must therefore be settled before the call.
void SetMeMethodCosts(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pFuncList == nullptr || pCtx->pSvcParam == nullptr) return;
  SKestFuncPtrList& t = *pCtx->pFuncList;
  const bool bScreen = pCtx->pSvcParam->iUsageType == USAGE_SCREEN_REALTIME;
  const bool bPSlice = pCtx->eSliceType == P_SLICE;
  SetIntraRefineStep(&t, pCtx->pSvcParam->iComplexityMode, bScreen, bPSlice);
  // The lowest complexity weighs modes by SAD, except in screen content's intra pictures.
  const bool bSad = pCtx->pSvcParam->iComplexityMode == 0 && (!bScreen || bPSlice);
  t.ModeCostSet[0] = bSad ? t.Sad : t.Satd;
  t.Intra16x16Cost[0] = bSad ? t.Intra16x16CostSad[0] : t.Intra16x16CostSatd[0];
  t.IntraChromaCost[0] = bSad ? t.IntraChromaCostSad[0] : t.IntraChromaCostSatd[0];
  if (!bSad) t.Intra4x4Cost[0] = t.Intra4x4CostSatd[0];
  // Sub-sample refinement runs only where blocks are searched: P pictures, and I pictures that
  // copy blocks from themselves.
  const bool bSearched = bPSlice || pCtx->pSvcParam->bEnableIBC;
  // The null entry for unsearched pictures also makes SetMdCostIsSatd report false, as long as
  // t.Satd is set.
  t.RefineCostSet[0] = bSearched ? t.Satd : nullptr;
}

// True only if refinement, mode choice and sub-sample search all use SATD. It compares table
// entries, so it must run after SetMeMethodSearch and SetMeMethodCosts. Complexity 0, for example,
// installs SkipSatdCost and gives false.
void SetMdCostIsSatd(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pFuncList == nullptr || pCtx->pCurDqLayer == nullptr) return;
  const SKestFuncPtrList& t = *pCtx->pFuncList;
  pCtx->pCurDqLayer->bMdCostIsSatd =
      t.RefineCostSet[0] == t.Satd && t.ModeCostSet[0] == t.Satd && t.SubpelSatdCost[0] == CalcSatdCost;
}

}  // namespace h264enc
