#include "render/nodes/loadable_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_log_capture.h"
#include "render/core/testing/render_gl_test.h"
#include "render/core/texture_loader_manager.h"

namespace {

using rendertest::Collect;
using rendertest::Logged;

using rendertest::RenderGLTest;

std::vector<float> Corners(const Rect& r, int32_t rotation, bool h = false, bool v = false) {
  std::vector<float> out(8, -7);
  LoadableCorners(r, rotation, h, v, out.data());
  return out;
}

// The flip codes, and the flips that the rotations take, by their corner rows; both flips are
// a half turn; other rotation values leave the corners alone.
TEST(LoadableCorners, CodesAndFlips) {
  const Rect full(0, 0, 1, 1);
  EXPECT_EQ(Corners(full, 0), (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(Corners(full, 0, true, true), Corners(full, 180));
  EXPECT_EQ(Corners(full, 90, true, true), Corners(full, 270));
  EXPECT_EQ(Corners(full, 271), Corners(full, 0, false, true));
  EXPECT_EQ(Corners(full, 276), Corners(full, 180, true, false));
  EXPECT_EQ(Corners(full, 272), Corners(full, 0, true, false));
  EXPECT_EQ(Corners(full, 275), Corners(full, 180, false, true));
  EXPECT_EQ(Corners(full, 273), Corners(full, 90, false, true));
  EXPECT_EQ(Corners(full, 274), Corners(full, 90, true, false));
  EXPECT_EQ(Corners(full, 277), Corners(full, 270, false, true));
  EXPECT_EQ(Corners(full, 278), Corners(full, 270, true, false));
  EXPECT_EQ(Corners(full, 271), (std::vector<float>{0, 1, 1, 1, 0, 0, 1, 0}));
  EXPECT_EQ(Corners(full, 277), (std::vector<float>{1, 1, 1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Corners(full, 278), (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1}));
  EXPECT_EQ(Corners(full, 45), std::vector<float>(8, -7));
}

// With padded rows the region of a turned frame runs along u: every code keeps its corners
// inside the region, the turns at 270 with flips as well.
TEST(LoadableCorners, StayInsideThePaddedRegion) {
  const Rect region(0, 0, 1, 0.75f);  // rotated frames take the share along the region's height
  for (int32_t code : {90, 270, 273, 274, 277, 278}) {
    std::vector<float> c = Corners(region, code);
    for (int i = 0; i < 8; i += 2) {
      EXPECT_GE(c[i], 0.0f) << code;
      EXPECT_LE(c[i], 0.75f) << code;
    }
  }
}

class LoadableNodeTest : public RenderGLTest {
 protected:
  void SetUp() override {
    RenderGLTest::SetUp();
    SetRenderLogCallback(&Collect);
    Logged().clear();
  }
  void TearDown() override {
    SetRenderLogCallback(nullptr);
    RenderGLTest::TearDown();
  }
  static FrameTextures Frame(int32_t format, int w, int h, int32_t rotation = 0) {
    FrameTextures t;
    t.pixelFormat = format;
    t.width = w;
    t.height = h;
    t.lineSize0 = w;
    t.rotation = rotation;
    return t;
  }
};

// A turned full-HD frame fitted into a portrait target: downscale 1.5 keeps the plain shader,
// twice the size takes the area filter.
TEST_F(LoadableNodeTest, ShaderFollowsTheDownscale) {
  LoadableNode node(1);
  node.SetRenderContext(context_);
  node.SetSourceGeometry(720, 1280, 2);
  FrameTextures t = Frame(kPixelFormatI420, 1920, 1080, 90);
  node.SetTextureSet(&t);
  ASSERT_TRUE(node.Prepare());
  EXPECT_EQ(node.GetDisplayWidth(), 1080);
  EXPECT_EQ(node.GetDisplayHeight(), 1920);
  EXPECT_EQ(node.GetShaderDesc().fragment, kYuv3PlaneFragmentShader);
  t = Frame(kPixelFormatI420, 3840, 2160, 90);
  ASSERT_TRUE(node.Prepare());
  EXPECT_EQ(node.GetShaderDesc().fragment, kYuv3PlaneAreaFragmentShader);
  t = Frame(kPixelFormatNV12, 3840, 2160, 0);
  ASSERT_TRUE(node.Prepare());
  EXPECT_EQ(node.GetShaderDesc().fragment, kNv12AreaFragmentShader);
}

// Formats without a shader fail the prepare with the node's line; a camera frame turns the
// other way round its flipped quad.
TEST_F(LoadableNodeTest, FormatsAndCameraRotation) {
  LoadableNode node(1);
  node.SetRenderContext(context_);
  for (int32_t format : {10, 8, 19, 20}) {
    Logged().clear();
    FrameTextures t = Frame(format, 64, 32);
    node.SetTextureSet(&t);
    EXPECT_FALSE(node.Prepare());
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0], "pixel format " + std::to_string(format) + " not supported now");
  }
  FrameTextures camera = Frame(kPixelFormatTextureOES, 64, 32, 90);
  node.SetTextureSet(&camera);
  ASSERT_TRUE(node.Prepare());
  EXPECT_EQ(node.GetEffectiveRotation(), 270);
  EXPECT_EQ(node.GetShaderDesc().fragment, kExternalFragmentShader);
  FrameTextures flipped = Frame(kPixelFormatABGR, 64, 32);
  flipped.lineSize0 = 64 * 4;
  flipped.hFlip = flipped.vFlip = 1;
  node.SetTextureSet(&flipped);
  ASSERT_TRUE(node.Prepare());
  EXPECT_EQ(std::vector<float>(node.GetCorners(), node.GetCorners() + 8), Corners(Rect(0, 0, 1, 1), 180));
  // Without textures there is nothing to prepare or draw.
  node.SetTextureSet(nullptr);
  EXPECT_FALSE(node.Prepare());
  Logged().clear();
  EXPECT_FALSE(node.Draw(Mat4()));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"load buffer null"}));
}

// Fill crops by the texture matrix, fit scales the quad; both publish the stream's size and
// matrix for the filter nodes.
TEST_F(LoadableNodeTest, ScaleModesAndPublishing) {
  TextureLoaderManager manager;
  LoadableNode node(1);
  node.SetRenderContext(context_);
  node.SetLoaderManager(&manager);
  FrameTextures t = Frame(kPixelFormatABGR, 64, 32);
  t.lineSize0 = 64 * 4;
  node.SetTextureSet(&t);
  node.SetSourceGeometry(32, 32, 1);
  ASSERT_TRUE(node.Prepare());
  EXPECT_FLOAT_EQ(node.GetTextureMatrix().m[0], 0.5f);
  EXPECT_FLOAT_EQ(node.GetTextureMatrix().m[12], 0.25f);
  EXPECT_TRUE(node.HasFlag(kFlagLayoutChanged));
  node.SetSourceGeometry(64, 64, 2);
  ASSERT_TRUE(node.Prepare());
  EXPECT_TRUE(node.GetTextureMatrix().IsIdentity());
  EXPECT_FLOAT_EQ(node.GetVertexScale().x, 1);
  EXPECT_FLOAT_EQ(node.GetVertexScale().y, 0.5f);
  ASSERT_NE(manager.FindStreamSize(0), nullptr);
  EXPECT_EQ(*manager.FindStreamSize(0), Size(64, 32));
  ASSERT_NE(manager.FindStreamMatrix(0), nullptr);
  EXPECT_FLOAT_EQ(manager.FindStreamMatrix(0)->m[5], 0.5f);
}

// Tag 2: without the clamp flag the track's end gives the duration, and the record's own
// range when that is empty; a rotation window open at its end stays on from its start.
TEST_F(LoadableNodeTest, StreamRecord) {
  LoadableNode node(1);
  auto info = std::make_shared<StreamActionInfo>(2);
  info->track.mEndPts = 0;
  info->duration = 777;
  info->track.mTrackId = 3;
  info->rotation_window = std::make_shared<RotationWindow>();
  info->rotation_window->start = 1000;
  node.SetStreamInfo(info);
  EXPECT_EQ(node.GetNodeDuration(), 777);
  EXPECT_EQ(node.GetStreamIndex(), 3);
  node.Update(500);
  EXPECT_FALSE(node.IsRotationWindowActive());
  node.Update(1000);
  EXPECT_TRUE(node.IsRotationWindowActive());
  node.Update(1000000000);
  EXPECT_TRUE(node.IsRotationWindowActive());
  info->track.mEndPts = 5000;
  node.SetStreamInfo(info);
  EXPECT_EQ(node.GetNodeDuration(), 5000);
  info->track.mClamp = true;
  node.SetStreamInfo(info);
  EXPECT_EQ(node.GetNodeDuration(), LoadableNode::kUnlimited);

  auto source = std::make_shared<SourceStreamInfo>();
  source->track.mStartPts = 100;
  source->track.mEndPts = 400;
  source->no_scaling = true;
  source->scale_mode = 2;
  node.SetStreamInfo(source);
  EXPECT_EQ(node.GetNodeStart(), 100);
  EXPECT_EQ(node.GetNodeDuration(), 300);
  EXPECT_EQ(node.GetScaleMode(), 0);
}

// The vertex node crops a wider picture along u and letterboxes it along y, and the other way
// round for a taller one.
TEST_F(LoadableNodeTest, VertexNodeFits) {
  context_->SetViewportSize(100, 100);
  std::vector<uint8_t> wide(200 * 100 * 4, 200), tall(100 * 200 * 4, 100);
  struct Case {
    std::vector<uint8_t>* pixels;
    int w, h, mode;
    std::vector<float> positions, texcoords;
  } cases[] = {
      {&wide, 200, 100, 0, {-1, 1, 1, 1, -1, -1, 1, -1}, {0.25f, 0, 0.75f, 0, 0.25f, 1, 0.75f, 1}},
      {&wide, 200, 100, 1, {-1, 0.5f, 1, 0.5f, -1, -0.5f, 1, -0.5f}, {0, 0, 1, 0, 0, 1, 1, 1}},
      {&tall, 100, 200, 0, {-1, 1, 1, 1, -1, -1, 1, -1}, {0, 0.25f, 1, 0.25f, 0, 0.75f, 1, 0.75f}},
      {&tall, 100, 200, 1, {-0.5f, 1, 0.5f, 1, -0.5f, -1, 0.5f, -1}, {0, 0, 1, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " + std::to_string(c.mode));
    VertexNode node(1);
    node.SetRenderContext(context_);
    auto info = std::make_shared<VertexInfo>();
    info->pixels = c.pixels->data();
    info->pixel_width = c.w;
    info->pixel_height = c.h;
    info->fit_mode = c.mode;
    node.SetParams(info);
    ASSERT_TRUE(node.Prepare());
    EXPECT_EQ(std::vector<float>(node.GetPositions(), node.GetPositions() + 8), c.positions);
    EXPECT_EQ(std::vector<float>(node.GetTexcoords(), node.GetTexcoords() + 8), c.texcoords);
  }
  // Drawn letterboxed into the 16x16 target: picture in the middle rows only.
  context_->SetViewportSize(16, 16);
  VertexNode node(2);
  node.SetRenderContext(context_);
  auto info = std::make_shared<VertexInfo>();
  std::vector<uint8_t> red(32 * 16 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  info->pixels = red.data();
  info->pixel_width = 32;
  info->pixel_height = 16;
  info->fit_mode = 1;
  node.SetParams(info);
  std::vector<uint8_t> px = RenderTree(&node, 0);
  EXPECT_EQ(rendertest::At(px, 8, 8).r, 255);
  EXPECT_EQ(rendertest::At(px, 8, 1).r, 0);
  EXPECT_EQ(rendertest::At(px, 8, 14).r, 0);
}

}  // namespace
