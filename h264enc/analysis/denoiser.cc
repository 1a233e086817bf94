/*
 * Smooths the planes of a picture in place and rotates pictures by quarter turns into a second
 * buffer. The denoiser walks each selected plane from top to bottom in groups of eight samples,
 * with an edge-preserving 3x3 filter for luma and a fixed 5x5 filter for chroma. Since results go
 * back into the same plane, a row is filtered from rows above that are already smoothed and rows
 * below that are not. The rotator keeps no state and copies sample by sample to a computed
 * position.
 */
#include "h264enc/analysis/denoiser.h"

#include <stdlib.h>
#include <string.h>

namespace h264enc {

namespace {

// Edge-preserving weight of a neighbour; 0 beyond 32 levels.
inline int32_t EdgeWeight(int32_t iDiff) {
  const int32_t a = abs(iDiff);
  if (a > 32) return 0;
  // Equal samples weigh 32 and a difference of 16 weighs 8. Eight neighbours therefore add up to
  // at most 256, which keeps the centre's share in LumaGroup from going negative.
  return ((32 - a) * (32 - a)) >> 5;
}

void LumaGroup(uint8_t* p, int32_t iStride) {
  // Results are held back until all eight are done, so samples within the group are filtered from
  // unfiltered side neighbours.
  uint8_t aOut[8];
  for (int32_t k = 0; k < 8; ++k) {
    const uint8_t* c = p + k;
    int32_t iWeights = 0, iSum = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const int32_t n = c[dy * iStride + dx];
        const int32_t w = EdgeWeight(n - c[0]);
        iWeights += w;
        iSum += n * w;
      }
    }
    // The centre takes whatever weight the neighbours leave out of 256. With a centre of 100 and
    // all neighbours at 116, the weights sum to 64 and the result is (19200 + 7424) >> 8 = 104.
    aOut[k] = static_cast<uint8_t>((c[0] * (256 - iWeights) + iSum) >> 8);
  }
  memcpy(p, aOut, sizeof(aOut));
}

void LumaSingle(uint8_t* p, int32_t s) {
  const int32_t v = p[-s - 1] + 2 * p[-s] + p[-s + 1] + 2 * p[-1] + 4 * p[0] + 2 * p[1] + p[s - 1] + 2 * p[s] +
                    p[s + 1];
  p[0] = static_cast<uint8_t>(v >> 4);
}

// The weights add up to 64, which is what the shift by 6 in ChromaGroup divides by.
constexpr int32_t kChromaWeights[5][5] = {
    {1, 1, 2, 1, 1}, {1, 2, 4, 2, 1}, {2, 4, 20, 4, 2}, {1, 2, 4, 2, 1}, {1, 1, 2, 1, 1}};

void ChromaGroup(uint8_t* p, int32_t iStride) {
  uint8_t aOut[8];
  for (int32_t k = 0; k < 8; ++k) {
    int32_t iSum = 0;
    for (int32_t dy = -2; dy <= 2; ++dy) {
      for (int32_t dx = -2; dx <= 2; ++dx) iSum += kChromaWeights[dy + 2][dx + 2] * p[dy * iStride + k + dx];
    }
    aOut[k] = static_cast<uint8_t>(iSum >> 6);
  }
  memcpy(p, aOut, sizeof(aOut));
}

}  // namespace

void DenoiseLumaPlane(uint8_t* p, int32_t iStride, int32_t w, int32_t h) {
  // The first and last rows are skipped because the filter reads one row above and below; a plane
  // of fewer than three rows is left unchanged.
  for (int32_t y = 1; y < h - 1; ++y) {
    uint8_t* pRow = p + static_cast<intptr_t>(y) * iStride;
    int32_t x = 1;
    while (x < w - 8) {
      LumaGroup(pRow + x, iStride);
      x += 8;
    }
    for (x += 7; x < w - 1; ++x) LumaSingle(pRow + x, iStride);
  }
}

void DenoiseChromaPlane(uint8_t* p, int32_t iStride, int32_t w, int32_t h) {
  for (int32_t y = 2; y < h - 2; ++y) {
    uint8_t* pRow = p + static_cast<intptr_t>(y) * iStride;
    // A group at x reads from x - 2 to x + 9, so the bound keeps the last read inside the row. At
    // width 16 only the group at 2 runs, and columns 10 to 15 keep their values.
    for (int32_t x = 2; x < w - 9; x += 8) ChromaGroup(pRow + x, iStride);
  }
}

int32_t VpDenoiser::Process(VpPixelMap* pSrc, const VpPixelMap*) {
  (void)m_uiCpuFeatures;
  if (pSrc == nullptr || pSrc->pPixel[0] == nullptr || pSrc->pPixel[1] == nullptr || pSrc->pPixel[2] == nullptr) {
    return -2;
  }
  const int32_t W = pSrc->iWidth, H = pSrc->iHeight;
  if ((m_uiComponentMask & 1) != 0) DenoiseLumaPlane(pSrc->pPixel[0], pSrc->iStride[0], W, H);
  if ((m_uiComponentMask & 2) != 0) DenoiseChromaPlane(pSrc->pPixel[1], pSrc->iStride[1], W / 2, H / 2);
  if ((m_uiComponentMask & 4) != 0) DenoiseChromaPlane(pSrc->pPixel[2], pSrc->iStride[2], W / 2, H / 2);
  return 0;
}

namespace {

// Walks the source and computes each sample's place in the destination, whose rows are H samples
// long for 90 and 270. With W = 3 and H = 2, the top-left sample goes to position 1 for 90
// (clockwise), 5 for 180 and 4 for 270. The buffers must not overlap.
void RotatePlane(int32_t iAngle, const uint8_t* s, uint8_t* d, int32_t W, int32_t H, int32_t iPixel) {
  for (int32_t i = 0; i < H; ++i) {
    for (int32_t j = 0; j < W; ++j) {
      int64_t iPos = 0;
      if (iAngle == 90) {
        iPos = static_cast<int64_t>(j) * H + (H - 1 - i);
      } else if (iAngle == 180) {
        iPos = static_cast<int64_t>(W) * H - 1 - (static_cast<int64_t>(i) * W + j);
      } else {
        iPos = static_cast<int64_t>(W - 1 - j) * H + i;
      }
      memcpy(d + iPos * iPixel, s + (static_cast<int64_t>(i) * W + j) * iPixel, static_cast<size_t>(iPixel));
    }
  }
}

}  // namespace

int32_t VpImageRotator::Process(int32_t iAngle, const VpPixelMap* pSrc, VpPixelMap* pDst) {
  // The angle is checked first, so a bad angle gives -4 even when a map is missing.
  if (iAngle != 90 && iAngle != 180 && iAngle != 270) return -4;
  if (pSrc == nullptr || pDst == nullptr) return -2;
  const int32_t W = pSrc->iWidth, H = pSrc->iHeight;
  const int32_t f = pSrc->eFormat;
  if (f == 2 || f == 6 || f == 7 || f == 8) {
    if (pSrc->pPixel[0] == nullptr || pDst->pPixel[0] == nullptr) return -2;
    // Whole pixels are moved, so 24 bits give 3 bytes per pixel; sizes below 8 bits count as one
    // byte.
    const int32_t iPixel = pSrc->iSizeInBits >= 8 ? pSrc->iSizeInBits / 8 : 1;
    RotatePlane(iAngle, pSrc->pPixel[0], pDst->pPixel[0], W, H, iPixel);
    return 0;
  }
  if (f != kVpFormatI420) return -4;
  for (int32_t k = 0; k < 3; ++k) {
    if (pSrc->pPixel[k] == nullptr || pDst->pPixel[k] == nullptr) return -2;
  }
  RotatePlane(iAngle, pSrc->pPixel[0], pDst->pPixel[0], W, H, 1);
  for (int32_t k = 1; k < 3; ++k) RotatePlane(iAngle, pSrc->pPixel[k], pDst->pPixel[k], W / 2, H / 2, 1);
  return 0;
}

}  // namespace h264enc
