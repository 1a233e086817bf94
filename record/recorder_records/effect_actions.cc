/*
 * Turns effect settings into the tagged records that render nodes draw from. A BuildActionInfo
 * usually reuses the record of the last build when its tag and class still fit, fills in the size
 * and the settings, and adds it to the change list under the action's id if a list is given. Since
 * a reused record keeps its old values, a builder must write or clear the fields that depend on
 * the setting. Filter and animation actions also need a shader package, and ShaderPackageCache
 * keeps the last one read.
 */
#include "record/recorder_records/effect_actions.h"

#include <math.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "framework/core/class_id.h"
#include "record/effect_records/action_info.h"
#include "record/effect_records/scene_item.h"
#include "render/core/scene_description.h"
#include "render/nodes/effect_config.h"
#include "record/recorder_records/shader_package_fields.h"

PXNE_DEFINE_SCENE_ITEM_KIND(BeautyAction)
PXNE_DEFINE_SCENE_ITEM_KIND(FilterAction)
PXNE_DEFINE_SCENE_ITEM_KIND(AnimationFilterAction)
PXNE_DEFINE_SCENE_ITEM_KIND(TextureHookAction)
PXNE_DEFINE_SCENE_ITEM_KIND(MirrorAction)
PXNE_DEFINE_SCENE_ITEM_KIND(PureColorBorderAction)
PXNE_DEFINE_SCENE_ITEM_KIND(LayoutAction)
PXNE_DEFINE_SCENE_ITEM_KIND(BackgroundAction)

namespace {

// Atomic, so the reader can be replaced while another thread loads a package.
std::atomic<ShaderPackageReader> g_package_reader{nullptr};

// The current record when it is of the class's type, else a new one.
template <class Info>
std::shared_ptr<Info> Reuse(const std::shared_ptr<ActionInfo>& current, int32_t tag) {
  // The tag alone does not prove the class, so the cast checks it too; if either differs, a new
  // record is made.
  if (current && current->tag == tag) {
    if (auto same = std::dynamic_pointer_cast<Info>(current)) return same;
  }
  return std::make_shared<Info>();
}

}  // namespace

// Absorbs float noise when settings are compared: 0.5 and 0.50005 count as equal. NaN equals
// nothing, not even itself, so a setting that holds it compares as changed.
bool NearlyEqualSetting(float a, float b) { return fabsf(a - b) <= 1e-4f; }

uint32_t ScaleToInt(uint32_t size, float scale) {
  const float scaled = static_cast<float>(size) * scale;
  // A negative or non-finite product has no unsigned value; 0 keeps the cast defined.
  if (!(scaled > 0)) return 0;
  // As a float this limit is 4294967296, one past the largest uint32_t, and casting such a value
  // would be undefined. Below it the fraction is cut off: 721 scaled by 0.5 is 360.5 and gives
  // 360.
  if (scaled >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(scaled);
}

bool PureColorBorderSetting::operator==(const PureColorBorderSetting& o) const {
  return NearlyEqualSetting(border_width, o.border_width) && NearlyEqualSetting(outer_width, o.outer_width) &&
         color == o.color && reference_width == o.reference_width && reference_height == o.reference_height;
}

bool LayoutInfo::operator==(const LayoutInfo& o) const {
  return NearlyEqualSetting(width_fraction, o.width_fraction) && NearlyEqualSetting(height_fraction, o.height_fraction) &&
         NearlyEqualSetting(center_x, o.center_x) && NearlyEqualSetting(center_y, o.center_y) && order == o.order &&
         mode == o.mode && canvas_width == o.canvas_width && canvas_height == o.canvas_height;
}

uint32_t LayoutRect::GetScaledWidth(const LayoutInfo& layout) {
  return ScaleToInt(static_cast<uint32_t>(layout.canvas_width), layout.width_fraction);
}
uint32_t LayoutRect::GetScaledHeight(const LayoutInfo& layout) {
  return ScaleToInt(static_cast<uint32_t>(layout.canvas_height), layout.height_fraction);
}

// A null reader brings back the built-in ReadShaderPackageFields. A package already cached stays
// in use until its cache is asked for another path.
void SetShaderPackageReader(ShaderPackageReader reader) { g_package_reader.store(reader); }

std::shared_ptr<ShaderPackageInfo> ShaderPackageCache::Load(const std::string& path) {
  // Only a successful read is cached. After a failure package is null, so the next call reads
  // again even for the same path; after a success, later changes to the files at that path go
  // unseen.
  if (package && loaded_path == path) return package;
  // A new record is filled rather than the cached one, so holders of the former package keep it
  // unchanged.
  auto fresh = std::make_shared<ShaderPackageInfo>();
  ShaderPackageReader reader = g_package_reader.load();
  const bool read = reader ? reader(path, fresh.get())
                         : ReadShaderPackageFields(path, &fresh->vertex, &fresh->fragment, fresh->images, &fresh->type);
  package = read ? fresh : nullptr;
  if (package) loaded_path = path;
  return package;
}

std::shared_ptr<ActionInfo> BeautyAction::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                                          int32_t height, SceneChangeList* changes) {
  auto info = Reuse<StrengthInfo>(current, 28);
  info->width = width;
  info->height = height;
  info->strength = setting.level;
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

std::shared_ptr<ActionInfo> FilterAction::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                                          int32_t height, SceneChangeList* changes) {
  auto info = Reuse<FilterShaderInfo>(current, 9);
  info->width = width;
  info->height = height;
  std::shared_ptr<ShaderPackageInfo> package = LoadPackage();
  // Without a package the record goes back without joining the change list. A reused one still
  // holds its former shaders, a new one has just its size.
  if (!package) return info;
  info->fragment_source = package->fragment;
  info->vertex_source = package->vertex;
  info->image_paths.clear();
  // Empty entries are skipped and the rest move up: "a", "", "b" gives two paths, with "b" second.
  for (const std::string& image : package->images) {
    if (!image.empty()) info->image_paths.push_back(image);
  }
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

std::shared_ptr<ActionInfo> AnimationFilterAction::BuildActionInfo(const std::shared_ptr<ActionInfo>&, int32_t,
                                                                   int32_t, SceneChangeList* changes) {
  // A folder that reads as a custom effect wins over any shader package beside it.
  int error = 0;
  // The current record is not reused here, because the class of the result depends on what the
  // folder holds.
  std::shared_ptr<EffectConfig> config = ReadEffectConfig(setting.path, &error);
  std::shared_ptr<ActionInfo> info;
  if (error == 0 && config) {
    auto effect = std::make_shared<CustomEffectInfo>(44);
    effect->config = config;
    effect->params = ParseEffectParams(setting.params);
    info = effect;
  } else {
    std::shared_ptr<ShaderPackageInfo> package = LoadPackage();
    if (package && package->type == 2) {
      auto table = std::make_shared<IntensityTimeInfo>();
      table->table_path = setting.path + "/" + "color.png";
      table->noise_path = setting.path + "/" + "color2.png";
      info = table;
    } else {
      // Package types 1, 3, 4 and 5 become tags 41, 45, 42 and 43. Type 2 was handled above; any
      // other type, or no package, keeps 44.
      int32_t tag = 44;
      if (package) {
        switch (package->type) {
          case 1: tag = 41; break;
          case 3: tag = 45; break;
          case 4: tag = 42; break;
          case 5: tag = 43; break;
          default: break;
        }
      }
      // Tag 44 goes with a CustomEffectInfo here too, though without a config, so code that casts
      // by tag finds the same class on both paths.
      info = tag == 44 ? std::make_shared<CustomEffectInfo>(44) : std::make_shared<ActionInfo>(tag);
    }
  }
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

std::shared_ptr<ActionInfo> TextureHookAction::BuildActionInfo(const std::shared_ptr<ActionInfo>& current,
                                                               int32_t width, int32_t height,
                                                               SceneChangeList* changes) {
  auto info = Reuse<CustomInfo>(current, 12);
  info->width = width;
  info->height = height;
  // Cleared first, since a reused record may still hold a callback that the setting no longer has.
  info->prepare = nullptr;
  if (setting.on_pre_texture) {
    // The callback gets its own copy of the function, so it doesn't point into this action and can
    // outlive it.
    std::function<void()> hook = setting.on_pre_texture;
    info->prepare = [hook](void*) {
      hook();
      return true;
    };
  }
  // The post-texture hook is the node's per-frame callback: its texture is the one shown.
  info->draw = nullptr;
  if (setting.on_post_texture) {
    std::function<int32_t(int32_t, int32_t, int32_t)> hook = setting.on_post_texture;
    info->draw = [hook](uint32_t texture, int32_t width, int32_t height, int64_t) {
      return static_cast<uint32_t>(hook(static_cast<int32_t>(texture), width, height));
    };
  }
  info->release = setting.on_destroy_texture;
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

std::shared_ptr<ActionInfo> MirrorAction::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                                          int32_t height, SceneChangeList* changes) {
  auto info = Reuse<ShaderTransformInfo>(current, 52);
  info->width = width;
  info->height = height;
  info->position[0] = info->position[1] = info->position[2] = 0;
  // A scale of -1 flips an axis: vertical 0 flips x, vertical 1 flips y, and another value flips
  // neither.
  info->scale[0] = setting.vertical == 0 ? -1.0f : 1.0f;
  info->scale[1] = setting.vertical == 1 ? -1.0f : 1.0f;
  info->scale[2] = 1.0f;
  info->rotation = 0;
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

MirrorAction MirrorAction::FromJavaKind(int32_t kind) {
  MirrorAction mirror;
  // Kinds 1 and 2 are mirrors, flipping x and y in turn. For other kinds set is false while
  // vertical is 0, which alone would read as an x flip, so set must be checked first.
  mirror.set = kind == 1 || kind == 2;
  mirror.setting.vertical = kind == 2 ? 1 : 0;
  return mirror;
}

std::shared_ptr<ActionInfo> PureColorBorderAction::BuildActionInfo(const std::shared_ptr<ActionInfo>& current,
                                                                   int32_t width, int32_t, SceneChangeList* changes) {
  auto info = Reuse<PureColorBorderInfo>(current, 60);
  // A whole-number scale: 1080 over a reference of 720 is 1, not 1.5.
  const uint32_t reference = static_cast<uint32_t>(setting.reference_width);
  // A reference of 0 gives scale 0 instead of a division by zero. With width 1440 over 720 the
  // scale is 2, and a border width of 3 becomes 6.
  const float scale = reference == 0 ? 0.0f : static_cast<float>(static_cast<uint32_t>(width) / reference);
  info->width = width;
  // The height comes from the reference height, not from the height passed in: 1280 at scale 2
  // gives 2560.
  info->height = static_cast<int32_t>(ScaleToInt(static_cast<uint32_t>(setting.reference_height), scale));
  info->inner_line = scale * setting.border_width;
  info->border_color = static_cast<uint32_t>(setting.color);
  info->outer_line = scale * setting.outer_width;
  info->rect[0] = 0.5f;
  info->rect[1] = 0.5f;
  info->rect[2] = 1.0f;
  info->rect[3] = 1.0f;
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

std::shared_ptr<ActionInfo> LayoutAction::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                                          int32_t height, SceneChangeList* changes) {
  auto info = Reuse<AlphaImageInfo>(current, 61);
  info->width = width;
  info->height = height;
  // The fractions are passed on as they are; GetScaledWidth and GetScaledHeight are what turn them
  // into pixels of the layout's canvas.
  info->placement.size[0] = layout.width_fraction;
  info->placement.size[1] = layout.height_fraction;
  info->placement.center[0] = layout.center_x;
  info->placement.center[1] = layout.center_y;
  info->placement.scale = 1.0f;
  info->placement.rotation = 0.0f;
  info->placement.alpha = 1.0f;
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

// Swaps 0 and 1, and turns any other value into 2.
int32_t LayoutAction::ModeFromJava(int32_t java_mode) {
  if (java_mode == 0) return 1;
  if (java_mode == 1) return 0;
  return 2;
}

std::shared_ptr<ActionInfo> BackgroundAction::BuildActionInfo(const std::shared_ptr<ActionInfo>& current,
                                                             int32_t width, int32_t height, SceneChangeList* changes) {
  auto info = Reuse<VertexInfo>(current, 4);
  info->width = width;
  info->height = height;
  // Pixels count only when the buffer has data and both sizes are positive; otherwise the colour,
  // if set, is used.
  const bool has_pixels = setting.pixels && !setting.pixels->empty() && setting.width > 0 && setting.height > 0;
  info->enabled = setting.color_set || has_pixels;
  // Opaque black stands when no colour is set. A colour of 0x80336699 gives 51, 102, 153 and keeps
  // alpha 255.
  uint8_t rgba[4] = {0, 0, 0, 255};
  if (setting.color_set) {
    // The colour's own alpha is ignored.
    rgba[0] = static_cast<uint8_t>(setting.color >> 16);
    rgba[1] = static_cast<uint8_t>(setting.color >> 8);
    rgba[2] = static_cast<uint8_t>(setting.color);
  }
  memcpy(info->color, rgba, sizeof(rgba));
  // Pixels win over a colour when both are set. The record shares ownership of the buffer because
  // pixels is a bare pointer into it, so the two must change together.
  if (has_pixels) {
    info->pixel_buffer = setting.pixels;
    info->pixels = setting.pixels->data();
    info->pixel_width = setting.width;
    info->pixel_height = setting.height;
  } else if (setting.color_set) {
    // The tag-4 node draws pictures: the colour goes as one pixel that it stretches over the canvas.
    auto pixels = std::make_shared<const std::vector<uint8_t>>(rgba, rgba + 4);
    info->pixel_buffer = pixels;
    info->pixels = pixels->data();
    info->pixel_width = 1;
    info->pixel_height = 1;
  } else {
    // Clears the picture of an earlier build, or a reused record would go on showing it.
    info->pixel_buffer.reset();
    info->pixels = nullptr;
    info->pixel_width = 0;
    info->pixel_height = 0;
  }
  // The same mapping as in LayoutAction::ModeFromJava: 1 becomes 0, 0 becomes 1, the rest 2.
  info->fit_mode = setting.fill_mode == 1 ? 0 : setting.fill_mode == 0 ? 1 : 2;
  if (changes) changes->AddOption(info, action_id_);
  return info;
}
