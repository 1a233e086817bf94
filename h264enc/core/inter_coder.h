// What the inter decision and the block copies share: partition prediction, vector bits, the
// sub-block refinement and the copy searches P slices also run.
#ifndef H264ENC_CORE_INTER_CODER_H_
#define H264ENC_CORE_INTER_CODER_H_

#include "h264enc/core/mb_coder.h"

namespace h264enc {
namespace mbcoder {

// Luma and chroma prediction of a 16x16 macroblock with a quarter-sample vector into pPlane.
void PredictMb(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3], int32_t iMbX,
               int32_t iMbY, Mv16 v, uint8_t* pPredY, uint8_t pPredC[2][64]);
// The partitions of sub-type iSub in quadrant q, appended to pChoice with vector v.
void AddSubParts(InterChoice* pChoice, int32_t q, int32_t iSub, const Mv16* pMv);
// The predictors of every partition in decoding order, as the decoder sees them.
void PredictChoice(MvCache* pCache, MbMotion* pMb, InterChoice* pChoice, bool bCopy);
void MergeQuadrants(InterChoice* p);
// The 8x8 choice of four quadrants with their sub types and vectors.
void SetQuadrantChoice(InterChoice* p, const int32_t aiSub[4], const Mv16 aSubMv[4][4]);
// The prediction of every partition of the choice from the given planes.
void PredictChoiceFrom(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3],
                       int32_t iMbX, int32_t iMbY, const InterChoice& sChoice, uint8_t* pPredY,
                       uint8_t pPredC[2][64]);
// Its chroma only.
void PredictChoiceChroma(const SKestFuncPtrList* f, const uint8_t* const pPlane[3], const int32_t iStride[3],
                         int32_t iMbX, int32_t iMbY, const InterChoice& sChoice, uint8_t pPredC[2][64]);

// Vector bits by quarter-sample difference at a QP, clamped to the table's span.
struct MvdBits {
  const uint16_t* pRow;
  int32_t iSpan;
  uint32_t operator()(int32_t d) const { return pRow[d < -iSpan ? -iSpan : (d > iSpan ? iSpan : d)]; }
};
MvdBits MvdBitsAt(const IntraPlanes& sP, int32_t iQp);

// Per quadrant of an 8x8 choice (vectors a8, costs a8Cost): 4x4 blocks replace the 8x8 block
// only when clearly cheaper; only then 8x4 and 4x8 may replace the current choice at equal cost.
// fSearch(cache, quadrant, x4, y4, w4, h4, vector out, cost out) searches one block with the
// blocks before it in the cache, false when it finds no usable vector; aiExtra[sub type] is the
// cost a sub type's syntax adds. Out: sub types and vectors per quadrant; the total cost.
template <class Search>
uint64_t RefineSubBlocks(const MvCache& sCacheBefore, int8_t iRef, const Mv16 a8[4], const uint64_t a8Cost[4],
                         const uint64_t aiExtra[4], Search fSearch, int32_t aiSub[4], Mv16 aSubMv[4][4]) {
  static const int32_t kW4[4] = {2, 2, 1, 1}, kH4[4] = {2, 1, 2, 1}, kN[4] = {1, 2, 2, 4};
  static const int32_t kTryOrder[3] = {3, 1, 2};  // 4x4, 8x4, 4x8
  MvCache t = sCacheBefore;
  uint64_t uiTotal = 0;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t qx = (q & 1) * 2, qy = (q >> 1) * 2;
    aiSub[q] = 0;
    for (int32_t i = 0; i < 4; ++i) aSubMv[q][i] = a8[q];
    uint64_t uiCur = a8Cost[q];
    for (const int32_t iTry : kTryOrder) {
      if (iTry != 3 && aiSub[q] == 0) break;
      MvCache u = t;
      Mv16 aTry[4];
      uint64_t uiCost = aiExtra[iTry];
      bool bOk = true;
      for (int32_t i = 0; i < kN[iTry] && bOk; ++i) {
        const int32_t x4 = qx + (iTry == 1 ? 0 : (i & 1)), y4 = qy + (iTry == 1 ? i : (iTry == 2 ? 0 : (i >> 1)));
        uint64_t uiPart = 0;
        bOk = fSearch(u, q, x4, y4, kW4[iTry], kH4[iTry], &aTry[i], &uiPart);
        uiCost += uiPart;
        if (bOk) StoreMotionBlock(&u, nullptr, x4, y4, kW4[iTry], kH4[iTry], iRef, aTry[i]);
      }
      if (!bOk || !(iTry == 3 ? 11 * uiCost < 10 * uiCur : uiCost <= uiCur)) continue;
      aiSub[q] = iTry;
      uiCur = uiCost;
      for (int32_t i = 0; i < kN[iTry]; ++i) aSubMv[q][i] = aTry[i];
    }
    InterChoice sQuad;
    sQuad.iCount = 0;
    AddSubParts(&sQuad, q, aiSub[q], aSubMv[q]);
    for (int32_t i = 0; i < sQuad.iCount; ++i) {
      const InterPart& pp = sQuad.aPart[i];
      StoreMotionBlock(&t, nullptr, pp.x4, pp.y4, pp.w4, pp.h4, iRef, pp.sMv);
    }
    uiTotal += uiCur;
  }
  return uiTotal;
}

Mv16 PredictIbcPart(const MvCache& sCache, int8_t iCurRef, int32_t iKind, int32_t b, int32_t iWidth,
                    MvCandidates* pCand);
Mv16 PredictIbc16x16(const MvCache& sCache, int8_t iCurRef, MvCandidates* pCand);
// Luma and chroma prediction of a macroblock from the coded part of its own picture.
void PredictIbc(const MbCoder* c, int32_t iMbX, int32_t iMbY, Mv16 v, uint8_t* pPredY, uint8_t pPredC[2][64]);

// Whole-sample block vectors of a block (ox, oy, bw x bh inside its macroblock) into the coded
// part of the picture: inside the picture, not above the slice's first whole row, and reaching
// either only rows above the macroblock row or only columns left of the macroblock in rows not
// below it. For the whole macroblock: y <= -16, or x <= -16 and y <= 0.
struct IbcWindow {
  int32_t iMinX, iMaxX, iMinY, iMaxY;  // inclusive
  int32_t ox = 0, oy = 0, bw = 16, bh = 16;
  bool Usable(int32_t x, int32_t y) const {
    return x >= iMinX && x <= iMaxX && y >= iMinY && y <= iMaxY &&
           ((ox + x + bw <= 0 && oy + y + bh <= 16) || oy + y + bh <= 0);
  }
  // The window of a block of the macroblock whose window this is.
  IbcWindow ForBlock(int32_t iOx, int32_t iOy, int32_t iBw, int32_t iBh) const {
    IbcWindow w = *this;
    w.iMinX = iMinX - iOx;
    w.iMaxX = iMaxX + 16 - iOx - iBw;
    w.iMinY = iMinY - iOy;
    w.iMaxY = 16 - iOy - iBh;
    w.ox = iOx;
    w.oy = iOy;
    w.bw = iBw;
    w.bh = iBh;
    return w;
  }
};

// Only whole rows of the slice are copied from; the level's vector range holds.
IbcWindow IbcWindowFor(const MbCoder* c, int32_t iMbX, int32_t iMbY);
// A 16x16 copy, and copies of the four 8x8 blocks (see block_copy_coder.cc).
bool SearchCopy16x16(const MbCoder* c, int32_t iMbX, int32_t iMbY, const MvCache& sCache, int8_t iCurRef,
                     const IbcWindow& sWin, int32_t iQp, bool bBySad, InterPart* pPart, uint32_t* pSad,
                     uint32_t* pCost, uint8_t* pPredY, uint8_t pPredC[2][64]);
bool RefineCopyQuadrants(const MbCoder* c, int32_t iMbX, int32_t iMbY, const MvCache& sCacheBefore, int8_t iCurRef,
                         const IbcWindow& sWin, int32_t iQp, bool bBySad, uint32_t* pCost, InterChoice* pChoice,
                         uint8_t* pPredY, uint8_t pPredC[2][64]);

}  // namespace mbcoder
}  // namespace h264enc

#endif  // H264ENC_CORE_INTER_CODER_H_
