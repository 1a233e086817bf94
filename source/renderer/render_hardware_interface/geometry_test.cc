/*
 * Checks the geometry types against values that can be worked out by hand. Matrices are tested
 * both by their raw column-major elements and by the points they move, so a wrong element order or
 * multiplication order shows up. Each test builds its own values, so the tests share no state and
 * need no order.
 */
#include "source/renderer/render_hardware_interface/geometry.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

// The margin absorbs float rounding: the cosine of the float nearest pi/2 is about -4e-8, not 0.
void ExpectNear(const Vec3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-6f);
  EXPECT_NEAR(v.y, y, 1e-6f);
  EXPECT_NEAR(v.z, z, 1e-6f);
}

TEST(GeometryTest, OrthoTranslateScale) {
  Mat4 o = Mat4::Ortho(-1, 1, -1, 1, -1, 1);
  EXPECT_EQ(o[0], 1);
  EXPECT_EQ(o[5], 1);
  EXPECT_EQ(o[10], -1);
  EXPECT_EQ(o[15], 1);
  EXPECT_EQ(o[12], 0);
  EXPECT_EQ(o[13], 0);
  EXPECT_EQ(o[14], 0);
  // Maps a 640 by 480 area to -1..1: x is scaled by 2/640 and shifted by -1, so 640 gives 1 and 0
  // gives -1.
  Mat4 w = Mat4::Ortho(0, 640, 0, 480, -1, 1);
  ExpectNear(w.TransformVec4(640, 480, 0, 1), 1, 1, 0);
  ExpectNear(w.TransformVec4(0, 0, 0, 1), -1, -1, 0);

  Mat4 t;
  t.Translate(1, 2, 3);
  EXPECT_EQ(t[12], 1);
  EXPECT_EQ(t[13], 2);
  EXPECT_EQ(t[14], 3);
  ExpectNear(t.TransformVec4(0, 0, 0, 1), 1, 2, 3);

  Mat4 st;
  // Each call multiplies on the right, so the later translation reaches the point first: 0 moves
  // to 1, then doubles to 2.
  st.Scale(2, 2, 1);
  st.Translate(1, 0, 0);
  ExpectNear(st.TransformVec4(0, 0, 0, 1), 2, 0, 0);

  Mat4 rows;
  rows.SetFromValues(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_EQ(rows[1], 5);  // row 1, column 0
  EXPECT_EQ(rows[4], 2);  // row 0, column 1
}

TEST(GeometryTest, Rotations) {
  Mat4 r;
  r.Rotate(Vec3(0, 0, 2), static_cast<float>(M_PI / 2));
  ExpectNear(r.TransformVec4(1, 0, 0, 1), 0, 1, 0);
  Mat4 tiny = Mat4::RotationMatrix(Vec3(0, 0, 1e-7f), static_cast<float>(M_PI / 2));
  // Not normalised: the axis stays tiny, so the rotation is nearly none about z.
  EXPECT_NEAR(tiny[1], 1e-7f, 1e-9f);
  Quaternion q;
  q.SetAxisAngle(Vec3(0, 0, 5), static_cast<float>(M_PI / 2));
  ExpectNear(Mat4::RotationMatrix(q).TransformVec4(1, 0, 0, 1), 0, 1, 0);
  Mat4 rq;
  rq.RotateQuaternion(q);
  ExpectNear(rq.TransformVec4(0, 1, 0, 1), -1, 0, 0);
}

TEST(GeometryTest, InverseAndIdentity) {
  Mat4 m;
  m.Translate(3, -2, 1);
  m.Rotate(Vec3(1, 1, 0), 0.7f);
  m.Scale(2, 3, 4);
  Mat4 p = m * m.Inverse();
  // Elements 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], (i % 5 == 0) ? 1 : 0, 1e-5f) << i;
  Mat4 singular;
  singular[0] = singular[1] = singular[2] = singular[3] = 0;  // a zero column
  Mat4 inv = singular.Inverse();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], singular[i]);
  EXPECT_TRUE(Mat4::GetIdentity().IsIdentity());
  Mat4 negative_zero;
  // -0.0f equals 0.0f in a float comparison, so IsIdentity has to tell the two apart by their
  // bits.
  negative_zero[4] = -0.0f;
  EXPECT_FALSE(negative_zero.IsIdentity());
  Mat4 a = m;
  a.Multiply(a);  // the output may be an operand
  Mat4 b = m * m;
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(a[i], b[i]);
  Mat4 half;
  m.MultiplyScalar(0.5f, &half);
  EXPECT_FLOAT_EQ(half[0], m[0] * 0.5f);
}

TEST(GeometryTest, ValueTypes) {
  // 1e-8 lies within kGeometryEpsilon, about 1.2e-7; 1e-6 lies outside it.
  EXPECT_TRUE(Rect(0, 0, 1, 1) == Rect(1e-8f, 0, 1, 1));
  EXPECT_FALSE(Rect(0, 0, 1, 1) == Rect(1e-6f, 0, 1, 1));
  Rect r(1, 2, 3, 4);
  EXPECT_EQ(r.GetMaxX(), 4);
  EXPECT_EQ(r.GetMaxY(), 6);
  EXPECT_TRUE(Size(3, 4) == Size(3.0f, 4.0f));
  Vec3 zero;
  // A zero vector has no direction and must come back unchanged, not as NaN from a division by
  // zero.
  zero.Normalize();
  EXPECT_TRUE(zero.IsZero());
  Vec3 v(0, 3, 4);
  v.Normalize();
  ExpectNear(v, 0, 0.6f, 0.8f);
  EXPECT_TRUE(Vec3(1, 1, 1).IsOne());
  EXPECT_TRUE(Quaternion().IsIdentity());
}

TEST(GeometryTest, TransformIsTranslationRotationScale) {
  Transform t;
  EXPECT_TRUE(t.GetMatrix().IsIdentity());
  t.SetScale(Vec3(2, 2, 2));
  const Mat4& s = t.GetMatrix();
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[5], 2);
  EXPECT_EQ(s[10], 2);
  EXPECT_EQ(s[12], 0);
  t.SetPosition(Vec3(1, 0, 0));
  // x = 1 is doubled to 2, then moved to 3; moving first would give 4.
  ExpectNear(t.GetMatrix().TransformVec4(1, 0, 0, 1), 3, 0, 0);
  t.SetRotation(Vec3(0, 0, 1), static_cast<float>(M_PI / 2));
  // Scaled first, then rotated, then moved.
  ExpectNear(t.GetMatrix().TransformVec4(1, 0, 0, 1), 1, 2, 0);
  Transform rot_only;
  rot_only.SetRotation(Vec3(0, 0, 1), static_cast<float>(M_PI));
  ExpectNear(rot_only.GetMatrix().TransformVec4(1, 0, 0, 1), -1, 0, 0);
}

}  // namespace
