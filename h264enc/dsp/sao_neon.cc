// NEON forms of the sample-adaptive-offset application: sixteen samples at a time, the edge
// category from two compares per neighbour, the offset from a table lookup and the sum clipped
// by a saturating add of a signed value; the same results as the portable forms. The edge
// statistics use the same categories and give the portable totals.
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

namespace {

// Per category: 16-bit sums of the differences and 8-bit counts of 16 rows of at most four
// groups, i.e. at most 128 differences of -255..255 per sum lane and 64 per count lane.
struct EdgeTotals {
  int16x8_t aSum[5];
  uint8x16_t aCount[5];
};
constexpr int32_t kFoldRows = 16;
constexpr int32_t kStripWidth = 64;

// Sixteen samples; lanes set in vSkip count nowhere.
inline void AddEdgeGroup(const uint8_t* r, const int16_t* d, intptr_t iNb, uint8x16_t vSkip, EdgeTotals* t) {
  const uint8x16_t c = vld1q_u8(r);
  const uint8x16_t k = vorrq_u8(EdgeIndex(c, vld1q_u8(r - iNb), vld1q_u8(r + iNb)), vSkip);
  const int16x8_t d0 = vld1q_s16(d);
  const int16x8_t d1 = vld1q_s16(d + 8);
  for (int32_t i = 0; i < 5; ++i) {
    const uint8x16_t m = vceqq_u8(k, vdupq_n_u8(static_cast<uint8_t>(i)));
    const int8x16_t ms = vreinterpretq_s8_u8(m);
    t->aCount[i] = vsubq_u8(t->aCount[i], m);
    t->aSum[i] = vaddq_s16(t->aSum[i], vandq_s16(d0, vmovl_s8(vget_low_s8(ms))));
    t->aSum[i] = vaddq_s16(t->aSum[i], vandq_s16(d1, vmovl_high_s8(ms)));
  }
}

// Neighbours at -iNb and +iNb samples: 1 along rows, the stride along columns.
void EdgeStats(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride, int32_t iWidth,
               int32_t iRows, intptr_t iNb, int32_t* pSum, int32_t* pCount) {
  if (iWidth > kStripWidth) {
    // Strips of a unit's width keep the partial sums in range.
    for (int32_t x = 0; x < iWidth; x += kStripWidth) {
      EdgeStats(pRec + x, iRecStride, pDiff + x, iDiffStride, iWidth - x < kStripWidth ? iWidth - x : kStripWidth,
                iRows, iNb, pSum, pCount);
    }
    return;
  }
  if (iWidth < 16) {
    for (int32_t y = 0; y < iRows; ++y) {
      const uint8_t* r = pRec + static_cast<intptr_t>(y) * iRecStride;
      const int16_t* d = pDiff + static_cast<intptr_t>(y) * iDiffStride;
      for (int32_t x = 0; x < iWidth; ++x) {
        const int32_t k = 2 + Sign(r[x] - r[x - iNb]) + Sign(r[x] - r[x + iNb]);
        pSum[k] += d[x];
        ++pCount[k];
      }
    }
    return;
  }
  // A width that is not a multiple of 16 ends with a group that overlaps the one before; its
  // lanes already counted are skipped, so nothing is read outside the row.
  const int32_t iWhole = iWidth & ~15;
  static const uint8_t kLanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8x16_t vTailSkip = vcltq_u8(vld1q_u8(kLanes), vdupq_n_u8(static_cast<uint8_t>(iWhole - (iWidth - 16))));
  const uint8x16_t vNone = vdupq_n_u8(0);
  for (int32_t y0 = 0; y0 < iRows; y0 += kFoldRows) {
    EdgeTotals t;
    for (int32_t i = 0; i < 5; ++i) {
      t.aSum[i] = vdupq_n_s16(0);
      t.aCount[i] = vdupq_n_u8(0);
    }
    const int32_t y1 = iRows - y0 < kFoldRows ? iRows : y0 + kFoldRows;
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* r = pRec + static_cast<intptr_t>(y) * iRecStride;
      const int16_t* d = pDiff + static_cast<intptr_t>(y) * iDiffStride;
      for (int32_t x = 0; x < iWhole; x += 16) AddEdgeGroup(r + x, d + x, iNb, vNone, &t);
      if (iWhole < iWidth) AddEdgeGroup(r + iWidth - 16, d + iWidth - 16, iNb, vTailSkip, &t);
    }
    for (int32_t i = 0; i < 5; ++i) {
      pSum[i] += vaddlvq_s16(t.aSum[i]);
      pCount[i] += vaddlvq_u8(t.aCount[i]);
    }
  }
}

}  // namespace

void SaoStatsEdgeRowsNeon(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                          int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount) {
  EdgeStats(pRec, iRecStride, pDiff, iDiffStride, iWidth, iRows, 1, pSum, pCount);
}

void SaoStatsEdgeColumnsNeon(const uint8_t* pRec, int32_t iRecStride, const int16_t* pDiff, int32_t iDiffStride,
                             int32_t iWidth, int32_t iRows, int32_t* pSum, int32_t* pCount) {
  EdgeStats(pRec, iRecStride, pDiff, iDiffStride, iWidth, iRows, iRecStride, pSum, pCount);
}

}  // namespace h264enc

#endif  // __aarch64__
