/*
 * The residual arithmetic of the encoder in AArch64 vector form: source minus prediction goes
 * through a forward transform to coefficients, quantisation turns them into levels in place, and
 * dequantisation followed by an inverse transform adds them back to the prediction as clipped
 * pixels. Small inline butterflies and transposes do the work on whole vectors, and the exported
 * functions wrap them with loads, stores and block offsets. Scans, last-index searches, counts and
 * a cost estimate read the levels in between. Nothing is kept between calls except constant
 * tables, so the order is set by the buffers alone: coefficients must be quantised before they are
 * scanned or dequantised, and dequantised before an inverse transform. Single 4x4 blocks travel in
 * row order, while four-block groups and 8x8 blocks travel in column order, so the two families
 * must not be mixed.
 */
#include "h264enc/dsp/transform_quant.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

// level = sign(x) * (((|x| + f) * m) >> 16) in 32-bit products, as the portable form.
inline int16x8_t Quant8(int16x8_t x, uint16x8_t f, uint16x8_t m) {
  // The absolute value is read as unsigned, so -32768 becomes 32768 instead of staying negative.
  const uint16x8_t a = vreinterpretq_u16_s16(vabsq_s16(x));
  // The sum is widened before the multiply because |x| + f can exceed 16 bits.
  const uint32x4_t lo = vmulq_u32(vaddl_u16(vget_low_u16(a), vget_low_u16(f)), vmovl_u16(vget_low_u16(m)));
  const uint32x4_t hi = vmulq_u32(vaddl_u16(vget_high_u16(a), vget_high_u16(f)), vmovl_u16(vget_high_u16(m)));
  const int16x8_t l = vreinterpretq_s16_u16(vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)));
  // The sign is put back after the shift, so rounding is symmetric about zero. With x = -100, f =
  // 28 and m = 8192, 128 * 8192 = 1048576, which shifts down to 16 and gives -16; x = 100 gives
  // 16.
  return vbslq_s16(vcltzq_s16(x), vnegq_s16(l), l);
}

// The four-lane counterpart of Quant8, with the same arithmetic; the chroma DC path uses it for
// its four values.
inline int16x4_t Quant4(int16x4_t x, uint16x4_t f, uint16x4_t m) {
  const uint16x4_t a = vreinterpret_u16_s16(vabs_s16(x));
  const int16x4_t l = vreinterpret_s16_u16(vshrn_n_u32(vmulq_u32(vaddl_u16(a, f), vmovl_u16(m)), 16));
  return vbsl_s16(vcltz_s16(x), vneg_s16(l), l);
}

// Largest |level| of eight, as 16 bits.
inline uint16_t MaxAbs8(int16x8_t a, int16x8_t b) {
  // The maximum runs over both vectors, so one call covers the sixteen levels of a 4x4 block. The
  // comparison is unsigned, which keeps |-32768| as the largest value.
  return vmaxvq_u16(vmaxq_u16(vreinterpretq_u16_s16(vabsq_s16(a)), vreinterpretq_u16_s16(vabsq_s16(b))));
}

// Transposes in place in two steps: 16-bit interleaving pairs a with b and c with d, then 32-bit
// interleaving joins the pairs. Lane i of the four inputs ends up as vector i.
inline void Transpose4x4(int16x4_t& a, int16x4_t& b, int16x4_t& c, int16x4_t& d) {
  const int16x4x2_t t0 = vtrn_s16(a, b);
  const int16x4x2_t t1 = vtrn_s16(c, d);
  const int32x2x2_t u0 = vtrn_s32(vreinterpret_s32_s16(t0.val[0]), vreinterpret_s32_s16(t1.val[0]));
  const int32x2x2_t u1 = vtrn_s32(vreinterpret_s32_s16(t0.val[1]), vreinterpret_s32_s16(t1.val[1]));
  a = vreinterpret_s16_s32(u0.val[0]);
  b = vreinterpret_s16_s32(u1.val[0]);
  c = vreinterpret_s16_s32(u0.val[1]);
  d = vreinterpret_s16_s32(u1.val[1]);
}

// The same transpose for 32-bit lanes. After the interleave, the low halves hold source lanes 0
// and 1 and the high halves lanes 2 and 3, so a and b are built from low halves and c and d from
// high ones.
inline void Transpose4x4(int32x4_t& a, int32x4_t& b, int32x4_t& c, int32x4_t& d) {
  const int32x4x2_t t0 = vtrnq_s32(a, b);
  const int32x4x2_t t1 = vtrnq_s32(c, d);
  a = vcombine_s32(vget_low_s32(t0.val[0]), vget_low_s32(t1.val[0]));
  b = vcombine_s32(vget_low_s32(t0.val[1]), vget_low_s32(t1.val[1]));
  c = vcombine_s32(vget_high_s32(t0.val[0]), vget_high_s32(t1.val[0]));
  d = vcombine_s32(vget_high_s32(t0.val[1]), vget_high_s32(t1.val[1]));
}

// Three rounds of pairing, at 16, 32 and 64 bits. After the second, u0 holds source lanes 0, 4 and
// 2, 6 and u1 holds 1, 5 and 3, 7, each for rows 0 to 3; u2 and u3 hold the same for rows 4 to 7.
inline void Transpose8x8(int16x8_t r[8]) {
  const int16x8x2_t t0 = vtrnq_s16(r[0], r[1]);
  const int16x8x2_t t1 = vtrnq_s16(r[2], r[3]);
  const int16x8x2_t t2 = vtrnq_s16(r[4], r[5]);
  const int16x8x2_t t3 = vtrnq_s16(r[6], r[7]);
  const int32x4x2_t u0 = vtrnq_s32(vreinterpretq_s32_s16(t0.val[0]), vreinterpretq_s32_s16(t1.val[0]));
  const int32x4x2_t u1 = vtrnq_s32(vreinterpretq_s32_s16(t0.val[1]), vreinterpretq_s32_s16(t1.val[1]));
  const int32x4x2_t u2 = vtrnq_s32(vreinterpretq_s32_s16(t2.val[0]), vreinterpretq_s32_s16(t3.val[0]));
  const int32x4x2_t u3 = vtrnq_s32(vreinterpretq_s32_s16(t2.val[1]), vreinterpretq_s32_s16(t3.val[1]));
  auto Join = [](int32x4_t lo, int32x4_t hi, bool bHigh) {
    return vreinterpretq_s16_s32(bHigh ? vcombine_s32(vget_high_s32(lo), vget_high_s32(hi))
                                       : vcombine_s32(vget_low_s32(lo), vget_low_s32(hi)));
  };
  // Low halves give output rows 0 to 3 and high halves rows 4 to 7, which is why each pair of
  // sources appears twice.
  r[0] = Join(u0.val[0], u2.val[0], false);
  r[1] = Join(u1.val[0], u3.val[0], false);
  r[2] = Join(u0.val[1], u2.val[1], false);
  r[3] = Join(u1.val[1], u3.val[1], false);
  r[4] = Join(u0.val[0], u2.val[0], true);
  r[5] = Join(u1.val[0], u3.val[0], true);
  r[6] = Join(u0.val[1], u2.val[1], true);
  r[7] = Join(u1.val[1], u3.val[1], true);
}

// The forward 4x4 butterfly across four vectors. The forward 4x4 transform has no rounding,
// so the pass order does not change its values.
inline void Forward4(int16x4_t& x0, int16x4_t& x1, int16x4_t& x2, int16x4_t& x3) {
  // Sixteen bits are enough here: an output is at most 6 times the largest input, so residuals
  // within 255 reach at most 36 * 255 = 9180 after both passes.
  const int16x4_t s03 = vadd_s16(x0, x3), d03 = vsub_s16(x0, x3);
  const int16x4_t s12 = vadd_s16(x1, x2), d12 = vsub_s16(x1, x2);
  x0 = vadd_s16(s03, s12);
  x1 = vadd_s16(vshl_n_s16(d03, 1), d12);
  x2 = vsub_s16(s03, s12);
  x3 = vsub_s16(d03, vshl_n_s16(d12, 1));
}

// Loads exactly four bytes from each side, so nothing past the block is read. The unsigned
// subtraction wraps, and reading the result as signed restores the difference: 3 - 5 gives 65534,
// which is -2.
inline int16x4_t Diff4(const uint8_t* pCur, const uint8_t* pPred) {
  uint32_t a = 0, b = 0;
  memcpy(&a, pCur, 4);
  memcpy(&b, pPred, 4);
  const uint16x8_t d = vsubl_u8(vreinterpret_u8_u32(vdup_n_u32(a)), vreinterpret_u8_u32(vdup_n_u32(b)));
  return vreinterpret_s16_u16(vget_low_u16(d));
}

// One 4x4 block: vectors of the coefficient columns (lane v), i.e. column order.
inline void Fdct4x4Columns(int16x4_t v[4], const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                           int32_t iPredStride) {
  // Each vector starts as one pixel row, so the first butterfly combines rows and transforms
  // vertically. The transpose then lets the same butterfly work horizontally.
  for (int32_t r = 0; r < 4; ++r) v[r] = Diff4(pCur + r * iCurStride, pPred + r * iPredStride);
  Forward4(v[0], v[1], v[2], v[3]);  // along the columns: vector v, lane x
  Transpose4x4(v[0], v[1], v[2], v[3]);
  Forward4(v[0], v[1], v[2], v[3]);  // along the rows: vector u, lane v
}

// One pass of the forward 8x8 transform: sums of mirrored inputs feed the even outputs and
// differences the odd ones. The right shifts discard bits, so unlike Forward4 the order of the
// passes affects the result. The gain per pass is at most 8, so residuals within 255 stay near 64
// * 255 = 16320 and fit 16 bits.
inline void Forward8(int16x8_t x[8]) {
  const int16x8_t a0 = vaddq_s16(x[0], x[7]), a1 = vaddq_s16(x[1], x[6]);
  const int16x8_t a2 = vaddq_s16(x[2], x[5]), a3 = vaddq_s16(x[3], x[4]);
  const int16x8_t a4 = vsubq_s16(x[0], x[7]), a5 = vsubq_s16(x[1], x[6]);
  const int16x8_t a6 = vsubq_s16(x[2], x[5]), a7 = vsubq_s16(x[3], x[4]);
  const int16x8_t b0 = vaddq_s16(a0, a3), b1 = vaddq_s16(a1, a2), b2 = vsubq_s16(a0, a3), b3 = vsubq_s16(a1, a2);
  const int16x8_t b4 = vaddq_s16(vaddq_s16(a5, a6), vaddq_s16(a4, vshrq_n_s16(a4, 1)));
  const int16x8_t b5 = vsubq_s16(vsubq_s16(a4, a7), vaddq_s16(a6, vshrq_n_s16(a6, 1)));
  const int16x8_t b6 = vsubq_s16(vaddq_s16(a4, a7), vaddq_s16(a5, vshrq_n_s16(a5, 1)));
  const int16x8_t b7 = vaddq_s16(vsubq_s16(a5, a6), vaddq_s16(a7, vshrq_n_s16(a7, 1)));
  x[0] = vaddq_s16(b0, b1);
  x[1] = vaddq_s16(b4, vshrq_n_s16(b7, 2));
  x[2] = vaddq_s16(b2, vshrq_n_s16(b3, 1));
  x[3] = vaddq_s16(b5, vshrq_n_s16(b6, 2));
  x[4] = vsubq_s16(b0, b1);
  x[5] = vsubq_s16(b6, vshrq_n_s16(b5, 2));
  x[6] = vsubq_s16(vshrq_n_s16(b2, 1), b3);
  x[7] = vsubq_s16(vshrq_n_s16(b4, 2), b7);
}

// The inverse butterflies in 32-bit lanes, so that any 16-bit coefficients give the portable
// form's values.
inline void Inverse4(int32x4_t& d0, int32x4_t& d1, int32x4_t& d2, int32x4_t& d3) {
  // The halving shifts drop the lowest bit, so swapping the two passes of an inverse transform
  // could change the output; callers run the horizontal pass first.
  const int32x4_t e0 = vaddq_s32(d0, d2), e1 = vsubq_s32(d0, d2);
  const int32x4_t e2 = vsubq_s32(vshrq_n_s32(d1, 1), d3), e3 = vaddq_s32(d1, vshrq_n_s32(d3, 1));
  d0 = vaddq_s32(e0, e3);
  d1 = vaddq_s32(e1, e2);
  d2 = vsubq_s32(e1, e2);
  d3 = vsubq_s32(e0, e3);
}

// One pass of the inverse 8x8 transform. Inputs 0, 2, 4 and 6 form the even part, b0, b2, b4 and
// b6, and inputs 1, 3, 5 and 7 the odd part; outputs i and 7 - i are the sum and difference of the
// same pair. As in Inverse4, the truncating shifts fix the order of the passes.
inline void Inverse8(int32x4_t d[8]) {
  const int32x4_t a0 = vaddq_s32(d[0], d[4]), a4 = vsubq_s32(d[0], d[4]);
  const int32x4_t a2 = vsubq_s32(vshrq_n_s32(d[2], 1), d[6]), a6 = vaddq_s32(d[2], vshrq_n_s32(d[6], 1));
  const int32x4_t b0 = vaddq_s32(a0, a6), b2 = vaddq_s32(a4, a2), b4 = vsubq_s32(a4, a2), b6 = vsubq_s32(a0, a6);
  const int32x4_t d1 = d[1], d3 = d[3], d5 = d[5], d7 = d[7];
  const int32x4_t a1 = vsubq_s32(vsubq_s32(d5, d3), vaddq_s32(d7, vshrq_n_s32(d7, 1)));
  const int32x4_t a3 = vsubq_s32(vaddq_s32(d1, d7), vaddq_s32(d3, vshrq_n_s32(d3, 1)));
  const int32x4_t a5 = vaddq_s32(vsubq_s32(d7, d1), vaddq_s32(d5, vshrq_n_s32(d5, 1)));
  const int32x4_t a7 = vaddq_s32(vaddq_s32(d3, d5), vaddq_s32(d1, vshrq_n_s32(d1, 1)));
  const int32x4_t b1 = vaddq_s32(a1, vshrq_n_s32(a7, 2)), b7 = vsubq_s32(a7, vshrq_n_s32(a1, 2));
  const int32x4_t b3 = vaddq_s32(a3, vshrq_n_s32(a5, 2)), b5 = vsubq_s32(vshrq_n_s32(a3, 2), a5);
  d[0] = vaddq_s32(b0, b7);
  d[1] = vaddq_s32(b2, b5);
  d[2] = vaddq_s32(b4, b3);
  d[3] = vaddq_s32(b6, b1);
  d[4] = vsubq_s32(b6, b1);
  d[5] = vsubq_s32(b4, b3);
  d[6] = vsubq_s32(b2, b5);
  d[7] = vsubq_s32(b0, b7);
}

// Adds four residual rows (lane x) to the prediction and clips.
inline void AddRows4(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                     const int32x4_t r[4]) {
  for (int32_t y = 0; y < 4; ++y) {
    uint32_t p = 0;
    memcpy(&p, pPred + y * iPredStride, 4);
    const int32x4_t vp = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(p))))));
    // The rounding shift computes (r + 32) >> 6. The first narrowing clips negatives to 0 and the
    // second clips at 255: a prediction of 250 with r = 640 gives 250 + 10 = 260, stored as 255.
    const uint16x4_t s = vqmovun_s32(vaddq_s32(vp, vrshrq_n_s32(r[y], 6)));
    const uint8x8_t b = vqmovn_u16(vcombine_u16(s, s));
    const uint32_t o = vget_lane_u32(vreinterpret_u32_u8(b), 0);
    // Only four bytes are written, so neighbouring blocks stay intact. Each row's prediction is
    // read before that row is stored, so pDst and pPred may be the same buffer with the same
    // stride.
    memcpy(pDst + y * iDstStride, &o, 4);
  }
}

// Column-order coefficients (vectors u, lane v) to the reconstruction.
inline void Idct4x4ColumnsAdd(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                              int32x4_t c[4]) {
  // Expects dequantised coefficients and overwrites c with intermediate values.
  Inverse4(c[0], c[1], c[2], c[3]);  // along u: vector x, lane v
  Transpose4x4(c[0], c[1], c[2], c[3]);
  Inverse4(c[0], c[1], c[2], c[3]);  // along v: vector y, lane x
  AddRows4(pDst, iDstStride, pPred, iPredStride, c);
}

inline int32x4_t Load4s(const int16_t* p) { return vmovl_s16(vld1_s16(p)); }

// The index of the last non-zero value of n (a multiple of 8), or -1.
inline int32_t LastIndexN(const int16_t* p, int32_t n) {
  // Indices count from 1 so that 0 can mean that no value was found; the final subtraction turns
  // that into -1.
  static const uint16_t kIndex[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint16x8_t vIndex = vld1q_u16(kIndex);
  uint16x8_t vMax = vdupq_n_u16(0);
  for (int32_t i = 0; i < n; i += 8) {
    const uint16x8_t nz = vtstq_s16(vld1q_s16(p + i), vld1q_s16(p + i));
    // Non-zero lanes keep their index and zero lanes become 0, so the maximum is the last
    // position. A last non-zero value at 10 is lane 2 of the second vector: 3 + 8 = 11, returned
    // as 10.
    vMax = vmaxq_u16(vMax, vandq_u16(nz, vaddq_u16(vIndex, vdupq_n_u16(static_cast<uint16_t>(i)))));
  }
  return static_cast<int32_t>(vmaxvq_u16(vMax)) - 1;
}

// Byte indices of the 8x8 column-order zig-zag into the two 64-byte halves of the block; 255
// where the sample lies in the other half.
struct ScanBytes {
  uint8_t aLo[128];
  uint8_t aHi[128];
  constexpr ScanBytes() : aLo(), aHi() {
    constexpr uint8_t kScan[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                   33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                   28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                   23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
    for (int32_t k = 0; k < 64; ++k) {
      // Each 16-bit sample needs two byte indices. Scan position 1 is sample 8, giving bytes 16
      // and 17 in aLo and 255 in aHi; scan position 14 is sample 32, the first of the upper half,
      // giving bytes 0 and 1 in aHi.
      const int32_t p = kScan[k];
      for (int32_t b = 0; b < 2; ++b) {
        aLo[2 * k + b] = static_cast<uint8_t>(p < 32 ? 2 * p + b : 255);
        aHi[2 * k + b] = static_cast<uint8_t>(p >= 32 ? 2 * p + b - 64 : 255);
      }
    }
  }
};
constexpr ScanBytes kScanBytes;

}  // namespace

void Fdct4x4Neon(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                 int32_t iPredStride) {
  int16x4_t v[4];
  Fdct4x4Columns(v, pCur, iCurStride, pPred, iPredStride);
  // The helper leaves column order; this extra transpose yields the row order that
  // Idct4x4ReconNeon expects.
  Transpose4x4(v[0], v[1], v[2], v[3]);
  vst1q_s16(pOut, vcombine_s16(v[0], v[1]));
  vst1q_s16(pOut + 8, vcombine_s16(v[2], v[3]));
}

// Handles the four blocks of an 8x8 area and stores them in column order, without the final
// transpose of the single-block form. Block 2 sits at x = 0, y = 4 and goes to pOut + 32.
void Fdct4x4QuadNeon(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                     int32_t iPredStride) {
  for (int32_t b = 0; b < 4; ++b) {
    const int32_t x = (b & 1) * 4, y = (b >> 1) * 4;
    int16x4_t v[4];
    Fdct4x4Columns(v, pCur + y * iCurStride + x, iCurStride, pPred + y * iPredStride + x, iPredStride);
    vst1q_s16(pOut + 16 * b, vcombine_s16(v[0], v[1]));
    vst1q_s16(pOut + 16 * b + 8, vcombine_s16(v[2], v[3]));
  }
}

void Fdct8x8QuadNeon(int16_t aiOut[256], const uint8_t* pCur, const uint8_t* pPred) {
  for (int32_t b = 0; b < 4; ++b) {
    // The two strides are fixed and differ, 16 for the source and 32 for the prediction, so block
    // 2 starts 128 bytes into one and 256 into the other.
    const uint8_t* c = pCur + (b >> 1) * 8 * 16 + (b & 1) * 8;
    const uint8_t* p = pPred + (b >> 1) * 8 * 32 + (b & 1) * 8;
    int16x8_t r[8];
    for (int32_t y = 0; y < 8; ++y) r[y] = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(c + 16 * y), vld1_u8(p + 32 * y)));
    Forward8(r);  // columns first: vector v, lane x
    Transpose8x8(r);
    Forward8(r);  // then rows: vector u, lane v, which is column order
    for (int32_t u = 0; u < 8; ++u) vst1q_s16(aiOut + 64 * b + 8 * u, r[u]);
  }
}

void LumaDcTransformNeon(int16_t aiOut[16], const int16_t aiArea[256]) {
  // Rows of DC values by block position; the top row is blocks 0, 1, 4, 5.
  static const uint8_t kBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
  int32x4_t r[4];
  for (int32_t y = 0; y < 4; ++y) {
    int32_t a[4];
    // The first value of each 16-coefficient block is its DC. The table turns the block storage
    // order into rows of the picture, so x = 2, y = 0 reads block 4 at aiArea[64].
    for (int32_t x = 0; x < 4; ++x) a[x] = aiArea[16 * kBlock[4 * y + x]];
    r[y] = vld1q_s32(a);
  }
  // An exact 32-bit Hadamard: the pass order does not matter.
  for (int32_t iPass = 0; iPass < 2; ++iPass) {
    // The sums need more than 16 bits: a 4x4 DC can reach 16 * 255 = 4080, and sixteen of them add
    // up to 65280.
    const int32x4_t s01 = vaddq_s32(r[0], r[1]), d01 = vsubq_s32(r[0], r[1]);
    const int32x4_t s23 = vaddq_s32(r[2], r[3]), d23 = vsubq_s32(r[2], r[3]);
    r[0] = vaddq_s32(s01, s23);
    r[1] = vsubq_s32(s01, s23);
    r[2] = vsubq_s32(d01, d23);
    r[3] = vaddq_s32(d01, d23);
    // The first transpose turns the vertical pass into a horizontal one, and the second restores
    // the row order of the output.
    Transpose4x4(r[0], r[1], r[2], r[3]);
  }
  // Halving with rounding brings the largest sum, 65280, to 32640, which fits 16 bits again.
  for (int32_t y = 0; y < 4; ++y) vst1_s16(aiOut + 4 * y, vqmovn_s32(vrshrq_n_s32(r[y], 1)));
}

// Estimates how costly a block of levels is from the zero runs between them. The runs follow array
// order, so the levels must already be scanned. An empty block costs 0.
int32_t SingleCoeffCost8x8Neon(const int16_t* pCoef) {
  uint16x8_t vMax = vdupq_n_u16(0);
  for (int32_t i = 0; i < 64; i += 8) vMax = vmaxq_u16(vMax, vreinterpretq_u16_s16(vqabsq_s16(vld1q_s16(pCoef + i))));
  // A single level beyond 1 in magnitude ends the estimate with 9. This is not an upper limit:
  // four adjacent levels of 1 at the start already add up to 12.
  if (vmaxvq_u16(vMax) > 1) return 9;
  int32_t iCost = 0;
  int32_t i = LastIndexN(pCoef, 64);
  // Walks back from the last level, and each level pays for the zeros before it, short runs
  // costing more. With levels at 2 and 10 only, the one at 10 has a run of 7 and costs 2, the one
  // at 2 has a run of 2 and costs 3, and the total is 5.
  while (i >= 0) {
    int32_t iRun = 0;
    --i;
    while (i >= 0 && pCoef[i] == 0) {
      ++iRun;
      --i;
    }
    iCost += iRun <= 3 ? 3 : (iRun <= 11 ? 2 : (iRun <= 23 ? 1 : 0));
  }
  return iCost;
}

void ZigzagScan8x8ColNeon(int16_t* pOut, const int16_t* pIn) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(pIn);
  // The whole block is loaded before anything is stored, so pOut may equal pIn.
  const uint8x16x4_t lo = {{vld1q_u8(b), vld1q_u8(b + 16), vld1q_u8(b + 32), vld1q_u8(b + 48)}};
  const uint8x16x4_t hi = {{vld1q_u8(b + 64), vld1q_u8(b + 80), vld1q_u8(b + 96), vld1q_u8(b + 112)}};
  for (int32_t k = 0; k < 8; ++k) {
    // The first lookup yields 0 for the index 255, and the second leaves a byte unchanged for it.
    // Each output byte therefore comes from exactly one half; swapping the two kinds of lookup
    // would erase the samples of the first half.
    uint8x16_t v = vqtbl4q_u8(lo, vld1q_u8(kScanBytes.aLo + 16 * k));
    v = vqtbx4q_u8(v, hi, vld1q_u8(kScanBytes.aHi + 16 * k));
    vst1q_s16(pOut + 8 * k, vreinterpretq_s16_u8(v));
  }
}

int32_t LastIndex16Neon(const int16_t* pCoef) { return LastIndexN(pCoef, 16); }
int32_t LastIndex64Neon(const int16_t* pCoef) { return LastIndexN(pCoef, 64); }

int32_t CountNonZero16Neon(const int16_t* pCoef) {
  const uint16x8_t a = vtstq_s16(vld1q_s16(pCoef), vld1q_s16(pCoef));
  const uint16x8_t b = vtstq_s16(vld1q_s16(pCoef + 8), vld1q_s16(pCoef + 8));
  // A non-zero lane is all ones, so shifting by 15 leaves 1, and the sum over all lanes is the
  // count.
  return static_cast<int32_t>(vaddvq_u16(vaddq_u16(vshrq_n_u16(a, 15), vshrq_n_u16(b, 15))));
}

void QuantBlock4x4Neon(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf) {
  // The eight table entries serve both halves of the block, since coefficients i and i + 8 share a
  // quantiser.
  const uint16x8_t f = vld1q_u16(pFf), m = vld1q_u16(pMf);
  vst1q_s16(pCoef, Quant8(vld1q_s16(pCoef), f, m));
  vst1q_s16(pCoef + 8, Quant8(vld1q_s16(pCoef + 8), f, m));
}

void QuantQuad4x4Neon(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf) {
  const uint16x8_t f = vld1q_u16(pFf), m = vld1q_u16(pMf);
  for (int32_t i = 0; i < 64; i += 8) vst1q_s16(pCoef + i, Quant8(vld1q_s16(pCoef + i), f, m));
}

// Quantises four blocks like QuantQuad4x4Neon and also reports each block's largest level
// magnitude, so a zero in aiMax[b] shows that block b has no levels.
void QuantQuad4x4MaxNeon(int16_t aiCoef[64], const uint16_t* pFf, const uint16_t* pMf, int16_t aiMax[4]) {
  const uint16x8_t f = vld1q_u16(pFf), m = vld1q_u16(pMf);
  for (int32_t b = 0; b < 4; ++b) {
    const int16x8_t l0 = Quant8(vld1q_s16(aiCoef + 16 * b), f, m);
    const int16x8_t l1 = Quant8(vld1q_s16(aiCoef + 16 * b + 8), f, m);
    vst1q_s16(aiCoef + 16 * b, l0);
    vst1q_s16(aiCoef + 16 * b + 8, l1);
    aiMax[b] = static_cast<int16_t>(MaxAbs8(l0, l1));
  }
}

// All sixteen values share one offset and one multiplier, unlike QuantBlock4x4Neon, where they
// depend on the position.
void QuantFlat16Neon(int16_t* pCoef, uint16_t uiFf, uint16_t uiMf) {
  const uint16x8_t f = vdupq_n_u16(uiFf), m = vdupq_n_u16(uiMf);
  vst1q_s16(pCoef, Quant8(vld1q_s16(pCoef), f, m));
  vst1q_s16(pCoef + 8, Quant8(vld1q_s16(pCoef + 8), f, m));
}

namespace {

// The 2x2 transform values f00, f01, f10, f11 of the four blocks' DC values, in 16 bits.
inline int16x4_t ChromaDc2x2(const int16_t aiBlocks[64]) {
  // DC values 10, 6, 4, 0 become 16, 4, 4, 4 after the horizontal step and 20, 8, 12, 0 after the
  // vertical one. Four values within 4080 sum to at most 16320, so 16 bits hold them.
  const int16_t a[4] = {aiBlocks[0], aiBlocks[16], aiBlocks[32], aiBlocks[48]};
  const int16x4_t c = vld1_s16(a);                     // c0 c1 c2 c3
  const int16x4_t r = vrev32_s16(c);                   // c1 c0 c3 c2
  static const int16_t kSign[4] = {1, -1, 1, -1};
  const int16x4_t d = vadd_s16(vmul_s16(c, vld1_s16(kSign)), r);  // c0+c1, c0-c1, c2+c3, c2-c3
  const int32x2_t w = vreinterpret_s32_s16(d);
  const int16x4_t lo = vreinterpret_s16_s32(vdup_lane_s32(w, 0));  // c0+c1, c0-c1 twice
  const int16x4_t hi = vreinterpret_s16_s32(vdup_lane_s32(w, 1));  // c2+c3, c2-c3 twice
  static const int16_t kHalf[4] = {1, 1, -1, -1};
  return vmla_s16(lo, hi, vld1_s16(kHalf));
}

}  // namespace

int32_t ChromaDcTransformQuantNeon(int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf, int16_t aiLevels[4],
                                   int16_t aiCopy[4]) {
  const int16x4_t f = ChromaDc2x2(aiBlocks);
  // The DC places are cleared only after the transform has read them. From here on the blocks hold
  // AC coefficients alone, with the DC levels kept separately in two identical copies.
  for (int32_t b = 0; b < 4; ++b) aiBlocks[16 * b] = 0;
  const int16x4_t l = Quant4(f, vdup_n_u16(uiFf), vdup_n_u16(uiMf));
  vst1_s16(aiLevels, l);
  vst1_s16(aiCopy, l);
  // Returns the number of non-zero levels, 0 to 4.
  return static_cast<int32_t>(vaddv_u16(vshr_n_u16(vtst_s16(l, l), 15)));
}

// Tells whether ChromaDcTransformQuantNeon would produce any non-zero level, without changing the
// blocks.
int32_t ChromaDcHasLevelNeon(const int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf) {
  const int32x4_t a = vabsq_s32(vmovl_s16(ChromaDc2x2(aiBlocks)));
  // A level is non-zero when (|x| + f) * m reaches 65536, that is, when |x| exceeds 65535 / m - f
  // in integer division. With m = 8192 and f = 2 the limit is 7 - 2 = 5: |x| = 6 gives 8 * 8192 =
  // 65536 and level 1, while 5 gives level 0. uiMf must not be zero.
  const int32x4_t t = vdupq_n_s32(65535 / uiMf - uiFf);
  return vmaxvq_u32(vcgtq_s32(a, t)) != 0 ? 1 : 0;
}

int32_t QuantBlock8x8Neon(int16_t aiCoef[64], const uint16_t* pMf, const uint16_t* pFf) {
  uint16x8_t vAny = vdupq_n_u16(0);
  for (int32_t i = 0; i < 64; i += 8) {
    // Each coefficient has its own table entry, so the tables advance with i. The multipliers come
    // first in the parameter list but last in the Quant8 call.
    const int16x8_t l = Quant8(vld1q_s16(aiCoef + i), vld1q_u16(pFf + i), vld1q_u16(pMf + i));
    vst1q_s16(aiCoef + i, l);
    vAny = vorrq_u16(vAny, vreinterpretq_u16_s16(l));
  }
  return vmaxvq_u16(vAny) != 0 ? 1 : 0;
}

void DequantBlock4x4Neon(int16_t* pCoef, const uint16_t* pRow) {
  // Only the low 16 bits of each product are kept, and those are the same for signed and unsigned
  // factors, so the reinterpretation changes nothing.
  const int16x8_t r = vreinterpretq_s16_u16(vld1q_u16(pRow));
  vst1q_s16(pCoef, vmulq_s16(vld1q_s16(pCoef), r));
  vst1q_s16(pCoef + 8, vmulq_s16(vld1q_s16(pCoef + 8), r));
}

void DequantQuad4x4Neon(int16_t* pCoef, const uint16_t* pRow) {
  const int16x8_t r = vreinterpretq_s16_u16(vld1q_u16(pRow));
  for (int32_t i = 0; i < 64; i += 8) vst1q_s16(pCoef + i, vmulq_s16(vld1q_s16(pCoef + i), r));
}

void DequantBlock8x8Neon(int16_t aiCoef[64], const int32_t (*pTable)[64], int32_t iQp) {
  // The row depends on QP % 6 and the shift on QP / 6, so each six steps of QP double the result.
  // At QP 24 the shift is -2 and a product of 10 becomes (10 + 2) >> 2 = 3; at QP 36 it is 0, and
  // at QP 48 products are multiplied by 4.
  const int32_t* m = pTable[iQp % 6];
  // A negative shift rounds: (v + 2^(n-1)) >> n.
  const int32x4_t vShift = vdupq_n_s32(iQp / 6 - 6);
  for (int32_t i = 0; i < 64; i += 8) {
    const int16x8_t c = vld1q_s16(aiCoef + i);
    const int32x4_t lo = vmulq_s32(vmovl_s16(vget_low_s16(c)), vld1q_s32(m + i));
    const int32x4_t hi = vmulq_s32(vmovl_s16(vget_high_s16(c)), vld1q_s32(m + i + 4));
    vst1q_s16(aiCoef + i, vcombine_s16(vmovn_s32(vrshlq_s32(lo, vShift)), vmovn_s32(vrshlq_s32(hi, vShift))));
  }
}

void LumaDcDequantInverseNeon(int16_t aiDc[16], int32_t iScale) {
  int16x4_t r[4] = {vld1_s16(aiDc), vld1_s16(aiDc + 4), vld1_s16(aiDc + 8), vld1_s16(aiDc + 12)};
  // Wrapping 16-bit sums: the same values in either pass order.
  for (int32_t iPass = 0; iPass < 2; ++iPass) {
    const int16x4_t s01 = vadd_s16(r[0], r[1]), d01 = vsub_s16(r[0], r[1]);
    const int16x4_t s23 = vadd_s16(r[2], r[3]), d23 = vsub_s16(r[2], r[3]);
    r[0] = vadd_s16(s01, s23);
    r[1] = vsub_s16(s01, s23);
    r[2] = vsub_s16(d01, d23);
    r[3] = vadd_s16(d01, d23);
    Transpose4x4(r[0], r[1], r[2], r[3]);
  }
  // Scaling follows the transform and keeps the low 16 bits, so narrowing iScale first does not
  // alter the result. There is no right shift or rounding here; LumaDcDequantLowQp is the separate
  // entry for QP 0 to 11.
  const int16_t iS = static_cast<int16_t>(iScale);
  for (int32_t y = 0; y < 4; ++y) vst1_s16(aiDc + 4 * y, vmul_n_s16(r[y], iS));
}

void Idct4x4ReconNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                      const int16_t* pCoef) {
  int32x4_t c[4] = {Load4s(pCoef), Load4s(pCoef + 4), Load4s(pCoef + 8), Load4s(pCoef + 12)};
  Transpose4x4(c[0], c[1], c[2], c[3]);  // row order to vectors u, lane v
  Idct4x4ColumnsAdd(pDst, iDstStride, pPred, iPredStride, c);
}

void Idct4x4QuadReconNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                          const int16_t* pCoef) {
  for (int32_t b = 0; b < 4; ++b) {
    const int16_t* p = pCoef + 16 * b;
    // The coefficients are already in column order, as Fdct4x4QuadNeon leaves them, so the
    // transpose of the single-block form must not be applied here.
    int32x4_t c[4] = {Load4s(p), Load4s(p + 4), Load4s(p + 8), Load4s(p + 12)};
    const int32_t x = (b & 1) * 4, y = (b >> 1) * 4;
    Idct4x4ColumnsAdd(pDst + y * iDstStride + x, iDstStride, pPred + y * iPredStride + x, iPredStride, c);
  }
}

void DcOnlyRecon16x16Neon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                          const int16_t* pDc) {
  for (int32_t by = 0; by < 4; ++by) {
    // A block with only a DC value adds the same amount to all its pixels, (dc + 32) >> 6, so no
    // transform is needed: a DC of 100 adds 2. pDc is read in raster order of the 4x4 blocks, four
    // per row, not in the block order of the luma area.
    const int16x4_t d = vrshr_n_s16(vld1_s16(pDc + 4 * by), 6);
    const int16x4x2_t z = vzip_s16(d, d);                // d0 d0 d1 d1 | d2 d2 d3 d3
    const int16x4x2_t z0 = vzip_s16(z.val[0], z.val[0]);  // d0 x4 | d1 x4
    const int16x4x2_t z1 = vzip_s16(z.val[1], z.val[1]);  // d2 x4 | d3 x4
    const int16x8_t lo = vcombine_s16(z0.val[0], z0.val[1]);
    const int16x8_t hi = vcombine_s16(z1.val[0], z1.val[1]);
    for (int32_t y = 4 * by; y < 4 * by + 4; ++y) {
      const uint8x16_t p = vld1q_u8(pPred + y * iPredStride);
      // The shifted DC lies within 512 either way, so adding a pixel cannot overflow 16 bits
      // before the clip.
      const int16x8_t a = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(p))), lo);
      const int16x8_t b = vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(p))), hi);
      vst1q_u8(pDst + y * iDstStride, vcombine_u8(vqmovun_s16(a), vqmovun_s16(b)));
    }
  }
}

void Idct8x8ReconNeon(uint8_t* pBuf, const int16_t* pCoef) {
  // Column-order input: vector u (two halves of lanes v 0..3 and 4..7).
  int32x4_t lo[8], hi[8];
  for (int32_t u = 0; u < 8; ++u) {
    const int16x8_t c = vld1q_s16(pCoef + 8 * u);
    lo[u] = vmovl_s16(vget_low_s16(c));
    hi[u] = vmovl_s16(vget_high_s16(c));
  }
  // Adding 32 to the DC replaces a rounding shift at the end. The DC passes through both
  // butterflies unshifted into every sample, so each one carries the extra 32 when it is shifted
  // right by 6.
  lo[0] = vsetq_lane_s32(vgetq_lane_s32(lo[0], 0) + 32, lo[0], 0);
  Inverse8(lo);  // along u: vector x, lane v
  Inverse8(hi);
  // Transpose to vector v, lane x: the 4x4 quarters swap places.
  int32x4_t tlo[8], thi[8];
  for (int32_t q = 0; q < 2; ++q) {
    int32x4_t a0 = lo[4 * q], a1 = lo[4 * q + 1], a2 = lo[4 * q + 2], a3 = lo[4 * q + 3];
    int32x4_t b0 = hi[4 * q], b1 = hi[4 * q + 1], b2 = hi[4 * q + 2], b3 = hi[4 * q + 3];
    Transpose4x4(a0, a1, a2, a3);  // rows v 0..3 of columns x 4q..4q+3
    Transpose4x4(b0, b1, b2, b3);  // rows v 4..7
    // The left four columns go to tlo and the right four to thi, each indexed by vertical
    // frequency, which is the input order Inverse8 needs for the vertical pass.
    int32x4_t* dst = q == 0 ? tlo : thi;
    dst[0] = a0;
    dst[1] = a1;
    dst[2] = a2;
    dst[3] = a3;
    dst[4] = b0;
    dst[5] = b1;
    dst[6] = b2;
    dst[7] = b3;
  }
  Inverse8(tlo);  // along v: vector y, lanes x 0..3
  Inverse8(thi);  // lanes x 4..7
  for (int32_t y = 0; y < 8; ++y) {
    // The prediction is read from the row that is about to be overwritten, so each row must be
    // loaded before it is stored. Eight bytes per row are touched, which leaves the neighbouring
    // blocks alone.
    const int16x8_t p = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(pBuf + 32 * y)));
    const int32x4_t a = vaddq_s32(vmovl_s16(vget_low_s16(p)), vshrq_n_s32(tlo[y], 6));
    const int32x4_t b = vaddq_s32(vmovl_s16(vget_high_s16(p)), vshrq_n_s32(thi[y], 6));
    vst1_u8(pBuf + 32 * y, vqmovn_u16(vcombine_u16(vqmovun_s32(a), vqmovun_s32(b))));
  }
}

void Idct8x8QuadReconNeon(uint8_t* pBuf, const int16_t* pCoef) {
  // The buffer stride is fixed at 32, so block 2 starts 256 bytes in and block 3 at 264, with
  // their coefficients at 128 and 192.
  for (int32_t b = 0; b < 4; ++b) Idct8x8ReconNeon(pBuf + (b >> 1) * 8 * 32 + (b & 1) * 8, pCoef + 64 * b);
}

}  // namespace h264enc

#endif  // defined(__aarch64__)
