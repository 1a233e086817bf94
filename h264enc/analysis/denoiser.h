// In-place denoising of the input picture before it is encoded, and the picture rotator of the
// video-processing methods. Plain forms only. Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

// The two luma filters and the chroma filter, in place on one plane (w, h the plane size).
void DenoiseLumaPlane(uint8_t* p, int32_t iStride, int32_t w, int32_t h);
void DenoiseChromaPlane(uint8_t* p, int32_t iStride, int32_t w, int32_t h);

class VpDenoiser {
 public:
  explicit VpDenoiser(uint32_t uiCpuFeatures) : m_uiCpuFeatures(uiCpuFeatures) {}
  // The picture is filtered in place; the second map is not read. 0, or -2 without all planes.
  int32_t Process(VpPixelMap* pSrc, const VpPixelMap* pUnused);

 private:
  uint32_t m_uiCpuFeatures;  // kept: there are no other forms to choose from
  uint16_t m_uiComponentMask = 7;  // 1 luma, 2 U, 4 V
};

class VpImageRotator {
 public:
  // iAngle 90, 180 or 270; formats 2, 6, 7, 8 (one plane) and 23 (4:2:0). Rows are packed:
  // strides are not read. 0, -4 for another angle or format, -2 for a missing map.
  int32_t Process(int32_t iAngle, const VpPixelMap* pSrc, VpPixelMap* pDst);
};

}  // namespace h264enc
