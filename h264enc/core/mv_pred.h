// Motion-vector prediction of H.264 over the macroblock's motion cache, and the stores that keep
// the chosen vectors where later predictions and the entropy coder find them.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/motion_search.h"

namespace h264enc {

// Reference values of the cache: 0 and above a reference index.
constexpr int8_t kRefIntra = -1;
constexpr int8_t kRefUnavailable = -2;

// A 6 x 5 grid: row 0 the neighbours above (column 0 top left, 1..4 above, 5 top right); rows
// 1..4 the left neighbour in column 0 and the macroblock's 4x4 blocks in columns 1..4.
struct MvCache {
  Mv16 sMv[30];
  int8_t iRefIndex[30];
};

// Grid position of 4x4 block b (8x8-quadrant order).
extern const uint8_t kMvCacheIndex[16];

// Optional caller record: candidates collected from the neighbours looked at.
struct MvCandidates {
  bool bCollect;
  uint8_t uiCount;
  Mv16 aMv[20];
};

// Predictor of partition block b, iWidth 4x4 blocks wide, for reference iRef.
Mv16 PredictMotionVector(const MvCache& c, int32_t b, int32_t iWidth, int8_t iRef,
                         MvCandidates* pCand = nullptr);
Mv16 PredictMv16x8(const MvCache& c, int32_t b, int8_t iRef, MvCandidates* pCand = nullptr);
Mv16 PredictMv8x16(const MvCache& c, int32_t b, int8_t iRef, MvCandidates* pCand = nullptr);
Mv16 PredictSkipMv(const MvCache& c);

// Per-macroblock motion as the picture keeps it: 16 vectors (raster 4x4) and four 8x8
// references (kRefIntra for intra macroblocks).
struct MbMotion {
  Mv16 sMv[16];
  int8_t iRef[4];
};

// Fills the cache of macroblock (iMbX, iMbY) from its coded neighbours (iMbXY - 1, above, above
// right, above left), clearing its own blocks.
void FillMvCache(MvCache* pCache, const MbMotion* pMotion, int32_t iMbX, int32_t iMbY,
                 int32_t iMbWidth, int32_t iFirstMbInSlice);
// Cache-only stores of a trial partition: 16x8 from block 0 or 8, 8x16 from block 0 or 4.
void CacheMotion16x8(MvCache* pCache, int32_t b, int8_t iRef, Mv16 sMv);
void CacheMotion8x16(MvCache* pCache, int32_t b, int8_t iRef, Mv16 sMv);
// The same into the cache and the macroblock's vectors and 8x8 references.
void StoreMotion16x8(MvCache* pCache, MbMotion* pMb, int32_t b, int8_t iRef, Mv16 sMv);
void StoreMotion8x16(MvCache* pCache, MbMotion* pMb, int32_t b, int8_t iRef, Mv16 sMv);
// A block of w4 x h4 4x4 blocks from raster block (x4, y4), into the cache and, when pMb is
// given, the macroblock's vectors and the 8x8 references it covers.
void StoreMotionBlock(MvCache* pCache, MbMotion* pMb, int32_t x4, int32_t y4, int32_t w4, int32_t h4,
                      int8_t iRef, Mv16 sMv);
// 8x8-quadrant-order index of raster block (x4, y4), as PredictMotionVector takes it.
inline int32_t QuadrantOrderBlock(int32_t x4, int32_t y4) {
  return ((y4 >> 1) * 2 + (x4 >> 1)) * 4 + (y4 & 1) * 2 + (x4 & 1);
}
// One reference and vector for the whole macroblock, in the cache and the record.
void SetMbMvAll(MvCache* pCache, MbMotion* pMb, int8_t iRef, Mv16 sMv);

// Neighbour SADs steering the motion search's early stop. Neighbours in the order left (A),
// top (B), top right (C), top left (D), with their references (kRefUnavailable when missing),
// SADs and skip flags.
struct NeighbourSads {
  int8_t iRef[4];
  int32_t iSad[4];
  bool bSkip[4];
};
// A 16x16 block's SAD predicted from its neighbours', scaled by 58/64.
int32_t PredictNeighbourSad(const NeighbourSads& n, int8_t iRef);
// The skip SAD predicted from the neighbours that were skipped; bMax takes the largest of the
// three in place of the median.
int32_t PredictNeighbourSkipSad(const NeighbourSads& n, int8_t iRef, bool bMax);

}  // namespace h264enc
