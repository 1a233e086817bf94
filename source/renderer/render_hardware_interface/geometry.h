// Small value types of the render library: vectors, sizes, rectangles, a column-major 4x4
// matrix, a rotation quaternion and a transform that caches its matrix.
#pragma once

#include <stdint.h>

constexpr float kGeometryEpsilon = 1.1920929e-7f;  // 2^-23
constexpr float kDegenerateLength = 2e-37f;

inline bool NearlyEqual(float a, float b) {
  float d = a - b;
  return (d < 0 ? -d : d) < kGeometryEpsilon;
}

struct Vec2 {
  float x = 0, y = 0;
  Vec2() = default;
  Vec2(float x_, float y_) : x(x_), y(y_) {}
  bool operator==(const Vec2& o) const { return NearlyEqual(x, o.x) && NearlyEqual(y, o.y); }
  bool operator!=(const Vec2& o) const { return !(*this == o); }
};

struct Size {
  float width = 0, height = 0;
  Size() = default;
  Size(int w, int h) : width(static_cast<float>(w)), height(static_cast<float>(h)) {}
  Size(float w, float h) : width(w), height(h) {}
  bool operator==(const Size& o) const { return NearlyEqual(width, o.width) && NearlyEqual(height, o.height); }
  bool operator!=(const Size& o) const { return !(*this == o); }
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  Vec3() = default;
  Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  bool IsZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
  bool IsOne() const { return x == 1.0f && y == 1.0f && z == 1.0f; }
  float LengthSquared() const { return x * x + y * y + z * z; }
  void Normalize();
};

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  Vec4() = default;
  Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

struct Rect {
  Vec2 origin;
  Size size;
  Rect() = default;
  Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
  Rect(const Vec2& o, const Size& s) : origin(o), size(s) {}
  void Set(float x, float y, float w, float h) {
    origin = Vec2(x, y);
    size = Size(w, h);
  }
  float GetMaxX() const { return origin.x + size.width; }
  float GetMaxY() const { return origin.y + size.height; }
  bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }
  bool operator!=(const Rect& o) const { return !(*this == o); }
};

struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;
  Quaternion() = default;
  Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  bool IsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 1.0f; }
  void SetAxisAngle(const Vec3& axis, float angle);
};

struct Mat4 {
  float m[16];  // column-major: row r, column c at c * 4 + r

  Mat4() { SetIdentity(); }
  // A copy of the identity that is built once and shared.
  static Mat4 GetIdentity();

  void SetIdentity();
  bool IsIdentity() const;
  // Values row by row, first row first.
  void SetFromValues(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13,
                     float m20, float m21, float m22, float m23, float m30, float m31, float m32, float m33);

  static Mat4 Ortho(float left, float right, float bottom, float top, float near_plane, float far_plane);
  static Mat4 TranslationMatrix(const Vec3& v);
  static Mat4 ScaleMatrix(const Vec3& v);
  static Mat4 RotationMatrix(const Quaternion& q);
  static Mat4 RotationMatrix(const Vec3& axis, float angle);
  static Mat4 Product(const Mat4& a, const Mat4& b);

  // this = this x other.
  void Multiply(const Mat4& other);
  void Translate(float x, float y, float z);
  void Translate(const Vec3& v) { Translate(v.x, v.y, v.z); }
  void Scale(float x, float y, float z);
  void Scale(const Vec3& v) { Scale(v.x, v.y, v.z); }
  void Rotate(const Vec3& axis, float angle);
  void RotateQuaternion(const Quaternion& q);
  void MultiplyScalar(float factor, Mat4* out) const;
  Vec3 TransformVec4(float x, float y, float z, float w) const;
  // The matrix itself when it is singular.
  Mat4 Inverse() const;

  float& operator[](int i) { return m[i]; }
  float operator[](int i) const { return m[i]; }
};

Mat4 operator*(const Mat4& a, const Mat4& b);

// The adjugate of a column-major 4x4 matrix a into inv (16 floats); returns the determinant.
// Callers divide by it under their own test for a singular matrix.
float Adjugate4x4(const float* a, float* inv);

class Transform {
 public:
  void SetPosition(const Vec3& p) {
    position_ = p;
    dirty_ = true;
  }
  void SetScale(const Vec3& s) {
    scale_ = s;
    dirty_ = true;
  }
  void SetRotation(const Vec3& axis, float angle) {
    rotation_.SetAxisAngle(axis, angle);
    dirty_ = true;
  }
  const Vec3& GetPosition() const { return position_; }
  const Vec3& GetScale() const { return scale_; }
  const Quaternion& GetRotation() const { return rotation_; }
  // Translation x rotation x scale, rebuilt when something changed.
  const Mat4& GetMatrix();

 private:
  Vec3 position_{0, 0, 0};
  Quaternion rotation_;
  Vec3 scale_{1, 1, 1};
  Mat4 matrix_;
  bool dirty_ = false;
};
