/*
 * Draws still pictures, timed frame sequences and two composites of them as textured quads.
 * ImageNode makes its texture in Prepare, while GifNode maps the time to a frame in Update and
 * uploads it there; both then multiply their model matrix in and leave the drawing to
 * ImageNodeBase. The composites own inner nodes that are not in their child list, so they pass
 * context, flags and updates on to them by hand. They can render their contents into an offscreen
 * target and draw that as one picture. Textures and targets come from the context's device, so
 * without a device none are made.
 */
#include "render/nodes/image_nodes.h"

#include <unistd.h>

#include <algorithm>

#include "framework/core/class_id.h"
#include "render/core/image_cache_manager.h"
#include "render/core/render_log.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

// Flips the vertical texture coordinate, because picture rows are stored from the top while GL
// counts them from the bottom. The flip comes before textureMatrix, so that matrix works on
// flipped coordinates.
const char kImageVertexShader[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "uniform mat4 textureMatrix;\n"
    "varying vec2 textureCoordinate;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  textureCoordinate = (textureMatrix * vec4(a_texcoord.x, 1.0 - a_texcoord.y, 0.0, 1.0)).xy;\n"
    "}\n";

// Has no flip: a texture that GL itself rendered already has its rows in GL's order, and flipping
// it would turn the composite upside down.
const char kPlainImageVertexShader[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "uniform mat4 textureMatrix;\n"
    "varying vec2 textureCoordinate;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  textureCoordinate = (textureMatrix * vec4(a_texcoord, 0.0, 1.0)).xy;\n"
    "}\n";

// uAlpha scales only the alpha and leaves the colour alone. That is why ImageNodeBase::Draw treats
// premultiplied pictures like straight ones once alpha_ is below 1: the blend then has to scale
// the colour.
const char kImageFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform lowp float uAlpha;\n"
    "void main() {\n"
    "  vec4 c = texture2D(inputImageTexture, textureCoordinate);\n"
    "  gl_FragColor = vec4(c.rgb, c.a * uAlpha);\n"
    "}\n";

namespace {

ShaderDesc Sources(const char* vertex) {
  ShaderDesc d;
  d.kind = 3;
  d.vertex = vertex;
  d.fragment = kImageFragmentShader;
  return d;
}

// Cuts the canvas size to whole pixels. Null when there is no context or device, which callers
// take as having no target.
RefPtr<RenderTarget> CanvasTarget(RenderContext* context) {
  if (!context || !context->GetDevice()) return nullptr;
  return context->GetDevice()->CreateRenderTarget(static_cast<int32_t>(context->GetWidth()),
                                                  static_cast<int32_t>(context->GetHeight()), 3);
}

// A target's colour texture of its own size, made when missing.
void EnsureColorTexture(RenderContext* context, const RefPtr<RenderTarget>& target) {
  if (!target || target->GetColorTexture() || !context || !context->GetDevice()) return;
  RefPtr<TextureDescriptor> d(new TextureDescriptor(3, static_cast<uint32_t>(target->GetWidth()),
                                                    static_cast<uint32_t>(target->GetHeight()), 0));
  target->SetColorTexture(context->GetDevice()->AcquireTexture(d, nullptr));
}

// Clears to transparent, so parts of a target that nothing covers stay see-through when it is
// drawn. GL's clear colour is left at this value.
void ClearBound() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

// Active members write to the same target in list order, so a later one overrides an earlier one
// on a shared field. The result is true even when none was active.
bool AnimationSet::Update(int64_t pts, AnimatedProperties* target) {
  for (const auto& m : members_)
    if (m && m->IsActiveAt(pts)) m->Update(pts, target);
  return true;
}

bool AnimationSet::IsActiveAt(int64_t pts) {
  for (const auto& m : members_)
    if (m && m->IsActiveAt(pts)) return true;
  return false;
}

// ImageNode

ImageNode::ImageNode(int32_t id) : ImageNodeBase(id) { shader_ = Sources(kImageVertexShader); }

ImageNode::~ImageNode() = default;

int64_t ImageNode::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

RenderObject* ImageNode::IsKindOf(int64_t type_id) {
  if (type_id == ClassTypeId()) return this;
  return ImageNodeBase::IsKindOf(type_id);
}

// The time range does not count here; Update applies it through enabled_.
bool ImageNode::IsActiveAt(int64_t pts) {
  (void)pts;
  return true;
}

void ImageNode::LoadFromPath(const std::string& path, const Vec2& position, const Vec2& size, float rotation) {
  image_ = Image::Create(Context());
  image_->Load(path);
  // A new picture needs its texture made again.
  flags_ |= kFlagNeedsPrepare;
  // The base version is called by name, so an override in a subclass is not run. The scale goes
  // back to 1.
  ImageNodeBase::SetPlacement(position, size, rotation, 1.0f);
}

void ImageNode::SetPixels(const uint8_t* pixels, int32_t width, int32_t height, const Vec2& position,
                          const Vec2& size, bool premultiplied, float rotation) {
  image_ = Image::Create(Context());
  // Widening before the multiplication keeps large pictures from overflowing: 40000 x 40000 x 4 is
  // 6.4 billion bytes, past 32 bits. A null buffer or a size of 0 or less gives 0 bytes, and null
  // is then passed on.
  uint64_t bytes = width > 0 && height > 0 && pixels ? static_cast<uint64_t>(width) * height * 4 : 0;
  image_->SetPixels(bytes ? pixels : nullptr, bytes, width, height, premultiplied, 3);
  flags_ |= kFlagNeedsPrepare;
  ImageNodeBase::SetPlacement(position, size, rotation, 1.0f);
}

bool ImageNode::Prepare() {
  RenderContext* context = Context();
  // The old texture goes first, so an image without a usable size leaves none rather than the
  // previous picture. Draw reports false in that case, while Prepare still returns true.
  texture_.reset();
  if (image_ && context && context->GetDevice() && image_->GetWidth() > 0 && image_->GetHeight() > 0)
    texture_ = context->GetDevice()->AcquireTextureForImage(image_);
  return true;
}

void ImageNode::Update(int64_t pts) {
  // The end is inclusive: start 100 with duration 50 still draws at 150. GifNode leaves its end
  // out.
  enabled_ = start_ <= pts && pts <= start_ + duration_;
  ImageNodeBase::Update(pts);
  // Read on each update because the picture may have been replaced since; the blend choice in Draw
  // depends on it.
  if (image_) premultiplied_ = image_->IsPremultiplied();
}

bool ImageNode::Draw(const Mat4& world) {
  if (!texture_) return false;
  renderer_.BindTexture(texture_, 0, "inputImageTexture");
  return ImageNodeBase::Draw(world * model_);
}

// GifParams

GifParams GifParams::From(const GifInfo& info) {
  GifParams p;
  p.start = info.start;
  p.duration = info.duration;
  p.preload_count = info.preload_count;
  p.sequence_length = info.sequence_length;
  p.frame_paths = info.frame_paths;
  p.frame_file_index = info.frame_file_index;
  p.frame_times = info.frame_times;
  for (const GifSegment& s : info.segments)
    p.segments.push_back(Segment{s.source_start, s.source_end, s.stretch != 0, s.nominal_length, s.maximum_length});
  p.position = Vec2(info.position[0], info.position[1]);
  p.size = Vec2(info.size[0], info.size[1]);
  p.rotation = info.rotation;
  p.mirror = info.mirror != 0;
  p.step_mode = info.step_mode != 0;
  p.natural_size = Vec2(info.natural_size[0], info.natural_size[1]);
  return p;
}

// GifNode

GifNode::GifNode(int32_t id) : ImageNodeBase(id) { shader_ = Sources(kImageVertexShader); }

GifNode::~GifNode() = default;

void GifNode::SetImages(const GifParams& params) {
  renderer_.ClearTextures();
  step_mode_ = params.step_mode;
  preload_count_ = params.preload_count;
  ImageNodeBase::SetSize(params.natural_size.x, params.natural_size.y);
  // No frame has the number -1, so the first request is never mistaken for the frame already
  // shown.
  current_frame_ = -1;
  paths_ = params.frame_paths;
  frame_times_ = params.frame_times;
  file_index_ = params.frame_file_index;
  // Frames are counted by the index list, not by the paths, since several frames may use one file.
  frame_count_ = static_cast<int32_t>(file_index_.size());
  // The cache's byte budget bounds what this holds of a long sequence.
  if (RenderContext* context = Context()) context->GetImageCache()->SetCapacity(static_cast<uint64_t>(frame_count_));
  sequence_length_ = params.sequence_length;
  segments_.clear();
  for (const GifParams::Segment& s : params.segments) {
    GifSegmentPlan plan;
    plan.source_start = s.source_start;
    plan.source_end = s.source_end;
    plan.source_length = s.source_end - s.source_start;
    plan.nominal_length = s.nominal_length;
    plan.maximum_length = s.maximum_length;
    plan.stretch = s.stretch;
    // PlanSegments replaces this in most cases. It stays for a segment without a maximum that is
    // not the chosen flexible one when the total reaches the sequence length.
    plan.play_length = plan.source_length;
    segments_.push_back(plan);
  }
  // Needs the segments and sequence_length_ set above.
  PlanSegments(params.start, params.start + params.duration);
  position_ = Vec3(2 * params.position.x - 1, 1 - 2 * params.position.y, 0);
  size_ = Vec3(params.size.x, params.size.y, 1);
  rotation_angle_ = params.rotation;
  // A negative x scale mirrors the quad about its own centre.
  scale_.x = params.mirror ? -1.0f : 1.0f;
  ResetAnimated();
  ComputeModelMatrix();
}

// Shares the time out among the segments. With nominal lengths 10, 20, 10, maxima 10, 0, 10 and a
// sequence length of 100, a total of 60 gives 10, 40, 10; a total of 30 is raised to the nominal
// 40 and gives 10, 20, 10; a total of 120 gives 10, 100, 10.
void GifNode::PlanSegments(int64_t start, int64_t end) {
  int64_t total = end - start;
  plan_start_ = start;
  int64_t nominal = 0;
  for (const auto& s : segments_) nominal += s.nominal_length;
  if (total < nominal) total = nominal;
  // Stored before the empty check, because MapTime wraps by it even without segments.
  total_ = total;
  if (segments_.empty()) return;
  // A maximum of 0 means no limit, so it must not go through std::min.
  auto cap = [](const GifSegmentPlan& s, int64_t v) {
    return s.maximum_length != 0 ? std::min(v, s.maximum_length) : v;
  };
  // The segment that takes what remains: the last flexible one, else the first.
  size_t flexible = 0;
  for (size_t i = 0; i < segments_.size(); ++i)
    if (segments_[i].maximum_length == 0) flexible = i;
  if (total < sequence_length_) {
    for (auto& s : segments_) s.play_length = cap(s, s.nominal_length);
    if (total > nominal) {
      int64_t remaining = total;
      for (const auto& s : segments_)
        if (s.maximum_length != 0) remaining -= s.play_length;
      segments_[flexible].play_length = cap(segments_[flexible], remaining);
    }
  } else {
    int64_t remaining = total;
    for (auto& s : segments_) {
      if (s.maximum_length == 0) continue;
      s.play_length = s.maximum_length;
      remaining -= s.maximum_length;
    }
    segments_[flexible].play_length = cap(segments_[flexible], remaining);
  }
}

int64_t GifNode::MapTime(int64_t t) {
  // The whole plan repeats after total_. The check avoids dividing by zero.
  int64_t local = total_ != 0 ? t % total_ : t;
  last_mapped_ = local;
  auto map = [](const GifSegmentPlan& s, int64_t x) -> int64_t {
    if (s.source_length == 0) return 0;
    // Played shorter than its source, a stretched segment is sped up to fit: source 100 played in
    // 50 maps 25 to 50. Without stretch it is simply cut off.
    if (s.play_length < s.source_length && s.stretch && s.play_length > 0)
      x = static_cast<int64_t>(static_cast<double>(x) * static_cast<double>(s.source_length) /
                               static_cast<double>(s.play_length));
    // Played longer than its source, a segment loops: 130 in a source of 100 maps to 30. The next
    // line moves a negative remainder, from a time before the start, back into range.
    int64_t r = x % s.source_length;
    if (r < 0) r += s.source_length;
    return std::min(s.source_start + r, s.source_end);
  };
  switch (segments_.size()) {
    case 1:
      return map(segments_[0], local);
    case 2:
      if (local < segments_[0].play_length) return map(segments_[0], local);
      return map(segments_[1], local - segments_[0].play_length);
    // The last segment takes whatever lies past the first two, even beyond its own play length,
    // where map loops it.
    case 3:
      if (local < segments_[0].play_length) return map(segments_[0], local);
      if (local < segments_[0].play_length + segments_[1].play_length)
        return map(segments_[1], local - segments_[0].play_length);
      return map(segments_[2], local - segments_[0].play_length - segments_[1].play_length);
    default:
      // With no segments, or more than three, -1 lies before any frame time of 0 or more, so
      // RequestFrameImage settles on frame 0.
      return -1;
  }
}

RefPtr<Image> GifNode::LoadNow(const std::string& path) {
  RefPtr<Image> image = Image::Create(Context());
  if (!image->Load(path)) {
    RENDER_LOG("gif_node", kZelLogError, "image create fail: %s", path.c_str());
    return nullptr;
  }
  return image;
}

// Null means either that the frame has not changed or that it could not be loaded; Update keeps
// the present texture in both cases.
RefPtr<Image> GifNode::RequestFrameImage(int64_t t) {
  int64_t m = MapTime(t - start_);
  // Finds the last frame whose time has come: with times 0, 40, 80 and a mapped time of 50 it
  // stops at 1. The search relies on ascending times and stops early if there are fewer times than
  // frames.
  int32_t i = 0;
  while (i + 1 < frame_count_ && static_cast<size_t>(i + 1) < frame_times_.size() && frame_times_[i + 1] <= m) ++i;
  if (i >= frame_count_ || i == current_frame_) return nullptr;
  // Set before loading, so a frame that fails is not tried again on each update while it remains
  // current.
  current_frame_ = i;
  int32_t file = file_index_[static_cast<size_t>(i)];
  // A record whose index points past its paths names no file.
  if (file < 0 || static_cast<size_t>(file) >= paths_.size()) {
    RENDER_LOG("gif_node", kZelLogError, "file not existed: %s", "");
    return nullptr;
  }
  const std::string& path = paths_[static_cast<size_t>(file)];
  if (access(path.c_str(), F_OK) != 0) {
    RENDER_LOG("gif_node", kZelLogError, "file not existed: %s", path.c_str());
    return nullptr;
  }
  if (preload_count_ <= 0) return LoadNow(path);
  RenderContext* context = Context();
  if (!context) return LoadNow(path);
  ImageCacheManager* cache = context->GetImageCache();
  // The request has to come before the wait. If the cache does not deliver in time, the file is
  // loaded directly on this thread.
  cache->RequestLoad(path);
  RefPtr<Image> image = cache->WaitForImage(path, kWaitSeconds);
  if (!image) {
    RENDER_LOG("gif_node", kZelLogError, "image create timeout(%d) in cache manager: %s", kWaitSeconds, path.c_str());
    return LoadNow(path);
  }
  // Ahead only as far as the cache's byte budget keeps frames of this size.
  int32_t ahead = std::min(frame_count_, preload_count_);
  uint64_t bytes = image->GetByteSize();
  // The count includes the current frame: a budget of 10 MB and frames of 4 MB give 2, so one
  // frame is fetched ahead.
  if (bytes > 0) ahead = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(ahead), cache->GetByteBudget() / bytes));
  for (int32_t j = 1; j < ahead; ++j) {
    // The index wraps, so near the end the first frames are requested before playback returns to
    // them.
    int32_t f = file_index_[static_cast<size_t>((current_frame_ + j) % frame_count_)];
    if (f < 0 || static_cast<size_t>(f) >= paths_.size()) continue;
    const std::string& next = paths_[static_cast<size_t>(f)];
    if (access(next.c_str(), F_OK) == 0) cache->RequestLoad(next);
  }
  return image;
}

void GifNode::Update(int64_t pts) {
  ImageNodeBase::Update(pts);
  int64_t t;
  if (step_mode_) {
    // Step mode ignores pts: each Update moves on by one step, so an extra call for the same
    // picture skips ahead. The time range is not checked either.
    t = start_ + kStepLength * step_counter_;
    ++step_counter_;
  } else {
    if (pts < start_ || pts >= start_ + duration_) {
      enabled_ = false;
      return;
    }
    t = pts;
  }
  enabled_ = true;
  RefPtr<Image> image = RequestFrameImage(t);
  RenderContext* context = Context();
  if (image && image->GetPixels() && context && context->GetDevice()) {
    premultiplied_ = image->IsPremultiplied();
    const RefPtr<TextureDescriptor>& d = texture_ ? texture_->GetDescriptor() : RefPtr<TextureDescriptor>();
    // When format and all dimensions match, the pixels are replaced in the existing texture, which
    // saves making a new one for each frame.
    if (d && d->format_ == image->GetFormat() && d->width_ == static_cast<uint32_t>(image->GetWidth()) &&
        d->height_ == static_cast<uint32_t>(image->GetHeight()) &&
        d->depth_ == static_cast<uint32_t>(image->GetDepth())) {
      texture_->ReplaceRegionWithBytes(TextureRegion(0, 0, 0, image->GetWidth(), image->GetHeight(), 0),
                                       image->GetPixels());
      ++texture_uploads_;
    } else {
      // The old texture is released before the new one is acquired, so this node does not hold
      // both at once.
      texture_.reset();
      texture_ = context->GetDevice()->AcquireTextureForImage(image);
      ++texture_creations_;
    }
  }
  // A missing frame keeps the last picture on screen; the node is turned off only when it has no
  // texture at all.
  if (!texture_) {
    RENDER_LOG("gif_node", kZelLogError, "GifNode Image texture is null");
    enabled_ = false;
  }
}

bool GifNode::Draw(const Mat4& world) {
  if (!texture_) return false;
  renderer_.BindTexture(texture_, 0, "inputImageTexture");
  return ImageNodeBase::Draw(world * model_);
}

// CompositeImageNode

CompositeImageNode::CompositeImageNode(int32_t id) : ImageNodeBase(id), gif_(998), image_(999) {
  shader_ = Sources(kPlainImageVertexShader);
}

CompositeImageNode::~CompositeImageNode() = default;

void CompositeImageNode::SetTimeRange(int64_t start, int64_t duration) {
  Node::SetTimeRange(start, duration);
  gif_.SetTimeRange(start, duration);
}

void CompositeImageNode::SetFlag(uint8_t animations) {
  ImageNodeBase::SetFlag(animations);
  gif_.SetFlag(animations);
  image_.SetFlag(animations);
}

void CompositeImageNode::SetPlacement(const Vec2& position, const Vec2& size, float rotation, float scale) {
  // The placement is kept in the gif alone. This node's own fields follow in the next Update,
  // through CopyPlacement.
  gif_.SetPlacement(position, size, rotation, scale);
}

void CompositeImageNode::SetRenderContext(RenderContext* context) {
  ImageNodeBase::SetRenderContext(context);
  gif_.SetRenderContext(context);
  image_.SetRenderContext(context);
}

void CompositeImageNode::Update(int64_t pts) {
  gif_.UpdateTree(pts);
  image_.UpdateTree(pts);
  // Runs after the gif's update and before the base Update. The reset and the matrix are done here
  // because the base does neither when there are no animations and no dirty bits; with animations
  // it starts again from the copied fields.
  CopyPlacement(gif_);
  ResetAnimated();
  ComputeModelMatrix();
  ImageNodeBase::Update(pts);
}

bool CompositeImageNode::Draw(const Mat4& world) {
  RenderContext* context = Context();
  if (!target_) target_ = CanvasTarget(context);
  if (!target_) return false;
  EnsureColorTexture(context, target_);
  target_->Begin();
  ClearBound();
  gif_.Render(world);
  image_.Render(world);
  target_->End();
  renderer_.BindTexture(target_->GetColorTexture(), 0, "inputImageTexture");
  // Colour blended over transparent black has already been multiplied by its alpha.
  premultiplied_ = true;
  // The target already shows the gif in its place, so the inverse takes that placement out again
  // and leaves only what this node's own animations add. When the two matrices are equal, just
  // world remains and the target covers the canvas.
  return ImageNodeBase::Draw(world * model_ * gif_.GetModelMatrix().Inverse());
}

// FramedImageNode

FramedImageNode::FramedImageNode(int32_t id) : ImageNodeBase(id), gif_(1000) {
  shader_ = Sources(kPlainImageVertexShader);
}

FramedImageNode::~FramedImageNode() = default;

void FramedImageNode::SetGif(const GifInfo& gif) {
  gif_.SetImages(gif);
  // Must follow SetImages, which writes the record's own placement. The gif is to fill this node,
  // whose matrix reaches it as the parent in Render.
  gif_.SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
}

void FramedImageNode::SetFlag(uint8_t animations) {
  ImageNodeBase::SetFlag(animations);
  gif_.SetFlag(animations);
}

void FramedImageNode::SetTimeRange(int64_t start, int64_t duration) {
  Node::SetTimeRange(start, duration);
  gif_.SetTimeRange(start, duration);
}

void FramedImageNode::SetRenderContext(RenderContext* context) {
  ImageNodeBase::SetRenderContext(context);
  gif_.SetRenderContext(context);
}

void FramedImageNode::AddChild(RenderObject* child) { AddFillingChild(child); }

void FramedImageNode::ClearAnimations() { ClearOwnAndChildAnimations(); }

void FramedImageNode::Update(int64_t pts) {
  enabled_ = start_ <= pts && pts <= start_ + duration_;
  ImageNodeBase::Update(pts);
  // Without frames the gif would have no texture and log an error on each update.
  if (gif_.GetFrameCount() > 0) gif_.UpdateTree(pts);
  // The gif and the image children draw quads of their own, so this node's alpha has to be handed
  // to each of them.
  gif_.SetAlpha(alpha_);
  for (RenderObject* child : children_)
    if (RenderObject* kind = child->IsKindOf(ImageNodeBase::ClassTypeId()))
      static_cast<ImageNodeBase*>(kind)->SetAlpha(alpha_);
  bool wants_target = false;
  for (const auto& a : animations_) {
    if (!a) continue;
    // An animation of kind 5 makes the node render through a target, whether attached directly or
    // as a member of a set. Being attached is enough; it need not be active at pts.
    if (a->GetKind() == 5) wants_target = true;
    if (auto* set = dynamic_cast<AnimationSet*>(a.get())) {
      for (const auto& m : set->GetMembers())
        if (m && m->GetKind() == 5) wants_target = true;
    }
    if (wants_target) break;
  }
  if (wants_target && !target_) target_ = CanvasTarget(Context());
  // Dropping the target switches Render back to drawing straight into the bound framebuffer.
  if (!wants_target) target_.reset();
}

void FramedImageNode::Render(const Mat4& parent) {
  if (!enabled_) return;
  if (target_) {
    // Tells Draw which of its two passes is running: filling the target now, or drawing the
    // finished target later.
    into_target_ = true;
    Mat4 kept = model_;
    // With an identity matrix the contents fill the whole target. The real placement is put back
    // before the second pass, so it is applied just once, to the finished picture.
    model_ = Mat4();
    RenderContext* context = Context();
    RefPtr<RHITexture> colour = target_->GetColorTexture();
    if (colour && (static_cast<int32_t>(colour->GetDescriptor()->width_) != target_->GetWidth() ||
                   static_cast<int32_t>(colour->GetDescriptor()->height_) != target_->GetHeight()))
      target_->Resize(target_->GetWidth(), target_->GetHeight());
    // The target needs its colour texture before Begin, since the clear and the contents go into
    // it.
    EnsureColorTexture(context, target_);
    target_->Begin();
    ClearBound();
    Node::Render(Mat4());
    target_->End();
    model_ = kept;
    into_target_ = false;
    if (HasFlag(kFlagPrepared)) Draw(parent);
    return;
  }
  // The gif goes first so that the children draw over it.
  if (gif_.GetFrameCount() > 0) gif_.Node::Render(parent * model_);
  Node::Render(parent * model_);
}

bool FramedImageNode::Draw(const Mat4& world) {
  // Without a target this node has no quad of its own; Render has drawn the gif directly.
  if (!target_) return true;
  if (into_target_) {
    if (gif_.GetFrameCount() > 0) gif_.Render(world);
    return true;
  }
  renderer_.BindTexture(target_->GetColorTexture(), 0, "inputImageTexture");
  return ImageNodeBase::Draw(world * model_);
}
