// Down-scaling of a picture for a smaller spatial layer: repeated halving while the result stays
// larger than the target, then an exact half or a bilinear resample. Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

// Kernels (s source, d destination). The half routines write whole groups of 16 (or 32)
// destination samples, up to 15 beyond the destination width, inside the destination stride.
void DownsampleHalfC(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t h);
void DownsampleHalf32C(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t h);
void DownsampleQuarterC(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t h);
// w the source width, n the destination height.
void DownsampleThirdC(uint8_t* d, int32_t iDstStride, const uint8_t* s, int32_t iSrcStride, int32_t w, int32_t n);
void BilinearFastC(uint8_t* d, int32_t iDstStride, int32_t W, int32_t H, const uint8_t* s, int32_t iSrcStride,
                   int32_t w, int32_t h);
void BilinearAccurateC(uint8_t* d, int32_t iDstStride, int32_t W, int32_t H, const uint8_t* s, int32_t iSrcStride,
                       int32_t w, int32_t h);

class VpDownscaler {
 public:
  // The NEON bit of the feature word (value 4) chooses the accurate luma resample of the NEON set.
  explicit VpDownscaler(uint32_t uiCpuFeatures);
  ~VpDownscaler();
  VpDownscaler(const VpDownscaler&) = delete;
  VpDownscaler& operator=(const VpDownscaler&) = delete;

  // Source into destination (rectangles, planes and strides of both); 0, or -2 for a missing map.
  int32_t Process(const VpPixelMap* pSrc, VpPixelMap* pDst);
  bool HasIntermediateSets() const { return m_apSet[0][0] != nullptr; }

 private:
  void AllocSets();
  void FreeSets();
  void Halve(const VpPixelMap& sSrc, VpPixelMap* pDst);
  void Resample(const VpPixelMap& sSrc, VpPixelMap* pDst);

  bool m_bAccurateLuma;
  uint8_t* m_apSet[2][3] = {};
};

}  // namespace h264enc
