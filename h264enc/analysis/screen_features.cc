// Block-feature index and search of screen content.
#include <string.h>

#include "h264enc/analysis/screen_features.h"
#include "h264enc/common/encoder_memory.h"
#include "h264enc/common/encoder_picture.h"

namespace h264enc {

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// This record and the next hold pointers, so the asserted sizes apply only to 64-bit targets. For
// this one, 40 bytes of pointers and flags, listSize and seven thresholds reach 72, and the bool
// is padded to 80 before the last pointer.
static_assert(sizeof(SScreenBlockFeatureStorage) == 88, "storage record layout");
static_assert(sizeof(SFeatureSearchPreparation) == 32, "preparation record layout");
#endif

namespace {

// An 8x8 sum runs from 0 to 64 * 255 = 16320 and a 16x16 sum from 0 to 65280, so each list needs
// one entry more than its largest sum. Both ranges fit the uint16_t feature values.
constexpr int32_t kFeatureValues8x8 = 64 * 255 + 1;
constexpr int32_t kFeatureValues16x16 = 256 * 255 + 1;
constexpr int32_t kFeatureValuesStrategy = 256;

bool HasFeatureBit(int32_t iMethod) { return (iMethod & kFeatureMethodBit) != 0; }

// What a storage code implies for buffer sizes. Both allocators derive it through ShapeOf, so the
// index and the feature buffer agree on the block size iM for the same code.
struct StorageShape {
  bool bValid;
  bool b16x16;
  int32_t iStrategy;
  int32_t iListSize;
  int32_t iM;
};

// Splits the packed code. For 0x307 the low byte 7 has the feature bit and the next byte 3 has
// not, giving an 8x8 storage with strategy 0 and 16321 list entries. A code with neither bit is
// also valid and takes the 8x8 shape.
StorageShape ShapeOf(int32_t iCode) {
  StorageShape s = {};
  const bool b8 = HasFeatureBit(iCode & 0xFF), b16 = HasFeatureBit((iCode >> 8) & 0xFF);
  s.bValid = !(b8 && b16);
  s.b16x16 = b16;
  s.iStrategy = iCode >> 16;
  s.iM = b16 ? 16 : 8;
  s.iListSize = s.iStrategy != 0 ? kFeatureValuesStrategy : b16 ? kFeatureValues16x16 : kFeatureValues8x8;
  return s;
}

// Counts the block positions that are indexed, with the same width - iM by height - iM extents
// UpdateMeThresholds passes to the kernels. A 64x48 picture with 8x8 blocks has 56 * 40 = 2240.
// The buffers are sized from this, so the two calculations must change together.
int32_t Positions(int32_t iWidth, int32_t iHeight, int32_t iM) {
  if (iWidth <= iM || iHeight <= iM) return 0;
  return (iWidth - iM) * (iHeight - iM);
}

template <int N>
int32_t BlockSum(const uint8_t* p, int32_t iStride) {
  int32_t iSum = 0;
  for (int32_t y = 0; y < N; ++y, p += iStride) {
    for (int32_t x = 0; x < N; ++x) iSum += p[x];
  }
  return iSum;
}

template <int N>
int32_t ColumnSum(const uint8_t* p, int32_t iStride) {
  int32_t iSum = 0;
  for (int32_t y = 0; y < N; ++y, p += iStride) iSum += p[0];
  return iSum;
}

// Along a row of positions the sum slides: the column entering on the right in, the one leaving
// on the left out.
template <int N>
void FrameFeatures(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                   uint16_t* pFeatures, uint32_t* pCounts) {
  // iWidth and iHeight count positions, not samples: each row reads iWidth + N - 1 columns, and N
  // - 1 sample rows are read below the last row of positions.
  for (int32_t y = 0; y < iHeight; ++y) {
    const uint8_t* pRow = pPlane + static_cast<intptr_t>(y) * iStride;
    int32_t v = iWidth > 0 ? BlockSum<N>(pRow, iStride) : 0;
    for (int32_t x = 0; x < iWidth; ++x) {
      // For N = 8 and x = 1, column 8 enters and column 0 leaves, so a step costs two column sums
      // instead of a whole block.
      if (x > 0) v += ColumnSum<N>(pRow + x + N - 1, iStride) - ColumnSum<N>(pRow + x - 1, iStride);
      pFeatures[y * iWidth + x] = static_cast<uint16_t>(v);
      // Counts are only ever added to, so the caller must clear pCounts before the pass.
      ++pCounts[v];
    }
  }
}

}  // namespace

// On a failed allocation nothing is rolled back: the pointers obtained so far stay in the record,
// where FreeScreenFeatureStorage can release them.
int32_t AllocScreenFeatureStorage(EncoderMemory* pMemory, int32_t iWidth, int32_t iHeight,
                                  int32_t iStorageCode, SScreenBlockFeatureStorage* pStorage) {
  if (pMemory == nullptr || pStorage == nullptr) return 1;
  const StorageShape s = ShapeOf(iStorageCode);
  // Tested before the record is cleared, so a rejected code leaves *pStorage as it was.
  if (!s.bValid) return 2;
  memset(pStorage, 0, sizeof(*pStorage));
  pStorage->is16x16 = s.b16x16 ? 1 : 0;
  pStorage->strategyIndex = s.iStrategy;
  pStorage->listSize = s.iListSize;
  // Zeroed, so that a storage searched before its first index build offers no location.
  pStorage->pTimesOfFeatureValue = static_cast<uint32_t*>(pMemory->AllocZeroed(
      s.iListSize * 4, "pScreenBlockFeatureStorage->pTimesOfFeatureValue"));
  pStorage->pLocationOfFeature = static_cast<uint16_t**>(pMemory->AllocZeroed(
      s.iListSize * 8, "pScreenBlockFeatureStorage->pLocationOfFeature"));
  // One pair at least, so that a picture no larger than a block still gets its buffer.
  const int32_t iPositions = Positions(iWidth, iHeight, s.iM);
  pStorage->pLocationPointer = static_cast<uint16_t*>(pMemory->Alloc(
      iPositions > 0 ? iPositions * 4 : 4, "pScreenBlockFeatureStorage->pLocationPointer"));
  // Sized for the largest list, 65281 pointers of 8 bytes, whatever the storage's own list size;
  // an 8x8 index uses only the first 16321 cursors.
  pStorage->pFeatureValuePointerList = static_cast<uint16_t**>(pMemory->Alloc(
      kFeatureWriteCursorBytes, "pScreenBlockFeatureStorage->pFeatureValuePointerList"));
  // The largest value stands in every slot until UpdateMeThresholds derives real thresholds from a
  // reference's QP.
  for (uint32_t& t : pStorage->sadThreshold) t = 0xFFFFFFFFu;
  pStorage->featuresReady = false;
  const bool bOk = pStorage->pTimesOfFeatureValue != nullptr &&
                   pStorage->pLocationOfFeature != nullptr && pStorage->pLocationPointer != nullptr &&
                   pStorage->pFeatureValuePointerList != nullptr;
  return bOk ? 0 : 1;
}

// pFeatureOfBlock is not released here because it only points at the feature buffer handed to
// UpdateMeThresholds. With the count and location pointers null, PrepareFeatureSearch refuses the
// storage afterwards.
int32_t FreeScreenFeatureStorage(EncoderMemory* pMemory, SScreenBlockFeatureStorage* pStorage) {
  if (pMemory == nullptr || pStorage == nullptr) return 4;
  pMemory->Free(pStorage->pTimesOfFeatureValue, "pScreenBlockFeatureStorage->pTimesOfFeatureValue");
  pStorage->pTimesOfFeatureValue = nullptr;
  pMemory->Free(pStorage->pLocationOfFeature, "pScreenBlockFeatureStorage->pLocationOfFeature");
  pStorage->pLocationOfFeature = nullptr;
  pMemory->Free(pStorage->pLocationPointer, "pScreenBlockFeatureStorage->pLocationPointer");
  pStorage->pLocationPointer = nullptr;
  pMemory->Free(pStorage->pFeatureValuePointerList,
                "pScreenBlockFeatureStorage->pFeatureValuePointerList");
  pStorage->pFeatureValuePointerList = nullptr;
  pStorage->featuresReady = false;
  return 0;
}

int32_t AllocBlockFeatures(EncoderMemory* pMemory, int32_t iWidth, int32_t iHeight,
                           int32_t iStorageCode, SFeatureSearchPreparation* pPreparation) {
  if (pMemory == nullptr || pPreparation == nullptr) return 1;
  const StorageShape s = ShapeOf(iStorageCode);
  if (!s.bValid) return 1;
  const int32_t iPositions = Positions(iWidth, iHeight, s.iM);
  // One uint16_t sum per position, with room for at least one so that the request is never zero
  // bytes.
  int32_t iBytes = (iPositions > 0 ? iPositions : 1) * 2;
  if (s.iStrategy != 0) iBytes += iWidth * 8 + (iWidth > s.iM ? iWidth - s.iM : 0) * 4;
  memset(pPreparation, 0, sizeof(*pPreparation));
  pPreparation->pFeatureOfBlock = static_cast<uint16_t*>(pMemory->Alloc(iBytes, "pFeatureOfBlock"));
  pPreparation->strategyIndex = static_cast<uint8_t>(s.iStrategy);
  pPreparation->fmeSwitch = true;
  // The good-frame score starts at 2, so two low-gain pictures in a row bring it to 0 in
  // StepFeatureSearchScore.
  pPreparation->fmeGoodFrameCount = 2;
  pPreparation->fmeCounter = 0;
  return pPreparation->pFeatureOfBlock != nullptr ? 0 : 1;
}

// Takes the address of the pointer so that the caller's copy is cleared along with the release.
int32_t FreeBlockFeatures(EncoderMemory* pMemory, uint16_t** ppFeatureOfBlock) {
  if (pMemory == nullptr || ppFeatureOfBlock == nullptr) return 4;
  pMemory->Free(*ppFeatureOfBlock, "pFeatureOfBlock");
  *ppFeatureOfBlock = nullptr;
  return 0;
}

int32_t SumOf8x8Block(const uint8_t* pBlock, int32_t iStride) { return BlockSum<8>(pBlock, iStride); }
int32_t SumOf16x16Block(const uint8_t* pBlock, int32_t iStride) {
  return BlockSum<16>(pBlock, iStride);
}

void FrameFeatures8x8(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                      uint16_t* pFeatures, uint32_t* pCounts) {
  FrameFeatures<8>(pPlane, iWidth, iHeight, iStride, pFeatures, pCounts);
}
void FrameFeatures16x16(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                        uint16_t* pFeatures, uint32_t* pCounts) {
  FrameFeatures<16>(pPlane, iWidth, iHeight, iStride, pFeatures, pCounts);
}

// Turns counts into list starts by a running sum, two uint16_t per location. Counts {2, 0, 1} give
// starts at offsets 0, 4 and 4: an empty list shares its start with the next one, so a start may
// be read only together with its count.
void InitFeatureHash(const uint32_t* pCounts, uint16_t* pLocations, int32_t iListSize,
                     uint16_t** ppFirstLocation, uint16_t** ppWriteCursor) {
  uint16_t* p = pLocations;
  for (int32_t v = 0; v < iListSize; ++v) {
    ppFirstLocation[v] = ppWriteCursor[v] = p;
    p += 2 * pCounts[v];
  }
}

// Second half of a counting sort. The features must be the ones that produced the counts given to
// InitFeatureHash, otherwise lists overrun each other. Raster order is kept within a list, and
// each cursor ends where the next value's list begins.
void FillFeatureLocations(const uint16_t* pFeatures, int32_t iWidth, int32_t iHeight,
                          uint16_t** ppWriteCursor) {
  for (int32_t y = 0; y < iHeight; ++y) {
    for (int32_t x = 0; x < iWidth; ++x) {
      // A reference to the table entry, so that the two increments below persist for the next
      // position with this sum.
      uint16_t*& pCursor = ppWriteCursor[pFeatures[y * iWidth + x]];
      *pCursor++ = static_cast<uint16_t>(x * 4);
      *pCursor++ = static_cast<uint16_t>(y * 4);
    }
  }
}

void SetMeThresholds(uint32_t aThreshold[7], int32_t iAverageQp) {
  static const uint32_t kQ16[6] = {10, 11, 13, 14, 16, 18};
  const int32_t q = iAverageQp < 0 ? 0 : iAverageQp > 51 ? 51 : iAverageQp;
  // The scale doubles every six QP. For QP 26 the entry is 13 << 4 = 208 and t = 30 * 208 + 4800 =
  // 11040, which gives 1380 for 16x16, 690 for 16x8, 345 for 8x8, 172 for 8x4 and 86 for 4x4.
  const uint32_t t = 30 * (kQ16[q % 6] << (q / 6)) + 4800;
  aThreshold[BLOCK_16x16] = t >> 3;
  aThreshold[BLOCK_16x8] = aThreshold[BLOCK_8x16] = t >> 4;
  aThreshold[BLOCK_8x8] = t >> 5;
  aThreshold[BLOCK_4x4] = t >> 7;
  aThreshold[BLOCK_8x4] = aThreshold[BLOCK_4x8] = t >> 6;
}

void UpdateMeThresholds(const SKestFuncPtrList* pFuncs, const SPicture* pRef, uint16_t* pFeatureBuffer,
                        SScreenBlockFeatureStorage* pStorage) {
  if (pStorage == nullptr) return;
  // Recorded before the checks, so the buffer pointer is updated even when no index can be built.
  pStorage->pFeatureOfBlock = pFeatureBuffer;
  // Only sums below the list size fit the index: the strategy lists (256 values) have no index
  // builder here.
  if (pFuncs == nullptr || pFuncs->FrameBlockFeatures[pStorage->is16x16 != 0 ? 1 : 0] == nullptr ||
      pFuncs->FeatureHashInit[0] == nullptr || pFuncs->FeatureLocationFill[0] == nullptr ||
      pRef == nullptr || pRef->pPlane[0] == nullptr || pFeatureBuffer == nullptr ||
      pStorage->pTimesOfFeatureValue == nullptr || pStorage->pLocationOfFeature == nullptr ||
      pStorage->pLocationPointer == nullptr || pStorage->pFeatureValuePointerList == nullptr ||
      pStorage->strategyIndex != 0) {
    pStorage->featuresReady = false;
    return;
  }
  const int32_t iM = pStorage->is16x16 != 0 ? 16 : 8;
  const int32_t w = pRef->iWidthPixels - iM, h = pRef->iHeightPixels - iM;
  // The steps depend on each other: clear the counts, count while computing features, lay out the
  // lists from the counts, then fill them through the cursors. Without the clear, the previous
  // reference's counts would inflate the lists past the location buffer.
  memset(pStorage->pTimesOfFeatureValue, 0, static_cast<size_t>(pStorage->listSize) * 4);
  // A reference no larger than a block in either direction has no positions. The counts stay zero,
  // the layout below yields empty lists, and the index is still marked ready.
  if (w > 0 && h > 0) {
    pFuncs->FrameBlockFeatures[iM == 16 ? 1 : 0](pRef->pPlane[0], w, h, pRef->iStride[0], pFeatureBuffer,
                                                 pStorage->pTimesOfFeatureValue);
  }
  pFuncs->FeatureHashInit[0](pStorage->pTimesOfFeatureValue, pStorage->pLocationPointer, pStorage->listSize,
                             pStorage->pLocationOfFeature, pStorage->pFeatureValuePointerList);
  if (w > 0 && h > 0) pFuncs->FeatureLocationFill[0](pFeatureBuffer, w, h, pStorage->pFeatureValuePointerList);
  pStorage->featuresReady = true;
  SetMeThresholds(pStorage->sadThreshold, pRef->iAverageQp);
}

// Gathers what the candidate walk needs from the motion record and the index. After the first
// check the set-up is written even when the result is false, so its contents may be used only on
// true.
bool PrepareFeatureSearch(const SKestFuncPtrList* pFuncs, const MotionSearchRecord& sMe,
                          const SScreenBlockFeatureStorage& sStorage, bool bEnableIbc,
                          FeatureSearchSetup* pSetup) {
  if (pFuncs == nullptr || pSetup == nullptr || sMe.uiBlockSize >= BLOCK_SIZE_ALL) return false;
  FeatureSearchSetup& s = *pSetup;
  s.pfSad = pFuncs->Sad[sMe.uiBlockSize];
  // The sum must cover the same block size as the index. Entry 1 serves 16x16 blocks and entry 0
  // the other sizes; a missing entry falls back to the portable sum.
  const BlockFeatureFunc pfFeature = pFuncs->BlockFeature[sMe.uiBlockSize == BLOCK_16x16 ? 1 : 0];
  if (pfFeature != nullptr) {
    s.iFeature = pfFeature(sMe.pEncBlock, sMe.iEncStride);
  } else {
    s.iFeature = sMe.uiBlockSize == BLOCK_16x16 ? SumOf16x16Block(sMe.pEncBlock, sMe.iEncStride)
                                                : SumOf8x8Block(sMe.pEncBlock, sMe.iEncStride);
  }
  s.pEncBlock = sMe.pEncBlock;
  s.iEncStride = sMe.iEncStride;
  s.pColocatedRefBlock = sMe.pColocatedRefBlock;
  s.iRefStride = sMe.iRefStride;
  // Keeps the low 16 bits. The largest threshold SetMeThresholds produces, 14040 for 16x16 at QP
  // 51, fits.
  s.uiThreshold = static_cast<uint16_t>(sMe.uiSadThreshold);
  s.iBlockX = sMe.iBlockPixX;
  s.iBlockY = sMe.iBlockPixY;
  // Positions are scaled by 4 to match the coordinates stored in the index, so candidates compare
  // directly without conversion.
  s.iBlockQx = 4 * sMe.iBlockPixX;
  s.iBlockQy = 4 * sMe.iBlockPixY;
  s.pCounts = sStorage.pTimesOfFeatureValue;
  s.ppFirstLocation = sStorage.pLocationOfFeature;
  s.iListSize = sStorage.listSize;
  s.pMvdCost = sMe.pMvdCost;
  // Block position plus predicted vector, so that subtracting it from a candidate position leaves
  // the vector difference. With the block at x = 64 and a predictor of 6, the origin is 262; a
  // candidate at x = 70 is stored as 280 and looks up entry 18, which is 4 * 6 - 6. The difference
  // can be negative, so pMvdCost must point inside its table.
  s.iCostOriginX = 4 * sMe.iBlockPixX + sMe.sMvp.iX;
  s.iCostOriginY = 4 * sMe.iBlockPixY + sMe.sMvp.iY;
  // The window is relative to the block and in whole samples; here it becomes absolute
  // quarter-sample bounds.
  s.iMinQx = 4 * (sMe.iBlockPixX + sMe.sWindow.iMinX);
  s.iMinQy = 4 * (sMe.iBlockPixY + sMe.sWindow.iMinY);
  s.iMaxQx = 4 * (sMe.iBlockPixX + sMe.sWindow.iMaxX);
  s.iMaxQy = 4 * (sMe.iBlockPixY + sMe.sWindow.iMaxY);
  if (s.pfSad == nullptr || s.pCounts == nullptr || s.ppFirstLocation == nullptr) return false;
  // With bEnableIbc an index that is not ready is refused. Otherwise the flag is not consulted,
  // and a freshly allocated storage passes but has zero counts, so the walk finds no candidate.
  return !bEnableIbc || sStorage.featuresReady;
}

bool SearchFeatureCandidates(const FeatureSearchSetup& s, int32_t iDiff, uint32_t uiLimit,
                             FeatureSearchBest* pBest) {
  const int32_t v = s.iFeature + iDiff;
  // A value the index cannot hold has no locations.
  if (v < 0 || v > 65535 || v >= s.iListSize) return true;
  // The limit caps the entries visited, including those the window or the cost test then rejects.
  const uint32_t uiCount = s.pCounts[v] < uiLimit ? s.pCounts[v] : uiLimit;
  const uint16_t* pLoc = s.ppFirstLocation[v];
  for (uint32_t i = 0; i < uiCount; ++i, pLoc += 2) {
    const int32_t qx = pLoc[0], qy = pLoc[1];
    if (qx < s.iMinQx || qx > s.iMaxQx || qy < s.iMinQy || qy > s.iMaxQy) continue;
    // The block's own column and row are covered by the line searches.
    if (qx == s.iBlockQx || qy == s.iBlockQy) continue;
    uint32_t uiCost = static_cast<uint32_t>(s.pMvdCost[qx - s.iCostOriginX]) + s.pMvdCost[qy - s.iCostOriginY];
    // The vector cost is tested before the block comparison, which is the expensive part. With
    // iDiff 0, as FeatureFullSearch passes, a candidate whose vector alone costs as much as the
    // best so far cannot win.
    if (uiCost + static_cast<uint32_t>(iDiff) >= pBest->uiCost) continue;
    // Back to whole samples relative to the block: 280 >> 2 is 70, less 64 gives a vector of 6,
    // which also serves as the offset from the co-located reference block.
    const int32_t mx = (qx >> 2) - s.iBlockX, my = (qy >> 2) - s.iBlockY;
    const uint8_t* pRef = s.pColocatedRefBlock + static_cast<intptr_t>(my) * s.iRefStride + mx;
    uiCost += static_cast<uint32_t>(s.pfSad(s.pEncBlock, s.iEncStride, pRef, s.iRefStride));
    // The strict comparison keeps the earlier candidate on a tie, and the starting best if nothing
    // improves on it.
    if (uiCost < pBest->uiCost) {
      pBest->uiCost = uiCost;
      pBest->sMv = {static_cast<int16_t>(mx), static_cast<int16_t>(my)};
      pBest->pRefBlock = pRef;
      // Only a new best can end the walk early; a starting cost already below the threshold does
      // not.
      if (uiCost < s.uiThreshold) return true;
    }
  }
  return false;
}

// Seeds the walk with the record's current result, so the record changes only for a strictly lower
// cost. The walk's return value is not needed, since the cost comparison shows whether anything
// was found.
void FeatureFullSearch(const FeatureSearchSetup& s, uint32_t uiLimit, MotionSearchRecord* pMe) {
  FeatureSearchBest sBest = {pMe->uiSadCost, pMe->sMv, pMe->pRefBlock};
  SearchFeatureCandidates(s, 0, uiLimit, &sBest);
  if (sBest.uiCost < pMe->uiSadCost) {
    pMe->sMv = sBest.sMv;
    pMe->pRefBlock = sBest.pRefBlock;
    pMe->uiSadCost = sBest.uiCost;
  }
}

int32_t StepFeatureSearchScore(SFeatureSearchPreparation* p, const uint32_t* pGains,
                               int32_t iSliceCount, int32_t iMbCount, bool bEnableIbc) {
  if (p == nullptr || pGains == nullptr || iMbCount <= 0) return 4;
  uint32_t uiSum = 0;
  for (int32_t i = 0; i < iSliceCount; ++i) uiSum += pGains[i];
  // Integer division drops the remainder: without block copy, a gain of 299 over 100 macroblocks
  // averages 2 and lowers the score, while 300 averages 3 and raises it.
  const uint32_t uiAverage = uiSum / static_cast<uint32_t>(iMbCount);
  if (uiAverage <= (bEnableIbc ? 100u : 2u)) {
    if (p->fmeGoodFrameCount > 0) --p->fmeGoodFrameCount;
  } else if (p->fmeGoodFrameCount <= 4) {
    ++p->fmeGoodFrameCount;
  }
  return 0;
}

}  // namespace h264enc
