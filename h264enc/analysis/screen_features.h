// Block features of screen content: every block position of a reference picture indexed by the
// sum of its luma samples, so that a block is compared only with positions whose sum equals its
// own. One index per reference-capable picture; one feature buffer per layer, overwritten by
// every index build.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

class EncoderMemory;
struct SPicture;

// The feature-storage code of picture allocation: 8x8 method in bits 0..7, 16x16 method in bits
// 8..15, strategy index above. Screen pictures use 8x8 method 7 and 16x16 method 3.
constexpr int32_t kScreenFeatureStorageCode = 0x307;
constexpr int32_t kFeatureMethodBit = 4;
constexpr int32_t kFeatureWriteCursorBytes = 522248;  // 65281 pointers

struct SScreenBlockFeatureStorage {
  uint16_t* pFeatureOfBlock;
  int32_t is16x16;
  int32_t strategyIndex;
  uint32_t* pTimesOfFeatureValue;
  uint16_t** pLocationOfFeature;
  uint16_t* pLocationPointer;  // (x * 4, y * 4) pairs grouped by feature value
  int32_t listSize;
  uint32_t sadThreshold[7];
  bool featuresReady;
  uint16_t** pFeatureValuePointerList;
};

struct SFeatureSearchPreparation {
  SScreenBlockFeatureStorage* refStorage;
  uint16_t* pFeatureOfBlock;
  uint8_t strategyIndex;
  bool fmeSwitch;
  int32_t fmeGoodFrameCount;
  int32_t fmeCounter;
};

// 0; 1 when an allocation fails; 2 for a code with both feature bits (nothing allocated).
int32_t AllocScreenFeatureStorage(EncoderMemory* pMemory, int32_t iWidth, int32_t iHeight,
                                  int32_t iStorageCode, SScreenBlockFeatureStorage* pStorage);
// 0, or 4 for a missing argument.
int32_t FreeScreenFeatureStorage(EncoderMemory* pMemory, SScreenBlockFeatureStorage* pStorage);
// The layer's feature buffer; 0, or 1 on failure.
int32_t AllocBlockFeatures(EncoderMemory* pMemory, int32_t iWidth, int32_t iHeight,
                           int32_t iStorageCode, SFeatureSearchPreparation* pPreparation);
int32_t FreeBlockFeatures(EncoderMemory* pMemory, uint16_t** ppFeatureOfBlock);

// The kernels (also the routine table's screen entries).
int32_t SumOf8x8Block(const uint8_t* pBlock, int32_t iStride);
int32_t SumOf16x16Block(const uint8_t* pBlock, int32_t iStride);
void FrameFeatures8x8(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                      uint16_t* pFeatures, uint32_t* pCounts);
void FrameFeatures16x16(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                        uint16_t* pFeatures, uint32_t* pCounts);
void InitFeatureHash(const uint32_t* pCounts, uint16_t* pLocations, int32_t iListSize,
                     uint16_t** ppFirstLocation, uint16_t** ppWriteCursor);
void FillFeatureLocations(const uint16_t* pFeatures, int32_t iWidth, int32_t iHeight,
                          uint16_t** ppWriteCursor);
#if defined(__aarch64__)
// The same in NEON form, with identical results.
int32_t SumOf8x8BlockNeon(const uint8_t* pBlock, int32_t iStride);
int32_t SumOf16x16BlockNeon(const uint8_t* pBlock, int32_t iStride);
void FrameFeatures8x8Neon(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                          uint16_t* pFeatures, uint32_t* pCounts);
void FrameFeatures16x16Neon(const uint8_t* pPlane, int32_t iWidth, int32_t iHeight, int32_t iStride,
                            uint16_t* pFeatures, uint32_t* pCounts);
void InitFeatureHashNeon(const uint32_t* pCounts, uint16_t* pLocations, int32_t iListSize,
                         uint16_t** ppFirstLocation, uint16_t** ppWriteCursor);
void FillFeatureLocationsNeon(const uint16_t* pFeatures, int32_t iWidth, int32_t iHeight,
                              uint16_t** ppWriteCursor);
#endif

// Early-exit thresholds per block size for a reference coded at iAverageQp.
void SetMeThresholds(uint32_t aThreshold[7], int32_t iAverageQp);

// Builds the reference's index into the layer's feature buffer with the table's feature entries
// (screen content fills them), then its thresholds.
void UpdateMeThresholds(const SKestFuncPtrList* pFuncs, const SPicture* pRef, uint16_t* pFeatureBuffer,
                        SScreenBlockFeatureStorage* pStorage);

// The search of one block among the positions of its own feature.
struct FeatureSearchSetup {
  PixelCostFunc pfSad;
  int32_t iFeature;
  const uint8_t* pEncBlock;
  int32_t iEncStride;
  const uint8_t* pColocatedRefBlock;  // the reference at the block's position
  int32_t iRefStride;
  uint16_t uiThreshold;
  int32_t iBlockX, iBlockY;      // samples
  int32_t iBlockQx, iBlockQy;    // quarter samples
  const uint32_t* pCounts;
  uint16_t* const* ppFirstLocation;
  int32_t iListSize;
  // The vector cost of an absolute quarter-sample position X is pMvdCost[X - iCostOriginX].
  const uint16_t* pMvdCost;
  int32_t iCostOriginX, iCostOriginY;
  int32_t iMinQx, iMinQy, iMaxQx, iMaxQy;  // bounds included
};
struct FeatureSearchBest {
  uint32_t uiCost;
  Mv16 sMv;  // whole samples
  const uint8_t* pRefBlock;
};
// False when the set-up cannot be used.
bool PrepareFeatureSearch(const SKestFuncPtrList* pFuncs, const MotionSearchRecord& sMe,
                          const SScreenBlockFeatureStorage& sStorage, bool bEnableIbc,
                          FeatureSearchSetup* pSetup);
// Whether the walk stopped before its end.
bool SearchFeatureCandidates(const FeatureSearchSetup& s, int32_t iDiff, uint32_t uiLimit,
                             FeatureSearchBest* pBest);
void FeatureFullSearch(const FeatureSearchSetup& s, uint32_t uiLimit, MotionSearchRecord* pMe);

// One picture's step of the good-frame score from the slices' gain counters.
int32_t StepFeatureSearchScore(SFeatureSearchPreparation* pPreparation, const uint32_t* pGains,
                               int32_t iSliceCount, int32_t iMbCount, bool bEnableIbc);

}  // namespace h264enc
