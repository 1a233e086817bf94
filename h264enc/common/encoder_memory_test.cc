/*
 * Checks the allocator through its public calls: alignment, the byte total, separation of
 * neighbouring blocks, refused sizes and the injected failure. The expected totals use the cost of
 * a block, its size plus the alignment plus 11, which is alignment - 1 for rounding and 12 header
 * bytes with 8-byte pointers. The tests end by freeing their blocks and expecting a total of 0.
 */
#include "h264enc/common/encoder_memory.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

using h264enc::EncoderMemory;

namespace {

bool Aligned(const void* p, uint32_t uiAlignment) {
  return reinterpret_cast<uintptr_t>(p) % uiAlignment == 0;
}

}  // namespace

TEST(EncoderMemoryTest, AlignmentIsAPowerOfTwoMultipleOf16) {
  // 48 is a multiple of 16 but no power of two, and 8 is a power of two below 16, so both fall
  // back to 16.
  const struct {
    uint32_t uiAsked;
    uint32_t uiKept;
  } kCases[] = {{0, 16}, {8, 16}, {20, 16}, {16, 16}, {32, 32}, {64, 64}, {48, 16}};
  for (const auto& c : kCases) {
    EncoderMemory sMemory(c.uiAsked);
    EXPECT_EQ(sMemory.Alignment(), c.uiKept) << c.uiAsked;
    void* p = sMemory.Alloc(5, "test");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Aligned(p, c.uiKept)) << c.uiAsked;
    EXPECT_EQ(sMemory.GetUsage(), 5u + c.uiKept + 11u);
    sMemory.Free(p, "test");
    EXPECT_EQ(sMemory.GetUsage(), 0u);
  }
}

TEST(EncoderMemoryTest, ZeroByteBlockCountsItsHeaderAndRounding) {
  EncoderMemory sMemory(16);
  void* p = sMemory.Alloc(0, "empty");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Aligned(p, 16));
  EXPECT_EQ(sMemory.GetUsage(), 27u);
  sMemory.Free(nullptr, "null");
  EXPECT_EQ(sMemory.GetUsage(), 27u);
  sMemory.Free(p, "empty");
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

// Blocks filled to their last byte keep each other's contents and headers; any order of frees
// brings the total back to 0.
TEST(EncoderMemoryTest, FullBlocksStayApartAndTheTotalReturnsToZero) {
  EncoderMemory sMemory(32);
  std::mt19937 sRandom(7);
  struct Block {
    uint8_t* p;
    int32_t iSize;
    uint8_t uiFill;
  };
  std::vector<Block> asBlocks;
  uint64_t uiExpected = 0;
  for (int i = 0; i < 200; ++i) {
    const int32_t iSize = static_cast<int32_t>(sRandom() % 3000);
    uint8_t* p = static_cast<uint8_t*>(
        i % 2 ? sMemory.AllocZeroed(iSize, "zeroed") : sMemory.Alloc(iSize, "plain"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Aligned(p, 32));
    if (i % 2) {
      for (int32_t b = 0; b < iSize; ++b) ASSERT_EQ(p[b], 0);
    }
    // With 200 blocks the fill stays below 256, so each block has its own value and a byte written
    // by a neighbour shows up.
    const uint8_t uiFill = static_cast<uint8_t>(i);
    memset(p, uiFill, static_cast<size_t>(iSize));
    asBlocks.push_back({p, iSize, uiFill});
    uiExpected += static_cast<uint64_t>(iSize) + 32 + 11;
  }
  EXPECT_EQ(sMemory.GetUsage(), uiExpected);
  std::shuffle(asBlocks.begin(), asBlocks.end(), sRandom);
  for (const Block& b : asBlocks) {
    for (int32_t i = 0; i < b.iSize; ++i) ASSERT_EQ(b.p[i], b.uiFill);
    sMemory.Free(b.p, "block");
  }
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

TEST(EncoderMemoryTest, RefusesSizesTheHeaderCannotHold) {
  EncoderMemory sMemory(16);
  void* pKeep = sMemory.Alloc(100, "keep");
  const uint64_t uiBefore = sMemory.GetUsage();
  // At alignment 16 a block costs 27 bytes more than its size, so INT32_MAX - 26 is the smallest
  // size whose area passes INT32_MAX, by one.
  for (int32_t iSize : {-1, INT32_MIN, INT32_MAX, INT32_MAX - 26}) {
    EXPECT_EQ(sMemory.Alloc(iSize, "bad"), nullptr) << iSize;
    EXPECT_EQ(sMemory.AllocZeroed(iSize, "bad"), nullptr) << iSize;
    EXPECT_EQ(sMemory.GetUsage(), uiBefore) << iSize;
  }
  sMemory.Free(pKeep, "keep");
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

TEST(EncoderMemoryTest, FailureCountdownFailsExactlyTheNthAllocation) {
  EncoderMemory sMemory(16);
  h264enc::SetAllocationFailureCountdown(3);
  void* p1 = sMemory.Alloc(10, "1");
  void* p2 = sMemory.AllocZeroed(10, "2");
  void* p3 = sMemory.Alloc(10, "3");
  void* p4 = sMemory.Alloc(10, "4");
  EXPECT_NE(p1, nullptr);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(p3, nullptr);
  EXPECT_NE(p4, nullptr);
  // Only the three blocks that were handed out count, 111 bytes; the failed call adds nothing.
  EXPECT_EQ(sMemory.GetUsage(), 3u * (10 + 27));
  for (void* p : {p1, p2, p4}) sMemory.Free(p, "x");
  EXPECT_EQ(sMemory.GetUsage(), 0u);
  // The countdown belongs to the thread, not to sMemory, so it is cleared for the tests that
  // follow.
  h264enc::SetAllocationFailureCountdown(0);
}
