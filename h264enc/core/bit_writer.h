// Big-endian bit writer behind every syntax element the encoder emits. Bits gather in a 32-bit
// cache that is stored one word at a time. A write that would pass the end of the buffer is
// refused: the writer stops writing and reports the overflow from then on.
#pragma once

#include <stdint.h>

namespace h264enc {

struct BitWriter {
  uint8_t* pStart;
  uint8_t* pEnd;
  uint8_t* pCur;
  uint32_t uiCache;
  int32_t iFreeBits;  // 1..32; 32 is an empty cache
  bool bOverflow;     // a write did not fit; nothing has been written since
};

void InitBitWriter(BitWriter* pWriter, uint8_t* pBuffer, int32_t iSize);

// Appends the iCount low bits of uiValue (1..32), most significant first.
void WriteBits(BitWriter* pWriter, int32_t iCount, uint32_t uiValue);
void WriteOneBit(BitWriter* pWriter, uint32_t uiBit);
void WriteUe(BitWriter* pWriter, uint32_t uiValue);
void WriteSe(BitWriter* pWriter, int32_t iValue);
// Stores the pending bits and moves to the next byte boundary, padding with zeros.
void FlushBits(BitWriter* pWriter);
// rbsp_stop_one_bit, then zeros up to the byte boundary.
void WriteTrailingBits(BitWriter* pWriter);

// Bits that WriteUe and WriteSe would write.
int32_t UeLength(uint32_t uiValue);
int32_t SeLength(int32_t iValue);

// (pCur - pStart) * 8 + bits pending in the cache.
int32_t BitPosition(const BitWriter* pWriter);
inline bool BitWriterOverflowed(const BitWriter* pWriter) { return pWriter->bOverflow; }

}  // namespace h264enc
