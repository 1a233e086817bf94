/*
 * Turns a scene description into a tree of render nodes and draws it. Init sets up the context,
 * the loader manager and the node registry, and has to succeed before a scene is built.
 * RebuildScene retires the current nodes, walks the actions recursively to revive nodes by id or
 * create new ones, and deletes those left over. UpdateSceneOptions walks the actions in the same
 * way but only applies options to existing nodes. The registry owns the nodes; the roots and child
 * links merely point to them.
 */
#include "render/canvas/canvas.h"

#include <string.h>

#include <algorithm>

#include "render/core/display_node2.h"
#include "render/core/render_log.h"
#include "render/core/setting_option.h"
#include "render/nodes/blur_nodes.h"
#include "render/nodes/panel_nodes.h"
#include "render/nodes/border_cache_nodes.h"
#include "render/nodes/display_custom_nodes.h"
#include "render/nodes/image_adjust_nodes.h"
#include "render/nodes/encoder_output_node.h"
#include "render/nodes/image_nodes.h"
#include "render/nodes/loadable_node.h"
#include "render/nodes/node_groups.h"
#include "render/nodes/shader_nodes.h"
#include "render/nodes/strength_filter_nodes.h"
#include "render/nodes/text_node.h"
#include "render/nodes/animated_filter_nodes.h"
#include "render/nodes/effect_nodes.h"
#include "render/nodes/image_group_nodes.h"
#include "render/nodes/transition_nodes.h"

NodeRegistry::~NodeRegistry() {
  // Both lists own their nodes, so a node must never be in both or it would be deleted twice.
  for (Node* n : active_) delete n;
  for (Node* n : retired_) delete n;
}

Node* NodeRegistry::Find(int32_t id) const {
  for (Node* n : active_)
    if (n->GetId() == id) return n;
  return nullptr;
}

void NodeRegistry::Add(Node* node) {
  // The registry holds at most one active node per id; a null or a second node with the same id is
  // not taken over.
  if (!node || Find(node->GetId())) return;
  active_.push_back(node);
}

Node* NodeRegistry::Revive(int32_t id) {
  Node* found = nullptr;
  for (Node* n : retired_) {
    if (n->GetId() == id) {
      found = n;
      break;
    }
  }
  if (!found) return nullptr;
  active_.push_back(found);
  // Leaving the pointer here would let DropRetired delete a node that is active again.
  retired_.erase(std::remove(retired_.begin(), retired_.end(), found), retired_.end());
  return found;
}

void NodeRegistry::RetireAll() {
  // Entries still retired were kept by an earlier pass that never dropped them; they are
  // forgotten here, not deleted.
  retired_.clear();
  // Children are unlinked because the next build adds them again; old links could otherwise double
  // a child or point to a node deleted by DropRetired.
  for (Node* n : active_) n->ClearChildren();
  // The retired list was just emptied, so after the swap no node is active.
  active_.swap(retired_);
}

void NodeRegistry::DropRetired() {
  for (Node* n : retired_) delete n;
  retired_.clear();
}

Canvas::~Canvas() {
  UnInit();
  requester_ = nullptr;
  sink_ = nullptr;
  roots_.clear();
}

int32_t Canvas::Init(int32_t flag) {
  context_ = RenderContext::GetCurrent();
  context_->SetEventReportId(event_report_id_);
  context_->SetDeviceOption(false);
  context_->SetShaderVersionOption(false);
  context_->SetContextFlag(false);
  // Any nonzero flag counts as true. On failure UnInit can destroy the context because `context_`
  // is already set.
  if (!context_->Init(flag != 0)) {
    UnInit();
    return -1;
  }
  manager_.reset(new TextureLoaderManager);
  registry_.reset(new NodeRegistry);
  return 0;
}

void Canvas::UnInit() {
  // Lets the destructor run after an explicit UnInit or a failed Init without tearing down twice.
  if (!context_) return;
  // Stream nodes take their loaders out of the manager as they go: nodes first.
  registry_.reset();
  roots_.clear();
  manager_.reset();
  RenderContext::DestroyCurrent();
  context_ = nullptr;
}

void Canvas::RebuildScene(const SceneDescription& description) {
  // The order matters: nodes must be retired before the build can revive them, and dropped only
  // after it. With old ids 1, 2, 3 and new ids 2, 3, 4, nodes 2 and 3 are kept, 4 is created and 1
  // is deleted.
  RetireAll();
  roots_.clear();
  BuildScene(description);
  DropRetired();
}

void Canvas::BuildScene(const SceneDescription& description) {
  for (Action* item : description.actions)
    if (Node* node = BuildItem(item)) roots_.push_back(node);
}

Node* Canvas::BuildItem(Action* item) {
  if (!item) return nullptr;
  // The type name decides which class the action is cast to later, so it has to match the real
  // type. Other names give no node, and callers skip the null.
  const char* type = item->GetTypeName();
  if (strcmp(type, "Action") == 0) return BuildAction(item, false);
  if (strcmp(type, "ActionGroup") == 0) return BuildAction(item, true);
  return nullptr;
}

Node* Canvas::BuildAction(Action* item, bool group) {
  // An action reached through several parents is built once; later visits return the same node, so
  // all parents share it.
  if (Node* built = FindNode(item->GetId())) return built;
  Node* node = group ? CreateGroupForActionGroup(static_cast<ActionGroup*>(item)) : CreateNodeForAction(item);
  if (!node) return nullptr;
  if (group) {
    auto* g = static_cast<ActionGroup*>(item);
    for (Action* inner : g->GetInnerActions()) {
      Node* member = BuildItem(inner);
      if (!member) continue;
      // Members of a group with tag 0 are added without a check. Other groups take each member id
      // only once, through the node's own method or the scan below.
      if (g->GetTag() == 0) {
        node->AddChild(member);
      } else if (auto* members = dynamic_cast<NodeGroup*>(node)) {
        members->AddUniqueChild(member);
      } else {
        const auto& children = node->GetChildren();
        bool present = std::any_of(children.begin(), children.end(),
                                   [member](RenderObject* c) { return c->GetId() == member->GetId(); });
        if (!present) node->AddChild(member);
      }
    }
  }
  // The order is narrowed to eight bits, so it must stay within 0 to 255; 256 would become input
  // 0.
  for (const auto& entry : item->GetChildOrders())
    if (Node* input = BuildItem(entry.first)) node->BindInput(input, static_cast<uint8_t>(entry.second));
  for (Action* child : item->GetChildren())
    if (Node* c = BuildItem(child)) node->AddChild(c);
  return node;
}

Node* Canvas::NewNode(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info) {
  switch (tag) {
    case 1:
    case 38:
    case 52:
      return new ShaderNode(id);
    case 9:
    case 36:
    case 37:
      return new FilterShaderNode(id);
    case 28:
      return new StrengthNode(id);
    case 29:
    case 30:
    case 31:
    case 32:
    case 33:
      return NewBlendNode(tag, id);
    case 54:
      return new BrightnessNode(id);
    case 55:
      return new ContrastNode(id);
    case 56:
      return new SaturationNode(id);
    case 57:
      return new SharpnessNode(id);
    case 58:
      return new VignetteNode(id);
    case 59: {
      auto* group = new ImageAdjustGroup(id);
      group->SetLoaderManager(manager_.get());
      return group;
    }
    case 60:
      return new PureColorBorderNode(id);
    case 62:
      return new RenderCachesNode(id);
    case 2:
    case 3: {
      auto* node = new LoadableNode(id);
      node->SetRenderContext(context_);
      node->SetStreamInfo(info);
      node->SetLoaderManager(manager_.get());
      // The loader gets its node, action info and request handler before the manager learns of it.
      FrameAsyncLoader* loader = node->GetFrameLoader();
      loader->SetNode(node);
      loader->SetActionInfo(info);
      loader->SetRequestHandler(requester_);
      if (manager_) manager_->AddLoader(loader->GetStreamIndex(), loader);
      return node;
    }
    case 4: {
      auto* node = new VertexNode(id);
      node->SetParams(info);
      return node;
    }
    case 5:
      return new DisplayNode(id);
    case 6:
      return new DisplayNode2(id);
    case 12:
      return new CustomNode(id);
    case 14:
      return new GifNode(id);
    case 16:
    case 17:
    case 18:
    case 21:
      return new ImageNode(id);
    case 19:
      return new DescriptorImageNode(id);
    case 20:
      return new TextNode(id);
    case 24: {
      auto* node = new CompositeImageNode(id);
      node->SetRenderContext(context_);
      return node;
    }
    case 27:
      return new FramedImageNode(id);
    case 34:
      return new AlphaNode(id);
    case 39:
      return new BlurImageGroup(id);
    case 43:
      return new GaussianBlurGroup(id);
    case 8:
      // The output sink goes into the record before any output node is made from it.
      if (auto* out = dynamic_cast<OutputInfo*>(info.get())) {
        // A sink already in the record is kept; the canvas's own sink only fills an empty place.
        if (!out->sink && sink_) out->sink = sink_->GetSink();
        if (out->surface) {
          auto* node = new SurfaceOutputNode(id);
          node->SetRenderContext(context_);
          node->SetEncoderSurface(out->surface_provider);
          return node;
        }
        auto* node = new EncoderOutputNode(id);
        node->SetRenderContext(context_);
        return node;
      }
      return nullptr;
    default:
      return NewEffectNode(tag, id, info);
  }
}

// Custom effects, animated filters, old transitions, image groups and alpha images; their options
// come from ApplySettingOption.
Node* Canvas::NewEffectNode(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info) {
  switch (tag) {
    case 40:
      return new IntensityTimeGroup(id);
    case 41:
      return new MixtureNode(id);
    case 42:
      return new ScaleNode(id);
    case 45:
      return new DissolveNode(id);
    case 63:
      return new IntensityNode(id);
    case 47:
    case 48:
    case 49:
    case 50:
    case 51:
      return new TransitionNodeDeprecated(id);
    case 61:
      return new AlphaImageNode(id);
    case 44:
    case 53: {
      auto* effect = dynamic_cast<CustomEffectInfo*>(info.get());
      // Without a config there is nothing to build from, and the caller logs the tag as
      // unsupported.
      if (!effect || !effect->config) return nullptr;
      EffectNodeBuilder builder;
      builder.SetRenderContext(context_);
      return builder.Build(effect->config, id);
    }
    case 25:
      return new ImageGroupNode(id);
    case 26:
      // Draws two further action ids for the node. C++ does not fix which argument is evaluated
      // first, so nothing may depend on which of them is lower.
      return new ImageListNode(id, NextActionId(), NextActionId());
    default:
      return nullptr;
  }
}

// Group tags are numbered apart from node tags: 1 is a ContainerGroup here but a ShaderNode in
// NewNode.
Node* Canvas::NewGroup(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info) {
  switch (tag) {
    case 0:
      return new NodeGroup(id);
    case 1: {
      auto* group = new ContainerGroup(id);
      if (auto* r = dynamic_cast<const ContainerGroupInfo*>(info.get())) group->SetOption(r->exclusive);
      return group;
    }
    case 2:
      return new OverlayGroup(id);
    case 3:
      return new TransitionNodeGroup(id);
    case 4:
      return new BackgroundDisplayGroup(id);
    default:
      return nullptr;
  }
}

Node* Canvas::CreateNodeForAction(Action* item) {
  const std::shared_ptr<ActionInfo>& info = item->GetParams();
  int32_t id = item->GetId();
  // Matched by id alone, without comparing tags, so an id has to keep its kind of node from one
  // scene to the next. Reuse keeps the node's state, and only its options are applied again.
  if (Node* revived = ReviveNode(id)) {
    ApplySettingOption(revived, info, context_);
    return revived;
  }
  if (!info) return nullptr;
  Node* node = NewNode(info->tag, id, info);
  if (!node) {
    // Tag 7 has no node by design of this check, so it returns null without an error in the log.
    if (info->tag != 7)
      RENDER_LOG("canvas", kZelLogError, "initWidthAction not supported tag(%d) by %d", info->tag, id);
    return nullptr;
  }
  node->SetRenderContext(context_);
  ApplySettingOption(node, info, context_);
  AddNode(node);
  return node;
}

Node* Canvas::CreateGroupForActionGroup(ActionGroup* item) {
  const std::shared_ptr<ActionInfo>& info = item->GetParams();
  int32_t id = item->GetId();
  // As with plain actions, a revived group keeps its object and only gets the new options;
  // BuildAction then fills in its members again.
  if (Node* revived = ReviveNode(id)) {
    ApplyGroupOption(revived, info);
    return revived;
  }
  Node* group = NewGroup(item->GetTag(), id, info);
  if (!group) {
    RENDER_LOG("canvas", kZelLogError, "not found node group with tag(%d) id(%u)", item->GetTag(),
               static_cast<unsigned>(id));
    return nullptr;
  }
  ApplyGroupOption(group, info);
  AddNode(group);
  group->SetRenderContext(context_);
  return group;
}

void Canvas::UpdateSceneOptions(const SceneDescription& description) {
  for (Action* item : description.actions) UpdateItem(item);
}

void Canvas::UpdateItem(Action* item) {
  if (!item) return;
  // Nothing is created here. A missing node ends this branch, so the actions below it are not
  // updated either.
  Node* node = FindNode(item->GetId());
  if (!node) {
    RENDER_LOG("canvas", kZelLogError, "node id(%d) is null", item->GetId());
    return;
  }
  if (strcmp(item->GetTypeName(), "ActionGroup") == 0) {
    ApplyGroupOption(node, item->GetParams());
    for (Action* inner : static_cast<ActionGroup*>(item)->GetInnerActions()) UpdateItem(inner);
  } else if (item->GetParams()) {
    ApplySettingOption(node, item->GetParams(), context_);
  }
  for (const auto& entry : item->GetChildOrders()) UpdateItem(entry.first);
  for (Action* child : item->GetChildren()) UpdateItem(child);
}

void Canvas::DrawRoot(Node* root, int64_t pts) {
  if (!root) return;
  // The whole tree is brought to `pts` before anything is drawn, so all nodes render for the same
  // time.
  root->UpdateTree(pts);
  root->Render(Mat4());
}
