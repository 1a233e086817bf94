// One 10 ms step of the conference engine as the audio process plugin drives it: four decoder
// streams at mixed rates and channel counts (48 kHz stereo, 16 kHz mono, 22.05 kHz stereo,
// 32 kHz mono) put one record each, the decoders process, and one heart beat mixes into the
// encoder port (44.1 kHz stereo) and its sink. realtime_factor is audio time per second of
// processing on one core; allocs_per_step should be 0.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "audio/conference/audio_process_service.h"
#include "audio/conference/conf_test_util.h"
#include "audio/dsp/conf_log.h"
#include "tests/fixtures/audio/counting_malloc.h"

namespace {

struct Stream {
  int rate;
  int channels;
  int port;
  // Ten precomputed 10 ms records, served in turn.
  std::vector<ConfPcmRecord> records;
};

int CopySink(void* context, const ConfSinkRecord* record) {
  memcpy(context, record->data, static_cast<size_t>(record->length));
  return 0;
}

void QuietLog(const char*) {}

void BM_EngineStep4Decoders(benchmark::State& state) {
  AudioProcessService* engine = nullptr;
  AudioProcessService::Init(kAudioDeviceNone, &engine);
  ConfLogSetCallback(&QuietLog);
  static uint8_t out[kConfRecordBytes];
  const int encoder = engine->RequestPort();
  engine->CreateEncoder(kAudioRate44100, 2, encoder, &CopySink, out);
  std::vector<Stream> streams = {{48000, 2, 0, {}}, {16000, 1, 0, {}}, {22050, 2, 0, {}}, {32000, 1, 0, {}}};
  double freq = 220;
  for (Stream& s : streams) {
    s.port = engine->RequestPort();
    engine->CreateDecoder(AudioRateToCode(s.rate), s.port, s.channels);
    const int n = s.rate / 100;
    for (int k = 0; k < 10; ++k) {
      s.records.push_back(conf_test::Record(s.rate, s.channels, 10 * k, conf_test::Sine(s.rate, s.channels, freq, 6000, n * k, n)));
    }
    freq *= 1.7;
  }
  // Prime the rings so every step has a block to mix.
  for (int k = 0; k < 2; ++k) {
    for (Stream& s : streams) engine->PutDecoderData(s.port, s.records[k]);
  }
  engine->Process();
  long step = 2;
  long allocations = 0;
  for (auto _ : state) {
    audio_test::AllocationCounter counter;
    for (Stream& s : streams) {
      ConfPcmRecord& r = s.records[step % 10];
      r.pts_ms = static_cast<int32_t>(step * 10);
      engine->PutDecoderData(s.port, r);
    }
    engine->Process();
    bool mixed = false;
    engine->HeartBeat(&mixed);
    allocations += counter.count();
    benchmark::DoNotOptimize(out);
    ++step;
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(0.010 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocs_per_step"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  AudioProcessService::Deinit(engine);
  ConfLogSetCallback(nullptr);
}
BENCHMARK(BM_EngineStep4Decoders);

}  // namespace
