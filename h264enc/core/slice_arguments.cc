/*
 * Fills or checks the macroblock counts per slice in an SSliceArgumentParam, and derives the slice
 * counts that go with them. The group-based routines share GomMbCount as their unit:
 * CheckGomSliceNum lowers a count that asks for too many groups, and CheckGomSliceMbNum spreads
 * the macroblocks over the slices. A routine that answers 0 may already have written some entries,
 * so the array holds a layout only after a 1.
 */
#include "h264enc/core/slice_arguments.h"

namespace h264enc {

int32_t GomMbCount(int32_t iMbWidth) { return (iMbWidth <= 30 ? 2 : 4) * iMbWidth; }

int32_t SplitFixedSliceNum(int32_t iMbCount, SSliceArgumentParam* pArg) {
  const uint32_t uiSlices = pArg->uiSliceNum;
  if (uiSlices == 0 || uiSlices > MAX_SLICES_NUM || iMbCount <= 0) return 0;
  const int32_t iShare = iMbCount / static_cast<int32_t>(uiSlices);
  // The division's remainder goes to the last slice: 10 macroblocks in 4 slices give 2, 2, 2 and
  // 4.
  const int32_t iLast = iMbCount - iShare * static_cast<int32_t>(uiSlices - 1);
  if (iShare <= 0 || iLast <= 0) return 0;
  for (uint32_t i = 0; i + 1 < uiSlices; ++i) pArg->uiSliceMbNum[i] = static_cast<uint32_t>(iShare);
  pArg->uiSliceMbNum[uiSlices - 1] = static_cast<uint32_t>(iLast);
  return 1;
}

// uiSliceNum must already hold the number of rows, since the picture height is not known here.
int32_t SplitRowSlices(int32_t iMbWidth, SSliceArgumentParam* pArg) {
  if (iMbWidth <= 0 || pArg->uiSliceNum > MAX_SLICES_NUM) return 0;
  for (uint32_t i = 0; i < pArg->uiSliceNum; ++i) {
    pArg->uiSliceMbNum[i] = static_cast<uint32_t>(iMbWidth);
  }
  return 1;
}

int32_t CheckRasterSliceList(int32_t iMbCount, SSliceArgumentParam* pArg) {
  if (iMbCount <= 0) return 0;
  uint64_t uiSum = 0;
  int32_t iUsed = 0;
  // The first zero ends the list, whatever follows it.
  while (iUsed < MAX_SLICES_NUM && pArg->uiSliceMbNum[iUsed] > 0) {
    uiSum += pArg->uiSliceMbNum[iUsed];
    ++iUsed;
    if (uiSum >= static_cast<uint64_t>(iMbCount)) break;
  }
  const uint64_t uiCount = static_cast<uint64_t>(iMbCount);
  if (uiSum == uiCount) {
    pArg->uiSliceNum = static_cast<uint32_t>(iUsed);
    return 1;
  }
  if (uiSum > uiCount) {
    // The loop stops at the entry that reaches the count, so only that one can overshoot and it
    // keeps at least one macroblock. For 100 macroblocks, 60, 60 becomes 60, 40.
    pArg->uiSliceMbNum[iUsed - 1] -= static_cast<uint32_t>(uiSum - uiCount);
    pArg->uiSliceNum = static_cast<uint32_t>(iUsed);
    return 1;
  }
  if (iUsed >= MAX_SLICES_NUM) return 0;
  pArg->uiSliceMbNum[iUsed] = static_cast<uint32_t>(uiCount - uiSum);
  pArg->uiSliceNum = static_cast<uint32_t>(iUsed + 1);
  return 1;
}

int32_t CheckGomSliceNum(int32_t iMbWidth, int32_t iMbHeight, uint32_t* pSliceNum) {
  const int64_t iMbCount = static_cast<int64_t>(iMbWidth) * iMbHeight;
  const int64_t iGom = GomMbCount(iMbWidth);
  uint32_t n = *pSliceNum;
  const uint32_t uiOriginal = n;
  while (iMbCount < iGom * n) {
    // Steps down through even counts: 80x45 macroblocks with groups of 320 turn 12 slices (3840
    // needed) into 10 (3200).
    n = (n - 1) & ~1u;
    if (n <= 1) break;
  }
  if (n == uiOriginal) return 1;
  *pSliceNum = n == 0 ? 1 : n;
  return 0;
}

int32_t CheckGomSliceMbNum(int32_t iMbWidth, int32_t iMbHeight, SSliceArgumentParam* pArg) {
  const uint32_t uiSlices = pArg->uiSliceNum;
  if (uiSlices == 0 || uiSlices > MAX_SLICES_NUM || iMbWidth <= 0 || iMbHeight <= 0) return 0;
  const int64_t g = GomMbCount(iMbWidth);
  const int64_t iMbCount = static_cast<int64_t>(iMbWidth) * iMbHeight;
  const int64_t s = static_cast<int64_t>(static_cast<uint64_t>(iMbCount) / uiSlices);
  if (s <= 0) return 0;
  // The mean share rounded to the nearest whole group. With 3600 macroblocks, groups of 320 and 4
  // slices, 900 becomes 960 and the slices get 960, 960, 960 and 720.
  const int64_t a = (100 * s + 50 * g) / (100 * g) * g;
  int64_t iLeft = iMbCount;
  for (uint32_t i = 0; i + 1 < uiSlices; ++i) {
    // Holds back one group for each later slice.
    const int64_t r = g * (uiSlices - 1 - i);
    int64_t iShare;
    if (a < g) {
      iShare = g;
    } else if (a > iLeft - r) {
      iShare = (iLeft - r) / g * g;
    } else {
      iShare = a;
    }
    if (iShare <= 0 || iLeft - iShare <= 0) return 0;
    pArg->uiSliceMbNum[i] = static_cast<uint32_t>(iShare);
    iLeft -= iShare;
  }
  if (iLeft < g) return 0;
  pArg->uiSliceMbNum[uiSlices - 1] = static_cast<uint32_t>(iLeft);
  return 1;
}

int32_t InitialSliceCount(const SSliceArgumentParam& sArg) {
  switch (sArg.uiSliceMode) {
    case SM_SINGLE_SLICE:
    case SM_FIXEDSLCNUM_SLICE:
    case SM_RASTER_SLICE:
      return static_cast<int32_t>(sArg.uiSliceNum);
    case SM_SIZELIMITED_SLICE:
      // A size limit fixes no count in advance, so the layer starts with the upper limit.
      return MAX_SLICES_NUM;
    default:
      return -1;
  }
}

}  // namespace h264enc
