// One 10 ms capture block at 48 kHz processing: resampled in from 44.1 kHz, split into three
// bands, noise-suppressed, merged and resampled back. us_per_block is the time per block and
// core_share_percent its share of one core in real time (goal below 1 %); allocs_per_block
// should be 0.
//
// The voice chain through the processing interface: echo cancellation, noise suppression and
// gain control at 16 and 48 kHz, one render and one capture call per 10 ms frame of an echoed
// talker in noise. x_realtime is the cost of a frame as a multiple of its 10 ms.
#include <benchmark/benchmark.h>

#include <math.h>

#include <chrono>

#include <vector>

#include "audio_processing/common/signal_util.h"
#include "audio_processing/resampler/apm_resampler.h"
#include "audio_processing/three_band_filter_bank.h"
#include "audio_processing/vantor_apm.h"
#include "audio_processing/vantor_denoise/vantor_denoise_impl.h"
#include "tests/fixtures/audio/counting_malloc.h"

namespace {

long Quiet(const char*, long length) { return length; }

void BM_CaptureBlock48kResampleSplitDenoiseMerge(benchmark::State& state) {
  VantorAP_SetLogCallback(&Quiet);
  ApmResampler* in_rs = ApmResampler_Create();
  ApmResampler* out_rs = ApmResampler_Create();
  ApmResampler_Init(in_rs, 44100, 48000);
  ApmResampler_Init(out_rs, 48000, 44100);
  ThreeBandFilterBank* bank = ThreeBand_Create(480);
  VantorNsHandle* ns = VantorNs_Create();
  VantorNs_Init(ns, 48000);
  VantorNs_set_policy(ns, 3, 0.0f);
  VantorNs_set_frame_mode(ns, state.range(0));

  std::vector<int16_t> source(441 * 100);
  uint32_t seed = 1;
  for (size_t i = 0; i < source.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    source[i] = static_cast<int16_t>(8000 * sin(2 * M_PI * 220 * i / 44100.0) + static_cast<int>(seed >> 22) - 512);
  }
  std::vector<int16_t> block(480);
  std::vector<float> full(480), merged(480);
  std::vector<float> b0(160), b1(160), b2(160);
  float* bands[3] = {b0.data(), b1.data(), b2.data()};
  const float* cbands[3] = {b0.data(), b1.data(), b2.data()};
  size_t pos = 0;
  long allocations = 0;
  for (auto _ : state) {
    audio_test::AllocationCounter counter;
    std::copy(source.begin() + pos, source.begin() + pos + 441, block.begin());
    pos = (pos + 441) % source.size();
    ApmResampler_Process(in_rs, block.data(), block.data(), 441);
    S16ToFloatBlock(block.data(), 480, full.data());
    ThreeBand_Analysis(bank, full.data(), 480, bands);
    VantorNs_Analyze(ns, b0.data());
    VantorNs_Process(ns, cbands, 3, bands);
    ThreeBand_Synthesis(bank, cbands, 160, merged.data());
    FloatToS16Block(merged.data(), 480, block.data());
    ApmResampler_Process(out_rs, block.data(), block.data(), 480);
    allocations += counter.count();
    benchmark::DoNotOptimize(block.data());
  }
  const double iterations = static_cast<double>(state.iterations());
  // Rate counters inverted give seconds per unit: per 1e-6 block is us, per 1e-4 block is the
  // percentage of a 10 ms block.
  state.counters["us_per_block"] =
      benchmark::Counter(iterations * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core_share_percent"] =
      benchmark::Counter(iterations * 1e-4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_block"] = static_cast<double>(allocations) / iterations;
  VantorNs_Free(ns);
  ThreeBand_Destroy(bank);
  ApmResampler_Free(out_rs);
  ApmResampler_Free(in_rs);
  VantorAP_SetLogCallback(nullptr);
}
// Argument: the suppressor's frame mode (0: 10 ms core blocks, 1: 20 ms).
BENCHMARK(BM_CaptureBlock48kResampleSplitDenoiseMerge)->Arg(0)->Arg(1);

void BM_VoiceChainAecNsAgc(benchmark::State& state) {
  VantorAP_SetLogCallback(&Quiet);
  const int rate = static_cast<int>(state.range(0));
  const int n = rate / 100;
  VantorAPHandle* h = VantorAP_Create(1, 1, 1, 0);
  VantorAP_Init(h, 1, 1, rate, rate, rate);
  // Five seconds of a far talker, its echo 60 ms later and a near talker in noise, in a loop.
  const size_t total = static_cast<size_t>(rate) * 5;
  std::vector<int16_t> far(total), near(total);
  uint32_t seed = 3;
  const size_t delay = static_cast<size_t>(rate) * 60 / 1000;
  for (size_t i = 0; i < total; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / rate;
    const double env = (static_cast<size_t>(t * 4) % 3) ? 1.0 : 0.1;
    far[i] = static_cast<int16_t>(6000 * env * sin(2 * M_PI * 180 * t) * sin(2 * M_PI * 3 * t));
    const double echo = i >= delay ? 0.3 * far[i - delay] : 0.0;
    const double talk = (static_cast<size_t>(t * 2) % 2) ? 3000 * sin(2 * M_PI * 230 * t) : 0.0;
    near[i] = static_cast<int16_t>(echo + talk + static_cast<int>(seed >> 24) - 128);
  }
  std::vector<int16_t> out(static_cast<size_t>(n));
  uint32_t out_count = 0;
  size_t pos = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    VantorAP_ProcessRenderAudio(h, far.data() + pos, n);
    VantorAP_ProcessCaptureAudio(h, near.data() + pos, n, out.data(), &out_count);
    pos += static_cast<size_t>(n);
    if (pos + static_cast<size_t>(n) > total) pos = 0;
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds per frame over the frame's 10 ms.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["x_realtime"] = seconds / (static_cast<double>(state.iterations()) * 0.01);
  VantorAP_Destroy(h);
  VantorAP_SetLogCallback(nullptr);
}
// Argument: the rate of every side.
BENCHMARK(BM_VoiceChainAecNsAgc)->Arg(16000)->Arg(48000)->MinTime(3.0);

}  // namespace
