/*
 * Builds the matrix that fits a sticker into a target, and finds the box of one attached to three
 * points. Products return by value, so a result may overwrite its own operand; AspectFitTransform
 * relies on this while it grows its chain in place. AlignBoxToLine uses no matrix and starts from
 * the foot of the perpendicular dropped from point 2.
 */
#include "render/core/sticker_geometry.h"

#include <math.h>
#include <string.h>

namespace {

// Mat4f and Mat4 share one layout; the general matrix does the work both need.
Mat4 ToMat4(const Mat4f& f) {
  Mat4 r;
  memcpy(r.m, f.m, sizeof(r.m));
  return r;
}

Mat4f FromMat4(const Mat4& g) {
  Mat4f r;
  memcpy(r.m, g.m, sizeof(r.m));
  return r;
}

}  // namespace

Mat4f Mat4f::MakeScale(const Vec3& s) { return FromMat4(Mat4::ScaleMatrix(s)); }

Mat4f Mat4f::MakeRotationX(float angle) {
  Mat4f r;
  const float c = cosf(angle), s = sinf(angle);
  r.m[5] = c;
  r.m[6] = s;
  r.m[9] = -s;
  r.m[10] = c;
  return r;
}

Mat4f Mat4f::MakeTranslation(const Vec3& t) { return FromMat4(Mat4::TranslationMatrix(t)); }

void Mat4f::Multiply(const Mat4f& other, Mat4f* out) const {
  *out = FromMat4(Mat4::Product(ToMat4(*this), ToMat4(other)));
}

void Mat4f::TransformPoint(const Vec3& p, Vec3* out) const {
  const float w = m[15] + p.x * m[3] + p.y * m[7] + p.z * m[11];
  *out = Vec3((m[12] + p.x * m[0] + p.y * m[4] + p.z * m[8]) / w, (m[13] + p.x * m[1] + p.y * m[5] + p.z * m[9]) / w,
              (m[14] + p.x * m[2] + p.y * m[6] + p.z * m[10]) / w);
}

void Mat4f::TransformPointColumns(const Vec3& p, Vec3* out) const {
  const float w = m[15] + p.x * m[12] + p.y * m[13] + p.z * m[14];
  *out = Vec3((m[3] + p.x * m[0] + p.y * m[1] + p.z * m[2]) / w, (m[7] + p.x * m[4] + p.y * m[5] + p.z * m[6]) / w,
              (m[11] + p.x * m[8] + p.y * m[9] + p.z * m[10]) / w);
}

void Mat4f::Invert() {
  float inv[16];
  const float det = Adjugate4x4(m, inv);
  if (det == 0.0f) return;
  const float f = 1.0f / det;
  for (int i = 0; i < 16; ++i) m[i] = inv[i] * f;
}

void Mat4f::TransformPoints(const Mat4f& matrix, const float* in, int count, float* out) {
  if (count <= 0 || count % 2 != 0) return;
  for (int i = 0; i < count; i += 2) {
    Vec3 r;
    matrix.TransformPoint(Vec3(in[i], in[i + 1], 0), &r);
    out[i] = r.x;
    out[i + 1] = r.y;
  }
}

void Mat4f::AspectFitTransform(Mat4f* out, float x, float a, float b) const {
  Vec3 q;
  TransformPointColumns(Vec3(x, 1, 0), &q);
  const float d = fabsf(q.x / q.y);
  Vec3 t, s;
  if (d > a) {
    // Shifting by (1 - scale) * b keeps coordinate b in place: d 2, a 1.5 and b 0.5 give scale 4/3
    // and shift -1/6, so 0..1 becomes -1/6..7/6.
    t = Vec3((1 - d / a) * b, 0, 0);
    s = Vec3(d / a, 1, 1);
  } else {
    t = Vec3(0, (1 - a / d) * b, 0);
    s = Vec3(1, a / d, 1);
  }
  Mat4f inverse = *this;
  inverse.Invert();
  // Points meet the factors last to first: inverse, scale, shift, then the half turn and the lift
  // by 1, which together map y to 1 - y.
  Mat4f r = MakeTranslation(Vec3(0, 1, 0));
  r.Multiply(MakeRotationX(static_cast<float>(M_PI)), &r);
  r.Multiply(MakeTranslation(t), &r);
  r.Multiply(MakeScale(s), &r);
  r.Multiply(inverse, out);
}

StickerBox AlignBoxToLine(const StickerBoxParams& params, const float* points) {
  const float x0 = points[0], y0 = points[1], x1 = points[2], y1 = points[3], x2 = points[4], y2 = points[5];
  float fx, fy;
  if (y0 == y1) {
    fx = x2;
    fy = y0;
  } else {
    // Slope of the perpendicular. A level line would divide by zero, hence the branch above; an
    // upright one gives k 0 and the foot (x0, y2).
    const float k = -(x0 - x1) / (y0 - y1);
    fx = (x2 * k * k - k * y2 + x0 + y0 * k) / (k * k + 1);
    fy = (y2 - x2 * k + k * x0 + y0 * k * k) / (k * k + 1);
  }
  const float base = static_cast<float>(static_cast<double>(params.base_angle) / 180.0 * M_PI);
  float angle = acosf((x1 - fx) / hypotf(fx - x1, fy - y1));
  if (y1 > fy) angle = -angle;
  StickerBox box;
  box.rotation = -(angle + base);
  // When the foot lies past x1 as seen from x0, foot to point 1 runs backwards along the line;
  // half a turn undoes that.
  if ((fx - x1) * (x0 - x1) < 0) box.rotation = static_cast<float>(box.rotation + 3.141592653589793);
  box.width = params.scale * hypotf(x0 - x1, y0 - y1) * 0.5f;
  box.height = box.width * params.image_height / params.image_width;
  // The anchors are fractions of a distance: u moves from the foot towards point 1, v away from
  // point 2.
  box.centre_x = fx + params.anchor_u * (x1 - fx) - params.anchor_v * (x2 - fx);
  box.centre_y = fy + params.anchor_u * (y1 - fy) - params.anchor_v * (y2 - fy);
  return box;
}
