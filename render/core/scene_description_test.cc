/*
 * Checks the scene tree from the outside, by comparing the containers of the Actions with the top
 * Actions of the nodes after each edit. The layer tests share one prepared tree in which a parent
 * with two layers is itself referred to as an input, an ordered child and a group member, so a
 * lost notification shows up as a stale pointer. The remaining tests cover the refusals of edits,
 * the plain containers, the merging of change lists, frame intervals, and the way items and
 * bindings choose between a full update and options.
 */
#include "render/core/scene_description.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/log/host_logcat.h"
#include "render/core/render_log.h"

namespace {

using Node = std::shared_ptr<SceneNode>;

// Reads the children of the node's own Action, not of its top, so a test can tell under which
// layer a child hangs.
std::vector<Action*> Children(const SceneNode& n) {
  return std::vector<Action*>(n.GetOwnAction()->GetChildren().begin(), n.GetOwnAction()->GetChildren().end());
}
// A plain Action gives an empty vector, the same as a group without members.
std::vector<Action*> Inner(const SceneNode& n) {
  auto* g = static_cast<ActionGroup*>(n.GetOwnAction()->IsKindOf(ActionGroup::ClassTypeId()));
  return g ? std::vector<Action*>(g->GetInnerActions().begin(), g->GetInnerActions().end()) : std::vector<Action*>();
}

class SceneNodeTest : public ::testing::Test {
 protected:
  Node Make(int32_t group_tag = -1) { return SceneNode::Create(owner_, group_tag); }
  std::shared_ptr<SceneNodeList> owner_ = std::make_shared<SceneNodeList>();
};

// Ordered children of orders 1, 5, 9 under a parent with layers at 3 and 7, with referrers of
// the parent's top of every link kind.
class LayerChainTest : public SceneNodeTest {
 protected:
  void SetUp() override {
    p = Make();
    c1 = Make();
    c5 = Make();
    c9 = Make();
    l3 = Make();
    l7 = Make();
    input_holder = Make();
    child_holder = Make();
    group = Make(2);
    // The three referrers are attached while p has no layers, so they first hold p's own Action
    // and must be moved along when the layers arrive.
    ASSERT_TRUE(input_holder->ApplyEdit(kEditInput, p, 4));
    ASSERT_TRUE(child_holder->ApplyEdit(kEditOrderedChild, p, 0));
    ASSERT_TRUE(group->ApplyEdit(kEditGroupMember, p, 0));
    // Mixed order: layers and children interleave, so both insertion roads run.
    ASSERT_TRUE(p->ApplyEdit(kEditOrderedChild, c9, 9));
    // Until now c9 hung under p. This first layer becomes the top, and the relayout moves c9 to it
    // because 9 is above 7.
    ASSERT_TRUE(p->ApplyEdit(kEditLayer, l7, 7));
    ASSERT_TRUE(p->ApplyEdit(kEditOrderedChild, c1, 1));
    // Goes in below l7, so it takes the insertion road that relinks neighbours and leaves the top
    // as it is.
    ASSERT_TRUE(p->ApplyEdit(kEditLayer, l3, 3));
    ASSERT_TRUE(p->ApplyEdit(kEditOrderedChild, c5, 5));
  }
  void ExpectReferrersSee(Action* top) {
    // A size of 1 proves that the old top's key was erased and not just joined by the new one; the
    // order 4 must survive the swap.
    EXPECT_EQ(input_holder->GetOwnAction()->GetChildOrders().size(), 1u);
    EXPECT_EQ(input_holder->GetOwnAction()->GetChildOrder(top), 4);
    EXPECT_EQ(Children(*child_holder), std::vector<Action*>{top});
    EXPECT_EQ(Inner(*group), std::vector<Action*>{top});
  }
  Node p, c1, c5, c9, l3, l7, input_holder, child_holder, group;
};

TEST_F(LayerChainTest, OrderedChildrenHangUnderTheLayerBelowThem) {
  EXPECT_EQ(Children(*p), std::vector<Action*>{c1->GetTopAction()});
  EXPECT_EQ(Children(*l3), std::vector<Action*>{c5->GetTopAction()});
  EXPECT_EQ(Children(*l7), std::vector<Action*>{c9->GetTopAction()});
  EXPECT_EQ(p->GetTopAction(), l7->GetTopAction());
  // Each layer refers to exactly one thing below it: l7 to the top of l3, and l3 to p's own
  // Action. p's top would be wrong there, since that is l7 itself.
  EXPECT_EQ(l7->GetOwnAction()->GetChildOrders().size(), 1u);
  EXPECT_EQ(l7->GetOwnAction()->GetChildOrder(l3->GetTopAction()), 0);
  EXPECT_EQ(l3->GetOwnAction()->GetChildOrders().size(), 1u);
  EXPECT_EQ(l3->GetOwnAction()->GetChildOrder(p->GetOwnAction()), 0);
  ExpectReferrersSee(l7->GetTopAction());
}

TEST_F(LayerChainTest, RemovingTheTopLayerReattachesAndEveryReferrerFollows) {
  ASSERT_TRUE(p->RemoveFromList(kEditLayer, l7->GetActionId()));
  // c9 falls back to the highest remaining layer not above it, which is l3, and lines up after c5
  // because 5 comes before 9.
  EXPECT_EQ(Children(*l3), (std::vector<Action*>{c5->GetTopAction(), c9->GetTopAction()}));
  EXPECT_TRUE(Children(*l7).empty());
  EXPECT_TRUE(l7->GetOwnAction()->GetChildOrders().empty());
  EXPECT_EQ(p->GetTopAction(), l3->GetTopAction());
  ExpectReferrersSee(l3->GetTopAction());

  // The last layer goes: the parent is its own top again, and its children come home.
  ASSERT_TRUE(p->RemoveChildById(l3->GetActionId()));
  EXPECT_EQ(p->GetTopAction(), p->GetOwnAction());
  // With no layers left, AttachNodeFor answers the parent for all three, and the relayout restores
  // the order 1, 5, 9.
  EXPECT_EQ(Children(*p), (std::vector<Action*>{c1->GetTopAction(), c5->GetTopAction(), c9->GetTopAction()}));
  EXPECT_TRUE(l3->GetOwnAction()->GetChildOrders().empty());
  ExpectReferrersSee(p->GetOwnAction());
}

TEST_F(LayerChainTest, ALayerInsertedBetweenRelinksTheChain) {
  Node l5 = Make();
  // The new layer has the same order as c5. An equal order counts as below the child, so c5 moves
  // from l3 to l5.
  ASSERT_TRUE(p->ApplyEdit(kEditLayer, l5, 5));
  EXPECT_EQ(l7->GetOwnAction()->GetChildOrder(l5->GetTopAction()), 0);
  EXPECT_FALSE(l7->GetOwnAction()->HasChild(l3->GetTopAction()));
  EXPECT_EQ(l5->GetOwnAction()->GetChildOrder(l3->GetTopAction()), 0);
  EXPECT_EQ(Children(*l5), std::vector<Action*>{c5->GetTopAction()});
  EXPECT_TRUE(Children(*l3).empty());
  // The last layer is still l7, so an insertion in the middle must not move the top.
  EXPECT_EQ(p->GetTopAction(), l7->GetTopAction());

  // Removing the middle one links its neighbours.
  ASSERT_TRUE(p->RemoveFromList(kEditLayer, l5->GetActionId()));
  EXPECT_EQ(l7->GetOwnAction()->GetChildOrder(l3->GetTopAction()), 0);
  EXPECT_EQ(Children(*l3), std::vector<Action*>{c5->GetTopAction()});
}

TEST_F(LayerChainTest, ALayerOnALayerPropagatesUpwards) {
  // l7 grows a layer of its own: its top changes, so the parent's top and the referrers follow.
  Node inner = Make();
  // The change travels two steps: l7 tells p through the last-layer link, p recomputes its top and
  // then tells its three referrers.
  ASSERT_TRUE(l7->ApplyEdit(kEditLayer, inner, 1));
  EXPECT_EQ(l7->GetTopAction(), inner->GetOwnAction());
  EXPECT_EQ(p->GetTopAction(), inner->GetOwnAction());
  ExpectReferrersSee(inner->GetOwnAction());
}

TEST_F(SceneNodeTest, EditRulesAndRefusals) {
  Node parent = Make();
  Node child = Make();
  EXPECT_TRUE(parent->ApplyEdit(kEditInput, child, 2));
  EXPECT_FALSE(parent->ApplyEdit(kEditInput, child, 2));  // the same edit again
  // The move removes the old entry before adding the new one, which is why the order becomes 6 and
  // the list still has one entry.
  EXPECT_TRUE(parent->ApplyEdit(kEditInput, child, 6));   // another order: moved
  EXPECT_EQ(parent->GetOwnAction()->GetChildOrder(child->GetTopAction()), 6);
  EXPECT_EQ(parent->GetList(kEditInput).size(), 1u);
  EXPECT_FALSE(parent->ApplyEdit(kEditGroupMember, child, 0));  // not a group
  // The refusal comes before a list is made for this kind, so the removal below finds nothing
  // either.
  EXPECT_TRUE(parent->GetList(kEditGroupMember).empty());
  EXPECT_FALSE(parent->RemoveFromList(kEditGroupMember, child->GetActionId()));
  EXPECT_FALSE(parent->ApplyEdit(7, child, 0));
  EXPECT_FALSE(parent->ApplyEdit(kEditInput, parent, 0));  // itself
  EXPECT_EQ(parent->FindChildByActionId(child->GetActionId()), child);
  EXPECT_TRUE(parent->HasChildInList(kEditInput, child->GetActionId()));

  // Equal orders keep insertion order.
  Node a = Make(), b = Make(), c = Make();
  parent->ApplyEdit(kEditOrderedChild, a, 3);
  parent->ApplyEdit(kEditOrderedChild, b, 3);
  // Order 1 goes before the two entries of order 3 and forces a relayout, which must keep a ahead
  // of b.
  parent->ApplyEdit(kEditOrderedChild, c, 1);
  EXPECT_EQ(Children(*parent), (std::vector<Action*>{c->GetTopAction(), a->GetTopAction(), b->GetTopAction()}));
  // One id that matches is enough for true; the unknown 12345 is passed over, and alone it gives
  // false.
  EXPECT_TRUE(parent->RemoveChildren({a->GetActionId(), 12345}));
  EXPECT_FALSE(parent->RemoveChildren({12345}));
  EXPECT_EQ(Children(*parent), (std::vector<Action*>{c->GetTopAction(), b->GetTopAction()}));
}

TEST_F(SceneNodeTest, GroupsAndTheOwnerList) {
  Node group = Make(3);
  auto* g = static_cast<ActionGroup*>(group->GetOwnAction()->IsKindOf(ActionGroup::ClassTypeId()));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->GetTag(), 3);
  EXPECT_STREQ(g->GetTypeName(), "ActionGroup");
  // A group also answers to the base class id, and with the same pointer.
  EXPECT_EQ(g->IsKindOf(Action::ClassTypeId()), g);
  size_t before = owner_->size();
  {
    Node member = Make();
    EXPECT_EQ(owner_->size(), before + 1);
    EXPECT_TRUE(group->ApplyEdit(kEditGroupMember, member, 0));
    EXPECT_EQ(Inner(*group).size(), 1u);
    // Drops the group's reference to the node, so the local variable is the last owner and the
    // Action dies at the end of the block.
    EXPECT_TRUE(group->RemoveChildById(member->GetActionId()));
    EXPECT_TRUE(Inner(*group).empty());
  }
  EXPECT_EQ(owner_->size(), before);  // a node that dies takes its Action along

  // The mark is taken before the failing call, so the count of one covers just what was logged
  // after it.
  size_t mark = HostLogcatMark();
  SetRenderLogCallback(nullptr);
  EXPECT_FALSE(g->RemoveInnerActionById(777));
  auto records = HostLogcatSince(mark);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].prio, ANDROID_LOG_WARN);
  EXPECT_NE(records[0].text.find("RemoveInnerActionById(777) failed"), std::string::npos);
}

TEST(ActionTest, ChildContainers) {
  // The containers hold plain pointers and delete nothing, so Actions on the stack can be used
  // here.
  Action parent, a, b, c;
  EXPECT_STREQ(parent.GetTypeName(), "Action");
  EXPECT_EQ(parent.IsKindOf(ActionGroup::ClassTypeId()), nullptr);
  parent.SetChildOrder(&a, 3);
  parent.SetChildOrder(&a, 5);  // kept: already present
  EXPECT_EQ(parent.GetChildOrder(&a), 3);
  EXPECT_EQ(parent.GetChildOrder(&b), -1);
  EXPECT_EQ(parent.GetChildOrder(nullptr), -1);
  parent.AppendChild(&a);
  parent.AppendChild(nullptr);
  parent.AppendChild(&b);
  parent.AppendChild(&a);
  parent.ReplaceChild(&a, &c);  // first occurrence
  EXPECT_EQ(std::vector<Action*>(parent.GetChildren().begin(), parent.GetChildren().end()),
            (std::vector<Action*>{&c, &b, &a}));
  parent.ReplaceChild(&b, nullptr);
  // At this point the list is c, a. The absent b is appended, giving c, a, b, and removing a
  // leaves c, b.
  parent.ReplaceChild(&b, &b);  // absent: appended
  parent.RemoveChild(&a);
  EXPECT_EQ(std::vector<Action*>(parent.GetChildren().begin(), parent.GetChildren().end()),
            (std::vector<Action*>{&c, &b}));
  parent.Clear();
  EXPECT_TRUE(parent.GetChildren().empty());
  EXPECT_FALSE(parent.HasChild(&a));

  int32_t first = NextActionId();
  EXPECT_GT(first, 0);
  EXPECT_EQ(NextActionId(), first + 1);
}

TEST(SceneChangeListTest, FullUpdateOrOptions) {
  auto info = std::make_shared<ActionInfo>();
  auto other = std::make_shared<ActionInfo>();
  SceneChangeList list;
  EXPECT_FALSE(list.HasChanges());
  // Id 0 and a null record are both ignored, so the list still counts as unchanged.
  list.AddOption(info, 0);
  list.AddOption(nullptr, 4);
  EXPECT_FALSE(list.HasChanges());
  list.AddOption(info, 9);
  list.AddOption(info, 4);
  list.AddOption(other, 9);  // replaces
  ASSERT_EQ(list.GetOptions().size(), 2u);
  // The options are in a map sorted by id, so 4 comes first although 9 was added earlier.
  EXPECT_EQ(list.GetOptions().begin()->first, 4);
  EXPECT_EQ(list.GetOptions().at(9), other);
  EXPECT_TRUE(list.HasChanges());
  EXPECT_FALSE(list.NeedsFullUpdate());

  SceneChangeList more;
  more.AddOption(info, 9);
  more.AddOption(info, 2);
  list.Merge(more);
  // Id 9 is overwritten by the merged list, 2 is new and 4 stays, which makes three.
  EXPECT_EQ(list.GetOptions().size(), 3u);
  EXPECT_EQ(list.GetOptions().at(9), info);

  SceneChangeList full;
  full.MarkFullUpdate();
  full.AddOption(info, 3);
  EXPECT_TRUE(full.GetOptions().empty());
  SceneChangeList clean;
  clean.Merge(full);
  EXPECT_TRUE(clean.NeedsFullUpdate());
  EXPECT_TRUE(clean.GetOptions().empty());
  // Merging options into a full update changes nothing; the other way round, below, the list gives
  // up its three options.
  full.Merge(list);
  EXPECT_TRUE(full.GetOptions().empty());
  list.Merge(full);
  EXPECT_TRUE(list.NeedsFullUpdate());
  EXPECT_TRUE(list.GetOptions().empty());
}

TEST(SceneDescriptionTest, DefaultsAndRatesThatCannotBeDividedBy) {
  SceneDescription d;
  EXPECT_EQ(d.event_report_id, -1);
  EXPECT_DOUBLE_EQ(d.fps, 25.0);
  EXPECT_DOUBLE_EQ(d.output_fps, 25.0);
  Action a;
  d.AddAction(&a);
  EXPECT_EQ(d.actions.size(), 1u);
  d.ClearActions();
  EXPECT_TRUE(d.actions.empty());
  // A value no valid rate gives, so it shows that a refused rate leaves the output untouched.
  int64_t interval = -7;
  EXPECT_TRUE(FrameIntervalUs(25.0, &interval));
  EXPECT_EQ(interval, 40000);
  interval = -7;
  EXPECT_FALSE(FrameIntervalUs(0, &interval));
  EXPECT_FALSE(FrameIntervalUs(-1, &interval));
  EXPECT_EQ(interval, -7);
}

// Builds its record once, then changes its value in place and reports it as an option.
class ValueItem : public SceneItem {
 public:
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t, int32_t,
                                              SceneChangeList* changes) override {
    ++builds;
    // Without a current record a new one is returned, which UpdateAction sees as another pointer
    // and answers with a full update. Later calls return the same pointer, so the changed value
    // travels as an option.
    if (!current || rebuild) return std::make_shared<AdjustValueInfo>(54);
    static_cast<AdjustValueInfo*>(current.get())->value = value;
    changes->AddOption(current, GetActionId());
    return current;
  }
  int builds = 0;
  bool rebuild = false;
  float value = 0;
};

TEST(SceneItemTest, NewRecordsMeanAFullSceneInPlaceChangesOnlyOptions) {
  auto owner = std::make_shared<SceneNodeList>();
  ValueItem item;
  EXPECT_EQ(item.GetActionId(), 0);
  Node node = SceneNode::CreateForItem(owner, &item);
  EXPECT_EQ(item.GetActionId(), node->GetActionId());

  auto changes = item.UpdateAction(node.get(), 0, 0);
  EXPECT_TRUE(changes->NeedsFullUpdate());
  ASSERT_TRUE(node->GetActionParams());
  EXPECT_EQ(node->GetActionParams()->tag, 54);

  item.value = 0.5f;
  changes = item.UpdateAction(node.get(), 0, 0);
  EXPECT_FALSE(changes->NeedsFullUpdate());
  ASSERT_EQ(changes->GetOptions().size(), 1u);
  EXPECT_EQ(changes->GetOptions().begin()->first, node->GetActionId());

  // Bindings: attaching an item makes its node (full update); attaching it again with the same
  // order only carries its options.
  Node parent = SceneNode::Create(owner, -1);
  ItemBinding binding;
  binding.Bind(&item, parent.get(), 1, 2);
  EXPECT_TRUE(binding.GetChangeList()->NeedsFullUpdate());  // the parent had no record yet
  ValueItem sticker;
  // The sticker's id is still 0, so no child matches; a new node is made and its id written back.
  Node child = binding.AttachItem(kEditOrderedChild, &sticker, 3);
  ASSERT_TRUE(child);
  EXPECT_EQ(sticker.GetActionId(), child->GetActionId());
  EXPECT_TRUE(binding.GetChangeList()->NeedsFullUpdate());
  EXPECT_EQ(Children(*parent), std::vector<Action*>{child->GetTopAction()});

  // Binding again starts a fresh change list, so the full update from the first attachment does
  // not carry over.
  binding.Bind(&item, parent.get(), 1, 2);
  sticker.value = 0.25f;
  // Order 3 is unchanged, so ApplyEdit refuses the edit and the sticker's option alone is merged
  // in.
  EXPECT_EQ(binding.AttachItem(kEditOrderedChild, &sticker, 3), child);
  EXPECT_FALSE(binding.GetChangeList()->NeedsFullUpdate());
  EXPECT_EQ(binding.GetChangeList()->GetOptions().count(sticker.GetActionId()), 1u);

  // Moving it to another order changes the tree: the whole scene again.
  binding.Bind(&item, parent.get(), 1, 2);
  // The node and its id are the same as before; it is the changed flag of the edit that asks for
  // the full scene.
  binding.AttachItem(kEditOrderedChild, &sticker, 8);
  EXPECT_TRUE(binding.GetChangeList()->NeedsFullUpdate());

  // Repeating an edit leaves the list clean; removing a child by id is a full update.
  binding.Bind(&item, parent.get(), 1, 2);
  binding.Edit(kEditOrderedChild, child, 8);
  EXPECT_FALSE(binding.GetChangeList()->NeedsFullUpdate());
  binding.BindAndCheck(&item, parent.get(), {child->GetActionId()}, 1, 2);
  EXPECT_TRUE(binding.GetChangeList()->NeedsFullUpdate());
  EXPECT_TRUE(Children(*parent).empty());
}

TEST(SceneItemTest, TheForwardingItemAnswersZeroForItsId) {
  auto inner = std::make_shared<ValueItem>();
  inner->SetActionId(42);
  ForwardingSceneItem forward(inner);
  EXPECT_EQ(forward.GetActionId(), 0);
  forward.SetActionId(7);
  EXPECT_EQ(inner->GetActionId(), 7);
  auto outer = std::make_shared<ForwardingSceneItem>(nullptr);
  outer->SetInner(std::make_shared<ForwardingSceneItem>(inner));
  // Goes through two forwarding items, outer and the one set as its inner, before it reaches the
  // real item.
  EXPECT_EQ(outer->Unwrap(), inner.get());
  EXPECT_EQ(outer->GetGroupTag(), -1);

  auto owner = std::make_shared<SceneNodeList>();
  Node node = SceneNode::Create(owner, -1);
  auto changes = forward.UpdateAction(node.get(), 0, 0);
  EXPECT_EQ(inner->builds, 1);
  EXPECT_TRUE(changes->NeedsFullUpdate());
  // Its id query answers 0, so a parent looks for no existing child and makes a new one.
  Node parent = SceneNode::Create(owner, -1);
  Node first = parent->FindOrCreateForItem(&forward);
  // The id was written through the forwarding item into the inner one, although the forwarding
  // item itself goes on answering 0.
  EXPECT_EQ(inner->GetActionId(), first->GetActionId());
}

}  // namespace
