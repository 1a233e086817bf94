// The recorder's settings and outputs beside its real services: tempo bounds, the camera texture
// before the preview only, photos of sources without a layout item, texture hooks installed on a
// source's settings, and the hook callables inert once their hook is gone or has moved.
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <vector>

#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/recorder/texture_hook_slots.h"
#include "record/recorder_records/effect_actions.h"
#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/source_settings.h"
#include "record/source/video_layout_model.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

class CountingHook : public TextureHook {
 public:
  explicit CountingHook(int32_t hook_flags) { flags = hook_flags; }
  int32_t OnPreTexture(int32_t texture, int32_t, int32_t) override {
    ++pre;
    return texture + 100;
  }
  int32_t OnPostTexture(int32_t texture, int32_t, int32_t) override {
    ++post;
    return texture + 200;
  }
  void OnDestroyTexture() override { ++destroyed; }
  int pre = 0, post = 0, destroyed = 0;
};

class RecorderOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL"; }
};

TEST_F(RecorderOutputsTest, TempoBounds) {
  NativeRecorderBridge bridge(-1);
  auto recorder = bridge.GetPlugin();
  ASSERT_EQ(recorder->SetVideoTempo(2.0f), 0);
  for (float bad : {-1.0f, -0.0001f, NAN, INFINITY, 1000.0f, RecorderMultiSourcePlugin::kMaxVideoTempo * 1.01f}) {
    EXPECT_EQ(recorder->SetVideoTempo(bad), RecorderMultiSourcePlugin::kRecorderErrArgument) << bad;
  }
  EXPECT_FLOAT_EQ(recorder->GetRate(), 2.0f);
  EXPECT_EQ(recorder->SetVideoTempo(0.0f), 0);
  EXPECT_FLOAT_EQ(recorder->GetRate(), 1.0f);
  EXPECT_EQ(recorder->SetVideoTempo(RecorderMultiSourcePlugin::kMaxVideoTempo), 0);
}

TEST_F(RecorderOutputsTest, TextureBeforeThePreviewAndPhotosNeedALayoutItem) {
  NativeRecorderBridge bridge(-1);
  auto recorder = bridge.GetPlugin();
  ASSERT_EQ(recorder->GetRecorderState(), kRecorderPrepared);
  EXPECT_EQ(recorder->TakePhoto(1), kRecorderErrState);
  const int32_t texture = recorder->CreateTexture();
  EXPECT_GT(texture, 0);
  // Backgrounds and global stickers are settings of states 2 and 4.
  BackgroundAction background;
  background.set = true;
  background.setting.color_set = true;
  background.setting.color = 0xFF00FF00u;
  EXPECT_EQ(recorder->SetBackground(background), 0);
  EXPECT_EQ(recorder->UpdateGlobalStickers(StickerManagerModel::Create(nullptr, 0)), 0);

  ASSERT_EQ(bridge.StartPreview(), 0);
  EXPECT_EQ(recorder->CreateTexture(), kRecorderErrState);
  // No layout item: node 0 would bring nothing back, so the photo fails at once.
  EXPECT_EQ(recorder->TakePhoto(424242), RecorderMultiSourcePlugin::kRecorderErrArgument);
  EXPECT_EQ(recorder->SetBackground(BackgroundAction()), 0);
}

TEST_F(RecorderOutputsTest, TextureHookSlotsForwardWhileTheirHookServesTheirSource) {
  TextureHookSlots slots;
  auto hook = std::make_shared<CountingHook>(TextureHook::kPreTexture | TextureHook::kPostTexture);
  EXPECT_FALSE(slots.Set(0, nullptr));  // nothing held yet, nothing given
  ASSERT_TRUE(slots.Set(7, hook));
  EXPECT_EQ(hook->id, 7);
  EXPECT_FALSE(slots.Set(7, hook));  // the same hook for the same source
  TextureHookSlots::Functors first = slots.Get();
  ASSERT_TRUE(first.pre && first.post && first.destroy);
  EXPECT_FALSE(first.inspect);
  EXPECT_FALSE(first.transform);
  EXPECT_EQ(first.pre(5, 16, 16), 105);
  EXPECT_EQ(first.post(5, 16, 16), 205);

  // Moved to another source: the first source's callables return their defaults.
  ASSERT_TRUE(slots.Set(8, hook));
  EXPECT_EQ(first.pre(5, 16, 16), 5);
  EXPECT_EQ(first.post(5, 16, 16), 5);
  first.destroy();
  EXPECT_EQ(hook->destroyed, 0);
  TextureHookSlots::Functors second = slots.Get();
  EXPECT_EQ(second.post(6, 16, 16), 206);
  second.destroy();
  EXPECT_EQ(hook->destroyed, 1);

  // Released by Java: never called again.
  hook.reset();
  EXPECT_EQ(second.pre(6, 16, 16), 6);
  EXPECT_EQ(second.post(6, 16, 16), 6);

  auto buffers = std::make_shared<CountingHook>(TextureHook::kInspectBuffer | TextureHook::kTransformBuffer);
  ASSERT_TRUE(slots.Set(8, buffers));
  TextureHookSlots::Functors third = slots.Get();
  int value = 0;
  EXPECT_EQ(third.transform(&value), &value);
  EXPECT_EQ(third.inspect(&value), 0);
  EXPECT_FALSE(third.pre);
}

TEST_F(RecorderOutputsTest, TextureCallbackReplacesTheSourcesHookItem) {
  NativeRecorderBridge bridge(-1);
  auto recorder = bridge.GetPlugin();
  auto settings = std::make_shared<VideoSourceSettings>(nullptr);
  settings->SetSourceId(31);
  auto hook = std::make_shared<CountingHook>(TextureHook::kPreTexture | TextureHook::kPostTexture);
  recorder->SetTextureCallback(hook, settings);
  TextureHookAction item = settings->GetTextureCallback();
  ASSERT_TRUE(item.set);
  ASSERT_TRUE(item.setting.on_post_texture);
  EXPECT_EQ(item.setting.on_post_texture(3, 8, 8), 203);
  // The same hook again changes nothing; cleared, the source gets an empty item.
  settings->SetChanged(kVideoChangeTextureHook, false);
  recorder->SetTextureCallback(hook, settings);
  EXPECT_FALSE(settings->IsChanged(kVideoChangeTextureHook));
  recorder->SetTextureCallback(nullptr, settings);
  EXPECT_FALSE(settings->GetTextureCallback().set);
  recorder->SetTextureCallback(hook, nullptr);  // no settings: nothing to hook
}

}  // namespace
