// Temporal-zero promotion: a P picture of a higher temporal layer that came out far larger than
// its target (a scene change inside the group) becomes a base-layer reference after coding, so
// the pictures after it predict from it. Single-slice layers on the caller's thread only.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/nal_unit.h"

namespace h264enc {

// Inserts the 0 bit of adaptive_ref_pic_marking_mode_flag at bit iAt of an RBSP of *pBytes
// bytes with room for one more: for CABAC before the header's end iHeaderEnd (the alignment
// bits take it, or a 0xFF byte is inserted when there are none), for CAVLC with the whole slice
// data moved and the trailing bits rewritten. *pBytes grows by the byte inserted, if any.
void InsertMarkingBit(uint8_t* pRbsp, int32_t* pBytes, int32_t iAt, int32_t iHeaderEnd, bool bCabac);

// After the layer's only slice is closed (pNal, not yet encapsulated): promotes the picture when
// the option asks for it and the size rules hold, updating the context, the unit, *pExt, the
// layer's coding position and rate control; keeps the remembered target and size. Never with sample adaptive offset, whose slice already said whether offsets follow
// for the old temporal id.
// iHeaderBitsToRefMarking and iHeaderBits: the slice header's layout (bits from the start of its
// payload).
void TemporalZeroPromotion(EncoderContext* pCtx, NalUnitRecord* pNal, SKestEncoderOutput* pOut, NalHeaderExt* pExt,
                           int32_t iHeaderBitsToRefMarking, int32_t iHeaderBits);

}  // namespace h264enc
