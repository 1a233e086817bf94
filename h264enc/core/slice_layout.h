// Which macroblocks belong to which slice: a layer's slice segment (one slice number per
// macroblock) and its slice lists. Caller's thread; size-limited slices rewrite their own
// partition's map entries while they are coded.
#pragma once

#include <stdint.h>

#include "h264enc/common/codec_app_def.h"
#include "h264enc/common/encoder_memory.h"

namespace h264enc {

struct EncoderContext;
struct DqLayer;

constexpr uint32_t kDefaultSliceSizeConstraint = 1500;
constexpr uint16_t kNoSlice = 0xFFFF;

struct SliceSegment {
  uint32_t uiSliceMode;
  int16_t iMbWidth;
  int16_t iMbHeight;
  int32_t iSliceNumInFrame;
  int32_t iMbNumInFrame;
  uint16_t* pOverallMbMap;
  uint32_t uiSliceSizeConstraint;
  int32_t iMaxSliceNumConstraint;
};

// 0, or 1 for missing inputs, a zero dimension, an unknown mode or no memory.
int32_t BuildSliceMap(DqLayer* pLayer, EncoderMemory* pMemory, const SSliceArgumentParam* pArg,
                      int32_t iMbWidth, int32_t iMbHeight);
void FreeSliceMap(EncoderMemory* pMemory, SliceSegment* pSeg);
// The macroblock's slice number; kNoSlice outside the picture.
uint16_t GetMbSliceNo(const DqLayer* pLayer, int32_t iMbXY);
// The next macroblock of the same slice, or -1.
int32_t GetNextMbOfSlice(const DqLayer* pLayer, int32_t iMbXY);
// -1 without a layer.
int32_t GetSliceCount(const DqLayer* pLayer);
// Lays the run lengths out again; 1 when they equal the current layout, else 0 after rewriting.
int32_t ApplySliceRunLengths(DqLayer* pLayer, const int32_t* pRunLength);

// 1 without a layer, else BuildSliceMap's result.
int32_t InitSlicePEncCtx(DqLayer* pLayer, EncoderMemory* pMemory, const SSliceArgumentParam* pArg,
                         int32_t iMbWidth, int32_t iMbHeight);

// The layer's slice lists, tables and slice boundaries; 0, 1 without memory, 4 for a layout that
// runs past the picture.
int32_t InitSliceInLayer(EncoderContext* pCtx, DqLayer* pLayer, int32_t iLayerIndex,
                         EncoderMemory* pMemory);
// Frees what InitSliceInLayer built (and the slice map).
void FreeSliceInLayer(EncoderContext* pCtx, DqLayer* pLayer);

// Size-limited layers: k partitions of m macroblocks (the last takes the rest).
void SplitPartitions(DqLayer* pLayer, int32_t iPartitionNum);

// Neighbour availability bits of one macroblock from the slice map.
uint8_t MbNeighbourAvail(const DqLayer* pLayer, int32_t iMbXY);

}  // namespace h264enc
