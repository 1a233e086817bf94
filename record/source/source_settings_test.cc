/*
 * Tests the change tracking of the source settings: which setter raises which bit, how
 * UpdateAction consumes the bits and the queued action ids, and how settings are found behind
 * wrapped items. The single-threaded cases mostly clear the mask or run an update, make one call
 * and then read the mask, so their steps depend on the state left by earlier ones. The last case
 * runs setters and updates side by side on three threads.
 */
#include "record/source/source_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "record/recorder_records/sticker_manager_model.h"
#include "render/core/scene_description.h"

namespace {

// The expected masks are written as plain numbers, which pins the values of the bit constants as
// well as the setters' behaviour.
TEST(AudioSourceSettings, ChangeBitsFollowEffectiveChanges) {
  AudioSourceSettings s(std::make_shared<AudioSourceInfo>());
  EXPECT_FLOAT_EQ(s.GetVolume(), 1.0f);
  EXPECT_FALSE(s.GetDenoiseWeight());
  EXPECT_FALSE(s.GetEffect());
  EXPECT_FALSE(s.GetFadeIn());
  EXPECT_FALSE(s.GetFadeOut());
  EXPECT_FALSE(s.GetEchoFarEnd());
  EXPECT_EQ(s.GetChangeMask(), 0u);

  // Each step: the mask after it, with the bits cleared before the step.
  struct Step {
    // The steps form one sequence and cannot be reordered: "volume 0.5 again" expects 0 only
    // because the step before it stored 0.5.
    const char* what;
    std::function<void()> run;
    uint64_t mask;
  } steps[] = {
      {"volume 1.0 again", [&] { s.SetVolume(1.0f); }, 0},
      {"volume 0.5", [&] { s.SetVolume(0.5f); }, 1},
      {"volume 0.5 again", [&] { s.SetVolume(0.5f); }, 0},
      {"denoise 0.0 (absent before)", [&] { s.SetDenoiseWeight(0.0f); }, 2},
      {"effect (3, 1.0)", [&] { s.SetEffect(IntFloatPair{3, 1.0f}); }, 4},
      {"effect (3, 1.0) again", [&] { s.SetEffect(IntFloatPair{3, 1.0f}); }, 0},
      {"effect (3, 1.5)", [&] { s.SetEffect(IntFloatPair{3, 1.5f}); }, 4},
      {"fade in", [&] { s.SetFadeIn(IntInt64Pair{1, 500000}); }, 8},
      {"fade out", [&] { s.SetFadeOut(IntInt64Pair{1, 500000}); }, 16},
      {"fade out other type", [&] { s.SetFadeOut(IntInt64Pair{2, 500000}); }, 16},
      {"far end 4", [&] { s.SetEchoFarEnd(int64_t{4}); }, 32},
      {"far end cleared", [&] { s.SetEchoFarEnd(std::nullopt); }, 32},
      {"far end cleared again", [&] { s.SetEchoFarEnd(std::nullopt); }, 0},
  };
  for (Step& step : steps) {
    // Clearing all 64 bits first means the mask read afterwards comes from this step alone.
    s.SetChanged(~0ull, false);
    step.run();
    EXPECT_EQ(s.GetChangeMask(), step.mask) << step.what;
  }
  // The last write wins: the effect went from 1.0 to 1.5 and the fade out from type 1 to type 2.
  EXPECT_FLOAT_EQ(s.GetVolume(), 0.5f);
  EXPECT_EQ(s.GetEffect()->value, 1.5f);
  EXPECT_EQ(s.GetFadeOut()->type, 2);
}

// With only 4 set, 4 & 12 is 4 and not 12, so the pair does not count as changed; adding 8
// completes it. Taking 16 neither runs the function nor touches the mask, while taking 4 runs it
// once and leaves 8.
TEST(SourceOptionBlock, MasksNeedEveryBit) {
  SourceOptionBlock block;
  block.SetChanged(4, true);
  EXPECT_FALSE(block.IsChanged(12));
  block.SetChanged(8, true);
  EXPECT_TRUE(block.IsChanged(12));
  int runs = 0;
  block.TakeIfChanged(16, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(block.GetChangeMask(), 12u);
  block.TakeIfChanged(4, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(block.GetChangeMask(), 8u);
}

// The braces fill the layout by position: scale, centre, a 0, the mode and the canvas size. The
// scaled size is scale times canvas, so a width of 0.5 on 720 gives 360.
LayoutAction Layout(float w, float h, float x, float y, int32_t mode, int32_t cw, int32_t ch) {
  LayoutAction l;
  l.layout = {w, h, x, y, 0, mode, cw, ch};
  return l;
}

// The action id stays 0, so to ReplaceEffect the result looks like a new request and not like the
// effect already attached.
BeautyAction Beauty(int32_t level, bool set = true) {
  BeautyAction b;
  b.set = set;
  b.setting.level = level;
  return b;
}

TEST(VideoSourceSettings, DefaultsLayoutBitsAndTheBorderSize) {
  VideoSourceSettings s(std::make_shared<CaptureSurfaceInput>());
  EXPECT_EQ(s.GetPreviewScaleType(), 2);
  EXPECT_EQ(s.GetLayout().layout.mode, 2);
  EXPECT_EQ(s.GetChangeMask(), 0u);
  // With no current record a new one is made, and the default layout mode 2 gives scale mode 0.
  auto info = std::dynamic_pointer_cast<SourceFrameNodeInfo>(s.BuildActionInfo(nullptr, 0, 0, nullptr));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->tag, 2);
  EXPECT_EQ(info->scale_mode, 0);

  s.SetLayout(Layout(1, 1, 0.5f, 0.5f, 1, 720, 1280));
  EXPECT_EQ(s.GetChangeMask(), kVideoChangeLayout);
  SceneChangeList changes;
  // The action id has to be set before the build, since the layout option is recorded under it;
  // the count for 21 below checks that.
  s.SetActionId(21);
  s.SetSourceId(9);
  // Passing the earlier record back in takes the path that reuses it, and the build clears the
  // layout bit.
  info = std::dynamic_pointer_cast<SourceFrameNodeInfo>(s.BuildActionInfo(info, 0, 0, &changes));
  EXPECT_EQ(info->width, 720);
  EXPECT_EQ(info->height, 1280);
  EXPECT_EQ(info->scale_mode, 1);
  EXPECT_EQ(info->track.mTrackId, 9);
  EXPECT_EQ(changes.GetOptions().count(21), 1u);
  EXPECT_EQ(s.GetChangeMask(), 0u);

  // A move alone sets no bit; a new scaled width does.
  s.SetLayout(Layout(1, 1, 0.2f, 0.7f, 1, 720, 1280));
  EXPECT_EQ(s.GetChangeMask(), 0u);
  EXPECT_FLOAT_EQ(s.GetLayout().layout.center_x, 0.2f);
  s.SetLayout(Layout(0.5f, 1, 0.2f, 0.7f, 1, 720, 1280));
  EXPECT_EQ(s.GetChangeMask(), kVideoChangeLayout);
  // Clears the bit left by the width change, so the next call shows that a new mode alone, at the
  // same scaled size, raises it too.
  s.SetChanged(~0ull, false);
  s.SetLayout(Layout(0.5f, 1, 0.2f, 0.7f, 0, 720, 1280));
  EXPECT_EQ(s.GetChangeMask(), kVideoChangeLayout);

  // The border follows the scaled layout size, and a later layout change.
  s.SetLayout(Layout(1, 1, 0.5f, 0.5f, 0, 720, 1280));
  PureColorBorderAction border;
  // Without this flag AlignBorder would skip the border and leave its reference size alone.
  border.set = true;
  border.setting.border_width = 4;
  s.SetPureColorBorder(border);
  EXPECT_EQ(s.GetPureColorBorder().setting.reference_width, 720);
  EXPECT_EQ(s.GetPureColorBorder().setting.reference_height, 1280);
  // Only the layout changes here, yet the border's reference size drops from 720 x 1280 to 360 x
  // 640.
  s.SetLayout(Layout(0.5f, 0.5f, 0.5f, 0.5f, 0, 720, 1280));
  EXPECT_EQ(s.GetPureColorBorder().setting.reference_width, 360);
  EXPECT_EQ(s.GetPureColorBorder().setting.reference_height, 640);
}

// Follows one beauty effect through attaching, an equal set, switching off and replacement, then
// looks at effects that never or do compare equal.
TEST(VideoSourceSettings, EffectReplacementQueuesTheOldNode) {
  auto settings = std::make_shared<VideoSourceSettings>(std::make_shared<CaptureSurfaceInput>());
  settings->SetLayout(Layout(1, 1, 0.5f, 0.5f, 0, 64, 48));
  settings->SetBeauty(Beauty(3));
  // The equal second call returns early and must not lower the bit raised by the first.
  settings->SetBeauty(Beauty(3));
  EXPECT_TRUE(settings->IsChanged(kVideoChangeBeauty));

  auto owner = std::make_shared<SceneNodeList>();
  std::shared_ptr<SceneNode> node = SceneNode::CreateForItem(owner, settings.get());
  std::shared_ptr<SceneChangeList> changes = settings->UpdateAction(node.get(), 0, 0);
  EXPECT_TRUE(changes->NeedsFullUpdate());
  // The id can only be read after UpdateAction, because attaching is what assigns it.
  const int32_t beauty_id = settings->GetBeauty().GetActionId();
  ASSERT_NE(beauty_id, 0);
  EXPECT_TRUE(node->HasChildInList(kEditLayer, beauty_id));
  EXPECT_FALSE(settings->IsChanged(kVideoChangeBeauty));

  // Same level: nothing. Off: the node's id is queued, the record is unset, the bit is set.
  settings->SetBeauty(Beauty(3));
  EXPECT_FALSE(settings->IsChanged(kVideoChangeBeauty));
  // The incoming id 0 differs from the attached one, so the old id is queued at once, but the
  // child stays in the node until the next update.
  settings->SetBeauty(Beauty(0, false));
  EXPECT_EQ(settings->GetRemovedActionIds(), std::set<int32_t>{beauty_id});
  EXPECT_FALSE(settings->GetBeauty().set);
  EXPECT_EQ(settings->GetBeauty().GetActionId(), 0);
  EXPECT_TRUE(settings->IsChanged(kVideoChangeBeauty));
  changes = settings->UpdateAction(node.get(), 0, 0);
  EXPECT_TRUE(changes->NeedsFullUpdate());
  EXPECT_FALSE(node->HasChildInList(kEditLayer, beauty_id));
  EXPECT_TRUE(settings->GetRemovedActionIds().empty());
  EXPECT_EQ(settings->GetChangeMask(), 0u);

  // A new level after the node exists replaces the node as well.
  settings->SetBeauty(Beauty(2));
  // Attaches level 2 so that it has an id; without this update the change to level 5 would find id
  // 0 and queue nothing.
  settings->UpdateAction(node.get(), 0, 0);
  const int32_t second = settings->GetBeauty().GetActionId();
  settings->SetBeauty(Beauty(5));
  EXPECT_EQ(settings->GetRemovedActionIds(), std::set<int32_t>{second});
  EXPECT_TRUE(settings->GetBeauty().set);
  EXPECT_EQ(settings->GetBeauty().setting.level, 5);

  // Hooks never compare equal while they hold one.
  TextureHookAction hooks;
  hooks.set = true;
  hooks.setting.on_post_texture = [](int32_t t, int32_t, int32_t) { return t; };
  settings->SetTextureCallback(hooks);
  // Lowers the bit from the first call, so that only the second, identical call can raise it
  // again.
  settings->SetChanged(kVideoChangeTextureHook, false);
  settings->SetTextureCallback(hooks);
  EXPECT_TRUE(settings->IsChanged(kVideoChangeTextureHook));

  MirrorAction mirror = MirrorAction::FromJavaKind(1);
  settings->SetPreviewMirror(mirror);
  EXPECT_TRUE(settings->IsChanged(kVideoChangePreviewMirror));
  // The mirror is the opposite case to the hooks: an equal one returns early and the mask stays 0.
  settings->SetChanged(~0ull, false);
  settings->SetPreviewMirror(mirror);
  EXPECT_EQ(settings->GetChangeMask(), 0u);
}

// Covers the item itself, one wrapper and two wrappers. A plain effect fails because it is not a
// forwarding item, a wrapped effect because its innermost item is of another kind, and null is
// turned away first.
TEST(VideoSourceSettings, FromItemFindsTheSettingsThroughWrappers) {
  auto settings = std::make_shared<VideoSourceSettings>(std::make_shared<CaptureSurfaceInput>());
  EXPECT_EQ(VideoSourceSettings::FromItem(settings), settings);
  auto sticker = std::make_shared<StickerManagerModel>(settings, 6);
  auto outer = std::make_shared<ForwardingSceneItem>(sticker);
  EXPECT_EQ(VideoSourceSettings::FromItem(sticker).get(), settings.get());
  EXPECT_EQ(VideoSourceSettings::FromItem(outer).get(), settings.get());
  EXPECT_EQ(VideoSourceSettings::FromItem(std::make_shared<BeautyAction>()), nullptr);
  EXPECT_EQ(VideoSourceSettings::FromItem(std::make_shared<StickerManagerModel>(std::make_shared<BeautyAction>(), 6)),
            nullptr);
  EXPECT_EQ(VideoSourceSettings::FromItem(nullptr), nullptr);
  // The settings side's kind test.
  EXPECT_TRUE(settings->SettingsKindOf(VideoSourceSettings::TypeId()));
  EXPECT_TRUE(settings->SettingsKindOf(SourceSettings::TypeId()));
  // Both classes share the SourceSettings base, but the id of a sibling matches nowhere in the
  // chain and gives null.
  EXPECT_FALSE(settings->SettingsKindOf(AudioSourceSettings::TypeId()));
}

// Writers on two threads, the recorder reading and updating on a third: every field is copied
// whole under the settings' lock (ThreadSanitizer runs this binary).
TEST(SourceSettings, WritersAndTheRecorderOnSeveralThreads) {
  auto video = std::make_shared<VideoSourceSettings>(std::make_shared<CaptureSurfaceInput>());
  AudioSourceSettings audio(std::make_shared<AudioSourceInfo>());
  std::atomic<bool> stop{false};
  std::thread recorder([&] {
    // The node list and the node are local to the recorder thread; the threads share only the
    // settings objects and the stop flag.
    auto owner = std::make_shared<SceneNodeList>();
    std::shared_ptr<SceneNode> node = SceneNode::CreateForItem(owner, video.get());
    while (!stop.load()) {
      video->UpdateAction(node.get(), 0, 0);
      // Writers use paths of 20 to 39 characters, so a longer one could not be a value that was
      // written.
      EXPECT_LE(video->GetFilter().setting.path.size(), 40u);
      // TakeIfChanged holds no lock while it runs the function, so the getter inside can take the
      // settings' mutex.
      audio.TakeIfChanged(kAudioChangeEffect, [&] { (void)audio.GetEffect(); });
      (void)audio.GetFadeIn();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 500; ++i) {
        FilterAction filter;
        // Every fourth filter is unset, which mixes removals with attachments while the recorder
        // updates.
        filter.set = i % 4 != 0;
        // For i = 5 and w = 1 this is 26 times the letter b. Length and letter vary so that the
        // two writers keep storing different strings.
        filter.setting.path = std::string(static_cast<size_t>(20 + (i + w) % 20), 'a' + w);
        video->SetFilter(filter);
        video->SetBeauty(Beauty(i % 5, i % 7 != 0));
        // Scale and mode cycle through three values, so each layout differs from the one the same
        // thread wrote before it.
        video->SetLayout(Layout(0.5f + (i % 3) * 0.1f, 1, 0.5f, 0.5f, i % 3, 720, 1280));
        audio.SetEffect(IntFloatPair{i % 13, 1.0f});
        audio.SetFadeIn(IntInt64Pair{w, i});
        video->SetSourceId(i);
      }
    });
  }
  // The writers are joined before stop is set, so the recorder keeps updating while they write.
  // The threads hold references to locals and must all end before the test returns.
  for (auto& t : writers) t.join();
  stop.store(true);
  recorder.join();
}

}  // namespace
