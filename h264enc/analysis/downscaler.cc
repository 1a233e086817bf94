/*
 * Scales a 4:2:0 picture down to the size given in the destination map. VpDownscaler::Process
 * keeps halving while the half is still larger than the target in both directions, swapping
 * between two owned intermediate sets, and ends with an exact half or a bilinear resample into the
 * destination. Where the first half would not fit a set, or the sets could not be allocated, it
 * goes from source to destination in one step. The kernels work on one plane and hold no state;
 * Halve and Resample apply them to the three planes, with chroma at half the luma size.
 */
#include "h264enc/analysis/downscaler.h"

#include <stdlib.h>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/dsp/cpu_features.h"

namespace h264enc {

namespace {

// The largest first half Process accepts. Both widths are multiples of 32, so rounding a stride up
// to 32 never exceeds them, and both sizes are multiples of the 32-byte alignment passed to
// aligned_alloc.
constexpr int32_t kSetLumaBytes = 1920 * 1088;
constexpr int32_t kSetChromaBytes = 960 * 544;

// Halves round up: 10 and 13 give 12.
inline uint8_t Avg(int32_t x, int32_t y) { return static_cast<uint8_t>((x + y + 1) >> 1); }

// The four-sample average at (r, c) of the source.
inline uint8_t Avg4(const uint8_t* s, int32_t iStride, int32_t r, int32_t c) {
  const uint8_t* a = s + static_cast<intptr_t>(r) * iStride + c;
  return Avg(Avg(a[0], a[1]), Avg(a[iStride], a[iStride + 1]));
}

// Writes whole groups of iGroup columns. With w = 200 and iGroup = 16, (200 + 31) / 32 = 7 groups
// make 112 columns for the 100 that are needed.
void HalfRounded(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t h,
                 int32_t iGroup) {
  // An odd last column is dropped. Without the return, a width below 2 would make w - 2 point
  // before the row.
  w &= ~1;
  if (w < 2) return;
  int32_t iCols = ((w + 2 * iGroup - 1) / (2 * iGroup)) * iGroup;
  // Keeps the surplus columns of one row from running into the next.
  if (iCols > iDstStride) iCols = iDstStride;
  // Samples past the width repeat the last pair: the source row is never read beyond it.
  for (int32_t i = 0; i < h / 2; ++i) {
    uint8_t* pRow = d + static_cast<intptr_t>(i) * iDstStride;
    for (int32_t j = 0; j < iCols; ++j) pRow[j] = Avg4(s, iSrcStride, 2 * i, 2 * j < w ? 2 * j : w - 2);
  }
}

// The source step per destination sample in fixed point, rounded to nearest: 256 to 96 at scale
// 65536 gives 174763, about 2.667 samples.
int32_t Step(int32_t a, int32_t b, float fScale) {
  return static_cast<int32_t>(static_cast<float>(a) / static_cast<float>(b) * fScale + 0.5f);
}

}  // namespace

void DownsampleHalfC(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t h) {
  HalfRounded(d, iDstStride, s, iSrcStride, w, h, 16);
}

void DownsampleHalf32C(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t h) {
  HalfRounded(d, iDstStride, s, iSrcStride, w, h, 32);
}

// Only the top left 2x2 samples of each 4x4 block count; the other twelve are not read.
void DownsampleQuarterC(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t h) {
  for (int32_t i = 0; i < h / 4; ++i) {
    for (int32_t j = 0; j < w / 4; ++j) d[static_cast<intptr_t>(i) * iDstStride + j] = Avg4(s, iSrcStride, 4 * i, 4 * j);
  }
}

// As the quarter routine, with the top left 2x2 samples of each 3x3 block.
void DownsampleThirdC(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < w / 3; ++j) d[static_cast<intptr_t>(i) * iDstStride + j] = Avg4(s, iSrcStride, 3 * i, 3 * j);
  }
}

void BilinearFastC(uint8_t* d, int32_t iDstStride, int32_t W, int32_t H, const uint8_t* s, int32_t iSrcStride,
                   int32_t w, int32_t h) {
  // Horizontal positions have 16 fraction bits and vertical ones 15, so the product of two weights
  // still fits 32 bits. Both start at half a sample.
  const uint32_t X = static_cast<uint32_t>(Step(w, W, 65536.0f));
  const uint32_t Y = static_cast<uint32_t>(Step(h, H, 32768.0f));
  uint32_t v = 16384;
  for (int32_t i = 0; i < H - 1; ++i) {
    const uint32_t r = v >> 15, fv = v & 32767;
    const uint8_t* p = s + static_cast<intptr_t>(r) * iSrcStride;
    const uint8_t* q = p + iSrcStride;
    uint8_t* o = d + static_cast<intptr_t>(i) * iDstStride;
    uint32_t u = 32768;
    for (int32_t j = 0; j < W - 1; ++j) {
      const uint32_t x = u >> 16, fu = u & 65535;
      // Each weight product drops 16 bits, which leaves weights that sum to about 32768; the next
      // line divides by that with rounding.
      const uint32_t value = (((65535 - fu) * (32767 - fv)) >> 16) * p[x] + ((fu * (32767 - fv)) >> 16) * p[x + 1] +
                             (((65535 - fu) * fv) >> 16) * q[x] + ((fu * fv) >> 16) * q[x + 1];
      const uint32_t res = ((value >> 14) + 1) >> 1;
      o[j] = static_cast<uint8_t>(res > 255 ? 255 : res);
      u += X;
    }
    // The last column takes the nearest sample, so p[x + 1] is not read there. The last row below
    // does the same and needs no row under it.
    o[W - 1] = p[u >> 16];
    v += Y;
  }
  const uint8_t* p = s + static_cast<intptr_t>(v >> 15) * iSrcStride;
  uint8_t* o = d + static_cast<intptr_t>(H - 1) * iDstStride;
  uint32_t u = 32768;
  for (int32_t j = 0; j < W; ++j, u += X) o[j] = p[u >> 16];
}

void BilinearAccurateC(uint8_t* d, int32_t iDstStride, int32_t W, int32_t H, const uint8_t* s, int32_t iSrcStride,
                       int32_t w, int32_t h) {
  // Both axes have 15 fraction bits here and the products keep full precision in 64 bits. The
  // constant 536870912 is half of 2^30, so the shift by 30 rounds to nearest.
  const uint64_t X = static_cast<uint64_t>(Step(w, W, 32768.0f));
  const uint64_t Y = static_cast<uint64_t>(Step(h, H, 32768.0f));
  uint64_t v = 16384;
  for (int32_t i = 0; i < H - 1; ++i) {
    const uint64_t r = v >> 15, fv = v & 32767;
    const uint8_t* p = s + static_cast<intptr_t>(r) * iSrcStride;
    const uint8_t* q = p + iSrcStride;
    uint8_t* o = d + static_cast<intptr_t>(i) * iDstStride;
    uint64_t u = 16384;
    for (int32_t j = 0; j < W - 1; ++j) {
      const uint64_t x = u >> 15, fu = u & 32767;
      const uint64_t value = (32767 - fu) * (32767 - fv) * p[x] + fu * (32767 - fv) * p[x + 1] +
                             (32767 - fu) * fv * q[x] + fu * fv * q[x + 1] + 536870912ull;
      const uint64_t res = value >> 30;
      o[j] = static_cast<uint8_t>(res > 255 ? 255 : res);
      u += X;
    }
    o[W - 1] = p[u >> 15];
    v += Y;
  }
  const uint8_t* p = s + static_cast<intptr_t>(v >> 15) * iSrcStride;
  uint8_t* o = d + static_cast<intptr_t>(H - 1) * iDstStride;
  uint64_t u = 16384;
  for (int32_t j = 0; j < W; ++j, u += X) o[j] = p[u >> 15];
}

VpDownscaler::VpDownscaler(uint32_t uiCpuFeatures) : m_bAccurateLuma((uiCpuFeatures & kCpuFeatureNeon) != 0) {}

VpDownscaler::~VpDownscaler() { FreeSets(); }

// All six planes or none: HasIntermediateSets looks at the first pointer only, so one failed plane
// must release the rest. After a failure the next Process call tries again.
void VpDownscaler::AllocSets() {
  if (HasIntermediateSets()) return;
  bool bOk = true;
  for (auto& aSet : m_apSet) {
    for (int32_t k = 0; k < 3; ++k) {
      aSet[k] = AllocationMustFail() ? nullptr
                                     : static_cast<uint8_t*>(aligned_alloc(32, k == 0 ? kSetLumaBytes : kSetChromaBytes));
      bOk = bOk && aSet[k] != nullptr;
    }
  }
  if (!bOk) FreeSets();
}

void VpDownscaler::FreeSets() {
  for (auto& aSet : m_apSet) {
    for (uint8_t*& p : aSet) {
      free(p);
      // The null pointer makes HasIntermediateSets report the loss and a second FreeSets harmless.
      p = nullptr;
    }
  }
}

void VpDownscaler::Halve(const VpPixelMap& s, VpPixelMap* d) {
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t w = k == 0 ? s.iWidth : s.iWidth / 2, h = k == 0 ? s.iHeight : s.iHeight / 2;
    // The source stride picks the group size for each plane; both routines give the same samples
    // inside the width.
    if ((s.iStride[k] & 31) == 0) {
      DownsampleHalf32C(d->pPixel[k], d->iStride[k], s.pPixel[k], s.iStride[k], w, h);
    } else {
      DownsampleHalfC(d->pPixel[k], d->iStride[k], s.pPixel[k], s.iStride[k], w, h);
    }
  }
}

void VpDownscaler::Resample(const VpPixelMap& s, VpPixelMap* d) {
  if (m_bAccurateLuma) {
    BilinearAccurateC(d->pPixel[0], d->iStride[0], d->iWidth, d->iHeight, s.pPixel[0], s.iStride[0], s.iWidth, s.iHeight);
  } else {
    BilinearFastC(d->pPixel[0], d->iStride[0], d->iWidth, d->iHeight, s.pPixel[0], s.iStride[0], s.iWidth, s.iHeight);
  }
  for (int32_t k = 1; k < 3; ++k) {
    BilinearAccurateC(d->pPixel[k], d->iStride[k], d->iWidth / 2, d->iHeight / 2, s.pPixel[k], s.iStride[k],
                      s.iWidth / 2, s.iHeight / 2);
  }
}

int32_t VpDownscaler::Process(const VpPixelMap* pSrc, VpPixelMap* pDst) {
  if (pSrc == nullptr || pDst == nullptr) return -2;
  AllocSets();
  const VpPixelMap& s = *pSrc;
  const int32_t w = s.iWidth, h = s.iHeight, W = pDst->iWidth, H = pDst->iHeight;
  // Without usable sets the exact ratios 1/2, 1/4 and 1/3 have their own kernels, and any other
  // ratio is resampled straight from the source.
  if (w / 2 > 1920 || h / 2 > 1088 || !HasIntermediateSets()) {
    if (W == w >> 1 && H == h >> 1) {
      Halve(s, pDst);
    } else if (W == w >> 2 && H == h >> 2) {
      for (int32_t k = 0; k < 3; ++k) {
        DownsampleQuarterC(pDst->pPixel[k], pDst->iStride[k], s.pPixel[k], s.iStride[k], k == 0 ? w : w / 2,
                           k == 0 ? h : h / 2);
      }
    } else if (W == w / 3 && H == h / 3) {
      for (int32_t k = 0; k < 3; ++k) {
        // The third routine takes the destination height, hence H and not h.
        DownsampleThirdC(pDst->pPixel[k], pDst->iStride[k], s.pPixel[k], s.iStride[k], k == 0 ? w : w / 2,
                         k == 0 ? H : H / 2);
      }
    } else {
      Resample(s, pDst);
    }
    return 0;
  }
  // A copy, so the caller's source map stays as it is while sCur moves on to the intermediate
  // sets.
  VpPixelMap sCur = s;
  int32_t iSet = 0;
  for (;;) {
    const int32_t hw = sCur.iWidth / 2, hh = sCur.iHeight / 2;
    if (hw == W && hh == H) {
      Halve(sCur, pDst);
      return 0;
    }
    // 1920x1080 to 300x170 writes 960x540 into set 0 and 480x270 into set 1; the next half,
    // 240x135, is too small, so the resample starts from 480x270.
    if (hw > W && hh > H) {
      VpPixelMap sNext = sCur;
      sNext.iWidth = hw;
      sNext.iHeight = hh;
      for (int32_t k = 0; k < 3; ++k) sNext.pPixel[k] = m_apSet[iSet][k];
      // Strides that are multiples of 32 send the next Halve to the 32-wide routine. Chroma is a
      // quarter of the current width, being half of the halved luma.
      sNext.iStride[0] = (hw + 31) & ~31;
      sNext.iStride[1] = sNext.iStride[2] = (sCur.iWidth / 4 + 31) & ~31;
      Halve(sCur, &sNext);
      sCur = sNext;
      // The next halving reads the set just written, so it must write the other one.
      iSet ^= 1;
      continue;
    }
    Resample(sCur, pDst);
    return 0;
  }
}

}  // namespace h264enc
