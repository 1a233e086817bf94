// The base of every node that draws one textured rectangle placed on the canvas: a centre and
// size in canvas space (0..1, origin top left), a rotation and a scale become a model matrix in
// clip space; frame animations change a per-frame copy of the placement. Render thread only.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"
#include "source/renderer/render_hardware_interface/uniform_value.h"

class FrameAnimation;

// The placement as the animations of one frame leave it.
struct AnimatedProperties {
  float alpha = 1;
  Vec3 position;
  Vec3 scale{1, 1, 1};
  float base_rotation_angle = 0;
  float rotation_angle = 0;
  Vec3 pivot{0, 0, 1};
  Vec3 axis{0, 0, 1};
  float pivot_mode = 0;  // 0: pivot is a fraction of the size; else a point in clip space
  bool anchored_scaling = false;
  float anchor_base_scale = 1;
  float anchor_x = 0, anchor_y = 0;
  ShaderDesc shader_override;
  std::unordered_map<std::string, UniformValue> uniforms;
};

// v turned by a whole number of quarter turns (angle in radians), else v itself.
Vec2 QuarterTurnOffset(const Vec2& v, float angle, float k);

class ImageNodeBase : public Node, public ImageNodeOptions {
 public:
  enum DirtyBit : int32_t { kDirtyAnimations = 2, kDirtyAlpha = 4 };

  explicit ImageNodeBase(int32_t id);
  ~ImageNodeBase() override;

  static int64_t ClassTypeId();
  RenderObject* IsKindOf(int64_t type_id) override;
  void AddAnimation(const std::shared_ptr<FrameAnimation>& animation) override;
  // Removes the first animation with the probe's id.
  void RemoveAnimation(const std::shared_ptr<FrameAnimation>& animation) override;
  void ClearAnimations() override;
  void Update(int64_t pts) override;
  // Draws the node quad with exactly the matrix given.
  bool Draw(const Mat4& world) override;
  void ClearChildren() override { Node::ClearChildren(); }
  using RenderObject::SetFlag;

  void SetFlag(uint8_t animations) override { animations_enabled_ = animations != 0; }
  void SetPlacement(const Vec2& centre, const Vec2& size, float rotation, float scale) override;
  void ApplyImageParams(const ImagePlacement& placement) override;
  virtual void SetAlpha(float alpha);
  // Only when both are above 0.
  void SetSize(float width, float height) override;
  void SetPlacementMode(int32_t mode) { placement_mode_ = mode; }

  const Mat4& GetModelMatrix() const { return model_; }
  const AnimatedProperties& GetAnimated() const { return animated_; }
  const Vec3& GetPosition() const { return position_; }
  const Vec3& GetExtent() const { return size_; }
  float GetAlpha() const { return alpha_; }
  float GetNaturalWidth() const { return natural_width_; }
  float GetNaturalHeight() const { return natural_height_; }
  int32_t GetDirtyBits() const { return dirty_; }
  bool AnimationsEnabled() const { return animations_enabled_; }
  const std::list<std::shared_ptr<FrameAnimation>>& GetAnimations() const { return animations_; }
  const std::list<std::shared_ptr<FrameAnimation>>& GetActiveAnimations() const { return active_; }
  NodeRenderer& GetRenderer() { return renderer_; }
  void SetContentPremultiplied(bool premultiplied) { premultiplied_ = premultiplied; }
  void SetPositionOffset(const Vec3& offset) { position_offset_ = offset; }
  ShaderDesc& GetShader() { return shader_; }

  void ResetAnimated();
  void ComputeModelMatrix();
  // Rotation, scale, offset, position and size of another node; not its alpha.
  void CopyPlacement(const ImageNodeBase& other);

 protected:
  // For nodes whose image children fill them: the child is added at the unit size and placed by
  // this node.
  void AddFillingChild(RenderObject* child);
  // This node's animations and every child's.
  void ClearOwnAndChildAnimations();

  Vec3 rotation_axis_{0, 0, 1};
  Vec3 rotation_pivot_{0, 0, 1};
  float rotation_angle_ = 0;
  Vec3 scale_{1, 1, 1};
  Vec3 position_offset_;
  Vec3 position_;
  Vec3 size_{1, 1, 1};
  float alpha_ = 1;
  Mat4 model_;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  bool premultiplied_ = false;
  std::list<std::shared_ptr<FrameAnimation>> animations_;
  std::list<std::shared_ptr<FrameAnimation>> active_;
  bool animations_enabled_ = true;
  float natural_width_ = 0, natural_height_ = 0;
  AnimatedProperties animated_;
  int32_t placement_mode_ = 0;
  int32_t dirty_ = 0;
};
