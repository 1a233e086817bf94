// Block copies: macroblocks predicted from the coded part of their own picture, searched over
// the window a decoder may read, in I slices with intra block copy and as a reference of P slices.
#include "h264enc/core/inter_coder.h"

#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/core/svc_coding_param.h"

namespace h264enc {
namespace mbcoder {

// The predictor of a partition that refers to the current picture (index iCurRef: 0 in I slices,
// 1 in P slices): blocks that refer to anything else (intra, unavailable, the previous picture)
// count as 16 samples left and up. iKind as InterChoice's, b and iWidth as PredictMotionVector's.
Mv16 PredictIbcPart(const MvCache& sCache, int8_t iCurRef, int32_t iKind, int32_t b, int32_t iWidth,
                    MvCandidates* pCand) {
  MvCache t = sCache;
  for (int32_t i = 0; i < 30; ++i) {
    int32_t x = 0, y = 0;
    IbcPredictorNeighbour(t.iRefIndex[i] == iCurRef, t.sMv[i].iX, t.sMv[i].iY, &x, &y);
    t.sMv[i] = Mv16{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  }
  if (iKind == 1) return PredictMv16x8(t, b, iCurRef, pCand);
  if (iKind == 2) return PredictMv8x16(t, b, iCurRef, pCand);
  return PredictMotionVector(t, b, iWidth, iCurRef, pCand);
}

Mv16 PredictIbc16x16(const MvCache& sCache, int8_t iCurRef, MvCandidates* pCand) {
  return PredictIbcPart(sCache, iCurRef, 0, 0, 4, pCand);
}

// Luma and chroma prediction of a macroblock from the coded part of its own picture.
void PredictIbc(const MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, uint8_t* pPredY, uint8_t pPredC[2][64]) {
  PredictMb(c->p->pFuncs, c->p->pRec, c->p->iRecStride, iMbX, iMbY, v, pPredY, pPredC);
}

IbcWindow IbcWindowFor(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const IntraPlanes& sP = *c->p;
  const int32_t iTopRow = (c->iFirstMb + sP.iMbWidth - 1) / sP.iMbWidth;
  const int32_t iLimit = sP.iMvLimit > 16 ? sP.iMvLimit : 16;
  IbcWindow sWin;
  sWin.iMinX = -iMbX * 16 > -iLimit ? -iMbX * 16 : -iLimit;
  sWin.iMaxX = (sP.iMbWidth - 1 - iMbX) * 16 < iLimit - 1 ? (sP.iMbWidth - 1 - iMbX) * 16 : iLimit - 1;
  sWin.iMinY = (iTopRow - iMbY) * 16 > -iLimit ? (iTopRow - iMbY) * 16 : -iLimit;
  sWin.iMaxY = 0;
  return sWin;
}

int32_t BlockSizeOf(int32_t w, int32_t h) {
  if (w == 16) return h == 16 ? BLOCK_16x16 : BLOCK_16x8;
  if (w == 8) return h == 16 ? BLOCK_8x16 : (h == 8 ? BLOCK_8x8 : BLOCK_8x4);
  return h == 8 ? BLOCK_4x8 : BLOCK_4x4;
}

// Start, diamond and cross stages over the current picture for the block of the window: SAD
// plus the vector cost against the predictor. False when no usable vector was reached.
bool SearchIbcBlock(const MbCoder* c, int32_t iMbX, int32_t iMbY, const IbcWindow& sWin, Mv16 sMvp,
                    const MvdBits& Bits, const MvCandidates& sCand, Mv16* pBest, uint32_t* pCost) {
  const IntraPlanes& sP = *c->p;
  const int32_t sY = sP.iRecStride[0];
  const int32_t iSize = BlockSizeOf(sWin.bw, sWin.bh);
  const uint8_t* pCur = sP.pRec[0] + static_cast<intptr_t>(iMbY * 16 + sWin.oy) * sY + iMbX * 16 + sWin.ox;
  const uint8_t* pSrc = c->aSrcY + sWin.oy * 16 + sWin.ox;
  auto Cost = [&](int32_t x, int32_t y) -> uint32_t {
    const uint32_t uiSad = static_cast<uint32_t>(sP.pFuncs->Sad[iSize](pSrc, 16, pCur + y * sY + x, sY));
    return uiSad + Bits(4 * x - sMvp.iX) + Bits(4 * y - sMvp.iY);
  };
  auto Clip = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
  int32_t bx = 0, by = 0;
  uint32_t uiBest = 0xFFFFFFFFu;
  bool bFound = false;
  auto Try = [&](int32_t x, int32_t y) {
    if (!sWin.Usable(x, y) || (bFound && x == bx && y == by)) return;
    const uint32_t u = Cost(x, y);
    if (!bFound || u < uiBest) {
      bx = x;
      by = y;
      uiBest = u;
      bFound = true;
    }
  };
  Try(Clip((sMvp.iX + 2) >> 2, sWin.iMinX, sWin.iMaxX), Clip((sMvp.iY + 2) >> 2, sWin.iMinY, sWin.iMaxY));
  for (int32_t i = 0; i < sCand.uiCount; ++i) {
    Try(Clip((sCand.aMv[i].iX + 2) >> 2, sWin.iMinX, sWin.iMaxX), Clip((sCand.aMv[i].iY + 2) >> 2, sWin.iMinY, sWin.iMaxY));
  }
  // The nearest blocks left of the macroblock and above it, so that a start always exists where
  // any block does.
  const int32_t iLeftX = -(sWin.ox + sWin.bw), iUpY = -(sWin.oy + sWin.bh);
  Try(iLeftX, 0);
  Try(0, iUpY);
  if (!bFound) return false;
  // Diamond: one sample up, down, left, right while it improves.
  for (int32_t iStep = 0; iStep < 16 && uiBest > 0; ++iStep) {
    const int32_t x0 = bx, y0 = by;
    static const int8_t kDx[4] = {0, 0, -1, 1}, kDy[4] = {-1, 1, 0, 0};
    for (int32_t k = 0; k < 4; ++k) Try(x0 + kDx[k], y0 + kDy[k]);
    if (bx == x0 && by == y0) break;
  }
  // Cross: the column of the best vector above the macroblock, then its row left of it.
  if (uiBest > 0) {
    const uint32_t uiBeforeCross = uiBest;
    const int32_t x0 = bx;
    for (int32_t y = sWin.iMinY; y <= (sWin.iMaxY < iUpY - 1 ? sWin.iMaxY : iUpY - 1); ++y) Try(x0, y);
    const int32_t y0 = by;
    for (int32_t x = sWin.iMinX; x <= (sWin.iMaxX < iLeftX - 1 ? sWin.iMaxX : iLeftX - 1) && uiBest > 0; ++x) Try(x, y0);
    if (c->pCrossGain != nullptr) c->pCrossGain[7 + iSize] += static_cast<int32_t>(uiBeforeCross - uiBest);
  }
  *pBest = Mv16{static_cast<int16_t>(4 * bx), static_cast<int16_t>(4 * by)};
  *pCost = uiBest;
  return true;
}

// A 16x16 copy: searched from the predictor (index iCurRef) and its neighbours' vectors,
// predicted into pPredY and pPredC; its cost is the SATD (the SAD with bBySad) plus the vector
// bits. False when no usable vector exists.
bool SearchCopy16x16(const MbCoder* c, int32_t iMbX, int32_t iMbY, const MvCache& sCache, int8_t iCurRef,
                     const IbcWindow& sWin, int32_t iQp, bool bBySad, InterPart* pPart, uint32_t* pSad,
                     uint32_t* pCost, uint8_t* pPredY, uint8_t pPredC[2][64]) {
  MvCandidates sCand;
  sCand.bCollect = true;
  sCand.uiCount = 0;
  const Mv16 sMvp = PredictIbc16x16(sCache, iCurRef, &sCand);
  const MvdBits Bits = MvdBitsAt(*c->p, iQp);
  Mv16 sMv = {0, 0};
  if (!SearchIbcBlock(c, iMbX, iMbY, sWin, sMvp, Bits, sCand, &sMv, pSad)) return false;
  PredictIbc(c, iMbX, iMbY, sMv, pPredY, pPredC);
  // The search's own cost is the SAD plus the same vector bits.
  *pCost = bBySad ? *pSad
                  : static_cast<uint32_t>(c->p->pFuncs->Satd[0](c->aSrcY, 16, pPredY, 16)) + Bits(sMv.iX - sMvp.iX) +
                        Bits(sMv.iY - sMvp.iY);
  *pPart = InterPart{0, 0, 4, 4, sMv, sMvp};
  return true;
}

// Copies of the four 8x8 blocks, each searched with the predictor the decoder forms from the
// blocks before it, merged into two halves where the vectors agree by columns but not by rows or
// the other way round. True, with the partitions and their predictors in pChoice and the
// prediction made, when they cost less than *pCost (then lowered to theirs). Blocks cost their
// SATD, or with bBySad their SAD, plus the vector bits.
bool RefineCopyQuadrants(const MbCoder* c, int32_t iMbX, int32_t iMbY, const MvCache& sCacheBefore, int8_t iCurRef,
                         const IbcWindow& sWin, int32_t iQp, bool bBySad, uint32_t* pCost, InterChoice* pChoice,
                         uint8_t* pPredY, uint8_t pPredC[2][64]) {
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  const MvdBits Bits = MvdBitsAt(sP, iQp);
  const uint64_t uiLambda = static_cast<uint64_t>(kLambda[iQp]);
  const int32_t sY = sP.iRecStride[0];
  // One block searched with the predictor of an 8x8 partition, its cost.
  auto SearchCopy = [&](const MvCache& t, int32_t, int32_t x4, int32_t y4, int32_t w4, int32_t h4, Mv16* pMv,
                        uint64_t* pBlockCost) -> bool {
    MvCandidates sCand;
    sCand.bCollect = true;
    sCand.uiCount = 0;
    const Mv16 sMvp = PredictIbcPart(t, iCurRef, 3, QuadrantOrderBlock(x4, y4), w4, &sCand);
    uint32_t uiSad = 0;
    if (!SearchIbcBlock(c, iMbX, iMbY, sWin.ForBlock(4 * x4, 4 * y4, 4 * w4, 4 * h4), sMvp, Bits, sCand, pMv,
                        &uiSad)) {
      return false;
    }
    if (bBySad) {
      *pBlockCost = uiSad;
      return true;
    }
    const uint8_t* pRef = sP.pRec[0] + static_cast<intptr_t>(iMbY * 16 + 4 * y4 + (pMv->iY >> 2)) * sY +
                          iMbX * 16 + 4 * x4 + (pMv->iX >> 2);
    *pBlockCost =
        static_cast<uint32_t>(f->Satd[BlockSizeOf(4 * w4, 4 * h4)](c->aSrcY + 4 * y4 * 16 + 4 * x4, 16, pRef, sY)) +
        Bits(pMv->iX - sMvp.iX) + Bits(pMv->iY - sMvp.iY);
    return true;
  };
  MvCache t = sCacheBefore;
  Mv16 aMv[4];
  uint64_t a8Cost[4];
  uint64_t uiTotal = 3 * uiLambda;  // the sub-macroblock types and, in P slices, three more ref_idx
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t x4 = (q & 1) * 2, y4 = (q >> 1) * 2;
    if (!SearchCopy(t, q, x4, y4, 2, 2, &aMv[q], &a8Cost[q])) return false;
    uiTotal += a8Cost[q];
    StoreMotionBlock(&t, nullptr, x4, y4, 2, 2, iCurRef, aMv[q]);
  }
  int32_t aiSub[4] = {0, 0, 0, 0};
  Mv16 aSubMv[4][4];
  for (int32_t q = 0; q < 4; ++q) {
    for (Mv16& v : aSubMv[q]) v = aMv[q];
  }
  if (sP.bTuningSwitch1) {
    const uint64_t aiExtra[4] = {0, uiLambda, uiLambda, 2 * uiLambda};
    uiTotal = 3 * uiLambda + RefineSubBlocks(sCacheBefore, iCurRef, aMv, a8Cost, aiExtra, SearchCopy, aiSub, aSubMv);
  }
  if (uiTotal >= *pCost) return false;
  *pCost = static_cast<uint32_t>(uiTotal);
  pChoice->iRef = iCurRef;
  SetQuadrantChoice(pChoice, aiSub, aSubMv);
  if ((aiSub[0] | aiSub[1] | aiSub[2] | aiSub[3]) == 0) MergeQuadrants(pChoice);
  t = sCacheBefore;
  PredictChoice(&t, nullptr, pChoice, true);
  PredictChoiceFrom(f, sP.pRec, sP.iRecStride, iMbX, iMbY, *pChoice, pPredY, pPredC);
  return true;
}

// Codes one macroblock of an I slice with intra block copy at iQp: a copy from the coded part of
// the picture (skipped along its predictor, or 16x16 with its vector difference) or intra.
int32_t CodeMbIbc(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp, bool* pQpCarried,
                  int32_t* pOutcome) {
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  MbMotion* pMotion = c->pMotion + iMbXY;
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  *pQpCarried = false;
  FillMvCache(&c->sCache, c->pMotion, iMbX, iMbY, sP.iMbWidth, c->iFirstMb);
  const Mv16 sMvp = PredictIbc16x16(c->sCache, 0, nullptr);
  const IbcWindow sWin = IbcWindowFor(c, iMbX, iMbY);
  const int32_t iLambda = kLambda[iQp];
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  InterResidual sRes;

  // Skip along the predictor when its block is usable and nothing is left to code.
  int32_t iSkipX = 0, iSkipY = 0;
  const bool bSkipUsable = IbcSkipVectorUsable(sMvp.iX, sMvp.iY, sWin.iMinY, &iSkipX, &iSkipY) &&
                           iSkipX == sMvp.iX && iSkipY == sMvp.iY && sWin.Usable(iSkipX >> 2, iSkipY >> 2);
  if (bSkipUsable) {
    PredictIbc(c, iMbX, iMbY, sMvp, aPredY, aPredC);
    QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
    if (sRes.iCbpL == 0 && sRes.iCbpC == 0) {
      CodeSkip(c, iMbX, iMbY);
      SetMbMvAll(&c->sCache, pMotion, 0, sMvp);
      memset(pNz, 0, kNzPerMb);
      memset(c->pModes + iMbXY * 16, 2, 16);
      ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
      c->pSadCost[iMbXY] = static_cast<int32_t>(f->Sad[0](c->aSrcY, 16, aPredY, 16));
      *pOutcome = kMbSkipped;
      return 0;
    }
  }
  InterChoice sChoice;
  sChoice.iKind = 0;
  memset(sChoice.aiSub, 0, sizeof(sChoice.aiSub));
  sChoice.iCount = 1;
  uint32_t uiSad = 0, uiCost = 0xFFFFFFFFu;
  // I slices weigh copies by SATD at every complexity, as their intra decision does.
  const bool bCopy = SearchCopy16x16(c, iMbX, iMbY, c->sCache, 0, sWin, iQp, false, &sChoice.aPart[0], &uiSad, &uiCost,
                                     aPredY, aPredC);
  if (bCopy) RefineCopyQuadrants(c, iMbX, iMbY, c->sCache, 0, sWin, iQp, false, &uiCost, &sChoice, aPredY, aPredC);
  const int32_t iIntra = Intra16x16Satd(c, iMbX, iMbY);
  if (!bCopy || (iIntra >= 0 && static_cast<uint32_t>(iIntra + 6 * iLambda) < uiCost)) {
    *pOutcome = kMbIntra;
    return CodeMb(c, iMbX, iMbY, iQp, iPrevQp, pQpCarried);
  }
  c->pSadCost[iMbXY] = static_cast<int32_t>(uiSad);
  QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
  FinishInterResidual(c, iMbX, iMbY, aPredY, aPredC, iQp, &sRes);
  PredictChoice(&c->sCache, pMotion, &sChoice, true);
  memset(c->pModes + iMbXY * 16, 2, 16);
  ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
  if (sChoice.iKind == 0 && sChoice.aPart[0].sMv == sMvp && bSkipUsable && sRes.iCbpL == 0 && sRes.iCbpC == 0) {
    CodeSkip(c, iMbX, iMbY);
    memset(pNz, 0, kNzPerMb);
    *pOutcome = kMbSkipped;
    return 0;
  }
  *pOutcome = sChoice.iKind == 0 ? kMbInter : kMbInterParts;
  FillInterSyntax(c, iMbX, iMbY, sChoice, sRes, iQp, pQpCarried);
  return 0;
}

}  // namespace mbcoder
}  // namespace h264enc
