/*
 * Holds the audio and video settings of one source and turns the video ones into scene changes. A
 * setter compares the new value with the stored one under the mutex and, where a later step has to
 * act, raises a bit in the change mask; a replaced effect also leaves its action id in
 * removed_ids_. UpdateAction consumes both: it refreshes the frame node's parameters, removes
 * children with queued ids, then attaches the effects whose bits are up and clears those bits.
 * FromItem goes the other way, from a scene item to its settings.
 */
#include "record/source/source_settings.h"

#include "framework/core/class_id.h"
#include "render/core/scene_description.h"
#include "source/renderer/platform/android/native_window_holder.h"

// The static inside the function is initialised once, on the first call, even if several threads
// arrive together. The id is a run-time value, so compare it with TypeId() and don't use it as a
// case label.
#define DEFINE_TYPE_ID(Class)                         \
  int64_t Class::TypeId() {                           \
    static const int64_t id = ClassIdCounter::Next(); \
    return id;                                        \
  }

DEFINE_TYPE_ID(SourceSettings)
DEFINE_TYPE_ID(AudioSourceSettings)
DEFINE_TYPE_ID(VideoSourceSettings)

SourceSettings::~SourceSettings() = default;
SourceOptionBlock::~SourceOptionBlock() = default;

// The result points to exactly the class asked for, so the caller must cast it back to that class
// and no other. The overrides test their own id first and fall back to this one, which ends the
// chain with null.
void* SourceSettings::SettingsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : nullptr;
}

// ---- audio ----

void* AudioSourceSettings::SettingsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : SourceSettings::SettingsKindOf(class_id);
}

template <class T>
void AudioSourceSettings::Store(T* field, const T& value, uint64_t bit) {
  MutexLock lock(&mutex_);
  if (*field == value) return;
  *field = value;
  SetChanged(bit, true);
}

float AudioSourceSettings::GetVolume() const {
  MutexLock lock(&mutex_);
  return volume_;
}
void AudioSourceSettings::SetVolume(float volume) { Store(&volume_, volume, kAudioChangeVolume); }

std::optional<float> AudioSourceSettings::GetDenoiseWeight() const {
  MutexLock lock(&mutex_);
  return denoise_;
}
// An empty weight and a weight of 0.0 are different values, so going from one to the other raises
// the bit.
void AudioSourceSettings::SetDenoiseWeight(std::optional<float> weight) {
  Store(&denoise_, weight, kAudioChangeDenoise);
}

std::optional<IntFloatPair> AudioSourceSettings::GetEffect() const {
  MutexLock lock(&mutex_);
  return effect_;
}
void AudioSourceSettings::SetEffect(std::optional<IntFloatPair> effect) {
  Store(&effect_, effect, kAudioChangeEffect);
}

std::optional<IntInt64Pair> AudioSourceSettings::GetFadeIn() const {
  MutexLock lock(&mutex_);
  return fade_in_;
}
void AudioSourceSettings::SetFadeIn(std::optional<IntInt64Pair> fade) { Store(&fade_in_, fade, kAudioChangeFadeIn); }

std::optional<IntInt64Pair> AudioSourceSettings::GetFadeOut() const {
  MutexLock lock(&mutex_);
  return fade_out_;
}
void AudioSourceSettings::SetFadeOut(std::optional<IntInt64Pair> fade) {
  Store(&fade_out_, fade, kAudioChangeFadeOut);
}

std::optional<int64_t> AudioSourceSettings::GetEchoFarEnd() const {
  MutexLock lock(&mutex_);
  return echo_far_end_;
}
void AudioSourceSettings::SetEchoFarEnd(std::optional<int64_t> source_id) {
  Store(&echo_far_end_, source_id, kAudioChangeEchoFarEnd);
}

// ---- video ----

VideoSourceSettings::VideoSourceSettings(std::shared_ptr<VideoInput> input) : input_(std::move(input)) {}

// A holder the scene has taken belongs to its display node.
VideoSourceSettings::~VideoSourceSettings() {
  // Deleting needs the complete holder type, which is why its header is included here. A null
  // display is fine.
  if (!display_taken_) delete display_;
}

void* VideoSourceSettings::SettingsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : SourceSettings::SettingsKindOf(class_id);
}

// Unlike SettingsKindOf, this returns the SceneItem base, which need not have the same address as
// the settings object, so the two results are not interchangeable.
SceneItem* VideoSourceSettings::IsKindOf(int64_t type_id) {
  return type_id == TypeId() ? this : SceneItem::IsKindOf(type_id);
}

// A direct hit is cast without a further check because the kind test has already proved the type.
// Otherwise only a forwarding item is looked through, and its innermost item must pass the same
// test. A null item or one of another kind gives an empty pointer.
std::shared_ptr<VideoSourceSettings> VideoSourceSettings::FromItem(const std::shared_ptr<SceneItem>& item) {
  if (!item) return nullptr;
  if (item->IsKindOf(TypeId())) return std::static_pointer_cast<VideoSourceSettings>(item);
  auto* forwarding = dynamic_cast<ForwardingSceneItem*>(item.get());
  if (!forwarding) return nullptr;
  SceneItem* inner = forwarding->Unwrap();
  if (!inner || !inner->IsKindOf(TypeId())) return nullptr;
  // Shares the wrapper's ownership, which keeps the wrapped chain alive.
  return std::shared_ptr<VideoSourceSettings>(item, static_cast<VideoSourceSettings*>(inner));
}

void VideoSourceSettings::SetDisplay(ANativeWindowHolder* holder) {
  MutexLock lock(&mutex_);
  // Passing the current holder again must change nothing: deleting it would leave display_
  // dangling, and clearing display_taken_ would claim back a holder that the display node owns.
  if (holder == display_) return;
  ANativeWindowHolder* replaced = display_taken_ ? nullptr : display_;
  display_ = holder;
  display_taken_ = false;
  lock.Unlock();
  // Released outside the lock: releasing a window may call into the platform.
  delete replaced;
}

ANativeWindowHolder* VideoSourceSettings::GetDisplay() const {
  MutexLock lock(&mutex_);
  return display_;
}

// Moves ownership to the caller, while display_ keeps the pointer so that GetDisplay still returns
// it. From here on neither SetDisplay nor the destructor deletes this holder; the next different
// holder starts out owned by the settings again.
ANativeWindowHolder* VideoSourceSettings::TakeDisplay() {
  MutexLock lock(&mutex_);
  display_taken_ = true;
  return display_;
}

void VideoSourceSettings::SetPreviewScaleType(int32_t type) {
  MutexLock lock(&mutex_);
  preview_scale_type_ = type;
}
int32_t VideoSourceSettings::GetPreviewScaleType() const {
  MutexLock lock(&mutex_);
  return preview_scale_type_;
}

// No change bit belongs to the output mirror or the preview scale type, so UpdateAction does not
// carry them and their users have to read the getters.
void VideoSourceSettings::SetOutputMirror(const MirrorAction& mirror) {
  MutexLock lock(&mutex_);
  output_mirror_ = mirror;
}
MirrorAction VideoSourceSettings::GetOutputMirror() const {
  MutexLock lock(&mutex_);
  return output_mirror_;
}

// Copies the scaled layout size into the border as its reference size, for example 360 x 640 for a
// 720 x 1280 canvas scaled by 0.5. It runs after each change of border or layout, so a set border
// never keeps the size of an earlier layout.
void VideoSourceSettings::AlignBorder() {
  if (!border_.set) return;
  const int32_t width = static_cast<int32_t>(LayoutRect::GetScaledWidth(layout_.layout));
  const int32_t height = static_cast<int32_t>(LayoutRect::GetScaledHeight(layout_.layout));
  if (border_.setting.reference_width != width || border_.setting.reference_height != height) {
    border_.setting.reference_width = width;
    border_.setting.reference_height = height;
  }
}

void VideoSourceSettings::SetPureColorBorder(const PureColorBorderAction& border) {
  MutexLock lock(&mutex_);
  if (border_.SameAs(border)) return;
  border_ = border;
  AlignBorder();
}
PureColorBorderAction VideoSourceSettings::GetPureColorBorder() const {
  MutexLock lock(&mutex_);
  return border_;
}

void VideoSourceSettings::SetLayout(const LayoutAction& layout) {
  MutexLock lock(&mutex_);
  if (layout_.layout == layout.layout) return;
  const uint32_t old_width = LayoutRect::GetScaledWidth(layout_.layout);
  const uint32_t old_height = LayoutRect::GetScaledHeight(layout_.layout);
  // A move alone needs no new frame-node parameters.
  if (layout.layout.mode != layout_.layout.mode || LayoutRect::GetScaledWidth(layout.layout) != old_width ||
      LayoutRect::GetScaledHeight(layout.layout) != old_height) {
    SetChanged(kVideoChangeLayout, true);
  }
  // The old size had to be read before this assignment, and AlignBorder has to follow it because
  // it reads layout_.
  layout_ = layout;
  AlignBorder();
}
LayoutAction VideoSourceSettings::GetLayout() const {
  MutexLock lock(&mutex_);
  return layout_;
}

// Say beauty level 2 is attached under action id 7 and level 5 arrives with id 0: 7 is queued in
// removed_ids_, level 5 is stored and the bit goes up, so the next update drops child 7 and
// attaches the effect anew. Switching off queues the id in the same way. An effect not attached
// yet has id 0, so nothing is queued for it.
template <class Action>
void VideoSourceSettings::ReplaceEffect(Action* stored, const Action& next, uint64_t bit) {
  if (stored->SameAs(next)) return;
  // A node of the old effect leaves the scene; the next update attaches a new one.
  if (stored->set && stored->action_id() != 0 && (!next.set || next.action_id() != stored->action_id())) {
    removed_ids_.insert(stored->action_id());
    stored->Reset();
  }
  const int32_t id = next.set && stored->set ? stored->action_id() : next.action_id();
  stored->setting = next.setting;
  stored->set = next.set;
  stored->SetActionId(id);
  SetChanged(bit, true);
}

void VideoSourceSettings::SetBeauty(const BeautyAction& beauty) {
  MutexLock lock(&mutex_);
  ReplaceEffect(&beauty_, beauty, kVideoChangeBeauty);
}
BeautyAction VideoSourceSettings::GetBeauty() const {
  MutexLock lock(&mutex_);
  return beauty_;
}

void VideoSourceSettings::SetFilter(const FilterAction& filter) {
  MutexLock lock(&mutex_);
  ReplaceEffect(&filter_, filter, kVideoChangeFilter);
}
FilterAction VideoSourceSettings::GetFilter() const {
  MutexLock lock(&mutex_);
  return filter_;
}

void VideoSourceSettings::SetAnimationFilter(const AnimationFilterAction& filter) {
  MutexLock lock(&mutex_);
  ReplaceEffect(&animation_filter_, filter, kVideoChangeAnimationFilter);
}
AnimationFilterAction VideoSourceSettings::GetAnimationFilter() const {
  MutexLock lock(&mutex_);
  return animation_filter_;
}

// Hooks that hold a callback never compare equal, so setting the same ones again still replaces
// the node.
void VideoSourceSettings::SetTextureCallback(const TextureHookAction& hooks) {
  MutexLock lock(&mutex_);
  ReplaceEffect(&hooks_, hooks, kVideoChangeTextureHook);
}
TextureHookAction VideoSourceSettings::GetTextureCallback() const {
  MutexLock lock(&mutex_);
  return hooks_;
}

void VideoSourceSettings::SetPreviewMirror(const MirrorAction& mirror) {
  MutexLock lock(&mutex_);
  ReplaceEffect(&preview_mirror_, mirror, kVideoChangePreviewMirror);
}
MirrorAction VideoSourceSettings::GetPreviewMirror() const {
  MutexLock lock(&mutex_);
  return preview_mirror_;
}

// A copy of the ids queued since the last UpdateAction; reading does not empty the queue.
std::set<int32_t> VideoSourceSettings::GetRemovedActionIds() const {
  MutexLock lock(&mutex_);
  return removed_ids_;
}

// The size arguments are ignored because the size comes from the layout.
std::shared_ptr<ActionInfo> VideoSourceSettings::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t,
                                                                 int32_t, SceneChangeList* changes) {
  MutexLock lock(&mutex_);
  return BuildLocked(current, changes);
}

std::shared_ptr<ActionInfo> VideoSourceSettings::BuildLocked(const std::shared_ptr<ActionInfo>& current,
                                                             SceneChangeList* changes) {
  std::shared_ptr<SourceFrameNodeInfo> info;
  // A matching record is reused and written in place, so the caller can tell from the pointer
  // whether a new one was made.
  if (current && current->tag == 2) info = std::dynamic_pointer_cast<SourceFrameNodeInfo>(current);
  if (!info) info = std::make_shared<SourceFrameNodeInfo>();
  info->width = static_cast<int32_t>(LayoutRect::GetScaledWidth(layout_.layout));
  info->height = static_cast<int32_t>(LayoutRect::GetScaledHeight(layout_.layout));
  const int32_t mode = layout_.layout.mode;
  // Layout mode 0 becomes scale mode 2, 1 stays 1, and any other mode, such as the default 2,
  // becomes 0.
  info->scale_mode = mode == 0 ? 2 : mode == 1 ? 1 : 0;
  info->first_flag = true;
  info->track.mTrackId = static_cast<int32_t>(GetSourceId());
  if (IsChanged(kVideoChangeLayout)) {
    // The bit is consumed even when changes is null; the option is then simply not recorded.
    if (changes) changes->AddOption(info, action_id_);
    SetChanged(kVideoChangeLayout, false);
  }
  return info;
}

std::shared_ptr<SceneChangeList> VideoSourceSettings::UpdateAction(SceneNode* node, int32_t, int32_t) {
  MutexLock lock(&mutex_);
  std::set<int32_t> removed;
  removed.swap(removed_ids_);
  const int32_t width = static_cast<int32_t>(LayoutRect::GetScaledWidth(layout_.layout));
  const int32_t height = static_cast<int32_t>(LayoutRect::GetScaledHeight(layout_.layout));
  // The binding by hand: its own bind would call back into this override, and the base update
  // into the locking build.
  ItemBinding binding;
  binding.node = node;
  binding.layer = width;
  binding.order = height;
  binding.changes = std::make_shared<SceneChangeList>();
  if (node) {
    std::shared_ptr<ActionInfo> current = node->GetActionParams();
    std::shared_ptr<ActionInfo> built = BuildLocked(current, binding.changes.get());
    // Only a newly made record has to be handed to the node and forces a full update; a reused one
    // is already in place.
    if (built.get() != current.get()) {
      node->SetActionParams(built);
      binding.changes->MarkFullUpdate();
    }
    // Stale children go before the loop below attaches their replacements.
    if (node->RemoveChildren(removed)) binding.changes->MarkFullUpdate();
  }

  struct Effect {
    uint64_t bit;
    SceneItem* item;
    bool set;
    uint64_t order;
  };
  // The last number is the order passed to AttachItem, not the sequence of this table: the preview
  // mirror is handled last but has order 1. The items point at the members themselves, so the
  // action id given on attaching ends up in the stored effect, where ReplaceEffect looks for it.
  const Effect effects[] = {
      {kVideoChangeTextureHook, &hooks_, hooks_.set, 2},
      {kVideoChangeBeauty, &beauty_, beauty_.set, 3},
      {kVideoChangeFilter, &filter_, filter_.set, 4},
      {kVideoChangeAnimationFilter, &animation_filter_, animation_filter_.set, 5},
      {kVideoChangePreviewMirror, &preview_mirror_, preview_mirror_.set, 1},
  };
  for (const Effect& effect : effects) {
    // An effect that was switched off also has its bit cleared, but needs no attaching: its old
    // node left through the removed ids.
    if (!IsChanged(effect.bit)) continue;
    SetChanged(effect.bit, false);
    if (effect.set) binding.AttachItem(kEditLayer, effect.item, effect.order);
  }
  return binding.changes;
}
