#include "render/nodes/node_groups.h"

#include <gtest/gtest.h>

#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/nodes/display_custom_nodes.h"

namespace {

using namespace rendertest;

constexpr char kAddFragment[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform vec4 u_add;\n"
    "void main() { gl_FragColor = vec4(texture2D(VOXE_Tex0, v_texcoord).rgb + u_add.rgb, 1.0); }\n";

// Adds a colour to its input 0 while active: which members ran shows in the sum.
class AddNode : public Node {
 public:
  AddNode(int32_t id, Rgba add) : Node(id), add_(add) {}
  bool Prepare() override {
    ShaderDesc d;
    d.vertex = kDefaultVertexShader;
    d.fragment = kAddFragment;
    renderer_.PrepareProgram(d);
    return true;
  }
  bool Draw(const Mat4& world) override {
    if (inputs_.empty() || !inputs_.begin()->first.target) return false;
    float c[4] = {add_.r / 255.0f, add_.g / 255.0f, add_.b / 255.0f, 0};
    renderer_.SetUniform("u_add", 24, c, 16, 1);
    renderer_.BindTexture(inputs_.begin()->first.target->GetColorTexture(), 0);
    renderer_.DrawQuad(world);
    return true;
  }

 private:
  NodeRenderer renderer_;
  Rgba add_;
};

bool Near(const Rgba& a, const Rgba& b) {
  return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

class NodeGroupTest : public RenderGLTest {};

TEST_F(NodeGroupTest, AContainerRunsItsInputThroughItsActiveMembers) {
  const Rgba base{10, 10, 10, 255};
  struct Case {
    bool exclusive;
    bool second_active;
    int64_t pts;
    Rgba want;
  } cases[] = {
      {true, true, 0, {10, 10, 90, 255}},     // only the last active member
      {false, true, 0, {30, 50, 90, 255}},    // all three, in list order
      {false, false, 0, {30, 10, 90, 255}},   // the inactive one is skipped
      {true, false, 5000000, {10, 10, 10, 255}},  // none active: the input alone
  };
  for (const Case& c : cases) {
    ColorNode src(10, base);
    AddNode a(1, Rgba{20, 0, 0, 0}), b(2, Rgba{0, 40, 0, 0}), d(3, Rgba{0, 0, 80, 0});
    a.SetTimeRange(0, 1000000);
    b.SetTimeRange(c.second_active ? 0 : 2000000, 1000000);
    d.SetTimeRange(0, 1000000);
    ContainerGroup group(20);
    group.SetRenderContext(context_);
    group.SetOption(c.exclusive);
    for (Node* m : {static_cast<Node*>(&a), static_cast<Node*>(&b), static_cast<Node*>(&d)}) {
      m->SetRenderContext(context_);
      group.AddUniqueChild(m);
    }
    group.AddUniqueChild(&b);  // a member of that id is there already
    EXPECT_EQ(group.GetMembers().size(), 3u);
    group.BindInput(&src, 0);
    std::vector<uint8_t> px = RenderTree(&group, c.pts);
    EXPECT_TRUE(Near(At(px, 8, 8), c.want)) << At(px, 8, 8) << " exclusive " << c.exclusive << " pts " << c.pts;
    group.ClearInputs();
  }
}

TEST_F(NodeGroupTest, TheBackgroundGroupBlursOnlyInsideItsRanges) {
  // A half-transparent source over the left half: the fill shows the blurred copy through it.
  ColorNode src(10, Rgba{200, 40, 40, 128});
  BackgroundDisplayGroup group(20);
  group.SetRenderContext(context_);
  src.SetRenderContext(context_);
  group.AddUniqueChild(&src);
  BackgroundBlurRange range;
  range.start = 1000000;
  range.end = 2000000;
  range.radius = 4;
  group.SetSource({range});
  struct Case {
    int64_t pts;
    bool blurred;
  } cases[] = {{999999, false}, {1000000, true}, {1999999, true}, {2000000, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> px = RenderTree(&group, c.pts);
    EXPECT_EQ(group.GetRunnable() == &group.GetFillNode(), c.blurred) << c.pts;
    if (!c.blurred) {
      // The member alone, as it draws itself.
      EXPECT_EQ(At(px, 8, 8), (Rgba{200, 40, 40, 128}));
    } else {
      EXPECT_EQ(group.GetBlurRadius(), 4.0f);
      EXPECT_EQ(group.GetFillNode().GetRadius(), 4);
      // The sharp member over its blurred copy (of one colour, so the same colour), opaque.
      for (int x : {0, 8, 15}) {
        EXPECT_EQ(At(px, x, 8).a, 255) << x;
        EXPECT_TRUE(Near(At(px, x, 8), Rgba{200, 40, 40, 255})) << At(px, x, 8);
      }
    }
  }
  EXPECT_EQ(group.GetBlurRadius(), BackgroundDisplayGroup::kDefaultRadius);
}

// A picture whose left half is red and right half green.
std::vector<uint8_t> Halves() {
  std::vector<uint8_t> px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      std::initializer_list<uint8_t> red = {255, 0, 0, 255}, green = {0, 255, 0, 255};
      px.insert(px.end(), x < 8 ? red : green);
    }
  return px;
}

TEST_F(NodeGroupTest, AnOverlayDrawsItsInputThenEveryKeyframeMemberWithThatInput) {
  PictureNode src(10, device(), Halves());
  OverlayGroup group(20);
  group.SetRenderContext(context_);
  auto keys = std::make_shared<AlphaKeyframes>();
  AlphaKeyframe k;
  k.reference_width = k.reference_height = 16;
  k.x = 4;  // the centre of the left half
  k.y = 8;
  k.scale_x = k.scale_y = 0.5f;
  (*keys)[0] = k;
  (*keys)[1000000] = k;
  AlphaNode member(1);
  member.SetRenderContext(context_);
  member.SetSource(keys, 0);
  group.AddUniqueChild(&member);
  group.BindInput(&src, 0);
  std::vector<uint8_t> px = RenderTree(&group, 500000);
  EXPECT_EQ(At(px, 2, 8), (Rgba{255, 0, 0, 255}));   // the member's red half
  EXPECT_EQ(At(px, 6, 8), (Rgba{0, 255, 0, 255}));   // the member's green half over the input's red
  EXPECT_EQ(At(px, 12, 8), (Rgba{0, 255, 0, 255}));  // the input
  group.ClearInputs();
  EXPECT_EQ(At(RenderTree(&group, 500000), 12, 8), (Rgba{0, 0, 0, 255}));  // no input: nothing
}

TEST_F(NodeGroupTest, ABackgroundGroupWithoutMembersDrawsNothing) {
  BackgroundDisplayGroup group(20);
  group.SetRenderContext(context_);
  std::vector<uint8_t> px = RenderTree(&group, 0);
  EXPECT_EQ(group.GetRunnable(), nullptr);
  EXPECT_EQ(At(px, 8, 8), (Rgba{0, 0, 0, 255}));
}

}  // namespace
