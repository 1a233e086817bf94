/*
 * Reads unsigned bit fields and Exp-Golomb codes from a borrowed byte array, most significant bit
 * first. The position is a byte offset plus a bit offset of 0 to 7, and the count of remaining
 * bits is derived from the two. Reads peek first and then consume, so a read past the end fails
 * before the position moves.
 */
#include "encoder/bitstream/bitbuffer.h"

#include "base/rtc/rtc_log.h"

// A null pointer counts as zero bytes, so a read of one bit or more fails before the pointer is
// used.
BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count) : bytes_(bytes), byte_count_(bytes ? byte_count : 0) {}

uint64_t BitBuffer::RemainingBitCount() const {
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::PeekBits(uint32_t* out, size_t bit_count) {
  if (!out || bit_count > 32 || bit_count > RemainingBitCount()) return false;
  uint64_t value = 0;
  size_t byte = byte_offset_;
  size_t bit = bit_offset_;
  for (size_t i = 0; i < bit_count; ++i) {
    value = (value << 1) | ((bytes_[byte] >> (7 - bit)) & 1);
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

bool BitBuffer::ReadBits(uint32_t* out, size_t bit_count) {
  return PeekBits(out, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ReadUInt8(uint8_t* out) {
  uint32_t v = 0;
  if (!out || !ReadBits(&v, 8)) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

bool BitBuffer::ConsumeBits(size_t bit_count) {
  if (bit_count > RemainingBitCount()) return false;
  // From bit offset 5, consuming 6 bits gives 11: one byte further, bit offset 3.
  size_t total = bit_offset_ + bit_count;
  byte_offset_ += total / 8;
  bit_offset_ = total % 8;
  return true;
}

bool BitBuffer::ConsumeBytes(size_t byte_count) {
  if (byte_count > RemainingBitCount() / 8) return false;
  return ConsumeBits(byte_count * 8);
}

bool BitBuffer::Seek(size_t byte_offset, size_t bit_offset) {
  // The end of the data is a valid position only at bit 0; a bit offset there would make
  // RemainingBitCount wrap.
  if (bit_offset > 7 || byte_offset > byte_count_ || (byte_offset == byte_count_ && bit_offset > 0)) return false;
  byte_offset_ = byte_offset;
  bit_offset_ = bit_offset;
  return true;
}

bool BitBuffer::ReadExponentialGolombAndGetBitsNum(uint32_t* out, uint32_t* bits) {
  if (!out) return false;
  const size_t original_byte_offset = byte_offset_;
  const size_t original_bit_offset = bit_offset_;
  size_t zeros = 0;
  uint32_t bit = 0;
  while (PeekBits(&bit, 1) && bit == 0 && zeros <= 32) {
    ConsumeBits(1);
    ++zeros;
  }
  uint32_t value = 0;
  // The 1 that ends the zeros is read as the top bit of the value: 00101 has two zeros, then 101
  // is 5, giving 4. Codes with 32 or more leading zeros are refused.
  if (zeros + 1 > 32 || !ReadBits(&value, zeros + 1)) {
    RTC_CHECK(Seek(original_byte_offset, original_bit_offset));
    return false;
  }
  *out = value - 1;
  if (bits) *bits = static_cast<uint32_t>(2 * zeros + 1);
  return true;
}

bool BitBuffer::ReadExponentialGolomb(uint32_t* out) { return ReadExponentialGolombAndGetBitsNum(out, nullptr); }

bool BitBuffer::ReadSignedExponentialGolomb(int32_t* out) {
  uint32_t k = 0;
  if (!out || !ReadExponentialGolomb(&k)) return false;
  // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
  if (k & 1) {
    *out = static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
  } else {
    *out = -static_cast<int32_t>(k / 2);
  }
  return true;
}
