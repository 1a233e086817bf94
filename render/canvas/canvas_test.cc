// The canvas's registry and factories: scenes rebuilt from actions keep their nodes, inputs
// referenced twice make one node, unknown tags log and make none.
#include "render/canvas/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/core/output_sink.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_log_capture.h"
#include "render/nodes/panel_nodes.h"
#include "render/nodes/border_cache_nodes.h"
#include "render/nodes/image_adjust_nodes.h"
#include "render/nodes/loadable_node.h"
#include "render/nodes/node_groups.h"
#include "render/nodes/shader_nodes.h"
#include "render/nodes/strength_filter_nodes.h"
#include "render/nodes/effect_config.h"
#include "render/nodes/effect_nodes.h"
#include "render/nodes/image_group_nodes.h"
#include "render/nodes/transition_nodes.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using rendertest::Collect;
using rendertest::Logged;

// Compares whole lines, so a message with extra text before or after it doesn't match. One hit is
// enough: repeated lines are not counted, and tests that need a narrower window clear the log
// first.
bool WasLogged(const std::string& text) {
  return std::any_of(Logged().begin(), Logged().end(), [&](const std::string& l) { return l == text; });
}

// Counts CountingNode deletions only. SetUp sets it back to 0, so a test reads just the nodes
// dropped during its own rebuilds.
int g_deleted = 0;

// Stands in for a real node class where a test is about the registry and the tree, and makes
// deletions visible through its destructor.
class CountingNode : public Node {
 public:
  explicit CountingNode(int32_t id) : Node(id) {}
  ~CountingNode() override { ++g_deleted; }
};

// Tag 1 and group tags 1 to 4 make plain nodes here; the rest is the canvas's own table.
class TestCanvas : public Canvas {
 protected:
  // Tag 1 is caught before the base class sees it. Every other tag goes through the canvas's real
  // table, so its classes and its refusals are what the tests check.
  Node* NewNode(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info) override {
    if (tag == 1) return new CountingNode(id);
    return Canvas::NewNode(tag, id, info);
  }
  Node* NewGroup(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info) override {
    // Group tag 0 is left to the base class on purpose: GroupMembers expects a real NodeGroup for
    // it. Tags above 4 go there too and are refused.
    if (tag >= 1 && tag <= 4) return new CountingNode(id);
    return Canvas::NewGroup(tag, id, info);
  }
};

// Takes every frame and does nothing with it. The test that uses it compares only its address.
class Sink : public OutputSink {
 public:
  bool IsAccepting() override { return true; }
  bool OnFrame(VideoFrame*) override { return true; }
  OutputSink* GetSink() override { return this; }
};

// Makes a plain record that carries little more than its tag. Tests that check typed options build
// the matching derived record instead.
std::shared_ptr<ActionInfo> Info(int32_t tag) { return std::make_shared<ActionInfo>(tag); }

class CanvasTest : public ::testing::Test {
 protected:
  // The X server has to be up before Init, which fails without an EGL display. The log is emptied
  // before Init, so lines written by Init itself stay visible to the test. A failed ASSERT here
  // keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    SetRenderLogCallback(&Collect);
    Logged().clear();
    g_deleted = 0;
    ASSERT_EQ(canvas_.Init(1), 0);
    canvas_.GetRenderContext()->SetViewportSize(16, 16);
  }
  void TearDown() override {
    // The canvas is shut down while the callback is still set, so whatever the shutdown logs is
    // still collected instead of going elsewhere.
    canvas_.UnInit();
    SetRenderLogCallback(nullptr);
  }

  // The order of the list becomes the order of the roots. An empty list is valid and gives a scene
  // whose rebuild drops every node.
  SceneDescription Scene(std::initializer_list<Action*> roots) {
    SceneDescription d;
    for (Action* a : roots) d.AddAction(a);
    return d;
  }

  TestCanvas canvas_;
};

// The same actions again: the same node objects, options applied anew; an action the new
// scene lacks loses its node.
TEST_F(CanvasTest, RebuiltSceneKeepsItsNodes) {
  Action a, b, c;
  a.SetParams(Info(1));
  b.SetParams(Info(1));
  c.SetParams(Info(1));
  a.AppendChild(&b);
  canvas_.RebuildScene(Scene({&a, &c}));
  Node* na = canvas_.FindNode(a.GetId());
  Node* nb = canvas_.FindNode(b.GetId());
  Node* nc = canvas_.FindNode(c.GetId());
  ASSERT_TRUE(na && nb && nc);
  // b is registered but is no root, because the scene reaches it only as a child of a. The roots
  // follow the order of the description.
  EXPECT_EQ(canvas_.GetRoots(), (std::vector<Node*>{na, nc}));
  ASSERT_EQ(na->GetChildren().size(), 1u);
  EXPECT_EQ(na->GetChildren()[0], nb);

  // A new record replaces the old one on the same action. Its id is unchanged, so the rebuild has
  // to find the existing node and apply the start time to it.
  auto moved = Info(1);
  moved->start = 5000;
  a.SetParams(moved);
  canvas_.RebuildScene(Scene({&a}));
  EXPECT_EQ(canvas_.FindNode(a.GetId()), na);
  EXPECT_EQ(canvas_.FindNode(b.GetId()), nb);
  EXPECT_EQ(na->GetStart(), 5000);
  // A kept node must not gather its children again on each rebuild: b appended a second time would
  // give 2 here.
  EXPECT_EQ(na->GetChildren().size(), 1u);
  EXPECT_EQ(canvas_.FindNode(c.GetId()), nullptr);
  // Only c is deleted. A count of 3 would mean that a and b were made anew, even if their ids
  // could still be found.
  EXPECT_EQ(g_deleted, 1);
  EXPECT_TRUE(canvas_.GetRegistry()->Retired().empty());
  EXPECT_EQ(canvas_.GetRoots(), (std::vector<Node*>{na}));
}

// An input referenced by two actions is one node, bound into both.
TEST_F(CanvasTest, SharedInputIsOneNode) {
  Action a, b, shared;
  a.SetParams(Info(1));
  b.SetParams(Info(1));
  shared.SetParams(Info(1));
  // The two slots differ, 0 and 2, so the checks below also show that each parent keeps its own
  // slot for the shared node.
  a.SetChildOrder(&shared, 0);
  b.SetChildOrder(&shared, 2);
  canvas_.RebuildScene(Scene({&a, &b}));
  Node* source = canvas_.FindNode(shared.GetId());
  ASSERT_NE(source, nullptr);
  // Three nodes are a, b and the shared input. A second node for the second reference would make
  // four.
  EXPECT_EQ(canvas_.GetRegistry()->Active().size(), 3u);
  EXPECT_TRUE(canvas_.FindNode(a.GetId())->FindInput(source, nullptr, 0));
  EXPECT_TRUE(canvas_.FindNode(b.GetId())->FindInput(source, nullptr, 2));
}

// Tag 7 makes nothing quietly; tags without a class log and make nothing, and the parent lacks
// that child; the item's own inputs are not built.
TEST_F(CanvasTest, UnknownTagsLogAndMakeNoNode) {
  for (int32_t tag : {10, 0, 64, 7}) {
    SCOPED_TRACE(tag);
    Logged().clear();
    Action parent, odd, input;
    parent.SetParams(Info(1));
    odd.SetParams(Info(tag));
    input.SetParams(Info(1));
    // The input hangs only on the refused action, so nothing else in the scene could cause its
    // node to be built.
    odd.SetChildOrder(&input, 0);
    parent.AppendChild(&odd);
    // The refused action is offered both as a child and as a root. Neither list may take a null
    // entry, which leaves the parent as the one root, without children.
    canvas_.RebuildScene(Scene({&parent, &odd}));
    EXPECT_EQ(canvas_.GetRoots().size(), 1u);
    EXPECT_TRUE(canvas_.FindNode(parent.GetId())->GetChildren().empty());
    EXPECT_EQ(canvas_.FindNode(input.GetId()), nullptr);
    std::string line = "initWidthAction not supported tag(" + std::to_string(tag) + ") by " + std::to_string(odd.GetId());
    // Checks both directions: the line must be there for 10, 0 and 64, and must be absent for 7.
    EXPECT_EQ(WasLogged(line), tag != 7);
  }
}

// Group tag 0 takes every member; tags 1 to 4 skip a member already in the group; other tags
// log and make no group.
TEST_F(CanvasTest, GroupMembers) {
  // Two inner actions of one id: the second finds the node the first made.
  Action member;
  Action twin(member.GetId());
  member.SetParams(Info(1));
  twin.SetParams(Info(1));
  for (int32_t tag : {0, 1, 3}) {
    SCOPED_TRACE(tag);
    ActionGroup group(tag);
    // The record's tag is 1 throughout, while the group class is chosen by the tag given to the
    // ActionGroup constructor. That is why the group of tag 9 below is refused although its record
    // has tag 1.
    group.SetParams(Info(1));
    group.AddInnerAction(&member);
    group.AddInnerAction(&twin);
    canvas_.RebuildScene(Scene({&group}));
    Node* g = canvas_.FindNode(group.GetId());
    ASSERT_NE(g, nullptr);
    // Both inner actions lead to one node. Tag 0 adds it twice, giving 2 children; tags 1 and 3
    // find it already in the group and stay at 1.
    EXPECT_EQ(g->GetChildren().size(), tag == 0 ? 2u : 1u);
    if (tag == 0) {
      EXPECT_NE(dynamic_cast<NodeGroup*>(g), nullptr);
    }
  }
  ActionGroup odd(9);
  odd.SetParams(Info(1));
  canvas_.RebuildScene(Scene({&odd}));
  EXPECT_TRUE(canvas_.GetRoots().empty());
  EXPECT_TRUE(WasLogged("not found node group with tag(9) id(" + std::to_string(odd.GetId()) + ")"));
}

// An output record without a sink gets the canvas's; option updates reach only existing nodes.
TEST_F(CanvasTest, SinkAndOptionUpdates) {
  Sink sink;
  // Set before the rebuild, since the sink is filled into the record while the scene is built.
  canvas_.SetOutputSink(&sink);
  Action output;
  // The test keeps its own reference to the record, so it can see the sink that the canvas writes
  // into it.
  auto info = std::make_shared<OutputInfo>();
  output.SetParams(info);
  canvas_.RebuildScene(Scene({&output}));
  EXPECT_EQ(info->sink, &sink);

  Action known, unknown;
  known.SetParams(Info(1));
  unknown.SetParams(Info(1));
  canvas_.RebuildScene(Scene({&known}));
  auto later = Info(1);
  later->duration = 123;
  known.SetParams(later);
  // Unlike a rebuild, an option update makes no nodes and leaves the roots alone. The unknown
  // action is logged and skipped, and the known one still gets its new duration.
  canvas_.UpdateSceneOptions(Scene({&known, &unknown}));
  EXPECT_EQ(canvas_.FindNode(known.GetId())->GetDuration(), 123);
  EXPECT_TRUE(WasLogged("node id(" + std::to_string(unknown.GetId()) + ") is null"));
  EXPECT_EQ(canvas_.FindNode(unknown.GetId()), nullptr);
  EXPECT_EQ(canvas_.GetRoots().size(), 1u);
}

// A stream node's loader is registered under its track's id and leaves the manager with the
// node.
TEST_F(CanvasTest, StreamNodesRegisterTheirLoaders) {
  Action stream;
  auto info = std::make_shared<StreamActionInfo>(2);
  // The track id, not the action's id, is the key under which the loader is looked up below.
  info->track.mTrackId = 4;
  stream.SetParams(info);
  canvas_.RebuildScene(Scene({&stream}));
  auto* node = dynamic_cast<LoadableNode*>(canvas_.FindNode(stream.GetId()));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(canvas_.GetTextureLoaderManager()->FindLoader(4), node->GetFrameLoader());
  EXPECT_EQ(node->GetStreamIndex(), 4);
  // The empty scene drops the node. The manager must forget the loader with it, or a lookup of
  // track 4 would still return the loader of a deleted node.
  canvas_.RebuildScene(Scene({}));
  EXPECT_EQ(canvas_.GetTextureLoaderManager()->FindLoader(4), nullptr);
}

// The colour, border and cache tags make their classes, and the option step reaches them.
TEST_F(CanvasTest, ColourAndBorderTagsMakeTheirNodes) {
  // The check is a plain function pointer, which a lambda without captures converts to. A
  // dynamic_cast also accepts subclasses, so two tags with the same check need not make the same
  // class.
  struct Case {
    int32_t tag;
    bool (*is)(Node*);
  };
  const Case cases[] = {
      {38, [](Node* n) { return dynamic_cast<ShaderNode*>(n) != nullptr; }},
      {52, [](Node* n) { return dynamic_cast<ShaderNode*>(n) != nullptr; }},
      {29, [](Node* n) { return dynamic_cast<AddBlendNode*>(n) != nullptr; }},
      {30, [](Node* n) { return dynamic_cast<MaskMultiplyNode*>(n) != nullptr; }},
      {31, [](Node* n) { return dynamic_cast<MaskedAddNode*>(n) != nullptr; }},
      {32, [](Node* n) { return dynamic_cast<ScreenBlendNode*>(n) != nullptr; }},
      {33, [](Node* n) { return dynamic_cast<MaskMixNode*>(n) != nullptr; }},
      {9, [](Node* n) { return dynamic_cast<FilterShaderNode*>(n) != nullptr; }},
      {37, [](Node* n) { return dynamic_cast<FilterShaderNode*>(n) != nullptr; }},
      {54, [](Node* n) { return dynamic_cast<BrightnessNode*>(n) != nullptr; }},
      {57, [](Node* n) { return dynamic_cast<SharpnessNode*>(n) != nullptr; }},
      {58, [](Node* n) { return dynamic_cast<VignetteNode*>(n) != nullptr; }},
      {62, [](Node* n) { return dynamic_cast<RenderCachesNode*>(n) != nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Action a;
    // The record is the plain base type even for tags that have a typed one, so making the node
    // must work from the tag alone.
    a.SetParams(Info(c.tag));
    canvas_.RebuildScene(Scene({&a}));
    Node* node = canvas_.FindNode(a.GetId());
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(c.is(node));
  }

  Action adjust, strength, border;
  auto adjust_info = std::make_shared<ImageAdjustInfo>();
  // The value is remapped on its way to the filter: 0.75 here is read back as 0.5 below. The
  // stream index arrives unchanged.
  adjust_info->brightness = 0.75f;
  adjust_info->stream_index = 3;
  adjust.SetParams(adjust_info);
  auto strength_info = std::make_shared<StrengthInfo>();
  strength_info->strength = 40;
  strength.SetParams(strength_info);
  auto border_info = std::make_shared<PureColorBorderInfo>();
  // The node does not take 0.9 over as it stands. With this rectangle it ends at 0.25, which is
  // half of the 0.5 entries.
  border_info->inner_line = 0.9f;
  float rect[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  std::copy(rect, rect + 4, border_info->rect);
  border.SetParams(border_info);
  canvas_.RebuildScene(Scene({&adjust, &strength, &border}));
  auto* group = dynamic_cast<ImageAdjustGroup*>(canvas_.FindNode(adjust.GetId()));
  ASSERT_NE(group, nullptr);
  // The action makes a group, and the options have to travel through it to the filter inside, so
  // the test looks at the member and not at the group.
  auto* brightness = dynamic_cast<AdjustValueNode*>(group->GetFilter(ImageAdjustGroup::kBrightness));
  ASSERT_NE(brightness, nullptr);
  EXPECT_FLOAT_EQ(brightness->GetValue(), 0.5f);
  EXPECT_EQ(brightness->GetStreamIndex(), 3);
  auto* s = dynamic_cast<StrengthNode*>(canvas_.FindNode(strength.GetId()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetStrength(), 40);
  auto* b = dynamic_cast<PureColorBorderNode*>(canvas_.FindNode(border.GetId()));
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->GetInnerLine(), 0.25f);

  // A placed picture takes its placement and alpha from the record.
  Action placed;
  auto placed_info = std::make_shared<AlphaImageInfo>();
  placed_info->placement.size[0] = 0.5f;
  placed_info->placement.size[1] = 0.25f;
  // The centre changes its coordinates: x gives 2 * 0.75 - 1 = 0.5 and y gives 1 - 2 * 0.25 = 0.5,
  // so y is turned over. Without the turn y would be -0.5. The size at scale 1 is read back
  // unchanged as the extent.
  placed_info->placement.center[0] = 0.75f;
  placed_info->placement.center[1] = 0.25f;
  placed_info->placement.scale = 1.0f;
  placed_info->placement.alpha = 0.5f;
  placed.SetParams(placed_info);
  canvas_.RebuildScene(Scene({&placed}));
  auto* image = dynamic_cast<AlphaImageNode*>(canvas_.FindNode(placed.GetId()));
  ASSERT_NE(image, nullptr);
  EXPECT_FLOAT_EQ(image->GetAlpha(), 0.5f);
  EXPECT_FLOAT_EQ(image->GetPosition().x, 0.5f);
  EXPECT_FLOAT_EQ(image->GetPosition().y, 0.5f);
  EXPECT_FLOAT_EQ(image->GetExtent().x, 0.5f);
  EXPECT_FLOAT_EQ(image->GetExtent().y, 0.25f);
}

// The animated filters, old transitions, image groups and alpha images, with their options.
TEST_F(CanvasTest, EffectTagsMakeTheirNodes) {
  // Nodes are told apart by the name they report, which can differ from the C++ class: the
  // TransitionNodeDeprecated objects call themselves TransitionNode.
  const struct {
    int32_t tag;
    const char* name;
  } cases[] = {{40, "IntensityTimeGroup"}, {41, "MixtureNode"},    {42, "ScaleNode"},     {45, "DissolveNode"},
               {47, "TransitionNode"},     {48, "TransitionNode"}, {51, "TransitionNode"}, {61, "AlphaImageNode"},
               {63, "IntensityNode"},      {25, "ImageGroupNode"}, {26, "ImageListNode"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    std::shared_ptr<ActionInfo> info = Info(c.tag);
    // These tags need typed records for the option checks below; the remaining ones make do with
    // the plain record.
    if (c.tag >= 47 && c.tag <= 51) {
      auto t = std::make_shared<TransitionInfo>(c.tag);
      t->direction = 3;
      info = t;
    } else if (c.tag == 25) {
      auto g = std::make_shared<ImageGroupInfo>();
      g->depth_stencil = 1;
      info = g;
    } else if (c.tag == 26) {
      auto l = std::make_shared<ImageListInfo>();
      l->margins[0] = 0.25f;
      info = l;
    }
    Action action;
    action.SetParams(info);
    canvas_.RebuildScene(Scene({&action}));
    Node* node = canvas_.FindNode(action.GetId());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetNameRef().text, c.name);
    if (auto* t = dynamic_cast<TransitionNodeDeprecated*>(node)) {
      // The mode counts from tag 47: 47 gives 0, 48 gives 1 and 51 gives 4. This is what separates
      // the three tags that share one name.
      EXPECT_EQ(t->GetMode(), c.tag - 47);
    }
    if (auto* g = dynamic_cast<ImageGroupNode*>(node)) {
      // Compares with the tag instead of expecting true, so any other node that passes this cast
      // is required to have no depth stencil.
      EXPECT_EQ(static_cast<bool>(g->GetDepthStencil()), c.tag == 25);
    }
    if (auto* l = dynamic_cast<ImageListNode*>(node)) {
      // A margin of 0.25 leaves an extent of 0.5, that is 1 - 2 * 0.25.
      EXPECT_NEAR(l->GetColorNode().GetExtent().x, 0.5f, 1e-6);
    }
  }
}

// Tags 44 and 53 build the tree of the effect configuration they carry; without one there is
// no node. Parameter updates reach the root.
TEST_F(CanvasTest, CustomEffectTagsBuildTheirTree) {
  int error = 0;
  // Node 1 takes node 2 as its texture, the smallest tree with a link in it. The configuration
  // names no files, so the directory does not have to exist.
  auto config = ParseEffectConfig(
      "{\"module\": \"TARZO_GECF\", \"type\": 1, \"nodeTree\": [{\"nodeId\": 1, \"textures\": "
      "[{\"srcType\": \"CUSTOM_NODE\", \"nodeId\": 2}]}, {\"nodeId\": 2}]}",
      "/nonexistent", &error);
  ASSERT_TRUE(config);
  auto info = std::make_shared<CustomEffectInfo>(53);
  info->config = config;
  info->params = ParseEffectParams("[{\"name\": \"u\", \"type\": \"FLOAT\", \"value\": [0.5], \"nodeId\": 2}]");
  Action action;
  action.SetParams(info);
  canvas_.RebuildScene(Scene({&action}));
  Node* node = canvas_.FindNode(action.GetId());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetNameRef().text, "BuiltinUniformsNode");
  // The node found under the action's id must also accept parameters, since it is the one the
  // canvas can reach for later updates.
  EXPECT_NE(dynamic_cast<EffectParamOptions*>(node), nullptr);

  Logged().clear();
  Action bare;
  // The tag is a known one, but its record has no configuration. It ends like an unknown tag, with
  // the same log line and no node.
  bare.SetParams(std::make_shared<CustomEffectInfo>(44));
  canvas_.RebuildScene(Scene({&bare}));
  EXPECT_EQ(canvas_.FindNode(bare.GetId()), nullptr);
  EXPECT_TRUE(WasLogged("initWidthAction not supported tag(44) by " + std::to_string(bare.GetId())));
}

}  // namespace
