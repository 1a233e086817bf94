/*
 * Reads a shader package's config.json as a stream of parser events, without building a document.
 * A key selects where the next fitting value goes, and the handler stores that value straight into
 * the caller's struct, so a parse that fails halfway keeps what came before. Reading from a folder
 * and from memory differ only in the stream they feed to the same handler.
 */
#include "render/nodes/shader_package_reader.h"

#include <stdio.h>
#include <string.h>

#include <rapidjson/filereadstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "render/core/render_log.h"
#include "render/nodes/package_path.h"

namespace {

// Deep nesting must not exhaust the stack: the iterative parser keeps its own.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// Each callback returns true, so only a syntax error ends the parse. Keys are matched at whatever
// depth they appear.
class PackageHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PackageHandler> {
 public:
  // The folder must end in "/", since AddImage joins by plain concatenation; FolderText sees to
  // that.
  PackageHandler(const std::string& folder, ShaderPackageInfo* info) : folder_(folder), info_(info) {}

  bool Key(const char* s, rapidjson::SizeType length, bool) {
    const std::string key(s, length);
    images_pending_ = false;
    if (key == "fragment") string_target_ = &info_->fragment_source;
    else if (key == "vertex") string_target_ = &info_->vertex_source;
    else if (key == "type") int_target_ = &info_->type;
    // Image mode covers the array that follows only.
    else if (key == "images") images_pending_ = true;
    return true;
  }
  bool StartObject() {
    Enter();
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Leave(); }
  bool StartArray() {
    // Read before Enter, which clears the flag. The depth is stored after Enter, so it is the
    // depth inside the array: 2 for an "images" array in the root object.
    bool images = images_pending_;
    Enter();
    if (images) images_depth_ = depth_;
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return Leave(); }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    images_pending_ = false;
    const std::string value(s, length);
    // Strings in arrays or objects nested inside the image array lie deeper and are not taken as
    // images.
    if (images_depth_ >= 0 && depth_ == images_depth_) AddImage(value);
    if (string_target_) {
      *string_target_ = value;
      string_target_ = nullptr;
    }
    return true;
  }
  bool Int(int i) {
    images_pending_ = false;
    if (int_target_) {
      *int_target_ = i;
      int_target_ = nullptr;
    }
    return true;
  }
  // RapidJSON reports integers that are not negative as unsigned, so a plain 3 arrives here.
  // Values above 2147483647 do not fit the target and leave it waiting.
  bool Uint(unsigned u) {
    if (u <= 0x7fffffffu) return Int(static_cast<int>(u));
    return Default();
  }
  // The base handler sends the kinds without a callback of their own here, such as null, booleans,
  // doubles and 64-bit integers.
  bool Default() {
    images_pending_ = false;
    return true;
  }

 private:
  void Enter() {
    images_pending_ = false;
    ++depth_;
  }
  bool Leave() {
    // Compared before the depth drops, so that only the end of the image array itself ends image
    // mode.
    if (depth_ == images_depth_) images_depth_ = -1;
    --depth_;
    return true;
  }
  void AddImage(const std::string& value) {
    // Refused names return before count_ moves, so the accepted ones fill the slots without gaps.
    if (!IsPackageRelativePath(value)) {
      RENDER_LOG("shader_package", kZelLogWarn, "package image \"%s\" leaves the folder, skipped", value.c_str());
      return;
    }
    if (count_ >= 4) {
      RENDER_LOG("shader_package", kZelLogWarn, "package image \"%s\" past the fourth, skipped", value.c_str());
      return;
    }
    info_->image_paths[count_++] = folder_ + value;
  }

  std::string folder_;
  ShaderPackageInfo* info_;
  std::string* string_target_ = nullptr;
  int32_t* int_target_ = nullptr;
  bool images_pending_ = false;
  int depth_ = 0;
  // -1 while no image array is open; inside any array or object depth_ is at least 1, so the two
  // cannot match by accident.
  int images_depth_ = -1;
  int count_ = 0;
};

std::string FolderText(const char* folder) {
  std::string text = folder ? folder : "";
  // The empty test comes first because back() needs a character. A null or empty folder becomes
  // "/".
  if (text.empty() || text.back() != '/') text += "/";
  return text;
}

}  // namespace

bool ReadShaderEffectPackage(const char* folder, ShaderPackageInfo* info) {
  const std::string text = FolderText(folder);
  FILE* f = fopen((text + "config.json").c_str(), "r");
  // Returns before a handler exists, so info is untouched.
  if (!f) return false;
  char buffer[4096];
  rapidjson::FileReadStream stream(f, buffer, sizeof(buffer));
  PackageHandler handler(text, info);
  rapidjson::Reader reader;
  rapidjson::ParseResult ok = reader.Parse<kParseFlags>(stream, handler);
  fclose(f);
  return !ok.IsError();
}

// The size bounds the text, so it needs no terminating zero. The folder serves only to build the
// image paths; no file is opened.
bool ParseShaderEffectPackage(const char* folder, const char* text, size_t size, ShaderPackageInfo* info) {
  rapidjson::MemoryStream stream(text, size);
  PackageHandler handler(FolderText(folder), info);
  rapidjson::Reader reader;
  return !reader.Parse<kParseFlags>(stream, handler).IsError();
}
