/*
 * Does the slice arithmetic between coding passes: list growth, slice order and fixed boundaries.
 * Measured times decide in SliceRebalanceNeeded whether boundaries should move;
 * ComputeSliceCostShares turns them into percentages, from which RebalancedRunLengths derives
 * macroblock counts. ReOrderSliceInLayer works on the layer's own records and needs the indices as
 * coding left them, because it overwrites them with final positions.
 */
#include "h264enc/core/slice_balance.h"

#include <math.h>

#include "h264enc/common/codec_def.h"
#include "h264enc/core/encoder_context.h"

namespace h264enc {

int32_t GrownSliceCapacity(int32_t iOldCapacity, int32_t iActiveThreads, const SPartitionInfo& sPart) {
  const int32_t iSpan = sPart.iEndMbInPartition - sPart.iFirstMbInPartition + 1;
  if (iActiveThreads <= 1 || iSpan <= 0) return iOldCapacity * 2;
  // Percentage of the partition left, the current macroblock included. At macroblock 10 of 0 to 99
  // it is 90, so a list of 12 grows by 90 * 12 / 100 = 10.
  const int32_t iLeft = ((sPart.iEndMbInPartition - sPart.iCurrentMbInPartition) * 100 + 100) / iSpan;
  const int64_t iProduct = static_cast<int64_t>(iLeft) * iOldCapacity;
  // A product below 100 would divide to zero, and half of a one-entry list is zero too, so the
  // growth is set to one here.
  int32_t iGrowth = iProduct > -100 && iProduct < 100 ? 1 : static_cast<int32_t>(iProduct / 100);
  if (iGrowth < iOldCapacity / 2) iGrowth = iOldCapacity / 2;
  return iOldCapacity + iGrowth;
}

void ComputeSliceCostShares(const int32_t* pMbCount, const uint32_t* pConsumeTime, int32_t n, int32_t* pRatio) {
  if (pMbCount == nullptr || pConsumeTime == nullptr || pRatio == nullptr || n <= 0) return;
  int64_t aiAv[MAX_SLICES_NUM];
  int64_t iSum = 0;
  if (n > MAX_SLICES_NUM) n = MAX_SLICES_NUM;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t t = pConsumeTime[i];
    // A slice with no measured time counts as taking one unit, which avoids dividing by zero. 100
    // macroblocks in 100 and 300 units give speeds 100 and 33, hence shares of 75 and 25.
    aiAv[i] = t == 0 ? 100 * static_cast<int64_t>(pMbCount[i]) : (100 * static_cast<int64_t>(pMbCount[i]) + t / 2) / t;
    iSum += aiAv[i];
  }
  for (int32_t i = 0; i < n; ++i) {
    // Each share is rounded on its own, so the sum need not be exactly 100.
    pRatio[i] = static_cast<int32_t>(iSum == 0 ? 100 * aiAv[i] : (100 * aiAv[i] + iSum / 2) / iSum);
  }
}

bool SliceRebalanceNeeded(const uint32_t* pConsumeTime, int32_t n) {
  if (pConsumeTime == nullptr || n <= 0) return false;
  double fTotal = 0;
  for (int32_t i = 0; i < n; ++i) fTotal += pConsumeTime[i];
  if (fTotal == 0) return false;
  double fSum = 0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    // Distance of the slice's time share from an even split. Times 100 and 300 give 0.25 - 0.5 =
    // -0.25, so the result is sqrt(0.0625 / 2), about 0.177, well above the limit for two slices.
    const double d = pConsumeTime[i] / fTotal - 1.0 / n;
    fSum += d * d;
  }
  const double fRmse = sqrt(fSum / n);
  const double fLimit = n > 7 ? 0.032001 : n > 3 ? 0.021501001 : n > 1 ? 0.020001 : 1.0;
  return fRmse > fLimit;
}

bool RebalancedRunLengths(int32_t iMbCount, int32_t iMbWidth, int32_t iGomMbs, const int32_t* pRatio, int32_t n,
                          int32_t* pRunLength) {
  if (pRatio == nullptr || pRunLength == nullptr || n < 2 || (n & 1) != 0 || iMbWidth <= 0) return false;
  const bool bGom = iGomMbs > 0;
  if (bGom && static_cast<int64_t>(iGomMbs) * n >= iMbCount) return false;
  const int32_t iMin = bGom ? iGomMbs : iMbWidth;
  int32_t iLeft = iMbCount;
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t k = static_cast<int32_t>((static_cast<int64_t>(iMbCount) * pRatio[i] + 50) / 100);
    if (bGom) k = k / iGomMbs * iGomMbs;
    // Leaves the minimum for every later slice. With 3600 macroblocks, rows of 80 and shares 99
    // and 1, 3564 is cut to 3520 and the last slice gets 80.
    const int32_t iMax = iLeft - (n - i - 1) * iMin;
    if (k < iMin) k = iMin;
    if (k > iMax) k = iMax;
    // Reached when the picture has too few rows for the slices. Earlier entries of pRunLength may
    // be written by then, so the caller must ignore them on false.
    if (k <= 0 || iLeft - k <= 0) return false;
    pRunLength[i] = k;
    iLeft -= k;
  }
  pRunLength[n - 1] = iLeft;
  return iLeft > 0;
}

int32_t ReOrderSliceInLayer(DqLayer* pLayer, bool bSizeLimited, int32_t iThreads) {
  if (pLayer == nullptr || pLayer->ppSliceInLayer == nullptr) return ENC_RETURN_UNEXPECTED;
  const int32_t g = bSizeLimited ? (iThreads < 1 ? 1 : (iThreads > kMaxThreadSlots ? kMaxThreadSlots : iThreads)) : 1;
  int32_t aiFirst[kMaxThreadSlots] = {};
  int32_t iEncoded = 0;
  for (int32_t i = 0; i < g; ++i) {
    // A partition's slices start after all those of the partitions before it.
    aiFirst[i] = bSizeLimited ? iEncoded : 0;
    iEncoded += bSizeLimited ? pLayer->sPartition[i].iEncodedSliceCount : 0;
  }
  const int32_t iCoded = pLayer->sSliceSeg.iSliceNumInFrame;
  if (bSizeLimited && iEncoded != iCoded) return ENC_RETURN_UNEXPECTED;
  const int32_t iMax = pLayer->iMaxSliceNum;
  // Cleared first so that a non-null entry below reveals two records claiming one position.
  for (int32_t i = 0; i < iMax; ++i) pLayer->ppSliceInLayer[i] = nullptr;
  const int32_t iLists = pLayer->bPerThreadSlices ? g : 1;
  int32_t iPlaced = 0, iIdle = 0;
  for (int32_t t = 0; t < kMaxThreadSlots; ++t) {
    SSliceThreadInfo& sInfo = pLayer->sSliceThreadInfo[t];
    if (sInfo.pSliceBuffer == nullptr) {
      if (t < iLists) return ENC_RETURN_UNEXPECTED;
      continue;
    }
    for (int32_t i = 0; i < sInfo.iMaxSliceNum; ++i) {
      Slice* pSlice = &sInfo.pSliceBuffer[i];
      const int32_t k = pSlice->iSliceIdx;
      if (k < 0) continue;
      // With g partitions, an index holds the partition in k % g and the order within it in k / g.
      // If g is 2 and partition 0 coded 2 slices, index 5 is partition 1's third slice and lands
      // at 2 + 2 = 4. With g of 1 the position is the index itself.
      const int32_t iPos = aiFirst[k % g] + k / g;
      if (iPos >= iCoded || pLayer->ppSliceInLayer[iPos] != nullptr) return ENC_RETURN_UNEXPECTED;
      pLayer->ppSliceInLayer[iPos] = pSlice;
      ++iPlaced;
    }
  }
  // Positions are distinct and below iCoded, so equal counts mean there is no gap.
  if (iPlaced != iCoded) return ENC_RETURN_UNEXPECTED;
  for (int32_t t = 0; t < kMaxThreadSlots; ++t) {
    SSliceThreadInfo& sInfo = pLayer->sSliceThreadInfo[t];
    for (int32_t i = 0; sInfo.pSliceBuffer != nullptr && i < sInfo.iMaxSliceNum; ++i) {
      Slice* pSlice = &sInfo.pSliceBuffer[i];
      if (pSlice->iSliceIdx >= 0) continue;
      if (iCoded + iIdle >= iMax) return ENC_RETURN_UNEXPECTED;
      pLayer->ppSliceInLayer[iCoded + iIdle++] = pSlice;
    }
  }
  // Coded and idle records together must fill the whole list, leaving no null entry.
  if (iCoded + iIdle != iMax) return ENC_RETURN_UNEXPECTED;
  for (int32_t i = 0; i < iCoded; ++i) {
    Slice* pSlice = pLayer->ppSliceInLayer[i];
    // From here on the index is the position in the layer. A refusal below leaves the records up
    // to this one already renumbered.
    pSlice->iSliceIdx = i;
    if (i > 0 && pSlice->sSliceHeader.iFirstMbInSlice < pLayer->ppSliceInLayer[i - 1]->sSliceHeader.iFirstMbInSlice) {
      return ENC_RETURN_UNEXPECTED;
    }
  }
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
