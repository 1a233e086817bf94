// A mix run allocates nothing once the ports are set up.
#include <gtest/gtest.h>

#include <vector>

#include "audio/conference/conf_mixer.h"
#include "tests/fixtures/audio/counting_malloc.h"

namespace {

// Pseudo-random noise from a linear congruential generator; the state carries over between pulls,
// so successive blocks continue one sequence instead of repeating.
class NoiseSource : public MixerSource {
 public:
  explicit NoiseSource(uint32_t seed) : state_(seed) {}
  void PullForMixer(MixerPullArgs* args) override {
    for (int i = 0; i < kConfMixerPlaneSamples; ++i) {
      state_ = state_ * 1664525u + 1013904223u;
      // The upper half is used because the low bits of a generator modulo 2^32 repeat after short
      // periods.
      args->planes[i] = static_cast<int16_t>(state_ >> 16);
    }
    args->count = kConfMixerSamples;
    args->status = kMixerSourceData;
  }

 private:
  uint32_t state_;
};

class NullSink : public MixerSink {
 public:
  int PushFromMixer(const MixerPushArgs& args) override {
    last = args.planes[0];
    return 0;
  }
  int16_t last = 0;
};

TEST(ConfMixerAllocationTest, MixRunsAllocateNothing) {
  if (!audio_test::kCountingAllocations) GTEST_SKIP() << "the sanitizer owns the allocator";
  ConfMixer* mixer = nullptr;
  ASSERT_EQ(ConfMixer::Create(kConfMixerMaxPorts, &mixer), 0);
  std::vector<std::unique_ptr<NoiseSource>> sources;
  std::vector<std::unique_ptr<NullSink>> sinks;
  // The fresh mixer hands out ids 0 to 7 here, and both vectors grow before counting starts.
  for (int k = 0; k < 8; ++k) {
    int id = mixer->RequestPort();
    sources.emplace_back(new NoiseSource(k + 1));
    sinks.emplace_back(new NullSink);
    mixer->AttachDecoder(sources.back().get(), id);
    mixer->AttachEncoder(sinks.back().get(), id);
    mixer->SetInputVolume(id, 7);
  }
  std::vector<int16_t> result(kConfMixerPlaneSamples);
  long allocations = 0;
  {
    audio_test::AllocationCounter counter;
    // 8 and 11 share no factor, so the first 88 blocks pair each port with each volume index once;
    // block 9, for example, sets port 1 to index 9.
    for (int block = 0; block < 100; ++block) {
      // Volume changes between runs ramp inside them.
      mixer->SetOutputVolume(block % 8, block % 11);
      ASSERT_EQ(mixer->Process(result.data()), 0);
    }
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0);
  ConfMixer::Destroy(mixer);
}

}  // namespace
