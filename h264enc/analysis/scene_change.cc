// Camera scene-change detection: the share of 8x8 blocks that moved against the reference.
#include "h264enc/analysis/video_analysis.h"
#include "h264enc/dsp/pixel_kernels.h"

#include <math.h>

namespace h264enc {

namespace {
constexpr float kLargeChangeRatio = 0.85f;
constexpr float kMediumChangeRatio = 0.5f;
}  // namespace

// Adding 0.5 before the cast rounds to the nearest block count, since the cast truncates: 0.85 of
// 48 blocks is 40.8, then about 41.3, so 41. With no blocks the result is 0, which a count of 0
// already reaches.
int32_t VpSceneChangeThreshold(float fRatio, int32_t iBlockCount) {
  const float v = fmaf(fRatio, static_cast<float>(iBlockCount), 0.5f) + 0.000001f;
  return static_cast<int32_t>(v);
}

int32_t VpSceneChangeLevel(int32_t iMotionBlocks, int32_t iBlockCount, float fLargeRatio) {
  if (iMotionBlocks >= VpSceneChangeThreshold(fLargeRatio, iBlockCount)) return 2;
  return iMotionBlocks >= VpSceneChangeThreshold(kMediumChangeRatio, iBlockCount) ? 1 : 0;
}

int32_t VpSceneChangeCamera(VpSceneChangeResult* r, const VpPixelMap* pCur, const VpPixelMap* pRef) {
  if (r == nullptr || pCur == nullptr || pRef == nullptr || pCur->pPixel[0] == nullptr ||
      pRef->pPixel[0] == nullptr) {
    return -2;
  }
  // The shift drops a partial block at the right and bottom edges: a height of 1084 gives 135 rows
  // of blocks. The reference must cover this area too, because both sizes come from the current
  // picture.
  const int32_t iBw = pCur->iWidth >> 3, iBh = pCur->iHeight >> 3;
  r->eSceneChangeIdc = 0;
  r->iMotionBlockNum = 0;
  const int32_t sc = pCur->iStride[0], sr = pRef->iStride[0];
  for (int32_t y = 0; y < iBh; ++y) {
    for (int32_t x = 0; x < iBw; ++x) {
      const int32_t iSad = SadC<8, 8>(pCur->pPixel[0] + static_cast<intptr_t>(8 * y) * sc + 8 * x, sc,
                                      pRef->pPixel[0] + static_cast<intptr_t>(8 * y) * sr + 8 * x, sr);
      // The comparison is strict, so a block whose SAD equals the limit counts as unmoved.
      if (iSad > kVpMotionBlockSad) ++r->iMotionBlockNum;
    }
  }
  r->eSceneChangeIdc = VpSceneChangeLevel(r->iMotionBlockNum, iBw * iBh, kLargeChangeRatio);
  return 0;
}

}  // namespace h264enc
