/*
 * Checks the render context at two levels. The thread tests and the death test fetch the context
 * through GetCurrent and need no device, so they destroy what they made with DestroyCurrent before
 * they return. The RenderContextTest cases use the context and device that the GL fixture
 * provides, and follow a viewport change through GL calls, tracked render targets and node inputs.
 */
#include "render/core/render_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "render/core/testing/render_gl_test.h"

namespace {

using rendertest::RenderGLTest;

TEST(RenderContextThreadTest, OneContextPerThreadStableUntilDestroyed) {
  RenderContext* mine = RenderContext::GetCurrent();
  EXPECT_EQ(RenderContext::GetCurrent(), mine);
  EXPECT_EQ(mine->GetWidth(), 0u);
  EXPECT_DOUBLE_EQ(mine->GetFrameRate(), 25.0);
  EXPECT_EQ(mine->GetEventReportId(), -1);
  EXPECT_FALSE(mine->GetDevice());  // made, not initialised
  EXPECT_TRUE(mine->GetFileSystem());

  RenderContext* other = nullptr;
  RenderContext* other_again = nullptr;
  // Filled inside the thread, while the object still exists, so that after the join it can tell
  // whether the thread's end released the context.
  WeakRefPtr<RenderContext> left_behind;
  std::thread t([&] {
    other = RenderContext::GetCurrent();
    other_again = RenderContext::GetCurrent();
    left_behind.Reset(other);
    // Left stored: the thread's end lets go of it.
  });
  t.join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(other, other_again);
  EXPECT_FALSE(left_behind.IsAlive());

  WeakRefPtr<RenderContext> weak;
  weak.Reset(mine);
  RenderContext::DestroyCurrent();
  EXPECT_FALSE(weak.IsAlive());
  RenderContext::DestroyCurrent();  // none stored: nothing happens
  // After a destroy, the next GetCurrent has to make a usable context again, and the call after it
  // must return that same one.
  RenderContext* fresh = RenderContext::GetCurrent();
  EXPECT_EQ(RenderContext::GetCurrent(), fresh);
  RenderContext::DestroyCurrent();
}

// Zero and negative rates return false; 30 is accepted and replaces the default of 25.
TEST(RenderContextThreadTest, ARateThatWouldBeDividedByIsRefused) {
  RenderContext* c = RenderContext::GetCurrent();
  EXPECT_FALSE(c->SetFrameRate(0));
  EXPECT_FALSE(c->SetFrameRate(-30));
  EXPECT_TRUE(c->SetFrameRate(30));
  EXPECT_DOUBLE_EQ(c->GetFrameRate(), 30.0);
  RenderContext::DestroyCurrent();
}

#if PXNE_DCHECK_IS_ON
// The statement makes its context on one thread and calls TrackObject from a second, which must
// end the process. The null argument keeps the object itself out of the test. The "threadsafe"
// style runs the statement in a freshly started process, which suits a body that starts threads.
// It is compiled only where the debug checks are on.
TEST(RenderContextDeathTest, AnotherThreadStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RenderContext* c = RenderContext::GetCurrent();
        std::thread t([c] { c->TrackObject(nullptr); });
        t.join();
      },
      "");
}
#endif

class RenderContextTest : public RenderGLTest {};

TEST_F(RenderContextTest, InitMakesTheDeviceAndQueueOnTheCurrentEGLContext) {
  ASSERT_TRUE(context_->GetDevice());
  EXPECT_TRUE(context_->GetCommandQueue());
  EXPECT_EQ(device()->GetDescription().renderer_type, 5);
  EXPECT_EQ(device()->GetDescription().texture_uniform_prefix, "RENDERER_Tex");
  // The cast gives the address of the RenderOwner base, which may differ from the address of the
  // context itself.
  EXPECT_EQ(context_->GetDevice()->GetOwner(), static_cast<RenderOwner*>(context_));
  EXPECT_EQ(context_->IsGLES3(), device()->IsGLES3());
  // Four vertices of five floats, x, y, z, u, v, in the order top left, bottom left, top right,
  // bottom right. Clip-space y of -1 pairs with v of 0.
  const float* q = context_->GetDefaultVertexData();
  const float expected[20] = {-1, 1, 0, 0, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(q[i], expected[i]) << i;
}

TEST_F(RenderContextTest, ViewportSizeRulesAndTrackedTargets) {
  RefPtr<RenderTarget> tracked = device()->CreateRenderTarget(kSize, kSize, 3);
  RefPtr<RenderTarget> doomed = device()->CreateRenderTarget(kSize, kSize, 3);
  context_->TrackObject(tracked);
  context_->TrackObject(doomed);
  EXPECT_EQ(tracked->GetRefCount(), 1);  // weakly held
  // Leaves the context with a weak entry whose object is gone, which the next effective size
  // change has to drop.
  doomed.reset();

  gltest::GLCallRecorder calls;
  // A zero in either dimension makes the call do nothing: no glViewport, and the stored width
  // stays kSize.
  context_->SetViewportSize(0, 720);
  context_->SetViewportSize(1280, 0);
  EXPECT_EQ(calls.Count("glViewport"), 0);
  EXPECT_EQ(context_->GetWidth(), static_cast<uint32_t>(kSize));

  context_->SetViewportSize(32, 24);
  EXPECT_EQ(calls.Args("glViewport"), (std::vector<std::string>{"0,0,32,24"}));
  EXPECT_EQ(context_->GetTrackedCount(), 1u);  // the dead one dropped on the way
  ASSERT_TRUE(tracked->GetColorTexture());
  EXPECT_EQ(tracked->GetColorTexture()->GetDescriptor()->width_, 32u);
  EXPECT_EQ(tracked->GetColorTexture()->GetDescriptor()->height_, 24u);
  EXPECT_EQ(tracked->GetWidth(), 32);
  // A resize would give the target another texture, so an unchanged id after the second call shows
  // that none took place.
  int32_t texture = tracked->GetColorTexture()->GetId();

  // The same size again: glViewport again, no resize.
  context_->SetViewportSize(32, 24);
  EXPECT_EQ(calls.Count("glViewport"), 2);
  EXPECT_EQ(tracked->GetColorTexture()->GetId(), texture);
  EXPECT_EQ(context_->GetWidth(), 32u);
  EXPECT_EQ(context_->GetHeight(), 24u);
}

// BindInput registers the target it makes with the context, so a later viewport change reaches a
// target that only the node's input map knows. Changing to 8 by 4 before the render gives a
// texture of that size and 8 * 4 * 4 = 128 bytes of pixels.
TEST_F(RenderContextTest, InputTargetsFollowTheViewport) {
  rendertest::SampleNode root(1);
  rendertest::ColorNode input(2, {255, 0, 0, 255});
  root.BindInput(&input, 0);
  RefPtr<RenderTarget> target = root.GetInputs().begin()->first.target;
  EXPECT_EQ(target->GetWidth(), kSize);
  context_->SetViewportSize(8, 4);
  RenderTree(&root, 0);
  ASSERT_TRUE(target->GetColorTexture());
  EXPECT_EQ(target->GetColorTexture()->GetDescriptor()->width_, 8u);
  EXPECT_EQ(target->GetColorTexture()->GetDescriptor()->height_, 4u);
  auto px = Read(target);
  EXPECT_EQ(px.size(), 8u * 4 * 4);
  EXPECT_EQ(px[0], 255);
}

TEST_F(RenderContextTest, ViewportStackGoesToTheStateManager) {
  GLStateManager& sm = device()->GetStateManager();
  // Depths are compared with the starting one, so the test holds whatever is already on the stack.
  size_t depth = sm.GetViewportDepth();
  context_->PushViewport(ViewportRect{1, 2, 3, 4}, true);
  EXPECT_EQ(sm.GetViewportDepth(), depth + 1);
  GLViewport top = sm.GetViewport();
  EXPECT_EQ(top.x, 1);
  EXPECT_EQ(top.height, 4);
  context_->PopViewport(1);
  EXPECT_EQ(sm.GetViewportDepth(), depth);
}

}  // namespace
