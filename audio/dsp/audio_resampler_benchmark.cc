// One 10 ms block at 44.1 kHz stereo, resampled from 48 kHz (two planes of 480 -> 441).
// realtime_factor is audio time converted per second of processing; allocs_per_block should be 0.
#include <benchmark/benchmark.h>

#include <math.h>

#include <vector>

#include "audio/dsp/audio_resampler.h"
#include "tests/fixtures/audio/counting_malloc.h"

namespace {

// Each plane needs its own state, because the history belongs to one stream.
void BM_Resample48To44Stereo(benchmark::State& state) {
  AudioResampler* left = AudioResampler_Init(kResample48To44);
  AudioResampler* right = AudioResampler_Init(kResample48To44);
  std::vector<int16_t> in_l(480), in_r(480), out_l(kResamplerMaxOutput), out_r(kResamplerMaxOutput);
  for (int i = 0; i < 480; ++i) {
    in_l[i] = static_cast<int16_t>(20000 * sin(2 * M_PI * 1000 * i / 48000.0));
    in_r[i] = static_cast<int16_t>(20000 * sin(2 * M_PI * 440 * i / 48000.0));
  }
  int n = 0;
  // These calls build both tables before timing starts. The timed blocks keep the length of 480,
  // so the loop measures filtering with a cached table, not the table's construction.
  AudioResampler_Process(left, in_l.data(), out_l.data(), 480, &n);
  AudioResampler_Process(right, in_r.data(), out_r.data(), 480, &n);
  long allocations = 0;
  for (auto _ : state) {
    audio_test::AllocationCounter counter;
    AudioResampler_Process(left, in_l.data(), out_l.data(), 480, &n);
    AudioResampler_Process(right, in_r.data(), out_r.data(), 480, &n);
    allocations += counter.count();
    // Marks the output as used, so the compiler cannot drop the work as dead.
    benchmark::DoNotOptimize(out_l.data());
    benchmark::DoNotOptimize(out_r.data());
  }
  // An iteration stands for 0.010 s of audio, and the rate flag divides by the measured time: 1000
  // iterations in 0.1 s give 100.
  state.counters["realtime_factor"] =
      benchmark::Counter(0.010 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_block"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
  AudioResampler_Release(right);
  AudioResampler_Release(left);
}
BENCHMARK(BM_Resample48To44Stereo);

}  // namespace
