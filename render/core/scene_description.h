// The renderer-independent scene: Actions (each with the record of what to draw) in a tree of
// ordered children, indexed inputs and group members; the edit layer of scene nodes that keeps
// that tree consistent while items come and go; and the change list that tells the recorder
// whether a whole new scene or only new options must go to the render plugin.
// Built and edited on the recorder's thread; the render thread reads it only inside the
// synchronous scene and option requests.
#pragma once

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "record/effect_records/action_info.h"
#include "record/effect_records/scene_item.h"

// Process-wide, from 1; safe on the recorder's and the render thread alike.
int32_t NextActionId();

class Action {
 public:
  Action();  // takes NextActionId
  explicit Action(int32_t id);
  static int64_t ClassTypeId();
  virtual Action* IsKindOf(int64_t type_id);
  virtual ~Action();
  virtual const char* GetTypeName() const { return "Action"; }
  virtual void Clear();

  int32_t GetId() const { return id_; }
  void SetParams(const std::shared_ptr<ActionInfo>& params) { params_ = params; }
  const std::shared_ptr<ActionInfo>& GetParams() const { return params_; }
  // Only when the child is not in the map yet.
  void SetChildOrder(Action* child, int32_t order);
  bool HasChild(Action* child) const { return child_orders_.count(child) != 0; }
  int32_t GetChildOrder(Action* child) const;
  void RemoveChildOrder(Action* child) { child_orders_.erase(child); }
  const std::unordered_map<Action*, int32_t>& GetChildOrders() const { return child_orders_; }
  void AppendChild(Action* child);
  void RemoveChild(Action* child);
  void ReplaceChild(Action* old_child, Action* new_child);
  const std::list<Action*>& GetChildren() const { return children_; }

 protected:
  int32_t id_;
  std::shared_ptr<ActionInfo> params_;
  std::unordered_map<Action*, int32_t> child_orders_;
  std::list<Action*> children_;
};

class ActionGroup : public Action {
 public:
  explicit ActionGroup(int32_t group_tag);
  static int64_t ClassTypeId();
  Action* IsKindOf(int64_t type_id) override;
  const char* GetTypeName() const override { return "ActionGroup"; }
  void Clear() override;

  int32_t GetTag() const { return tag_; }
  bool AddInnerAction(Action* action);
  void ReplaceInnerAction(Action* old_action, Action* new_action);
  bool RemoveInnerActionById(int32_t id);
  const std::list<Action*>& GetInnerActions() const { return inner_; }

 private:
  int32_t tag_;
  std::list<Action*> inner_;
};

// Frame interval in microseconds of a rate; false (nothing divided) for a rate not above 0.
bool FrameIntervalUs(double fps, int64_t* interval_us);

struct SceneDescription {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t event_report_id = -1;
  double fps = 25.0;
  double output_fps = 25.0;
  int32_t compose_mode = 0;
  std::list<Action*> actions;  // not owned

  void AddAction(Action* action) { actions.push_back(action); }
  void ClearActions() { actions.clear(); }
};

class SceneChangeList {
 public:
  bool NeedsFullUpdate() const { return full_update_; }
  const std::map<int64_t, std::shared_ptr<ActionInfo>>& GetOptions() const { return options_; }
  bool HasChanges() const { return full_update_ || !options_.empty(); }
  void MarkFullUpdate();
  void AddOption(const std::shared_ptr<ActionInfo>& info, int64_t action_id);
  void Merge(const SceneChangeList& other);

 private:
  bool full_update_ = false;
  std::map<int64_t, std::shared_ptr<ActionInfo>> options_;
};

// Owns every Action made for its scene nodes.
class SceneNodeList {
 public:
  ~SceneNodeList() { Destroy(); }
  void Add(Action* action) { actions_.push_back(action); }
  void Remove(Action* action) { actions_.remove(action); }
  void DeleteAll();
  void Destroy() { DeleteAll(); }
  size_t size() const { return actions_.size(); }

 private:
  std::list<Action*> actions_;
};

enum SceneEditKind : int32_t {
  kEditOrderedChild = 0,
  kEditLayer = 1,
  kEditInput = 2,
  kEditGroupMember = 3,
};

class SceneNode : public std::enable_shared_from_this<SceneNode> {
 public:
  struct Entry {
    uint64_t order = 0;
    std::shared_ptr<SceneNode> child;
    std::weak_ptr<SceneNode> attach;  // ordered children only
  };

  static std::shared_ptr<SceneNode> Create(const std::shared_ptr<SceneNodeList>& owner, int32_t group_tag);
  static std::shared_ptr<SceneNode> CreateForItem(const std::shared_ptr<SceneNodeList>& owner, SceneItem* item);
  ~SceneNode();
  SceneNode(const SceneNode&) = delete;
  SceneNode& operator=(const SceneNode&) = delete;

  int32_t GetActionId() const { return own_->GetId(); }
  Action* GetOwnAction() const { return own_; }
  Action* GetTopAction() const { return top_; }
  const std::shared_ptr<ActionInfo>& GetActionParams() const { return own_->GetParams(); }
  void SetActionParams(const std::shared_ptr<ActionInfo>& params) { own_->SetParams(params); }

  // Whether anything changed.
  bool ApplyEdit(int32_t kind, const std::shared_ptr<SceneNode>& child, uint64_t order);
  std::shared_ptr<SceneNode> EditForItem(int32_t kind, SceneItem* item, uint64_t order, bool* changed = nullptr);
  std::shared_ptr<SceneNode> FindOrCreateForItem(SceneItem* item);
  std::shared_ptr<SceneNode> FindChildByActionId(int32_t id) const;
  bool HasChildInList(int32_t kind, int32_t id) const;
  bool RemoveFromList(int32_t kind, int32_t id);
  bool RemoveChildById(int32_t id);
  // True when any was removed.
  bool RemoveChildren(const std::set<int32_t>& ids);
  const std::vector<Entry>& GetList(int32_t kind) const;

 private:
  struct Link {
    int32_t kind;
    std::weak_ptr<SceneNode> node;
  };

  SceneNode(const std::shared_ptr<SceneNodeList>& owner, int32_t group_tag);

  void AttachOrderedChild(Entry& entry);
  void DetachOrderedChild(Entry& entry);
  void RelayoutOrderedChildren();
  // The node an ordered child of that order hangs under: the last layer not above it, or this.
  std::shared_ptr<SceneNode> AttachNodeFor(uint64_t order);
  // `upper`'s own Action takes the lower layer's top (this node's own Action without one).
  void LinkLayer(SceneNode* lower, SceneNode* upper);
  void UnlinkLayer(SceneNode* lower, SceneNode* upper);
  void RecomputeTop();
  void OnTopChanged(int32_t kind, Action* old_top, Action* new_top);
  void AddLink(const std::shared_ptr<SceneNode>& node, int32_t kind);
  void RemoveLink(const SceneNode* node, int32_t kind);
  void UndoLayer(size_t index);

  std::shared_ptr<SceneNodeList> owner_;
  Action* own_ = nullptr;
  Action* top_ = nullptr;
  std::map<int32_t, std::vector<Entry>> edits_;
  std::vector<Link> links_;
};

// Forwards everything but the Action-id query, which answers 0 whatever the inner item says:
// the sticker model binds an id to a forwarding item only when it answers 0.
class ForwardingSceneItem : public SceneItem {
 public:
  explicit ForwardingSceneItem(const std::shared_ptr<SceneItem>& inner) : inner_(inner) {}
  int32_t GetActionId() override;
  std::shared_ptr<SceneChangeList> UpdateAction(SceneNode* node, int32_t layer, int32_t order) override;
  int32_t GetGroupTag() override { return inner_ ? inner_->GetGroupTag() : -1; }
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t layer,
                                              int32_t order, SceneChangeList* changes) override;
  void SetActionId(int32_t id) override;
  void SetInner(const std::shared_ptr<SceneItem>& inner) { inner_ = inner; }
  // The innermost item through nested forwarding items.
  SceneItem* Unwrap();

 private:
  std::shared_ptr<SceneItem> inner_;
};

struct ItemBinding {
  std::shared_ptr<SceneChangeList> changes;
  SceneNode* node = nullptr;
  int32_t layer = 0;
  int32_t order = 0;

  void Bind(SceneItem* item, SceneNode* target, int32_t layer_value, int32_t order_value);
  void BindAndCheck(SceneItem* item, SceneNode* target, const std::set<int32_t>& ids, int32_t layer_value,
                    int32_t order_value);
  const std::shared_ptr<SceneChangeList>& GetChangeList() const { return changes; }
  std::shared_ptr<SceneNode> Edit(int32_t kind, const std::shared_ptr<SceneNode>& child, uint64_t edit_order);
  std::shared_ptr<SceneNode> AttachItem(int32_t kind, SceneItem* item, uint64_t edit_order);

 private:
  void EnsureChanges();
};
