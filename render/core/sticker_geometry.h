// The float geometry of sticker placement for the recorder: a 4x4 matrix with the operations
// sticker fitting needs, and the box of a sticker laid along the line between tracked points.
// No state, no GL.
#pragma once

#include "source/renderer/render_hardware_interface/geometry.h"

// Column-major (row r, column c at 4c + r; translation in 12, 13, 14), except
// TransformPointColumns, which reads the matrix row by row.
struct Mat4f {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Mat4f MakeScale(const Vec3& s);
  static Mat4f MakeRotationX(float angle);
  static Mat4f MakeTranslation(const Vec3& t);
  // out = this x other; out may be either operand.
  void Multiply(const Mat4f& other, Mat4f* out) const;
  void TransformPoint(const Vec3& p, Vec3* out) const;
  void TransformPointColumns(const Vec3& p, Vec3* out) const;
  // Left unchanged when the determinant is exactly 0.
  void Invert();
  // Pairs (x, y) through TransformPoint at z 0; an odd count transforms nothing.
  static void TransformPoints(const Mat4f& matrix, const float* in, int count, float* out);
  // Fits the sticker space of this matrix into a target of aspect a; b is the extent.
  void AspectFitTransform(Mat4f* out, float x, float a, float b) const;
};

struct StickerBoxParams {
  float image_width = 0;
  float image_height = 0;
  float base_angle = 0;  // degrees
  float anchor_u = 0;
  float anchor_v = 0;
  float scale = 1;
};

struct StickerBox {
  float centre_x = 0;
  float centre_y = 0;
  float width = 0;
  float height = 0;
  float rotation = 0;  // radians
};

// points: x0, y0, x1, y1, x2, y2.
StickerBox AlignBoxToLine(const StickerBoxParams& params, const float* points);
