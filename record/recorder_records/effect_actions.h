// The recorder's per-source video effects as scene items: each keeps its setting, a set flag
// (an unset item stands for the absence of the effect) and the Action id of its node once bound.
// The record source's video settings keep one of each and replace it only when the new one
// differs by the equality of its setting.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/effect_records/scene_item.h"
#include "record/effect_records/shader_package_info.h"

// The four floats within 1e-4 each.
bool NearlyEqualSetting(float a, float b);

// size as float times scale, truncated to an unsigned int.
uint32_t ScaleToInt(uint32_t size, float scale);

struct BeautySetting {
  int32_t level = 0;
  bool operator==(const BeautySetting& o) const { return level == o.level; }
};

struct FilterSetting {
  std::string path;
  bool operator==(const FilterSetting& o) const { return path == o.path; }
};

struct AnimationFilterSetting {
  std::string path;
  std::string params;  // JSON array text; empty when Java gave none
  bool operator==(const AnimationFilterSetting& o) const { return path == o.path && params == o.params; }
};

struct TextureHookSetting {
  std::function<void()> on_pre_texture;
  std::function<int32_t(int32_t texture, int32_t width, int32_t height)> on_post_texture;
  std::function<void()> on_destroy_texture;
  bool Empty() const { return !on_pre_texture && !on_post_texture && !on_destroy_texture; }
  // Hooks cannot be compared: only two empty settings are equal.
  bool operator==(const TextureHookSetting& o) const { return Empty() && o.Empty(); }
};

struct MirrorSetting {
  int32_t vertical = 0;  // 0 mirrors left-right, 1 top-bottom
  bool operator==(const MirrorSetting& o) const { return vertical == o.vertical; }
};

struct PureColorBorderSetting {
  float border_width = 0;
  int32_t color = 0;  // ARGB
  float outer_width = 0;
  int32_t reference_width = 0;
  int32_t reference_height = 0;
  bool operator==(const PureColorBorderSetting& o) const;
};

struct LayoutInfo {
  float width_fraction = 0;
  float height_fraction = 0;
  float center_x = 0;
  float center_y = 0;
  int32_t order = 0;  // orders the sources on the canvas
  int32_t mode = 2;   // fill mode
  int32_t canvas_width = 0;
  int32_t canvas_height = 0;
  bool operator==(const LayoutInfo& o) const;
  bool operator!=(const LayoutInfo& o) const { return !(*this == o); }
};

namespace LayoutRect {
uint32_t GetScaledWidth(const LayoutInfo& layout);
uint32_t GetScaledHeight(const LayoutInfo& layout);
}  // namespace LayoutRect

// One effect item: its setting, the set flag and (from SceneItem) its Action id.
template <class Setting>
class EffectAction : public SceneItem {
 public:
  Setting setting;
  bool set = false;

  int32_t action_id() const { return action_id_; }

  // Both unset, or both set with equal settings.
  bool SameAs(const EffectAction& o) const { return set == o.set && (!set || setting == o.setting); }
  // Not set, Action id 0, setting cleared.
  void Reset() {
    set = false;
    action_id_ = 0;
    setting = Setting();
  }
};

class BeautyAction : public EffectAction<BeautySetting> {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  static int64_t ClassTypeId();
};

// Reads a shader package folder; false when it cannot. Tests install theirs; without one the
// render nodes' reader reads "config.json" of the folder.
using ShaderPackageReader = bool (*)(const std::string& folder, ShaderPackageInfo* out);
void SetShaderPackageReader(ShaderPackageReader reader);

// A package read once per folder and kept while the folder stays the same.
struct ShaderPackageCache {
  std::string loaded_path;
  std::shared_ptr<ShaderPackageInfo> package;
  // Reads again when the path changed or the last read failed.
  std::shared_ptr<ShaderPackageInfo> Load(const std::string& path);
};

class FilterAction : public EffectAction<FilterSetting> {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  std::shared_ptr<ShaderPackageInfo> LoadPackage() { return cache.Load(setting.path); }
  static int64_t ClassTypeId();

  ShaderPackageCache cache;
};

class AnimationFilterAction : public EffectAction<AnimationFilterSetting> {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  std::shared_ptr<ShaderPackageInfo> LoadPackage() { return cache.Load(setting.path); }
  static int64_t ClassTypeId();

  ShaderPackageCache cache;
};

class TextureHookAction : public EffectAction<TextureHookSetting> {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  static int64_t ClassTypeId();
};

class MirrorAction : public EffectAction<MirrorSetting> {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  static int64_t ClassTypeId();
  // Java kind 1: set, left-right; 2: set, top-bottom; anything else: unset.
  static MirrorAction FromJavaKind(int32_t kind);
};

class PureColorBorderAction : public EffectAction<PureColorBorderSetting> {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  static int64_t ClassTypeId();
};

// The output canvas's background: a colour, a bitmap copy, or neither (a cleared background).
struct BackgroundSetting {
  int32_t fill_mode = 2;  // Java 0 -> 1, 1 -> 0, anything else -> 2
  uint32_t color = 0;     // ARGB
  bool color_set = false;
  std::shared_ptr<const std::vector<uint8_t>> pixels;  // height x stride bytes; empty without bitmap
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  bool IsSet() const { return color_set || (pixels && !pixels->empty()); }
  // The same bitmap copy, not equal bytes: a new bitmap from Java always replaces the old one.
  bool operator==(const BackgroundSetting& o) const {
    return fill_mode == o.fill_mode && color_set == o.color_set && (!color_set || color == o.color) &&
           pixels == o.pixels && width == o.width && height == o.height && stride == o.stride;
  }
};

class BackgroundAction : public EffectAction<BackgroundSetting> {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  static int64_t ClassTypeId();
};

// Always set.
class LayoutAction : public SceneItem {
 public:
  LayoutInfo layout;

  SceneItem* IsKindOf(int64_t type_id) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
  static int64_t ClassTypeId();
  // Java fill mode 0 -> 1, 1 -> 0, anything else -> 2.
  static int32_t ModeFromJava(int32_t java_mode);
};
