// Graph vertices: both ends of every edge, duplicate and expired entries, link binding and the
// lifetimes that weak inputs and weak link outputs give.
#include "audio/graph/graph_vertex.h"

#include <gtest/gtest.h>

namespace {

// An ordinary vertex; with no argument it is a processor, a kind that the links made in these
// tests do not look for.
class Plain : public TypedGraphVertex {
 public:
  explicit Plain(int32_t kind = kVertexProcessor) : TypedGraphVertex(kind) {}
};

// Matches every vertex of one kind.
class KindLink : public LinkGraphVertex {
 public:
  explicit KindLink(int32_t kind) : kind_(kind) {}
  bool Match(const std::shared_ptr<GraphVertex>& t) override { return t->GetKind() == kind_; }

 private:
  // The kind looked for in a target. GetKind of the link itself still reports the bound target, or
  // 0.
  int32_t kind_;
};

// For lists of weak pointers: an expired entry locks to null, so it equals no live vertex passed
// as v.
template <typename L>
bool HasInput(const L& list, const GraphVertex* v) {
  for (const auto& w : list) {
    if (w.lock().get() == v) return true;
  }
  return false;
}
// For lists of shared pointers, such as GetOutputs and GetLinks return.
template <typename L>
bool Holds(const L& list, const GraphVertex* v) {
  for (const auto& s : list) {
    if (s.get() == v) return true;
  }
  return false;
}

TEST(GraphVertex, EdgesAreRecordedOnBothEndsOnce) {
  auto a = std::make_shared<Plain>(), b = std::make_shared<Plain>();
  EXPECT_TRUE(a->AddOutput(b));
  EXPECT_FALSE(a->AddOutput(b));
  // The same edge asked for from its other end is found in b's inputs and refused.
  EXPECT_FALSE(b->AddInput(a));
  ASSERT_EQ(a->GetOutputs().size(), 1u);
  ASSERT_EQ(b->GetInputs().size(), 1u);
  EXPECT_TRUE(HasInput(b->GetInputs(), a.get()));
  EXPECT_TRUE(b->RemoveInput(a));
  EXPECT_TRUE(a->GetOutputs().empty());
  // b removed the edge at both ends, so a has nothing left to remove.
  EXPECT_FALSE(a->RemoveOutput(b));

  // The link rows of the edge table.
  auto l = std::make_shared<KindLink>(kVertexSpeaker);
  EXPECT_TRUE(a->AddOutput(l));
  EXPECT_TRUE(Holds(a->GetLinks(), l.get()));
  EXPECT_TRUE(HasInput(l->GetInputs(), a.get()));
  auto c = std::make_shared<Plain>();
  // The link is upstream here: c owns it through its links, and it keeps c as a weak output.
  EXPECT_TRUE(c->AddInput(l));
  EXPECT_TRUE(Holds(c->GetLinks(), l.get()));
  EXPECT_TRUE(Holds(l->GetOutputs(), c.get()));
  EXPECT_FALSE(c->AddInput(l));
}

TEST(GraphVertex, UpstreamKeepsDownstreamAliveNotTheReverse) {
  auto a = std::make_shared<Plain>();
  std::weak_ptr<GraphVertex> weak_b;
  {
    auto b = std::make_shared<Plain>();
    a->AddOutput(b);
    weak_b = b;
  }
  EXPECT_FALSE(weak_b.expired());
  std::weak_ptr<GraphVertex> weak_a = a;
  auto b = weak_b.lock();
  // b holds a weakly, so dropping this last shared pointer destroys a although the edge still
  // stands in b.
  a.reset();
  EXPECT_TRUE(weak_a.expired());
  // The expired input is dropped without a far-end call.
  ASSERT_EQ(b->GetInputs().size(), 1u);
  b->DisconnectAll();
  EXPECT_TRUE(b->GetInputs().empty());
}

TEST(GraphVertex, ExpiredInputIsNoDuplicate) {
  auto b = std::make_shared<Plain>();
  {
    auto a = std::make_shared<Plain>();
    b->AddInput(a);
  }
  auto a2 = std::make_shared<Plain>();
  EXPECT_TRUE(b->AddInput(a2));
  // Two entries: the expired one is skipped when looking for duplicates but not removed, and a2 is
  // added behind it.
  EXPECT_EQ(b->GetInputs().size(), 2u);
}

TEST(GraphVertex, LinkReportsTargetWhileItLives) {
  auto link = std::make_shared<KindLink>(kVertexSpeaker);
  link->setNodeId(77);
  EXPECT_EQ(link->GetKind(), 0);
  EXPECT_EQ(link->getNodeId(), 77u);
  {
    auto target = std::make_shared<Plain>(kVertexSpeaker);
    target->setNodeId(5);
    // The link has no neighbours, so Bind sets the target and adds no edges; the target dies with
    // the block.
    link->Bind(target);
    EXPECT_EQ(link->GetKind(), kVertexSpeaker);
    EXPECT_EQ(link->getNodeId(), 5u);
  }
  EXPECT_EQ(link->GetKind(), 0);
  EXPECT_EQ(link->getNodeId(), 77u);
}

TEST(GraphVertex, BindConnectsInputsInOrderToEachTarget) {
  auto a = std::make_shared<Plain>(), b = std::make_shared<Plain>(), out = std::make_shared<Plain>();
  auto link = std::make_shared<KindLink>(kVertexOutput);
  a->AddOutput(link);
  b->AddOutput(link);
  link->AddOutput(out);
  auto t1 = std::make_shared<Plain>(kVertexOutput), t2 = std::make_shared<Plain>(kVertexOutput);
  link->Bind(t1);
  ASSERT_EQ(t1->GetInputs().size(), 2u);
  EXPECT_EQ(t1->GetInputs()[0].lock(), a);
  EXPECT_EQ(t1->GetInputs()[1].lock(), b);
  EXPECT_TRUE(Holds(t1->GetOutputs(), out.get()));
  // The second target gets the same two inputs, and the first keeps those it was given.
  link->Bind(t2);
  EXPECT_EQ(t2->GetInputs().size(), 2u);
  EXPECT_EQ(t1->GetInputs().size(), 2u);
  EXPECT_EQ(link->getNodeId(), t2->getNodeId());
}

TEST(GraphVertex, BindLinksWalksOutputsAndReportsWhetherAnyBound) {
  auto root = std::make_shared<Plain>(kVertexSource), mid = std::make_shared<Plain>();
  root->AddOutput(mid);
  auto link = std::make_shared<KindLink>(kVertexOutput);
  mid->AddOutput(link);
  auto speaker = std::make_shared<Plain>(kVertexSpeaker);
  // The link wants an output vertex, so the speaker is refused by Match and gets no edge.
  EXPECT_FALSE(GraphVertex::BindLinks(root, speaker));
  EXPECT_TRUE(speaker->GetInputs().empty());
  auto output = std::make_shared<Plain>(kVertexOutput);
  // The link hangs on mid, one step below root, so this passes only if the walk follows outputs.
  // Mid becomes a direct input of the target.
  EXPECT_TRUE(GraphVertex::BindLinks(root, output));
  EXPECT_EQ(output->GetInputs().front().lock(), mid);
  EXPECT_TRUE(Holds(mid->GetOutputs(), output.get()));
}

TEST(GraphVertex, DisconnectAllLeavesTheLinksOwnLists) {
  auto a = std::make_shared<Plain>(), b = std::make_shared<Plain>(), c = std::make_shared<Plain>();
  auto link = std::make_shared<KindLink>(kVertexOutput);
  a->AddOutput(b);
  b->AddOutput(c);
  b->AddOutput(link);
  auto d = std::make_shared<Plain>();
  link->AddOutput(d);
  b->DisconnectAll();
  EXPECT_TRUE(b->GetInputs().empty());
  EXPECT_TRUE(b->GetOutputs().empty());
  EXPECT_TRUE(b->GetLinks().empty());
  EXPECT_TRUE(a->GetOutputs().empty());
  EXPECT_TRUE(c->GetInputs().empty());
  // b cleared its own list of links without calling the link, so the link still names b as an
  // input.
  EXPECT_TRUE(HasInput(link->GetInputs(), b.get()));
  EXPECT_TRUE(Holds(link->GetOutputs(), d.get()));
}

TEST(GraphVertex, LinkAndTheVertexItFeedsDoNotKeepEachOther) {
  std::weak_ptr<GraphVertex> weak_p, weak_l;
  {
    auto p = std::make_shared<Plain>();
    auto l = std::make_shared<KindLink>(kVertexSource);
    // p owns the link and the link refers back weakly, so both go at the end of the block.
    p->AddInput(l);
    weak_p = p;
    weak_l = l;
  }
  EXPECT_TRUE(weak_p.expired());
  EXPECT_TRUE(weak_l.expired());
}

TEST(GraphVertex, CastFindsEachBasePart) {
  auto t = std::make_shared<Plain>(kVertexSource);
  GraphVertex* g = t.get();
  EXPECT_EQ(VertexCast<TypedGraphVertex>(g), t.get());
  EXPECT_EQ(VertexCast<GraphVertex>(g), g);
  // Neither TypedGraphVertex nor GraphVertex answers to the link's type id.
  EXPECT_EQ(VertexCast<LinkGraphVertex>(g), nullptr);
  EXPECT_EQ(VertexCast<TypedGraphVertex>(static_cast<GraphVertex*>(nullptr)), nullptr);
}

}  // namespace
