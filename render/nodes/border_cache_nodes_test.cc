/*
 * Checks how the border node cuts and draws its lines and how the cache node reuses a rendered
 * subtree. The border tests draw a frame offscreen over flat red and compare the green channel of
 * the middle row with ExpectedGreen, which works out the same border rule on the CPU. The cache
 * test counts the child's draws over repeated time values. Inputs and children are plain objects
 * of the tests, so they are unhooked from the node under test before they go away.
 */
#include "render/nodes/border_cache_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "render/core/testing/render_gl_test.h"

namespace {

using rendertest::At;
using rendertest::ColorNode;
using rendertest::RenderGLTest;
using rendertest::Rgba;

// Equal edges give a hard step at e0 instead of dividing zero by zero.
double Smoothstep(double e0, double e1, double x) {
  if (e1 == e0) return x < e0 ? 0 : 1;
  double t = std::min(1.0, std::max(0.0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

std::shared_ptr<PureColorBorderInfo> Border(float inner, float outer, uint32_t color, float w, float h) {
  auto info = std::make_shared<PureColorBorderInfo>();
  info->inner_line = inner;
  info->outer_line = outer;
  info->border_color = color;
  float rect[4] = {0.5f, 0.5f, 1, 1};
  std::copy(rect, rect + 4, info->rect);
  info->pixel_width = w;
  info->pixel_height = h;
  return info;
}

TEST(PureColorBorderNode, LinesAreCutToHalfTheSmallerSide) {
  PureColorBorderNode node(1);
  auto info = Border(0.7f, 0.9f, 0xff00ff00, 100, 100);
  info->rect[2] = 0.5f;
  info->rect[3] = 0.8f;
  node.SetParams(info);
  EXPECT_FLOAT_EQ(node.GetInnerLine(), 0.25f);
  EXPECT_FLOAT_EQ(node.GetOuterLine(), 0.25f);
  EXPECT_EQ(node.GetNameRef().text, "PureColorBorderNode");
}

class BorderTest : public RenderGLTest {
 protected:
  // The input goes first, before the base class tears down the context.
  void TearDown() override {
    input_.reset();
    RenderGLTest::TearDown();
  }
  // Renders a border over a flat red input on a canvas w x h and returns the middle row.
  std::vector<Rgba> Row(int w, int h, float inner, float outer) {
    context_->SetViewportSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    RefPtr<RenderTarget> target = device()->CreateRenderTarget(w, h, 3);
    input_.reset(new ColorNode(50, Rgba{255, 0, 0, 255}));
    PureColorBorderNode node(1);
    node.SetRenderContext(context_);
    node.SetParams(Border(inner, outer, 0xff00ff00, static_cast<float>(w), static_cast<float>(h)));
    node.BindInput(input_.get(), 0);
    target->Begin();
    Gl().glClearColor(0, 0, 0, 1);
    Gl().glClear(GL_COLOR_BUFFER_BIT);
    node.UpdateTree(0);
    node.Render(Mat4());
    target->End();
    std::vector<uint8_t> px = Read(target);
    node.ClearInputs();
    std::vector<Rgba> row;
    for (int x = 0; x < w; ++x) row.push_back(At(px, x, h / 2, w));
    return row;
  }
  std::unique_ptr<ColorNode> input_;
};

// The green share of each column of the middle row, worked out from the border rule: pixel
// lines, the 3-pixel minimum and the 2-pixel soft edge.
std::vector<double> ExpectedGreen(int w, int h, float inner, float outer) {
  // With w 720, inner 0.01 and outer 0, i is 7.2 and inner_line 9.2. Column 6, centre 6.5, lies
  // 2.7 from that line and is fully green; column 7 lies 1.7 from it and gets about 0.94.
  double i = inner * w, o = outer * w;
  double ip = (i > 0 && i < 3) ? 3 : i;
  double outer_line = o > 2 ? o : o - 2, outer_blur = o > 2 ? o - 2 : 0;
  double inner_line = ip + 2 > o ? ip + 2 : o, inner_blur = ip + 2 > o ? 0 : o - ip - 2;
  std::vector<double> g;
  for (int x = 0; x < w; ++x) {
    double px = x + 0.5, py = h / 2 + 0.5;
    // Distance to the nearest point of the rectangle inset by line on all sides. It is zero
    // inside, and corners come out round.
    auto dist = [&](double line) {
      double cx = std::min(std::max(px, line), w - line), cy = std::min(std::max(py, line), h - line);
      return std::hypot(px - cx, py - cy);
    };
    // alpha fades the outer edge out and ba fades the line into the picture; their product is the
    // green share.
    double alpha = 1 - Smoothstep(outer_blur, outer_blur + 2, dist(outer_line));
    double ba = Smoothstep(inner_blur, inner_blur + 2, dist(inner_line));
    g.push_back(ba * alpha);
  }
  return g;
}

TEST_F(BorderTest, WidthFollowsThePixelRuleAt720And1080) {
  struct Case {
    int w;
    float inner, outer;
    int full;  // fully green columns on the left: those within inner line x width; at least 3
  };
  for (const Case& c : {Case{720, 0.01f, 0, 7}, Case{1080, 0.01f, 0, 11}, Case{1080, 0.001f, 0, 3},
                        Case{720, 0.001f, 0, 3}, Case{720, 0.004f, 0.02f, -1}}) {
    SCOPED_TRACE(c.w * 1000 + static_cast<int>(c.inner * 1000));
    const int h = 40;
    std::vector<Rgba> row = Row(c.w, h, c.inner, c.outer);
    std::vector<double> want = ExpectedGreen(c.w, h, c.inner, c.outer);
    int full = 0;
    for (int x = 0; x < c.w; ++x) {
      ASSERT_NEAR(row[x].g, want[x] * 255, 2.5) << "column " << x;
      // Counts the left half alone, as the right border is green too.
      if (x < c.w / 2 && row[x].g == 255) ++full;
    }
    if (c.full >= 0) {
      EXPECT_EQ(full, c.full);
    }
  }
}

class CacheTest : public RenderGLTest {};

TEST_F(CacheTest, ChildrenRenderOncePerTimeValue) {
  RenderCachesNode cache(1);
  cache.SetRenderContext(context_);
  ColorNode child(2, Rgba{30, 60, 90, 255});
  child.SetTimeRange(0, 1000000000);
  cache.AddChild(&child);
  EXPECT_EQ(cache.GetCachedValue(), -1);
  std::vector<uint8_t> px = RenderTree(&cache, 40);
  EXPECT_EQ(child.draws, 1);
  EXPECT_EQ(At(px, 5, 5), (Rgba{30, 60, 90, 255}));
  px = RenderTree(&cache, 40);
  // The second pass at 40 must show the same pixel without another child draw, so it has to come
  // from the cache.
  EXPECT_EQ(child.draws, 1);
  EXPECT_EQ(At(px, 5, 5), (Rgba{30, 60, 90, 255}));
  EXPECT_EQ(cache.GetCachedValue(), 40);
  RenderTree(&cache, 80);
  EXPECT_EQ(child.draws, 2);
  EXPECT_EQ(cache.GetCachedValue(), 80);
  // child is declared after cache and is destroyed first, so it is detached here.
  cache.ClearChildList();
}

}  // namespace
