// One 10 ms mix at 44.1 kHz stereo with 8 talking ports, as the engine arranges them: the master
// port (silent input and output), the encoder port (output) and 8 decoder ports (inputs).
// realtime_factor is audio time mixed per second of processing; allocs_per_block should be 0.
#include <benchmark/benchmark.h>

#include <string.h>

#include <memory>
#include <vector>

#include "audio/conference/conf_mixer.h"
#include "tests/fixtures/audio/counting_malloc.h"

namespace {

// Serves precomputed saw-tooth blocks, so the benchmark measures the mixer, not the source.
class ToneSource : public MixerSource {
 public:
  explicit ToneSource(int period) {
    for (int b = 0; b < kBlocks; ++b) {
      for (int i = 0; i < kConfMixerPlaneSamples; ++i) {
        long t = static_cast<long>(b) * kConfMixerPlaneSamples + i;
        blocks_[b][i] = static_cast<int16_t>(((t % period) * 16000) / period - 8000);
      }
    }
  }
  void PullForMixer(MixerPullArgs* args) override {
    memcpy(args->planes, blocks_[next_], sizeof(blocks_[next_]));
    next_ = (next_ + 1) % kBlocks;
    args->count = kConfMixerSamples;
    args->status = kMixerSourceData;
  }

 private:
  static constexpr int kBlocks = 4;
  int16_t blocks_[kBlocks][kConfMixerPlaneSamples];
  int next_ = 0;
};

class SilentMaster : public MixerSource, public MixerSink {
 public:
  void PullForMixer(MixerPullArgs* args) override {
    memset(args->planes, 0, kConfMixerPlaneSamples * sizeof(int16_t));
    args->count = kConfMixerSamples;
    args->status = kMixerSourceData;
  }
  int PushFromMixer(const MixerPushArgs&) override { return 0; }
};

class CopySink : public MixerSink {
 public:
  int PushFromMixer(const MixerPushArgs& args) override {
    memcpy(out, args.planes, sizeof(out));
    return 0;
  }
  int16_t out[kConfMixerPlaneSamples];
};

void BM_Mix8Talkers(benchmark::State& state) {
  ConfMixer* mixer = nullptr;
  ConfMixer::Create(kConfMixerMaxPorts, &mixer);
  SilentMaster master;
  CopySink encoder;
  mixer->AttachMaster(&master, &master, mixer->RequestPort());
  mixer->AttachEncoder(&encoder, mixer->RequestPort());
  std::vector<std::unique_ptr<ToneSource>> talkers;
  for (int k = 0; k < 8; ++k) {
    talkers.emplace_back(new ToneSource(37 + 11 * k));
    mixer->AttachDecoder(talkers.back().get(), mixer->RequestPort());
  }
  std::vector<int16_t> result(kConfMixerPlaneSamples);
  mixer->Process(result.data());
  long allocations = 0;
  for (auto _ : state) {
    audio_test::AllocationCounter counter;
    mixer->Process(result.data());
    allocations += counter.count();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(0.010 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_block"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  ConfMixer::Destroy(mixer);
}
BENCHMARK(BM_Mix8Talkers);

}  // namespace
