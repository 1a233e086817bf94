// A 10 s 1080p clip transcoded to 720p (decode, draw, H.264 at 1000 kbit/s with a 100-frame
// GOP at 25 fps, AAC copied) against `ffmpeg` doing the same job on the same input with libx264
// `veryfast` with its assembly off, at the same rate, GOP and frame rate; the transcode prints
// its wall time over ffmpeg's, both timed in the same run (goal: 1.0 or less). The transcode
// reports the busy share of its decode and encode stages; the draw stage is timed on its own
// over the same number of frames; muxing is the rest. Run by hand (with Xvfb for EGL); compare
// the pair in one run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/thread/mutex.h"
#include "encoder/video/soft_h264_encoder_factory.h"
#include "render/core/testing/video_frames.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tools/transcode/transcode2.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string& Clip() {
  static media_test::MediaDir* dir = new media_test::MediaDir();
  static const std::string path =
      dir->Make("clip.mp4", media_test::VideoSource(1920, 1080, 25, 10) + " " + media_test::AudioSource(44100, 10) +
                                " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac");
  return path;
}

media_test::MediaDir& Out() {
  static media_test::MediaDir* dir = new media_test::MediaDir();
  return *dir;
}

std::atomic<int64_t> g_decode_ns{0}, g_encode_ns{0}, g_listener_ns{0};

int64_t Since(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t).count();
}

// Time inside the listener is the pipeline waiting, not decoding.
class TimedListener : public VideoDecoderListener {
 public:
  explicit TimedListener(VideoDecoderListener* inner) : inner_(inner) {}
  void OnDecodedFrame(VideoFrame* frame) override {
    const auto t = SteadyClock::now();
    inner_->OnDecodedFrame(frame);
    g_listener_ns += Since(t);
  }
  void OnDecodedMsgHandle(int msg) override { inner_->OnDecodedMsgHandle(msg); }

 private:
  VideoDecoderListener* inner_;
};

class TimedDecoder : public VideoDecoder {
 public:
  TimedDecoder(const VideoDecoderConfig& config, VideoDecoderListener* listener)
      : listener_(listener), inner_(createVideoDecoder(config, &listener_)) {}
  ~TimedDecoder() override {
    if (inner_) inner_->Release();
  }
  bool ok() const { return inner_ != nullptr; }
  int GetType() override { return inner_->GetType(); }
  int Init(const VideoDecoderConfig&) override { return 0; }
  int Decode(VideoPacket* packet) override {
    const int64_t waited = g_listener_ns;
    const auto t = SteadyClock::now();
    const int rc = inner_->Decode(packet);
    g_decode_ns += Since(t) - (g_listener_ns - waited);
    return rc;
  }
  int FlushCache(bool last) override { return inner_->FlushCache(last); }
  void Close() override { inner_->Close(); }

 private:
  TimedListener listener_;
  VideoDecoder* inner_;
};

class TimedEncoder : public VideoEncoder {
 public:
  explicit TimedEncoder(VideoEncoder* inner) : inner_(inner) {}
  int32_t InitEncode(const VideoEncoderCodecConfig& c, int32_t b) override { return inner_->InitEncode(c, b); }
  int32_t Release() override { return inner_->Release(); }
  int32_t RegisterEncodeCompleteCallback(VideoEncoderCallback* cb) override { return inner_->RegisterEncodeCompleteCallback(cb); }
  int32_t Encode(const std::shared_ptr<RawVideoFrame>& f, int32_t r) override {
    const auto t = SteadyClock::now();
    const int32_t rc = inner_->Encode(f, r);
    g_encode_ns += Since(t);
    return rc;
  }
  int32_t Flush() override { return inner_->Flush(); }
  std::vector<int32_t> GetSupportedPixelFormats() override { return inner_->GetSupportedPixelFormats(); }
  int32_t SetRates(uint32_t b, uint32_t f) override { return inner_->SetRates(b, f); }
  void* GetInputSurface() override { return inner_->GetInputSurface(); }
  int32_t HandleControlMessage(const std::shared_ptr<EncoderParam>& p) override { return inner_->HandleControlMessage(p); }
  int32_t QueryProperty(const std::shared_ptr<EncoderParam>& p) override { return inner_->QueryProperty(p); }
  int32_t ImplementationConstant() override { return inner_->ImplementationConstant(); }

 private:
  std::unique_ptr<VideoEncoder> inner_;
};

class ExitWait : public NativeTranscodeCallback {
 public:
  void on_error(int32_t) override { ++errors; }
  void on_exit() override {
    MutexLock lock(&mutex_);
    done_ = true;
    cv_.NotifyAll();
  }
  void on_progress(int32_t) override {}
  void Wait() {
    MutexLock lock(&mutex_);
    while (!done_) cv_.Wait(&lock);
  }
  std::atomic<int> errors{0};

 private:
  Mutex mutex_;
  CondVar cv_;
  bool done_ = false;
};

// x264_threads 0 leaves x264 its own choice (about 1.5 per core, frame threads); our encoder codes
// this job's single slice on one thread, so the one-thread peer is the like-for-like figure.
void FfmpegSameJob(const std::string& clip, const std::string& out, int x264_threads = 0) {
  media_test::Run("ffmpeg -nostdin -v error -y -threads 8 -i '" + clip +
                  "' -vf scale=1280:720 -c:v libx264 -preset veryfast -x264-params asm=0 -threads " +
                  std::to_string(x264_threads) + " -b:v 1000k -maxrate 1200k"
                  " -bufsize 2000k -g 100 -r 25 -bf 0 -c:a copy '" + out + "'");
}

// The thread count x264 wrote into its options SEI ("threads=N"), or -1.
int X264ThreadsOf(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::string bytes(1 << 16, '\0');
  bytes.resize(fread(&bytes[0], 1, bytes.size(), f));
  fclose(f);
  const size_t at = bytes.find(" threads=");
  return at == std::string::npos ? -1 : atoi(bytes.c_str() + at + 9);
}

void BM_Transcode1080pTo720p(benchmark::State& state) {
  gltest::Xvfb::Ensure();
  const std::string& clip = Clip();
  const std::string out = Out().File("pxne.mp4");
  int64_t wall_ns = 0;
  g_decode_ns = g_encode_ns = g_listener_ns = 0;
  for (auto _ : state) {
    ExitWait wait;
    Transcode2 t;
    Transcode2::Hooks hooks;
    hooks.make_decoder = [](const VideoDecoderConfig& c, VideoDecoderListener* l) -> VideoDecoder* {
      auto* d = new TimedDecoder(c, l);
      if (d->ok()) return d;
      delete d;
      return nullptr;
    };
    hooks.make_encoder = [](bool hardware) -> VideoEncoder* {
      if (hardware) return nullptr;
      VideoCodecFormat format;
      format.type = 3;
      return new TimedEncoder(CreateSoftH264Encoder(format));
    };
    t.SetHooksForTesting(hooks);
    t.SetParam(0, 1);
    t.SetParam(6, 100);
    t.SetParam(7, 1000);
    t.SetParam(8, 25);
    static std::string in_path;
    in_path = clip;
    TranscodeParam p;
    p.inputPath = in_path.c_str();
    p.outputPath = out.c_str();
    p.cb = &wait;
    p.cropMode = 1;
    p.cropWidth = 1920;
    p.cropHeight = 1080;
    p.outputWidth = 1280;
    p.outputHeight = 720;
    p.useHWDecoder = false;
    const auto start = SteadyClock::now();
    if (t.Init(&p) != 0 || t.Start() != 0) {
      state.SkipWithError("transcode did not start");
      return;
    }
    wait.Wait();
    wall_ns += Since(start);
    t.Stop();
    t.Uninit();
    if (wait.errors) state.SkipWithError("transcode reported an error");
  }
  const double wall = static_cast<double>(wall_ns);
  // The peer, as many times, right after.
  int64_t ffmpeg_ns = 0, ffmpeg_one_ns = 0;
  for (int64_t i = 0; i < state.iterations(); ++i) {
    auto start = SteadyClock::now();
    FfmpegSameJob(clip, Out().File("ffmpeg.mp4"));
    ffmpeg_ns += Since(start);
    start = SteadyClock::now();
    FfmpegSameJob(clip, Out().File("ffmpeg1.mp4"), 1);
    ffmpeg_one_ns += Since(start);
  }
  state.counters["wall_ratio_to_ffmpeg_veryfast_asm0"] = ffmpeg_ns > 0 ? wall / static_cast<double>(ffmpeg_ns) : 0;
  state.counters["wall_ratio_to_ffmpeg_veryfast_asm0_x264_one_thread"] =
      ffmpeg_one_ns > 0 ? wall / static_cast<double>(ffmpeg_one_ns) : 0;
  state.counters["x264_threads"] = X264ThreadsOf(Out().File("ffmpeg.mp4"));
  state.counters["x264_threads_one"] = X264ThreadsOf(Out().File("ffmpeg1.mp4"));
  state.counters["decode_share"] = g_decode_ns / wall;
  state.counters["encode_share"] = g_encode_ns / wall;
  state.counters["waiting_for_room_share"] = g_listener_ns / wall;
}
BENCHMARK(BM_Transcode1080pTo720p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The draw stage alone: 1080p frames through the video filter to 720p read-back frames, as many
// as the clip has. Its time over the transcode's wall time is the drawing share.
void BM_DrawStage1080pTo720p(benchmark::State& state) {
  gltest::Xvfb::Ensure();
  const std::string packed = rendertest::Testsrc(1920, 1080, "yuv420p");
  constexpr int kFrames = 250;
  for (auto _ : state) {
    TranscodeFilter* filter = CreateTranscodeFilter(kTranscodeFilterVideo);
    TranscodeFilterConfig config;
    config.crop_width = 1920;
    config.crop_height = 1080;
    config.output_width = 1280;
    config.output_height = 720;
    config.crop_mode = 1;
    if (filter->Init(&config) != 0 || filter->Start() != 0) {
      state.SkipWithError("video filter did not start");
      filter->Release();
      return;
    }
    int pushed = 0, drawn = 0;
    while (drawn < kFrames) {
      if (pushed < kFrames && !filter->IsInputFull()) {
        VideoFrame* f = rendertest::MakeFrame(kPixelFormatI420, 1920, 1080, 0, packed, pushed * 40000);
        f->mDuration = 40000;
        filter->PushInput(MakeSharedFrame<MediaObject>(f, false));
        ++pushed;
      } else if (!filter->IsOutputEmpty()) {
        filter->PopOutput();
        ++drawn;
      } else {
        std::this_thread::yield();
      }
    }
    filter->Stop();
    filter->Uninit();
    filter->Release();
  }
}
BENCHMARK(BM_DrawStage1080pTo720p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FfmpegSameJob(benchmark::State& state) {
  const std::string& clip = Clip();
  const std::string out = Out().File("ffmpeg.mp4");
  for (auto _ : state) {
    FfmpegSameJob(clip, out);
  }
}
BENCHMARK(BM_FfmpegSameJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
