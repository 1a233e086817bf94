// The node groups an action group becomes: a plain member set, a container that runs its input
// through its active members, an overlay of keyframe nodes over the input, and the background
// display group that shows its first member sharp over a blurred, aspect-filling copy of
// itself during configured time ranges. Render thread only.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"
#include "render/nodes/blur_nodes.h"
#include "render/nodes/shader_nodes.h"

extern const char kBackgroundFillFragmentShader[];

class NodeGroup : public Node {
 public:
  explicit NodeGroup(int32_t id);
  ~NodeGroup() override;

  // Nothing changes when a member of that id is there.
  void AddUniqueChild(Node* node);
  virtual void ClearNodes() { members_.clear(); }
  void ClearChildren() override;

  const std::vector<Node*>& GetMembers() const { return members_; }

 protected:
  std::vector<Node*> members_;  // not owning: the canvas keeps the nodes
};

class ContainerGroup : public NodeGroup {
 public:
  explicit ContainerGroup(int32_t id);
  ~ContainerGroup() override;

  void Update(int64_t pts) override;
  void Render(const Mat4& parent) override;
  void SetOption(bool exclusive) { exclusive_ = exclusive; }
  bool IsExclusive() const { return exclusive_; }
  const std::vector<Node*>& GetActiveMembers() const { return active_; }

 private:
  struct Intermediate {
    RefPtr<RenderTarget> target;
    uint32_t width = 0, height = 0;
  };
  RefPtr<RenderTarget> TargetFor(Node* source);

  bool exclusive_ = true;
  std::vector<Node*> active_;
  std::map<Node*, Intermediate> targets_;
};

class OverlayGroup : public NodeGroup {
 public:
  explicit OverlayGroup(int32_t id);
  ~OverlayGroup() override;

  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;

 private:
  NodeRenderer renderer_;
  ShaderDesc shader_;
};

// Draws its one input with the inverse of that input's own matrix: the placement is undone.
class BackgroundSourceNode : public ShaderNode {
 public:
  explicit BackgroundSourceNode(int32_t id) : ShaderNode(id) {}
  bool Draw(const Mat4& world) override;
};

class BackgroundFillNode : public Node {
 public:
  explicit BackgroundFillNode(int32_t id);
  bool Draw(const Mat4& world) override;
  void SetRadius(int32_t radius) { radius_ = radius; }
  int32_t GetRadius() const { return radius_; }

 private:
  int32_t radius_ = 15;
  NodeRenderer renderer_;
  ShaderDesc shader_;
};

class BackgroundDisplayGroup : public NodeGroup, public BackgroundDisplayOptions {
 public:
  static constexpr float kDefaultRadius = 15.0f;

  explicit BackgroundDisplayGroup(int32_t id);
  ~BackgroundDisplayGroup() override;

  bool Prepare() override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  void SetRenderContext(RenderContext* context) override;

  void SetSource(const std::vector<BackgroundBlurRange>& ranges) override { ranges_ = ranges; }

  Node* GetRunnable() const { return runnable_; }
  float GetBlurRadius() const { return blur_radius_; }
  BackgroundFillNode& GetFillNode() { return fill_; }

 private:
  void ApplyRadius();

  BackgroundFillNode fill_;
  GaussianBlurPass first_;
  GaussianBlurPass second_;
  BackgroundSourceNode source_;
  float blur_radius_ = kDefaultRadius;
  float applied_radius_ = -1;
  float step_factor_ = 2.0f;
  Node* runnable_ = nullptr;
  Node* bound_member_ = nullptr;
  std::vector<BackgroundBlurRange> ranges_;
};
