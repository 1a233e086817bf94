// The per-10-ms paths allocate nothing once set up.
#include <gtest/gtest.h>

#include <vector>

#include "audio/dsp/audio_fade.h"
#include "audio/dsp/audio_resampler.h"
#include "audio/dsp/audio_ring_buffer.h"
#include "tests/fixtures/audio/counting_malloc.h"

namespace {

TEST(AudioDspAllocationTest, ResamplingFadingAndRingTrafficAllocateNothing) {
  if (!audio_test::kCountingAllocations) GTEST_SKIP() << "the sanitizer owns the allocator";
  AudioResampler* down = AudioResampler_Init(kResample48To44);
  AudioResampler* up = AudioResampler_Init(kResample44To96);
  AudioFade* fade = AudioFade_Create();
  ASSERT_EQ(AudioFade_Init(fade, 44100, kAudioFadeSineIn, 0.5), 0);
  AudioRingBuffer* ring = nullptr;
  ASSERT_EQ(AudioRingBuffer_Create(&ring, 10240, sizeof(int16_t)), 0);
  AudioRingBuffer_Init(ring);
  // Sized up front so nothing grows inside the counted loop.
  std::vector<int16_t> in(480), mid(1024), out(1024), copy(441);
  for (int i = 0; i < 480; ++i) in[i] = static_cast<int16_t>((i * 977) % 30000 - 15000);
  // A first run of each size builds the tables; that is set-up.
  int n = 0;
  AudioResampler_Process(down, in.data(), mid.data(), 480, &n);
  AudioResampler_Process(up, mid.data(), out.data(), 441, &n);

  long allocations = 0;
  {
    audio_test::AllocationCounter counter;
    for (int block = 0; block < 200; ++block) {
      AudioResampler_Process(down, in.data(), mid.data(), 480, &n);
      AudioFade_Apply(fade, mid.data(), n, mid.data());
      // The ring takes in and gives out 441 samples a block when n is 441, so its fill stays
      // level; 200 blocks move 88200 samples through 10240 slots, so positions wrap several times.
      AudioRingBuffer_Write(ring, mid.data(), static_cast<size_t>(n));
      void* ptr = nullptr;
      // The samples are then taken from ptr, not from copy, since the read reports their place
      // through it.
      AudioRingBuffer_Read(ring, &ptr, copy.data(), 441);
      AudioResampler_Process(up, static_cast<int16_t*>(ptr), out.data(), 441, &n);
    }
    // Read before the counter's scope ends, and checked after it so the expectation's own work
    // stays out of the count.
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0);
  // The counter sees allocations at all.
  {
    audio_test::AllocationCounter counter;
    AudioResampler* extra = AudioResampler_Init(kResample8To44);
    // Without this check, a counter that never counts would also satisfy the zero expectation
    // above.
    EXPECT_GE(counter.count(), 1);
    AudioResampler_Release(extra);
  }
  AudioRingBuffer_Free(ring);
  AudioFade_Free(fade);
  AudioResampler_Release(up);
  AudioResampler_Release(down);
}

}  // namespace
