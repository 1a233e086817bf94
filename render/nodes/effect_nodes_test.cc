/*
 * Takes effect configurations from JSON text to rendered pixels, and tests the transition nodes
 * alongside them. Helpers assemble the JSON, the fixture parses it and builds a root node, and the
 * drawing tests bind plain colour inputs, render and compare pixels. The colours are chosen so
 * that a wrong order, slot or parameter shows as a different colour. Later tests create the
 * transition nodes directly, without a config.
 */
#include "render/nodes/effect_nodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/nodes/effect_config.h"
#include "render/nodes/transition_nodes.h"

namespace {

using rendertest::At;
using rendertest::ColorNode;
using rendertest::RenderGLTest;
using rendertest::Rgba;

constexpr char kHead[] =
    "precision mediump float;\n"
    "varying vec2 textureCoordinate;\n";

// GLSL as a JSON string: its line breaks escaped.
std::string Json(const std::string& text) {
  // Only line breaks are escaped. A quote or backslash in the text would go through as it is and
  // break the JSON string, so shader text must hold neither.
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// extra lands between kHead and main(), the place for uniform declarations, and may hold line
// breaks because it goes through Json(). body is inserted as it is, so it has to stay on one line.
std::string Pass(int id, const std::string& body, const std::string& textures, const std::string& extra = "") {
  return "{\"nodeId\": " + std::to_string(id) + ", \"fragment\": \"" + Json(kHead + extra) + "void main() { " +
         body + " }\", \"textures\": [" + textures + "]}";
}

std::string Config(int type, const std::vector<std::string>& nodes) {
  std::string text = "{\"module\": \"TARZO_GECF\", \"type\": " + std::to_string(type) + ", \"nodeTree\": [";
  for (size_t i = 0; i < nodes.size(); ++i) text += (i ? ", " : "") + nodes[i];
  return text + "]}";
}

// Here nodeId is the number of the root's input, not the id of a pass: Input("b", 1) samples what
// BindInput(..., 1) bound.
std::string Input(const char* name, int number = 0) {
  return std::string("{\"name\": \"") + name + "\", \"srcType\": \"INPUT_NODE\", \"nodeId\": " +
         std::to_string(number) + "}";
}
std::string Custom(const char* name, int id) {
  return std::string("{\"name\": \"") + name + "\", \"srcType\": \"CUSTOM_NODE\", \"nodeId\": " + std::to_string(id) + "}";
}

void ExpectNear(Rgba got, Rgba want, int tolerance = 2) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << got << " vs " << want;
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << got << " vs " << want;
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << got << " vs " << want;
  EXPECT_LE(std::abs(got.a - want.a), tolerance) << got << " vs " << want;
}

class EffectNodesTest : public RenderGLTest {
 protected:
  // Parses text and builds its root node, which the caller owns. Null means either that parsing
  // failed, which is also reported as a test failure, or that the builder refused the config,
  // which is not.
  std::unique_ptr<Node> Build(const std::string& text, int32_t node_id = 7) {
    int error = 0;
    config_ = ParseEffectConfig(text, "/nonexistent", &error);
    EXPECT_TRUE(config_) << error;
    if (!config_) return nullptr;
    EffectNodeBuilder builder;
    builder.SetRenderContext(context_);
    std::unique_ptr<Node> node(builder.Build(config_, node_id));
    // The builder ends with this call and its tree pointer owns nothing, so the pointer is kept
    // here by node. It is valid only while that node lives.
    if (node) trees_[node.get()] = builder.GetTree();
    return node;
  }
  RenderTreeComponent* Tree(Node* node) { return trees_[node]; }

  std::map<Node*, RenderTreeComponent*> trees_;

  std::shared_ptr<EffectConfig> config_;
};

// Types 1 to 3 build even without passes. Build() expects every config to parse, so the null for
// types 0 and 4 has to come from the builder.
TEST_F(EffectNodesTest, RootKindsAndUnknownType) {
  auto a = Build(Config(1, {}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetNameRef().text, "BuiltinUniformsNode");
  EXPECT_EQ(a->GetId(), 7);
  auto b = Build(Config(2, {}));
  EXPECT_EQ(b->GetNameRef().text, "TransitionNode");
  auto c = Build(Config(3, {}));
  ASSERT_TRUE(c);
  EXPECT_TRUE(Tree(c.get())->GetComponents().empty());
  EXPECT_EQ(Build(Config(4, {})), nullptr);
  EXPECT_EQ(Build(Config(0, {})), nullptr);
}

// The textures are listed as image, input, custom, video, but slots are given out by kind: the
// input gets slot 0, node 2's output slot 1 and the image slot 2. The video leaves slot 3 without
// a sampler name.
TEST_F(EffectNodesTest, SlotNumberingOfTheThreePasses) {
  auto node = Build(Config(3, {"{\"nodeId\": 1, \"textures\": [{\"srcType\": \"IMAGE\", \"path\": \"none.png\"}, " +
                                   Input("in") + ", " + Custom("", 2) + ", {\"srcType\": \"VIDEO\"}]}",
                               "{\"nodeId\": 2, \"textures\": [{\"srcType\": \"IMAGE\"}]}"}));
  ASSERT_TRUE(node);
  RenderTreeComponent* tree = Tree(node.get());
  ASSERT_EQ(tree->GetComponents().size(), 2u);
  SpriteComponent* c = tree->GetComponents()[0].Get();
  ASSERT_EQ(tree->GetInputBindings().size(), 1u);
  EXPECT_EQ(tree->GetInputBindings()[0].slot, 0);
  EXPECT_EQ(tree->GetInputBindings()[0].sampler, "in");
  EXPECT_EQ(c->GetSamplerName(1), "");  // the CUSTOM_NODE texture's empty name is kept
  EXPECT_TRUE(c->GetTexture(1));        // node 2's output
  EXPECT_EQ(c->GetSamplerName(2), "inputImageTexture");
  EXPECT_FALSE(c->GetTexture(2));  // the image did not load
  EXPECT_EQ(c->GetSamplerName(3), "");
  // Only node 2 is sampled by another pass, so there is a single target, held by component index
  // 1.
  ASSERT_EQ(tree->GetTargets().size(), 1u);
  EXPECT_EQ(tree->GetComponentTarget(1), tree->GetTargets()[0].Get());

  c->SetTexture(nullptr, 3, nullptr, nullptr);
  EXPECT_EQ(c->GetSamplerName(3), "VOXE_Tex3");
  EXPECT_FALSE(c->SetTexture(nullptr, 6, nullptr, "x"));

  // A seventh texture is refused, never written past the six slots.
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += (i ? ", " : "") + Input(("s" + std::to_string(i)).c_str(), i);
  auto many = Build(Config(1, {"{\"nodeId\": 1, \"textures\": [" + seven + "]}"}));
  ASSERT_TRUE(many);
  EXPECT_EQ(Tree(many.get())->GetInputBindings().size(), 6u);
}

TEST_F(EffectNodesTest, NestedTreeSamplesTheNodesItNamesInDependencyOrder) {
  // Root 1 shows node 2 on the left and node 4 on the right; node 2 adds red to node 3, which
  // copies the input (blue); node 4 is green. The back-pairing by position would feed node 4
  // into node 3's place.
  const std::string pick_left =
      "gl_FragColor = textureCoordinate.x < 0.5 ? texture2D(a, textureCoordinate) : texture2D(b, textureCoordinate);";
  auto node = Build(Config(1, {Pass(1, pick_left, Custom("a", 2) + ", " + Custom("b", 4), "uniform sampler2D a, b;\n"),
                               Pass(2, "gl_FragColor = texture2D(c, textureCoordinate) + vec4(1.0, 0.0, 0.0, 0.0);",
                                    Custom("c", 3), "uniform sampler2D c;\n"),
                               Pass(3, "gl_FragColor = texture2D(src, textureCoordinate);", Input("src"),
                                    "uniform sampler2D src;\n"),
                               Pass(4, "gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0) + 0.0 * texture2D(src, textureCoordinate);",
                                    Input("src"), "uniform sampler2D src;\n")}));
  ASSERT_TRUE(node);
  RenderTreeComponent* tree = Tree(node.get());
  ASSERT_EQ(tree->GetComponents().size(), 4u);
  std::vector<int32_t> ids;
  for (const auto& c : tree->GetComponents()) ids.push_back(c->GetNodeId());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  // The order holds component indices, not node ids: {3, 2, 1, 0} means nodes 4, 3, 2, 1, so node
  // 3's copy is ready when node 2 samples it.
  EXPECT_EQ(tree->GetDrawOrder(), (std::vector<size_t>{3, 2, 1, 0}));

  ColorNode input(50, Rgba{0, 0, 255, 255});
  input.SetRenderContext(context_);
  node->BindInput(&input, 0);
  auto px = RenderTree(node.get(), 0);
  // x = 2 of 16 lies in the left half, where node 3's blue plus node 2's red gives magenta; x = 13
  // lies in the right half and shows node 4's green.
  ExpectNear(At(px, 2, 8), Rgba{255, 0, 255, 255});
  ExpectNear(At(px, 13, 8), Rgba{0, 255, 0, 255});
  // input is declared after node and so is destroyed first; the binding has to be gone by then.
  node->ClearInputs();
}

TEST_F(EffectNodesTest, SharedPassIsDrawnBeforeEverySampler) {
  // Root 1 samples 2 and 3; 3 samples 2 as well. Reversed creation order would draw 3 first.
  auto node = Build(Config(1, {Pass(1, "gl_FragColor = texture2D(b, textureCoordinate);", Custom("a", 2) + ", " + Custom("b", 3),
                                    "uniform sampler2D a, b;\n"),
                               Pass(2, "gl_FragColor = texture2D(src, textureCoordinate);", Input("src"),
                                    "uniform sampler2D src;\n"),
                               Pass(3, "gl_FragColor = texture2D(a, textureCoordinate).bgra;", Custom("a", 2),
                                    "uniform sampler2D a;\n")}));
  ASSERT_TRUE(node);
  RenderTreeComponent* tree = Tree(node.get());
  EXPECT_EQ(tree->GetTargets().size(), 2u);
  ColorNode input(50, Rgba{255, 0, 0, 255});
  input.SetRenderContext(context_);
  node->BindInput(&input, 0);
  // Node 2 copies the red input, node 3's .bgra turns it blue and the root shows that. Drawn too
  // early, node 3 would sample node 2's target before this frame's copy was in it.
  ExpectNear(At(RenderTree(node.get(), 0), 8, 8), Rgba{0, 0, 255, 255});
  node->ClearInputs();
}

// The shader writes the four uniforms into the four colour channels, so one pixel shows them all:
// width and height over 255, progress as it is and BUILTIN_PTS over 2000.
TEST_F(EffectNodesTest, BuiltinUniformsReachTheShaders) {
  auto node = Build(Config(1, {Pass(1,
                                    "gl_FragColor = vec4(BUILTIN_WIDTH / 255.0, BUILTIN_HEIGHT / 255.0, BUILTIN_PROGRESS, "
                                    "BUILTIN_PTS / 2000.0) + 0.0 * texture2D(src, textureCoordinate);",
                                    Input("src"),
                                    "uniform sampler2D src;\nuniform float BUILTIN_WIDTH, BUILTIN_HEIGHT, "
                                    "BUILTIN_PROGRESS, BUILTIN_PTS;\n")}));
  ASSERT_TRUE(node);
  node->SetTimeRange(1000000, 2000000);
  ColorNode input(50, Rgba{0, 0, 0, 255});
  input.SetRenderContext(context_);
  node->BindInput(&input, 0);
  auto* root = static_cast<BuiltinUniformsNode*>(node.get());
  // The range starts at 1000000 and lasts 2000000, so pts 2000000 gives 1000000 / 2000000 = 0.5,
  // with elapsed counted in thousandths of the pts unit: 1000. The other cases lie before the
  // start and past the end and are held at 0 and 0, and at 1 and 2000.
  const struct {
    int64_t pts;
    float progress, elapsed;
  } cases[] = {{2000000, 0.5f, 1000}, {500000, 0, 0}, {4000000, 1, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pts);
    auto px = RenderTree(node.get(), c.pts);
    EXPECT_FLOAT_EQ(root->GetProgress(), c.progress);
    EXPECT_FLOAT_EQ(root->GetElapsed(), c.elapsed);
    // 16 is the side of the render target. Adding 0.5f before the cast rounds to the nearest step:
    // 0.5 * 255 + 0.5 gives 128.
    ExpectNear(At(px, 8, 8), Rgba{16, 16, static_cast<uint8_t>(c.progress * 255 + 0.5f),
                                  static_cast<uint8_t>(c.elapsed / 2000 * 255 + 0.5f)});
  }
  // Without a duration, progress stays and elapsed is held within 0..0.
  node->SetTimeRange(0, 0);
  // With no duration to divide by, progress keeps the 1 that the last case left.
  node->UpdateTree(3000000);
  EXPECT_FLOAT_EQ(root->GetProgress(), 1);
  EXPECT_FLOAT_EQ(root->GetElapsed(), 0);
  node->ClearInputs();
}

// The config's own value, red, is drawn first. Of the two updates only the one for node 3 matches
// a component. The one for node 9 comes last, so the picture would turn blue if ids were ignored.
TEST_F(EffectNodesTest, ParamsAddressComponentsByNodeId) {
  auto node = Build(Config(1, {"{\"nodeId\": 3, \"params\": [{\"name\": \"tint\", \"type\": \"VEC4F\", \"value\": [1, 0, 0, 1]}],"
                               " \"fragment\": \"" + Json(kHead) +
                                   "uniform vec4 tint;\\nuniform sampler2D src;\\nvoid main() { gl_FragColor = tint + 0.0 * "
                                   "texture2D(src, textureCoordinate); }\", \"textures\": [" + Input("src") + "]}"}));
  ASSERT_TRUE(node);
  ColorNode input(50, Rgba{0, 0, 0, 255});
  input.SetRenderContext(context_);
  node->BindInput(&input, 0);
  ExpectNear(At(RenderTree(node.get(), 0), 8, 8), Rgba{255, 0, 0, 255});
  auto params = ParseEffectParams(
      "[{\"name\": \"tint\", \"type\": \"vec4f\", \"value\": [0, 1, 0, 1], \"nodeId\": 3},"
      " {\"name\": \"tint\", \"type\": \"vec4f\", \"value\": [0, 0, 1, 1], \"nodeId\": 9}]");
  EffectTree::ApplyParams(Tree(node.get()), *params);
  ExpectNear(At(RenderTree(node.get(), 0), 8, 8), Rgba{0, 255, 0, 255});
  node->ClearInputs();
}

TEST_F(EffectNodesTest, TransitionMixesItsTwoInputsByProgress) {
  auto node = Build(Config(2, {Pass(1, "gl_FragColor = mix(texture2D(a, textureCoordinate), texture2D(b, textureCoordinate), "
                                       "BUILTIN_PROGRESS);",
                                    Input("a", 0) + ", " + Input("b", 1),
                                    "uniform sampler2D a, b;\nuniform float BUILTIN_PROGRESS;\n")}));
  ASSERT_TRUE(node);
  node->SetTimeRange(0, 1000000);
  ColorNode red(50, Rgba{255, 0, 0, 255}), green(51, Rgba{0, 255, 0, 255});
  red.SetRenderContext(context_);
  green.SetRenderContext(context_);
  node->BindInput(&red, 0);
  EXPECT_FALSE(node->Draw(Mat4()));  // one input: nothing drawn
  node->BindInput(&green, 1);
  // 250000 of 1000000 is a progress of 0.25: red is 255 * 0.75 = 191 and green 255 * 0.25 = 64.
  ExpectNear(At(RenderTree(node.get(), 250000), 8, 8), Rgba{191, 64, 0, 255});
  auto* transition = static_cast<TransitionNode*>(node.get());
  transition->Update(1500000);  // not clamped; the elapsed time is
  EXPECT_FLOAT_EQ(transition->GetProgress(), 1.5f);
  EXPECT_FLOAT_EQ(transition->GetElapsed(), 1000);
  transition->Update(-500000);
  EXPECT_FLOAT_EQ(transition->GetProgress(), -0.5f);
  EXPECT_FLOAT_EQ(transition->GetElapsed(), 0);
  // The end of the range is excluded: 999999 is the last active pts of a range from 0 that lasts
  // 1000000.
  EXPECT_TRUE(transition->IsActiveAt(999999));
  EXPECT_FALSE(transition->IsActiveAt(1000000));
  node->ClearInputs();
}

// The ranges are 0 up to 1000 for plain and transition and 5000 up to 6000 for later, which gives
// the group a time before any member, an overlap, a gap and a lone member.
TEST_F(EffectNodesTest, TransitionGroupChoosesItsMember) {
  TransitionNodeGroup group(1);
  ColorNode plain(2, Rgba{255, 0, 0, 255});
  TransitionNode transition(3);
  ColorNode later(4, Rgba{0, 0, 255, 255});
  plain.SetTimeRange(0, 1000);
  transition.SetTimeRange(0, 1000);
  later.SetTimeRange(5000, 1000);
  group.AddChild(&plain);
  group.AddChild(&transition);
  group.AddChild(&later);
  EXPECT_EQ(group.GetNameRef().text, "TransitionNodeGroup");

  group.UpdateTree(-10);  // nothing active yet, nothing chosen before
  EXPECT_EQ(group.GetCurrent(), nullptr);
  EXPECT_FALSE(group.Draw(Mat4()));
  group.UpdateTree(500);
  EXPECT_EQ(group.GetCurrent(), &transition);  // the transition wins over an earlier plain member
  group.UpdateTree(1000);  // both ranges have ended: the last choice stays
  EXPECT_EQ(group.GetCurrent(), &transition);
  group.UpdateTree(5500);
  EXPECT_EQ(group.GetCurrent(), &later);
  // Only the current member is drawn.
  auto px = RenderTree(&group, 5500);
  EXPECT_EQ(At(px, 8, 8), (Rgba{0, 0, 255, 255}));
  // The counter shows that plain was not drawn beneath later, which the opaque pixel alone could
  // not tell.
  EXPECT_EQ(plain.draws, 0);
  // Removing the current member has to drop the choice too, or GetCurrent() would point at a node
  // outside the group.
  group.RemoveChild(&later);
  EXPECT_EQ(group.GetCurrent(), nullptr);
}

// Runs TransitionNodeDeprecated on its own and reads back whole canvases. The caller picks their
// size, so that the edges of an effect can fall between whole pixels.
class OldTransitionTest : public EffectNodesTest {
 protected:
  // A w x h canvas, first input red and second green.
  std::vector<uint8_t> Picture(TransitionNodeDeprecated* node, float progress, int w, int h) {
    context_->SetViewportSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    RefPtr<RenderTarget> target = device()->CreateRenderTarget(w, h, 3);
    ColorNode red(50, Rgba{255, 0, 0, 255}), green(51, Rgba{0, 255, 0, 255});
    red.SetRenderContext(context_);
    green.SetRenderContext(context_);
    node->SetRenderContext(context_);
    node->BindInput(&red, 0);
    node->BindInput(&green, 1);
    // With this range the pts is progress times a million, so a progress past 1 can be asked for
    // as well.
    node->SetTimeRange(0, 1000000);
    target->Begin();
    node->UpdateTree(static_cast<int64_t>(progress * 1000000));
    node->Render(Mat4());
    target->End();
    auto px = Read(target);
    // red and green end with this call while node lives on in the test, so the bindings must not
    // outlast them.
    node->ClearInputs();
    return px;
  }
  // The row at mid height.
  std::vector<Rgba> Row(TransitionNodeDeprecated* node, float progress, int w = 40, int h = 4) {
    auto px = Picture(node, progress, w, h);
    std::vector<Rgba> row;
    for (int x = 0; x < w; ++x) row.push_back(At(px, x, h / 2, w));
    return row;
  }
  // Gives a for the red first input, b for the green second one and ? for any blend, so an
  // expected string without ? also demands hard edges.
  static std::string Pattern(const std::vector<Rgba>& row) {
    std::string s;
    for (const Rgba& c : row) s += c.r > 200 && c.g < 50 ? 'a' : c.g > 200 && c.r < 50 ? 'b' : '?';
    return s;
  }
};

TEST_F(OldTransitionTest, CrossFadeAndBlinds) {
  TransitionNodeDeprecated node(1);
  EXPECT_EQ(node.GetNameRef().text, "TransitionNode");
  // No mode has been set yet, so this is the default, the cross fade.
  ExpectNear(Row(&node, 0.25f)[10], Rgba{191, 64, 0, 255});
  ExpectNear(Row(&node, 1.5f)[10], Rgba{0, 255, 0, 255});  // the fade is clamped in the shader
  EXPECT_FLOAT_EQ(node.GetProgress(), 1.5f);
  node.SetMode(TransitionNodeDeprecated::kBlinds);
  node.SetBlinds(0, 0.1f);
  // A blind of 0.1 covers 4 of the 40 pixels, and at half progress the second input fills the
  // right 2 of each 4.
  EXPECT_EQ(Pattern(Row(&node, 0.5f)), "aabbaabbaabbaabbaabbaabbaabbaabbaabbaabb");
  EXPECT_EQ(Pattern(Row(&node, 0.0f)), std::string(40, 'a'));
}

TEST_F(OldTransitionTest, PushRingsAndStar) {
  TransitionNodeDeprecated node(1);
  node.SetMode(TransitionNodeDeprecated::kPush);
  node.SetDirection(1);  // right: the second input comes in from the left
  // 0.3 of 40 pixels is 12, the width of the second input that has come in.
  EXPECT_EQ(Pattern(Row(&node, 0.3f)), std::string(12, 'b') + std::string(28, 'a'));
  node.SetDirection(0);  // left: from the right
  EXPECT_EQ(Pattern(Row(&node, 0.3f)), std::string(28, 'a') + std::string(12, 'b'));

  node.SetMode(TransitionNodeDeprecated::kRings);
  EXPECT_EQ(Pattern(Row(&node, 0.0f, 16, 16)), std::string(16, 'a'));
  EXPECT_EQ(Pattern(Row(&node, 1.5f, 16, 16)), std::string(16, 'b'));
  auto rings = Picture(&node, 0.75f, 16, 16);  // the first ring has moved out to 0.5
  // Measured from the middle of the canvas, pixel (8, 8) is 0.04 away, (0, 8) is 0.47 and the
  // corner 0.66, so only the corner lies outside a radius of 0.5.
  EXPECT_EQ(Pattern({At(rings, 8, 8), At(rings, 0, 0), At(rings, 0, 8)}), "bab");

  // Reference rows from the same formulas in numpy (rows counted from the bottom).
  node.SetMode(TransitionNodeDeprecated::kStarWipe);
  auto star = Picture(&node, 0.3f, 16, 16);
  auto row_of = [&](int y) {
    std::vector<Rgba> row;
    for (int x = 0; x < 16; ++x) row.push_back(At(star, x, y));
    return Pattern(row);
  };
  // Row 8 crosses the body of the star, 10 pixels wide about the middle; row 12 meets only a
  // narrow part, 2 pixels wide; row 1 is not reached yet.
  EXPECT_EQ(row_of(8), "aaabbbbbbbbbbaaa");
  EXPECT_EQ(row_of(12), "aaaaaaabbaaaaaaa");
  EXPECT_EQ(row_of(1), std::string(16, 'a'));
  EXPECT_EQ(Pattern(Row(&node, 1.0f, 16, 16)), std::string(16, 'b'));

  TransitionNodeDeprecated lonely(2);
  ColorNode red(50, Rgba{255, 0, 0, 255});
  lonely.BindInput(&red, 0);
  EXPECT_FALSE(lonely.Draw(Mat4()));
  lonely.ClearInputs();
}

}  // namespace
