// The recorder's model of the video scene: per source a content node, a preview display and a
// link on the output canvas, the output itself, and while recording a cache node per source
// that is both previewed and output. It collects what changed, so the recorder sends the render
// plugin a whole scene only when the tree changed and new options otherwise.
// Recorder thread only; no lock.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>

#include "record/source/video_layout_items.h"

class VideoLayoutModel {
 public:
  VideoLayoutModel();
  VideoLayoutModel(const VideoLayoutModel&) = delete;
  VideoLayoutModel& operator=(const VideoLayoutModel&) = delete;

  bool IsRecording() const { return output_->IsRecording(); }
  std::shared_ptr<SceneDescription> BuildScene() const;
  // Each is true when it changed anything.
  bool SetRecording(bool on);
  // The end of a stopping part for the output, sent as its option.
  bool SetRecordingEnd(int64_t end);
  bool SetLayoutOption(const OutputOption& option);
  bool SetOutputSize(int32_t width, int32_t height);
  void SetBackground(const BackgroundAction& background);
  void SetGlobalStickers(const std::shared_ptr<StickerManagerModel>& stickers);
  // `item` is the source's video settings, or a forwarding item over them.
  std::shared_ptr<SceneChangeList> AddOrUpdateSource(const std::shared_ptr<SceneItem>& item);
  std::shared_ptr<SceneChangeList> RemoveSource(int64_t id);
  // The display's Action id; 0 without one.
  int32_t FindItemNode(int64_t id) const;
  const std::shared_ptr<SceneChangeList>& GetSceneChanges() const { return pending_; }
  std::shared_ptr<SceneChangeList> TakeSceneChanges();

  // Read-only views for the recorder's diagnostics and tests.
  const std::shared_ptr<OutputCanvasItem>& GetOutputItem() const { return output_; }
  std::shared_ptr<SceneNode> GetContentNode(int64_t id) const;
  std::shared_ptr<SceneNode> GetCacheNodeIfAny(int64_t id) const;
  std::shared_ptr<SourceDisplayItem> GetDisplayItem(int64_t id) const;

 private:
  std::shared_ptr<SceneNode> CacheNode(int64_t id);
  void UpdateDisplay(int64_t id, const std::shared_ptr<SceneNode>& content, ANativeWindowHolder* display,
                     int32_t scale_type);

  std::shared_ptr<SceneNodeList> node_list_;  // first: the nodes below go before it
  std::map<int64_t, std::shared_ptr<SceneNode>> content_nodes_;
  std::map<int64_t, std::shared_ptr<SceneNode>> cache_nodes_;
  std::map<int64_t, std::shared_ptr<SourceDisplayItem>> display_items_;
  std::shared_ptr<OutputCanvasItem> output_;
  std::shared_ptr<SceneChangeList> pending_;
};
