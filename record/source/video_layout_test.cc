// The video layout model and its scene items: the tree a source makes, the cache while
// recording, the output's order of sources, and when changes go as options, as a whole scene
// or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/source_input.h"
#include "record/source/source_settings.h"
#include "record/source/video_layout_model.h"
#include "source/renderer/platform/android/native_window_holder.h"

namespace {

// The holders the display nodes would own; no render engine runs here.
std::vector<std::unique_ptr<ANativeWindowHolder>>& Holders() {
  // The static vector keeps every holder until the program ends, so raw pointers given to sources
  // outlive each test. Growing the vector moves only the unique_ptrs, not the holders they point
  // to.
  static std::vector<std::unique_ptr<ANativeWindowHolder>> holders;
  return holders;
}

ANativeWindowHolder* NewHolder() {
  Holders().push_back(std::make_unique<ANativeWindowHolder>());
  return Holders().back().get();
}

LayoutAction Layout(int32_t order, float x = 0.5f, float w = 1.0f) {
  LayoutAction l;
  // The fifth value is the order among sources. Only it, x and w vary between tests; equal
  // arguments give equal layouts, which the checks for no change rely on.
  l.layout = {w, 1.0f, x, 0.5f, order, 2, 720, 1280};
  return l;
}

std::shared_ptr<VideoSourceSettings> Source(int64_t id, bool render, bool output, int32_t order = 0) {
  auto s = std::make_shared<VideoSourceSettings>(std::make_shared<CaptureSurfaceInput>());
  s->SetSourceId(id);
  s->SetNeedRender(render);
  s->SetNeedOutput(output);
  s->SetLayout(Layout(order));
  // A source that is not rendered gets no holder, so its display stays at the default.
  if (render) s->SetDisplay(NewHolder());
  return s;
}

// The order under which a node sits in `parent`'s list 0; -1 when it is not there.
int64_t OrderIn(const SceneNode& parent, int32_t id) {
  for (const auto& e : parent.GetList(kEditOrderedChild))
    if (e.child->GetActionId() == id) return static_cast<int64_t>(e.order);
  return -1;
}

TEST(SceneChangeList, AFullListTakesNoOptions) {
  auto info = std::make_shared<ActionInfo>();
  SceneChangeList options;
  options.AddOption(info, 3);
  SceneChangeList full;
  full.MarkFullUpdate();
  // Added after the mark, the option is dropped, since a whole scene carries the same state.
  full.AddOption(info, 3);
  EXPECT_TRUE(full.GetOptions().empty());
  // Merging options into a full list must not bring them back.
  full.Merge(options);
  EXPECT_TRUE(full.NeedsFullUpdate());
  EXPECT_TRUE(full.GetOptions().empty());
  // The other direction: the full mark wins and clears the option for `info` that was already
  // held.
  options.Merge(full);
  EXPECT_TRUE(options.NeedsFullUpdate());
  EXPECT_TRUE(options.GetOptions().empty());
}

TEST(VideoLayoutModel, ANewModelHasAnEmptyOneByOneScene) {
  VideoLayoutModel model;
  auto scene = model.BuildScene();
  EXPECT_EQ(scene->width, 1u);
  EXPECT_EQ(scene->height, 1u);
  // The output root already exists, but it joins the scene only while recording, and there are no
  // displays yet.
  EXPECT_TRUE(scene->actions.empty());
  EXPECT_EQ(scene->compose_mode, 0);
  EXPECT_EQ(scene->event_report_id, -1);
  // Building the root in the constructor leaves no pending change behind.
  EXPECT_FALSE(model.GetSceneChanges()->NeedsFullUpdate());
  EXPECT_FALSE(model.IsRecording());
  // The group sits under the root in list 0 while not recording.
  const auto& out = model.GetOutputItem();
  // Any order from 0 up means present; OrderIn gives -1 when the node is missing.
  EXPECT_GE(OrderIn(*out->GetRoot(), out->GetGroupNode()->GetActionId()), 0);
}

TEST(VideoLayoutModel, RecordingSharesOneCacheNodeAndAppendsTheOutputLast) {
  auto source = Source(7, true, true);
  VideoLayoutModel model;
  model.SetOutputSize(720, 1280);
  model.AddOrUpdateSource(source);
  auto content = model.GetContentNode(7);
  auto display = model.GetDisplayItem(7);
  auto link = model.GetOutputItem()->FindSourceItem(7);
  // ASSERT rather than EXPECT, because the lines below dereference these pointers.
  ASSERT_TRUE(content && display && link);
  EXPECT_EQ(display->GetContent(), content);
  EXPECT_EQ(link->GetContent(), content);
  EXPECT_NE(model.FindItemNode(7), 0);
  auto scene = model.BuildScene();
  ASSERT_EQ(scene->actions.size(), 1u);
  EXPECT_EQ(scene->actions.front(), display->GetNode()->GetTopAction());
  // Drops the changes made by the size and the new source, so the full update seen next can come
  // only from SetRecording.
  model.TakeSceneChanges();

  EXPECT_TRUE(model.SetRecording(true));
  EXPECT_TRUE(model.GetSceneChanges()->NeedsFullUpdate());
  auto cache = model.GetCacheNodeIfAny(7);
  ASSERT_TRUE(cache);
  // Canvas::NewNode turns tag 62 into a RenderCachesNode.
  EXPECT_EQ(cache->GetActionParams()->tag, 62);
  EXPECT_EQ(display->GetContent(), cache);
  EXPECT_EQ(link->GetContent(), cache);
  // The content hangs below the cache, so both the display and the link reach it through this one
  // node.
  EXPECT_GE(OrderIn(*cache, content->GetActionId()), 0);
  // The group moves to the root's list 2 while recording.
  const auto& out = model.GetOutputItem();
  EXPECT_TRUE(out->GetRoot()->HasChildInList(kEditInput, out->GetGroupNode()->GetActionId()));
  EXPECT_FALSE(out->GetRoot()->HasChildInList(kEditOrderedChild, out->GetGroupNode()->GetActionId()));
  scene = model.BuildScene();
  // One display plus the output root make two; the output must come last.
  ASSERT_EQ(scene->actions.size(), 2u);
  EXPECT_EQ(scene->actions.back(), out->GetRoot()->GetTopAction());
  EXPECT_EQ(scene->width, 720u);
  EXPECT_EQ(scene->height, 1280u);

  model.TakeSceneChanges();
  // Repeating the same state returns false and leaves the list, just emptied, without changes.
  EXPECT_FALSE(model.SetRecording(true));
  EXPECT_FALSE(model.GetSceneChanges()->HasChanges());
  // Back off: both read the content node again.
  EXPECT_TRUE(model.SetRecording(false));
  EXPECT_EQ(display->GetContent(), content);
  EXPECT_EQ(link->GetContent(), content);
  // The output root has left the scene again and the single display remains.
  EXPECT_EQ(model.BuildScene()->actions.size(), 1u);
}

TEST(VideoLayoutModel, SourcesSitInTheGroupByTheLayoutsFirstInt) {
  auto a = Source(1, false, true, 5);
  auto b = Source(2, false, true, -3);
  VideoLayoutModel model;
  model.AddOrUpdateSource(a);
  model.AddOrUpdateSource(b);
  const auto& out = model.GetOutputItem();
  const SceneNode& group = *out->GetGroupNode();
  // The expected order is 268435456 plus the layout's order: 5 gives 268435461 and -3 gives
  // 268435453. The offset lets negative orders sort below positive ones without going under zero.
  EXPECT_EQ(OrderIn(group, out->FindSourceItem(1)->GetActionId()), 268435461);
  EXPECT_EQ(OrderIn(group, out->FindSourceItem(2)->GetActionId()), 268435453);
  // A new order moves the link.
  a->SetLayout(Layout(1));
  model.AddOrUpdateSource(a);
  // The same sum with the new order: 268435456 + 1. The link is looked up again by source id, and
  // the group must hold it at its new place.
  EXPECT_EQ(OrderIn(group, out->FindSourceItem(1)->GetActionId()), 268435457);
  // Without need render there is no display.
  EXPECT_EQ(model.FindItemNode(1), 0);
  // Both sources are output only, and with recording off the output is left out too.
  EXPECT_TRUE(model.BuildScene()->actions.empty());
}

TEST(VideoLayoutModel, SizesAndOptions) {
  VideoLayoutModel model;
  EXPECT_TRUE(model.SetOutputSize(720, 1280));
  EXPECT_TRUE(model.GetSceneChanges()->NeedsFullUpdate());
  model.TakeSceneChanges();
  EXPECT_FALSE(model.SetOutputSize(720, 1280));
  EXPECT_FALSE(model.GetSceneChanges()->HasChanges());
  // A zero size is raised to 1 by 1, so asking for 1 by 1 afterwards counts as no change.
  EXPECT_TRUE(model.SetOutputSize(0, 0));
  EXPECT_EQ(model.GetOutputItem()->GetWidth(), 1);
  EXPECT_EQ(model.GetOutputItem()->GetHeight(), 1);
  EXPECT_FALSE(model.SetOutputSize(1, 1));

  OutputCanvasItem item;
  // A new item is already 1 by 1, so the raised size equals the old one and no option is produced.
  EXPECT_TRUE(item.Resize(0, 0)->GetOptions().empty());
  EXPECT_EQ(item.GetWidth(), 1);
  EXPECT_EQ(item.GetHeight(), 1);

  model.TakeSceneChanges();
  // A copy of the current option: passing it back unchanged must be refused, and changing one
  // field of it must be enough for a full update.
  OutputOption option = model.GetOutputItem()->GetOption();
  EXPECT_FALSE(model.SetLayoutOption(option));
  EXPECT_FALSE(model.GetSceneChanges()->HasChanges());
  option.second = 1;
  EXPECT_TRUE(model.SetLayoutOption(option));
  EXPECT_TRUE(model.GetSceneChanges()->NeedsFullUpdate());
  EXPECT_EQ(model.GetOutputItem()->GetOption().second, 1);
}

TEST(OutputCanvasItem, OutputParametersGoOutAtEveryBuild) {
  OutputCanvasItem item;
  // Options are keyed by action id, so the counts below look under 40.
  item.SetActionId(40);
  OutputOption option;
  option.frame_rate = 24;
  option.has_surface = true;
  item.SetOption(option);
  SceneChangeList changes;
  // A null first argument makes the item create its record; later calls pass that record back in.
  auto info = std::dynamic_pointer_cast<OutputInfo>(item.BuildActionInfo(nullptr, 720, 1280, &changes));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, 8);
  // `enabled` follows the recording state, which is still off here.
  EXPECT_FALSE(info->enabled);
  EXPECT_TRUE(info->surface);
  EXPECT_TRUE(info->pts_fixed);
  EXPECT_DOUBLE_EQ(info->fps, 24.0);
  // The first build already sends an option, even though recording is off.
  ASSERT_EQ(changes.GetOptions().count(40), 1u);
  item.SetRecording(true);
  SceneChangeList again;
  auto reused = item.BuildActionInfo(info, 720, 1280, &again);
  // The record is changed in place, so whoever holds it sees `enabled` turn true without a new
  // pointer.
  EXPECT_EQ(reused, info);
  EXPECT_TRUE(reused->enabled);
  // An option goes out again for the reused record.
  EXPECT_EQ(again.GetOptions().count(40), 1u);
  // Source 3 was never attached, and detaching it reports that nothing was removed.
  EXPECT_FALSE(item.DetachSource(3));
}

// A stopping part's end goes out with the output's option; the next change of the recording
// (the finish, a new part) drops it.
TEST(VideoLayoutModel, TheEndOfAStoppingPartGoesOutUntilTheRecordingChanges) {
  VideoLayoutModel model;
  model.SetOutputSize(720, 1280);
  model.AddOrUpdateSource(Source(3, true, true));
  model.SetRecording(true);
  // Empties the list so that the lambda's check against a full update sees only what
  // SetRecordingEnd adds.
  model.TakeSceneChanges();
  const std::shared_ptr<OutputCanvasItem>& output = model.GetOutputItem();
  // Returns the end that was sent, -2 when the output has no option, or -3 when the option is of
  // another type. When it finds one it also takes the list, so the next call starts from an empty
  // one.
  auto end_sent = [&]() -> int64_t {
    // `auto` copies the shared pointer here; a reference to the model's member would move on to
    // the new list after TakeSceneChanges.
    auto changes = model.GetSceneChanges();
    auto it = changes->GetOptions().find(output->GetActionId());
    EXPECT_FALSE(changes->NeedsFullUpdate());
    if (it == changes->GetOptions().end()) return -2;
    auto info = std::dynamic_pointer_cast<OutputInfo>(it->second);
    model.TakeSceneChanges();
    return info ? info->end_pts : -3;
  };
  EXPECT_TRUE(model.SetRecordingEnd(9966667));
  EXPECT_EQ(end_sent(), 9966667);
  // The same value returns false, and because the first call of the lambda took the list, the
  // second finds no option and yields -2.
  EXPECT_FALSE(model.SetRecordingEnd(9966667));
  EXPECT_EQ(end_sent(), -2) << "an unchanged end sends nothing";
  // Both switches ask for a whole scene, so each is taken to leave only the item's state to check.
  model.SetRecording(false);
  model.TakeSceneChanges();
  model.SetRecording(true);
  model.TakeSceneChanges();
  // -1 stands for no end: the 9966667 of the earlier part must not reach the new recording.
  EXPECT_EQ(output->GetRecordingEnd(), -1);
  // The change list may be null when only the record is wanted.
  auto info = std::dynamic_pointer_cast<OutputInfo>(output->BuildActionInfo(nullptr, 720, 1280, nullptr));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->end_pts, -1);
  EXPECT_TRUE(info->enabled);
}

TEST(SourceDisplayItem, OptionsFollowTheWindowAndTheScaleType) {
  ANativeWindowHolder window;
  // With no content and no window the display is disabled and sends no option.
  SourceDisplayItem item(nullptr, nullptr);
  item.SetActionId(12);
  SceneChangeList first;
  auto info = std::dynamic_pointer_cast<DisplayInfo>(item.BuildActionInfo(nullptr, 1, 1, &first));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, 6);
  EXPECT_FALSE(info->enabled);
  EXPECT_TRUE(first.GetOptions().empty());
  // `window` is declared before `item`, so it is destroyed after it and the raw pointer stays
  // valid throughout.
  item.SetDisplay(&window);
  SceneChangeList second;
  auto reused = item.BuildActionInfo(info, 1, 1, &second);
  // Built once, the record is the display node's and is kept.
  EXPECT_EQ(reused, info);
  ASSERT_EQ(second.GetOptions().count(12), 1u);
  EXPECT_TRUE(second.GetOptions().at(12)->enabled);
  // `info` and `reused` are one object, so the window set after the first build shows up here.
  EXPECT_EQ(info->window, &window);

  // Only scale type 1 gives mode 1; 0, 2 and 3 all give mode 0. Type 1 comes first, so the
  // following 2 also proves that the mode is set back.
  struct Case {
    int32_t type;
    int32_t mode;
  } cases[] = {{1, 1}, {2, 0}, {0, 0}, {3, 0}};
  for (const Case& c : cases) {
    item.SetScaleType(c.type);
    SceneChangeList changes;
    item.BuildActionInfo(info, 1, 1, &changes);
    EXPECT_EQ(info->scale_mode, c.mode) << c.type;
  }
}

TEST(SourceLinkItem, ABorderSwitchedOffIsRemovedWithAFullUpdate) {
  auto source = Source(4, false, true);
  PureColorBorderAction border;
  border.set = true;
  border.setting.border_width = 4;
  // 0xFFFF0000 is above the largest int32_t, hence the unsigned literal and the explicit cast.
  border.setting.color = static_cast<int32_t>(0xFFFF0000u);
  source->SetPureColorBorder(border);
  VideoLayoutModel model;
  model.SetOutputSize(720, 1280);
  model.AddOrUpdateSource(source);
  auto link = model.GetOutputItem()->FindSourceItem(4);
  ASSERT_TRUE(link);
  // Saved now, because the border is replaced below and its old id is needed to show that the
  // child is gone.
  const int32_t border_id = link->GetBorder().action_id();
  // With an id of 0 the later check for a missing child would prove nothing.
  ASSERT_NE(border_id, 0);
  EXPECT_TRUE(link->GetNode()->FindChildByActionId(border_id));
  model.TakeSceneChanges();

  // A default border has `set` false, which is what switches it off.
  source->SetPureColorBorder(PureColorBorderAction());
  model.AddOrUpdateSource(source);
  EXPECT_TRUE(model.GetSceneChanges()->NeedsFullUpdate());
  EXPECT_FALSE(link->GetNode()->FindChildByActionId(border_id));
  EXPECT_FALSE(link->GetBorder().set);
  // The update has used up the list of removed ids, so a later update does not remove them again.
  EXPECT_TRUE(link->GetRemovedIds().empty());
}

// What a change sends: the whole scene, options, or nothing.
TEST(VideoLayoutModel, ChangesGoAsOptionsOrAsAWholeScene) {
  auto source = Source(3, true, true);
  VideoLayoutModel model;
  model.SetOutputSize(720, 1280);
  EXPECT_TRUE(model.AddOrUpdateSource(source)->NeedsFullUpdate());  // a new link
  model.TakeSceneChanges();

  // Nothing changed: nothing to send, however often the source is updated.
  for (int i = 0; i < 3; ++i) {
    // The returned list is the model's pending one, so a change left by any earlier pass would
    // show up here as well.
    EXPECT_FALSE(model.AddOrUpdateSource(source)->HasChanges()) << i;
  }

  // A new window for the preview: one option for the display.
  source->SetDisplay(NewHolder());
  auto changes = model.AddOrUpdateSource(source);
  EXPECT_FALSE(changes->NeedsFullUpdate());
  // The option is filed under the display's action id; the size check below proves that neither
  // the content nor the output sent anything.
  ASSERT_EQ(changes->GetOptions().count(model.FindItemNode(3)), 1u);
  EXPECT_EQ(changes->GetOptions().size(), 1u);
  model.TakeSceneChanges();

  // A move on the canvas: the layout's option, no whole scene.
  source->SetLayout(Layout(0, 0.25f, 1.0f));
  changes = model.AddOrUpdateSource(source);
  EXPECT_FALSE(changes->NeedsFullUpdate());
  LayoutAction layout = model.GetOutputItem()->FindSourceItem(3)->GetLayout();
  const int32_t layout_id = layout.GetActionId();
  EXPECT_EQ(changes->GetOptions().count(layout_id), 1u);
  model.TakeSceneChanges();

  // No longer output: the next full scene comes with the removal.
  source->SetNeedOutput(false);
  // The source still needs rendering, so its display and content node stay while the link goes.
  model.AddOrUpdateSource(source);
  EXPECT_FALSE(model.GetOutputItem()->FindSourceItem(3));
  model.TakeSceneChanges();
  // Removing the content and the display is enough for a full update, although the link is already
  // gone.
  EXPECT_TRUE(model.RemoveSource(3)->NeedsFullUpdate());
  EXPECT_FALSE(model.GetContentNode(3));
  EXPECT_EQ(model.FindItemNode(3), 0);
  EXPECT_TRUE(model.BuildScene()->actions.empty());
}

TEST(VideoLayoutModel, RemovingAnUnknownSourceChangesNothing) {
  VideoLayoutModel model;
  auto before = model.GetSceneChanges();
  auto after = model.RemoveSource(99);
  // Compares pointers: RemoveSource hands back the live pending list, not a new one.
  EXPECT_EQ(before, after);
  EXPECT_FALSE(after->HasChanges());
}

TEST(VideoLayoutModel, BackgroundAndGlobalStickersAskForAWholeScene) {
  VideoLayoutModel model;
  const auto& out = model.GetOutputItem();
  BackgroundAction background;
  background.set = true;
  background.setting.color_set = true;
  background.setting.color = 0xFF00FF00u;
  model.SetBackground(background);
  EXPECT_TRUE(model.GetSceneChanges()->NeedsFullUpdate());
  // Read while the background is on, to look for the same child after it is switched off.
  const int32_t background_id = out->GetBackground().action_id();
  ASSERT_NE(background_id, 0);
  // Order 0 places the background before the sources, whose orders lie around 268435456.
  EXPECT_EQ(OrderIn(*out->GetGroupNode(), background_id), 0);
  model.TakeSceneChanges();

  // The same background again: nothing to send.
  model.SetBackground(background);
  // SetBackground compares by content, so an equal background asks for nothing.
  EXPECT_FALSE(model.GetSceneChanges()->HasChanges());
  // Switched off: gone from the group, with a whole scene.
  model.SetBackground(BackgroundAction());
  EXPECT_TRUE(model.GetSceneChanges()->NeedsFullUpdate());
  EXPECT_EQ(OrderIn(*out->GetGroupNode(), background_id), -1);
  model.TakeSceneChanges();

  auto stickers = std::make_shared<StickerManagerModel>(nullptr, 0);
  model.SetGlobalStickers(stickers);
  EXPECT_TRUE(model.GetSceneChanges()->NeedsFullUpdate());
  // The sticker model now refers to the output's group item, so global stickers belong to the
  // whole group and not to one source.
  EXPECT_EQ(stickers->Unwrap(), out->GetGroupItem().get());
}

}  // namespace
