/*
 * Checks the GPU blur against the same blur computed in C++ on a small fixed pattern. The pixel
 * tests draw a node with RenderTree, build the expected image from a kernel, mostly through Pass,
 * and compare the largest byte difference with a small tolerance. Other checks read the radius,
 * shader and coefficients kept by the pass. The nodes clear their inputs while the picture they
 * read still exists.
 */
#include "render/nodes/blur_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/core/testing/render_gl_test.h"

namespace {

using namespace rendertest;

constexpr int N = 16;  // the fixture's canvas

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> px(N * N * 4);
  uint32_t seed = 12345;
  for (size_t i = 0; i < px.size(); ++i) {
    // The fixed seed gives the same pixels on each run. The byte comes from bits 16 to 23 because
    // the low bits of such a generator repeat after short periods. Alpha stays 255, as the blur
    // shaders write alpha 1.
    seed = seed * 1103515245u + 12345u;
    px[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>((seed >> 16) & 0xff);
  }
  return px;
}

// One pass of the engine's blur in C++: the coefficient kernel of radius r, clamped at the
// edges, rounded to 8 bits as the pass's target stores it.
std::vector<uint8_t> Pass(const std::vector<uint8_t>& in, int dx, int dy, const std::vector<double>& kernel) {
  // Kernels have odd length 2r + 1 with the centre in the middle: 39 entries give r = 19.
  const int r = static_cast<int>(kernel.size() / 2);
  std::vector<uint8_t> out(in.size());
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = -r; k <= r; ++k) {
          int sx = std::clamp(x + k * dx, 0, N - 1), sy = std::clamp(y + k * dy, 0, N - 1);
          sum += kernel[static_cast<size_t>(k + r)] * in[(static_cast<size_t>(sy) * N + sx) * 4 + c];
        }
        out[(static_cast<size_t>(y) * N + x) * 4 + c] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
      out[(static_cast<size_t>(y) * N + x) * 4 + 3] = 255;
    }
  }
  return out;
}

// The mirrored, full-length form of the coefficients GaussianBlurPass::Draw computes, with sigma
// equal to r. The centre is set directly, so r = 0 yields {1} without dividing zero by zero.
std::vector<double> CoefficientKernel(int r) {
  std::vector<double> k(static_cast<size_t>(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    double v = i == 0 ? 1.0 : std::exp(-i * i * 0.5 / (static_cast<double>(r) * r));
    k[static_cast<size_t>(i + r)] = v;
    sum += v;
  }
  for (double& v : k) v /= sum;
  return k;
}

// Nine taps, because the generated shader for sigma 1 reaches four texels each way.
std::vector<double> SigmaOneKernel() {
  std::vector<double> k(9);
  double sum = 0;
  for (int i = -4; i <= 4; ++i) sum += k[static_cast<size_t>(i + 4)] = std::exp(-i * i / 2.0);
  for (double& v : k) v /= sum;
  return k;
}

// Goes by the length of a, so b must be at least as long.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

class BlurTest : public RenderGLTest {};

TEST_F(BlurTest, TheRadiusRule) {
  struct Case {
    float set;
    float radius;
    bool generated;
  } cases[] = {{0.4f, 1, true}, {0.6f, 1, false}, {2.5f, 3, false}, {7.4f, 7, false}, {0, 1, true}};
  // 0.4 and 0 round to 0 and switch shaders, with the radius reported as 1. 0.6 also ends at 1 but
  // by plain rounding, so it keeps the coefficient shader. 2.5 shows that halves round away from
  // zero.
  for (const Case& c : cases) {
    GaussianBlurPass pass(1);
    pass.SetRadius(c.set);
    EXPECT_EQ(pass.GetRadius(), c.radius) << c.set;
    EXPECT_EQ(pass.HasGeneratedShader(), c.generated) << c.set;
    if (c.generated) {
      // Sigma 1: nine taps read through five linear samples.
      EXPECT_NE(pass.GetShader().vertex.find("varying vec2 blurCoordinates[5];"), std::string::npos);
      EXPECT_EQ(pass.GetShader().fragment.find("coefs"), std::string::npos);
    } else {
      EXPECT_EQ(pass.GetShader().fragment, kBlurPassFragmentShader);
    }
  }
  // Once generated, the linear shader stays.
  GaussianBlurPass pass(1);
  pass.SetRadius(0.2f);
  pass.SetRadius(5);
  EXPECT_TRUE(pass.HasGeneratedShader());
}

TEST_F(BlurTest, CoefficientsAreCappedAtRadius29AndRadius0SamplesTheCentreOnly) {
  PictureNode src(9, device(), Pattern());
  // Draw lowers 30 to 29, not SetRadius, so the tree has to be rendered before the radius is
  // checked.
  for (float r : {30.0f, 0.0f}) {
    GaussianBlurPass pass(1);
    pass.SetRenderContext(context_);
    pass.SetRadius(r);
    if (r == 0) {
      // SetRadius(0) installs the generated shader: the zero radius is reached by hand.
      GaussianBlurPass plain(2);
      plain.SetRenderContext(context_);
      plain.SetTexelOffsets(1.0f / N, 0);
      plain.BindInput(&src, 0);
      std::vector<uint8_t> px = RenderTree(&plain, 0);  // radius 0 from construction
      ASSERT_EQ(plain.GetCoefficients().size(), 1u);
      EXPECT_FLOAT_EQ(plain.GetCoefficients()[0], 1.0f);
      // A single weight of 1 at the centre copies the input, give or take one step of rounding.
      EXPECT_LE(MaxDifference(px, Pattern()), 1);
      plain.ClearInputs();
      continue;
    }
    pass.BindInput(&src, 0);
    RenderTree(&pass, 0);
    EXPECT_EQ(pass.GetRadius(), 29.0f);
    EXPECT_EQ(pass.GetCoefficients().size(), 30u);
    pass.ClearInputs();
  }
}

TEST_F(BlurTest, TheGroupMatchesAGaussianComputedInCpp) {
  std::vector<uint8_t> in = Pattern();
  PictureNode src(9, device(), in);
  GaussianBlurGroup group(1);
  group.SetRenderContext(context_);
  group.BindInput(&src, 0);
  std::vector<uint8_t> px = RenderTree(&group, 0);
  std::vector<double> k = CoefficientKernel(19);
  // Vertical first, as in the group: Pass rounds to 8 bits each time, so swapping the two could
  // shift results slightly.
  std::vector<uint8_t> want = Pass(Pass(in, 0, 1, k), 1, 0, k);
  EXPECT_LE(MaxDifference(px, want), 3);
  EXPECT_GT(MaxDifference(px, in), 20);  // it did blur
  group.ClearInputs();
}

TEST_F(BlurTest, TheGeneratedLinearSamplingShaderMatchesTheSigmaOneKernel) {
  std::vector<uint8_t> in = Pattern();
  PictureNode src(9, device(), in);
  GaussianBlurPass pass(1);
  pass.SetRenderContext(context_);
  pass.SetRadius(0.4f);
  // The offset is horizontal only, so a single Pass with dx = 1 is the reference.
  pass.SetTexelOffsets(1.0f / N, 0);
  pass.BindInput(&src, 0);
  std::vector<uint8_t> px = RenderTree(&pass, 0);
  std::vector<uint8_t> want = Pass(in, 1, 0, SigmaOneKernel());
  EXPECT_LE(MaxDifference(px, want), 3);
  pass.ClearInputs();
}

TEST_F(BlurTest, TheBackgroundBlurGrowsOverItsDuration) {
  std::vector<uint8_t> in = Pattern();
  PictureNode src(9, device(), in);
  BlurImageGroup group(1);
  group.SetRenderContext(context_);
  group.SetTimeRange(0, 1000000);
  group.BindInput(&src, 0);
  struct Case {
    int64_t pts;
    float progress;
    int radius;
  } cases[] = {{0, 0.09f, 1}, {500000, 0.59f, 11}, {1000000, 1.0f, 20}, {1000001, 0, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> px = RenderTree(&group, c.pts);
    EXPECT_NEAR(group.GetProgress(), c.progress, 1e-6) << c.pts;
    EXPECT_EQ(group.GetRadius(), c.radius) << c.pts;
    std::vector<uint8_t> want = in;
    if (c.radius > 0) {
      // Radius 1 at pts 0 still uses the coefficient shader, so this kernel fits there too and not
      // the sigma-1 one.
      std::vector<double> k = CoefficientKernel(c.radius);
      want = Pass(Pass(in, 0, 1, k), 1, 0, k);
    }
    EXPECT_LE(MaxDifference(px, want), 3) << c.pts;
  }
  group.ClearInputs();
}

}  // namespace
