/*
 * Runs the three node types against a live GL context and judges them by pixels read back and by
 * values the nodes and their callbacks report. The display tests give a node a window, then call
 * UpdateTree and Render once for each frame, because captures and surface changes are observed
 * across frames. The hook and overlay tests draw through RenderTree instead and sample the buffer
 * it returns. Input nodes are bound by address, and each test that binds one calls ClearInputs
 * before its locals go away.
 */
#include "render/nodes/display_custom_nodes.h"

#include <android/host_native_window.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/testing/window_holder.h"

namespace {

using namespace rendertest;

// Compares channel by channel, allowing a small rounding difference. The channels are promoted to
// int before the subtraction, so 10 against 12 gives -2 and not a wrapped 254.
bool Near(const Rgba& a, const Rgba& b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

class DisplayCustomTest : public RenderGLTest {};

// A GL texture's pixels through a framebuffer of the test's own.
std::vector<uint8_t> ReadGl(GLuint texture, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0);
  GLint previous = 0;
  // The caller's framebuffer binding is saved here and put back after the read, so the helper can
  // be used between draws.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fb);
  return out;
}

TEST_F(DisplayCustomTest, ACaptureFiresOnTheFramesNearItsPtsWithThePictureShown) {
  const Rgba colour{30, 140, 220, 255};
  ColorNode input(2, colour);
  DisplayNode display(1);
  display.SetRenderContext(context_);
  ANativeWindow* raw = nullptr;
  display.SetWindow(NewWindow(16, 16, &raw));
  display.BindInput(&input, 0);
  struct Fired {
    int64_t pts;
    int32_t result, width, height;
    Rgba centre;
  };
  std::vector<Fired> fired;
  // A tolerance of 40000 round 1000000 accepts 960000 to 1040000, both ends included.
  display.CaptureAsync(
      [&](int64_t pts, const DisplayNode::CaptureFunction& capture) {
        std::shared_ptr<std::vector<uint8_t>> px;
        Fired f{pts, 0, 0, 0, {0, 0, 0, 0}};
        f.result = capture(&px, &f.width, &f.height);
        // A failed capture leaves the centre at zero, and the result check below then reports it.
        if (f.result == 0 && px) f.centre = At(*px, 8, 8, f.width);
        fired.push_back(f);
      },
      1000000, 40000);
  // The values 959999 and 1040001 lie one unit outside the two ends, so exactly three of the seven
  // frames may fire.
  for (int64_t pts : {900000, 959999, 960000, 1000000, 1040000, 1040001, 1100000}) {
    display.UpdateTree(pts);
    display.Render(Mat4());
  }
  // This has to be an ASSERT, since the next lines index three elements.
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].pts, 960000);
  EXPECT_EQ(fired[1].pts, 1000000);
  EXPECT_EQ(fired[2].pts, 1040000);
  for (const Fired& f : fired) {
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.width, 16);
    EXPECT_EQ(f.height, 16);
    EXPECT_TRUE(Near(f.centre, colour)) << f.centre;
  }
  display.ClearInputs();
}

TEST_F(DisplayCustomTest, AResizedWindowGetsOneNewSurfaceBeforeTheDraw) {
  ColorNode input(2, Rgba{200, 10, 10, 255});
  DisplayNode display(1);
  display.SetRenderContext(context_);
  ANativeWindow* raw = nullptr;
  display.SetWindow(NewWindow(16, 16, &raw));
  display.BindInput(&input, 0);
  display.UpdateTree(0);
  display.Render(Mat4());
  EXPECT_EQ(display.GetSurfaceCount(), 1);
  // SetWindow is not called again, so the node has to notice the new size by itself during the
  // next frame.
  HostNativeWindowResize(raw, 24, 12);
  display.UpdateTree(1);
  display.Render(Mat4());
  EXPECT_EQ(display.GetSurfaceCount(), 2);
  EXPECT_EQ(display.GetSurfaceWidth(), 24);
  EXPECT_EQ(display.GetSurfaceHeight(), 12);
  // A further frame at an unchanged size must reuse the surface, so the count stays at 2.
  display.UpdateTree(2);
  display.Render(Mat4());
  EXPECT_EQ(display.GetSurfaceCount(), 2);
  display.ClearInputs();
}

// With no window and no frame drawn there is no size to read, and the failing call must leave the
// caller's buffer pointer null.
TEST_F(DisplayCustomTest, CaptureWithoutASurfaceSizeFails) {
  DisplayNode display(1);
  display.SetRenderContext(context_);
  std::shared_ptr<std::vector<uint8_t>> px;
  int32_t w = 0, h = 0;
  EXPECT_EQ(display.Capture(&px, &w, &h), -1);
  EXPECT_FALSE(px);
}

// A texture of one colour made with GL directly, as a host's hook would.
GLuint HostTexture(const Rgba& c) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  std::vector<uint8_t> px;
  for (int i = 0; i < 4 * 4; ++i) px.insert(px.end(), {c.r, c.g, c.b, c.a});
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // The default minifying filter expects mipmaps. With only level 0 uploaded the texture would be
  // incomplete and would not sample its colour.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return t;
}

TEST_F(DisplayCustomTest, ACustomHookSeesTheInputAndItsFramebufferAndViewportAreRestored) {
  const Rgba in{90, 20, 160, 255};
  const Rgba hooked{10, 230, 40, 255};
  ColorNode input(2, in);
  GLuint own_texture = HostTexture(hooked);
  GLuint own_fb = 0;
  glGenFramebuffers(1, &own_fb);
  int prepares = 0, releases = 0;
  // Starts as a non-null value, so the later check against nullptr proves that the callback ran
  // and was passed null.
  void* prepared_with = reinterpret_cast<void*>(1);
  struct Seen {
    uint32_t texture;
    int32_t w, h;
    int64_t pts;
  };
  std::vector<Seen> seen;
  {
    // The inner scope ends the node's life before the release count is checked, while the texture
    // and framebuffer its hook uses outlive it.
    CustomNode node(1);
    node.SetRenderContext(context_);
    node.SetInitCallback([&](void* p) {
      ++prepares;
      prepared_with = p;
      return true;
    });
    node.SetDrawCallback([&](uint32_t texture, int32_t w, int32_t h, int64_t pts) {
      seen.push_back({texture, w, h, pts});
      // The hook draws with a framebuffer and a viewport of its own.
      glBindFramebuffer(GL_FRAMEBUFFER, own_fb);
      // The hook returns with its own framebuffer bound and a 1x1 viewport. Unless the node
      // restores both, its own pass misses the target or covers a single pixel.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, own_texture, 0);
      glViewport(0, 0, 1, 1);
      return static_cast<uint32_t>(own_texture);
    });
    node.SetThirdCallback([&] { ++releases; });
    node.BindInput(&input, 0);
    EXPECT_EQ(node.GetAverageDrawMillis(), -1);
    std::vector<uint8_t> px = RenderTree(&node, 123000);
    // Points spread as far as 0 and 15 on both axes would expose a viewport left at 1x1.
    for (int y : {0, 8, 15})
      for (int x : {0, 8, 15}) EXPECT_TRUE(Near(At(px, x, y), hooked)) << x << "," << y << " " << At(px, x, y);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].w, kSize);
    EXPECT_EQ(seen[0].h, kSize);
    EXPECT_EQ(seen[0].pts, 123000);
    // The texture the hook was handed holds the input's picture.
    std::vector<uint8_t> given = ReadGl(seen[0].texture, kSize, kSize);
    EXPECT_TRUE(Near(At(given, 4, 4), in)) << At(given, 4, 4);
    // Zero is accepted because a draw may take less than a millisecond; -1 would mean that none
    // was measured.
    EXPECT_GE(node.GetAverageDrawMillis(), 0);
    EXPECT_EQ(prepares, 1);
    EXPECT_EQ(prepared_with, nullptr);
    EXPECT_EQ(releases, 0);
    node.ClearInputs();
  }
  EXPECT_EQ(releases, 1);
  glDeleteFramebuffers(1, &own_fb);
  glDeleteTextures(1, &own_texture);
}

TEST_F(DisplayCustomTest, ACustomNodeWithoutAnInputDrawsNothing) {
  CustomNode node(1);
  node.SetRenderContext(context_);
  int calls = 0;
  node.SetDrawCallback([&](uint32_t t, int32_t, int32_t, int64_t) {
    ++calls;
    return t;
  });
  std::vector<uint8_t> px = RenderTree(&node, 0);
  EXPECT_EQ(calls, 0);
  // Opaque black is the untouched background.
  EXPECT_EQ(At(px, 8, 8), (Rgba{0, 0, 0, 255}));
}

// One time and the state expected at it; alpha and x are not compared when visible is false.
struct AlphaCase {
  int64_t pts;
  bool visible;
  float alpha;
  float x;
};

TEST_F(DisplayCustomTest, KeyframesInterpolateInsideTheirRangeAndRepeatByPeriod) {
  auto keys = std::make_shared<AlphaKeyframes>();
  AlphaKeyframe a, b;
  a.alpha = 0.2f;
  a.reference_width = b.reference_width = 100;
  a.reference_height = b.reference_height = 100;
  // Positions are relative to the reference size with the centre at 0: on a width of 100, x = 50
  // maps to 0 and x = 100 to 1. Halfway, x = 75 gives 0.5, and alpha is (0.2 + 1.0) / 2 = 0.6.
  a.x = 50;
  a.y = 50;
  b.alpha = 1.0f;
  b.x = 100;
  b.y = 50;
  (*keys)[0] = a;
  (*keys)[1000000] = b;
  AlphaNode node(1);
  node.SetRenderContext(context_);
  node.SetSource(keys, 2000000);
  const AlphaCase cases[] = {
      {0, false, 0, 0},           // the first key must lie below t
      {500000, true, 0.6f, 0.5f},  // halfway: alpha and x both between
      {1000000, true, 1.0f, 1.0f},
      {1000001, false, 0, 0},
      {2500000, true, 0.6f, 0.5f},  // the period folds it back to 500,000
  };
  for (const AlphaCase& c : cases) {
    node.Update(c.pts);
    EXPECT_EQ(node.IsVisible(), c.visible) << c.pts;
    if (!c.visible) continue;
    EXPECT_NEAR(node.GetAlpha(), c.alpha, 1e-5) << c.pts;
    EXPECT_NEAR(node.GetPositionValue().x, c.x, 1e-5) << c.pts;
    EXPECT_NEAR(node.GetPositionValue().y, 0, 1e-5) << c.pts;
  }
  // The node holds only a weak pointer, so this drops the last owner. The time used next was
  // visible before, which leaves the lost source as the only reason to hide.
  keys.reset();
  node.Update(500000);
  EXPECT_FALSE(node.IsVisible());  // the source is gone
}

TEST_F(DisplayCustomTest, AnAlphaNodeDrawsTheTextureItsInputHasNow) {
  auto keys = std::make_shared<AlphaKeyframes>();
  AlphaKeyframe k;
  // Point 8 of 16 is the centre, and both keys are equal, so the picture does not depend on the
  // time.
  k.reference_width = k.reference_height = 16;
  k.x = k.y = 8;
  (*keys)[0] = k;
  (*keys)[1000000] = k;
  AlphaNode node(1);
  node.SetRenderContext(context_);
  node.SetSource(keys, 0);
  ColorNode red(2, Rgba{255, 0, 0, 255});
  ColorNode green(3, Rgba{0, 255, 0, 255});
  node.BindInput(&red, 0);
  EXPECT_EQ(At(RenderTree(&node, 500000), 8, 8), (Rgba{255, 0, 0, 255}));
  // The red input goes; the texture it gave back to the pool is taken by someone else and
  // painted blue.
  node.ClearInputs();
  // The same size as the drawn texture lets the pool hand out the one just returned.
  RefPtr<TextureDescriptor> d(new TextureDescriptor(3, kSize, kSize, 0));
  RefPtr<RHITexture> taken = device()->AcquireTexture(d, nullptr);
  RefPtr<RenderTarget> other = device()->CreateRenderTargetForTexture(taken);
  other->Begin();
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  other->End();
  node.BindInput(&green, 0);
  // A node that kept the earlier texture would show blue here, so green proves that it asks its
  // input again.
  EXPECT_EQ(At(RenderTree(&node, 500000), 8, 8), (Rgba{0, 255, 0, 255}));
  node.ClearInputs();
}

}  // namespace
