// A loadable stream node under the display node, built by the canvas, shows real frames in an
// X11 window: what the X server shows and what a capture returns are compared with ffmpeg's own
// conversion of the same frames.
#include <android/host_native_window.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/canvas/canvas.h"
#include "render/core/display_node2.h"
#include "render/core/output_node.h"
#include "render/core/testing/render_gl_test.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_log_capture.h"
#include "render/core/testing/surface_texture.h"
#include "render/core/testing/video_frames.h"
#include "render/nodes/loadable_node.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/testing/window_holder.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using namespace rendertest;

// A display (tag 6) over one stream (tag 2) of track 1.
struct StreamScene {
  Action display;
  Action stream;
  std::shared_ptr<DisplayInfo> display_info = std::make_shared<DisplayInfo>(6);
  std::shared_ptr<StreamActionInfo> stream_info = std::make_shared<StreamActionInfo>(2);
  SceneDescription description;
  ANativeWindow* window = nullptr;

  StreamScene(int window_w, int window_h, int target_w, int target_h, int scale_mode = 0) {
    display_info->window = NewWindow(window_w, window_h, &window);
    stream_info->track.mTrackId = 1;
    stream_info->track.mClamp = true;
    stream_info->width = target_w;
    stream_info->height = target_h;
    stream_info->scale_mode = scale_mode;
    display.SetParams(display_info);
    stream.SetParams(stream_info);
    display.SetChildOrder(&stream, 0);
    description.AddAction(&display);
  }
};

class CanvasDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    SetRenderLogCallback(&Collect);
    Logged().clear();
    ASSERT_EQ(canvas_.Init(1), 0);
    ASSERT_TRUE(canvas_.GetRenderContext()->GetDevice());
  }
  void TearDown() override {
    canvas_.UnInit();
    SetRenderLogCallback(nullptr);
  }

  // Builds the scene with the render targets at the window's size.
  DisplayNode2* Build(StreamScene& scene, int w, int h) {
    canvas_.GetRenderContext()->SetViewportSize(w, h);
    canvas_.RebuildScene(scene.description);
    if (canvas_.GetRoots().size() != 1) return nullptr;
    return dynamic_cast<DisplayNode2*>(canvas_.GetRoots()[0]);
  }

  // Takes the frame in on stream 1 and draws the scene once.
  void Show(DisplayNode2* display, VideoFrame* frame, int64_t pts = 0) {
    canvas_.GetTextureLoaderManager()->PushFrame(1, frame);
    canvas_.GetTextureLoaderManager()->HasTextures();
    canvas_.DrawRoot(display, pts);
  }

  // What the X server shows in the window. The swap reaches the server over EGL's own
  // connection, so the picture may land a little after the swap returns: the window is read
  // again (a round trip each time) until it shows what the display captures.
  std::vector<uint8_t> Window(ANativeWindow* window, int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> captured;
    if (DisplayNode2* display = canvas_.GetRoots().empty() ? nullptr : dynamic_cast<DisplayNode2*>(canvas_.GetRoots()[0])) {
      std::shared_ptr<std::vector<uint8_t>> buffer;
      int32_t cw = 0, ch = 0;
      if (display->Capture(&buffer, &cw, &ch) == 0 && cw == w && ch == h) captured = FlipRows(*buffer, w, h);
    }
    for (int attempt = 0; attempt < 200; ++attempt) {
      EXPECT_EQ(HostNativeWindowReadPixels(window, px.data(), w, h), 0);
      if (captured.empty() || Compare(px, captured).max == 0) return px;
    }
    ADD_FAILURE() << "the window never showed the captured picture";
    return px;
  }

  Canvas canvas_;
};

// Every format the loader accepts, at odd sizes and with rows wider than the picture: the
// window shows ffmpeg's conversion, and the capture is exactly what the window shows.
TEST_F(CanvasDisplayTest, EveryFormatShowsAsFfmpegConvertsIt) {
  struct Geometry {
    int w, h, pad;
  };
  for (const Geometry& g : {Geometry{160, 90, 0}, Geometry{161, 91, 15}, Geometry{75, 43, 6}}) {
    for (const Format& f : DrawnFormats()) {
      SCOPED_TRACE(std::string(f.ffmpeg) + " " + std::to_string(g.w) + "x" + std::to_string(g.h) + " pad " +
                   std::to_string(g.pad));
      StreamScene scene(g.w, g.h, g.w, g.h);
      DisplayNode2* display = Build(scene, g.w, g.h);
      ASSERT_NE(display, nullptr);
      std::string packed = Testsrc(g.w, g.h, f.ffmpeg);
      ASSERT_FALSE(packed.empty());
      std::string want = FfmpegRgba(packed, g.w, g.h, f.ffmpeg);
      VideoFrame* frame = MakeFrame(f.code, g.w, g.h, g.pad, packed);
      Show(display, frame);
      std::vector<uint8_t> shown = Window(scene.window, g.w, g.h);
      Stats s = Compare(shown, want);
      if (f.code >= kPixelFormatI420) {
        EXPECT_LE(s.median, 3);
        EXPECT_LT(s.mean, g.w < 100 ? 10.0 : 6.0);
      } else {
        EXPECT_EQ(s.max, 0);
      }
      std::shared_ptr<std::vector<uint8_t>> captured;
      int32_t cw = 0, ch = 0;
      ASSERT_EQ(display->Capture(&captured, &cw, &ch), 0);
      EXPECT_EQ(cw, g.w);
      EXPECT_EQ(ch, g.h);
      ASSERT_EQ(captured->size(), static_cast<size_t>(g.w) * g.h * 4);
      EXPECT_EQ(Compare(FlipRows(*captured, g.w, g.h), shown).max, 0);
      frame->Release();
    }
  }
}

// Rotations and flips place the picture as the corner tables say: each matches ffmpeg's
// turn of the same frame (flips apply to the picture before the turn), pixel for pixel. The
// rows are padded, so a corner taken from the padding shows.
TEST_F(CanvasDisplayTest, RotationsAndFlipsMatchFfmpegTurns) {
  const int w = 63, h = 35;
  struct Case {
    int rotation;
    bool hflip, vflip;
    const char* filters;
  } cases[] = {
      {0, false, false, "null"},
      {90, false, false, "transpose=clock"},
      {180, false, false, "hflip,vflip"},
      {270, false, false, "transpose=cclock"},
      {0, true, false, "hflip"},
      {0, false, true, "vflip"},
      {0, true, true, "hflip,vflip"},
      {180, true, false, "vflip"},
      {180, false, true, "hflip"},
      {90, false, true, "vflip,transpose=clock"},
      {90, true, false, "hflip,transpose=clock"},
      {270, false, true, "vflip,transpose=cclock"},
      {270, true, false, "hflip,transpose=cclock"},
      {90, true, true, "transpose=cclock"},
  };
  std::string packed = Testsrc(w, h, "rgba");
  ASSERT_FALSE(packed.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filters) + " rotation " + std::to_string(c.rotation));
    bool turned = c.rotation == 90 || c.rotation == 270;
    int dw = turned ? h : w, dh = turned ? w : h;
    StreamScene scene(dw, dh, 0, 0);
    DisplayNode2* display = Build(scene, dw, dh);
    ASSERT_NE(display, nullptr);
    VideoFrame* frame = MakeFrame(kPixelFormatABGR, w, h, 5, packed);
    frame->mRotation = c.rotation;
    frame->mHFlip = c.hflip;
    frame->mVFlip = c.vflip;
    Show(display, frame);
    auto* node = static_cast<LoadableNode*>(canvas_.FindNode(scene.stream.GetId()));
    EXPECT_EQ(node->GetDisplayWidth(), dw);
    EXPECT_EQ(node->GetDisplayHeight(), dh);
    std::string want = FfmpegRgba(packed, w, h, "rgba", c.filters);
    EXPECT_EQ(Compare(Window(scene.window, dw, dh), want).max, 0);
    frame->Release();
  }
}

// Fit letterboxes the picture in the node's clear colour, fill crops its middle, placement puts
// it where the block says.
TEST_F(CanvasDisplayTest, ScaleModesPlaceThePicture) {
  const int w = 64, h = 32;
  std::string packed = Testsrc(w, h, "rgba");
  const uint8_t bar[4] = {10, 200, 30, 255};
  auto bars_only = [&](const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1, int ww) {
    // Every pixel outside [x0, x1) x [y0, y1) is the clear colour.
    int wrong = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      int x = static_cast<int>(i / 4) % ww, y = static_cast<int>(i / 4) / ww;
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      wrong += px[i] != bar[0] || px[i + 1] != bar[1] || px[i + 2] != bar[2];
    }
    return wrong;
  };
  {
    SCOPED_TRACE("fit");
    StreamScene scene(64, 64, 64, 64, 2);
    memcpy(scene.stream_info->clear_color, bar, 4);
    DisplayNode2* display = Build(scene, 64, 64);
    VideoFrame* frame = MakeFrame(kPixelFormatABGR, w, h, 0, packed);
    Show(display, frame);
    std::vector<uint8_t> px = Window(scene.window, 64, 64);
    EXPECT_EQ(bars_only(px, 0, 16, 64, 48, 64), 0);
    std::vector<uint8_t> middle(px.begin() + 16 * 64 * 4, px.begin() + 48 * 64 * 4);
    EXPECT_EQ(Compare(middle, FfmpegRgba(packed, w, h, "rgba")).max, 0);
    frame->Release();
  }
  {
    SCOPED_TRACE("fill");
    StreamScene scene(32, 32, 32, 32, 1);
    DisplayNode2* display = Build(scene, 32, 32);
    VideoFrame* frame = MakeFrame(kPixelFormatABGR, w, h, 0, packed);
    Show(display, frame);
    EXPECT_EQ(Compare(Window(scene.window, 32, 32), FfmpegRgba(packed, w, h, "rgba", "crop=32:32:16:0")).max, 0);
    frame->Release();
  }
  {
    SCOPED_TRACE("placement");
    StreamScene scene(64, 64, 64, 64, 3);
    memcpy(scene.stream_info->clear_color, bar, 4);
    const float block[4] = {0.25f, 0.25f, 0.5f, 0.5f};
    memcpy(scene.stream_info->placement, block, sizeof(block));
    DisplayNode2* display = Build(scene, 64, 64);
    VideoFrame* frame = MakeFrame(kPixelFormatABGR, 64, 64, 0, Testsrc(64, 64, "rgba"));
    Show(display, frame);
    std::vector<uint8_t> px = Window(scene.window, 64, 64);
    EXPECT_EQ(bars_only(px, 0, 0, 32, 32, 64), 0);
    // The top left quarter holds the picture, not the clear colour.
    int picture = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) picture += px[(y * 64 + x) * 4 + 1] != bar[1];
    EXPECT_GT(picture, 32 * 32 / 2);
    frame->Release();
  }
}

// The formats the loader refuses log its line and leave the stream without a picture.
TEST_F(CanvasDisplayTest, RefusedFormatsDrawNothing) {
  for (int32_t code : {kPixelFormatBGR24, kPixelFormatBGRA}) {
    SCOPED_TRACE(code);
    Logged().clear();
    StreamScene scene(32, 16, 32, 16);
    const uint8_t red[4] = {255, 0, 0, 255};
    memcpy(scene.stream_info->clear_color, red, 4);
    DisplayNode2* display = Build(scene, 32, 16);
    int32_t lines[4] = {32 * 4, 0, 0, 0};
    auto* frame = new VideoFrame(32, 16, lines, code, 0);
    memset(frame->Data(), 0x80, frame->DataSize());
    Show(display, frame);
    EXPECT_EQ(CountLogged("render engine not supported format " + std::to_string(code)), 1u);
    auto* node = static_cast<LoadableNode*>(canvas_.FindNode(scene.stream.GetId()));
    EXPECT_EQ(node->GetFrameLoader()->GetFrameTextures(), nullptr);
    std::vector<uint8_t> px = Window(scene.window, 32, 16);
    // Not even the node's clear colour: it drew nothing.
    for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i], 0) << i;
    frame->Release();
  }
}

// A camera frame: the surface texture latches its image into an external texture through an
// EGLImage, and the node samples it with the image's transform; a camera frame of rotation 90
// turns as a frame with planes does, through the mirrored corners of its flipped quad. A frame whose image was taken already keeps the previous picture.
TEST_F(CanvasDisplayTest, ExternalTexturesShowTheLatchedImage) {
  const int w = 48, h = 30;
  std::string picture = Testsrc(w, h, "rgba");
  ASSERT_FALSE(picture.empty());
  auto surface = std::make_shared<SurfaceTexture>();
  ASSERT_TRUE(surface->Init(reinterpret_cast<const uint8_t*>(picture.data()), w, h));
  {
    StreamScene scene(w, h, 0, 0);
    DisplayNode2* display = Build(scene, w, h);
    VideoFrame* frame = surface->NewFrame(surface, 1000);
    Show(display, frame);
    EXPECT_EQ(surface->GetLatches(), 1);
    auto* node = static_cast<LoadableNode*>(canvas_.FindNode(scene.stream.GetId()));
    EXPECT_EQ(node->GetShaderDesc().fragment, kExternalFragmentShader);
    EXPECT_EQ(Compare(Window(scene.window, w, h), picture).max, 0);
    // The same reference again: its image is gone, the picture stays.
    Logged().clear();
    Show(display, frame, 40000);
    EXPECT_EQ(surface->GetLatches(), 1);
    EXPECT_EQ(CountLogged("UpdateTexImg failed 1000"), 1u);
    EXPECT_EQ(Compare(Window(scene.window, w, h), picture).max, 0);
    frame->Release();
  }
  {
    StreamScene scene(h, w, 0, 0);
    DisplayNode2* display = Build(scene, h, w);
    VideoFrame* frame = surface->NewFrame(surface, 2000, 90);
    Show(display, frame);
    auto* node = static_cast<LoadableNode*>(canvas_.FindNode(scene.stream.GetId()));
    EXPECT_EQ(node->GetEffectiveRotation(), 270);
    EXPECT_EQ(Compare(Window(scene.window, h, w), FfmpegRgba(picture, w, h, "rgba", "transpose=clock")).max, 0);
    frame->Release();
  }
}

// The first render fits the quad; later renders at the same size do not; a window resize
// recreates the surface once and fits the quad again.
TEST_F(CanvasDisplayTest, ResizeRecreatesTheSurfaceOnce) {
  StreamScene scene(64, 48, 64, 48);
  DisplayNode2* display = Build(scene, 64, 48);
  std::string packed = Testsrc(64, 48, "rgba");
  VideoFrame* frame = MakeFrame(kPixelFormatABGR, 64, 48, 0, packed);
  Show(display, frame);
  Show(display, frame);
  EXPECT_EQ(display->GetSurfaceCount(), 1);
  EXPECT_EQ(display->GetRefitCount(), 1);
  ASSERT_EQ(HostNativeWindowResize(scene.window, 96, 72), 0);
  Show(display, frame);
  Show(display, frame);
  EXPECT_EQ(display->GetSurfaceCount(), 2);
  EXPECT_EQ(display->GetRefitCount(), 2);
  std::shared_ptr<std::vector<uint8_t>> captured;
  int32_t cw = 0, ch = 0;
  ASSERT_EQ(display->Capture(&captured, &cw, &ch), 0);
  EXPECT_EQ(cw, 96);
  EXPECT_EQ(ch, 72);
  EXPECT_EQ(captured->size(), 96u * 72u * 4u);
  // The whole new window shows the stretched picture.
  EXPECT_LT(Compare(FlipRows(*captured, 96, 72), Window(scene.window, 96, 72)).max, 1);
  frame->Release();
}

// Fill mode on a landscape window with a portrait picture keeps the middle band of it.
TEST_F(CanvasDisplayTest, FillModeRefitsTheQuadToTheWindow) {
  StreamScene scene(320, 180, 180, 320);
  scene.display_info->scale_mode = 1;
  DisplayNode2* display = Build(scene, 180, 320);
  ASSERT_TRUE(display->IsFillMode());
  VideoFrame* frame = MakeFrame(kPixelFormatABGR, 180, 320, 0, Testsrc(180, 320, "rgba"));
  Show(display, frame);
  const float* q = display->GetQuad();
  EXPECT_NEAR(q[4], 0.6582f, 1e-4);   // top left v
  EXPECT_NEAR(q[9], 0.3418f, 1e-4);   // bottom left v
  EXPECT_NEAR(q[14], 0.6582f, 1e-4);  // top right v
  EXPECT_NEAR(q[19], 0.3418f, 1e-4);  // bottom right v
  EXPECT_EQ(q[3], 0.0f);
  EXPECT_EQ(q[13], 1.0f);
  frame->Release();
}

// Without a window the display logs the size and presents nothing; without inputs it
// presents an empty frame and passes nothing on.
TEST_F(CanvasDisplayTest, DisplayWithoutWindowOrInput) {
  Logged().clear();
  DisplayNode2 bare(77);
  bare.SetRenderContext(canvas_.GetRenderContext());
  bare.Render(Mat4());
  EXPECT_EQ(CountLogged("context get size(0, 0)"), 1u);
  std::shared_ptr<std::vector<uint8_t>> captured;
  int32_t cw = 0, ch = 0;
  EXPECT_EQ(bare.Capture(&captured, &cw, &ch), -1);
  EXPECT_EQ(CountLogged("ScreenCapture failed: target(width=0, height=0) is null"), 1u);
}

class RecordingOutput : public OutputNode {
 public:
  explicit RecordingOutput(int32_t id) : OutputNode(id) {}
  void Render(const Mat4& parent) override {
    ++renders;
    OutputNode::Render(parent);
  }
  int renders = 0;
};

// The picture is presented first and then handed to the encoder outputs; a display without
// inputs presents an empty frame and hands nothing on.
TEST_F(CanvasDisplayTest, OutputChildrenGetTheShownPicture) {
  canvas_.GetRenderContext()->SetViewportSize(24, 12);
  ANativeWindow* window = nullptr;
  DisplayNode2 display(1);
  display.SetRenderContext(canvas_.GetRenderContext());
  display.SetWindow(NewWindow(24, 12, &window));
  RecordingOutput output(2);
  display.AddChild(&output);
  display.Render(Mat4());
  EXPECT_EQ(output.renders, 0);
  rendertest::ColorNode color(3, rendertest::Rgba{0, 0, 255, 255});
  color.SetRenderContext(canvas_.GetRenderContext());
  display.BindInput(&color, 0);
  display.UpdateTree(0);
  display.Render(Mat4());
  EXPECT_EQ(output.renders, 1);
  ASSERT_TRUE(output.GetSharedTexture());
  EXPECT_EQ(output.GetSharedTexture().Get(), display.GetInputs().begin()->first.target->GetColorTexture().Get());
  std::vector<uint8_t> px(24 * 12 * 4);
  bool blue = false;
  for (int attempt = 0; attempt < 200 && !blue; ++attempt) {
    ASSERT_EQ(HostNativeWindowReadPixels(window, px.data(), 24, 12), 0);
    blue = px[0] == 0 && px[2] == 255 && px[px.size() - 2] == 255;
  }
  EXPECT_TRUE(blue);
  display.RemoveChild(&output);
  display.ReleaseInput(&color);
  display.DropInputs();
}

// A fourfold downscale takes the area filter: close to ffmpeg's area scaling of the same frame
// (the filter's footprint starts half a texel before the pixel, so edges move a little).
TEST_F(CanvasDisplayTest, StrongDownscaleAveragesAreas) {
  for (const Format& f : {Format{kPixelFormatABGR, "rgba"}, Format{kPixelFormatI420, "yuv420p"}}) {
    SCOPED_TRACE(f.ffmpeg);
    StreamScene scene(64, 32, 64, 32, 2);
    DisplayNode2* display = Build(scene, 64, 32);
    std::string packed = Testsrc(256, 128, f.ffmpeg);
    VideoFrame* frame = MakeFrame(f.code, 256, 128, 0, packed);
    Show(display, frame);
    auto* node = static_cast<LoadableNode*>(canvas_.FindNode(scene.stream.GetId()));
    EXPECT_EQ(node->GetShaderDesc().fragment,
              f.code == kPixelFormatABGR ? kRgbaAreaFragmentShader : kYuv3PlaneAreaFragmentShader);
    std::string want;
    {
      base_test::TempDir dir;
      std::string in = dir.File("frame.raw");
      ASSERT_TRUE(base_test::WriteBytes(in, packed));
      int status = 0;
      want = base_test::Run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt " + std::string(f.ffmpeg) +
                                " -s 256x128 -i '" + in + "' -vf scale=64:32:flags=area+accurate_rnd+full_chroma_int " +
                                "-f rawvideo -pix_fmt rgba -",
                            &status);
      ASSERT_EQ(status, 0);
    }
    Stats st = Compare(Window(scene.window, 64, 32), want);
    EXPECT_LE(st.median, 4);
    EXPECT_LT(st.mean, 12.0);
    frame->Release();
  }
}

}  // namespace
