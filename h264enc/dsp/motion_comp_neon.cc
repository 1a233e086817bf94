/*
 * On AArch64, computes motion-compensated prediction blocks with NEON, filtering each row in
 * chunks of eight and then four samples and passing the last one to three columns to the portable
 * routines. A luma quarter sample can be had two ways: LumaMcNeon looks up a position routine that
 * filters the reference on the spot, while the QuarterSample functions use half-sample planes that
 * must be filled beforehand, as HalfSamplePlanesNeon does. Where an average is needed, both ways
 * end in SampleAverageNeon. The luma filters read two samples before and three after the block in
 * the direction they filter, so the reference must extend that far. Chroma takes its own path of
 * weighted sums.
 */
#include "h264enc/dsp/motion_comp.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <string.h>

namespace h264enc {

namespace {

// N samples (8, or 4 in the low lanes) without reading past them.
template <int N>
inline uint8x8_t Load(const uint8_t* p) {
  if (N == 8) return vld1_u8(p);
  uint32_t v = 0;
  // The copy through memcpy lets p have any alignment.
  memcpy(&v, p, 4);
  return vreinterpret_u8_u32(vdup_n_u32(v));
}

// For N = 4 exactly four bytes are written, so whatever lies right of a narrow block is kept.
template <int N>
inline void Store(uint8_t* p, uint8x8_t v) {
  if (N == 8) {
    vst1_u8(p, v);
  } else {
    const uint32_t w = vget_lane_u32(vreinterpret_u32_u8(v), 0);
    memcpy(p, &w, 4);
  }
}

// a - 5b + 20c + 20d - 5e + f of six rows of samples, in 16 bits.
inline int16x8_t Tap6(uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d, uint8x8_t e, uint8x8_t f) {
  // Each widened sum is at most 510, so reading it as signed changes nothing. The result lies
  // between -5 * 510 = -2550 and 21 * 510 = 10710, well inside 16 bits.
  const int16x8_t af = vreinterpretq_s16_u16(vaddl_u8(a, f));
  const int16x8_t be = vreinterpretq_s16_u16(vaddl_u8(b, e));
  const int16x8_t cd = vreinterpretq_s16_u16(vaddl_u8(c, d));
  return vmlsq_n_s16(vmlaq_n_s16(af, cd, 20), be, 5);
}

// clip1((v + 16) >> 5).
inline uint8x8_t RoundHalf(int16x8_t v) { return vqrshrun_n_s16(v, 5); }

// Six loads, one sample apart, put the six taps of output i in lane i. The reads span s[-2] to s[N
// + 2]. A flat area of 100 sums to 32 * 100 = 3200, and (3200 + 16) >> 5 gives 100 again.
template <int N>
inline void HorChunk(const uint8_t* s, uint8_t* d) {
  Store<N>(d, RoundHalf(Tap6(Load<N>(s - 2), Load<N>(s - 1), Load<N>(s), Load<N>(s + 1), Load<N>(s + 2),
                             Load<N>(s + 3))));
}

// The sums stay unrounded and unclipped: V rounds them afterwards, while C must filter them again
// at full precision.
template <int N>
inline int16x8_t VerSums(const uint8_t* s, int32_t iStride) {
  return Tap6(Load<N>(s - 2 * iStride), Load<N>(s - iStride), Load<N>(s), Load<N>(s + iStride),
              Load<N>(s + 2 * iStride), Load<N>(s + 3 * iStride));
}

// C of N columns from the vertical sums of columns -2 .. N + 2 around them.
template <int N>
inline void CentreChunk(const uint8_t* s, int32_t iStride, uint8_t* d) {
  // Sums of columns -2 .. 5, and from column 3 on shifted so that column 6 follows column 5;
  // for N = 4 the low lanes are columns -2 .. 1 and 2 .. 5.
  const int16x8_t lo = N == 8 ? VerSums<8>(s - 2, iStride)
                              : vcombine_s16(vget_low_s16(VerSums<4>(s - 2, iStride)),
                                             vget_low_s16(VerSums<4>(s + 2, iStride)));
  // Starting at column 3 rather than 6 ends the reads at column N + 2, the last tap of the last
  // output, at the price of loading some columns twice.
  const int16x8_t x3 = VerSums<N>(s + 3, iStride);
  // The rotation by three brings column 6 to lane 0. For N = 8, lanes 0 to 4 then hold columns 6
  // to 10, which is as far as v5 reaches.
  const int16x8_t hi = vextq_s16(x3, x3, 3);
  // vK is lo moved K columns to the right, so lane i of lo and v1 to v5 holds the six taps of
  // output i; for lane 0 these are columns -2 to 3.
  const int16x8_t v1 = vextq_s16(lo, hi, 1), v2 = vextq_s16(lo, hi, 2), v3 = vextq_s16(lo, hi, 3);
  const int16x8_t v4 = vextq_s16(lo, hi, 4), v5 = vextq_s16(lo, hi, 5);
  // Two vertical sums together stay between -5100 and 21420, so these additions still fit in 16
  // bits.
  const int16x8_t af = vaddq_s16(lo, v5), be = vaddq_s16(v1, v4), cd = vaddq_s16(v2, v3);
  // 20 * 21420 = 428400 does not fit in 16 bits, so the second pass widens to 32.
  int32x4_t l = vmlsl_n_s16(vmull_n_s16(vget_low_s16(cd), 20), vget_low_s16(be), 5);
  int32x4_t h = vmlsl_n_s16(vmull_n_s16(vget_high_s16(cd), 20), vget_high_s16(be), 5);
  l = vaddw_s16(l, vget_low_s16(af));
  h = vaddw_s16(h, vget_high_s16(af));
  // The clip takes two steps: the first narrowing turns negative sums into 0, the second limits
  // large ones to 255. The shift is 10 because each pass has a gain of 32.
  Store<N>(d, vqmovn_u16(vcombine_u16(vqrshrun_n_s32(l, 10), vqrshrun_n_s32(h, 10))));
}

// Takes widths 16, 8, 4 and 2; the last branch copies two samples a row for whatever width is not
// 16, 8 or 4.
void PlainCopy(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
               int32_t iHeight) {
  if (iWidth == 16) {
    for (int32_t y = 0; y < iHeight; ++y) vst1q_u8(pDst + y * iDstStride, vld1q_u8(pSrc + y * iSrcStride));
  } else if (iWidth == 8) {
    for (int32_t y = 0; y < iHeight; ++y) vst1_u8(pDst + y * iDstStride, vld1_u8(pSrc + y * iSrcStride));
  } else {
    const size_t n = iWidth == 4 ? 4 : 2;
    for (int32_t y = 0; y < iHeight; ++y) memcpy(pDst + y * iDstStride, pSrc + y * iSrcStride, n);
  }
}

// Averages H (kHalf 0) or V (otherwise) with the full sample iDx to the right and iDy down. With
// mvx & 3 = 3 and mvy & 3 = 0 the position lies between H and the next full sample, hence iDx = 1.
template <int kHalf, int iDx, int iDy>
void FullAndHalf(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
                 int32_t iHeight) {
  // Limits width and height to 16.
  uint8_t aHalf[16 * 16];
  if (kHalf == 0) {
    HalfSampleHorNeon(pSrc, iSrcStride, aHalf, 16, iWidth, iHeight);
  } else {
    HalfSampleVerNeon(pSrc, iSrcStride, aHalf, 16, iWidth, iHeight);
  }
  SampleAverageNeon(pDst, iDstStride, aHalf, 16, pSrc + iDy * iSrcStride + iDx, iSrcStride, iWidth, iHeight);
}

// iKind 0 is H, 1 is V, and anything else C. The output stride is fixed at 16 to match the buffers
// in TwoHalves.
void HalfInto(int32_t iKind, const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t w, int32_t h) {
  if (iKind == 0) {
    HalfSampleHorNeon(pSrc, iSrcStride, pDst, 16, w, h);
  } else if (iKind == 1) {
    HalfSampleVerNeon(pSrc, iSrcStride, pDst, 16, w, h);
  } else {
    HalfSampleCentreNeon(pSrc, iSrcStride, pDst, 16, w, h);
  }
}

// Averages half sample kA taken iDyA rows down with kB taken iDxB columns to the right. For
// fractions (3, 3), table entry 15, that is H of the row below and V of the next column, the two
// nearest that position.
template <int kA, int iDyA, int kB, int iDxB>
void TwoHalves(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
               int32_t iHeight) {
  uint8_t aA[16 * 16];
  uint8_t aB[16 * 16];
  HalfInto(kA, pSrc + iDyA * iSrcStride, iSrcStride, aA, iWidth, iHeight);
  HalfInto(kB, pSrc + iDxB, iSrcStride, aB, iWidth, iHeight);
  SampleAverageNeon(pDst, iDstStride, aA, 16, aB, 16, iWidth, iHeight);
}

void HalfVerPosition(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
                     int32_t iHeight) {
  HalfSampleVerNeon(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
}
void HalfHorPosition(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
                     int32_t iHeight) {
  HalfSampleHorNeon(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
}
void CentrePosition(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
                    int32_t iHeight) {
  HalfSampleCentreNeon(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
}

// By (mvx & 3) * 4 + (mvy & 3), as the portable table.
const LumaPositionFunc kLumaPositionRoutinesNeon[16] = {
    PlainCopy,              FullAndHalf<1, 0, 0>,   HalfVerPosition,        FullAndHalf<1, 0, 1>,
    FullAndHalf<0, 0, 0>,   TwoHalves<0, 0, 1, 0>,  TwoHalves<1, 0, 2, 0>,  TwoHalves<0, 1, 1, 0>,
    HalfHorPosition,        TwoHalves<0, 0, 2, 0>,  CentrePosition,         TwoHalves<0, 1, 2, 0>,
    FullAndHalf<0, 1, 0>,   TwoHalves<0, 0, 1, 1>,  TwoHalves<2, 0, 1, 1>,  TwoHalves<0, 1, 1, 1>,
};

// The four weights add up to 64, so the sum is at most 64 * 255 = 16320 and fits in 16 bits. After
// the rounding shift by 6 it is at most 255, so a plain narrowing is enough.
template <int N>
inline void ChromaChunk(const uint8_t* s0, const uint8_t* s1, int32_t iRight, uint8_t* d, uint8x8_t a, uint8x8_t b,
                        uint8x8_t c, uint8x8_t e) {
  uint16x8_t v = vmull_u8(Load<N>(s0), a);
  v = vmlal_u8(v, Load<N>(s0 + iRight), b);
  v = vmlal_u8(v, Load<N>(s1), c);
  v = vmlal_u8(v, Load<N>(s1 + iRight), e);
  Store<N>(d, vrshrn_n_u16(v, 6));
}

}  // namespace

// pDst must not overlap pSrc: the next chunk reads two samples to the left of its start, which the
// previous store would have replaced.
void HalfSampleHorNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
                       int32_t iHeight) {
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* s = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    int32_t x = 0;
    for (; x + 8 <= iWidth; x += 8) HorChunk<8>(s + x, d + x);
    for (; x + 4 <= iWidth; x += 4) HorChunk<4>(s + x, d + x);
    // One to three columns are left here, as for width 17; height 1 because the loop steps the
    // rows itself.
    if (x < iWidth) HalfSampleHorC(s + x, iSrcStride, d + x, iDstStride, iWidth - x, 1);
  }
}

void HalfSampleVerNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int32_t iWidth,
                       int32_t iHeight) {
  const int32_t s = iSrcStride;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* r = pSrc + static_cast<intptr_t>(y) * s;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    int32_t x = 0;
    for (; x + 8 <= iWidth; x += 8) Store<8>(d + x, RoundHalf(VerSums<8>(r + x, s)));
    for (; x + 4 <= iWidth; x += 4) Store<4>(d + x, RoundHalf(VerSums<4>(r + x, s)));
    if (x < iWidth) HalfSampleVerC(r + x, s, d + x, iDstStride, iWidth - x, 1);
  }
}

// Each chunk computes its own vertical sums from the source, so chunk sizes can mix without
// carried state. Reads cover rows -2 to iHeight + 2 and columns -2 to iWidth + 2.
void HalfSampleCentreNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                          int32_t iWidth, int32_t iHeight) {
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* r = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    int32_t x = 0;
    for (; x + 8 <= iWidth; x += 8) CentreChunk<8>(r + x, iSrcStride, d + x);
    for (; x + 4 <= iWidth; x += 4) CentreChunk<4>(r + x, iSrcStride, d + x);
    // The last columns (widths 17, 9, 5) the portable way, from the same rows.
    if (x < iWidth) HalfSampleCentreC(r + x, iSrcStride, d + x, iDstStride, iWidth - x, 1);
  }
}

void ChromaMcNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int16_t iMvX,
                  int16_t iMvY, int32_t iWidth, int32_t iHeight) {
  // The mask also suits negative vectors: -3 & 7 is 5, with the whole-sample part rounded down.
  // pSrc must already include that whole part.
  const int32_t dx = iMvX & 7, dy = iMvY & 7;
  if (dx == 0 && dy == 0) {
    PlainCopy(pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
    return;
  }
  if (iWidth != 8 && iWidth != 4) {
    ChromaMcC(pSrc, iSrcStride, pDst, iDstStride, iMvX, iMvY, iWidth, iHeight);
    return;
  }
  // For dx = 3 and dy = 2 the weights are 30, 18, 10 and 6. None exceeds 64, so each fits in a
  // byte.
  const uint8x8_t a = vdup_n_u8(static_cast<uint8_t>((8 - dx) * (8 - dy)));
  const uint8x8_t b = vdup_n_u8(static_cast<uint8_t>(dx * (8 - dy)));
  const uint8x8_t c = vdup_n_u8(static_cast<uint8_t>((8 - dx) * dy));
  const uint8x8_t e = vdup_n_u8(static_cast<uint8_t>(dx * dy));
  // Zero-weighted samples come from the block itself, not from the row below or the column right
  // (another slice's, perhaps, being written on another thread).
  const int32_t iRight = dx != 0 ? 1 : 0;
  const intptr_t iDown = dy != 0 ? iSrcStride : 0;
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* s0 = pSrc + static_cast<intptr_t>(y) * iSrcStride;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    if (iWidth == 8) {
      ChromaChunk<8>(s0, s0 + iDown, iRight, d, a, b, c, e);
    } else {
      ChromaChunk<4>(s0, s0 + iDown, iRight, d, a, b, c, e);
    }
  }
}

void LumaMcNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int16_t iMvX,
                int16_t iMvY, int32_t iWidth, int32_t iHeight) {
  // Fractions (1, 2) give index 6, the average of V and C.
  kLumaPositionRoutinesNeon[(iMvX & 3) * 4 + (iMvY & 3)](pSrc, iSrcStride, pDst, iDstStride, iWidth, iHeight);
}

// Halves round up in the vector and scalar steps alike: 10 and 11 give 11.
void SampleAverageNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pA, int32_t iStrideA, const uint8_t* pB,
                       int32_t iStrideB, int32_t iWidth, int32_t iHeight) {
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* a = pA + static_cast<intptr_t>(y) * iStrideA;
    const uint8_t* b = pB + static_cast<intptr_t>(y) * iStrideB;
    uint8_t* d = pDst + static_cast<intptr_t>(y) * iDstStride;
    int32_t x = 0;
    for (; x + 16 <= iWidth; x += 16) vst1q_u8(d + x, vrhaddq_u8(vld1q_u8(a + x), vld1q_u8(b + x)));
    for (; x + 8 <= iWidth; x += 8) vst1_u8(d + x, vrhadd_u8(vld1_u8(a + x), vld1_u8(b + x)));
    for (; x + 4 <= iWidth; x += 4) Store<4>(d + x, vrhadd_u8(Load<4>(a + x), Load<4>(b + x)));
    for (; x < iWidth; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
  }
}

// The planes share the source stride and must not overlap the source, which all three passes read.
// C is filtered from pSrc again, since the V plane is already rounded and clipped.
void HalfSamplePlanesNeon(uint8_t* pHor, uint8_t* pVer, uint8_t* pCentre, const uint8_t* pSrc, int32_t iStride,
                          int32_t iWidth, int32_t iHeight, int16_t* pScratch) {
  (void)pScratch;
  // V also for two columns left and three right, as the portable form writes them.
  HalfSampleVerNeon(pSrc - 2, iStride, pVer - 2, iStride, iWidth + 5, iHeight);
  HalfSampleHorNeon(pSrc, iStride, pHor, iStride, iWidth, iHeight);
  HalfSampleCentreNeon(pSrc, iStride, pCentre, iStride, iWidth, iHeight);
}

void QuarterSampleBlockNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* const apPlanes[4],
                            int32_t iPlaneStride, int32_t iMvX, int32_t iMvY, int32_t iWidth, int32_t iHeight) {
  const uint8_t* pFirst = nullptr;
  const uint8_t* pSecond = nullptr;
  // True means the position needs two planes; otherwise pFirst alone holds the samples and is
  // copied.
  if (QuarterPlanes(apPlanes, iPlaneStride, iMvX, iMvY, &pFirst, &pSecond)) {
    SampleAverageNeon(pDst, iDstStride, pFirst, iPlaneStride, pSecond, iPlaneStride, iWidth, iHeight);
    return;
  }
  for (int32_t y = 0; y < iHeight; ++y) {
    memcpy(pDst + y * iDstStride, pFirst + static_cast<intptr_t>(y) * iPlaneStride, static_cast<size_t>(iWidth));
  }
}

// *pDstStride is both input and output: on entry the stride of pDst, on return that of the block
// returned. Callers must read through the returned pointer.
const uint8_t* QuarterSampleRefNeon(uint8_t* pDst, int32_t* pDstStride, const uint8_t* const apPlanes[4],
                                    int32_t iPlaneStride, int32_t iMvX, int32_t iMvY, int32_t iWidth,
                                    int32_t iHeight) {
  const uint8_t* pFirst = nullptr;
  const uint8_t* pSecond = nullptr;
  if (!QuarterPlanes(apPlanes, iPlaneStride, iMvX, iMvY, &pFirst, &pSecond)) {
    *pDstStride = iPlaneStride;
    // pDst stays unwritten here, and the result is a view into the plane that changes if the plane
    // does.
    return pFirst;
  }
  SampleAverageNeon(pDst, *pDstStride, pFirst, iPlaneStride, pSecond, iPlaneStride, iWidth, iHeight);
  return pDst;
}

}  // namespace h264enc

#endif  // __aarch64__
