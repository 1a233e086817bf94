#include "base/thread/mutex.h"
#include "render/transcoder/renderer_for_transcoder.h"

#include <android/host_native_window.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/msg/surface_provider.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/output_sink.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_gl_test.h"
#include "render/core/testing/surface_texture.h"
#include "render/core/testing/video_frames.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/opengl/gl_state_manager.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

Mutex g_log_mutex;
std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}
int Collect(int, const char*, int, const char* file, int, const char*, const char* message) {
  MutexLock lock(&g_log_mutex);
  Logged().push_back(std::string(file ? file : "") + ": " + message);
  return 0;
}
bool WasLogged(const std::string& line) {
  MutexLock lock(&g_log_mutex);
  return std::find(Logged().begin(), Logged().end(), line) != Logged().end();
}

class Sink : public OutputSink {
 public:
  ~Sink() override {
    for (VideoFrame* f : frames) f->Release();
  }
  bool IsAccepting() override { return accepting; }
  bool OnFrame(VideoFrame* frame) override {
    frames.push_back(frame);
    return true;
  }
  OutputSink* GetSink() override { return this; }

  bool accepting = true;
  std::vector<VideoFrame*> frames;
};

class WindowProvider : public SurfaceProvider {
 public:
  WindowProvider(int w, int h) : window_(HostNativeWindowCreate(w, h)) {}
  ~WindowProvider() override {
    if (window_) ANativeWindow_release(window_);
  }
  ANativeWindow* GetWindow() override { return window_; }
  void BeginFrame(int32_t flag) override { calls += "B" + std::to_string(flag); }
  void EndFrame() override { calls += "E"; }

  std::string calls;

 private:
  ANativeWindow* window_;
};

class NoWindow : public SurfaceProvider {
 public:
  ANativeWindow* GetWindow() override { return nullptr; }
  void BeginFrame(int32_t) override { ++begins; }
  void EndFrame() override {}
  int begins = 0;
};

// An I420 frame tightly packed (Y, then U, then V).
std::string PackedI420(const VideoFrame& f) {
  std::string out;
  const uint8_t* y = f.Data();
  const uint8_t* u = y + f.mPlaneSize[0];
  const uint8_t* v = u + f.mPlaneSize[1];
  for (int r = 0; r < f.mHeight; ++r) out.append(reinterpret_cast<const char*>(y + r * f.mLineSize[0]), f.mWidth);
  for (const uint8_t* p : {u, v})
    for (int r = 0; r < f.mHeight / 2; ++r)
      out.append(reinterpret_cast<const char*>(p + r * f.mLineSize[1]), f.mWidth / 2);
  return out;
}

// ffmpeg's crop and bilinear scale of a packed frame, as packed I420.
std::string FfmpegI420(const std::string& packed, int w, int h, const char* pix_fmt, const std::string& filters) {
  base_test::TempDir dir;
  std::string in = dir.File("frame.raw");
  if (!base_test::WriteBytes(in, packed)) return std::string();
  int status = 0;
  std::string out = base_test::Run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt " + std::string(pix_fmt) + " -s " +
                                       std::to_string(w) + "x" + std::to_string(h) + " -i '" + in +
                                       "' -sws_flags bilinear -vf " + filters + " -f rawvideo -pix_fmt yuv420p -",
                                   &status);
  return status == 0 ? out : std::string();
}

struct PlaneError {
  double mean[3] = {0, 0, 0};
  double psnr[3] = {0, 0, 0};
};

PlaneError Compare(const std::string& got, const std::string& want, int w, int h) {
  PlaneError e;
  const size_t sizes[3] = {static_cast<size_t>(w) * h, static_cast<size_t>(w / 2) * (h / 2),
                           static_cast<size_t>(w / 2) * (h / 2)};
  size_t at = 0;
  for (int p = 0; p < 3; ++p) {
    double sum = 0, sq = 0;
    for (size_t i = 0; i < sizes[p]; ++i) {
      double d = static_cast<uint8_t>(got[at + i]) - static_cast<uint8_t>(want[at + i]);
      sum += std::fabs(d);
      sq += d * d;
    }
    at += sizes[p];
    e.mean[p] = sum / static_cast<double>(sizes[p]);
    double mse = sq / static_cast<double>(sizes[p]);
    e.psnr[p] = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
  }
  return e;
}

class RendererForTranscoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    SetRenderLogCallback(&Collect);
    MutexLock lock(&g_log_mutex);
    Logged().clear();
  }
  void TearDown() override { SetRenderLogCallback(nullptr); }

  // The transcoder's render thread: the renderer is made, used and ended on it.
  static void OnRenderThread(const std::function<void(RendererForTranscoder&)>& body) {
    std::thread thread([&] {
      RendererForTranscoder renderer;
      ASSERT_TRUE(renderer.Init());
      body(renderer);
      renderer.Release();
      renderer.UnInit();
    });
    thread.join();
  }
};

// Whole and partial crops of a frame with padded rows, stretched to the output, against
// ffmpeg's crop and bilinear scale; GL's bilinear sampling and the read-back's point-sampled
// chroma differ from swscale at sharp edges only.
TEST_F(RendererForTranscoderTest, BufferFramesMatchFfmpegCropAndScale) {
  const int w = 320, h = 240;
  const std::string packed = rendertest::Testsrc(w, h, "yuv420p");
  ASSERT_EQ(packed.size(), static_cast<size_t>(w * h * 3 / 2));
  struct Case {
    int x, y, cw, ch, ow, oh;
  };
  const Case cases[] = {{0, 0, 320, 240, 160, 120}, {64, 32, 192, 160, 96, 80}, {16, 40, 256, 120, 320, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.ow));
    const std::string want =
        FfmpegI420(packed, w, h, "yuv420p",
                   "crop=" + std::to_string(c.cw) + ":" + std::to_string(c.ch) + ":" + std::to_string(c.x) + ":" +
                       std::to_string(c.y) + ",scale=" + std::to_string(c.ow) + ":" + std::to_string(c.oh));
    ASSERT_FALSE(want.empty());
    Sink sink;
    OnRenderThread([&](RendererForTranscoder& renderer) {
      renderer.SetListener(&sink);
      VideoFrame* frame = rendertest::MakeFrame(kPixelFormatI420, w, h, 32, packed, 5000);
      frame->mDuration = 33333;
      renderer.SetCrop(c.x, c.y, c.cw, c.ch);
      renderer.SetClearColor(0, 0, 0);
      renderer.SetOutputSize(c.ow, c.oh, true);
      EXPECT_TRUE(renderer.DrawFrame(frame));
      frame->Release();
    });
    ASSERT_EQ(sink.frames.size(), 1u);
    const VideoFrame& out = *sink.frames[0];
    EXPECT_EQ(out.mPixelFormat, kPixelFormatI420);
    EXPECT_EQ(out.mWidth, c.ow);
    EXPECT_EQ(out.mHeight, c.oh);
    EXPECT_EQ(out.mPts, 5000);
    EXPECT_EQ(out.mDuration, 33333);
    // The read-back takes chroma from even pixels of even rows where swscale averages: chroma
    // gets the wider bound.
    PlaneError e = Compare(PackedI420(out), want, c.ow, c.oh);
    for (int p = 0; p < 3; ++p) {
      EXPECT_LE(e.mean[p], p == 0 ? 4.0 : 6.0) << "plane " << p;
      EXPECT_GE(e.psnr[p], p == 0 ? 25.0 : 22.0) << "plane " << p;
    }
  }
}

// Fit output: a 4:3 picture in a 2:1 output leaves bars of the clear colour, which for a buffer
// frame is written as full-range YUV: white reads back Y 255, U 128, V 128.
TEST_F(RendererForTranscoderTest, FitOutputClearsTheBarsInYuv) {
  const int w = 320, h = 240;
  const std::string packed = rendertest::Testsrc(w, h, "yuv420p");
  Sink sink;
  OnRenderThread([&](RendererForTranscoder& renderer) {
    renderer.SetListener(&sink);
    VideoFrame* frame = rendertest::MakeFrame(kPixelFormatI420, w, h, 0, packed);
    renderer.SetCrop(0, 0, w, h);
    renderer.SetClearColor(255, 255, 255);
    renderer.SetOutputSize(320, 160, false);
    EXPECT_TRUE(renderer.DrawFrame(frame));
    frame->Release();
  });
  ASSERT_EQ(sink.frames.size(), 1u);
  const std::string out = PackedI420(*sink.frames[0]);
  const int ow = 320, oh = 160;
  const uint8_t* y = reinterpret_cast<const uint8_t*>(out.data());
  const uint8_t* u = y + ow * oh;
  const uint8_t* v = u + ow * oh / 4;
  // The picture is 213 wide, centred: 53 columns of bar each side.
  int worst = 0;
  for (int r = 0; r < oh; ++r)
    for (int x : {0, 20, 48, ow - 49, ow - 1}) worst = std::max(worst, 255 - y[r * ow + x]);
  for (int r = 0; r < oh / 2; ++r)
    for (int x : {0, 10, 24, ow / 2 - 25, ow / 2 - 1}) {
      worst = std::max(worst, std::abs(u[r * ow / 2 + x] - 128));
      worst = std::max(worst, std::abs(v[r * ow / 2 + x] - 128));
    }
  EXPECT_LE(worst, 1);
  // The picture itself is not the clear colour.
  EXPECT_LT(y[80 * ow + 160], 250);
}

// Camera and decoder textures (bottom-up rows behind a flipping transform) are cropped from
// the top like buffers, drawn as RGB and read back with colour conversion; a large input
// shrinks in two passes.
TEST_F(RendererForTranscoderTest, ExternalTexturesCropAndShrinkLikeFfmpeg) {
  const int w = 640, h = 360;
  const std::string rgba = rendertest::Testsrc(w, h, "rgba");
  ASSERT_EQ(rgba.size(), static_cast<size_t>(w * h * 4));
  struct Case {
    int x, y, cw, ch, ow, oh;
    bool two_pass;
  };
  const Case cases[] = {{0, 0, 640, 360, 160, 90, true}, {160, 40, 320, 240, 160, 120, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ow);
    const std::string want = FfmpegI420(rgba, w, h, "rgba",
                                        "crop=" + std::to_string(c.cw) + ":" + std::to_string(c.ch) + ":" +
                                            std::to_string(c.x) + ":" + std::to_string(c.y) + ",scale=" +
                                            std::to_string(c.ow) + ":" + std::to_string(c.oh));
    ASSERT_FALSE(want.empty());
    Sink sink;
    bool two_pass = false;
    float pass_scale = 0;
    OnRenderThread([&](RendererForTranscoder& renderer) {
      renderer.SetListener(&sink);
      auto surface = std::make_shared<rendertest::SurfaceTexture>();
      ASSERT_TRUE(surface->Init(reinterpret_cast<const uint8_t*>(rgba.data()), w, h));
      VideoFrame* frame = surface->NewFrame(surface, 7000);
      renderer.SetCrop(c.x, c.y, c.cw, c.ch);
      renderer.SetClearColor(0, 0, 0);
      // Only a fitted (or filled) output shrinks in two passes; the same aspect fits exactly.
      renderer.SetOutputSize(c.ow, c.oh, !c.two_pass);
      EXPECT_TRUE(renderer.DrawFrame(frame));
      two_pass = renderer.GetNode()->IsTwoPass();
      pass_scale = renderer.GetNode()->GetPassScale();
      frame->Release();
    });
    EXPECT_EQ(two_pass, c.two_pass);
    if (c.two_pass) {
      EXPECT_FLOAT_EQ(pass_scale, 4);
    }
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0]->mPts, 7000);
    PlaneError e = Compare(PackedI420(*sink.frames[0]), want, c.ow, c.oh);
    for (int p = 0; p < 3; ++p) {
      EXPECT_LE(e.mean[p], 4.0) << "plane " << p;
      EXPECT_GE(e.psnr[p], 25.0) << "plane " << p;
    }
  }
}

// The crop as the node gets it: relative to the line size for buffers, bottom up for
// textures, turned for rotated frames.
TEST_F(RendererForTranscoderTest, CropIsNormalisedToTheFrame) {
  OnRenderThread([&](RendererForTranscoder& renderer) {
    const std::string packed = rendertest::Testsrc(64, 48, "yuv420p");
    renderer.SetOutputSize(32, 24, true);
    struct Case {
      int32_t pad, rotation;
      bool hflip;
      int32_t x, y, cw, ch;
      float want[4];
    };
    const Case cases[] = {
        {0, 0, false, 0, 0, 64, 48, {0, 0, 1, 1}},
        {64, 0, false, 16, 12, 32, 24, {0.125f, 0.25f, 0.25f, 0.5f}},
        {0, 90, false, 16, 12, 32, 24, {0.25f, 0.25f, 0.5f, 0.5f}},
        // Plain quarter turns take the rows from the other end (the node's corners read x as
        // 1 - row); mirrored ones in order.
        {0, 90, false, 16, 0, 32, 12, {0.75f, 0.25f, 0.25f, 0.5f}},
        {0, 270, false, 0, 36, 16, 12, {0, 0, 0.25f, 0.25f}},
        {0, 90, true, 16, 0, 32, 12, {0, 0.25f, 0.25f, 0.5f}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pad + c.rotation);
      VideoFrame* frame = rendertest::MakeFrame(kPixelFormatI420, 64, 48, c.pad, packed);
      frame->mRotation = c.rotation;
      frame->mHFlip = c.hflip;
      renderer.SetCrop(c.x, c.y, c.cw, c.ch);
      EXPECT_TRUE(renderer.DrawFrame(frame));
      const Rect& r = renderer.GetNode()->GetTextureRegion();
      EXPECT_FLOAT_EQ(r.origin.x, c.want[0]);
      EXPECT_FLOAT_EQ(r.origin.y, c.want[1]);
      EXPECT_FLOAT_EQ(r.size.width, c.want[2]);
      EXPECT_FLOAT_EQ(r.size.height, c.want[3]);
      frame->Release();
    }
    // A texture frame's whole crop is the whole texture; a top band is its upper rows.
    std::string rgba = rendertest::Testsrc(64, 48, "rgba");
    auto surface = std::make_shared<rendertest::SurfaceTexture>();
    ASSERT_TRUE(surface->Init(reinterpret_cast<const uint8_t*>(rgba.data()), 64, 48));
    for (int band : {48, 12}) {
      VideoFrame* frame = surface->NewFrame(surface, 1000);
      renderer.SetCrop(0, 0, 64, band);
      EXPECT_TRUE(renderer.DrawFrame(frame));
      const Rect& r = renderer.GetNode()->GetTextureRegion();
      EXPECT_FLOAT_EQ(r.origin.y, band == 48 ? 0.0f : 0.75f);
      EXPECT_FLOAT_EQ(r.size.height, band / 48.0f);
      frame->Release();
    }
  });
}

// The frame buffer is made on the first draw, kept for the same size, made again for a new one;
// without a listener nothing is handed on, and no draw leaves the frame buffer bound.
TEST_F(RendererForTranscoderTest, FrameBufferFollowsTheOutputSize) {
  const std::string packed = rendertest::Testsrc(64, 48, "yuv420p");
  Sink sink;
  OnRenderThread([&](RendererForTranscoder& renderer) {
    GLStateManager& state = static_cast<GLDevice*>(renderer.GetRenderContext()->GetDevice().Get())->GetStateManager();
    const size_t depth = state.GetFramebufferDepth();
    const size_t viewports = state.GetViewportDepth();
    VideoFrame* frame = rendertest::MakeFrame(kPixelFormatI420, 64, 48, 0, packed);
    renderer.SetCrop(0, 0, 64, 48);
    renderer.SetOutputSize(32, 24, true);
    EXPECT_FALSE(renderer.GetFrameBuffer());
    EXPECT_TRUE(renderer.DrawFrame(frame));
    std::shared_ptr<FrameBuffer> first = renderer.GetFrameBuffer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetWidth(), 32);
    renderer.SetOutputSize(32, 24, true);
    EXPECT_TRUE(renderer.DrawFrame(frame));
    EXPECT_EQ(renderer.GetFrameBuffer(), first);
    EXPECT_EQ(state.GetFramebufferDepth(), depth);
    EXPECT_EQ(state.GetViewportDepth(), viewports);
    // A listener that does not accept gets nothing either.
    renderer.SetListener(&sink);
    sink.accepting = false;
    EXPECT_TRUE(renderer.DrawFrame(frame));
    EXPECT_TRUE(sink.frames.empty());
    sink.accepting = true;
    renderer.SetOutputSize(48, 36, true);
    EXPECT_TRUE(renderer.DrawFrame(frame));
    ASSERT_TRUE(renderer.GetFrameBuffer());
    EXPECT_NE(renderer.GetFrameBuffer(), first);
    EXPECT_EQ(renderer.GetFrameBuffer()->GetWidth(), 48);
    EXPECT_EQ(state.GetFramebufferDepth(), depth);
    frame->Release();
  });
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0]->mWidth, 48);
}

// Into the encoder's window: the picture at the window's top in RGB, each frame between the
// provider's begin and end, and a marker frame with the size and times only.
TEST_F(RendererForTranscoderTest, WindowOutputDrawsIntoTheEncoderSurface) {
  const int w = 160, h = 120;
  const std::string packed = rendertest::Testsrc(w, h, "yuv420p");
  const std::string want = rendertest::FfmpegRgba(packed, w, h, "yuv420p");
  ASSERT_EQ(want.size(), static_cast<size_t>(w * h * 4));
  WindowProvider provider(w, h);
  ASSERT_TRUE(provider.GetWindow());
  Sink sink;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  OnRenderThread([&](RendererForTranscoder& renderer) {
    renderer.SetListener(&sink);
    renderer.SetOutputWindow(&provider);
    ASSERT_TRUE(renderer.GetWindowSurface().surface);
    VideoFrame* frame = rendertest::MakeFrame(kPixelFormatI420, w, h, 0, packed, 9000);
    frame->mDuration = 40000;
    renderer.SetCrop(0, 0, w, h);
    renderer.SetOutputSize(w, h, true);
    EXPECT_TRUE(renderer.DrawFrame(frame));
    EXPECT_FALSE(renderer.GetFrameBuffer());
    frame->Release();
    glFinish();
  });
  EXPECT_EQ(provider.calls, "B0E");
  // The swap reaches the X server on the driver's own connection: read until it has shown.
  rendertest::Stats s;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(HostNativeWindowReadPixels(provider.GetWindow(), px.data(), w, h), 0);
    s = rendertest::Compare(px, want);
    if (s.mean <= 4.0 && s.share_within >= 0.9) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_LE(s.mean, 4.0);
  EXPECT_GE(s.share_within, 0.9);
  ASSERT_EQ(sink.frames.size(), 1u);
  const VideoFrame& marker = *sink.frames[0];
  EXPECT_EQ(marker.mPixelFormat, kPixelFormatTextureOES);
  EXPECT_EQ(marker.mWidth, w);
  EXPECT_EQ(marker.mHeight, h);
  EXPECT_EQ(marker.mLineSize[0], w);
  EXPECT_EQ(marker.mPts, 9000);
  EXPECT_EQ(marker.mDuration, 40000);
  EXPECT_EQ(marker.Data(), nullptr);
}

TEST_F(RendererForTranscoderTest, FailuresHandNothingOn) {
  const std::string packed = rendertest::Testsrc(64, 48, "yuv420p");
  Sink sink;
  OnRenderThread([&](RendererForTranscoder& renderer) {
    renderer.SetListener(&sink);
    EXPECT_FALSE(renderer.DrawFrame(nullptr));
    VideoFrame* frame = rendertest::MakeFrame(kPixelFormatI420, 64, 48, 0, packed);
    renderer.SetCrop(0, 0, 64, 48);
    // No output size: no frame buffer.
    EXPECT_FALSE(renderer.DrawFrame(frame));
    EXPECT_TRUE(WasLogged("renderer_for_transcoder: FrameBuffer Apply Fail!"));
    // A format no shader draws.
    renderer.SetOutputSize(32, 24, true);
    const int32_t lines[4] = {64, 32, 32, 0};
    auto* odd = new VideoFrame(64, 48, lines, 14, 1000);
    EXPECT_FALSE(renderer.DrawFrame(odd));
    odd->Release();
    // A provider without a window.
    NoWindow none;
    renderer.SetOutputWindow(&none);
    EXPECT_FALSE(renderer.DrawFrame(frame));
    renderer.SetOutputWindow(nullptr);
    EXPECT_TRUE(renderer.DrawFrame(frame));
    frame->Release();
  });
  EXPECT_EQ(sink.frames.size(), 1u);
}

// An RGBA buffer is drawn as RGB, so its read-back converts colour like a texture's does.
TEST_F(RendererForTranscoderTest, RgbaBuffersReadBackInTheirColours) {
  const int w = 128, h = 96;
  const std::string rgba = rendertest::Testsrc(w, h, "rgba");
  const std::string want = FfmpegI420(rgba, w, h, "rgba", "scale=64:48");
  Sink sink;
  OnRenderThread([&](RendererForTranscoder& renderer) {
    renderer.SetListener(&sink);
    VideoFrame* frame = rendertest::MakeFrame(kPixelFormatABGR, w, h, 8, rgba);
    renderer.SetCrop(0, 0, w, h);
    renderer.SetOutputSize(64, 48, true);
    EXPECT_TRUE(renderer.DrawFrame(frame));
    frame->Release();
  });
  ASSERT_EQ(sink.frames.size(), 1u);
  PlaneError e = Compare(PackedI420(*sink.frames[0]), want, 64, 48);
  for (int p = 0; p < 3; ++p) EXPECT_LE(e.mean[p], 6.0) << "plane " << p;
}

// The transcoder's thread draws with its own context while the recorder's thread draws with
// the per-thread one.
TEST_F(RendererForTranscoderTest, RunsBesideTheRecordersContext) {
  RenderContext* recorder = RenderContext::GetCurrent();
  ASSERT_TRUE(recorder->Init(true));
  recorder->SetViewportSize(16, 16);
  RefPtr<RenderTarget> target = recorder->GetDevice()->CreateRenderTarget(16, 16, 3);
  ASSERT_TRUE(target);
  const std::string packed = rendertest::Testsrc(64, 48, "yuv420p");
  Sink sink;
  RenderContext* transcoder_context = nullptr;
  RenderContext* transcoder_thread_current = nullptr;
  std::thread thread([&] {
    RendererForTranscoder renderer;
    ASSERT_TRUE(renderer.Init());
    transcoder_context = renderer.GetRenderContext();
    transcoder_thread_current = RenderContext::GetCurrent();
    renderer.SetListener(&sink);
    VideoFrame* frame = rendertest::MakeFrame(kPixelFormatI420, 64, 48, 0, packed);
    renderer.SetCrop(0, 0, 64, 48);
    renderer.SetClearColor(255, 255, 255);
    renderer.SetOutputSize(64, 48, true);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(renderer.DrawFrame(frame));
    frame->Release();
  });
  int good = 0;
  for (int i = 0; i < 20; ++i) {
    rendertest::ColorNode node(1, rendertest::Rgba{10, 200, 30, 255});
    target->Begin();
    node.UpdateTree(0);
    node.Render(Mat4());
    target->End();
    std::vector<uint8_t> px(16 * 16 * 4);
    target->GetColorTexture()->GetBytes(px.data(), TextureRegion(0, 0, 0, 16, 16, 0), true, 3);
    good += px[0] == 10 && px[1] == 200 && px[2] == 30;
  }
  thread.join();
  EXPECT_EQ(good, 20);
  EXPECT_NE(transcoder_context, recorder);
  EXPECT_NE(transcoder_context, transcoder_thread_current);
  ASSERT_EQ(sink.frames.size(), 20u);
  const std::string want = FfmpegI420(packed, 64, 48, "yuv420p", "null");
  for (VideoFrame* f : sink.frames) {
    PlaneError e = Compare(PackedI420(*f), want, 64, 48);
    EXPECT_LE(e.mean[0], 1.0);
  }
  target.reset();
  RenderContext::DestroyCurrent();
}

}  // namespace
