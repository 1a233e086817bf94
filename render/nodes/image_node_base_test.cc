#include "render/nodes/image_node_base.h"

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/nodes/frame_animation.h"

namespace {

// Records its updates; active whenever its switch is on.
class RecordingAnimation : public FrameAnimation {
 public:
  RecordingAnimation(int32_t kind, int32_t id, std::vector<int32_t>* log) : FrameAnimation(kind), log_(log) {
    SetId(id);
  }
  bool IsActiveAt(int64_t) override { return active; }
  bool Update(int64_t, AnimatedProperties* target) override {
    log_->push_back(GetId());
    target->alpha = 0.25f;
    return true;
  }
  bool active = true;

 private:
  std::vector<int32_t>* log_;
};

void ExpectPoint(const Mat4& m, float x, float y, float want_x, float want_y) {
  Vec3 p = m.TransformVec4(x, y, 0, 1);
  EXPECT_NEAR(p.x, want_x, 1e-5) << "(" << x << ", " << y << ")";
  EXPECT_NEAR(p.y, want_y, 1e-5) << "(" << x << ", " << y << ")";
}

class ImageNodeBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { RenderContext::GetCurrent()->SetViewportSize(0, 0); }
  void TearDown() override { RenderContext::DestroyCurrent(); }
};

// The canvas's 0..1 space, origin top left, becomes clip space.
TEST_F(ImageNodeBaseTest, PlacementMapsToClipSpace) {
  ImageNodeBase node(1);
  node.SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
  EXPECT_EQ(node.GetPosition().x, 0.0f);
  EXPECT_EQ(node.GetPosition().y, 0.0f);
  EXPECT_TRUE(node.GetExtent().IsOne());
  Mat4 want;
  want.m[10] = -1;
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(node.GetModelMatrix().m[i], want.m[i]) << i;

  // The centre at the top left corner, a quarter of the target, scaled by 2.
  node.SetPlacement(Vec2(0, 0), Vec2(0.25f, 0.5f), 0, 2);
  ExpectPoint(node.GetModelMatrix(), 0, 0, -1, 1);
  ExpectPoint(node.GetModelMatrix(), 1, 1, -0.5f, 2);
  node.SetPlacement(Vec2(0.75f, 0.25f), Vec2(0.5f, 0.5f), 0, 1);
  ExpectPoint(node.GetModelMatrix(), -1, -1, 0, 0);
  ExpectPoint(node.GetModelMatrix(), 1, 1, 1, 1);
}

// A quarter turn about the centre of a wide target keeps the picture's pixel shape: the aspect
// correction turns it in pixels, not in clip units.
TEST_F(ImageNodeBaseTest, RotationTurnsInPixels) {
  RenderContext::GetCurrent()->SetViewportSize(0, 0);
  ImageNodeBase node(1);
  node.SetSize(200, 100);
  node.SetPlacement(Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), static_cast<float>(M_PI / 2), 1);
  // The quad's right edge centre (1, 0) is 0.5 clip units right, i.e. 50 pixels; turned by a
  // quarter it lies 50 pixels up: 1.0 clip units of the 100-pixel height.
  ExpectPoint(node.GetModelMatrix(), 1, 0, 0, 1.0f);
  ExpectPoint(node.GetModelMatrix(), 0, 1, -0.25f, 0);
}

TEST(QuarterTurnOffset, QuarterTurnsOnly) {
  const Vec2 v(2, 3);
  struct Case {
    float angle;
    Vec2 want;
  } cases[] = {{-1.5707964f, Vec2(-3, 2)}, {4.712389f, Vec2(-3, 2)},  {1.5707964f, Vec2(3, -2)},
               {-4.712389f, Vec2(3, -2)},  {0, Vec2(2, 3)},            {3.1415927f, Vec2(-2, -3)},
               {-3.1415927f, Vec2(-2, -3)}, {0.5f, Vec2(2, 3)},        {6.2831855f + 1.5707964f, Vec2(3, -2)}};
  for (const Case& c : cases) {
    Vec2 got = QuarterTurnOffset(v, c.angle, 1);
    EXPECT_NEAR(got.x, c.want.x, 1e-5) << c.angle;
    EXPECT_NEAR(got.y, c.want.y, 1e-5) << c.angle;
  }
}

TEST_F(ImageNodeBaseTest, SizeNeedsBothDimensions) {
  ImageNodeBase node(1);
  node.SetSize(0, 10);
  node.SetSize(10, -1);
  EXPECT_EQ(node.GetNaturalWidth(), 0);
  node.SetSize(30, 20);
  EXPECT_EQ(node.GetNaturalWidth(), 30);
  EXPECT_EQ(node.GetNaturalHeight(), 20);
}

// Of kinds 1 to 4 only the newest active animation runs; other kinds all run, newest first.
// Disabled animations run none, yet the placement is reset and recomputed.
TEST_F(ImageNodeBaseTest, ActiveAnimations) {
  std::vector<int32_t> log;
  ImageNodeBase node(1);
  auto old2 = std::make_shared<RecordingAnimation>(2, 10, &log);
  auto new2 = std::make_shared<RecordingAnimation>(2, 11, &log);
  auto old7 = std::make_shared<RecordingAnimation>(7, 20, &log);
  auto new7 = std::make_shared<RecordingAnimation>(7, 21, &log);
  for (auto& a : {old2, old7, new2, new7}) node.AddAnimation(a);
  node.Update(0);
  EXPECT_EQ(log, (std::vector<int32_t>{21, 11, 20}));
  EXPECT_EQ(node.GetAnimated().alpha, 0.25f);
  new2->active = false;
  log.clear();
  node.Update(1);
  EXPECT_EQ(log, (std::vector<int32_t>{21, 20, 10}));

  log.clear();
  node.SetFlag(uint8_t{0});
  node.Update(2);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(node.GetActiveAnimations().empty());
  EXPECT_EQ(node.GetAnimated().alpha, 1.0f);
}

// Removal takes the first animation of the id; an unknown id changes nothing. An emptied list
// gets one more reset.
TEST_F(ImageNodeBaseTest, RemoveAnimation) {
  std::vector<int32_t> log;
  ImageNodeBase node(1);
  auto first = std::make_shared<RecordingAnimation>(7, 5, &log);
  auto second = std::make_shared<RecordingAnimation>(8, 5, &log);
  node.AddAnimation(first);
  node.AddAnimation(second);
  node.Update(0);
  EXPECT_EQ(node.GetDirtyBits(), ImageNodeBase::kDirtyAnimations);
  node.RemoveAnimation(std::make_shared<RecordingAnimation>(0, 99, &log));
  EXPECT_EQ(node.GetAnimations().size(), 2u);
  node.RemoveAnimation(std::make_shared<RecordingAnimation>(0, 5, &log));
  ASSERT_EQ(node.GetAnimations().size(), 1u);
  EXPECT_EQ(node.GetAnimations().front(), second);
  node.ClearAnimations();
  node.Update(1);
  EXPECT_EQ(node.GetAnimated().alpha, 1.0f);
  EXPECT_EQ(node.GetDirtyBits(), 0);
}

class ImageNodeBaseGLTest : public rendertest::RenderGLTest {};

// Premultiplied content blends with GL_ONE only at full opacity; straight alpha never.
TEST_F(ImageNodeBaseGLTest, BlendFactors) {
  struct Case {
    bool premultiplied;
    float alpha;
    uint32_t source;
  } cases[] = {{true, 0.5f, 0x302}, {true, 1.0f, 1}, {false, 1.0f, 0x302}, {false, 0.5f, 0x302}};
  for (const Case& c : cases) {
    ImageNodeBase node(1);
    node.GetShader().vertex = kMvpVertexShader;
    node.GetShader().fragment = rendertest::kColorFragment;
    node.SetContentPremultiplied(c.premultiplied);
    node.SetAlpha(c.alpha);
    target_->Begin();
    EXPECT_TRUE(node.Draw(Mat4()));
    target_->End();
    EXPECT_EQ(node.GetRenderer().GetBlendMode().source, c.source);
    EXPECT_EQ(node.GetRenderer().GetBlendMode().destination, 0x303u);
  }
}

}  // namespace
