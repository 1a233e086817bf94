// One 1280x720 frame per pixel format: upload into its plane textures (refilled in place, as a
// stream does frame after frame), draw through the loader's shader into an RGBA target and
// wait for GL to finish, on llvmpipe. The reported time is wall-clock milliseconds per frame.
#include <benchmark/benchmark.h>

#include <string.h>

#include "framework/frame/frame_data_def.h"
#include "render/core/node_renderer.h"
#include "render/core/render_context.h"
#include "render/core/render_log.h"
#include "render/core/texture_loader.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

void BM_UploadAndDraw(benchmark::State& state) {
  const int32_t format = static_cast<int32_t>(state.range(0));
  const int w = 1280, h = 720;
  if (!gltest::Xvfb::Ensure()) {
    state.SkipWithError("no X server for EGL");
    return;
  }
  RenderContext* context = RenderContext::GetCurrent();
  if (!context->Init(true)) {
    state.SkipWithError("no render context");
    return;
  }
  context->SetViewportSize(w, h);
  // Line sizes are in bytes, so packed formats scale the width: RGB24 gives 1280 * 3 = 3840 and
  // the four-byte formats 5120, while a luma row stays at 1280.
  int32_t bpp = format == kPixelFormatRGB24 ? 3 : (format == kPixelFormatARGB || format == kPixelFormatABGR) ? 4 : 1;
  int32_t lines[4] = {w * bpp, 0, 0, 0};
  // I420 has two chroma planes of 640 bytes a row; the NV formats below have one plane of 640 byte
  // pairs, again 1280.
  if (format == kPixelFormatI420) lines[1] = lines[2] = w / 2;
  if (format == kPixelFormatNV12 || format == kPixelFormatNV21) lines[1] = w;
  auto* frame = new VideoFrame(w, h, lines, format, 0);
  for (uint32_t i = 0; i < frame->DataSize(); ++i) frame->Data()[i] = static_cast<uint8_t>(i * 7);
  {
    // The inner block makes the target, loader and renderer go before DestroyCurrent, while the
    // context their GL objects belong to still exists.
    RefPtr<RenderTarget> target = context->GetDevice()->CreateRenderTarget(w, h, 3);
    TextureLoader loader;
    NodeRenderer renderer;
    ShaderDesc d;
    d.vertex = kTextureMatrixVertexShader;
    d.fragment = LoaderFragmentShader(format);
    renderer.PrepareProgram(d);
    Mat4 identity;
    renderer.SetUniform("textureMatrix", 26, identity.m, 64, 1);
    renderer.SetUniform("uColorSpaceConversion", 26, GetYuvToRgbMatrix(0), 64, 1);
    float range[3];
    // 2 is not full range, so this yields (16, 219, 224).
    LoaderRange(2, range);
    renderer.SetUniform("uRange", 23, range, 12, 1);
    for (auto _ : state) {
      FrameTextures* t = loader.UploadFrame(frame);
      if (!t) {
        state.SkipWithError("no textures");
        // SkipWithError does not leave the loop by itself; breaking still reaches the frame
        // release and context teardown below.
        break;
      }
      for (const TextureSlot& s : t->slots) renderer.BindTexture(s.texture, static_cast<uint8_t>(s.plane), s.sampler.c_str());
      target->Begin();
      renderer.DrawQuad(identity);
      target->End();
      // GL calls may return before the drawing is done, so without this wait the loop would time
      // little more than submission.
      glFinish();
    }
  }
  frame->Release();
  RenderContext::DestroyCurrent();
}

// llvmpipe rasterises on worker threads, whose work the CPU time of the benchmark thread would
// miss; hence real time.
BENCHMARK(BM_UploadAndDraw)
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
