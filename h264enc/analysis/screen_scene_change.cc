// Scroll detection and the screen variant of scene-change detection.
#include <string.h>

#include <algorithm>

#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

namespace {

// Looks for an exact vertical displacement between two pictures by matching rows of plane 0, then
// grades how much of the picture really changed. VpScrollDetect picks column strips and hands them
// to SearchRegion, which takes a textured row near the strip's middle and looks for the same
// samples in the reference. VpSceneChangeScreen takes that result, so detection has to run first,
// and uses the vector to keep blocks that merely scrolled out of the motion count and complexity.
constexpr float kScreenLargeChangeRatio = 0.8f;
constexpr int32_t kMaxScrollRange = 511;
constexpr int32_t kMinEqualSegment = 12;

struct ScrollPlanes {
  const uint8_t* pCur;
  int32_t iCurStride;
  const uint8_t* pRef;
  int32_t iRefStride;
  int32_t iWidth;
  int32_t iHeight;
};

const uint8_t* CurRow(const ScrollPlanes& p, int32_t y) {
  return p.pCur + static_cast<intptr_t>(y) * p.iCurStride;
}
const uint8_t* RefRow(const ScrollPlanes& p, int32_t y) {
  return p.pRef + static_cast<intptr_t>(y) * p.iRefStride;
}

// A row segment is usable as the test row when it has enough texture: one value never, two or
// three values with more than three changes, four or more always.
bool SegmentQualifies(const uint8_t* p, int32_t w) {
  bool abSeen[256] = {};
  int32_t iValues = 0, iChanges = 0;
  for (int32_t x = 0; x < w; ++x) {
    if (!abSeen[p[x]]) {
      abSeen[p[x]] = true;
      ++iValues;
    }
    if (x > 0 && p[x] != p[x - 1]) ++iChanges;
  }
  if (iValues >= 4) return true;
  return iValues >= 2 && iChanges > 3;
}

bool SegmentsEqual(const uint8_t* a, const uint8_t* b, int32_t w) {
  // Segments of 12 samples or fewer never match, so a narrow region ends without a scroll.
  return w > kMinEqualSegment && memcmp(a, b, static_cast<size_t>(w)) == 0;
}

// n rows of the current picture from row c against n rows of the reference from row r.
bool RowsEqual(const ScrollPlanes& p, int32_t x0, int32_t w, int32_t c, int32_t r, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (memcmp(CurRow(p, c + i) + x0, RefRow(p, r + i) + x0, static_cast<size_t>(w)) != 0) {
      return false;
    }
  }
  return true;
}

void SearchRegion(const ScrollPlanes& p, int32_t x0, int32_t y0, int32_t w, int32_t h,
                  VpScrollResult* r) {
  // A region reaching outside the picture's columns has no samples to compare.
  if (x0 < 0 || w <= 0 || x0 + w > p.iWidth || h <= 0) {
    r->bScrollDetectFlag = false;
    return;
  }
  // Rows, unlike columns, may reach outside the picture: the middle comes from the unclipped
  // region and only the search limits are clipped.
  const int32_t iLast = std::min(y0 + h - 1, p.iHeight - 1);
  const int32_t iFirst = std::max(y0, 0);
  const int32_t iHalf = h >> 1, iMid = y0 + iHalf;
  int32_t iTest = -1;
  // Walks outward from the middle, the lower row first at equal distance. A flat row would match
  // at many offsets, so it is passed over.
  for (int32_t d = 0; d < iHalf && iTest < 0; ++d) {
    const int32_t iDown = iMid + d, iUp = iMid - d;
    if (iDown >= 0 && iDown < p.iHeight && SegmentQualifies(CurRow(p, iDown) + x0, w)) {
      iTest = iDown;
    } else if (iUp >= 0 && iUp < p.iHeight && SegmentQualifies(CurRow(p, iUp) + x0, w)) {
      iTest = iUp;
    }
  }
  if (iTest < 0) {
    r->bScrollDetectFlag = false;
    return;
  }
  const uint8_t* pTest = CurRow(p, iTest) + x0;
  const int32_t iRange = std::min(kMaxScrollRange, std::max(iTest - iFirst - 1, iLast - iTest));
  // Displacements are tried as 0, -1, +1, -2, +2, so the smallest one that passes wins. The upward
  // candidate lies k + 1 rows away, which gives a reach of 512 rows up against 511 down.
  for (int32_t k = 0; k <= iRange; ++k) {
    int32_t s = iTest + k;
    if (s <= iLast && SegmentsEqual(RefRow(p, s) + x0, pTest, w)) {
      // One equal row is weak evidence, so up to 50 rows around it must agree too. Rows lacking
      // below s are made up above: with iFirst 0, iLast 99, iTest 50 and s 90, iLow is 9 and n is
      // 50, comparing current rows 9 to 58 with reference rows 49 to 98.
      const int32_t iLow = std::min(25, iLast - s);
      const int32_t n = std::min(50, iTest - iFirst + iLow);
      if (RowsEqual(p, x0, w, iTest - (n - iLow), s - (n - iLow), n)) {
        r->bScrollDetectFlag = true;
        r->iScrollMvX = 0;
        // Points from the current row to its place in the reference: content that moved up 16 rows
        // gives +16.
        r->iScrollMvY = s - iTest;
        return;
      }
    }
    s = iTest - k - 1;
    if (s >= iFirst && SegmentsEqual(RefRow(p, s) + x0, pTest, w)) {
      const int32_t iUp = std::min(25, s - iFirst);
      const int32_t n = std::min(50, iLast - iTest + iUp);
      if (RowsEqual(p, x0, w, iTest - iUp, s - iUp, n)) {
        r->bScrollDetectFlag = true;
        r->iScrollMvX = 0;
        r->iScrollMvY = s - iTest;
        return;
      }
    }
  }
  // The vector is not reset here, so it has meaning only while the flag is set.
  r->bScrollDetectFlag = false;
}

}  // namespace

int32_t VpScrollDetect(VpScrollResult* r, const VpPixelMap* pCur, const VpPixelMap* pRef) {
  if (r == nullptr || pCur == nullptr || pRef == nullptr || pCur->pPixel[0] == nullptr ||
      pRef->pPixel[0] == nullptr || pCur->iWidth != pRef->iWidth ||
      pCur->iHeight != pRef->iHeight) {
    return -2;
  }
  // Each picture is read with its own stride (the encoder's two are always equal).
  const ScrollPlanes p = {pCur->pPixel[0], pCur->iStride[0], pRef->pPixel[0], pRef->iStride[0],
                          pRef->iWidth, pRef->iHeight};
  if (r->bMaskAvailable) {
    r->iScrollMvX = r->iScrollMvY = 0;
    r->bScrollDetectFlag = false;
    // Searches the middle half of the mask's width; a mask too small for that is no error, just no
    // scroll.
    const int32_t w = r->iMaskWidth / 2, x0 = r->iMaskLeft + r->iMaskWidth / 4;
    if (w <= 50 || r->iMaskHeight <= 50 || x0 < 0) return 0;
    SearchRegion(p, x0, r->iMaskTop, w, r->iMaskHeight, r);
    return 0;
  }
  const int32_t H = p.iHeight, W = p.iWidth;
  const int32_t iBorder = H >> 4, B = W - 2 * iBorder;
  for (int32_t k = 0; k < 9; ++k) {
    // For 1280 x 720 the strips are 198 wide at x 144, 540 and 936, with middle rows 210, 360 and
    // 510.
    const int32_t x0 = iBorder + (B / 3) * (k % 3) + B / 12;
    const int32_t y0 = (-7 * H) / 48 + (k / 3) * (5 * H / 24);
    SearchRegion(p, x0, y0, B / 6, (7 * H) >> 3, r);
    // A match at zero displacement may just be a still area, so the later regions are still tried
    // and overwrite the flag.
    if (r->bScrollDetectFlag && r->iScrollMvY != 0) break;
  }
  return 0;
}

int32_t VpSceneChangeScreen(VpSceneChangeResult* r, const VpScrollResult& sScroll,
                            const VpPixelMap* pCur, const VpPixelMap* pRef) {
  if (r == nullptr || r->pStaticBlockIdc == nullptr || pCur == nullptr || pRef == nullptr ||
      pCur->pPixel[0] == nullptr || pRef->pPixel[0] == nullptr) {
    return -2;
  }
  const int32_t W = pCur->iWidth, H = pCur->iHeight;
  const int32_t iBw = W >> 3, iBh = H >> 3;
  r->eSceneChangeIdc = 0;
  r->iMotionBlockNum = 0;
  r->iFrameComplexity = 0;
  const int32_t sc = pCur->iStride[0], sr = pRef->iStride[0];
  const bool bScroll =
      sScroll.bScrollDetectFlag && (sScroll.iScrollMvX == 0 || sScroll.iScrollMvY == 0);
  uint8_t* pMap = r->pStaticBlockIdc;
  for (int32_t by = 0; by < iBh; ++by) {
    for (int32_t bx = 0; bx < iBw; ++bx) {
      const int32_t x = 8 * bx, y = 8 * by;
      const uint8_t* pC = pCur->pPixel[0] + static_cast<intptr_t>(y) * sc + x;
      const int32_t iSad = SadC<8, 8>(pC, sc, pRef->pPixel[0] + static_cast<intptr_t>(y) * sr + x, sr);
      uint8_t uiIdc = kBlockChanged;
      if (iSad == 0) {
        uiIdc = kBlockStatic;
      } else if (bScroll) {
        const int32_t mx = x + sScroll.iScrollMvX, my = y + sScroll.iScrollMvY;
        // The displaced 8x8 block must lie wholly inside the picture; at height 720 the last
        // usable my is 712.
        if (mx >= 0 && mx <= W - 8 && my >= 0 && my <= H - 8 &&
            SadC<8, 8>(pC, sc, pRef->pPixel[0] + static_cast<intptr_t>(my) * sr + mx, sr) == 0) {
          uiIdc = kBlockScrollStatic;
        }
      }
      if (uiIdc == kBlockChanged) {
        // iSad is still the cost at the unscrolled position. A changed block always adds to the
        // complexity, but counts as motion only above the threshold.
        r->iFrameComplexity += iSad;
        if (iSad > kVpMotionBlockSad) ++r->iMotionBlockNum;
      }
      *pMap++ = uiIdc;
    }
  }
  r->eSceneChangeIdc = VpSceneChangeLevel(r->iMotionBlockNum, iBw * iBh, kScreenLargeChangeRatio);
  return 0;
}

}  // namespace h264enc
