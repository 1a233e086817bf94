// The encoder's picture record: a padded 4:2:0 buffer with 32-sample luma and 16-sample chroma
// borders, optional half-sample planes, optional per-macroblock side tables for the next
// picture's decisions, and the reference bookkeeping fields. Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/common/encoder_memory.h"

namespace h264enc {

constexpr int32_t kLumaBorder = 32;
constexpr int32_t kChromaBorder = 16;

struct SPicture {
  uint8_t* pBuffer;
  uint8_t* pPlane[3];
  uint8_t* pSubPelPlane[4];
  uint8_t* pSubPelBuf;
  int32_t iStride[3];
  int32_t iWidthPixels;
  int32_t iHeightPixels;
  int32_t iPictureType;
  int32_t iPoc;
  int32_t iFrameNum;
  uint32_t* uiRefMbType;
  uint8_t* pRefMbQp;
  int32_t* pMbSkipSad;
  int32_t* sMvList;  // one packed vector per macroblock
  int32_t iMarkFrameNum;
  int32_t iLongTermPicNum;
  bool bUsedAsRef;
  bool bIsLongRef;
  bool bIsSceneLTR;
  bool bSubPelReady;
  bool bLtrRecovery;
  uint8_t uiRecieveConfirmed;
  uint8_t uiTemporalId;
  uint8_t uiSpatialId;
  int32_t iAverageQp;
  void* pScreenBlockFeatureStorage;
};

// Sizes of one picture's planes for a visible size.
struct PictureGeometry {
  int32_t iAlignedWidth;
  int32_t iAlignedHeight;
  int32_t iLumaStride;
  int32_t iLumaRows;
  int32_t iChromaStride;
  int32_t iChromaRows;
  int64_t iLumaSize;
  int64_t iChromaSize;
  int32_t iMbCount;
};
PictureGeometry ComputePictureGeometry(int32_t iWidth, int32_t iHeight);

// A new record or null. Screen-content feature storage is not built here: a non-zero feature
// flag fails until block features exist.
SPicture* AllocEncPicture(EncoderMemory* pMemory, int32_t iWidth, int32_t iHeight,
                          bool bNeedMbInfo, int32_t iFeatureFlags, bool bNeedSubPel);
void FreeEncPicture(EncoderMemory* pMemory, SPicture** ppPic);

// The in-place pair of a resolution change: the record stays, its buffers are replaced.
void ReleasePictureBuffers(EncoderMemory* pMemory, SPicture* pPic);
// 0, or 1 with every buffer of this call released again.
int32_t ReallocPictureBuffers(EncoderMemory* pMemory, SPicture* pPic, int32_t iWidth,
                              int32_t iHeight, bool bNeedMbInfo, int32_t iFeatureFlags,
                              bool bNeedSubPel);

void FreeSubPelPlanes(EncoderMemory* pMemory, SPicture* pPic);
// 0, or 3 when the planes cannot be allocated (they are dropped again).
int32_t AllocSubPelPlanes(EncoderMemory* pMemory, SPicture* pPic, int32_t iWidth,
                          int32_t iHeight);

}  // namespace h264enc
