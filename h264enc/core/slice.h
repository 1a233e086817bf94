// The slice and macroblock records a layer's slices are coded with. Each slice record, its bit
// writer and its own buffer belong to the thread that codes the slice.
#pragma once

#include <stdint.h>

#include "h264enc/core/nal_unit.h"
#include "h264enc/core/parameter_sets.h"

namespace h264enc {

// Neighbour availability bits of a macroblock.
enum ENeighbourAvail : uint8_t {
  kLeftMbAvail = 0x01,
  kTopMbAvail = 0x02,
  kTopRightMbAvail = 0x04,
  kTopLeftMbAvail = 0x08,
};

struct MbInfo {
  int32_t iMbXY;
  int16_t iMbX;  // column
  int16_t iMbY;  // row
  uint16_t uiSliceIdc;
  uint8_t uiNeighborAvail;
  int16_t (*sMv)[2];       // 16 vectors
  int8_t* pRefIndex;       // 4
  int32_t* pSadCost;
  int8_t* pIntra4x4PredMode;  // 8
  int8_t* pNonZeroCount;      // 24
};

struct SliceHeader {
  int32_t iFirstMbInSlice;
  uint32_t uiPpsId;
  const PpsRecord* pPps;
  uint32_t uiSpsId;
  const SpsRecord* pSps;
  int32_t iNumRefIdxActive;
};

struct Slice {
  int32_t iSliceIdx;  // -1 while idle
  int32_t iThreadIdx;
  int32_t iCountMbNumInSlice;
  SliceHeader sSliceHeader;
  bool bSliceHeaderExtFlag;
  SliceBs sSliceBs;       // the slice's own container when slices write separately
  BitWriter* pSliceBsa;   // where the slice's bits go: its own writer or the frame's
  uint8_t uiLastMbQp;
  // Block copy: the coded 4x4 luma blocks of the last slice coded with this record ([0]
  // transformed, [1] transform-skipped, from the restart seed on) and whether the slice runs the
  // screen tools. Only the thread coding the slice touches them while it runs.
  uint32_t auiCodedBlocks[2];
  bool bScreenToolsOn;
};

}  // namespace h264enc
