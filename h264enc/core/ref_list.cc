#include "h264enc/core/ref_list.h"

#include <string.h>

namespace h264enc {

void ResetRefPicture(SPicture* p) {
  if (p == nullptr) return;
  p->bIsLongRef = false;
  p->iPoc = -1;
  p->iFrameNum = -1;
  p->iLongTermPicNum = -1;
  p->iMarkFrameNum = -1;
  p->uiSpatialId = 255;
  p->uiTemporalId = 255;
  p->uiRecieveConfirmed = 2;
  p->bUsedAsRef = false;
  p->bSubPelReady = false;
}

void ClearRefList(SRefList* pList) {
  if (pList == nullptr) return;
  memset(pList->apShortRefs, 0, sizeof(pList->apShortRefs));
  pList->uiShortRefCount = 0;
  for (int32_t k = 0; k < pList->iPoolSize; ++k) ResetRefPicture(pList->pRef[k]);
  pList->pNextBuffer = pList->pRef[0];
}

bool KestBuildRefList(SRefList* pList, bool bIntra, SPicture** ppRef, uint8_t uiTemporalId) {
  *ppRef = nullptr;
  if (pList == nullptr) return false;
  if (bIntra) {
    ClearRefList(pList);
    return true;
  }
  for (int32_t i = 0; i < pList->uiShortRefCount; ++i) {
    SPicture* p = pList->apShortRefs[i];
    if (p != nullptr && p->bUsedAsRef && p->iPoc >= 0 && p->uiTemporalId <= uiTemporalId) {
      *ppRef = p;
      return true;
    }
  }
  return false;
}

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
    SPicture* pOldest = pList->apShortRefs[--pList->uiShortRefCount];
    pList->apShortRefs[pList->uiShortRefCount] = nullptr;
    ResetRefPicture(pOldest);
    pList->pNextBuffer = pOldest;
  }
  if (pList->pNextBuffer != nullptr) pList->pNextBuffer->bSubPelReady = false;
}

bool KestUpdateRefList(EncoderContext* pCtx, SRefList* pList, SPicture* pRec, bool bIntra,
                       int32_t iFrameNum, int32_t iPoc, uint8_t uiTemporalId) {
  if (pList == nullptr || pRec == nullptr || pList->iPoolSize <= 0) return false;
  pRec->uiTemporalId = uiTemporalId;
  pRec->uiSpatialId = 0;
  pRec->iFrameNum = iFrameNum;
  pRec->iPoc = iPoc;
  pRec->uiRecieveConfirmed = 0;
  pRec->bUsedAsRef = true;
  const int32_t n = pList->uiShortRefCount < 5 ? pList->uiShortRefCount : 4;
  if (pList->uiShortRefCount >= 5) ResetRefPicture(pList->apShortRefs[4]);
  for (int32_t i = n; i > 0; --i) pList->apShortRefs[i] = pList->apShortRefs[i - 1];
  pList->apShortRefs[0] = pRec;
  pList->uiShortRefCount = static_cast<uint8_t>(n + 1);
  if (!bIntra && uiTemporalId == 0) {
    // A base-layer P picture is all later pictures need: the older ones go.
    for (int32_t i = 1; i < pList->uiShortRefCount; ++i) {
      ResetRefPicture(pList->apShortRefs[i]);
      pList->apShortRefs[i] = nullptr;
    }
    pList->uiShortRefCount = 1;
  }
  PrepareNextBuffer(pCtx, pList);
  return true;
}

}  // namespace h264enc
