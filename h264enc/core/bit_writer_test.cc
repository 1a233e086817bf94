/*
 * Checks the bit writer against a second model that keeps the expected bits as a string of '0' and
 * '1', so the two share no shifts, cache or length table. Fixed tables pin the code lengths where
 * they change, and random sequences run writer and model side by side. The remaining tests drive
 * the cache and the end of the buffer by hand. Stored bytes are compared only after a flush,
 * because bits still in the cache have not reached the buffer.
 */
#include "h264enc/core/bit_writer.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

using h264enc::BitWriter;

namespace {

// An independent model: the bits as text, and Exp-Golomb written the textbook way.
std::string Bits(uint64_t uiValue, int iCount) {
  // Bits above iCount are ignored, so callers may pass an unmasked value.
  std::string s;
  for (int i = iCount - 1; i >= 0; --i) s += ((uiValue >> i) & 1) ? '1' : '0';
  return s;
}

std::string UeBits(uint64_t v) {
  // 64 bits wide so that UINT32_MAX + 1 does not wrap: t is then 2^32, iLen 32 and the code 65
  // bits. For v = 3, t = 4 and iLen = 2, giving "00" + "100".
  const uint64_t t = v + 1;
  int iLen = 0;
  while ((t >> iLen) > 1) ++iLen;
  return std::string(iLen, '0') + Bits(t, iLen + 1);
}

// Positive values take the odd code numbers, the others the even ones. The 64-bit argument lets
// INT32_MIN become 2^32 without overflow.
std::string SeBits(int64_t v) { return UeBits(v > 0 ? 2 * v - 1 : -2 * v); }

std::string BytesToBits(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += Bits(p[i], 8);
  return s;
}

// The bytes a flushed writer holds, as bits.
std::string Written(const BitWriter& w) {
  return BytesToBits(w.pStart, static_cast<size_t>(w.pCur - w.pStart));
}

}  // namespace

TEST(BitWriterTest, ExpGolombLengths) {
  // Lengths step where v + 1 reaches a power of two: 254 gives 255 and 15 bits, 255 gives 256 and
  // 17. The pair 255 and 256 also straddles the end of the writer's length table.
  const struct {
    uint32_t v;
    int iUe;
  } kUe[] = {{0, 1}, {1, 3}, {2, 3}, {3, 5}, {6, 5}, {7, 7}, {254, 15}, {255, 17},
             {256, 17}, {65534, 31}, {65535, 33}, {UINT32_MAX - 1, 63}, {UINT32_MAX, 65}};
  for (const auto& c : kUe) {
    EXPECT_EQ(h264enc::UeLength(c.v), c.iUe) << c.v;
    EXPECT_EQ(static_cast<size_t>(h264enc::UeLength(c.v)), UeBits(c.v).size()) << c.v;
  }
  const struct {
    int32_t v;
    int iSe;
  } kSe[] = {{0, 1}, {1, 3}, {-1, 3}, {2, 5}, {-2, 5}, {127, 15}, {-128, 17},
             {INT32_MAX, 63}, {INT32_MIN, 65}};
  for (const auto& c : kSe) {
    EXPECT_EQ(h264enc::SeLength(c.v), c.iSe) << c.v;
    EXPECT_EQ(static_cast<size_t>(h264enc::SeLength(c.v)), SeBits(c.v).size()) << c.v;
  }
  EXPECT_EQ(h264enc::SeLength(1), h264enc::UeLength(1));
  EXPECT_EQ(h264enc::SeLength(-1), h264enc::UeLength(2));
}

// Random runs of every operation against the text model, over every cache fill state.
TEST(BitWriterTest, MatchesTheBitModelForRandomSequences) {
  std::mt19937 sRandom(1234);
  for (int iRun = 0; iRun < 200; ++iRun) {
    // Ample room: 60 operations of at most 65 bits need under 500 bytes, so no run overflows.
    std::vector<uint8_t> aBuffer(4096);
    BitWriter w;
    h264enc::InitBitWriter(&w, aBuffer.data(), static_cast<int32_t>(aBuffer.size()));
    std::string sModel;
    for (int iOp = 0; iOp < 60; ++iOp) {
      switch (sRandom() % 5) {
        case 0: {
          const int n = 1 + static_cast<int>(sRandom() % 32);
          const uint32_t v = static_cast<uint32_t>(sRandom());
          // The full width is handled apart because shifting a 32-bit value by 32 is undefined.
          h264enc::WriteBits(&w, n, n == 32 ? v : v & ((1u << n) - 1));
          sModel += Bits(v, n);
          break;
        }
        case 1: {
          // About a quarter of the values span the full range for long codes; the rest stay below
          // 300, on both sides of the 256-entry table.
          const uint32_t v = sRandom() % 4 == 0 ? static_cast<uint32_t>(sRandom()) : sRandom() % 300;
          h264enc::WriteUe(&w, v);
          sModel += UeBits(v);
          break;
        }
        case 2: {
          const int32_t v = static_cast<int32_t>(sRandom() % 601) - 300;
          h264enc::WriteSe(&w, v);
          sModel += SeBits(v);
          break;
        }
        case 3: {
          const uint32_t b = sRandom() & 1;
          h264enc::WriteOneBit(&w, b);
          sModel += b ? '1' : '0';
          break;
        }
        default:
          h264enc::FlushBits(&w);
          // The outer % 8 keeps an aligned model unchanged: 13 bits gain 3 zeros, 16 gain none.
          sModel.append((8 - sModel.size() % 8) % 8, '0');
          break;
      }
      // Checked after every operation, pending cache bits included, so a wrong length fails at the
      // step that caused it.
      ASSERT_EQ(h264enc::BitPosition(&w), static_cast<int32_t>(sModel.size()));
    }
    h264enc::WriteTrailingBits(&w);
    sModel += '1';
    sModel.append((8 - sModel.size() % 8) % 8, '0');
    ASSERT_FALSE(h264enc::BitWriterOverflowed(&w));
    ASSERT_EQ(Written(w), sModel) << "run " << iRun;
  }
}

TEST(BitWriterTest, FullCacheAndFlushBoundaries) {
  uint8_t aBuffer[16] = {};
  BitWriter w;
  h264enc::InitBitWriter(&w, aBuffer, sizeof(aBuffer));
  // 32 bits into an empty cache: stored at once, the cache empty again.
  h264enc::WriteBits(&w, 32, 0xDEADBEEF);
  EXPECT_EQ(w.iFreeBits, 32);
  EXPECT_EQ(w.pCur - w.pStart, 4);
  h264enc::FlushBits(&w);
  EXPECT_EQ(w.pCur - w.pStart, 4);  // nothing pending: a flush advances 0 bytes
  // Exactly the free bits: 31 bits, then 32 more with one bit free.
  h264enc::WriteBits(&w, 31, 0x7FFFFFFF);
  EXPECT_EQ(w.iFreeBits, 1);
  // The top bit completes the word 0xFFFFFFFF; the other 31 bits stay pending, and the flush
  // shifts them left by one into 0x00000002.
  h264enc::WriteBits(&w, 32, 0x80000001);
  EXPECT_EQ(w.iFreeBits, 1);
  EXPECT_EQ(w.pCur - w.pStart, 8);
  h264enc::FlushBits(&w);
  const uint8_t kExpected[] = {0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02};
  ASSERT_EQ(w.pCur - w.pStart, 12);
  EXPECT_EQ(BytesToBits(aBuffer, 12), BytesToBits(kExpected, 12));

  for (int iPending = 1; iPending <= 7; ++iPending) {
    uint8_t aOne[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // The writer is told of one byte only; the bytes behind it reveal a flush that stores too
    // much.
    h264enc::InitBitWriter(&w, aOne, 1);
    h264enc::WriteBits(&w, iPending, (1u << iPending) - 1);
    h264enc::FlushBits(&w);
    EXPECT_FALSE(h264enc::BitWriterOverflowed(&w)) << iPending;
    EXPECT_EQ(w.pCur - w.pStart, 1) << iPending;
    EXPECT_EQ(aOne[0], static_cast<uint8_t>(0xFF << (8 - iPending))) << iPending;
    EXPECT_EQ(aOne[1], 0xAA);  // a flush stores only the bytes that hold bits
  }

  uint8_t aTrailing[1];
  h264enc::InitBitWriter(&w, aTrailing, 1);
  h264enc::WriteTrailingBits(&w);
  EXPECT_EQ(aTrailing[0], 0x80);
}

// A write that does not fit is refused: nothing lands outside the buffer, and the writer says so.
TEST(BitWriterTest, RefusesWritesPastTheEnd) {
  for (int iSize = 0; iSize <= 9; ++iSize) {
    std::vector<uint8_t> aGuarded(iSize + 8, 0x5A);
    BitWriter w;
    h264enc::InitBitWriter(&w, aGuarded.data(), iSize);
    // Ten bytes exceed every size tried. Sizes up to 7 fail when a full word is stored; 8 and 9
    // take two words, and the flush then refuses the last two bytes.
    for (int i = 0; i < 10; ++i) h264enc::WriteBits(&w, 8, 0xFF);
    h264enc::FlushBits(&w);
    EXPECT_TRUE(h264enc::BitWriterOverflowed(&w)) << iSize;
    EXPECT_LE(w.pCur - w.pStart, iSize);
    for (size_t i = iSize; i < aGuarded.size(); ++i) {
      ASSERT_EQ(aGuarded[i], 0x5A) << "size " << iSize << " byte " << i;
    }
  }
  // The last byte of a buffer can be used without slack behind it.
  uint8_t aFive[5];
  BitWriter w;
  h264enc::InitBitWriter(&w, aFive, 5);
  h264enc::WriteBits(&w, 32, 0x01020304);
  // 0101010 followed by the stop bit makes 01010101, which is 0x55 and exactly fills the fifth
  // byte.
  h264enc::WriteBits(&w, 7, 0x2A);
  h264enc::WriteTrailingBits(&w);
  EXPECT_FALSE(h264enc::BitWriterOverflowed(&w));
  EXPECT_EQ(aFive[4], 0x55);
}
