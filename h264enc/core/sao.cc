/*
 * Turns source-minus-reconstruction statistics into offset parameters for each unit, changes the
 * reconstruction with them and codes them with CABAC. SaoCodeSlice drives the work in raster
 * order: it gathers statistics, derives offsets per type, prices each candidate as distortion plus
 * lambda times trial bits, compares with merging from the left or above, then applies and writes
 * the winner. Decisions depend on earlier units through the coder's adaptive state and the stored
 * left and above parameters, so units can't be reordered. Derivation, application and syntax share
 * one offset layout: edge categories 0, 1, 3 and 4, or a window of four among 32 bands.
 */
#include "h264enc/core/sao.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

namespace {

inline int32_t Sign(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The four categories of the edge offsets that carry values.
const int32_t kEdgeCategories[4] = {0, 1, 3, 4};

// Truncated unary in bypass bins with maximum 7.
void WriteOffsetMagnitude(CabacEncoder* c, int32_t iAbs) {
  // A magnitude of 3 gives 1110, while 7 gives seven ones and no closing zero, because the reader
  // can stop at the maximum. CategoryCost counts the same bins, so a change here must be made
  // there too.
  for (int32_t i = 0; i < iAbs; ++i) c->EncodeBypass(1);
  if (iAbs < kSaoMaxOffset) c->EncodeBypass(0);
}

// Change in squared error plus rate for one offset. With d the source minus reconstruction, adding
// o changes the error by the sum of (d - o)^2 - d^2, which is iCount * o * o - 2 * iSum * o. The
// rate is the unary bins, the closing zero unless the magnitude is 7, and a sign bin for bands
// only. Clipping to 0..255 is not modelled.
int64_t CategoryCost(int32_t iLambda, int32_t o, int32_t iCount, int32_t iSum, bool bBand) {
  if (o == 0) return iLambda;
  const int32_t a = abs(o);
  return static_cast<int64_t>(iCount) * o * o - 2LL * iSum * o +
         static_cast<int64_t>(iLambda) * (a + (a != kSaoMaxOffset ? 1 : 0) + (bBand ? 1 : 0));
}

// Tries the starting offset and each smaller magnitude of the same sign, against zero. With lambda
// 10, count 4 and sum 10 the start is 3: offsets 3, 2 and 1 cost 16, 6 and 4 while zero costs 10,
// so 1 is chosen. The comparison is strict, so a tie with zero keeps zero.
int32_t RefinedOffset(int32_t iLambda, int32_t iOffset, int32_t iCount, int32_t iSum, bool bBand) {
  int64_t iBest = CategoryCost(iLambda, 0, iCount, iSum, bBand);  // offset 0 priced as one bit
  int32_t iChosen = 0;
  for (int32_t l = iOffset; l != 0; l += l > 0 ? -1 : 1) {
    const int64_t iCost = CategoryCost(iLambda, l, iCount, iSum, bBand);
    if (iCost < iBest) {
      iBest = iCost;
      iChosen = l;
    }
  }
  return iChosen;
}

}  // namespace

void ResetSaoParams(SaoParams* p) {
  p->iEnabled = 0;
  p->iType = -1;
  p->iMerge = 0;
  p->iMergeDir = -1;
  p->iBandPos = -1;
  memset(p->aOffset, 0, sizeof(p->aOffset));
}

void SaoUnitGrid(int32_t iWidth, int32_t iHeight, int32_t iFirstMbRow, int32_t iLastMbRow,
                 int32_t* pCols, int32_t* pRows) {
  const int32_t y0 = 16 * iFirstMbRow;
  // Units are anchored at the slice's first row, not at the picture's, and the end is exclusive.
  // Macroblock rows 2..7 give y0 = 32 and y1 = 128, so 96 luma rows make two unit rows, the second
  // 32 high. SaoUnitRectOf must use the same bounds.
  const int32_t y1 = 16 * (iLastMbRow + 1) < iHeight ? 16 * (iLastMbRow + 1) : iHeight;
  *pCols = iWidth > 0 ? (iWidth + kSaoUnitSize - 1) / kSaoUnitSize : 0;
  *pRows = y1 > y0 ? (y1 - y0 + kSaoUnitSize - 1) / kSaoUnitSize : 0;
}

SaoUnitRect SaoUnitRectOf(int32_t iWidth, int32_t iHeight, int32_t iFirstMbRow, int32_t iLastMbRow,
                          int32_t iCol, int32_t iRow) {
  const int32_t y0 = 16 * iFirstMbRow;
  const int32_t y1 = 16 * (iLastMbRow + 1) < iHeight ? 16 * (iLastMbRow + 1) : iHeight;
  SaoUnitRect r;
  r.iX = kSaoUnitSize * iCol;
  r.iY = y0 + kSaoUnitSize * iRow;
  // Only the last column and the last row can come out smaller than 64. The subtraction goes
  // negative for an index outside the grid, so iCol and iRow must lie within what SaoUnitGrid
  // returned.
  r.iWidth = (r.iX + kSaoUnitSize < iWidth ? r.iX + kSaoUnitSize : iWidth) - r.iX;
  r.iHeight = (r.iY + kSaoUnitSize < y1 ? r.iY + kSaoUnitSize : y1) - r.iY;
  return r;
}

void SaoCollectStats(const SKestFuncPtrList* pFuncs, SaoStats aStats[3], const uint8_t* pRec, int32_t rs,
                     const uint8_t* pSrc, int32_t ss, int32_t w, int32_t h, bool bLeft, bool bUp, bool bBelow) {
  // Cleared before the size check, so an oversized area returns zero counts, from which
  // SaoDeriveOffsets yields zero offsets. The check also keeps aDiff from overflowing.
  memset(aStats, 0, sizeof(SaoStats) * 3);
  if (w > kSaoUnitSize || h > kSaoUnitSize) return;
  for (SaoStats* p = aStats; p != aStats + 3; ++p) p->bEvaluated = true;
  // The kernel order is edge rows, band, edge columns, which differs from ESaoType, where columns
  // are 1 and band is 2. The calls below therefore pair f[1] with kSaoBand and f[2] with
  // kSaoEdgeColumns.
  static const SaoStatsFunc kPortable[3] = {SaoStatsEdgeRowsC, SaoStatsBandC, SaoStatsEdgeColumnsC};
  // The table is used only when all three entries are set; otherwise the portable set serves all
  // three types, so the two are not mixed within a unit.
  const SaoStatsFunc* f = pFuncs != nullptr && pFuncs->SaoStatistics[0] != nullptr &&
                                  pFuncs->SaoStatistics[1] != nullptr && pFuncs->SaoStatistics[2] != nullptr
                              ? pFuncs->SaoStatistics
                              : kPortable;
  int16_t aDiff[kSaoUnitSize * kSaoUnitSize];
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Differences lie in -255..255 and fit 16 bits. Rows are kSaoUnitSize apart even for
      // narrower units, which is the stride handed to the kernels.
      aDiff[y * kSaoUnitSize + x] = static_cast<int16_t>(pSrc[y * ss + x] - pRec[y * rs + x]);
    }
  }
  // Class 0: rows 0..h-5, columns from 0 (with a left unit) or 1 to w-2.
  const int32_t x0 = bLeft ? 0 : 1;
  // A full 64x64 unit with a left neighbour covers 63 columns and 60 rows. Units of four rows or
  // fewer leave this class at zero counts.
  if (w - 1 - x0 > 0 && h - 4 > 0) {
    f[0](pRec + x0, rs, aDiff + x0, kSaoUnitSize, w - 1 - x0, h - 4, aStats[kSaoEdgeRows].aiDiff,
         aStats[kSaoEdgeRows].aiCount);
  }
  // Class 1: every column, rows from 0 (with an upper unit) or 1 to h-1 (with a unit below) or
  // h-2.
  const int32_t y0 = bUp ? 0 : 1, y1 = bBelow ? h - 1 : h - 2;
  // A single row with no unit above or below gives y0 = 1 and y1 = -1, and is skipped instead of
  // passing a negative row count.
  if (y1 >= y0) {
    f[2](pRec + static_cast<intptr_t>(y0) * rs, rs, aDiff + y0 * kSaoUnitSize, kSaoUnitSize, w, y1 - y0 + 1,
         aStats[kSaoEdgeColumns].aiDiff, aStats[kSaoEdgeColumns].aiCount);
  }
  f[1](pRec, rs, aDiff, kSaoUnitSize, w, h, aStats[kSaoBand].aiDiff, aStats[kSaoBand].aiCount);
}

// Takes the rounded mean difference of each category as its offset, limits it to what the syntax
// can carry and lets RefinedOffset shrink it where the rate outweighs the gain. For bands it then
// keeps the cheapest run of four and clears the rest.
void SaoDeriveOffsets(int32_t iLambda, int32_t iType, const SaoStats& s, int8_t aOffset[32],
                      int32_t* pBandPos) {
  memset(aOffset, 0, 32);
  const bool bBand = iType == kSaoBand;
  const int32_t n = bBand ? 32 : 4;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = bBand ? i : kEdgeCategories[i];
    // An empty category keeps offset 0, and the division below never sees a zero count.
    if (s.aiCount[k] == 0) continue;
    // Integer division rounds toward zero, as the sums may be negative.
    int32_t o = (s.aiDiff[k] + s.aiCount[k] / 2) / s.aiCount[k];
    o = o < -kSaoMaxOffset ? -kSaoMaxOffset : (o > kSaoMaxOffset ? kSaoMaxOffset : o);
    // Edge offsets are coded without a sign, so the sign has to follow from the category:
    // categories 0 and 1, where the sample tends to lie below its neighbours, may only rise, and 3
    // and 4 may only fall. An offset with the other sign would be written as a bare magnitude and
    // lose its meaning.
    if (!bBand && ((k < 2 && o < 0) || (k > 2 && o > 0))) o = 0;
    if (o != 0) o = RefinedOffset(iLambda, o, s.aiCount[k], s.aiDiff[k], bBand);
    aOffset[k] = static_cast<int8_t>(o);
  }
  *pBandPos = 0;
  if (!bBand) return;
  int64_t aiCost[32];
  for (int32_t b = 0; b < 32; ++b) aiCost[b] = CategoryCost(iLambda, aOffset[b], s.aiCount[b], s.aiDiff[b], true);
  int64_t iBest = 0;
  int32_t iPos = 0;
  // Stopping at 28 keeps the window from wrapping past band 31. On equal costs the lowest position
  // stays.
  for (int32_t p = 0; p <= 28; ++p) {
    const int64_t c = aiCost[p] + aiCost[p + 1] + aiCost[p + 2] + aiCost[p + 3];
    if (p == 0 || c < iBest) {
      iBest = c;
      iPos = p;
    }
  }
  // Only four offsets are written, but SaoApply looks up all 32 bands, so any value left outside
  // the window would change samples without being in the stream.
  for (int32_t b = 0; b < 32; ++b) {
    if (b < iPos || b > iPos + 3) aOffset[b] = 0;
  }
  *pBandPos = iPos;
}

// Same error formula as CategoryCost without the rate; a negative result means the offsets bring
// the unit closer to the source.
int64_t SaoDistortion(int32_t iType, int32_t iBandPos, const int8_t aOffset[32], const SaoStats& s) {
  int64_t d = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t k = iType == kSaoBand ? (iBandPos + i) & 31 : kEdgeCategories[i];
    const int64_t o = aOffset[k];
    d += s.aiCount[k] * o * o - 2 * s.aiDiff[k] * o;
  }
  return d;
}

void SaoApply(const SaoParams& p, uint8_t* pDst, int32_t iStride, int32_t w, int32_t h, uint8_t* pCopy,
              const SKestFuncPtrList* pFuncs) {
  if (p.iEnabled == 0 || w <= 0 || h <= 0) return;
  // The table path copies at a fixed stride of 64, so both dimensions must fit a unit, and it
  // calls the SaoApply entries without testing them, so a table passed here must have them set.
  // Other widths, such as an 8-sample chroma unit at the picture edge, take the loops below.
  if (pFuncs != nullptr && w % 16 == 0 && w <= kSaoUnitSize && h <= kSaoUnitSize && p.iType >= 0 && p.iType <= 2) {
    for (int32_t y = 0; y < h; ++y) {
      memcpy(pCopy + y * kSaoUnitSize, pDst + static_cast<intptr_t>(y) * iStride, static_cast<size_t>(w));
    }
    if (p.iType == kSaoEdgeRows) {
      pFuncs->SaoApply[0](pDst, iStride, pCopy, kSaoUnitSize, w, h, p.aOffset);
    } else if (p.iType == kSaoEdgeColumns) {
      // Two rows at a time, the last odd row alone.
      int32_t y = 1;
      // The first and last rows are left alone because the copy holds no row above or below the
      // unit. For h = 64, rows 1..62 are done in 31 pairs and nothing remains for the single-row
      // call.
      for (; y + 2 <= h - 1; y += 2) {
        pFuncs->SaoApply[1](pDst + static_cast<intptr_t>(y) * iStride, iStride, pCopy + y * kSaoUnitSize, kSaoUnitSize,
                            w, 2, p.aOffset);
      }
      if (y < h - 1) {
        pFuncs->SaoApply[2](pDst + static_cast<intptr_t>(y) * iStride, iStride, pCopy + y * kSaoUnitSize, kSaoUnitSize,
                            w, 1, p.aOffset);
      }
    } else {
      pFuncs->SaoApply[3](pDst, iStride, pCopy, kSaoUnitSize, w, h, p.aOffset);
    }
    return;
  }
  // The unit alone: the edge classes leave its border samples as they are.
  for (int32_t y = 0; y < h; ++y) memcpy(pCopy + y * w, pDst + static_cast<intptr_t>(y) * iStride, static_cast<size_t>(w));
  if (p.iType == kSaoBand) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t c = pCopy[y * w + x];
        // The shift splits 0..255 into 32 bands of eight values: sample 100 falls in band 12.
        pDst[y * iStride + x] = Clip255(c + p.aOffset[c >> 3]);
      }
    }
  } else if (p.iType == kSaoEdgeRows) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* r = pCopy + y * w;
      for (int32_t x = 1; x < w - 1; ++x) {
        // The category is 2 plus both signs: 0 for a sample lower than both neighbours, 4 for one
        // higher than both, and 2 for flat or steadily sloping samples, whose offset is zero. A
        // sample of 10 between two of 12 gives 0.
        pDst[y * iStride + x] = Clip255(r[x] + p.aOffset[2 + Sign(r[x] - r[x - 1]) + Sign(r[x] - r[x + 1])]);
      }
    }
  } else if (p.iType == kSaoEdgeColumns) {
    for (int32_t y = 1; y < h - 1; ++y) {
      const uint8_t* r = pCopy + y * w;
      for (int32_t x = 0; x < w; ++x) {
        pDst[y * iStride + x] = Clip255(r[x] + p.aOffset[2 + Sign(r[x] - r[x - w]) + Sign(r[x] - r[x + w])]);
      }
    }
  }
}

// Writes the on/off bin, band or edge, four magnitudes, then either the edge class or the signs
// and band position. Cr writes neither the on/off and type bins nor the class, so Cb and Cr must
// be enabled together with the same type, while offsets and band position remain its own.
void WriteSaoComponentParams(CabacEncoder* c, int32_t iComponent, const SaoParams aParams[3]) {
  const SaoParams& p = aParams[iComponent];
  // Cr is coded with the type and class of Cb.
  const SaoParams& t = iComponent == 2 ? aParams[1] : p;
  const bool bOn = t.iEnabled != 0;
  const bool bBand = bOn && t.iType == kSaoBand;
  if (iComponent < 2) {
    c->EncodeDecision(iComponent == 0 ? kSaoCtxTypeY : kSaoCtxTypeCb, bOn ? 1 : 0);
    if (bOn) c->EncodeBypass(bBand ? 0 : 1);
  }
  if (!bOn) return;
  int32_t aiVal[4];
  for (int32_t i = 0; i < 4; ++i) {
    aiVal[i] = bBand ? p.aOffset[(p.iBandPos + i) & 31] : p.aOffset[kEdgeCategories[i]];
    WriteOffsetMagnitude(c, abs(aiVal[i]));
  }
  if (!bBand) {
    if (iComponent < 2) c->EncodeBypass(t.iType == kSaoEdgeColumns ? 1 : 0);
    return;
  }
  for (int32_t i = 0; i < 4; ++i) {
    // Zero offsets carry no sign, so a reader needs all four magnitudes before it can tell how
    // many sign bins follow.
    if (aiVal[i] != 0) c->EncodeBypass(aiVal[i] < 0 ? 1 : 0);
  }
  // The position takes five bins, highest bit first: 10 is written as 01010.
  for (int32_t b = 4; b >= 0; --b) c->EncodeBypass((static_cast<uint32_t>(p.iBandPos) >> b) & 1);
}

void WriteSaoParamsCabac(CabacEncoder* c, bool bLeftAvailable, bool bUpAvailable, const SaoParams aParams[3],
                         bool bMergeOnly) {
  // Merging is decided for the whole unit from the luma entry, so the three components must carry
  // the same merge fields. A merge direction is valid only if that neighbour is available;
  // otherwise its flag is not written and the function still returns early.
  const bool bMergeLeft = aParams[0].iMerge != 0 && aParams[0].iMergeDir == 0;
  const bool bMergeUp = aParams[0].iMerge != 0 && aParams[0].iMergeDir == 1;
  if (bLeftAvailable) c->EncodeDecision(kSaoCtxMerge, bMergeLeft ? 1 : 0);
  if (bMergeLeft) return;
  if (bUpAvailable) c->EncodeDecision(kSaoCtxMerge, bMergeUp ? 1 : 0);
  if (bMergeUp || bMergeOnly) return;
  for (int32_t k = 0; k < 3; ++k) WriteSaoComponentParams(c, k, aParams);
}

void WriteSaoSliceTail(CabacEncoder* c, bool bTemporalIdZero, const SaoParams (*aUnits)[3], int32_t iCols,
                       int32_t iRows) {
  c->EncodeTerminate(0);
  c->EncodeBypass(bTemporalIdZero ? 1 : 0);
  if (!bTemporalIdZero) return;
  SaoParams aOff[3];
  for (SaoParams& p : aOff) ResetSaoParams(&p);
  for (int32_t r = 0; r < iRows; ++r) {
    for (int32_t col = 0; col < iCols; ++col) {
      WriteSaoParamsCabac(c, col > 0, r > 0, aUnits != nullptr ? aUnits[r * iCols + col] : aOff, false);
    }
  }
}

}  // namespace h264enc

namespace h264enc {

namespace {

// One way to code a unit: parameters for Y, Cb and Cr, and a total cost on the scale of the luma
// lambda so that candidates can be compared.
struct UnitCandidate {
  SaoParams a[3];
  int64_t iCost;
};

// Bits of writing a unit's (or one component's) syntax from the coder's present state, which is
// left as it was.
template <class F>
int32_t EstimateBits(CabacEncoder* c, F fWrite) {
  return CabacTrialBits(c, fWrite, false);
}

void SetOff(SaoParams a[3]) {
  for (int32_t k = 0; k < 3; ++k) ResetSaoParams(&a[k]);
}

// Which types a neighbour uses for a component.
void MarkUsedTypes(const SaoParams* pLeft, const SaoParams* pUp, int32_t k, bool abEval[3]) {
  // Either pointer may be null at the slice's left or top edge; flags already set in abEval stay
  // set.
  for (const SaoParams* p : {pLeft, pUp}) {
    if (p != nullptr && p[k].iEnabled != 0 && p[k].iType >= 0 && p[k].iType <= 2) abEval[p[k].iType] = true;
  }
}

int64_t ComponentDistortion(const SaoParams& p, const SaoStats aStats[3]) {
  if (p.iEnabled == 0 || p.iType < 0 || p.iType > 2) return 0;
  return SaoDistortion(p.iType, p.iBandPos, p.aOffset, aStats[p.iType]);
}

void SetComponent(SaoParams* p, int32_t iType, int32_t iLambda, const SaoStats& sStats) {
  ResetSaoParams(p);
  p->iEnabled = 1;
  p->iType = iType;
  SaoDeriveOffsets(iLambda, iType, sStats, p->aOffset, &p->iBandPos);
}

}  // namespace

int32_t SaoLambda(int32_t iQp, bool bTemporalIdZero) {
  // The QP is clamped to the table's range 0..51. A table value of 6 gives (36 + 1) >> 1 = 18,
  // then 17 after the tenth is removed. The floor of 1 matters because SaoCodeSlice divides by the
  // chroma result.
  const int32_t t = kModeDecisionLambda[iQp < 0 ? 0 : (iQp > 51 ? 51 : iQp)];
  int32_t l = (t * t + 1) >> 1;
  if (bTemporalIdZero) l -= l / 10;
  return l < 1 ? 1 : l;
}

int32_t SaoCodeSlice(CabacEncoder* c, const SaoSliceInput& in, SaoParams (*pAboveStore)[3], int32_t iAboveCols) {
  const int32_t iW = in.iMbWidth * 16, iH = in.iMbHeight * 16;
  const int32_t iFirstRow = in.iMbWidth > 0 ? in.iFirstMb / in.iMbWidth : 0;
  const int32_t iLastRow = in.iMbWidth > 0 ? in.iLastMb / in.iMbWidth : 0;
  int32_t iCols = 0, iRows = 0;
  SaoUnitGrid(iW, iH, iFirstRow, iLastRow, &iCols, &iRows);
  // The width test comes first so that the remainders are not taken with a zero divisor. The slice
  // must start at a row's first macroblock and end at a row's last.
  const bool bSane = in.iMbWidth > 0 && in.iFirstMb % in.iMbWidth == 0 && in.pMbs != nullptr &&
                     (in.iLastMb + 1) % in.iMbWidth == 0;
  SaoParams (*pAbove)[3] = bSane && iAboveCols >= iCols ? pAboveStore : nullptr;
  if (!in.bTemporalIdZero || pAbove == nullptr) {
    // Nothing follows, or every unit off.
    WriteSaoSliceTail(c, in.bTemporalIdZero, nullptr, iCols, iRows);
    return in.bTemporalIdZero ? 1 : 0;
  }
  // These two bins must match the start of WriteSaoSliceTail, since a reader sees one syntax
  // whichever path wrote it.
  c->EncodeTerminate(0);
  c->EncodeBypass(1);
  SaoParams aLeft[3];
  SetOff(aLeft);
  // Copy of a unit with room for the widths the edge classes read.
  uint8_t aCopy[(kSaoUnitSize + 2) * (kSaoUnitSize + 2)];
  for (int32_t row = 0; row < iRows; ++row) {
    for (int32_t col = 0; col < iCols; ++col) {
      const SaoUnitRect u = SaoUnitRectOf(iW, iH, iFirstRow, iLastRow, col, row);
      const bool bLeft = col > 0, bUp = row > 0, bBelow = row + 1 < iRows;
      const SaoParams* pLeft = bLeft ? aLeft : nullptr;
      // At this point pAbove[col] still holds the unit one row up; it is overwritten only after
      // this unit's decision is made.
      const SaoParams* pUp = bUp ? pAbove[col] : nullptr;
      // The macroblock at the unit's top left corner stands for the whole unit: its QPs set both
      // lambdas and its kind decides whether the search is shortened.
      const DeblockMbInfo& sMb = in.pMbs[(u.iY / 16) * in.iMbWidth + u.iX / 16];
      const bool bSkipped = sMb.uiKind == kDbSkip;
      const int32_t iLambda = SaoLambda(sMb.uiQpY, true);
      const int32_t iLc = SaoLambda(sMb.uiQpC, true);
      SaoStats aStats[3][3];
      // All three types are gathered for each component even when the search skips some, because a
      // merge candidate may bring in any type and is measured with these numbers.
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t s = k == 0 ? 0 : 1;
        const int32_t x = u.iX >> s, y = u.iY >> s;
        SaoCollectStats(in.pFuncs, aStats[k], in.pRec[k] + static_cast<intptr_t>(y) * in.iRecStride[k] + x,
                        in.iRecStride[k], in.pSrc[k] + static_cast<intptr_t>(y) * in.iSrcStride[k] + x,
                        in.iSrcStride[k], u.iWidth >> s, u.iHeight >> s, bLeft, bUp, bBelow);
      }
      // Candidate A: new params.
      UnitCandidate sA;
      SetOff(sA.a);
      int64_t iDy = 0, iDc = 0;
      // A skipped unit whose left and upper neighbours both have luma off gets no search; its new
      // parameters stay off, though merging is still tried below.
      const bool bQuiet = bSkipped && bLeft && bUp && pLeft[0].iEnabled == 0 && pUp[0].iEnabled == 0;
      if (!bQuiet) {
        bool abEval[3] = {!bSkipped, !bSkipped, !bSkipped};
        if (bSkipped) MarkUsedTypes(pLeft, pUp, 0, abEval);
        // Switching luma off is the cost to beat, and it has zero distortion change, so only its
        // syntax bits count. The strict comparison below keeps it on a tie.
        int64_t iBest = static_cast<int64_t>(iLambda) * EstimateBits(c, [&] { WriteSaoComponentParams(c, 0, sA.a); });
        for (int32_t t = 0; t < 3; ++t) {
          if (!abEval[t]) continue;
          SaoParams aTry[3];
          SetOff(aTry);
          SetComponent(&aTry[0], t, iLambda, aStats[0][t]);
          const int64_t d = ComponentDistortion(aTry[0], aStats[0]);
          const int64_t iCost =
              d + static_cast<int64_t>(iLambda) * EstimateBits(c, [&] { WriteSaoComponentParams(c, 0, aTry); });
          if (iCost < iBest) {
            iBest = iCost;
            sA.a[0] = aTry[0];
            iDy = d;
          }
        }
        const bool bLumaOn = sA.a[0].iEnabled != 0;
        // The tests for missing neighbours precede the reads of pLeft[1] and pUp[1], so neither
        // null pointer is dereferenced.
        const bool bChromaSearch = (bLumaOn && !bSkipped) || !bLeft || !bUp || pLeft[1].iEnabled != 0 ||
                                   pUp[1].iEnabled != 0;
        if (bChromaSearch) {
          // With luma on in a unit that is not skipped, chroma tries all types; otherwise it tries
          // only those its neighbours use.
          bool abEvalC[3] = {bLumaOn && !bSkipped, bLumaOn && !bSkipped, bLumaOn && !bSkipped};
          if (!(bLumaOn && !bSkipped)) MarkUsedTypes(pLeft, pUp, 1, abEvalC);
          SaoParams aNone[3];
          SetOff(aNone);
          int64_t iBestC = static_cast<int64_t>(iLc) * EstimateBits(c, [&] { WriteSaoComponentParams(c, 1, aNone); });
          for (int32_t t = 0; t < 3; ++t) {
            if (!abEvalC[t]) continue;
            SaoParams aTry[3];
            SetOff(aTry);
            SetComponent(&aTry[1], t, iLc, aStats[1][t]);
            SetComponent(&aTry[2], t, iLc, aStats[2][t]);
            const int64_t d = ComponentDistortion(aTry[1], aStats[1]) + ComponentDistortion(aTry[2], aStats[2]);
            // Cb and Cr are tried with one type and priced in a single trial, because Cr relies on
            // the type bins written for Cb.
            const int64_t iCost = d + static_cast<int64_t>(iLc) * EstimateBits(c, [&] {
                                    WriteSaoComponentParams(c, 1, aTry);
                                    WriteSaoComponentParams(c, 2, aTry);
                                  });
            if (iCost < iBestC) {
              iBestC = iCost;
              sA.a[1] = aTry[1];
              sA.a[2] = aTry[2];
              iDc = d;
            }
          }
        }
      }
      // Chroma distortion is rescaled to the luma lambda so that one sum can be compared: a change
      // of -600 with lambdas 20 and 30 counts as -400. The bits are estimated again for the whole
      // unit, now including the merge flags.
      sA.iCost = iDy + iDc * iLambda / iLc +
                 static_cast<int64_t>(iLambda) * EstimateBits(c, [&] { WriteSaoParamsCabac(c, bLeft, bUp, sA.a, false); });
      // Candidate B: the params of the unit to the left, then of the one above.
      UnitCandidate sBest = sA;
      for (int32_t iDir = 0; iDir < 2; ++iDir) {
        const SaoParams* pFrom = iDir == 0 ? pLeft : pUp;
        if (pFrom == nullptr) continue;
        UnitCandidate sB;
        for (int32_t k = 0; k < 3; ++k) {
          // The neighbour's own merge fields are replaced, since the stored copy may itself have
          // come from a merge in another direction. Offsets are inherited, but their distortion is
          // measured on this unit's statistics.
          sB.a[k] = pFrom[k];
          sB.a[k].iMerge = 1;
          sB.a[k].iMergeDir = iDir;
        }
        const int64_t iDcB = ComponentDistortion(sB.a[1], aStats[1]) + ComponentDistortion(sB.a[2], aStats[2]);
        sB.iCost = ComponentDistortion(sB.a[0], aStats[0]) + iDcB * iLambda / iLc +
                   static_cast<int64_t>(iLambda) * EstimateBits(c, [&] { WriteSaoParamsCabac(c, bLeft, bUp, sB.a, true); });
        // A tie keeps the earlier candidate: new parameters first, then left, then above.
        if (sB.iCost < sBest.iCost) sBest = sB;
      }
      for (int32_t k = 0; k < 3; ++k) {
        // Merged units store their full offsets too, so a later unit can merge from them without
        // following a chain.
        aLeft[k] = sBest.a[k];
        pAbove[col][k] = sBest.a[k];
        const int32_t s = k == 0 ? 0 : 1;
        SaoApply(sBest.a[k], in.pRec[k] + static_cast<intptr_t>(u.iY >> s) * in.iRecStride[k] + (u.iX >> s),
                 in.iRecStride[k], u.iWidth >> s, u.iHeight >> s, aCopy, in.pFuncs);
      }
      // This write advances the real coder state, which the next unit's trial estimates start
      // from, so it must come before that unit is decided.
      WriteSaoParamsCabac(c, bLeft, bUp, sBest.a, false);
    }
  }
  return 0;
}

}  // namespace h264enc
