#include "render/nodes/transcode_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/core/testing/surface_texture.h"
#include "render/core/testing/video_frames.h"

namespace {

using rendertest::RenderGLTest;
using rendertest::SurfaceTexture;

class TranscodeNodeTest : public RenderGLTest {
 protected:
  // A node of this context with the frame loaded into it, as the transcoder's loader gives it.
  bool Load(TranscodeNode* node, VideoFrame* frame) {
    node->SetRenderContext(context_);
    node->SetMode(false);
    FrameAsyncLoader* loader = node->GetFrameLoader();
    loader->SetNode(node);
    loader->OnLoaded(frame);
    return loader->ApplyToNode();
  }
  std::vector<uint8_t> Draw(TranscodeNode* node, int w, int h) {
    context_->SetViewportSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    RefPtr<RenderTarget> target = device()->CreateRenderTarget(w, h, 3);
    target->Begin();
    node->UpdateTree(1000);
    node->Render(Mat4());
    target->End();
    return Read(target);
  }
};

// A 4K camera texture fitted into 720p shrinks by 3 along x into a 1280 x 2160 target first.
TEST_F(TranscodeNodeTest, LargeExternalTexturesShrinkInTwoPasses) {
  TranscodeNode node(1);
  node.SetRenderContext(context_);
  FrameTextures t;
  t.pixelFormat = kPixelFormatTextureOES;
  t.width = 3840;
  t.height = 2160;
  node.SetTextureSet(&t);
  node.SetSourceGeometry(1280, 720, 2);
  ASSERT_TRUE(node.Prepare());
  EXPECT_TRUE(node.IsTwoPass());
  EXPECT_FLOAT_EQ(node.GetPassScale(), 3);
  EXPECT_FLOAT_EQ(node.GetIntermediateWidth(), 1280);
  EXPECT_FLOAT_EQ(node.GetIntermediateHeight(), 720);
  ASSERT_TRUE(node.GetIntermediateTarget());
  EXPECT_EQ(node.GetIntermediateTarget()->GetWidth(), 1280);
  EXPECT_EQ(node.GetIntermediateTarget()->GetHeight(), 2160);
  EXPECT_EQ(node.GetShaderDesc().fragment, kExternalAreaFragmentShader);

  // Less than half the size: one plain pass.
  node.SetSourceGeometry(2560, 1440, 2);
  ASSERT_TRUE(node.Prepare());
  EXPECT_FALSE(node.IsTwoPass());
  EXPECT_EQ(node.GetShaderDesc().fragment, kExternalFragmentShader);
  node.SetTextureSet(nullptr);
}

TEST_F(TranscodeNodeTest, ShaderByFormatAndOutputMode) {
  struct Case {
    int32_t format;
    int32_t mode;
    const char* fragment;  // null: refused
  };
  const Case cases[] = {
      {kPixelFormatNV12, 8, kNv12RawFragmentShader},      {kPixelFormatNV12, 7, kNv12FragmentShader},
      {kPixelFormatNV21, 8, kNv21RawFragmentShader},      {kPixelFormatNV21Alt, 8, kNv21RawFragmentShader},
      {kPixelFormatNV21Alt, 7, kNv21FragmentShader},      {kPixelFormatI420, 8, kYuv3PlaneRawFragmentShader},
      {kPixelFormatI420Full, 7, kYuv3PlaneFragmentShader}, {kPixelFormatBGRA, 8, kArgbSwizzleFragmentShader},
      {kPixelFormatTexture2D, 7, kDefaultFragmentShader}, {14, 8, nullptr},
      {kPixelFormatYV12, 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format * 10 + c.mode);
    TranscodeNode node(1);
    node.SetRenderContext(context_);
    FrameTextures t;
    t.pixelFormat = c.format;
    t.width = 64;
    t.height = 48;
    node.SetTextureSet(&t);
    node.SetSourceGeometry(64, 48, 0);
    node.SetOutputColorMode(c.mode);
    ASSERT_EQ(node.Prepare(), c.fragment != nullptr);
    if (c.fragment) {
      EXPECT_EQ(node.GetShaderDesc().fragment, c.fragment);
    }
    node.SetTextureSet(nullptr);
  }
}

TEST_F(TranscodeNodeTest, WithoutTexturesNothingIsDrawn) {
  TranscodeNode node(1);
  node.SetRenderContext(context_);
  EXPECT_FALSE(node.Prepare());
  node.Render(Mat4());
  EXPECT_FALSE(node.HasFlag(kFlagDrawn));
}

// Output mode 8 writes the planes' samples unconverted: the crop of the Y plane reads back in
// red, exactly.
TEST_F(TranscodeNodeTest, RawNv12CropKeepsTheLumaSamples) {
  const int w = 64, h = 48;
  std::string packed = rendertest::Testsrc(w, h, "nv12");
  ASSERT_EQ(packed.size(), static_cast<size_t>(w * h * 3 / 2));
  VideoFrame* frame = rendertest::MakeFrame(kPixelFormatNV12, w, h, 0, packed);
  TranscodeNode node(1);
  ASSERT_TRUE(Load(&node, frame));
  node.SetOutputColorMode(8);
  node.SetRect(Rect(0.25f, 0.25f, 0.5f, 0.5f));
  node.SetSourceGeometry(32, 24, 0);
  std::vector<uint8_t> px = rendertest::FlipRows(Draw(&node, 32, 24), 32, 24);
  int worst = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      worst = std::max(worst, std::abs(px[(y * 32 + x) * 4] - static_cast<uint8_t>(packed[(y + 12) * w + x + 16])));
  EXPECT_LE(worst, 1);
  frame->Release();
}

// NV21 under both its codes draws through the two-plane road, chroma in its own order. Raw at
// half size each output pixel sits on one chroma sample: green is U and blue is V exactly, red
// the mean of the 2 x 2 luma block. Converted at full size it reads back as ffmpeg converts it.
TEST_F(TranscodeNodeTest, Nv21FramesDrawWithTheirChromaInOrder) {
  const int w = 64, h = 48, hw = w / 2, hh = h / 2;
  std::string packed = rendertest::Testsrc(w, h, "nv21");
  ASSERT_EQ(packed.size(), static_cast<size_t>(w * h * 3 / 2));
  const std::string want = rendertest::FfmpegRgba(packed, w, h, "nv21");
  ASSERT_EQ(want.size(), static_cast<size_t>(w * h * 4));
  auto byte = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(packed[i])); };
  for (int32_t code : {kPixelFormatNV21, kPixelFormatNV21Alt}) {
    SCOPED_TRACE(code);
    for (int32_t mode : {8, 7}) {
      VideoFrame* frame = rendertest::MakeFrame(code, w, h, 0, packed);
      TranscodeNode node(1);
      ASSERT_TRUE(Load(&node, frame));
      node.SetOutputColorMode(mode);
      node.SetRect(Rect(0, 0, 1, 1));
      if (mode == 8) {
        node.SetSourceGeometry(hw, hh, 0);
        std::vector<uint8_t> px = rendertest::FlipRows(Draw(&node, hw, hh), hw, hh);
        int worst_y = 0, worst_u = 0, worst_v = 0;
        for (int y = 0; y < hh; ++y) {
          for (int x = 0; x < hw; ++x) {
            const uint8_t* p = &px[(y * hw + x) * 4];
            const size_t l = static_cast<size_t>(2 * y) * w + 2 * x;
            const double luma = (byte(l) + byte(l + 1) + byte(l + w) + byte(l + w + 1)) / 4.0;
            const size_t c = static_cast<size_t>(w) * h + static_cast<size_t>(y) * w + 2 * x;  // V, U
            worst_y = std::max(worst_y, static_cast<int>(std::lround(std::fabs(p[0] - luma))));
            worst_u = std::max(worst_u, std::abs(p[1] - byte(c + 1)));
            worst_v = std::max(worst_v, std::abs(p[2] - byte(c)));
          }
        }
        EXPECT_LE(worst_y, 2);
        EXPECT_LE(worst_u, 1);
        EXPECT_LE(worst_v, 1);
      } else {
        node.SetSourceGeometry(w, h, 0);
        std::vector<uint8_t> px = rendertest::FlipRows(Draw(&node, w, h), w, h);
        rendertest::Stats st = rendertest::Compare(px, want);
        EXPECT_LE(st.median, 3);
        EXPECT_LT(st.mean, 6.0);
      }
      frame->Release();
    }
  }
}

// The area filter along one axis of a float RGBA picture (rows first in memory): a window of
// f source pixels from coord x size - 0.5, each texel weighted by its coverage; 8-bit result.
std::vector<double> AreaPass(const std::vector<double>& in, int w, int h, bool along_x, int out, double f) {
  int ow = along_x ? out : w, oh = along_x ? h : out;
  int n = along_x ? w : h;
  std::vector<double> res(static_cast<size_t>(ow) * oh * 4);
  for (int y = 0; y < oh; ++y) {
    for (int x = 0; x < ow; ++x) {
      int i = along_x ? x : y;
      double p = std::max((i + 0.5) / out * n - 0.5, 0.0), q = p + f;
      double acc[4] = {0, 0, 0, 0}, total = 0;
      for (double t = std::floor(p); t <= q; t += 1) {
        double wgt = std::min(t + 1, q) - std::max(t, p);
        if (wgt <= 0) continue;
        int k = std::min(std::max(static_cast<int>(t), 0), n - 1);
        int sx = along_x ? k : x, sy = along_x ? y : k;
        for (int c = 0; c < 4; ++c) acc[c] += in[(static_cast<size_t>(sy) * w + sx) * 4 + c] * wgt;
        total += wgt;
      }
      for (int c = 0; c < 4; ++c) res[(static_cast<size_t>(y) * ow + x) * 4 + c] = std::floor(acc[c] / total + 0.5);
    }
  }
  return res;
}

// The area filter in both axes at once, as one pass draws it: every texel the footprint covers,
// weighted by its cover; rows first in memory, result unrounded.
std::vector<double> AreaFiltered(const std::string& rgba, int w, int h, int ow, int oh, double f) {
  std::vector<double> res(static_cast<size_t>(ow) * oh * 4);
  for (int oy = 0; oy < oh; ++oy) {
    const double py = std::max((oy + 0.5) / oh * h - 0.5, 0.0), qy = py + f;
    for (int ox = 0; ox < ow; ++ox) {
      const double px = std::max((ox + 0.5) / ow * w - 0.5, 0.0), qx = px + f;
      double acc[4] = {0, 0, 0, 0}, total = 0;
      for (double y = std::floor(py); y < qy; y += 1) {
        const double wy = std::min(y + 1, qy) - std::max(y, py);
        const int sy = std::min(static_cast<int>(y), h - 1);
        for (double x = std::floor(px); x < qx; x += 1) {
          const double wgt = (std::min(x + 1, qx) - std::max(x, px)) * wy;
          const int sx = std::min(static_cast<int>(x), w - 1);
          for (int c = 0; c < 4; ++c)
            acc[c] += static_cast<uint8_t>(rgba[(static_cast<size_t>(sy) * w + sx) * 4 + c]) * wgt;
          total += wgt;
        }
      }
      for (int c = 0; c < 4; ++c) res[(static_cast<size_t>(oy) * ow + ox) * 4 + c] = acc[c] / total;
    }
  }
  return res;
}

// A buffer frame shrunk by half, by footprints that end on a texel's edge (the next texel has
// no cover) and by fractional ones, held to the filter computed here.
TEST_F(TranscodeNodeTest, AreaShrinkWeighsEachTexelByItsCover) {
  const int w = 240, h = 120;
  const std::string rgba = rendertest::Testsrc(w, h, "rgba", "noise=alls=40:allf=u");
  ASSERT_EQ(rgba.size(), static_cast<size_t>(w * h * 4));
  for (const int ow : {120, 80, 60, 96, 34}) {
    const int oh = ow / 2;
    SCOPED_TRACE(std::to_string(ow) + "x" + std::to_string(oh));
    VideoFrame* frame = rendertest::MakeFrame(kPixelFormatABGR, w, h, 0, rgba);
    TranscodeNode node(1);
    ASSERT_TRUE(Load(&node, frame));
    node.SetRect(Rect(0, 0, 1, 1));
    node.SetSourceGeometry(ow, oh, 2);
    const std::vector<uint8_t> px = rendertest::FlipRows(Draw(&node, ow, oh), ow, oh);
    ASSERT_EQ(node.GetShaderDesc().fragment, kRgbaAreaFragmentShader);
    const std::vector<double> want = AreaFiltered(rgba, w, h, ow, oh, static_cast<double>(w) / ow);
    ASSERT_EQ(px.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(px[i] - want[i]));
    EXPECT_LE(worst, 1.0);
    frame->Release();
  }
}

// Two area passes, x then y through an 8-bit intermediate, against the same filter computed
// here on the picture; GL's rows run bottom up, so the y windows are taken from the bottom.
TEST_F(TranscodeNodeTest, TwoPassShrinkFollowsTheAreaFilter) {
  const int w = 256, h = 128;
  std::string rgba = rendertest::Testsrc(w, h, "rgba");
  ASSERT_EQ(rgba.size(), static_cast<size_t>(w * h * 4));
  auto surface = std::make_shared<SurfaceTexture>();
  ASSERT_TRUE(surface->Init(reinterpret_cast<const uint8_t*>(rgba.data()), w, h));
  VideoFrame* frame = surface->NewFrame(surface, 1000);
  TranscodeNode node(1);
  ASSERT_TRUE(Load(&node, frame));
  node.SetSourceGeometry(64, 32, 2);
  std::vector<uint8_t> px = Draw(&node, 64, 32);  // bottom row first
  ASSERT_TRUE(node.IsTwoPass());
  EXPECT_FLOAT_EQ(node.GetPassScale(), 4);
  std::vector<uint8_t> bottom_up = rendertest::FlipRows(rgba, w, h);
  std::vector<double> src(bottom_up.begin(), bottom_up.end());
  std::vector<double> want = AreaPass(AreaPass(src, w, h, true, 64, 4), 64, h, false, 32, 4);
  int worst = 0;
  for (size_t i = 0; i < px.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, static_cast<int>(std::abs(px[i] - want[i])));
  EXPECT_LE(worst, 1);
  frame->Release();
}

}  // namespace
