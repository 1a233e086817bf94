// Pictures for the record-and-render tests: flat-coloured RGBA frames, a stand-in for the video
// encoder that keeps the frame messages it receives, and checks that a region of an RGBA
// read-back or of an I420 frame shows a colour, with ffmpeg's conversion of that colour as the
// reference for I420.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "encoder/msg/encoder_msg.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/testing/encoder_road.h"
#include "tests/fixtures/base/base_test_util.h"

namespace picture_checks {

struct Rgb {
  uint8_t r, g, b;
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

// Canvas fractions, origin top left.
struct Region {
  float x0, y0, x1, y1;
};

// The mean of a colour over the inside of a region may differ by this much per channel: the
// region's edges, where pictures meet and chroma is shared, are left out.
constexpr double kTolerance = 8.0;
constexpr int kInset = 3;

// Packed RGBA, one colour per row.
inline std::string RgbaRows(const std::vector<Rgb>& rows, int width) {
  std::string out;
  for (const Rgb& c : rows)
    for (int x = 0; x < width; ++x) out += std::string{char(c.r), char(c.g), char(c.b), char(255)};
  return out;
}

// A tightly packed RGBA frame (pixel format ABGR: bytes R, G, B, A).
inline VideoFrame* RgbaFrame(const std::string& rgba, int w, int h, int64_t pts) {
  const int32_t lines[4] = {w * 4, 0, 0, 0};
  auto* frame = new VideoFrame(w, h, lines, kPixelFormatABGR, pts);
  memcpy(frame->Data(), rgba.data(), std::min<size_t>(rgba.size(), frame->DataSize()));
  return frame;
}

struct Yuv {
  double y = 0, u = 0, v = 0;
};

// ffmpeg's BT.601 video-range conversion of one colour.
inline Yuv FfmpegYuv(const Rgb& c) {
  static std::mutex mutex;
  static std::map<Rgb, Yuv> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(c);
  if (it != cache.end()) return it->second;
  base_test::TempDir dir;
  const std::string in = dir.File("c.rgba");
  base_test::WriteBytes(in, RgbaRows({c, c}, 2));
  int status = 0;
  std::string out = base_test::Run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt rgba -s 2x2 -i '" + in +
                                       "' -sws_flags area+accurate_rnd -f rawvideo -pix_fmt yuv420p -",
                                   &status);
  Yuv yuv;
  if (status == 0 && out.size() == 6) {
    yuv.y = static_cast<uint8_t>(out[0]);
    yuv.u = static_cast<uint8_t>(out[4]);
    yuv.v = static_cast<uint8_t>(out[5]);
  } else {
    ADD_FAILURE() << "ffmpeg could not convert the colour";
  }
  cache[c] = yuv;
  return yuv;
}

inline void Bounds(const Region& r, int w, int h, int sub, int* x0, int* y0, int* x1, int* y1) {
  *x0 = static_cast<int>(r.x0 * w) / sub + kInset / sub;
  *y0 = static_cast<int>(r.y0 * h) / sub + kInset / sub;
  *x1 = static_cast<int>(r.x1 * w) / sub - kInset / sub;
  *y1 = static_cast<int>(r.y1 * h) / sub - kInset / sub;
}

inline double PlaneMean(const uint8_t* plane, int line, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) sum += plane[static_cast<size_t>(y) * line + x];
  return n ? sum / n : -1;
}

// The mean Y, U and V of an I420 frame over the inside of a region.
inline Yuv I420Mean(const VideoFrame& f, const Region& r) {
  const uint8_t* y_plane = const_cast<VideoFrame&>(f).Data();
  const uint8_t* u_plane = y_plane + f.mPlaneSize[0];
  const uint8_t* v_plane = u_plane + f.mPlaneSize[1];
  int x0, y0, x1, y1;
  Yuv m;
  Bounds(r, f.mWidth, f.mHeight, 1, &x0, &y0, &x1, &y1);
  m.y = PlaneMean(y_plane, f.mLineSize[0], x0, y0, x1, y1);
  Bounds(r, f.mWidth, f.mHeight, 2, &x0, &y0, &x1, &y1);
  m.u = PlaneMean(u_plane, f.mLineSize[1], x0, y0, x1, y1);
  m.v = PlaneMean(v_plane, f.mLineSize[2], x0, y0, x1, y1);
  return m;
}

inline bool I420Near(const VideoFrame& f, const Region& r, const Rgb& want) {
  const Yuv got = I420Mean(f, r);
  const Yuv ref = FfmpegYuv(want);
  return std::fabs(got.y - ref.y) <= kTolerance && std::fabs(got.u - ref.u) <= kTolerance &&
         std::fabs(got.v - ref.v) <= kTolerance;
}

inline std::string Describe(const VideoFrame& f, const Region& r) {
  const Yuv m = I420Mean(f, r);
  char text[96];
  snprintf(text, sizeof(text), "region shows Y %.1f U %.1f V %.1f", m.y, m.u, m.v);
  return text;
}

// Whether the inside of a region of a top-first RGBA picture shows the colour.
inline bool RgbaNear(const std::vector<uint8_t>& px, int w, int h, const Region& r, const Rgb& want) {
  int x0, y0, x1, y1;
  Bounds(r, w, h, 1, &x0, &y0, &x1, &y1);
  double sum[3] = {0, 0, 0};
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x, ++n) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
  }
  if (n == 0) return false;
  const double want_c[3] = {double(want.r), double(want.g), double(want.b)};
  for (int c = 0; c < 3; ++c)
    if (std::fabs(sum[c] / n - want_c[c]) > kTolerance) return false;
  return true;
}

inline std::string DescribeRgba(const std::vector<uint8_t>& px, int w, int h, const Region& r) {
  int x0, y0, x1, y1;
  Bounds(r, w, h, 1, &x0, &y0, &x1, &y1);
  double sum[3] = {0, 0, 0};
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x, ++n) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
  }
  char text[96];
  snprintf(text, sizeof(text), "region shows R %.1f G %.1f B %.1f", n ? sum[0] / n : -1, n ? sum[1] / n : -1,
           n ? sum[2] / n : -1);
  return text;
}

using rendertest::EncoderFrames;

}  // namespace picture_checks
