// Most-significant-bit-first reader over bytes it does not own, with Exp-Golomb codes. Every
// operation answers false without moving when it cannot be done in full.
#pragma once

#include <stddef.h>
#include <stdint.h>

class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);

  bool PeekBits(uint32_t* out, size_t bit_count);
  bool ReadBits(uint32_t* out, size_t bit_count);
  bool ReadUInt8(uint8_t* out);
  bool ConsumeBits(size_t bit_count);
  bool ConsumeBytes(size_t byte_count);
  bool Seek(size_t byte_offset, size_t bit_offset);
  bool ReadExponentialGolomb(uint32_t* out);
  // The code's length in bits too (2 x leading zeros + 1).
  bool ReadExponentialGolombAndGetBitsNum(uint32_t* out, uint32_t* bits);
  bool ReadSignedExponentialGolomb(int32_t* out);

  uint64_t RemainingBitCount() const;
  void GetCurrentOffset(size_t* byte_offset, size_t* bit_offset) const {
    *byte_offset = byte_offset_;
    *bit_offset = bit_offset_;
  }

 private:
  const uint8_t* bytes_;
  size_t byte_count_;
  size_t byte_offset_ = 0;
  size_t bit_offset_ = 0;
};
