// The scene items of the recorder's video layout: a source's preview display, the link that
// places a source on the output canvas, the group of all links and the output canvas itself.
// Each builds its node's record and reports what changed; all run on the recorder's thread.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <set>

#include "framework/frame/pixel_format.h"
#include "record/effect_records/action_info.h"
#include "record/recorder_records/effect_actions.h"
#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/source_settings.h"
#include "render/core/scene_description.h"

// Both types are used only through pointers here, so a declaration is enough. The items store
// these pointers without deleting them.
class ANativeWindowHolder;
class SurfaceProvider;

// Tag 62: renders the content once for every reader.
struct RenderCachesInfo : ActionInfo {
  RenderCachesInfo() : ActionInfo(62) {}
};

// The encoder output as the recorder gives it.
struct OutputOption {
  // Starts at 1 by 1, the same lower limit that Resize applies.
  int32_t width = 1;
  int32_t height = 1;
  // Frames per second; the output record takes it as a double.
  uint16_t frame_rate = 30;
  uint16_t second = 0;  // kept and compared only
  int32_t pixel_format = kPixelFormatI420;
  // Passed on to the output record separately from the pointer below, so neither is derived from
  // the other.
  bool has_surface = false;
  SurfaceProvider* surface = nullptr;  // the hardware encoder's input; null for read-back

  // Has to cover every field: SetOption ignores an option that compares equal, so a change in a
  // field left out here would be lost.
  bool operator==(const OutputOption& o) const {
    return width == o.width && height == o.height && frame_rate == o.frame_rate && second == o.second &&
           pixel_format == o.pixel_format && has_surface == o.has_surface && surface == o.surface;
  }
  bool operator!=(const OutputOption& o) const { return !(*this == o); }
};

// Shows one source's content in a preview window. The content is the input of the display node,
// and the window and scale go into its record. Without a window the record is kept but disabled.
class SourceDisplayItem : public SceneItem {
 public:
  SourceDisplayItem(const std::shared_ptr<SceneNode>& content, ANativeWindowHolder* window);
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();

  // Null is a valid window and disables the display.
  void SetDisplay(ANativeWindowHolder* window);
  void SetScaleType(int32_t type);
  // False when it is the current content.
  bool SetContent(const std::shared_ptr<SceneNode>& content);
  // Gives the item the node that SetContent edits; until then SetContent only stores the content.
  void SetNode(const std::shared_ptr<SceneNode>& node) { node_ = node; }
  const std::shared_ptr<SceneNode>& GetNode() const { return node_; }
  const std::shared_ptr<SceneNode>& GetContent() const { return content_; }

  std::shared_ptr<SceneChangeList> UpdateAction(SceneNode* node, int32_t width, int32_t height) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;

 private:
  // Starts as true when the constructor gets a window, so the first record is reported.
  bool display_changed_ = false;
  ANativeWindowHolder* window_ = nullptr;
  bool scale_changed_ = false;
  // Compared with 1 only, so the initial 2 and other values share scale mode 0.
  int32_t scale_type_ = 2;
  std::shared_ptr<SceneNode> content_;
  std::shared_ptr<SceneNode> node_;
};

// Change bits of a link.
constexpr uint64_t kLinkChangeLayout = 1;
// Each part has its own bit so that changes add up until the next update: layout and border
// together make 5.
constexpr uint64_t kLinkChangeMirror = 2;
constexpr uint64_t kLinkChangeBorder = 4;

// Places one source's content on the canvas. The setters collect change bits and ids to remove,
// and UpdateAction applies both to the link's node. Several setter calls can thus share one
// update.
class SourceLinkItem : public SceneItem, public SourceOptionBlock {
 public:
  SourceLinkItem(const std::shared_ptr<SceneNode>& content, const VideoSourceSettings& settings);
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();
  int32_t GetGroupTag() override { return 0; }

  void SetLayout(const LayoutAction& layout);
  void SetBorder(const PureColorBorderAction& border);
  void SetMirror(const MirrorAction& mirror);
  // False when the content is the same node, which lets the canvas skip a full update.
  bool SetContent(const std::shared_ptr<SceneNode>& content);
  void SetNode(const std::shared_ptr<SceneNode>& node) { node_ = node; }
  const std::shared_ptr<SceneNode>& GetNode() const { return node_; }
  const std::shared_ptr<SceneNode>& GetContent() const { return content_; }
  const LayoutAction& GetLayout() const { return layout_; }
  const PureColorBorderAction& GetBorder() const { return border_; }
  const MirrorAction& GetMirror() const { return mirror_; }
  // The ids waiting for the next UpdateAction, which empties the set.
  const std::set<int32_t>& GetRemovedIds() const { return removed_ids_; }

  std::shared_ptr<SceneChangeList> UpdateAction(SceneNode* node, int32_t width, int32_t height) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;

 private:
  // Filled when a border or mirror is unset or replaced by one with another id.
  std::set<int32_t> removed_ids_;
  LayoutAction layout_;
  // Keeps its Action id when only the setting changes, so its node is reused.
  PureColorBorderAction border_;
  MirrorAction mirror_;
  // Shared with whoever passed it in; the link can outlive neither its use nor need a copy of the
  // node.
  std::shared_ptr<SceneNode> content_;
  std::shared_ptr<SceneNode> node_;
};

// The common parent of the links. It lets the canvas move all sources between preview and
// recording by moving a single node.
class SourceGroupItem : public SceneItem {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();
  int32_t GetGroupTag() override { return 0; }
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;
};

// The root of the video layout. It holds the output option, the recording state, the background
// and the links by source id. Changes to the option or the recording refresh the root and group at
// once, while Resize and AttachSource return their changes to the caller.
class OutputCanvasItem : public SceneItem {
 public:
  SceneItem* IsKindOf(int64_t type_id) override;
  static int64_t ClassTypeId();

  // Call this before AttachSource or SetBackground, which need the group node made here to place
  // anything.
  void SetRoot(const std::shared_ptr<SceneNode>& root);
  void SetRecording(bool on);
  // The end of the stopping part; each change of the recording drops it.
  void SetRecordingEnd(int64_t end);
  void SetOption(const OutputOption& option);
  // Sizes below 2 become 1. The list is empty when the size stays the same.
  std::shared_ptr<SceneChangeList> Resize(int32_t width, int32_t height);
  void SetBackground(const BackgroundAction& background);
  void SetGlobalStickers(const std::shared_ptr<StickerManagerModel>& stickers);
  // Safe to repeat for one id: the existing link then takes the new content and settings instead
  // of a second link being added.
  std::shared_ptr<SceneChangeList> AttachSource(int64_t id, const VideoSourceSettings& settings,
                                                const std::shared_ptr<SceneNode>& content);
  // False when the id has no link.
  bool DetachSource(int64_t id);
  std::shared_ptr<SourceLinkItem> FindSourceItem(int64_t id) const;

  int32_t GetWidth() const { return option_.width; }
  int32_t GetHeight() const { return option_.height; }
  bool IsRecording() const { return recording_; }
  int64_t GetRecordingEnd() const { return end_; }
  const OutputOption& GetOption() const { return option_; }
  const std::shared_ptr<SceneNode>& GetRoot() const { return root_; }
  const std::shared_ptr<SceneNode>& GetGroupNode() const { return group_node_; }
  const std::shared_ptr<SourceGroupItem>& GetGroupItem() const { return group_item_; }
  const BackgroundAction& GetBackground() const { return background_; }

  std::shared_ptr<SceneChangeList> UpdateAction(SceneNode* root, int32_t width, int32_t height) override;
  std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t width,
                                              int32_t height, SceneChangeList* changes) override;

 private:
  // Builds the group and the canvas again with the stored size, after a new root, option or
  // recording state.
  void Refresh();

  OutputOption option_;
  bool recording_ = false;
  // The end pts of the recording, with -1 while none is set.
  int64_t end_ = -1;
  std::shared_ptr<SceneNode> root_;
  // Keyed by source id, with one link each. AttachSource adds entries and DetachSource erases
  // them.
  std::map<int64_t, std::shared_ptr<SourceLinkItem>> links_;
  std::shared_ptr<SourceGroupItem> group_item_;
  // Null until SetRoot gets a root, and null again after a null root.
  std::shared_ptr<SceneNode> group_node_;
  // Kept with its Action id, which is needed to remove its node or to reuse it for a new setting.
  BackgroundAction background_;
};
