/*
 * Renders small scenes through group and list nodes and checks pixels, GL state and placement.
 * Fill builds a group of two overlapping panels, and QueryDepth takes a snapshot of the depth and
 * stencil state, so a test can compare what it finds before and after a call. The GL context's
 * state is shared by everything a test draws, which is why the state checks set or read it
 * directly.
 */
#include "render/nodes/image_group_nodes.h"

#include <gtest/gtest.h>

#include "render/core/testing/render_gl_test.h"

namespace {

using rendertest::At;
using rendertest::RenderGLTest;
using rendertest::Rgba;

// Holds plain copies, so two snapshots can still be compared after the GL state has moved on.
struct DepthGL {
  GLboolean enabled;
  GLboolean mask;
  GLint function;
  GLint framebuffer;
  GLfloat clear_depth;
  GLboolean stencil_enabled;
  // func, ref, value mask, write mask, fail, depth fail, pass, front then back, and the one
  // clear value
  GLint stencil[15];
};

DepthGL QueryDepth() {
  DepthGL d;
  d.enabled = glIsEnabled(GL_DEPTH_TEST);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &d.mask);
  glGetIntegerv(GL_DEPTH_FUNC, &d.function);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &d.framebuffer);
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &d.clear_depth);
  d.stencil_enabled = glIsEnabled(GL_STENCIL_TEST);
  // The order fixes the meaning of each index that a failed comparison prints: 0 to 6 are the
  // front face, 7 to 13 the same seven for the back, 14 the clear value. Index 8, for example, is
  // the back reference.
  const GLenum names[15] = {GL_STENCIL_FUNC,       GL_STENCIL_REF,
                            GL_STENCIL_VALUE_MASK, GL_STENCIL_WRITEMASK,
                            GL_STENCIL_FAIL,       GL_STENCIL_PASS_DEPTH_FAIL,
                            GL_STENCIL_PASS_DEPTH_PASS,
                            GL_STENCIL_BACK_FUNC,  GL_STENCIL_BACK_REF,
                            GL_STENCIL_BACK_VALUE_MASK, GL_STENCIL_BACK_WRITEMASK,
                            GL_STENCIL_BACK_FAIL,  GL_STENCIL_BACK_PASS_DEPTH_FAIL,
                            GL_STENCIL_BACK_PASS_DEPTH_PASS, GL_STENCIL_CLEAR_VALUE};
  for (int i = 0; i < 15; ++i) glGetIntegerv(names[i], &d.stencil[i]);
  return d;
}

class ImageGroupTest : public RenderGLTest {
 protected:
  // Two full-size panels, red then green, in a group.
  void Fill(ImageGroupNode* group, ColorNode* first, ColorNode* second) {
    group->SetRenderContext(context_);
    group->SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
    for (ColorNode* c : {first, second}) {
      c->SetRenderContext(context_);
      group->AddChild(c);
      // Placing a node computes its matrix, so this follows AddChild, which may change the size
      // and mode that the matrix depends on.
      c->SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
    }
    first->SetColor(Vec4(1, 0, 0, 1));
    second->SetColor(Vec4(0, 1, 0, 1));
  }
};

TEST_F(ImageGroupTest, DepthResolvesOverlapInTheBoundTargetAndRestoresState) {
  ImageGroupNode group(1);
  ColorNode first(2), second(3);
  Fill(&group, &first, &second);
  EXPECT_FLOAT_EQ(first.GetNaturalWidth(), 1);

  // Without depth the later panel covers the earlier one.
  EXPECT_EQ(At(RenderTree(&group, 0), 8, 8), (Rgba{0, 255, 0, 255}));

  group.EnableDepthStencil(true, true);
  ASSERT_TRUE(group.GetDepthStencil());
  // The target is bound for the snapshot so that its framebuffer is the one recorded.
  target_->Begin();
  // Test off, writes off and GL_ALWAYS are the opposite of what a GL_LESS depth pass needs, so any
  // state the group left behind would differ from the snapshot.
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDepthFunc(GL_ALWAYS);
  glClearDepthf(0.25f);
  // Stencil on but passing everywhere, every other value away from its default.
  glEnable(GL_STENCIL_TEST);
  // Front and back get different values, 3 against 5 for the reference, so a restore that sets
  // both faces alike would fail on one of them.
  glStencilFuncSeparate(GL_FRONT, GL_ALWAYS, 3, 0x0F);
  glStencilFuncSeparate(GL_BACK, GL_ALWAYS, 5, 0x3C);
  glStencilMaskSeparate(GL_FRONT, 0xF0);
  glStencilMaskSeparate(GL_BACK, 0x0F);
  glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_INCR, GL_REPLACE);
  glStencilOpSeparate(GL_BACK, GL_INVERT, GL_DECR, GL_ZERO);
  glClearStencil(7);
  const DepthGL before = QueryDepth();
  target_->End();
  auto px = RenderTree(&group, 0);
  // Both write depth 0.9: the later one fails GL_LESS where the first has drawn.
  EXPECT_EQ(At(px, 8, 8), (Rgba{255, 0, 0, 255}));
  // The same target is bound again; otherwise the framebuffer field could not match.
  target_->Begin();
  const DepthGL after = QueryDepth();
  target_->End();
  EXPECT_EQ(after.enabled, before.enabled);
  EXPECT_EQ(after.mask, before.mask);
  EXPECT_EQ(after.function, before.function);
  EXPECT_EQ(after.framebuffer, before.framebuffer);
  EXPECT_EQ(after.clear_depth, before.clear_depth);
  EXPECT_EQ(after.stencil_enabled, before.stencil_enabled);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(after.stencil[i], before.stencil[i]) << i;
  EXPECT_EQ(group.GetDepthStencil()->GetWidth(), kSize);
  EXPECT_FALSE(group.GetDepthStencil()->IsActive());
  // The target's own attachments are as they were: a plain colour draw still works.
  EXPECT_EQ(device()->GetSharedFramebuffer()->GetDepthStencil(), nullptr);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Back to the defaults for the tests after this one.
  glDisable(GL_STENCIL_TEST);
  // These calls set both faces at once, which undoes the separate values above.
  glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFF);
  glStencilMask(0xFFFFFFFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glClearStencil(0);
  glClearDepthf(1.0f);
}

TEST_F(ImageGroupTest, GroupsShareOneStateWhileAnyHoldsIt) {
  ImageGroupNode a(1), b(2);
  a.SetRenderContext(context_);
  b.SetRenderContext(context_);
  a.EnableDepthStencil(true, true);
  b.EnableDepthStencil(true, true);
  EXPECT_EQ(a.GetDepthStencil().Get(), b.GetDepthStencil().Get());
  DepthStencilRender* first = a.GetDepthStencil().Get();
  // Letting go of one holder must not end the state for the other.
  a.EnableDepthStencil(false, true);
  EXPECT_EQ(b.GetDepthStencil().Get(), first);
  b.EnableDepthStencil(false, true);
  // With the last holder gone the name finds nothing, so the device's lookup must not keep the
  // state alive by itself.
  EXPECT_FALSE(device()->FindNamedRenderState(DepthStencilRender::kName));
  a.EnableDepthStencil(true, true);
  EXPECT_TRUE(a.GetDepthStencil());
  // Pushes and clears do nothing outside Begin and End.
  const DepthGL before = QueryDepth();
  // GL_GREATER is not GL's default function, so a push that reached GL would show in the
  // comparison. The End without a Begin must be harmless too.
  a.GetDepthStencil()->PushDepthState(GL_GREATER, false, true);
  a.GetDepthStencil()->End();
  const DepthGL after = QueryDepth();
  EXPECT_EQ(after.enabled, before.enabled);
  EXPECT_EQ(after.function, before.function);
}

TEST_F(ImageGroupTest, ListPanelPlacementAndBorder) {
  ImageListNode list(1, 10, 11);
  list.SetRenderContext(context_);
  list.SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
  list.SetImage(Vec4(0, 0, 1, 1), Vec2(0.1f, 0.2f));
  // A margin comes off both sides: 1 - 2 * 0.1 = 0.8 across and 1 - 2 * 0.2 = 0.6 down.
  EXPECT_NEAR(list.GetColorNode().GetExtent().x, 0.8f, 1e-6);
  EXPECT_NEAR(list.GetColorNode().GetExtent().y, 0.6f, 1e-6);
  ASSERT_TRUE(list.GetBorder());
  list.SetImage(Vec4(0, 0, 1, 0), Vec2(0, 0));
  EXPECT_EQ(At(RenderTree(&list, 0), 8, 8), (Rgba{0, 0, 0, 255}));  // alpha 0: nothing
  // The list hands its range on to the inner colour node: 100 + 50 = 150 is still inside, 151 is
  // not.
  list.SetTimeRange(100, 50);
  list.UpdateTree(150);
  EXPECT_TRUE(list.GetColorNode().IsEnabledNow());  // the end is inclusive
  list.UpdateTree(151);
  EXPECT_FALSE(list.GetColorNode().IsEnabledNow());
}

}  // namespace
