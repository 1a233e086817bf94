#include "h264enc/dsp/pixel_kernels.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

// Absolute differences of one row, widened into 16-bit lanes.
template <int W>
inline uint16x8_t AccumulateRow(uint16x8_t vAcc, const uint8_t* pCur, const uint8_t* pRef) {
  if (W == 16) {
    const uint8x16_t a = vld1q_u8(pCur);
    const uint8x16_t b = vld1q_u8(pRef);
    vAcc = vabal_u8(vAcc, vget_low_u8(a), vget_low_u8(b));
    return vabal_u8(vAcc, vget_high_u8(a), vget_high_u8(b));
  }
  if (W == 8) return vabal_u8(vAcc, vld1_u8(pCur), vld1_u8(pRef));
  uint32_t a = 0;
  uint32_t b = 0;
  memcpy(&a, pCur, 4);
  memcpy(&b, pRef, 4);
  const uint8x8_t va = vreinterpret_u8_u32(vdup_n_u32(a));
  const uint8x8_t vb = vreinterpret_u8_u32(vdup_n_u32(b));
  // Both halves hold the same four samples: keep one half.
  return vaddq_u16(vAcc, vcombine_u16(vget_low_u16(vabdl_u8(va, vb)), vdup_n_u16(0)));
}

}  // namespace

template <int W, int H>
int32_t SadNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  uint16x8_t vAcc = vdupq_n_u16(0);
  for (int y = 0; y < H; ++y) {
    vAcc = AccumulateRow<W>(vAcc, pCur, pRef);
    pCur += iCurStride;
    pRef += iRefStride;
  }
  return static_cast<int32_t>(vaddlvq_u16(vAcc));
}

template <int W, int H>
void SadCrossNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride,
                  int32_t* pResults) {
  pResults[0] = SadNeon<W, H>(pCur, iCurStride, pRef - iRefStride, iRefStride);
  pResults[1] = SadNeon<W, H>(pCur, iCurStride, pRef + iRefStride, iRefStride);
  pResults[2] = SadNeon<W, H>(pCur, iCurStride, pRef - 1, iRefStride);
  pResults[3] = SadNeon<W, H>(pCur, iCurStride, pRef + 1, iRefStride);
}

template <int W, int H>
void SadX3Neon(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1,
               const uint8_t* pRef2, int64_t iRefStride, int32_t* pResults) {
  const int32_t s = static_cast<int32_t>(iRefStride);
  pResults[0] = SadNeon<W, H>(pCur, 16, pRef0, s);
  pResults[1] = SadNeon<W, H>(pCur, 16, pRef1, s);
  pResults[2] = SadNeon<W, H>(pCur, 16, pRef2, s);
}

template <int W, int H>
void SadX4Neon(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1,
               const uint8_t* pRef2, const uint8_t* pRef3, int64_t iRefStride, int32_t* pResults) {
  SadX3Neon<W, H>(pCur, pRef0, pRef1, pRef2, iRefStride, pResults);
  pResults[3] = SadNeon<W, H>(pCur, 16, pRef3, static_cast<int32_t>(iRefStride));
}

void SadQuarters16x16Neon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                          int32_t iRefStride, int32_t* pResults) {
  for (int q = 0; q < 4; ++q) {
    const int32_t x = 8 * (q & 1);
    const int32_t y = 8 * (q >> 1);
    pResults[q] = SadNeon<8, 8>(pCur + y * iCurStride + x, iCurStride, pRef + y * iRefStride + x,
                                iRefStride);
  }
}

template <int W, int H>
void CopyBlockNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride) {
  for (int y = 0; y < H; ++y) {
    if (W == 16) {
      vst1q_u8(pDst, vld1q_u8(pSrc));
    } else {
      vst1_u8(pDst, vld1_u8(pSrc));
    }
    pDst += iDstStride;
    pSrc += iSrcStride;
  }
}

void Copy16x16Neon64(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride) {
  for (int y = 0; y < 16; ++y) {
    vst1q_u64(reinterpret_cast<uint64_t*>(pDst), vld1q_u64(reinterpret_cast<const uint64_t*>(pSrc)));
    pDst += iDstStride;
    pSrc += iSrcStride;
  }
}

namespace {

void ExpandBorderNeon(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight,
                      int32_t iMargin) {
  if (pPlane == nullptr || iWidth <= 0 || iHeight <= 0) return;
  for (int32_t y = 0; y < iHeight; ++y) {
    uint8_t* pRow = pPlane + static_cast<intptr_t>(y) * iStride;
    const uint8x16_t vLeft = vdupq_n_u8(pRow[0]);
    const uint8x16_t vRight = vdupq_n_u8(pRow[iWidth - 1]);
    for (int32_t k = 0; k < iMargin; k += 16) {
      vst1q_u8(pRow - iMargin + k, vLeft);
      vst1q_u8(pRow + iWidth + k, vRight);
    }
  }
  const int32_t iRowBytes = iWidth + 2 * iMargin;
  const uint8_t* pFirst = pPlane - iMargin;
  const uint8_t* pLast = pPlane + static_cast<intptr_t>(iHeight - 1) * iStride - iMargin;
  for (int32_t k = 1; k <= iMargin; ++k) {
    uint8_t* pTop = pPlane - static_cast<intptr_t>(k) * iStride - iMargin;
    uint8_t* pBottom = pPlane + static_cast<intptr_t>(iHeight - 1 + k) * iStride - iMargin;
    int32_t x = 0;
    for (; x + 16 <= iRowBytes; x += 16) {
      vst1q_u8(pTop + x, vld1q_u8(pFirst + x));
      vst1q_u8(pBottom + x, vld1q_u8(pLast + x));
    }
    for (; x + 8 <= iRowBytes; x += 8) {
      vst1_u8(pTop + x, vld1_u8(pFirst + x));
      vst1_u8(pBottom + x, vld1_u8(pLast + x));
    }
    for (; x < iRowBytes; ++x) {
      pTop[x] = pFirst[x];
      pBottom[x] = pLast[x];
    }
  }
}

}  // namespace

void ExpandLumaBorderNeon(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight) {
  ExpandBorderNeon(pPlane, iStride, iWidth, iHeight, 32);
}

void ExpandChromaBorderNeon(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight) {
  ExpandBorderNeon(pPlane, iStride, iWidth, iHeight, 16);
}

void ZeroBytesNeon(void* pDst, int32_t iCount) {
  uint8_t* p = static_cast<uint8_t*>(pDst);
  const uint8x16_t vZero = vdupq_n_u8(0);
  if (iCount == 32) {
    vst1q_u8(p, vZero);
    vst1q_u8(p + 16, vZero);
  } else if (iCount < 32) {
    vst1q_u8(p, vZero);
    vst1_u8(p + 16, vget_low_u8(vZero));
  } else {
    for (int32_t i = 0; i < iCount; i += 64) {
      vst1q_u8(p + i, vZero);
      vst1q_u8(p + i + 16, vZero);
      vst1q_u8(p + i + 32, vZero);
      vst1q_u8(p + i + 48, vZero);
    }
  }
}

#define H264ENC_NEON_SAD(W, H)                                                                   \
  template int32_t SadNeon<W, H>(const uint8_t*, int32_t, const uint8_t*, int32_t);              \
  template void SadCrossNeon<W, H>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t*);  \
  template void SadX3Neon<W, H>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,  \
                                int64_t, int32_t*);                                              \
  template void SadX4Neon<W, H>(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,  \
                                const uint8_t*, int64_t, int32_t*);
H264ENC_NEON_SAD(16, 16)
H264ENC_NEON_SAD(16, 8)
H264ENC_NEON_SAD(8, 16)
H264ENC_NEON_SAD(8, 8)
H264ENC_NEON_SAD(4, 4)
H264ENC_NEON_SAD(8, 4)
H264ENC_NEON_SAD(4, 8)
#undef H264ENC_NEON_SAD
template void CopyBlockNeon<16, 16>(uint8_t*, int32_t, const uint8_t*, int32_t);
template void CopyBlockNeon<8, 8>(uint8_t*, int32_t, const uint8_t*, int32_t);
template void CopyBlockNeon<16, 8>(uint8_t*, int32_t, const uint8_t*, int32_t);
template void CopyBlockNeon<8, 16>(uint8_t*, int32_t, const uint8_t*, int32_t);

}  // namespace h264enc
#endif
