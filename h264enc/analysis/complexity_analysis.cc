// Complexity analysis of camera content for rate control, from the block statistics: the frame
// SAD, per-group SADs without the background, or a per-group variance.
#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

// Returns 0, or -2 for missing input or an unknown mode. The block statistics must already be
// filled in for the chosen mode: the SAD modes read the 8x8 SADs or the frame SAD, the variance
// mode the 16x16 sums and sums of squares.
int32_t VpComplexityAnalysis(VpComplexityParam* p, const VpPixelMap* pCur) {
  if (p == nullptr || pCur == nullptr || p->pStatistics == nullptr) return -2;
  const VpStatistics* s = p->pStatistics;
  const int32_t N = (pCur->iWidth / 16) * (pCur->iHeight / 16);
  const int32_t m = p->iMbNumInGom;
  const int32_t iMode = p->iComplexityAnalysisMode;
  if (iMode != kVpComplexityFrameSad && iMode != kVpComplexityGomSad && iMode != kVpComplexityGomVar) {
    return -2;
  }
  // The group size is a divisor below, so zero must be turned away here.
  if (iMode != kVpComplexityFrameSad && (m <= 0 || p->pGomComplexity == nullptr)) return -2;
  const bool bBgd = p->iCalcBgd != 0 && p->pBackgroundMbFlag != nullptr;
  // A background macroblock is still counted when one of the low three bits of its reference type
  // is set: type 2 keeps it, type 8 does not. Without reference types the background flag alone
  // decides.
  auto LeftOut = [&](int32_t k) {
    return bBgd && p->pBackgroundMbFlag[k] != 0 &&
           !(p->pRefMbType != nullptr && (p->pRefMbType[k] & 7u) != 0);
  };
  auto Sad = [&](int32_t k) {
    return s->pSad8x8[k][0] + s->pSad8x8[k][1] + s->pSad8x8[k][2] + s->pSad8x8[k][3];
  };
  if (iMode == kVpComplexityFrameSad) {
    p->iFrameComplexity = s->iFrameSad;
    if (bBgd) {
      int32_t iSum = 0;
      for (int32_t k = 0; k < N; ++k) {
        if (LeftOut(k)) continue;
        iSum += Sad(k);
        // The counters are only incremented, so the caller has to clear them before the call.
        if (p->pGomForegroundBlockNum != nullptr && m > 0) ++p->pGomForegroundBlockNum[k / m];
      }
      p->iFrameComplexity = iSum;
    }
    return 0;
  }
  // Rounds up so that a short last group is kept: 10 macroblocks in groups of 4 make 3 groups, the
  // last holding 2.
  const int32_t G = (N + m - 1) / m;
  if (iMode == kVpComplexityGomSad) {
    int32_t iFrame = 0;
    for (int32_t g = 0; g < G; ++g) {
      int32_t iSum = 0;
      const int32_t iEnd = (g + 1) * m < N ? (g + 1) * m : N;
      for (int32_t k = g * m; k < iEnd; ++k) {
        if (LeftOut(k)) continue;
        iSum += Sad(k);
        if (p->pGomForegroundBlockNum != nullptr) ++p->pGomForegroundBlockNum[g];
      }
      p->pGomComplexity[g] = iSum;
      iFrame += iSum;
    }
    p->iFrameComplexity = iFrame;
    return 0;
  }
  // Group variance: Q - S * S / n, the square in 32-bit unsigned arithmetic and n counting only
  // the group's macroblocks in its first macroblock row.
  const int32_t iMbW = pCur->iWidth / 16;
  int64_t iFrame = 0;
  for (int32_t g = 0; g < G; ++g) {
    const int32_t iStart = g * m;
    const int32_t iEnd = (g + 1) * m < N ? (g + 1) * m : N;
    uint32_t S = 0;
    uint32_t Q = 0;
    for (int32_t k = iStart; k < iEnd; ++k) {
      S += static_cast<uint32_t>(s->pSum16x16[k]);
      Q += static_cast<uint32_t>(s->pSumOfSquare16x16[k]);
    }
    int32_t iFirstRow = 0;
    if (iMbW > 0) {
      // With 5 macroblocks per row and groups of 7, the second group starts at 7 and its row ends
      // at 10, so iFirstRow is 3 and n is 768.
      const int32_t iRowEnd = (iStart / iMbW + 1) * iMbW;
      iFirstRow = (iEnd < iRowEnd ? iEnd : iRowEnd) - iStart;
    }
    const uint32_t n = 256u * static_cast<uint32_t>(iFirstRow);
    const uint32_t iSq = S * S;
    // For a single macroblock of flat 128, Q is 4194304, S is 32768 and S * S / 256 is also
    // 4194304, giving 0.
    const int32_t v = static_cast<int32_t>(Q - (n != 0 ? iSq / n : 0));
    p->pGomComplexity[g] = v;
    iFrame += v;
  }
  p->iFrameComplexity = iFrame;
  return 0;
}

}  // namespace h264enc
