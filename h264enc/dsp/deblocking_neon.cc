/*
 * Smooths the samples on both sides of a block edge with NEON, sixteen positions at a time, in
 * 64-bit ARM builds only. Each exported deblocking function loads the lines around the edge into
 * one vector per distance from it, runs a filter on those vectors and stores them back. Horizontal
 * edges load whole rows, while vertical ones are turned on their side first, so one filter body
 * serves both directions. The filters compute every lane and use masks to keep the old sample
 * where a threshold fails. No state is kept between calls. A separate last kernel turns 24 bytes
 * into 0/1 flags.
 */
#include "h264enc/dsp/deblocking.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

// Transposes eight rows of eight samples in place (its own inverse).
inline void Transpose8x8(uint8x8_t r[8]) {
  // Three rounds of pairwise swaps, on 8-, 16- and 32-bit units, move the sample at row i, column
  // j to row j, column i. For example, sample 4 of r[1] ends as sample 1 of r[4].
  const uint8x8x2_t t01 = vtrn_u8(r[0], r[1]);
  const uint8x8x2_t t23 = vtrn_u8(r[2], r[3]);
  const uint8x8x2_t t45 = vtrn_u8(r[4], r[5]);
  const uint8x8x2_t t67 = vtrn_u8(r[6], r[7]);
  const uint16x4x2_t u02 = vtrn_u16(vreinterpret_u16_u8(t01.val[0]), vreinterpret_u16_u8(t23.val[0]));
  const uint16x4x2_t u13 = vtrn_u16(vreinterpret_u16_u8(t01.val[1]), vreinterpret_u16_u8(t23.val[1]));
  const uint16x4x2_t u46 = vtrn_u16(vreinterpret_u16_u8(t45.val[0]), vreinterpret_u16_u8(t67.val[0]));
  const uint16x4x2_t u57 = vtrn_u16(vreinterpret_u16_u8(t45.val[1]), vreinterpret_u16_u8(t67.val[1]));
  const uint32x2x2_t v04 = vtrn_u32(vreinterpret_u32_u16(u02.val[0]), vreinterpret_u32_u16(u46.val[0]));
  const uint32x2x2_t v15 = vtrn_u32(vreinterpret_u32_u16(u13.val[0]), vreinterpret_u32_u16(u57.val[0]));
  const uint32x2x2_t v26 = vtrn_u32(vreinterpret_u32_u16(u02.val[1]), vreinterpret_u32_u16(u46.val[1]));
  const uint32x2x2_t v37 = vtrn_u32(vreinterpret_u32_u16(u13.val[1]), vreinterpret_u32_u16(u57.val[1]));
  r[0] = vreinterpret_u8_u32(v04.val[0]);
  r[4] = vreinterpret_u8_u32(v04.val[1]);
  r[1] = vreinterpret_u8_u32(v15.val[0]);
  r[5] = vreinterpret_u8_u32(v15.val[1]);
  r[2] = vreinterpret_u8_u32(v26.val[0]);
  r[6] = vreinterpret_u8_u32(v26.val[1]);
  r[3] = vreinterpret_u8_u32(v37.val[0]);
  r[7] = vreinterpret_u8_u32(v37.val[1]);
}

// Samples p3..q3 of 16 positions along an edge, one vector each.
struct EdgeRows {
  uint8x16_t v[8];  // p3, p2, p1, p0, q0, q1, q2, q3
};

// pPix points at the first q0 sample, just below the edge, so row k - 4 lands in v[k]. Four rows
// above the edge and four from it on must be readable, 16 bytes each.
inline EdgeRows LoadAcrossRows(const uint8_t* pPix, int32_t iStride) {
  EdgeRows e;
  for (int32_t k = 0; k < 8; ++k) e.v[k] = vld1q_u8(pPix + (k - 4) * iStride);
  return e;
}

// Reads 16 rows of eight bytes, starting four samples left of the edge. After the transposes lo[k]
// holds column k of rows 0 to 7 and hi[k] that of rows 8 to 15, so lane r of every vector belongs
// to picture row r.
inline EdgeRows LoadAcrossColumns(const uint8_t* pPix, int32_t iStride) {
  uint8x8_t lo[8], hi[8];
  for (int32_t r = 0; r < 8; ++r) {
    lo[r] = vld1_u8(pPix - 4 + r * iStride);
    hi[r] = vld1_u8(pPix - 4 + (r + 8) * iStride);
  }
  Transpose8x8(lo);
  Transpose8x8(hi);
  EdgeRows e;
  for (int32_t k = 0; k < 8; ++k) e.v[k] = vcombine_u8(lo[k], hi[k]);
  return e;
}

// The transpose is its own inverse, so the same call restores rows. All eight columns are written,
// including p3 and q3, which the filters leave as loaded; e must therefore come from a load at the
// same pPix and stride.
inline void StoreAcrossColumns(uint8_t* pPix, int32_t iStride, const EdgeRows& e) {
  uint8x8_t lo[8], hi[8];
  for (int32_t k = 0; k < 8; ++k) {
    lo[k] = vget_low_u8(e.v[k]);
    hi[k] = vget_high_u8(e.v[k]);
  }
  Transpose8x8(lo);
  Transpose8x8(hi);
  for (int32_t r = 0; r < 8; ++r) {
    vst1_u8(pPix - 4 + r * iStride, lo[r]);
    vst1_u8(pPix - 4 + (r + 8) * iStride, hi[r]);
  }
}

// Lanes where the edge is filtered at all: |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta.
inline uint8x16_t EdgeMask(uint8x16_t p1, uint8x16_t p0, uint8x16_t q0, uint8x16_t q1, int32_t iAlpha,
                           int32_t iBeta) {
  // The thresholds are narrowed to eight bits, so they must lie in 0..255. The comparisons are
  // strict: an alpha or beta of 0 lets no lane pass.
  const uint8x16_t a = vdupq_n_u8(static_cast<uint8_t>(iAlpha));
  const uint8x16_t b = vdupq_n_u8(static_cast<uint8_t>(iBeta));
  return vandq_u8(vcltq_u8(vabdq_u8(p0, q0), a), vandq_u8(vcltq_u8(vabdq_u8(p1, p0), b), vcltq_u8(vabdq_u8(q1, q0), b)));
}

// delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3) of eight lanes.
inline int16x8_t Delta(uint8x8_t p1, uint8x8_t p0, uint8x8_t q0, uint8x8_t q1, int16x8_t tc) {
  // The unsigned subtraction may wrap, but read as signed 16-bit it is the true difference,
  // -255..255. The largest sum, 4 * 255 + 255 + 4 = 1279, fits easily.
  const int16x8_t d0 = vreinterpretq_s16_u16(vsubl_u8(q0, p0));
  const int16x8_t d1 = vreinterpretq_s16_u16(vsubl_u8(p1, q1));
  const int16x8_t d = vshrq_n_s16(vaddq_s16(vaddq_s16(vshlq_n_s16(d0, 2), d1), vdupq_n_s16(4)), 3);
  // With p1 = p0 = 100 and q0 = q1 = 110 the unclamped value is (40 - 10 + 4) >> 3 = 4. A tc of 3
  // limits it to 3, which makes p0 103 and q0 107.
  return vmaxq_s16(vminq_s16(d, tc), vnegq_s16(tc));
}

// The saturating narrowing does the clip to 0..255: 254 + 5 gives 255 and 2 - 5 gives 0.
inline uint8x8_t AddClip(uint8x8_t v, int16x8_t d) {
  return vqmovun_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(v)), d));
}

// p0 and q0 moved by delta in the lanes of mask, with tc per lane.
inline void NormalP0Q0(uint8x16_t& p0, uint8x16_t& q0, uint8x16_t p1, uint8x16_t q1, uint8x16_t tc,
                       uint8x16_t mask) {
  const int16x8_t tcl = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(tc)));
  const int16x8_t tch = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(tc)));
  const int16x8_t dl = Delta(vget_low_u8(p1), vget_low_u8(p0), vget_low_u8(q0), vget_low_u8(q1), tcl);
  const int16x8_t dh = Delta(vget_high_u8(p1), vget_high_u8(p0), vget_high_u8(q0), vget_high_u8(q1), tch);
  const uint8x16_t np0 = vcombine_u8(AddClip(vget_low_u8(p0), dl), AddClip(vget_high_u8(p0), dh));
  // q0 moves by the negated delta, so both sides approach each other by the same amount unless the
  // clip to 0..255 cuts one short.
  const uint8x16_t nq0 = vcombine_u8(AddClip(vget_low_u8(q0), vnegq_s16(dl)), AddClip(vget_high_u8(q0), vnegq_s16(dh)));
  p0 = vbslq_u8(mask, np0, p0);
  q0 = vbslq_u8(mask, nq0, q0);
}

// Normal luma filter: p0 and q0 move by a clipped delta, and p1 and q1 move too where their side
// is flat. Each aiTc0 entry governs four positions along the edge, and a negative one switches its
// segment off.
void FilterLumaLt4(EdgeRows& e, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]) {
  int8_t aiLane[16];
  for (int32_t i = 0; i < 16; ++i) aiLane[i] = aiTc0[i >> 2];
  const int8x16_t tc0s = vld1q_s8(aiLane);
  const uint8x16_t p2 = e.v[1], p1 = e.v[2], q1 = e.v[5], q2 = e.v[6];
  uint8x16_t p0 = e.v[3], q0 = e.v[4];
  // A tc0 of 0 still filters, because flat sides can raise tc to 1 or 2 below. Only negative
  // entries drop out.
  const uint8x16_t mask = vandq_u8(EdgeMask(p1, p0, q0, q1, iAlpha, iBeta), vcgeq_s8(tc0s, vdupq_n_s8(0)));
  // Negative entries become 0 before the change to unsigned, where -1 would read as 255.
  const uint8x16_t tc0 = vreinterpretq_u8_s8(vmaxq_s8(tc0s, vdupq_n_s8(0)));
  const uint8x16_t b = vdupq_n_u8(static_cast<uint8_t>(iBeta));
  // Combining with mask here means that ap alone can later select p1, with no second test of the
  // edge.
  const uint8x16_t ap = vandq_u8(mask, vcltq_u8(vabdq_u8(p2, p0), b));
  const uint8x16_t aq = vandq_u8(mask, vcltq_u8(vabdq_u8(q2, q0), b));
  // The masks are all ones where set: subtracting them adds one.
  const uint8x16_t tc = vsubq_u8(vsubq_u8(tc0, ap), aq);
  // p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 p1) >> 1) is the halved sum clamped
  // to p1 -/+ tc0.
  const uint8x16_t avg = vrhaddq_u8(p0, q0);
  // The halving add keeps the ninth bit of the sum, and the saturating bounds cannot wrap near 0
  // or 255. With p2 = p1 = p0 = 100, q0 = 110 and tc0 = 1, avg is 105, the halved sum 102 and the
  // new p1 101.
  const uint8x16_t np1 = vminq_u8(vmaxq_u8(vhaddq_u8(p2, avg), vqsubq_u8(p1, tc0)), vqaddq_u8(p1, tc0));
  const uint8x16_t nq1 = vminq_u8(vmaxq_u8(vhaddq_u8(q2, avg), vqsubq_u8(q1, tc0)), vqaddq_u8(q1, tc0));
  // This overwrites p0 and q0, so avg, ap and aq have to be taken from the unfiltered samples
  // before it.
  NormalP0Q0(p0, q0, p1, q1, tc, mask);
  e.v[2] = vbslq_u8(ap, np1, p1);
  e.v[3] = p0;
  e.v[4] = q0;
  e.v[5] = vbslq_u8(aq, nq1, q1);
}

// Adds 4 before the shift. The weights of the sums passed in add up to 8, so the result fits eight
// bits and a flat area keeps its value; Round2 does the same with 2 and weights of 4.
inline uint8x8_t Round3(uint16x8_t s) { return vrshrn_n_u16(s, 3); }
inline uint8x8_t Round2(uint16x8_t s) { return vrshrn_n_u16(s, 2); }

// The strong filter of one side (a = p or q side: a0 nearest the edge), eight lanes.
inline void StrongSide(uint8x8_t a3, uint8x8_t a2, uint8x8_t a1, uint8x8_t a0, uint8x8_t b0, uint8x8_t b1,
                       uint8x8_t* pS0, uint8x8_t* pS1, uint8x8_t* pS2, uint8x8_t* pW0) {
  // These partial sums are shared by the outputs. With every a sample 100 and every b sample 104,
  // S0 is 816 >> 3 = 102, S1 is 406 >> 2 = 101, S2 is 808 >> 3 = 101 and the weak W0 is 406 >> 2 =
  // 101.
  const uint16x8_t a0b0 = vaddl_u8(a0, b0);
  const uint16x8_t a1a0b0 = vaddw_u8(a0b0, a1);
  *pS0 = Round3(vaddq_u16(vaddl_u8(a2, b1), vshlq_n_u16(a1a0b0, 1)));
  *pS1 = Round2(vaddw_u8(a1a0b0, a2));
  *pS2 = Round3(vaddq_u16(vaddq_u16(vshlq_n_u16(vaddl_u8(a3, a2), 1), vmovl_u8(a2)), a1a0b0));
  *pW0 = Round2(vaddq_u16(vshlq_n_u16(vmovl_u8(a1), 1), vaddl_u8(a0, b1)));
}

// Strong luma filter: per lane and side, either three samples are replaced by long averages or
// just the one at the edge by a short one. All results are computed from the unfiltered samples,
// then selected.
void FilterLumaEq4(EdgeRows& e, int32_t iAlpha, int32_t iBeta) {
  const uint8x16_t p3 = e.v[0], p2 = e.v[1], p1 = e.v[2], p0 = e.v[3];
  const uint8x16_t q0 = e.v[4], q1 = e.v[5], q2 = e.v[6], q3 = e.v[7];
  const uint8x16_t mask = EdgeMask(p1, p0, q0, q1, iAlpha, iBeta);
  // The long averages also need a small step across the edge: an alpha of 40 asks for |p0 - q0| <
  // 12. A larger step that still passes mask gets the weak form.
  const uint8x16_t strong = vandq_u8(mask, vcltq_u8(vabdq_u8(p0, q0), vdupq_n_u8(static_cast<uint8_t>((iAlpha >> 2) + 2))));
  const uint8x16_t b = vdupq_n_u8(static_cast<uint8_t>(iBeta));
  const uint8x16_t ap = vandq_u8(strong, vcltq_u8(vabdq_u8(p2, p0), b));
  const uint8x16_t aq = vandq_u8(strong, vcltq_u8(vabdq_u8(q2, q0), b));
  uint8x8_t s0[2], s1[2], s2[2], w0[2], t0[2], t1[2], t2[2], x0[2];
  for (int32_t h = 0; h < 2; ++h) {
    auto H = [h](uint8x16_t v) { return h == 0 ? vget_low_u8(v) : vget_high_u8(v); };
    StrongSide(H(p3), H(p2), H(p1), H(p0), H(q0), H(q1), &s0[h], &s1[h], &s2[h], &w0[h]);
    // The q side is the mirror image, so the same function runs with the two sides swapped.
    StrongSide(H(q3), H(q2), H(q1), H(q0), H(p0), H(p1), &t0[h], &t1[h], &t2[h], &x0[h]);
  }
  const uint8x16_t np0 = vbslq_u8(ap, vcombine_u8(s0[0], s0[1]), vcombine_u8(w0[0], w0[1]));
  const uint8x16_t nq0 = vbslq_u8(aq, vcombine_u8(t0[0], t0[1]), vcombine_u8(x0[0], x0[1]));
  e.v[1] = vbslq_u8(ap, vcombine_u8(s2[0], s2[1]), p2);
  e.v[2] = vbslq_u8(ap, vcombine_u8(s1[0], s1[1]), p1);
  // np0 holds a weak result even in lanes that must not be filtered, hence the selection by mask.
  // For p1 and p2, ap is enough because it already implies mask.
  e.v[3] = vbslq_u8(mask, np0, p0);
  e.v[4] = vbslq_u8(mask, nq0, q0);
  e.v[5] = vbslq_u8(aq, vcombine_u8(t1[0], t1[1]), q1);
  e.v[6] = vbslq_u8(aq, vcombine_u8(t2[0], t2[1]), q2);
}

// Chroma: Cb in the low eight lanes, Cr in the high eight; v[0..3] = p1, p0, q0, q1.
struct ChromaRows {
  uint8x16_t v[4];
};

inline ChromaRows LoadChromaRows(const uint8_t* pCb, const uint8_t* pCr, int32_t iStride) {
  ChromaRows c;
  for (int32_t k = 0; k < 4; ++k) {
    c.v[k] = vcombine_u8(vld1_u8(pCb + (k - 2) * iStride), vld1_u8(pCr + (k - 2) * iStride));
  }
  return c;
}

// Just p0 and q0 are written, since the chroma filters never change p1 and q1.
inline void StoreChromaRows(uint8_t* pCb, uint8_t* pCr, int32_t iStride, const ChromaRows& c) {
  for (int32_t k = 1; k < 3; ++k) {
    vst1_u8(pCb + (k - 2) * iStride, vget_low_u8(c.v[k]));
    vst1_u8(pCr + (k - 2) * iStride, vget_high_u8(c.v[k]));
  }
}

// Vertical chroma edges hold four samples per row: gathered into lanes and back.
inline ChromaRows LoadChromaColumns(const uint8_t* pCb, const uint8_t* pCr, int32_t iStride) {
  // Reads only columns -2 to 1 of eight rows per plane. Row r of Cb goes to lane r and row r of Cr
  // to lane 8 + r.
  uint8_t a[4][16];
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t k = 0; k < 4; ++k) {
      a[k][r] = pCb[r * iStride + k - 2];
      a[k][8 + r] = pCr[r * iStride + k - 2];
    }
  }
  ChromaRows c;
  for (int32_t k = 0; k < 4; ++k) c.v[k] = vld1q_u8(a[k]);
  return c;
}

inline void StoreChromaColumns(uint8_t* pCb, uint8_t* pCr, int32_t iStride, const ChromaRows& c) {
  uint8_t a[2][16];
  vst1q_u8(a[0], c.v[1]);
  vst1q_u8(a[1], c.v[2]);
  for (int32_t r = 0; r < 8; ++r) {
    pCb[r * iStride - 1] = a[0][r];
    pCb[r * iStride] = a[1][r];
    pCr[r * iStride - 1] = a[0][8 + r];
    pCr[r * iStride] = a[1][8 + r];
  }
}

// Unlike the luma filter, this one takes aiTc as the final clipping limit and adds nothing to it,
// so an entry of 0 or less switches its segment off.
void FilterChromaLt4(ChromaRows& c, int32_t iAlpha, int32_t iBeta, const int8_t aiTc[4]) {
  int8_t aiLane[16];
  // Each entry covers two positions in both planes: aiTc[1] goes to lanes 2 and 3 for Cb and to 10
  // and 11 for Cr.
  for (int32_t i = 0; i < 16; ++i) aiLane[i] = aiTc[(i & 7) >> 1];
  const int8x16_t tcs = vld1q_s8(aiLane);
  const uint8x16_t p1 = c.v[0], q1 = c.v[3];
  const uint8x16_t mask = vandq_u8(EdgeMask(p1, c.v[1], c.v[2], q1, iAlpha, iBeta), vcgtq_s8(tcs, vdupq_n_s8(0)));
  const uint8x16_t tc = vreinterpretq_u8_s8(vmaxq_s8(tcs, vdupq_n_s8(0)));
  NormalP0Q0(c.v[1], c.v[2], p1, q1, tc, mask);
}

// Strong chroma filter, with the short average only. For p1 = p0 = 100 and q0 = q1 = 110, p0
// becomes 412 >> 2 = 103 and q0 432 >> 2 = 108.
void FilterChromaEq4(ChromaRows& c, int32_t iAlpha, int32_t iBeta) {
  const uint8x16_t p1 = c.v[0], p0 = c.v[1], q0 = c.v[2], q1 = c.v[3];
  const uint8x16_t mask = EdgeMask(p1, p0, q0, q1, iAlpha, iBeta);
  uint8x8_t np0[2], nq0[2];
  for (int32_t h = 0; h < 2; ++h) {
    auto H = [h](uint8x16_t v) { return h == 0 ? vget_low_u8(v) : vget_high_u8(v); };
    np0[h] = Round2(vaddq_u16(vshlq_n_u16(vmovl_u8(H(p1)), 1), vaddl_u8(H(p0), H(q1))));
    nq0[h] = Round2(vaddq_u16(vshlq_n_u16(vmovl_u8(H(q1)), 1), vaddl_u8(H(q0), H(p1))));
  }
  c.v[1] = vbslq_u8(mask, vcombine_u8(np0[0], np0[1]), p0);
  c.v[2] = vbslq_u8(mask, vcombine_u8(nq0[0], nq0[1]), q0);
}

}  // namespace

void DeblockLumaLt4HorNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]) {
  EdgeRows e = LoadAcrossRows(pPix, iStride);
  FilterLumaLt4(e, iAlpha, iBeta, aiTc0);
  // Rows p1 to q1 are the only ones the normal filter can change.
  for (int32_t k = 2; k < 6; ++k) vst1q_u8(pPix + (k - 4) * iStride, e.v[k]);
}

void DeblockLumaEq4HorNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  EdgeRows e = LoadAcrossRows(pPix, iStride);
  FilterLumaEq4(e, iAlpha, iBeta);
  // The strong filter reaches one row further on each side, so p2 to q2 are stored.
  for (int32_t k = 1; k < 7; ++k) vst1q_u8(pPix + (k - 4) * iStride, e.v[k]);
}

void DeblockLumaLt4VerNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta, const int8_t aiTc0[4]) {
  EdgeRows e = LoadAcrossColumns(pPix, iStride);
  FilterLumaLt4(e, iAlpha, iBeta, aiTc0);
  StoreAcrossColumns(pPix, iStride, e);
}

void DeblockLumaEq4VerNeon(uint8_t* pPix, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  EdgeRows e = LoadAcrossColumns(pPix, iStride);
  FilterLumaEq4(e, iAlpha, iBeta);
  StoreAcrossColumns(pPix, iStride, e);
}

// Both planes share the stride and thresholds, and each pointer addresses the first q0 sample of
// its own plane.
void DeblockChromaLt4HorNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta,
                             const int8_t aiTc[4]) {
  ChromaRows c = LoadChromaRows(pCb, pCr, iStride);
  FilterChromaLt4(c, iAlpha, iBeta, aiTc);
  StoreChromaRows(pCb, pCr, iStride, c);
}

void DeblockChromaEq4HorNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  ChromaRows c = LoadChromaRows(pCb, pCr, iStride);
  FilterChromaEq4(c, iAlpha, iBeta);
  StoreChromaRows(pCb, pCr, iStride, c);
}

void DeblockChromaLt4VerNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta,
                             const int8_t aiTc[4]) {
  ChromaRows c = LoadChromaColumns(pCb, pCr, iStride);
  FilterChromaLt4(c, iAlpha, iBeta, aiTc);
  StoreChromaColumns(pCb, pCr, iStride, c);
}

void DeblockChromaEq4VerNeon(uint8_t* pCb, uint8_t* pCr, int32_t iStride, int32_t iAlpha, int32_t iBeta) {
  ChromaRows c = LoadChromaColumns(pCb, pCr, iStride);
  FilterChromaEq4(c, iAlpha, iBeta);
  StoreChromaColumns(pCb, pCr, iStride, c);
}

// Works in place. Testing a byte against itself gives all ones if any bit is set, and the AND
// reduces that to 1, so 5 and -3 both become 1 and 0 stays 0.
void NzcToFlagsNeon(int8_t aiNz[24]) {
  const int8x16_t one = vdupq_n_s8(1);
  vst1q_s8(aiNz, vandq_s8(vreinterpretq_s8_u8(vtstq_s8(vld1q_s8(aiNz), vld1q_s8(aiNz))), one));
  // The last eight entries use a half-width load, as a second 16-byte one would run past the
  // array.
  const int8x8_t c = vld1_s8(aiNz + 16);
  vst1_s8(aiNz + 16, vand_s8(vreinterpret_s8_u8(vtst_s8(c, c)), vdup_n_s8(1)));
}

}  // namespace h264enc

#endif  // __aarch64__
