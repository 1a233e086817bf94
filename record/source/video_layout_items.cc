/*
 * Turns the recorder's settings into nodes and records of a scene tree. The canvas sits on the
 * root node and owns a group node, and each attached source hangs below that group through a link
 * that carries its layout, border and mirror. Setters compare first and store what changed;
 * UpdateAction then edits the node and returns a change list, while BuildActionInfo fills the
 * node's record. SetRoot has to come before sources or a background can reach the tree, because
 * both are placed under the group node it creates.
 */
#include "record/source/video_layout_items.h"

#include "framework/core/class_id.h"
#include "record/effect_records/scene_item.h"

PXNE_DEFINE_SCENE_ITEM_KIND(SourceDisplayItem)
PXNE_DEFINE_SCENE_ITEM_KIND(SourceLinkItem)
PXNE_DEFINE_SCENE_ITEM_KIND(SourceGroupItem)
PXNE_DEFINE_SCENE_ITEM_KIND(OutputCanvasItem)

namespace {

// Returns the current record when both tag and type fit, so that the caller only overwrites its
// fields, and a new one otherwise, also for null. The tag test matters most for plain ActionInfo,
// since a cast to that base succeeds for every derived record too.
template <class Info>
std::shared_ptr<Info> Reuse(const std::shared_ptr<ActionInfo>& current, int32_t tag) {
  if (current && current->tag == tag) {
    if (auto same = std::dynamic_pointer_cast<Info>(current)) return same;
  }
  return std::make_shared<Info>();
}

// Swaps a content node under `own` for another in edit list `kind`.
bool ReplaceContent(SceneNode* own, std::shared_ptr<SceneNode>* stored, const std::shared_ptr<SceneNode>& next,
                    int32_t kind) {
  if (*stored == next) return false;
  // The old content goes by its Action id before the pointer is overwritten, as nothing here would
  // know that id afterwards.
  if (own && *stored) own->RemoveChildById(stored->get()->GetActionId());
  *stored = next;
  // With no node yet only the pointer changes, and the item's next UpdateAction places the
  // content. A null `next` just takes the old one out.
  if (own && next) own->ApplyEdit(kind, next, 0);
  return true;
}

// Copies an effect record; a present record keeps the stored Action id while the stored one
// is present too. A stored id that goes away is queued for removal from the node.
template <class Effect>
bool ReplaceEffect(Effect* stored, const Effect& next, std::set<int32_t>* removed) {
  if (stored->SameAs(next)) return false;
  // A settings copy carries no id of its own (0): that is the same node with a new setting.
  const bool other_id = next.action_id() != 0 && next.action_id() != stored->action_id();
  // With stored id 12, a set copy with id 0 queues nothing and keeps 12. A copy with id 15, or one
  // that isn't set, queues 12 for removal. A stored id of 0 names no node, so there is nothing to
  // queue.
  if (stored->set && stored->action_id() != 0 && (!next.set || other_id)) {
    removed->insert(stored->action_id());
    stored->Reset();
  }
  // Both values are read after the possible Reset and before the assignment, which overwrites the
  // stored id.
  const bool keep = stored->set && next.set;
  const int32_t kept_id = stored->action_id();
  *stored = next;
  if (keep) stored->SetActionId(kept_id);
  return true;
}

}  // namespace

// ---- SourceDisplayItem ----

SourceDisplayItem::SourceDisplayItem(const std::shared_ptr<SceneNode>& content, ANativeWindowHolder* window)
    : display_changed_(window != nullptr), window_(window), content_(content) {}

// Compares the pointer only. The new window reaches the record at the next BuildActionInfo, which
// reads the flag set here.
void SourceDisplayItem::SetDisplay(ANativeWindowHolder* window) {
  if (window == window_) return;
  window_ = window;
  display_changed_ = true;
}

void SourceDisplayItem::SetScaleType(int32_t type) {
  if (type == scale_type_) return;
  scale_type_ = type;
  scale_changed_ = true;
}

// The edit list must be the one UpdateAction uses for the content, kEditInput, or the node would
// be placed in two different lists.
bool SourceDisplayItem::SetContent(const std::shared_ptr<SceneNode>& content) {
  return ReplaceContent(node_.get(), &content_, content, kEditInput);
}

// The binding's layer and order fields carry the width and height here. The content is edited in
// again on each update, which also covers content that was set before the item had a node.
std::shared_ptr<SceneChangeList> SourceDisplayItem::UpdateAction(SceneNode* node, int32_t width, int32_t height) {
  ItemBinding binding;
  binding.node = node;
  binding.layer = width;
  binding.order = height;
  binding.changes = SceneItem::UpdateAction(node, width, height);
  if (content_) binding.Edit(kEditInput, content_, 0);
  return binding.GetChangeList();
}

std::shared_ptr<ActionInfo> SourceDisplayItem::BuildActionInfo(const std::shared_ptr<ActionInfo>& current,
                                                              int32_t width, int32_t height,
                                                              SceneChangeList* changes) {
  // The record carries the display node's tag once built, so that is the tag to reuse it by.
  auto info = Reuse<DisplayInfo>(current, 6);
  info->width = width;
  info->height = height;
  info->enabled = window_ != nullptr;
  info->window = window_;
  // Only type 1 gives mode 1. The initial type 2 gives 0, like every other value.
  info->scale_mode = scale_type_ == 1 ? 1 : 0;
  info->tag = 6;
  // An option is reported only after a window or scale change, so an update that merely resizes
  // adds none. Clearing the flags keeps the same change from being reported twice.
  if (display_changed_ || scale_changed_) {
    if (changes) changes->AddOption(info, action_id_);
    display_changed_ = false;
    scale_changed_ = false;
  }
  return info;
}

// ---- SourceLinkItem ----

SourceLinkItem::SourceLinkItem(const std::shared_ptr<SceneNode>& content, const VideoSourceSettings& settings)
    : content_(content) {
  // Going through the setters marks what differs from the default effects, so the first
  // UpdateAction knows what to attach.
  SetLayout(settings.GetLayout());
  SetBorder(settings.GetPureColorBorder());
  SetMirror(settings.GetOutputMirror());
}

// Only the inner layout value is compared and copied; the rest of layout_ stays as it was.
void SourceLinkItem::SetLayout(const LayoutAction& layout) {
  if (layout.layout == layout_.layout) return;
  layout_.layout = layout.layout;
  SetChanged(kLinkChangeLayout, true);
}

void SourceLinkItem::SetBorder(const PureColorBorderAction& border) {
  if (ReplaceEffect(&border_, border, &removed_ids_)) SetChanged(kLinkChangeBorder, true);
}

void SourceLinkItem::SetMirror(const MirrorAction& mirror) {
  if (ReplaceEffect(&mirror_, mirror, &removed_ids_)) SetChanged(kLinkChangeMirror, true);
}

bool SourceLinkItem::SetContent(const std::shared_ptr<SceneNode>& content) {
  return ReplaceContent(node_.get(), &content_, content, kEditOrderedChild);
}

std::shared_ptr<SceneChangeList> SourceLinkItem::UpdateAction(SceneNode* node, int32_t width, int32_t height) {
  std::set<int32_t> removed;
  // Swapping empties the member, so each queued id is used for one update only.
  removed.swap(removed_ids_);
  ItemBinding binding;
  binding.node = node;
  binding.layer = width;
  binding.order = height;
  // The base call has to come first: it supplies the change list that the removal below marks.
  binding.changes = SceneItem::UpdateAction(node, width, height);
  // Replaced effects leave the node before their successors are attached. Removing a child changes
  // the tree itself, hence the full update.
  if (node && node->RemoveChildren(removed)) binding.changes->MarkFullUpdate();
  TakeIfChanged(kLinkChangeLayout, [&] { binding.AttachItem(kEditLayer, &layout_, 3); });
  // An effect that is no longer set attaches nothing; its old node was already taken out through
  // the removed ids.
  TakeIfChanged(kLinkChangeBorder, [&] {
    if (border_.set) binding.AttachItem(kEditLayer, &border_, 2);
  });
  TakeIfChanged(kLinkChangeMirror, [&] {
    if (mirror_.set) binding.AttachItem(kEditLayer, &mirror_, 1);
  });
  if (content_) binding.Edit(kEditOrderedChild, content_, 0);
  return binding.GetChangeList();
}

std::shared_ptr<ActionInfo> SourceLinkItem::BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                                           int32_t height, SceneChangeList*) {
  auto info = Reuse<ActionInfo>(current, 1);
  info->width = width;
  info->height = height;
  return info;
}

// ---- SourceGroupItem ----

std::shared_ptr<ActionInfo> SourceGroupItem::BuildActionInfo(const std::shared_ptr<ActionInfo>& current,
                                                            int32_t width, int32_t height, SceneChangeList*) {
  // The group's record holds nothing but the output size, as its content is in the child nodes.
  auto info = Reuse<ActionInfo>(current, 1);
  info->width = width;
  info->height = height;
  return info;
}

// ---- OutputCanvasItem ----

void OutputCanvasItem::SetRoot(const std::shared_ptr<SceneNode>& root) {
  root_ = root;
  group_item_ = std::make_shared<SourceGroupItem>();
  group_node_ = root_ ? root_->FindOrCreateForItem(group_item_.get()) : nullptr;
  Refresh();
}

// The group is updated before the canvas, whose own update then puts the group node into the right
// list.
void OutputCanvasItem::Refresh() {
  if (group_item_ && group_node_) group_item_->UpdateAction(group_node_.get(), option_.width, option_.height);
  UpdateAction(root_.get(), option_.width, option_.height);
}

std::shared_ptr<SceneChangeList> OutputCanvasItem::UpdateAction(SceneNode* root, int32_t width, int32_t height) {
  std::shared_ptr<SceneChangeList> list = SceneItem::UpdateAction(root, width, height);
  if (root && group_node_) {
    // While recording the group is an input of the root, otherwise an ordered child. A change of
    // recording_ therefore moves it at the next update.
    const int32_t kind = recording_ ? kEditInput : kEditOrderedChild;
    if (!root->HasChildInList(kind, group_node_->GetActionId())) {
      // Leaves the old list before entering the new one, so that the group isn't in both.
      root->RemoveChildById(group_node_->GetActionId());
      root->ApplyEdit(kind, group_node_, 0);
      list->MarkFullUpdate();
    }
  }
  return list;
}

std::shared_ptr<ActionInfo> OutputCanvasItem::BuildActionInfo(const std::shared_ptr<ActionInfo>& current,
                                                             int32_t width, int32_t height,
                                                             SceneChangeList* changes) {
  auto info = Reuse<OutputInfo>(current, 8);
  info->width = width;
  info->height = height;
  info->pts_fixed = true;
  // The output is enabled only while recording.
  info->enabled = recording_;
  info->end_pts = end_;
  info->fps = static_cast<double>(option_.frame_rate);
  info->surface_provider = option_.surface;
  info->surface = option_.has_surface;
  // Reported on every build, unlike the display item, which keeps change flags.
  if (changes) changes->AddOption(info, action_id_);
  return info;
}

// A repeated call with the same value returns early and keeps the end. On a real change the end is
// dropped before Refresh, so the new record can't carry the end of the previous recording.
void OutputCanvasItem::SetRecording(bool on) {
  if (on == recording_) return;
  recording_ = on;
  end_ = -1;
  Refresh();
}

void OutputCanvasItem::SetRecordingEnd(int64_t end) {
  if (end == end_) return;
  end_ = end;
  Refresh();
}

void OutputCanvasItem::SetOption(const OutputOption& option) {
  if (option == option_) return;
  option_ = option;
  Refresh();
}

// Clamps before comparing: 0 or a negative size becomes 1, so Resize(0, 0) on a 1 by 1 canvas
// changes nothing and returns an empty list. Otherwise it joins the changes of each link and of
// the canvas into one list.
std::shared_ptr<SceneChangeList> OutputCanvasItem::Resize(int32_t width, int32_t height) {
  if (width < 2) width = 1;
  if (height < 2) height = 1;
  auto list = std::make_shared<SceneChangeList>();
  if (width == option_.width && height == option_.height) return list;
  option_.width = width;
  option_.height = height;
  for (const auto& link : links_) {
    list->Merge(*link.second->UpdateAction(link.second->GetNode().get(), width, height));
  }
  list->Merge(*UpdateAction(root_.get(), width, height));
  return list;
}

void OutputCanvasItem::SetBackground(const BackgroundAction& background) {
  // A background counts only when both its own flag and its setting are set. One without a setting
  // removes the present one, just as an unset one does.
  const bool next_set = background.set && background.setting.IsSet();
  if (background_.set && background_.setting.IsSet() && !next_set) {
    if (group_node_ && background_.action_id() != 0) group_node_->RemoveChildById(background_.action_id());
    background_.Reset();
  }
  if (background.set) {
    // Keeps the id of the background already in the tree, so the new setting applies to the same
    // node.
    const bool keep = background_.set;
    const int32_t kept_id = background_.action_id();
    background_ = background;
    if (keep) background_.SetActionId(kept_id);
  } else {
    background_ = background;
  }
  if (background_.set && background_.setting.IsSet() && group_node_) {
    std::shared_ptr<SceneNode> node = group_node_->EditForItem(kEditOrderedChild, &background_, 0);
    // The qualified name calls the base version directly and bypasses an override in
    // BackgroundAction.
    if (node) background_.SceneItem::UpdateAction(node.get(), option_.width, option_.height);
  }
}

// A null model is ignored. The order and the inner item are set even without a group node, but the
// update needs one.
void OutputCanvasItem::SetGlobalStickers(const std::shared_ptr<StickerManagerModel>& stickers) {
  if (!stickers) return;
  stickers->SetOrder(StickerManagerModel::kGlobalOrder);
  stickers->SetInner(group_item_);
  if (group_node_) stickers->UpdateAction(group_node_.get(), option_.width, option_.height);
}

// Adds the source on the first call for an id and updates its link on later ones. Without a group
// node it stores nothing and returns an empty list.
std::shared_ptr<SceneChangeList> OutputCanvasItem::AttachSource(int64_t id, const VideoSourceSettings& settings,
                                                                const std::shared_ptr<SceneNode>& content) {
  auto list = std::make_shared<SceneChangeList>();
  if (!group_node_) return list;
  const LayoutAction layout = settings.GetLayout();
  // Wraps like the unsigned order it becomes: -3 sits just below 0.
  const uint64_t order = static_cast<uint32_t>(layout.layout.order + 0x10000000);
  std::shared_ptr<SourceLinkItem> link;
  auto it = links_.find(id);
  if (it == links_.end()) {
    list->MarkFullUpdate();
    link = std::make_shared<SourceLinkItem>(content, settings);
    std::shared_ptr<SceneNode> node = group_node_->FindOrCreateForItem(link.get());
    // The link must know its node before the update at the end, which asks for it through GetNode.
    link->SetNode(node);
    // Layout order 0 arrives here as 268,435,456 and -3 as 268,435,453, so small negative orders
    // still sort below 0.
    group_node_->ApplyEdit(kEditOrderedChild, node, order);
    links_[id] = link;
  } else {
    link = it->second;
    // New content changes the tree and needs a full update; new settings alone go through the
    // link's change bits.
    if (link->SetContent(content)) list->MarkFullUpdate();
    link->SetLayout(layout);
    link->SetBorder(settings.GetPureColorBorder());
    link->SetMirror(settings.GetOutputMirror());
    // The node is edited in again because the layout order may have changed.
    group_node_->ApplyEdit(kEditOrderedChild, link->GetNode(), order);
  }
  list->Merge(*link->UpdateAction(link->GetNode().get(), option_.width, option_.height));
  return list;
}

bool OutputCanvasItem::DetachSource(int64_t id) {
  auto it = links_.find(id);
  if (it == links_.end()) return false;
  // Uses the link's Action id, so this has to come before the erase, which may free the link.
  if (group_node_) group_node_->RemoveFromList(kEditOrderedChild, it->second->GetActionId());
  links_.erase(it);
  return true;
}

// Returns null for an id that isn't attached. The shared pointer keeps a found link alive even if
// it is detached later.
std::shared_ptr<SourceLinkItem> OutputCanvasItem::FindSourceItem(int64_t id) const {
  auto it = links_.find(id);
  return it == links_.end() ? nullptr : it->second;
}
