#include "h264enc/core/bit_writer.h"

namespace h264enc {

namespace {

// Code lengths of ue(v) for v < 256: 2 * floor(log2(v + 1)) + 1.
struct UeLengthTable {
  uint8_t a[256];
  constexpr UeLengthTable() : a() {
    for (int v = 0; v < 256; ++v) {
      int iLog = 0;
      for (int t = v + 1; t > 1; t >>= 1) ++iLog;
      a[v] = static_cast<uint8_t>(2 * iLog + 1);
    }
  }
};
constexpr UeLengthTable kUeLength;

int32_t FloorLog2(uint64_t t) { return 63 - __builtin_clzll(t); }

// Every bit that enters the cache is accounted for here; a word that does not fit sets the
// overflow flag and nothing more is stored.
void StoreWord(BitWriter* pWriter, uint32_t uiWord) {
  if (pWriter->pEnd - pWriter->pCur < 4) {
    pWriter->bOverflow = true;
    return;
  }
  pWriter->pCur[0] = static_cast<uint8_t>(uiWord >> 24);
  pWriter->pCur[1] = static_cast<uint8_t>(uiWord >> 16);
  pWriter->pCur[2] = static_cast<uint8_t>(uiWord >> 8);
  pWriter->pCur[3] = static_cast<uint8_t>(uiWord);
  pWriter->pCur += 4;
}

uint32_t LowBits(uint32_t uiValue, int32_t iCount) {
  return iCount >= 32 ? uiValue : uiValue & ((1u << iCount) - 1u);
}

void WriteUe64(BitWriter* pWriter, uint64_t uiCodeNum) {
  const uint64_t t = uiCodeNum + 1;
  const int32_t iLeadingZeros = FloorLog2(t);
  if (iLeadingZeros > 0) {
    // Zeros first, in at most 32-bit pieces, then the iLeadingZeros + 1 bits of t.
    int32_t iZeros = iLeadingZeros;
    while (iZeros > 32) {
      WriteBits(pWriter, 32, 0);
      iZeros -= 32;
    }
    WriteBits(pWriter, iZeros, 0);
  }
  WriteBits(pWriter, iLeadingZeros + 1, static_cast<uint32_t>(t));
}

int32_t UeLength64(uint64_t uiCodeNum) {
  if (uiCodeNum < 256) return kUeLength.a[uiCodeNum];
  return 2 * FloorLog2(uiCodeNum + 1) + 1;
}

uint64_t SeCodeNum(int32_t iValue) {
  const int64_t v = iValue;
  return v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v);
}

}  // namespace

void InitBitWriter(BitWriter* pWriter, uint8_t* pBuffer, int32_t iSize) {
  pWriter->pStart = pBuffer;
  pWriter->pCur = pBuffer;
  pWriter->pEnd = pBuffer + (pBuffer != nullptr && iSize > 0 ? iSize : 0);
  pWriter->uiCache = 0;
  pWriter->iFreeBits = 32;
  pWriter->bOverflow = false;
}

void WriteBits(BitWriter* pWriter, int32_t iCount, uint32_t uiValue) {
  if (pWriter->bOverflow || iCount <= 0) return;
  if (iCount > 32) iCount = 32;
  uiValue = LowBits(uiValue, iCount);
  if (iCount < pWriter->iFreeBits) {
    pWriter->uiCache = (pWriter->uiCache << iCount) | uiValue;
    pWriter->iFreeBits -= iCount;
    return;
  }
  // The cache fills: store it, keep the r bits that did not fit. Shifts by 32 are special cases.
  const int32_t r = iCount - pWriter->iFreeBits;
  const uint32_t uiHigh = r >= 32 ? 0 : uiValue >> r;
  const uint32_t uiShifted = pWriter->iFreeBits >= 32 ? 0 : pWriter->uiCache << pWriter->iFreeBits;
  StoreWord(pWriter, uiShifted | uiHigh);
  if (pWriter->bOverflow) return;
  pWriter->uiCache = LowBits(uiValue, r);
  pWriter->iFreeBits = 32 - r;
}

void WriteOneBit(BitWriter* pWriter, uint32_t uiBit) { WriteBits(pWriter, 1, uiBit & 1u); }

void WriteUe(BitWriter* pWriter, uint32_t uiValue) { WriteUe64(pWriter, uiValue); }

void WriteSe(BitWriter* pWriter, int32_t iValue) { WriteUe64(pWriter, SeCodeNum(iValue)); }

void FlushBits(BitWriter* pWriter) {
  if (pWriter->bOverflow) return;
  const int32_t iBytes = 4 - pWriter->iFreeBits / 8;
  if (iBytes > 0) {
    // Only the bytes that hold written bits are stored, so a flush needs no slack behind them.
    if (pWriter->pEnd - pWriter->pCur < iBytes) {
      pWriter->bOverflow = true;
      return;
    }
    const uint32_t uiWord = pWriter->uiCache << pWriter->iFreeBits;  // iFreeBits < 32 here
    for (int32_t i = 0; i < iBytes; ++i) {
      pWriter->pCur[i] = static_cast<uint8_t>(uiWord >> (24 - 8 * i));
    }
    pWriter->pCur += iBytes;
  }
  pWriter->uiCache = 0;
  pWriter->iFreeBits = 32;
}

void WriteTrailingBits(BitWriter* pWriter) {
  WriteOneBit(pWriter, 1);
  FlushBits(pWriter);
}

int32_t UeLength(uint32_t uiValue) { return UeLength64(uiValue); }

int32_t SeLength(int32_t iValue) { return UeLength64(SeCodeNum(iValue)); }

int32_t BitPosition(const BitWriter* pWriter) {
  return static_cast<int32_t>(pWriter->pCur - pWriter->pStart) * 8 + 32 - pWriter->iFreeBits;
}

}  // namespace h264enc
