// The screen variant's choice of short-term and scene long-term reference among the kept source
// pictures.
#include <string.h>

#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/analysis/vp_framework.h"
#include "h264enc/common/encoder_log.h"
#include "h264enc/common/encoder_picture.h"

namespace h264enc {

namespace {

// The running best of one contest. i08 and i11 are 0.8 and 1.1 times the winner's complexity and
// iMinQp is its average QP. Beats tests a candidate against these bounds and Take replaces them.
struct Judgement {
  int32_t i08;
  int32_t i11;
  int32_t iMinQp;
  ScreenRefCandidate sWinner;
  bool bHasWinner;
};

// Without the cap, 1.1 times a complexity near the int32 maximum would not fit, and converting
// such a double is undefined. Fractions are cut off.
int32_t ClampToInt32(double v) { return v >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(v); }

// The bounds start at the int32 maximum, so the first candidate with a complexity below that wins
// whatever its QP.
void Reset(Judgement* j) {
  j->i08 = j->i11 = j->iMinQp = 2147483647;
  memset(&j->sWinner, 0, sizeof(j->sWinner));
  j->bHasWinner = false;
}

bool Beats(const Judgement& j, bool bClosest, int64_t iComplexity, int32_t iQp) {
  if (bClosest) return iComplexity < j.i11;
  // After a winner of complexity 1000 and QP 30 the bounds are 800 and 1100: 799 wins at any QP,
  // 1100 wins only with a QP below 30, and 1101 loses. The closest long-term picture needs only to
  // be below 1100.
  return iComplexity < j.i08 || (iComplexity <= j.i11 && iQp < j.iMinQp);
}

void Take(Judgement* j, const ScreenRefCandidate& c, int64_t iComplexity) {
  j->iMinQp = c.pPic->iAverageQp;
  j->i08 = ClampToInt32(0.8 * static_cast<double>(iComplexity));
  j->i11 = ClampToInt32(1.1 * static_cast<double>(iComplexity));
  j->sWinner = c;
  j->bHasWinner = true;
}

// Copies plane pointers, not samples, so the map is valid only as long as the picture's planes.
VpPixelMap LumaMap(const SPicture* p) {
  VpPixelMap m = {};
  for (int32_t k = 0; k < 3; ++k) {
    m.pPixel[k] = p->pPlane[k];
    m.iStride[k] = p->iStride[k];
  }
  m.iSizeInBits = 1;
  m.iWidth = p->iWidthPixels;
  m.iHeight = p->iHeightPixels;
  m.eFormat = kVpFormatI420;
  return m;
}

}  // namespace

int32_t BuildScreenRefCandidates(const ScreenRefListInput& in, ScreenRefCandidate aOut[16],
                                 int32_t* pSceneRefNum) {
  int32_t n = in.bLosslessList ? 1 : 0;  // entry 0 reserved for the closest long-term picture
  bool bClosestFound = false;
  int32_t iScene = 0;
  memset(aOut, 0, sizeof(ScreenRefCandidate) * kMaxScreenRefCandidates);
  const int32_t iLast = in.iAvailableRefCount < kMaxScreenRefCandidates ? in.iAvailableRefCount
                                                                        : kMaxScreenRefCandidates;
  // Slots are scanned downwards and slot 0 is never read, so ppSlots needs iLast + 1 entries.
  for (int32_t i = iLast; i >= 1; --i) {
    SPicture* p = in.ppSlots[i];
    if (p == nullptr || !p->bUsedAsRef) continue;
    if (!in.bLosslessList) {
      if (p->uiTemporalId <= in.uiCurTemporalId && n < kMaxScreenRefCandidates) aOut[n++] = {p, i, nullptr};
      continue;
    }
    if (!p->bIsLongRef || (in.bCurIsSceneLtr && !p->bIsSceneLTR)) continue;
    // Scene pictures pass at any temporal id. Others need an id below the current one, or both ids
    // at 0.
    if (!(p->bIsSceneLTR || p->uiTemporalId < in.uiCurTemporalId ||
          (p->uiTemporalId == 0 && in.uiCurTemporalId == 0))) {
      continue;
    }
    if (p->bIsSceneLTR) ++iScene;
    if (!bClosestFound && p->iLongTermPicNum == in.iClosestLtrNum) {
      aOut[0] = {p, i, nullptr};
      bClosestFound = true;
    } else if (n < kMaxScreenRefCandidates) {
      aOut[n++] = {p, i, nullptr};
    }
  }
  // The reserved entry stayed empty, so the list moves down by one: empty, slot 4, slot 1 becomes
  // slot 4, slot 1, and n drops from 3 to 2.
  if (in.bLosslessList && !bClosestFound) {
    memmove(aOut, aOut + 1, sizeof(ScreenRefCandidate) * (kMaxScreenRefCandidates - 1));
    memset(&aOut[kMaxScreenRefCandidates - 1], 0, sizeof(ScreenRefCandidate));
    --n;
  }
  if (pSceneRefNum != nullptr) *pSceneRefNum = iScene;
  return n;
}

int32_t SelectScreenReference(const LogHeader* pLog, VpFramework* pVp, const SPicture* pCur,
                              const ScreenRefCandidate* pCandidates, int32_t iCount,
                              int32_t iSceneRefNum, int32_t iClosestLtrNum, int32_t iCodingCounter,
                              ScreenRefSelection* pSel) {
  if (pCur == nullptr || pSel == nullptr) return 2;
  if (iCount <= 0 || pCandidates == nullptr) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "SceneChangeDetect() iAvailableRefNum=0 but not I.");
    return 2;
  }
  Judgement sAll, sScene;
  Reset(&sAll);
  Reset(&sScene);
  const VpPixelMap sCur = LumaMap(pCur);
  // One percent of the 8x8 blocks, rounded down: a 64x64 picture has 64 blocks, which gives 0.
  const int32_t iStopCount =
      static_cast<int32_t>(0.01f * static_cast<float>(pCur->iHeightPixels / 8) *
                           static_cast<float>(pCur->iWidthPixels / 8));
  pSel->iComparedCount = 0;
  for (int32_t i = 0; i < iCount; ++i) {
    const ScreenRefCandidate& c = pCandidates[i];
    // r refers to sLast itself, so after the loop sLast describes the last candidate visited,
    // which need not be the winner.
    VpSceneChangeResult& r = pSel->sLast;
    memset(&r, 0, sizeof(r));
    r.pStaticBlockIdc = c.pStaticBlockIdc;
    VpScrollResult sScroll = {};
    if (c.pPic == nullptr) continue;
    const VpPixelMap sRef = LumaMap(c.pPic);
    // Scroll is detected against the first candidate only; later ones are compared with a zeroed
    // scroll result.
    if (i == 0) {
      memset(&pSel->sScroll, 0, sizeof(pSel->sScroll));
      if (pVp != nullptr) {
        pVp->SetParam(kVpScrollDetect, &pSel->sScroll);
        if (pVp->Process(kVpScrollDetect, &sCur, &sRef) == kVpSuccess) pVp->GetParam(kVpScrollDetect, &pSel->sScroll);
      }
      sScroll = pSel->sScroll;
    }
    ++pSel->iComparedCount;
    if (pVp == nullptr) continue;
    VpSceneChangeScreenParam sMethod = {r, sScroll};
    pVp->SetParam(kVpSceneChangeScreen, &sMethod);
    if (pVp->Process(kVpSceneChangeScreen, &sCur, &sRef) != kVpSuccess) continue;
    pVp->GetParam(kVpSceneChangeScreen, &sMethod);
    // sMethod holds a copy of r, so the result has to be copied back before it is judged.
    r = sMethod.sResult;
    const bool bClosest = c.pPic->iLongTermPicNum == iClosestLtrNum;
    if (Beats(sAll, bClosest, r.iFrameComplexity, c.pPic->iAverageQp)) Take(&sAll, c, r.iFrameComplexity);
    // Scene pictures also compete among themselves, so one that loses overall can still become
    // sBestLong.
    if (c.pPic->bIsSceneLTR && Beats(sScene, bClosest, r.iFrameComplexity, c.pPic->iAverageQp)) {
      Take(&sScene, c, r.iFrameComplexity);
    }
    // Tested after both judgements, so the candidate that ends the loop can itself win.
    if (r.iMotionBlockNum <= iStopCount) break;
  }
  EncoderLog(pLog, LOG_LEVEL_DEBUG, "iVaaFrameSceneChangeIdc = %d,codingIdx = %d", 0, iCodingCounter);
  pSel->bNoWinner = !sAll.bHasWinner;
  if (!sAll.bHasWinner) {
    // Nothing was compared: the newest candidate, with no block known to be static.
    sAll.sWinner = pCandidates[0];
    if (sAll.sWinner.pStaticBlockIdc != nullptr) {
      memset(sAll.sWinner.pStaticBlockIdc, kBlockChanged,
             static_cast<size_t>((pCur->iWidthPixels >> 3) * (pCur->iHeightPixels >> 3)));
    }
  }
  pSel->sBestShort = sAll.sWinner;
  pSel->iBestRefFrameNum = sAll.sWinner.pPic != nullptr ? sAll.sWinner.pPic->iFrameNum : -1;
  pSel->pBestRefStaticIdc = sAll.sWinner.pStaticBlockIdc;
  // Otherwise sBestLong keeps what the caller had in it, so the caller must clear it beforehand to
  // recognise that none was chosen.
  if (iSceneRefNum > 0 && sScene.bHasWinner) pSel->sBestLong = sScene.sWinner;
  pSel->iAvailableRefNum = 1;
  return 0;
}

}  // namespace h264enc
