/*
 * Checks the text node on three levels: the defines in the shader source it assembles, the band
 * values it stores, and the pixels it renders. The drawing tests build 16 x 16 bitmaps in memory,
 * hand them to a node that already has the fixture's context, render at a chosen time and compare
 * single pixels with exact colours.
 */
#include "render/nodes/text_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/nodes/image_nodes.h"

namespace {

using namespace rendertest;

constexpr int N = 16;  // the fixture's canvas

// A plain substring search. The shader body holds "#ifdef OUTLINE1", so the tests look for the
// "#define" form. A trailing line break tells OUTLINE1 from OUTLINE1_COLOR2.
bool Has(const std::string& source, const char* line) { return source.find(line) != std::string::npos; }

const Vec4 kColours[4] = {Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 1), Vec4(0, 0, 1, 1), Vec4(1, 1, 1, 1)};

class TextNodeTest : public RenderGLTest {
 protected:
  // A distance field that grows from 0 at the left column to 1 at the right one; alpha 0.
  std::vector<uint8_t> Field() {
    std::vector<uint8_t> px(N * N * 4, 0);
    // Green is the high byte of the distance, and 15 x 17 = 255, so column x holds d = x / 15 and
    // the glyph edge at 0.5 falls between columns 7 and 8.
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) px[(static_cast<size_t>(y) * N + x) * 4 + 1] = static_cast<uint8_t>(x * 17);
    return px;
  }
  // Has to run before SetTextBitmap, which needs the context to create its texture.
  void Place(TextNode* node) {
    node->SetRenderContext(context_);
    node->SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
  }
};

TEST_F(TextNodeTest, FeatureDefinesFollowTheOutlinesShadowAndFill) {
  struct Case {
    Vec3 outline1, outline2;
    Vec2 shadow;
    bool fill;
    std::vector<const char*> present, absent;
  } cases[] = {
      {Vec3(0.1f, 0, 0.2f), Vec3(), Vec2(), false,
       {"#define OUTLINE1\n", "#define OUTLINE1_COLOR2\n"},
       {"#define OUTLINE1_COLOR3", "#define OUTLINE2", "#define SHADOW", "#define DIFF_TEXTURE"}},
      {Vec3(0.1f, 0.05f, 0), Vec3(0.1f, 0.02f, 0.03f), Vec2(0.01f, 0), true,
       {"#define OUTLINE1_COLOR2", "#define OUTLINE1_COLOR3", "#define OUTLINE2\n", "#define OUTLINE2_COLOR2",
        "#define OUTLINE2_COLOR3", "#define SHADOW", "#define DIFF_TEXTURE"},
       {}},
      // A second outline without a first one adds no outline at all.
      {Vec3(), Vec3(0.3f, 0, 0), Vec2(), false, {}, {"#define OUTLINE1", "#define OUTLINE2"}},
  };
  for (const Case& c : cases) {
    TextNode node(1);
    Place(&node);
    node.SetOutline1(kColours, c.outline1);
    node.SetOutline2(kColours, c.outline2);
    // A shadow colour without an offset adds no shadow.
    node.SetShadow(Vec4(0, 0, 0, 1), c.shadow);
    if (c.fill) {
      RefPtr<Image> image(new Image);
      std::vector<uint8_t> px(4 * 4 * 4, 200);
      image->SetPixelsRGBA(px.data(), px.size(), 4, 4, false);
      node.SetTextTexture(image);
    }
    // The setters must have raised the flag by themselves, before Prepare is called by hand.
    EXPECT_TRUE(node.GetFlags() & kFlagNeedsPrepare);
    ASSERT_TRUE(node.Prepare());
    const std::string& f = node.GetShader().fragment;
    for (const char* p : c.present) EXPECT_TRUE(Has(f, p)) << p;
    for (const char* a : c.absent) EXPECT_FALSE(Has(f, a)) << a;
    EXPECT_TRUE(Has(f, context_->IsGLES3() ? "#version 300 es\n" : "#define OPENGLES2\n"));
  }
}

// Neither node gets a context, as setting outlines stores values without touching the device.
TEST_F(TextNodeTest, OutlineBandsAndScales) {
  TextNode node(1);
  node.SetOutline1(kColours, Vec3(0.1f, 0, 0.2f));
  EXPECT_EQ(node.GetOutline1().bands.x, 0);
  EXPECT_FLOAT_EQ(node.GetOutline1().bands.y, 0.1f);
  EXPECT_EQ(node.GetOutline1().bands.z, 0);
  EXPECT_FLOAT_EQ(node.GetOutline1().scale, 0.2f);
  TextNode before(2);
  before.SetOutline2(kColours, Vec3(0.05f, 0, 0));
  before.SetOutline1(kColours, Vec3(0.3f, 0, 0));
  EXPECT_EQ(before.GetOutline2().bands.x, 0);  // set before outline 1
  node.SetOutline2(kColours, Vec3(0.05f, 0, 0));
  EXPECT_FLOAT_EQ(node.GetOutline2().bands.x, 0.2f);  // outline 1's scale at that time
}

// With d = x / 15, columns 1 and 3 (0.07 and 0.2) lie outside the outline, column 6 (0.4) within
// it and columns 11 and 14 (0.73 and 0.93) in the fill. Columns near 0.3 and 0.5 are left out
// because the shader softens those edges and would give mixed colours.
TEST_F(TextNodeTest, TheDistanceFieldDecidesFillOutlineAndNothing) {
  TextNode node(1);
  Place(&node);
  std::vector<uint8_t> field = Field();
  node.SetTextBitmap(N, N, field.data(), false);
  node.SetTextColor(Vec4(0, 0, 1, 1));
  Vec4 outline[4] = {Vec4(1, 0, 0, 1), Vec4(), Vec4(), Vec4()};
  node.SetOutline1(outline, Vec3(0, 0, 0.2f));  // coverage from d = 0.3, the fill from d = 0.5
  std::vector<uint8_t> px = RenderTree(&node, 0);
  struct Column {
    int x;
    Rgba want;
  } columns[] = {{1, {0, 0, 0, 255}}, {3, {0, 0, 0, 255}}, {6, {255, 0, 0, 255}}, {11, {0, 0, 255, 255}},
                 {14, {0, 0, 255, 255}}};
  // The field does not vary down a column, so the three rows must agree.
  for (const Column& c : columns)
    for (int y : {2, 8, 13}) EXPECT_EQ(At(px, c.x, y), c.want) << "x " << c.x << " y " << y;
}

TEST_F(TextNodeTest, APlainBitmapDrawsLikeAnImage) {
  TextNode node(1);
  Place(&node);
  std::vector<uint8_t> px(N * N * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 10;
    px[i + 1] = 200;
    px[i + 2] = 30;
    px[i + 3] = 255;
  }
  node.SetTextBitmap(N, N, px.data(), true);
  // The outline is set to show that a plain bitmap ignores it: the image shader stays in use and
  // the pixel keeps its exact colour.
  Vec4 outline[4];
  node.SetOutline1(outline, Vec3(0.2f, 0, 0));
  std::vector<uint8_t> out = RenderTree(&node, 0);
  EXPECT_EQ(node.GetShader().fragment, kImageFragmentShader);
  EXPECT_EQ(At(out, 8, 8), (Rgba{10, 200, 30, 255}));
}

TEST_F(TextNodeTest, TheEndOfTheTimeRangeIsInclusive) {
  TextNode node(1);
  Place(&node);
  std::vector<uint8_t> px(N * N * 4, 255);
  node.SetTextBitmap(N, N, px.data(), true);
  // The range ends at 0 + 1000. The white bitmap must show at exactly that time, and the black
  // background one microsecond-step later, at 1001.
  node.SetTimeRange(0, 1000);
  EXPECT_EQ(At(RenderTree(&node, 1000), 8, 8), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(At(RenderTree(&node, 1001), 8, 8), (Rgba{0, 0, 0, 255}));
}

}  // namespace
