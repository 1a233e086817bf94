/*
 * Computes the V, H and DC costs of an intra block together on 64-bit Arm, without building the
 * predictions first. For SATD it uses the linearity of the Hadamard transform: the source is
 * transformed once, and each prediction's coefficients, mostly zero, are subtracted from it. The
 * 16x16 and chroma paths collect plain distortions per mode, then add lambda and choose, breaking
 * ties as the portable forms do. A register holds two 4x4 blocks side by side; the 4x4 search
 * keeps the upper half zero.
 */
#include "h264enc/dsp/intra_cost.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

// The 4x4 Hadamard coefficients of the blocks in the two halves of four rows. On return e[m]
// lane j of each half holds (vertical frequency j, horizontal frequency m). Values stay within
// 16 bits (16 x 255).
inline void Hadamard4x4Halves(int16x8_t r0, int16x8_t r1, int16x8_t r2, int16x8_t r3,
                              int16x8_t e[4]) {
  // Vertical pass in all eight lanes: b0 = r0 + r1 + r2 + r3, b1 = r0 - r1 + r2 - r3, b2 = r0 + r1
  // - r2 - r3, b3 = r0 - r1 - r2 + r3. The order of frequencies is free, since the cost sums
  // magnitudes, but source and prediction must share it.
  const int16x8_t a0 = vaddq_s16(r0, r1);
  const int16x8_t a1 = vsubq_s16(r0, r1);
  const int16x8_t a2 = vaddq_s16(r2, r3);
  const int16x8_t a3 = vsubq_s16(r2, r3);
  const int16x8_t b0 = vaddq_s16(a0, a2);
  const int16x8_t b1 = vaddq_s16(a1, a3);
  const int16x8_t b2 = vsubq_s16(a0, a2);
  const int16x8_t b3 = vsubq_s16(a1, a3);
  // Columns of each half become lanes.
  const int16x8_t t0 = vtrn1q_s16(b0, b1);
  const int16x8_t t1 = vtrn2q_s16(b0, b1);
  const int16x8_t t2 = vtrn1q_s16(b2, b3);
  const int16x8_t t3 = vtrn2q_s16(b2, b3);
  // The two interleaving steps transpose each half: c0 becomes b0[0], b1[0], b2[0], b3[0], then
  // the same for lane 4. The halves never mix, which lets two blocks share the registers.
  const int16x8_t c0 =
      vreinterpretq_s16_s32(vtrn1q_s32(vreinterpretq_s32_s16(t0), vreinterpretq_s32_s16(t2)));
  const int16x8_t c2 =
      vreinterpretq_s16_s32(vtrn2q_s32(vreinterpretq_s32_s16(t0), vreinterpretq_s32_s16(t2)));
  const int16x8_t c1 =
      vreinterpretq_s16_s32(vtrn1q_s32(vreinterpretq_s32_s16(t1), vreinterpretq_s32_s16(t3)));
  const int16x8_t c3 =
      vreinterpretq_s16_s32(vtrn2q_s32(vreinterpretq_s32_s16(t1), vreinterpretq_s32_s16(t3)));
  // Horizontal pass, now across columns. A block of sixteen samples of 10 ends as 160 in e[0] lane
  // 0 and 0 elsewhere.
  const int16x8_t d0 = vaddq_s16(c0, c1);
  const int16x8_t d1 = vsubq_s16(c0, c1);
  const int16x8_t d2 = vaddq_s16(c2, c3);
  const int16x8_t d3 = vsubq_s16(c2, c3);
  e[0] = vaddq_s16(d0, d2);
  e[1] = vaddq_s16(d1, d3);
  e[2] = vsubq_s16(d0, d2);
  e[3] = vsubq_s16(d1, d3);
}

// Eight samples of a row widened (W 8), or four with the upper lanes zero (W 4).
template <int W>
inline int16x8_t LoadRow(const uint8_t* p) {
  if (W == 8) return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p)));
  // Reads exactly four bytes, at any alignment, so nothing past a 4-sample row is touched. The 4x4
  // search relies on the zero upper lanes adding nothing to its sums.
  uint32_t a = 0;
  memcpy(&a, p, 4);
  return vreinterpretq_s16_u16(vmovl_u8(vreinterpret_u8_u32(vset_lane_u32(a, vdup_n_u32(0), 0))));
}

template <int W>
inline void SourceHadamard(const uint8_t* pSrc, int32_t iStride, int16x8_t e[4]) {
  Hadamard4x4Halves(LoadRow<W>(pSrc), LoadRow<W>(pSrc + iStride), LoadRow<W>(pSrc + 2 * iStride),
                    LoadRow<W>(pSrc + 3 * iStride), e);
}

// The coefficients of a prediction whose four rows all equal r (vertical, DC): only e[m] lane 0
// of each half is non-zero.
inline void FlatRowsHadamard(int16x8_t r, int16x8_t e[4]) { Hadamard4x4Halves(r, r, r, r, e); }

inline uint32x4_t AddAbsDiff(uint32x4_t vAcc, int16x8_t a, int16x8_t b) {
  // A difference reaches at most 16 * 255 = 4080, so 16 bits suffice; neighbouring pairs are then
  // added into 32-bit lanes, which have room for a whole macroblock.
  return vpadalq_u16(vAcc, vreinterpretq_u16_s16(vabsq_s16(vsubq_s16(a, b))));
}

inline uint32x4_t AddAbs(uint32x4_t vAcc, int16x8_t a) {
  return vpadalq_u16(vAcc, vreinterpretq_u16_s16(vabsq_s16(a)));
}

// Adds the unrounded Hadamard sums of the source's four rows against the V, H and DC
// predictions given by their coefficients.
inline void AccumulateModes(const int16x8_t e[4], const int16x8_t pv[4], int16x8_t ph0,
                            int16x8_t pdc0, uint32x4_t acc[3]) {
  acc[0] = AddAbsDiff(acc[0], e[0], pv[0]);
  acc[0] = AddAbsDiff(acc[0], e[1], pv[1]);
  acc[0] = AddAbsDiff(acc[0], e[2], pv[2]);
  acc[0] = AddAbsDiff(acc[0], e[3], pv[3]);
  // H and DC predictions have no coefficients in e[1..3], so the source's own magnitudes are the
  // difference there. They are summed once and shared by both modes.
  uint32x4_t vAc = vdupq_n_u32(0);
  vAc = AddAbs(vAc, e[1]);
  vAc = AddAbs(vAc, e[2]);
  vAc = AddAbs(vAc, e[3]);
  // Only e[0] still depends on the mode. A flat source block of 100 against a DC of 97 adds 1600 -
  // 1552 = 48, which the later halving turns into 24.
  acc[1] = vaddq_u32(AddAbsDiff(acc[1], e[0], ph0), vAc);
  acc[2] = vaddq_u32(AddAbsDiff(acc[2], e[0], pdc0), vAc);
}

// The coefficients of a horizontal prediction over four rows from the left column.
inline int16x8_t HorizontalDc(const uint8_t* pLeft, int32_t iStride) {
  // Each row repeats one left sample, so its horizontal differences vanish. Both halves get the
  // same values, and one result serves all blocks of a block row.
  int16x8_t e[4];
  Hadamard4x4Halves(vdupq_n_s16(pLeft[0]), vdupq_n_s16(pLeft[iStride]),
                    vdupq_n_s16(pLeft[2 * iStride]), vdupq_n_s16(pLeft[3 * iStride]), e);
  return e[0];  // the other rows are zero
}

int32_t SumLeft(const uint8_t* pLeft, int32_t iStride, int32_t iCount) {
  int32_t iSum = 0;
  for (int32_t i = 0; i < iCount; ++i) iSum += pLeft[i * iStride];
  return iSum;
}

int32_t SumTop(const uint8_t* pTop, int32_t iCount) {
  int32_t iSum = 0;
  for (int32_t i = 0; i < iCount; ++i) iSum += pTop[i];
  return iSum;
}

// V first; H, then DC, replace the best only when strictly cheaper.
int32_t Choose16x16(int32_t iCostV, int32_t iCostH, int32_t iCostDc, int32_t* pBestMode) {
  int32_t iBest = iCostV;
  int32_t iMode = 0;
  if (iCostH < iBest) {
    iBest = iCostH;
    iMode = 1;
  }
  if (iCostDc < iBest) {
    iBest = iCostDc;
    iMode = 2;
  }
  *pBestMode = iMode;
  return iBest;
}

// Chroma numbers: V 2 wins ties with both, H 1 wins ties with DC 0.
int32_t ChooseChroma(int32_t iCostDc, int32_t iCostH, int32_t iCostV, int32_t* pBestMode) {
  // The order of these tests matches trying V, H, DC and replacing only on a lower cost. Costs of
  // DC 40, H 40 and V 41 give H.
  if (iCostV <= iCostDc && iCostV <= iCostH) {
    *pBestMode = 2;
    return iCostV;
  }
  if (iCostH <= iCostDc) {
    *pBestMode = 1;
    return iCostH;
  }
  *pBestMode = 0;
  return iCostDc;
}

// The 16x16 luma distortions of V, H and DC (SATD when bSatd, else SAD).
void Luma16x16Distortions(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                          int32_t iSrcStride, bool bSatd, int32_t aiDist[3]) {
  const uint8_t* pTop = pRec - iRecStride;
  const uint8_t* pLeft = pRec - 1;
  const int32_t iDc = (SumTop(pTop, 16) + SumLeft(pLeft, iRecStride, 16) + 16) >> 5;
  if (!bSatd) {
    const uint8x16_t vTop = vld1q_u8(pTop);
    const uint8x16_t vDc = vdupq_n_u8(static_cast<uint8_t>(iDc));
    // Each 16-bit lane takes two differences per row, one from each half of the register, so after
    // 16 rows it holds at most 32 * 255 = 8160 and cannot overflow.
    uint16x8_t v = vdupq_n_u16(0), h = vdupq_n_u16(0), d = vdupq_n_u16(0);
    for (int32_t y = 0; y < 16; ++y) {
      const uint8x16_t s = vld1q_u8(pSrc + y * iSrcStride);
      const uint8x16_t l = vdupq_n_u8(pLeft[y * iRecStride]);
      v = vabal_u8(vabal_u8(v, vget_low_u8(s), vget_low_u8(vTop)), vget_high_u8(s), vget_high_u8(vTop));
      h = vabal_u8(vabal_u8(h, vget_low_u8(s), vget_low_u8(l)), vget_high_u8(s), vget_high_u8(l));
      d = vabal_u8(vabal_u8(d, vget_low_u8(s), vget_low_u8(vDc)), vget_high_u8(s), vget_high_u8(vDc));
    }
    aiDist[0] = static_cast<int32_t>(vaddlvq_u16(v));
    aiDist[1] = static_cast<int32_t>(vaddlvq_u16(h));
    aiDist[2] = static_cast<int32_t>(vaddlvq_u16(d));
    return;
  }
  // V depends only on the top row and DC on one value, so their coefficients are computed once for
  // all four block rows. aPv[0] covers columns 0..7, aPv[1] columns 8..15.
  int16x8_t aPv[2][4];
  FlatRowsHadamard(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(pTop))), aPv[0]);
  FlatRowsHadamard(vreinterpretq_s16_u16(vmovl_u8(vld1_u8(pTop + 8))), aPv[1]);
  int16x8_t aPdc[4];
  FlatRowsHadamard(vdupq_n_s16(static_cast<int16_t>(iDc)), aPdc);
  // Unhalved sums for V, H and DC. A block's 16 coefficients add the same 16 differences with
  // varying signs, so they are all odd or all even, and their magnitudes add up to an even number.
  uint32x4_t acc[3] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
  for (int32_t by = 0; by < 4; ++by) {
    const int16x8_t vPh = HorizontalDc(pLeft + 4 * by * iRecStride, iRecStride);
    for (int32_t hx = 0; hx < 2; ++hx) {
      int16x8_t e[4];
      SourceHadamard<8>(pSrc + 4 * by * iSrcStride + 8 * hx, iSrcStride, e);
      AccumulateModes(e, aPv[hx], vPh, aPdc[0], acc);
    }
  }
  // Every 4x4 sum is even, so halving the total equals rounding each block.
  for (int32_t m = 0; m < 3; ++m) aiDist[m] = static_cast<int32_t>(vaddvq_u32(acc[m]) >> 1);
}

// One chroma plane's distortions, in chroma mode order DC, H, V, added to aiDist.
void ChromaDistortions(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                       int32_t iSrcStride, bool bSatd, int32_t aiDist[3]) {
  const uint8_t* pTop = pRec - iRecStride;
  const uint8_t* pLeft = pRec - 1;
  // Edge sums are kept in halves because chroma DC is formed per 4x4 quarter. The values equal
  // those of PredictIntraChroma with both edges present.
  const int32_t iTop0 = SumTop(pTop, 4), iTop1 = SumTop(pTop + 4, 4);
  const int32_t iLeft0 = SumLeft(pLeft, iRecStride, 4);
  const int32_t iLeft1 = SumLeft(pLeft + 4 * iRecStride, iRecStride, 4);
  // Quarter DCs: top-left, top-right, bottom-left, bottom-right.
  const int16_t aDc[4] = {static_cast<int16_t>((iTop0 + iLeft0 + 4) >> 3),
                          static_cast<int16_t>((iTop1 + 2) >> 2),
                          static_cast<int16_t>((iLeft1 + 2) >> 2),
                          static_cast<int16_t>((iTop1 + iLeft1 + 4) >> 3)};
  const uint8x8_t vTop = vld1_u8(pTop);
  if (!bSatd) {
    uint16x8_t d = vdupq_n_u16(0), h = vdupq_n_u16(0), v = vdupq_n_u16(0);
    for (int32_t y = 0; y < 8; ++y) {
      const uint8x8_t s = vld1_u8(pSrc + y * iSrcStride);
      const int32_t q = y < 4 ? 0 : 2;
      // Lanes 0-3 the left quarter's DC, 4-7 the right one's.
      const uint8x8_t vDcRow = vext_u8(vdup_n_u8(static_cast<uint8_t>(aDc[q])),
                                       vdup_n_u8(static_cast<uint8_t>(aDc[q + 1])), 4);
      d = vabal_u8(d, s, vDcRow);
      h = vabal_u8(h, s, vdup_n_u8(pLeft[y * iRecStride]));
      v = vabal_u8(v, s, vTop);
    }
    aiDist[0] += static_cast<int32_t>(vaddlvq_u16(d));
    aiDist[1] += static_cast<int32_t>(vaddlvq_u16(h));
    aiDist[2] += static_cast<int32_t>(vaddlvq_u16(v));
    return;
  }
  int16x8_t aPv[4];
  FlatRowsHadamard(vreinterpretq_s16_u16(vmovl_u8(vTop)), aPv);
  uint32x4_t acc[3] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
  for (int32_t by = 0; by < 2; ++by) {
    int16x8_t aPdc[4];
    // The halves carry the DCs of the left and right quarters, and the transform keeps them apart.
    // Only aPdc[0] is used below, since a flat block leaves the other rows zero.
    FlatRowsHadamard(vcombine_s16(vdup_n_s16(aDc[2 * by]), vdup_n_s16(aDc[2 * by + 1])), aPdc);
    const int16x8_t vPh = HorizontalDc(pLeft + 4 * by * iRecStride, iRecStride);
    int16x8_t e[4];
    SourceHadamard<8>(pSrc + 4 * by * iSrcStride, iSrcStride, e);
    AccumulateModes(e, aPv, vPh, aPdc[0], acc);
  }
  // acc runs V, H, DC while aiDist runs DC, H, V, hence the crossed indices. Halving once for the
  // plane's four blocks is exact because each block's sum is even.
  aiDist[2] += static_cast<int32_t>(vaddvq_u32(acc[0]) >> 1);
  aiDist[1] += static_cast<int32_t>(vaddvq_u32(acc[1]) >> 1);
  aiDist[0] += static_cast<int32_t>(vaddvq_u32(acc[2]) >> 1);
}

int32_t Intra16x16Cost(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                       int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda, bool bSatd) {
  int32_t aiDist[3];
  Luma16x16Distortions(pRec, iRecStride, pSrc, iSrcStride, bSatd, aiDist);
  // With iLambda 6 and distortions 100, 90 and 87 the costs are 100, 102 and 99, so DC wins as
  // mode 2.
  return Choose16x16(aiDist[0], aiDist[1] + 2 * iLambda, aiDist[2] + 2 * iLambda, pBestMode);
}

int32_t IntraChromaCost(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb,
                        int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                        const uint8_t* pRecCr, const uint8_t* pSrcCr, bool bSatd) {
  // ChromaDistortions adds to these, so they must start at zero. Cb and Cr share one mode, so 2 *
  // iLambda is charged once for the pair, and DC goes free.
  int32_t aiDist[3] = {0, 0, 0};
  ChromaDistortions(pRecCb, iRecStride, pSrcCb, iSrcStride, bSatd, aiDist);
  ChromaDistortions(pRecCr, iRecStride, pSrcCr, iSrcStride, bSatd, aiDist);
  return ChooseChroma(aiDist[0], aiDist[1] + 2 * iLambda, aiDist[2] + 2 * iLambda, pBestMode);
}

}  // namespace

int32_t Intra16x16CostSatdNeon(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                               int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                               uint8_t* /*pPred*/) {
  return Intra16x16Cost(pRec, iRecStride, pSrc, iSrcStride, pBestMode, iLambda, true);
}

int32_t Intra16x16CostSadNeon(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                              int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                              uint8_t* /*pPred*/) {
  return Intra16x16Cost(pRec, iRecStride, pSrc, iSrcStride, pBestMode, iLambda, false);
}

int32_t IntraChromaCostSatdNeon(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb,
                                int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                                uint8_t* /*pPred*/, const uint8_t* pRecCr, const uint8_t* pSrcCr) {
  return IntraChromaCost(pRecCb, iRecStride, pSrcCb, iSrcStride, pBestMode, iLambda, pRecCr,
                         pSrcCr, true);
}

int32_t IntraChromaCostSadNeon(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb,
                               int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                               uint8_t* /*pPred*/, const uint8_t* pRecCr, const uint8_t* pSrcCr) {
  return IntraChromaCost(pRecCb, iRecStride, pSrcCb, iSrcStride, pBestMode, iLambda, pRecCr,
                         pSrcCr, false);
}

int32_t Intra4x4CostSatdNeon(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                             int32_t iSrcStride, uint8_t* pPred, int32_t* pBestMode,
                             int32_t iLambdaDc, int32_t iLambdaH, int32_t iLambdaV) {
  const uint8_t* pTop = pRec - iRecStride;
  const uint8_t* pLeft = pRec - 1;
  const int32_t iDc = (SumTop(pTop, 4) + SumLeft(pLeft, iRecStride, 4) + 4) >> 3;
  int16x8_t e[4];
  SourceHadamard<4>(pSrc, iSrcStride, e);
  int16x8_t aPv[4];
  // LoadRow<4> clears lanes 4..7 to match the source. An eight-sample load would bring in the row
  // above the next block and charge it to V.
  FlatRowsHadamard(LoadRow<4>(pTop), aPv);
  int16x8_t aPdc[4];
  // Only the lower half is a block; the upper lanes of the source are zero, so are these.
  FlatRowsHadamard(vcombine_s16(vdup_n_s16(static_cast<int16_t>(iDc)), vdup_n_s16(0)), aPdc);
  // HorizontalDc fills both halves. Left uncleared, the upper one would count as a second block
  // and inflate the cost of H.
  const int16x8_t vPh = vcombine_s16(vget_low_s16(HorizontalDc(pLeft, iRecStride)), vdup_n_s16(0));
  uint32x4_t acc[3] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
  AccumulateModes(e, aPv, vPh, aPdc[0], acc);
  const int32_t iCostV = static_cast<int32_t>(vaddvq_u32(acc[0]) >> 1) + iLambdaV;
  const int32_t iCostH = static_cast<int32_t>(vaddvq_u32(acc[1]) >> 1) + iLambdaH;
  const int32_t iCostDc = static_cast<int32_t>(vaddvq_u32(acc[2]) >> 1) + iLambdaDc;
  // DC first; H, then V, replace the best only when strictly cheaper.
  int32_t iBest = iCostDc;
  int32_t iMode = 2;
  if (iCostH < iBest) {
    iBest = iCostH;
    iMode = 1;
  }
  if (iCostV < iBest) {
    iBest = iCostV;
    iMode = 0;
  }
  // The costs came from coefficients alone, so the winner's samples are formed only now: V repeats
  // the top row, H each row's left sample, DC a single value.
  for (int32_t y = 0; y < 4; ++y) {
    uint8_t* pRow = pPred + 4 * y;
    if (iMode == 0) {
      memcpy(pRow, pTop, 4);
    } else {
      memset(pRow, iMode == 1 ? pLeft[y * iRecStride] : iDc, 4);
    }
  }
  *pBestMode = iMode;
  return iBest;
}

}  // namespace h264enc
#endif
