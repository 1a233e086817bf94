// The internal coding parameter record every part of the encoder reads, its defaults and the
// translation of a caller's base or extended record into it. Translation never fails: values it
// cannot use are left for validation.
#pragma once

#include <stdint.h>

#include "h264enc/common/codec_app_def.h"

namespace h264enc {

constexpr int32_t kMaxTemporalPositions = 17;  // positions 0..uiGopSize of the largest group
constexpr int32_t kReconNameSize = 256;
constexpr float kMinFrameRate = 1.0f;
constexpr float kMaxFrameRate = 60.0f;

struct SLayerCodingState {
  int32_t iUnalignedWidth;
  int32_t iUnalignedHeight;
  int32_t iSkipShift;    // log2 of maximum to output frame rate
  int32_t iLayerStages;  // decomposition stages left for this layer
  int8_t aiTemporalIdOfPos[kMaxTemporalPositions];  // -1 where no picture is coded
  int8_t iTopTemporalId;
  float fInputFrameRate;
  float fOutputFrameRate;
  uint16_t uiIdrPicId;
  int32_t iCodingCounter;
  int32_t iInputCounter;
  bool bEncCurFrmAsIdrFlag;
  bool bResChangeRequested;
  int32_t iLayerFrameNum;
  int32_t iLayerPoc;
  char sReconDumpName[kReconNameSize];
  // The final iterative sub-sample refinement runs in pictures whose temporal id is below this;
  // 0 lets it run in all of them.
  uint8_t uiRefineTemporalLimit;
};

// Whether the final iterative sub-sample refinement may run in a picture of temporal id
// uiTemporalId of a layer with that limit.
inline bool FineRefineAllowed(uint8_t uiRefineTemporalLimit, uint32_t uiTemporalId) {
  return uiRefineTemporalLimit == 0 || uiRefineTemporalLimit > uiTemporalId;
}

struct SUsedPicRect {
  int32_t iLeftOffset;
  int32_t iTopOffset;
  int32_t iWidth;
  int32_t iHeight;
};

struct SKestSvcCodingParam : SEncodingParamExt {
  SLayerCodingState asLayerState[MAX_SPATIAL_LAYER_NUM];
  uint32_t uiGopSize;
  SUsedPicRect sUsedPicRect;
  int32_t iReserved;
  const void* pWorkPath;  // kept for its option, never read
  bool bParallelDeblock;
  int32_t iBitsVaryPercentage;
  int8_t iGopStageCount;
  int32_t iMaxNumRefFrame;
  // The slicing and thread count as asked for, before validation fitted them to the layer
  // sizes: a size changed in place is fitted from them again.
  SSliceArgumentParam asAskedSlicing[MAX_SPATIAL_LAYER_NUM];
  uint16_t uiAskedThreads;
  bool bAskedKept;
};

// Clears the record and writes the caller-visible defaults, for all four layers.
void FillDefaultParams(SEncodingParamExt* pParam);
// The extended defaults plus the internal ones.
void FillDefaultCodingParam(SKestSvcCodingParam* pParam);

// Base or extended record into a defaulted internal record; both return 0.
int32_t ParamBaseTranslate(SKestSvcCodingParam* pParam, const SEncodingParamBase& sBase);
int32_t ParamExtTranslate(SKestSvcCodingParam* pParam, const SEncodingParamExt& sExt);

// From the highest layer down: the unaligned sizes are kept, the layer sizes rounded up to 16.
void AlignActualSizes(SKestSvcCodingParam* pParam);

// Temporal ids per position, skip shifts and stages of every layer; 0, or 16 when a frame-rate
// ratio is not a power of two or a layer needs more stages than the group has.
int32_t DetermineTemporalSettings(SKestSvcCodingParam* pParam);

// After fMaxFrameRate changes: the layers' input and output rates follow.
void UpdateFrameRates(SKestSvcCodingParam* pParam, float fNewMaxFrameRate);

float ClipFrameRate(float fRate);

}  // namespace h264enc
