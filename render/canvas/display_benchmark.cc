// One 1280x720 frame per pixel format through a stream node under the display node, as the
// compose loop does it: upload into the plane textures (refilled in place), draw into the
// display's target and onto the window surface, swap, and wait for GL to finish, on llvmpipe
// under Xvfb. The reported time is wall-clock milliseconds per frame.
#include <android/host_native_window.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "framework/frame/frame_data_def.h"
#include "render/canvas/canvas.h"
#include "render/core/display_node2.h"
#include "render/core/render_log.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

void BM_UploadDrawSwap(benchmark::State& state) {
  const int32_t format = static_cast<int32_t>(state.range(0));
  const int w = 1280, h = 720;
  if (!gltest::Xvfb::Ensure()) {
    state.SkipWithError("no X server for EGL");
    return;
  }
  SetRenderLogCallback(&Quiet);
  {
    Canvas canvas;
    canvas.Init(1);
    canvas.GetRenderContext()->SetViewportSize(w, h);
    auto display_info = std::make_shared<DisplayInfo>(6);
    auto* holder = new ANativeWindowHolder;
    holder->Set(HostNativeWindowCreate(w, h));
    display_info->window = holder;
    auto stream_info = std::make_shared<StreamActionInfo>(2);
    stream_info->track.mTrackId = 1;
    stream_info->width = w;
    stream_info->height = h;
    Action display, stream;
    display.SetParams(display_info);
    stream.SetParams(stream_info);
    display.SetChildOrder(&stream, 0);
    SceneDescription scene;
    scene.AddAction(&display);
    canvas.RebuildScene(scene);
    Node* root = canvas.GetRoots().empty() ? nullptr : canvas.GetRoots()[0];

    int32_t bpp = format == kPixelFormatRGB24 ? 3 : (format == kPixelFormatARGB || format == kPixelFormatABGR) ? 4 : 1;
    int32_t lines[4] = {w * bpp, 0, 0, 0};
    if (format == kPixelFormatI420) lines[1] = lines[2] = w / 2;
    if (format == kPixelFormatNV12 || format == kPixelFormatNV21) lines[1] = w;
    auto* frame = new VideoFrame(w, h, lines, format, 0);
    for (uint32_t i = 0; i < frame->DataSize(); ++i) frame->Data()[i] = static_cast<uint8_t>(i * 7);
    TextureLoaderManager* manager = canvas.GetTextureLoaderManager();
    for (auto _ : state) {
      manager->PushFrame(1, frame);
      manager->HasTextures();
      canvas.DrawRoot(root, 0);
      glFinish();
    }
    auto* d = dynamic_cast<DisplayNode2*>(root);
    if (!d || d->GetSurfaceCount() != 1) state.SkipWithError("no window surface");
    frame->Release();
  }
  SetRenderLogCallback(nullptr);
}

BENCHMARK(BM_UploadDrawSwap)
    ->ArgName("format")
    ->Arg(kPixelFormatI420)
    ->Arg(kPixelFormatNV12)
    ->Arg(kPixelFormatNV21)
    ->Arg(kPixelFormatRGB24)
    ->Arg(kPixelFormatARGB)
    ->Arg(kPixelFormatABGR)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
