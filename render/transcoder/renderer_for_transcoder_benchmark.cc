// One transcode frame on llvmpipe: a 1080p decoded frame cropped and drawn into a 720p frame
// buffer and read back as I420 (an I420 buffer drawn as raw YUV, and an external texture drawn
// as RGB), and a 2160p texture shrunk in two passes to 720p. Wall-clock milliseconds per frame,
// the GL work finished by the read-back. Beside them, ffmpeg's own 1080p-to-720p scale per frame
// (`ffmpeg -vf scale=1280:720 -f null`, the process start taken out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "framework/frame/frame_data_def.h"
#include "render/core/output_sink.h"
#include "render/core/testing/surface_texture.h"
#include "render/core/testing/video_frames.h"
#include "render/transcoder/renderer_for_transcoder.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

class CountingSink : public OutputSink {
 public:
  bool IsAccepting() override { return true; }
  bool OnFrame(VideoFrame* frame) override {
    ++frames;
    frame->Release();
    return true;
  }
  OutputSink* GetSink() override { return this; }
  int frames = 0;
};

// range(0): 0 I420 buffer 1080p, 1 external texture 1080p, 2 external texture 2160p.
void BM_TranscodeFrameTo720p(benchmark::State& state) {
  if (!gltest::Xvfb::Ensure()) {
    state.SkipWithError("no X server for EGL");
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const int w = kind == 2 ? 3840 : 1920, h = kind == 2 ? 2160 : 1080;
  RendererForTranscoder renderer;
  if (!renderer.Init()) {
    state.SkipWithError("no render context");
    return;
  }
  CountingSink sink;
  renderer.SetListener(&sink);
  std::shared_ptr<rendertest::SurfaceTexture> surface;
  VideoFrame* frame = nullptr;
  if (kind == 0) {
    frame = rendertest::MakeFrame(kPixelFormatI420, w, h, 0, rendertest::Testsrc(w, h, "yuv420p"));
  } else {
    const std::string rgba = rendertest::Testsrc(w, h, "rgba");
    surface = std::make_shared<rendertest::SurfaceTexture>();
    if (!surface->Init(reinterpret_cast<const uint8_t*>(rgba.data()), w, h)) {
      state.SkipWithError("no surface texture");
      return;
    }
  }
  // A 16:9 crop with a small margin, as a transcoder trims borders.
  const int cx = w / 60, cy = h / 60;
  renderer.SetCrop(cx, cy, w - 2 * cx, h - 2 * cy);
  renderer.SetClearColor(0, 0, 0);
  renderer.SetOutputSize(1280, 720, false);
  int64_t pts = 0;
  for (auto _ : state) {
    VideoFrame* f = frame;
    if (!f) f = surface->NewFrame(surface, pts);
    if (!renderer.DrawFrame(f)) {
      state.SkipWithError("draw failed");
      if (f != frame) f->Release();
      break;
    }
    if (f != frame) f->Release();
    pts += 33333;
  }
  state.counters["two_pass"] = renderer.GetNode()->IsTwoPass() ? 1 : 0;
  state.counters["frames_out"] = sink.frames;
  if (frame) frame->Release();
  renderer.Release();
  renderer.UnInit();
}
BENCHMARK(BM_TranscodeFrameTo720p)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

double RunSeconds(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  base_test::Run(command, &status);
  return status == 0 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
}

void BM_FfmpegScale1080pTo720p(benchmark::State& state) {
  base_test::TempDir dir;
  const std::string in = dir.File("in.yuv");
  const int frames = 30;
  int status = 0;
  base_test::Run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                     std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -y '" + in + "'",
                 &status);
  if (status != 0) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  auto command = [&](int n) {
    return "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i '" + in + "' -frames:v " +
           std::to_string(n) + " -threads 1 -sws_flags bilinear -vf scale=1280:720 -f null -";
  };
  for (auto _ : state) {
    double many = RunSeconds(command(frames));
    double one = RunSeconds(command(1));
    if (many < 0 || one < 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(std::max(many - one, 0.0) / (frames - 1));
  }
}
BENCHMARK(BM_FfmpegScale1080pTo720p)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
