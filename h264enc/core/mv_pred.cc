#include "h264enc/core/mv_pred.h"

#include <string.h>

namespace h264enc {

const uint8_t kMvCacheIndex[16] = {7, 8, 13, 14, 9, 10, 15, 16, 19, 20, 25, 26, 21, 22, 27, 28};

namespace {

inline int16_t Median(int16_t a, int16_t b, int16_t c) {
  const int16_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}

void Append(MvCandidates* p, Mv16 v) {
  if (p != nullptr && p->bCollect && p->uiCount < 20) p->aMv[p->uiCount++] = v;
}

}  // namespace

Mv16 PredictMotionVector(const MvCache& c, int32_t b, int32_t iWidth, int8_t iRef,
                         MvCandidates* pCand) {
  const int32_t p = kMvCacheIndex[b];
  const int32_t a = p - 1, t = p - 6;
  int32_t r = p - 6 + iWidth;
  if (c.iRefIndex[r] == kRefUnavailable) r = p - 7;
  const Mv16 mA = c.sMv[a], mB = c.sMv[t], mC = c.sMv[r];
  const int8_t rA = c.iRefIndex[a], rB = c.iRefIndex[t], rC = c.iRefIndex[r];
  Append(pCand, mA);
  Append(pCand, mB);
  Append(pCand, mC);
  if (rB == kRefUnavailable && rC == kRefUnavailable && rA != kRefUnavailable) return mA;
  const int32_t n = (rA == iRef) + (rB == iRef) + (rC == iRef);
  if (n == 1) return rA == iRef ? mA : (rB == iRef ? mB : mC);
  const Mv16 m = {Median(mA.iX, mB.iX, mC.iX), Median(mA.iY, mB.iY, mC.iY)};
  Append(pCand, m);
  return m;
}

Mv16 PredictMv16x8(const MvCache& c, int32_t b, int8_t iRef, MvCandidates* pCand) {
  if (b == 0 && c.iRefIndex[1] == iRef) return c.sMv[1];
  if (b == 8 && c.iRefIndex[18] == iRef) return c.sMv[18];
  return PredictMotionVector(c, b, 4, iRef, pCand);
}

Mv16 PredictMv8x16(const MvCache& c, int32_t b, int8_t iRef, MvCandidates* pCand) {
  if (b == 0) {
    if (c.iRefIndex[6] == iRef) return c.sMv[6];
  } else {
    const int32_t r = c.iRefIndex[5] == kRefUnavailable ? 2 : 5;
    if (c.iRefIndex[r] == iRef) return c.sMv[r];
  }
  return PredictMotionVector(c, b, 2, iRef, pCand);
}

Mv16 PredictSkipMv(const MvCache& c) {
  const Mv16 z = {0, 0};
  if (c.iRefIndex[1] == kRefUnavailable || c.iRefIndex[6] == kRefUnavailable) return z;
  if ((c.iRefIndex[1] == 0 && c.sMv[1] == z) || (c.iRefIndex[6] == 0 && c.sMv[6] == z)) return z;
  return PredictMotionVector(c, 0, 4, 0);
}

void FillMvCache(MvCache* c, const MbMotion* pMotion, int32_t iMbX, int32_t iMbY,
                 int32_t iMbWidth, int32_t iFirstMbInSlice) {
  memset(c->sMv, 0, sizeof(c->sMv));
  memset(c->iRefIndex, static_cast<uint8_t>(kRefUnavailable), sizeof(c->iRefIndex));
  // A neighbour counts when it is in the picture and already coded in this slice; every one
  // looked at precedes the macroblock in raster order.
  const int32_t iMbXY = iMbY * iMbWidth + iMbX, iAbove = iMbXY - iMbWidth;
  const bool bUp = iMbY > 0;
  // One 4x4 block of a neighbour: its 8x8 reference, and its vector when that is a reference.
  auto Take = [&](int32_t iPos, const MbMotion& m, int32_t iRaster) {
    const int8_t r = m.iRef[((iRaster >> 3) << 1) | ((iRaster & 3) >> 1)];
    c->iRefIndex[iPos] = r;
    if (r >= 0) c->sMv[iPos] = m.sMv[iRaster];
  };
  if (bUp && iMbX > 0 && iAbove - 1 >= iFirstMbInSlice) Take(0, pMotion[iAbove - 1], 15);
  if (bUp && iAbove >= iFirstMbInSlice) {
    const MbMotion& m = pMotion[iAbove];
    Take(1, m, 12);
    Take(2, m, 13);
    Take(3, m, 14);
    Take(4, m, 15);
  }
  // The one above right may be the slice's first even when the one above is not in the slice.
  if (bUp && iMbX + 1 < iMbWidth && iAbove + 1 >= iFirstMbInSlice) Take(5, pMotion[iAbove + 1], 12);
  if (iMbX > 0 && iMbXY - 1 >= iFirstMbInSlice) {
    const MbMotion& m = pMotion[iMbXY - 1];
    Take(6, m, 3);
    Take(12, m, 7);
    Take(18, m, 11);
    Take(24, m, 15);
  }
  // The macroblock's own blocks are not yet coded: their top-right neighbours inside it are
  // unavailable until stored.
}

// A 16x8 partition from block b (0 or 8) or an 8x16 one from b (0 or 4), as a block of 4x4 blocks.
void CacheMotion16x8(MvCache* c, int32_t b, int8_t iRef, Mv16 v) {
  StoreMotionBlock(c, nullptr, 0, b != 0 ? 2 : 0, 4, 2, iRef, v);
}
void CacheMotion8x16(MvCache* c, int32_t b, int8_t iRef, Mv16 v) {
  StoreMotionBlock(c, nullptr, b != 0 ? 2 : 0, 0, 2, 4, iRef, v);
}
void StoreMotion16x8(MvCache* c, MbMotion* pMb, int32_t b, int8_t iRef, Mv16 v) {
  StoreMotionBlock(c, pMb, 0, b != 0 ? 2 : 0, 4, 2, iRef, v);
}
void StoreMotion8x16(MvCache* c, MbMotion* pMb, int32_t b, int8_t iRef, Mv16 v) {
  StoreMotionBlock(c, pMb, b != 0 ? 2 : 0, 0, 2, 4, iRef, v);
}

void StoreMotionBlock(MvCache* c, MbMotion* pMb, int32_t x4, int32_t y4, int32_t w4, int32_t h4,
                      int8_t iRef, Mv16 v) {
  if (w4 <= 0 || h4 <= 0) return;
  // Rows of one, two or four references as single stores, not a call for a few bytes.
  const uint32_t uiRefs = 0x01010101u * static_cast<uint8_t>(iRef);
  for (int32_t y = y4; y < y4 + h4; ++y) {
    const int32_t p = (y + 1) * 6 + x4 + 1;
    for (int32_t x = 0; x < w4; ++x) c->sMv[p + x] = v;
    if (w4 == 4) {
      memcpy(c->iRefIndex + p, &uiRefs, 4);
    } else if (w4 == 2) {
      memcpy(c->iRefIndex + p, &uiRefs, 2);
    } else if (w4 == 1) {
      c->iRefIndex[p] = iRef;
    } else {
      for (int32_t x = 0; x < w4; ++x) c->iRefIndex[p + x] = iRef;
    }
    if (pMb != nullptr) {
      for (int32_t x = 0; x < w4; ++x) pMb->sMv[y * 4 + x4 + x] = v;
    }
  }
  if (pMb == nullptr) return;
  // Each 8x8 reference the block covers, once.
  const int32_t x8a = x4 >> 1, x8b = (x4 + w4 - 1) >> 1;
  for (int32_t y8 = y4 >> 1; y8 <= (y4 + h4 - 1) >> 1; ++y8) {
    pMb->iRef[y8 * 2 + x8a] = iRef;
    if (x8b != x8a) pMb->iRef[y8 * 2 + x8b] = iRef;
  }
}

void SetMbMvAll(MvCache* c, MbMotion* pMb, int8_t iRef, Mv16 sMv) { StoreMotionBlock(c, pMb, 0, 0, 4, 4, iRef, sMv); }

namespace {

// A, B and C, with D in place of a missing C.
void PickNeighbours(const NeighbourSads& n, int8_t aiRef[3], int32_t aiSad[3], bool abSkip[3]) {
  const int32_t c = n.iRef[2] == kRefUnavailable ? 3 : 2;
  const int32_t aiPick[3] = {0, 1, c};
  for (int32_t i = 0; i < 3; ++i) {
    aiRef[i] = n.iRef[aiPick[i]];
    aiSad[i] = n.iRef[aiPick[i]] == kRefUnavailable ? 0 : n.iSad[aiPick[i]];
    abSkip[i] = n.iRef[aiPick[i]] != kRefUnavailable && n.bSkip[aiPick[i]];
  }
}

inline int32_t Median3(const int32_t a[3]) {
  const int32_t lo = a[0] < a[1] ? (a[0] < a[2] ? a[0] : a[2]) : (a[1] < a[2] ? a[1] : a[2]);
  const int32_t hi = a[0] > a[1] ? (a[0] > a[2] ? a[0] : a[2]) : (a[1] > a[2] ? a[1] : a[2]);
  return a[0] + a[1] + a[2] - lo - hi;
}

}  // namespace

int32_t PredictNeighbourSad(const NeighbourSads& n, int8_t iRef) {
  int8_t aiRef[3];
  int32_t aiSad[3];
  bool abSkip[3];
  PickNeighbours(n, aiRef, aiSad, abSkip);
  int32_t s = 0;
  if (aiRef[1] == kRefUnavailable && aiRef[2] == kRefUnavailable && aiRef[0] != kRefUnavailable) {
    s = aiSad[0];
  } else {
    const int32_t m = (aiRef[0] == iRef) + (aiRef[1] == iRef) + (aiRef[2] == iRef);
    if (m == 1) {
      s = aiRef[0] == iRef ? aiSad[0] : (aiRef[1] == iRef ? aiSad[1] : aiSad[2]);
    } else {
      s = Median3(aiSad);
    }
  }
  return (58 * s + 32) >> 6;
}

int32_t PredictNeighbourSkipSad(const NeighbourSads& n, int8_t iRef, bool bMax) {
  int8_t aiRef[3];
  int32_t aiSad[3];
  bool abSkip[3];
  PickNeighbours(n, aiRef, aiSad, abSkip);
  int32_t aiPart[3];
  for (int32_t i = 0; i < 3; ++i) aiPart[i] = abSkip[i] ? aiSad[i] : 0;
  if (aiRef[1] == kRefUnavailable && aiRef[2] == kRefUnavailable && aiRef[0] != kRefUnavailable) {
    return aiPart[0];
  }
  int32_t m = 0, iOne = 0;
  for (int32_t i = 0; i < 3; ++i) {
    if (aiRef[i] == iRef && abSkip[i]) {
      ++m;
      iOne = aiPart[i];
    }
  }
  if (m == 1) return iOne;
  if (bMax) {
    const int32_t a = aiPart[0] > aiPart[1] ? aiPart[0] : aiPart[1];
    return a > aiPart[2] ? a : aiPart[2];
  }
  return Median3(aiPart);
}

}  // namespace h264enc
