/*
 * Computes SAD and Hadamard costs between a source block and a reference block, copies blocks,
 * replicates picture edges and clears memory with NEON vectors. The SAD path adds row differences
 * into 16-bit lanes and folds them once per block; the cross, multi-candidate and quarter forms
 * are repeated SadNeon calls. The Hadamard path goes from DiffRow through Butterfly passes with a
 * transpose between them to AddAbs, and rounding happens only when the public function folds the
 * 32-bit totals. Nothing is kept between calls. The explicit instantiations at the end fix which
 * block sizes other sources can link to.
 */
#include "h264enc/dsp/pixel_kernels.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

// Absolute differences of one row, widened into 16-bit lanes.
template <int W>
inline uint16x8_t AccumulateRow(uint16x8_t vAcc, const uint8_t* pCur, const uint8_t* pRef) {
  // Each 16-bit lane gains two differences per row here, so 16 rows reach at most 32 x 255 = 8160
  // and cannot overflow.
  if (W == 16) {
    const uint8x16_t a = vld1q_u8(pCur);
    const uint8x16_t b = vld1q_u8(pRef);
    vAcc = vabal_u8(vAcc, vget_low_u8(a), vget_low_u8(b));
    return vabal_u8(vAcc, vget_high_u8(a), vget_high_u8(b));
  }
  if (W == 8) return vabal_u8(vAcc, vld1_u8(pCur), vld1_u8(pRef));
  // Load exactly four bytes: an eight-byte vector load would read past a 4-wide block. memcpy also
  // makes no demand on alignment.
  uint32_t a = 0;
  uint32_t b = 0;
  memcpy(&a, pCur, 4);
  memcpy(&b, pRef, 4);
  const uint8x8_t va = vreinterpret_u8_u32(vdup_n_u32(a));
  const uint8x8_t vb = vreinterpret_u8_u32(vdup_n_u32(b));
  // Both halves hold the same four samples: keep one half.
  return vaddq_u16(vAcc, vcombine_u16(vget_low_u16(vabdl_u8(va, vb)), vdup_n_u16(0)));
}


// Differences of one row of eight samples (or four, the other lanes zero) as signed 16-bit lanes.
template <int W>
inline int16x8_t DiffRow(const uint8_t* pCur, const uint8_t* pRef) {
  // The unsigned subtraction wraps modulo 65536, and reading the result as signed restores the
  // sign: 10 - 20 gives 0xFFF6, which is -10.
  if (W == 8) return vreinterpretq_s16_u16(vsubl_u8(vld1_u8(pCur), vld1_u8(pRef)));
  uint32_t a = 0;
  uint32_t b = 0;
  memcpy(&a, pCur, 4);
  memcpy(&b, pRef, 4);
  // Widening to 64 bits leaves the upper four bytes zero in both operands, so their differences,
  // and every coefficient later derived from them, are zero and add nothing to the cost.
  const uint8x8_t va = vreinterpret_u8_u64(vdup_n_u64(a));
  const uint8x8_t vb = vreinterpret_u8_u64(vdup_n_u64(b));
  return vreinterpretq_s16_u16(vsubl_u8(va, vb));
}

// Replaces (a, b) by (a + b, a - b), e.g. (5, 3) becomes (8, 2). The sum waits in a temporary
// because the difference still needs the old a.
inline void Butterfly(int16x8_t& a, int16x8_t& b) {
  const int16x8_t s = vaddq_s16(a, b);
  b = vsubq_s16(a, b);
  a = s;
}

// Transposes the 4x4 block in each 64-bit half of four rows.
inline void Transpose4x4Halves(int16x8_t& r0, int16x8_t& r1, int16x8_t& r2, int16x8_t& r3) {
  // Two rounds of interleaving: 16-bit pairs first, then 32-bit pairs. For the low half, t0 starts
  // r0[0], r1[0] and t2 starts r2[0], r3[0]; joining them makes the new r0 column 0. t1 and t3
  // carry the odd columns, hence r1 and r3 come from them.
  const int16x8_t t0 = vtrn1q_s16(r0, r1);
  const int16x8_t t1 = vtrn2q_s16(r0, r1);
  const int16x8_t t2 = vtrn1q_s16(r2, r3);
  const int16x8_t t3 = vtrn2q_s16(r2, r3);
  r0 = vreinterpretq_s16_s32(vtrn1q_s32(vreinterpretq_s32_s16(t0), vreinterpretq_s32_s16(t2)));
  r2 = vreinterpretq_s16_s32(vtrn2q_s32(vreinterpretq_s32_s16(t0), vreinterpretq_s32_s16(t2)));
  r1 = vreinterpretq_s16_s32(vtrn1q_s32(vreinterpretq_s32_s16(t1), vreinterpretq_s32_s16(t3)));
  r3 = vreinterpretq_s16_s32(vtrn2q_s32(vreinterpretq_s32_s16(t1), vreinterpretq_s32_s16(t3)));
}

// Adjacent 16-bit magnitudes are added in pairs into four 32-bit lanes, so totals over many blocks
// do not overflow.
inline uint32x4_t AddAbs(uint32x4_t vAcc, int16x8_t v) {
  return vpadalq_u16(vAcc, vreinterpretq_u16_s16(vabsq_s16(v)));
}

// Sum of the absolute 4x4 Hadamard coefficients of the (one or two) 4x4 blocks side by side in
// four rows of W samples. Coefficients stay within 16 bits (16 x 255).
template <int W>
inline uint32x4_t Hadamard4x4Rows(uint32x4_t vAcc, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                                  int32_t iRefStride) {
  int16x8_t r0 = DiffRow<W>(pCur, pRef);
  int16x8_t r1 = DiffRow<W>(pCur + iCurStride, pRef + iRefStride);
  int16x8_t r2 = DiffRow<W>(pCur + 2 * iCurStride, pRef + 2 * iRefStride);
  int16x8_t r3 = DiffRow<W>(pCur + 3 * iCurStride, pRef + 3 * iRefStride);
  // The first two pairs of butterflies transform down the columns. After the transpose the same
  // four calls transform along the rows. Coefficients come out in a permuted order, which is
  // harmless because only the sum of their magnitudes is used.
  Butterfly(r0, r1);
  Butterfly(r2, r3);
  Butterfly(r0, r2);
  Butterfly(r1, r3);
  Transpose4x4Halves(r0, r1, r2, r3);
  Butterfly(r0, r1);
  Butterfly(r2, r3);
  Butterfly(r0, r2);
  Butterfly(r1, r3);
  vAcc = AddAbs(vAcc, r0);
  vAcc = AddAbs(vAcc, r1);
  vAcc = AddAbs(vAcc, r2);
  return AddAbs(vAcc, r3);
}

// Sum of the absolute 8x8 Hadamard coefficients of one 8x8 block (each within 16 bits: 64 x 255).
inline uint32x4_t Hadamard8x8(uint32x4_t vAcc, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                              int32_t iRefStride) {
  int16x8_t r[8];
  for (int i = 0; i < 8; ++i) r[i] = DiffRow<8>(pCur + i * iCurStride, pRef + i * iRefStride);
  // Pass 0 transforms the columns and transposes; pass 1 transforms the former rows. Butterflies
  // at distances 1, 2 and 4 make up one 8-point transform.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 8; i += 2) Butterfly(r[i], r[i + 1]);
    for (int i = 0; i < 8; i += 4) {
      Butterfly(r[i], r[i + 2]);
      Butterfly(r[i + 1], r[i + 3]);
    }
    for (int i = 0; i < 4; ++i) Butterfly(r[i], r[i + 4]);
    // No transpose back is needed, since a sum of magnitudes does not depend on position.
    if (pass == 1) break;
    // Transpose: 4x4 halves first, then swap the off-diagonal 64-bit halves.
    Transpose4x4Halves(r[0], r[1], r[2], r[3]);
    Transpose4x4Halves(r[4], r[5], r[6], r[7]);
    // At this point r[0] holds column 0 of the top-left and top-right quarters, and r[4] the same
    // for the bottom quarters. Pairing the low halves gives column 0 of the whole block, pairing
    // the high halves gives column 4.
    for (int i = 0; i < 4; ++i) {
      const int64x2_t a = vreinterpretq_s64_s16(r[i]);
      const int64x2_t b = vreinterpretq_s64_s16(r[i + 4]);
      r[i] = vreinterpretq_s16_s64(vtrn1q_s64(a, b));
      r[i + 4] = vreinterpretq_s16_s64(vtrn2q_s64(a, b));
    }
  }
  for (int i = 0; i < 8; ++i) vAcc = AddAbs(vAcc, r[i]);
  return vAcc;
}

}  // namespace

// Every 4x4 sum is even, so the rounding of each block's cost is the halving of the total.
template <int W, int H>
int32_t SatdNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  uint32x4_t vAcc = vdupq_n_u32(0);
  for (int y = 0; y < H; y += 4) {
    // Each step covers two 4x4 blocks side by side; with W equal to 4 the loop runs once and takes
    // the single-block branch.
    for (int x = 0; x < W; x += 8) {
      if (W == 4) {
        vAcc = Hadamard4x4Rows<4>(vAcc, pCur + y * iCurStride, iCurStride, pRef + y * iRefStride, iRefStride);
      } else {
        vAcc = Hadamard4x4Rows<8>(vAcc, pCur + y * iCurStride + x, iCurStride, pRef + y * iRefStride + x,
                                  iRefStride);
      }
    }
  }
  // A constant difference of 1 over a 4x4 block leaves one coefficient of 16, so the cost is (16 +
  // 1) >> 1 = 8.
  return static_cast<int32_t>((vaddvq_u32(vAcc) + 1) >> 1);
}

// The NEON 4x4 cost already takes a block in two registers: one prediction at a time.
void Satd4x4ManyNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t (*pPreds)[16], int32_t n,
                     int32_t* pCosts) {
  // Predictions are packed 4x4 blocks, hence the stride of 4. At most nine costs are written, and
  // none when n is zero or negative.
  for (int32_t m = 0; m < n && m < 9; ++m) pCosts[m] = SatdNeon<4, 4>(pCur, iCurStride, pPreds[m], 4);
}

int32_t Sa8d16x16Neon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  uint32x4_t vAcc = vdupq_n_u32(0);
  for (int y = 0; y < 16; y += 8) {
    for (int x = 0; x < 16; x += 8) {
      vAcc = Hadamard8x8(vAcc, pCur + y * iCurStride + x, iCurStride, pRef + y * iRefStride + x, iRefStride);
    }
  }
  // The four 8x8 sums are added before the single rounding; rounding each one separately could
  // change the result. With a constant difference of 1 each block gives 64, so the cost is (256 +
  // 2) >> 2 = 64.
  return static_cast<int32_t>((vaddvq_u32(vAcc) + 2) >> 2);
}

template <int W, int H>
int32_t SadNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride) {
  uint16x8_t vAcc = vdupq_n_u16(0);
  for (int y = 0; y < H; ++y) {
    vAcc = AccumulateRow<W>(vAcc, pCur, pRef);
    pCur += iCurStride;
    pRef += iRefStride;
  }
  // The fold widens to 32 bits, as the sum over all lanes may exceed what one lane holds.
  return static_cast<int32_t>(vaddlvq_u16(vAcc));
}

// Results are in the order up, down, left, right. The reference must be readable one row above and
// below the block and one sample to either side.
template <int W, int H>
void SadCrossNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride,
                  int32_t* pResults) {
  pResults[0] = SadNeon<W, H>(pCur, iCurStride, pRef - iRefStride, iRefStride);
  pResults[1] = SadNeon<W, H>(pCur, iCurStride, pRef + iRefStride, iRefStride);
  pResults[2] = SadNeon<W, H>(pCur, iCurStride, pRef - 1, iRefStride);
  pResults[3] = SadNeon<W, H>(pCur, iCurStride, pRef + 1, iRefStride);
}

// The source stride is fixed at 16, while all candidates share one reference stride, narrowed here
// to the 32-bit type SadNeon takes.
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

// Quarters are numbered in raster order: bit 0 of q picks the column and bit 1 the row, so q = 2
// starts at x = 0, y = 8.
void SadQuarters16x16Neon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                          int32_t iRefStride, int32_t* pResults) {
  for (int q = 0; q < 4; ++q) {
    const int32_t x = 8 * (q & 1);
    const int32_t y = 8 * (q >> 1);
    pResults[q] = SadNeon<8, 8>(pCur + y * iCurStride + x, iCurStride, pRef + y * iRefStride + x,
                                iRefStride);
  }
}

// Any width other than 16 copies eight bytes per row, so only widths 16 and 8 may be instantiated.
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

// iMargin must be a multiple of 16, because the side loop stores whole vectors: a margin of 24
// would overwrite eight picture samples on the left. The plane needs iMargin writable samples on
// each side and iMargin rows above and below, with a stride of at least iWidth + 2 * iMargin. A
// null plane or an empty size does nothing.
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
  // The side margins must be filled before this point: the rows copied below include them, which
  // is how the corners receive the corner samples.
  const int32_t iRowBytes = iWidth + 2 * iMargin;
  const uint8_t* pFirst = pPlane - iMargin;
  const uint8_t* pLast = pPlane + static_cast<intptr_t>(iHeight - 1) * iStride - iMargin;
  for (int32_t k = 1; k <= iMargin; ++k) {
    uint8_t* pTop = pPlane - static_cast<intptr_t>(k) * iStride - iMargin;
    uint8_t* pBottom = pPlane + static_cast<intptr_t>(iHeight - 1 + k) * iStride - iMargin;
    int32_t x = 0;
    // Widths need not be multiples of 16. A chroma width of 90 gives rows of 90 + 32 = 122 bytes:
    // seven 16-byte steps, one 8-byte step and two single bytes, so nothing is written past the
    // margin.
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

// The size is exact only for counts of 24, 32 and multiples of 64. Other counts round up, e.g. 100
// clears 128 bytes, so the buffer must have room for the rounded size.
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

// The template bodies live in this source, so a size used elsewhere must be instantiated here or
// linking fails. Widths are limited to the 16, 8 and 4 that AccumulateRow handles.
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
template int32_t SatdNeon<16, 16>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template int32_t SatdNeon<16, 8>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template int32_t SatdNeon<8, 16>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template int32_t SatdNeon<8, 8>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template int32_t SatdNeon<4, 4>(const uint8_t*, int32_t, const uint8_t*, int32_t);
template void CopyBlockNeon<16, 16>(uint8_t*, int32_t, const uint8_t*, int32_t);
template void CopyBlockNeon<8, 8>(uint8_t*, int32_t, const uint8_t*, int32_t);
template void CopyBlockNeon<16, 8>(uint8_t*, int32_t, const uint8_t*, int32_t);
template void CopyBlockNeon<8, 16>(uint8_t*, int32_t, const uint8_t*, int32_t);

}  // namespace h264enc
#endif
