/*
 * Renders colour, blend, adjust, smoothing and custom shader nodes over known inputs and compares
 * pixels with formulas worked out on the CPU. A drawing test binds its inputs, renders the node
 * into an offscreen target, reads the bytes back and checks some of them through Near. F3 carries
 * colours as floats for the formulas, and ToRgba brings them back to bytes. Flat inputs belong to
 * the fixture, so nodes drop them with ClearInputs before they are destroyed. Other tests draw
 * nothing and check matrices, mapped values or shader choices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/core/texture_descriptor.h"
#include "render/core/texture_loader_manager.h"
#include "render/nodes/image_adjust_nodes.h"
#include "render/nodes/shader_nodes.h"
#include "render/nodes/strength_filter_nodes.h"

namespace {

using rendertest::At;
using rendertest::ColorNode;
using rendertest::RenderGLTest;
using rendertest::Rgba;

struct F3 {
  float r, g, b;
};
F3 Of(Rgba c) { return F3{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f}; }
// Clamps before rounding, so sums over 1 end at 255; 0.5 gives 127.5 and rounds to 128.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f)); }
Rgba ToRgba(F3 c, float a) { return Rgba{Byte(c.r), Byte(c.g), Byte(c.b), Byte(a)}; }

::testing::AssertionResult Near(Rgba got, Rgba want, int tolerance = 2) {
  int d = std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b),
                    std::abs(got.a - want.a)});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << " want " << want;
}

class ColorNodesTest : public RenderGLTest {
 protected:
  // The inputs go before the context does.
  void TearDown() override {
    inputs_.clear();
    RenderGLTest::TearDown();
  }
  // Ids count up from 100. The fixture owns the node, and the returned pointer holds until inputs_
  // is cleared, even when the vector grows, as the growth moves the unique_ptrs and not the nodes.
  ColorNode* Flat(Rgba c) {
    inputs_.emplace_back(new ColorNode(100 + static_cast<int32_t>(inputs_.size()), c));
    return inputs_.back().get();
  }
  std::vector<std::unique_ptr<ColorNode>> inputs_;
};

// Each blend formula, worked out here from the same input bytes; the alpha is input 0's.
TEST_F(ColorNodesTest, BlendNodesGiveTheirFormula) {
  // As third input, m matters by its red alone: 64 / 255, about 0.25, is the weight t2r in tags 31
  // and 33.
  const Rgba a{200, 100, 30, 255}, b{40, 90, 250, 255}, m{64, 0, 0, 255};
  const Rgba white{255, 255, 255, 255}, black{0, 0, 0, 255};
  struct Case {
    int tag;
    Rgba t0, t1, t2;
  };
  // Blue overflows in tag 29, 30 + 250, and is clipped to 255. The last three cases are the ends
  // of the formulas: white on white stays white, black under b gives b, and adding black changes
  // nothing.
  const Case cases[] = {
      {29, a, b, m}, {30, a, m, m}, {31, a, b, m}, {32, a, b, m}, {33, a, b, m},
      {32, white, white, m}, {32, black, b, m}, {29, a, black, m},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    inputs_.clear();
    std::unique_ptr<BlendNode> node(NewBlendNode(c.tag, 1));
    ASSERT_TRUE(node);
    node->BindInput(Flat(c.t0), 0);
    node->BindInput(Flat(c.t1), 1);
    node->BindInput(Flat(c.t2), 2);
    F3 t0 = Of(c.t0), t1 = Of(c.t1);
    float t2r = c.t2.r / 255.0f;
    F3 want{};
    switch (c.tag) {
      case 29:
        want = {t0.r + t1.r, t0.g + t1.g, t0.b + t1.b};
        break;
      case 30:
        // One channel, t1's red, scales all three: 200, 100, 30 become about 50, 25 and 8.
        want = {t0.r * t1.r, t0.g * t1.r, t0.b * t1.r};
        break;
      case 31:
        // t1 is added in full while t0 is weakened, unlike tag 33, where the two weights sum to 1:
        // red is 190 here and 160 there.
        want = {t0.r * (1 - t2r) + t1.r, t0.g * (1 - t2r) + t1.g, t0.b * (1 - t2r) + t1.b};
        break;
      case 32:
        want = {1 - (1 - t0.r) * (1 - t1.r), 1 - (1 - t0.g) * (1 - t1.g), 1 - (1 - t0.b) * (1 - t1.b)};
        break;
      case 33:
        want = {t0.r * (1 - t2r) + t1.r * t2r, t0.g * (1 - t2r) + t1.g * t2r, t0.b * (1 - t2r) + t1.b * t2r};
        break;
    }
    std::vector<uint8_t> px = RenderTree(node.get(), 0);
    EXPECT_TRUE(Near(At(px, 8, 8), ToRgba(want, 1)));
    node->ClearInputs();
  }
}

TEST_F(ColorNodesTest, ShaderNodeDrawsItsInputUnderItsMatrix) {
  ShaderNode node(1);
  node.BindInput(Flat(Rgba{10, 20, 30, 255}), 0);
  node.SetScale(Vec3(0.5f, 0.5f, 1));
  std::vector<uint8_t> px = RenderTree(&node, 0);
  // At half scale on 16 x 16 pixels the quad covers 4 to 11, so 8 is inside and 1 is background.
  EXPECT_TRUE(Near(At(px, 8, 8), Rgba{10, 20, 30, 255}, 1));
  EXPECT_TRUE(Near(At(px, 1, 1), Rgba{0, 0, 0, 255}, 0));
  node.ClearInputs();
}

// UpdateTree fetches the matrix by stream index. An index the manager has no matrix for leaves the
// last one in place: identity at first, later that of stream 3 although the index is 4. m[5] is
// the y scale.
TEST(StreamFilterNode, KeepsItsMatrixForAnUnknownStream) {
  TextureLoaderManager manager;
  StreamFilterNode node(1);
  node.SetLoaderManager(&manager);
  node.SetStreamIndex(3);
  node.UpdateTree(0);
  EXPECT_TRUE(node.GetStreamMatrix().IsIdentity());
  Mat4 m = Mat4::ScaleMatrix(Vec3(2, 3, 1));
  manager.SetStreamMatrix(3, m);
  node.UpdateTree(0);
  EXPECT_EQ(node.GetStreamMatrix().m[5], 3);
  node.SetStreamIndex(4);
  node.UpdateTree(0);
  EXPECT_EQ(node.GetStreamMatrix().m[5], 3);
}

// Values map from 0..1 onto each kind's range; neutral inputs remove the filter.
TEST_F(ColorNodesTest, AdjustGroupMakesFiltersOnlyAwayFromNeutral) {
  // Brightness maps v to 2v - 1: 0.75 gives 0.5, and 0.5 gives 0, which adds nothing.
  ImageAdjustGroup group(1);
  group.SetBrightness(0.5f);
  EXPECT_EQ(group.GetFilter(ImageAdjustGroup::kBrightness), nullptr);
  group.SetBrightness(0.75f);
  auto* brightness = static_cast<AdjustValueNode*>(group.GetFilter(ImageAdjustGroup::kBrightness));
  ASSERT_NE(brightness, nullptr);
  EXPECT_FLOAT_EQ(brightness->GetValue(), 0.5f);
  EXPECT_EQ(brightness->GetNameRef().text, "BrightnessNode");
  group.SetBrightness(0.5f);
  EXPECT_EQ(group.GetFilter(ImageAdjustGroup::kBrightness), nullptr);

  // Contrast maps to 4v with the input held to 0..1, so 7 acts as 1 and -3 as 0; 0.25 gives the
  // neutral factor 1.
  group.SetContrast(1.0f);
  EXPECT_FLOAT_EQ(static_cast<AdjustValueNode*>(group.GetFilter(ImageAdjustGroup::kContrast))->GetValue(), 4.0f);
  group.SetContrast(7.0f);
  EXPECT_FLOAT_EQ(static_cast<AdjustValueNode*>(group.GetFilter(ImageAdjustGroup::kContrast))->GetValue(), 4.0f);
  group.SetContrast(-3.0f);
  EXPECT_FLOAT_EQ(static_cast<AdjustValueNode*>(group.GetFilter(ImageAdjustGroup::kContrast))->GetValue(), 0.0f);
  group.SetContrast(0.25f);
  EXPECT_EQ(group.GetFilter(ImageAdjustGroup::kContrast), nullptr);

  group.SetVignette(1.0f);
  auto* vignette = static_cast<VignetteNode*>(group.GetFilter(ImageAdjustGroup::kVignette));
  ASSERT_NE(vignette, nullptr);
  EXPECT_FLOAT_EQ(vignette->GetStart(), 0.3f);
  EXPECT_FLOAT_EQ(vignette->GetEnd(), 0.75f);
  group.SetVignette(0.0f);
  EXPECT_EQ(group.GetFilter(ImageAdjustGroup::kVignette), nullptr);

  // Set in reverse, drawn in kind order.
  group.SetVignette(0.5f);
  group.SetSharpness(0.5f);
  group.SetSaturation(0.2f);
  group.SetBrightness(0.6f);
  std::vector<AdjustFilterNode*> order = group.GetOrder();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], group.GetFilter(ImageAdjustGroup::kBrightness));
  EXPECT_EQ(order[1], group.GetFilter(ImageAdjustGroup::kSaturation));
  EXPECT_EQ(order[2], group.GetFilter(ImageAdjustGroup::kSharpness));
  EXPECT_EQ(order[3], group.GetFilter(ImageAdjustGroup::kVignette));
}

F3 Brightness(F3 c, float v) { return {c.r + v, c.g + v, c.b + v}; }
F3 Contrast(F3 c, float v) { return {(c.r - 0.5f) * v + 0.5f, (c.g - 0.5f) * v + 0.5f, (c.b - 0.5f) * v + 0.5f}; }
// v 0 gives the grey l, 1 the colour itself, and more than 1 pushes away from grey.
F3 Saturation(F3 c, float v) {
  float l = c.r * 0.2125f + c.g * 0.7154f + c.b * 0.0721f;
  return {l + (c.r - l) * v, l + (c.g - l) * v, l + (c.b - l) * v};
}
// What an 8-bit intermediate texture keeps.
F3 Stored(F3 c) {
  // Clamping and rounding between two filters are part of the expected result: the later one reads
  // bytes that the earlier one has written.
  Rgba b = ToRgba(c, 1);
  return Of(b);
}

TEST_F(ColorNodesTest, AdjustmentsDrawTheirFormula) {
  const Rgba in{180, 90, 40, 255};
  const F3 c = Of(in);
  // -1 marks an adjustment that is not set; 0 is a real value, as in the saturation case that
  // gives grey.
  struct Case {
    const char* name;
    float brightness, contrast, saturation, sharpness;
    F3 want;
  };
  // The setters take 0..1 and the formulas take mapped values: brightness 0.6 adds 0.2, or 51 of
  // 255, contrast 0.375 multiplies by 1.5, and so does saturation 0.75. Stored stands between
  // stages but not after the last, where ToRgba rounds.
  const Case cases[] = {
      {"brightness", 0.6f, -1, -1, -1, Brightness(c, 0.2f)},
      {"contrast", -1, 0.375f, -1, -1, Contrast(c, 1.5f)},
      {"saturation", -1, -1, 0.0f, -1, Saturation(c, 0.0f)},
      {"sharpness on a flat picture", -1, -1, -1, 0.5f, c},
      {"brightness then saturation", 0.45f, -1, 0.75f, -1, Saturation(Stored(Brightness(c, -0.1f)), 1.5f)},
      {"all three", 0.55f, 0.3f, 0.25f, -1,
       Saturation(Stored(Contrast(Stored(Brightness(c, 0.1f)), 1.2f)), 0.5f)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    inputs_.clear();
    ImageAdjustGroup group(1);
    group.SetRenderContext(context_);
    if (k.saturation >= 0) group.SetSaturation(k.saturation);  // set first, still drawn after brightness
    if (k.brightness >= 0) group.SetBrightness(k.brightness);
    if (k.contrast >= 0) group.SetContrast(k.contrast);
    if (k.sharpness >= 0) group.SetSharpness(k.sharpness);
    group.BindInput(Flat(in), 0);
    std::vector<uint8_t> px = RenderTree(&group, 0);
    EXPECT_TRUE(Near(At(px, 8, 8), ToRgba(k.want, 1)));
    EXPECT_TRUE(Near(At(px, 0, 15), ToRgba(k.want, 1)));
    group.ClearInputs();
  }
}

// One filter draws straight into the target under the world matrix, clearing the rest.
TEST_F(ColorNodesTest, SingleFilterNeedsNoIntermediateTexture) {
  ImageAdjustGroup group(1);
  group.SetRenderContext(context_);
  group.SetBrightness(1.0f);
  group.BindInput(Flat(Rgba{10, 20, 30, 255}), 0);
  group.SetScale(Vec3(0.5f, 0.5f, 1));
  // Holding a reference keeps the old texture's address from being reused, so the pointer
  // comparison below means something.
  RefPtr<RHITexture> made = group.GetEntryTarget(0)->GetColorTexture();
  std::vector<uint8_t> px = RenderTree(&group, 0);
  EXPECT_TRUE(Near(At(px, 8, 8), Rgba{255, 255, 255, 255}, 0));
  // Outside the quad the filter's own clear leaves transparent zero, where a plain ShaderNode
  // leaves opaque black.
  EXPECT_TRUE(Near(At(px, 1, 1), Rgba{0, 0, 0, 0}, 0));
  // The holder keeps the texture it was made with: nothing was drawn through it.
  EXPECT_EQ(group.GetEntryTarget(0)->GetColorTexture().Get(), made.Get());
  group.ClearInputs();
}

TEST_F(ColorNodesTest, AdjustGroupWithoutFiltersCopiesItsInput) {
  ImageAdjustGroup group(1);
  group.SetRenderContext(context_);
  group.BindInput(Flat(Rgba{77, 88, 99, 255}), 0);
  std::vector<uint8_t> px = RenderTree(&group, 0);
  EXPECT_TRUE(Near(At(px, 4, 4), Rgba{77, 88, 99, 255}, 0));
  group.ClearInputs();
}

double Smoothstep(double e0, double e1, double x) {
  double t = std::min(1.0, std::max(0.0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

TEST_F(ColorNodesTest, VignetteDarkensByDistanceFromTheCentre) {
  ImageAdjustGroup group(1);
  group.SetRenderContext(context_);
  group.SetVignette(1.0f);
  // Alpha 128 goes in and 255 is expected out: the filter writes an opaque result.
  const Rgba in{200, 150, 100, 128};
  group.BindInput(Flat(in), 0);
  std::vector<uint8_t> px = RenderTree(&group, 0);
  for (int x : {0, 3, 8, 12, 15}) {
    for (int y : {0, 5, 8, 15}) {
      double u = (x + 0.5) / 16, v = (y + 0.5) / 16;
      // Pixel 0, 0 is 0.663 from the centre, so p is about 0.90 and red falls from 200 to 20;
      // pixel 8, 8 is 0.044 away, inside 0.3, and keeps its colour.
      double p = Smoothstep(0.3, 0.75, std::hypot(u - 0.5, v - 0.5));
      F3 c = Of(in);
      F3 want{static_cast<float>(c.r * (1 - p)), static_cast<float>(c.g * (1 - p)), static_cast<float>(c.b * (1 - p))};
      SCOPED_TRACE(x * 100 + y);
      EXPECT_TRUE(Near(At(px, x, y), ToRgba(want, 1)));
    }
  }
  group.ClearInputs();
}

TEST_F(ColorNodesTest, SharpnessFactorsComeFromTheFirstInput) {
  // Width and height differ, so swapped factors would show. The factors are read after a draw;
  // sharpness 0.25 becomes 1, four times the input.
  context_->SetViewportSize(72, 128);
  ImageAdjustGroup group(1);
  group.SetRenderContext(context_);
  group.SetSharpness(0.25f);
  group.BindInput(Flat(Rgba{1, 2, 3, 255}), 0);
  RenderTree(&group, 0);
  auto* sharp = static_cast<SharpnessNode*>(group.GetFilter(ImageAdjustGroup::kSharpness));
  EXPECT_FLOAT_EQ(sharp->GetValue(), 1.0f);
  EXPECT_FLOAT_EQ(sharp->GetWidthFactor(), 1.0f / 72);
  EXPECT_FLOAT_EQ(sharp->GetHeightFactor(), 1.0f / 128);
  group.ClearInputs();
  context_->SetViewportSize(kSize, kSize);
}

// The smoothing formula of a pixel whose high pass is hp (0.5 everywhere on a flat picture).
F3 Smooth(F3 c, float strength, float hp = 0.5f) {
  auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
  // Five rounds push hp away from the middle: 0.6 goes to 0.68, 0.80, 0.92, 0.99 and 1.00. 0.5
  // maps to itself, so a flat picture stays there.
  for (int i = 0; i < 5; ++i) hp = hp <= 0.5f ? 2 * hp * hp : 1 - 2 * (1 - hp) * (1 - hp);
  float alpha = std::pow(c.r * 0.299f + c.g * 0.587f + c.b * 0.114f, 0.44f);
  float cc[3] = {c.r, c.g, c.b}, out[3];
  for (int i = 0; i < 3; ++i) {
    // The inner max keeps the base of pow from going negative, which would give NaN with a
    // fractional exponent.
    float s = std::min(1.0f, std::max(0.0f, std::pow(std::max(0.0f, cc[i] + (cc[i] - hp) * alpha * 0.1f), 0.76f)));
    float screen = 1 - (1 - s) * (1 - cc[i]);
    float lighten = std::max(s, cc[i]);
    float soft = 2 * cc[i] * s + cc[i] * cc[i] - 2 * cc[i] * cc[i] * s;
    float o = mix(cc[i], screen, alpha);
    o = mix(o, lighten, alpha);
    out[i] = mix(o, soft, 0.32f);
  }
  // Row vector times the column-major matrix: component j is the dot with column j.
  const float m[9] = {1.1102f, -0.0598f, -0.061f, -0.0774f, 1.0826f, -0.1186f, -0.0228f, -0.0228f, 1.1772f};
  float sat[3];
  for (int j = 0; j < 3; ++j)
    sat[j] = std::min(1.0f, std::max(0.0f, out[0] * m[j * 3] + out[1] * m[j * 3 + 1] + out[2] * m[j * 3 + 2]));
  F3 r{};
  float* rr[3] = {&r.r, &r.g, &r.b};
  // The matrix result counts for 14 percent; strength then blends from the input colour, at 0, to
  // the full effect, at 1.
  for (int i = 0; i < 3; ++i) *rr[i] = mix(cc[i], mix(out[i], sat[i], 0.14f), strength);
  return r;
}

TEST_F(ColorNodesTest, StrengthSmoothsByItsStrengthAndCopiesAtZero) {
  // Alpha 200 tells the two paths apart: the copy at strength 0 keeps it, while smoothing is
  // expected to write 255.
  const Rgba in{190, 140, 120, 200};
  StrengthNode node(1);
  node.BindInput(Flat(in), 0);
  std::vector<uint8_t> px = RenderTree(&node, 0);
  EXPECT_TRUE(Near(At(px, 8, 8), in, 0));
  for (int strength : {50, 30, 100}) {
    SCOPED_TRACE(strength);
    node.SetStrength(strength);
    EXPECT_TRUE(node.IsSmoothing());
    px = RenderTree(&node, 0);
    EXPECT_TRUE(Near(At(px, 8, 8), ToRgba(Smooth(Of(in), strength / 100.0f), 1)));
  }
  node.SetStrength(0);
  px = RenderTree(&node, 0);
  EXPECT_TRUE(Near(At(px, 8, 8), in, 0));
  EXPECT_EQ(node.GetShaderDesc().fragment, kDefaultFragmentShader);
  node.ClearInputs();
}

// A vertical edge in green at column 32 (red and blue flat): a column's taps cross it or not
// by how far apart they are, and the orientation of rows does not matter.
class EdgeNode : public Node {
 public:
  explicit EdgeNode(int32_t id) : Node(id) {}
  // The picture comes from gl_FragCoord and not from the quad's coordinates, so the edge stays at
  // column 32 whatever the matrix or height. Pixel centres lie at .5: column 31 tests 31.5 and
  // gets 220, column 32 tests 32.5 and gets 30.
  bool Prepare() override {
    ShaderDesc d;
    d.vertex = kMvpVertexShader;
    d.fragment =
        "precision highp float;\n"
        "void main() {\n"
        "  float g = gl_FragCoord.x < 32.0 ? 220.0 : 30.0;\n"
        "  gl_FragColor = vec4(200.0 / 255.0, g / 255.0, 60.0 / 255.0, 1.0);\n"
        "}\n";
    renderer.PrepareProgram(d);
    return true;
  }
  bool Draw(const Mat4& world) override {
    renderer.DrawQuad(world);
    return true;
  }
  // Same rule as the shader. Columns off the picture take the nearer side's colour, as for a
  // texture clamped at its edges.
  static float Green(int x) { return (x < 32 ? 220 : 30) / 255.0f; }
  NodeRenderer renderer;
};

// The smoothing formula at column x of the edge picture when the taps are `step` pixels apart.
F3 SmoothEdge(int x, int step, float strength) {
  auto g = [&](int o) { return EdgeNode::Green(x + o * step); };
  // The weights are 20, 4 x 4, 6 x 2 and 8 x 1, 56 in all, so where the taps do not cross the edge
  // the high pass is 0.5.
  float sum = g(0) * 20 + (g(0) + g(0) + g(-3) + g(3)) * 4 + (g(2) + g(6) + g(4) + g(-2) + g(-6) + g(-4)) * 2 +
              g(4) + g(9) + g(9) + g(4) + g(-4) + g(-9) + g(-9) + g(-4);
  const F3 c{200 / 255.0f, g(0), 60 / 255.0f};
  return Smooth(c, strength, c.g - sum / 56 + 0.5f);
}

// The taps are output height / 700 pixels apart: one pixel at 700 rows, two at 1400.
TEST_F(ColorNodesTest, StrengthStepFollowsTheOutputHeight) {
  const int w = 64;
  for (int h : {700, 1400}) {
    SCOPED_TRACE(h);
    const int step = h / 700;
    context_->SetViewportSize(w, static_cast<uint32_t>(h));
    RefPtr<RenderTarget> target = device()->CreateRenderTarget(w, h, 3);
    EdgeNode edge(100);
    StrengthNode node(1);
    node.SetRenderContext(context_);
    node.BindInput(&edge, 0);
    node.SetStrength(100);
    target->Begin();
    node.UpdateTree(0);
    node.Render(Mat4());
    target->End();
    std::vector<uint8_t> px = Read(target);
    int telling = 0;
    // The farthest tap is 9 steps away, 18 pixels at step 2, so columns 10 to 17 and 46 to 53 then
    // have taps off the picture.
    for (int x = 10; x < 54; ++x) {
      const Rgba want = ToRgba(SmoothEdge(x, step, 1.0f), 1);
      const Rgba other = ToRgba(SmoothEdge(x, 3 - step, 1.0f), 1);
      // Near allows 2 below, so where the predictions for the two steps lie more than 4 apart no
      // pixel can match both. Counting such columns shows that the test can tell the steps apart.
      telling += !Near(want, other, 4);
      EXPECT_TRUE(Near(At(px, x, h / 2, w), want)) << "x " << x;
    }
    EXPECT_GE(telling, 8);  // columns whose result the step changes by more than the tolerance
    node.ClearInputs();
  }
  context_->SetViewportSize(kSize, kSize);
}

TEST(FilterShaderNode, ShaderSourcesFollowTheirRules) {
  FilterShaderNode node(1);
  EXPECT_EQ(node.GetShaderDesc().vertex, kFilterVertexShader);
  // A fragment source that names textureCoordinate2 is paired with the two-coordinate vertex
  // shader, while a vertex source that is given is used as it stands.
  const std::string two = "varying vec2 textureCoordinate2; void main() {}";
  node.SetShaders("", two);
  EXPECT_EQ(node.GetShaderDesc().vertex, kFilterTwoCoordinateVertexShader);
  EXPECT_EQ(node.GetShaderDesc().fragment, two);
  node.SetShaders("", "");
  EXPECT_EQ(node.GetShaderDesc().vertex, kFilterTwoCoordinateVertexShader);
  EXPECT_EQ(node.GetShaderDesc().fragment, two);
  node.SetShaders("attribute vec4 position; void main() {}", two);
  EXPECT_EQ(node.GetShaderDesc().vertex, "attribute vec4 position; void main() {}");
}

// Extra images sit at units 2 and 3 as inputImageTexture2 and 3; unit 1 stays empty.
TEST_F(ColorNodesTest, FilterShaderBindsExtraImagesFromUnitTwo) {
  FilterShaderNode node(1);
  node.BindInput(Flat(Rgba{0, 0, 222, 255}), 0);
  auto texel = [this](Rgba c) {
    RefPtr<TextureDescriptor> d(new TextureDescriptor(3, 1, 1, 0));
    uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
    return device()->AcquireTexture(d, bytes);
  };
  // The three sources hold their values in different channels, and the shader takes one channel
  // from each, so swapped units would read 0.
  node.AddImageTexture(texel(Rgba{111, 0, 0, 255}));
  node.AddImageTexture(texel(Rgba{0, 55, 0, 255}));
  node.SetShaders("",
                  "precision mediump float;\n"
                  "varying vec2 textureCoordinate;\n"
                  "uniform sampler2D inputImageTexture;\n"
                  "uniform sampler2D inputImageTexture2;\n"
                  "uniform sampler2D inputImageTexture3;\n"
                  "void main() {\n"
                  "  gl_FragColor = vec4(texture2D(inputImageTexture2, textureCoordinate).r,\n"
                  "                      texture2D(inputImageTexture3, textureCoordinate).g,\n"
                  "                      texture2D(inputImageTexture, textureCoordinate).b, 1.0);\n"
                  "}\n");
  std::vector<uint8_t> px = RenderTree(&node, 0);
  EXPECT_TRUE(Near(At(px, 3, 12), Rgba{111, 55, 222, 255}, 1));
  node.ClearInputs();
}

TEST_F(ColorNodesTest, FilterShaderDefaultIsACopyOverTheWholeTarget) {
  FilterShaderNode node(1);
  node.BindInput(Flat(Rgba{12, 34, 56, 255}), 0);
  node.SetScale(Vec3(0.25f, 0.25f, 1));  // not used: the filter covers the target
  std::vector<uint8_t> px = RenderTree(&node, 0);
  // With the scale applied the quad would cover just pixels 6 to 9, so the corners tell.
  EXPECT_TRUE(Near(At(px, 0, 0), Rgba{12, 34, 56, 255}, 0));
  EXPECT_TRUE(Near(At(px, 15, 15), Rgba{12, 34, 56, 255}, 0));
  node.ClearInputs();
}

}  // namespace
