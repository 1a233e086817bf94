// How a record source is treated: the audio settings (volume, denoise, voice effect, fades, echo
// far end) and the video settings (layout, mirrors, border, display, per-source effects), each
// with a change mask that carries a change to the next layout update.
// Natives write them on Java threads while the recorder reads them on its own, so every field
// is read and written under the object's lock (or is atomic) and getters return copies.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>

#include "base/thread/mutex.h"
#include "record/effect_records/action_info.h"
#include "record/effect_records/scene_item.h"
#include "record/recorder_records/effect_actions.h"
#include "record/source/source_input.h"

class ANativeWindowHolder;

class SourceSettings {
 public:
  SourceSettings() = default;
  SourceSettings(const SourceSettings&) = delete;
  SourceSettings& operator=(const SourceSettings&) = delete;
  // The kind test of the settings side (the video settings are also a scene item).
  virtual void* SettingsKindOf(int64_t class_id);
  virtual ~SourceSettings();
  static int64_t TypeId();

  int64_t GetSourceId() const { return source_id_.load(); }
  void SetSourceId(int64_t id) { source_id_.store(id); }
  bool IsFixedTempo() const { return fixed_tempo_.load(); }
  void SetFixedTempo(bool on) { fixed_tempo_.store(on); }
  bool NeedRender() const { return need_render_.load(); }
  void SetNeedRender(bool on) { need_render_.store(on); }
  bool NeedOutput() const { return need_output_.load(); }
  void SetNeedOutput(bool on) { need_output_.store(on); }

 private:
  std::atomic<int64_t> source_id_{0};
  std::atomic<bool> fixed_tempo_{false};
  std::atomic<bool> need_render_{false};
  std::atomic<bool> need_output_{false};
};

class SourceOptionBlock {
 public:
  virtual ~SourceOptionBlock();
  // Every bit of the mask is set.
  bool IsChanged(uint64_t mask) const { return (mask_.load() & mask) == mask; }
  void SetChanged(uint64_t mask, bool on) {
    if (on) {
      mask_.fetch_or(mask);
    } else {
      mask_.fetch_and(~mask);
    }
  }
  // Runs fn and clears the bits when all of them are set.
  template <class Fn>
  void TakeIfChanged(uint64_t mask, Fn&& fn) {
    if (!IsChanged(mask)) return;
    fn();
    SetChanged(mask, false);
  }
  uint64_t GetChangeMask() const { return mask_.load(); }

 private:
  std::atomic<uint64_t> mask_{0};
};

struct IntFloatPair {
  int32_t id = 0;
  float value = 0;
  bool operator==(const IntFloatPair& o) const { return id == o.id && value == o.value; }
};

struct IntInt64Pair {
  int32_t type = 0;
  int64_t duration = 0;
  bool operator==(const IntInt64Pair& o) const { return type == o.type && duration == o.duration; }
};

// Audio change bits.
constexpr uint64_t kAudioChangeVolume = 1;
constexpr uint64_t kAudioChangeDenoise = 2;
constexpr uint64_t kAudioChangeEffect = 4;
constexpr uint64_t kAudioChangeFadeIn = 8;
constexpr uint64_t kAudioChangeFadeOut = 16;
constexpr uint64_t kAudioChangeEchoFarEnd = 32;

class AudioSourceSettings : public SourceSettings, public SourceOptionBlock {
 public:
  explicit AudioSourceSettings(std::shared_ptr<AudioInput> input) : input_(std::move(input)) {}
  void* SettingsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  std::shared_ptr<AudioInput> GetAudioInput() const { return input_; }
  float GetVolume() const;
  void SetVolume(float volume);
  std::optional<float> GetDenoiseWeight() const;
  void SetDenoiseWeight(std::optional<float> weight);
  std::optional<IntFloatPair> GetEffect() const;
  void SetEffect(std::optional<IntFloatPair> effect);
  std::optional<IntInt64Pair> GetFadeIn() const;
  void SetFadeIn(std::optional<IntInt64Pair> fade);
  std::optional<IntInt64Pair> GetFadeOut() const;
  void SetFadeOut(std::optional<IntInt64Pair> fade);
  std::optional<int64_t> GetEchoFarEnd() const;
  void SetEchoFarEnd(std::optional<int64_t> source_id);

 private:
  template <class T>
  void Store(T* field, const T& value, uint64_t bit);

  const std::shared_ptr<AudioInput> input_;
  mutable Mutex mutex_;
  float volume_ PXNE_GUARDED_BY(mutex_) = 1.0f;
  std::optional<float> denoise_ PXNE_GUARDED_BY(mutex_);
  std::optional<IntFloatPair> effect_ PXNE_GUARDED_BY(mutex_);
  std::optional<IntInt64Pair> fade_in_ PXNE_GUARDED_BY(mutex_);
  std::optional<IntInt64Pair> fade_out_ PXNE_GUARDED_BY(mutex_);
  std::optional<int64_t> echo_far_end_ PXNE_GUARDED_BY(mutex_);
};

// Video change bits.
constexpr uint64_t kVideoChangeBeauty = 1;
constexpr uint64_t kVideoChangeFilter = 2;
constexpr uint64_t kVideoChangeAnimationFilter = 4;
constexpr uint64_t kVideoChangeTextureHook = 8;
constexpr uint64_t kVideoChangeLayout = 16;
constexpr uint64_t kVideoChangePreviewMirror = 32;

// The parameters of a source's frame node (tag 2, the loadable frame node). The render side
// reads a tag-2 record as a stream's, so the source id goes into the stream's track: that is the
// id its frames arrive under.
struct SourceFrameNodeInfo : StreamActionInfo {
  SourceFrameNodeInfo() : StreamActionInfo(2) {}
  int32_t frame_rate = 25;
  int32_t reserved = 0;
  // Centre, scale and axes of the placement the frame node reads.
  float transform[12] = {0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  bool first_flag = true;
  int32_t count = 1;
  bool second_flag = true;
  std::shared_ptr<void> extra;
};

class VideoSourceSettings : public SourceSettings, public SceneItem, public SourceOptionBlock {
 public:
  explicit VideoSourceSettings(std::shared_ptr<VideoInput> input);
  ~VideoSourceSettings() override;
  void* SettingsKindOf(int64_t class_id) override;
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t TypeId();

  // The settings behind a video item: the item itself, or the innermost item of a chain of
  // forwarding items; empty for any other item.
  static std::shared_ptr<VideoSourceSettings> FromItem(const std::shared_ptr<SceneItem>& item);

  std::shared_ptr<VideoInput> GetVideoInput() const { return input_; }

  // The settings own a holder until the video layout model takes it (its display node owns it
  // then); one replaced before that is released here.
  void SetDisplay(ANativeWindowHolder* holder);
  ANativeWindowHolder* GetDisplay() const;
  ANativeWindowHolder* TakeDisplay();
  void SetPreviewScaleType(int32_t type);
  int32_t GetPreviewScaleType() const;
  void SetOutputMirror(const MirrorAction& mirror);
  MirrorAction GetOutputMirror() const;
  void SetPureColorBorder(const PureColorBorderAction& border);
  PureColorBorderAction GetPureColorBorder() const;
  void SetLayout(const LayoutAction& layout);
  LayoutAction GetLayout() const;

  void SetBeauty(const BeautyAction& beauty);
  BeautyAction GetBeauty() const;
  void SetFilter(const FilterAction& filter);
  FilterAction GetFilter() const;
  void SetAnimationFilter(const AnimationFilterAction& filter);
  AnimationFilterAction GetAnimationFilter() const;
  void SetTextureCallback(const TextureHookAction& hooks);
  TextureHookAction GetTextureCallback() const;
  void SetPreviewMirror(const MirrorAction& mirror);
  MirrorAction GetPreviewMirror() const;
  std::set<int32_t> GetRemovedActionIds() const;

  // Scene-item side, on the recorder's thread.
  std::shared_ptr<SceneChangeList> UpdateAction(SceneNode* node, int32_t width, int32_t height) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;

 private:
  template <class Action>
  void ReplaceEffect(Action* stored, const Action& next, uint64_t bit) PXNE_REQUIRES(mutex_);
  void AlignBorder() PXNE_REQUIRES(mutex_);
  std::shared_ptr<ActionInfo> BuildLocked(const std::shared_ptr<ActionInfo>& current, SceneChangeList* changes)
      PXNE_REQUIRES(mutex_);

  const std::shared_ptr<VideoInput> input_;
  mutable Mutex mutex_;
  std::set<int32_t> removed_ids_ PXNE_GUARDED_BY(mutex_);
  ANativeWindowHolder* display_ PXNE_GUARDED_BY(mutex_) = nullptr;
  bool display_taken_ PXNE_GUARDED_BY(mutex_) = false;
  int32_t preview_scale_type_ PXNE_GUARDED_BY(mutex_) = 2;
  LayoutAction layout_ PXNE_GUARDED_BY(mutex_);
  MirrorAction output_mirror_ PXNE_GUARDED_BY(mutex_);
  MirrorAction preview_mirror_ PXNE_GUARDED_BY(mutex_);
  PureColorBorderAction border_ PXNE_GUARDED_BY(mutex_);
  BeautyAction beauty_ PXNE_GUARDED_BY(mutex_);
  FilterAction filter_ PXNE_GUARDED_BY(mutex_);
  AnimationFilterAction animation_filter_ PXNE_GUARDED_BY(mutex_);
  TextureHookAction hooks_ PXNE_GUARDED_BY(mutex_);
};
