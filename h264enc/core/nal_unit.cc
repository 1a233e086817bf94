/*
 * Gathers NAL units in a raw buffer and encapsulates them for an Annex B stream. BeginNal notes
 * the writer's byte position in the current list entry, the caller writes the payload bits, and
 * EndNal turns the new position into a size and advances the index, so the two calls must be
 * paired. EncodeNal then copies a finished entry's bytes out with start code, header and escapes.
 * AddPrefixNal and WriteFillerNal run that whole path into the frame bitstream, while
 * WriteSliceNals encapsulates units already closed in a slice's own container.
 */
#include "h264enc/core/nal_unit.h"

#include "h264enc/common/codec_def.h"

namespace h264enc {

namespace {

// The index advances in EndNalIn, not here, so a second begin without an end reuses the same
// entry. The offset is in whole bytes: a writer stopped at bit 13 would give offset 1 and pull the
// earlier unit's last bits into this payload, so the previous unit must end on a byte boundary.
int32_t BeginNalIn(NalUnitRecord* pList, int32_t iCapacity, int32_t iIndex, uint8_t* pRaw,
                   const BitWriter* pWriter, int32_t iNalUnitType, int32_t iNalRefIdc) {
  if (pList == nullptr || iIndex < 0 || iIndex >= iCapacity) return ENC_RETURN_UNEXPECTED;
  NalUnitRecord* pEntry = &pList[iIndex];
  const int32_t iStart = BitPosition(pWriter) / 8;
  pEntry->nalUnitType = iNalUnitType;
  pEntry->nalRefIdc = static_cast<uint8_t>(iNalRefIdc);
  pEntry->forbiddenZeroBit = 0;
  pEntry->pPayload = pRaw + iStart;
  pEntry->iStartOffset = iStart;
  pEntry->iPayloadSize = 0;
  return ENC_RETURN_SUCCESS;
}

void EndNalIn(NalUnitRecord* pList, int32_t iCapacity, int32_t* pIndex, const BitWriter* pWriter) {
  if (pList == nullptr || *pIndex < 0 || *pIndex >= iCapacity) return;
  NalUnitRecord* pEntry = &pList[*pIndex];
  pEntry->iPayloadSize = BitPosition(pWriter) / 8 - pEntry->iStartOffset;
  ++*pIndex;
}

bool HasHeaderExtension(int32_t iNalUnitType) {
  return iNalUnitType == NAL_UNIT_PREFIX || iNalUnitType == NAL_UNIT_CODED_SLICE_EXT;
}

}  // namespace

int32_t BeginNal(SKestEncoderOutput* pOut, int32_t iNalUnitType, int32_t iNalRefIdc) {
  return BeginNalIn(pOut->sNalList, pOut->iNalCapacity, pOut->iCurNalIndex, pOut->pBsBuffer,
                    &pOut->sBitWriter, iNalUnitType, iNalRefIdc);
}

int32_t BeginNal(SliceBs* pSliceBs, int32_t iNalUnitType, int32_t iNalRefIdc) {
  return BeginNalIn(pSliceBs->sNalList, kSliceBsNalCount, pSliceBs->iCurNalIndex,
                    pSliceBs->pBsBuffer, &pSliceBs->sBitWriter, iNalUnitType, iNalRefIdc);
}

void EndNal(SKestEncoderOutput* pOut) {
  EndNalIn(pOut->sNalList, pOut->iNalCapacity, &pOut->iCurNalIndex, &pOut->sBitWriter);
}

void EndNal(SliceBs* pSliceBs) {
  EndNalIn(pSliceBs->sNalList, kSliceBsNalCount, &pSliceBs->iCurNalIndex, &pSliceBs->sBitWriter);
}

int32_t EncodeNal(const NalUnitRecord* pRecord, const NalHeaderExt* pHeaderExt, int32_t iCapacity,
                  uint8_t* pDst, int32_t* pOutLen) {
  if (pOutLen != nullptr) *pOutLen = 0;
  if (pRecord == nullptr || pDst == nullptr || pOutLen == nullptr) return ENC_RETURN_UNEXPECTED;
  const bool bExt = HasHeaderExtension(pRecord->nalUnitType);
  if (bExt && pHeaderExt == nullptr) return ENC_RETURN_UNEXPECTED;
  // Start code 4, header 1, extension 3 when present. The sum is 64-bit, so a payload of INT32_MAX
  // gives 2147483652 and fails the capacity test below instead of wrapping negative.
  const int64_t iNeeded = 4 + (bExt ? 3 : 0) + static_cast<int64_t>(pRecord->iPayloadSize) + 1;
  if (iNeeded <= 0 || pRecord->iPayloadSize < 0) return ENC_RETURN_UNEXPECTED;
  if (pRecord->iPayloadSize > 0 && pRecord->pPayload == nullptr) return ENC_RETURN_UNEXPECTED;
  // Emulation prevention grows a payload by at most half its length.
  if (static_cast<int64_t>(iCapacity) < iNeeded + iNeeded / 2) return ENC_RETURN_MEMALLOCERR;

  uint8_t* p = pDst;
  *p++ = 0;
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = static_cast<uint8_t>((pRecord->nalRefIdc << 5) | (pRecord->nalUnitType & 0x1F));
  if (bExt) {
    *p++ = static_cast<uint8_t>(0x80 | ((pHeaderExt->bIdrFlag & 1) << 6));
    *p++ = static_cast<uint8_t>(0x80 | ((pHeaderExt->uiDependencyId & 0x07) << 4));
    *p++ = static_cast<uint8_t>(((pHeaderExt->uiTemporalId & 0x07) << 5) |
                                ((pHeaderExt->bDiscardableFlag & 1) << 3) | 0x07);
  }
  // The count can start at 0 because the byte before the payload is nonzero: the extension ends in
  // 0x07, and a header byte carries one of the nonzero unit types.
  int32_t iZeros = 0;
  for (int32_t i = 0; i < pRecord->iPayloadSize; ++i) {
    const uint8_t b = pRecord->pPayload[i];
    if (iZeros == 2 && b <= 0x03) {
      *p++ = 0x03;
      // The inserted byte breaks the run, and the current byte then starts a new count: six zeros
      // become 00 00 03 00 00 03 00 00.
      iZeros = 0;
    }
    *p++ = b;
    iZeros = b == 0 ? iZeros + 1 : 0;
  }
  *pOutLen = static_cast<int32_t>(p - pDst);
  return ENC_RETURN_SUCCESS;
}

// For a reference unit, two 0 bits, the stop bit and zero padding make the single byte 0x20.
void WritePrefixNalPayload(BitWriter* pWriter, int32_t iNalRefIdc) {
  if (iNalRefIdc <= 0) return;
  WriteOneBit(pWriter, 0);  // store_ref_base_pic_flag
  WriteOneBit(pWriter, 0);  // additional_prefix_nal_unit_extension_flag
  WriteTrailingBits(pWriter);
}

int32_t AddPrefixNal(SKestEncoderOutput* pOut, FrameBitstream* pFrameBs,
                     const NalHeaderExt& sHeaderExt, int32_t* pLayerNalLengths,
                     int32_t* pLayerNalIndex, int32_t /*iSliceNalUnitType*/, int32_t iNalRefIdc,
                     int32_t* pOutSize) {
  if (pOutSize != nullptr) *pOutSize = 0;
  if (pOut == nullptr || pFrameBs == nullptr || pLayerNalLengths == nullptr ||
      pLayerNalIndex == nullptr || pOutSize == nullptr) {
    return ENC_RETURN_UNEXPECTED;
  }
  const int32_t iRefIdc = iNalRefIdc > 0 ? iNalRefIdc : 0;
  int32_t iRet = BeginNal(pOut, NAL_UNIT_PREFIX, iRefIdc);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  WritePrefixNalPayload(&pOut->sBitWriter, iRefIdc);
  if (BitWriterOverflowed(&pOut->sBitWriter)) return ENC_RETURN_MEMOVERFLOWFOUND;
  EndNal(pOut);

  int32_t iLen = 0;
  // EndNal has already moved the index on, so the finished unit is one behind it.
  iRet = EncodeNal(&pOut->sNalList[pOut->iCurNalIndex - 1], &sHeaderExt,
                   pFrameBs->iFrameBsCapacity - pFrameBs->iFrameBsPos,
                   pFrameBs->pFrameBs + pFrameBs->iFrameBsPos, &iLen);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  pLayerNalLengths[*pLayerNalIndex] = iLen;
  pFrameBs->iFrameBsPos += iLen;
  *pOutSize += iLen;
  ++*pLayerNalIndex;
  return ENC_RETURN_SUCCESS;
}

int32_t WriteFillerNal(SKestEncoderOutput* pOut, FrameBitstream* pFrameBs, int32_t iByteCount,
                       int32_t* pIoSize) {
  if (pOut == nullptr || pFrameBs == nullptr || pIoSize == nullptr || iByteCount < 0) {
    return ENC_RETURN_UNEXPECTED;
  }
  BitWriter* pWriter = &pOut->sBitWriter;
  // The 0xFF bytes, the stop bit's byte and whatever is still pending must all fit.
  const int64_t iPending = (32 - pWriter->iFreeBits + 7) / 8;
  // The list is checked here as well, so a full one gives ENC_RETURN_MEMOVERFLOWFOUND rather than
  // BeginNal's ENC_RETURN_UNEXPECTED.
  if (pWriter->pEnd - pWriter->pCur < iPending + iByteCount + 1 ||
      pOut->iCurNalIndex >= pOut->iNalCapacity) {
    return ENC_RETURN_MEMOVERFLOWFOUND;
  }
  int32_t iRet = BeginNal(pOut, NAL_UNIT_FILLER_DATA, 0);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  for (int32_t i = 0; i < iByteCount; ++i) WriteBits(pWriter, 8, 0xFF);
  // On an aligned writer the stop bit and the flush add one byte, 0x80. Without the flush,
  // EndNal's division by 8 would drop the lone bit.
  WriteOneBit(pWriter, 1);
  FlushBits(pWriter);
  EndNal(pOut);

  int32_t iLen = 0;
  iRet = EncodeNal(&pOut->sNalList[pOut->iCurNalIndex - 1], nullptr,
                   pFrameBs->iFrameBsCapacity - pFrameBs->iFrameBsPos,
                   pFrameBs->pFrameBs + pFrameBs->iFrameBsPos, &iLen);
  if (iRet != ENC_RETURN_SUCCESS) return iRet;
  pFrameBs->iFrameBsPos += iLen;
  *pIoSize += iLen;
  return ENC_RETURN_SUCCESS;
}

int32_t WriteSliceNals(SliceBs* pSliceBs, const NalHeaderExt& sHeaderExt, int32_t iCapacity,
                       int32_t* pSliceSize) {
  if (pSliceBs == nullptr || pSliceSize == nullptr) return ENC_RETURN_UNEXPECTED;
  *pSliceSize = 0;
  const int32_t n = pSliceBs->iCurNalIndex;
  if (n < 0 || n > kSliceBsNalCount) return ENC_RETURN_UNEXPECTED;
  int32_t iTotal = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t iLen = 0;
    // Both kinds of unit get the same extension; EncodeNal uses it just for the types that carry
    // one.
    const int32_t iRet = EncodeNal(&pSliceBs->sNalList[i], &sHeaderExt, iCapacity - iTotal,
                                   pSliceBs->pBs + iTotal, &iLen);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
    pSliceBs->aiNalLen[i] = iLen;
    iTotal += iLen;
  }
  // Set after the loop, so a failed slice leaves iBsPos unchanged and *pSliceSize at 0, though an
  // earlier unit's bytes and length may already be written. An empty list succeeds with a total of
  // 0.
  pSliceBs->iBsPos = iTotal;
  *pSliceSize = iTotal;
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
