/*
 * Checks the animated filters in two ways: the time-driven parameters are read straight from the
 * nodes, and the shaders are run on flat colours, with single pixels compared to worked values.
 * The lookup filter is compared with a C++ port of its shader, run over the same generated table.
 * Sources are local nodes bound by pointer, so a test clears a node's inputs before a source goes
 * out of scope.
 */
#include "render/nodes/animated_filter_nodes.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "render/core/testing/render_gl_test.h"
#include "render/nodes/panel_nodes.h"
#include "source/renderer/render_hardware_interface/image.h"

namespace {

using rendertest::At;
using rendertest::ColorNode;
using rendertest::RenderGLTest;
using rendertest::Rgba;

// Alpha is not compared, and a difference equal to the tolerance passes.
void ExpectNear(Rgba got, Rgba want, int tolerance) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << got << " vs " << want;
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << got << " vs " << want;
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << got << " vs " << want;
}

TEST(AnimatedFilters, ParametersAtSampleTimes) {
  MixtureNode mixture(1);
  // k is 900000 / 30000 = 30, the first step at which the mixture is down to 0.
  mixture.Update(900000);
  EXPECT_FLOAT_EQ(mixture.GetScalePercent(), 2.5f);
  EXPECT_FLOAT_EQ(mixture.GetMixturePercent(), 0);
  mixture.Update(1000000 + 90000);  // k = 3 in the next second
  EXPECT_FLOAT_EQ(mixture.GetScalePercent(), 1.15f);
  EXPECT_NEAR(mixture.GetMixturePercent(), 0.27f, 1e-6);

  ScaleNode scale(2);
  // 0.3 s lies in interval 1, which is odd; 0.1 s below lies in interval 0 and stays at 1.
  scale.Update(300000);
  EXPECT_NEAR(scale.GetScale(), 1 + 0.5 * sqrt(0.3 - 0.24347343065320898), 1e-6);
  EXPECT_NEAR(scale.GetScale(), 1.119, 1e-3);
  scale.Update(100000);
  EXPECT_FLOAT_EQ(scale.GetScale(), 1);
  scale.Update(600000);  // a = 2: even, no pulse
  EXPECT_FLOAT_EQ(scale.GetScale(), 1);

  TimeNode time(3);
  time.Update(9750000);
  EXPECT_FLOAT_EQ(time.GetTime(), 9.75f);
  // The node has no render context here, so Draw has to return before it reaches the renderer.
  EXPECT_FALSE(time.Draw(Mat4()));  // no input: nothing is drawn
}

class AnimatedFilterGLTest : public RenderGLTest {};

TEST_F(AnimatedFilterGLTest, DissolveStartsUnblendedThenTrails) {
  DissolveNode node(1);
  node.SetRenderContext(context_);
  node.SetTimeRange(0, 1000000);
  ColorNode red(50, Rgba{255, 0, 0, 255}), green(51, Rgba{0, 255, 0, 255});
  red.SetRenderContext(context_);
  green.SetRenderContext(context_);
  node.BindInput(&red, 0);
  // The first draw copies the input without blending, so the match is exact.
  ExpectNear(At(RenderTree(&node, 0), 8, 8), Rgba{255, 0, 0, 255}, 0);
  node.ClearInputs();
  node.BindInput(&green, 0);
  // Red keeps 95 percent of 255, which is 242, and green gains 20 percent, which is 51. Changing
  // the input does not restart the trail.
  ExpectNear(At(RenderTree(&node, 40000), 8, 8), Rgba{242, 51, 0, 255}, 2);
  // The second blend starts from the first result: 242.25 x 0.95 = 230, and 51 + 0.2 x (255 - 51)
  // = 92.
  ExpectNear(At(RenderTree(&node, 80000), 8, 8), Rgba{230, 92, 0, 255}, 2);
  // Leaving the range and coming back starts over.
  RenderTree(&node, 2000000);
  ExpectNear(At(RenderTree(&node, 120000), 8, 8), Rgba{0, 255, 0, 255}, 0);
  // node is declared before the sources and so outlives them; its inputs have to go first.
  node.ClearInputs();
}

// The 512 x 512 table: tile of blue index b at (b mod 8, b / 8), red along x, green along y.
// Its colour is (g, b, r): the lookup then turns channels round.
std::vector<uint8_t> MakeTable() {
  std::vector<uint8_t> t(512 * 512 * 4);
  for (int bi = 0; bi < 64; ++bi)
    for (int gi = 0; gi < 64; ++gi)
      for (int ri = 0; ri < 64; ++ri) {
        // Blue index 31 lands in column 7, row 3, so its tile starts at x = 448, y = 192.
        int x = (bi % 8) * 64 + ri, y = (bi / 8) * 64 + gi;
        uint8_t* p = &t[(static_cast<size_t>(y) * 512 + x) * 4];
        // Indices 0 to 63 are stretched to 0 to 255, so the table holds a straight ramp and the
        // expected colours are easy to work out.
        p[0] = static_cast<uint8_t>(lround(gi * 255.0 / 63));
        p[1] = static_cast<uint8_t>(lround(bi * 255.0 / 63));
        p[2] = static_cast<uint8_t>(lround(ri * 255.0 / 63));
        p[3] = 255;
      }
  return t;
}

// The lookup in C++, with the bilinear sampling of a linear-filtered texture.
void Lookup(const std::vector<uint8_t>& table, const double c[3], double intensity, double out[3]) {
  auto sample = [&](double u, double v, double rgb[3]) {
    // Texel centres lie at half positions: u = 0.5 / 512 gives x = 0, with the full weight on
    // texel 0.
    double x = u * 512 - 0.5, y = v * 512 - 0.5;
    int x0 = static_cast<int>(floor(x)), y0 = static_cast<int>(floor(y));
    double fx = x - x0, fy = y - y0;
    for (int k = 0; k < 3; ++k) rgb[k] = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        // Clamping to the edge matters at full red in the last column, where x is 511 and its
        // right neighbour would be 512.
        int xx = std::min(511, std::max(0, x0 + dx)), yy = std::min(511, std::max(0, y0 + dy));
        double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
        for (int k = 0; k < 3; ++k) rgb[k] += w * table[(static_cast<size_t>(yy) * 512 + xx) * 4 + k] / 255.0;
      }
  };
  double b = c[2] * 63;
  // Blue 30 gives b = 7.41, so the tiles are 7 (column 7, row 0) and 8 (column 0, row 1), mixed
  // with f = 0.41. When b is whole both tiles are the same and f is 0.
  double tiles[2] = {floor(b), ceil(b)};
  double n[2][3];
  for (int i = 0; i < 2; ++i) {
    double tx = tiles[i] - 8 * floor(tiles[i] / 8), ty = floor(tiles[i] / 8);
    sample(tx * 0.125 + 0.5 / 512 + (0.125 - 1.0 / 512) * c[0], ty * 0.125 + 0.5 / 512 + (0.125 - 1.0 / 512) * c[1], n[i]);
  }
  double f = b - floor(b);
  for (int k = 0; k < 3; ++k) {
    double m = n[0][k] * (1 - f) + n[1][k] * f;
    out[k] = c[k] * (1 - intensity) + m * intensity;
  }
}

TEST_F(AnimatedFilterGLTest, LookupTableAgainstTheSameLookupInCpp) {
  const std::vector<uint8_t> table = MakeTable();
  RefPtr<Image> image = Image::Create(context_);
  ASSERT_TRUE(image->SetPixelsRGBA(table.data(), table.size(), 512, 512, false));
  RefPtr<RHITexture> texture = context_->GetDevice()->AcquireTextureForImage(image);
  ASSERT_TRUE(texture);
  IntensityNode node(1);
  node.SetRenderContext(context_);
  node.SetTable(texture);
  EXPECT_FLOAT_EQ(node.GetIntensity(), 0.5f);
  // The blues 30, 140 and 255 give b = 7.41, 34.59 and 63: a pair of tiles across a row change, a
  // pair within a row, and the last tile alone.
  const Rgba inputs[] = {{200, 100, 30, 255}, {10, 250, 140, 255}, {128, 64, 255, 255}};
  for (const Rgba& in : inputs) {
    // Intensity 0 has to return the input and 1 the table's colour. For the first input the table
    // gives about (100, 30, 200), so 0.5 gives about (150, 65, 115).
    for (float intensity : {0.0f, 0.5f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << in << " at " << intensity);
      ColorNode source(50, in);
      source.SetRenderContext(context_);
      node.SetIntensity(intensity);
      node.BindInput(&source, 0);
      Rgba got = At(RenderTree(&node, 0), 8, 8);
      // source ends with this pass of the loop, while node goes on to the next.
      node.ClearInputs();
      const double c[3] = {in.r / 255.0, in.g / 255.0, in.b / 255.0};
      double want[3];
      Lookup(table, c, intensity, want);
      ExpectNear(got,
                 Rgba{static_cast<uint8_t>(lround(want[0] * 255)), static_cast<uint8_t>(lround(want[1] * 255)),
                      static_cast<uint8_t>(lround(want[2] * 255)), 255},
                 3);
    }
  }
  // Outside its time range the frame is copied.
  ColorNode source(50, Rgba{200, 100, 30, 255});
  source.SetRenderContext(context_);
  // Time 0 lies before the start at 1000. The table is still set and the intensity is 1 from the
  // loop, so a lookup would show about (100, 30, 200) instead of the input.
  node.SetTimeRange(1000, 10);
  node.BindInput(&source, 0);
  ExpectNear(At(RenderTree(&node, 0), 8, 8), Rgba{200, 100, 30, 255}, 1);
  node.ClearInputs();
}

TEST_F(AnimatedFilterGLTest, MixtureAndScaleDrawTheirInput) {
  ColorNode source(50, Rgba{40, 80, 120, 255});
  source.SetRenderContext(context_);
  MixtureNode mixture(1);
  mixture.SetRenderContext(context_);
  mixture.BindInput(&source, 0);
  ExpectNear(At(RenderTree(&mixture, 0), 8, 8), Rgba{40, 80, 120, 255}, 1);  // a flat picture mixes with itself
  mixture.ClearInputs();
  ScaleNode scale(2);
  scale.SetRenderContext(context_);
  scale.BindInput(&source, 0);
  // At 0.3 s the scale is 1.119 and the channels are read from shifted places, which a flat
  // picture does not show.
  ExpectNear(At(RenderTree(&scale, 300000), 8, 8), Rgba{40, 80, 120, 255}, 1);
  scale.ClearInputs();
  EXPECT_FALSE(scale.Draw(Mat4()));  // no input
}

TEST_F(AnimatedFilterGLTest, AlphaImageShowsItsInputWithAlpha) {
  AlphaImageNode node(1);
  node.SetRenderContext(context_);
  node.SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
  node.SetAlpha(0.5f);
  ColorNode source(50, Rgba{255, 0, 0, 255});
  source.SetRenderContext(context_);
  EXPECT_EQ(At(RenderTree(&node, 0), 8, 8), (Rgba{0, 0, 0, 255}));  // no input: nothing
  node.BindInput(&source, 0);
  // Half of 255 over the black background rounds to 128.
  ExpectNear(At(RenderTree(&node, 0), 8, 8), Rgba{128, 0, 0, 255}, 2);
  node.SetTimeRange(0, 100);
  ExpectNear(At(RenderTree(&node, 100), 8, 8), Rgba{128, 0, 0, 255}, 2);  // the end is inclusive
  // One microsecond past the inclusive end the node draws nothing. DissolveNode, by contrast,
  // treats its end as exclusive.
  EXPECT_EQ(At(RenderTree(&node, 101), 8, 8), (Rgba{0, 0, 0, 255}));
  node.ClearInputs();
}

// The glitch passes its input through where both thresholds are 0 (uTime 0); near the end of a
// ten-second cycle every block is on over black noise, and the scan-line mask turns the grey of
// the input's green red on the first rows.
TEST_F(AnimatedFilterGLTest, GlitchFollowsTheTime) {
  std::vector<uint8_t> black(4 * 4 * 4, 0);
  RefPtr<Image> image = Image::Create(context_);
  ASSERT_TRUE(image->SetPixelsRGBA(black.data(), black.size(), 4, 4, false));
  TimeNode node(1);
  node.SetRenderContext(context_);
  node.SetNoiseTexture(context_->GetDevice()->AcquireTextureForImage(image));
  // Red and blue are 0 in the input, so any red in the result has to come from the grey made of
  // green and the mask.
  ColorNode source(50, Rgba{0, 51, 0, 255});
  source.SetRenderContext(context_);
  node.BindInput(&source, 0);
  ExpectNear(At(RenderTree(&node, 0), 8, 0), Rgba{0, 51, 0, 255}, 1);
  // At 9.99 s weight1 is 0.98 cubed, or 0.94, which lifts the block threshold to about 2.6; the
  // line threshold is about 0.44. Black noise lies below both.
  auto px = RenderTree(&node, 9990000);
  EXPECT_FLOAT_EQ(node.GetTime(), 9.99f);
  // The grey is 51 / 255 = 0.2, and the mask's red factor of 10 makes it 2, which is stored as
  // 255.
  ExpectNear(At(px, 8, 0), Rgba{255, 0, 0, 255}, 1);
  node.ClearInputs();
}

}  // namespace
