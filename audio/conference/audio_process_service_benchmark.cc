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
  long next;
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
  std::vector<Stream> streams = {{48000, 2, 0, 2, {}}, {16000, 1, 0, 2, {}}, {22050, 2, 0, 2, {}}, {32000, 1, 0, 2, {}}};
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
  long allocations = 0;
  long silent = 0;
  for (auto _ : state) {
    audio_test::AllocationCounter counter;
    for (Stream& s : streams) {
      // 22.05 kHz gives 440 samples per record: it needs a second record now and then.
      while (engine->decoder(s.port)->OutputSamples(0) < 2 * 441 && engine->decoder(s.port)->InputRecords() < 2) {
        ConfPcmRecord& r = s.records[s.next % 10];
        r.pts_ms = static_cast<int32_t>(s.next * 10);
        engine->PutDecoderData(s.port, r);
        ++s.next;
        engine->Process();
      }
    }
    silent += engine->Process() == 0;
    bool mixed = false;
    engine->HeartBeat(&mixed);
    allocations += counter.count();
    benchmark::DoNotOptimize(out);
  }
  state.counters["realtime_factor"] =
      benchmark::Counter(0.010 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Steps in which some decoder had no full block (should be 0).
  state.counters["short_steps"] = static_cast<double>(silent);
  state.counters["allocs_per_step"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  AudioProcessService::Deinit(engine);
  ConfLogSetCallback(nullptr);
}
BENCHMARK(BM_EngineStep4Decoders);

}  // namespace
