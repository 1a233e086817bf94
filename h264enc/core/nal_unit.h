// NAL units: the list of units a container's raw buffer holds, their Annex B encapsulation
// (start code, header, extension, emulation prevention) and the two payloads that belong to no
// other syntax: the prefix unit (type 14) and filler data (type 12).
#pragma once

#include <stdint.h>

#include "h264enc/core/bit_writer.h"

namespace h264enc {

enum ENalUnitType : int32_t {
  NAL_UNIT_CODED_SLICE = 1,
  NAL_UNIT_CODED_SLICE_IDR = 5,
  NAL_UNIT_SEI = 6,
  NAL_UNIT_SPS = 7,
  NAL_UNIT_PPS = 8,
  NAL_UNIT_FILLER_DATA = 12,
  NAL_UNIT_PREFIX = 14,
  NAL_UNIT_SUBSET_SPS = 15,
  NAL_UNIT_CODED_SLICE_EXT = 20,
};

struct NalUnitRecord {
  uint8_t* pPayload;     // first RBSP byte, inside the container's raw buffer
  int32_t iPayloadSize;  // set when the unit is closed
  uint8_t forbiddenZeroBit;
  uint8_t nalRefIdc;
  int32_t nalUnitType;
  int32_t iStartOffset;  // of the payload from the start of the raw buffer
};

// The 3-byte header extension of prefix and coded-slice-extension units.
struct NalHeaderExt {
  uint8_t bIdrFlag;
  uint8_t uiDependencyId;
  uint8_t uiTemporalId;
  uint8_t bDiscardableFlag;
};

// The frame-level raw container.
struct SKestEncoderOutput {
  uint8_t* pBsBuffer;
  uint32_t uiBufferSize;
  BitWriter sBitWriter;
  NalUnitRecord* sNalList;
  int32_t* pNalLen;
  int32_t iNalCapacity;
  int32_t iCurNalIndex;
  int32_t iLayerIndex;
};

constexpr int32_t kSliceBsNalCount = 2;

// One slice's own container, for slices coded on worker threads: the prefix unit (if any) and
// the slice unit.
struct SliceBs {
  uint8_t* pBs;  // where the slice's encapsulated units go
  int32_t iBsPos;
  uint8_t* pBsBuffer;
  uint32_t uiBufferSize;
  BitWriter sBitWriter;
  NalUnitRecord sNalList[kSliceBsNalCount];
  int32_t aiNalLen[kSliceBsNalCount];
  int32_t iCurNalIndex;
};

// Where encapsulated units of a picture go, and how far it is written.
struct FrameBitstream {
  uint8_t* pFrameBs;
  int32_t iFrameBsCapacity;
  int32_t iFrameBsPos;
};

// Opens the container's next list entry at the writer's (byte-aligned) position; 4 when the list
// is full, so a unit is never lost silently.
int32_t BeginNal(SKestEncoderOutput* pOut, int32_t iNalUnitType, int32_t iNalRefIdc);
int32_t BeginNal(SliceBs* pSliceBs, int32_t iNalUnitType, int32_t iNalRefIdc);
// Closes the open entry (its payload ends at the writer's position) and moves to the next one.
void EndNal(SKestEncoderOutput* pOut);
void EndNal(SliceBs* pSliceBs);

// Writes one Annex B unit into pDst: 0, 1 when iCapacity is below needed + needed / 2 (nothing
// written), 4 for an impossible length or a missing header extension. *pOutLen gets the bytes
// written.
int32_t EncodeNal(const NalUnitRecord* pRecord, const NalHeaderExt* pHeaderExt, int32_t iCapacity,
                  uint8_t* pDst, int32_t* pOutLen);

// The body of a prefix unit: nothing for a non-reference unit.
void WritePrefixNalPayload(BitWriter* pWriter, int32_t iNalRefIdc);

// One complete prefix unit into the frame bitstream, before a layer's first slice unit. Its
// length goes to pLayerNalLengths[*pLayerNalIndex]; the index, the running position and
// *pOutSize grow. The slice's type is passed along and does not change the payload.
int32_t AddPrefixNal(SKestEncoderOutput* pOut, FrameBitstream* pFrameBs,
                     const NalHeaderExt& sHeaderExt, int32_t* pLayerNalLengths,
                     int32_t* pLayerNalIndex, int32_t iSliceNalUnitType, int32_t iNalRefIdc,
                     int32_t* pOutSize);

// One filler-data unit of iByteCount 0xFF bytes into the frame bitstream; 32 when the raw buffer
// or the list has no room (nothing written), 4 for a negative count, else EncodeNal's result.
// *pIoSize grows by the encapsulated length.
int32_t WriteFillerNal(SKestEncoderOutput* pOut, FrameBitstream* pFrameBs, int32_t iByteCount,
                       int32_t* pIoSize);

}  // namespace h264enc

namespace h264enc {

// Encapsulates the slice's units (at most kSliceBsNalCount) into pSliceBs->pBs, which holds
// iCapacity bytes; each unit gets the room still left. Their lengths go to aiNalLen, the total to
// iBsPos and *pSliceSize. 4 when the list holds more units than it has room for (a slice would be
// lost), else EncodeNal's result.
int32_t WriteSliceNals(SliceBs* pSliceBs, const NalHeaderExt& sHeaderExt, int32_t iCapacity,
                       int32_t* pSliceSize);

}  // namespace h264enc
