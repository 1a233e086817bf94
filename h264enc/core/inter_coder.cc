// Inter macroblocks: motion-compensated prediction of partitions, the P macroblock decision
// (skip, 16x16 and smaller partitions against intra); the block copies are in block_copy_coder.cc.
#include "h264enc/core/inter_coder.h"

#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/core/svc_coding_param.h"

namespace h264enc {
namespace mbcoder {

namespace {

void PredictMbLuma(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3], int32_t iMbX,
                   int32_t iMbY, Mv16 v, uint8_t* pPredY) {
  const uint8_t* pY = pPlane[0] + static_cast<intptr_t>(iMbY * 16 + (v.iY >> 2)) * iStride[0] + iMbX * 16 + (v.iX >> 2);
  f->LumaMc[0](pY, iStride[0], pPredY, 16, v.iX, v.iY, 16, 16);
}

void PredictMbChroma(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3],
                     int32_t iMbX, int32_t iMbY, Mv16 v, uint8_t pPredC[2][64]) {
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t s = iStride[1 + k];
    const uint8_t* pC = pPlane[1 + k] + static_cast<intptr_t>(iMbY * 8 + (v.iY >> 3)) * s + iMbX * 8 + (v.iX >> 3);
    f->ChromaMc[0](pC, s, pPredC[k], 8, v.iX, v.iY, 8, 8);
  }
}

}  // namespace

// Luma and chroma prediction of a 16x16 macroblock with a quarter-sample vector into pPlane.
void PredictMb(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3], int32_t iMbX,
               int32_t iMbY, Mv16 v, uint8_t* pPredY, uint8_t pPredC[2][64]) {
  PredictMbLuma(f, pPlane, iStride, iMbX, iMbY, v, pPredY);
  PredictMbChroma(f, pPlane, iStride, iMbX, iMbY, v, pPredC);
}

// Luma and chroma prediction of a 16x16 partition from the reference.
void PredictInter(const MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, uint8_t* pPredY,
                  uint8_t pPredC[2][64]) {
  PredictMb(c->p->pFuncs, c->p->pRef, c->p->iRefStride, iMbX, iMbY, v, pPredY, pPredC);
}

// The partitions of sub-type iSub in quadrant q, appended to pChoice with vector v.
void AddSubParts(InterChoice* pChoice, int32_t q, int32_t iSub, const Mv16* pMv) {
  static const int8_t kSubW[4] = {2, 2, 1, 1}, kSubH[4] = {2, 1, 2, 1}, kSubN[4] = {1, 2, 2, 4};
  for (int32_t i = 0; i < kSubN[iSub]; ++i) {
    InterPart& p = pChoice->aPart[pChoice->iCount++];
    p.w4 = kSubW[iSub];
    p.h4 = kSubH[iSub];
    p.x4 = static_cast<int8_t>((q & 1) * 2 + (iSub == 2 || iSub == 3 ? (i & 1) : 0));
    p.y4 = static_cast<int8_t>((q >> 1) * 2 + (iSub == 1 ? i : (iSub == 3 ? (i >> 1) : 0)));
    p.sMv = pMv[i];
    p.sMvp = Mv16{0, 0};
  }
}

// The predictors of every partition in decoding order, each partition stored into the cache
// (and pMb when given) before the next is predicted, as the decoder sees them. bCopy: the
// choice's reference is the current picture.
void PredictChoice(MvCache* pCache, MbMotion* pMb, InterChoice* pChoice, bool bCopy) {
  const int8_t iRef = pChoice->iRef;
  for (int32_t i = 0; i < pChoice->iCount; ++i) {
    InterPart& p = pChoice->aPart[i];
    const int32_t b = QuadrantOrderBlock(p.x4, p.y4);
    if (bCopy) {
      p.sMvp = PredictIbcPart(*pCache, iRef, pChoice->iKind, b, p.w4, nullptr);
    } else if (pChoice->iKind == 1) {
      p.sMvp = PredictMv16x8(*pCache, b, iRef);
    } else if (pChoice->iKind == 2) {
      p.sMvp = PredictMv8x16(*pCache, b, iRef);
    } else {
      p.sMvp = PredictMotionVector(*pCache, b, p.w4, iRef);
    }
    StoreMotionBlock(pCache, pMb, p.x4, p.y4, p.w4, p.h4, iRef, p.sMv);
  }
}

// An 8x8 choice without smaller blocks (four partitions in quadrant order) becomes two halves
// when its vectors agree by columns but not by rows, or the other way round. Predictors are
// formed afterwards.
void MergeQuadrants(InterChoice* p) {
  const Mv16 a[4] = {p->aPart[0].sMv, p->aPart[1].sMv, p->aPart[2].sMv, p->aPart[3].sMv};
  const bool bCols = a[0] == a[2] && a[1] == a[3];
  const bool bRows = a[0] == a[1] && a[2] == a[3];
  if (bCols == bRows) return;
  p->iKind = bCols ? 2 : 1;
  p->iCount = 2;
  p->aPart[0] = bCols ? InterPart{0, 0, 2, 4, a[0], Mv16{0, 0}} : InterPart{0, 0, 4, 2, a[0], Mv16{0, 0}};
  p->aPart[1] = bCols ? InterPart{2, 0, 2, 4, a[1], Mv16{0, 0}} : InterPart{0, 2, 4, 2, a[2], Mv16{0, 0}};
}

// The 8x8 choice of four quadrants with their sub types and vectors.
void SetQuadrantChoice(InterChoice* p, const int32_t aiSub[4], const Mv16 aSubMv[4][4]) {
  p->iKind = 3;
  p->iCount = 0;
  for (int32_t q = 0; q < 4; ++q) {
    p->aiSub[q] = static_cast<uint8_t>(aiSub[q]);
    AddSubParts(p, q, aiSub[q], aSubMv[q]);
  }
}

// The chroma prediction of every partition of the choice from the given planes.
void PredictChoiceChroma(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3],
                         int32_t iMbX, int32_t iMbY, const InterChoice& sChoice, uint8_t pPredC[2][64]) {
  for (int32_t i = 0; i < sChoice.iCount; ++i) {
    const InterPart& p = sChoice.aPart[i];
    const Mv16 v = p.sMv;
    const int32_t ox = 4 * p.x4, oy = 4 * p.y4, w = 4 * p.w4, h = 4 * p.h4;
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t s = iStride[1 + j];
      const uint8_t* pC = pPlane[1 + j] + static_cast<intptr_t>(iMbY * 8 + oy / 2 + (v.iY >> 3)) * s +
                          iMbX * 8 + ox / 2 + (v.iX >> 3);
      f->ChromaMc[0](pC, s, pPredC[j] + (oy / 2) * 8 + ox / 2, 8, v.iX, v.iY, w / 2, h / 2);
    }
  }
}

// The prediction of every partition of the choice from the given planes.
void PredictChoiceFrom(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3],
                       int32_t iMbX, int32_t iMbY, const InterChoice& sChoice, uint8_t* pPredY,
                       uint8_t pPredC[2][64]) {
  for (int32_t i = 0; i < sChoice.iCount; ++i) {
    const InterPart& p = sChoice.aPart[i];
    const Mv16 v = p.sMv;
    const int32_t ox = 4 * p.x4, oy = 4 * p.y4, w = 4 * p.w4, h = 4 * p.h4;
    const uint8_t* pY = pPlane[0] + static_cast<intptr_t>(iMbY * 16 + oy + (v.iY >> 2)) * iStride[0] +
                        iMbX * 16 + ox + (v.iX >> 2);
    f->LumaMc[0](pY, iStride[0], pPredY + oy * 16 + ox, 16, v.iX, v.iY, w, h);
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t s = iStride[1 + j];
      const uint8_t* pC = pPlane[1 + j] + static_cast<intptr_t>(iMbY * 8 + oy / 2 + (v.iY >> 3)) * s +
                          iMbX * 8 + ox / 2 + (v.iX >> 3);
      f->ChromaMc[0](pC, s, pPredC[j] + (oy / 2) * 8 + ox / 2, 8, v.iX, v.iY, w / 2, h / 2);
    }
  }
}

void PredictInterChoice(const MbCoder* c, int32_t iMbX, int32_t iMbY, const InterChoice& sChoice,
                        uint8_t* pPredY, uint8_t pPredC[2][64]) {
  PredictChoiceFrom(c->p->pFuncs, c->p->pRef, c->p->iRefStride, iMbX, iMbY, sChoice, pPredY, pPredC);
}

MvdBits MvdBitsAt(const IntraPlanes& sP, int32_t iQp) {
  return MvdBits{sP.pMvdCostTable + static_cast<intptr_t>(iQp) * sP.iMvdCostRowStride + sP.iMvdCostSpan,
                 sP.iMvdCostSpan};
}

// The distortion (by pCosts, one routine per block size) plus vector cost of a search record at
// its vector.
uint32_t PartitionCostAt(const SKestFuncPtrList* f, const PixelCostFunc* pCosts, const MotionSearchRecord& q) {
  const Mv16 v = q.sMv;
  const uint8_t* pRef = q.pColocatedRefBlock + static_cast<intptr_t>(v.iY >> 2) * q.iRefStride + (v.iX >> 2);
  uint32_t uiCost = 0;
  if (((v.iX | v.iY) & 3) == 0) {
    uiCost = static_cast<uint32_t>(pCosts[q.uiBlockSize](q.pEncBlock, q.iEncStride, pRef, q.iRefStride));
  } else {
    uint8_t aBuf[256];
    f->LumaMc[0](pRef, q.iRefStride, aBuf, 16, v.iX, v.iY, kBlockWidth[q.uiBlockSize], kBlockHeight[q.uiBlockSize]);
    uiCost = static_cast<uint32_t>(pCosts[q.uiBlockSize](q.pEncBlock, q.iEncStride, aBuf, 16));
  }
  return uiCost + MvCost(q, v.iX, v.iY);
}

// The SATD plus vector cost of a partition's record at its vector.
uint32_t PartitionSatd(const SKestFuncPtrList* f, const MotionSearchRecord& q) { return PartitionCostAt(f, f->Satd, q); }

uint32_t SearchResultCost(const SKestFuncPtrList* f, const MotionSearchRecord& q, bool bCostBySad) {
  // The search's sub-sample rounds may have costed by SATD; the decision weighs everything by
  // SAD then.
  return bCostBySad ? PartitionCostAt(f, f->Sad, q) : q.uiSatdCost;
}

// The search record of a partition: the 16x16 block's, moved to the partition.
MotionSearchRecord PartitionRecord(const MdRecord* m, int32_t x4, int32_t y4, int32_t w4, int32_t h4) {
  const MotionSearchRecord& r = m->sMe16x16;
  static const uint8_t kSizeOf[5][5] = {{0, 0, 0, 0, 0},
                                        {0, BLOCK_4x4, BLOCK_4x8, 0, 0},
                                        {0, BLOCK_8x4, BLOCK_8x8, 0, BLOCK_8x16},
                                        {0, 0, 0, 0, 0},
                                        {0, 0, BLOCK_16x8, 0, BLOCK_16x16}};
  MotionSearchRecord q = r;
  const int32_t ox = 4 * x4, oy = 4 * y4;
  q.uiBlockSize = kSizeOf[w4][h4];
  q.iBlockPixX = r.iBlockPixX + ox;
  q.iBlockPixY = r.iBlockPixY + oy;
  q.pEncBlock = m->c->aSrcY + oy * 16 + ox;
  q.pEncBlockCopy = q.pEncBlock;
  const intptr_t iOff = static_cast<intptr_t>(oy) * r.iRefStride + ox;
  q.pColocatedRefBlock = r.pColocatedRefBlock + iOff;
  q.apRefPlanes[0] = q.pColocatedRefBlock;
  for (int32_t j = 1; j < 4; ++j) q.apRefPlanes[j] = r.bSubPelReady ? r.apRefPlanes[j] + iOff : nullptr;
  return q;
}

// One block of a partition searched like the 16x16 block, from its own position, with the
// predictor the decoder forms from the blocks before it in sTrial and the given candidates. Its
// cost; the vectors are refined once the partitioning is chosen.
uint64_t SearchPartition(MdRecord* m, const MvCache& sTrial, int32_t iKind, int32_t x4, int32_t y4, int32_t w4,
                         int32_t h4, const Mv16* pCands, int32_t iCands, Mv16* pMv) {
  MbCoder* c = m->c;
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  const int32_t b = QuadrantOrderBlock(x4, y4);
  const Mv16 sPred = iKind == 1   ? PredictMv16x8(sTrial, b, 0)
                     : iKind == 2 ? PredictMv8x16(sTrial, b, 0)
                                  : PredictMotionVector(sTrial, b, w4, 0);
  MotionSearchRecord q = PartitionRecord(m, x4, y4, w4, h4);
  q.sMvp = sPred;
  Mv16 aCands[4];
  int32_t n = 0;
  for (int32_t i = 0; i < iCands && n < 3; ++i) aCands[n++] = pCands[i];
  aCands[n++] = sPred;
  q.pCandidates = aCands;
  q.iCandidateCount = n;
  q.uiPredCost = 0;
  // The scroll vector is offered to the 8x8 blocks alone.
  if (q.uiBlockSize != BLOCK_8x8) q.sDirectionalMv = Mv16{0, 0};
  if (sP.pMeThresholds != nullptr) q.uiSadThreshold = sP.pMeThresholds[q.uiBlockSize];
  f->MotionSearchByClass[0](f, &q);
  *pMv = q.sMv;
  return SearchResultCost(f, q, m->bCostBySad);
}

// The sub-blocks of an 8x8 choice, each searched from the 16x16 and its quadrant's vector; the
// choice gets them, the result is their total cost.
uint64_t SearchSubBlocks(MdRecord* m, const Mv16 a8[4], const uint64_t a8Cost[4]) {
  auto Search = [m, a8](const MvCache& t, int32_t q, int32_t x4, int32_t y4, int32_t w4, int32_t h4, Mv16* pMv,
                        uint64_t* pCost) -> bool {
    const Mv16 aCands[2] = {m->sMv, a8[q]};
    *pCost = SearchPartition(m, t, 3, x4, y4, w4, h4, aCands, 2, pMv);
    return true;
  };
  static const uint64_t kNoExtra[4] = {0, 0, 0, 0};
  int32_t aiSub[4];
  Mv16 aSubMv[4][4];
  const uint64_t uiTotal = RefineSubBlocks(m->sCacheBefore, 0, a8, a8Cost, kNoExtra, Search, aiSub, aSubMv);
  SetQuadrantChoice(&m->sChoice, aiSub, aSubMv);
  return uiTotal;
}

// The four 8x8 blocks, each searched with the predictor of the blocks before it; their total.
uint64_t Search8x8(MdRecord* m, Mv16 a8[4], uint64_t a8Cost[4]) {
  MvCache sTrial = m->sCacheBefore;
  uint64_t c8 = 0;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t x4 = (q & 1) * 2, y4 = (q >> 1) * 2;
    a8Cost[q] = SearchPartition(m, sTrial, 3, x4, y4, 2, 2, &m->sMv, 1, &a8[q]);
    c8 += a8Cost[q];
    StoreMotionBlock(&sTrial, nullptr, x4, y4, 2, 2, 0, a8[q]);
  }
  return c8;
}

}  // namespace mbcoder

// MdInterRefine: the vectors of the chosen partitioning to their final sub-sample precision,
// each refined against the predictor the decoder forms from the partitions before it and stored
// before the next. The iterative refinement on the reference's half-sample planes where the
// refinement level asks for it, else the classic half-then-quarter one. The refined SATD sum, or
// at the lowest complexity the SAD sum, becomes the macroblock's cost.
void MdInterRefine(MdRecord* m) {
  using namespace mbcoder;
  MbCoder* c = m->c;
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  InterChoice& sChoice = m->sChoice;
  const bool bIterative =
      sP.iSubPelRefine > 1 && m->bFineRefineAllowed && m->sMe16x16.bSubPelReady && !m->bRefIsCurrent;
  const int32_t iRow = m->iSubPelRow;
  MvCache t = m->sCacheBefore;
  uint64_t uiSatd = 0;
  // The classic refinement leaves each partition's prediction where asked; the later motion
  // compensation of the luma would only make it again.
  m->bRefinedY = m->pRefinedY != nullptr && !bIterative;
  for (int32_t i = 0; i < sChoice.iCount; ++i) {
    InterPart& p = sChoice.aPart[i];
    const int32_t b = QuadrantOrderBlock(p.x4, p.y4);
    MotionSearchRecord q = PartitionRecord(m, p.x4, p.y4, p.w4, p.h4);
    q.sMvp = sChoice.iKind == 1   ? PredictMv16x8(t, b, 0)
             : sChoice.iKind == 2 ? PredictMv8x16(t, b, 0)
                                  : PredictMotionVector(t, b, p.w4, 0);
    q.sMv = p.sMv;
    if (bIterative) {
      q.uiSatdCost = PartitionSatd(f, q);
      RefineSubpelIterative(f, &q, nullptr, kSubPelIterations[iRow][0], kSubPelIterations[iRow][1], true,
                            &c->sRefine);
    } else {
      RefineFractionalMv(f, &q, m->bRefinedY ? m->pRefinedY + 4 * p.y4 * 16 + 4 * p.x4 : nullptr, &c->sRefine);
    }
    p.sMv = q.sMv;
    if (m->bCostBySad) {
      uint8_t aPred[256];
      f->LumaMc[0](q.pColocatedRefBlock, q.iRefStride, aPred, 16, p.sMv.iX, p.sMv.iY, 4 * p.w4, 4 * p.h4);
      uiSatd += f->Sad[q.uiBlockSize](q.pEncBlock, 16, aPred, 16);
    } else {
      uiSatd += q.uiSatdCost;
    }
    StoreMotionBlock(&t, nullptr, p.x4, p.y4, p.w4, p.h4, 0, p.sMv);
  }
  m->uiInterCost = static_cast<uint32_t>(uiSatd > 0xFFFFFFFFu ? 0xFFFFFFFFu : uiSatd);
}

// The InterRefineStep routines: smaller partitions than the 16x16 choice.
void MdNoInterRefine(MdRecord*) {}

namespace {

using mbcoder::InterChoice;
using mbcoder::InterPart;

// The two halves of kind 1 (16x16 split into 16x8) or 2 (8x16), each searched with the
// predictor the decoder forms from the half before it; their total cost.
uint64_t SearchHalves(MdRecord* m, int32_t iKind, Mv16 aMv[2]) {
  const bool b16x8 = iKind == 1;
  MvCache sHalf = m->sCacheBefore;
  uint64_t uiCost = 0;
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t x4 = b16x8 ? 0 : 2 * k, y4 = b16x8 ? 2 * k : 0;
    const int32_t w4 = b16x8 ? 4 : 2, h4 = b16x8 ? 2 : 4;
    uiCost += mbcoder::SearchPartition(m, sHalf, iKind, x4, y4, w4, h4, &m->sMv, 1, &aMv[k]);
    StoreMotionBlock(&sHalf, nullptr, x4, y4, w4, h4, 0, aMv[k]);
  }
  return uiCost;
}

void SetHalvesChoice(MdRecord* m, int32_t iKind, const Mv16 aMv[2]) {
  InterChoice& sChoice = m->sChoice;
  sChoice.iKind = iKind;
  sChoice.iCount = 2;
  for (int32_t k = 0; k < 2; ++k) {
    sChoice.aPart[k] = iKind == 1 ? InterPart{0, static_cast<int8_t>(2 * k), 4, 2, aMv[k], m->sMvp}
                                  : InterPart{static_cast<int8_t>(2 * k), 0, 2, 4, aMv[k], m->sMvp};
  }
}

void SetCost(MdRecord* m, uint64_t uiCost) {
  m->uiInterCost = static_cast<uint32_t>(uiCost > 0xFFFFFFFFu ? 0xFFFFFFFFu : uiCost);
}

// The 8x8 choice without smaller blocks, at cost uiBest.
void Choose8x8(MdRecord* m, const Mv16 a8[4], uint64_t uiBest) {
  InterChoice& sChoice = m->sChoice;
  sChoice.iKind = 3;
  sChoice.iCount = 0;
  for (int32_t q = 0; q < 4; ++q) mbcoder::AddSubParts(&sChoice, q, 0, &a8[q]);
  SetCost(m, uiBest);
}

// Four 8x8 blocks first; only when they beat 16x16 (by 1 % with tuning switch 0) the two halves,
// each replacing the best at equal cost, then (with tuning switch 1) the sub-partitions of each
// quadrant of an 8x8 choice.
void RefineFromQuadrants(MdRecord* m) {
  const IntraPlanes& sP = *m->c->p;
  Mv16 a8[4];
  uint64_t a8Cost[4];
  const uint64_t c8 = mbcoder::Search8x8(m, a8, a8Cost);
  const uint64_t uiCmp8 = sP.bTuningSwitch0 ? c8 * 101 / 100 : c8;
  if (uiCmp8 >= m->uiInterCost) return;
  InterChoice& sChoice = m->sChoice;
  uint64_t uiBest = c8;
  Choose8x8(m, a8, uiBest);
  for (int32_t iKind = 1; iKind <= 2; ++iKind) {
    Mv16 aMv[2];
    const uint64_t uiCost = SearchHalves(m, iKind, aMv);
    if (uiCost <= uiBest) {
      uiBest = uiCost;
      SetHalvesChoice(m, iKind, aMv);
    }
  }
  if (sChoice.iKind == 3 && sP.bTuningSwitch1) uiBest = mbcoder::SearchSubBlocks(m, a8, a8Cost);
  SetCost(m, uiBest);
}

}  // namespace

// Unless the macroblock is already well predicted, the partitions from its 8x8 blocks.
void MdFineRefineInterChoice(MdRecord* m) {
  if (m->uiInterCost <= 32u * static_cast<uint32_t>(mbcoder::kLambda[m->iQp]) + 256u) return;
  RefineFromQuadrants(m);
}

// Camera content at the lowest complexity: the shape of the residual at the 16x16 vector (its
// four 8x8 SADs against their mean) names the one partitioning worth a search; an even residual
// needs none, a shapeless one gets the whole refinement.
void MdFineRefineInterVaa(MdRecord* m) {
  const mbcoder::MbCoder* c = m->c;
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  const MotionSearchRecord& r = m->sMe16x16;
  const uint8_t* pRef = r.pColocatedRefBlock + static_cast<intptr_t>(m->sMv.iY >> 2) * r.iRefStride + (m->sMv.iX >> 2);
  int32_t aiSad[4];
  f->SadQuarters16x16[0](c->aSrcY, 16, pRef, r.iRefStride, aiSad);
  const int32_t iPattern = f->QuadrantPattern[0](aiSad);
  switch (iPattern) {
    case 15:
      return;
    case 6:
    case 9: {  // one diagonal stands out: four blocks
      Mv16 a8[4];
      uint64_t a8Cost[4];
      const uint64_t c8 = mbcoder::Search8x8(m, a8, a8Cost);
      if (c8 >= m->uiInterCost) return;
      Choose8x8(m, a8, c8);
      if (sP.bTuningSwitch1) SetCost(m, mbcoder::SearchSubBlocks(m, a8, a8Cost));
      return;
    }
    case 5:
    case 10:  // one column stands out
    case 3:
    case 12: {  // one row stands out
      const int32_t iKind = iPattern == 3 || iPattern == 12 ? 1 : 2;
      Mv16 aMv[2];
      const uint64_t uiCost = SearchHalves(m, iKind, aMv);
      if (uiCost >= m->uiInterCost) return;
      SetHalvesChoice(m, iKind, aMv);
      SetCost(m, uiCost);
      return;
    }
    default:
      RefineFromQuadrants(m);
      return;
  }
}

// Screen content: the 8x8 blocks unless the macroblock is flat against the reference, then
// halves where the blocks' vectors agree by columns but not by rows, or the other way round.
void ScreenFinePartition(MdRecord* m) {
  using namespace mbcoder;
  const MbCoder* c = m->c;
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  int32_t aiSad[4];
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t ox = (q & 1) * 8, oy = (q >> 1) * 8;
    aiSad[q] = f->Sad[BLOCK_8x8](c->aSrcY + oy * 16 + ox, 16,
                                 m->sMe16x16.pColocatedRefBlock + oy * sP.iRefStride[0] + ox, sP.iRefStride[0]);
  }
  if (f->QuadrantPattern[0](aiSad) == 15) return;
  Mv16 a8[4];
  uint64_t a8Cost[4];
  const uint64_t c8 = Search8x8(m, a8, a8Cost);
  if (c8 >= m->uiInterCost) return;
  InterChoice& sChoice = m->sChoice;
  uint64_t uiBest = c8;
  sChoice.iKind = 3;
  sChoice.iCount = 0;
  for (int32_t q = 0; q < 4; ++q) AddSubParts(&sChoice, q, 0, &a8[q]);
  if (sP.bTuningSwitch1) uiBest = SearchSubBlocks(m, a8, a8Cost);
  if ((sChoice.aiSub[0] | sChoice.aiSub[1] | sChoice.aiSub[2] | sChoice.aiSub[3]) == 0) MergeQuadrants(&sChoice);
  m->uiInterCost = static_cast<uint32_t>(uiBest > 0xFFFFFFFFu ? 0xFFFFFFFFu : uiBest);
}

// The 8x8 transform for a macroblock whose partitions allow it: where the 8x8 Hadamard cost of
// its residual is below the 4x4 one.
bool Prefers8x8Transform(const SKestFuncPtrList* f, const uint8_t* pSrc, const uint8_t* pPred) {
  return f->Sa8d[BLOCK_16x16](pSrc, 16, pPred, 16) < f->Satd[BLOCK_16x16](pSrc, 16, pPred, 16);
}

namespace {

// The intra completion: the macroblock is coded as intra, 16x16 or, by the given search, 4x4.
bool MdIntraComplete(MdRecord* m, int32_t iI4x4Search, const mbcoder::Intra16x16Choice* pI16 = nullptr) {
  using namespace mbcoder;
  MbCoder* c = m->c;
  MbMotion* pMotion = c->pMotion + m->iMbXY;
  pMotion->iRef[0] = pMotion->iRef[1] = pMotion->iRef[2] = pMotion->iRef[3] = kRefIntra;
  for (Mv16& v : pMotion->sMv) v = Mv16{0, 0};
  *m->pOutcome = kMbIntra;
  m->iResult = CodeMb(c, m->iMbX, m->iMbY, m->iQp, m->iPrevQp, m->pQpCarried, iI4x4Search, nullptr, pI16);
  return true;
}

}  // namespace

// IntraFirstStep: intra 16x16 replaces the inter choice when cheaper (by half against a copy from
// the current picture); the macroblock is then coded as intra, 4x4 blocks as IntraRefineStep
// searches them.
bool MdFirstIntra(MdRecord* m) {
  // The decision is handed to the coding: nothing it reads changes in between.
  mbcoder::Intra16x16Choice sI16;
  const int32_t iIntra = mbcoder::Intra16x16Cost(m->c, m->iMbX, m->iMbY, m->iQp, &sI16);
  const int64_t iCmp = m->bRefIsCurrent ? 10 * static_cast<int64_t>(iIntra) / 20 : iIntra;
  if (iIntra < 0 || iCmp >= m->uiInterCost) return false;
  m->c->p->pFuncs->IntraRefineStep[0](m);
  return MdIntraComplete(m, m->iI4x4Search, &sI16);
}

namespace {

// The early intra check: intra 16x16 well below the 16x16 inter cost takes the macroblock at
// once (4x4 blocks by the fast search).
bool MdEarlyIntra(MdRecord* m, int32_t iIntra16) {
  if (10 * static_cast<int64_t>(iIntra16) >= 9 * static_cast<int64_t>(m->uiInterCost)) return false;
  return MdIntraComplete(m, mbcoder::kI4x4Fast);
}

// After the partitions: intra within twice the inter cost may come lower by the fast 4x4 search;
// intra keeps the macroblock unless the inter choice is strictly cheaper.
bool MdSecondIntra(MdRecord* m, int32_t iIntra16) {
  if (static_cast<int64_t>(iIntra16) >= 2 * static_cast<int64_t>(m->uiInterCost)) return false;
  int32_t iTrial = INT32_MAX;
  bool bCarried = false;
  mbcoder::CodeMb(m->c, m->iMbX, m->iMbY, m->iQp, m->iPrevQp, &bCarried, mbcoder::kI4x4Fast, &iTrial);
  const bool b4x4 = iTrial < iIntra16;
  if (m->uiInterCost < static_cast<uint32_t>(b4x4 ? iTrial : iIntra16)) return false;
  return MdIntraComplete(m, b4x4 ? mbcoder::kI4x4Fast : mbcoder::kI4x4None);
}

}  // namespace

void MdIntraFineFull(MdRecord* m) { m->iI4x4Search = mbcoder::kI4x4Full; }

// Flat macroblocks keep 16x16: their 4x4 blocks rarely pay for their mode bits.
void MdIntraFineVaa(MdRecord* m) {
  const mbcoder::MbCoder* c = m->c;
  const bool bTextured = c->p->pFuncs->Mb4x4MeanVariance[0](c->aSrcY, 16) > kIntraFineTexture;
  m->iI4x4Search = bTextured ? mbcoder::kI4x4Fast : mbcoder::kI4x4None;
}

// The checks that may finish a macroblock before its search, where nothing is installed.
bool MdNoCheck(MdRecord*) { return false; }
void MdNoStep(MdRecord*) {}

// The normal InterMbDecision: a P macroblock. The background and scroll checks may code it
// before any search.
int32_t MdInterMbDecision(MdRecord* m) {
  mbcoder::MbCoder* c = m->c;
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  c->bKeepSkipCleared = false;
  f->InterNeighbourCacheFill[0](&c->sCache, c->pMotion, m->iMbX, m->iMbY, sP.iMbWidth, c->iFirstMb);
  if (f->BackgroundMbCheck[0](m)) return m->iResult;
  if (!c->bScreenToolsOn && f->ScrollSkipCheck[0](m)) return m->iResult;
  return mbcoder::CodeMbP(c, m->iMbX, m->iMbY, m->iQp, m->iPrevQp, m->pQpCarried, m->pOutcome);
}

void InterNeighbourCacheFillPlain(MvCache* pCache, const MbMotion* pMotion, int32_t iMbX, int32_t iMbY,
                                  int32_t iMbWidth, int32_t iFirstMb) {
  FillMvCache(pCache, pMotion, iMbX, iMbY, iMbWidth, iFirstMb);
}

void InstallNeighbourCacheHook(SKestFuncPtrList* pFuncs, bool bBackgroundDetection) {
  // The background flags reach the decision through its record, so both variants fill the
  // cache alike.
  (void)bBackgroundDetection;
  pFuncs->InterNeighbourCacheFill[0] = InterNeighbourCacheFillPlain;
}

void InstallBackgroundHooks(SKestFuncPtrList* pFuncs, bool bBackgroundDetection) {
  pFuncs->BackgroundMbCheck[0] = bBackgroundDetection ? BackgroundMbDecision : MdNoCheck;
  pFuncs->BackgroundMbUpdate[0] = BackgroundMbUpdateQp;
}

void SetInterMdExtraCheck(SKestFuncPtrList* pFuncs, bool bScreenSceneChange) {
  pFuncs->ScrollSkipCheck[0] = bScreenSceneChange ? ScreenSkipCheck : MdNoCheck;
}

void InstallModeDecisionHooks(SKestFuncPtrList* pFuncs, const SKestSvcCodingParam& sParam) {
  InstallBackgroundHooks(pFuncs, sParam.bEnableBackgroundDetection);
  SetInterMdExtraCheck(pFuncs, sParam.iUsageType == USAGE_SCREEN_REALTIME && sParam.bEnableSceneChangeDetect);
  InstallNeighbourCacheHook(pFuncs, sParam.bEnableBackgroundDetection);
  // The run-time steps until the first picture chooses its own.
  pFuncs->IntraFirstStep[0] = MdFirstIntra;
  pFuncs->IntraRefineStep[0] = MdIntraFineFull;
  pFuncs->InterRefineStep[0] = MdNoInterRefine;
  pFuncs->StaticMbCheck[0] = MdNoStep;
  pFuncs->InterMbDecision[0] = MdInterMbDecision;
}

// StaticMbCheck with a detected scroll: the 16x16 and 8x8 searches try the scroll vector.
void PassScrollMvToMd(MdRecord* m) {
  m->sMe16x16.sDirectionalMv = Mv16{m->c->p->iScrollMvX, m->c->p->iScrollMvY};
}

void SetStaticMbCheck(SKestFuncPtrList* pFuncs, const ScreenPictureState* pState, IntraPlanes* pPlanes) {
  const bool bScroll = pState != nullptr && pState->sScroll.bScrollDetectFlag &&
                       (pState->sScroll.iScrollMvX != 0 || pState->sScroll.iScrollMvY != 0);
  pFuncs->StaticMbCheck[0] = bScroll ? PassScrollMvToMd : MdNoStep;
  pPlanes->iScrollMvX = static_cast<int16_t>(bScroll ? pState->sScroll.iScrollMvX : 0);
  pPlanes->iScrollMvY = static_cast<int16_t>(bScroll ? pState->sScroll.iScrollMvY : 0);
}

void SetInterRefineStep(SKestFuncPtrList* pFuncs, int32_t iComplexityMode, bool bScreenContent) {
  pFuncs->InterRefineStep[0] = iComplexityMode != 0 ? MdFineRefineInterChoice
                                : (bScreenContent ? ScreenFinePartition : MdFineRefineInterVaa);
}

void SetIntraRefineStep(SKestFuncPtrList* pFuncs, int32_t iComplexityMode, bool bScreenContent, bool bPSlice) {
  pFuncs->IntraRefineStep[0] =
      iComplexityMode == 0 && (!bScreenContent || bPSlice) ? MdIntraFineVaa : MdIntraFineFull;
}

namespace mbcoder {

// Decides and codes one macroblock of a P slice at iQp into the syntax record: skip, a
// partitioning or intra. 0.
int32_t CodeMbP(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp,
                bool* pQpCarried, int32_t* pOutcome) {
  const IntraPlanes& sP = *c->p;
  const SKestFuncPtrList* f = sP.pFuncs;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  MbMotion* pMotion = c->pMotion + iMbXY;
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  *pQpCarried = false;
  f->InterNeighbourCacheFill[0](&c->sCache, c->pMotion, iMbX, iMbY, sP.iMbWidth, c->iFirstMb);

  // The skip candidate. With intra block copy the decoder skips along the 16x16 predictor.
  const Mv16 sSkip = c->bIbc ? PredictMotionVector(c->sCache, 0, 4, 0) : PredictSkipMv(c->sCache);
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];
  InterResidual sRes;
  PredictMbLuma(f, sP.pRef, sP.iRefStride, iMbX, iMbY, sSkip, aPredY);
  const int32_t iSkipSadY = static_cast<int32_t>(f->Sad[BLOCK_16x16](c->aSrcY, 16, aPredY, 16));
  // The skip's luma cost, on the measure of the search's costs, made when first asked: many
  // macroblocks never weigh it. Every ask comes before aPredY is overwritten.
  uint32_t uiSkipSatd = 0;
  bool bSkipSatdMade = false;
  auto SkipSatd = [&]() {
    if (!bSkipSatdMade) {
      uiSkipSatd = sP.bCostBySad ? static_cast<uint32_t>(iSkipSadY)
                                 : static_cast<uint32_t>(f->Satd[0](c->aSrcY, 16, aPredY, 16));
      bSkipSatdMade = true;
    }
    return uiSkipSatd;
  };
  // The skip's chroma prediction in aPredC and its cost with the chroma, made when first asked:
  // a macroblock that ends on another vector or in intra without weighing the skip never needs
  // them. Every ask comes before aPredC is overwritten.
  bool bSkipChromaMade = false;
  int32_t iCostSkip = 0;
  auto SkipChroma = [&]() {
    if (bSkipChromaMade) return iCostSkip;
    PredictMbChroma(f, sP.pRef, sP.iRefStride, iMbX, iMbY, sSkip, aPredC);
    iCostSkip = iSkipSadY + static_cast<int32_t>(f->Sad[BLOCK_8x8](c->aSrcC[0], 8, aPredC[0], 8)) +
                static_cast<int32_t>(f->Sad[BLOCK_8x8](c->aSrcC[1], 8, aPredC[1], 8));
    bSkipChromaMade = true;
    return iCostSkip;
  };
  // P-skip along sSkip; aPredY and aPredC hold its prediction, and no residual is coded.
  // The picture keeps its skip cost for the next picture's decisions.
  auto CodeAsSkip = [&]() {
    SkipChroma();
    CodeSkip(c, iMbX, iMbY);
    SetMbMvAll(&c->sCache, pMotion, 0, sSkip);
    memset(pNz, 0, kNzPerMb);
    memset(c->pModes + iMbXY * 16, 2, 16);
    sRes.iCbpL = 0;
    sRes.iCbpC = 0;
    ReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, sRes);
    c->pSadCost[iMbXY] = iSkipSadY;
    if (sP.pSkipCost != nullptr) sP.pSkipCost[iMbXY] = iCostSkip;
    *pOutcome = kMbSkipped;
    return 0;
  };
  // MdTrySkip: the candidate is weighed only next to a skipped neighbour, or where the
  // reference skipped this macroblock (or, with the tuning switch, at the picture's edges).
  const int32_t aiNbMb[4] = {iMbXY - 1, iMbXY - sP.iMbWidth, iMbXY - sP.iMbWidth + 1, iMbXY - sP.iMbWidth - 1};
  const bool abNbAvail[4] = {LeftAvail(c, iMbX, iMbY), TopAvail(c, iMbX, iMbY), TopRightAvail(c, iMbX, iMbY),
                             TopLeftAvail(c, iMbX, iMbY)};
  NeighbourSads sSkipNb;
  bool bTrySkip = false, bKeepSkip = true, bAllAvail = true;
  static const int8_t kSkipNbPos[4] = {6, 1, 5, 0};
  for (int32_t k = 0; k < 4; ++k) {
    const bool bSkipped = abNbAvail[k] && sP.pDbMbs != nullptr && sP.pDbMbs[aiNbMb[k]].uiKind == kDbSkip;
    bTrySkip |= bSkipped;
    bKeepSkip &= bSkipped;
    bAllAvail &= abNbAvail[k];
    bKeepSkip &= !c->bKeepSkipCleared;
    sSkipNb.iRef[k] = c->sCache.iRefIndex[kSkipNbPos[k]];
    sSkipNb.bSkip[k] = bSkipped;
    sSkipNb.iSad[k] = bSkipped && sP.pSkipCost != nullptr ? sP.pSkipCost[aiNbMb[k]] : 0;
  }
  if (sP.bTuningSwitch0 && !bAllAvail) bTrySkip = true;
  const uint32_t uiRefType = sP.pRefMbType != nullptr ? sP.pRefMbType[iMbXY] : 0u;
  const bool bRefSkipped = sP.bRefIsP && (uiRefType & 0x100u) != 0;
  bool bSkipCandidate = false;
  if (sP.bSccOpt || bTrySkip || (sP.bRefIsP && (uiRefType & 0x10100u) != 0)) {
    // MdSkipEvaluate: the skip block must stay inside the padded reference.
    const int32_t iPosX = iMbX * 16 + (sSkip.iX >> 2), iPosY = iMbY * 16 + (sSkip.iY >> 2);
    if (iPosX >= -29 && iPosX <= 16 * sP.iMbWidth + 12 && iPosY >= -29 && iPosY <= 16 * sP.iMbHeight + 12) {
      SkipChroma();
      const int32_t iPredictedSkipSad = PredictNeighbourSkipSad(sSkipNb, 0, sP.bTuningSwitch0);
      int64_t iRefCost = sP.pRefSkipCost != nullptr ? sP.pRefSkipCost[iMbXY] : 0;
      iRefCost = iRefCost * sP.iRefSkipScale10 / 10;
      if (sP.bLowerRefSkipCost && sP.iRefQp > iQp + 1) iRefCost = (8 * iRefCost + 5) / 10;
      // Otherwise the skip residual must quantise to nothing worth coding; the coded residual's
      // pattern is not that test (its zeroing rules drop more luma and no chroma).
      bSkipCandidate = iCostSkip == 0 || iCostSkip < iPredictedSkipSad || (bRefSkipped && iCostSkip < iRefCost) ||
                       (TryLumaSkip(c, aPredY, iQp) && TryChromaSkip(c, aPredC[0], 0, iQp) &&
                        TryChromaSkip(c, aPredC[1], 1, iQp));
    }
  }
  if (bSkipCandidate && bKeepSkip) return CodeAsSkip();
  // A skip candidate is still weighed against intra 16x16 (and with the tuning switch against
  // the 16x16 search below).
  // What every step of the table reads of this macroblock.
  auto BaseRecord = [&]() {
    MdRecord m;
    m.c = c;
    m.iMbX = iMbX;
    m.iMbY = iMbY;
    m.iMbXY = iMbXY;
    m.iQp = iQp;
    m.iPrevQp = iPrevQp;
    m.pQpCarried = pQpCarried;
    m.pOutcome = pOutcome;
    m.iResult = 0;
    m.iI4x4Search = kI4x4Full;
    m.bRefIsCurrent = false;
    m.bFineRefineAllowed = !sP.bFineRefineOff;
    m.bCostBySad = sP.bCostBySad;
    return m;
  };
  auto IntraOrSkip = [&]() {
    MdRecord sMd = BaseRecord();
    sMd.uiInterCost = SkipSatd();
    if (f->IntraFirstStep[0](&sMd)) return sMd.iResult;
    return CodeAsSkip();
  };
  if (bSkipCandidate && !sP.bTuningSwitch0) return IntraOrSkip();
  // At the top of the QP range a rate control that converges fast takes the skip when the inter
  // choice saves less than half of what the skip leaves.
  auto FastConvergeSkip = [&](uint32_t uiCost) {
    return sP.bFastConvergeSkip && iQp >= 51 && 2 * static_cast<uint64_t>(uiCost) >= SkipSatd();
  };

  // Motion search of the 16x16 partition.
  MvCandidates sCand;
  sCand.bCollect = true;
  sCand.uiCount = 0;
  const Mv16 sMvp = PredictMotionVector(c->sCache, 0, 4, 0, &sCand);
  if (sCand.uiCount < 20) sCand.aMv[sCand.uiCount++] = sSkip;
  // Screen content: the vector the picture analysis found for the whole macroblock.
  if (sP.pScreenHint != nullptr && sP.pScreenHint[iMbXY] != 0 && sCand.uiCount < 20) {
    sCand.aMv[sCand.uiCount++] = sP.pScreenMv[iMbXY];
  }
  MotionSearchRecord r;
  memset(&r, 0, sizeof(r));
  r.pMvdCost = sP.pMvdCostTable + static_cast<intptr_t>(iQp) * sP.iMvdCostRowStride + sP.iMvdCostSpan;
  // The early-stop threshold: the SAD the neighbours predict.
  NeighbourSads sNb;
  static const int8_t kNbPos[4] = {6, 1, 5, 0};
  for (int32_t k = 0; k < 4; ++k) {
    sNb.iRef[k] = c->sCache.iRefIndex[kNbPos[k]];
    sNb.iSad[k] = sNb.iRef[k] == kRefUnavailable ? 0 : c->pSadCost[aiNbMb[k]];
    sNb.bSkip[k] = false;
  }
  r.uiPredCost = static_cast<uint32_t>(PredictNeighbourSad(sNb, 0));
  r.uiSadThreshold = 0xFFFFFFFFu;
  r.iBlockPixX = iMbX * 16;
  r.iBlockPixY = iMbY * 16;
  r.uiBlockSize = BLOCK_16x16;
  r.pEncBlock = c->aSrcY;
  r.iEncStride = 16;
  r.pEncBlockCopy = c->aSrcY;
  const intptr_t iRefOffset = static_cast<intptr_t>(iMbY * 16) * sP.iRefStride[0] + iMbX * 16;
  r.pColocatedRefBlock = sP.pRef[0] + iRefOffset;
  r.iRefStride = sP.iRefStride[0];
  r.apRefPlanes[0] = r.pColocatedRefBlock;
  r.bSubPelReady = sP.pRefHalf[0] != nullptr;
  for (int32_t k = 0; k < 3; ++k) {
    r.apRefPlanes[1 + k] = r.bSubPelReady ? sP.pRefHalf[k] + iRefOffset : nullptr;
  }
  r.sMvp = sMvp;
  r.iSubPelRefine = sP.iSubPelRefine;
  r.bTuningSwitch0 = sP.bTuningSwitch0;
  r.bSubPelAllowed = !sP.bFineRefineOff;
  r.pCandidates = sCand.aMv;
  r.iCandidateCount = sCand.uiCount;
  // Whole-sample window: inside the level's range and close enough to the picture that every
  // read, refinement and filter tap included, stays in the padded border.
  const int32_t iLimit = sP.iMvLimit - 4 > 4 ? sP.iMvLimit - 4 : 4;
  const int32_t iW = sP.iMbWidth * 16, iH = sP.iMbHeight * 16;
  auto Lo = [iLimit](int32_t v) { return static_cast<int16_t>(v > -iLimit ? v : -iLimit); };
  auto Hi = [iLimit](int32_t v) { return static_cast<int16_t>(v < iLimit ? v : iLimit); };
  r.sWindow.iMinX = Lo(-iMbX * 16 - 12);
  r.sWindow.iMinY = Lo(-iMbY * 16 - 12);
  r.sWindow.iMaxX = Hi(iW - iMbX * 16 - 4);
  r.sWindow.iMaxY = Hi(iH - iMbY * 16 - 4);
  if (sP.pMeThresholds != nullptr) r.uiSadThreshold = sP.pMeThresholds[BLOCK_16x16];
  r.pFeatureStorage = sP.pFeatureStorage;
  r.bSccOpt = sP.bSccOpt;
  r.pFeatureGain = &c->uiFeatureGain;
  r.pCrossGain = c->bScreenToolsOn ? c->pCrossGain : nullptr;
  f->MotionSearchByClass[0](f, &r);
  const int32_t iRow = sP.iSubPelRefine < 0 ? 0 : (sP.iSubPelRefine > 11 ? 11 : sP.iSubPelRefine);
  c->pSadCost[iMbXY] = static_cast<int32_t>(r.uiSadCost);
  const Mv16 sMv = r.sMv;
  uint32_t uiInterCost = SearchResultCost(f, r, sP.bCostBySad);
  if (sMv == sSkip) uiInterCost = SkipSatd();  // the skip vector's prediction is the one above
  if (bSkipCandidate && 1.002 * uiInterCost >= SkipSatd()) return IntraOrSkip();
  if (FastConvergeSkip(uiInterCost)) return CodeAsSkip();

  // The decision's steps from here are the table's: smaller partitions (every block searched
  // with the predictor the decoder will form, the blocks before it stored), then intra.
  MdRecord md = BaseRecord();
  md.sMe16x16 = r;
  md.sMv = sMv;
  md.sMvp = sMvp;
  md.iSubPelRow = iRow;
  InterChoice& sChoice = md.sChoice;
  sChoice.iKind = 0;
  memset(sChoice.aiSub, 0, sizeof(sChoice.aiSub));
  sChoice.iCount = 1;
  sChoice.aPart[0] = InterPart{0, 0, 4, 4, sMv, sMvp};
  md.sCacheBefore = c->sCache;
  // Block copy: the coded part of this picture as reference 1, below the slice's first row,
  // when it predicts the whole macroblock better than the previous picture (its ref_idx takes a
  // bin more); the partitions are then those of the copy.
  uint8_t aCopyY[256];
  uint8_t aCopyC[2][64];
  bool bCopied = false;
  if (c->bScreenToolsOn) {
    const IbcWindow sWin = IbcWindowFor(c, iMbX, iMbY);
    InterPart sCopy;
    uint32_t uiCopySad = 0, uiCopyCost = 0;
    if (sWin.iMinY < 0 &&
        SearchCopy16x16(c, iMbX, iMbY, md.sCacheBefore, 1, sWin, iQp, sP.bCostBySad, &sCopy, &uiCopySad, &uiCopyCost,
                        aCopyY, aCopyC) &&
        uiCopyCost + static_cast<uint32_t>(kLambda[iQp]) < uiInterCost) {
      bCopied = true;
      uiInterCost = uiCopyCost + static_cast<uint32_t>(kLambda[iQp]);
      sChoice.iKind = 0;
      sChoice.iRef = 1;
      memset(sChoice.aiSub, 0, sizeof(sChoice.aiSub));
      sChoice.iCount = 1;
      sChoice.aPart[0] = sCopy;
      c->pSadCost[iMbXY] = static_cast<int32_t>(uiCopySad);
      RefineCopyQuadrants(c, iMbX, iMbY, md.sCacheBefore, 1, sWin, iQp, sP.bCostBySad, &uiInterCost, &sChoice, aCopyY,
                          aCopyC);
    }
  }

  md.uiInterCost = uiInterCost;
  md.bRefIsCurrent = bCopied;
  if (sP.bEarlyIntraCheck && !bCopied) {
    const int32_t iIntra16 = Intra16x16Cost(c, iMbX, iMbY, iQp);
    if (MdEarlyIntra(&md, iIntra16)) return md.iResult;
    f->StaticMbCheck[0](&md);
    f->InterRefineStep[0](&md);
    c->sCache = md.sCacheBefore;
    if (MdSecondIntra(&md, iIntra16)) return md.iResult;
  } else {
    if (f->IntraFirstStep[0](&md)) return md.iResult;
    if (!bCopied) {
      f->StaticMbCheck[0](&md);
      f->InterRefineStep[0](&md);
    }
  }
  c->sCache = md.sCacheBefore;
  if (FastConvergeSkip(md.uiInterCost)) return CodeAsSkip();

  if (bCopied) {
    // Copies keep the 4x4 transform, as in I slices.
    PredictChoice(&c->sCache, pMotion, &sChoice, true);
    memcpy(aPredY, aCopyY, sizeof(aCopyY));
    memcpy(aPredC, aCopyC, sizeof(aCopyC));
    QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
  } else {
    // The refined luma lands in aPredY: where the choice is the skip candidate, the skip's
    // prediction there is the same. The skip vector's residual is quantised only once the
    // choice keeps that vector (most macroblocks end as skips, intra or another vector), from
    // the prediction made for the skip.
    uint8_t aSkipY[256];
    memcpy(aSkipY, aPredY, sizeof(aSkipY));
    md.pRefinedY = aPredY;
    MdInterRefine(&md);
    PredictChoice(&c->sCache, pMotion, &sChoice, false);
    if (sChoice.iKind != 0 || sChoice.aPart[0].sMv != sSkip) {
      if (md.bRefinedY) {
        PredictChoiceChroma(f, sP.pRef, sP.iRefStride, iMbX, iMbY, sChoice, aPredC);
      } else {
        PredictInterChoice(c, iMbX, iMbY, sChoice, aPredY, aPredC);
      }
      QuantiseInter(c, aPredY, aPredC, iQp, &sRes,
                    sChoice.May8x8() && c->bTransform8x8Pps && Prefers8x8Transform(f, c->aSrcY, aPredY));
    } else if (c->bTransform8x8Pps && !Prefers8x8Transform(f, c->aSrcY, aPredY)) {
      // The skip vector in 4x4 blocks where its prediction favours them.
      SkipChroma();
      QuantiseInter(c, aPredY, aPredC, iQp, &sRes, false);
    } else {
      SkipChroma();
      QuantiseInter(c, aSkipY, aPredC, iQp, &sRes);
    }
    // The next searches' early stop reads the refined prediction's SAD.
    c->pSadCost[iMbXY] = static_cast<int32_t>(f->Sad[BLOCK_16x16](c->aSrcY, 16, aPredY, 16));
  }
  FinishAndReconstructInter(c, iMbX, iMbY, aPredY, aPredC, iQp, &sRes);
  memset(c->pModes + iMbXY * 16, 2, 16);
  if (!bCopied && sChoice.iKind == 0 && sChoice.aPart[0].sMv == sSkip && sRes.iCbpL == 0 && sRes.iCbpC == 0) {
    // The refined prediction is the skip candidate's, so its skip cost stands.
    CodeSkip(c, iMbX, iMbY);
    memset(pNz, 0, kNzPerMb);
    if (sP.pSkipCost != nullptr) sP.pSkipCost[iMbXY] = iCostSkip;
    *pOutcome = kMbSkipped;
    return 0;
  }
  *pOutcome = sChoice.iKind == 0 ? kMbInter : kMbInterParts;
  FillInterSyntax(c, iMbX, iMbY, sChoice, sRes, iQp, pQpCarried);
  return 0;
}

int32_t DecideInterMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp, bool* pQpCarried,
                      int32_t* pOutcome) {
  MdRecord sMd;
  MdRecordStart(&sMd, c, iMbX, iMbY, iQp, iPrevQp, pQpCarried);
  sMd.pOutcome = pOutcome;
  sMd.iResult = 0;
  sMd.iI4x4Search = kI4x4Full;
  sMd.bRefIsCurrent = false;
  return c->p->pFuncs->InterMbDecision[0](&sMd);
}

}  // namespace mbcoder
}  // namespace h264enc
