/*
 * Turns a node's placement into a model matrix, lets active animations change a per-frame copy of
 * it, and draws the quad. Setters write the lasting fields, ResetAnimated copies them into the
 * animated set, and ComputeModelMatrix builds the matrix from that set, so the two run in that
 * order. Update repeats this while animations are attached and otherwise only when a dirty bit
 * asks for it.
 */
#include "render/nodes/image_node_base.h"

#include <math.h>

#include "framework/core/class_id.h"
#include "render/nodes/frame_animation.h"

// A positive angle turns clockwise here: (2, 3) at a quarter turn with k 1 gives (3, -2).
Vec2 QuarterTurnOffset(const Vec2& v, float angle, float k) {
  const float tolerance = 1e-5f;
  // fmodf keeps the sign of the angle, so t may lie on either side of 0 and each quarter is tested
  // at both of its values. A t just short of a full turn matches none and falls through to v,
  // which is right for it too.
  float t = fmodf(angle, 6.2831855f);
  auto near = [&](float target) { return fabsf(t - target) <= tolerance; };
  if (near(-1.5707964f) || near(4.712389f)) return Vec2(-v.y * k, v.x / k);
  if (near(1.5707964f) || near(-4.712389f)) return Vec2(v.y * k, -v.x / k);
  if (near(0)) return v;
  if (near(3.1415927f) || near(-3.1415927f)) return Vec2(-v.x, -v.y);
  return v;
}

ImageNodeBase::ImageNodeBase(int32_t id) : Node(id) {
  ResetAnimated();
  ComputeModelMatrix();
}

ImageNodeBase::~ImageNodeBase() = default;

int64_t ImageNodeBase::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

RenderObject* ImageNodeBase::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : Node::IsKindOf(type_id);
}

void ImageNodeBase::AddAnimation(const std::shared_ptr<FrameAnimation>& animation) {
  animations_.push_back(animation);
  dirty_ |= kDirtyAnimations;
}

void ImageNodeBase::RemoveAnimation(const std::shared_ptr<FrameAnimation>& animation) {
  if (!animation) return;
  for (auto it = animations_.begin(); it != animations_.end(); ++it) {
    if (*it && (*it)->GetId() == animation->GetId()) {
      // The erase invalidates the iterator, so the loop must end here.
      animations_.erase(it);
      dirty_ |= kDirtyAnimations;
      return;
    }
  }
}

void ImageNodeBase::ClearAnimations() {
  animations_.clear();
  // The bit makes the next Update reset the placement; without it the last animated values would
  // stay.
  dirty_ |= kDirtyAnimations;
}

void ImageNodeBase::AddFillingChild(RenderObject* child) {
  Node::AddChild(child);
  if (!child) return;
  if (RenderObject* kind = child->IsKindOf(ClassTypeId())) {
    auto* image = static_cast<ImageNodeBase*>(kind);
    image->SetSize(1, 1);
    // A nonzero mode makes ComputeModelMatrix skip the aspect correction. The child's matrix
    // changes only when it is next computed.
    image->SetPlacementMode(1);
  }
}

void ImageNodeBase::ClearOwnAndChildAnimations() {
  // The qualified call avoids virtual dispatch: an override of ClearAnimations that calls this
  // helper would otherwise recurse without end.
  ImageNodeBase::ClearAnimations();
  for (RenderObject* child : children_) child->ClearAnimations();
}

void ImageNodeBase::SetPlacement(const Vec2& centre, const Vec2& size, float rotation, float scale) {
  // Maps 0..1 with y down to -1..1 with y up: a centre of (0.75, 0.25) becomes (0.5, 0.5).
  position_ = Vec3(2 * centre.x - 1, 1 - 2 * centre.y, 0);
  size_ = Vec3(size.x, size.y, 1);
  rotation_angle_ = rotation;
  scale_ = Vec3(scale, scale, 1);
  ResetAnimated();
  ComputeModelMatrix();
}

void ImageNodeBase::ApplyImageParams(const ImagePlacement& p) {
  SetPlacement(Vec2(p.center[0], p.center[1]), Vec2(p.size[0], p.size[1]), p.rotation, p.scale);
  SetAlpha(p.alpha);
}

void ImageNodeBase::SetAlpha(float alpha) {
  alpha_ = alpha;
  dirty_ |= kDirtyAlpha;
}

void ImageNodeBase::SetSize(float width, float height) {
  if (width > 0 && height > 0) {
    natural_width_ = width;
    natural_height_ = height;
  }
}

void ImageNodeBase::ResetAnimated() {
  AnimatedProperties& p = animated_;
  p.alpha = alpha_;
  p.position = Vec3(position_.x + position_offset_.x, position_.y + position_offset_.y,
                    position_.z + position_offset_.z);
  p.scale = scale_;
  p.base_rotation_angle = rotation_angle_;
  p.rotation_angle = rotation_angle_;
  p.pivot = rotation_pivot_;
  p.axis = rotation_axis_;
  p.pivot_mode = 0;
  p.anchored_scaling = false;
  p.anchor_base_scale = 1;
  p.anchor_x = p.anchor_y = 0;
  p.shader_override = ShaderDesc();
  // Overrides and uniforms are dropped so that those of an ended animation do not reach the next
  // Draw.
  p.uniforms.clear();
}

void ImageNodeBase::ComputeModelMatrix() {
  AnimatedProperties& p = animated_;
  Mat4 m = Mat4::Ortho(-1, 1, -1, 1, -1, 1);
  float w = natural_width_, h = natural_height_;
  if (w == 0 && h == 0) {
    RenderContext* context = GetRenderContext() ? GetRenderContext() : RenderContext::GetCurrent();
    w = static_cast<float>(context->GetWidth());
    h = static_cast<float>(context->GetHeight());
  }
  if (p.anchored_scaling && p.anchor_base_scale != 0) {
    // Keeps the anchor fixed while the node scales: position 0.5, anchor 0, base 1 and scale 2
    // give 1.0. This writes to the animated position, so a second call without ResetAnimated would
    // shift it again.
    p.position.x += (p.position.x - p.anchor_x) * (p.scale.x - p.anchor_base_scale) / p.anchor_base_scale;
    p.position.y += (p.position.y - p.anchor_y) * (p.scale.y - p.anchor_base_scale) / p.anchor_base_scale;
  }
  m.Translate(p.position);
  Vec3 extent(size_.x * p.scale.x, size_.y * p.scale.y, size_.z * p.scale.z);
  if (placement_mode_ != 0) {
    m.Scale(extent);
    m.Rotate(p.axis, p.rotation_angle);
    model_ = m;
    return;
  }
  // Without a known aspect the rotation would divide by zero; it then turns unscaled.
  if (p.rotation_angle != 0) {
    float a = (w > 0 && h > 0) ? h / w : 1.0f;
    float px, py;
    if (p.pivot_mode == 0) {
      px = p.pivot.x * size_.x;
      py = p.pivot.y * size_.y;
    } else {
      px = p.pivot.x - p.position.x;
      py = p.pivot.y - p.position.y;
    }
    // For a base angle of whole quarter turns the offset is turned back by that angle, so at the
    // base angle the two pivot translations cancel and the centre stays put. Only the turn an
    // animation adds swings about the pivot.
    Vec2 q = QuarterTurnOffset(Vec2(-px / a, -py), p.base_rotation_angle, 1);
    m.Scale(a, 1, 1);
    m.Translate(px / a, py, 0);
    m.Rotate(p.axis, p.rotation_angle);
    m.Translate(q.x, q.y, 0);
    m.Scale(1 / a, 1, 1);
  }
  m.Scale(extent);
  model_ = m;
}

void ImageNodeBase::Update(int64_t pts) {
  RenderObject::Update(pts);
  if (!animations_.empty()) {
    active_.clear();
    if (animations_enabled_) {
      bool taken[5] = {false, false, false, false, false};
      // Walks from the newest, so for kinds 1 to 4 the first active one found wins. The updates
      // below run in the same order, so where two write one field the older has the last word.
      for (auto it = animations_.rbegin(); it != animations_.rend(); ++it) {
        const std::shared_ptr<FrameAnimation>& a = *it;
        if (!a || !a->IsActiveAt(pts)) continue;
        int32_t kind = a->GetKind();
        if (kind >= 1 && kind <= 4) {
          if (taken[kind]) continue;
          taken[kind] = true;
        }
        active_.push_back(a);
      }
    }
    ResetAnimated();
    for (const auto& a : active_) a->Update(pts, &animated_);
    ComputeModelMatrix();
    // Returns with dirty_ still set, so the bits are there once the list is emptied.
    return;
  }
  if (dirty_ & (kDirtyAnimations | kDirtyAlpha)) {
    ResetAnimated();
    ComputeModelMatrix();
  }
  dirty_ = 0;
}

bool ImageNodeBase::Draw(const Mat4& world) {
  ShaderDesc desc = shader_;
  if (!animated_.shader_override.vertex.empty()) desc.vertex = animated_.shader_override.vertex;
  if (!animated_.shader_override.fragment.empty()) desc.fragment = animated_.shader_override.fragment;
  float alpha = animated_.alpha;
  renderer_.SetUniform("uAlpha", 21, &alpha, 4, 1);
  for (const auto& entry : animated_.uniforms) renderer_.ApplyUniform(entry.second);
  renderer_.PrepareProgram(desc);
  Mat4 identity;
  renderer_.SetUniform("textureMatrix", 26, identity.m, 64, 1);
  if (premultiplied_ && alpha_ >= 1.0f) {
    renderer_.SetBlendMode(BlendMode{1, 0x303});
  } else {
    renderer_.SetBlendMode(BlendMode{0x302, 0x303});
  }
  renderer_.DrawQuad(world);
  return true;
}

// Copies lasting fields only; the matrix follows after ResetAnimated and ComputeModelMatrix.
void ImageNodeBase::CopyPlacement(const ImageNodeBase& other) {
  rotation_axis_ = other.rotation_axis_;
  rotation_pivot_ = other.rotation_pivot_;
  rotation_angle_ = other.rotation_angle_;
  scale_ = other.scale_;
  position_offset_ = other.position_offset_;
  position_ = other.position_;
  size_ = other.size_;
}
