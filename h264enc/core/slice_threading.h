// A layer's slices coded one after the other on the caller's thread, or as tasks on the worker
// pool: fixed and raster slices one task each, size-limited slices one task per partition. The
// slices reach the frame bitstream in slice order whatever thread coded them, so the bytes do not
// depend on the thread count.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/task_manager.h"

namespace h264enc {

// What every slice of the picture being coded shares. Written by the caller's thread before the
// tasks start; tasks only read it, except for the statistics of the coder slot they hold.
struct SliceJob {
  IntraPlanes sPlanes;
  PictureCoderWork* pWork;
  int32_t iQp;
  int32_t iChromaQpOffset;
  bool bIdr;
  int32_t iFrameNum;
  int32_t iPoc;
  NalHeaderExt sExt;
  int64_t aiQpSum[kSliceCoderSlots];
  uint32_t auiFeatureGain[kSliceCoderSlots];  // the slices' feature-search gains, per coder slot
  // Block copy in screen content: each slice sets its screen tools from its record before it is
  // coded (null: every slice takes sPlanes.bScreenToolsOn).
  struct ScreenToolsAdaptation {
    SFeatureSearchPreparation* pPrep;  // the layer's; its score moves slice by slice
    int32_t* pIdleSlices;              // the encoder's; touched only with a single slice
    int32_t iEncSpeedupIdx;
    bool bISlice;
    bool bSingleSlice;
  } sScreenTools;
  bool bAdaptScreenTools;
};

// The slice-threading record of an encoder that runs with more than one thread.
struct SSliceThreading {
  EncTaskManager* pTaskManager = nullptr;
  EncLock cSliceCountLock;  // the segment's slice count and map, while size-limited slices split
  EncLock cReallocLock;     // memory taken by tasks, when a partition's slice list grows
  EncLock cScreenToolsLock; // the layer's good-frame score, while size-limited partitions adapt
  SliceJob* pJob = nullptr; // the layer being coded
  // Load balancing: how long each fixed slice of a layer took in its last picture (microseconds).
  uint32_t auiConsumeTime[kTaskLayers][MAX_SLICES_NUM] = {};
  bool abTimesKnown[kTaskLayers] = {};
};

// With more than one thread: the record and the task manager (on the pool). 0, or 1 when the pool
// cannot be had.
int32_t InitSliceThreading(EncoderContext* pCtx);
void UninitSliceThreading(EncoderContext* pCtx);
// A new record and task manager for the slicing and thread count now in the parameters, in place
// of the old ones (none with one thread). 0, or 1 with the old ones kept.
int32_t RebuildSliceThreading(EncoderContext* pCtx);

// Codes the current layer's slices as its slice mode says and appends their NAL units (with
// prefix units when the layer needs them) to the frame bitstream. *pNalIndex and *pLayerSize grow;
// pFbi's layer records 0..iLayerIndex are re-based when the frame's NAL tables grow. The sum of
// the macroblock QPs comes back for the statistics.
int32_t EncodeLayerSlices(EncoderContext* pCtx, SliceJob* pJob, SFrameOutputInfo* pFbi, int32_t iLayerIndex,
                          int32_t* pNalIndex, int32_t* pLayerSize, int64_t* pQpSum);

// The non-standard header fields: with resolution-change coding, P slices carry the coded size
// and cropping of the SPS; with sample adaptive offset, whether the slice is the picture's last
// and else its macroblock count less one in as many bits as the remaining count less one needs.
bool NsSaoActive(const EncoderContext* pCtx, const DqLayer* pLayer);
void WriteRccSizeExtension(BitWriter* w, const SpsRecord* pSps);
void WriteNsSaoSliceExtent(BitWriter* w, int32_t iFirstMb, int32_t iCount, int32_t iTotal);

// The slice header of the slice of sRange (with offsets, its range is the slice's exact extent);
// P slices name the layer's reference in the list modification syntax when it is not the
// default one.
// *pBitsToRefMarking and *pBits: the header's length up to the end of the list modification
// syntax, and whole.
void WriteSliceHeader(EncoderContext* pCtx, BitWriter* w, const DqLayer* pLayer, int32_t iQp, bool bIdr,
                      int32_t iFrameNum, int32_t iPoc, const SliceRange& sRange, int32_t* pBitsToRefMarking,
                      int32_t* pBits);

// The single-thread growth of a size-limited layer's slice list (twice the capacity) with the
// layer tables; 0 or 1 without memory.
int32_t ExtendSingleThreadSlices(EncoderContext* pCtx, DqLayer* pLayer, int32_t iLayerIndex);

}  // namespace h264enc
