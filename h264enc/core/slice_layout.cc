/*
 * Turns a slice argument into a per-macroblock map of slice numbers, and builds the slice objects
 * and boundary tables a layer codes with. The map lives in the layer's segment and is made by
 * BuildSliceMap, while InitSliceInLayer allocates the slice lists, flattens them into one pointer
 * table and records each slice's first macroblock and length. ApplySliceRunLengths and
 * SplitPartitions later rewrite that map in place, and the lookups and neighbour test read
 * whatever it holds at that moment. FreeSliceInLayer releases both halves.
 */
#include "h264enc/core/slice_layout.h"

#include <string.h>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/slice_arguments.h"

namespace h264enc {

namespace {

// Leaves pOverallMbMap alone, so the caller frees the map first. With iMbNumInFrame at 0, the
// lookups treat every macroblock index as outside the picture until a new map is built.
void ResetSegment(SliceSegment* pSeg) {
  pSeg->uiSliceMode = SM_SINGLE_SLICE;
  pSeg->iMbWidth = 0;
  pSeg->iMbHeight = 0;
  pSeg->iSliceNumInFrame = 0;
  pSeg->iMbNumInFrame = 0;
}

// The listed run lengths one after another, slice 0 first, up to the last slice or the end of
// the picture.
void LayRunLengths(SliceSegment* pSeg, const uint32_t* pRunLength) {
  // iMb carries on from one run to the next, so the runs are contiguous. Macroblocks after the
  // last run keep the value they had, which is 0 because BuildSliceMap hands over a cleared map.
  int32_t iMb = 0;
  for (int32_t s = 0; s < pSeg->iSliceNumInFrame && iMb < pSeg->iMbNumInFrame; ++s) {
    // Run lengths are unsigned 32-bit values, so the end is computed in 64 bits to keep a very
    // large run from wrapping. The inner loop then cuts the run at the picture's end: runs of 5
    // and 7 on 4 macroblocks give slice 0 everything.
    const int64_t iEnd = static_cast<int64_t>(iMb) + pRunLength[s];
    for (; iMb < iEnd && iMb < pSeg->iMbNumInFrame; ++iMb) {
      pSeg->pOverallMbMap[iMb] = static_cast<uint16_t>(s);
    }
  }
}

// Points the slice at the output's shared bit writer, or at nothing if there is no output yet.
// GiveSliceOwnBuffer replaces that pointer afterwards, so it has to run after this function, whose
// memset would also lose an owned buffer.
void InitSlice(Slice* pSlice, int32_t iIndex, EncoderContext* pCtx) {
  memset(pSlice, 0, sizeof(*pSlice));
  pSlice->iSliceIdx = iIndex;
  pSlice->pSliceBsa = pCtx->pOut != nullptr ? &pCtx->pOut->sBitWriter : nullptr;
}

// Gives the slice a private bitstream, so that slices coded on different threads don't write
// through one bit writer. The slice owns pBsBuffer, which FreeSliceList releases; pBs starts at
// the same address and is not freed separately.
int32_t GiveSliceOwnBuffer(Slice* pSlice, EncoderMemory* pMemory, int32_t iBytes) {
  pSlice->sSliceBs.pBsBuffer = static_cast<uint8_t*>(pMemory->Alloc(iBytes, "sSliceBs.pBs"));
  if (pSlice->sSliceBs.pBsBuffer == nullptr) return 1;
  pSlice->sSliceBs.uiBufferSize = static_cast<uint32_t>(iBytes);
  pSlice->sSliceBs.pBs = pSlice->sSliceBs.pBsBuffer;
  InitBitWriter(&pSlice->sSliceBs.sBitWriter, pSlice->sSliceBs.pBsBuffer, iBytes);
  pSlice->pSliceBsa = &pSlice->sSliceBs.sBitWriter;
  return 0;
}

// The buffers owned by the slices go first, since their pointers are stored in the array that is
// freed last. iCount must be the length the array was allocated with.
void FreeSliceList(EncoderMemory* pMemory, Slice* pList, int32_t iCount) {
  if (pList == nullptr) return;
  for (int32_t i = 0; i < iCount; ++i) {
    pMemory->Free(pList[i].sSliceBs.pBsBuffer, "sSliceBs.pBs");
    pList[i].sSliceBs.pBsBuffer = nullptr;
  }
  pMemory->Free(pList, "pSliceBuffer");
}

// Builds one list per thread when slices are made per thread, and otherwise a single list in slot
// 0. Nothing is rolled back on failure: what was allocated stays attached to the layer for
// FreeSliceInLayer.
int32_t InitSliceThreadInfo(EncoderContext* pCtx, DqLayer* pLayer, int32_t iLayerIndex,
                            EncoderMemory* pMemory) {
  const int32_t iThreads = pCtx->pSvcParam->iMultipleThreadIdc;
  const int32_t iLists = pLayer->bPerThreadSlices ? iThreads : 1;
  // The added 1 makes up for the division rounding down, so the lists together hold at least
  // iMaxSliceNum slices. With 35 slices and 4 threads each list gets 35 / 4 + 1 = 9, or 36 in
  // total.
  const int32_t iPerList =
      pLayer->bPerThreadSlices ? pLayer->iMaxSliceNum / iThreads + 1 : pLayer->iMaxSliceNum;
  for (int32_t t = 0; t < kMaxThreadSlots; ++t) {
    SSliceThreadInfo& sInfo = pLayer->sSliceThreadInfo[t];
    if (t >= iLists) {
      // Unused slots are zeroed because InitSliceInLayer and FreeSliceInLayer walk all the slots
      // and rely on a length of 0 to skip them.
      memset(&sInfo, 0, sizeof(sInfo));
      continue;
    }
    sInfo.pSliceBuffer = static_cast<Slice*>(
        pMemory->AllocZeroed(static_cast<int32_t>(sizeof(Slice)) * iPerList, "pSliceBuffer"));
    if (sInfo.pSliceBuffer == nullptr) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                 "CKestH264SVCEncoder::InitSliceThreadInfo: pSliceThreadInfo->pSliceBuffer[iIdx] "
                 "is NULL");
      return ENC_RETURN_MEMALLOCERR;
    }
    // Set before the slices get their buffers, so that if one of those allocations fails the list
    // already has the length needed to free it.
    sInfo.iMaxSliceNum = iPerList;
    sInfo.iEncodedSliceNum = 0;
    for (int32_t i = 0; i < iPerList; ++i) {
      // The index restarts at 0 in each list, so with per-thread lists it is a position within the
      // list, not within the layer.
      InitSlice(&sInfo.pSliceBuffer[i], i, pCtx);
      if (pLayer->bSliceBsBuffers &&
          GiveSliceOwnBuffer(&sInfo.pSliceBuffer[i], pMemory,
                             pCtx->iSliceBufferBytes[iLayerIndex]) != 0) {
        return ENC_RETURN_MEMALLOCERR;
      }
    }
  }
  return ENC_RETURN_SUCCESS;
}

// Fills the first-macroblock and length tables, which must already be allocated with iMaxSliceNum
// entries; the slice count is clamped to 1..iMaxSliceNum to stay inside them.
int32_t InitSliceBoundaryInfo(DqLayer* pLayer, const SSliceArgumentParam& sArg) {
  const int32_t iMbCount = pLayer->iMbWidth * pLayer->iMbHeight;
  int32_t iSlices = InitialSliceCount(sArg);
  if (iSlices < 1) iSlices = 1;
  if (iSlices > pLayer->iMaxSliceNum) iSlices = pLayer->iMaxSliceNum;
  int32_t iFirst = 0;
  for (int32_t i = 0; i < iSlices; ++i) {
    int32_t iCount = iMbCount;
    // In these modes each entry describes the whole picture. For size-limited slices that is only
    // a starting value, as the real extents come out of coding.
    if (sArg.uiSliceMode == SM_SINGLE_SLICE || sArg.uiSliceMode == SM_SIZELIMITED_SLICE) {
      iFirst = 0;
    } else if (sArg.uiSliceMode == SM_RASTER_SLICE && sArg.uiSliceMbNum[0] == 0) {
      iFirst = i * pLayer->iMbWidth;
      iCount = pLayer->iMbWidth;
    } else {
      // A listed slice has to start inside the picture. Runs of 6, 6 and 1 on 12 macroblocks fail
      // at the third slice, whose start would be 12.
      if (iFirst >= iMbCount) return ENC_RETURN_UNEXPECTED;
      iCount = static_cast<int32_t>(sArg.uiSliceMbNum[i]);
    }
    pLayer->pFirstMbIdxOfSlice[i] = iFirst;
    pLayer->pCountMbNumInSlice[i] = iCount;
    if (sArg.uiSliceMode == SM_FIXEDSLCNUM_SLICE ||
        (sArg.uiSliceMode == SM_RASTER_SLICE && sArg.uiSliceMbNum[0] != 0)) {
      iFirst += iCount;
    }
  }
  return ENC_RETURN_SUCCESS;
}

}  // namespace

int32_t BuildSliceMap(DqLayer* pLayer, EncoderMemory* pMemory, const SSliceArgumentParam* pArg,
                      int32_t iMbWidth, int32_t iMbHeight) {
  if (pLayer == nullptr || pMemory == nullptr || pArg == nullptr || iMbWidth <= 0 ||
      iMbHeight <= 0) {
    return 1;
  }
  SliceSegment* pSeg = &pLayer->sSliceSeg;
  const int32_t iMbCount = iMbWidth * iMbHeight;
  const uint32_t uiMode = pArg->uiSliceMode;
  // A different macroblock count needs a map of another length, so the old one is dropped before
  // the mode is even checked. An unknown mode combined with a new size therefore leaves an empty
  // segment behind.
  if (iMbCount != pSeg->iMbNumInFrame) {
    FreeSliceMap(pMemory, pSeg);
    ResetSegment(pSeg);
  } else if (pSeg->pOverallMbMap != nullptr && pSeg->iMbWidth == iMbWidth &&
             pSeg->iMbHeight == iMbHeight && pSeg->uiSliceMode == uiMode) {
    return 0;
  }
  if (uiMode > SM_SIZELIMITED_SLICE) return 1;
  if (pSeg->pOverallMbMap == nullptr) {
    pSeg->pOverallMbMap = static_cast<uint16_t*>(
        pMemory->AllocZeroed(static_cast<int32_t>(sizeof(uint16_t)) * iMbCount,
                             "pSliceSeg->pOverallMbMap"));
    if (pSeg->pOverallMbMap == nullptr) return 1;
  } else {
    // Cleared because the single-slice and size-limited modes return without writing the map and
    // depend on every entry being 0.
    memset(pSeg->pOverallMbMap, 0, sizeof(uint16_t) * static_cast<size_t>(iMbCount));
  }
  pSeg->uiSliceMode = uiMode;
  pSeg->iMbWidth = static_cast<int16_t>(iMbWidth);
  pSeg->iMbHeight = static_cast<int16_t>(iMbHeight);
  pSeg->iMbNumInFrame = iMbCount;
  pSeg->iMaxSliceNumConstraint = MAX_SLICES_NUM;
  pSeg->uiSliceSizeConstraint = kDefaultSliceSizeConstraint;
  if (uiMode == SM_SINGLE_SLICE) {
    pSeg->iSliceNumInFrame = 1;
    return 0;
  }
  const int32_t iInitial = InitialSliceCount(*pArg);
  pSeg->iSliceNumInFrame = iInitial < 1 ? 1 : iInitial;
  if (uiMode == SM_SIZELIMITED_SLICE) {
    // A constraint of 0 is stored as 1, so the segment never holds a zero limit after a
    // size-limited build.
    pSeg->uiSliceSizeConstraint = pArg->uiSliceSizeConstraint != 0 ? pArg->uiSliceSizeConstraint : 1;
    return 0;  // slices are made while coding
  }
  if (uiMode == SM_RASTER_SLICE && pArg->uiSliceMbNum[0] == 0) {
    for (int32_t iMb = 0; iMb < iMbCount; ++iMb) {
      const int32_t iRow = iMb / iMbWidth;
      pSeg->pOverallMbMap[iMb] =
          static_cast<uint16_t>(iRow < pSeg->iSliceNumInFrame ? iRow : pSeg->iSliceNumInFrame - 1);
    }
    return 0;
  }
  LayRunLengths(pSeg, pArg->uiSliceMbNum);
  return 0;
}

void FreeSliceMap(EncoderMemory* pMemory, SliceSegment* pSeg) {
  if (pMemory == nullptr || pSeg == nullptr) return;
  pMemory->Free(pSeg->pOverallMbMap, "pSliceSeg->pOverallMbMap");
  pSeg->pOverallMbMap = nullptr;
}

// The bound is the segment's own macroblock count, so callers may pass a neighbour's index without
// checking it first.
uint16_t GetMbSliceNo(const DqLayer* pLayer, int32_t iMbXY) {
  if (pLayer == nullptr || pLayer->sSliceSeg.pOverallMbMap == nullptr || iMbXY < 0 ||
      iMbXY >= pLayer->sSliceSeg.iMbNumInFrame) {
    return kNoSlice;
  }
  return pLayer->sSliceSeg.pOverallMbMap[iMbXY];
}

int32_t GetNextMbOfSlice(const DqLayer* pLayer, int32_t iMbXY) {
  if (pLayer == nullptr) return -1;
  const SliceSegment& sSeg = pLayer->sSliceSeg;
  if (iMbXY < 0 || iMbXY >= sSeg.iMbNumInFrame) return -1;
  // With one slice the answer follows from the picture's size alone, and the map isn't read.
  if (sSeg.uiSliceMode == SM_SINGLE_SLICE) {
    return iMbXY + 1 < sSeg.iMbNumInFrame ? iMbXY + 1 : -1;
  }
  if (sSeg.uiSliceMode >= SM_RESERVED || sSeg.pOverallMbMap == nullptr) return -1;
  const int32_t iNext = iMbXY + 1;
  if (iNext >= sSeg.iMbNumInFrame) return -1;
  // Only the directly following macroblock is examined, which is enough because a slice is one
  // unbroken run in raster order.
  return sSeg.pOverallMbMap[iNext] == sSeg.pOverallMbMap[iMbXY] ? iNext : -1;
}

int32_t GetSliceCount(const DqLayer* pLayer) {
  return pLayer == nullptr ? -1 : pLayer->sSliceSeg.iSliceNumInFrame;
}

// pRunLength must have one entry for each of the segment's slices. A result of 0 is also what
// missing inputs or tables give, so it doesn't prove that anything was rewritten.
int32_t ApplySliceRunLengths(DqLayer* pLayer, const int32_t* pRunLength) {
  if (pLayer == nullptr || pRunLength == nullptr || pLayer->pCountMbNumInSlice == nullptr ||
      pLayer->pFirstMbIdxOfSlice == nullptr) {
    return 0;
  }
  SliceSegment* pSeg = &pLayer->sSliceSeg;
  const int32_t iSlices = pSeg->iSliceNumInFrame;
  bool bSame = true;
  for (int32_t i = 0; i < iSlices; ++i) bSame = bSame && pRunLength[i] == pLayer->pCountMbNumInSlice[i];
  if (bSame) return 1;
  int32_t iFirst = 0;
  for (int32_t i = 0; i < iSlices; ++i) {
    pLayer->pFirstMbIdxOfSlice[i] = iFirst;
    pLayer->pCountMbNumInSlice[i] = pRunLength[i];
    // The picture bound protects the map if the runs add up to too much; the two tables still
    // receive the lengths as given.
    for (int32_t m = iFirst; m < iFirst + pRunLength[i] && m < pSeg->iMbNumInFrame; ++m) {
      if (pSeg->pOverallMbMap != nullptr) pSeg->pOverallMbMap[m] = static_cast<uint16_t>(i);
    }
    iFirst += pRunLength[i];
  }
  return 0;
}

int32_t InitSlicePEncCtx(DqLayer* pLayer, EncoderMemory* pMemory, const SSliceArgumentParam* pArg,
                         int32_t iMbWidth, int32_t iMbHeight) {
  if (pLayer == nullptr) return 1;
  return BuildSliceMap(pLayer, pMemory, pArg, iMbWidth, iMbHeight);
}

// The order matters: the lists fix the total slice count, the total sizes the three tables, and
// the boundaries need those tables. It may also switch features off in the shared coding
// parameters, which affects more than this layer. On an error the caller still has
// FreeSliceInLayer to call.
int32_t InitSliceInLayer(EncoderContext* pCtx, DqLayer* pLayer, int32_t iLayerIndex,
                         EncoderMemory* pMemory) {
  if (pCtx == nullptr || pLayer == nullptr || pMemory == nullptr) return ENC_RETURN_MEMALLOCERR;
  SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  const SSliceArgumentParam& sArg = pParam->sSpatialLayers[iLayerIndex].sSliceArgument;
  const bool bThreads = pParam->iMultipleThreadIdc > 1;
  // Separate bitstreams are needed as soon as several threads code several slices. Separate lists
  // are needed only for size-limited slices, whose number per thread isn't known beforehand.
  pLayer->bSliceBsBuffers = bThreads && sArg.uiSliceMode != SM_SINGLE_SLICE;
  pLayer->bPerThreadSlices = bThreads && sArg.uiSliceMode == SM_SIZELIMITED_SLICE;
  int32_t iRet = InitSliceThreadInfo(pCtx, pLayer, iLayerIndex, pMemory);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;

  int32_t iTotal = 0;
  for (const SSliceThreadInfo& sInfo : pLayer->sSliceThreadInfo) iTotal += sInfo.iMaxSliceNum;
  // Replaces the requested maximum with the real capacity, for example 36 instead of 35 with 4
  // per-thread lists. InitSliceBoundaryInfo clamps against this new value.
  pLayer->iMaxSliceNum = iTotal;
  const int32_t iPointerBytes = static_cast<int32_t>(sizeof(Slice*)) * iTotal;
  pLayer->ppSliceInLayer = static_cast<Slice**>(pMemory->AllocZeroed(iPointerBytes, "ppSliceInLayer"));
  if (pLayer->ppSliceInLayer == nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "CKestH264SVCEncoder::InitSliceInLayer() pDqLayer->ppSliceInLayer is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  pLayer->pFirstMbIdxOfSlice =
      static_cast<int32_t*>(pMemory->AllocZeroed(4 * iTotal, "pFirstMbIdxOfSlice"));
  if (pLayer->pFirstMbIdxOfSlice == nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "CKestH264SVCEncoder::InitSliceInLayer() pDqLayer->pFirstMbIdxOfSlice is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  pLayer->pCountMbNumInSlice =
      static_cast<int32_t*>(pMemory->AllocZeroed(4 * iTotal, "pCountMbNumInSlice"));
  if (pLayer->pCountMbNumInSlice == nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
               "CKestH264SVCEncoder::InitSliceInLayer() pDqLayer->pCountMbNumInSlice is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  iRet = InitSliceBoundaryInfo(pLayer, sArg);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;

  const int32_t iWidth = pLayer->iMbWidth;
  const int32_t iSlices = InitialSliceCount(sArg) < 1 ? 1 : InitialSliceCount(sArg);
  for (int32_t i = 0; i < iSlices && i < iTotal; ++i) {
    // Only listed run lengths can fail this test, since the other modes give whole rows or the
    // whole picture. A run of 5 on a layer 4 wide ends in mid-row. Both flags are cleared at once,
    // so the warning appears at most once per call.
    if (pLayer->pCountMbNumInSlice[i] % iWidth != 0 && (pParam->bEnableNsSao || pParam->bEnableIBC)) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
                 "CKestH264SVCEncoder::InitSliceBoundaryInfo: sliceidx=%d, iMbNumInSlice(%d) %% "
                 "kiMBWidth(%d)!=0, sao (%d) or ibd (%d) is not supported, auto turned off!",
                 i, pLayer->pCountMbNumInSlice[i], iWidth, pParam->bEnableNsSao,
                 pParam->bEnableIBC);
      pParam->bEnableNsSao = false;
      pParam->bEnableIBC = false;
    }
  }
  // Each slice is deblocked and offset by itself once its macroblocks are coded, so several
  // slices need a loop filter that stays inside slices (idc 1 or 2), and the slice's extent must
  // be known when its header is written (not size-limited).
  const int32_t iIdc = pParam->iLoopFilterDisableIdc;
  const bool bFilterAcross = SliceDeblockingIdc(iIdc) == 0;
  if (pParam->bEnableNsSao && (sArg.uiSliceMode == SM_SIZELIMITED_SLICE || (iSlices > 1 && bFilterAcross))) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "CKestH264SVCEncoder::InitSliceBoundaryInfo: slice mode %d with %d slices and deblocking idc %d, "
               "sao is not supported, auto turned off!",
               sArg.uiSliceMode, iSlices, iIdc);
    pParam->bEnableNsSao = false;
  }

  int32_t iPos = 0;
  for (const SSliceThreadInfo& sInfo : pLayer->sSliceThreadInfo) {
    // The pointers go in list by list, so with 9 slices per thread, entry 10 is slice 1 of thread
    // 1. They point into the lists and own nothing.
    for (int32_t i = 0; i < sInfo.iMaxSliceNum; ++i) pLayer->ppSliceInLayer[iPos++] = &sInfo.pSliceBuffer[i];
  }
  return ENC_RETURN_SUCCESS;
}

// Pointers and list lengths are cleared as they are freed, so the layer holds no stale addresses.
// The segment's dimensions and mode stay, but with a null map BuildSliceMap allocates again.
void FreeSliceInLayer(EncoderContext* pCtx, DqLayer* pLayer) {
  if (pCtx == nullptr || pLayer == nullptr || pCtx->pMemory == nullptr) return;
  EncoderMemory* pMemory = pCtx->pMemory;
  for (SSliceThreadInfo& sInfo : pLayer->sSliceThreadInfo) {
    FreeSliceList(pMemory, sInfo.pSliceBuffer, sInfo.iMaxSliceNum);
    sInfo.pSliceBuffer = nullptr;
    sInfo.iMaxSliceNum = 0;
  }
  pMemory->Free(pLayer->ppSliceInLayer, "ppSliceInLayer");
  pLayer->ppSliceInLayer = nullptr;
  pMemory->Free(pLayer->pFirstMbIdxOfSlice, "pFirstMbIdxOfSlice");
  pLayer->pFirstMbIdxOfSlice = nullptr;
  pMemory->Free(pLayer->pCountMbNumInSlice, "pCountMbNumInSlice");
  pLayer->pCountMbNumInSlice = nullptr;
  FreeSliceMap(pMemory, &pLayer->sSliceSeg);
}

void SplitPartitions(DqLayer* pLayer, int32_t iPartitionNum) {
  if (pLayer == nullptr) return;
  SliceSegment* pSeg = &pLayer->sSliceSeg;
  const int32_t iMbCount = pSeg->iMbNumInFrame;
  int32_t k = iPartitionNum < 1 ? 1 : (iPartitionNum > MAX_SLICES_NUM ? MAX_SLICES_NUM : iPartitionNum);
  int32_t m = iMbCount / k;
  // Partitions of a single macroblock are not made; the picture becomes one partition instead. 40
  // macroblocks in 35 parts give 40 / 35 = 1, so k falls back to 1.
  if (m <= 1) {
    k = 1;
    m = iMbCount;
  }
  pSeg->iSliceNumInFrame = k;
  for (int32_t j = 0; j < k; ++j) {
    const int32_t iFirst = j * m;
    // The last partition absorbs the remainder: 99 macroblocks in 4 parts give 24, 24, 24 and 99 -
    // 72 = 27. The end index stored below is inclusive, so the first part ends at 23.
    const int32_t iCount = j == k - 1 ? iMbCount - iFirst : m;
    // Only the first four partitions have records: one per thread slot.
    if (j < kMaxThreadSlots) {
      SPartitionInfo& sPart = pLayer->sPartition[j];
      sPart.iFirstMbInPartition = iFirst;
      sPart.iEndMbInPartition = iFirst + iCount - 1;
      sPart.iCurrentMbInPartition = 0;
      sPart.iEncodedSliceCount = 0;
    }
    if (pSeg->pOverallMbMap != nullptr) {
      for (int32_t i = iFirst; i < iFirst + iCount; ++i) pSeg->pOverallMbMap[i] = static_cast<uint16_t>(j);
    }
  }
  for (int32_t j = k; j < kMaxThreadSlots; ++j) memset(&pLayer->sPartition[j], 0, sizeof(SPartitionInfo));
}

// Needs a layer with a non-zero width, and has to be asked again after the map changes. With runs
// of 5 and 7 on a layer 4 wide, macroblock 9 has left (8), top (5) and top-right (6) in its slice,
// but not top-left (4).
uint8_t MbNeighbourAvail(const DqLayer* pLayer, int32_t iMbXY) {
  const int32_t w = pLayer->iMbWidth;
  const int32_t iCol = iMbXY % w;
  const int32_t iRow = iMbXY / w;
  const uint16_t s = GetMbSliceNo(pLayer, iMbXY);
  uint8_t uiAvail = 0;
  // The column tests stop an index from wrapping to another row. In column 0, iMbXY - 1 is the end
  // of the row above, which may well be in the same slice.
  if (iCol >= 1 && GetMbSliceNo(pLayer, iMbXY - 1) == s) uiAvail |= kLeftMbAvail;
  if (iRow >= 1 && GetMbSliceNo(pLayer, iMbXY - w) == s) uiAvail |= kTopMbAvail;
  if (iCol >= 1 && iRow >= 1 && GetMbSliceNo(pLayer, iMbXY - w - 1) == s) uiAvail |= kTopLeftMbAvail;
  // In the last column, iMbXY - w + 1 is the first macroblock of the current row, hence the upper
  // column bound.
  if (iCol < w - 1 && iRow >= 1 && GetMbSliceNo(pLayer, iMbXY - w + 1) == s) uiAvail |= kTopRightMbAvail;
  return uiAvail;
}

}  // namespace h264enc
