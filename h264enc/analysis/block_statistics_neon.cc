// NEON forms of the block-statistics routines: the same figures as the plain ones, a macroblock
// row of 16 samples per vector.
#include "h264enc/analysis/video_analysis.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace h264enc {

namespace {

// The three flags are compile-time constants, so each instantiation keeps only the accumulators
// and stores it needs. The 8x8 SADs and the frame SAD are written by every instantiation; the
// other arrays of s are touched only under their flag and may be unset otherwise.
template <bool kBackground, bool kSumSquare, bool kSsd>
void StatisticsNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                    VpStatistics* s) {
  int32_t iFrameSad = 0;
  for (int32_t r = 0; r < iMbH; ++r) {
    for (int32_t m = 0; m < iMbW; ++m) {
      const int32_t k = r * iMbW + m;
      // The row is widened to intptr_t before the multiplication, so a large picture does not
      // overflow 32 bits. With a stride of 100, r = 1 and m = 2 give 1600 + 32 = 1632.
      const intptr_t o16 = static_cast<intptr_t>(r) * 16 * iStride + m * 16;
      // Squares of 8-bit values fit 16 bits; eight rows of pairwise-added squares fit 32 bits.
      uint32x4_t vSquare = vdupq_n_u32(0), vSsd = vdupq_n_u32(0);
      int32_t iSum = 0;
      // The halves give the 8x8 blocks in raster order: h = 0 fills blocks 0 and 1, h = 1 fills
      // blocks 2 and 3, the low vector half being the left block.
      for (int32_t h = 0; h < 2; ++h) {
        // Per-column sums of one 8-row half: at most 8 x 255 each.
        uint16x8_t vSadL = vdupq_n_u16(0), vSadH = vdupq_n_u16(0);
        uint16x8_t vCurL = vdupq_n_u16(0), vCurH = vdupq_n_u16(0);
        uint16x8_t vRefL = vdupq_n_u16(0), vRefH = vdupq_n_u16(0);
        uint8x16_t vMax = vdupq_n_u8(0);
        for (int32_t y = 8 * h; y < 8 * h + 8; ++y) {
          const uint8x16_t c = vld1q_u8(pCur + o16 + static_cast<intptr_t>(y) * iStride);
          const uint8x16_t p = vld1q_u8(pRef + o16 + static_cast<intptr_t>(y) * iStride);
          const uint8x16_t a = vabdq_u8(c, p);
          vSadL = vaddw_u8(vSadL, vget_low_u8(a));
          vSadH = vaddw_high_u8(vSadH, a);
          if (kBackground) {
            vMax = vmaxq_u8(vMax, a);
            vRefL = vaddw_u8(vRefL, vget_low_u8(p));
            vRefH = vaddw_high_u8(vRefH, p);
          }
          if (kBackground || kSumSquare) {
            vCurL = vaddw_u8(vCurL, vget_low_u8(c));
            vCurH = vaddw_high_u8(vCurH, c);
          }
          if (kSumSquare) {
            // The multiply widens to 16 bits and the pairwise add widens again before
            // accumulating, since two squares of 255 already make 130050.
            vSquare = vpadalq_u16(vSquare, vmull_u8(vget_low_u8(c), vget_low_u8(c)));
            vSquare = vpadalq_u16(vSquare, vmull_high_u8(c, c));
          }
          if (kSsd) {
            vSsd = vpadalq_u16(vSsd, vmull_u8(vget_low_u8(a), vget_low_u8(a)));
            vSsd = vpadalq_u16(vSsd, vmull_high_u8(a, a));
          }
        }
        // The across-vector add returns 16 bits, which is enough for one 8x8 block: 64 x 255 =
        // 16320.
        const int32_t iSadL = vaddvq_u16(vSadL), iSadH = vaddvq_u16(vSadH);
        s->pSad8x8[k][2 * h] = iSadL;
        s->pSad8x8[k][2 * h + 1] = iSadH;
        iFrameSad += iSadL + iSadH;
        const int32_t iCurL = vaddvq_u16(vCurL), iCurH = vaddvq_u16(vCurH);
        iSum += iCurL + iCurH;
        if (kBackground) {
          // Both sums are unsigned, so the signed difference is taken only after the reduction, as
          // a 32-bit value between -16320 and 16320.
          s->pSumOfDiff8x8[k][2 * h] = iCurL - static_cast<int32_t>(vaddvq_u16(vRefL));
          s->pSumOfDiff8x8[k][2 * h + 1] = iCurH - static_cast<int32_t>(vaddvq_u16(vRefH));
          s->pMad8x8[k][2 * h] = vmaxv_u8(vget_low_u8(vMax));
          s->pMad8x8[k][2 * h + 1] = vmaxv_u8(vget_high_u8(vMax));
        }
      }
      if (kSumSquare) {
        s->pSum16x16[k] = iSum;
        // The largest total is 256 x 65025 = 16646400, so the cast to a signed 32-bit value loses
        // nothing.
        s->pSumOfSquare16x16[k] = static_cast<int32_t>(vaddvq_u32(vSquare));
      }
      if (kSsd) s->pSsd16x16[k] = static_cast<int32_t>(vaddvq_u32(vSsd));
    }
  }
  s->iFrameSad = iFrameSad;
}

}  // namespace

void BlockStatisticsPlainNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                              int32_t iMbH, VpStatistics* s) {
  StatisticsNeon<false, false, false>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsVarianceNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                 int32_t iMbH, VpStatistics* s) {
  StatisticsNeon<false, true, false>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsSsdNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                            int32_t iMbH, VpStatistics* s) {
  // The SSD form also delivers the sums and sums of squares, so it covers everything the variance
  // form produces.
  StatisticsNeon<false, true, true>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsBackgroundNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                   int32_t iMbH, VpStatistics* s) {
  StatisticsNeon<true, false, false>(pCur, pRef, iStride, iMbW, iMbH, s);
}
void BlockStatisticsFullNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                             int32_t iMbH, VpStatistics* s) {
  StatisticsNeon<true, true, true>(pCur, pRef, iStride, iMbW, iMbH, s);
}

}  // namespace h264enc

#endif
