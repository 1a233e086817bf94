/*
 * Converts three packed pixel layouts with plain loops and keeps no state between calls. The two
 * functions with ARGB output share one argument check and return 0 or -2; the I420 one returns
 * nothing and leaves its outputs untouched on bad arguments. Strides are in bytes and are not
 * checked, so the caller must pass values that fit its buffers.
 */
#include "decoder/convert/tarzo_color_space.h"

#include <string.h>

#include "decoder/convert/pixel_convert_log.h"

namespace {

constexpr const char* kTag = "tarzo_color_space";

bool BadArgs(const void* src, const void* dst, int32_t width, int32_t height) {
  if (src && dst && width >= 1 && height >= 1) return false;
  PIXEL_CONVERT_LOG(kZelLogError, kTag, "src(%p):dst(%p):width(%d):height(%d)", src, dst, width, height);
  return true;
}

inline void SwizzleRow(const uint8_t* s, uint8_t* d, int64_t pixels) {
  int64_t i = 0;
  // Eight pixels a step, the rest one by one.
  for (; i + 8 <= pixels; i += 8) {
    for (int k = 0; k < 8; ++k) {
      const uint8_t* p = s + (i + k) * 8;
      uint8_t* q = d + (i + k) * 4;
      // The first byte of each 16-bit channel is kept, and the first and third channels trade
      // places: kept bytes 10, 20, 30, 40 are stored as 30, 20, 10, 40.
      q[0] = p[4];
      q[1] = p[2];
      q[2] = p[0];
      q[3] = p[6];
    }
  }
  for (; i < pixels; ++i) {
    const uint8_t* p = s + i * 8;
    uint8_t* q = d + i * 4;
    q[0] = p[4];
    q[1] = p[2];
    q[2] = p[0];
    q[3] = p[6];
  }
}

}  // namespace

int Rgba64ToArgb(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                 int32_t height, bool flip) {
  if (BadArgs(src, dst, width, height)) return -2;
  // Rows without padding form one continuous run, handled in a single call; a flip needs the rows
  // one at a time.
  if (!flip && src_stride == 8 * width && dst_stride == 4 * width) {
    SwizzleRow(src, dst, static_cast<int64_t>(width) * height);
    return 0;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<int64_t>(flip ? height - 1 - y : y) * src_stride;
    SwizzleRow(s, dst + static_cast<int64_t>(y) * dst_stride, width);
  }
  return 0;
}

int PaletteToArgb(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride) {
  if (BadArgs(src, dst, width, height)) return -2;
  // The palette follows the index rows directly: with stride 100 and height 50 it starts at byte
  // 5000, and index 3 is read from 5012.
  const uint8_t* palette = src + static_cast<int64_t>(src_stride) * height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<int64_t>(y) * src_stride;
    uint8_t* d = dst + static_cast<int64_t>(y) * width * 4;
    for (int32_t x = 0; x < width; ++x) memcpy(d + x * 4, palette + s[x] * 4, 4);
  }
  return 0;
}

void PackedYuvxToI420(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, const uint8_t* src, int32_t src_stride,
                      int32_t width, int32_t height) {
  if (!dst_y || !dst_u || !dst_v || !src || width < 1 || height < 1) return;
  const int32_t half = width / 2;
  // Two luma rows share one chroma row, so rows go in pairs; an odd last row is not written.
  for (int32_t pair = 0; pair < height / 2; ++pair) {
    const uint8_t* r0 = src + static_cast<int64_t>(2 * pair) * src_stride;
    const uint8_t* r1 = r0 + src_stride;
    uint8_t* y0 = dst_y + static_cast<int64_t>(2 * pair) * width;
    uint8_t* y1 = y0 + width;
    uint8_t* u = dst_u + static_cast<int64_t>(pair) * half;
    uint8_t* v = dst_v + static_cast<int64_t>(pair) * half;
    for (int32_t x = 0; x < width; ++x) {
      y0[x] = r0[x * 4];
      y1[x] = r1[x * 4];
    }
    for (int32_t x = 0; x < half; ++x) {
      // Chroma comes from the first pixel of each 2 x 2 block, without averaging: x = 1 reads
      // bytes 9 and 10 of the upper row.
      u[x] = r0[x * 8 + 1];
      v[x] = r0[x * 8 + 2];
    }
  }
}
