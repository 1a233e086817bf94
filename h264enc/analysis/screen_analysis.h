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

// ---- Choice of the reference among the kept source pictures ----

struct LogHeader;
class VpFramework;

constexpr int32_t kMaxScreenRefCandidates = 16;

struct ScreenRefCandidate {
  SPicture* pPic;
  int32_t iSlot;                // index in the kept source pictures
  uint8_t* pStaticBlockIdc;     // the candidate's static-block map
};

struct ScreenRefListInput {
  SPicture* const* ppSlots;  // slot 0 the current picture, then the kept pictures
  int32_t iAvailableRefCount;
  uint8_t uiCurTemporalId;
  bool bLosslessList;       // long-term references on, lossless link, no initiative LTR
  bool bCurIsSceneLtr;      // the current picture will be a scene long-term reference
  int32_t iClosestLtrNum;   // the layer's last long-term index for the current temporal id
};
// The candidates in list order (scanning the kept pictures from the last slot); their count.
int32_t BuildScreenRefCandidates(const ScreenRefListInput& sIn, ScreenRefCandidate aOut[16],
                                 int32_t* pSceneRefNum);

struct ScreenRefSelection {
  ScreenRefCandidate sBestShort;  // short-term candidate 0
  ScreenRefCandidate sBestLong;   // long-term candidate 0 (when the list had scene references)
  int32_t iAvailableRefNum;
  int32_t iBestRefFrameNum;
  uint8_t* pBestRefStaticIdc;
  VpScrollResult sScroll;         // method 12 against the first candidate
  VpSceneChangeResult sLast;      // method 4 of the last candidate compared
  int32_t iComparedCount;
  bool bNoWinner;                 // method 4 failed for every candidate
};
// Compares the current picture with each candidate (scroll detection against the first only)
// and keeps the best overall and the best scene long-term candidate by complexity and QP;
// stops at a candidate with at most 1 % moving blocks. 2 for an empty list, else 0. When method
// 4 fails for every candidate, the first candidate becomes the choice with its map cleared (no
// block known static).
// The comparisons go through the scroll and scene-change methods of pVp; with no framework
// nothing can be compared (as when method 4 fails for every candidate).
int32_t SelectScreenReference(const LogHeader* pLog, VpFramework* pVp, const SPicture* pCur,
                              const ScreenRefCandidate* pCandidates, int32_t iCount,
                              int32_t iSceneRefNum, int32_t iClosestLtrNum, int32_t iCodingCounter,
                              ScreenRefSelection* pSel);

}  // namespace h264enc
