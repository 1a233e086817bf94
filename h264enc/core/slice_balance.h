// The slice-layout arithmetic of threaded coding: how far a size-limited slice list grows, how
// the coded slices of per-thread lists are put back in slice order, and how fixed slice
// boundaries move between threads from the measured slice times. Caller's thread, after the
// layer's workers have finished.
#pragma once

#include <stdint.h>

namespace h264enc {

struct DqLayer;
struct SPartitionInfo;

// The new capacity of a slice list that ran out; with several threads it grows by the share of
// the partition still to code, at least by half.
int32_t GrownSliceCapacity(int32_t iOldCapacity, int32_t iActiveThreads, const SPartitionInfo& sPart);

// Per slice, its share (in percent) of the picture's coding speed: macroblocks per time unit.
void ComputeSliceCostShares(const int32_t* pMbCount, const uint32_t* pConsumeTime, int32_t iSliceNum,
                            int32_t* pRatio);
// Whether the slice times are spread widely enough to move boundaries.
bool SliceRebalanceNeeded(const uint32_t* pConsumeTime, int32_t iSliceNum);
// New run lengths from the shares; iGomMbs 0 with rate control off (the minimum slice is then
// one row). False when the layout stays.
bool RebalancedRunLengths(int32_t iMbCount, int32_t iMbWidth, int32_t iGomMbs, const int32_t* pRatio,
                          int32_t iSliceNum, int32_t* pRunLength);

// Puts the coded slices of the layer's lists into slice order in ppSliceInLayer, idle ones
// after them; 0, or 4 when the lists and counters do not add up.
int32_t ReOrderSliceInLayer(DqLayer* pLayer, bool bSizeLimited, int32_t iThreads);

}  // namespace h264enc
