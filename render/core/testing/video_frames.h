// Test frames that are real pictures: testsrc2 frames made by the ffmpeg CLI in a raw pixel
// format, laid into VideoFrames with padded rows, ffmpeg's own conversion of the same frame
// to RGBA, and a comparison of RGBA pictures.
#pragma once

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/frame/frame_data_def.h"
#include "tests/fixtures/base/base_test_util.h"

namespace rendertest {

struct Format {
  int32_t code;
  const char* ffmpeg;
};

// Every format the loader draws, with FFmpeg's name for the same memory layout. 13 and 15 are
// other codes for the layouts of 9 and 11; 16 and 18 both name I444. The range comes from the
// frame, not the code: all are drawn at video range here.
inline std::vector<Format> DrawnFormats() {
  return {{kPixelFormatI420, "yuv420p"},     {kPixelFormatNV12, "nv12"},      {kPixelFormatNV21, "nv21"},
          {kPixelFormatRGB24, "rgb24"},      {kPixelFormatARGB, "bgra"},      {kPixelFormatABGR, "rgba"},
          {kPixelFormatI420Full, "yuv420p"}, {kPixelFormatNV21Alt, "nv21"},   {kPixelFormatI444Full, "yuv444p"},
          {kPixelFormatI422, "yuv422p"},     {kPixelFormatI444, "yuv444p"}};
}

// One testsrc2 frame in an FFmpeg pixel format, tightly packed, after an optional filter
// chain. testsrc2 makes even sizes only: an odd one is cut from the next even size.
inline std::string Testsrc(int w, int h, const char* pix_fmt, const std::string& filters = std::string()) {
  int status = 0;
  std::string out = base_test::Run(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w + (w & 1)) + "x" +
          std::to_string(h + (h & 1)) + ":rate=1 -frames:v 1 -vf format=rgba,crop=" + std::to_string(w) + ":" +
          std::to_string(h) + ":0:0" + (filters.empty() ? "" : "," + filters) + " -f rawvideo -pix_fmt " + pix_fmt +
          " -",
      &status);
  return status == 0 ? out : std::string();
}

// ffmpeg's own conversion to RGBA of a packed frame (BT.601, video range for YUV), after an
// optional filter chain.
inline std::string FfmpegRgba(const std::string& packed, int w, int h, const char* pix_fmt,
                              const std::string& filters = std::string()) {
  base_test::TempDir dir;
  std::string in = dir.File("frame.raw");
  if (!base_test::WriteBytes(in, packed)) return std::string();
  int status = 0;
  std::string out = base_test::Run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt " + std::string(pix_fmt) + " -s " +
                                       std::to_string(w) + "x" + std::to_string(h) + " -i '" + in +
                                       "' -sws_flags bilinear+accurate_rnd+full_chroma_int " +
                                       (filters.empty() ? "" : "-vf " + filters + " ") + "-f rawvideo -pix_fmt rgba -",
                                   &status);
  return status == 0 ? out : std::string();
}

// Rows (bytes, count) of each packed plane of a format at width w, height h.
inline std::vector<std::pair<int, int>> PackedPlanes(int32_t code, int w, int h) {
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (code) {
    case kPixelFormatI420:
    case kPixelFormatI420Full:
      return {{w, h}, {cw, ch}, {cw, ch}};
    case kPixelFormatI422:
      return {{w, h}, {cw, h}, {cw, h}};
    case kPixelFormatI444:
    case kPixelFormatI444Full:
      return {{w, h}, {w, h}, {w, h}};
    case kPixelFormatNV12:
    case kPixelFormatNV21:
    case kPixelFormatNV21Alt:
      return {{w, h}, {cw * 2, ch}};
    case kPixelFormatRGB24:
      return {{w * 3, h}};
    default:
      return {{w * 4, h}};
  }
}

// A frame whose rows are pad_pixels wider than the picture, padding filled with 0xEE so a
// stray read of it shows.
inline VideoFrame* MakeFrame(int32_t code, int w, int h, int pad_pixels, const std::string& packed, int64_t pts = 1000) {
  auto planes = PackedPlanes(code, w, h);
  int bpp = planes[0].first / w;
  int32_t lines[4] = {0, 0, 0, 0};
  lines[0] = (w + pad_pixels) * bpp;
  const bool half = code == kPixelFormatI420 || code == kPixelFormatI420Full || code == kPixelFormatI422;
  const bool full = code == kPixelFormatI444 || code == kPixelFormatI444Full;
  for (size_t i = 1; i < planes.size(); ++i)
    lines[i] = full ? lines[0] : half ? (lines[0] + 1) / 2 : ((lines[0] + 1) / 2) * 2;
  auto* frame = new VideoFrame(w, h, lines, code, pts);
  memset(frame->Data(), 0xEE, frame->DataSize());
  size_t src = 0, dst = 0;
  for (size_t i = 0; i < planes.size(); ++i) {
    for (int y = 0; y < planes[i].second; ++y) {
      memcpy(frame->Data() + dst + static_cast<size_t>(y) * lines[i], packed.data() + src, planes[i].first);
      src += planes[i].first;
    }
    dst += frame->mPlaneSize[i];
  }
  return frame;
}

struct Stats {
  double mean = 0;
  double share_within = 0;  // of the colour samples within 8 levels
  int median = 255;
  int max = 0;
};

// Colour channels of two RGBA pictures of the same size.
template <class A, class B>
Stats Compare(const A& got, const B& want) {
  Stats s;
  size_t n = 0, within = 0;
  double sum = 0;
  std::vector<int> all;
  for (size_t i = 0; i + 3 < got.size() && i + 3 < want.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      int d = std::abs(int(static_cast<uint8_t>(got[i + c])) - int(static_cast<uint8_t>(want[i + c])));
      sum += d;
      within += d <= 8;
      s.max = std::max(s.max, d);
      all.push_back(d);
      ++n;
    }
  }
  s.mean = n ? sum / n : 255;
  s.share_within = n ? static_cast<double>(within) / n : 0;
  if (!all.empty()) {
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    s.median = all[all.size() / 2];
  }
  return s;
}

// Rows of an RGBA picture in the other order (GL's bottom-first against top-first).
template <class T>
std::vector<uint8_t> FlipRows(const T& px, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    memcpy(&out[static_cast<size_t>(y) * w * 4], &px[static_cast<size_t>(h - 1 - y) * w * 4], static_cast<size_t>(w) * 4);
  return out;
}

}  // namespace rendertest
