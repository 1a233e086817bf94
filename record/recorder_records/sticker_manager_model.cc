/*
 * Keeps a list of stickers and turns edits to it into render records and scene changes. Adding,
 * replacing, removing and moving stickers only leaves notes in changed_, removed_ and full_pass_;
 * UpdateAction later applies the notes to the node and clears them. Face points first go through
 * VideoCoordinateSystem, which maps them from the video to the display, and then place a
 * face-tracked GIF. Managers made by Create are also listed in a registry, so that an integer
 * handle can be looked up without being dereferenced; the mutex covers that registry, not a
 * manager's own list.
 */
#include "record/recorder_records/sticker_manager_model.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "framework/core/class_id.h"
#include "framework/core/plugin_helper.h"
#include "record/source/source_input.h"
#include "render/core/sticker_geometry.h"
#include "render/nodes/sticker_package_reader.h"

namespace {

constexpr const char kTag[] = "sticker_model";

// The value is passed as an argument, so a percent sign in a path does no harm. text becomes part
// of the format itself and must not contain one.
void LogWithValue(int level, int line, const char* text, const char* name, const std::string& value) {
  const std::string format = std::string(text) + LogValueFormat<const char*>(name);
  ZelLogPrintf(level, kZelLogModuleSdk, __FILE__, line, kTag, format.c_str(), value.c_str());
}

// The cast matches the unsigned long that the format was built for; where that type has 32 bits,
// only the low half of the id is logged.
void LogForSticker(int level, int line, const char* text, int64_t id) {
  const std::string format = std::string(text) + LogValueFormat<unsigned long>("forStickerId");  // NOLINT
  ZelLogPrintf(level, kZelLogModuleSdk, __FILE__, line, kTag, format.c_str(),
               static_cast<unsigned long>(id));  // NOLINT
}

// Gives back the current record only if both its tag and its concrete type fit, so that it is
// updated in place. An image sticker that changes from a path (17) to a bitmap (16) thus gets a
// new record. The tag argument is only compared: a new record has whatever tag its constructor
// sets.
template <class Info>
std::shared_ptr<Info> Reuse(const std::shared_ptr<ActionInfo>& current, int32_t tag) {
  if (current && current->tag == tag) {
    if (auto same = std::dynamic_pointer_cast<Info>(current)) return same;
  }
  return std::make_shared<Info>();
}

}  // namespace

// The id is drawn on the first call, so it depends on the order of first use and holds only within
// this process; it must not be stored.
int64_t Sticker::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}
// Each override checks its own id and then asks its base, so a GifSticker answers to its own id
// and to Sticker's. The result is null or this, which lets callers cast it statically.
SceneItem* Sticker::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : SceneItem::IsKindOf(type_id);
}
int64_t ImageSticker::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}
SceneItem* ImageSticker::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : Sticker::IsKindOf(type_id);
}
int64_t GifSticker::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}
SceneItem* GifSticker::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : Sticker::IsKindOf(type_id);
}
int64_t StickerManagerModel::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}
SceneItem* StickerManagerModel::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : ForwardingSceneItem::IsKindOf(type_id);
}

// The products are formed in 64 bits because width x 4 and height x stride can exceed 32. A
// picture 100 wide and 50 high with a stride of 400 needs 20000 bytes; a stride of 399 is refused.
// The last row must have its full stride too.
bool StickerBitmap::Fits() const {
  if (!pixels || width <= 0 || height <= 0 || stride <= 0) return false;
  if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4) return false;
  return static_cast<uint64_t>(height) * static_cast<uint64_t>(stride) <= pixels->size();
}

// ---- Image stickers ----

std::shared_ptr<ActionInfo> ImageSticker::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                                          int32_t height, SceneChangeList* changes) {
  std::shared_ptr<ActionInfo> result;
  // A bitmap that fits wins over the path; a missing or unfit one falls back to the path record.
  if (bitmap && bitmap->Fits()) {
    auto info = Reuse<ImagePixelsInfo>(current, 16);
    // The parameters hide the members of the same name: width and height are those of the build,
    // this->width and this->height the sticker's own size.
    info->width = width;
    info->height = height;
    // The info owns its own copy, freed with it; the image node reads rows of width x 4 bytes,
    // so a padded stride is packed away.
    const size_t row = static_cast<size_t>(bitmap->width) * 4;
    auto copy = std::make_shared<std::vector<uint8_t>>(row * static_cast<size_t>(bitmap->height));
    // With a width of 3 and a stride of 16, each row has 12 useful bytes, and the second is copied
    // from offset 16 to offset 12.
    for (int32_t r = 0; r < bitmap->height; ++r) {
      memcpy(copy->data() + row * r, bitmap->pixels->data() + static_cast<size_t>(bitmap->stride) * r, row);
    }
    // pixels points into this buffer, so the two must be replaced together or pixels would dangle.
    info->pixel_buffer = copy;
    info->pixels = copy->data();
    info->pixel_width = bitmap->width;
    info->pixel_height = bitmap->height;
    info->stride = static_cast<int32_t>(row);
    info->head.position[0] = x;
    info->head.position[1] = y;
    info->head.size[0] = this->width;
    info->head.size[1] = this->height;
    info->rotation = rotation;
    info->premultiplied = 1;
    result = info;
  } else {
    auto info = Reuse<ImagePathInfo>(current, 17);
    info->width = width;
    info->height = height;
    info->tag = 17;
    info->path = path;
    info->head.position[0] = x;
    info->head.position[1] = y;
    info->head.size[0] = this->width;
    info->head.size[1] = this->height;
    info->rotation = rotation;
    result = info;
  }
  if (changes) changes->AddOption(result, action_id_);
  return result;
}

// ---- Animated stickers ----

std::shared_ptr<StickerPackageInfo> GifSticker::GetPackage() {
  // A failed read leaves the cached path and package alone. The failing path is therefore read
  // again on each call, while going back to the earlier path still finds its package.
  if (cached_package_ && cached_path_ == path) return cached_package_;
  std::unique_ptr<StickerPackageInfo> read = ReadAnimatedStickerPackage(path.c_str());
  if (!read) {
    LogWithValue(kZelLogError, __LINE__, "parse dongtu fail", "filePath", path);
    return nullptr;
  }
  cached_package_ = std::move(read);
  cached_path_ = path;
  return cached_package_;
}

std::shared_ptr<ActionInfo> GifSticker::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                                        int32_t height, SceneChangeList* changes) {
  auto info = Reuse<GifInfo>(current, 14);
  info->width = width;
  info->height = height;
  info->step_mode = 0;
  info->start = start;
  info->preload_count = 1;
  // A duration of 0 plays for the whole day, and so does a face-tracked sticker whatever its own
  // duration is.
  info->duration = face_tracked || duration == 0 ? kWholeDay : duration;
  info->position[0] = x;
  info->position[1] = y;
  info->size[0] = this->width;
  info->size[1] = this->height;
  info->rotation = rotation;
  info->mirror = mirror ? 1 : 0;
  // SetFacePoint writes these two from the coordinate system's display size.
  info->natural_size[0] = display_width;
  info->natural_size[1] = display_height;
  std::shared_ptr<StickerPackageInfo> package = GetPackage();
  if (package) {
    info->sequence_length = package->duration;
    info->frame_paths = package->picture_paths;
    info->frame_file_index = package->frame_pictures;
    info->frame_times = package->frame_times;
    for (const StickerTimeSegment& section : package->time_segments) {
      GifSegment segment;
      segment.source_start = section.begin;
      segment.source_end = section.end;
      segment.stretch = section.shrink ? 1 : 0;
      segment.nominal_length = section.minimum;
      segment.maximum_length = section.maximum;
      info->segments.push_back(segment);
    }
  } else {
    // The record is still registered with its placement; its frame fields stay as they were.
    LogWithValue(kZelLogError, __LINE__, "update gif option fail cause parse dongtu error", "filePath", path);
  }
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

// ---- Face points and the coordinate system ----

void FacePoints::Set(const float values[6]) {
  memcpy(working, values, sizeof(working));
  memcpy(points, working, sizeof(points));
}

// Builds the matrix that fits the video into the display, from the camera texture's matrix and the
// two aspect ratios. It fails without a valid texture, a positive video size and a non-zero
// display size. check_display decides only whether a failure is logged, since a zero display size
// is refused either way.
bool VideoCoordinateSystem::Transform(float matrix[16], bool check_display) {
  std::shared_ptr<CaptureTextureInfo> texture = input_ ? input_->GetTextureInfo() : nullptr;
  // A texture can only have come from input_, so testing it first makes the calls on input_ valid.
  const bool usable = texture && texture->IsValid() && input_->GetWidth() > 0 && input_->GetHeight() > 0;
  if (!usable || (check_display && (display_width_ == 0 || display_height_ == 0))) {
    if (check_display) {
      const std::string format = std::string("NOT videoInfo or displayInfo when set face point") +
                                 LogValueFormat<uint32_t>("displayWidth") + LogValueFormat<uint32_t>("displayHeight") +
                                 LogValueFormat<int32_t>("hasVideoInput") + LogValueFormat<int32_t>("matrixUsable");
      ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, __LINE__, kTag, format.c_str(), display_width_,
                   display_height_, input_ ? 1 : 0, usable ? 1 : 0);
    }
    return false;
  }
  if (display_width_ == 0 || display_height_ == 0) return false;
  Mat4f texture_matrix;
  texture->GetMatrix(texture_matrix.m);
  const float v = static_cast<float>(input_->GetWidth()) / static_cast<float>(input_->GetHeight());
  const float d = static_cast<float>(display_width_) / static_cast<float>(display_height_);
  Mat4f fit;
  texture_matrix.AspectFitTransform(&fit, v, d, 0.5f);
  // matrix is a pointer here despite its [16], so the size has to come from fit.m.
  memcpy(matrix, fit.m, sizeof(fit.m));
  return true;
}

std::shared_ptr<FacePoints> VideoCoordinateSystem::ConvertFacePoints(const FacePoints& points) {
  Mat4f fit;
  if (!Transform(fit.m, true)) return nullptr;
  float p[6];
  Mat4f::TransformPoints(fit, points.working, 6, p);
  // Keep the points' turning direction: a clockwise triple has its first two exchanged.
  const float turn = (p[0] - p[4]) * (p[3] - p[5]) - (p[1] - p[5]) * (p[2] - p[4]);
  // For (0,0), (1,0), (0,1) turn is 0 x -1 - (-1 x 1) = 1 and nothing moves; with the first two
  // exchanged it is -1 and they are put back. Points on one line give 0 and stay. The third point
  // never moves.
  if (turn < 0) {
    std::swap(p[0], p[2]);
    std::swap(p[1], p[3]);
  }
  // Dividing y by the aspect ratio measures both axes in display widths, so that lengths and
  // angles can be compared. On 720 x 1280 d is 0.5625, and a y of 0.9 becomes 1.6.
  const float d = static_cast<float>(display_width_) / static_cast<float>(display_height_);
  for (int i = 1; i < 6; i += 2) p[i] /= d;
  auto out = std::make_shared<FacePoints>();
  out->Set(p);
  return out;
}

// Fails without a log entry, as check_display is false, and then leaves out untouched.
bool VideoCoordinateSystem::MapToVideo(float x, float y, MappedPoint* out) {
  Mat4f fit;
  // Without a camera transform or a display size there is nothing sound to map through.
  if (!out || !Transform(fit.m, false)) return false;
  Vec3 r;
  fit.TransformPoint(Vec3(x, y, 0), &r);
  out->x = r.x;
  out->y = r.y;
  return true;
}

// ---- The manager ----

namespace {

// Allocated and never freed, like the map below, so a manager destroyed late during process exit
// can still lock and erase.
Mutex& LiveMutex() {
  static auto* mutex = new Mutex();
  return *mutex;
}
// Keyed by the manager's address. The weak pointers keep the registry from prolonging a manager's
// life.
std::map<int64_t, std::weak_ptr<StickerManagerModel>>& LiveManagers() {
  static auto* live = new std::map<int64_t, std::weak_ptr<StickerManagerModel>>();
  return *live;
}

}  // namespace

StickerManagerModel::~StickerManagerModel() {
  // The entry goes before the memory is released, so a later manager at the same address cannot
  // lose its own entry to this one.
  MutexLock lock(&LiveMutex());
  LiveManagers().erase(reinterpret_cast<int64_t>(this));
}

std::shared_ptr<StickerManagerModel> StickerManagerModel::Create(const std::shared_ptr<SceneItem>& inner,
                                                                 int64_t order) {
  auto manager = std::make_shared<StickerManagerModel>(inner, order);
  MutexLock lock(&LiveMutex());
  LiveManagers()[reinterpret_cast<int64_t>(manager.get())] = manager;
  return manager;
}

// A stale handle is only compared with the keys, never followed. lock() also gives null for a
// manager whose last owner has gone but whose destructor has not erased the entry yet.
std::shared_ptr<StickerManagerModel> StickerManagerModel::FindLive(int64_t handle) {
  if (!handle) return nullptr;
  MutexLock lock(&LiveMutex());
  auto it = LiveManagers().find(handle);
  return it == LiveManagers().end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<Sticker>>::iterator StickerManagerModel::Find(int64_t id) {
  return std::find_if(stickers_.begin(), stickers_.end(),
                      [id](const std::shared_ptr<Sticker>& s) { return s->id == id; });
}

bool StickerManagerModel::SetOrder(int64_t order) {
  // Each sticker is attached with order_, so it is fixed once the manager has an Action id.
  if (GetActionId() != 0) return false;
  order_ = order;
  return true;
}

void StickerManagerModel::AddSticker(const std::shared_ptr<Sticker>& sticker) {
  if (!sticker) return;
  if (Find(sticker->id) == stickers_.end()) {
    stickers_.push_back(sticker);
    full_pass_ = true;
    return;
  }
  ReplaceSticker(sticker);
}

// The same object again counts as an edit in place and keeps its position. A different object with
// that id moves to the end: replacing 1 in [1, 2, 3] gives [2, 3, 1]. An unknown id changes
// nothing.
bool StickerManagerModel::ReplaceSticker(const std::shared_ptr<Sticker>& sticker) {
  if (!sticker) return false;
  auto it = Find(sticker->id);
  if (it == stickers_.end()) return false;
  if (it->get() == sticker.get()) {
    changed_.insert(sticker.get());
    return true;
  }
  const int32_t old_action = (*it)->GetActionId();
  // The old node is retired unless the new sticker already carries the same Action id; removing it
  // then would take away the new sticker's node.
  if (old_action != 0 && old_action != sticker->GetActionId()) removed_.insert(old_action);
  // changed_ holds bare pointers, so the entry has to go before the list drops what may be the
  // last reference.
  changed_.erase(it->get());
  stickers_.erase(it);
  stickers_.push_back(sticker);
  full_pass_ = true;
  return true;
}

bool StickerManagerModel::RemoveSticker(int64_t id) {
  auto it = Find(id);
  if (it == stickers_.end()) return false;
  const int32_t action = (*it)->GetActionId();
  // Action id 0 means that the sticker was never bound, so there is no node to remove.
  if (action != 0) removed_.insert(action);
  changed_.erase(it->get());
  stickers_.erase(it);
  return true;
}

std::shared_ptr<Sticker> StickerManagerModel::GetSticker(int64_t id) const {
  for (const auto& s : stickers_) {
    if (s->id == id) return s;
  }
  return nullptr;
}

// Places a face-tracked GIF by three face points. Each failure is logged and returns false with
// the sticker's placement unchanged.
bool StickerManagerModel::SetFacePoint(const std::shared_ptr<FacePoints>& points, int64_t id) {
  std::shared_ptr<Sticker> sticker = GetSticker(id);
  if (!sticker) {
    LogForSticker(kZelLogWarn, __LINE__, "can not found sticker when set face point", id);
    return false;
  }
  auto* gif = static_cast<GifSticker*>(sticker->IsKindOf(GifSticker::ClassTypeId()));
  if (!gif || !gif->face_tracked) {
    LogForSticker(kZelLogWarn, __LINE__, "sticker not faceGif when set face point", id);
    return false;
  }
  std::shared_ptr<StickerPackageInfo> package = gif->GetPackage();
  if (!package) {
    LogForSticker(kZelLogWarn, __LINE__, "parse face gif error when set face point", id);
    return false;
  }
  if (!coordinates_) {
    LogForSticker(kZelLogError, __LINE__, "NOT VideoCoordinateSystem when set face point, so ignore", id);
    return false;
  }
  std::shared_ptr<FacePoints> converted = points ? coordinates_->ConvertFacePoints(*points) : nullptr;
  if (!converted) {
    LogForSticker(kZelLogError, __LINE__, "Can not Covert face point to display when set face point, so ignore", id);
    return false;
  }
  gif->display_width = static_cast<float>(coordinates_->display_width());
  gif->display_height = static_cast<float>(coordinates_->display_height());
  // The height cannot be 0 here, because the conversion above fails for an empty display.
  const float a = gif->display_width / gif->display_height;
  StickerBoxParams params;
  params.base_angle = package->a;
  params.image_width = package->w;
  params.image_height = package->h;
  params.anchor_u = package->fx;
  params.anchor_v = package->fy;
  params.scale = package->fw;
  const StickerBox box = AlignBoxToLine(params, converted->working);
  // Takes back the division made in ConvertFacePoints: on 720 x 1280 a centre_y of 1.6 becomes 0.9
  // again.
  const float y = box.centre_y * a, height = box.height * a;
  // Written as negated range checks so that NaN also counts as outside. A sticker outside is given
  // size 0 instead of being removed, so the next points can bring it back.
  if (!(box.centre_x >= 0 && box.centre_x <= 1) || !(y >= 0 && y <= 1)) {
    gif->x = -1;
    gif->y = -1;
    gif->width = 0;
    gif->height = 0;
  } else {
    gif->x = box.centre_x;
    gif->y = y;
    gif->width = box.width;
    gif->height = height;
    gif->rotation = -box.rotation;
  }
  // Marks this sticker alone, so moving a face does not attach all the others again.
  changed_.insert(gif);
  return true;
}

std::shared_ptr<SceneChangeList> StickerManagerModel::UpdateAction(SceneNode* node, int32_t width, int32_t height) {
  std::shared_ptr<SceneChangeList> result = ForwardingSceneItem::UpdateAction(node, width, height);
  ItemBinding binding;
  binding.node = node;
  // These two fields receive this call's width and height; the stickers' order is passed to
  // AttachItem as order_.
  binding.layer = width;
  binding.order = height;
  // The manager's own node, its record from the inner item; then the retired stickers go.
  binding.changes = SceneItem::UpdateAction(node, width, height);
  // Retired nodes go before any sticker is attached, and a successful removal asks for a full
  // update.
  if (node && node->RemoveChildren(removed_)) binding.changes->MarkFullUpdate();
  // Adding or replacing attaches the whole list again in its order; otherwise only the stickers
  // noted in changed_ are attached.
  if (full_pass_) {
    for (const auto& s : stickers_) binding.AttachItem(kEditOrderedChild, s.get(), static_cast<uint64_t>(order_));
  } else {
    for (const auto& s : stickers_) {
      if (changed_.count(s.get())) binding.AttachItem(kEditOrderedChild, s.get(), static_cast<uint64_t>(order_));
    }
  }
  full_pass_ = false;
  removed_.clear();
  changed_.clear();
  // The inner item's changes were collected first, and the manager's own are merged into them.
  result->Merge(*binding.changes);
  return result;
}
