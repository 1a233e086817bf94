// One input picture into one access unit: an IDR picture or a P picture predicted from the
// previous one, each of one slice.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/core/camera_analysis.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/frame_rate_control.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/paraset_strategy.h"
#include "h264enc/core/pre_process.h"
#include "h264enc/core/ref_list.h"
#include "h264enc/core/sao.h"
#include "h264enc/core/slice_threading.h"
#include "h264enc/core/source_scaling.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

namespace {

constexpr int32_t kMaxLayerRecords = MAX_LAYER_NUM_OF_FRAME;

thread_local int32_t tls_iNextLayerFailure = 0;

int32_t CodedLayerCount(const SKestSvcCodingParam* pParam) {
  return pParam->iSpatialLayerNum < 1 ? 1
         : pParam->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM
                                                           : pParam->iSpatialLayerNum;
}

int32_t HalfOffset(int32_t v) {
  v /= 2;
  return v < -6 ? -6 : (v > 6 ? 6 : v);
}

}  // namespace

bool NsSaoActive(const EncoderContext* pCtx, const DqLayer* pLayer) {
  return pCtx->pSvcParam->bEnableNsSao && pLayer->pPps->bEntropyCodingMode;
}

void WriteRccSizeExtension(BitWriter* w, const SpsRecord* pSps) {
  WriteUe(w, static_cast<uint32_t>(pSps->iMbWidth - 1));
  WriteUe(w, static_cast<uint32_t>(pSps->iMbHeight - 1));
  WriteOneBit(w, pSps->bFrameCropping ? 1 : 0);
  if (pSps->bFrameCropping) {
    WriteUe(w, static_cast<uint32_t>(pSps->iCropLeft));
    WriteUe(w, static_cast<uint32_t>(pSps->iCropRight));
    WriteUe(w, static_cast<uint32_t>(pSps->iCropTop));
    WriteUe(w, static_cast<uint32_t>(pSps->iCropBottom));
  }
}

void WriteNsSaoSliceExtent(BitWriter* w, int32_t iFirstMb, int32_t iCount, int32_t iTotal) {
  const bool bLast = iFirstMb + iCount == iTotal;
  WriteOneBit(w, bLast ? 1 : 0);
  if (bLast) return;
  // As many bits as the largest count the rest of the picture allows, less one, needs.
  const uint32_t uiRest = static_cast<uint32_t>(iTotal - iFirstMb - 1);
  int32_t n = 0;
  while (n < 32 && (uiRest >> n) != 0) ++n;
  if (n > 0) WriteBits(w, n, static_cast<uint32_t>(iCount - 1));
}

void WriteSliceHeader(EncoderContext* pCtx, BitWriter* w, const DqLayer* pLayer, int32_t iQp,
                      bool bIdr, int32_t iFrameNum, int32_t iPoc, const SliceRange& sRange,
                      int32_t* pBitsToRefMarking, int32_t* pBits) {
  const int32_t iStartBit = BitPosition(w);
  const int32_t iFirstMb = sRange.iFirstMb;
  const SpsRecord* pSps = pLayer->pSps;
  const PpsRecord* pPps = pLayer->pPps;
  const ParameterSetStrategy* pStrategy = pCtx->pParametersetStrategy;
  const int32_t iPpsId = static_cast<int32_t>(pPps->uiPpsId) + pStrategy->PpsIdOffset(static_cast<int32_t>(pPps->uiPpsId));
  const SLayerCodingState& sState = pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId];
  WriteUe(w, static_cast<uint32_t>(iFirstMb));  // first_mb_in_slice
  WriteUe(w, bIdr ? I_SLICE : P_SLICE);
  WriteUe(w, static_cast<uint32_t>(iPpsId));
  // Resolution-change coding: P slices repeat the coded size, so a paired decoder follows a new
  // size without a new IDR picture.
  if (pCtx->pSvcParam->bEnableRCC && !bIdr) WriteRccSizeExtension(w, pSps);
  WriteBits(w, pSps->iLog2MaxFrameNum, static_cast<uint32_t>(iFrameNum));
  if (bIdr) WriteUe(w, static_cast<uint16_t>(sState.uiIdrPicId - 1));
  WriteBits(w, pSps->iLog2MaxPocLsb,
            static_cast<uint32_t>(iPoc) & ((1u << pSps->iLog2MaxPocLsb) - 1));  // pic_order_cnt_lsb
  if (NsSaoActive(pCtx, pLayer)) {
    // With offsets the slices are the layout's whole-row slices, never size-limited.
    WriteNsSaoSliceExtent(w, iFirstMb, sRange.iLastMb - iFirstMb + 1, pSps->iMbWidth * pSps->iMbHeight);
  }
  if (!bIdr) {
    WriteOneBit(w, 0);  // num_ref_idx_active_override_flag: the PPS's one reference
    // The reference need not be the newest short-term picture (temporal layers skip the
    // higher ones), so it is named by its picture number difference.
    const int32_t iMaxFrameNum = 1 << pSps->iLog2MaxFrameNum;
    const SPicture* pRef = pLayer->pRefPic;
    const bool bLongRef = pRef != nullptr && pRef->bIsLongRef;
    int32_t iDiff = pRef != nullptr && pRef->iFrameNum >= 0 ? iFrameNum - pRef->iFrameNum - 1 : 0;
    if (iDiff < 0) iDiff += iMaxFrameNum;
    // The previous frame number heads the default list anyway.
    const bool bModify = bLongRef || iDiff != 0;
    WriteOneBit(w, bModify ? 1 : 0);  // ref_pic_list_modification_flag_l0
    if (bModify) {
      WriteUe(w, bLongRef ? 2 : 0);  // modification_of_pic_nums_idc: long-term number, or subtract
      WriteUe(w, static_cast<uint32_t>(bLongRef ? pRef->iLongTermPicNum : iDiff));
      WriteUe(w, 3);
    }
  }
  *pBitsToRefMarking = BitPosition(w) - iStartBit;
  if (pLayer->uiNalRefIdc != 0) {
    const bool bLtr = pCtx->pSvcParam->bEnableLongTermReference && pCtx->pLtr != nullptr;
    if (bIdr) {
      WriteOneBit(w, 0);  // no_output_of_prior_pics_flag
      WriteOneBit(w, bLtr ? 1 : 0);  // long_term_reference_flag
    } else {
      const SLTRState* pLtr = bLtr ? &pCtx->pLtr[pCtx->uiDependencyId] : nullptr;
      // Scene long-term references mark every reference picture.
      const bool bAdaptive = pLtr != nullptr &&
                             (pCtx->uiRefStrategy == kRefStrategyScreenSceneLtr || pLtr->bLTRMarkingFlag) &&
                             pLtr->iMmcoCount > 0;
      WriteOneBit(w, bAdaptive ? 1 : 0);  // adaptive_ref_pic_marking_mode_flag
      for (int32_t i = 0; bAdaptive && i < pLtr->iMmcoCount; ++i) {
        WriteUe(w, static_cast<uint32_t>(pLtr->aiMmco[i][0]));
        WriteUe(w, static_cast<uint32_t>(pLtr->aiMmco[i][1]));
      }
      if (bAdaptive) WriteUe(w, 0);  // end of the operations
    }
  }
  if (pPps->bEntropyCodingMode && !bIdr) WriteUe(w, 0);  // cabac_init_idc
  WriteSe(w, iQp - pPps->iPicInitQp);
  if (pPps->bDeblockingFilterControlPresent) {
    const int32_t iIdc = SliceDeblockingIdc(pLayer->iLoopFilterDisableIdc);
    if (pLayer->iLoopFilterDisableIdc < 0 || pLayer->iLoopFilterDisableIdc > 6) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "Invalid uiDisableDeblockingFilterIdc %d",
                 pLayer->iLoopFilterDisableIdc);
    }
    WriteUe(w, static_cast<uint32_t>(iIdc));
    if (iIdc != 1) {
      WriteSe(w, HalfOffset(pLayer->iLoopFilterAlphaC0Offset));
      WriteSe(w, HalfOffset(pLayer->iLoopFilterBetaOffset));
    }
  }
  *pBits = BitPosition(w) - iStartBit;
}

namespace {

// The offsets of a slice, written before the slice's coder is flushed, once its macroblocks
// are coded and deblocked. Slices coded at once use the store of their coder slot; nothing here
// is written by more than one slice.
struct SaoJob {
  EncoderContext* pCtx;
  SaoSliceInput sIn;
  SaoParams (*pAbove)[3];  // kSliceCoderSlots stores of iCols entries
  int32_t iCols;
};

void SaoPicture(const void* pJob, CabacEncoder* pCoder, int32_t iFirstMb, int32_t iLastMb, int32_t iCoderSlot) {
  const SaoJob* j = static_cast<const SaoJob*>(pJob);
  SaoSliceInput sIn = j->sIn;
  sIn.iFirstMb = iFirstMb;
  sIn.iLastMb = iLastMb;
  SaoParams (*pStore)[3] = j->pAbove != nullptr ? j->pAbove + static_cast<intptr_t>(iCoderSlot) * j->iCols : nullptr;
  if (SaoCodeSlice(pCoder, sIn, pStore, j->pAbove != nullptr ? j->iCols : 0) != 0) {
    EncoderLog(&j->pCtx->sLogCtx, LOG_LEVEL_ERROR, "SaoPicture(), no offsets for slice from mb %d to %d", iFirstMb,
               iLastMb);
  }
}

// What the slice task runs right after a slice's macroblocks: its deblocking entry, then the
// offsets when they are on.
struct SliceFilterTail {
  const SKestFuncPtrList* pFuncs;
  DeblockPictureArgs sDb;
  const SaoJob* pSao;  // null when offsets are off
};

void RunSliceFilters(void* pOpaque, CabacEncoder* pCoder, const SliceRange& sRange, int32_t iLastCodedMb) {
  const SliceFilterTail* t = static_cast<const SliceFilterTail*>(pOpaque);
  const SKestFuncPtrList* f = t->pFuncs;
  f->SliceDeblock[0](f, t->sDb, sRange.iFirstMb, iLastCodedMb);
  if (t->pSao != nullptr) f->SliceSao[0](t->pSao, pCoder, sRange.iFirstMb, iLastCodedMb, sRange.iCoderSlot);
}

// The slice filters of the coming layer picture. Slices are deblocked as soon as they are coded
// when the offsets need their samples filtered, or when slices coded at once may filter their
// own (separately filtered slices) and the picture is kept (a reference, or dumped); every other
// picture is filtered as a whole after its slices. Size-limited slices find their ends while
// their neighbours are coded, so the slice numbers a slice's filter compares are not settled
// yet: they are filtered with the picture.
bool SetSliceFilters(SKestFuncPtrList* f, const DqLayer* pLayer, bool bSao, bool bFrameDump, int32_t iNalPriority) {
  const bool bSettledSlices = pLayer->sSliceSeg.uiSliceMode != SM_SIZELIMITED_SLICE;
  const bool bSliceDeblock = bSao || (pLayer->bParallelDeblock && bSettledSlices && pLayer->iLoopFilterDisableIdc != 1 &&
                                      (bFrameDump || iNalPriority != 0));
  f->SliceDeblock[0] = bSliceDeblock ? DeblockSlice : DeblockNothing;
  if (bSao) f->SliceSao[0] = SaoPicture;
  return bSliceDeblock;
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

// Borders for motion compensation and, when sub-sample refinement reads them, the half-sample
// planes of the whole padded picture with their own borders.
void ExpandReference(EncoderContext* pCtx, SPicture* pRec, int32_t iW, int32_t iH) {
  const SKestFuncPtrList* f = pCtx->pFuncList;
  f->ExpandLumaBorder[0](pRec->pPlane[0], pRec->iStride[0], iW, iH);
  for (int32_t k = 1; k < 3; ++k) {
    const int32_t cw = iW / 2, ch = iH / 2;
    if (cw < 16) {
      ExpandChromaBorderC(pRec->pPlane[k], pRec->iStride[k], cw, ch);
    } else {
      f->ExpandChromaBorder[(cw & 15) == 0 ? 0 : 1](pRec->pPlane[k], pRec->iStride[k], cw, ch);
    }
  }
  if (pRec->pSubPelBuf == nullptr || pCtx->pScratchBuf == nullptr) return;
  const int32_t s = pRec->iStride[0];
  const intptr_t o = -8 * static_cast<intptr_t>(s) - 8;
  f->HalfSamplePlanes[0](pRec->pSubPelPlane[1] + o, pRec->pSubPelPlane[2] + o, pRec->pSubPelPlane[3] + o,
                         pRec->pPlane[0] + o, s, iW + 16, iH + 16,
                         reinterpret_cast<int16_t*>(pCtx->pScratchBuf));
  for (int32_t k = 1; k <= 3; ++k) ExpandBorderC(pRec->pSubPelPlane[k] + o, s, iW + 16, iH + 16, kLumaBorder - 8);
  pRec->bSubPelReady = true;
}

namespace {

// Squared errors of the coded picture against its source, per plane.
void PictureSse(const SPicture* pSrc, const SPicture* pRec, int32_t iW, int32_t iH, int64_t aiSse[3]) {
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t w = k == 0 ? iW : iW / 2, h = k == 0 ? iH : iH / 2;
    int64_t iSum = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* a = pSrc->pPlane[k] + static_cast<intptr_t>(y) * pSrc->iStride[k];
      const uint8_t* b = pRec->pPlane[k] + static_cast<intptr_t>(y) * pRec->iStride[k];
      // A row's sum fits 32 bits for any width the levels allow; 16-bit differences with a
      // 32-bit sum are the multiply-add form vector units have.
      int32_t iRow = 0;
      for (int32_t x = 0; x < w; ++x) {
        const int16_t d = static_cast<int16_t>(a[x] - b[x]);
        iRow += d * d;
      }
      iSum += iRow;
    }
    aiSse[k] = iSum;
  }
}

}  // namespace

namespace {

// The frame's running state while its spatial layers are coded in turn.
struct FrameRun {
  int64_t iTs;
  int32_t* pRcArgument;
  int32_t iSpatialCount;
  bool bFrameChecked;  // one skip verdict and scene change for all layers (not simulcast)
  bool bRcSkip;
  bool bSceneChange;
  bool bWindowDone;
  bool bInsertParaSet;  // the request this picture serves
  bool bParamSetsWritten;
  bool bLayerSkipped;  // a simulcast layer was skipped by rate control
  int32_t iLayerNum;
  int32_t iFrameSize;
  int32_t iLastType;  // of the last coded layer, skip before one
  SLayerOutputInfo* pLayerInfo;  // the next record to fill
};

// Screen content: the static-block map and scroll of the reference pre-processing chose for
// this picture, made again against pRef when the list holds another picture, as the hints of
// the mode decision. False (no hints) without a choice or without a macroblock to hint.
bool ScreenHintsForReference(EncoderContext* pCtx, SPicture* pRef, const SPicture* pRec, int32_t iMbWidth,
                             int32_t iMbHeight) {
  SVaaFrameInfo* a = pCtx->pVaa;
  PreProcessScreen* v = pCtx->pVpp != nullptr ? pCtx->pVpp->AsScreen() : nullptr;
  if (a == nullptr || v == nullptr || pCtx->pScreenState == nullptr || !a->bBestRefChosen) return false;
  if (pRef->iFrameNum != a->iBestRefFrameNum && pRef != pRec &&
      v->VpProcessPicturePair(a->pBestRefStaticIdc, pRef, pCtx->pSrcPic) != kVpSuccess) {
    return false;
  }
  // The kept source picture of the reference, for the exact-match checks of static blocks.
  const SPicture* pRefSource = nullptr;
  for (int32_t i = 1; i <= v->availableRefCount && i < v->pictureCount[0] && pRefSource == nullptr; ++i) {
    const SPicture* q = v->sourcePictures[0][i];
    if (q != nullptr && q->bUsedAsRef && q->iFrameNum == pRef->iFrameNum && q->iPoc == pRef->iPoc) pRefSource = q;
  }
  return ScreenHintsFromChoice(pCtx->pScreenState, pCtx->pMemory, a->pBestRefStaticIdc, a->sScrollDetectInfo,
                               pRefSource, iMbWidth, iMbHeight);
}

// Codes the selected spatial layer d of the frame, or leaves it out (its position is not coded, or
// rate control skips it).
int32_t EncodeOneLayer(EncoderContext* pCtx, SFrameOutputInfo* pFbi, int32_t d, FrameRun* f) {
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  const SSpatialLayerParam& sLayerParam = pParam->sSpatialLayers[d];
  const int64_t iTs = f->iTs;
  const int32_t* pRcArgument = f->pRcArgument;
  SKestEncoderOutput* pOut = pCtx->pOut;
  SLayerOutputInfo* pLayerInfo = f->pLayerInfo;
  int32_t& iLayerNum = f->iLayerNum;
  int32_t& iFrameSize = f->iFrameSize;
  int32_t iRet = ENC_RETURN_SUCCESS;
  const bool bAvcLayer = pParam->bSimulcastAVC || d == 0;

  // Frame type: IDR at the start, by the intra period or on request; P otherwise.
  SLayerCodingState& sState = pParam->asLayerState[d];
  SRefList* pList = pCtx->ppRefPicListExt != nullptr ? pCtx->ppRefPicListExt[d] : nullptr;
  const bool bPeriod = pParam->uiIntraPeriod != 0 && pCtx->uiFramesSinceIdr >= pParam->uiIntraPeriod;
  if (pList == nullptr) return ENC_RETURN_UNEXPECTED;
  // Positions of the group that the output frame rate leaves out are not coded.
  const uint32_t uiGopMask = pParam->uiGopSize > 0 ? pParam->uiGopSize - 1 : 0;
  int32_t iTemporalId = sState.aiTemporalIdOfPos[static_cast<uint32_t>(sState.iCodingCounter) & uiGopMask];
  if (iTemporalId < 0 && pCtx->pRefPicture != nullptr && !sState.bEncCurFrmAsIdrFlag) {
    ++sState.iCodingCounter;
    return ENC_RETURN_SUCCESS;
  }
  bool bRcSkip = f->bRcSkip;
  bool bSceneChange = f->bSceneChange;
  if (!f->bFrameChecked) {
    RcFrameBegin(pCtx, iTs, bPeriod, pParam->bSimulcastAVC ? 1 : f->iSpatialCount, d, !f->bWindowDone, &bRcSkip,
                 &bSceneChange);
    f->bWindowDone = true;
  }
  // With scene long-term references a scene change is coded as a P picture marked as a scene
  // reference, unless every long-term picture already is one.
  const bool bSceneLtrs = pCtx->uiRefStrategy == kRefStrategyScreenSceneLtr;
  pCtx->bCurFrameMarkedAsSceneLtr = false;
  bool bIdr = pCtx->pRefPicture == nullptr || pList->iPoolSize < 2 || bPeriod || sState.bEncCurFrmAsIdrFlag ||
              (bSceneChange && !bSceneLtrs);
  if (bSceneLtrs && !bIdr && (bSceneChange || (pCtx->pVaa != nullptr && pCtx->pVaa->iSceneChangeIdc == 2))) {
    if (SceneChangeNeedsIdr(pCtx, bSceneChange)) {
      bIdr = true;
      bRcSkip = false;
    } else {
      pCtx->bCurFrameMarkedAsSceneLtr = true;
    }
  }
  if (bIdr && pParam->iUsageType == USAGE_SCREEN_REALTIME) pCtx->bCurFrameMarkedAsSceneLtr = true;
  if (bIdr && pCtx->pRefPicture != nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "encoding videoFrameTypeIDR due to ( bIdrPeriodFlag %d, bSceneChangeFlag %d, bEncCurFrmAsIdrFlag %d )",
               bPeriod ? 1 : 0, bSceneChange ? 1 : 0, sState.bEncCurFrmAsIdrFlag ? 1 : 0);
  }
  // Only a P picture is skipped: the frame record already says skip, with no layers and no bytes.
  if (!bIdr && bRcSkip) {
    RcFrameSkipped(pCtx, iTs, d);
    f->bLayerSkipped = true;
    return ENC_RETURN_SUCCESS;
  }
  SPicture* pRef = nullptr;
  if (bIdr || iTemporalId < 0) iTemporalId = 0;
  const bool bLtr = pParam->bEnableLongTermReference && pCtx->pLtr != nullptr;
  pCtx->uiDependencyId = d;
  // The picture's own analysis comes before its references are chosen.
  const bool bAnalysisFirst = !(pParam->bEnablePreMemOpt && pParam->iUsageType == USAGE_CAMERA_REALTIME);
  pCtx->eSliceType = bIdr ? I_SLICE : P_SLICE;
  if (bAnalysisFirst) PreprocessAnalyzeLayer(pCtx, d);
  if (bSceneLtrs && !bIdr) {
    const int32_t iLog2 = pCtx->pSps != nullptr ? pCtx->pSps->iLog2MaxFrameNum : kLog2MaxFrameNum;
    const int32_t iNext = pCtx->iLastNalRefIdc != 0 ? (sState.iLayerFrameNum + 1) % (1 << iLog2) : sState.iLayerFrameNum;
    KestMarkPicScreen(pCtx, pList, static_cast<uint8_t>(iTemporalId), iNext);
    SPicture* pRefSrc = nullptr;
    if (!KestBuildRefListScreen(pCtx, pList, false, static_cast<uint8_t>(iTemporalId), iNext, sState.iLayerPoc + 2,
                                &pRef, &pRefSrc)) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
                 "KestEncoderEncodeExt(), KestBuildRefList failed for P frames, pCtx->iNumRef0= %d. ForceCodingIDR!", 0);
      bIdr = true;
      pCtx->bCurFrameMarkedAsSceneLtr = true;
    }
  } else if (bLtr && !bIdr) {
    const int32_t iLog2 = pCtx->pSps != nullptr ? pCtx->pSps->iLog2MaxFrameNum : kLog2MaxFrameNum;
    const int32_t iNext = pCtx->iLastNalRefIdc != 0 ? (sState.iLayerFrameNum + 1) % (1 << iLog2) : sState.iLayerFrameNum;
    MarkPictureCamera(pCtx, pList, false, static_cast<uint8_t>(iTemporalId), iNext);
    pRef = LtrReference(pCtx, pList, static_cast<uint8_t>(iTemporalId));
  }
  if (!bIdr && !bSceneLtrs && pRef == nullptr &&
      !KestBuildRefList(pList, false, &pRef, static_cast<uint8_t>(iTemporalId))) {
    if (bLtr && pList->uiLongRefCount > 0) {
      pRef = pList->apLongRefs[0];
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO,
                 "Str buffer is not enough, use ltr, KestBuildRefList pCtx->uiTemporalId = %d,pRef->iFrameNum = %d",
                 iTemporalId, pRef->iFrameNum);
    } else {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
                 "KestEncoderEncodeExt(), KestBuildRefList failed for P frames, pCtx->iNumRef0= %d. ForceCodingIDR!", 0);
      bIdr = true;
    }
  }
  if (bIdr && pCtx->eSliceType != I_SLICE) {
    // The list failed the P picture: it is analysed again as the intra picture it becomes.
    pCtx->eSliceType = I_SLICE;
    if (bAnalysisFirst) PreprocessAnalyzeLayer(pCtx, d);
  }
  if (bIdr && bSceneLtrs) {
    SPicture* pRefSrc = nullptr;
    KestMarkPicScreen(pCtx, pList, 0, 0);
    KestBuildRefListScreen(pCtx, pList, true, 0, 0, 0, &pRef, &pRefSrc);
  } else if (bIdr) {
    KestBuildRefList(pList, true, &pRef);
    if (bLtr) {
      ClearLtrState(&pCtx->pLtr[d]);
      MarkPictureCamera(pCtx, pList, true, 0, 0);
    }
  }
  // The layer's counters as they will be once this picture is out; kept only on success.
  const int32_t iLog2MaxFrameNum = pCtx->pSps != nullptr ? pCtx->pSps->iLog2MaxFrameNum : kLog2MaxFrameNum;
  const int32_t iLog2MaxPoc = pCtx->pSps != nullptr ? pCtx->pSps->iLog2MaxPocLsb : kLog2MaxPocLsb;
  int32_t iFrameNum = 0;
  int32_t iPoc = 0;
  if (!bIdr) {
    // Every value below 1 << log2 max is used before the wrap: a gap would break a stream
    // that allows none.
    iFrameNum = sState.iLayerFrameNum;
    if (pCtx->iLastNalRefIdc != 0) iFrameNum = (iFrameNum + 1) % (1 << iLog2MaxFrameNum);
    iPoc = sState.iLayerPoc + 2;
    if (iPoc >= (1 << iLog2MaxPoc) - 2) iPoc = 0;
  }
  pCtx->uiDependencyId = d;
  pCtx->uiTemporalId = static_cast<uint8_t>(iTemporalId);
  pCtx->eSliceType = bIdr ? I_SLICE : P_SLICE;
  // Layers above the base of an SVC stream go into extension units.
  pCtx->eNalType = !bAvcLayer ? NAL_UNIT_CODED_SLICE_EXT : bIdr ? NAL_UNIT_CODED_SLICE_IDR : NAL_UNIT_CODED_SLICE;
  // The highest temporal layer is never referenced; the one below it only by that one.
  const int32_t iStages = sState.iLayerStages;
  pCtx->eNalPriority = (bIdr || iTemporalId == 0) ? 3 : iTemporalId == iStages ? 0 : iTemporalId == iStages - 1 ? 1 : 3;
  pCtx->bNeedPrefixNal = !pParam->bSimulcastAVC && d == 0 && (pParam->bPrefixNalAddingCtrl || f->iSpatialCount > 1);
  const EVideoFrameType eType = bIdr ? videoFrameTypeIDR : videoFrameTypePred;
  if (bIdr || f->bInsertParaSet) {
    // Simulcast layers carry their own sets; an SVC stream writes all of them once.
    if (pParam->bSimulcastAVC && (pParam->eSpsPpsIdStrategy & 2) == 0) {
      iRet = WriteSavcParaset(pCtx, d, &pLayerInfo, &iLayerNum, &iFrameSize, eType);
    } else if (!f->bParamSetsWritten) {
      iRet = WriteAllParameterSets(pCtx, 0, &pLayerInfo, &iLayerNum, &iFrameSize, eType);
    }
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    f->bParamSetsWritten = true;
    f->pLayerInfo = pLayerInfo;
    if (bIdr) {
      sState.uiIdrPicId = static_cast<uint16_t>(sState.uiIdrPicId + 1);
      ++pCtx->sStatistics[d].uIDRSentNum;
    }
  }

  // The reconstruction goes into the pool picture no reference holds.
  if (pList->pNextBuffer != nullptr) pCtx->pDecPic = pList->pNextBuffer;
  // bIdrFlag follows the frame number the layer record sees.
  const int32_t iSavedFrameNum = sState.iLayerFrameNum;
  sState.iLayerFrameNum = iFrameNum;
  PrepareCurrentLayer(pCtx);
  sState.iLayerFrameNum = iSavedFrameNum;
  DqLayer* pLayer = pCtx->pCurDqLayer;
  SPicture* pRec = pCtx->pDecPic;
  if (pLayer == nullptr || pRec == nullptr || pLayer->pSps == nullptr || pLayer->pPps == nullptr ||
      pRec == pRef) {
    return ENC_RETURN_UNEXPECTED;
  }
  pLayer->pRefPic = pRef;
  pRec->iPictureType = bIdr ? I_SLICE : P_SLICE;
  pRec->iPoc = iPoc;
  pRec->iFrameNum = iFrameNum;
  pRec->bSubPelReady = false;
  pFbi->iCurPoc = iPoc;
  pFbi->iRefPoc = pRef != nullptr ? pRef->iPoc : -1;
  pFbi->uiIdrPicId = sState.uiIdrPicId;
  // A recovery picture: the base layer predicted from a confirmed long-term reference.
  pRec->bLtrRecovery = bLtr && !bIdr && iTemporalId == 0 && pRef != nullptr && pRef->bIsLongRef &&
                       (pRef->uiRecieveConfirmed == 1 || pRef->uiRecieveConfirmed == 3) &&
                       pCtx->pLtr[d].bLtrRecoveryPending;
  pFbi->bLtrRecoveryFrame = pRec->bLtrRecovery;

  const int32_t iMbCount = pLayer->iMbWidth * pLayer->iMbHeight;
  if (pCtx->iDbMbCount != iMbCount) {
    if (pCtx->pDbMbs != nullptr) pCtx->pMemory->Free(pCtx->pDbMbs, "pDeblockMbs");
    pCtx->iDbMbCount = 0;
    pCtx->pDbMbs = static_cast<DeblockMbInfo*>(
        pCtx->pMemory->AllocZeroed(iMbCount * static_cast<int32_t>(sizeof(DeblockMbInfo)), "pDeblockMbs"));
    if (pCtx->pDbMbs == nullptr) return ENC_RETURN_MEMALLOCERR;
    pCtx->iDbMbCount = iMbCount;
  }

  int32_t iLayerSize = 0;
  int32_t iLayerNal = 0;
  const NalHeaderExt sExt = {pLayer->bIdrFlag, pLayer->uiDependencyId, pLayer->uiTemporalId,
                             pLayer->bDiscardableFlag};
  // Rate control picks the picture's QP and, where it may, each macroblock's.
  MbRateControl sMbRc;
  RcLayerBegin(pCtx, bIdr, pRef, iTs, pRcArgument != nullptr ? *pRcArgument : 0, &sMbRc);
  pFbi->uiRcFlag = pCtx->pKestSvcRc != nullptr && pCtx->pKestSvcRc[d].bShortVGop ? 1 : 0;
  // A QP the slice header cannot carry is brought into range rather than written broken.
  const int32_t iConfiguredQp = pParam->iRCMode == RC_DISABLED_MODE ? sLayerParam.iDLayerQp : pCtx->iGlobalQp;
  const int32_t iQp = ClampQp(iConfiguredQp);
  if (iQp != iConfiguredQp) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "pEncCtx->iGlobalQp = %d, pCurSliceHeader->iSliceQpDelta = %d, slice_qp_delta must be in range [-26, 25]\n",
               iConfiguredQp, iConfiguredQp - pLayer->pPps->iPicInitQp);
  }
  pCtx->iGlobalQp = iQp;
  SliceJob sJob = {};
  IntraPlanes& sPlanes = sJob.sPlanes;
  for (int32_t k = 0; k < 3; ++k) {
    sPlanes.pSrc[k] = pCtx->pSrcPic->pPlane[k];
    sPlanes.iSrcStride[k] = pCtx->pSrcPic->iStride[k];
    sPlanes.pRec[k] = pRec->pPlane[k];
    sPlanes.iRecStride[k] = pRec->iStride[k];
  }
  sPlanes.iMbWidth = pLayer->iMbWidth;
  sPlanes.iMbHeight = pLayer->iMbHeight;
  sPlanes.iSliceType = bIdr ? I_SLICE : P_SLICE;
  sPlanes.pFuncs = pCtx->pFuncList;
  sPlanes.pDbMbs = pCtx->pDbMbs;
  // Macroblock rate control follows each slice's bits in coding order.
  sPlanes.pRc = sMbRc.pfMbStart != nullptr ? &sMbRc : nullptr;
  sPlanes.bCabac = pLayer->pPps->bEntropyCodingMode;
  sPlanes.bTransform8x8 = pLayer->pPps->bTransform8x8Mode;
  sPlanes.bTrellis = pParam->bTrellis;
  sPlanes.bTrellisISlice = pParam->bTrellisISlice;
  sPlanes.bTrellisIntraScreen = pParam->bTrellisIntraScreen;
  sPlanes.iUsageType = pParam->iUsageType;
  sPlanes.bTuningSwitch5 = pParam->abTuningSwitch[5];
  // Intra block copy (CABAC only): I slices too search their own coded area with the vector costs.
  const bool bIbc = pParam->bEnableIBC && sPlanes.bCabac && pCtx->pMvdCostTable != nullptr;
  if (pRef != nullptr || bIbc) {
    sPlanes.pMvdCostTable = pCtx->pMvdCostTable;
    sPlanes.iMvdCostRowStride = pCtx->iMvdCostRowStride;
    sPlanes.iMvdCostSpan = pCtx->iMvdCostSpan;
    sPlanes.iMvLimit = pCtx->iMvLimit;
    sPlanes.bTuningSwitch1 = pParam->abTuningSwitch[1];
  }
  int32_t aiMeMethod[7] = {ME_DIA, ME_DIA, ME_DIA, ME_DIA, ME_DIA, ME_DIA, ME_DIA};
  if (pRef != nullptr) {
    for (int32_t k = 0; k < 3; ++k) {
      sPlanes.pRef[k] = pRef->pPlane[k];
      sPlanes.iRefStride[k] = pRef->iStride[k];
      sPlanes.pRefHalf[k] = pRef->bSubPelReady ? pRef->pSubPelPlane[1 + k] : nullptr;
    }
    sPlanes.iSubPelRefine = pParam->iSubPelRefine;
    sPlanes.bEarlyIntraCheck = pParam->iEarlyIntraCheck != 0;
    for (int32_t& m : aiMeMethod) m = pParam->iMotionSearchMode == 8 ? ME_HEX : ME_DIA;
    sPlanes.bTuningSwitch0 = pParam->abTuningSwitch[0];
    sPlanes.pRefMbType = pRef->uiRefMbType;
    sPlanes.pRefSkipCost = pRef->pMbSkipSad;
    sPlanes.bRefIsP = pRef->iPictureType == P_SLICE;
    // The reference's costs count more when it is a picture or two away.
    const int32_t iDistance = (pRec->iPoc - pRef->iPoc) / 2;
    sPlanes.iRefSkipScale10 = pParam->abTuningSwitch[0] && (iDistance == 1 || iDistance == 2) ? 13 : 10;
    sPlanes.bLowerRefSkipCost = pCtx->uiTemporalId == 0 && pParam->bEnableNsSao;
    sPlanes.iRefQp = pRef->iAverageQp;
    sPlanes.pRefMbQp = pRef->pRefMbQp;
    if (pParam->bEnableBackgroundDetection && pCtx->pVaa != nullptr) {
      sPlanes.pBackgroundFlags = pCtx->pVaa->pVaaBackgroundMbFlag;
    }
  }
  sPlanes.pRecMbQp = pRec->pRefMbQp;
  if (pRec->pMbSkipSad != nullptr) {
    memset(pRec->pMbSkipSad, 0, sizeof(int32_t) * static_cast<size_t>(sPlanes.iMbWidth * sPlanes.iMbHeight));
    sPlanes.pSkipCost = pRec->pMbSkipSad;
  }
  sPlanes.bIbc = bIbc;
  sPlanes.bScreenToolsOn = bIbc;  // pictures without the screen record keep them on
  sPlanes.bFastConvergeSkip = pParam->bRCFastConverge && pParam->iMaxQp >= 51;
  sPlanes.bCostBySad = pParam->iComplexityMode == 0;
  // Size-limited slices code without the iterative final refinement.
  sPlanes.bFineRefineOff = !FineRefineAllowed(pParam->asLayerState[pCtx->uiDependencyId].uiRefineTemporalLimit,
                                              pCtx->uiTemporalId) ||
                           pLayer->sSliceSeg.uiSliceMode == SM_SIZELIMITED_SLICE;
  sPlanes.bSccOpt = bIbc && pParam->bSCCOpt;
  // Screen content: vectors for macroblocks that are unchanged or scrolled against the previous
  // coded source.
  const bool bScreen = pParam->iUsageType == USAGE_SCREEN_REALTIME && pParam->iSpatialLayerNum == 1;
  if (bScreen && pCtx->pScreenState == nullptr) pCtx->pScreenState = CreateScreenPictureState(pCtx->pMemory);
  // Screen content P pictures: the combined searches stop early below the reference's
  // thresholds; 8x8 blocks end in the block-feature search over the reference's index, which
  // block copies do without.
  if (bScreen && pRef != nullptr && ScreenHintsForReference(pCtx, pRef, pRec, pLayer->iMbWidth, pLayer->iMbHeight)) {
    sPlanes.pScreenMv = pCtx->pScreenState->pMbMv;
    sPlanes.pScreenHint = pCtx->pScreenState->pMbHint;
    SetScreenSkipInput(pCtx->pScreenState, &sPlanes);
  }
  // The feature search runs while it pays: the good-frame score follows its gains.
  SFeatureSearchPreparation* pFeaturePrep = bScreen && pCtx->pScreenState != nullptr ? &pCtx->pScreenState->sFeaturePrep : nullptr;
  bool bFeatureSearch = true;
  if (pFeaturePrep != nullptr && (pRef != nullptr || bIbc)) {
    FeatureSwitchPicture sPic = {};
    sPic.bPSlice = pRef != nullptr;
    sPic.bEnableIbc = bIbc;
    sPic.bScroll = sPlanes.pScreenHint != nullptr && pCtx->pScreenState->sScroll.bScrollDetectFlag;
    sPic.bLongTermRef = pRef != nullptr && pRef->bIsLongRef;
    sPic.bFrameSadKnown = pCtx->pAnalysis != nullptr && pCtx->pAnalysis->bStatisticsValid;
    sPic.iFrameSad = sPic.bFrameSadKnown ? pCtx->pAnalysis->sStatistics.iFrameSad : 0;
    sPic.iMbCount = iMbCount;
    sPic.pMbModeRatio = pCtx->sStatistics[pParam->iSpatialLayerNum - 1].aiMbModeRatio;
    bFeatureSearch = SetFeatureSearchSwitch(pCtx->pFuncList, pFeaturePrep, sPic);
  } else if (pFeaturePrep != nullptr) {
    ResetFeatureSearchSwitch(pFeaturePrep);
  }
  if (pFeaturePrep != nullptr && bIbc) {
    // Each slice runs the screen searches only while the feature switch or the share of
    // transform-skipped blocks it coded last says they pay.
    sPlanes.bScreenToolsOn = pFeaturePrep->fmeSwitch && pParam->iEncSpeedupIdx == 0;
    sJob.bAdaptScreenTools = true;
    sJob.sScreenTools = {pFeaturePrep, &pCtx->pScreenState->iIdleSlices, pParam->iEncSpeedupIdx, pRef == nullptr,
                         pLayer->sSliceSeg.uiSliceMode == SM_SINGLE_SLICE};
  }
  uint32_t aMeThresholds[7];
  if (bScreen && pRef != nullptr && sPlanes.pFuncs != nullptr) {
    const bool bHex = pParam->iMotionSearchMode == 8;
    SetMeThresholds(aMeThresholds, pRef->iAverageQp);
    sPlanes.pMeThresholds = aMeThresholds;
    aiMeMethod[BLOCK_16x16] = bHex ? ME_HEX_CROSS : ME_DIA_CROSS;
    if (!sPlanes.bIbc && bFeatureSearch) {
      sPlanes.pFeatureStorage = IndexScreenReference(pCtx->pFuncList, pCtx->pScreenState, pCtx->pMemory, pRef);
      if (sPlanes.pFeatureStorage != nullptr) aiMeMethod[BLOCK_8x8] = bHex ? ME_HEX_CROSS_FME : ME_DIA_CROSS_FME;
    }
  }
  SetMeMethodCosts(pCtx);
  if (pRef != nullptr) SetMeMethodSearch(pCtx, aiMeMethod, bScreen);
  SetMdCostIsSatd(pCtx);
  // Only this picture's analysis names a scroll.
  if (pRef != nullptr) {
    SetStaticMbCheck(pCtx->pFuncList, sPlanes.pScreenHint != nullptr ? pCtx->pScreenState : nullptr, &sPlanes);
  }
  // In-loop filter, as the slice header asks; run by the slice tasks or over the whole picture.
  DeblockPictureArgs sDb;
  for (int32_t k = 0; k < 3; ++k) {
    sDb.pPlane[k] = pRec->pPlane[k];
    sDb.iStride[k] = pRec->iStride[k];
  }
  sDb.iMbWidth = pLayer->iMbWidth;
  sDb.iMbHeight = pLayer->iMbHeight;
  sDb.pMbs = pCtx->pDbMbs;
  sDb.iDisableIdc = 0;
  sDb.iAlphaOffset = 0;
  sDb.iBetaOffset = 0;
  if (pLayer->pPps->bDeblockingFilterControlPresent) {
    // Idc 2 keeps the filter off the edges between slices.
    sDb.iDisableIdc = SliceDeblockingIdc(pLayer->iLoopFilterDisableIdc);
    sDb.iAlphaOffset = HalfOffset(pLayer->iLoopFilterAlphaC0Offset);
    sDb.iBetaOffset = HalfOffset(pLayer->iLoopFilterBetaOffset);
  }
  SaoJob sSao = {};
  SliceFilterTail sFilters = {pCtx->pFuncList, sDb, nullptr};
  SliceTail sTail = {&sFilters, RunSliceFilters};
  const bool bSao = NsSaoActive(pCtx, pLayer);
  const bool bSliceDeblock =
      SetSliceFilters(pCtx->pFuncList, pLayer, bSao, pParam->bEnableFrameDump, pCtx->eNalPriority);
  if (bSliceDeblock || bSao) sPlanes.pSliceTail = &sTail;
  if (bSao) {
    sSao.pCtx = pCtx;
    sSao.iCols = SaoUnitColumns(pLayer->iMbWidth);
    if (pCtx->iSaoAboveCols != sSao.iCols) {
      if (pCtx->pSaoAbove != nullptr) pCtx->pMemory->Free(pCtx->pSaoAbove, "pSaoAboveParams");
      pCtx->pSaoAbove = static_cast<SaoParams*>(pCtx->pMemory->Alloc(
          kSliceCoderSlots * sSao.iCols * static_cast<int32_t>(sizeof(SaoParams[3])), "pSaoAboveParams"));
      pCtx->iSaoAboveCols = pCtx->pSaoAbove != nullptr ? sSao.iCols : 0;
    }
    // Without the store every unit is written off; the stream stays readable.
    sSao.pAbove = reinterpret_cast<SaoParams(*)[3]>(pCtx->pSaoAbove);
    for (int32_t k = 0; k < 3; ++k) {
      sSao.sIn.pSrc[k] = sPlanes.pSrc[k];
      sSao.sIn.iSrcStride[k] = sPlanes.iSrcStride[k];
      sSao.sIn.pRec[k] = sPlanes.pRec[k];
      sSao.sIn.iRecStride[k] = sPlanes.iRecStride[k];
    }
    sSao.sIn.iMbWidth = pLayer->iMbWidth;
    sSao.sIn.iMbHeight = pLayer->iMbHeight;
    sSao.sIn.pMbs = pCtx->pDbMbs;
    sSao.sIn.bTemporalIdZero = iTemporalId == 0;
    sSao.sIn.pFuncs = pCtx->pFuncList;
    sFilters.pSao = &sSao;
    sPlanes.bNsSao = true;
  }
  sJob.iQp = iQp;
  sJob.iChromaQpOffset = pLayer->pPps->iChromaQpIndexOffset;
  sJob.bIdr = bIdr;
  sJob.iFrameNum = iFrameNum;
  sJob.iPoc = iPoc;
  sJob.sExt = sExt;
  int64_t iQpSum = 0;
  ChooseInterMbDecision(pCtx->pFuncList, d == pParam->iSpatialLayerNum - 1, false);
  iRet = EncodeLayerSlices(pCtx, &sJob, pFbi, iLayerNum, &iLayerNal, &iLayerSize, &iQpSum);
  if (iRet == ENC_RETURN_SUCCESS && tls_iNextLayerFailure != 0) {
    iRet = tls_iNextLayerFailure;
    tls_iNextLayerFailure = 0;
  }
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // The temporal-zero promotion may have made the picture a base-layer reference.
  iTemporalId = pCtx->uiTemporalId;
  if (pFeaturePrep != nullptr) {
    UpdateFeatureSearchScore(pCtx->pFuncList, pFeaturePrep, sJob.auiFeatureGain, kSliceCoderSlots, iMbCount, bIbc);
  }
  pLayerInfo = &pFbi->asLayerOutput[iLayerNum];
  pLayerInfo->uiLayerKind = 1;
  pLayerInfo->uiSpatialId = static_cast<uint8_t>(d);
  pLayerInfo->uiTemporalId = static_cast<uint8_t>(iTemporalId);
  pLayerInfo->uiQualityId = 0;
  pLayerInfo->iNalCount = iLayerNal;
  pLayerInfo->eFrameCodingType = eType;
  pLayerInfo->iSubSeqId = bIdr ? 0 : pCtx->bCurFrameMarkedAsSceneLtr ? 2 : 3 + iTemporalId;
  pRec->iAverageQp = iMbCount > 0 ? static_cast<int32_t>(iQpSum / iMbCount) : iQp;
  iFrameSize += iLayerSize;
  ++iLayerNum;
  ++pOut->iLayerIndex;

  // The loop filter (unless the slices ran it), then the borders and half-sample planes the next
  // picture's motion search reads.
  if (!bSliceDeblock) DeblockPictureMbs(pCtx->pFuncList, sDb);
  ExpandReference(pCtx, pRec, pLayer->iMbWidth * 16, pLayer->iMbHeight * 16);

  if (pParam->bEnableFrameDump) DumpReconstruction(pCtx, d, pRec, pLayer->pSps);
  if (pParam->bCalcPSNR) {
    int64_t aiSse[3];
    PictureSse(pCtx->pSrcPic, pRec, pLayer->iMbWidth * 16, pLayer->iMbHeight * 16, aiSse);
    const int64_t iLuma = static_cast<int64_t>(pLayer->iMbWidth) * 16 * pLayer->iMbHeight * 16;
    pFbi->fPsnrY = Psnr(aiSse[0], iLuma);
    pFbi->fPsnrU = Psnr(aiSse[1], iLuma / 4);
    pFbi->fPsnrV = Psnr(aiSse[2], iLuma / 4);
  }
  pCtx->sStatistics[d].uiLastFrameQp = static_cast<uint32_t>(pRec->iAverageQp);

  // Rate control learns what the layer cost; filler owed goes into a record of its own.
  const int32_t iPadding = RcLayerEnd(pCtx, pRec, iLayerSize, iTs, iFrameSize);
  if (iPadding > 0) {
    SLayerOutputInfo* pFill = &pFbi->asLayerOutput[iLayerNum];
    pFill->pBsBuf = pCtx->pFrameBs + pCtx->iPosBsBuffer;
    pFill->pNalLengthInByte = pLayerInfo->pNalLengthInByte + pLayerInfo->iNalCount;
    FrameBitstream sFillBs = {pCtx->pFrameBs, pCtx->iFrameBsCapacity, pCtx->iPosBsBuffer};
    int32_t iFillSize = 0;
    iRet = WriteFillerNal(pOut, &sFillBs, iPadding, &iFillSize);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    if (iFillSize < 1) return ENC_RETURN_UNEXPECTED;
    RcPaddingWritten(pCtx);
    pCtx->iPosBsBuffer = sFillBs.iFrameBsPos;
    pFill->pNalLengthInByte[0] = iFillSize;
    pFill->iNalCount = 1;
    pFill->uiSpatialId = 0;
    pFill->uiTemporalId = 0;
    pFill->uiQualityId = 0;
    pFill->uiLayerKind = 0;
    pFill->eFrameCodingType = eType;
    pFill->iSubSeqId = pLayerInfo->iSubSeqId;
    ++iLayerNum;
    ++pOut->iLayerIndex;
    iFrameSize += iFillSize;
  }

  // The picture is out: it becomes the reference and the layer's counters move on.
  pCtx->iLastNalRefIdc = pCtx->eNalPriority;
  pCtx->uiFramesSinceIdr = bIdr ? 1 : pCtx->uiFramesSinceIdr + 1;
  sState.iLayerFrameNum = iFrameNum;
  sState.iLayerPoc = iPoc;
  if (bIdr) {
    sState.bEncCurFrmAsIdrFlag = false;
    sState.iInputCounter = 0;
    sState.iCodingCounter = 0;
  } else {
    ++sState.iInputCounter;
  }
  ++sState.iCodingCounter;
  pCtx->pRefPicture = pRec;
  if (!(pParam->bEnablePreMemOpt && pParam->iUsageType == USAGE_CAMERA_REALTIME) &&
      UpdateSrcPicList(pCtx, pParam, iTemporalId, d) == 1) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "KestEncoderEncodeExt(), Logic Error Found in Preprocess updating. ForceCodingIDR!");
    ForceCodingIDR(pCtx, d);
  }
  if (pCtx->eNalPriority != 0) {
    const uint8_t uiTid = static_cast<uint8_t>(iTemporalId);
    const bool bUpdated = bSceneLtrs ? UpdateListsScreen(pCtx, pList, pRec, bIdr, iFrameNum, iPoc, uiTid)
                                     : KestUpdateRefList(pCtx, pList, pRec, bIdr, iFrameNum, iPoc, uiTid);
    if (!bUpdated) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "KestEncoderEncodeExt(), KestUpdateRefList failed. ForceCodingIDR!");
      sState.bEncCurFrmAsIdrFlag = true;
    } else {
      PreprocessScreenCoded(pCtx, pRec, d, bSceneLtrs ? pCtx->pLtr[d].iMarkLtrIndex : -1);
    }
  }

  // The next layer's units follow this one's.
  if (iLayerNum < kMaxLayerRecords) {
    const SLayerOutputInfo& sLast = pFbi->asLayerOutput[iLayerNum - 1];
    SLayerOutputInfo* pNext = &pFbi->asLayerOutput[iLayerNum];
    pNext->pBsBuf = pCtx->pFrameBs + pCtx->iPosBsBuffer;
    pNext->pNalLengthInByte = sLast.pNalLengthInByte + sLast.iNalCount;
    f->pLayerInfo = pNext;
  }
  f->iLastType = eType;
  return ENC_RETURN_SUCCESS;
}

}  // namespace

void SetNextLayerFailure(int32_t iCode) { tls_iNextLayerFailure = iCode; }

int32_t KestEncoderEncodeExt(EncoderContext* pCtx, SFrameOutputInfo* pFbi,
                             const SInputPicture* pSrcPic, int32_t* pRcArgument) {
  if (pCtx == nullptr || pFbi == nullptr || pSrcPic == nullptr) return ENC_RETURN_MEMALLOCERR;
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  pCtx->iEncoderError = ENC_RETURN_SUCCESS;
  pFbi->eFrameCodingType = videoFrameTypeSkipped;
  pFbi->iLayerNum = 0;
  pFbi->iFrameBytes = 0;
  pFbi->iCurPoc = -1;
  pFbi->iRefPoc = -1;
  pFbi->bLtrRecoveryFrame = false;
  pCtx->bCurFrameMarkedAsSceneLtr = false;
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

  // The top layer takes the input; each lower one is scaled from the layer above it.
  const int32_t n = CodedLayerCount(pParam);
  if (pParam->iSpatialLayerNum != n) return ENC_RETURN_UNSUPPORTED_PARA;
  if (BuildSpatialPicList(pCtx, pSrcPic) < 0) {
    if (pCtx->iEncoderError == ENC_RETURN_MEMALLOCERR) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "Failed in allocating memory in BuildSpatialPicList");
    }
    return pCtx->iEncoderError;
  }
  int32_t iRet = ENC_RETURN_SUCCESS;
  pCtx->iLastTimeStamp = iTs;

  // Frame output reset.
  SKestEncoderOutput* pOut = pCtx->pOut;
  InitBitWriter(&pOut->sBitWriter, pOut->pBsBuffer, static_cast<int32_t>(pOut->uiBufferSize));
  pOut->iCurNalIndex = 0;
  pOut->iLayerIndex = 0;
  pCtx->iPosBsBuffer = 0;
  FrameRun f = {};
  f.iTs = iTs;
  f.pRcArgument = pRcArgument;
  f.iSpatialCount = n;
  f.iLastType = videoFrameTypeSkipped;
  f.pLayerInfo = &pFbi->asLayerOutput[0];
  f.pLayerInfo->pBsBuf = pCtx->pFrameBs;
  f.pLayerInfo->pNalLengthInByte = pOut->pNalLen;
  f.bInsertParaSet = pParam->bInsertParaSet;
  pParam->bInsertParaSet = false;

  if (n > 1 && !pParam->bSimulcastAVC) {
    // One verdict for the whole access unit, with the scene change seen in the top layer; a
    // position no layer codes is left out before rate control sees it.
    const uint32_t uiGopMask = pParam->uiGopSize > 0 ? pParam->uiGopSize - 1 : 0;
    bool bAnyCoded = false;
    for (int32_t d = 0; d < n; ++d) {
      const SLayerCodingState& s = pParam->asLayerState[d];
      SelectLayerRun(pCtx, d);
      bAnyCoded = bAnyCoded || s.aiTemporalIdOfPos[static_cast<uint32_t>(s.iCodingCounter) & uiGopMask] >= 0 ||
                  pCtx->pRefPicture == nullptr || s.bEncCurFrmAsIdrFlag;
    }
    if (!bAnyCoded) {
      for (int32_t d = 0; d < n; ++d) ++pParam->asLayerState[d].iCodingCounter;
      return ENC_RETURN_SUCCESS;
    }
    SelectLayerRun(pCtx, n - 1);
    const bool bPeriod = pParam->uiIntraPeriod != 0 && pCtx->uiFramesSinceIdr >= pParam->uiIntraPeriod;
    RcFrameBegin(pCtx, iTs, bPeriod, n, n - 1, true, &f.bRcSkip, &f.bSceneChange);
    f.bFrameChecked = true;
    f.bWindowDone = true;
  }
  for (int32_t d = 0; d < n; ++d) {
    SelectLayerRun(pCtx, d);
    iRet = EncodeOneLayer(pCtx, pFbi, d, &f);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
  }

  pFbi->iLayerNum = f.iLayerNum;
  pFbi->iFrameBytes = f.iFrameSize;
  // Layers of different types (a skipped simulcast layer beside a coded one) make the frame mixed.
  int32_t eType = f.iLastType;
  for (int32_t l = 0; l < f.iLayerNum && eType != videoFrameTypeSkipped; ++l) {
    if (pFbi->asLayerOutput[l].eFrameCodingType != eType) eType = videoFrameTypeMixed;
  }
  if (f.bLayerSkipped && f.iLayerNum > 0) eType = videoFrameTypeMixed;
  pFbi->eFrameCodingType = eType;
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "KestEncoderEncodeExt() OutputInfo iLayerNum = %d,iFrameSize = %d",
             f.iLayerNum, f.iFrameSize);
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
