/*
 * Keeps the source pictures of each spatial layer and runs the analyses that compare a new input
 * with earlier ones. AllocSrcPictures fills the slots, PreProcessFramework creates the analysis
 * object, PreprocessSceneChange examines the input before coding, and UpdateSrcPicList or
 * PreprocessScreenCoded rearranges the slots afterwards. Pictures are not copied: pointers change
 * places, so one slot holds the next input and the others hold references. For screen content the
 * input is in slot 0 and references follow it; for camera content it is in the last temporal slot
 * and references sit at the slot of their temporal id.
 */
#include "h264enc/core/pre_process.h"

#include <new>
#include <string.h>

#include "h264enc/core/camera_analysis.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/ref_list.h"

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

// Decides between the two slot layouts throughout, so it must agree with the class that
// NewPreProcess chose for the same parameters.
bool IsScreen(const SKestSvcCodingParam* p) { return p->iUsageType == USAGE_SCREEN_REALTIME; }

// Camera content with the pre-processing memory option keeps one picture per layer.
bool SingleSourcePicture(const SKestSvcCodingParam* p) {
  return p->bEnablePreMemOpt && p->iUsageType == USAGE_CAMERA_REALTIME;
}

// A picture as the analyses take it: its first `iPlanes` planes, tagged with `iBits` per sample.
VpPixelMap PixelMapOf(const SPicture* pPic, int32_t iPlanes, int32_t iBits) {
  // The map borrows the picture's planes, so the picture must outlive its use. Planes that are not
  // asked for stay null from the initialisation.
  VpPixelMap m = {};
  for (int32_t k = 0; k < iPlanes; ++k) {
    m.pPixel[k] = pPic->pPlane[k];
    m.iStride[k] = pPic->iStride[k];
  }
  m.iSizeInBits = iBits;
  m.eFormat = kVpFormatI420;
  m.iWidth = pPic->iWidthPixels;
  m.iHeight = pPic->iHeightPixels;
  return m;
}

// Keeps the layer number between 1 and kPreProcessLayers, the size of the per-layer arrays, so
// that loops over it stay within them.
int32_t LayerCount(const SKestSvcCodingParam* p) {
  return p->iSpatialLayerNum < 1 ? 1 : (p->iSpatialLayerNum > kPreProcessLayers ? kPreProcessLayers : p->iSpatialLayerNum);
}

// Clears the last-picture pairs and, for camera content, points the first entry at the slot just
// before the input's. With layersInTemporal at 3 the input is in slot 2 and the entry gets slot 1.
// It reads the slot counts, so these must be set beforehand.
void ResetLastPictures(PreProcess* v, const SKestSvcCodingParam* p) {
  memset(v->lastPictures, 0, sizeof(v->lastPictures));
  if (IsScreen(p)) return;
  for (int32_t d = 0; d < LayerCount(p); ++d) {
    const int32_t i = v->layersInTemporal[d] - 2;
    v->lastPictures[d][0] = i >= 0 && i < v->pictureCount[d] ? v->sourcePictures[d][i] : nullptr;
  }
}

}  // namespace

// The context's memory object must still exist here, as the scaled picture is returned to it. The
// source pictures are not released by this destructor; FreeSrcPictures reaches them through the
// context and has to run before the object goes.
PreProcess::~PreProcess() {
  if (scaledPicture != nullptr && encoderContext != nullptr && encoderContext->pMemory != nullptr) {
    FreeEncPicture(encoderContext->pMemory, &scaledPicture);
  }
  delete vpInterface;
  vpInterface = nullptr;
}

// The input's slot is the last temporal one: a layersInTemporal of 3 gives slot 2. Before
// allocation, or after FreeSrcPictures, the value is 0 and the result is null. In the
// single-picture mode slot 0 holds the input.
SPicture* PreProcessCamera::GetLayerSourcePicture(int32_t d) {
  if (d < 0 || d >= kPreProcessLayers) return nullptr;
  if (SingleSourcePicture(encoderContext->pSvcParam)) return sourcePictures[d][0];
  const int32_t i = layersInTemporal[d] - 1;
  return i >= 0 ? sourcePictures[d][i] : nullptr;
}

// Compares the first plane of the two pictures. A missing picture, a missing analysis object and a
// failed run all give 0, the value PreprocessSceneChange also starts from, so a failure does not
// raise a scene change.
int32_t PreProcessCamera::SceneChangeDetect(SPicture* pCur, SPicture* pRef) {
  if (vpInterface == nullptr || pCur == nullptr || pRef == nullptr) return 0;
  VpPixelMap sCur = PixelMapOf(pCur, 1, 8), sRef = PixelMapOf(pRef, 1, 8);
  VpSceneChangeResult r = {};
  // The parameters are set before the run and the answer is fetched after it; r is just a local
  // copy and does not change by itself.
  vpInterface->SetParam(kVpSceneChangeCamera, &r);
  if (vpInterface->Process(kVpSceneChangeCamera, &sCur, &sRef) != kVpSuccess) return 0;
  vpInterface->GetParam(kVpSceneChangeCamera, &r);
  return r.eSceneChangeIdc;
}

SPicture* PreProcessScreen::GetLayerSourcePicture(int32_t d) {
  return d >= 0 && d < kPreProcessLayers ? sourcePictures[d][0] : nullptr;
}

// Chooses the best reference for the input among the kept pictures and stores it in the frame
// info, returning the scene change value. Cases it cannot handle, such as more than one spatial
// layer, return 2, which PreprocessSceneChange takes as a scene change. The second picture
// argument is not used, because the references come from the slots.
int32_t PreProcessScreen::SceneChangeDetect(SPicture* pCur, SPicture*) {
  EncoderContext* pCtx = encoderContext;
  SVaaFrameInfo* a = pCtx->pVaa;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (pCur == nullptr || a == nullptr || p->iSpatialLayerNum != 1) return 2;
  const SLayerCodingState& sState = p->asLayerState[0];
  // The position in the group gives the temporal id. With a group size of 4 and a coding counter
  // of 6 the position is 2. A position beyond the table or a negative id ends the method with 2.
  const uint32_t uiPos = p->uiGopSize > 0 ? static_cast<uint32_t>(sState.iCodingCounter) % p->uiGopSize : 0;
  const int32_t iTid = uiPos < static_cast<uint32_t>(kMaxTemporalPositions) ? sState.aiTemporalIdOfPos[uiPos] : -1;
  if (iTid < 0) return 2;
  const int32_t iClosest = pCtx->pLtr != nullptr && iTid < MAX_SPATIAL_LAYER_NUM ? pCtx->pLtr[0].iLastLtrIdx[iTid] : -1;
  // With scene long-term references every kept picture is a long-term one at the slot of its
  // index, and the closest one heads the candidates.
  ScreenRefListInput sIn = {};
  sIn.ppSlots = sourcePictures[0];
  // Slot 0 holds the input itself, so at most pictureCount - 1 pictures can be references. The
  // limit is needed because availableRefCount may be larger: UpdateSrcRefList sets it from the
  // slot number, not from the pictures allocated. With 4 pictures and a count of 6 the result is
  // 3.
  sIn.iAvailableRefCount = availableRefCount < pictureCount[0] ? availableRefCount : pictureCount[0] - 1;
  sIn.uiCurTemporalId = static_cast<uint8_t>(iTid);
  sIn.bLosslessList = pCtx->uiRefStrategy == kRefStrategyScreenSceneLtr;
  sIn.bCurIsSceneLtr = pCtx->bCurFrameMarkedAsSceneLtr;
  sIn.iClosestLtrNum = iClosest;
  ScreenRefCandidate aCand[kMaxScreenRefCandidates];
  int32_t iSceneRefNum = 0;
  const int32_t n = BuildScreenRefCandidates(sIn, aCand, &iSceneRefNum);
  // Each candidate is given the static block map at its own position in the list, before the
  // selection runs, so that the chosen one can be returned together with its map.
  for (int32_t i = 0; i < n; ++i) aCand[i].pStaticBlockIdc = a->pVaaBlockStaticIdc[i];
  ScreenRefSelection sSel = {};
  const int32_t iRet = SelectScreenReference(&pCtx->sLogCtx, vpInterface, pCur, aCand, n, iSceneRefNum, iClosest,
                                             sState.iCodingCounter, &sSel);
  // Returns before anything is stored. The frame info then keeps its older choice, but
  // bBestRefChosen is still false from PreprocessSceneChange, so that flag must be read before the
  // choice is used.
  if (iRet != 0) return iRet;
  a->sScrollDetectInfo = sSel.sScroll;
  a->sBestShortRef = sSel.sBestShort;
  a->iBestRefFrameNum = sSel.iBestRefFrameNum;
  a->pBestRefStaticIdc = sSel.pBestRefStaticIdc;
  // The long-term choice is replaced just when scene references were among the candidates and one
  // was selected; otherwise the older value stays, so its presence alone does not mean that it
  // belongs to this frame.
  if (iSceneRefNum > 0 && sSel.sBestLong.pPic != nullptr) a->sBestLongRef = sSel.sBestLong;
  a->iAvailableRefNum = sSel.iAvailableRefNum;
  // Without a map (a candidate position beyond the maps) the choice names no static block.
  a->bBestRefChosen = a->pBestRefStaticIdc != nullptr;
  return 0;
}

// Turns the stored choice into its source picture and returns that picture's long-term number.
// Index 0 is the one index accepted. The output is cleared first, so a failed lookup leaves null
// there.
int32_t PreProcessScreen::GetScreenRefSrcPicture(int32_t i, bool bSceneLtr, SPicture** ppPic) {
  SVaaFrameInfo* a = encoderContext->pVaa;
  if (ppPic != nullptr) *ppPic = nullptr;
  // The choice keeps one candidate of each kind.
  if (a == nullptr || ppPic == nullptr || i < 0 || i >= a->iAvailableRefNum || i > 0) return -1;
  // The candidate is remembered by slot number, so the lookup must come before the slots are
  // rearranged for the next picture; afterwards the same number may name another picture.
  const ScreenRefCandidate& c = bSceneLtr ? a->sBestLongRef : a->sBestShortRef;
  const int32_t iTop = encoderContext->pSvcParam->iSpatialLayerNum - 1;
  if (c.iSlot < 0 || c.iSlot >= kPreProcessSlots || iTop < 0 || iTop >= kPreProcessLayers) return -1;
  *ppPic = sourcePictures[iTop][c.iSlot];
  return *ppPic != nullptr ? (*ppPic)->iLongTermPicNum : -1;
}

// Compares two pictures on all three planes and has the result per block written to the caller's
// map, which must stay valid during the call. It returns the status of the analysis, with
// kVpInvalidParam for a missing argument.
int32_t PreProcessScreen::VpProcessPicturePair(uint8_t* pStaticMap, SPicture* pRef, SPicture* pCur) {
  if (vpInterface == nullptr || pStaticMap == nullptr || pRef == nullptr || pCur == nullptr) return kVpInvalidParam;
  VpSceneChangeScreenParam sMethod = {};
  // The address of the map travels inside the parameter block, so it has to be set before SetParam
  // hands the block over.
  sMethod.sResult.pStaticBlockIdc = pStaticMap;
  VpPixelMap sCur = PixelMapOf(pCur, 3, 1), sRef = PixelMapOf(pRef, 3, 1);
  vpInterface->SetParam(kVpSceneChangeScreen, &sMethod);
  const int32_t iRet = vpInterface->Process(kVpSceneChangeScreen, &sCur, &sRef);
  if (iRet == kVpSuccess) vpInterface->GetParam(kVpSceneChangeScreen, &sMethod);
  return iRet;
}

// Moves the picture just coded from slot 0 into the reference slots when it is not marked
// long-term by index. P pictures above temporal layer 0 push the older references back by one;
// other pictures restart the list. The picture's type, temporal id and reference flags must
// already be those of its reconstruction. A picture that is not used as a reference leaves
// everything unchanged.
void PreProcessScreen::UpdateSrcRefListScreen(SPicture* pCur, int32_t d, SPicture* const* pShortRefs,
                                              int32_t iShortRefCount) {
  EncoderContext* pCtx = encoderContext;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (pCur == nullptr || d < 0 || d >= kPreProcessLayers || (!pCur->bUsedAsRef && !pCur->bIsLongRef)) return;
  SPicture** s = sourcePictures[d];
  const bool bKeepsOne = p->bEnablePreMemOpt && p->iUsageType == USAGE_CAMERA_REALTIME;
  if (pCur->iPictureType == P_SLICE && pCur->uiTemporalId != 0) {
    int32_t C = iShortRefCount < 0 ? 0 : iShortRefCount;
    if (p->bEnableLongTermReference) {
      bool bTid0 = false;
      for (int32_t i = 0; i < iShortRefCount; ++i) bTid0 = bTid0 || (pShortRefs[i] != nullptr && pShortRefs[i]->uiTemporalId == 0);
      // When no short-term reference is of temporal layer 0, that base picture is expected as a
      // long-term reference in the slot right after the short ones. It is counted too, so that the
      // shift below moves it along and does not drop it. A mismatch is logged and the update goes
      // on.
      if (!bTid0) {
        const SPicture* q = C < kPreProcessSlots ? s[C] : nullptr;
        if (!bKeepsOne && q != nullptr && (!q->bIsLongRef || q->uiTemporalId != 0 || !q->bUsedAsRef)) {
          EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                     "!pRefSrcList[kuiShortRefCount]->bIsLongRef(%d) || pRefSrcList[kuiShortRefCount]->uiTemporalId(%d)!=0 "
                     "|| !pRefSrcList[kuiShortRefCount]->bUsedAsRef(%d), should never happen! kuiShortRefCount=%d",
                     q->bIsLongRef ? 1 : 0, q->uiTemporalId, q->bUsedAsRef ? 1 : 0, iShortRefCount);
          for (int32_t i = iShortRefCount - 1; i >= 0; --i) {
            if (pShortRefs[i] == nullptr) continue;
            EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "refidx=%d, tid=%d, poc=%d", i, pShortRefs[i]->uiTemporalId,
                       pShortRefs[i]->iPoc);
          }
          EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "curpic tid=%d, poc=%d", pCur->uiTemporalId, pCur->iPoc);
          if (pCur != s[0]) EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "pCurPicture != pRefSrcList[0], should never happen!");
        }
        ++C;
      }
    }
    // The shift stops at the last picture the layer has, so that slot 0 always keeps one for
    // the next input (the oldest kept picture goes).
    int32_t iLast = pictureCount[d] - 1;
    if (iLast > kPreProcessSlots - 1) iLast = kPreProcessSlots - 1;
    if (C > iLast) C = iLast;
    if (!bKeepsOne) {
      // Swapping from the back turns slots 0 to C round by one place. With C = 2, slot 2 goes to
      // slot 0, slot 0 to slot 1 and slot 1 to slot 2. The order of the newer pictures is kept,
      // and the oldest one's buffer becomes free for the next input.
      for (int32_t i = C - 1; i >= 0; --i) {
        SPicture* t = s[i + 1];
        s[i + 1] = s[i];
        s[i] = t;
      }
    }
    availableRefCount = C;
  } else {
    // The list restarts from this picture: it moves to slot 1, the picture from there becomes the
    // next input buffer, and slots 2 to 4 are reset as far as they exist. With a single picture
    // there is nothing to swap, and the count of 1 set below is cut to 0 in SceneChangeDetect.
    if (!bKeepsOne && pictureCount[d] > 1) {
      SPicture* t = s[1];
      s[1] = s[0];
      s[0] = t;
      for (int32_t i = 4; i >= 2; --i) {
        if (i < pictureCount[d] && s[i] != nullptr) ResetRefPicture(s[i]);
      }
    }
    availableRefCount = 1;
  }
  // Must follow the swaps: slot 0 now holds the buffer for the next input, and the marks of its
  // former picture have to go. Done earlier, it would wipe the picture just coded.
  ResetRefPicture(GetLayerSourcePicture(d));
}

// The counterpart for pictures marked with a long-term index. Kept pictures whose long-term
// reference has gone are reset, then the coded picture trades places with the one at its index.
// pLongRefs must have at least kPreProcessSlots - 1 entries, as the loop reads that many.
void PreProcessScreen::UpdateSrcRefList(SPicture* pCur, int32_t d, int32_t iMarkIdx, SPicture* const* pLongRefs) {
  if (pCur == nullptr || d < 0 || d >= kPreProcessLayers || pLongRefs == nullptr) return;
  SPicture** s = sourcePictures[d];
  // The picture of long-term index k is kept in slot 1 + k.
  for (int32_t i = 1; i < kPreProcessSlots; ++i) {
    const SPicture* q = pLongRefs[i - 1];
    if (s[i] != nullptr && (q == nullptr || !q->bUsedAsRef || !q->bIsLongRef)) ResetRefPicture(s[i]);
  }
  // Index 2 puts the coded picture in slot 3. The picture it replaces comes to slot 0 and is reset
  // below as the next input buffer.
  if (iMarkIdx >= 0 && 1 + iMarkIdx < kPreProcessSlots && s[1 + iMarkIdx] != nullptr) {
    SPicture* t = s[1 + iMarkIdx];
    s[1 + iMarkIdx] = s[0];
    s[0] = t;
  }
  // Counts all slots after the input, even unallocated ones; SceneChangeDetect lowers the number
  // to the pictures the layer really has.
  availableRefCount = kPreProcessSlots - 1;
  ResetRefPicture(GetLayerSourcePicture(d));
}

// The caller owns the object. It holds neither source pictures nor an analysis object yet;
// AllocSrcPictures and PreProcessFramework supply them.
PreProcess* NewPreProcess(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return nullptr;
  if (IsScreen(pCtx->pSvcParam)) return new (std::nothrow) PreProcessScreen(pCtx);
  return new (std::nothrow) PreProcessCamera(pCtx);
}

// Allocates the source pictures of every configured layer and returns 0, or 1 on failure. It does
// not release what the slots held before, so FreeSrcPictures must come first when the pictures are
// allocated anew.
int32_t AllocSrcPictures(EncoderContext* pCtx, const SKestSvcCodingParam* p) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || p == nullptr || pCtx->pMemory == nullptr) return 1;
  for (int32_t d = 0; d < LayerCount(p); ++d) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO2, "bEnableMemRed=%d, bEnablePreMemOpt=%d", p->bEnableMemRed ? 1 : 0,
               p->bEnablePreMemOpt ? 1 : 0);
    const int32_t iTop = p->asLayerState[d].iTopTemporalId;
    // At least two pictures are needed, an input and a reference. With a top temporal id of 2 this
    // gives 3, then 4 without bEnableMemRed, and 6 once two long-term references are added.
    int32_t W = (iTop > 1 ? iTop : 1) + 1;
    if (!p->bEnableMemRed) ++W;
    int32_t n = W + (p->iLTRRefNum > 0 ? p->iLTRRefNum : 0);
    // The pre-processing memory option drops the extra long-term pictures for screen content and
    // leaves one picture for camera content.
    if (p->bEnablePreMemOpt) n = IsScreen(p) ? W : 1;
    if (n > kPreProcessSlots) n = kPreProcessSlots;
    // The coded size: the input is padded out to whole macroblocks.
    const int32_t w = (p->sSpatialLayers[d].iVideoWidth + 15) & ~15;
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16: a height of 1080
    // becomes 1088, while 720 stays 720.
    const int32_t h = (p->sSpatialLayers[d].iVideoHeight + 15) & ~15;
    for (int32_t i = 0; i < n; ++i) {
      v->sourcePictures[d][i] = AllocEncPicture(pCtx->pMemory, w, h, false, 0, false);
      if (v->sourcePictures[d][i] == nullptr) {
        // Records how many pictures were really made, so that FreeSrcPictures can release this
        // partly filled layer along with the earlier ones.
        v->pictureCount[d] = static_cast<uint8_t>(i);
        return 1;
      }
    }
    v->pictureCount[d] = static_cast<uint8_t>(n);
    // For camera content this places the input in slot W - 1; for screen content the 1 stands for
    // slot 0.
    v->layersInTemporal[d] = static_cast<uint8_t>(IsScreen(p) ? 1 : W);
    v->abRefCoded[d] = false;
  }
  // Comes last because it picks its pictures by the counts set in the loop.
  ResetLastPictures(v, p);
  return 0;
}

// Goes through all layers by their own picture counts rather than the configured number, so a
// change of parameters in between leaves nothing behind. The counts are zeroed, which makes a
// second call harmless.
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
  // These entries point at the source pictures just released, so they must not survive them.
  memset(v->lastPictures, 0, sizeof(v->lastPictures));
}

// Creates the analysis object once; later calls just report whether it is there. After a failed
// allocation initDone stays false, so the next call tries again.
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

// Clears the results of the previous frame, then checks whether the intra period has run out and,
// if not, looks for a scene change. The early return therefore leaves no scene change set.
void PreprocessSceneChange(EncoderContext* pCtx) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  SVaaFrameInfo* a = pCtx != nullptr ? pCtx->pVaa : nullptr;
  if (v == nullptr || a == nullptr) return;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const int32_t T = pCtx->uiDependencyId;
  a->iSceneChangeIdc = 0;
  a->bSceneChangeFlag = false;
  a->bBestRefChosen = false;
  // A period of 0 means no periodic IDR. With a period of 30 the flag is raised once 30 frames
  // have passed since the last IDR.
  a->bIdrPeriodFlag = p->uiIntraPeriod != 0 && pCtx->uiFramesSinceIdr >= p->uiIntraPeriod;
  if (a->bIdrPeriodFlag) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "pSvcParam->uiIntraPeriod=%d, pCtx->pVaa->bIdrPeriodFlag=%d",
               p->uiIntraPeriod, 1);
  }
  if (!p->bEnableSceneChangeDetect || a->bIdrPeriodFlag) return;
  if (IsScreen(p)) {
    // A forced IDR is reported as a scene change without running the analysis. For screen content
    // the value 2 is the one that raises the flag; other values are just stored.
    a->iSceneChangeIdc =
        p->asLayerState[T].bEncCurFrmAsIdrFlag ? 2 : v->SceneChangeDetect(v->GetLayerSourcePicture(T), nullptr);
    a->bSceneChangeFlag = a->iSceneChangeIdc == 2;
  } else {
    CameraSceneChangeDetect(pCtx);
  }
}

// Called after a screen picture has been coded, to file its source picture among the references.
// The marks of the reconstruction are copied first, because both update methods decide by them.
// For camera content AsScreen gives null and nothing happens.
void PreprocessScreenCoded(EncoderContext* pCtx, const SPicture* pRec, int32_t d, int32_t iLtrIdx) {
  PreProcessScreen* v = pCtx != nullptr && pCtx->pVpp != nullptr ? pCtx->pVpp->AsScreen() : nullptr;
  if (v == nullptr || pRec == nullptr) return;
  SPicture* pCur = v->GetLayerSourcePicture(d);
  const SRefList* pList = pCtx->ppRefPicListExt != nullptr ? pCtx->ppRefPicListExt[d] : nullptr;
  if (pCur == nullptr || pList == nullptr) return;
  // The kept picture answers for its reconstruction when later pictures choose among them.
  pCur->iPictureType = pRec->iPictureType;
  pCur->iPoc = pRec->iPoc;
  pCur->iFrameNum = pRec->iFrameNum;
  pCur->uiSpatialId = pRec->uiSpatialId;
  pCur->uiTemporalId = pRec->uiTemporalId;
  pCur->iLongTermPicNum = pRec->iLongTermPicNum;
  pCur->bUsedAsRef = pRec->bUsedAsRef;
  pCur->bIsLongRef = pRec->bIsLongRef;
  pCur->bIsSceneLTR = pRec->bIsSceneLTR;
  pCur->iAverageQp = pRec->iAverageQp;
  // A long-term index selects the layout with one slot per index; a negative value selects the
  // shifting list.
  if (iLtrIdx >= 0) {
    v->UpdateSrcRefList(pCur, d, iLtrIdx, pList->apLongRefs);
  } else {
    v->UpdateSrcRefListScreen(pCur, d, pList->apShortRefs, pList->uiShortRefCount);
  }
}

// Returns the address of the input's slot, not the picture. The address stays good for the life of
// the object, but the picture in it changes when the slots are rearranged. A slot beyond the
// allocated pictures gives null.
SPicture** LayerSourceSlot(EncoderContext* pCtx, int32_t d) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || d < 0 || d >= kPreProcessLayers) return nullptr;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const int32_t i = IsScreen(p) || SingleSourcePicture(p) ? 0 : v->layersInTemporal[d] - 1;
  return i >= 0 && i < v->pictureCount[d] ? &v->sourcePictures[d][i] : nullptr;
}

// Finds the earlier source picture that the input is compared with. It is null until
// UpdateSrcPicList has run for the layer, since the slots hold no coded picture before that, and
// also in the single-picture mode, where no earlier one is kept.
SPicture* CameraAnalysisReference(EncoderContext* pCtx, int32_t d) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || d < 0 || d >= kPreProcessLayers || !v->abRefCoded[d]) return nullptr;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  if (IsScreen(p) || SingleSourcePicture(p)) return nullptr;
  const SLayerCodingState& s = p->asLayerState[d];
  // The stage count is limited to the table's four rows and the position is masked to its eight
  // columns. With three stages, a group size of 8 and a coding counter of 11, the position is 3
  // and the reference is in slot 2; position 5 would give slot 1.
  const int32_t iStages = s.iLayerStages < 0 ? 0 : (s.iLayerStages > 3 ? 3 : s.iLayerStages);
  const int32_t iPos = p->uiGopSize > 0 ? static_cast<int32_t>(static_cast<uint32_t>(s.iCodingCounter) % p->uiGopSize) : 0;
  const int32_t R = kRefTemporalIndex[iStages][iPos & 7];
  return R < v->pictureCount[d] ? v->sourcePictures[d][R] : nullptr;
}

// Files a coded camera picture under its temporal id t by trading slots with the input's slot P.
// With P = 2 and t = 0 the coded picture goes to slot 0, and the older one from there becomes the
// buffer for the next input. If t is not below P and the layer has temporal stages, the picture
// stays where it is and is overwritten by the next input.
int32_t UpdateSrcPicList(EncoderContext* pCtx, const SKestSvcCodingParam* p, int32_t t, int32_t d) {
  PreProcess* v = pCtx != nullptr ? pCtx->pVpp : nullptr;
  if (v == nullptr || p == nullptr || IsScreen(p) || d < 0 || d >= kPreProcessLayers) return 0;
  SPicture* pTmp = v->lastPictures[d][0];
  v->lastPictures[d][0] = v->lastPictures[d][1];
  v->lastPictures[d][1] = pTmp;
  const int32_t P = v->layersInTemporal[d] - 1;
  if (t < P || p->asLayerState[d].iLayerStages == 0) {
    // Checked before the swap, so bad values leave the slots untouched. The exchange of the last
    // pictures above has already happened, which is why that pair is rebuilt before returning 1.
    if (P > 4 || t > 3 || t < 0 || P >= v->pictureCount[d]) {
      ResetLastPictures(v, p);
      return 1;
    }
    SPicture* pCur = v->sourcePictures[d][P];
    if (pCur != nullptr) pCur->iPictureType = pCtx->eSliceType;  // read by the analysis against it
    v->sourcePictures[d][P] = v->sourcePictures[d][t];
    v->sourcePictures[d][t] = pCur;
  }
  // From here on CameraAnalysisReference may give out pictures of this layer.
  v->abRefCoded[d] = true;
  return 0;
}

}  // namespace h264enc
