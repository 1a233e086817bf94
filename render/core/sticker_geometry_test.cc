/*
 * Checks the sticker geometry against values worked out by hand or computed separately. The matrix
 * tests build their input element by element or from the factory methods and compare either the 16
 * elements or a transformed point. The box tests first isolate the foot of the perpendicular, then
 * check size, rotation and anchors together on one line.
 */
#include "render/core/sticker_geometry.h"

#include <gtest/gtest.h>

#include <math.h>

namespace {

// Values go in storage order, four to a column. The list may hold at most 16; a shorter one leaves
// identity values in the rest.
Mat4f FromValues(std::initializer_list<float> v) {
  Mat4f m;
  int i = 0;
  for (float f : v) m.m[i++] = f;
  return m;
}

void ExpectNear(const Mat4f& a, const float* b, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b[i], tolerance) << "element " << i;
}

TEST(Mat4f, InvertTimesOriginalIsIdentity) {
  const Mat4f m = FromValues({2, 1, 0, 0.5f, 0, 3, 1, 0, 1, 0, 4, 0, 0.5f, -1, 2, 1});
  // Invert works in place, so a copy is inverted and m stays available for the product.
  Mat4f inverse = m;
  inverse.Invert();
  Mat4f product;
  m.Multiply(inverse, &product);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ExpectNear(product, identity, 1e-5f);
}

TEST(Mat4f, SingularMatrixIsLeftUnchanged) {
  Mat4f m = FromValues({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 0, 2, 1});  // column 1 = 2 x column 0
  const Mat4f before = m;
  m.Invert();
  // Tolerance 0, because the elements must stay untouched, not merely come back close.
  ExpectNear(m, before.m, 0);
}

TEST(Mat4f, TransformPointsNeedPairs) {
  const Mat4f t = Mat4f::MakeTranslation(Vec3(1, 2, 3));
  const float in[5] = {1, 1, -1, 0, 9};
  float out[5] = {0, 0, 0, 0, 0};
  // An odd count rejects the whole call, so even the two complete pairs are not written.
  Mat4f::TransformPoints(t, in, 5, out);
  for (float f : out) EXPECT_EQ(f, 0);
  Mat4f::TransformPoints(t, in, 4, out);
  EXPECT_FLOAT_EQ(out[0], 2);
  EXPECT_FLOAT_EQ(out[1], 3);
  EXPECT_FLOAT_EQ(out[2], 0);
  EXPECT_FLOAT_EQ(out[3], 2);
  EXPECT_EQ(out[4], 0);
}

TEST(Mat4f, ProjectivePointIsDividedByW) {
  Mat4f m;
  m.m[3] = 1;  // w = 1 + x
  Vec3 r;
  m.TransformPoint(Vec3(1, 4, 0), &r);
  EXPECT_FLOAT_EQ(r.x, 0.5f);
  EXPECT_FLOAT_EQ(r.y, 2);
  m.TransformPointColumns(Vec3(1, 4, 0), &r);  // reads row by row: m[3] is x's translation
  EXPECT_FLOAT_EQ(r.x, 2);
  EXPECT_FLOAT_EQ(r.y, 4);
}

TEST(Mat4f, RotationXByPiFlipsYAndZ) {
  Vec3 r;
  Mat4f::MakeRotationX(static_cast<float>(M_PI)).TransformPoint(Vec3(1, 2, 3), &r);
  // The sine of pi rounded to float is not exactly 0, so y and z mix very slightly and need a
  // tolerance.
  EXPECT_NEAR(r.x, 1, 1e-6);
  EXPECT_NEAR(r.y, -2, 1e-6);
  EXPECT_NEAR(r.z, -3, 1e-6);
}

TEST(Mat4f, AspectFitMatchesNumpy) {
  // Reference from numpy with the same composition, M scaled 2 in x and translated.
  const Mat4f m = FromValues({2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.25f, 0, 1});
  Mat4f out;
  // Here d is 2, above 1.5, so x stretches by 4/3. The inverse halves x, giving 2/3 in element 0,
  // and the x translation is -0.25 * 4/3 - 1/6 = -0.5.
  m.AspectFitTransform(&out, 1, 1.5f, 0.5f);
  const float expected[16] = {0.666667f, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, -0.5f, 1.25f, 0, 1};
  ExpectNear(out, expected, 1e-5f);
  // The other branch: the target is wider than the sticker space.
  m.AspectFitTransform(&out, 1, 4, 0);
  Vec3 p;
  out.TransformPoint(Vec3(0.5f + 2, 0.25f + 1, 0), &p);  // M applied to (1, 1)
  EXPECT_NEAR(p.x, 1, 1e-5);
  EXPECT_NEAR(p.y, -1, 1e-5);  // y scaled by a / d = 2, turned about x, moved up by 1
}

struct AlignCase {
  const char* name;
  float points[6];
  float base;
  float fx, fy;  // expected foot, read back through anchors 0, 0
};

TEST(AlignBoxToLine, FootOfPerpendicular) {
  // The diagonal has k -1, the horizontal line takes the y0 == y1 branch, and the steep one is
  // upright with k 0.
  const AlignCase cases[] = {
      {"diagonal", {0, 0, 1, 1, 1, 0}, 0, 0.5f, 0.5f},
      {"horizontal", {0, 2, 4, 2, 3, 7}, 0, 3, 2},
      {"steep", {0, 0, 0, 4, 3, 1}, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StickerBoxParams params;
    params.image_width = 100;
    params.image_height = 50;
    const StickerBox box = AlignBoxToLine(params, c.points);
    EXPECT_NEAR(box.centre_x, c.fx, 1e-5);
    EXPECT_NEAR(box.centre_y, c.fy, 1e-5);
  }
}

TEST(AlignBoxToLine, MatchesReferenceAndBaseAngleTurns) {
  // Reference computed in double precision with the same formulas.
  StickerBoxParams params;
  params.image_width = 100;
  params.image_height = 50;
  params.base_angle = 30;
  params.anchor_u = 0.25f;
  params.anchor_v = 0.5f;
  params.scale = 2;
  const float points[6] = {0, 0, 2, 2, 2, 0};
  const StickerBox box = AlignBoxToLine(params, points);
  // The line runs at 45 degrees and the base angle takes off 30, leaving 15 degrees.
  EXPECT_NEAR(box.rotation, 0.2617993877991496, 1e-5);
  EXPECT_NEAR(box.width, 2.8284271247461903, 1e-5);
  EXPECT_NEAR(box.height, 1.4142135623730951, 1e-5);
  // From the foot (1, 1), x is 1 + 0.25 * 1 - 0.5 * 1 and y is 1 + 0.25 * 1 + 0.5 * 1.
  EXPECT_NEAR(box.centre_x, 0.75, 1e-5);
  EXPECT_NEAR(box.centre_y, 1.75, 1e-5);

  params.base_angle = 0;
  const float zero = AlignBoxToLine(params, points).rotation;
  params.base_angle = 180;
  // The rotation is not wrapped into a range, so it drops by a full pi, from pi/4 to -3pi/4.
  EXPECT_NEAR(AlignBoxToLine(params, points).rotation, zero - static_cast<float>(M_PI), 1e-5);
}

}  // namespace
