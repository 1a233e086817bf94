// NEON forms of the block-feature kernels: the same sums, counts, first locations and location
// lists as the portable ones.
#include "h264enc/analysis/screen_features.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

// Sums of eight consecutive column sums, starting at each lane of a (the columns of a, then b).
// Every term is below 16 * 255, so the eight-term sums fit 16 bits.
inline uint16x8_t Window8(uint16x8_t a, uint16x8_t b) {
  uint16x8_t s = vaddq_u16(a, vextq_u16(a, b, 1));
  s = vaddq_u16(s, vextq_u16(a, b, 2));
  s = vaddq_u16(s, vextq_u16(a, b, 3));
  s = vaddq_u16(s, vextq_u16(a, b, 4));
  s = vaddq_u16(s, vextq_u16(a, b, 5));
  s = vaddq_u16(s, vextq_u16(a, b, 6));
  return vaddq_u16(s, vextq_u16(a, b, 7));
}

// Column sums of L columns (L = 24 or 32, in L / 8 vectors) over one row, added or taken away.
template <int L>
inline void AddRow(uint16x8_t c[L / 8], const uint8_t* p) {
  const uint8x16_t a = vld1q_u8(p);
  c[0] = vaddw_u8(c[0], vget_low_u8(a));
  c[1] = vaddw_u8(c[1], vget_high_u8(a));
  if (L == 32) {
    const uint8x16_t b = vld1q_u8(p + 16);
    c[2] = vaddw_u8(c[2], vget_low_u8(b));
    c[3] = vaddw_u8(c[3], vget_high_u8(b));
  } else {
    c[2] = vaddw_u8(c[2], vld1_u8(p + 16));
  }
}
template <int L>
inline void SubRow(uint16x8_t c[L / 8], const uint8_t* p) {
  const uint8x16_t a = vld1q_u8(p);
  c[0] = vsubw_u8(c[0], vget_low_u8(a));
  c[1] = vsubw_u8(c[1], vget_high_u8(a));
  if (L == 32) {
    const uint8x16_t b = vld1q_u8(p + 16);
    c[2] = vsubw_u8(c[2], vget_low_u8(b));
    c[3] = vsubw_u8(c[3], vget_high_u8(b));
  } else {
    c[2] = vsubw_u8(c[2], vld1_u8(p + 16));
  }
}

inline void CountSixteen(uint32_t* pCounts, const uint16_t* pFeatures) {
  for (int32_t i = 0; i < 16; ++i) ++pCounts[pFeatures[i]];
}

// Sixteen positions a step: their N x N sums from column sums over L = 24 (N = 8) or 32 (N = 16)
// columns, kept down the strip by adding the row that enters and taking away the one that
// leaves. A strip reads columns up to its start + L - 1, which must stay within the
// width + N - 1 columns the positions cover; the positions left over take the portable path.
template <int N>
void FrameFeaturesNeon(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                       uint16_t* pFeatures, uint32_t* pCounts) {
  constexpr int32_t L = N == 8 ? 24 : 32;
  int32_t x0 = 0;
  for (; x0 + L - N + 1 <= iWidth; x0 += 16) {
    uint16x8_t c[L / 8];
    for (uint16x8_t& v : c) v = vdupq_n_u16(0);
    const uint8_t* pTop = pPlane + x0;
    for (int32_t r = 0; r < N; ++r) AddRow<L>(c, pTop + static_cast<intptr_t>(r) * iStride);
    for (int32_t y = 0; y < iHeight; ++y) {
      uint16x8_t lo, hi;
      if (N == 8) {
        lo = Window8(c[0], c[1]);
        hi = Window8(c[1], c[2]);
      } else {
        const uint16x8_t w1 = Window8(c[1], c[2]);
        lo = vaddq_u16(Window8(c[0], c[1]), w1);
        hi = vaddq_u16(w1, Window8(c[2], c[L / 8 - 1]));
      }
      uint16_t* pOut = pFeatures + static_cast<intptr_t>(y) * iWidth + x0;
      vst1q_u16(pOut, lo);
      vst1q_u16(pOut + 8, hi);
      CountSixteen(pCounts, pOut);
      if (y + 1 < iHeight) {
        const uint8_t* pRow = pTop + static_cast<intptr_t>(y) * iStride;
        SubRow<L>(c, pRow);
        AddRow<L>(c, pRow + static_cast<intptr_t>(N) * iStride);
      }
    }
  }
  if (x0 >= iWidth) return;
  // The remaining columns of positions: the portable sliding sum of each row.
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* pRow = pPlane + static_cast<intptr_t>(y) * iStride;
    int32_t v = 0;
    for (int32_t r = 0; r < N; ++r) {
      for (int32_t i = 0; i < N; ++i) v += pRow[static_cast<intptr_t>(r) * iStride + x0 + i];
    }
    for (int32_t x = x0; x < iWidth; ++x) {
      if (x > x0) {
        for (int32_t r = 0; r < N; ++r) {
          const uint8_t* p = pRow + static_cast<intptr_t>(r) * iStride;
          v += p[x + N - 1] - p[x - 1];
        }
      }
      pFeatures[static_cast<intptr_t>(y) * iWidth + x] = static_cast<uint16_t>(v);
      ++pCounts[v];
    }
  }
}

}  // namespace

int32_t SumOf8x8BlockNeon(const uint8_t* pBlock, int32_t iStride) {
  uint16x8_t s = vdupq_n_u16(0);
  for (int32_t y = 0; y < 8; ++y, pBlock += iStride) s = vaddw_u8(s, vld1_u8(pBlock));
  return static_cast<int32_t>(vaddlvq_u16(s));
}

int32_t SumOf16x16BlockNeon(const uint8_t* pBlock, int32_t iStride) {
  uint16x8_t s = vdupq_n_u16(0);
  for (int32_t y = 0; y < 16; ++y, pBlock += iStride) s = vpadalq_u8(s, vld1q_u8(pBlock));
  return static_cast<int32_t>(vaddlvq_u16(s));
}

void FrameFeatures8x8Neon(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                          uint16_t* pFeatures, uint32_t* pCounts) {
  FrameFeaturesNeon<8>(pPlane, iWidth, iHeight, iStride, pFeatures, pCounts);
}

void FrameFeatures16x16Neon(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                            uint16_t* pFeatures, uint32_t* pCounts) {
  FrameFeaturesNeon<16>(pPlane, iWidth, iHeight, iStride, pFeatures, pCounts);
}

// Four values a step: the running start plus the exclusive prefix sums of their counts, as
// byte offsets (two uint16 per location) added to the buffer's address.
void InitFeatureHashNeon(const uint32_t* pCounts, uint16_t* pLocations, int32_t iListSize,
                         uint16_t** ppFirstLocation, uint16_t** ppWriteCursor) {
  uint64_t uiBase = reinterpret_cast<uintptr_t>(pLocations);
  const uint32x4_t vZero = vdupq_n_u32(0);
  int32_t v = 0;
  for (; v + 4 <= iListSize; v += 4) {
    const uint32x4_t n = vld1q_u32(pCounts + v);
    // Exclusive prefix: 0, n0, n0 + n1, n0 + n1 + n2.
    uint32x4_t e = vextq_u32(vZero, n, 3);
    e = vaddq_u32(e, vextq_u32(vZero, e, 3));
    e = vaddq_u32(e, vextq_u32(vZero, e, 2));
    const uint64x2_t vBase = vdupq_n_u64(uiBase);
    const uint64x2_t p01 = vaddq_u64(vBase, vshll_n_u32(vget_low_u32(e), 2));
    const uint64x2_t p23 = vaddq_u64(vBase, vshll_n_u32(vget_high_u32(e), 2));
    uint64_t a[4];
    vst1q_u64(a, p01);
    vst1q_u64(a + 2, p23);
    memcpy(ppFirstLocation + v, a, sizeof(a));
    memcpy(ppWriteCursor + v, a, sizeof(a));
    uiBase += 4 * (static_cast<uint64_t>(vgetq_lane_u32(e, 3)) + vgetq_lane_u32(n, 3));
  }
  uint16_t* p = reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(uiBase));
  for (; v < iListSize; ++v) {
    ppFirstLocation[v] = ppWriteCursor[v] = p;
    p += 2 * pCounts[v];
  }
}

// Eight positions a step: their (x * 4, y * 4) pairs made at once, then each appended at its
// value's cursor in raster order.
void FillFeatureLocationsNeon(const uint16_t* pFeatures, int32_t iWidth, int32_t iHeight,
                              uint16_t** ppWriteCursor) {
  static const uint16_t kSteps[8] = {0, 4, 8, 12, 16, 20, 24, 28};
  const uint16x8_t vSteps = vld1q_u16(kSteps);
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint16_t* pRow = pFeatures + static_cast<intptr_t>(y) * iWidth;
    const uint16x8_t vY = vdupq_n_u16(static_cast<uint16_t>(y * 4));
    int32_t x = 0;
    for (; x + 8 <= iWidth; x += 8) {
      const uint16x8_t vX = vaddq_u16(vdupq_n_u16(static_cast<uint16_t>(x * 4)), vSteps);
      const uint16x8x2_t z = vzipq_u16(vX, vY);
      uint32_t a[8];
      vst1q_u32(a, vreinterpretq_u32_u16(z.val[0]));
      vst1q_u32(a + 4, vreinterpretq_u32_u16(z.val[1]));
      for (int32_t i = 0; i < 8; ++i) {
        uint16_t*& pCursor = ppWriteCursor[pRow[x + i]];
        memcpy(pCursor, &a[i], 4);
        pCursor += 2;
      }
    }
    for (; x < iWidth; ++x) {
      uint16_t*& pCursor = ppWriteCursor[pRow[x]];
      *pCursor++ = static_cast<uint16_t>(x * 4);
      *pCursor++ = static_cast<uint16_t>(y * 4);
    }
  }
}

}  // namespace h264enc

#endif  // __aarch64__
