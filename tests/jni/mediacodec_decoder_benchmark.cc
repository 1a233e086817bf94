// One 1080p H.264 clip decoded through the platform decoder's NDK road and Java road (the host
// stand-ins, buffer output) beside the factory's FFmpeg decoder, in one run: frames per second
// of each and what the Java road costs over the NDK road.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "decoder/video/android/android_h264_decoder_api18.h"
#include "decoder/video/android/mediacodec_jni.h"
#include "decoder/video/android/mediacodec_ndk.h"
#include "decoder/video/testing/decoder_bench_util.h"
#include "decoder/video/video_decoder.h"
#include "framework/frame/frame_data_def.h"
#include "pxne_test_paths.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/jvm.h"
#include "tests/jni/mediacodec_device.h"

namespace {

// The packets are held in memory, so the timed part reads no file. The configuration is a
// template: each run copies it before setting its own codec type.
struct Clip {
  media_test::MediaDir dir;
  std::vector<std::shared_ptr<MediaPacket>> packets;
  int64_t frames = 0;
  VideoDecoderConfig config;
};

// Encoded and demuxed on the first call and then kept for the life of the process, so that later
// iterations do not pay for it.
Clip* TheClip() {
  static Clip* clip = [] {
    auto* c = new Clip();
    const std::string path = c->dir.Make("clip.mp4", media_test::VideoSource(1920, 1080, 30, 3.0) +
                                                         " -c:v libx264 -preset veryfast -g 30 -bf 0 -pix_fmt yuv420p");
    decodertest::DemuxVideo(path, &c->packets, &c->frames, &c->config);
    return c;
  }();
  return clip;
}

using decodertest::CountingListener;

// Seconds for one decode of the clip, or a negative value when frames went missing.
double DecodeOnce(VideoDecoder* decoder, CountingListener* listener, const Clip& clip) {
  // The clock starts after the decoder has been initialised, so opening a codec is not counted.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& p : clip.packets) {
    auto* v = static_cast<VideoPacket*>(p.get());
    int rc = kVdecTryAgain;
    // The retry code means the packet was not taken, so the same one is offered again. The bound
    // turns a codec that never frees a buffer into a failed run.
    for (int i = 0; i < 100000 && rc == kVdecTryAgain; ++i) rc = decoder->Decode(v);
    if (rc != 0) return -1;
  }
  // Part of the timed span, as pictures still held inside the decoder come out only here.
  decoder->FlushCache(false);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return listener->frames == clip.frames ? s : -1;
}

// The decoder is built directly, past the factory, so that the road is fixed by the caller. The
// listener is declared before it and therefore outlives it.
double Platform(bool ndk, const Clip& clip) {
  CountingListener listener;
  std::unique_ptr<MediaCodecApi> api;
  if (ndk) {
    api = std::make_unique<MediaCodecNdk>();
  } else {
    api = std::make_unique<MediaCodecJni>();
  }
  AndroidMediaCodecDecoder dec(std::move(api));
  dec.SetCallback(&listener);
  VideoDecoderConfig config = clip.config;
  config.mCodecType = 1;
  if (dec.Init(config) != 0) return -1;
  const double s = DecodeOnce(&dec, &listener, clip);
  dec.Close();
  return s;
}

// This one comes from the factory as a plain pointer, so it has to be closed and then released by
// hand.
double Ffmpeg(const Clip& clip) {
  CountingListener listener;
  VideoDecoderConfig config = clip.config;
  config.mCodecType = 2;
  config.mThreads = 2;
  VideoDecoder* decoder = createVideoDecoder(config, &listener);
  if (!decoder) return -1;
  const double s = DecodeOnce(decoder, &listener, clip);
  decoder->Close();
  decoder->Release();
  return s;
}

void BM_Decode1080pNdkJavaFfmpeg(benchmark::State& state) {
  const Clip& clip = *TheClip();
  // An empty clip would otherwise give zero frames and meaningless rates.
  if (clip.packets.empty() || !mediacodec_test::SetCodecs(mediacodec_test::kDevice)) {
    state.SkipWithError("no clip or no codec list");
    return;
  }
  double ndk = 0, java = 0, ffmpeg = 0;
  int64_t runs = 0;
  // The three decodes run in turn within each iteration, so load on the machine touches them
  // alike. The time the benchmark itself reports is their sum; the separate results are in the
  // counters.
  for (auto _ : state) {
    const double a = Platform(true, clip), b = Platform(false, clip), c = Ffmpeg(clip);
    if (a < 0 || b < 0 || c < 0) {
      state.SkipWithError("a decode lost frames");
      return;
    }
    ndk += a;
    java += b;
    ffmpeg += c;
    ++runs;
  }
  // With 90 frames and 3 runs this is 270; totals of 1.5 s for NDK and 1.8 s for Java would then
  // give 180 and 150 frames per second and a ratio of 1.2.
  const double frames = static_cast<double>(clip.frames * runs);
  state.counters["ndk_fps"] = frames / ndk;
  state.counters["java_fps"] = frames / java;
  state.counters["ffmpeg_fps"] = frames / ffmpeg;
  state.counters["java_over_ndk"] = java / ndk;
}
BENCHMARK(BM_Decode1080pNdkJavaFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The virtual machine has to exist before the library is loaded through the SDK class, and both
// have to be in place before a benchmark touches a codec. Either failure ends with exit code 2.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!pxne::test::CreateJvm(pxne::test::DefaultOptions())) return 2;
  if (!pxne::test::LoadLibraryThroughSdk(pxne::test::Env(), PXNE_TEST_LIB_PATH)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
