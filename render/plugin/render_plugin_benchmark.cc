// The frame-driven road at 1280x720 on llvmpipe under Xvfb: a frame request into the render
// plugin, the draw into the encoder output's frame buffer, the read-back and the I420 frame
// out to the encoder's stand-in. The read-back alone (glReadPixels and the I420 conversion)
// is measured apart, so its share of a frame shows. Reported: frames per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/frame/frame_data_def.h"
#include "record/effect_records/action_info.h"
#include "record/source/media_source_msg.h"
#include "render/core/frame_buffer.h"
#include "render/core/render_context.h"
#include "render/core/render_log.h"
#include "render/core/testing/encoder_road.h"
#include "render/plugin/render_plugin.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

// Shared by both benchmarks, so their times per frame compare directly: 1280 x 720 x 4 = 3686400
// bytes of RGBA for each picture.
constexpr int kW = 1280, kH = 720;

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

// Stands at the far end of the output link and counts whatever arrives without looking at it. The
// counter is atomic because deliveries and the benchmark's read can be on different threads.
class CountingEncoder : public TarzoPlugin {
 public:
  CountingEncoder(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "bench_encoder", "bench_e", 1) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>&, const std::shared_ptr<PluginLink>&) override {
    frames.fetch_add(1);
    return 0;
  }
  std::atomic<int64_t> frames{0};
};

void BM_FrameDrivenRoad(benchmark::State& state) {
  if (!gltest::Xvfb::Ensure()) {
    state.SkipWithError("no X server for EGL");
    return;
  }
  SetRenderLogCallback(&Quiet);
  std::shared_ptr<MicroCoreHandler> core = MakeMicroCoreHandler();
  auto plugin = std::make_shared<RenderPlugin>(core.get());
  auto encoder = std::make_shared<CountingEncoder>(core.get(), 20);
  plugin->CommonInit();
  encoder->CommonInit();
  // The ids match the two plugins' own, 10 and 20. Linked before the first frame, since the output
  // node does not draw without a link.
  core->LinkSourceDest(plugin, encoder, std::make_shared<MediaLinkConf>(10, 20, 1));
  int64_t report = -1;
  // Must come before the scene request, which is refused with kErrSceneBeforeInit until the plugin
  // is initialised.
  RenderInit(plugin.get(), &report);
  rendertest::OutputScene scene(kW, kH);
  scene.stream_info->track.mClamp = false;
  RenderReqScene(plugin.get(), scene.description);

  const int32_t lines[4] = {kW * 4, 0, 0, 0};
  int64_t pts = 0;
  for (auto _ : state) {
    auto* frame = new VideoFrame(kW, kH, lines, kPixelFormatABGR, pts);
    // Writes one byte in 64, so filling stays cheap while the picture still changes. The sum wraps
    // at 256: a pts step of 40000 shifts the values by 64, so the pattern repeats every four
    // frames.
    for (uint32_t i = 0; i < frame->DataSize(); i += 64) frame->Data()[i] = static_cast<uint8_t>(i + pts);
    auto req = std::make_shared<VideoFrameReq>();
    req->source_id = 1;
    req->pts = pts;
    req->payload = std::make_shared<MediaDataMessage>();
    req->payload->data = MakeSharedFrame(frame, false);
    // Waits until the render thread has taken the frame in, so requests do not pile up in its
    // queue.
    plugin->ReceiveSyncTask([&] { return plugin->OnReceiveData(req, nullptr); });
    pts += 40000;
  }
  // Lets the encoder's queue run empty before its count is read below.
  encoder->Flush();
  // Counts iterations, not deliveries; frames_out beside it shows whether each request came out as
  // a frame.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames_out"] = static_cast<double>(encoder->frames.load());
  plugin->CommonUninit();
  encoder->CommonUninit();
  SetRenderLogCallback(nullptr);
}
// Wall time, because the drawing runs on the render thread and this thread's CPU time would miss
// it.
BENCHMARK(BM_FrameDrivenRoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBackI420(benchmark::State& state) {
  if (!gltest::Xvfb::Ensure()) {
    state.SkipWithError("no X server for EGL");
    return;
  }
  SetRenderLogCallback(&Quiet);
  {
    // Here the context belongs to the benchmark's own thread; no plugin or queue is involved.
    RenderContext* context = RenderContext::GetCurrent();
    context->Init(true);
    auto fb = FrameBuffer::Create(kW, kH, DefaultTextureParams());
    fb->SetContext(context);
    fb->Bind();
    for (auto _ : state) {
      Gl().glClearColor(0.2f, 0.4f, 0.6f, 1);
      Gl().glClear(GL_COLOR_BUFFER_BIT);
      VideoFrame* frame = fb->ReadFrame(kPixelFormatI420);
      benchmark::DoNotOptimize(frame->Data());
      // Each read-back yields a new frame of at least 1382400 bytes (1280 x 720 x 3 / 2), which
      // would pile up if kept.
      frame->Release();
    }
    fb->Unbind();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  // Comes after the inner block, so the frame buffer is gone while its context still exists.
  RenderContext::DestroyCurrent();
  SetRenderLogCallback(nullptr);
}
BENCHMARK(BM_ReadBackI420)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
