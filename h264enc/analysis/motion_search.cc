/*
 * Finds the motion vector of one block and its cost. SearchBlock picks a start among the
 * predictor, the candidates and sometimes zero, runs the pattern search the function table holds
 * for the block size, then refines to quarter samples or just measures the result. The
 * MotionSearchRecord carries the state between the steps: sMv counts whole samples during the
 * pattern searches and quarter samples afterwards, and uiSadCost is the best cost so far. A cost
 * is the distortion plus MvCost of the vector. SetScreenMotionFuncs has to fill its table entries
 * before SearchBlock runs.
 */
#include "h264enc/analysis/motion_search.h"

#include <string.h>

#include "h264enc/analysis/screen_features.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

// Width and height share the uiBlockSize index: 2 is 8 wide and 16 high, 5 is 8 wide and 4 high.
const uint8_t kBlockWidth[7] = {16, 16, 8, 8, 4, 8, 4};
const uint8_t kBlockHeight[7] = {16, 8, 16, 8, 4, 4, 8};
// The row is iSubPelRefine, capped at 11. SearchBlock reads the last two columns, the half-sample
// and the quarter-sample rounds: row 5 gives one half round and two quarter rounds.
const uint8_t kSubPelIterations[12][4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 1, 0}, {0, 3, 1, 0},
                                          {0, 2, 1, 1}, {0, 2, 1, 2}, {0, 0, 2, 2}, {0, 0, 2, 2},
                                          {0, 0, 4, 10}, {0, 0, 4, 10}, {0, 0, 4, 10}, {0, 0, 4, 10}};
// The factor InitMvdCostTable applies to the bit count of a vector difference, one entry for each
// of its 52 rows.
const uint8_t kMvdLambda[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,
                                2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  6,  7,  7,  8,  9,  10, 11,
                                12, 13, 15, 16, 18, 20, 23, 25, 28, 31, 34, 38, 42, 47, 52, 58};

namespace {

// Length of an unsigned Exp-Golomb code: 0 takes 1 bit, 1 takes 3, and 5 takes 5 (x goes 6, 3, 1,
// so n = 2).
int32_t UeBits(uint32_t v) {
  int32_t n = 0;
  for (uint32_t x = v + 1; x > 1; x >>= 1) ++n;
  return 2 * n + 1;
}

// Both ends are inclusive, while Inside excludes the maximum: a start clipped to iMaxX counts as
// outside, and the diamond takes no step from it.
inline int16_t Clip16(int32_t v, int32_t lo, int32_t hi) {
  return static_cast<int16_t>(v < lo ? lo : (v > hi ? hi : v));
}

inline bool Inside(const SearchWindow& w, int32_t x, int32_t y) {
  return x >= w.iMinX && x < w.iMaxX && y >= w.iMinY && y < w.iMaxY;
}

inline const uint8_t* RefAt(const MotionSearchRecord& r, int32_t x, int32_t y) {
  // x and y are whole samples from the colocated block and may be negative; the product is formed
  // in pointer width.
  return r.pColocatedRefBlock + static_cast<intptr_t>(y) * r.iRefStride + x;
}

// Cost of a whole-sample vector.
inline uint32_t WholeCost(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t x,
                          int32_t y) {
  return static_cast<uint32_t>(f->Sad[r.uiBlockSize](r.pEncBlock, r.iEncStride, RefAt(r, x, y), r.iRefStride)) +
         MvCost(r, 4 * x, 4 * y);
}

// The half-sample blocks (H, V or C, numbered as the planes of QuarterPlanes) one refinement
// reads, each built once from the first whole-sample offset asked for, H and C one column wider
// and V and C one row higher: the refinement's candidates left and right of a vector read H at
// two neighbouring columns, those above and below V at two neighbouring rows, so one block of
// each kind serves a call. An offset no block covers gets a block of its own.
class HalfBlockCache {
 public:
  const uint8_t* Block(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t iKind, int32_t x, int32_t y) {
    // Kind 1 (H) gets only the extra column, kind 2 (V) only the extra row, and C gets both.
    const int32_t iWider = iKind != 2 ? 1 : 0, iHigher = iKind != 1 ? 1 : 0;
    for (int32_t i = 0; i < n_; ++i) {
      const int32_t dx = x - aX_[i], dy = y - aY_[i];
      // A block built at column 4 with an extra column serves requests for 4 and 5. A request for
      // 3 is not covered, because blocks grow only to the right and down.
      if (aKind_[i] == iKind && dx >= 0 && dx <= iWider && dy >= 0 && dy <= iHigher) {
        return aBuf_[i] + dy * kBlockStride + dx;
      }
    }
    // Nine candidates of at most two blocks each always fit; were there more, the last slot
    // would be rebuilt.
    const int32_t i = n_ < kCapacity ? n_++ : kCapacity - 1;
    aKind_[i] = static_cast<int8_t>(iKind);
    aX_[i] = static_cast<int16_t>(x);
    aY_[i] = static_cast<int16_t>(y);
    const HalfSampleFunc pf = iKind == 1 ? f->HalfSampleHor[0] : iKind == 2 ? f->HalfSampleVer[0] : f->HalfSampleCentre[0];
    // The source position is that of the first request; later hits are offsets into this buffer.
    pf(RefAt(r, x, y), r.iRefStride, aBuf_[i], kBlockStride, kBlockWidth[r.uiBlockSize] + iWider,
       kBlockHeight[r.uiBlockSize] + iHigher);
    return aBuf_[i];
  }
  // Plane 0 is the reference itself.
  const uint8_t* Plane(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t iKind, int32_t x, int32_t y,
                       int32_t* pStride) {
    *pStride = iKind == 0 ? r.iRefStride : kBlockStride;
    return iKind == 0 ? RefAt(r, x, y) : Block(f, r, iKind, x, y);
  }

  static constexpr int32_t kBlockStride = 32;

 private:
  static constexpr int32_t kCapacity = 18;
  int32_t n_ = 0;
  int8_t aKind_[kCapacity];
  int16_t aX_[kCapacity], aY_[kCapacity];
  // 17 rows hold a 16 high block with its extra row, and a stride of 32 holds 17 columns.
  alignas(16) uint8_t aBuf_[kCapacity][17 * kBlockStride];
};

// The prediction of a quarter-sample vector: a pointer into the reference or the planes, or
// the block built in pBuf (stride *pStride on entry). Without planes, from pCache's blocks when
// given.
const uint8_t* Predict(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t iMvX,
                       int32_t iMvY, uint8_t* pBuf, int32_t* pStride, HalfBlockCache* pCache = nullptr) {
  const int32_t w = kBlockWidth[r.uiBlockSize], h = kBlockHeight[r.uiBlockSize];
  // No fraction in either component: the result points into the reference and pBuf stays
  // untouched. Callers must therefore use the returned pointer with the updated *pStride, not
  // their own buffer.
  if (((iMvX | iMvY) & 3) == 0) {
    *pStride = r.iRefStride;
    return RefAt(r, iMvX >> 2, iMvY >> 2);
  }
  if (r.bSubPelReady && r.apRefPlanes[1] != nullptr) {
    return f->QuarterSampleRef[0](pBuf, pStride, r.apRefPlanes, r.iRefStride, iMvX, iMvY, w, h);
  }
  if (pCache != nullptr) {
    // The shift rounds down and the mask gives the matching fraction, also for negative vectors:
    // -1 becomes x = -1 and dx = 3, that is -1 + 3/4.
    const int32_t dx = iMvX & 3, dy = iMvY & 3, i = dy * 4 + dx;
    const int32_t x = iMvX >> 2, y = iMvY >> 2;
    int32_t iStrideA = 0;
    // A fraction of 3 lies nearer the next sample, so the first plane moves down a row for dy = 3
    // and the second one a column right for dx = 3. The vector (3, 1) gives i = 7, with A at (x,
    // y) and B at (x + 1, y).
    const uint8_t* pA = pCache->Plane(f, r, kQuarterPlaneFirst[i], x, y + (dy == 3 ? 1 : 0), &iStrideA);
    // Both fractions are even, so one half-sample plane is the prediction itself. The pointer goes
    // into the cache's block and lives only as long as the cache.
    if (((dx | dy) & 1) == 0) {
      *pStride = iStrideA;
      return pA;
    }
    int32_t iStrideB = 0;
    const uint8_t* pB = pCache->Plane(f, r, kQuarterPlaneSecond[i], x + (dx == 3 ? 1 : 0), y, &iStrideB);
    f->SampleAverage[0](pBuf, *pStride, pA, iStrideA, pB, iStrideB, w, h);
    return pBuf;
  }
  // Neither planes nor a cache: the block is interpolated straight from the reference.
  f->LumaMc[0](RefAt(r, iMvX >> 2, iMvY >> 2), r.iRefStride, pBuf, *pStride, static_cast<int16_t>(iMvX),
               static_cast<int16_t>(iMvY), w, h);
  return pBuf;
}

uint32_t QuarterCostBy(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t x, int32_t y,
                       PixelCostFunc pf, HalfBlockCache* pCache = nullptr) {
  // Room for the largest block, 16x16, at the stride of 16 passed to Predict.
  uint8_t aBuf[16 * 16];
  int32_t iStride = 16;
  const uint8_t* p = Predict(f, r, x, y, aBuf, &iStride, pCache);
  return static_cast<uint32_t>(pf(r.pEncBlock, r.iEncStride, p, iStride)) + MvCost(r, x, y);
}

uint32_t QuarterCost(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t x, int32_t y,
                     bool bSatd) {
  return QuarterCostBy(f, r, x, y, bSatd ? f->Satd[r.uiBlockSize] : f->Sad[r.uiBlockSize]);
}

// The refinement's own measure: the picture's refine-cost group, SATD where none is chosen.
PixelCostFunc RefineCost(const SKestFuncPtrList* f, const MotionSearchRecord& r) {
  return f->RefineCostSet[0] != nullptr ? f->RefineCostSet[0][r.uiBlockSize] : f->Satd[r.uiBlockSize];
}

// The same with the prediction built in the scratch's spare quarter buffer; when it is the
// cheapest so far (below uiBest), the buffers change places and it becomes the best.
uint32_t QuarterCostKeepBy(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t x, int32_t y,
                           PixelCostFunc pf, RefineScratch* s, uint32_t uiBest, HalfBlockCache* pCache = nullptr) {
  int32_t iStride = kRefineScratchStride;
  // Built in apQuarter[1], so the best prediction held in apQuarter[0] survives a candidate that
  // loses.
  const uint8_t* p = Predict(f, r, x, y, s->apQuarter[1], &iStride, pCache);
  const uint32_t c = static_cast<uint32_t>(pf(r.pEncBlock, r.iEncStride, p, iStride)) + MvCost(r, x, y);
  // Callers pass their own running best and repeat this strict comparison, so pBest and the chosen
  // vector stay in step. After the swap the next candidate overwrites the former best. When p
  // points into the reference or a cache, the swap is harmless.
  if (c < uiBest) {
    uint8_t* t = s->apQuarter[0];
    s->apQuarter[0] = s->apQuarter[1];
    s->apQuarter[1] = t;
    s->pBest = p;
    s->iBestStride = iStride;
  }
  return c;
}

uint32_t QuarterCostKeep(const SKestFuncPtrList* f, const MotionSearchRecord& r, int32_t x, int32_t y,
                         bool bSatd, RefineScratch* s, uint32_t uiBest) {
  return QuarterCostKeepBy(f, r, x, y, bSatd ? f->Satd[r.uiBlockSize] : f->Sad[r.uiBlockSize], s, uiBest);
}

void CopyRows(uint8_t* pDst, const uint8_t* p, int32_t iStride, const MotionSearchRecord& r) {
  for (int32_t y = 0; y < kBlockHeight[r.uiBlockSize]; ++y) {
    // Destination rows are 16 apart whatever the block width.
    memcpy(pDst + 16 * y, p + static_cast<intptr_t>(y) * iStride, kBlockWidth[r.uiBlockSize]);
  }
}

// Builds the prediction of r->sMv anew, so sMv must already hold the final vector in quarter
// samples.
void CopyPrediction(const SKestFuncPtrList* f, const MotionSearchRecord& r, uint8_t* pDst,
                    HalfBlockCache* pCache = nullptr) {
  uint8_t aBuf[16 * 16];
  int32_t iStride = 16;
  const uint8_t* p = Predict(f, r, r.sMv.iX, r.sMv.iY, aBuf, &iStride, pCache);
  CopyRows(pDst, p, iStride, r);
}

void CopyBest(const MotionSearchRecord& r, const RefineScratch& s, uint8_t* pDst) {
  // The block copy set in the scratch, if there is one, does the same as the row loop with a
  // destination stride of 16.
  if (s.pfCopy != nullptr) {
    s.pfCopy(pDst, 16, s.pBest, s.iBestStride);
  } else {
    CopyRows(pDst, s.pBest, s.iBestStride, r);
  }
}

// One line of whole-sample positions [lo, hi) through the other axis' component 0; replaces
// the record's best only when lower.
void LineSearch(const SKestFuncPtrList* f, MotionSearchRecord* r, bool bVertical, int32_t lo, int32_t hi) {
  // The line has a best of its own, so an empty range leaves the maximum here and the record
  // unchanged. On equal costs the lowest position wins.
  uint32_t uiBest = 0xFFFFFFFFu;
  int32_t iBest = 0;
  for (int32_t v = lo; v < hi; ++v) {
    const int32_t x = bVertical ? 0 : v, y = bVertical ? v : 0;
    const uint32_t c = WholeCost(f, *r, x, y);
    if (c < uiBest) {
      uiBest = c;
      iBest = v;
    }
  }
  if (uiBest < r->uiSadCost) {
    r->uiSadCost = uiBest;
    r->sMv.iX = static_cast<int16_t>(bVertical ? 0 : iBest);
    r->sMv.iY = static_cast<int16_t>(bVertical ? iBest : 0);
    r->pRefBlock = RefAt(*r, r->sMv.iX, r->sMv.iY);
  }
}

// The block-feature stage of the feature methods: positions whose block sum equals the block's
// own, where the patterns did not reach.
void FeatureStage(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  // A block already matched below its threshold skips the costly search, and nothing is added to
  // the gain counter.
  if (r->uiSadCost < r->uiSadThreshold) return;
  const uint32_t uiBefore = r->uiSadCost;
  if (r->pFeatureStorage != nullptr) {
    FeatureSearchSetup sSetup;
    if (PrepareFeatureSearch(f, *r, *r->pFeatureStorage, false, &sSetup)) {
      FeatureFullSearch(sSetup, 2147483647u, r);
    }
  }
  // Adds what this stage saved to a counter that lives outside the record.
  if (r->pFeatureGain != nullptr) *r->pFeatureGain += uiBefore - r->uiSadCost;
}

bool NoDirectionalMv(const SKestFuncPtrList*, MotionSearchRecord*, uint32_t) { return false; }

// The fixed-vector searches of the static classes.
void SearchFixedBlock(const SKestFuncPtrList* f, MotionSearchRecord* r, int32_t x, int32_t y) {
  // The vector is given in whole samples. pRefBlock and the quarter-sample sMv must both be set
  // before the last call, because CalcSatdCost, if installed there, reads both.
  r->sMv.iX = static_cast<int16_t>(x);
  r->sMv.iY = static_cast<int16_t>(y);
  r->pRefBlock = RefAt(*r, x, y);
  r->uiSadCost = r->uiSatdCost = WholeCost(f, *r, x, y);
  r->sMv.iX = static_cast<int16_t>(4 * x);
  r->sMv.iY = static_cast<int16_t>(4 * y);
  f->SubpelSatdCost[0](f->Satd[r->uiBlockSize], r, r->iEncStride, r->iRefStride);
}

}  // namespace

// Fills 52 rows of 2 * iSpan + 1 costs, so iRowStride must be at least that.
void InitMvdCostTable(uint16_t* pTable, int32_t iSpan, int32_t iRowStride) {
  for (int32_t q = 0; q < 52; ++q) {
    // Points at the middle of the row, so a negative difference can be used as an index directly.
    uint16_t* pRow = pTable + static_cast<intptr_t>(q) * iRowStride + iSpan;
    for (int32_t d = -iSpan; d <= iSpan; ++d) {
      // The signed mapping of Exp-Golomb codes: 1, -1, 2, -2 become 1, 2, 3, 4. For d = -2 and q =
      // 51 the code 4 takes 5 bits, which costs 58 * 5 = 290.
      const uint32_t uiCode = d == 0 ? 0 : (d > 0 ? 2 * d - 1 : -2 * d);
      const int32_t v = kMvdLambda[q] * UeBits(uiCode);
      pRow[d] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
    }
  }
}

// Moves to the cheapest of the four neighbours until the centre wins or 16 steps are used. It
// starts from the record's sMv in whole samples and needs uiSadCost to be the cost of that
// position.
void DiamondSearch(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  int32_t x = r->sMv.iX, y = r->sMv.iY;
  uint32_t uiBest = r->uiSadCost;
  static const int8_t kStep[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  for (int32_t iStep = 0; iStep < 16; ++iStep) {
    // The position no longer changes once it is outside, so the remaining steps pass without work.
    // Only the centre is tested: the neighbours read, and the final vector, can lie one sample
    // beyond the window.
    if (!Inside(r->sWindow, x, y)) continue;
    int32_t aiSad[4];
    // The four sums are used in the order of kStep: up, down, left, right.
    f->SadCross[r->uiBlockSize](r->pEncBlock, r->iEncStride, RefAt(*r, x, y), r->iRefStride, aiSad);
    int32_t iWin = -1;
    for (int32_t k = 0; k < 4; ++k) {
      const uint32_t c = static_cast<uint32_t>(aiSad[k]) + MvCost(*r, 4 * (x + kStep[k][0]), 4 * (y + kStep[k][1]));
      // Strictly lower, so equal costs keep the centre or the earlier direction and the search
      // cannot swing between two equal positions.
      if (c < uiBest) {
        uiBest = c;
        iWin = k;
      }
    }
    if (iWin < 0) break;
    x += kStep[iWin][0];
    y += kStep[iWin][1];
  }
  r->sMv.iX = static_cast<int16_t>(x);
  r->sMv.iY = static_cast<int16_t>(y);
  r->pRefBlock = RefAt(*r, x, y);
  r->uiSadCost = r->uiSatdCost = uiBest;
}

// Walks a six-point hexagon towards lower cost, then tests the eight direct neighbours of the best
// point. Like the diamond it starts from sMv and uiSadCost and leaves a whole-sample vector.
void HexagonSearch(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  static const int8_t kHex[6][2] = {{-2, 0}, {-1, 2}, {1, 2}, {2, 0}, {1, -2}, {-1, -2}};
  // SadX3 and SadX4 get no source stride, so they read the block's copy and not pEncBlock; the
  // copy must be filled before this search runs.
  const uint8_t* pSrc = r->pEncBlockCopy;
  const int32_t k = r->uiBlockSize;
  const int64_t s = r->iRefStride;
  int32_t bx = r->sMv.iX, by = r->sMv.iY;
  uint32_t uiBest = r->uiSadCost;
  auto Costs3 = [&](int32_t cx, int32_t cy, const int32_t aiDir[3], uint32_t aiCost[3]) {
    const uint8_t* p[3];
    for (int32_t i = 0; i < 3; ++i) p[i] = RefAt(*r, cx + kHex[aiDir[i]][0], cy + kHex[aiDir[i]][1]);
    int32_t aiSad[3];
    f->SadX3[k](pSrc, p[0], p[1], p[2], s, aiSad);
    for (int32_t i = 0; i < 3; ++i) {
      aiCost[i] = static_cast<uint32_t>(aiSad[i]) +
                  MvCost(*r, 4 * (cx + kHex[aiDir[i]][0]), 4 * (cy + kHex[aiDir[i]][1]));
    }
  };
  // The six points around the start.
  uint64_t uiPacked = static_cast<uint64_t>(uiBest) * 8;
  const int32_t aiFirst[3] = {0, 1, 2}, aiSecond[3] = {3, 4, 5};
  uint32_t aiCost[6];
  Costs3(bx, by, aiFirst, aiCost);
  Costs3(bx, by, aiSecond, aiCost + 3);
  for (int32_t i = 0; i < 6; ++i) {
    const uint64_t v = static_cast<uint64_t>(aiCost[i]) * 8 + 2 + i;
    if (v < uiPacked) uiPacked = v;
  }
  // Low bits of 0 mean that the start is still the best; the walk is skipped and only the square
  // is tested.
  if ((uiPacked & 7) >= 2) {
    int32_t iDir = static_cast<int32_t>(uiPacked & 7) - 2;
    bx += kHex[iDir][0];
    by += kHex[iDir][1];
    uiBest = static_cast<uint32_t>(uiPacked >> 3);
    int32_t cx = bx, cy = by;
    int32_t iMisses = 0;
    for (int32_t iStep = 0; iStep < 15 && Inside(r->sWindow, bx, by); ++iStep) {
      // After a step in one direction only three of the new hexagon's points have not been
      // measured: the one ahead and its two neighbours. Direction 0 gives 5, 0 and 1.
      const int32_t aiDir[3] = {(iDir + 5) % 6, iDir, (iDir + 1) % 6};
      uint32_t aiC[3];
      Costs3(cx, cy, aiDir, aiC);
      uint64_t uiMin = static_cast<uint64_t>(uiBest) * 8;
      for (int32_t i = 0; i < 3; ++i) {
        // Indices 1 to 3 here, since 0 stands for the best so far.
        const uint64_t v = static_cast<uint64_t>(aiC[i]) * 8 + 1 + i;
        if (v < uiMin) uiMin = v;
      }
      if ((uiMin & 7) != 0) {
        const int32_t w = static_cast<int32_t>(uiMin & 7) - 1;
        iDir = aiDir[w];
        cx += kHex[iDir][0];
        cy += kHex[iDir][1];
        // The best position follows the centre only on a gain; cx and cy may run ahead of it.
        bx = cx;
        by = cy;
        uiBest = static_cast<uint32_t>(uiMin >> 3);
        iMisses = 0;
      } else {
        // No gain: the centre still moves on in the same direction, to get past a small rise in
        // cost. Six such steps without a gain end the walk, and the best position stays where it
        // was.
        cx += kHex[iDir][0];
        cy += kHex[iDir][1];
        if (++iMisses == 6) break;
      }
    }
  }
  // Square refinement around the best.
  static const int8_t kSquare[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  int32_t aiSad[8];
  // The two calls list the positions in the order of kSquare, so index i names the same point in
  // aiSad and in the table.
  f->SadX4[k](pSrc, RefAt(*r, bx, by - 1), RefAt(*r, bx, by + 1), RefAt(*r, bx - 1, by),
              RefAt(*r, bx + 1, by), s, aiSad);
  f->SadX4[k](pSrc, RefAt(*r, bx - 1, by - 1), RefAt(*r, bx - 1, by + 1), RefAt(*r, bx + 1, by - 1),
              RefAt(*r, bx + 1, by + 1), s, aiSad + 4);
  // Eight neighbours need the indices 1 to 8, which take four bits; hence the factor 16 instead of
  // 8.
  uint64_t uiMin = static_cast<uint64_t>(uiBest) * 16;
  for (int32_t i = 0; i < 8; ++i) {
    const uint64_t v =
        (static_cast<uint64_t>(aiSad[i]) + MvCost(*r, 4 * (bx + kSquare[i][0]), 4 * (by + kSquare[i][1]))) * 16 + 1 + i;
    if (v < uiMin) uiMin = v;
  }
  if ((uiMin & 15) != 0) {
    const int32_t w = static_cast<int32_t>(uiMin & 15) - 1;
    bx += kSquare[w][0];
    by += kSquare[w][1];
    uiBest = static_cast<uint32_t>(uiMin >> 4);
  }
  r->sMv.iX = static_cast<int16_t>(bx);
  r->sMv.iY = static_cast<int16_t>(by);
  r->pRefBlock = RefAt(*r, bx, by);
  r->uiSadCost = r->uiSatdCost = uiBest;
}

// Gives the shared line search the signature the function table expects; iMax is not searched.
void ExhaustiveLineSearchVertical(const SKestFuncPtrList* f, MotionSearchRecord* r, int32_t iMin, int32_t iMax) {
  LineSearch(f, r, true, iMin, iMax);
}

void ExhaustiveLineSearchHorizontal(const SKestFuncPtrList* f, MotionSearchRecord* r, int32_t iMin,
                                    int32_t iMax) {
  LineSearch(f, r, false, iMin, iMax);
}

void CrossSearch(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  // Camera tables carry no line searches; the plain ones stand in.
  const LineSearchFunc pfVer = f->LineSearchVertical[0] != nullptr ? f->LineSearchVertical[0]
                                                                    : ExhaustiveLineSearchVertical;
  const LineSearchFunc pfHor = f->LineSearchHorizontal[0] != nullptr ? f->LineSearchHorizontal[0]
                                                                      : ExhaustiveLineSearchHorizontal;
  // Searches the column through x = 0 over the window's full height. The row through y = 0 follows
  // only if the cost is still not below the threshold.
  pfVer(f, r, r->sWindow.iMinY, r->sWindow.iMaxY);
  if (r->uiSadCost >= r->uiSadThreshold) pfHor(f, r, r->sWindow.iMinX, r->sWindow.iMaxX);
  // The line searches change only uiSadCost, so the second cost is brought level here.
  r->uiSatdCost = r->uiSadCost;
}

// The cross stage of the combined searches, its saving kept by block size when asked.
void CrossStage(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  // Adding the cost before and subtracting the cost after leaves the saving: 900 reduced to 650
  // adds 250 to the entry.
  if (r->pCrossGain != nullptr) r->pCrossGain[r->uiBlockSize] += static_cast<int32_t>(r->uiSadCost);
  CrossSearch(f, r);
  if (r->pCrossGain != nullptr) r->pCrossGain[r->uiBlockSize] -= static_cast<int32_t>(r->uiSadCost);
}

// The cross stage is the fallback for blocks that the diamond leaves at or above the threshold.
void DiamondCrossSearch(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  DiamondSearch(f, r);
  if (r->uiSadCost < r->uiSadThreshold) return;
  CrossStage(f, r);
}

void HexagonCrossSearch(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  HexagonSearch(f, r);
  if (r->uiSadCost < r->uiSadThreshold) return;
  CrossStage(f, r);
}

void DiamondCrossFeatureSearch(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  DiamondCrossSearch(f, r);
  // Called in each case: the stage tests the threshold itself, so a block that is already good
  // enough returns at once.
  FeatureStage(f, r);
}

void HexagonCrossFeatureSearch(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  HexagonCrossSearch(f, r);
  FeatureStage(f, r);
}

// An unknown method still stores the diamond search, so *pfSearch can be called even when the
// result is false.
bool SelectSearchMethod(int32_t iMethod, MotionSearchFunc* pfSearch) {
  switch (iMethod) {
    case ME_DIA:
      *pfSearch = DiamondSearch;
      return true;
    case ME_CROSS:
      *pfSearch = CrossSearch;
      return true;
    case ME_DIA_CROSS:
      *pfSearch = DiamondCrossSearch;
      return true;
    case ME_DIA_CROSS_FME:
      *pfSearch = DiamondCrossFeatureSearch;
      return true;
    case ME_HEX:
      *pfSearch = HexagonSearch;
      return true;
    case ME_HEX_CROSS:
      *pfSearch = HexagonCrossSearch;
      return true;
    case ME_HEX_CROSS_FME:
      *pfSearch = HexagonCrossFeatureSearch;
      return true;
    default:
      *pfSearch = DiamondSearch;
      return false;
  }
}

void CalcSatdCost(PixelCostFunc pfDistortion, MotionSearchRecord* r, int32_t iEncStride, int32_t iRefStride) {
  // uiPredCost keeps the bare distortion and uiSatdCost adds the vector cost. sMv must already be
  // in quarter samples and pRefBlock must match it.
  r->uiPredCost = static_cast<uint32_t>(pfDistortion(r->pEncBlock, iEncStride, r->pRefBlock, iRefStride));
  r->uiSatdCost = r->uiPredCost + MvCost(*r, r->sMv.iX, r->sMv.iY);
}

// Stands in for CalcSatdCost: uiSatdCost keeps the value it had, which after SearchBlock is the
// SAD cost.
void SkipSatdCost(PixelCostFunc, MotionSearchRecord*, int32_t, int32_t) {}

bool ScreenDirectionalMvTest(const SKestFuncPtrList* f, MotionSearchRecord* r, uint32_t uiEntrySadCost) {
  const int32_t x = r->sDirectionalMv.iX, y = r->sDirectionalMv.iY;
  // Blocks of 16x16, a zero vector and vectors outside the window are not tried. sDirectionalMv
  // counts whole samples.
  if (r->uiBlockSize == BLOCK_16x16 || (x == 0 && y == 0) || !Inside(r->sWindow, x, y)) return false;
  const uint32_t c = WholeCost(f, *r, x, y);
  // The vector has to beat both the cost the record had on entry to SearchBlock and the start
  // found since. pRefBlock is not set here; SearchBlock does that right after the check.
  if (c >= uiEntrySadCost || c >= r->uiSadCost) return false;
  r->sMv = r->sDirectionalMv;
  r->uiSadCost = c;
  return true;
}

void SearchStaticBlock(const SKestFuncPtrList* f, MotionSearchRecord* r) { SearchFixedBlock(f, r, 0, 0); }

// The block is taken to have moved by the directional vector; no other position is tried.
void SearchScrolledBlock(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  SearchFixedBlock(f, r, r->sDirectionalMv.iX, r->sDirectionalMv.iY);
}

int32_t NoFmeSwitchUpdate(SFeatureSearchPreparation*, const uint32_t*, int32_t, int32_t, bool) { return 0; }

// Fills the motion entries of the table. Every class gets SearchBlock and every block size the
// diamond; a method chosen with SelectSearchMethod has to be stored after this call, or it is
// overwritten.
void SetScreenMotionFuncs(SKestFuncPtrList* pFuncs, uint32_t uiCpuFeatures, bool bScreenContent) {
  (void)uiCpuFeatures;  // chooses the NEON feature kernels on arm64 only
  SKestFuncPtrList& t = *pFuncs;
  for (MotionSearchFunc& e : t.MotionSearchByClass) e = SearchBlock;
  for (MotionSearchFunc& e : t.BlockSearch) e = DiamondSearch;
  t.SubpelSatdCost[0] = SkipSatdCost;
  t.DirectionalMvCheck[0] = bScreenContent ? ScreenDirectionalMvTest : NoDirectionalMv;
  t.FmeSwitchUpdate[0] = NoFmeSwitchUpdate;
  // Feature search and line searches are set for screen content only. The plain kernels go in
  // first and the NEON ones replace them where the feature bit is set.
  if (bScreenContent) {
    t.FeatureHashInit[0] = InitFeatureHash;
    t.FeatureLocationFill[0] = FillFeatureLocations;
    t.FrameBlockFeatures[0] = FrameFeatures8x8;
    t.FrameBlockFeatures[1] = FrameFeatures16x16;
    t.BlockFeature[0] = SumOf8x8Block;
    t.BlockFeature[1] = SumOf16x16Block;
    t.LineSearchVertical[0] = ExhaustiveLineSearchVertical;
    t.LineSearchHorizontal[0] = ExhaustiveLineSearchHorizontal;
#if defined(__aarch64__)
    if ((uiCpuFeatures & kCpuFeatureNeon) != 0) {
      t.FeatureHashInit[0] = InitFeatureHashNeon;
      t.FeatureLocationFill[0] = FillFeatureLocationsNeon;
      t.FrameBlockFeatures[0] = FrameFeatures8x8Neon;
      t.FrameBlockFeatures[1] = FrameFeatures16x16Neon;
      t.BlockFeature[0] = SumOf8x8BlockNeon;
      t.BlockFeature[1] = SumOf16x16BlockNeon;
    }
#endif
  } else {
    t.FeatureHashInit[0] = nullptr;
    t.FeatureLocationFill[0] = nullptr;
    t.FrameBlockFeatures[0] = t.FrameBlockFeatures[1] = nullptr;
    t.BlockFeature[0] = t.BlockFeature[1] = nullptr;
    // CrossSearch tests these two for null and then uses the plain line searches.
    t.LineSearchVertical[0] = t.LineSearchHorizontal[0] = nullptr;
  }
}

// Refines a quarter-sample vector with up to h steps of a half sample, compared by SAD, then up to
// q steps of a quarter sample, compared by SATD. pDst receives the prediction only when q is above
// 0.
void RefineSubpelIterative(const SKestFuncPtrList* f, MotionSearchRecord* r, uint8_t* pDst,
                           int32_t h, int32_t q, bool bKeep, RefineScratch* pScratch) {
  int32_t x = r->sMv.iX, y = r->sMv.iY;
  uint32_t uiBest = 0;
  // The caller vouches that uiSatdCost already belongs to sMv, so the quarter rounds start from it
  // without another measurement.
  if (bKeep && h == 0) {
    uiBest = r->uiSatdCost;
  } else {
    uiBest = r->uiSadCost;
    // From level 3 on SearchBlock can try the predictor at quarter precision itself; at the lower
    // levels that happens here.
    if (h > 0 && r->iSubPelRefine <= 2) {
      const int32_t px = Clip16(r->sMvp.iX, 4 * r->sWindow.iMinX, 4 * r->sWindow.iMaxX);
      const int32_t py = Clip16(r->sMvp.iY, 4 * r->sWindow.iMinY, 4 * r->sWindow.iMaxY);
      if (px != x || py != y) {
        const uint32_t c = QuarterCost(f, *r, px, py, false);
        if (c < uiBest) {
          uiBest = c;
          x = px;
          y = py;
        }
      }
    }
    // The third column breaks ties. Costs are multiplied by 64 and each offset is below 64, so it
    // never outweighs a real difference: with cost 200 both up (12802) and left (12816) return 200
    // after the shift, and up wins. The centre has offset 0 and keeps its place on a tie.
    static const int8_t kHalf[4][3] = {{0, -2, 2}, {0, 2, 6}, {-2, 0, 16}, {2, 0, 48}};
    for (int32_t iRound = 0; iRound < h; ++iRound) {
      uint64_t uiMin = static_cast<uint64_t>(uiBest) * 64;
      int32_t iWin = -1;
      for (int32_t k = 0; k < 4; ++k) {
        const uint64_t v = static_cast<uint64_t>(QuarterCost(f, *r, x + kHalf[k][0], y + kHalf[k][1], false)) * 64 + kHalf[k][2];
        if (v < uiMin) {
          uiMin = v;
          iWin = k;
        }
      }
      if (iWin < 0) break;
      x += kHalf[iWin][0];
      y += kHalf[iWin][1];
      uiBest = static_cast<uint32_t>(uiMin >> 6);
    }
    r->sMv.iX = static_cast<int16_t>(x);
    r->sMv.iY = static_cast<int16_t>(y);
    // The half rounds compared SAD, which cannot be set against the SATD of the quarter rounds.
    // The winner is therefore measured again, with SATD when no refine-cost group is chosen.
    uiBest = QuarterCostBy(f, *r, x, y, RefineCost(f, *r));
    r->uiPredCost = uiBest - MvCost(*r, x, y);
    r->uiSatdCost = uiBest;
  }
  // Quarter rounds; a step never undoes the previous one.
  static const int8_t kQuarter[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  // The opposite of each direction. The position just left lost to the current one, so measuring
  // it again would be wasted.
  static const int8_t kUndo[4] = {1, 0, 3, 2};
  int32_t iLast = -1;
  for (int32_t iRound = 0; iRound < q; ++iRound) {
    int32_t iWin = -1;
    for (int32_t k = 0; k < 4; ++k) {
      if (iLast >= 0 && k == kUndo[iLast]) continue;
      const int32_t nx = x + kQuarter[k][0], ny = y + kQuarter[k][1];
      // With a scratch the winning prediction is kept as it is found and need not be built again
      // for pDst.
      const uint32_t c = pScratch != nullptr ? QuarterCostKeep(f, *r, nx, ny, true, pScratch, uiBest)
                                             : QuarterCost(f, *r, nx, ny, true);
      if (c < uiBest) {
        uiBest = c;
        iWin = k;
      }
    }
    if (iWin < 0) break;
    x += kQuarter[iWin][0];
    y += kQuarter[iWin][1];
    iLast = iWin;
  }
  // Written before the copy below, because CopyPrediction reads the vector from the record.
  r->sMv.iX = static_cast<int16_t>(x);
  r->sMv.iY = static_cast<int16_t>(y);
  if (pDst != nullptr && q > 0) {
    // The scratch holds the winner's prediction unless no quarter step won.
    if (pScratch != nullptr && iLast >= 0) {
      CopyBest(*r, *pScratch, pDst);
    } else {
      // No quarter step won, so this call has stored no winner in the scratch.
      CopyPrediction(f, *r, pDst);
    }
  }
  r->uiSatdCost = uiBest;
  r->uiPredCost = uiBest - MvCost(*r, x, y);
  // The whole-sample position at or before the vector; any fraction is dropped.
  r->pRefBlock = RefAt(*r, x >> 2, y >> 2);
}

// Places four buffers 640 bytes apart in the prediction memory. QuarterCostKeepBy later swaps the
// two quarter pointers, so they do not stay at these offsets.
void SetPartitionRefPointers(RefineScratch* s, uint8_t* pInterPredMe, int32_t iOffset) {
  uint8_t* p = pInterPredMe + iOffset;
  s->pHalfHor = p;
  s->pHalfVer = p + 640;
  s->apQuarter[0] = p + 1280;
  s->apQuarter[1] = p + 1920;
}

// One round of half-sample steps and one of quarter-sample steps, nine measurements in all with
// the start. From (8, 4) it tries (8, 2), (8, 6), (6, 4) and (10, 4); if the last wins, (10, 3),
// (10, 5), (9, 4) and (11, 4) follow.
void RefineFractionalMv(const SKestFuncPtrList* f, MotionSearchRecord* r, uint8_t* pDst, RefineScratch* pScratch) {
  int32_t x = r->sMv.iX, y = r->sMv.iY;
  uint32_t uiBest = 0;
  const PixelCostFunc pfCost = RefineCost(f, *r);
  // pBest may point into this cache, which ends with the call. The copy to pDst is therefore made
  // here, and pBest must not be used afterwards.
  HalfBlockCache sCache;
  if (pScratch != nullptr) {
    // The maximum as the best so far makes the start the first kept prediction, so CopyBest has a
    // source even if no step wins.
    uiBest = QuarterCostKeepBy(f, *r, x, y, pfCost, pScratch, 0xFFFFFFFFu, &sCache);
  } else {
    uiBest = QuarterCostBy(f, *r, x, y, pfCost, &sCache);
  }
  // Up comes before down and left before right: the cache's blocks extend down and to the right,
  // so the block built for the first of a pair also covers the second.
  static const int8_t kDir[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
  for (int32_t iScale = 2; iScale >= 1; --iScale) {
    // The centre stays fixed for a round, so all four candidates surround the same point even
    // after one of them has won.
    const int32_t cx = x, cy = y;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t nx = cx + iScale * kDir[k][0], ny = cy + iScale * kDir[k][1];
      const uint32_t c = pScratch != nullptr ? QuarterCostKeepBy(f, *r, nx, ny, pfCost, pScratch, uiBest, &sCache)
                                             : QuarterCostBy(f, *r, nx, ny, pfCost, &sCache);
      if (c < uiBest) {
        uiBest = c;
        x = nx;
        y = ny;
      }
    }
  }
  r->sMv.iX = static_cast<int16_t>(x);
  r->sMv.iY = static_cast<int16_t>(y);
  r->uiSatdCost = uiBest;
  r->uiPredCost = uiBest - MvCost(*r, x, y);
  if (pDst != nullptr && pScratch != nullptr) {
    CopyBest(*r, *pScratch, pDst);
  } else if (pDst != nullptr) {
    CopyPrediction(f, *r, pDst, &sCache);
  }
}

void SearchBlock(const SKestFuncPtrList* f, MotionSearchRecord* r) {
  const SearchWindow& w = r->sWindow;
  // Saved now because uiSadCost is overwritten below, and the directional check compares against
  // the value from entry.
  const uint32_t uiEntrySadCost = r->uiSadCost;
  int32_t n = r->iCandidateCount;
  if (r->bTuningSwitch0 && n > 4) n = 4;
  int32_t sx = 0, sy = 0;
  uint32_t uiStart = 0;
  // Sub-sample start on the half-sample planes: the predictor and candidates at quarter
  // precision; the whole-sample start is the best one's rounding, or 0 when that is cheaper.
  const bool bSubStart = r->iSubPelRefine >= 3 && r->bSubPelReady && r->apRefPlanes[1] != nullptr;
  uint32_t uiSubCost = 0xFFFFFFFFu;
  Mv16 sSub = {0, 0};
  if (bSubStart) {
    // The window is in whole samples and the predictor in quarter samples, hence the limits times
    // 4.
    const int32_t px = Clip16(r->sMvp.iX, 4 * w.iMinX, 4 * w.iMaxX);
    const int32_t py = Clip16(r->sMvp.iY, 4 * w.iMinY, 4 * w.iMaxY);
    const uint32_t uiPCost = QuarterCost(f, *r, px, py, false);
    uiSubCost = uiPCost;
    sSub = {static_cast<int16_t>(px), static_cast<int16_t>(py)};
    for (int32_t i = 0; i < n; ++i) {
      const int32_t cx = Clip16(r->pCandidates[i].iX, 4 * w.iMinX, 4 * w.iMaxX);
      const int32_t cy = Clip16(r->pCandidates[i].iY, 4 * w.iMinY, 4 * w.iMaxY);
      // The predictor has been measured already, and zero gets its own test below.
      if ((cx == px && cy == py) || (cx == 0 && cy == 0)) continue;
      const uint32_t c = QuarterCost(f, *r, cx, cy, false);
      if (c < uiSubCost) {
        uiSubCost = c;
        sSub = {static_cast<int16_t>(cx), static_cast<int16_t>(cy)};
      }
    }
    // Rounds to the nearest whole sample: 5 gives 1, 6 gives 2 and -3 gives -1.
    sx = (sSub.iX + 2) >> 2;
    sy = (sSub.iY + 2) >> 2;
    // A vector without a fraction has just been measured at this very position, so its cost is
    // reused.
    uiStart = ((sSub.iX | sSub.iY) & 3) != 0 ? WholeCost(f, *r, sx, sy) : uiSubCost;
    // With a zero predictor uiPCost is the cost of the zero vector; otherwise zero is measured
    // unless the start is already there.
    if (px == 0 && py == 0) {
      if (uiPCost < uiStart) {
        sx = sy = 0;
        uiStart = uiPCost;
      }
    } else if (sx != 0 || sy != 0) {
      const uint32_t c0 = WholeCost(f, *r, 0, 0);
      if (c0 < uiStart) {
        sx = sy = 0;
        uiStart = c0;
      }
    }
  } else {
    // Whole-sample start: the rounded predictor, then the candidates.
    sx = Clip16((r->sMvp.iX + 2) >> 2, w.iMinX, w.iMaxX);
    sy = Clip16((r->sMvp.iY + 2) >> 2, w.iMinY, w.iMaxY);
    uiStart = WholeCost(f, *r, sx, sy);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t cx = Clip16((r->pCandidates[i].iX + 2) >> 2, w.iMinX, w.iMaxX);
      const int32_t cy = Clip16((r->pCandidates[i].iY + 2) >> 2, w.iMinY, w.iMaxY);
      // Skips a candidate that rounds to the current best start, which saves a measurement.
      if (cx == sx && cy == sy) continue;
      const uint32_t c = WholeCost(f, *r, cx, cy);
      if (c < uiStart) {
        uiStart = c;
        sx = cx;
        sy = cy;
      }
    }
  }
  r->sMv.iX = static_cast<int16_t>(sx);
  r->sMv.iY = static_cast<int16_t>(sy);
  r->uiSadCost = uiStart;
  // Must follow the choice of the start, since the check replaces sMv and uiSadCost only if it is
  // cheaper. The pointer is set after it for the same reason.
  if (!r->bSccOpt) f->DirectionalMvCheck[0](f, r, uiEntrySadCost);
  r->pRefBlock = RefAt(*r, r->sMv.iX, r->sMv.iY);
  // On entry uiPredCost serves as a limit: a start below it is good enough and the pattern search
  // is skipped, unless bTuningSwitch0 is set. The refinement later overwrites the field.
  if (r->bTuningSwitch0 || r->uiSadCost >= r->uiPredCost) f->BlockSearch[r->uiBlockSize](f, r);
  // From here on sMv counts quarter samples; the pattern searches above need whole ones.
  r->sMv.iX = static_cast<int16_t>(r->sMv.iX * 4);
  r->sMv.iY = static_cast<int16_t>(r->sMv.iY * 4);
  r->uiSatdCost = r->uiSadCost;
  if (r->bSubPelAllowed && r->iSubPelRefine > 1 && r->bSubPelReady) {
    // The best sub-sample start was set aside while its rounding was searched; it returns if the
    // search found nothing cheaper.
    if (bSubStart && uiSubCost < r->uiSadCost) {
      r->sMv = sSub;
      r->uiSadCost = r->uiSatdCost = uiSubCost;
    }
    // The table ends at row 11, so higher levels use its last row.
    const int32_t iRow = r->iSubPelRefine > 11 ? 11 : r->iSubPelRefine;
    RefineSubpelIterative(f, r, nullptr, kSubPelIterations[iRow][2], kSubPelIterations[iRow][3], false);
  } else {
    // Without refinement the table decides whether SATD is measured or the SAD cost stands.
    f->SubpelSatdCost[0](f->Satd[r->uiBlockSize], r, r->iEncStride, r->iRefStride);
  }
}

}  // namespace h264enc
