// Macroblocks coded without a search: background macroblocks that the pre-processing found
// unchanged, and screen macroblocks whose 8x8 blocks are all unchanged or all moved by the
// picture's scroll. Each is coded at once at vector 0 (or the scroll), as P-skip where the
// decoder's skip vector is that vector, else as P16x16 with its residual.
#include <stdlib.h>

#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/common/encoder_picture.h"
#include "h264enc/core/mb_coder.h"

namespace h264enc {
namespace mbcoder {

void PredictInter(const MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, uint8_t* pPredY, uint8_t pPredC[2][64]);
void PredictChoice(MvCache* pCache, MbMotion* pMb, InterChoice* pChoice, bool bCopy);

namespace {

// Left, top, top right and top left macroblocks, as the cache orders the neighbours.
constexpr int8_t kNbCachePos[4] = {6, 1, 5, 0};

void NeighbourMbs(const MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t aiMb[4], bool abAvail[4]) {
  const int32_t w = c->p->iMbWidth, iMbXY = iMbY * w + iMbX;
  aiMb[0] = iMbXY - 1;
  aiMb[1] = iMbXY - w;
  aiMb[2] = iMbXY - w + 1;
  aiMb[3] = iMbXY - w - 1;
  abAvail[0] = LeftAvail(c, iMbX, iMbY);
  abAvail[1] = TopAvail(c, iMbX, iMbY);
  abAvail[2] = TopRightAvail(c, iMbX, iMbY);
  abAvail[3] = TopLeftAvail(c, iMbX, iMbY);
}

// The skip vector the decoder derives for this macroblock.
Mv16 SkipVector(const MbCoder* c) { return c->bIbc ? PredictMotionVector(c->sCache, 0, 4, 0) : PredictSkipMv(c->sCache); }

uint32_t ChromaSad(const MbCoder* c, int32_t k, const uint8_t* pPlane, int32_t iStride, int32_t x, int32_t y) {
  return c->f->Sad[BLOCK_8x8](c->aSrcC[k], 8, pPlane + static_cast<intptr_t>(y) * iStride + x, iStride);
}

// P16x16 at vector v of an unsearched macroblock: its prediction, residual and syntax record.
int32_t CodeFixed16x16(MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, int32_t iQp, bool* pQpCarried,
                       int32_t* pOutcome) {
  const IntraPlanes& sP = *c->p;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  MbMotion* pMotion = c->pMotion + iMbXY;
  *pQpCarried = false;
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  PredictInter(c, iMbX, iMbY, v, aPredY, aPredC);
  InterResidual sRes;
  QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
  FinishInterResidual(c, iMbX, iMbY, aPredY, aPredC, iQp, &sRes);
  InterChoice sChoice;
  sChoice.iKind = 0;
  sChoice.iRef = 0;
  memset(sChoice.aiSub, 0, sizeof(sChoice.aiSub));
  sChoice.iCount = 1;
  sChoice.aPart[0] = InterPart{0, 0, 4, 4, v, Mv16{0, 0}};
  PredictChoice(&c->sCache, pMotion, &sChoice, false);
  memset(c->pModes + iMbXY * 16, 2, 16);
  ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
  if (sP.pSkipCost != nullptr) sP.pSkipCost[iMbXY] = 0;
  *pOutcome = kMbInter;
  FillInterSyntax(c, iMbX, iMbY, sChoice, sRes, iQp, pQpCarried);
  return 0;
}

// Whether the residual against the prediction at v quantises to nothing at iQp. A source that
// changes slowly looks unchanged to the picture analysis from one picture to the next; skipping
// it on that alone lets the reconstruction drift from it without bound, and at low QPs keeps the
// quality where an earlier picture left it.
bool ZeroResidualAt(const MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, int32_t iQp) {
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  PredictInter(c, iMbX, iMbY, v, aPredY, aPredC);
  InterResidual sRes;
  QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
  return sRes.iCbpL == 0 && sRes.iCbpC == 0;
}

// P-skip along v, which is the decoder's skip vector; the skip cost the next picture reads.
void CodeFixedSkip(MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, int32_t iQp, int32_t iSkipCost, int32_t* pOutcome) {
  const IntraPlanes& sP = *c->p;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  PredictInter(c, iMbX, iMbY, v, aPredY, aPredC);
  InterResidual sRes;
  memset(&sRes, 0, sizeof(sRes));
  CodeSkip(c, iMbX, iMbY);
  SetMbMvAll(&c->sCache, c->pMotion + iMbXY, 0, v);
  memset(c->pNz + iMbXY * kNzPerMb, 0, kNzPerMb);
  memset(c->pModes + iMbXY * 16, 2, 16);
  ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
  c->pSadCost[iMbXY] = static_cast<int32_t>(c->f->Sad[BLOCK_16x16](c->aSrcY, 16, aPredY, 16));
  if (sP.pSkipCost != nullptr) sP.pSkipCost[iMbXY] = iSkipCost;
  *pOutcome = kMbSkipped;
}

}  // namespace
}  // namespace mbcoder

using namespace mbcoder;

bool MdStaticMb(MdRecord* m, bool bSkip) {
  MbCoder* c = m->c;
  const Mv16 sZero = {0, 0};
  if (bSkip) {
    // A background macroblock keeps no skip cost: the next picture weighs its own skip.
    CodeFixedSkip(c, m->iMbX, m->iMbY, sZero, m->iPrevQp, 0, m->pOutcome);
    *m->pQpCarried = false;
    m->iResult = 0;
    return true;
  }
  const IntraPlanes& sP = *c->p;
  const intptr_t o = static_cast<intptr_t>(m->iMbY * 16) * sP.iRefStride[0] + m->iMbX * 16;
  c->pSadCost[m->iMbXY] = static_cast<int32_t>(c->f->Sad[BLOCK_16x16](c->aSrcY, 16, sP.pRef[0] + o, sP.iRefStride[0]));
  m->iResult = CodeFixed16x16(c, m->iMbX, m->iMbY, sZero, m->iQp, m->pQpCarried, m->pOutcome);
  return true;
}

bool BackgroundMbDecision(MdRecord* m) {
  MbCoder* c = m->c;
  const IntraPlanes& sP = *c->p;
  if (c->iSliceType != 0 || sP.pBackgroundFlags == nullptr || sP.pRef[0] == nullptr) return false;
  int32_t aiNb[4];
  bool abAvail[4];
  NeighbourMbs(c, m->iMbX, m->iMbY, aiNb, abAvail);
  for (int32_t k = 0; k < 3; ++k) {
    if (abAvail[k] && sP.pBackgroundFlags[aiNb[k]] != 0) c->bKeepSkipCleared = true;
  }
  const int32_t iMbXY = m->iMbXY;
  if (sP.pBackgroundFlags[iMbXY] == 0) return false;
  if (sP.pRefMbType != nullptr && (sP.pRefMbType[iMbXY] & 0x207u) != 0) return false;
  const int32_t iRefQp = sP.pRefMbQp != nullptr ? sP.pRefMbQp[iMbXY] : m->iQp;
  if (iRefQp > m->iQp + 3 && iRefQp > 26) return false;
  // Chroma must agree with the reference as well as the luma statistics did.
  const uint32_t uiCb = ChromaSad(c, 0, sP.pRef[1], sP.iRefStride[1], m->iMbX * 8, m->iMbY * 8);
  const uint32_t uiCr = ChromaSad(c, 1, sP.pRef[2], sP.iRefStride[2], m->iMbX * 8, m->iMbY * 8);
  NeighbourSads sNb;
  for (int32_t k = 0; k < 4; ++k) {
    const bool bSkipped = abAvail[k] && sP.pDbMbs != nullptr && sP.pDbMbs[aiNb[k]].uiKind == kDbSkip;
    sNb.iRef[k] = c->sCache.iRefIndex[kNbCachePos[k]];
    sNb.bSkip[k] = bSkipped;
    sNb.iSad[k] = bSkipped && sP.pSkipCost != nullptr ? sP.pSkipCost[aiNb[k]] : 0;
  }
  const int64_t iPred = PredictNeighbourSkipSad(sNb, 0, sP.bTuningSwitch0);
  const int64_t iChroma = static_cast<int64_t>(uiCb) + uiCr;
  if (iChroma >= iPred && iPred > 128) return false;
  if (sP.bRefIsP && sP.pRefMbType != nullptr && (sP.pRefMbType[iMbXY] & 0x100u) != 0 && sP.pRefSkipCost != nullptr &&
      sP.pRefSkipCost[iMbXY] > 128 && iChroma >= sP.pRefSkipCost[iMbXY]) {
    return false;
  }
  if (uiCb >= 641 || uiCr >= 641) return false;
  if (!ZeroResidualAt(c, m->iMbX, m->iMbY, Mv16{0, 0}, m->iQp)) return false;
  const Mv16 sSkip = SkipVector(c);
  return MdStaticMb(m, sSkip.iX == 0 && sSkip.iY == 0);
}

void BackgroundMbUpdateQp(MdRecord* m) {
  const IntraPlanes& sP = *m->c->p;
  if (sP.pRecMbQp == nullptr) return;
  const bool bFromRef = m->bCollocatedNoResidual && m->c->iSliceType == 0 && sP.pRefMbQp != nullptr;
  sP.pRecMbQp[m->iMbXY] = static_cast<uint8_t>(bFromRef ? sP.pRefMbQp[m->iMbXY] : m->iQp);
}

bool ScreenSkipCheck(MdRecord* m) {
  MbCoder* c = m->c;
  const IntraPlanes& sP = *c->p;
  if (c->iSliceType != 0 || sP.pStaticClasses == nullptr || sP.pRef[0] == nullptr) return false;
  if (sP.bSccOpt && m->iQp <= 14) return false;
  const int32_t iBw = 2 * sP.iMbWidth;
  const uint8_t* pCls = sP.pStaticClasses + static_cast<intptr_t>(2 * m->iMbY) * iBw + 2 * m->iMbX;
  const uint8_t a = pCls[0];
  if (pCls[1] != a || pCls[iBw] != a || pCls[iBw + 1] != a) return false;
  const int32_t iCx = m->iMbX * 8, iCy = m->iMbY * 8;
  Mv16 sCand = {0, 0};
  if (a == kBlockStatic) {
    if (sP.pRefSrc[1] == nullptr) return false;
    if (ChromaSad(c, 0, sP.pRefSrc[1], sP.iRefSrcStride[1], iCx, iCy) != 0 ||
        ChromaSad(c, 1, sP.pRefSrc[2], sP.iRefSrcStride[2], iCx, iCy) != 0) {
      return false;
    }
  } else if (a == kBlockScrollStatic && sP.bScrollValid) {
    const int32_t x = m->iMbX * 16 + sP.iSkipScrollX, y = m->iMbY * 16 + sP.iSkipScrollY;
    if (x < 0 || x > 16 * (sP.iMbWidth - 1) || y < 0 || y > 16 * (sP.iMbHeight - 1)) return false;
    // The vector must stay inside the level's range as well.
    if (abs(sP.iSkipScrollX) > sP.iMvLimit || abs(sP.iSkipScrollY) > sP.iMvLimit) return false;
    if (sP.pRefSrc[1] != nullptr) {
      const int32_t dx = sP.iSkipScrollX / 2, dy = sP.iSkipScrollY / 2;
      if (ChromaSad(c, 0, sP.pRefSrc[1], sP.iRefSrcStride[1], iCx + dx, iCy + dy) != 0 ||
          ChromaSad(c, 1, sP.pRefSrc[2], sP.iRefSrcStride[2], iCx + dx, iCy + dy) != 0) {
        return false;
      }
    }
    sCand = Mv16{static_cast<int16_t>(4 * sP.iSkipScrollX), static_cast<int16_t>(4 * sP.iSkipScrollY)};
  } else {
    return false;
  }
  const int32_t iRefQp = sP.pRefMbQp != nullptr ? sP.pRefMbQp[m->iMbXY] : m->iQp;
  const bool bQpSimilar = iRefQp < 27 || iRefQp <= m->iQp + 5;
  const bool bSkipEqual = SkipVector(c) == sCand;
  if (bQpSimilar && bSkipEqual) {
    uint8_t aPredY[256];
    uint8_t aPredC[2][64];
    PredictInter(c, m->iMbX, m->iMbY, sCand, aPredY, aPredC);
    const int32_t iCost = static_cast<int32_t>(c->f->Sad[BLOCK_16x16](c->aSrcY, 16, aPredY, 16) +
                                               c->f->Sad[BLOCK_8x8](c->aSrcC[0], 8, aPredC[0], 8) +
                                               c->f->Sad[BLOCK_8x8](c->aSrcC[1], 8, aPredC[1], 8));
    CodeFixedSkip(c, m->iMbX, m->iMbY, sCand, m->iPrevQp, iCost, m->pOutcome);
    *m->pQpCarried = false;
    m->iResult = 0;
    return true;
  }
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  PredictInter(c, m->iMbX, m->iMbY, sCand, aPredY, aPredC);
  c->pSadCost[m->iMbXY] = static_cast<int32_t>(c->f->Sad[BLOCK_16x16](c->aSrcY, 16, aPredY, 16));
  m->iResult = CodeFixed16x16(c, m->iMbX, m->iMbY, sCand, m->iQp, m->pQpCarried, m->pOutcome);
  return true;
}

void SetScreenSkipInput(const ScreenPictureState* s, IntraPlanes* p) {
  p->pStaticClasses = s->pStaticMap;
  p->bScrollValid = s->sScroll.bScrollDetectFlag;
  p->iSkipScrollX = static_cast<int16_t>(s->sScroll.iScrollMvX);
  p->iSkipScrollY = static_cast<int16_t>(s->sScroll.iScrollMvY);
  const SPicture* r = s->pRefSource;
  const bool bSource = r != nullptr && r->pPlane[0] != nullptr && r->pPlane[1] != nullptr && r->pPlane[2] != nullptr;
  for (int32_t k = 0; k < 3; ++k) {
    p->pRefSrc[k] = bSource ? r->pPlane[k] : nullptr;
    p->iRefSrcStride[k] = bSource ? r->iStride[k] : 0;
  }
}

}  // namespace h264enc
