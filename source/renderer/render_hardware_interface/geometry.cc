/*
 * Builds and combines the 4x4 float matrices and the quaternions behind the renderer's transforms.
 * A matrix is 16 floats in column-major order, with row r and column c at m[c * 4 + r], and points
 * are column vectors, so a translation sits in m[12] to m[14]. The in-place methods go through
 * Product and multiply on the right: the step added last acts on a point first. Transform builds
 * on these and recomputes its cached matrix only when its dirty flag is set.
 */
#include "source/renderer/render_hardware_interface/geometry.h"

#include <math.h>
#include <string.h>

// Scales to length 1 in place: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A vector shorter
// than kDegenerateLength is left unchanged, so unit length is not guaranteed afterwards.
void Vec3::Normalize() {
  float sq = LengthSquared();
  if (sq == 1.0f) return;
  float len = sqrtf(sq);
  if (len < kDegenerateLength) return;
  x /= len;
  y /= len;
  z /= len;
}

// The angle is in radians, and the quaternion stores its half. A quarter turn about z gives
// roughly (0, 0, 0.707, 0.707). The axis is normalised in a copy, so the caller's vector stays as
// it is.
void Quaternion::SetAxisAngle(const Vec3& axis, float angle) {
  float h = angle * 0.5f;
  Vec3 a = axis;
  a.Normalize();
  float s = sinf(h);
  x = a.x * s;
  y = a.y * s;
  z = a.z * s;
  w = cosf(h);
}

namespace {
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Mat4 Mat4::GetIdentity() {
  static const Mat4 identity;
  return identity;
}

void Mat4::SetIdentity() { memcpy(m, kIdentity, sizeof(m)); }

// Compares bytes, not values: an entry of -0.0 makes this false although it equals 0. Rounding
// errors do so too.
bool Mat4::IsIdentity() const { return memcmp(m, kIdentity, sizeof(m)) == 0; }

// Takes the values row by row, as a matrix is written on paper, and stores them by column: m03,
// the end of the first row, lands in m[12].
void Mat4::SetFromValues(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                         float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33) {
  const float rows[16] = {m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[c * 4 + r] = rows[r * 4 + c];
}

// Maps the box to -1..1 on each axis, with z = -near_plane going to -1 and z = -far_plane to 1.
// For left 0 and right 100, m[0] is 0.02 and m[12] is -1, so x = 0 gives -1 and x = 100 gives 1.
// Opposite planes must differ, or the divisions are by zero.
Mat4 Mat4::Ortho(float left, float right, float bottom, float top, float near_plane, float far_plane) {
  Mat4 o;
  memset(o.m, 0, sizeof(o.m));
  o.m[0] = 2.0f / (right - left);
  o.m[5] = 2.0f / (top - bottom);
  o.m[10] = 2.0f / (near_plane - far_plane);
  o.m[12] = (left + right) / (left - right);
  o.m[13] = (bottom + top) / (bottom - top);
  o.m[14] = (near_plane + far_plane) / (near_plane - far_plane);
  o.m[15] = 1.0f;
  return o;
}

Mat4 Mat4::TranslationMatrix(const Vec3& v) {
  // Relies on a default-made Mat4 being the identity, as only the last column is written here.
  Mat4 t;
  t.m[12] = v.x;
  t.m[13] = v.y;
  t.m[14] = v.z;
  return t;
}

Mat4 Mat4::ScaleMatrix(const Vec3& v) {
  Mat4 s;
  s.m[0] = v.x;
  s.m[5] = v.y;
  s.m[10] = v.z;
  return s;
}

// Expects a unit quaternion, as it does not normalise. For the quarter turn about z, m[1] is 1 and
// m[4] is -1, which takes the x axis to the y axis.
Mat4 Mat4::RotationMatrix(const Quaternion& q) {
  float x = q.x, y = q.y, z = q.z, w = q.w;
  Mat4 r;
  r.m[0] = 1 - 2 * y * y - 2 * z * z;
  r.m[1] = 2 * (x * y + w * z);
  r.m[2] = 2 * (x * z - w * y);
  r.m[3] = 0;
  r.m[4] = 2 * (x * y - w * z);
  r.m[5] = 1 - 2 * x * x - 2 * z * z;
  r.m[6] = 2 * (y * z + w * x);
  r.m[7] = 0;
  r.m[8] = 2 * (x * z + w * y);
  r.m[9] = 2 * (y * z - w * x);
  r.m[10] = 1 - 2 * x * x - 2 * y * y;
  r.m[11] = 0;
  r.m[12] = 0;
  r.m[13] = 0;
  r.m[14] = 0;
  r.m[15] = 1;
  return r;
}

// Turns the same way as the quaternion version, but normalises the axis itself, so (0, 0, 2) and
// (0, 0, 1) give the same matrix.
Mat4 Mat4::RotationMatrix(const Vec3& axis, float angle) {
  float x = axis.x, y = axis.y, z = axis.z;
  float sq = x * x + y * y + z * z;
  if (sq != 1.0f) {
    float len = sqrtf(sq);
    if (len > 1e-6f) {
      x /= len;
      y /= len;
      z /= len;
    }
  }
  float c = cosf(angle), s = sinf(angle), t = 1 - c;
  Mat4 r;
  r.m[0] = c + x * x * t;
  r.m[1] = x * y * t + z * s;
  r.m[2] = x * z * t - y * s;
  r.m[3] = 0;
  r.m[4] = x * y * t - z * s;
  r.m[5] = c + y * y * t;
  r.m[6] = y * z * t + x * s;
  r.m[7] = 0;
  r.m[8] = x * z * t + y * s;
  r.m[9] = y * z * t - x * s;
  r.m[10] = c + z * z * t;
  r.m[11] = 0;
  r.m[12] = 0;
  r.m[13] = 0;
  r.m[14] = 0;
  r.m[15] = 1;
  return r;
}

Mat4 Mat4::Product(const Mat4& a, const Mat4& b) {
  // The result is built apart from the inputs, so a or b may be the matrix that is then assigned
  // to, as Multiply does.
  Mat4 out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + r] * b.m[c * 4 + k];
      out.m[c * 4 + r] = sum;
    }
  return out;
}

Mat4 operator*(const Mat4& a, const Mat4& b) { return Mat4::Product(a, b); }

void Mat4::Multiply(const Mat4& other) { *this = Product(*this, other); }
// On an identity matrix, Translate(10, 0, 0) followed by Scale(2, 2, 2) takes x = 1 to 12: scaled
// first, then moved. The other order of calls gives 22.
void Mat4::Translate(float x, float y, float z) { Multiply(TranslationMatrix(Vec3(x, y, z))); }
void Mat4::Scale(float x, float y, float z) { Multiply(ScaleMatrix(Vec3(x, y, z))); }
void Mat4::Rotate(const Vec3& axis, float angle) { Multiply(RotationMatrix(axis, angle)); }
void Mat4::RotateQuaternion(const Quaternion& q) { Multiply(RotationMatrix(q)); }

// Scales all 16 entries, the bottom row included. out may be this matrix, since each entry depends
// only on itself.
void Mat4::MultiplyScalar(float factor, Mat4* out) const {
  if (!out) return;
  for (int i = 0; i < 16; ++i) out->m[i] = m[i] * factor;
}

// With w = 1 the translation applies, so this suits points; with w = 0 it drops out, as directions
// need. The resulting w is not computed, so there is no perspective divide.
Vec3 Mat4::TransformVec4(float x, float y, float z, float w) const {
  return Vec3(m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
              m[2] * x + m[6] * y + m[10] * z + m[14] * w);
}

// Writes the transposed cofactors to inv and returns the determinant; dividing the one by the
// other gives the inverse. inv must not overlap a, because the inputs are read until the end.
float Adjugate4x4(const float* a, float* inv) {
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    // Expands along a[0] to a[3], reusing four cofactors already computed.
    return a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
}

Mat4 Mat4::Inverse() const {
  float inv[16];
  float det = Adjugate4x4(m, inv);
  // A matrix with a determinant this close to zero has no usable inverse. The caller gets an
  // unchanged copy, with nothing to signal it.
  if (fabsf(det) <= kDegenerateLength) return *this;
  float f = 1.0f / det;
  Mat4 out;
  for (int i = 0; i < 16; ++i) out.m[i] = inv[i] * f;
  return out;
}

// Computes translation * rotation * scale, so a point is scaled, then rotated, then moved. The
// branches leave out factors that change nothing, which saves products without altering the order.
// The returned reference is to the cached member, whose value changes with a later rebuild.
const Mat4& Transform::GetMatrix() {
  if (!dirty_) return matrix_;
  Mat4 result = Mat4::GetIdentity();
  if (!position_.IsZero()) {
    result = Mat4::TranslationMatrix(position_);
    if (!rotation_.IsIdentity()) result.Multiply(Mat4::RotationMatrix(rotation_));
    if (!scale_.IsOne()) result.Multiply(Mat4::ScaleMatrix(scale_));
  } else if (rotation_.IsIdentity()) {
    if (!scale_.IsOne()) result = Mat4::ScaleMatrix(scale_);
  } else {
    result = Mat4::RotationMatrix(rotation_);
    if (!scale_.IsOne()) result.Multiply(Mat4::ScaleMatrix(scale_));
  }
  matrix_ = result;
  dirty_ = false;
  return matrix_;
}
