/*
 * Formats engine log lines and sends each one either to an installed callback or to both logcat
 * and standard error. The callback sits in an atomic, so it can be swapped while other threads
 * log. The frame helpers rest on one constant table: GetPlaneLineSize looks up a row's byte size,
 * and ComputeFrameTexRegion divides that by the real line size to leave out padding.
 */
#include "render/core/render_log.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "framework/frame/pixel_format.h"

namespace {

std::atomic<RendererLogCallback> g_render_callback{nullptr};

const char kTag[] = "VOXE";

// Levels 2 to 7 index the letters, so 5 gives kLetters[3], 'W'. Levels outside that range are
// clamped to the nearest end, which keeps the index within the string.
char LevelLetter(int level) {
  static const char kLetters[] = "VDIWEF";
  if (level < 2) return 'V';
  if (level > 7) return 'F';
  return kLetters[level - 2];
}

// width holds bytes per pixel of picture width for each plane, so 0.5 stands for a plane with half
// as many bytes per row.
struct PlaneRow {
  int32_t format;
  int32_t planes;
  float width[4];
  float height[4];
};

// Searched in this order.
const PlaneRow kPlaneTable[] = {
    {3, 1, {3, 0, 0, 0}, {1, 0, 0, 0}},          {4, 1, {3, 0, 0, 0}, {1, 0, 0, 0}},
    {9, 3, {1, 0.5f, 0.5f, 0}, {1, 0.5f, 0.5f, 0}}, {10, 3, {1, 0.5f, 0.5f, 0}, {1, 0.5f, 0.5f, 0}},
    {13, 3, {1, 0.5f, 0.5f, 0}, {1, 0.5f, 0.5f, 0}}, {17, 3, {1, 0.5f, 0.5f, 0}, {1, 1, 1, 0}},
    {16, 3, {1, 1, 1, 0}, {1, 1, 1, 0}},          {18, 3, {1, 1, 1, 0}, {1, 1, 1, 0}},
    {5, 1, {4, 0, 0, 0}, {1, 0, 0, 0}},          {6, 1, {4, 0, 0, 0}, {1, 0, 0, 0}},
    {7, 1, {4, 1, 1, 1}, {1, 0, 0, 0}},          {11, 2, {1, 1, 0, 0}, {1, 0.5f, 0, 0}},
    {12, 2, {1, 1, 0, 0}, {1, 0.5f, 0, 0}},      {15, 2, {1, 1, 0, 0}, {1, 0.5f, 0, 0}},
    {24, 2, {1, 0, 0, 0}, {1, 0, 0, 0}},         {22, 1, {4, 0, 0, 0}, {1, 0, 0, 0}},
    {21, 1, {4, 0, 0, 0}, {1, 0, 0, 0}},         {25, 1, {8, 0, 0, 0}, {1, 0, 0, 0}},
};

// Column-major.
const float kBt601[16] = {1, 1, 1, 0, 0, -0.344136f, 1.772f, 0, 1.402f, -0.714136f, 0, 0, 0, 0, 0, 1};
const float kBt709[16] = {1, 1, 1, 0, 0, -0.187324f, 1.8556f, 0, 1.5748f, -0.468124f, 0, 0, 0, 0, 0, 1};

}  // namespace

void log_message(const LogLocation& location, const char* format, ...) {
  if (location.level < kRenderLogThreshold || !format) return;
  // Leaves 1022 characters and the terminator; vsnprintf cuts longer messages.
  char text[1023];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // On a formatting error the buffer's content can't be relied on, so the line goes out with an
  // empty message.
  if (n < 0) text[0] = '\0';
  const char* file = location.file ? location.file : "";
  // Loaded once into a local, so the pointer tested is the pointer called even if another thread
  // replaces it in between. With a callback set, neither logcat nor standard error gets the line.
  if (RendererLogCallback cb = g_render_callback.load()) {
    cb(location.level, kTag, -1, file, location.line, "", text);
    return;
  }
  __android_log_print(location.level, kTag, "[%s:%d] %s", file, location.line, text);

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  int64_t now_us = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  time_t seconds = static_cast<time_t>(now_us / 1000000);
  struct tm local;
  localtime_r(&seconds, &local);
  char stamp[64];
  strftime(stamp, sizeof(stamp), "%F %T", &local);
  // The milliseconds come from the same clock reading as the stamp: 1234567 microseconds give
  // second 1 and 234.
  fprintf(stderr, "%s.%03d: %c/VOXE [%s:%d] %s\n", stamp, static_cast<int>((now_us / 1000) % 1000),
          LevelLetter(location.level), file, location.line, text);
}

void SetRenderLogCallback(RendererLogCallback callback) {
  g_render_callback.store(callback);
  SetRendererLogCallback(callback);
}

std::string FormatString(const char* format, ...) {
  if (!format) return std::string();
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // Covers a formatting error as well as an empty result.
  if (n <= 0) return std::string();
  return std::string(buffer);
}

int32_t GetPlaneLineSize(int32_t pixel_format, int32_t width, int32_t plane) {
  for (const PlaneRow& row : kPlaneTable) {
    if (row.format != pixel_format) continue;
    // Plane 1 of format 24 has a fixed row size whatever the width. This must come before the
    // table lookup, where that plane's factor is 0.
    if (pixel_format == 24 && plane == 1) return 1024;
    if (plane < 0 || plane > 3) return -1;
    // Truncates towards zero: format 17 at width 99 gives 49 for plane 2. A plane that the format
    // lacks gives 0, not -1.
    return static_cast<int32_t>(row.width[plane] * static_cast<float>(width));
  }
  return -1;
}

const float* GetYuvToRgbMatrix(int32_t color_space) { return color_space == 1 ? kBt709 : kBt601; }

// For format 12, 1280 pixels in a line of 1536 bytes give 1280 / 1536, about 0.833, as the width,
// or as the height when rotated by 90 or 270. An unknown format yields -1 from the lookup and so
// keeps the whole texture.
TexRegion ComputeFrameTexRegion(bool external_pixels, int32_t pixel_format, int32_t width, int32_t line_size0,
                                int32_t rotation) {
  TexRegion region;
  if (external_pixels) return region;
  float r = 1.0f;
  // A line size of 0 (or one narrower than the row) would divide by nothing or stretch past it.
  if (pixel_format != kPixelFormatTexture2D) {
    int32_t used = GetPlaneLineSize(pixel_format, width, 0);
    if (used > 0 && line_size0 >= used) r = static_cast<float>(used) / static_cast<float>(line_size0);
  }
  if (rotation == 90 || rotation == 270) {
    region.height = r;
  } else {
    region.width = r;
  }
  return region;
}
