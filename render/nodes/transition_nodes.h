// Transitions between two clips: TransitionNode, the root of a transition effect (its two inputs
// feed the effect's shaders with the built-in uniforms), the group that renders exactly one of
// its members per frame, and the older fixed-pattern TransitionNodeDeprecated. Render thread only.
#pragma once

#include <stdint.h>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"

class RenderTreeComponent;

class TransitionNode : public Node, public EffectParamOptions {
 public:
  explicit TransitionNode(int32_t id);
  void ApplyEffectParams(const std::vector<std::shared_ptr<EffectParam>>& params) override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  // The end is exclusive, whether or not a time range was set.
  bool IsActiveAt(int64_t pts) override;

  float GetProgress() const { return progress_; }
  float GetElapsed() const { return elapsed_; }

 private:
  float progress_ = 0;
  float elapsed_ = 0;
};

// Members are its children, in order. Only the current member is updated and drawn.
class TransitionNodeGroup : public Node {
 public:
  explicit TransitionNodeGroup(int32_t id);
  void UpdateTree(int64_t pts) override;
  void Render(const Mat4& parent) override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  void RemoveChild(RenderObject* child) override;

  Node* GetCurrent() const { return current_; }

 private:
  Node* current_ = nullptr;
};

// Tags 47 to 51: the first input mixed into the second over the time range.
class TransitionNodeDeprecated : public Node, public TransitionOptions {
 public:
  enum Mode : int8_t { kBlinds = 0, kPush = 1, kRings = 2, kStarWipe = 3, kCrossFade = 4 };

  explicit TransitionNodeDeprecated(int32_t id);
  void SetMode(int32_t mode) override;
  void SetBlinds(int32_t orientation, float line_width) override;
  void SetDirection(int32_t direction) override;
  bool Prepare() override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  bool IsActiveAt(int64_t pts) override;

  int8_t GetMode() const { return mode_; }
  float GetProgress() const { return progress_; }

 private:
  int8_t mode_ = kCrossFade;
  int32_t direction_ = 0;
  float line_width_ = 0;
  int32_t orientation_ = 0;
  float progress_ = 0;
  NodeRenderer renderer_;
  ShaderDesc shader_;
};
