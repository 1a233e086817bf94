// The recorder's video layout model driving the real render plugin (real EGL under Xvfb): the
// scenes and options the recorder's idle pass sends, drawn into the sources' preview windows
// and into the I420 frames the encoder side receives. Two sources side by side, a background,
// a move that goes as options only, and passes that send nothing.
#include <android/host_native_window.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "encoder/msg/encoder_msg.h"
#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/task/task_test_util.h"
#include "record/source/media_source_msg.h"
#include "record/source/source_input.h"
#include "record/source/source_settings.h"
#include "record/source/video_layout_model.h"
#include "render/plugin/render_plugin.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/integration/record_render/picture_checks.h"

namespace {

using namespace picture_checks;
using task_test::WaitFor;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kEncoderId = 20;
// Generous: a loaded machine may take long; every wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

const Rgb kRed{255, 0, 0};
const Rgb kYellow{255, 255, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kGreen{0, 255, 0};
const Rgb kMagenta{255, 0, 255};

// Source 1: red over yellow, so a picture upside down shows. Source 2: blue.
std::string SourcePicture(int64_t id) {
  std::vector<Rgb> rows;
  for (int y = 0; y < kHeight; ++y) rows.push_back(id == 1 ? (y < kHeight / 2 ? kRed : kYellow) : kBlue);
  return RgbaRows(rows, kWidth);
}

LayoutAction Layout(float w, float h, float cx, float cy, int32_t order) {
  LayoutAction l;
  l.layout = {w, h, cx, cy, order, 2, kWidth, kHeight};
  return l;
}

class VideoLayoutRenderTest : public ::testing::Test {
 protected:
  struct Sent {
    int scenes = 0;
    int options = 0;
  };

  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    plugin_ = std::make_shared<RenderPlugin>(core_.get());
    ASSERT_EQ(plugin_->CommonInit(), 0);
    encoder_ = std::make_shared<EncoderFrames>(core_.get(), kEncoderId);
    ASSERT_EQ(encoder_->CommonInit(), 0);
    ASSERT_EQ(core_->LinkSourceDest(plugin_, encoder_,
                                    std::make_shared<MediaLinkConf>(RenderPlugin::kPluginId, kEncoderId, 1)),
              0);
    int64_t report = -1;
    ASSERT_EQ(RenderInit(plugin_.get(), &report), 0);
  }
  void TearDown() override {
    plugin_->CommonUninit();
    encoder_->CommonUninit();
  }

  std::shared_ptr<VideoSourceSettings> Source(int64_t id, const LayoutAction& layout) {
    auto s = std::make_shared<VideoSourceSettings>(std::make_shared<CaptureSurfaceInput>());
    s->SetSourceId(id);
    s->SetNeedRender(true);
    s->SetNeedOutput(true);
    s->SetLayout(layout);
    ANativeWindow* window = HostNativeWindowCreate(kWidth, kHeight);
    // Side by side on the screen, so that each shows all of its picture.
    EXPECT_EQ(HostNativeWindowMove(window, static_cast<int32_t>(windows_.size()) * (kWidth + 8), 0), 0);
    windows_.push_back(window);
    auto* holder = new ANativeWindowHolder;  // the display node owns it once drawn
    holder->Set(window);
    s->SetDisplay(holder);
    return s;
  }

  // The recorder's idle pass: a whole scene when the changes ask for one, else one option
  // request per changed action; the changes are taken only when everything went.
  Sent IdlePass() {
    Sent sent;
    const std::shared_ptr<SceneChangeList>& changes = model_.GetSceneChanges();
    if (!changes->HasChanges()) return sent;
    if (changes->NeedsFullUpdate()) {
      std::shared_ptr<SceneDescription> scene = model_.BuildScene();
      scene->compose_mode = 1;
      ++sent.scenes;
      if (RenderReqScene(plugin_.get(), scene) == 0) model_.TakeSceneChanges();
      return sent;
    }
    bool all = true;
    for (const auto& option : changes->GetOptions()) {
      ++sent.options;
      all = RenderReqOption(plugin_.get(), static_cast<int32_t>(option.first), option.second) == 0 && all;
    }
    if (all) model_.TakeSceneChanges();
    return sent;
  }

  // One frame of each source, as the media source service hands them over: the second draws.
  void PushFrames() {
    for (int64_t id : {1, 2}) {
      auto req = std::make_shared<VideoFrameReq>();
      req->source_id = static_cast<int32_t>(id);
      req->pts = pts_;
      req->draw_now = id == 2;
      req->payload = std::make_shared<MediaDataMessage>();
      req->payload->data = MakeSharedFrame(RgbaFrame(SourcePicture(id), kWidth, kHeight, pts_), false);
      ASSERT_EQ(plugin_->ReceiveSyncTask([&] { return plugin_->OnReceiveData(req, nullptr); }), 0);
    }
    pts_ += 40000;
  }

  // The encoder's next frame after a push.
  std::shared_ptr<EncoderFrameMsg> NextOutput() {
    const size_t before = encoder_->Count();
    PushFrames();
    if (!WaitFor([&] { return encoder_->Count() > before; }, kWaitMs)) return nullptr;
    return encoder_->Frames().back();
  }

  // Waits until the preview window of a source shows `want` over the region.
  bool WindowShows(int index, const Region& region, const Rgb& want) {
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4);
    const bool shown = WaitFor(
        [&] {
          if (HostNativeWindowReadPixels(windows_[index], px.data(), kWidth, kHeight) != 0) return false;
          return RgbaNear(px, kWidth, kHeight, region, want);
        },
        kWaitMs);
    if (!shown) ADD_FAILURE() << "window " << index << ": " << DescribeRgba(px, kWidth, kHeight, region);
    return shown;
  }

  std::shared_ptr<MicroCoreHandler> core_ = MakeMicroCoreHandler();
  VideoLayoutModel model_;
  std::shared_ptr<RenderPlugin> plugin_;
  std::shared_ptr<EncoderFrames> encoder_;
  std::vector<ANativeWindow*> windows_;
  int64_t pts_ = 1000000;
};

// Canvas regions, in fractions.
const Region kLeftTop{0, 0, 0.5f, 0.5f};
const Region kLeftBottom{0, 0.5f, 0.5f, 1};
const Region kRightTop{0.5f, 0, 1, 0.5f};
const Region kRightBottom{0.5f, 0.5f, 1, 1};
const Region kTop{0, 0, 1, 0.5f};
const Region kBottom{0, 0.5f, 1, 1};

TEST_F(VideoLayoutRenderTest, SideBySideSourcesDrawWhereTheLayoutPutsThem) {
  // Source 1 fills the left half; source 2 the top right quarter.
  auto a = Source(1, Layout(0.5f, 1.0f, 0.25f, 0.5f, 0));
  auto b = Source(2, Layout(0.5f, 0.5f, 0.75f, 0.25f, 1));
  model_.SetOutputSize(kWidth, kHeight);
  OutputOption option;
  option.width = kWidth;
  option.height = kHeight;
  option.frame_rate = 25;
  model_.SetLayoutOption(option);
  model_.AddOrUpdateSource(a);
  model_.AddOrUpdateSource(b);
  ASSERT_TRUE(model_.SetRecording(true));
  Sent sent = IdlePass();
  EXPECT_EQ(sent.scenes, 1);
  EXPECT_EQ(sent.options, 0);
  EXPECT_EQ(plugin_->GetComposeMode(), 1);

  auto out = NextOutput();
  ASSERT_TRUE(out) << "no frame reached the encoder";
  const VideoFrame* frame = static_cast<const VideoFrame*>(out->data.get());
  ASSERT_EQ(frame->mPixelFormat, kPixelFormatI420);
  ASSERT_EQ(frame->mWidth, kWidth);
  ASSERT_EQ(frame->mHeight, kHeight);
  EXPECT_TRUE(I420Near(*frame, kLeftTop, kRed)) << Describe(*frame, kLeftTop);
  EXPECT_TRUE(I420Near(*frame, kLeftBottom, kYellow)) << Describe(*frame, kLeftBottom);
  EXPECT_TRUE(I420Near(*frame, kRightTop, kBlue)) << Describe(*frame, kRightTop);
  // Each preview shows its own source over the whole window.
  EXPECT_TRUE(WindowShows(0, kTop, kRed));
  EXPECT_TRUE(WindowShows(0, kBottom, kYellow));
  EXPECT_TRUE(WindowShows(1, kTop, kBlue));
  EXPECT_TRUE(WindowShows(1, kBottom, kBlue));

  // Nothing changed: nothing is sent, however often the sources are given again.
  sent = IdlePass();
  EXPECT_EQ(sent.scenes + sent.options, 0);
  model_.AddOrUpdateSource(a);
  model_.AddOrUpdateSource(b);
  sent = IdlePass();
  EXPECT_EQ(sent.scenes + sent.options, 0);

  // A background: a whole scene, and it shows where no source is.
  BackgroundAction background;
  background.set = true;
  background.setting.color_set = true;
  background.setting.color = 0xFF00FF00u;
  model_.SetBackground(background);
  sent = IdlePass();
  EXPECT_EQ(sent.scenes, 1);
  out = NextOutput();
  ASSERT_TRUE(out);
  frame = static_cast<const VideoFrame*>(out->data.get());
  EXPECT_TRUE(I420Near(*frame, kRightBottom, kGreen)) << Describe(*frame, kRightBottom);
  EXPECT_TRUE(I420Near(*frame, kRightTop, kBlue)) << Describe(*frame, kRightTop);
  EXPECT_TRUE(I420Near(*frame, kLeftTop, kRed)) << Describe(*frame, kLeftTop);

  // Source 2 moves down: only options go, and the picture follows them.
  b->SetLayout(Layout(0.5f, 0.5f, 0.75f, 0.75f, 1));
  model_.AddOrUpdateSource(b);
  sent = IdlePass();
  EXPECT_EQ(sent.scenes, 0);
  EXPECT_GE(sent.options, 1);
  out = NextOutput();
  ASSERT_TRUE(out);
  frame = static_cast<const VideoFrame*>(out->data.get());
  EXPECT_TRUE(I420Near(*frame, kRightBottom, kBlue)) << Describe(*frame, kRightBottom);
  EXPECT_TRUE(I420Near(*frame, kRightTop, kGreen)) << Describe(*frame, kRightTop);
  EXPECT_TRUE(I420Near(*frame, kLeftBottom, kYellow)) << Describe(*frame, kLeftBottom);
  EXPECT_EQ(IdlePass().options, 0);

  // Another colour for the same background: the same node, and the new colour shows.
  background.setting.color = 0xFFFF00FFu;
  model_.SetBackground(background);
  sent = IdlePass();
  EXPECT_EQ(sent.scenes, 1);
  out = NextOutput();
  ASSERT_TRUE(out);
  frame = static_cast<const VideoFrame*>(out->data.get());
  EXPECT_TRUE(I420Near(*frame, kRightTop, kMagenta)) << Describe(*frame, kRightTop);
  EXPECT_TRUE(I420Near(*frame, kRightBottom, kBlue)) << Describe(*frame, kRightBottom);
}

// While not recording the scene holds the previews only: no frame leaves for the encoder.
TEST_F(VideoLayoutRenderTest, PreviewWithoutRecordingSendsNothingToTheEncoder) {
  auto a = Source(1, Layout(1.0f, 1.0f, 0.5f, 0.5f, 0));
  model_.SetOutputSize(kWidth, kHeight);
  model_.AddOrUpdateSource(a);
  Sent sent = IdlePass();
  EXPECT_EQ(sent.scenes, 1);
  PushFrames();
  EXPECT_TRUE(WindowShows(0, kTop, kRed));
  EXPECT_TRUE(WindowShows(0, kBottom, kYellow));
  plugin_->Flush();
  encoder_->Flush();
  EXPECT_EQ(encoder_->Count(), 0u);
}

}  // namespace
