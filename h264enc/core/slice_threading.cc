/*
 * Codes the slices of one spatial layer and puts their NAL units into the frame bitstream in slice
 * order. EncodeLayerSlices picks one of two paths. The sequential path codes each slice on the
 * caller's thread straight into the frame output. The threaded path lets tasks fill a buffer owned
 * by each slice, and the caller appends those buffers once the tasks have ended. Tasks enter
 * through CodeSliceTask and find their work in pSliceThreading->pJob, which is set only while they
 * run. Slice records live in per-partition lists, and ppSliceInLayer points into those lists, so a
 * list that moves has to be relinked before the table is used again.
 */
#include "h264enc/core/slice_threading.h"

#include <string.h>

#include <new>

#include "h264enc/core/frame_routines.h"
#include "h264enc/core/slice_balance.h"
#include "h264enc/core/temporal_promotion.h"
#include "h264enc/dsp/deblocking.h"

namespace h264enc {

namespace {

constexpr int32_t kSliceHeaderRoom = 1024;
// The coder stops short of a buffer's last 801 bytes; one more macroblock for the one that goes
// back to the next slice.
constexpr int32_t kCoderMargin = 801 + kMaxMbBytes;

// A fixed slice knows its macroblock count beforehand, so its buffer is sized for kMaxMbBytes per
// macroblock. The sum is formed in 32 bits, so iMbs has to stay small enough for the product to
// fit.
int32_t FixedSliceBytes(int32_t iMbs) { return iMbs * kMaxMbBytes + kSliceHeaderRoom + kCoderMargin; }

// Here the byte limit sets the size and not the macroblock count, since a slice's end is known
// only once it is coded. A limit of 1500 gives 1500 + 1024 + 801 = 3325 bytes plus three times
// kMaxMbBytes, two from this sum and one from kCoderMargin.
int32_t SizeLimitedSliceBytes(uint32_t uiLimit) {
  // The limit is unsigned and can be near 2^32, so the sum is taken in 64 bits and then capped at
  // INT32_MAX / 2 = 1073741823 to fit the signed size the allocator takes.
  const int64_t v = static_cast<int64_t>(uiLimit) + 2 * kMaxMbBytes + kSliceHeaderRoom + kCoderMargin;
  return v > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(v);
}

int32_t CodingIndex(const EncoderContext* pCtx) {
  return pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId].iCodingCounter;
}

// Gives the slice its own raw buffer of at least iBytes.
int32_t EnsureSliceBuffer(EncoderMemory* pMemory, Slice* pSlice, int32_t iBytes) {
  SliceBs& b = pSlice->sSliceBs;
  // A buffer that is already large enough is kept, so calling this for every picture allocates
  // only when the need grows.
  if (b.pBsBuffer != nullptr && static_cast<int64_t>(b.uiBufferSize) >= iBytes) return ENC_RETURN_SUCCESS;
  // The new buffer is taken before the old one is freed, so a failed allocation leaves the slice
  // with its old buffer and writer. The old bytes are not copied: call this before the slice is
  // coded, not between coding and AppendSlice.
  uint8_t* p = static_cast<uint8_t*>(pMemory->Alloc(iBytes, "sSliceBs.pBs"));
  if (p == nullptr) return ENC_RETURN_MEMALLOCERR;
  pMemory->Free(b.pBsBuffer, "sSliceBs.pBs");
  b.pBsBuffer = p;
  b.pBs = p;
  b.uiBufferSize = static_cast<uint32_t>(iBytes);
  InitBitWriter(&b.sBitWriter, p, iBytes);
  // pSliceBsa points at the writer inside the same record. Copying the record elsewhere leaves the
  // pointer aimed at the old place, which is why ReallocateSliceList sets it again.
  pSlice->pSliceBsa = &b.sBitWriter;
  return ENC_RETURN_SUCCESS;
}

// Rewinds the writer to the start of the buffer and drops the units of the last picture, so
// AppendSlice does not send them a second time. The buffer itself is kept.
void ResetContainer(SliceBs* b) {
  InitBitWriter(&b->sBitWriter, b->pBsBuffer, static_cast<int32_t>(b->uiBufferSize));
  b->iCurNalIndex = 0;
  b->iBsPos = 0;
}

// ppSliceInLayer over the lists in list order, as many as it has room for.
void RelinkSlices(DqLayer* pLayer) {
  // Needed after each move of a list, because the table holds addresses into the lists. With two
  // lists of 4 and a table of 8, entries 0 to 3 point into the first list and 4 to 7 into the
  // second. A list without a buffer is skipped and leaves no gap.
  int32_t iPos = 0;
  for (SSliceThreadInfo& sInfo : pLayer->sSliceThreadInfo) {
    for (int32_t i = 0; sInfo.pSliceBuffer != nullptr && i < sInfo.iMaxSliceNum && iPos < pLayer->iMaxSliceNum; ++i) {
      pLayer->ppSliceInLayer[iPos++] = &sInfo.pSliceBuffer[i];
    }
  }
  // Entries with no record behind them become null, which the callers test for, instead of keeping
  // an address from before.
  for (; iPos < pLayer->iMaxSliceNum; ++iPos) pLayer->ppSliceInLayer[iPos] = nullptr;
}

int32_t SliceCapacitySum(const DqLayer* pLayer) {
  int32_t n = 0;
  for (const SSliceThreadInfo& sInfo : pLayer->sSliceThreadInfo) n += sInfo.iMaxSliceNum;
  return n;
}

// New layer tables of iCount entries with the old entries kept.
int32_t ExtendLayerBuffer(EncoderContext* pCtx, DqLayer* pLayer, int32_t iCount) {
  EncoderMemory* pMemory = pCtx->pMemory;
  const int32_t iOld = pLayer->iMaxSliceNum;
  // The tables only grow. A request at or below the present size succeeds without touching them,
  // so callers can pass the sum of the list sizes without comparing first.
  if (iCount <= iOld) return ENC_RETURN_SUCCESS;
  // All three new tables are allocated before an old one is freed. If one allocation fails, the
  // ones before it are given back and the layer still has its old, matching tables.
  Slice** ppSlice = static_cast<Slice**>(pMemory->AllocZeroed(static_cast<int32_t>(sizeof(Slice*)) * iCount, "ppSliceInLayer"));
  if (ppSlice == nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::ExtendLayerBuffer: ppSlice is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  int32_t* pFirst = static_cast<int32_t*>(pMemory->AllocZeroed(4 * iCount, "pFirstMbIdxOfSlice"));
  if (pFirst == nullptr) {
    pMemory->Free(ppSlice, "ppSliceInLayer");
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::ExtendLayerBuffer: pFirstMbIdxOfSlice is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  int32_t* pCount = static_cast<int32_t*>(pMemory->AllocZeroed(4 * iCount, "pCountMbNumInSlice"));
  if (pCount == nullptr) {
    pMemory->Free(ppSlice, "ppSliceInLayer");
    pMemory->Free(pFirst, "pFirstMbIdxOfSlice");
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::ExtendLayerBuffer: pCountMbNumInSlice is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  // Entries from iOld on stay zero from AllocZeroed. The slice pointers are copied as they are, so
  // if a list has moved they still name its old memory until RelinkSlices or the reordering
  // replaces them.
  memcpy(ppSlice, pLayer->ppSliceInLayer, sizeof(Slice*) * static_cast<size_t>(iOld));
  memcpy(pFirst, pLayer->pFirstMbIdxOfSlice, 4 * static_cast<size_t>(iOld));
  memcpy(pCount, pLayer->pCountMbNumInSlice, 4 * static_cast<size_t>(iOld));
  pMemory->Free(pLayer->ppSliceInLayer, "ppSliceInLayer");
  pMemory->Free(pLayer->pFirstMbIdxOfSlice, "pFirstMbIdxOfSlice");
  pMemory->Free(pLayer->pCountMbNumInSlice, "pCountMbNumInSlice");
  pLayer->ppSliceInLayer = ppSlice;
  pLayer->pFirstMbIdxOfSlice = pFirst;
  pLayer->pCountMbNumInSlice = pCount;
  // iMaxSliceNum is the entry count of all three tables, so it changes together with them and only
  // once all three are in place.
  pLayer->iMaxSliceNum = iCount;
  return ENC_RETURN_SUCCESS;
}

// A list of iNew slices with the iOld ones moved in; the new ones idle, with the header defaults
// of the first and their own buffers of iBytes when slices write separately.
int32_t ReallocateSliceList(EncoderContext* pCtx, DqLayer* pLayer, Slice** ppList, int32_t iOld, int32_t iNew,
                            int32_t iBytes) {
  EncoderMemory* pMemory = pCtx->pMemory;
  // The QP is stored in an unsigned byte for each new slice below, so a negative value is refused
  // before memory is taken.
  if (pCtx->iGlobalQp < 0) return ENC_RETURN_INVALIDINPUT;
  Slice* pNew = static_cast<Slice*>(pMemory->AllocZeroed(static_cast<int32_t>(sizeof(Slice)) * iNew, "pSliceBuffer"));
  if (pNew == nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::ReallocateSliceList: pNewSliceList is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  Slice* pOld = *ppList;
  // This is a flat copy that moves ownership: the bitstream buffers of the old slices now belong
  // to the new records. For that reason the old array is later freed without freeing the buffers
  // its records point to.
  memcpy(pNew, pOld, sizeof(Slice) * static_cast<size_t>(iOld));
  for (int32_t i = 0; i < iOld; ++i) {
    // A slice with its own buffer wrote through the writer in its old record. It now has to use
    // the writer in the new one, since the old array is about to go.
    if (pNew[i].sSliceBs.pBsBuffer != nullptr) pNew[i].pSliceBsa = &pNew[i].sSliceBs.sBitWriter;
  }
  for (int32_t i = iOld; i < iNew; ++i) {
    Slice& s = pNew[i];
    s.iSliceIdx = -1;
    // Without buffers of their own, slices share the writer of the frame output. When the layer
    // uses separate buffers, EnsureSliceBuffer below replaces this pointer with the slice's own
    // writer.
    s.pSliceBsa = pCtx->pOut != nullptr ? &pCtx->pOut->sBitWriter : nullptr;
    if (iOld > 0) {
      s.sSliceHeader = pOld[0].sSliceHeader;
      s.bSliceHeaderExtFlag = pOld[0].bSliceHeaderExtFlag;
    }
    s.uiLastMbQp = static_cast<uint8_t>(pCtx->iGlobalQp);
    if (pLayer->bSliceBsBuffers && EnsureSliceBuffer(pMemory, &s, iBytes) != ENC_RETURN_SUCCESS) {
      // Only the buffers made in this call are given back, from iOld up to the slice that failed,
      // whose pointer is still null. Those below iOld are still owned by the old list, which stays
      // in use after the failure.
      for (int32_t k = iOld; k <= i; ++k) pMemory->Free(pNew[k].sSliceBs.pBsBuffer, "sSliceBs.pBs");
      pMemory->Free(pNew, "pSliceBuffer");
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::ReallocateSliceList: pNewSliceList is NULL");
      return ENC_RETURN_MEMALLOCERR;
    }
  }
  // From here until the caller relinks, ppSliceInLayer may hold addresses in the freed list. The
  // caller also has to raise iMaxSliceNum, which this method leaves alone.
  pMemory->Free(pOld, "pSliceBuffer");
  *ppList = pNew;
  return ENC_RETURN_SUCCESS;
}

// One partition's list grows by the share of the partition still to code. Under the
// reallocation lock: tasks take memory only there.
int32_t ExtendThreadSliceList(EncoderContext* pCtx, DqLayer* pLayer, int32_t iPartition) {
  // ppSliceInLayer is not relinked here, as other partitions may be running. Partition tasks reach
  // their slices through pSliceBuffer instead, and CodeThreaded puts the layer table right after
  // the tasks have ended.
  SSliceThreadInfo& sInfo = pLayer->sSliceThreadInfo[iPartition];
  const int32_t iNew = GrownSliceCapacity(sInfo.iMaxSliceNum, pCtx->iActiveThreadsNum, pLayer->sPartition[iPartition]);
  const int32_t iRet = ReallocateSliceList(pCtx, pLayer, &sInfo.pSliceBuffer, sInfo.iMaxSliceNum, iNew,
                                           SizeLimitedSliceBytes(pLayer->sSliceSeg.uiSliceSizeConstraint));
  // The capacity is raised only after the new array is in place; on failure the old array and its
  // old count still match.
  if (iRet == ENC_RETURN_SUCCESS) sInfo.iMaxSliceNum = iNew;
  return iRet;
}

// The frame's NAL list and length table grow so that iMore units fit after iNal units of the
// layer; the layer records 0..iLayerIndex are re-based on the new table.
int32_t EnsureNalRoom(EncoderContext* pCtx, SFrameOutputInfo* pFbi, int32_t iLayerIndex, int32_t iNal, int32_t iMore) {
  SKestEncoderOutput* pOut = pCtx->pOut;
  SLayerOutputInfo* pLayerInfo = &pFbi->asLayerOutput[iLayerIndex];
  const int64_t iLenUsed = static_cast<int64_t>(pLayerInfo->pNalLengthInByte - pOut->pNalLen) + iNal;
  // The unit list and the length table share one capacity but fill at different rates: slices
  // coded by tasks add lengths without adding units to pOut. The fuller one decides. If the layer
  // starts at length 5 with iNal 3 and iCurNalIndex is 6, then 8 are used, and with capacity 10 a
  // request for 3 more makes the tables grow.
  const int64_t iUsed = iLenUsed > pOut->iCurNalIndex ? iLenUsed : pOut->iCurNalIndex;
  if (iUsed + iMore <= pOut->iNalCapacity) return ENC_RETURN_SUCCESS;
  const DqLayer* pLayer = pCtx->pCurDqLayer;
  const int32_t iLayers = pCtx->pSvcParam->iSpatialLayerNum < 1 ? 1 : pCtx->pSvcParam->iSpatialLayerNum;
  // Growth is one entry per slice for each spatial layer, plus one more round when prefix units
  // are written. With 4 slices, 2 layers and prefixes this adds 4 * 3 = 12. A larger shortfall
  // takes the place of this figure, so one growth is enough.
  int64_t iGrow = static_cast<int64_t>(pLayer->iMaxSliceNum) * (iLayers + (pCtx->bNeedPrefixNal ? 1 : 0));
  if (iUsed + iMore - pOut->iNalCapacity > iGrow) iGrow = iUsed + iMore - pOut->iNalCapacity;
  const int64_t iNew = pOut->iNalCapacity + iGrow;
  // Keeps the byte size of the unit list within the 32-bit size that AllocZeroed is given.
  if (iNew > INT32_MAX / static_cast<int64_t>(sizeof(NalUnitRecord))) return ENC_RETURN_MEMALLOCERR;
  EncoderMemory* pMemory = pCtx->pMemory;
  NalUnitRecord* pList = static_cast<NalUnitRecord*>(
      pMemory->AllocZeroed(static_cast<int32_t>(iNew * static_cast<int64_t>(sizeof(NalUnitRecord))), "pOut->sNalList"));
  if (pList == nullptr) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::FrameBsRealloc: pNalList is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  int32_t* pLen = static_cast<int32_t*>(pMemory->AllocZeroed(static_cast<int32_t>(iNew * 4), "pOut->pNalLen"));
  if (pLen == nullptr) {
    pMemory->Free(pList, "pOut->sNalList");
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::FrameBsRealloc: pNalLen is NULL");
    return ENC_RETURN_MEMALLOCERR;
  }
  memcpy(pList, pOut->sNalList, sizeof(NalUnitRecord) * static_cast<size_t>(pOut->iNalCapacity));
  memcpy(pLen, pOut->pNalLen, 4 * static_cast<size_t>(pOut->iNalCapacity));
  // Layer records point into the old length table, so each one is moved to the same offset in the
  // new table. This has to happen before the old table is freed, because the offset is worked out
  // from its address. Callers must read pNalLengthInByte again after this call and not keep an
  // earlier copy.
  for (int32_t i = 0; i <= iLayerIndex; ++i) {
    SLayerOutputInfo& s = pFbi->asLayerOutput[i];
    if (s.pNalLengthInByte != nullptr) s.pNalLengthInByte = pLen + (s.pNalLengthInByte - pOut->pNalLen);
  }
  pMemory->Free(pOut->sNalList, "pOut->sNalList");
  pMemory->Free(pOut->pNalLen, "pOut->pNalLen");
  pOut->sNalList = pList;
  pOut->pNalLen = pLen;
  pOut->iNalCapacity = static_cast<int32_t>(iNew);
  return ENC_RETURN_SUCCESS;
}

// Block copy: the screen tools of the slice of record pSlice, from what the record coded last,
// before the slice is coded. The record is the slice's own; the layer's score is shared, so
// partitions on several threads take the lock (in the order they reach it).
void AdaptSliceScreenTools(EncoderContext* pCtx, SliceJob* pJob, Slice* pSlice, bool bLocked) {
  if (!pJob->bAdaptScreenTools || pSlice == nullptr) return;
  const SliceJob::ScreenToolsAdaptation& a = pJob->sScreenTools;
  // Only partition tasks ask for the lock, as they adapt while others run. The sequential path and
  // the fixed slices, which adapt before the tasks start, pass false.
  if (bLocked && pCtx->pSliceThreading != nullptr) {
    EncLockGuard g(pCtx->pSliceThreading->cScreenToolsLock);
    pSlice->bScreenToolsOn =
        AdaptScreenTools(a.pPrep, pSlice->auiCodedBlocks, a.bISlice, a.iEncSpeedupIdx, a.bSingleSlice, a.pIdleSlices);
    return;
  }
  pSlice->bScreenToolsOn =
      AdaptScreenTools(a.pPrep, pSlice->auiCodedBlocks, a.bISlice, a.iEncSpeedupIdx, a.bSingleSlice, a.pIdleSlices);
}

// The slice unit: header and macroblocks into the container's writer. A slice with a record
// (pSlice) codes with the screen tools its adaptation set and adds its coded blocks to it.
template <class Container>
int32_t CodeSliceUnit(EncoderContext* pCtx, const SliceJob* pJob, Container* pC, SliceRange sRange, Slice* pSlice,
                      SliceOutcome* pOutcome) {
  // sRange was passed by value, so the tool settings made here reach the header and macroblock
  // coders but not the caller's range.
  const bool bOwnTools = pJob->bAdaptScreenTools && pSlice != nullptr;
  sRange.bOwnScreenTools = bOwnTools;
  sRange.bScreenToolsOn = bOwnTools && pSlice->bScreenToolsOn;
  int32_t iRet = BeginNal(pC, pCtx->eNalType, pCtx->eNalPriority);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  BitWriter* w = &pC->sBitWriter;
  // Taken after BeginNal and before the header, so the header's bits lie behind this position and
  // count as part of the slice.
  sRange.iStartBit = BitPosition(w);
  WriteSliceHeader(pCtx, w, pCtx->pCurDqLayer, pJob->iQp, pJob->bIdr, pJob->iFrameNum, pJob->iPoc, sRange,
                   &pOutcome->iHeaderBitsToRefMarking, &pOutcome->iHeaderBits);
  iRet = EncodeSliceMbs(w, pJob->sPlanes, pJob->pWork, sRange, pJob->iQp, pJob->iChromaQpOffset, pOutcome);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  if (!pJob->sPlanes.bCabac) WriteTrailingBits(w);  // the CABAC flush ends with the stop bit
  // One check after all writing covers header, macroblocks and trailing bits. It stands before
  // EndNal so that a unit that ran out of room is not closed and passed on as complete.
  if (BitWriterOverflowed(w)) return ENC_RETURN_MEMOVERFLOWFOUND;
  EndNal(pC);
  // The counts are what AdaptScreenTools reads the next time this record is used. They are added
  // only for a slice that was fully coded.
  if (bOwnTools) {
    pSlice->auiCodedBlocks[0] += pOutcome->auiCodedBlocks[0];
    pSlice->auiCodedBlocks[1] += pOutcome->auiCodedBlocks[1];
  }
  return ENC_RETURN_SUCCESS;
}

// Each coder slot has its own sums, so tasks on different slots can add without a lock.
// EncodeLayerSlices adds the QP slots together at the end.
void AddStatistics(SliceJob* pJob, int32_t iSlot, const SliceOutcome& sOut) {
  pJob->aiQpSum[iSlot] += sOut.iQpSum;
  pJob->auiFeatureGain[iSlot] += sOut.uiFeatureGain;
}

// A slice coded on the caller's thread straight into the frame bitstream; its record, when it
// has one, is adapted first.
int32_t CodeSliceToFrame(EncoderContext* pCtx, SliceJob* pJob, SFrameOutputInfo* pFbi, int32_t iLayerIndex,
                         const SliceRange& sRange, Slice* pSlice, int32_t* pNal, int32_t* pLayerSize,
                         SliceOutcome* pOutcome) {
  AdaptSliceScreenTools(pCtx, pJob, pSlice, false);
  // Room is made before a unit is begun, since growing replaces both the unit list and the length
  // table. The filler is not written here; its entry is kept free for the caller.
  int32_t iRet = EnsureNalRoom(pCtx, pFbi, iLayerIndex, *pNal, 3);  // prefix, slice, filler
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  SLayerOutputInfo* pLayerInfo = &pFbi->asLayerOutput[iLayerIndex];
  SKestEncoderOutput* pOut = pCtx->pOut;
  if (pCtx->bNeedPrefixNal) {
    FrameBitstream sFrameBs = {pCtx->pFrameBs, pCtx->iFrameBsCapacity, pCtx->iPosBsBuffer};
    int32_t iPrefix = 0;
    iRet = AddPrefixNal(pOut, &sFrameBs, pJob->sExt, pLayerInfo->pNalLengthInByte, pNal, pCtx->eNalType,
                        pCtx->eNalPriority, &iPrefix);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    // The prefix writer advanced a copy of the position. Without copying it back, the slice unit
    // below would be written over the prefix.
    pCtx->iPosBsBuffer = sFrameBs.iFrameBsPos;
    *pLayerSize += iPrefix;
  }
  iRet = CodeSliceUnit(pCtx, pJob, pOut, sRange, pSlice, pOutcome);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // This comes between coding and EncodeNal because it works on the raw unit, which is still in
  // pOut. The unit at iCurNalIndex - 1 is the one CodeSliceUnit has just closed.
  if (pCtx->pCurDqLayer->sSliceSeg.uiSliceMode == SM_SINGLE_SLICE) {
    TemporalZeroPromotion(pCtx, &pOut->sNalList[pOut->iCurNalIndex - 1], pOut, &pJob->sExt,
                          pOutcome->iHeaderBitsToRefMarking, pOutcome->iHeaderBits);
  }
  int32_t iLen = 0;
  iRet = EncodeNal(&pOut->sNalList[pOut->iCurNalIndex - 1], &pJob->sExt, pCtx->iFrameBsCapacity - pCtx->iPosBsBuffer,
                   pCtx->pFrameBs + pCtx->iPosBsBuffer, &iLen);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // The length entry, the unit count, the frame position and the layer size move together. A slice
  // unit of 1200 bytes fills one entry, adds 1 to the count and 1200 to both the position and the
  // layer size.
  pLayerInfo->pNalLengthInByte[(*pNal)++] = iLen;
  pCtx->iPosBsBuffer += iLen;
  *pLayerSize += iLen;
  AddStatistics(pJob, sRange.iCoderSlot, *pOutcome);
  return ENC_RETURN_SUCCESS;
}

// A slice coded by a task into its own container; the caller's thread encapsulates it later.
int32_t CodeSliceToContainer(EncoderContext* pCtx, SliceJob* pJob, Slice* pSlice, const SliceRange& sRange,
                             SliceOutcome* pOutcome) {
  SliceBs* b = &pSlice->sSliceBs;
  // Tasks do not create a missing buffer here. CodeThreaded sees to the buffers before the tasks
  // start, and ExtendThreadSliceList does so for slices added later.
  if (b->pBsBuffer == nullptr) return ENC_RETURN_UNEXPECTED;
  ResetContainer(b);
  if (pCtx->bNeedPrefixNal) {
    const int32_t iRefIdc = pCtx->eNalPriority > 0 ? pCtx->eNalPriority : 0;
    // The prefix goes into the same container ahead of the slice, as unit 0 with the slice as unit
    // 1. AppendSlice walks the units by index, so the prefix comes out directly before its slice.
    // A negative priority is written as 0.
    const int32_t iRet = BeginNal(b, NAL_UNIT_PREFIX, iRefIdc);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    WritePrefixNalPayload(&b->sBitWriter, iRefIdc);
    EndNal(b);
  }
  const int32_t iRet = CodeSliceUnit(pCtx, pJob, b, sRange, pSlice, pOutcome);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  // Raw bytes in the container, prefix included: 9600 bits give 1200. The length in the frame is
  // the one EncodeNal reports later, and it may differ.
  b->iBsPos = BitPosition(&b->sBitWriter) / 8;
  AddStatistics(pJob, sRange.iCoderSlot, *pOutcome);
  return ENC_RETURN_SUCCESS;
}

// The units of a slice coded by a task, in order, into the frame bitstream.
int32_t AppendSlice(EncoderContext* pCtx, const SliceJob* pJob, SFrameOutputInfo* pFbi, int32_t iLayerIndex,
                    const SliceBs& b, int32_t* pNal, int32_t* pLayerSize) {
  for (int32_t k = 0; k < b.iCurNalIndex; ++k) {
    // Checked for each unit, as this may replace the length table. The entry below is therefore
    // reached through pFbi on each pass and not through a saved pointer.
    int32_t iRet = EnsureNalRoom(pCtx, pFbi, iLayerIndex, *pNal, 2);  // this one and a filler
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    int32_t iLen = 0;
    iRet = EncodeNal(&b.sNalList[k], &pJob->sExt, pCtx->iFrameBsCapacity - pCtx->iPosBsBuffer,
                     pCtx->pFrameBs + pCtx->iPosBsBuffer, &iLen);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    pFbi->asLayerOutput[iLayerIndex].pNalLengthInByte[(*pNal)++] = iLen;
    pCtx->iPosBsBuffer += iLen;
    *pLayerSize += iLen;
  }
  return ENC_RETURN_SUCCESS;
}

void MapSlice(DqLayer* pLayer, int32_t iFirst, int32_t iLast, int32_t iSliceIdx) {
  SliceSegment& sSeg = pLayer->sSliceSeg;
  // iLast is included, so a slice over 40 to 59 marks 20 entries. A layer without a map is left
  // alone, and a range that runs past the picture is cut at iMbNumInFrame.
  for (int32_t m = iFirst; m <= iLast && sSeg.pOverallMbMap != nullptr && m < sSeg.iMbNumInFrame; ++m) {
    sSeg.pOverallMbMap[m] = static_cast<uint16_t>(iSliceIdx);
  }
}

// Size-limited slices of one partition on the caller's thread, with one thread.
int32_t CodeOnePicPartition(EncoderContext* pCtx, SliceJob* pJob, SFrameOutputInfo* pFbi, int32_t iLayerIndex,
                            int32_t iPartition, int32_t* pNal, int32_t* pLayerSize) {
  DqLayer* pLayer = pCtx->pCurDqLayer;
  const int32_t t = pCtx->iActiveThreadsNum < 1 ? 1 : pCtx->iActiveThreadsNum;
  SPartitionInfo& sPart = pLayer->sPartition[iPartition];
  int32_t iSliceIdx = iPartition;
  int32_t iCur = sPart.iFirstMbInPartition;
  while (iCur <= sPart.iEndMbInPartition) {
    // With one thread the list grows while one record is still free: at capacity 4, slice index 3
    // already triggers it. Growing moves the records, so pSlice may be read from the table only
    // after this block.
    if (iSliceIdx >= pLayer->sSliceThreadInfo[0].iMaxSliceNum - t) {
      if (t == 1) {
        if (ExtendSingleThreadSlices(pCtx, pLayer, iLayerIndex) != ENC_RETURN_SUCCESS) {
          EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                     "CKestH264SVCEncoder::KestCodeOnePicPartition: DynSliceRealloc not successful");
          return ENC_RETURN_MEMALLOCERR;
        }
      } else if (iSliceIdx >= pLayer->iMaxSliceNum) {
        EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                   "CKestH264SVCEncoder::KestCodeOnePicPartition: iSliceIdx(%d) over iMaxSliceNum(%d)", iSliceIdx,
                   pLayer->iMaxSliceNum);
        return ENC_RETURN_MEMALLOCERR;
      }
    }
    Slice* pSlice = pLayer->ppSliceInLayer[iSliceIdx];
    if (pSlice == nullptr) return ENC_RETURN_UNEXPECTED;
    pSlice->iSliceIdx = iSliceIdx;
    pSlice->sSliceHeader.iFirstMbInSlice = iCur;
    SliceRange sRange = {};
    sRange.iFirstMb = iCur;
    // The range is open to the end of the partition; the coder stops earlier when the size limit
    // is reached and reports where in iLastCodedMb. In a partition 0 to 98, a slice that stops at
    // 40 has 41 macroblocks, and the next one starts at 41.
    sRange.iLastMb = sPart.iEndMbInPartition;
    sRange.uiSliceIdc = static_cast<uint16_t>(iSliceIdx);
    sRange.uiSizeLimit = pLayer->sSliceSeg.uiSliceSizeConstraint;
    SliceOutcome sOut = {};
    const int32_t iRet = CodeSliceToFrame(pCtx, pJob, pFbi, iLayerIndex, sRange, pSlice, pNal, pLayerSize, &sOut);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    pSlice->iCountMbNumInSlice = sOut.iLastCodedMb - iCur + 1;
    pLayer->pFirstMbIdxOfSlice[iSliceIdx] = iCur;
    pLayer->pCountMbNumInSlice[iSliceIdx] = pSlice->iCountMbNumInSlice;
    MapSlice(pLayer, iCur, sOut.iLastCodedMb, iSliceIdx);
    // iSliceNumInFrame starts out as the number of partitions, which is how CodeSequential reads
    // it, so the first slice of each partition is already counted and only later ones add to it.
    if (sPart.iEncodedSliceCount > 0) ++pLayer->sSliceSeg.iSliceNumInFrame;
    sPart.iCurrentMbInPartition = sOut.iLastCodedMb;
    ++sPart.iEncodedSliceCount;
    iSliceIdx += t;
    iCur = sOut.iLastCodedMb + 1;
  }
  return ENC_RETURN_SUCCESS;
}

// One partition of a size-limited layer as a task: its slices go to the partition's own list.
int32_t CodePartitionTask(EncoderContext* pCtx, SliceJob* pJob, int32_t iSlot, int32_t iTaskIdx, int32_t* pSize) {
  DqLayer* pLayer = pCtx->pCurDqLayer;
  SSliceThreading* pSmt = pCtx->pSliceThreading;
  const int32_t iStep = pCtx->iActiveThreadsNum < 1 ? 1 : pCtx->iActiveThreadsNum;
  // The task number names the partition and is also its first slice number. Later slices step by
  // the thread count: with 4 threads, task 1 numbers its slices 1, 5, 9, so partitions never need
  // to agree on numbers while they run.
  const int32_t p = iTaskIdx % iStep;
  if (p >= kMaxThreadSlots) return ENC_RETURN_UNEXPECTED;
  SPartitionInfo& sPart = pLayer->sPartition[p];
  SSliceThreadInfo& sInfo = pLayer->sSliceThreadInfo[p];
  if (sInfo.pSliceBuffer == nullptr) return ENC_RETURN_UNEXPECTED;
  // A partition record left zero holds no macroblocks.
  if (sPart.iEndMbInPartition == sPart.iFirstMbInPartition) {
    // The record is marked idle so that a number from earlier does not make it look like a coded
    // slice.
    sInfo.pSliceBuffer[sInfo.iEncodedSliceNum].iSliceIdx = -1;
    return ENC_RETURN_SUCCESS;
  }
  int32_t iLocal = iTaskIdx;
  int32_t iCur = sPart.iFirstMbInPartition;
  while (iCur <= sPart.iEndMbInPartition) {
    // Grows while one record is still free, for example at 3 used of 4. The list may move, so
    // pSlice is taken only after this step, and no pointer to a record may be kept from one pass
    // of the loop to the next.
    if (sInfo.iEncodedSliceNum >= sInfo.iMaxSliceNum - 1) {
      EncLockGuard g(pSmt->cReallocLock);
      const int32_t iRet = ExtendThreadSliceList(pCtx, pLayer, p);
      if (iRet != ENC_RETURN_SUCCESS) return iRet;
    }
    Slice* pSlice = &sInfo.pSliceBuffer[sInfo.iEncodedSliceNum];
    pSlice->iSliceIdx = iLocal;
    pSlice->iThreadIdx = iSlot;
    pSlice->sSliceHeader.iFirstMbInSlice = iCur;
    SliceRange sRange = {};
    sRange.iFirstMb = iCur;
    sRange.iLastMb = sPart.iEndMbInPartition;
    sRange.uiSliceIdc = static_cast<uint16_t>(iLocal);
    sRange.uiSizeLimit = pLayer->sSliceSeg.uiSliceSizeConstraint;
    sRange.iCoderSlot = iSlot;
    SliceOutcome sOut = {};
    AdaptSliceScreenTools(pCtx, pJob, pSlice, true);
    const int32_t iRet = CodeSliceToContainer(pCtx, pJob, pSlice, sRange, &sOut);
    if (iRet != ENC_RETURN_SUCCESS) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
                 "[MT] CKestConstrainedSizeSlicingEncodingTask ExecuteTask(), WriteSliceBs not successful: coding_idx "
                 "%d, uiLocalSliceIdx %d, BufferSize %d, m_iSliceSize %d, iPayloadSize %d",
                 CodingIndex(pCtx), iLocal, static_cast<int32_t>(pSlice->sSliceBs.uiBufferSize), *pSize,
                 pSlice->sSliceBs.iCurNalIndex > 0 ? pSlice->sSliceBs.sNalList[0].iPayloadSize : 0);
      // The failed slice goes back to idle, and iEncodedSliceNum has not moved yet, so the record
      // does not count as coded.
      pSlice->iSliceIdx = -1;
      return iRet;
    }
    pSlice->iCountMbNumInSlice = sOut.iLastCodedMb - iCur + 1;
    *pSize += pSlice->sSliceBs.iBsPos;
    {
      // The macroblock map and the slice count belong to the whole layer, so they are changed
      // under a lock. sPart and sInfo belong to this partition alone and are updated outside it.
      EncLockGuard g(pSmt->cSliceCountLock);
      MapSlice(pLayer, iCur, sOut.iLastCodedMb, iLocal);
      if (sPart.iEncodedSliceCount > 0) ++pLayer->sSliceSeg.iSliceNumInFrame;
    }
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DETAIL, "@pSlice=%-6d sliceType:%c idc:%d size:%-6d\n", iLocal,
               pCtx->eSliceType == P_SLICE ? 'P' : 'I', pCtx->eNalPriority, pSlice->sSliceBs.iBsPos);
    sPart.iCurrentMbInPartition = sOut.iLastCodedMb;
    ++sPart.iEncodedSliceCount;
    ++sInfo.iEncodedSliceNum;
    iLocal += iStep;
    iCur = sOut.iLastCodedMb + 1;
  }
  return ENC_RETURN_SUCCESS;
}

// The slice coder the tasks run: a fixed or raster slice, or a size-limited partition.
int32_t CodeSliceTask(EncoderContext* pCtx, int32_t iThreadIdx, int32_t iSliceIdx, int32_t* pSliceSize) {
  // The job pointer is set only while RunTasks is under way, so a call at another time ends here
  // with an error.
  SSliceThreading* pSmt = pCtx->pSliceThreading;
  SliceJob* pJob = pSmt != nullptr ? pSmt->pJob : nullptr;
  DqLayer* pLayer = pCtx->pCurDqLayer;
  if (pJob == nullptr || pLayer == nullptr || iThreadIdx < 0 || iThreadIdx >= kSliceCoderSlots) {
    return ENC_RETURN_UNEXPECTED;
  }
  *pSliceSize = 0;
  if (pLayer->sSliceSeg.uiSliceMode == SM_SIZELIMITED_SLICE) {
    // In this mode iSliceIdx is a task number and not an index into the layer tables, so it is
    // passed on before the table bounds below are checked.
    return CodePartitionTask(pCtx, pJob, iThreadIdx, iSliceIdx, pSliceSize);
  }
  if (iSliceIdx < 0 || iSliceIdx >= pLayer->sSliceSeg.iSliceNumInFrame || iSliceIdx >= pLayer->iMaxSliceNum) {
    return ENC_RETURN_UNEXPECTED;
  }
  Slice* pSlice = pLayer->ppSliceInLayer[iSliceIdx];
  if (pSlice == nullptr) return ENC_RETURN_UNEXPECTED;
  SliceRange sRange = {};
  sRange.iFirstMb = pLayer->pFirstMbIdxOfSlice[iSliceIdx];
  // The last macroblock is included: first 40 with count 20 gives 59. The tables were settled
  // before the tasks started and are only read here.
  sRange.iLastMb = sRange.iFirstMb + pLayer->pCountMbNumInSlice[iSliceIdx] - 1;
  sRange.uiSliceIdc = static_cast<uint16_t>(iSliceIdx);
  sRange.iCoderSlot = iThreadIdx;
  pSlice->iThreadIdx = iThreadIdx;
  pSlice->sSliceHeader.iFirstMbInSlice = sRange.iFirstMb;
  SliceOutcome sOut = {};
  const int32_t iRet = CodeSliceToContainer(pCtx, pJob, pSlice, sRange, &sOut);
  if (iRet == ENC_RETURN_SUCCESS) *pSliceSize = pSlice->sSliceBs.iBsPos;
  return iRet;
}

// Checks bounds only: each run must start inside the picture, hold at least one macroblock and end
// within n. With n = 99, a run from 66 with 33 macroblocks passes and one with 34 fails. Order and
// gaps are left to whoever filled the tables.
bool LayoutIsSane(const DqLayer* pLayer, int32_t n) {
  const int32_t iSlices = pLayer->sSliceSeg.iSliceNumInFrame;
  if (iSlices < 1 || iSlices > pLayer->iMaxSliceNum) return false;
  for (int32_t i = 0; i < iSlices; ++i) {
    const int32_t f = pLayer->pFirstMbIdxOfSlice[i], c = pLayer->pCountMbNumInSlice[i];
    if (f < 0 || c <= 0 || f + c > n) return false;
  }
  return true;
}

int32_t CodeSequential(EncoderContext* pCtx, SliceJob* pJob, SFrameOutputInfo* pFbi, int32_t iLayerIndex,
                       int32_t* pNal, int32_t* pLayerSize) {
  DqLayer* pLayer = pCtx->pCurDqLayer;
  const int32_t n = pLayer->iMbWidth * pLayer->iMbHeight;
  const uint32_t uiMode = pLayer->sSliceSeg.uiSliceMode;
  if (uiMode == SM_SIZELIMITED_SLICE) {
    // The partition count is read once, before the loop, because coding raises iSliceNumInFrame
    // with every further slice. Reading it in the loop condition would run past the last
    // partition.
    const int32_t k = pLayer->sSliceSeg.iSliceNumInFrame < kMaxThreadSlots ? pLayer->sSliceSeg.iSliceNumInFrame
                                                                           : kMaxThreadSlots;
    for (int32_t p = 0; p < k; ++p) {
      const int32_t iRet = CodeOnePicPartition(pCtx, pJob, pFbi, iLayerIndex, p, pNal, pLayerSize);
      if (iRet != ENC_RETURN_SUCCESS) return iRet;
    }
    return ENC_RETURN_SUCCESS;
  }
  SliceRange sRange = {};
  SliceOutcome sOut = {};
  if (uiMode == SM_SINGLE_SLICE) {
    // A single slice covers the whole picture, 0 to n - 1, without looking at the layer's slice
    // tables. For that reason it returns before the layout check.
    sRange.iLastMb = n - 1;
    return CodeSliceToFrame(pCtx, pJob, pFbi, iLayerIndex, sRange, pLayer->ppSliceInLayer[0], pNal, pLayerSize, &sOut);
  }
  if (!LayoutIsSane(pLayer, n)) return ENC_RETURN_UNEXPECTED;
  for (int32_t i = 0; i < pLayer->sSliceSeg.iSliceNumInFrame; ++i) {
    sRange.iFirstMb = pLayer->pFirstMbIdxOfSlice[i];
    sRange.iLastMb = sRange.iFirstMb + pLayer->pCountMbNumInSlice[i] - 1;
    sRange.uiSliceIdc = static_cast<uint16_t>(i);
    const int32_t iRet =
        CodeSliceToFrame(pCtx, pJob, pFbi, iLayerIndex, sRange, pLayer->ppSliceInLayer[i], pNal, pLayerSize, &sOut);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
  }
  return ENC_RETURN_SUCCESS;
}

// After a size-limited layer: layer tables as large as the lists, slices in slice order.
int32_t SliceLayerInfoUpdate(EncoderContext* pCtx, DqLayer* pLayer, int32_t iThreads) {
  const int32_t iCap = SliceCapacitySum(pLayer);
  // Lists may have grown during the tasks while the layer tables kept their size, so the tables
  // are enlarged before the slices are put in order.
  int32_t iRet = ExtendLayerBuffer(pCtx, pLayer, iCap);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  iRet = ReOrderSliceInLayer(pLayer, true, iThreads);
  if (iRet != ENC_RETURN_SUCCESS) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::SliceLayerInfoUpdate: ReOrderSliceInLayer failed");
    return iRet;
  }
  // Partition tasks leave the first macroblock and the count only in their slice records. They are
  // copied into the layer tables once the order is known, so that entry i of each table describes
  // slice i.
  for (int32_t i = 0; i < pLayer->sSliceSeg.iSliceNumInFrame; ++i) {
    pLayer->pFirstMbIdxOfSlice[i] = pLayer->ppSliceInLayer[i]->sSliceHeader.iFirstMbInSlice;
    pLayer->pCountMbNumInSlice[i] = pLayer->ppSliceInLayer[i]->iCountMbNumInSlice;
  }
  return ENC_RETURN_SUCCESS;
}

// Balancing needs at most one slice per thread. CodeThreaded asks this both before and after the
// tasks, so the pictures that use the measured times are picked by the same rule as those that
// record them.
bool LoadBalanced(const EncoderContext* pCtx, const DqLayer* pLayer) {
  return pCtx->pSvcParam->bLoadBalancing && pLayer->sSliceSeg.uiSliceMode != SM_SIZELIMITED_SLICE &&
         pLayer->sSliceSeg.iSliceNumInFrame <= pCtx->iActiveThreadsNum;
}

// Moves fixed slice boundaries by the times the slices took in the layer's last picture, so that
// the threads finish together.
void DynamicAdjustSlicing(EncoderContext* pCtx, DqLayer* pLayer, int32_t d) {
  SSliceThreading* pSmt = pCtx->pSliceThreading;
  const int32_t iSlices = pLayer->sSliceSeg.iSliceNumInFrame;
  // The first picture of a layer has no times yet and keeps its layout. The upper bound protects
  // the two local arrays, which hold MAX_SLICES_NUM entries.
  if (!pSmt->abTimesKnown[d] || iSlices > MAX_SLICES_NUM) return;
  const uint32_t* pTimes = pSmt->auiConsumeTime[d];
  if (!SliceRebalanceNeeded(pTimes, iSlices)) return;
  const int32_t iMbs = pLayer->iMbWidth * pLayer->iMbHeight;
  // Stays 0 when rate control is off. With rate control on, the group size of this layer is passed
  // on instead, and a size below 1 leaves the layout as it is.
  int32_t iGomMbs = 0;
  if (pCtx->pSvcParam->iRCMode != RC_DISABLED_MODE && pCtx->pKestSvcRc != nullptr) {
    iGomMbs = pCtx->pKestSvcRc[d].iGomMbs;
    if (iGomMbs < 1) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_ERROR,
                 "[MT] DynamicAdjustSlicing(), invalid iNumMbInEachGom= %d from RC, iDid= %d, iCountNumMb= %d", iGomMbs,
                 d, iMbs);
      return;
    }
  }
  int32_t aiRatio[MAX_SLICES_NUM];
  int32_t aiRuns[MAX_SLICES_NUM];
  ComputeSliceCostShares(pLayer->pCountMbNumInSlice, pTimes, iSlices, aiRatio);
  if (!RebalancedRunLengths(iMbs, pLayer->iMbWidth, iGomMbs, aiRatio, iSlices, aiRuns)) return;
  if (ApplySliceRunLengths(pLayer, aiRuns) == 0 && pLayer->sMbDataP != nullptr) {
    // CodeThreaded calls PrepareLayer after this, so the task manager has the flag before the
    // tasks for the new layout start.
    pSmt->pTaskManager->SetLayoutChanged(d, true);
  }
}

void KeepConsumeTimes(EncoderContext* pCtx, const DqLayer* pLayer, int32_t d) {
  SSliceThreading* pSmt = pCtx->pSliceThreading;
  const int32_t iSlices = pLayer->sSliceSeg.iSliceNumInFrame;
  // With more slices than the table holds, the times are marked unknown, and the next picture
  // keeps its layout instead of balancing on part of the figures. A missing task has the same
  // effect.
  pSmt->abTimesKnown[d] = iSlices <= MAX_SLICES_NUM;
  for (int32_t i = 0; i < iSlices && i < MAX_SLICES_NUM; ++i) {
    // Load-balancing layers are built with load-balancing tasks only.
    const EncTask* pTask = pSmt->pTaskManager->Task(kSliceEncodingTask, d, i);
    if (pTask == nullptr) {
      pSmt->abTimesKnown[d] = false;
      return;
    }
    pSmt->auiConsumeTime[d][i] = static_cast<const CKestLoadBalancingSlicingEncodingTask*>(pTask)->ConsumeTime();
  }
}

int32_t CodeThreaded(EncoderContext* pCtx, SliceJob* pJob, SFrameOutputInfo* pFbi, int32_t iLayerIndex,
                     int32_t* pNal, int32_t* pLayerSize) {
  DqLayer* pLayer = pCtx->pCurDqLayer;
  SSliceThreading* pSmt = pCtx->pSliceThreading;
  EncoderMemory* pMemory = pCtx->pMemory;
  const int32_t n = pLayer->iMbWidth * pLayer->iMbHeight;
  const bool bSizeLimited = pLayer->sSliceSeg.uiSliceMode == SM_SIZELIMITED_SLICE;
  const int32_t iThreads = pCtx->iActiveThreadsNum;
  // Every slice gets room for its macroblocks before the tasks start: tasks take memory only to
  // grow a partition's list.
  if (bSizeLimited) {
    const int32_t iBytes = SizeLimitedSliceBytes(pLayer->sSliceSeg.uiSliceSizeConstraint);
    for (int32_t p = 0; p < iThreads && p < kMaxThreadSlots; ++p) {
      SSliceThreadInfo& sInfo = pLayer->sSliceThreadInfo[p];
      if (sInfo.pSliceBuffer == nullptr) return ENC_RETURN_UNEXPECTED;
      // All records of each list are prepared and not just those in use, since nobody knows yet
      // how many slices a partition will need.
      for (int32_t i = 0; i < sInfo.iMaxSliceNum; ++i) {
        if (EnsureSliceBuffer(pMemory, &sInfo.pSliceBuffer[i], iBytes) != ENC_RETURN_SUCCESS) return ENC_RETURN_MEMALLOCERR;
      }
    }
  } else {
    // Rebalancing changes the macroblock counts, so it comes before the layout check, the buffer
    // sizes and the slice numbers written below, which all use those counts.
    if (LoadBalanced(pCtx, pLayer)) DynamicAdjustSlicing(pCtx, pLayer, pCtx->uiDependencyId);
    if (!LayoutIsSane(pLayer, n)) return ENC_RETURN_UNEXPECTED;
    for (int32_t i = 0; i < pLayer->sSliceSeg.iSliceNumInFrame; ++i) {
      Slice* pSlice = pLayer->ppSliceInLayer[i];
      if (pSlice == nullptr) return ENC_RETURN_UNEXPECTED;
      if (EnsureSliceBuffer(pMemory, pSlice, FixedSliceBytes(pLayer->pCountMbNumInSlice[i])) != ENC_RETURN_SUCCESS) {
        return ENC_RETURN_MEMALLOCERR;
      }
    }
    // A slice filtered while the others are still coded (with offsets) tells its neighbours
    // apart by their slice numbers: they are written here, before any task starts, so that no
    // task reads a number another one is writing or one left from the last picture's layout.
    if (pCtx->pDbMbs != nullptr && pCtx->iDbMbCount >= n) {
      for (int32_t i = 0; i < pLayer->sSliceSeg.iSliceNumInFrame; ++i) {
        const int32_t iFirst = pLayer->pFirstMbIdxOfSlice[i];
        for (int32_t m = iFirst; m < iFirst + pLayer->pCountMbNumInSlice[i]; ++m) {
          pCtx->pDbMbs[m].uiSliceIdc = static_cast<uint16_t>(i);
        }
      }
    }
  }
  // Fixed slices adapt here, in slice order, as they would one after the other: the tasks then
  // only read their record's setting, and the layer's score does not depend on the threads.
  if (!bSizeLimited) {
    for (int32_t i = 0; i < pLayer->sSliceSeg.iSliceNumInFrame; ++i) {
      AdaptSliceScreenTools(pCtx, pJob, pLayer->ppSliceInLayer[i], false);
    }
  }
  pSmt->pJob = pJob;
  pSmt->pTaskManager->PrepareLayer(pCtx->uiDependencyId);
  int32_t iRet = pSmt->pTaskManager->RunTasks(kSliceEncodingTask);
  // The job belongs to the caller and its work memory is destroyed after this layer, so no pointer
  // to it is left behind.
  pSmt->pJob = nullptr;
  // An error recorded in the context counts too, even if the task manager itself reports success.
  if (iRet == ENC_RETURN_SUCCESS && pCtx->iEncoderError != ENC_RETURN_SUCCESS) iRet = pCtx->iEncoderError;
  if (bSizeLimited) {
    if (iRet == ENC_RETURN_SUCCESS) iRet = SliceLayerInfoUpdate(pCtx, pLayer, iThreads);
    if (iRet != ENC_RETURN_SUCCESS) {
      // Lists that grew leave no pointer behind into their old memory.
      ExtendLayerBuffer(pCtx, pLayer, SliceCapacitySum(pLayer));
      // Relinking works even when the table above could not grow, as it stops at iMaxSliceNum.
      // Skipping it would leave table entries that point into lists already freed.
      RelinkSlices(pLayer);
      return iRet;
    }
  } else if (iRet != ENC_RETURN_SUCCESS) {
    return iRet;
  } else if (LoadBalanced(pCtx, pLayer)) {
    KeepConsumeTimes(pCtx, pLayer, pCtx->uiDependencyId);
  }
  // Appending by slice index gives the same unit order whichever task finished first. For
  // size-limited layers the count now includes the slices added during the tasks, and the table
  // was sorted just above.
  for (int32_t i = 0; i < pLayer->sSliceSeg.iSliceNumInFrame; ++i) {
    iRet = AppendSlice(pCtx, pJob, pFbi, iLayerIndex, pLayer->ppSliceInLayer[i]->sSliceBs, pNal, pLayerSize);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
  }
  return ENC_RETURN_SUCCESS;
}

// Each picture starts a size-limited layer from idle slices and empty lists.
int32_t ResetSizeLimitedSlices(DqLayer* pLayer) {
  for (int32_t i = 0; i < pLayer->iMaxSliceNum; ++i) {
    // Every table entry is expected to have a record at the start of a picture, so a null one
    // means tables and lists no longer match, and the layer is refused before coding.
    if (pLayer->ppSliceInLayer[i] == nullptr) return ENC_RETURN_UNEXPECTED;
    pLayer->ppSliceInLayer[i]->iSliceIdx = -1;
  }
  for (SSliceThreadInfo& sInfo : pLayer->sSliceThreadInfo) sInfo.iEncodedSliceNum = 0;
  return ENC_RETURN_SUCCESS;
}

}  // namespace

int32_t ExtendSingleThreadSlices(EncoderContext* pCtx, DqLayer* pLayer, int32_t /*iLayerIndex*/) {
  SSliceThreadInfo& sInfo = pLayer->sSliceThreadInfo[0];
  // Doubles the first list, for example from 4 to 8, so a picture with many small slices needs few
  // reallocations.
  const int32_t iNew = sInfo.iMaxSliceNum * 2;
  int32_t iRet = ReallocateSliceList(pCtx, pLayer, &sInfo.pSliceBuffer, sInfo.iMaxSliceNum, iNew,
                                     SizeLimitedSliceBytes(pLayer->sSliceSeg.uiSliceSizeConstraint));
  if (iRet != ENC_RETURN_SUCCESS) {
    RelinkSlices(pLayer);
    return iRet;
  }
  sInfo.iMaxSliceNum = iNew;
  iRet = ExtendLayerBuffer(pCtx, pLayer, SliceCapacitySum(pLayer));
  // Done whether or not the layer tables could grow, because the old list is gone by now and the
  // table still points into it.
  RelinkSlices(pLayer);
  return iRet;
}

int32_t EncodeLayerSlices(EncoderContext* pCtx, SliceJob* pJob, SFrameOutputInfo* pFbi, int32_t iLayerIndex,
                          int32_t* pNalIndex, int32_t* pLayerSize, int64_t* pQpSum) {
  DqLayer* pLayer = pCtx->pCurDqLayer;
  if (pLayer == nullptr || pJob == nullptr || pFbi == nullptr || iLayerIndex < 0 ||
      iLayerIndex >= MAX_LAYER_NUM_OF_FRAME || pLayer->ppSliceInLayer == nullptr) {
    return ENC_RETURN_UNEXPECTED;
  }
  const int32_t n = pLayer->iMbWidth * pLayer->iMbHeight;
  const uint32_t uiMode = pLayer->sSliceSeg.uiSliceMode;
  const int32_t iThreads = pCtx->iActiveThreadsNum < 1 ? 1 : pCtx->iActiveThreadsNum;
  int32_t iRet = ENC_RETURN_SUCCESS;
  if (uiMode == SM_SIZELIMITED_SLICE) {
    // The slices are set idle and the list counters cleared before the partitions are laid out.
    // Partition tasks take their next record from iEncodedSliceNum, so a count left from the last
    // picture would make them start in the middle of the list.
    iRet = ResetSizeLimitedSlices(pLayer);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    InitSizeLimitedLayer(pCtx, iThreads);
  }
  SSliceThreading* pSmt = pCtx->pSliceThreading;
  const int32_t d = pCtx->uiDependencyId;
  bool bThreaded = pSmt != nullptr && pSmt->pTaskManager != nullptr && iThreads > 1 && uiMode != SM_SINGLE_SLICE &&
                   d < kTaskLayers;
  // Tasks are made for the layout in force at set-up; another layout is coded here.
  if (bThreaded) {
    const int32_t iTasks = pSmt->pTaskManager->TaskCount(d);
    // Size-limited layers need one task per thread, the others one per slice. With 4 threads and a
    // fixed layout of 6 slices there must be 6 tasks; if there are not, the layer is coded
    // sequentially.
    bThreaded = uiMode == SM_SIZELIMITED_SLICE ? iTasks == iThreads : iTasks == pLayer->sSliceSeg.iSliceNumInFrame;
  }
  // The sequential path for size-limited layers is meant for one thread. With more threads and no
  // matching tasks the layer fails here, before work memory is taken.
  if (uiMode == SM_SIZELIMITED_SLICE && iThreads > 1 && !bThreaded) return ENC_RETURN_UNEXPECTED;
  pJob->pWork = CreatePictureCoderWork(n, pJob->sPlanes.bCabac, pCtx->pMemory);
  if (pJob->pWork == nullptr) return ENC_RETURN_MEMALLOCERR;
  iRet = bThreaded ? CodeThreaded(pCtx, pJob, pFbi, iLayerIndex, pNalIndex, pLayerSize)
                   : CodeSequential(pCtx, pJob, pFbi, iLayerIndex, pNalIndex, pLayerSize);
  // Reached after success and failure alike, since both paths return their error instead of
  // leaving early.
  DestroyPictureCoderWork(&pJob->pWork, pCtx->pMemory);
  // The slots are added up but not cleared, so the job has to arrive with zeros for the sum to
  // cover this layer alone. The sum is handed out even when coding failed.
  int64_t iQpSum = 0;
  for (int32_t t = 0; t < kSliceCoderSlots; ++t) iQpSum += pJob->aiQpSum[t];
  if (pQpSum != nullptr) *pQpSum = iQpSum;
  return iRet;
}

int32_t InitSliceThreading(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return ENC_RETURN_MEMALLOCERR;
  // A second call changes nothing and succeeds; RebuildSliceThreading has to clear the pointer
  // first to get a new set-up.
  if (pCtx->pSliceThreading != nullptr) return ENC_RETURN_SUCCESS;
  SSliceThreading* pSmt = new (std::nothrow) SSliceThreading();
  if (pSmt == nullptr) return ENC_RETURN_MEMALLOCERR;
  // Stored in the context before the manager is created, so that UninitSliceThreading can undo a
  // failed start. It then runs with a null manager.
  pCtx->pSliceThreading = pSmt;
  pSmt->pTaskManager = CreateTaskManager(pCtx);
  if (pSmt->pTaskManager == nullptr) {
    UninitSliceThreading(pCtx);
    return ENC_RETURN_MEMALLOCERR;
  }
  // Without this the tasks have no slice coder to call, so it comes before InitSliceThreading
  // reports success.
  pSmt->pTaskManager->SetSliceCoder(CodeSliceTask);
  return ENC_RETURN_SUCCESS;
}

void UninitSliceThreading(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pSliceThreading == nullptr) return;
  // The manager goes first, as its tasks use the locks and the job pointer held in the structure
  // deleted next.
  DestroyTaskManager(&pCtx->pSliceThreading->pTaskManager);
  delete pCtx->pSliceThreading;
  pCtx->pSliceThreading = nullptr;
}

int32_t RebuildSliceThreading(EncoderContext* pCtx) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return ENC_RETURN_MEMALLOCERR;
  SSliceThreading* pOld = pCtx->pSliceThreading;
  // InitSliceThreading returns early when the pointer is set, so it is cleared to force a new
  // set-up while pOld keeps the present one.
  pCtx->pSliceThreading = nullptr;
  // The new manager holds the pool before the old one lets go, so the workers stay.
  if (pCtx->pSvcParam->iMultipleThreadIdc > 1 && InitSliceThreading(pCtx) != ENC_RETURN_SUCCESS) {
    // The failed start has cleaned up after itself, so the old set-up is put back and threading
    // goes on as before.
    pCtx->pSliceThreading = pOld;
    return ENC_RETURN_MEMALLOCERR;
  }
  SSliceThreading* pNew = pCtx->pSliceThreading;
  // UninitSliceThreading works on the pointer in the context, so the old set-up is placed there
  // just to be destroyed, and the new one follows. With iMultipleThreadIdc at 1 or less pNew is
  // null, and the encoder is left without slice threading.
  pCtx->pSliceThreading = pOld;
  UninitSliceThreading(pCtx);
  pCtx->pSliceThreading = pNew;
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
