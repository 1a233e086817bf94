/*
 * Turns an effect description into a node that can be drawn, and draws it. The builder makes one
 * quad component per node description, gives its textures slots, and puts a render target behind a
 * node that others sample; the tree ties components, targets and draw order together by component
 * index. For a frame, the node first updates its clock, then binds its inputs, then lets the tree
 * draw the components, sampled ones first. Changes to a component's rectangle or flip only set
 * flags, and its vertex buffer catches up at the next draw.
 */
#include "render/nodes/effect_nodes.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "render/core/render_log.h"
#include "render/nodes/transition_nodes.h"
#include "source/renderer/render_hardware_interface/image.h"
#include "source/renderer/render_hardware_interface/rhi_command.h"

namespace {

const char kSpriteVertexShader[] =
    "attribute vec4 a_position;\n"
    "attribute vec2 a_texcoord0;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "  v_texCoord = a_texcoord0;\n"
    "  gl_Position = u_mvp * a_position;\n"
    "}\n";

const char kSpriteFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "void main() { gl_FragColor = texture2D(VOXE_Tex0, v_texCoord); }\n";

// The holder's own context comes first, then the current one; the result can still be null, so
// callers test it.
RenderContext* ContextOf(RenderContextHolder* holder) {
  RenderContext* c = holder->GetRenderContext();
  return c ? c : RenderContext::GetCurrent();
}

}  // namespace

SpriteComponent::~SpriteComponent() = default;

// Without a device the description is kept but no program is made. An existing uniform set is
// pointed at the new program here, and SetUniform does the same for a set made later, so the two
// calls work in either order.
void SpriteComponent::SetShader(const ShaderDesc& shader) {
  shader_ = shader;
  RenderContext* context = ContextOf(this);
  RHIDevice* device = context ? context->GetDevice().Get() : nullptr;
  if (!device) return;
  RefPtr<RHIProgramDesc> desc = shader_.CreateProgram(device);
  program_ = desc ? device->CreateProgram(desc) : nullptr;
  if (uniforms_) uniforms_->SetProgram(program_);
}

void SpriteComponent::SetUniform(const std::string& name, uint8_t type, const void* data, int32_t size,
                                 int32_t count) {
  // The uniform set is made on first use. While there is no device the value is dropped, not kept
  // for later.
  if (!uniforms_) {
    RenderContext* context = ContextOf(this);
    if (!context || !context->GetDevice()) return;
    uniforms_ = context->GetDevice()->CreateUniformSet();
    if (!uniforms_) return;
    if (program_) uniforms_->SetProgram(program_);
  }
  uniforms_->SetUniform(UniformValue(name, type, data, size, count));
}

void SpriteComponent::LoadDefaultShader() {
  ShaderDesc d;
  d.kind = 3;
  d.vertex = kSpriteVertexShader;
  d.fragment = kSpriteFragmentShader;
  SetShader(d);
}

// Stores the texture twice: Draw binds from samplers_, GetTexture reads slots_, and the two must
// agree. Without a name, slot 2 becomes VOXE_Tex2. A null texture is accepted and still fills the
// slot.
bool SpriteComponent::SetTexture(const RefPtr<RHITexture>& texture, int32_t slot, const uint8_t* extra,
                                 const char* name) {
  if (slot < 0 || slot >= kSlots) {
    RENDER_LOG("sprite_component", kZelLogError, "texture slot %d refused: a component has %d", slot, kSlots);
    return false;
  }
  Sampler sampler;
  sampler.texture = texture;
  if (name) {
    sampler.name = name;
  } else {
    char text[32];
    snprintf(text, sizeof(text), "VOXE_Tex%d", slot);
    sampler.name = text;
  }
  samplers_[static_cast<uint8_t>(slot)] = sampler;
  slots_[slot].texture = texture;
  if (slot == 0) {
    // A texture in slot 0 also resets the source rectangle to its full size, which replaces one
    // set through SetMainTexture.
    Rect r;
    if (texture && texture->GetDescriptor()) {
      r.Set(0, 0, static_cast<float>(texture->GetDescriptor()->width_),
            static_cast<float>(texture->GetDescriptor()->height_));
    }
    if (r != rect_) texcoords_dirty_ = true;
    rect_ = r;
  } else if (extra) {
    // Exactly 32 bytes are copied, so extra must point at no fewer, and the caller keeps its own
    // block.
    slots_[slot].extra.reset(new uint8_t[32]);
    memcpy(slots_[slot].extra.get(), extra, 32);
    vertices_dirty_ = true;
  }
  return true;
}

// Fills slot 0 like SetTexture but with the caller's rectangle, given in texture pixels because
// Draw divides it by the texture's size.
void SpriteComponent::SetMainTexture(const RefPtr<RHITexture>& texture, const Rect& rect) {
  slots_[0].texture = texture;
  samplers_[0] = Sampler{texture, "VOXE_Tex0"};
  if (rect != rect_) texcoords_dirty_ = true;
  rect_ = rect;
}

RefPtr<RHITexture> SpriteComponent::GetTexture(int32_t slot) const {
  if (slot < 0 || slot >= kSlots) return nullptr;
  return slots_[slot].texture;
}

std::string SpriteComponent::GetSamplerName(int32_t slot) const {
  auto it = samplers_.find(static_cast<uint8_t>(slot));
  return it == samplers_.end() ? std::string() : it->second.name;
}

void SpriteComponent::SetFlip(bool x, bool y) {
  if (x != flip_x_ || y != flip_y_) texcoords_dirty_ = true;
  flip_x_ = x;
  flip_y_ = y;
}

// Nothing is drawn without a texture in slot 0. The flags work as a chain: changed texture
// coordinates or positions rewrite their part of quad_ and raise vertices_dirty_, which then sends
// the whole array to the buffer.
void SpriteComponent::Draw(const Mat4& world) {
  const RefPtr<RHITexture>& main = slots_[0].texture;
  if (!main) return;
  RenderContext* context = ContextOf(this);
  if (!context || !context->GetDevice() || !context->GetCommandQueue()) return;
  RHIDevice* device = context->GetDevice().Get();
  if (texcoords_dirty_) {
    texcoords_dirty_ = false;
    float tw = 1, th = 1;
    if (main->GetDescriptor()) {
      tw = static_cast<float>(main->GetDescriptor()->width_);
      th = static_cast<float>(main->GetDescriptor()->height_);
    }
    // A size of 0 would make the divisions below divide by zero.
    if (tw <= 0) tw = 1;
    if (th <= 0) th = 1;
    // When the rectangle covers the whole texture, ul and vl are 0 and ur and vh are 1. Without a
    // flip the top left corner then gets (0, 1) and the bottom left (0, 0); a flip swaps the two
    // ends of its axis.
    const float ul = rect_.origin.x / tw, ur = rect_.size.width / tw;
    const float vl = rect_.origin.y / th, vh = rect_.size.height / th;
    // Top left, bottom left, top right, bottom right.
    const float uv[4][2] = {{flip_x_ ? ur : ul, flip_y_ ? vl : vh},
                            {flip_x_ ? ur : ul, flip_y_ ? vh : vl},
                            {flip_x_ ? ul : ur, flip_y_ ? vl : vh},
                            {flip_x_ ? ul : ur, flip_y_ ? vh : vl}};
    for (int i = 0; i < 4; ++i) {
      // A vertex is five floats, x, y, z and then u, v. That gives the stride of 20 bytes and the
      // texture coordinate offset of 12 used below, so all three must change together.
      quad_[5 * i + 3] = uv[i][0];
      quad_[5 * i + 4] = uv[i][1];
    }
    vertices_dirty_ = true;
  }
  if (positions_dirty_) {
    positions_dirty_ = false;
    const float xy[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    for (int i = 0; i < 4; ++i) {
      quad_[5 * i] = xy[i][0];
      quad_[5 * i + 1] = xy[i][1];
      quad_[5 * i + 2] = 0;
    }
    vertices_dirty_ = true;
  }
  if (vertices_dirty_ || !vertex_data_) {
    // The first draw makes the buffer and its layout, later ones only overwrite the contents.
    // layout_ is read in this branch alone.
    if (!vertex_data_) {
      vertex_data_ = device->CreateVertexData();
      BufferDesc desc;
      desc.size = sizeof(quad_);
      vertex_data_->SetVertexBuffer(0, device->CreateVertexBuffer(desc, quad_), 20, 0);
      RefPtr<VertexLayout> layout = layout_;
      if (!layout) {
        layout = new VertexLayout;
        layout->Add(VertexAttribute("a_position", 3, 0));
        layout->Add(VertexAttribute("a_texcoord0", 2, 12));
      }
      vertex_data_->SetLayout(layout);
    } else if (const RefPtr<RHIVertexBuffer>& buffer = vertex_data_->GetVertexBuffer(0).buffer) {
      buffer->Update(quad_, sizeof(quad_), 0);
    }
    vertices_dirty_ = false;
  }
  RefPtr<RHICommandBuffer> buffer = context->GetCommandQueue()->CreateCommandBuffer();
  RefPtr<RenderCommandEncoder> encoder = buffer->CreateRenderCommandEncoder();
  encoder->SetProgram(program_);
  // Has to come before the uniform set is handed to the encoder, since this call may be the one
  // that creates it. Type 26 is MAT4F: 16 floats, 64 bytes.
  SetUniform("u_mvp", 26, world.m, 64, 1);
  if (uniforms_) encoder->SetUniformSet(uniforms_);
  encoder->SetVertexData(vertex_data_);
  for (const auto& entry : samplers_) encoder->SetTexture(entry.second.name.c_str(), entry.second.texture, entry.first);
  encoder->SetBlendFunc(BlendFunc{blend_.source, blend_.destination});
  encoder->DrawArrays(4, 0, 4);
  buffer->Commit();
}

void RenderTreeComponent::AddInput(const RefPtr<SpriteComponent>& component, const std::string& sampler,
                                   int32_t slot, int32_t number) {
  inputs_.push_back(Input{component, sampler, slot, number});
}

void RenderTreeComponent::BindInputTexture(const RefPtr<RHITexture>& texture, int32_t number) {
  // One number can feed several components, so the loop does not stop at the first match.
  for (const Input& input : inputs_) {
    if (input.input_number == number) input.component->SetTexture(texture, input.slot, nullptr, input.sampler.c_str());
  }
}

void RenderTreeComponent::SetComponentTarget(size_t index, const RefPtr<RenderTarget>& target) {
  // Grows the list as far as index; the entries skipped over are null, which means no target.
  if (component_targets_.size() <= index) component_targets_.resize(index + 1);
  component_targets_[index] = target;
}

RenderTarget* RenderTreeComponent::GetComponentTarget(size_t index) const {
  return index < component_targets_.size() ? component_targets_[index].Get() : nullptr;
}

void RenderTreeComponent::AddTargetBinding(const RefPtr<SpriteComponent>& component, const RefPtr<RenderTarget>& target,
                                           int32_t slot, const std::string& sampler) {
  target_bindings_.push_back(TargetBinding{component, target, slot, sampler});
}

void RenderTreeComponent::Draw(const Mat4& world) { DrawWith(world, BeforeDraw(), true); }

void RenderTreeComponent::DrawWith(const Mat4& world, const BeforeDraw& before, bool use_targets) {
  std::vector<size_t> order = draw_order_;
  // A stored order is used only if it has one entry per component; otherwise three components are
  // drawn as 2, 1, 0. Only the length is compared, so the indices themselves must be valid.
  if (order.size() != components_.size()) {
    order.clear();
    for (size_t i = components_.size(); i-- > 0;) order.push_back(i);
  }
  for (const TargetBinding& b : target_bindings_) {
    // Skips the call when the slot already holds the target's texture, and picks up the new one if
    // the target has changed it.
    if (b.component->GetTexture(b.slot).Get() != b.target->GetColorTexture().Get())
      b.component->SetTexture(b.target->GetColorTexture(), b.slot, nullptr, b.sampler.c_str());
  }
  for (size_t index : order) {
    SpriteComponent* c = components_[index].Get();
    if (!c) continue;
    RenderTarget* target = use_targets ? GetComponentTarget(index) : nullptr;
    // Drawn into its target first, where components later in the order can sample it, and then
    // once more outside it.
    if (target) {
      target->Begin();
      if (before) before(c);
      c->Draw(world);
      target->End();
    }
    if (before) before(c);
    c->Draw(world);
  }
}

BuiltinUniformsNode::BuiltinUniformsNode(int32_t id) : Node(id) { name_ = NamedHash("BuiltinUniformsNode"); }

RenderTreeComponent* BuiltinUniformsNode::GetTree() const { return static_cast<RenderTreeComponent*>(component_.Get()); }

void BuiltinUniformsNode::UpdateTree(int64_t pts) {
  // With start 1000, duration 2000 and pts 1500, progress is 0.25 and elapsed 0.5; pts 5000 is
  // clamped to 1 and 2. A duration of 0 skips the division: elapsed ends at 0 and progress keeps
  // its earlier value, clamped.
  if (duration_ > 0) {
    progress_ = static_cast<float>(pts - start_) / static_cast<float>(duration_);
    elapsed_ = static_cast<float>(static_cast<double>(pts - start_) / 1000.0);
  }
  const float limit = static_cast<float>(static_cast<double>(duration_) / 1000.0);
  if (elapsed_ < 0) elapsed_ = 0;
  if (elapsed_ > limit) elapsed_ = limit;
  progress_ = std::min(1.0f, std::max(0.0f, progress_));
  Node::UpdateTree(pts);
}

// Numbers the inputs 0, 1, 2 in map order. An input without a target binds null but still uses up
// its number, so those after it do not shift.
void BindEffectInputs(const Node::InputMap& inputs, RenderTreeComponent* tree) {
  int32_t number = 0;
  for (const auto& entry : inputs) {
    RefPtr<RHITexture> texture = entry.first.target ? entry.first.target->GetColorTexture() : nullptr;
    tree->BindInputTexture(texture, number++);
  }
}

// Type 8 is FLOAT in the value type table, one 4-byte value each.
void SetBuiltinUniforms(SpriteComponent* c, float width, float height, float progress, float pts) {
  c->SetUniform("BUILTIN_WIDTH", 8, &width, 4, 1);
  c->SetUniform("BUILTIN_HEIGHT", 8, &height, 4, 1);
  c->SetUniform("BUILTIN_PROGRESS", 8, &progress, 4, 1);
  c->SetUniform("BUILTIN_PTS", 8, &pts, 4, 1);
}

bool BuiltinUniformsNode::Draw(const Mat4& world) {
  RenderTreeComponent* tree = GetTree();
  RenderContext* context = Context();
  if (!tree || !context) return false;
  BindEffectInputs(inputs_, tree);
  const float w = static_cast<float>(context->GetWidth()), h = static_cast<float>(context->GetHeight());
  // Both values come from the last UpdateTree, so that must have run for the frame's time to be
  // right.
  const float progress = progress_, pts = elapsed_;
  tree->DrawWith(world, [&](SpriteComponent* c) { SetBuiltinUniforms(c, w, h, progress, pts); }, true);
  return true;
}

// Returns a new object that the caller has to take over. Type 0, which a config has when it names
// none, gives null.
Node* EffectNodeBuilder::CreateRootNode(int32_t type, int32_t node_id) {
  switch (type) {
    case 1: return new BuiltinUniformsNode(node_id);
    case 2: return new TransitionNode(node_id);
    case 3: return new EffectRootNode(node_id);
    default: return nullptr;
  }
}

// tree_ must be set beforehand: the component is appended to it, so its index follows the order of
// creation. The context goes in before the shader because SetShader needs a device to make a
// program.
RefPtr<SpriteComponent> EffectNodeBuilder::CreateComponent(EffectNodeDesc* d) {
  RefPtr<SpriteComponent> c(new SpriteComponent);
  c->SetNodeId(d->node_id);
  c->SetRenderContext(render_context_);
  tree_->AddComponent(c);
  ShaderDesc shader;
  shader.kind = 3;
  shader.vertex = d->vertex_source;
  shader.fragment = d->fragment_source;
  c->SetShader(shader);
  // Each parameter of the description is applied whatever node id it carries, while ApplyParams
  // matches on that id.
  for (const auto& p : d->params) {
    int32_t size = 0;
    const uint8_t* bytes = p->GetValueBytes(&size);
    c->SetUniform(p->name, p->type, bytes, size, 1);
  }
  std::string position, texcoord;
  // If several attributes have the same kind, the last one gives the name. The offsets below must
  // fit the quad that SpriteComponent::Draw fills.
  for (const auto& a : d->attributes) {
    if (a->type == kAttributeTypePosition) position = a->name;
    if (a->type == kAttributeTypeTextureCoord) texcoord = a->name;
  }
  RefPtr<VertexLayout> layout(new VertexLayout);
  layout->Add(VertexAttribute(position, 3, 0));
  layout->Add(VertexAttribute(texcoord, 2, 12));
  c->SetVertexLayout(layout);
  return c;
}

Node* EffectNodeBuilder::Build(const std::shared_ptr<EffectConfig>& config, int32_t node_id) {
  if (!config) return nullptr;
  Node* root = CreateRootNode(config->type, node_id);
  if (!root) {
    RENDER_LOG("effect_node_builder", kZelLogError, "effect type %d has no root node", config->type);
    return nullptr;
  }
  if (!render_context_) render_context_ = RenderContext::GetCurrent();
  root->SetRenderContext(render_context_);
  RefPtr<RenderTreeComponent> tree(new RenderTreeComponent);
  tree->SetRenderContext(render_context_);
  root->SetComponent(tree);
  tree_ = tree.Get();
  // A config without a root node still gives a usable result, a root with an empty tree.
  if (!config->root) return root;

  // One component per distinct description, parents before children (depth first, in the
  // order of their textures); a description sampled by several others is made once.
  std::vector<EffectNodeDesc*> made;
  std::unordered_map<EffectNodeDesc*, size_t> index_of;
  std::vector<EffectNodeDesc*> stack{config->root.get()};
  while (!stack.empty()) {
    EffectNodeDesc* d = stack.back();
    stack.pop_back();
    // A description can be on the stack twice: if 1 samples 2 and 3, and 2 samples 3, both push 3,
    // and the second pop is skipped here.
    if (index_of.count(d)) continue;
    index_of[d] = made.size();
    made.push_back(d);
    CreateComponent(d);
    // Pushed in reverse, so that the first child is popped first.
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) {
      if (auto child = it->lock()) {
        if (!index_of.count(child.get())) stack.push_back(child.get());
      }
    }
  }

  RenderContext* context = render_context_;
  RHIDevice* device = context ? context->GetDevice().Get() : nullptr;
  const int32_t w = context ? static_cast<int32_t>(context->GetWidth()) : 0;
  const int32_t h = context ? static_cast<int32_t>(context->GetHeight()) : 0;
  // The description a CUSTOM_NODE texture names: the first node with that id, as linked.
  auto named = [&](int32_t id) -> int {
    // The first node with the id decides, even when it has no component because the root does not
    // reach it; later nodes with that id are not tried.
    for (const auto& n : config->nodes) {
      if (n->node_id != id) continue;
      auto it = index_of.find(n.get());
      return it == index_of.end() ? -1 : static_cast<int>(it->second);
    }
    return -1;
  };
  // samples[i] holds the indices of the components that component i reads; the draw order is built
  // from it.
  std::vector<std::vector<size_t>> samples(made.size());
  for (size_t i = 0; i < made.size(); ++i) {
    EffectNodeDesc* d = made[i];
    // made and the component list were filled in step, so index i means the same node in both.
    const RefPtr<SpriteComponent>& c = tree->GetComponents()[i];
    int32_t slot = 0;
    // Slots go to inputs first, then custom nodes, then images, whatever their order in the
    // description: an image, an input and a custom node listed so get slots 2, 0 and 1. Other
    // source types get none.
    for (const auto& t : d->textures) {
      if (t->source_type != kTextureInputNode) continue;
      if (slot >= SpriteComponent::kSlots) {
        RENDER_LOG("effect_node_builder", kZelLogError, "node %d: texture %s past the six slots, refused", d->node_id,
                   t->name.c_str());
        continue;
      }
      // For an input texture node_id is the input's number as counted by BindEffectInputs, not the
      // id of a node in the config.
      tree->AddInput(c, t->name, slot++, t->node_id);
    }
    for (const auto& t : d->textures) {
      if (t->source_type != kTextureCustomNode) continue;
      const int sampled = named(t->node_id);
      RefPtr<RHITexture> texture;
      if (sampled >= 0 && device && w > 0 && h > 0) {
        // The output of the node named: one target per sampled node, made on first use.
        RenderTarget* existing = tree->GetComponentTarget(static_cast<size_t>(sampled));
        // Nodes that sample the same node share its target, because the target is stored under the
        // sampled component's index.
        RefPtr<RenderTarget> target(existing);
        if (!target) {
          target = device->CreateRenderTarget(w, h, 3);
          if (target) {
            context->TrackObject(target);
            tree->AddTarget(target);
            tree->SetComponentTarget(static_cast<size_t>(sampled), target);
          }
        }
        if (target) {
          texture = target->GetColorTexture();
          if (slot < SpriteComponent::kSlots) tree->AddTargetBinding(c, target, slot, t->name);
        }
        samples[i].push_back(static_cast<size_t>(sampled));
      }
      // A texture that could not be resolved is bound as null and still takes its slot, so the
      // ones after it keep theirs.
      if (c->SetTexture(texture, slot, nullptr, t->name.c_str())) ++slot;
      else
        RENDER_LOG("effect_node_builder", kZelLogError, "node %d: texture %s past the six slots, refused", d->node_id,
                   t->name.c_str());
    }
    for (const auto& t : d->textures) {
      if (t->source_type != kTextureImage) continue;
      RefPtr<RHITexture> texture;
      // The config reader leaves the path empty for names that climb out of the folder, so those
      // end here as a null texture and a warning. Images are loaded during the build, not at the
      // first draw.
      if (context && device && !t->path.empty()) {
        RefPtr<Image> image = Image::Create(context);
        if (image->Load(t->path)) texture = device->AcquireTextureForImage(image);
      }
      if (!texture) RENDER_LOG("effect_node_builder", kZelLogWarn, "effect image %s not loaded", t->path.c_str());
      if (c->SetTexture(texture, slot, nullptr, t->name.c_str())) ++slot;
      else
        RENDER_LOG("effect_node_builder", kZelLogError, "node %d: texture %s past the six slots, refused", d->node_id,
                   t->name.c_str());
    }
  }

  // Draw from the last component to the first, but each one only after the components it
  // samples (the linked references hold no loop).
  std::vector<size_t> order;
  std::vector<uint8_t> state(made.size(), 0);
  for (size_t k = made.size(); k-- > 0;) {
    if (state[k]) continue;
    // Each entry is a component and the position of its next sample to visit, a stack in place of
    // recursion.
    std::vector<std::pair<size_t, size_t>> walk{{k, 0}};
    state[k] = 1;
    while (!walk.empty()) {
      auto& top = walk.back();
      if (top.second < samples[top.first].size()) {
        // The index is read and the position advanced before the push below, which may move the
        // vector's storage and leave top dangling.
        size_t next = samples[top.first][top.second++];
        if (!state[next]) {
          state[next] = 1;
          walk.push_back({next, 0});
        }
      } else {
        order.push_back(top.first);
        walk.pop_back();
      }
    }
  }
  // Each component was added once, so the length matches the component list and DrawWith accepts
  // the order.
  tree->SetDrawOrder(order);
  return root;
}

void ApplyEffectParamsTo(RenderComponent* tree, const std::vector<std::shared_ptr<EffectParam>>& params) {
  // The cast is unchecked, so tree must be a RenderTreeComponent or null.
  EffectTree::ApplyParams(static_cast<RenderTreeComponent*>(tree), params);
}

void EffectTree::ApplyParams(RenderTreeComponent* tree, const std::vector<std::shared_ptr<EffectParam>>& params) {
  if (!tree) return;
  for (const auto& p : params) {
    for (const auto& c : tree->GetComponents()) {
      // Components that share a node id all get the value, and a parameter whose id matches none
      // has no effect.
      if (c->GetNodeId() != p->node_id) continue;
      int32_t size = 0;
      const uint8_t* bytes = p->GetValueBytes(&size);
      c->SetUniform(p->name, p->type, bytes, size, 1);
    }
  }
}
