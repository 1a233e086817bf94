// Normalisation of a layer's slice argument: how many macroblocks each slice gets in the fixed,
// raster and rate-controlled layouts. Each routine writes uiSliceMbNum and answers 1 for a usable
// layout, 0 otherwise.
#pragma once

#include <stdint.h>

#include "h264enc/common/codec_app_def.h"

namespace h264enc {

// Every slice but the last gets count / slices, the last the rest.
int32_t SplitFixedSliceNum(int32_t iMbCount, SSliceArgumentParam* pArg);
// One slice per macroblock row.
int32_t SplitRowSlices(int32_t iMbWidth, SSliceArgumentParam* pArg);
// Makes the listed run lengths cover exactly iMbCount macroblocks.
int32_t CheckRasterSliceList(int32_t iMbCount, SSliceArgumentParam* pArg);
// Lowers *pSliceNum until each slice holds a whole group of macroblocks; 1 when unchanged.
int32_t CheckGomSliceNum(int32_t iMbWidth, int32_t iMbHeight, uint32_t* pSliceNum);
// Distributes the macroblocks in whole groups of macroblocks.
int32_t CheckGomSliceMbNum(int32_t iMbWidth, int32_t iMbHeight, SSliceArgumentParam* pArg);
// The slice count a layer starts with: the argument's for modes 0-2, 35 for mode 3, else -1.
int32_t InitialSliceCount(const SSliceArgumentParam& sArg);

// Macroblocks per group of macroblocks: 2 rows up to 30 macroblocks wide, else 4.
int32_t GomMbCount(int32_t iMbWidth);

}  // namespace h264enc
