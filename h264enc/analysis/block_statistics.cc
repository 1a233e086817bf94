// Block statistics: how the current picture differs from its reference per 8x8 block and per
// macroblock, and for the macroblock tree how well each block predicts from its own picture.
#include <stdlib.h>
#include <string.h>

#include "h264enc/analysis/video_analysis.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/intra_pred.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

namespace {

// The 8x8 SADs and block sums come from the portable quarter-SAD kernel; the rest is summed only
// where the routine needs it, each output set its own instantiation so unused sums cost nothing.
template <bool kBackground, bool kSumSquare, bool kSsd>
void MacroblockStatistics(VpStatistics* s, int32_t k, const uint8_t* pCur, const uint8_t* pRef, int32_t iStride) {
  int32_t aiSad[4];
  SadQuarters16x16C(pCur, iStride, pRef, iStride, aiSad);
  for (int32_t b = 0; b < 4; ++b) {
    s->pSad8x8[k][b] = aiSad[b];
    // Adds to a running total, so the caller must zero iFrameSad before the first macroblock.
    s->iFrameSad += aiSad[b];
  }
  // The flags are template constants, so the plain form ends here and carries none of the sample
  // loops.
  if (!kBackground && !kSumSquare && !kSsd) return;
  // A SAD against a row of zeros read at stride 0 is the blocks' plain sum.
  static const uint8_t kZeros[16] = {};
  int32_t aiCurSum[4] = {0, 0, 0, 0};
  if (kBackground || kSumSquare) SadQuarters16x16C(pCur, iStride, kZeros, 0, aiCurSum);
  if (kBackground) {
    int32_t aiRefSum[4];
    SadQuarters16x16C(pRef, iStride, kZeros, 0, aiRefSum);
    // The difference of two sums equals the sum of signed differences: 64 samples at 100 against
    // 64 at 98 give 6400 - 6272 = 128.
    for (int32_t b = 0; b < 4; ++b) s->pSumOfDiff8x8[k][b] = aiCurSum[b] - aiRefSum[b];
  }
  // Whole rows of 16 at a time, so the loops vectorise; the largest difference is kept per
  // column and folded into its two 8x8 blocks once each half of the macroblock is done.
  int32_t iSquare = 0;
  // The largest possible total is 256 * 255 * 255 = 16646400, well within 32 bits.
  int32_t iSsd = 0;
  for (int32_t h = 0; h < 2; ++h) {
    // Starts afresh for each half, so maxima of the upper blocks do not leak into the lower ones.
    uint8_t aMax[16] = {};
    for (int32_t y = 8 * h; y < 8 * h + 8; ++y) {
      const uint8_t* c = pCur + static_cast<intptr_t>(y) * iStride;
      const uint8_t* r = pRef + static_cast<intptr_t>(y) * iStride;
      for (int32_t x = 0; x < 16; ++x) {
        if (kBackground) {
          // Subtracting the smaller from the larger keeps the absolute difference in 8 bits: 10
          // and 250 give 240, with no wider type needed.
          const uint8_t uiHi = c[x] > r[x] ? c[x] : r[x], uiLo = c[x] > r[x] ? r[x] : c[x];
          const uint8_t a = static_cast<uint8_t>(uiHi - uiLo);
          aMax[x] = a > aMax[x] ? a : aMax[x];
        }
        // 16-bit factors with 32-bit sums: the multiply-add form vector units have.
        const int16_t d = static_cast<int16_t>(c[x] - r[x]), v = c[x];
        if (kSsd) iSsd += d * d;
        if (kSumSquare) iSquare += v * v;
      }
    }
    if (kBackground) {
      uint8_t uiLeft = 0, uiRight = 0;
      for (int32_t x = 0; x < 8; ++x) {
        uiLeft = aMax[x] > uiLeft ? aMax[x] : uiLeft;
        uiRight = aMax[8 + x] > uiRight ? aMax[8 + x] : uiRight;
      }
      // Half h fills blocks 2h (left) and 2h + 1 (right), which gives the order top left, top
      // right, bottom left, bottom right.
      s->pMad8x8[k][2 * h] = uiLeft;
      s->pMad8x8[k][2 * h + 1] = uiRight;
    }
  }
  if (kSumSquare) {
    s->pSum16x16[k] = aiCurSum[0] + aiCurSum[1] + aiCurSum[2] + aiCurSum[3];
    s->pSumOfSquare16x16[k] = iSquare;
  }
  if (kSsd) s->pSsd16x16[k] = iSsd;
}

// A whole picture through one macroblock instantiation.
template <bool kBackground, bool kSumSquare, bool kSsd>
void StatisticsC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                 VpStatistics* s) {
  // Because of this reset, a second routine run over the same picture rebuilds the total and does
  // not double it.
  s->iFrameSad = 0;
  for (int32_t r = 0; r < iMbH; ++r) {
    for (int32_t c = 0; c < iMbW; ++c) {
      const intptr_t o16 = static_cast<intptr_t>(r) * 16 * iStride + c * 16;
      MacroblockStatistics<kBackground, kSumSquare, kSsd>(s, r * iMbW + c, pCur + o16, pRef + o16, iStride);
    }
  }
}

// The SAD and predictor forms of the intra costs, plain or NEON.
struct IntraCostRoutines {
  PixelCostFunc pSad16x16;
  PixelCostFunc pSad8x8;
  IntraPredFunc pPred16x16V;
  IntraPredFunc pPred16x16Plane;
  // The 8x8 luma blocks borrow the chroma predictors, since those produce blocks of that size.
  IntraPredFunc pPred8x8V;
  IntraPredFunc pPred8x8Plane;
};

// Starts from the portable routines and replaces the whole set on 64-bit ARM when the NEON bit is
// set.
IntraCostRoutines IntraCostForms(uint32_t uiCpuFeatures) {
  IntraCostRoutines r = {SadC<16, 16>,
                         SadC<8, 8>,
                         kIntra16x16PredC[I16_PRED_V],
                         kIntra16x16PredC[I16_PRED_PLANE],
                         kIntraChromaPredC[C_PRED_V],
                         kIntraChromaPredC[C_PRED_PLANE]};
#if defined(__aarch64__)
  if ((uiCpuFeatures & kCpuFeatureNeon) != 0) {
    IntraPredFunc a16[I16_PRED_COUNT], a4[I4_PRED_COUNT], aC[C_PRED_COUNT];
    // The installer gets local copies filled with the C entries, so an entry it leaves alone stays
    // callable and the shared tables are not changed.
    memcpy(a16, kIntra16x16PredC, sizeof(a16));
    memcpy(a4, kIntra4x4PredC, sizeof(a4));
    memcpy(aC, kIntraChromaPredC, sizeof(aC));
    InstallIntraPredictorsNeon(a16, a4, aC);
    r = {SadNeon<16, 16>, SadNeon<8, 8>, a16[I16_PRED_V], a16[I16_PRED_PLANE], aC[C_PRED_V], aC[C_PRED_PLANE]};
  }
#endif
  (void)uiCpuFeatures;
  return r;
}

// Intra costs of the current picture for the macroblock tree. The predictions read the samples
// above and to the left, which the picture border supplies at its edges.
void IntraCosts(VpStatistics* s, const uint8_t* pY, int32_t iStride, int32_t iMbW, int32_t iMbH,
                const IntraCostRoutines& f) {
  // Holds one 16x16 prediction; the 8x8 path uses the first 64 bytes with a stride of 8.
  uint8_t aPred[256];
  for (int32_t r = 0; r < iMbH; ++r) {
    for (int32_t c = 0; c < iMbW; ++c) {
      const int32_t k = r * iMbW + c;
      const uint8_t* pMb = pY + static_cast<intptr_t>(r) * 16 * iStride + c * 16;
      // The range selects one cost per macroblock or four, and just the matching output array is
      // written.
      if (s->iMbtreeRange == 16) {
        int32_t iBest = 0;
        bool bAny = false;
        if (r > 0) {
          f.pPred16x16V(aPred, pMb, iStride);
          iBest = f.pSad16x16(pMb, iStride, aPred, 16);
          bAny = true;
        }
        if (c > 0) {
          f.pPred16x16Plane(aPred, pMb, iStride);
          const int32_t v = f.pSad16x16(pMb, iStride, aPred, 16);
          // bAny is needed because iBest starts at 0, which would otherwise beat every real cost.
          if (!bAny || v < iBest) iBest = v;
          bAny = true;
        }
        // The top-left macroblock has no prediction to try and stores 0, which TreeOffset turns
        // into a zero offset.
        s->pIntraSad16x16[k] = bAny ? iBest : 0;
        continue;
      }
      for (int32_t b = 0; b < 4; ++b) {
        // Bit 1 of b picks the row and bit 0 the column, so b = 2 starts 8 rows down at the left
        // edge.
        const uint8_t* pBlk = pMb + static_cast<intptr_t>((b >> 1) * 8) * iStride + (b & 1) * 8;
        int32_t iBest = 0;
        bool bAny = false;
        if (c > 0) {
          f.pPred8x8V(aPred, pBlk, iStride);
          iBest = f.pSad8x8(pBlk, iStride, aPred, 8);
          bAny = true;
        }
        if (r > 0) {
          f.pPred8x8Plane(aPred, pBlk, iStride);
          const int32_t v = f.pSad8x8(pBlk, iStride, aPred, 8);
          if (!bAny || v < iBest) iBest = v;
          bAny = true;
        }
        s->pIntraSad8x8[k][b] = bAny ? iBest : 0;
      }
    }
  }
}

}  // namespace

void BlockStatisticsPlainC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                           VpStatistics* s) {
  StatisticsC<false, false, false>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsVarianceC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                              int32_t iMbH, VpStatistics* s) {
  StatisticsC<false, true, false>(pCur, pRef, iStride, iMbW, iMbH, s);
}
// Also writes the sums and sums of squares, so a caller that wants variance too needs no second
// pass.
void BlockStatisticsSsdC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                         VpStatistics* s) {
  StatisticsC<false, true, true>(pCur, pRef, iStride, iMbW, iMbH, s);
}
// Leaves the sums and sums of squares untouched; a caller that needs them as well must run the
// variance form.
void BlockStatisticsBackgroundC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                int32_t iMbH, VpStatistics* s) {
  StatisticsC<true, false, false>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsFullC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                          VpStatistics* s) {
  StatisticsC<true, true, true>(pCur, pRef, iStride, iMbW, iMbH, s);
}

// Fills the table by position, so the order here must match the fields of VpStatisticsRoutines.
void InitStatisticsRoutines(VpStatisticsRoutines* pRoutines, uint32_t uiCpuFeatures) {
  *pRoutines = {BlockStatisticsPlainC, BlockStatisticsVarianceC, BlockStatisticsSsdC, BlockStatisticsBackgroundC,
                BlockStatisticsFullC};
#if defined(__aarch64__)
  if ((uiCpuFeatures & kCpuFeatureNeon) != 0) {
    *pRoutines = {BlockStatisticsPlainNeon, BlockStatisticsVarianceNeon, BlockStatisticsSsdNeon,
                  BlockStatisticsBackgroundNeon, BlockStatisticsFullNeon};
  }
#endif
  (void)uiCpuFeatures;
}

// Checks the buffers that the requested outputs need, runs the matching routine over the whole
// macroblocks of the picture, then adds the intra costs if the tree is on. Samples beyond the last
// multiple of 16 in either direction are not measured.
int32_t VpBlockStatistics(const VpBlockStatisticsParam* pParam, const VpPixelMap* pCur,
                          const VpPixelMap* pRef, uint32_t uiCpuFeatures) {
  if (pParam == nullptr || pParam->pStatistics == nullptr || pCur == nullptr || pRef == nullptr ||
      pCur->pPixel[0] == nullptr || pRef->pPixel[0] == nullptr) {
    return -2;
  }
  VpStatistics* s = pParam->pStatistics;
  const bool bBgd = pParam->iCalcBgd != 0, bSsd = pParam->iCalcSsd != 0, bVar = pParam->iCalcVar != 0;
  // The SSD routines write the sums too, so asking for SSD makes those buffers mandatory even
  // without variance.
  const bool bSumSquare = bSsd || bVar;
  if ((bBgd && (s->pSumOfDiff8x8 == nullptr || s->pMad8x8 == nullptr)) || s->pSad8x8 == nullptr ||
      (bSsd && s->pSsd16x16 == nullptr) ||
      (bSumSquare && (s->pSum16x16 == nullptr || s->pSumOfSquare16x16 == nullptr))) {
    return -2;
  }
  // One stride serves both pictures, so the reference must have the same row layout as the current
  // one.
  const int32_t iStride = pCur->iStride[0];
  const int32_t iMbW = pCur->iWidth / 16, iMbH = pCur->iHeight / 16;
  // Plain pointers are kept, not copies, so they are valid only as long as the pictures' own
  // buffers.
  s->pCurY = pCur->pPixel[0];
  s->pRefY = pRef->pPixel[0];
  VpStatisticsRoutines sRoutines;
  InitStatisticsRoutines(&sRoutines, uiCpuFeatures);
  const uint8_t* pC = pCur->pPixel[0];
  const uint8_t* pR = pRef->pPixel[0];
  if (bBgd) {
    (bSsd ? sRoutines.pFull : sRoutines.pBackground)(pC, pR, iStride, iMbW, iMbH, s);
    // No single routine gives background and variance without SSD, so a second pass runs. In the C
    // form it recomputes the same SADs and leaves the background outputs alone.
    if (!bSsd && bVar) sRoutines.pVariance(pC, pR, iStride, iMbW, iMbH, s);
  } else {
    (bSsd ? sRoutines.pSsd : bVar ? sRoutines.pVariance : sRoutines.pPlain)(pC, pR, iStride, iMbW, iMbH, s);
  }
  if (s->imbtree != 0) {
    // Tested after the passes above, so a -2 from here leaves the difference statistics already
    // filled in.
    if ((s->iMbtreeRange == 16 ? s->pIntraSad16x16 == nullptr : s->pIntraSad8x8 == nullptr)) return -2;
    IntraCosts(s, pCur->pPixel[0], iStride, iMbW, iMbH, IntraCostForms(uiCpuFeatures));
  }
  return 0;
}

}  // namespace h264enc
