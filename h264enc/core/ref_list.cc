/*
 * Keeps the encoder's reference pictures from one frame to the next: which one the current picture
 * predicts from, which are held as long-term ones, and which pool picture is free to be written
 * next. Pictures live in the pool pRef, and the short and long lists only point into it, so
 * clearing bUsedAsRef through ResetRefPicture is what frees a picture for PrepareNextBuffer. The
 * camera path puts each coded picture at the front of the short list and moves marked ones to the
 * long list, while the screen path stores every picture in a long-term slot. In both, marking has
 * to run before the list update of the same picture, because it leaves its decision in the layer's
 * SLTRState (iCurLtrIdx, bLTRMarkingFlag) for the update to carry out.
 */
#include "h264enc/core/ref_list.h"

#include <stdlib.h>
#include <string.h>

#include "h264enc/core/pre_process.h"

namespace h264enc {

// Returns a picture to the pool: with bUsedAsRef false, PrepareNextBuffer may hand it out again.
// The pixel data, iPictureType and bIsSceneLTR are not touched, so those two mean nothing until
// they are written again.
void ResetRefPicture(SPicture* p) {
  if (p == nullptr) return;
  p->bIsLongRef = false;
  p->iPoc = -1;
  p->iFrameNum = -1;
  p->iLongTermPicNum = -1;
  p->iMarkFrameNum = -1;
  // 255 lies above real layer ids, so a test such as uiTemporalId <= current fails for a reset
  // picture.
  p->uiSpatialId = 255;
  p->uiTemporalId = 255;
  // Elsewhere here 0 means waiting for feedback, 1 confirmed and 3 confirmed before a resolution
  // change; 2 is none of these, so LtrReference passes over the picture.
  p->uiRecieveConfirmed = 2;
  p->bUsedAsRef = false;
  p->bSubPelReady = false;
}

// Empties both lists and resets the whole pool, not just the listed pictures, so one that is in
// use but in neither list is freed too. Null pool entries are fine, since ResetRefPicture ignores
// them.
void ClearRefList(SRefList* pList) {
  if (pList == nullptr) return;
  memset(pList->apShortRefs, 0, sizeof(pList->apShortRefs));
  pList->uiShortRefCount = 0;
  memset(pList->apLongRefs, 0, sizeof(pList->apLongRefs));
  pList->uiLongRefCount = 0;
  for (int32_t k = 0; k < pList->iPoolSize; ++k) ResetRefPicture(pList->pRef[k]);
  pList->pNextBuffer = pList->pRef[0];
}

// An intra picture empties the list and succeeds with a null *ppRef, so true alone does not mean
// that there is a reference. False means no usable picture was found, or no list was given.
bool KestBuildRefList(SRefList* pList, bool bIntra, SPicture** ppRef, uint8_t uiTemporalId) {
  *ppRef = nullptr;
  if (pList == nullptr) return false;
  if (bIntra) {
    ClearRefList(pList);
    return true;
  }
  // Index 0 is the newest picture, so the first match is also the most recent. For temporal id 1
  // and a list with ids 2, 1, 0, entry 0 is skipped and entry 1 is taken: a picture must not
  // depend on a higher temporal layer.
  for (int32_t i = 0; i < pList->uiShortRefCount; ++i) {
    SPicture* p = pList->apShortRefs[i];
    if (p != nullptr && p->bUsedAsRef && p->iPoc >= 0 && p->uiTemporalId <= uiTemporalId) {
      *ppRef = p;
      return true;
    }
  }
  return false;
}

// Takes the first pool picture that is not a reference. It has to run after the lists are updated,
// since the pictures dropped there are the ones that become free. pNextBuffer stays null if the
// whole pool is in use and the short list is empty.
void PrepareNextBuffer(EncoderContext* pCtx, SRefList* pList) {
  pList->pNextBuffer = nullptr;
  for (int32_t k = 0; k < pList->iPoolSize; ++k) {
    if (pList->pRef[k] != nullptr && !pList->pRef[k]->bUsedAsRef) {
      pList->pNextBuffer = pList->pRef[k];
      break;
    }
  }
  if (pList->pNextBuffer == nullptr && pList->uiShortRefCount > 0) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "pRefList->pNextBuffer == NULL && pRefList->uiShortRefCount(%d) > 0, should never happen! ref tid=%d",
               pList->uiShortRefCount, pList->apShortRefs[pList->uiShortRefCount - 1]->uiTemporalId);
    for (int32_t i = 0; i < pList->uiShortRefCount; ++i) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "str %d: poc=%d", i, pList->apShortRefs[i]->iPoc);
    }
    // The last entry is the oldest, because new pictures enter at index 0. Giving it up costs the
    // least for prediction and keeps encoding going.
    SPicture* pOldest = pList->apShortRefs[--pList->uiShortRefCount];
    pList->apShortRefs[pList->uiShortRefCount] = nullptr;
    ResetRefPicture(pOldest);
    pList->pNextBuffer = pOldest;
  }
  // The buffer is about to get new content, so sub-pel data made from the old content no longer
  // counts.
  if (pList->pNextBuffer != nullptr) pList->pNextBuffer->bSubPelReady = false;
}

namespace {

int32_t MaxFrameNum(const EncoderContext* pCtx) {
  // Without an SPS the range falls back to 1 << 4 = 16 frame numbers.
  return 1 << (pCtx->pSps != nullptr ? pCtx->pSps->iLog2MaxFrameNum : 4);
}

// 1 equal, 2 a later than b, 4 a earlier, -2 out of range.
int32_t FrameNumOrder(int32_t a, int32_t b, int32_t iMax) {
  if (a > iMax || b > iMax) return -2;
  if (a == b || a + iMax == b || a == b + iMax) return 1;
  // Frame numbers wrap at iMax, so the shorter way round the circle decides. With iMax 16, a = 1
  // and b = 15, the plain distance is 14 but 1 + 16 - 15 = 2 is shorter, so a is the later one and
  // the result is 2. A tie, such as 0 and 8, falls through to the plain comparison.
  const int32_t iPlain = abs(a - b);
  if (abs(a + iMax - b) < iPlain) return 2;
  if (abs(a - b - iMax) < iPlain) return 4;
  return b >= a ? 4 : 2;
}

// Frees the picture and closes the gap, so every entry above i moves down by one. Loops that
// remove entries must therefore run from the top down, or stay on the same index after a removal.
void RemoveLong(SRefList* pList, int32_t i) {
  ResetRefPicture(pList->apLongRefs[i]);
  for (int32_t k = i; k + 1 < pList->uiLongRefCount; ++k) pList->apLongRefs[k] = pList->apLongRefs[k + 1];
  pList->apLongRefs[--pList->uiLongRefCount] = nullptr;
}

// The newest short-term picture becomes a long-term one at the current index; one already at
// that index is replaced, as the decoder replaces it.
void MoveMarkedToLongList(EncoderContext* pCtx, SRefList* pList, bool bIntra, int32_t iFrameNum) {
  SLTRState& sLtr = pCtx->pLtr[pCtx->uiDependencyId];
  if (!bIntra && sLtr.bLTRMarkingFlag) sLtr.iMarkLtrIndex = sLtr.iCurLtrIdx;
  // Relies on the caller having already put the current picture at short index 0, as
  // KestUpdateRefList does. For a P picture nothing moves unless MarkPictureCamera raised the
  // marking flag.
  if (!(bIntra || sLtr.bLTRMarkingFlag) || pList->uiShortRefCount == 0) return;
  SPicture* p = pList->apShortRefs[0];
  for (int32_t i = pList->uiLongRefCount - 1; i >= 0; --i) {
    if (pList->apLongRefs[i]->iLongTermPicNum == sLtr.iCurLtrIdx) RemoveLong(pList, i);
  }
  p->bIsLongRef = true;
  p->iLongTermPicNum = sLtr.iCurLtrIdx;
  p->iMarkFrameNum = iFrameNum;
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO,
             "encoder LTR mark mode =%d, Mark STR index %d as LTR (FrameNum=%d, MarkFrameNum=%d)", sLtr.iLTRMarkMode,
             0, p->iFrameNum, p->iMarkFrameNum);
  // The picture leaves the short list, so that it is never in both lists and cannot be reset
  // through one while the other still uses it.
  for (int32_t i = 0; i + 1 < pList->uiShortRefCount; ++i) pList->apShortRefs[i] = pList->apShortRefs[i + 1];
  pList->apShortRefs[--pList->uiShortRefCount] = nullptr;
  // At least one long-term picture is allowed, even when iLTRRefNum is 0.
  const int32_t iCap = pCtx->pSvcParam->iLTRRefNum > 0 ? pCtx->pSvcParam->iLTRRefNum : 1;
  if (pList->uiLongRefCount >= iCap) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "pRefList->uiLongRefCount (%d) > pCtx->pSvcParam->iLTRRefNum (%d) due to newly-marked ltr, delete the "
               "previous ltr, should never happen!",
               pList->uiLongRefCount + 1, pCtx->pSvcParam->iLTRRefNum);
    // New entries go in at the front, so the last one is the longest held.
    RemoveLong(pList, pList->uiLongRefCount - 1);
  }
  for (int32_t i = pList->uiLongRefCount; i > 0; --i) pList->apLongRefs[i] = pList->apLongRefs[i - 1];
  pList->apLongRefs[0] = p;
  ++pList->uiLongRefCount;
}

}  // namespace

// Decides before coding whether the current P picture becomes long-term and writes the matching
// memory commands to aiMmco. The lists change only later, when UpdateLtrAfterCoding reads
// bLTRMarkingFlag. Intra pictures leave with no commands, since UpdateLtrAfterCoding marks them by
// itself.
void MarkPictureCamera(EncoderContext* pCtx, SRefList* pList, bool bIntra, uint8_t uiTemporalId, int32_t iFrameNum) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  SLTRState& sLtr = pCtx->pLtr[pCtx->uiDependencyId];
  const int32_t iPeriod = static_cast<int32_t>(p->iLtrMarkPeriod);
  sLtr.iMmcoCount = 0;
  if (bIntra) return;
  if (p->asLayerState[pCtx->uiDependencyId].bResChangeRequested) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "current pic is resolution changing pic, so current pic must be marked as ltr!");
    sLtr.bLTRMarkEnable = true;
    // One more than the period makes the interval test below pass at once instead of waiting for
    // the period to run out.
    sLtr.uiLtrMarkInterval = static_cast<uint32_t>(iPeriod + 1);
  }
  bool bConfirmed = false;
  for (int32_t i = 0; i < pList->uiLongRefCount; ++i) bConfirmed |= pList->apLongRefs[i]->uiRecieveConfirmed == 1;
  const bool bRecovery = sLtr.bLtrRecoveryPending && uiTemporalId == 0 && bConfirmed;
  // A recovery picture is marked early only when few marks have succeeded and no regular mark is
  // due yet. It also needs a confirmed long-term picture, as that is what LtrReference will
  // predict from.
  if (sLtr.iLTRMarkSuccessNum <= 1 && (!sLtr.bLTRMarkEnable || static_cast<int32_t>(sLtr.uiLtrMarkInterval) <= iPeriod) &&
      bRecovery) {
    // Pending pictures make room for the new mark. The confirmed picture found above is never
    // removed, so recovery still has its reference.
    for (int32_t i = pList->uiLongRefCount - 1; i >= 0 && pList->uiLongRefCount > 1; --i) {
      if (pList->apLongRefs[i]->uiRecieveConfirmed != 1) RemoveLong(pList, i);
    }
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "current frame is ltr-rec frame, iLTRMarkSuccessNum=%d, current frame must be marked as ltr",
               sLtr.iLTRMarkSuccessNum);
    sLtr.bLTRMarkEnable = true;
    sLtr.uiLtrMarkInterval = static_cast<uint32_t>(iPeriod + 1);
  }
  if (sLtr.bLTRMarkEnable && uiTemporalId == 0) {
    bool bTaken = false;
    // Feedback is matched by frame number, so two long-term pictures must not share one.
    for (int32_t i = 0; i < pList->uiLongRefCount; ++i) bTaken |= pList->apLongRefs[i]->iFrameNum == iFrameNum;
    if (static_cast<int32_t>(sLtr.uiLtrMarkInterval) > iPeriod && !bTaken) {
      // Marking is switched off until this mark has an outcome: UpdateLtrAfterCoding turns it on
      // again when the picture is confirmed, fails or expires.
      sLtr.bLTRMarkEnable = false;
      sLtr.bLTRMarkingFlag = true;
      sLtr.uiLtrMarkInterval = 0;
      for (int32_t& i : sLtr.iLastLtrIdx) i = sLtr.iCurLtrIdx;
    } else {
      sLtr.bLTRMarkingFlag = false;
    }
  }
  if (!sLtr.bLTRMarkingFlag) return;
  // Room for indices 0 and 1, the short-term picture a group ago freed (no sliding window runs
  // for this picture), then the current one as long-term.
  sLtr.aiMmco[sLtr.iMmcoCount][0] = 4;
  sLtr.aiMmco[sLtr.iMmcoCount++][1] = 2;
  const int32_t g = p->uiGopSize / 2 > 1 ? static_cast<int32_t>(p->uiGopSize / 2) : 1;
  const int32_t iMax = MaxFrameNum(pCtx);
  // Adding iMax before the second modulo keeps the result in range, because % can be negative in
  // C++. With iFrameNum 0, g 1 and iMax 16, -1 becomes 15.
  const int32_t iTarget = ((iFrameNum - g) % iMax + iMax) % iMax;
  // The command is written only if the short list really holds that picture, so the decoder is not
  // told to drop one it does not have.
  for (int32_t i = 0; i < pList->uiShortRefCount; ++i) {
    if (pList->apShortRefs[i]->iFrameNum == iTarget) {
      sLtr.aiMmco[sLtr.iMmcoCount][0] = 1;
      // Operation 1 carries the picture number difference minus one, so a picture g frames back is
      // coded as g - 1.
      sLtr.aiMmco[sLtr.iMmcoCount++][1] = g - 1;
      break;
    }
  }
  sLtr.aiMmco[sLtr.iMmcoCount][0] = 6;
  sLtr.aiMmco[sLtr.iMmcoCount++][1] = sLtr.iCurLtrIdx;
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "mmco 6: Mark a cur pic as LTR, ltrIdx=%d, curFn=%d", sLtr.iCurLtrIdx,
             iFrameNum);
}

// Gives the long-term picture to predict from, or null when the ordinary choice should stand. Only
// base-layer pictures get one, either during recovery or when the encoder marks on its own
// initiative. The value 3 counts as well, so a picture confirmed before a resolution change can
// still serve recovery.
SPicture* LtrReference(EncoderContext* pCtx, SRefList* pList, uint8_t uiTemporalId) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const SLTRState& sLtr = pCtx->pLtr[pCtx->uiDependencyId];
  if (uiTemporalId != 0 || !(sLtr.bLtrRecoveryPending || (p->bEncInitiativeLTR && sLtr.bLTRMarkingFlag))) {
    return nullptr;
  }
  for (int32_t i = 0; i < pList->uiLongRefCount; ++i) {
    SPicture* pPic = pList->apLongRefs[i];
    if (pPic->uiRecieveConfirmed == 1 || pPic->uiRecieveConfirmed == 3) return pPic;
  }
  return nullptr;
}

// Brings the long-term state up to date once the picture is in the short list. The order matters:
// old pictures are cleared for a resolution change first, then the current one is moved in, then
// feedback is applied, and last the overdue ones expire. The flags are cleared at the end because
// the earlier steps read them.
void UpdateLtrAfterCoding(EncoderContext* pCtx, SRefList* pList, bool bIntra, uint8_t uiTemporalId,
                          int32_t iFrameNum) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  SLTRState& sLtr = pCtx->pLtr[pCtx->uiDependencyId];
  const int32_t iPeriod = static_cast<int32_t>(p->iLtrMarkPeriod);
  const LogHeader* pLog = &pCtx->sLogCtx;
  if (bIntra) {
    MoveMarkedToLongList(pCtx, pList, true, iFrameNum);
    // Only indices 0 and 1 are used. Moving to the other one keeps the next mark from replacing
    // this intra picture.
    sLtr.iCurLtrIdx = (sLtr.iCurLtrIdx + 1) % 2;
    sLtr.iLTRMarkSuccessNum = 1;
    sLtr.bLTRMarkEnable = true;
    sLtr.uiLtrMarkInterval = static_cast<uint32_t>(iPeriod + 1);
    sLtr.iLtrMarkFbDelay = 15;
    sLtr.iValidLtrIndex = sLtr.iMarkLtrIndex = 0;
    return;
  }
  // Higher temporal layers leave this state alone, so uiLtrMarkInterval counts base-layer
  // pictures, not frames.
  if (uiTemporalId != 0) return;
  SLayerCodingState& sState = pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId];
  if (sState.bResChangeRequested) {
    // This picture is the first of the new size: of the older long-term pictures only a confirmed
    // one stays, for recovery across the change.
    sState.bResChangeRequested = false;
    // This runs before MoveMarkedToLongList, so the current picture is not yet in the long list
    // and cannot be deleted with the old ones.
    for (int32_t i = pList->uiLongRefCount - 1; i >= 0; --i) {
      const SPicture* pPic = pList->apLongRefs[i];
      if (pPic->uiRecieveConfirmed == 1) continue;
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "LTR ,delete the previous ltr (pending (%d) or prevRes-confirmed (%d)) to mark current resolution "
                 "changing pic as pending-ltr, invalid LTR delete ,ltrPOC=%d, ltrFrameNum =%d, "
                 "pLtr->iLtrMarkFbDelay=%d, curFn=%d",
                 pPic->uiRecieveConfirmed == 0 ? 1 : 0, pPic->uiRecieveConfirmed == 3 ? 1 : 0, pPic->iPoc,
                 pPic->iFrameNum, sLtr.iLtrMarkFbDelay, iFrameNum);
      RemoveLong(pList, i);
    }
    if (pList->uiLongRefCount > 0) {
      EncoderLog(pLog, LOG_LEVEL_WARNING, "change the confirmed-ltr to prevRes-confirmed-ltr since current resolution changing pic!");
      if (pList->uiLongRefCount != 1) {
        EncoderLog(pLog, LOG_LEVEL_ERROR, "pRefList->uiLongRefCount != 1, should never happen!");
      }
      if (pList->apLongRefs[0]->uiRecieveConfirmed != 1) {
        EncoderLog(pLog, LOG_LEVEL_ERROR, "pLongRefList[0]->uiRecieveConfirmed != RECIEVE_SUCCESS, should never happen!");
      }
      // With 3 the picture is still accepted by LtrReference, but MarkPictureCamera no longer
      // counts it as confirmed.
      pList->apLongRefs[0]->uiRecieveConfirmed = 3;
    } else {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "pRefList->uiLongRefCount == 0 ! the ltr num==0, before mark this resolution changing pic as ltr. if "
                 "ltr recovery request comes before ltr marking fb, then need to encode IDR!");
    }
  }
  MoveMarkedToLongList(pCtx, pList, false, iFrameNum);
  const int32_t iMax = MaxFrameNum(pCtx);
  if (sLtr.uiLtrMarkState == 4 || p->bEncInitiativeLTR) {
    int32_t iFound = -1;
    for (int32_t i = 0; i < pList->uiLongRefCount; ++i) {
      const SPicture* pPic = pList->apLongRefs[i];
      // With bEncInitiativeLTR no feedback is awaited: the first unconfirmed picture, starting
      // from the newest, is taken as confirmed. Otherwise the frame number named in the feedback
      // selects the picture.
      if (p->bEncInitiativeLTR ? pPic->uiRecieveConfirmed != 1 : pPic->iFrameNum == sLtr.iLtrMarkFbFrameNum) {
        iFound = i;
        break;
      }
    }
    if (iFound >= 0 && pList->apLongRefs[iFound]->uiRecieveConfirmed != 1) {
      SPicture* pConfirmed = pList->apLongRefs[iFound];
      if (sLtr.iLTRMarkSuccessNum < 7) ++sLtr.iLTRMarkSuccessNum;
      pConfirmed->uiRecieveConfirmed = 1;
      sLtr.iValidLtrIndex = pConfirmed->iLongTermPicNum;
      sLtr.iLastRecoverFrameNum = sLtr.iLastCorFrameNumDec = sLtr.iCurFrameNumInDec = pConfirmed->iFrameNum;
      bool bStopped = false;
      // Drops the long-term pictures that the confirmed one makes obsolete. If index 1 is
      // confirmed while iCurLtrIdx is 1, the old picture at index 0 goes. If the IDR at index 0 is
      // confirmed while index 1 is pending, the walk passes the pending one and stops at the IDR,
      // and both stay. After RemoveLong the index is not advanced, because the next entry has
      // moved into its place.
      for (int32_t i = 0; i < pList->uiLongRefCount && !bStopped;) {
        SPicture* pPic = pList->apLongRefs[i];
        if (pPic == pConfirmed) {
          if (pPic->iLongTermPicNum != sLtr.iCurLtrIdx) {
            // The IDR picture confirmed while a later mark is pending: that mark stays pending.
            if (pPic->iPictureType == I_SLICE && pPic->iFrameNum == 0) {
              EncoderLog(pLog, LOG_LEVEL_INFO, "idr pic marked as confirmed-ltr!, idrid=%d",
                         p->asLayerState[pCtx->uiDependencyId].uiIdrPicId);
            } else {
              EncoderLog(pLog, LOG_LEVEL_ERROR,
                         "non-idr pic marked as confirmed-ltr, its ltr idx != current pending ltr!, marked fn=%d, "
                         "idrid=%d, should never happen !",
                         pPic->iFrameNum, p->asLayerState[pCtx->uiDependencyId].uiIdrPicId);
            }
            bStopped = true;
          }
          ++i;
        } else if (pPic->iLongTermPicNum != sLtr.iCurLtrIdx) {
          EncoderLog(pLog, LOG_LEVEL_DEBUG, "LTR poc=%d confirmed; remove other LTR after confirmed one! LTR poc=%d removed ",
                     pConfirmed->iPoc, pPic->iPoc);
          RemoveLong(pList, i);
        } else {
          ++i;
        }
      }
      // Switching the index protects the picture just confirmed, since a new mark replaces
      // whatever holds its index. If the walk stopped early, the mark at the current index is
      // still open and the index must not change.
      if (!bStopped) {
        sLtr.iCurLtrIdx = (sLtr.iCurLtrIdx + 1) % 2;
        sLtr.iLTRMarkMode = 0;
        sLtr.bLTRMarkEnable = true;
      }
    } else if (iFound >= 0) {
      EncoderLog(pLog, LOG_LEVEL_WARNING, "iLtrMarkFbFrameNum=%d is confirmed before! should never happen!",
                 sLtr.iLtrMarkFbFrameNum);
    } else if (!p->bEncInitiativeLTR) {
      // The mark did succeed at the receiver, so it is counted even though the picture has already
      // left the list.
      if (sLtr.iLTRMarkSuccessNum < 7) ++sLtr.iLTRMarkSuccessNum;
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "iLtrMarkFbFrameNum=%d is deleted too early, currently frameNum=%d, pLtr->iLtrMarkFbDelay=%d, "
                 "iLTRMarkSuccessNum=%d",
                 sLtr.iLtrMarkFbFrameNum, iFrameNum, sLtr.iLtrMarkFbDelay, sLtr.iLTRMarkSuccessNum);
    }
    // Resets the state so that the same feedback is not applied again to the next picture.
    sLtr.uiLtrMarkState = 3;
  } else if (sLtr.uiLtrMarkState == 5) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "pLtr->uiLtrMarkState == LTR_MARKING_FAILED! should never happen!");
    for (int32_t i = pList->uiLongRefCount - 1; i >= 0; --i) {
      if (pList->apLongRefs[i]->iFrameNum == sLtr.iLtrMarkFbFrameNum) RemoveLong(pList, i);
    }
    sLtr.uiLtrMarkState = 3;
    sLtr.bLTRMarkEnable = true;
    // With no successful mark so far there is nothing to recover from, so an IDR is requested.
    if (sLtr.iLTRMarkSuccessNum == 0) pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId].bEncCurFrmAsIdrFlag = true;
  }
  // Pending pictures whose feedback is long overdue expire.
  for (int32_t i = pList->uiLongRefCount > 1 ? 1 : pList->uiLongRefCount - 1; i >= 0; --i) {
    SPicture* pPic = pList->apLongRefs[i];
    if (pPic == nullptr || pPic->uiRecieveConfirmed == 1) continue;
    // The IDR picture is exempt and does not expire.
    if (pPic->iPictureType == I_SLICE && pPic->iFrameNum == 0) continue;
    if (static_cast<int32_t>(sLtr.uiLtrMarkInterval) <= iPeriod) continue;
    // The deadline is twice the feedback delay after the mark, wrapped like a frame number. Marked
    // at 240 with delay 15 and iMax 256, it is 270 % 256 = 14: at frame 10 the picture stays, at
    // frame 20 it is removed.
    const int32_t iDue = (pPic->iMarkFrameNum + 2 * sLtr.iLtrMarkFbDelay) % iMax;
    if (FrameNumOrder(iDue, iFrameNum, iMax) == 4) {
      EncoderLog(pLog, LOG_LEVEL_INFO, "LTR ,too long not confirmed, invalid LTR delete ,ltrPOC=%d, long_term_idx = %d",
                 pPic->iPoc, pPic->iLongTermPicNum);
      RemoveLong(pList, i);
      sLtr.bLTRMarkEnable = true;
    }
  }
  sLtr.bLtrRecoveryPending = false;
  sLtr.bLTRMarkingFlag = false;
  ++sLtr.uiLtrMarkInterval;
}

// Enters the coded picture as the newest short-term reference, applies the long-term rules if they
// are enabled, and then finds the next buffer. pCtx may be null, in which case the long-term part
// is skipped. It returns true even if pNextBuffer ends up null.
bool KestUpdateRefList(EncoderContext* pCtx, SRefList* pList, SPicture* pRec, bool bIntra,
                       int32_t iFrameNum, int32_t iPoc, uint8_t uiTemporalId) {
  if (pList == nullptr || pRec == nullptr || pList->iPoolSize <= 0) return false;
  pRec->uiTemporalId = uiTemporalId;
  pRec->uiSpatialId = pCtx != nullptr ? pCtx->uiDependencyId : 0;
  pRec->iFrameNum = iFrameNum;
  pRec->iPoc = iPoc;
  pRec->uiRecieveConfirmed = 0;
  pRec->bUsedAsRef = true;
  // The short list holds five pictures at most. When it is full, entry 4 is reset, the other four
  // move up by one and the count stays 5; with 2 entries it simply becomes 3.
  const int32_t n = pList->uiShortRefCount < 5 ? pList->uiShortRefCount : 4;
  if (pList->uiShortRefCount >= 5) ResetRefPicture(pList->apShortRefs[4]);
  for (int32_t i = n; i > 0; --i) pList->apShortRefs[i] = pList->apShortRefs[i - 1];
  pList->apShortRefs[0] = pRec;
  pList->uiShortRefCount = static_cast<uint8_t>(n + 1);
  if (!bIntra && uiTemporalId == 0) {
    // A base-layer P picture is all later pictures need: the older ones go.
    for (int32_t i = 1; i < pList->uiShortRefCount; ++i) {
      // Resetting them, not just shortening the list, is what returns them to the pool for
      // PrepareNextBuffer below.
      ResetRefPicture(pList->apShortRefs[i]);
      pList->apShortRefs[i] = nullptr;
    }
    pList->uiShortRefCount = 1;
  }
  if (pCtx != nullptr && pCtx->pSvcParam != nullptr && pCtx->pSvcParam->bEnableLongTermReference &&
      pCtx->pLtr != nullptr) {
    UpdateLtrAfterCoding(pCtx, pList, bIntra, uiTemporalId, iFrameNum);
  }
  PrepareNextBuffer(pCtx, pList);
  return true;
}

// Scene long-term references need screen content, long-term support and a lossless link, and the
// encoder must not be marking on its own initiative.
ERefStrategy NewReferenceStrategy(const SKestSvcCodingParam& p) {
  if (p.iUsageType != USAGE_SCREEN_REALTIME) return kRefStrategyCamera;
  if (p.bEnableLongTermReference && p.bIsLosslessLink && !p.bEncInitiativeLTR) return kRefStrategyScreenSceneLtr;
  return kRefStrategyScreen;
}

namespace {

// Rounds down: 8 gives 3, 6 gives 2, and both 0 and 1 give 0.
int32_t Log2Gop(uint32_t uiGopSize) {
  int32_t t = 0;
  while (uiGopSize > 1) {
    uiGopSize >>= 1;
    ++t;
  }
  return t;
}

// Highest index of the long-term slots the strategy uses: iNumRefFrame - 1 of them, within the
// list's capacity.
int32_t LongSlotCount(const SKestSvcCodingParam* p) {
  // With iNumRefFrame 5 there are 4 slots. The lower bound keeps one slot even when iNumRefFrame
  // is 0 or 1.
  const int32_t n = p->iNumRefFrame - 1;
  return n < 1 ? 1 : (n > MAX_REF_PIC_COUNT ? MAX_REF_PIC_COUNT : n);
}

}  // namespace

// Chooses the long-term index the current picture will take and leaves it in iCurLtrIdx, where
// UpdateListsScreen picks it up. Scene pictures rotate through the low indices; others take a free
// slot or replace an ordinary picture.
void KestMarkPicScreen(EncoderContext* pCtx, SRefList* pList, uint8_t uiTemporalId, int32_t iFrameNum) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  SLTRState& sLtr = pCtx->pLtr[pCtx->uiDependencyId];
  const bool bLtr = p->bEnableLongTermReference;
  const int32_t T = Log2Gop(p->uiGopSize);
  // M is the highest index for scene pictures; a negative value turns the scene branch off. With
  // iNumRefFrame 6 and a GOP of 4, T is 2 and M is 6 - 2 - 2 = 2.
  const int32_t M = bLtr ? p->iNumRefFrame - (T > 1 ? T : 1) - 2 : -1;
  if (!bLtr) sLtr.iCurLtrIdx = uiTemporalId;
  const int32_t iSlots = LongSlotCount(p);
  if (M >= 0 && uiTemporalId == 0 && pCtx->bCurFrameMarkedAsSceneLtr) {
    sLtr.bLTRMarkingFlag = true;
    sLtr.uiLtrMarkInterval = 0;
    // The counter is 1 after an intra picture, so with M = 2 the scene pictures take 1, 2, 0, 1
    // and so on.
    sLtr.iCurLtrIdx = sLtr.iSceneLtrCounter % (M + 1);
    ++sLtr.iSceneLtrCounter;
  } else {
    sLtr.bLTRMarkingFlag = false;
    if (pList->uiLongRefCount < iSlots) {
      for (int32_t i = 0; i < iSlots; ++i) {
        if (pList->apLongRefs[i] == nullptr) {
          sLtr.iCurLtrIdx = i;
          break;
        }
      }
    } else {
      // Every slot is taken: the oldest ordinary picture of the temporal id that has most of
      // them gives way, so that scene pictures stay.
      int32_t aiCount[MAX_TEMPORAL_LAYER_NUM] = {};
      for (int32_t i = 0; i < MAX_REF_PIC_COUNT; ++i) {
        const SPicture* q = pList->apLongRefs[i];
        if (q != nullptr && q->bUsedAsRef && q->bIsLongRef && !q->bIsSceneLTR && q->uiTemporalId < MAX_TEMPORAL_LAYER_NUM) {
          ++aiCount[q->uiTemporalId];
        }
      }
      // Used when no temporal id holds two ordinary pictures: the layer just below the top one.
      int32_t iTid = T > 0 ? T - 1 : 0;
      // The highest temporal id with at least two ordinary pictures is chosen. With counts 1, 2, 2
      // for ids 0 to 2 it is id 2. Giving up a picture of a high layer hurts the fewest later
      // ones, and one of that layer remains.
      for (int32_t t = MAX_TEMPORAL_LAYER_NUM - 1; t >= 0; --t) {
        if (aiCount[t] >= 2) {
          iTid = t;
          break;
        }
      }
      const int32_t iMax = MaxFrameNum(pCtx);
      int32_t iFarthest = -1;
      for (int32_t i = 0; i < MAX_REF_PIC_COUNT; ++i) {
        const SPicture* q = pList->apLongRefs[i];
        if (q == nullptr || !q->bUsedAsRef || !q->bIsLongRef || q->bIsSceneLTR || q->uiTemporalId != iTid) continue;
        if (q->iFrameNum > (1 << 30) - 1) {
          EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "KestMarkPicScreen, Invalid Frame Number");
          return;
        }
        // A negative distance means the frame number has wrapped since: current 2 and reference 14
        // with iMax 16 give -12 + 16 = 4.
        int32_t iDist = iFrameNum - q->iFrameNum;
        if (iDist < 0) iDist += iMax;
        if (iDist > iFarthest) {
          iFarthest = iDist;
          sLtr.iCurLtrIdx = q->iLongTermPicNum;
        }
      }
    }
  }
  for (int32_t i = 0; i < MAX_SPATIAL_LAYER_NUM; ++i) {
    // A base-layer picture updates every entry, a higher one only the entries above its own id:
    // temporal id 1 changes index 2 and up.
    if (uiTemporalId == 0 || i > uiTemporalId) sLtr.iLastLtrIdx[i] = sLtr.iCurLtrIdx;
  }
  sLtr.iMmcoCount = 0;
  if (!bLtr) return;
  // Indices above the strategy's go, then the picture takes its own index (the decoder drops
  // the picture that held it, as the list below does).
  sLtr.aiMmco[sLtr.iMmcoCount][0] = 4;
  sLtr.aiMmco[sLtr.iMmcoCount++][1] = p->iNumRefFrame - 1;  // max_long_term_frame_idx_plus1
  sLtr.aiMmco[sLtr.iMmcoCount][0] = 6;
  sLtr.aiMmco[sLtr.iMmcoCount++][1] = sLtr.iCurLtrIdx;
}

// Goes through the candidates offered by the preprocessor and stops at the first whose slot holds
// a usable picture, returning its source picture with it. Intra pictures clear all state and
// return true with both outputs null. Without a screen preprocessor there are no candidates, and
// the result is false.
bool KestBuildRefListScreen(EncoderContext* pCtx, SRefList* pList, bool bIntra, uint8_t uiTemporalId,
                            int32_t iFrameNum, int32_t iPoc, SPicture** ppRef, SPicture** ppRefSrc) {
  *ppRef = nullptr;
  *ppRefSrc = nullptr;
  if (pList == nullptr) return false;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  const LogHeader* pLog = &pCtx->sLogCtx;
  const bool bScene = pCtx->bCurFrameMarkedAsSceneLtr;
  if (bIntra) {
    ClearRefList(pList);
    ClearLtrState(&pCtx->pLtr[pCtx->uiDependencyId]);
    return true;
  }
  PreProcessScreen* v = pCtx->pVpp != nullptr ? pCtx->pVpp->AsScreen() : nullptr;
  const int32_t iCandidates = v != nullptr && pCtx->pVaa != nullptr ? pCtx->pVaa->iAvailableRefNum : 0;
  // One reference at most: the picture parameter set names one.
  for (int32_t i = 0; i < iCandidates && *ppRef == nullptr; ++i) {
    SPicture* pSrc = nullptr;
    const int32_t iIdx = v->GetScreenRefSrcPicture(i, bScene, &pSrc);
    SPicture* pFound = nullptr;
    // If the index names no valid slot, the search runs from the highest slot down for a picture
    // in use. It must be from the base layer or from a layer strictly below the current one.
    if (iIdx < 0 || iIdx > p->iLTRRefNum) {
      int32_t iTop = p->iNumRefFrame < MAX_REF_PIC_COUNT - 1 ? p->iNumRefFrame : MAX_REF_PIC_COUNT - 1;
      for (int32_t k = iTop; k >= 0 && pFound == nullptr; --k) {
        SPicture* q = pList->apLongRefs[k];
        if (q != nullptr && q->bUsedAsRef && (q->uiTemporalId == 0 || q->uiTemporalId < uiTemporalId)) pFound = q;
      }
      if (pFound != nullptr) {
        EncoderLog(pLog, LOG_LEVEL_DEBUG,
                   "KestBuildRefListScreen(), ref !current iFrameNum = %d, ref iFrameNum = %d,LTR number = %d",
                   iFrameNum, pFound->iFrameNum, pList->uiLongRefCount);
      }
    } else {
      SPicture* q = pList->apLongRefs[iIdx];
      // A scene picture may refer only to another scene picture. Unlike the search above, a
      // picture of the same temporal layer is accepted here.
      if (q != nullptr && q->bUsedAsRef && q->bIsLongRef && q->uiTemporalId <= uiTemporalId &&
          !(bScene && !q->bIsSceneLTR)) {
        pFound = q;
        EncoderLog(pLog, LOG_LEVEL_DEBUG,
                   "KestBuildRefListScreen(), current iFrameNum = %d, current Tid = %d, ref iFrameNum = %d, ref "
                   "uiTemporalId = %d, ref is Scene LTR = %d, LTR count = %d,iNumRef = %d",
                   iFrameNum, uiTemporalId, q->iFrameNum, q->uiTemporalId, q->bIsSceneLTR ? 1 : 0,
                   pList->uiLongRefCount, 1);
      }
    }
    if (pFound != nullptr) {
      *ppRef = pFound;
      *ppRefSrc = pSrc;
    }
  }
  EncoderLog(pLog, LOG_LEVEL_DEBUG, "KestBuildRefListScreen(), CurrentFramePoc=%d, isLTR=%d", iPoc,
             p->bEnableLongTermReference ? 1 : 0);
  const int32_t iShown = p->iNumRefFrame < MAX_REF_PIC_COUNT ? p->iNumRefFrame : MAX_REF_PIC_COUNT;
  for (int32_t i = 0; i < iShown; ++i) {
    const SPicture* q = pList->apLongRefs[i];
    if (q == nullptr) {
      EncoderLog(pLog, LOG_LEVEL_DEBUG, "KestBuildRefListScreen()\tRefLot[%d]: NULL", i);
      continue;
    }
    EncoderLog(pLog, LOG_LEVEL_DEBUG,
               "KestBuildRefListScreen()\tRefLot[%d]: iPoc=%d, iPictureType=%d, bUsedAsRef=%d, bIsLongRef=%d, "
               "bIsSceneLTR=%d, uiTemporalId=%d, iFrameNum=%d, iMarkFrameNum=%d, iLongTermPicNum=%d, "
               "uiRecieveConfirmed=%d",
               i, q->iPoc, q->iPictureType, q->bUsedAsRef ? 1 : 0, q->bIsLongRef ? 1 : 0, q->bIsSceneLTR ? 1 : 0,
               q->uiTemporalId, q->iFrameNum, q->iMarkFrameNum, q->iLongTermPicNum, q->uiRecieveConfirmed);
  }
  return *ppRef != nullptr;
}

// Stores the coded picture in the slot chosen by KestMarkPicScreen. The short list is not used on
// this path, so a pool picture becomes free only by being replaced here or by ClearRefList.
bool UpdateListsScreen(EncoderContext* pCtx, SRefList* pList, SPicture* pRec, bool bIntra, int32_t iFrameNum,
                       int32_t iPoc, uint8_t uiTemporalId) {
  if (pList == nullptr || pRec == nullptr || pList->iPoolSize <= 0) return false;
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  SLTRState& sLtr = pCtx->pLtr[pCtx->uiDependencyId];
  pRec->uiTemporalId = uiTemporalId;
  pRec->uiSpatialId = pCtx->uiDependencyId;
  pRec->iFrameNum = iFrameNum;
  pRec->iPoc = iPoc;
  pRec->bUsedAsRef = true;
  pRec->bIsLongRef = true;
  // Read before the flag is cleared further down. Scene pictures are passed over when
  // KestMarkPicScreen looks for one to replace.
  pRec->bIsSceneLTR = sLtr.bLTRMarkingFlag || (p->bEnableLongTermReference && bIntra);
  pRec->iLongTermPicNum = sLtr.iCurLtrIdx;
  const int32_t iIdx = sLtr.iCurLtrIdx;
  if (iIdx < 0 || iIdx >= MAX_REF_PIC_COUNT) return false;
  SPicture*& rSlot = pList->apLongRefs[iIdx];
  // Replacing a picture leaves the count as it is, and only filling an empty slot raises it. The
  // check against pRec keeps the new picture from being reset when it already holds the slot.
  if (rSlot != nullptr && rSlot != pRec) {
    ResetRefPicture(rSlot);
  } else if (rSlot == nullptr) {
    ++pList->uiLongRefCount;
  }
  rSlot = pRec;
  sLtr.iMarkLtrIndex = iIdx;
  if (bIntra) {
    sLtr.uiLtrMarkInterval = 0;
    sLtr.iCurLtrIdx = 1;
    sLtr.iSceneLtrCounter = 1;
    sLtr.iValidLtrIndex = 0;
  } else {
    sLtr.bLTRMarkingFlag = false;
    ++sLtr.uiLtrMarkInterval;
  }
  PrepareNextBuffer(pCtx, pList);
  return true;
}

// True only if each of the first n long-term slots of layer 0 holds a scene picture, so a further
// scene has no slot left that is not one already. With iLTRRefNum 4 and three scene pictures the
// answer is false.
bool SceneChangeNeedsIdr(const EncoderContext* pCtx, bool bSceneChangeCounts) {
  if (!bSceneChangeCounts || pCtx->ppRefPicListExt == nullptr || pCtx->ppRefPicListExt[0] == nullptr) return false;
  const SRefList* pList = pCtx->ppRefPicListExt[0];
  const int32_t n = pCtx->pSvcParam->iLTRRefNum < MAX_REF_PIC_COUNT ? pCtx->pSvcParam->iLTRRefNum : MAX_REF_PIC_COUNT;
  for (int32_t i = 0; i < n; ++i) {
    const SPicture* q = pList->apLongRefs[i];
    if (q == nullptr || !q->bUsedAsRef || !q->bIsLongRef || !q->bIsSceneLTR) return false;
  }
  // With no slots the loop checks nothing, and that must not count as full.
  return n > 0;
}

}  // namespace h264enc
