#include "render/core/render_object.h"

#include <gtest/gtest.h>

#include "render/core/testing/render_gl_test.h"

namespace {

using rendertest::At;
using rendertest::ColorNode;
using rendertest::RenderGLTest;
using rendertest::Rgba;
using rendertest::SampleNode;

const Rgba kBlack{0, 0, 0, 255};
const Rgba kRed{255, 0, 0, 255};
const Rgba kGreen{0, 255, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kYellow{255, 255, 0, 255};

class NodeTreeTest : public RenderGLTest {};

// Left and right halves, bottom and top rows (GL's row order).
struct Quadrants {
  Rgba bottom_left, bottom_right, top_left, top_right;
};
Quadrants Sample(const std::vector<uint8_t>& px) {
  return {At(px, 3, 3), At(px, 12, 3), At(px, 3, 12), At(px, 12, 12)};
}

TEST_F(NodeTreeTest, InputsThenTheNodeThenItsChildrenInOrder) {
  // Root samples its input (yellow everywhere) over the whole target; the first child paints
  // the left half green, the second the bottom half blue, over it.
  SampleNode root(10);
  ColorNode input(5, kYellow);
  ColorNode left(20, kGreen);
  left.SetScale(Vec3(0.5f, 1, 1));
  left.SetPosition(Vec3(-0.5f, 0, 0));
  ColorNode bottom(21, kBlue);
  bottom.SetScale(Vec3(1, 0.5f, 1));
  bottom.SetPosition(Vec3(0, -0.5f, 0));
  root.BindInput(&input, 0);
  root.AddChild(&left);
  root.AddChild(&bottom);

  Quadrants q = Sample(RenderTree(&root, 0));
  EXPECT_EQ(q.top_right, kYellow);
  EXPECT_EQ(q.top_left, kGreen);
  EXPECT_EQ(q.bottom_left, kBlue);
  EXPECT_EQ(q.bottom_right, kBlue);
  EXPECT_TRUE(root.HasFlag(kFlagDrawn));
  EXPECT_TRUE(root.HasFlag(kFlagPrepared));
  EXPECT_FALSE(root.HasFlag(kFlagNeedsPrepare));

  // The input drew into a target of its own, not into ours.
  const RefPtr<RenderTarget>& own = root.GetInputs().begin()->first.target;
  ASSERT_TRUE(own);
  EXPECT_NE(own.Get(), target_.Get());
  auto input_px = Read(own);
  EXPECT_EQ(At(input_px, 3, 3), kYellow);

  // The same child twice renders twice, on top of what came before.
  root.RemoveChild(&left);
  root.AddChild(&left);
  q = Sample(RenderTree(&root, 0));
  EXPECT_EQ(q.bottom_left, kGreen);
  EXPECT_EQ(q.bottom_right, kBlue);
  root.AddChild(&left);
  EXPECT_EQ(root.GetChildren().size(), 3u);
  RenderTree(&root, 0);
  EXPECT_EQ(left.draws, 4);
  root.RemoveChild(&input);  // not a child: nothing changes
  EXPECT_EQ(root.GetChildren().size(), 3u);
}

TEST_F(NodeTreeTest, InputTexturesComeFromAndReturnToThePool) {
  SampleNode root(1);
  ColorNode input(2, kRed);
  root.BindInput(&input, 0);
  ASSERT_EQ(root.GetInputs().size(), 1u);
  RefPtr<RenderTarget> target = root.GetInputs().begin()->first.target;
  int32_t first_texture = target->GetColorTexture()->GetId();
  EXPECT_EQ(context_->GetTrackedCount(), 1u);

  // Same source, same index: one entry, the same texture.
  root.BindInput(&input, 0);
  ASSERT_EQ(root.GetInputs().size(), 1u);
  EXPECT_EQ(root.GetInputs().begin()->first.target.Get(), target.Get());
  EXPECT_EQ(target->GetColorTexture()->GetId(), first_texture);

  // Another index: the texture goes back to the pool, the first target stays, the index moves.
  root.BindInput(&input, 3);
  ASSERT_EQ(root.GetInputs().size(), 1u);
  EXPECT_EQ(root.GetInputs().begin()->first.target.Get(), target.Get());
  EXPECT_EQ(root.GetInputs().begin()->second, 3);
  EXPECT_FALSE(target->GetColorTexture());
  EXPECT_TRUE(root.FindInput(&input, nullptr, 3));
  EXPECT_FALSE(root.FindInput(&input, nullptr, 0));
  EXPECT_FALSE(root.FindInput(&input, target_.Get(), 3));

  // The next render takes the pooled texture back for the input pass.
  root.BindInput(&input, 0);
  RenderTree(&root, 0);
  ASSERT_TRUE(target->GetColorTexture());
  EXPECT_EQ(target->GetColorTexture()->GetId(), first_texture);
  EXPECT_EQ(At(Read(target), 5, 5), kRed);

  // Releasing a source without an entry changes nothing; a bound one returns its texture.
  ColorNode stranger(3, kBlue);
  root.ReleaseInput(&stranger);
  EXPECT_TRUE(target->GetColorTexture());
  root.ReleaseInput(&input);
  EXPECT_FALSE(target->GetColorTexture());
  EXPECT_EQ(root.GetInputs().size(), 1u);
  root.ClearInputs();
  EXPECT_TRUE(root.GetInputs().empty());
}

TEST_F(NodeTreeTest, InputsRenderInSourceIdOrder) {
  SampleNode root(1);
  ColorNode high(30, kRed);
  ColorNode low(4, kGreen);
  root.BindInput(&high, 0);
  root.BindInput(&low, 1);
  std::vector<int32_t> ids;
  for (const auto& e : root.GetInputs()) ids.push_back(e.first.source->GetId());
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 30}));
}

TEST_F(NodeTreeTest, ActiveTimeEdges) {
  ColorNode fresh(1, kRed);
  EXPECT_TRUE(fresh.IsActiveAt(0));
  EXPECT_TRUE(fresh.IsActiveAt(9999999));
  EXPECT_FALSE(fresh.IsActiveAt(10000000));
  EXPECT_FALSE(fresh.IsActiveAt(-1));

  ColorNode node(2, kRed);
  node.SetTimeRange(1000, 1000);
  struct Case {
    int64_t pts;
    Rgba expected;
  } cases[] = {{999, kBlack}, {1000, kRed}, {1999, kRed}, {2000, kBlack}};
  for (const Case& c : cases) EXPECT_EQ(At(RenderTree(&node, c.pts), 8, 8), c.expected) << c.pts;
  node.ClearFlag(kFlagTimeRange);
  EXPECT_EQ(At(RenderTree(&node, 1500), 8, 8), kBlack);
  EXPECT_FALSE(node.HasFlag(kFlagDrawn));
}

TEST_F(NodeTreeTest, UnpreparedNodesWaitAndDisabledNodesRenderNothing) {
  ColorNode parent(1, kRed);
  parent.prepare_result = false;
  ColorNode child(2, kGreen);
  child.SetScale(Vec3(0.5f, 1, 1));
  child.SetPosition(Vec3(-0.5f, 0, 0));
  parent.AddChild(&child);
  Quadrants q = Sample(RenderTree(&parent, 0));
  EXPECT_EQ(q.top_right, kBlack);  // the parent never drew
  EXPECT_EQ(q.top_left, kGreen);   // but its child did
  RenderTree(&parent, 0);
  EXPECT_EQ(parent.prepares, 2);  // asked again at every render
  EXPECT_EQ(parent.draws, 0);
  parent.prepare_result = true;
  q = Sample(RenderTree(&parent, 0));
  EXPECT_EQ(q.top_right, kRed);

  SampleNode root(3);
  ColorNode input(4, kBlue);
  root.BindInput(&input, 0);
  root.AddChild(&parent);
  root.SetEnabled(false);
  q = Sample(RenderTree(&root, 0));
  EXPECT_EQ(q.top_right, kBlack);
  EXPECT_EQ(q.top_left, kBlack);
  EXPECT_EQ(input.draws, 0);
  EXPECT_EQ(input.prepares, 0);
}

TEST_F(NodeTreeTest, KindOfFollowsTheBaseChain) {
  ColorNode node(1, kRed);
  EXPECT_EQ(node.IsKindOf(Node::ClassTypeId()), &node);
  EXPECT_EQ(node.IsKindOf(RenderObject::ClassTypeId()), &node);
  RenderObject plain(2);
  EXPECT_EQ(plain.IsKindOf(Node::ClassTypeId()), nullptr);
  EXPECT_NE(Node::ClassTypeId(), RenderObject::ClassTypeId());
  EXPECT_STREQ(node.GetTypeName(), "Object");
  EXPECT_EQ(node.GetFlags(), kFlagNeedsPrepare | kFlagTimeRange);

  ColorNode child(3, kRed);
  node.AddChild(&child);
  node.BindInput(&child, 0);
  node.ClearChildren();
  EXPECT_TRUE(node.GetChildren().empty());
  EXPECT_TRUE(node.GetInputs().empty());
  EXPECT_EQ(child.GetParent(), &node);  // former children keep their parent pointer
}

}  // namespace
