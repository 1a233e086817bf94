// AAC decoding plus resampling to 48 kHz 16-bit stereo on one core: the real-time factor
// (seconds of audio per second of work). Goal: above 100.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "decoder/audio/audio_decoder.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "tests/fixtures/media/media_fixture.h"
#include "framework/frame/frame_data_def.h"

namespace {

struct Track {
  media_test::MediaDir dir;
  std::vector<std::shared_ptr<MediaPacket>> packets;
  AudioStreamInfo info;
  double seconds = 0;
};

// The static pointer is filled by a lambda that runs on the first call only, so encoding and
// demuxing happen once and later calls return the same packets. When Open fails, packets stays
// empty, and the benchmark reports that as an error.
Track* TheTrack() {
  static Track* track = [] {
    auto* t = new Track();
    const std::string path = t->dir.Make("tone.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=20 "
                                                      "-f lavfi -i anoisesrc=sample_rate=44100:duration=20 "
                                                      "-filter_complex amerge=inputs=2 -c:a aac");
    FFmpegDemuxer d;
    d.SetStreamMask(10);
    if (d.Open(path) == 0) {
      while (MediaPacket* p = d.ReadPacket()) t->packets.push_back(MakeSharedFrame(p, false));
      t->info = d.GetStreamInfo().audio;
      // The duration counts microseconds: 20000000 becomes 20 seconds.
      t->seconds = t->info.duration / 1e6;
    }
    return t;
  }();
  return track;
}

class Sink : public AudioDecoderListener {
 public:
  void OnDecodedFrame(AudioFrame* f) override { bytes += f->DataSize(); }
  void OnDecodedMsgHandle(int) override {}
  // Summed from every frame and handed to DoNotOptimize, so the decoding has a result that counts
  // as used.
  uint64_t bytes = 0;
};

void BM_DecodeAndResampleAac(benchmark::State& state) {
  Track* t = TheTrack();
  if (t->packets.empty()) {
    state.SkipWithError("no track");
    return;
  }
  AudioDecoderConfig config;
  config.sampleRate = t->info.sampleRate;
  config.channels = t->info.channel;
  config.sampleFormat = t->info.sampleFormat;
  config.codecId = t->info.codecId;
  config.outSampleRate = 48000;
  config.outSampleFormat = 1;
  double work = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    // Creating, draining and closing the decoder are timed along with the decoding; reading
    // packets is not, because they were demuxed beforehand.
    auto start = std::chrono::steady_clock::now();
    Sink sink;
    AudioDecoder* decoder = CreateAudioDecoder(config, &sink);
    for (const auto& p : t->packets) decoder->Decode(static_cast<AudioPacket*>(p.get()));
    decoder->FlushCache();
    decoder->Close();
    decoder->Release();
    work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    benchmark::DoNotOptimize(sink.bytes);
  }
  // Audio seconds over work seconds across all runs: five runs of 20 seconds done in 0.5 seconds
  // of work give 200.
  state.counters["realtime_factor"] = t->seconds * runs / work;
}
BENCHMARK(BM_DecodeAndResampleAac)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
