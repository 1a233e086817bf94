/*
 * Exercises the ring through its functions and also looks straight at read_pos, wrap and data, so
 * the tests pin the layout as well as the results. The fixture gives each of its tests a fresh
 * ring of 20 int32_t elements and frees it afterwards, so counts below are elements, not bytes.
 * The bad-input test stands outside the fixture and builds its own small ring.
 */
#include "audio/dsp/audio_ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // If this fails, the test body is skipped but TearDown still runs, and freeing a null ring
    // adds a second failure.
    ASSERT_EQ(AudioRingBuffer_Create(&ring_, 20, sizeof(int32_t)), 0);
    ASSERT_EQ(AudioRingBuffer_Init(ring_), 0);
  }
  void TearDown() override { EXPECT_EQ(AudioRingBuffer_Free(ring_), 0); }

  std::vector<int32_t> Seq(int from, int n) {
    std::vector<int32_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
  }

  AudioRingBuffer* ring_ = nullptr;
};

TEST_F(RingTest, WriteStopsAtCapacityAndReadsBackInOrder) {
  auto data = Seq(100, 30);
  // 30 offered to 20 slots: 100 to 119 go in, the rest are left out. Every slot is usable because
  // wrap tells full from empty when both positions are equal.
  EXPECT_EQ(AudioRingBuffer_Write(ring_, data.data(), 30), 20u);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring_), 20u);
  EXPECT_EQ(AudioRingBuffer_AvailableWrite(ring_), 0u);
  EXPECT_EQ(AudioRingBuffer_Write(ring_, data.data(), 1), 0u);

  int32_t copy[20];
  void* out = nullptr;
  EXPECT_EQ(AudioRingBuffer_Read(ring_, &out, copy, 25), 20u);
  EXPECT_EQ(out, static_cast<void*>(ring_->data));  // contiguous: no copy
  const auto* got = static_cast<const int32_t*>(out);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], 100 + i);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring_), 0u);
}

TEST_F(RingTest, ReadAcrossTheEndGoesThroughTheCopyBuffer) {
  auto first = Seq(0, 18);
  ASSERT_EQ(AudioRingBuffer_Write(ring_, first.data(), 18), 18u);
  // Consumes the 18 without copying them. Both positions are now 18, so the next 4 elements land
  // in slots 18, 19, 0 and 1.
  ASSERT_EQ(AudioRingBuffer_MoveReadPtr(ring_, 18), 18);
  EXPECT_EQ(ring_->read_pos, 18u);
  auto second = Seq(50, 4);
  ASSERT_EQ(AudioRingBuffer_Write(ring_, second.data(), 4), 4u);
  EXPECT_EQ(ring_->wrap, 1);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring_), 4u);

  int32_t copy[4] = {};
  void* out = nullptr;
  EXPECT_EQ(AudioRingBuffer_Read(ring_, &out, copy, 4), 4u);
  EXPECT_EQ(out, static_cast<void*>(copy));
  EXPECT_EQ(std::vector<int32_t>(copy, copy + 4), second);
  // 18 + 4 is 22, less one lap of 20; the reader has joined the writer's lap again.
  EXPECT_EQ(ring_->read_pos, 2u);
  EXPECT_EQ(ring_->wrap, 0);
}

TEST_F(RingTest, MoveReadPtrClampsBothWays) {
  auto data = Seq(0, 15);
  ASSERT_EQ(AudioRingBuffer_Write(ring_, data.data(), 15), 15u);
  ASSERT_EQ(AudioRingBuffer_MoveReadPtr(ring_, 10), 10);  // 5 left to read, 15 free
  // Back by 3 re-exposes the last 3 read.
  EXPECT_EQ(AudioRingBuffer_MoveReadPtr(ring_, -3), -3);
  EXPECT_EQ(ring_->read_pos, 7u);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring_), 8u);
  // Forward beyond what is readable stops at the write position.
  EXPECT_EQ(AudioRingBuffer_MoveReadPtr(ring_, 100), 8);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring_), 0u);
  // Back beyond what is free stops a full lap behind, wrapping below 0.
  EXPECT_EQ(AudioRingBuffer_MoveReadPtr(ring_, -100), -20);
  // The ring was empty at 15 with all 20 slots free, so -100 is cut to -20. 15 - 20 is -5, plus 20
  // gives 15 again: the same index, and only wrap shows that the ring is now full.
  EXPECT_EQ(ring_->read_pos, 15u);
  EXPECT_EQ(ring_->wrap, 1);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring_), 20u);
}

TEST_F(RingTest, WriteAtOverwritesInPlaceWrapping) {
  auto data = Seq(0, 20);
  ASSERT_EQ(AudioRingBuffer_Write(ring_, data.data(), 20), 20u);
  auto patch = Seq(900, 4);
  EXPECT_EQ(AudioRingBuffer_WriteAt(ring_, 18, 4, patch.data()), 4u);
  const auto* words = reinterpret_cast<const int32_t*>(ring_->data);
  EXPECT_EQ(words[18], 900);
  EXPECT_EQ(words[19], 901);
  EXPECT_EQ(words[0], 902);
  EXPECT_EQ(words[1], 903);
  EXPECT_EQ(words[2], 2);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring_), 20u);
  EXPECT_EQ(ring_->read_pos, 0u);
  // The last valid start is 19; 20 is refused rather than wrapped to 0.
  EXPECT_EQ(AudioRingBuffer_WriteAt(ring_, 20, 1, patch.data()), 0u);
}

TEST(RingBadInputTest, MissingArgumentsGiveTheirCodes) {
  EXPECT_EQ(AudioRingBuffer_Create(nullptr, 20, 2), -1);
  // A junk non-null value, never dereferenced, shows that a failed Create sets the handle to
  // nullptr.
  AudioRingBuffer* ring = reinterpret_cast<AudioRingBuffer*>(1);
  EXPECT_EQ(AudioRingBuffer_Create(&ring, 0, 2), -1);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(AudioRingBuffer_Init(nullptr), -1);
  EXPECT_EQ(AudioRingBuffer_Free(nullptr), -1);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(nullptr), 0u);
  EXPECT_EQ(AudioRingBuffer_Write(nullptr, "x", 1), 0u);
  ASSERT_EQ(AudioRingBuffer_Create(&ring, 4, 1), 0);
  ASSERT_EQ(AudioRingBuffer_Init(ring), 0);
  void* out = nullptr;
  char copy[4];
  EXPECT_EQ(AudioRingBuffer_Write(ring, nullptr, 1), 0u);
  EXPECT_EQ(AudioRingBuffer_Write(ring, "ab", 2), 2u);
  // Refused reads must not consume anything: both elements are still there afterwards.
  EXPECT_EQ(AudioRingBuffer_Read(ring, nullptr, copy, 2), 0u);
  EXPECT_EQ(AudioRingBuffer_Read(ring, &out, nullptr, 2), 0u);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(ring), 2u);
  AudioRingBuffer_Free(ring);
}

}  // namespace
