// Custom effects as render components: one SpriteComponent per node description of an effect
// configuration (a full-target quad with its own program, textures and uniforms), gathered in a
// RenderTreeComponent that is the scene node's component; the builder that makes both, and the
// effect root nodes that feed built-in uniforms. Render thread only.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"
#include "render/core/vertex_layout.h"
#include "render/nodes/effect_config.h"
#include "source/renderer/render_hardware_interface/uniform_value.h"

class SpriteComponent : public RenderComponent, public RenderContextHolder {
 public:
  static constexpr int kSlots = 6;

  SpriteComponent() = default;
  ~SpriteComponent() override;

  void SetShader(const ShaderDesc& shader);
  void SetUniform(const std::string& name, uint8_t type, const void* data, int32_t size, int32_t count);
  void SetVertexLayout(const RefPtr<VertexLayout>& layout) { layout_ = layout; }
  void SetNodeId(int32_t id) { node_id_ = id; }
  int32_t GetNodeId() const { return node_id_; }
  void LoadDefaultShader();
  // Without a name the sampler is "VOXE_Tex<slot>". False for a slot past the six.
  bool SetTexture(const RefPtr<RHITexture>& texture, int32_t slot, const uint8_t* extra, const char* name);
  void SetMainTexture(const RefPtr<RHITexture>& texture, const Rect& rect);
  RefPtr<RHITexture> GetTexture(int32_t slot) const;
  std::string GetSamplerName(int32_t slot) const;
  void SetFlip(bool x, bool y);
  void Draw(const Mat4& world) override;

  const RefPtr<RHIProgram>& GetProgram() const { return program_; }
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }

 private:
  struct Slot {
    RefPtr<RHITexture> texture;
    std::unique_ptr<uint8_t[]> extra;  // 32 bytes when given
  };
  struct Sampler {
    RefPtr<RHITexture> texture;
    std::string name;
  };

  bool enabled_ = true;
  BlendMode blend_;
  ShaderDesc shader_;
  RefPtr<RHIProgram> program_;
  RefPtr<RHIUniformSet> uniforms_;
  int32_t node_id_ = 0;
  Slot slots_[kSlots];
  RefPtr<VertexLayout> layout_;
  RefPtr<RHIVertexData> vertex_data_;
  float quad_[20] = {};
  Rect rect_;
  bool flip_x_ = false, flip_y_ = false;
  bool texcoords_dirty_ = true, positions_dirty_ = true, vertices_dirty_ = true;
  std::unordered_map<uint8_t, Sampler> samplers_;
};

class RenderTreeComponent : public SpriteComponent {
 public:
  struct Input {
    RefPtr<SpriteComponent> component;
    std::string sampler;
    int32_t slot = 0;
    int32_t input_number = 0;
  };
  using BeforeDraw = std::function<void(SpriteComponent*)>;

  void AddComponent(const RefPtr<SpriteComponent>& component) { components_.push_back(component); }
  void AddInput(const RefPtr<SpriteComponent>& component, const std::string& sampler, int32_t slot, int32_t number);
  void AddTarget(const RefPtr<RenderTarget>& target) { targets_.push_back(target); }
  void BindInputTexture(const RefPtr<RHITexture>& texture, int32_t number);
  // The target that holds the output of component index; the builder sets it.
  void SetComponentTarget(size_t index, const RefPtr<RenderTarget>& target);
  // The order in which the components are drawn: every component after those it samples.
  void SetDrawOrder(const std::vector<size_t>& order) { draw_order_ = order; }
  // A slot of a component that samples a target; refreshed at each draw, since a resized
  // target may hold a new texture.
  void AddTargetBinding(const RefPtr<SpriteComponent>& component, const RefPtr<RenderTarget>& target, int32_t slot,
                        const std::string& sampler);

  // Components whose output is sampled draw into their target first, then every component
  // draws into the target that is current outside; the root description's component last.
  void Draw(const Mat4& world) override;
  void DrawWith(const Mat4& world, const BeforeDraw& before, bool use_targets);

  const std::vector<RefPtr<SpriteComponent>>& GetComponents() const { return components_; }
  const std::vector<RefPtr<RenderTarget>>& GetTargets() const { return targets_; }
  const std::vector<Input>& GetInputBindings() const { return inputs_; }
  const std::vector<size_t>& GetDrawOrder() const { return draw_order_; }
  RenderTarget* GetComponentTarget(size_t index) const;

 private:
  std::vector<Input> inputs_;
  std::vector<RefPtr<SpriteComponent>> components_;
  std::vector<RefPtr<RenderTarget>> targets_;
  std::vector<RefPtr<RenderTarget>> component_targets_;  // by component index; empty when not sampled
  std::vector<size_t> draw_order_;
  struct TargetBinding {
    RefPtr<SpriteComponent> component;
    RefPtr<RenderTarget> target;
    int32_t slot;
    std::string sampler;
  };
  std::vector<TargetBinding> target_bindings_;
};

// Root of an effect of type 1: hands its inputs to the effect and draws it with "BUILTIN_WIDTH",
// "BUILTIN_HEIGHT", "BUILTIN_PROGRESS" and "BUILTIN_PTS".
// Parameter updates for the passes of an effect root's tree.
void ApplyEffectParamsTo(RenderComponent* tree, const std::vector<std::shared_ptr<EffectParam>>& params);

// Root of an effect of type 3: draws its tree as it stands.
class EffectRootNode : public Node, public EffectParamOptions {
 public:
  explicit EffectRootNode(int32_t id) : Node(id) {}
  void ApplyEffectParams(const std::vector<std::shared_ptr<EffectParam>>& params) override {
    ApplyEffectParamsTo(component_.Get(), params);
  }
};

class BuiltinUniformsNode : public Node, public EffectParamOptions {
 public:
  explicit BuiltinUniformsNode(int32_t id);
  void ApplyEffectParams(const std::vector<std::shared_ptr<EffectParam>>& params) override {
    ApplyEffectParamsTo(component_.Get(), params);
  }
  void UpdateTree(int64_t pts) override;
  bool Draw(const Mat4& world) override;

  float GetProgress() const { return progress_; }
  float GetElapsed() const { return elapsed_; }
  RenderTreeComponent* GetTree() const;

 private:
  float progress_ = 0;
  float elapsed_ = 0;
};

// Numbers the node's input bindings from 0 and gives each texture to the tree.
void BindEffectInputs(const Node::InputMap& inputs, RenderTreeComponent* tree);
// The four built-in float uniforms on one component.
void SetBuiltinUniforms(SpriteComponent* component, float width, float height, float progress, float pts);

class EffectNodeBuilder : public RenderContextHolder {
 public:
  // The root node for the config's type (1, 2 or 3) with its components, or null. Owned by the
  // caller.
  Node* Build(const std::shared_ptr<EffectConfig>& config, int32_t node_id);
  // The tree component of the last node built; the node keeps it.
  RenderTreeComponent* GetTree() const { return tree_; }

 private:
  Node* CreateRootNode(int32_t type, int32_t node_id);
  RefPtr<SpriteComponent> CreateComponent(EffectNodeDesc* description);
  RenderTreeComponent* tree_ = nullptr;
};

namespace EffectTree {
void ApplyParams(RenderTreeComponent* tree, const std::vector<std::shared_ptr<EffectParam>>& params);
}
