// Block statistics: how the current picture differs from its reference per 8x8 block and per
// macroblock, and for the macroblock tree how well each block predicts from its own picture.
#include <stdlib.h>

#include "h264enc/analysis/video_analysis.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/intra_block_pred.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

namespace {

// One pass over each macroblock, rows of 16 at a time so the column loops vectorise; each output
// set is its own instantiation so unused sums cost nothing. Per-column figures of one 8-row half
// (at most 8 x 255) are folded into its two 8x8 blocks when the half is done.
template <bool kBackground, bool kSumSquare, bool kSsd>
void StatisticsC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                 VpStatistics* s) {
  int32_t iFrameSad = 0;
  for (int32_t r = 0; r < iMbH; ++r) {
    for (int32_t m = 0; m < iMbW; ++m) {
      const int32_t k = r * iMbW + m;
      const intptr_t o16 = static_cast<intptr_t>(r) * 16 * iStride + m * 16;
      int32_t iSum = 0, iSquare = 0, iSsd = 0;
      for (int32_t h = 0; h < 2; ++h) {
        uint16_t aSad[16] = {}, aCurSum[16] = {}, aRefSum[16] = {};
        uint8_t aMax[16] = {};
        for (int32_t y = 8 * h; y < 8 * h + 8; ++y) {
          const uint8_t* c = pCur + o16 + static_cast<intptr_t>(y) * iStride;
          const uint8_t* p = pRef + o16 + static_cast<intptr_t>(y) * iStride;
          for (int32_t x = 0; x < 16; ++x) {
            const uint8_t uiHi = c[x] > p[x] ? c[x] : p[x], uiLo = c[x] > p[x] ? p[x] : c[x];
            const uint8_t a = static_cast<uint8_t>(uiHi - uiLo);
            aSad[x] = static_cast<uint16_t>(aSad[x] + a);
            if (kBackground) {
              aMax[x] = a > aMax[x] ? a : aMax[x];
              aRefSum[x] = static_cast<uint16_t>(aRefSum[x] + p[x]);
            }
            if (kBackground || kSumSquare) aCurSum[x] = static_cast<uint16_t>(aCurSum[x] + c[x]);
            // 16-bit factors with 32-bit sums: the multiply-add form vector units have.
            const int16_t v = c[x], d = a;
            if (kSsd) iSsd += d * d;
            if (kSumSquare) iSquare += v * v;
          }
        }
        for (int32_t b = 0; b < 2; ++b) {
          int32_t iSad = 0, iCur = 0, iRef = 0;
          uint8_t uiMax = 0;
          for (int32_t x = 8 * b; x < 8 * b + 8; ++x) {
            iSad += aSad[x];
            iCur += aCurSum[x];
            iRef += aRefSum[x];
            uiMax = aMax[x] > uiMax ? aMax[x] : uiMax;
          }
          s->pSad8x8[k][2 * h + b] = iSad;
          iFrameSad += iSad;
          iSum += iCur;
          if (kBackground) {
            s->pSumOfDiff8x8[k][2 * h + b] = iCur - iRef;
            s->pMad8x8[k][2 * h + b] = uiMax;
          }
        }
      }
      if (kSumSquare) {
        s->pSum16x16[k] = iSum;
        s->pSumOfSquare16x16[k] = iSquare;
      }
      if (kSsd) s->pSsd16x16[k] = iSsd;
    }
  }
  s->iFrameSad = iFrameSad;
}

// Intra costs of the current picture for the macroblock tree.
void IntraCosts(VpStatistics* s, const uint8_t* pY, int32_t iStride, int32_t iMbW, int32_t iMbH) {
  uint8_t aPred[256];
  for (int32_t r = 0; r < iMbH; ++r) {
    for (int32_t c = 0; c < iMbW; ++c) {
      const int32_t k = r * iMbW + c;
      const uint8_t* pMb = pY + static_cast<intptr_t>(r) * 16 * iStride + c * 16;
      if (s->iMbtreeRange == 16) {
        int32_t iBest = 0;
        bool bAny = false;
        if (r > 0) {
          PredictIntra16x16(aPred, pMb, iStride, 0, true, true);
          iBest = SadC<16, 16>(pMb, iStride, aPred, 16);
          bAny = true;
        }
        if (c > 0) {
          PredictIntra16x16(aPred, pMb, iStride, 3, true, true);
          const int32_t v = SadC<16, 16>(pMb, iStride, aPred, 16);
          if (!bAny || v < iBest) iBest = v;
          bAny = true;
        }
        s->pIntraSad16x16[k] = bAny ? iBest : 0;
        continue;
      }
      for (int32_t b = 0; b < 4; ++b) {
        const uint8_t* pBlk = pMb + static_cast<intptr_t>((b >> 1) * 8) * iStride + (b & 1) * 8;
        int32_t iBest = 0;
        bool bAny = false;
        if (c > 0) {
          PredictIntraChroma(aPred, pBlk, iStride, 2, true, true);
          iBest = SadC<8, 8>(pBlk, iStride, aPred, 8);
          bAny = true;
        }
        if (r > 0) {
          PredictIntraChroma(aPred, pBlk, iStride, 3, true, true);
          const int32_t v = SadC<8, 8>(pBlk, iStride, aPred, 8);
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
void BlockStatisticsSsdC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                         VpStatistics* s) {
  StatisticsC<false, true, true>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsBackgroundC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                int32_t iMbH, VpStatistics* s) {
  StatisticsC<true, false, false>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsFullC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                          VpStatistics* s) {
  StatisticsC<true, true, true>(pCur, pRef, iStride, iMbW, iMbH, s);
}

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

int32_t VpBlockStatistics(const VpBlockStatisticsParam* pParam, const VpPixelMap* pCur,
                          const VpPixelMap* pRef, uint32_t uiCpuFeatures) {
  if (pParam == nullptr || pParam->pStatistics == nullptr || pCur == nullptr || pRef == nullptr ||
      pCur->pPixel[0] == nullptr || pRef->pPixel[0] == nullptr) {
    return -2;
  }
  VpStatistics* s = pParam->pStatistics;
  const bool bBgd = pParam->iCalcBgd != 0, bSsd = pParam->iCalcSsd != 0, bVar = pParam->iCalcVar != 0;
  const bool bSumSquare = bSsd || bVar;
  if ((bBgd && (s->pSumOfDiff8x8 == nullptr || s->pMad8x8 == nullptr)) || s->pSad8x8 == nullptr ||
      (bSsd && s->pSsd16x16 == nullptr) ||
      (bSumSquare && (s->pSum16x16 == nullptr || s->pSumOfSquare16x16 == nullptr))) {
    return -2;
  }
  const int32_t iStride = pCur->iStride[0];
  const int32_t iMbW = pCur->iWidth / 16, iMbH = pCur->iHeight / 16;
  s->pCurY = pCur->pPixel[0];
  s->pRefY = pRef->pPixel[0];
  VpStatisticsRoutines sRoutines;
  InitStatisticsRoutines(&sRoutines, uiCpuFeatures);
  const uint8_t* pC = pCur->pPixel[0];
  const uint8_t* pR = pRef->pPixel[0];
  if (bBgd) {
    (bSsd ? sRoutines.pFull : sRoutines.pBackground)(pC, pR, iStride, iMbW, iMbH, s);
    if (!bSsd && bVar) sRoutines.pVariance(pC, pR, iStride, iMbW, iMbH, s);
  } else {
    (bSsd ? sRoutines.pSsd : bVar ? sRoutines.pVariance : sRoutines.pPlain)(pC, pR, iStride, iMbW, iMbH, s);
  }
  if (s->imbtree != 0) {
    if ((s->iMbtreeRange == 16 ? s->pIntraSad16x16 == nullptr : s->pIntraSad8x8 == nullptr)) return -2;
    IntraCosts(s, pCur->pPixel[0], iStride, iMbW, iMbH);
  }
  return 0;
}

}  // namespace h264enc
