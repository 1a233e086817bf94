/*
 * Keeps a tree of Actions consistent while items come, move and go, and reports whether a change
 * needs a whole scene or just new options. An ItemBinding hands an item to SceneNode::EditForItem,
 * which finds or makes the child node; ApplyEdit then records it in a per-kind list and mirrors it
 * in the raw-pointer containers of the Actions. A node shows others its top Action: its own, or
 * that of its last layer. When the top moves, RecomputeTop follows weak links to the nodes that
 * refer to it, so link and reference must be added and removed together.
 */
#include "render/core/scene_description.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "framework/core/class_id.h"
#include "render/core/render_log.h"

namespace {
std::atomic<int32_t> g_action_id{0};
}  // namespace

// fetch_add returns the value before the addition, so the first id is 1. That leaves 0 to mean no
// id: AddOption ignores it, and an item answering 0 matches no child node.
int32_t NextActionId() { return g_action_id.fetch_add(1) + 1; }

// ---- Action ----

Action::Action() : Action(NextActionId()) {}

Action::Action(int32_t id) : id_(id) { child_orders_.max_load_factor(1.0f); }

Action::~Action() = default;

int64_t Action::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

Action* Action::IsKindOf(int64_t type_id) { return type_id == ClassTypeId() ? this : nullptr; }

void Action::Clear() {
  child_orders_.clear();
  children_.clear();
}

void Action::SetChildOrder(Action* child, int32_t order) {
  if (!child) return;
  // emplace leaves an existing key untouched, so giving a child another order takes a
  // RemoveChildOrder first.
  child_orders_.emplace(child, order);
}

int32_t Action::GetChildOrder(Action* child) const {
  if (!child) return -1;
  auto it = child_orders_.find(child);
  return it == child_orders_.end() ? -1 : it->second;
}

void Action::AppendChild(Action* child) {
  if (child) children_.push_back(child);
}

// Takes out every occurrence, while ReplaceChild changes the first one. With children a, b, a,
// removing a leaves b; replacing a by c gives c, b, a.
void Action::RemoveChild(Action* child) { children_.remove(child); }

void Action::ReplaceChild(Action* old_child, Action* new_child) {
  if (!new_child) {
    RemoveChild(old_child);
    return;
  }
  auto it = std::find(children_.begin(), children_.end(), old_child);
  if (it != children_.end()) {
    *it = new_child;
  } else {
    children_.push_back(new_child);
  }
}

ActionGroup::ActionGroup(int32_t group_tag) : tag_(group_tag) {}

int64_t ActionGroup::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

// Callers static_cast the answer to ActionGroup, which holds because a match on the group's id
// comes from a group.
Action* ActionGroup::IsKindOf(int64_t type_id) { return type_id == ClassTypeId() ? this : Action::IsKindOf(type_id); }

void ActionGroup::Clear() {
  Action::Clear();
  inner_.clear();
}

bool ActionGroup::AddInnerAction(Action* action) {
  if (!action) return false;
  inner_.push_back(action);
  return true;
}

void ActionGroup::ReplaceInnerAction(Action* old_action, Action* new_action) {
  if (new_action) {
    auto it = std::find(inner_.begin(), inner_.end(), old_action);
    if (it != inner_.end()) {
      *it = new_action;
    } else {
      inner_.push_back(new_action);
    }
  } else if (old_action) {
    RemoveInnerActionById(old_action->GetId());
  }
}

bool ActionGroup::RemoveInnerActionById(int32_t id) {
  for (auto it = inner_.begin(); it != inner_.end(); ++it) {
    if (*it && (*it)->GetId() == id) {
      inner_.erase(it);
      return true;
    }
  }
  RENDER_LOG("action_group", kZelLogWarn, "RemoveInnerActionById(%d) failed", id);
  return false;
}

bool FrameIntervalUs(double fps, int64_t* interval_us) {
  // Written as !(fps > 0) so that NaN, which fails the comparison, is refused along with zero and
  // negatives. The division below cuts off the fraction: 25 gives 40000, 30 gives 33333.
  if (!(fps > 0) || !std::isfinite(fps)) return false;
  if (interval_us) *interval_us = static_cast<int64_t>(1000000.0 / fps);
  return true;
}

// ---- SceneChangeList ----

void SceneChangeList::MarkFullUpdate() {
  // Keeps the rule that a full update carries no options; AddOption and Merge hold to it by
  // returning early once the flag is set.
  full_update_ = true;
  options_.clear();
}

void SceneChangeList::AddOption(const std::shared_ptr<ActionInfo>& info, int64_t action_id) {
  if (full_update_ || action_id == 0 || !info) return;
  options_[action_id] = info;
}

void SceneChangeList::Merge(const SceneChangeList& other) {
  if (full_update_) return;
  if (other.full_update_) {
    MarkFullUpdate();
    return;
  }
  for (const auto& option : other.options_) options_[option.first] = option.second;
}

void SceneNodeList::DeleteAll() {
  std::list<Action*> actions;
  actions.swap(actions_);
  for (Action* a : actions) delete a;
}

// ---- SceneNode ----

namespace {
const std::vector<SceneNode::Entry> kNoEntries;
}  // namespace

// A negative tag makes a plain Action, 0 and up a group. With no layers yet, the node's own Action
// is also its top.
SceneNode::SceneNode(const std::shared_ptr<SceneNodeList>& owner, int32_t group_tag) : owner_(owner) {
  if (group_tag < 0) {
    own_ = new Action();
  } else {
    own_ = new ActionGroup(group_tag);
  }
  if (owner_) owner_->Add(own_);
  top_ = own_;
}

SceneNode::~SceneNode() {
  // Must leave the owner's list before the delete, or DeleteAll would later delete the same
  // pointer again.
  if (owner_) owner_->Remove(own_);
  delete own_;
  own_ = nullptr;
  top_ = nullptr;
}

std::shared_ptr<SceneNode> SceneNode::Create(const std::shared_ptr<SceneNodeList>& owner, int32_t group_tag) {
  return std::shared_ptr<SceneNode>(new SceneNode(owner, group_tag));
}

std::shared_ptr<SceneNode> SceneNode::CreateForItem(const std::shared_ptr<SceneNodeList>& owner, SceneItem* item) {
  std::shared_ptr<SceneNode> node(new SceneNode(owner, item ? item->GetGroupTag() : -1));
  if (item) item->SetActionId(node->GetActionId());
  return node;
}

const std::vector<SceneNode::Entry>& SceneNode::GetList(int32_t kind) const {
  auto it = edits_.find(kind);
  return it == edits_.end() ? kNoEntries : it->second;
}

// Link kinds are the roles OnTopChanged handles, not SceneEditKind values: 0 means the other node
// holds this top in its child orders, 1 among its children, 2 among its group members, and 3 means
// this node is the other's last layer.
void SceneNode::AddLink(const std::shared_ptr<SceneNode>& node, int32_t kind) {
  for (const Link& l : links_)
    if (l.kind == kind && l.node.lock() == node) return;
  links_.push_back(Link{kind, node});
}

void SceneNode::RemoveLink(const SceneNode* node, int32_t kind) {
  links_.erase(std::remove_if(links_.begin(), links_.end(),
                              [&](const Link& l) { return l.kind == kind && l.node.lock().get() == node; }),
               links_.end());
}

// Layers are sorted by order, so the scan can stop at the first one above. With layers at 3 and 7,
// a child of order 1 stays on this node, 5 goes to the layer at 3, and 7 goes to the layer at 7,
// since an equal order counts as below.
std::shared_ptr<SceneNode> SceneNode::AttachNodeFor(uint64_t order) {
  std::shared_ptr<SceneNode> attach = shared_from_this();
  for (const Entry& layer : GetList(kEditLayer)) {
    if (layer.order > order) break;
    attach = layer.child;
  }
  return attach;
}

void SceneNode::AttachOrderedChild(Entry& entry) {
  std::shared_ptr<SceneNode> attach = AttachNodeFor(entry.order);
  attach->own_->AppendChild(entry.child->top_);
  // Remembered because a later layer edit changes what AttachNodeFor answers, and the detach has
  // to undo the reference where it was made.
  entry.attach = attach;
  entry.child->AddLink(attach, 1);
}

void SceneNode::DetachOrderedChild(Entry& entry) {
  std::shared_ptr<SceneNode> attach = entry.attach.lock();
  entry.attach.reset();
  if (!attach) return;
  attach->own_->RemoveChild(entry.child->top_);
  entry.child->RemoveLink(attach.get(), 1);
}

void SceneNode::RelayoutOrderedChildren() {
  auto it = edits_.find(kEditOrderedChild);
  if (it == edits_.end()) return;
  // All are detached before any is attached: AppendChild adds at the end, so rebuilding in list
  // order is what keeps siblings sorted. A newly inserted entry has no attach node yet, and
  // detaching it does nothing.
  for (Entry& e : it->second) DetachOrderedChild(e);
  for (Entry& e : it->second) AttachOrderedChild(e);
}

void SceneNode::LinkLayer(SceneNode* lower, SceneNode* upper) {
  if (!upper) return;
  // The lowest layer takes own_ rather than top_, because the top is the last layer and the chain
  // would then refer back to itself. own_ stays the same while the node lives, so this case needs
  // no link.
  upper->own_->SetChildOrder(lower ? lower->top_ : own_, 0);
  if (lower) lower->AddLink(upper->shared_from_this(), 0);
}

void SceneNode::UnlinkLayer(SceneNode* lower, SceneNode* upper) {
  if (!upper) return;
  upper->own_->RemoveChildOrder(lower ? lower->top_ : own_);
  if (lower) lower->RemoveLink(upper, 0);
}

void SceneNode::RecomputeTop() {
  const std::vector<Entry>& layers = GetList(kEditLayer);
  Action* next = layers.empty() ? own_ : layers.back().child->top_;
  if (next == top_) return;
  Action* old = top_;
  // Set before the links run, because a node notified through kind 3 reads this top_ to compute
  // its own.
  top_ = next;
  std::vector<Link> links = links_;
  for (const Link& l : links)
    if (std::shared_ptr<SceneNode> node = l.node.lock()) node->OnTopChanged(l.kind, old, next);
}

void SceneNode::OnTopChanged(int32_t kind, Action* old_top, Action* new_top) {
  switch (kind) {
    case 0:
      if (own_->HasChild(old_top) && new_top) {
        int32_t order = own_->GetChildOrder(old_top);
        own_->RemoveChildOrder(old_top);
        own_->SetChildOrder(new_top, order);
      }
      break;
    case 1:
      own_->ReplaceChild(old_top, new_top);
      break;
    case 2:
      if (ActionGroup* g = static_cast<ActionGroup*>(own_->IsKindOf(ActionGroup::ClassTypeId())))
        g->ReplaceInnerAction(old_top, new_top);
      break;
    case 3:
      // This node's last layer has a new top, so its own top follows and its referrers are told in
      // turn, up through nested layers.
      RecomputeTop();
      break;
    default:
      break;
  }
}

bool SceneNode::ApplyEdit(int32_t kind, const std::shared_ptr<SceneNode>& child, uint64_t order) {
  if (!child || kind < 0 || kind > 3 || child.get() == this) return false;
  int32_t id = child->GetActionId();
  for (const Entry& e : GetList(kind)) {
    // A child appears at most once per list. The same order means no change; another order is a
    // move, done as a removal and a new insertion. The loop has to end after the removal, which
    // alters the vector it walks.
    if (e.child->GetActionId() != id) continue;
    if (e.order == order) return false;
    RemoveFromList(kind, id);
    break;
  }
  ActionGroup* group = static_cast<ActionGroup*>(own_->IsKindOf(ActionGroup::ClassTypeId()));
  // Checked before edits_[kind] can create a list, so a refused edit leaves none behind.
  if (kind == kEditGroupMember && !group) return false;
  std::vector<Entry>& list = edits_[kind];
  Entry entry;
  entry.order = order;
  entry.child = child;
  switch (kind) {
    case kEditOrderedChild: {
      // Finds the first greater order, so equal orders keep their insertion order. A child that
      // lands before others needs the relayout, because AppendChild cannot place it between
      // siblings.
      auto pos = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.order > order; });
      if (pos != list.end()) {
        list.insert(pos, entry);
        RelayoutOrderedChildren();
      } else {
        list.push_back(entry);
        AttachOrderedChild(list.back());
      }
      break;
    }
    case kEditLayer: {
      auto pos = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.order > order; });
      if (pos == list.end()) {
        // The new layer goes on top of the previous last one and takes over link 3, which belongs
        // to the last layer, so that later changes of its top reach this node.
        SceneNode* previous = list.empty() ? nullptr : list.back().child.get();
        list.push_back(entry);
        LinkLayer(previous, child.get());
        child->AddLink(shared_from_this(), 3);
        if (previous) previous->RemoveLink(this, 3);
        RecomputeTop();
      } else {
        // These point at nodes, not at vector entries, so they survive the insert that invalidates
        // pos. With layers 3 and 7, a new one at 5 has lower 3 and upper 7; the last layer is the
        // same, so the top needs no recomputing.
        SceneNode* upper = pos->child.get();
        SceneNode* lower = pos == list.begin() ? nullptr : std::prev(pos)->child.get();
        list.insert(pos, entry);
        UnlinkLayer(lower, upper);
        LinkLayer(child.get(), upper);
        LinkLayer(lower, child.get());
      }
      RelayoutOrderedChildren();
      break;
    }
    case kEditInput:
      list.push_back(entry);
      own_->SetChildOrder(child->top_, static_cast<int32_t>(order));
      child->AddLink(shared_from_this(), 0);
      break;
    case kEditGroupMember:
      list.push_back(entry);
      group->AddInnerAction(child->top_);
      child->AddLink(shared_from_this(), 2);
      break;
  }
  return true;
}

// Expects a valid index. With layers 3 and 7, removing 7 hands link 3 to the layer at 3 and moves
// the top there; removing 3 joins 7 to own_ and leaves the top alone.
void SceneNode::UndoLayer(size_t index) {
  std::vector<Entry>& layers = edits_[kEditLayer];
  SceneNode* removed = layers[index].child.get();
  SceneNode* lower = index > 0 ? layers[index - 1].child.get() : nullptr;
  SceneNode* upper = index + 1 < layers.size() ? layers[index + 1].child.get() : nullptr;
  bool detached = false;
  auto ordered = edits_.find(kEditOrderedChild);
  if (ordered != edits_.end()) {
    for (Entry& e : ordered->second) {
      if (e.attach.lock().get() != removed) continue;
      DetachOrderedChild(e);
      detached = true;
    }
  }
  UnlinkLayer(lower, removed);
  UnlinkLayer(removed, upper);
  std::shared_ptr<SceneNode> old_last = layers.back().child;
  std::shared_ptr<SceneNode> keep = layers[index].child;  // alive until its links are undone
  layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(index));
  LinkLayer(lower, upper);
  if (!layers.empty()) {
    std::shared_ptr<SceneNode> new_last = layers.back().child;
    if (new_last != old_last) {
      new_last->AddLink(shared_from_this(), 3);
      old_last->RemoveLink(this, 3);
      RecomputeTop();
    }
  } else {
    old_last->RemoveLink(this, 3);
    RecomputeTop();
  }
  // Waits until the layer is out of the list, or AttachNodeFor could choose it again.
  if (detached) RelayoutOrderedChildren();
}

bool SceneNode::RemoveFromList(int32_t kind, int32_t id) {
  auto it = edits_.find(kind);
  if (it == edits_.end()) return false;
  ActionGroup* group = static_cast<ActionGroup*>(own_->IsKindOf(ActionGroup::ClassTypeId()));
  if (kind == kEditGroupMember && !group) return false;
  bool removed = false;
  // After an erase the next entry sits at i, so i stays put. UndoLayer erases from this same
  // vector.
  for (size_t i = 0; i < it->second.size();) {
    Entry& e = it->second[i];
    if (e.child->GetActionId() != id) {
      ++i;
      continue;
    }
    removed = true;
    std::shared_ptr<SceneNode> child = e.child;
    switch (kind) {
      case kEditOrderedChild:
        DetachOrderedChild(e);
        it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      case kEditLayer:
        UndoLayer(i);
        break;
      case kEditInput:
        own_->RemoveChildOrder(child->top_);
        child->RemoveLink(this, 0);
        it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      case kEditGroupMember:
        // The group holds the child's top, whose id differs from the child's own id once the child
        // has layers.
        group->RemoveInnerActionById(child->top_->GetId());
        child->RemoveLink(this, 2);
        it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      default:
        ++i;
        break;
    }
  }
  return removed;
}

bool SceneNode::HasChildInList(int32_t kind, int32_t id) const {
  for (const Entry& e : GetList(kind))
    if (e.child->GetActionId() == id) return true;
  return false;
}

bool SceneNode::RemoveChildById(int32_t id) {
  for (int32_t kind = 0; kind <= 3; ++kind)
    if (HasChildInList(kind, id)) return RemoveFromList(kind, id);
  return false;
}

bool SceneNode::RemoveChildren(const std::set<int32_t>& ids) {
  bool any = false;
  // The call stands left of ||, or the first success would short-circuit the remaining removals.
  for (int32_t id : ids) any = RemoveChildById(id) || any;
  return any;
}

std::shared_ptr<SceneNode> SceneNode::FindChildByActionId(int32_t id) const {
  for (const auto& list : edits_)
    for (const Entry& e : list.second)
      if (e.child->GetActionId() == id) return e.child;
  return nullptr;
}

std::shared_ptr<SceneNode> SceneNode::FindOrCreateForItem(SceneItem* item) {
  if (!item) return nullptr;
  std::shared_ptr<SceneNode> found = FindChildByActionId(item->GetActionId());
  return found ? found : CreateForItem(owner_, item);
}

std::shared_ptr<SceneNode> SceneNode::EditForItem(int32_t kind, SceneItem* item, uint64_t order, bool* changed) {
  std::shared_ptr<SceneNode> child = FindOrCreateForItem(item);
  bool did = child ? ApplyEdit(kind, child, order) : false;
  if (changed) *changed = did;
  return child;
}

// ---- scene items ----

std::shared_ptr<SceneChangeList> SceneItem::UpdateAction(SceneNode* node, int32_t layer, int32_t order) {
  auto changes = std::make_shared<SceneChangeList>();
  if (!node) return changes;
  std::shared_ptr<ActionInfo> current = node->GetActionParams();
  std::shared_ptr<ActionInfo> built = BuildActionInfo(current, layer, order, changes.get());
  // Compares pointers, not contents. A builder that edits current in place must report it through
  // AddOption; a new record forces a full update, which also drops the options added while
  // building.
  if (built.get() != current.get()) {
    node->SetActionParams(built);
    changes->MarkFullUpdate();
  }
  return changes;
}

int32_t ForwardingSceneItem::GetActionId() {
  if (inner_) inner_->GetActionId();
  return 0;
}

std::shared_ptr<SceneChangeList> ForwardingSceneItem::UpdateAction(SceneNode* node, int32_t layer, int32_t order) {
  if (!inner_) return std::make_shared<SceneChangeList>();
  return inner_->UpdateAction(node, layer, order);
}

std::shared_ptr<ActionInfo> ForwardingSceneItem::BuildActionInfo(const std::shared_ptr<ActionInfo>& current,
                                                                 int32_t layer, int32_t order,
                                                                 SceneChangeList* changes) {
  return inner_ ? inner_->BuildActionInfo(current, layer, order, changes) : current;
}

void ForwardingSceneItem::SetActionId(int32_t id) {
  if (inner_) inner_->SetActionId(id);
}

SceneItem* ForwardingSceneItem::Unwrap() {
  SceneItem* item = this;
  // Bounded: a forwarding chain that loops back on itself stops where it started.
  for (int depth = 0; depth < 1024; ++depth) {
    ForwardingSceneItem* f = dynamic_cast<ForwardingSceneItem*>(item);
    if (!f || !f->inner_) return item;
    item = f->inner_.get();
    if (item == this) return item;
  }
  return item;
}

void ItemBinding::EnsureChanges() {
  if (!changes) changes = std::make_shared<SceneChangeList>();
}

void ItemBinding::Bind(SceneItem* item, SceneNode* target, int32_t layer_value, int32_t order_value) {
  node = target;
  layer = layer_value;
  order = order_value;
  changes = item ? item->UpdateAction(target, layer_value, order_value) : std::make_shared<SceneChangeList>();
}

void ItemBinding::BindAndCheck(SceneItem* item, SceneNode* target, const std::set<int32_t>& ids, int32_t layer_value,
                               int32_t order_value) {
  // Has to come first: Bind replaces the change list, and a mark set earlier would be lost.
  Bind(item, target, layer_value, order_value);
  if (target && target->RemoveChildren(ids)) changes->MarkFullUpdate();
}

std::shared_ptr<SceneNode> ItemBinding::Edit(int32_t kind, const std::shared_ptr<SceneNode>& child,
                                             uint64_t edit_order) {
  EnsureChanges();
  if (node && node->ApplyEdit(kind, child, edit_order)) changes->MarkFullUpdate();
  return child;
}

std::shared_ptr<SceneNode> ItemBinding::AttachItem(int32_t kind, SceneItem* item, uint64_t edit_order) {
  EnsureChanges();
  if (!node || !item) return nullptr;
  // CreateForItem writes a new id into the item, so a difference reveals a new node. A forwarding
  // item answers 0 both times, and there the changed flag has to tell.
  int32_t before = item->GetActionId();
  bool changed = false;
  std::shared_ptr<SceneNode> child = node->EditForItem(kind, item, edit_order, &changed);
  // A changed tree needs the whole scene as much as a new node does.
  if (item->GetActionId() != before || changed) changes->MarkFullUpdate();
  if (child) changes->Merge(*item->UpdateAction(child.get(), layer, order));
  return child;
}
