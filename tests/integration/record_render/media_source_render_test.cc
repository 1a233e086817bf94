// End to end from the record sources to the encoder side: the media source service with its
// real pools plays a file made by the ffmpeg CLI and takes a camera's texture frames; the real
// render plugin (real EGL under Xvfb) composes both in one scene built by hand, side by side,
// and hands I420 frames to a stand-in encoder at the record frame rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/clock.h"
#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/task/task_test_util.h"
#include "record/source/media_source.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "record/source/source_input.h"
#include "record/source/testing/file_source.h"
#include "render/core/testing/surface_texture.h"
#include "render/plugin/render_plugin.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_test_util.h"
#include "tests/integration/record_render/picture_checks.h"

namespace {

using namespace picture_checks;
using task_test::WaitFor;

constexpr int32_t kOwnerId = 3;
constexpr int32_t kAudioEngineId = 21;
constexpr int32_t kEncoderId = 20;
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFps = 30;
// Generous: a loaded machine may take long; every wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

const Rgb kBlue{0, 0, 255};

// Takes what the service sends the audio engine and the owner, and forgets it.
class Sink : public MediaBasePlugin {
 public:
  Sink(MicroCoreHandler* core, int32_t id)
      : MediaBasePlugin(core, id, "test_sink", "test_sin", nullptr, kTaskQueueThreadFixed) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>&, const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>&) override { return 0; }
};

class FakeTimeline : public MediaSourceTimeline {
 public:
  int64_t GetPlayTime() override { return time.load(); }
  std::atomic<int64_t> time{0};
};

// A camera whose surface texture is the test's: latched on the render thread, where the
// texture loader takes the frame.
class TextureCamera : public CaptureSurfaceInput {
 public:
  bool UpdateTexImage(float* matrix) override {
    std::shared_ptr<rendertest::SurfaceTexture> t = texture;
    return t && t->UpdateTexImg(0, 0, matrix);
  }
  std::shared_ptr<rendertest::SurfaceTexture> texture;
};

// The output (tag 8) over a group (kind 0) of two placed pictures (tag 61): the file's stream on
// the left half, the camera's on the right.
struct SideBySideScene {
  Action output;
  ActionGroup group{0};
  Action left, right;
  Action file_stream, camera_stream;
  std::shared_ptr<SceneDescription> description = std::make_shared<SceneDescription>();

  SideBySideScene() {
    auto out = std::make_shared<OutputInfo>();
    out->width = kWidth;
    out->height = kHeight;
    out->fps = kFps;
    out->pts_fixed = true;
    output.SetParams(out);
    auto group_info = std::make_shared<ActionInfo>(1);
    group_info->width = kWidth;
    group_info->height = kHeight;
    group.SetParams(group_info);
    left.SetParams(Placed(0.25f));
    right.SetParams(Placed(0.75f));
    file_stream.SetParams(Stream(1));
    camera_stream.SetParams(Stream(2));
    output.SetChildOrder(&group, 0);
    group.AppendChild(&left);
    group.AppendChild(&right);
    left.SetChildOrder(&file_stream, 0);
    right.SetChildOrder(&camera_stream, 0);
    description->width = kWidth;
    description->height = kHeight;
    description->fps = kFps;
    description->output_fps = kFps;
    description->compose_mode = 1;
    description->AddAction(&output);
  }
  static std::shared_ptr<ActionInfo> Placed(float centre_x) {
    auto info = std::make_shared<AlphaImageInfo>();
    info->placement.size[0] = 0.5f;
    info->placement.size[1] = 1.0f;
    info->placement.center[0] = centre_x;
    info->placement.center[1] = 0.5f;
    info->placement.scale = 1.0f;
    info->placement.alpha = 1.0f;
    return info;
  }
  static std::shared_ptr<ActionInfo> Stream(int32_t source_id) {
    auto info = std::make_shared<StreamActionInfo>(2);
    info->track.mTrackId = source_id;
    info->track.mClamp = true;
    info->width = kWidth / 2;
    info->height = kHeight;
    return info;
  }
};

class MediaSourceRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new media_test::TempDir();
    ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                                   "sine=frequency=1000:sample_rate=44100:duration=1 -c:v libx264 -g 10 "
                                   "-pix_fmt yuv420p -c:a aac -shortest",
                                   dir_->File("av.mp4")));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    service_ = std::make_shared<MediaSourceService>(core_.get(), nullptr);
    clock_ = MakeMediaClock();
    timeline_clock_ = MakeMediaClock();
    timeline_clock_->RegisterClockHandler(clock_);
    service_->SetClock(clock_);
    service_->SetOwnerId(kOwnerId);
    owner_ = std::make_shared<Sink>(core_.get(), kOwnerId);
    engine_ = std::make_shared<Sink>(core_.get(), kAudioEngineId);
    render_ = std::make_shared<RenderPlugin>(core_.get());
    encoder_ = std::make_shared<EncoderFrames>(core_.get(), kEncoderId);
    for (const std::shared_ptr<TarzoPlugin>& p : Plugins()) ASSERT_EQ(p->CommonInit(), 0);
    ASSERT_EQ(service_->Link(engine_, MediaBasePlugin::kLinkAudio), 0);
    ASSERT_EQ(service_->Link(render_, MediaBasePlugin::kLinkVideo), 0);
    ASSERT_EQ(core_->LinkSourceDest(render_, encoder_,
                                    std::make_shared<MediaLinkConf>(RenderPlugin::kPluginId, kEncoderId, 1)),
              0);
    int64_t report = -1;
    ASSERT_EQ(RenderInit(render_.get(), &report), 0);
  }
  void TearDown() override {
    for (const std::shared_ptr<TarzoPlugin>& p : Plugins()) p->CommonUninit();
    for (const auto& link : core_->GetLinks()) core_->UnlinkPluginByLinkInfo(link);
  }
  std::vector<std::shared_ptr<TarzoPlugin>> Plugins() { return {service_, owner_, engine_, render_, encoder_}; }

  void State(int64_t type) { service_->PushMessage(std::make_shared<PluginMsg>(type), true); }
  void Tick(int64_t t) {
    timeline_clock_->SetTime(t);
    service_->Flush();
  }
  // No pool request of the file's track is out and none is due: the service has asked for the
  // tick's picture and has its answer. It asks from its idle pass, which a busy machine may hold
  // off over many ticks; a tick that did not wait for it would give no picture of the file.
  bool Settled() {
    const int64_t now = service_->GetCurrentTime();
    bool settled = true;
    service_->ReceiveSyncTask([&] {
      if (auto t = service_->GetTrack(1))
        settled = !t->IsPending(false) && !t->IsPending(true) && t->GetNextVideoTime() > now;
      return 0;
    });
    return settled;
  }
  int32_t PushTexture(uint64_t id, int32_t tid) {
    auto req = std::make_shared<AddVideoSourceBufferReq>();
    req->sourceId = id;
    req->tid = tid;
    return service_->PushData(req, true);
  }

  static media_test::TempDir* dir_;
  std::shared_ptr<MicroCoreHandler> core_ = MakeMicroCoreHandler();
  std::shared_ptr<MediaSourceService> service_;
  std::shared_ptr<MediaClock> clock_;
  std::shared_ptr<MediaClock> timeline_clock_;
  std::shared_ptr<Sink> owner_;
  std::shared_ptr<Sink> engine_;
  std::shared_ptr<RenderPlugin> render_;
  std::shared_ptr<EncoderFrames> encoder_;
};
media_test::TempDir* MediaSourceRenderTest::dir_ = nullptr;

TEST_F(MediaSourceRenderTest, FileAndCameraComposedReachTheEncoderAtTheRecordRate) {
  SideBySideScene scene;
  ASSERT_EQ(RenderReqScene(render_.get(), scene.description), 0);
  // The camera's picture, blue, in a texture of the render thread's context.
  auto camera_input = std::make_shared<TextureCamera>();
  camera_input->SetSize(kWidth, kHeight);
  auto texture = std::make_shared<rendertest::SurfaceTexture>();
  bool made = false;
  render_->ReceiveSyncTask([&] {
    std::string blue = RgbaRows(std::vector<Rgb>(kHeight, kBlue), kWidth);
    made = texture->Init(reinterpret_cast<const uint8_t*>(blue.data()), kWidth, kHeight);
    return 0;
  });
  ASSERT_TRUE(made);
  camera_input->texture = texture;
  const int32_t tid = static_cast<int32_t>(texture->GetTextureName());
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->is_file = 0;
  descriptor->media_type = kMediaTypeVideo;
  auto camera = std::make_shared<VideoMediaSource>(descriptor, camera_input);
  camera->SetSourceId(2);

  service_->SetFrameRate(kFps);
  ASSERT_EQ(service_->AddSource(sourcetest::FileSource(1, dir_->File("av.mp4"), 1000000, true, true), false), 0);
  ASSERT_EQ(service_->AddSource(camera, false), 0);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  ASSERT_EQ(service_->UpdateSource(2, 0), 0);
  auto timeline = std::make_shared<FakeTimeline>();
  service_->SetTimeline(timeline);
  State(kPrepareMsgType);
  State(kPlayMsgType);
  // The camera at 60 fps, the file at 25 fps, the recording clock at 10 ms. Each tick waits
  // until the pool has answered, so a slow machine changes no frame's fate. The recording's time
  // starts once the first audio and video are out, later on a slow machine: the clock runs on
  // (the file clamps past its end) until the recording has covered 0.8 s.
  int64_t camera_next = 0;
  for (int64_t tick = 0; tick <= 900000 || (tick <= 2000000 && service_->GetCurrentTime() <= 800000);
       tick += 10000) {
    for (int64_t t = tick; t < tick + 10000; t += 2000) {
      timeline->time = t;
      if (t == tick) Tick(t);
      if (t >= camera_next) {
        ASSERT_EQ(PushTexture(2, tid), 0);
        camera_next += 16667;
      }
      if (t == tick) {
        ASSERT_TRUE(WaitFor([&] { return Settled(); }, kWaitMs)) << t;
      }
    }
  }
  service_->Flush();
  render_->Flush();
  encoder_->Flush();
  const int64_t span = service_->GetCurrentTime();
  ASSERT_GT(span, 800000);
  auto frames = encoder_->Frames();
  ASSERT_FALSE(frames.empty());
  const double fps = static_cast<double>(frames.size()) * 1000000.0 / static_cast<double>(span);
  EXPECT_NEAR(fps, kFps, 3.0) << frames.size() << " frames over " << span << " us";
  for (size_t i = 0; i < frames.size(); ++i) {
    // Each lasts one interval of the record rate.
    EXPECT_EQ(frames[i]->data->mDuration, 1000000 / kFps) << i;
    if (i > 0) {
      EXPECT_GT(frames[i]->data->mPts, frames[i - 1]->data->mPts) << i;
    }
  }
  EXPECT_GT(texture->GetLatches(), 0);

  // The last picture holds both: the camera's blue on the right, the file's test pattern (not
  // a flat colour, not black) on the left.
  const VideoFrame* last = static_cast<const VideoFrame*>(frames.back()->data.get());
  ASSERT_EQ(last->mPixelFormat, kPixelFormatI420);
  ASSERT_EQ(last->mWidth, kWidth);
  ASSERT_EQ(last->mHeight, kHeight);
  EXPECT_TRUE(I420Near(*last, Region{0.5f, 0, 1, 1}, kBlue)) << Describe(*last, Region{0.5f, 0, 1, 1});
  const Yuv left_top = I420Mean(*last, Region{0, 0, 0.5f, 0.5f});
  const Yuv left_bottom = I420Mean(*last, Region{0, 0.5f, 0.5f, 1});
  EXPECT_GT(left_top.y, 40) << "the file's picture is missing";
  EXPECT_GT(std::fabs(left_top.y - left_bottom.y) + std::fabs(left_top.u - left_bottom.u) +
                std::fabs(left_top.v - left_bottom.v),
            4)
      << "the left half is one flat colour";
}

}  // namespace
