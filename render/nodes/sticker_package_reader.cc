/*
 * Turns the JSON text of a sticker's config into a StickerPackageInfo. The two readers differ just
 * in the source of the text, a file or memory; each gives up on a parse error and otherwise hands
 * the parsed tree to Build. There, scalar fields are lenient and fall back to zero or to the
 * struct's default, while a missing frame or segment array, or a picture name that leaves the
 * folder, discards the whole result. The caller owns what is returned, and no state is kept
 * between calls.
 */
#include "render/nodes/sticker_package_reader.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>

#include <rapidjson/document.h>
#include <rapidjson/filereadstream.h>

#include "render/core/render_log.h"
#include "render/nodes/package_path.h"

namespace {

// Deep nesting must not exhaust the stack: the iterative parser keeps its own.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// Null for a non-object as well as for an absent key, so array elements of unknown kind can be
// passed in directly. FindMember requires an object.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(key);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// Each member is checked for its kind before it is read; a missing or mistyped number reads as 0.
int32_t IntOf(const rapidjson::Value& object, const char* key) {
  const rapidjson::Value* v = Member(object, key);
  return v && v->IsInt() ? v->GetInt() : 0;
}

// Accepts integers too, so 2 reads as 2.0. IntOf is stricter: 2.0 is stored as a double, fails
// IsInt and reads as 0.
float FloatOf(const rapidjson::Value& object, const char* key) {
  const rapidjson::Value* v = Member(object, key);
  return v && v->IsNumber() ? static_cast<float>(v->GetDouble()) : 0.0f;
}

// Seconds to microseconds: the float product truncated toward zero, saturated to int64.
int64_t Micros(float seconds, float scale) {
  const float us = seconds * scale;
  // NaN is the one value unequal to itself. It and values beyond the int64 range, about 9.22e18,
  // are handled before the cast, which is undefined for them.
  if (!(us == us)) return 0;
  if (us >= 9.2e18f) return INT64_MAX;
  if (us <= -9.2e18f) return INT64_MIN;
  return static_cast<int64_t>(us);
}

// Unlike FloatOf, leaves the target alone when the key is missing or mistyped, so defaults such as
// -1 for the text and stroke colours survive.
void OptionalFloat(const rapidjson::Value& object, const char* key, float* out) {
  const rapidjson::Value* v = Member(object, key);
  if (v && v->IsNumber()) *out = static_cast<float>(v->GetDouble());
}

void OptionalString(const rapidjson::Value& object, const char* key, std::string* out) {
  const rapidjson::Value* v = Member(object, key);
  if (v && v->IsString()) out->assign(v->GetString(), v->GetStringLength());
}

std::unique_ptr<StickerPackageInfo> Build(const std::string& folder, const rapidjson::Document& d) {
  if (!d.IsObject()) return nullptr;
  std::unique_ptr<StickerPackageInfo> info(new StickerPackageInfo());
  info->pid = IntOf(d, "pid");
  info->fid = IntOf(d, "fid");
  info->duration = Micros(FloatOf(d, "du"), 1000000.0f);
  info->type = IntOf(d, "type");
  info->x = FloatOf(d, "x");
  info->y = FloatOf(d, "y");
  info->w = FloatOf(d, "w");
  info->h = FloatOf(d, "h");
  info->a = FloatOf(d, "a");
  info->fx = FloatOf(d, "fx");
  info->fy = FloatOf(d, "fy");
  info->fw = FloatOf(d, "fw");
  info->fh = FloatOf(d, "fh");
  const rapidjson::Value* n = Member(d, "n");
  // A missing prefix is tolerated: picture 7 is then looked for as "7.png".
  if (n && n->IsString()) {
    info->frame_prefix.assign(n->GetString(), n->GetStringLength());
  } else {
    RENDER_LOG("sticker_package", kZelLogWarn, "sticker %s has no frame name prefix", folder.c_str());
  }
  info->c = FloatOf(d, "c");
  info->p_extend = IntOf(d, "pExtend");
  info->extend_section = IntOf(d, "extendSection");

  OptionalFloat(d, "tLeft", &info->text_left);
  OptionalFloat(d, "tTop", &info->text_top);
  OptionalFloat(d, "tWidth", &info->text_width);
  OptionalFloat(d, "tHeight", &info->text_height);
  const rapidjson::Value* v = Member(d, "tBegin");
  if (v && v->IsNumber()) info->text_begin = Micros(static_cast<float>(v->GetDouble()), 1000000.0f);
  v = Member(d, "tEnd");
  if (v && v->IsNumber()) info->text_end = Micros(static_cast<float>(v->GetDouble()), 1000000.0f);
  OptionalString(d, "pText", &info->text);
  OptionalString(d, "tFont", &info->text_font);
  OptionalFloat(d, "tAngle", &info->text_angle);
  OptionalFloat(d, "tR", &info->text_red);
  OptionalFloat(d, "tG", &info->text_green);
  OptionalFloat(d, "tB", &info->text_blue);
  OptionalFloat(d, "strokeR", &info->stroke_red);
  OptionalFloat(d, "strokeG", &info->stroke_green);
  OptionalFloat(d, "strokeB", &info->stroke_blue);
  OptionalFloat(d, "strokeWidth", &info->stroke_width);

  const rapidjson::Value* frames = Member(d, "frameArry");
  if (!frames || !frames->IsArray()) return nullptr;
  // Each element adds one entry to both lists, so times and pictures pair up by index. An element
  // that is not an object adds a time of 0 and picture 0.
  for (const auto& f : frames->GetArray()) {
    // A frame's time is its seconds x 1000 x 1000 in float.
    info->frame_times.push_back(Micros(FloatOf(f, "time") * 1000.0f, 1000.0f));
    info->frame_pictures.push_back(IntOf(f, "pic"));
  }
  const rapidjson::Value* segments = Member(d, "timeArry");
  if (!segments || !segments->IsArray()) return nullptr;
  for (const auto& s : segments->GetArray()) {
    StickerTimeSegment seg;
    seg.begin = Micros(FloatOf(s, "beginTime") * 1000.0f, 1000.0f);
    seg.end = Micros(FloatOf(s, "endTime") * 1000.0f, 1000.0f);
    // The flag is a number in the JSON: 1 sets it, while a literal true is not a number and reads
    // as false.
    seg.shrink = FloatOf(s, "shrink") != 0.0f;
    seg.minimum = Micros(FloatOf(s, "minTime") * 1000.0f, 1000.0f);
    seg.maximum = Micros(FloatOf(s, "maxTime") * 1000.0f, 1000.0f);
    info->time_segments.push_back(seg);
  }

  // Sorts a copy, because frame_pictures must keep its playing order. Frames using pictures 3, 1,
  // 3 yield two paths, for 1 and then 3.
  std::vector<int32_t> pictures = info->frame_pictures;
  std::sort(pictures.begin(), pictures.end());
  pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
  for (int32_t p : pictures) {
    const std::string name = info->frame_prefix + std::to_string(p) + ".png";
    if (!IsPackageRelativePath(name)) {
      RENDER_LOG("sticker_package", kZelLogError, "sticker frame \"%s\" leaves the folder %s", name.c_str(),
                 folder.c_str());
      return nullptr;
    }
    info->picture_paths.push_back(folder + "/" + name);
  }
  // Without a positive "du" the last segment in file order sets the length: ends of 1 s and 3 s
  // give 3000000.
  if (info->duration < 1 && !info->time_segments.empty()) info->duration = info->time_segments.back().end;
  info->load_clock = static_cast<int32_t>(clock());
  return info;
}

}  // namespace

std::unique_ptr<StickerPackageInfo> ReadAnimatedStickerPackage(const char* folder) {
  const std::string dir = folder ? folder : "";
  FILE* f = fopen((dir + "/config.json").c_str(), "rb");
  if (!f) return nullptr;
  std::unique_ptr<char[]> buffer(new char[65536]);
  rapidjson::FileReadStream stream(f, buffer.get(), 65536);
  rapidjson::Document d;
  d.ParseStream<kParseFlags>(stream);
  // The stream refills its buffer from the file while parsing, so the file is closed after that.
  // The document holds its own copies of the strings and needs neither afterwards.
  fclose(f);
  if (d.HasParseError()) return nullptr;
  return Build(dir, d);
}

std::unique_ptr<StickerPackageInfo> ParseAnimatedStickerPackage(const char* folder, const char* text, size_t size) {
  rapidjson::Document d;
  // The length is passed, so the text needs no terminating zero. Empty text counts as a parse
  // error.
  d.Parse<kParseFlags>(text, size);
  if (d.HasParseError()) return nullptr;
  return Build(folder ? folder : "", d);
}
