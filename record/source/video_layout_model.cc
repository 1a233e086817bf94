/*
 * Keeps the nodes, displays and output link of every source in step with its settings, and gathers
 * what changed in one pending list. AddOrUpdateSource and RemoveSource edit the per-source maps by
 * source id, while the output setters edit the shared canvas item. Small edits merge options into
 * the pending list, and edits of the tree mark it for a full update. The caller takes that list
 * and, when it asks for a whole scene, calls BuildScene for the current tree.
 */
#include "record/source/video_layout_model.h"

VideoLayoutModel::VideoLayoutModel()
    : node_list_(std::make_shared<SceneNodeList>()),
      output_(std::make_shared<OutputCanvasItem>()),
      pending_(std::make_shared<SceneChangeList>()) {
  std::shared_ptr<SceneNode> root = SceneNode::CreateForItem(node_list_, output_.get());
  output_->SetRoot(root);
}

// Displays go in ascending source id, the order of the map, and the output root comes after them.
std::shared_ptr<SceneDescription> VideoLayoutModel::BuildScene() const {
  auto scene = std::make_shared<SceneDescription>();
  scene->width = static_cast<uint32_t>(output_->GetWidth());
  scene->height = static_cast<uint32_t>(output_->GetHeight());
  for (const auto& display : display_items_) {
    if (display.second->GetNode()) scene->AddAction(display.second->GetNode()->GetTopAction());
  }
  // The output joins only while recording; the preview shows the displays alone.
  if (output_->IsRecording() && output_->GetRoot()) scene->AddAction(output_->GetRoot()->GetTopAction());
  return scene;
}

// Each source is pointed at its cache node when recording starts and back at its content node when
// it stops. Cache nodes stay in their map afterwards, so the next recording finds them again.
bool VideoLayoutModel::SetRecording(bool on) {
  if (on == output_->IsRecording()) return false;
  output_->SetRecording(on);
  for (const auto& entry : content_nodes_) {
    const int64_t id = entry.first;
    std::shared_ptr<SourceDisplayItem> display = GetDisplayItem(id);
    std::shared_ptr<SourceLinkItem> link = output_->FindSourceItem(id);
    std::shared_ptr<SceneNode> content = entry.second;
    // A cache node pays off only when two readers share it; a source with just a display or just a
    // link keeps its content node.
    if (on && display && link) content = CacheNode(id);
    if (display) display->SetContent(content);
    if (link) link->SetContent(content);
  }
  pending_->MarkFullUpdate();
  return true;
}

bool VideoLayoutModel::SetRecordingEnd(int64_t end) {
  if (end == output_->GetRecordingEnd()) return false;
  output_->SetRecordingEnd(end);
  // The output's own action carries the new end, so an option is enough and no full update is
  // marked.
  pending_->Merge(*output_->UpdateAction(output_->GetRoot().get(), output_->GetWidth(), output_->GetHeight()));
  return true;
}

bool VideoLayoutModel::SetLayoutOption(const OutputOption& option) {
  if (option == output_->GetOption()) return false;
  output_->SetOption(option);
  pending_->MarkFullUpdate();
  return true;
}

bool VideoLayoutModel::SetOutputSize(int32_t width, int32_t height) {
  if (width == output_->GetWidth() && height == output_->GetHeight()) return false;
  output_->Resize(width, height);
  pending_->MarkFullUpdate();
  return true;
}

// Both change the output tree, which only a whole scene carries.
void VideoLayoutModel::SetBackground(const BackgroundAction& background) {
  // Compared before the store, because afterwards the old background is gone.
  const bool same = output_->GetBackground().SameAs(background);
  output_->SetBackground(background);
  if (!same) pending_->MarkFullUpdate();
}

void VideoLayoutModel::SetGlobalStickers(const std::shared_ptr<StickerManagerModel>& stickers) {
  // Null leaves the present stickers in place; it does not remove them.
  if (!stickers) return;
  output_->SetGlobalStickers(stickers);
  pending_->MarkFullUpdate();
}

std::shared_ptr<SceneChangeList> VideoLayoutModel::AddOrUpdateSource(const std::shared_ptr<SceneItem>& item) {
  std::shared_ptr<VideoSourceSettings> settings = VideoSourceSettings::FromItem(item);
  if (!settings) return pending_;
  const int64_t id = settings->GetSourceId();
  // The reference points into the map, so filling an empty slot here also stores the new node.
  std::shared_ptr<SceneNode>& stored = content_nodes_[id];
  if (!stored) stored = SceneNode::CreateForItem(node_list_, static_cast<SceneItem*>(settings.get()));
  // A copy, since `content` may become the cache node below while the map must keep the content
  // node.
  std::shared_ptr<SceneNode> content = stored;
  std::shared_ptr<SceneChangeList> changes =
      item->UpdateAction(content.get(), output_->GetWidth(), output_->GetHeight());
  // An item may report no list; an empty one gives the output's changes a place to merge into.
  if (!changes) changes = std::make_shared<SceneChangeList>();
  const bool render = settings->NeedRender();
  const bool output = settings->NeedOutput();
  if (output_->IsRecording() && render && output) content = CacheNode(id);
  if (render) {
    // The display node owns the holder from here on and releases it when it is replaced.
    UpdateDisplay(id, content, settings->TakeDisplay(), settings->GetPreviewScaleType());
  } else {
    display_items_.erase(id);
  }
  if (output) {
    // Runs on each update, not just the first, so a changed layout order also moves an existing
    // link.
    changes->Merge(*output_->AttachSource(id, *settings, content));
  } else {
    output_->DetachSource(id);
  }
  pending_->Merge(*changes);
  return pending_;
}

void VideoLayoutModel::UpdateDisplay(int64_t id, const std::shared_ptr<SceneNode>& content,
                                     ANativeWindowHolder* display, int32_t scale_type) {
  std::shared_ptr<SourceDisplayItem>& item = display_items_[id];
  if (!item) {
    item = std::make_shared<SourceDisplayItem>(content, display);
    item->SetNode(SceneNode::CreateForItem(node_list_, item.get()));
  } else {
    item->SetDisplay(display);
    item->SetContent(content);
  }
  // Set before UpdateAction, so that the option built there already holds the new scale type.
  item->SetScaleType(scale_type);
  pending_->Merge(*item->UpdateAction(item->GetNode().get(), output_->GetWidth(), output_->GetHeight()));
}

std::shared_ptr<SceneNode> VideoLayoutModel::CacheNode(int64_t id) {
  auto cached = cache_nodes_.find(id);
  if (cached != cache_nodes_.end()) return cached->second;
  auto content = content_nodes_.find(id);
  if (content == content_nodes_.end()) return nullptr;
  std::shared_ptr<SceneNode> node = SceneNode::Create(node_list_, -1);
  node->SetActionParams(std::make_shared<RenderCachesInfo>());
  node->ApplyEdit(kEditOrderedChild, content->second, 0);
  // Stored so that the display and the link, which ask separately, get the same node.
  cache_nodes_[id] = node;
  return node;
}

std::shared_ptr<SceneChangeList> VideoLayoutModel::RemoveSource(int64_t id) {
  cache_nodes_.erase(id);
  SceneChangeList list;
  // Three separate statements, because a chain of || would stop at the first success and leave the
  // other entries behind.
  const bool a = content_nodes_.erase(id) != 0;
  const bool b = display_items_.erase(id) != 0;
  const bool c = output_->DetachSource(id);
  if (a || b || c) list.MarkFullUpdate();
  pending_->Merge(list);
  return pending_;
}

int32_t VideoLayoutModel::FindItemNode(int64_t id) const {
  std::shared_ptr<SourceDisplayItem> display = GetDisplayItem(id);
  return display ? display->GetActionId() : 0;
}

std::shared_ptr<SceneChangeList> VideoLayoutModel::TakeSceneChanges() {
  // AddOrUpdateSource and RemoveSource return this same live list, so a pointer from them keeps
  // growing until this swap; later changes go to the new list.
  std::shared_ptr<SceneChangeList> taken = pending_;
  pending_ = std::make_shared<SceneChangeList>();
  return taken;
}

std::shared_ptr<SceneNode> VideoLayoutModel::GetContentNode(int64_t id) const {
  // Uses find, as operator[] would insert an empty entry for an unknown id.
  auto it = content_nodes_.find(id);
  return it == content_nodes_.end() ? nullptr : it->second;
}

std::shared_ptr<SceneNode> VideoLayoutModel::GetCacheNodeIfAny(int64_t id) const {
  auto it = cache_nodes_.find(id);
  return it == cache_nodes_.end() ? nullptr : it->second;
}

std::shared_ptr<SourceDisplayItem> VideoLayoutModel::GetDisplayItem(int64_t id) const {
  auto it = display_items_.find(id);
  return it == display_items_.end() ? nullptr : it->second;
}
