// NEON forms of the sample-adaptive-offset application: sixteen samples at a time, the edge
// category from two compares per neighbour, the offset from a table lookup and the sum clipped
// by a saturating add of a signed value; the same results as the portable forms.
#include "h264enc/dsp/deblocking.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

inline int8_t Sign(int32_t v) { return static_cast<int8_t>(v > 0 ? 1 : (v < 0 ? -1 : 0)); }
inline uint8_t Clip(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// 2 + sign(c - a) + sign(c - b), per byte.
inline uint8x16_t EdgeIndex(uint8x16_t c, uint8x16_t a, uint8x16_t b) {
  const int8x16_t sa = vsubq_s8(vreinterpretq_s8_u8(vcltq_u8(c, a)), vreinterpretq_s8_u8(vcgtq_u8(c, a)));
  const int8x16_t sb = vsubq_s8(vreinterpretq_s8_u8(vcltq_u8(c, b)), vreinterpretq_s8_u8(vcgtq_u8(c, b)));
  return vreinterpretq_u8_s8(vaddq_s8(vaddq_s8(sa, sb), vdupq_n_s8(2)));
}

inline int8x16_t EdgeTable(const int8_t* pOffsets) {
  int8_t a[16] = {};
  memcpy(a, pOffsets, 5);
  return vld1q_s8(a);
}

}  // namespace

void SaoEdgeRowsNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                     int32_t iRows, const int8_t* pOffsets) {
  const int8x16_t t = EdgeTable(pOffsets);
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* s = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    int32_t x = 1;
    // Whole groups inside columns 1..w-2; the rest one by one, so the last column stays.
    for (; x + 16 <= iWidth - 1; x += 16) {
      const uint8x16_t c = vld1q_u8(s + x);
      const int8x16_t o = vqtbl1q_s8(t, EdgeIndex(c, vld1q_u8(s + x - 1), vld1q_u8(s + x + 1)));
      vst1q_u8(d + x, vsqaddq_u8(c, o));
    }
    for (; x < iWidth - 1; ++x) d[x] = Clip(s[x] + pOffsets[2 + Sign(s[x] - s[x - 1]) + Sign(s[x] - s[x + 1])]);
  }
}

void SaoEdgeColumnsNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride,
                        int32_t iWidth, int32_t iRows, const int8_t* pOffsets) {
  const int8x16_t t = EdgeTable(pOffsets);
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* s = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    int32_t x = 0;
    for (; x + 16 <= iWidth; x += 16) {
      const uint8x16_t c = vld1q_u8(s + x);
      const int8x16_t o = vqtbl1q_s8(t, EdgeIndex(c, vld1q_u8(s + x - iSrcStride), vld1q_u8(s + x + iSrcStride)));
      vst1q_u8(d + x, vsqaddq_u8(c, o));
    }
    for (; x < iWidth; ++x) {
      d[x] = Clip(s[x] + pOffsets[2 + Sign(s[x] - s[x - iSrcStride]) + Sign(s[x] - s[x + iSrcStride])]);
    }
  }
}

void SaoBandNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride, int32_t iWidth,
                 int32_t iRows, const int8_t* pOffsets) {
  int8x16x2_t t;
  t.val[0] = vld1q_s8(pOffsets);
  t.val[1] = vld1q_s8(pOffsets + 16);
  for (int32_t y = 0; y < iRows; ++y) {
    const uint8_t* s = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    int32_t x = 0;
    for (; x + 16 <= iWidth; x += 16) {
      const uint8x16_t c = vld1q_u8(s + x);
      vst1q_u8(d + x, vsqaddq_u8(c, vqtbl2q_s8(t, vshrq_n_u8(c, 3))));
    }
    for (; x < iWidth; ++x) d[x] = Clip(s[x] + pOffsets[s[x] >> 3]);
  }
}

}  // namespace h264enc

#endif  // __aarch64__
