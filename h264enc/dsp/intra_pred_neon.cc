/*
 * Builds H.264 intra prediction blocks with NEON on 64-bit Arm from the samples around the block
 * at r: the row above at r - s, the column to the left at r[y * s - 1] and, for some modes, the
 * corner. Output goes to p with no padding, so its stride is the block width of 16, 8 or 4. The DC
 * modes reduce edge sums to fill values, the plane modes derive two slopes and share one row
 * generator, and the directional 4x4 modes gather their edge into 16 bytes and look each sample up
 * in a table of filtered values. The installer at the end puts these routines into the caller's
 * three tables.
 */
#include "h264enc/dsp/intra_pred.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

int32_t LeftSum(const uint8_t* r, int32_t s, int32_t n) {
  int32_t v = 0;
  for (int32_t y = 0; y < n; ++y) v += r[y * s - 1];
  return v;
}

// Copies exactly four bytes, so the samples above and to the right of a 4x4 block are not touched,
// and r needs no alignment.
uint32_t Top4(const uint8_t* r, int32_t s) {
  uint32_t v = 0;
  memcpy(&v, r - s, 4);
  return v;
}

int32_t TopSum4(const uint8_t* r, int32_t s) {
  // The upper lane is zero, so the sum across all eight bytes is that of the four top samples.
  return static_cast<int32_t>(vaddlv_u8(vreinterpret_u8_u32(vset_lane_u32(Top4(r, s), vdup_n_u32(0), 0))));
}

void Fill16x16(uint8_t* p, int32_t v) {
  const uint8x16_t d = vdupq_n_u8(static_cast<uint8_t>(v));
  for (int32_t y = 0; y < 16; ++y) vst1q_u8(p + 16 * y, d);
}

void Fill4x4(uint8_t* p, int32_t v) { vst1q_u8(p, vdupq_n_u8(static_cast<uint8_t>(v))); }

// ---- 16x16 ----

void Pred16x16VNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint8x16_t t = vld1q_u8(r - s);
  for (int32_t y = 0; y < 16; ++y) vst1q_u8(p + 16 * y, t);
}

void Pred16x16HNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  for (int32_t y = 0; y < 16; ++y) vst1q_u8(p + 16 * y, vdupq_n_u8(r[y * s - 1]));
}

void Pred16x16DcNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  // 32 samples are averaged with rounding: top all 100 and left all 50 give (1600 + 800 + 16) >> 5
  // = 75.
  Fill16x16(p, (static_cast<int32_t>(vaddlvq_u8(vld1q_u8(r - s))) + LeftSum(r, s, 16) + 16) >> 5);
}

void Pred16x16DcLeftNeon(uint8_t* p, const uint8_t* r, int32_t s) { Fill16x16(p, (LeftSum(r, s, 16) + 8) >> 4); }

void Pred16x16DcTopNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  Fill16x16(p, (static_cast<int32_t>(vaddlvq_u8(vld1q_u8(r - s))) + 8) >> 4);
}

// Rows of (a + b (x - xc) + c (y - yc) + 16) >> 5 clipped; every term fits 16 bits.
void PlaneRows(uint8_t* p, int32_t n, int32_t a, int32_t b, int32_t c, int32_t iCentre) {
  static const int16_t kX[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const int16x8_t vb = vdupq_n_s16(static_cast<int16_t>(b));
  // The offsets from the centre run -7..8 for width 16 (centre 7) and -3..4 for width 8 (centre
  // 3).
  const int16x8_t x0 = vsubq_s16(vld1q_s16(kX), vdupq_n_s16(static_cast<int16_t>(iCentre)));
  const int16x8_t x1 = vsubq_s16(vld1q_s16(kX + 8), vdupq_n_s16(static_cast<int16_t>(iCentre)));
  for (int32_t y = 0; y < n; ++y) {
    // The 16x16 extreme is 8160 + 8 * 717 + 8 * 717 + 16 = 19648, so the whole sum also stays
    // within int16 and the non-saturating multiply-add cannot wrap.
    const int16x8_t base = vdupq_n_s16(static_cast<int16_t>(a + c * (y - iCentre) + 16));
    // The narrowing shift does the clipping: it saturates to 0..255, so a result of -29 becomes 0
    // and 307 becomes 255.
    const uint8x8_t lo = vqshrun_n_s16(vmlaq_s16(base, vb, x0), 5);
    if (n == 8) {
      vst1_u8(p + 8 * y, lo);
    } else {
      vst1q_u8(p + 16 * y, vcombine_u8(lo, vqshrun_n_s16(vmlaq_s16(base, vb, x1), 5)));
    }
  }
}

void Pred16x16PlaneNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint8_t* t = r - s;
  // h from the top row with weights 1..8 in one widening multiply.
  static const int16_t kW[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int16x8_t hi = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(t + 8)));
  // Loading from t - 1 takes in the corner; after the reversal lane i holds t[6 - i], the partner
  // of t[8 + i] in the other vector.
  const int16x8_t lo = vreinterpretq_s16_u16(vmovl_u8(vrev64_u8(vld1_u8(t - 1))));  // t[6] .. t[-1]
  // Each product is at most 8 * 255 = 2040 in magnitude and fits 16 bits; the sum across lanes
  // widens to 32 bits.
  const int32_t h = vaddlvq_s16(vmulq_s16(vsubq_s16(hi, lo), vld1q_s16(kW)));
  int32_t v = 0;
  // At i = 7 the second index is -s - 1, the corner, so the corner counts in both slopes.
  for (int32_t i = 0; i < 8; ++i) v += (i + 1) * (r[(8 + i) * s - 1] - r[(6 - i) * s - 1]);
  PlaneRows(p, 16, 16 * (r[15 * s - 1] + t[15]), (5 * h + 32) >> 6, (5 * v + 32) >> 6, 7);
}

// ---- chroma ----

void PredChromaVNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint8x8_t t = vld1_u8(r - s);
  for (int32_t y = 0; y < 8; ++y) vst1_u8(p + 8 * y, t);
}

void PredChromaHNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  for (int32_t y = 0; y < 8; ++y) vst1_u8(p + 8 * y, vdup_n_u8(r[y * s - 1]));
}

// Rows of two 4-sample halves.
void FillHalves(uint8_t* p, int32_t y0, int32_t v0, int32_t v1) {
  // Takes the last four lanes of the first vector and the first four of the second: v0 on the
  // left, v1 on the right.
  const uint8x8_t d = vext_u8(vdup_n_u8(static_cast<uint8_t>(v0)), vdup_n_u8(static_cast<uint8_t>(v1)), 4);
  for (int32_t y = y0; y < y0 + 4; ++y) vst1_u8(p + 8 * y, d);
}

void PredChromaDcNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  // Two pairwise additions turn eight samples into two sums of four; the zero operand only fills
  // lanes 2 and 3.
  const uint16x4_t q = vpadd_u16(vpaddl_u8(vld1_u8(r - s)), vdup_n_u16(0));  // t0 t1 as lanes 0, 1
  const int32_t t0 = vget_lane_u16(q, 0), t1 = vget_lane_u16(q, 1);
  const int32_t l0 = LeftSum(r, s, 4), l1 = LeftSum(r + 4 * s, s, 4);
  // The quarters on the main diagonal average both edges, while the top right uses only the top
  // and the bottom left only the left. With top 0 and left 200 the four values are 100, 0, 200 and
  // 100.
  FillHalves(p, 0, (t0 + l0 + 4) >> 3, (t1 + 2) >> 2);
  FillHalves(p, 4, (l1 + 2) >> 2, (t1 + l1 + 4) >> 3);
}

void PredChromaDcTopNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint16x4_t q = vpadd_u16(vpaddl_u8(vld1_u8(r - s)), vdup_n_u16(0));
  const int32_t v0 = (vget_lane_u16(q, 0) + 2) >> 2, v1 = (vget_lane_u16(q, 1) + 2) >> 2;
  FillHalves(p, 0, v0, v1);
  FillHalves(p, 4, v0, v1);
}

void PredChromaPlaneNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint8_t* t = r - s;
  int32_t h = 0, v = 0;
  for (int32_t i = 0; i < 4; ++i) {
    // At i = 3 both differences subtract the corner, t[-1] here and r[-s - 1] below.
    h += (i + 1) * (t[4 + i] - t[2 - i]);
    v += (i + 1) * (r[(4 + i) * s - 1] - r[(2 - i) * s - 1]);
  }
  PlaneRows(p, 8, 16 * (r[7 * s - 1] + t[7]), (17 * h + 16) >> 5, (17 * v + 16) >> 5, 3);
}

// ---- 4x4 ----

void Pred4x4HNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint8_t a[16] = {r[-1],        r[-1],        r[-1],        r[-1],        r[s - 1],     r[s - 1],
                         r[s - 1],     r[s - 1],     r[2 * s - 1], r[2 * s - 1], r[2 * s - 1], r[2 * s - 1],
                         r[3 * s - 1], r[3 * s - 1], r[3 * s - 1], r[3 * s - 1]};
  vst1q_u8(p, vld1q_u8(a));
}

void Pred4x4DcNeon(uint8_t* p, const uint8_t* r, int32_t s) { Fill4x4(p, (TopSum4(r, s) + LeftSum(r, s, 4) + 4) >> 3); }
void Pred4x4DcTopNeon(uint8_t* p, const uint8_t* r, int32_t s) { Fill4x4(p, (TopSum4(r, s) + 2) >> 2); }

// The directional modes: the edge E = L3 L3 L2 L1 L0 corner T0 .. T7 T7 T7 (lanes the mode does
// not use stay 0 and are never read), its two-tap averages in lanes 0..15 of a table and its
// three-tap filter in lanes 16..31, and a per-mode map of each output sample into that table.
constexpr int32_t kCorner = 5;
constexpr int32_t kTop = 6;

// Map index i below 16 selects the average of E[i] and E[i + 1]; 16 + i selects the three-tap
// filter centred on E[i + 1]. The shifted copies wrap round, so lanes 15, 30 and 31 mix both ends
// of the edge and no map may use them; the highest index in the maps is 28.
void Directional(uint8_t* p, const uint8_t aEdge[16], const uint8_t aMap[16]) {
  const uint8x16_t e = vld1q_u8(aEdge);
  const uint8x16_t e1 = vextq_u8(e, e, 1), e2 = vextq_u8(e, e, 2);
  // (a + 2b + c + 2) >> 2 == rounding average of b with the truncating average of a and c.
  const uint8x16x2_t taps = {{vrhaddq_u8(e, e1), vrhaddq_u8(vhaddq_u8(e, e2), e1)}};
  vst1q_u8(p, vqtbl2q_u8(taps, vld1q_u8(aMap)));
}

void LoadTopEdge(uint8_t aEdge[16], const uint8_t* r, int32_t s, bool bTopRight) {
  for (int32_t x = 0; x < 4; ++x) aEdge[kTop + x] = r[x - s];
  // Without top-right samples T3 is repeated and nothing past r[3 - s] is read. With them, T7 also
  // fills lanes 14 and 15; ascending order matters, since lane 13 must be written before it is
  // copied.
  for (int32_t x = 4; x < 10; ++x) aEdge[kTop + x] = x < 8 && bTopRight ? r[x - s] : aEdge[kTop + (bTopRight ? 7 : 3)];
}

void LoadLeftEdge(uint8_t aEdge[16], const uint8_t* r, int32_t s) {
  // The left column is stored bottom to top, L3 in lane 1 up to L0 in lane 4, so the edge runs
  // unbroken through the corner into the top row.
  for (int32_t y = 0; y < 4; ++y) aEdge[4 - y] = r[y * s - 1];
  aEdge[0] = aEdge[1];
}

// Entry 22 filters T0 T1 T2, so a top row starting 10, 20, 30 gives (10 + 40 + 30 + 2) >> 2 = 20.
// Entry 28 filters T6 T7 T7, which needs the repeated T7.
const uint8_t kMapDdl[16] = {22, 23, 24, 25, 23, 24, 25, 26, 24, 25, 26, 27, 25, 26, 27, 28};
// Even rows take two-tap averages and odd rows three-tap filters; the lower pair of rows starts
// one sample further along the edge.
const uint8_t kMapVl[16] = {6, 7, 8, 9, 22, 23, 24, 25, 7, 8, 9, 10, 23, 24, 25, 26};
// Entry 20 is centred on the corner (L0, corner, T0); 19 and 18 step down the left column for the
// first samples of the two lower rows.
const uint8_t kMapVr[16] = {5, 6, 7, 8, 20, 21, 22, 23, 19, 5, 6, 7, 18, 20, 21, 22};
const uint8_t kMapHd[16] = {4, 20, 21, 22, 3, 19, 4, 20, 2, 18, 3, 19, 1, 17, 2, 18};
// Entry 16 filters L3 L3 L2 and entry 0 averages L3 with itself, so the samples past the end of
// the left column become L3.
const uint8_t kMapHu[16] = {3, 18, 2, 17, 2, 17, 1, 16, 1, 16, 0, 0, 0, 0, 0, 0};

void Pred4x4DdlNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  uint8_t a[16] = {};
  LoadTopEdge(a, r, s, true);
  Directional(p, a, kMapDdl);
}

void Pred4x4DdlTopNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  uint8_t a[16] = {};
  LoadTopEdge(a, r, s, false);
  Directional(p, a, kMapDdl);
}

void Pred4x4VlNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  uint8_t a[16] = {};
  LoadTopEdge(a, r, s, true);
  Directional(p, a, kMapVl);
}

void Pred4x4VlTopNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  uint8_t a[16] = {};
  LoadTopEdge(a, r, s, false);
  Directional(p, a, kMapVl);
}

void Pred4x4VrNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  uint8_t a[16] = {};
  // The map reaches no further than T3, so the top-right samples are left unread.
  LoadTopEdge(a, r, s, false);
  LoadLeftEdge(a, r, s);
  // Neither loader writes the corner lane, so it has to be set before the lookup.
  a[kCorner] = r[-s - 1];
  Directional(p, a, kMapVr);
}

void Pred4x4HdNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  uint8_t a[16] = {};
  LoadTopEdge(a, r, s, false);
  LoadLeftEdge(a, r, s);
  a[kCorner] = r[-s - 1];
  Directional(p, a, kMapHd);
}

void Pred4x4HuNeon(uint8_t* p, const uint8_t* r, int32_t s) {
  uint8_t a[16] = {};
  LoadLeftEdge(a, r, s);
  Directional(p, a, kMapHu);
}

}  // namespace

// Only the entries assigned here change. The DC_128 modes, the 4x4 V, DDR and DC_LEFT modes and
// chroma DC_LEFT keep what the tables already held, so fill the tables with the portable forms
// before this call; filling them afterwards would overwrite the NEON entries.
void InstallIntraPredictorsNeon(IntraPredFunc* p16, IntraPredFunc* p4, IntraPredFunc* pChroma) {
  p16[I16_PRED_V] = Pred16x16VNeon;
  p16[I16_PRED_H] = Pred16x16HNeon;
  p16[I16_PRED_DC] = Pred16x16DcNeon;
  p16[I16_PRED_PLANE] = Pred16x16PlaneNeon;
  p16[I16_PRED_DC_LEFT] = Pred16x16DcLeftNeon;
  p16[I16_PRED_DC_TOP] = Pred16x16DcTopNeon;
  p4[I4_PRED_H] = Pred4x4HNeon;
  p4[I4_PRED_DC] = Pred4x4DcNeon;
  p4[I4_PRED_DDL] = Pred4x4DdlNeon;
  p4[I4_PRED_VR] = Pred4x4VrNeon;
  p4[I4_PRED_HD] = Pred4x4HdNeon;
  p4[I4_PRED_VL] = Pred4x4VlNeon;
  p4[I4_PRED_HU] = Pred4x4HuNeon;
  p4[I4_PRED_DC_TOP] = Pred4x4DcTopNeon;
  p4[I4_PRED_DDL_TOP] = Pred4x4DdlTopNeon;
  p4[I4_PRED_VL_TOP] = Pred4x4VlTopNeon;
  pChroma[C_PRED_DC] = PredChromaDcNeon;
  pChroma[C_PRED_H] = PredChromaHNeon;
  pChroma[C_PRED_V] = PredChromaVNeon;
  pChroma[C_PRED_PLANE] = PredChromaPlaneNeon;
  pChroma[C_PRED_DC_TOP] = PredChromaDcTopNeon;
}

}  // namespace h264enc

#endif  // defined(__aarch64__)
