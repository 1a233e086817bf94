// The canvas turns a scene description into a tree of render nodes and keeps the nodes across
// scene updates: a registry by action id (active and retired lists), the texture loader
// manager of its streams, and the roots the compose loop draws. Render thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "render/core/frame_requester.h"
#include "render/core/output_sink.h"
#include "render/core/render_context.h"
#include "render/core/render_object.h"
#include "render/core/scene_description.h"
#include "render/core/texture_loader_manager.h"

// Owns every node it holds, active or retired.
class NodeRegistry {
 public:
  NodeRegistry() = default;
  ~NodeRegistry();
  NodeRegistry(const NodeRegistry&) = delete;
  NodeRegistry& operator=(const NodeRegistry&) = delete;

  Node* Find(int32_t id) const;
  // Nothing changes when a node of that id is active.
  void Add(Node* node);
  Node* Revive(int32_t id);
  void RetireAll();
  void DropRetired();
  const std::vector<Node*>& Active() const { return active_; }
  const std::vector<Node*>& Retired() const { return retired_; }

 private:
  std::vector<Node*> active_;
  std::vector<Node*> retired_;
};

class Canvas {
 public:
  Canvas() = default;
  virtual ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Takes the calling thread's render context and initialises it. 0, or -1 when the context
  // cannot be made (no EGL display, no graphics context); the canvas is then left uninitialised.
  int32_t Init(int32_t flag);
  void UnInit();

  void BuildScene(const SceneDescription& description);
  void UpdateSceneOptions(const SceneDescription& description);
  void DrawRoot(Node* root, int64_t pts);

  Node* CreateNodeForAction(Action* item);
  Node* CreateGroupForActionGroup(ActionGroup* item);

  Node* FindNode(int32_t id) const { return registry_ ? registry_->Find(id) : nullptr; }
  void AddNode(Node* node) {
    if (registry_) registry_->Add(node);
  }
  Node* ReviveNode(int32_t id) { return registry_ ? registry_->Revive(id) : nullptr; }
  void RetireAll() {
    if (registry_) registry_->RetireAll();
  }
  void DropRetired() {
    if (registry_) registry_->DropRetired();
  }
  // A new scene: every node not in it goes, the others are kept with their state.
  void RebuildScene(const SceneDescription& description);

  void SetFrameRequester(FrameRequester* requester) { requester_ = requester; }
  void SetOutputSink(OutputSink* sink) { sink_ = sink; }
  void SetEventReportId(int64_t id) { event_report_id_ = id; }
  int64_t GetEventReportId() const { return event_report_id_; }
  const std::vector<Node*>& GetRoots() const { return roots_; }
  void ClearRoots() { roots_.clear(); }
  TextureLoaderManager* GetTextureLoaderManager() const { return manager_.get(); }
  NodeRegistry* GetRegistry() const { return registry_.get(); }
  RenderContext* GetRenderContext() const { return context_; }

 protected:
  // The node class of an action tag; null for a tag without one.
  virtual Node* NewNode(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info);
  // The group class of a group tag; null for a tag without one.
  virtual Node* NewGroup(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info);

 private:
  Node* NewEffectNode(int32_t tag, int32_t id, const std::shared_ptr<ActionInfo>& info);
  Node* BuildItem(Action* item);
  Node* BuildAction(Action* item, bool group);
  void UpdateItem(Action* item);

  RenderContext* context_ = nullptr;
  std::unique_ptr<NodeRegistry> registry_;
  std::unique_ptr<TextureLoaderManager> manager_;
  std::vector<Node*> roots_;
  FrameRequester* requester_ = nullptr;
  OutputSink* sink_ = nullptr;
  int64_t event_report_id_ = -1;
};
