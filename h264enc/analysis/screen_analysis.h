// Screen-content analysis: scroll detection and the screen scene-change comparison with its
// static-block map, the block-feature index that finds exact matches far from any predicted
// vector, and the choice of the reference picture among the kept source pictures.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

class EncoderMemory;
struct MotionSearchRecord;
struct SPicture;

// A vertical scroll v: the content of current row y is at row y + v of the reference.
struct VpScrollResult {
  int32_t iMaskTop;
  int32_t iMaskLeft;
  int32_t iMaskWidth;
  int32_t iMaskHeight;
  bool bMaskAvailable;
  int32_t iScrollMvX;
  int32_t iScrollMvY;
  bool bScrollDetectFlag;
};

// Method 12. 0, or -2 for a missing record or luma plane or pictures of different sizes.
int32_t VpScrollDetect(VpScrollResult* pResult, const VpPixelMap* pCur, const VpPixelMap* pRef);

// Static-block classes of the screen map, one per 8x8 block in raster order.
enum EStaticBlockIdc : uint8_t {
  kBlockChanged = 0,
  kBlockStatic = 1,
  kBlockScrollStatic = 2,
};
// Method 4: level, moving blocks, the complexity of the changed blocks and the static-block
// map (pResult->pStaticBlockIdc, (width / 8) x (height / 8) entries), using the scroll in
// sScroll. 0, or -2 for a missing record, map or luma plane.
int32_t VpSceneChangeScreen(VpSceneChangeResult* pResult, const VpScrollResult& sScroll,
                            const VpPixelMap* pCur, const VpPixelMap* pRef);

}  // namespace h264enc
