// 60 s of 44.1 kHz stereo PCM encoded to AAC and muxed to MP4 on one thread, beside the ffmpeg
// CLI's own AAC encoder on the same input: real-time factors.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "encoder/audio/audio_encoder.h"
#include "muxer/ffmpeg_muxer.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;

// The right channel is the left one negated. The two amplitudes add up to at most 12000, inside
// int16_t, so neither the cast nor the negation can overflow. 44100 * 60 * 2 gives 5,292,000
// interleaved samples.
std::vector<int16_t> Pcm() {
  std::vector<int16_t> pcm(static_cast<size_t>(kRate) * kSeconds * 2);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const int16_t v = static_cast<int16_t>(9000 * sin(2 * M_PI * 440 * i / kRate) + 3000 * sin(2 * M_PI * 3100 * i / kRate));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = static_cast<int16_t>(-v);
  }
  return pcm;
}

// Returns the muxer's code to the encoder for each packet. It borrows the muxer, which therefore
// has to outlive it.
class ToMuxer : public AudioEncoderCallback {
 public:
  explicit ToMuxer(FFmpegMuxer* m) : muxer_(m) {}
  int32_t OnEncoded(AudioPacket* p) override { return muxer_->WritePacket(p); }
  int32_t OnEncodedMsg(int32_t) override { return 0; }

 private:
  FFmpegMuxer* muxer_;
};

std::string TempPath(const char* name) { return std::string("/tmp/pxne_bench_") + std::to_string(getpid()) + name; }

void BM_EncodeAndMux60s(benchmark::State& state) {
  const std::vector<int16_t> pcm = Pcm();
  const std::string out = TempPath(".mp4");
  for (auto _ : state) {
    FFmpegMuxer muxer;
    MuxerConfig config;
    config.path = out;
    // With has_video unset, WritePacket sends audio packets directly to WriteAsAudio and queues
    // none of them behind a picture.
    config.has_audio = true;
    config.audio_codec = 1001;
    config.channels = 2;
    config.sample_rate = kRate;
    config.sample_format = 1;
    muxer.Open(config);
    ToMuxer sink(&muxer);
    AudioEncoderParams params;
    params.channels = 2;
    params.bit_rate_kbps = 128;
    AudioEncoder* enc = CreateAudioEncoder(&params, &sink);
    // 441 stereo pairs are 10 ms, so the loop feeds 6000 blocks.
    const size_t step = 441 * 2;
    for (size_t at = 0; at + step <= pcm.size(); at += step) {
      auto* block = static_cast<uint8_t*>(malloc(step * 2));
      memcpy(block, pcm.data() + at, step * 2);
      // The widening comes before the multiplication: at = 882 gives 441 * 1000000 / 44100 = 10000
      // µs, while the last blocks reach about 2.6e12 before the division.
      AudioFrame frame(block, static_cast<uint32_t>(step * 2), kRate, 2, 1, static_cast<int64_t>(at / 2) * 1000000 / kRate);
      enc->Encode(&frame);
    }
    // The encoder is flushed and destroyed before the Close, since a closed muxer answers further
    // packets with -1.
    enc->Flush();
    enc->Destroy();
    muxer.Close(0);
  }
  // A rate over wall time, as UseRealTime is set: 10 iterations in 3 s give 60 * 10 / 3 = 200.
  state.counters["realtime_x"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  unlink(out.c_str());
}
BENCHMARK(BM_EncodeAndMux60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CLI's native AAC encoder on one thread, the same PCM from a raw file.
void BM_FfmpegCliAac60s(benchmark::State& state) {
  const std::vector<int16_t> pcm = Pcm();
  const std::string raw = TempPath(".pcm"), out = TempPath("_cli.mp4");
  FILE* f = fopen(raw.c_str(), "wb");
  fwrite(pcm.data(), 2, pcm.size(), f);
  fclose(f);
  const std::string cmd = "ffmpeg -nostdin -v error -y -threads 1 -f s16le -ar 44100 -ac 2 -i " + raw +
                          " -c:a aac -b:a 128k " + out;
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["realtime_x"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  unlink(raw.c_str());
  unlink(out.c_str());
}
// The encoding runs in a child process, whose CPU time the benchmark's own thread does not show,
// so wall time is used; it includes starting the shell and ffmpeg.
BENCHMARK(BM_FfmpegCliAac60s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
