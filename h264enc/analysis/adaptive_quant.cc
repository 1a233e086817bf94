// Adaptive quantisation: a relative activity factor per macroblock from its variance against the
// picture's geometric mean, and macroblock-tree QP offsets from how much of a block's intra cost
// inter prediction saves.
#include <math.h>

#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

namespace {

// Works in two stages over per-macroblock statistics gathered beforehand. The first stores each
// block's raw activity in pLambdaFactor, then replaces it with its clamped ratio to the picture's
// geometric mean and derives pDeltaQp from that. The second runs when imbtree is set and turns
// intra and inter SADs into offsets through TreeOffset.
float TreeOffset(float s, int32_t I, int32_t P) {
  if (I <= 0) return 0.0f;
  // An inter cost above the intra cost counts as no saving, which keeps q between 1 and 2. With I
  // = 100 and P = 50, q is 1.5 and the offset is about -0.585 * s; with P = 0 it is -s.
  const int32_t iSaved = I - P > 0 ? I - P : 0;
  const float fI = static_cast<float>(I);
  const float q = (fI + static_cast<float>(iSaved)) / fI;
  return static_cast<float>(-static_cast<double>(s) * log2(static_cast<double>(q)));
}

}  // namespace

int32_t VpAdaptiveQuant(VpAdaptiveQuantParam* pParam, const VpPixelMap* pCur) {
  if (pParam == nullptr || pCur == nullptr || pParam->pStatistics == nullptr) return -2;
  VpStatistics* s = pParam->pStatistics;
  const int32_t iMbW = pCur->iWidth / 16, iMbH = pCur->iHeight / 16;
  const int32_t N = iMbW * iMbH;
  if (N <= 0) return -2;
  if (s->pSum16x16 == nullptr || s->pSumOfSquare16x16 == nullptr || s->pLambdaFactor == nullptr ||
      s->pDeltaQp == nullptr) {
    return -2;
  }
  float fLogSum = 0.0f;
  for (int32_t k = 0; k < N; ++k) {
    // 64 bits are needed for the square: a white block sums to 65280, whose square exceeds a
    // signed 32-bit range.
    const int64_t S = s->pSum16x16[k];
    // This is 256 times the variance. Half the samples at 0 and half at 100 give S = 12800 and
    // 1280000 - 640000 = 640000; shifted right by 8 below, that is a variance of 2500.
    const int32_t V = static_cast<int32_t>(static_cast<uint32_t>(s->pSumOfSquare16x16[k]) -
                                           static_cast<uint32_t>((S * S) >> 8));
    if (pParam->pMotionTextureUnit != nullptr) pParam->pMotionTextureUnit[k][1] = V;
    const float a = static_cast<float>(2 * (static_cast<uint32_t>(V) >> 8)) + 58.5225f;
    s->pLambdaFactor[k] = a;
    fLogSum += static_cast<float>(log(static_cast<double>(a)));
  }
  // The mean of the logarithms gives the geometric mean without a huge product. The constant added
  // to each activity keeps the logarithm finite for flat blocks.
  const float G = static_cast<float>(exp(static_cast<double>(fLogSum / static_cast<float>(N))));
  float fDeltaSum = 0.0f;
  for (int32_t k = 0; k < N; ++k) {
    float f = s->pLambdaFactor[k] / G;
    // The clamp bounds pDeltaQp to 0.15 through 1.5.
    if (f < 0.3f) f = 0.3f;
    if (f > 3.0f) f = 3.0f;
    s->pLambdaFactor[k] = f;
    s->pDeltaQp[k] = 0.5f * f;
    fDeltaSum += s->pDeltaQp[k];
  }
  pParam->fAverageQuantFactor = fDeltaSum / static_cast<float>(N);
  if (s->imbtree == 0) return 0;
  // Reached after the first stage, so on this -2 the activity results are already written.
  if (s->pMbtreeQp == nullptr || s->pSad8x8 == nullptr ||
      (s->iMbtreeRange == 16 ? s->pIntraSad16x16 == nullptr : s->pIntraSad8x8 == nullptr)) {
    return -2;
  }
  float fTreeSum = 0.0f;
  s->fAverageMbtreeQp = 0.0f;
  for (int32_t k = 0; k < N; ++k) {
    float v = 0.0f;
    if (s->iMbtreeRange == 16) {
      const int32_t P = s->pSad8x8[k][0] + s->pSad8x8[k][1] + s->pSad8x8[k][2] + s->pSad8x8[k][3];
      v = TreeOffset(s->fMbtreeStrength, s->pIntraSad16x16[k], P);
    } else {
      float fSum = 0.0f;
      for (int32_t b = 0; b < 4; ++b) fSum += TreeOffset(s->fMbtreeStrength, s->pIntraSad8x8[k][b], s->pSad8x8[k][b]);
      v = 0.25f * fSum;
    }
    s->pMbtreeQp[k] = v;
    fTreeSum += v;
  }
  // Each 2x2 group takes its mean; with an odd width or height the last column or row keeps its
  // own values.
  for (int32_t r = 0; r + 1 < iMbH; r += 2) {
    for (int32_t c = 0; c + 1 < iMbW; c += 2) {
      float* p0 = s->pMbtreeQp + r * iMbW + c;
      float* p1 = p0 + iMbW;
      const float m = 0.25f * (p0[0] + p0[1] + p1[0] + p1[1]);
      p0[0] = p0[1] = p1[0] = p1[1] = m;
    }
  }
  s->fAverageMbtreeQp = fTreeSum / static_cast<float>(N);
  return 0;
}

}  // namespace h264enc
