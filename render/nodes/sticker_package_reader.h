// Animated sticker packages: numbered PNG frame pictures and a "config.json" with the sticker's
// identity, geometry, an optional text overlay, its frames with their times and the time
// segments that fit the animation to a clip.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct StickerTimeSegment {
  int64_t begin = 0;
  int64_t end = 0;
  bool shrink = false;
  int64_t minimum = 0;
  int64_t maximum = 0;
};

struct StickerPackageInfo {
  int32_t pid = 0;
  int32_t fid = 0;
  int64_t duration = 0;  // microseconds
  int32_t type = 0;
  float x = 0, y = 0, w = 0, h = 0;
  float a = 0;
  float fx = 0, fy = 0, fw = 0, fh = 0;
  std::string frame_prefix;
  float c = 0;
  std::string text;
  std::string text_font;
  float text_angle = 0;
  float text_left = 0, text_top = 0, text_width = 0, text_height = 0;
  float text_red = -1.0f, text_green = -1.0f, text_blue = -1.0f;
  int64_t text_begin = 0, text_end = 0;
  float stroke_red = -1.0f, stroke_green = -1.0f, stroke_blue = -1.0f;
  float stroke_width = 0;
  int32_t p_extend = 0;
  int32_t extend_section = 0;
  std::vector<int32_t> frame_pictures;
  std::vector<int64_t> frame_times;
  std::vector<std::string> picture_paths;
  std::vector<StickerTimeSegment> time_segments;
  int32_t load_clock = 0;
};

// Null when "config.json" cannot be opened, is not a JSON object, lacks "frameArry" or
// "timeArry" as arrays, or names frame pictures outside the folder.
std::unique_ptr<StickerPackageInfo> ReadAnimatedStickerPackage(const char* folder);
// The same over text already read.
std::unique_ptr<StickerPackageInfo> ParseAnimatedStickerPackage(const char* folder, const char* text, size_t size);
