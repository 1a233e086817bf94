// One 10 ms capture block of the gain control at 16 kHz mono over speech-like input: the raw
// check, the analysis and the processing with the voice detector, and in the main-speaker
// aggressive mode the music analysis. us_per_block is the time per block, core_share_percent its
// share of one core in real time; allocs_per_block should be 0.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio_processing/vantor_agc/vantor_agc.h"
#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio/counting_malloc.h"
#include "tests/fixtures/audio_processing/agc_test_signals.h"

namespace {

long Quiet(const char*, long length) { return length; }

void BM_GainControlBlock16k(benchmark::State& state) {
  VantorAP_SetLogCallback(&Quiet);
  VantorAgcHandle* agc = Vantor_Agc_Create();
  Vantor_Agc_Init(agc, 16000, 1, 0, 255, 1);
  VantorAgcConfig config = {3, 9, 1, static_cast<int16_t>(state.range(0)), 0, 0, 0, 0, -1, -1, -1};
  Vantor_Agc_Set_Config(agc, config);
  std::vector<uint8_t> voiced;
  std::vector<int16_t> source = agc_test::ToS16(agc_test::SpeechLike(10, 16000, agc_test::Rms(-30), &voiced));
  std::vector<int16_t> block(160);
  size_t pos = 0;
  long allocations = 0;
  int16_t mic = 128;
  for (auto _ : state) {
    audio_test::AllocationCounter counter;
    std::copy(source.begin() + pos, source.begin() + pos + 160, block.begin());
    pos = (pos + 160) % source.size();
    int16_t* bands[6] = {block.data(), nullptr, nullptr, nullptr, nullptr, nullptr};
    int16_t saturation = 0, out_mic = 0, out_boost = 0;
    Vantor_Agc_ProcessCaptureRawAudio(agc, bands, bands, 1, 160, 1, &saturation);
    Vantor_Agc_AnalyzeCaptureAudio(agc, bands, 1, 160, 1);
    Vantor_Agc_ProcessCaptureAudio(agc, bands, bands, 1, 160, mic, &out_mic, 0, &out_boost, 0, 0);
    allocations += counter.count();
    benchmark::DoNotOptimize(block.data());
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["us_per_block"] =
      benchmark::Counter(iterations * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core_share_percent"] =
      benchmark::Counter(iterations * 1e-4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_block"] = static_cast<double>(allocations) / iterations;
  Vantor_Agc_Destory(agc);
  VantorAP_SetLogCallback(nullptr);
}
// Argument: the gain adaptive mode (3: adaptive; 5: with the music analysis).
BENCHMARK(BM_GainControlBlock16k)->Arg(3)->Arg(5);

}  // namespace
