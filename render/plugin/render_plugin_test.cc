// The render plugin on its own render thread (real EGL under Xvfb): the request guards, the
// frame-driven road from a pushed frame to I420 EncoderFrameMsgs checked against ffmpeg's
// conversion, the timed schedule and the output limiter on a settable clock, the encoder's
// producer notices, slow-draw reports and the surface road with its marker frames.
#include "render/plugin/render_plugin.h"

#include <android/host_native_window.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "encoder/msg/encoder_msg.h"
#include "encoder/msg/surface_provider.h"
#include "event/event_test_util.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/task/task_test_util.h"
#include "record/effect_records/action_info.h"
#include "framework/frame/track_part_def.h"
#include "record/source/media_source_msg.h"
#include "render/core/render_log.h"
#include "render/core/testing/encoder_road.h"
#include "render/core/testing/render_log_capture.h"
#include "render/core/testing/video_frames.h"
#include "render/nodes/encoder_output_node.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using namespace rendertest;
using task_test::WaitFor;

// Loaded before any EGL context is made: the context's one look-up of the presentation-time
// call then finds the stand-in.
void* const g_pts_shim = dlopen(PXNE_EGL_PTS_SHIM, RTLD_NOW);

// A hardware encoder's input surface on the native-window stand-in.
class WindowProvider : public SurfaceProvider {
 public:
  WindowProvider(int w, int h) : window_(HostNativeWindowCreate(w, h)) {}
  ~WindowProvider() override { ANativeWindow_release(window_); }
  ANativeWindow* GetWindow() override { return window_; }
  void BeginFrame(int32_t flag) override { calls.push_back("begin" + std::to_string(flag)); }
  void EndFrame() override { calls.push_back("end"); }
  std::vector<std::string> calls;

 private:
  ANativeWindow* window_;
};

std::shared_ptr<VideoFrameReq> FrameReq(VideoFrame* frame, int64_t request_pts, bool draw_now = true) {
  auto req = std::make_shared<VideoFrameReq>();
  req->source_id = 1;
  req->pts = request_pts;
  req->draw_now = draw_now;
  req->payload = std::make_shared<MediaDataMessage>();
  req->payload->data = MakeSharedFrame(frame, false);
  return req;
}

// ffmpeg's RGBA to I420 conversion (BT.601, video range) of a packed RGBA picture, scaled by
// area to out_w x out_h when they are given.
std::string FfmpegI420(const std::string& rgba, int w, int h, int out_w = 0, int out_h = 0) {
  base_test::TempDir dir;
  std::string in = dir.File("frame.rgba");
  if (!base_test::WriteBytes(in, rgba)) return std::string();
  const std::string scale =
      out_w > 0 ? " -vf scale=" + std::to_string(out_w) + ":" + std::to_string(out_h) : std::string();
  int status = 0;
  std::string out = base_test::Run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt rgba -s " + std::to_string(w) + "x" +
                                       std::to_string(h) + " -i '" + in + "'" + scale +
                                       " -sws_flags area+accurate_rnd -f rawvideo -pix_fmt yuv420p -",
                                   &status);
  return status == 0 ? out : std::string();
}

int MaxDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  int m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
  return m;
}

// A settable wall clock: each reading advances it by step_ms; sleeps advance it too.
struct FakeClock {
  std::atomic<int64_t> now_us{1000000000};
  std::atomic<int64_t> step_ms{0};
  void Install(RenderPlugin* plugin) {
    plugin->SetTimeSource([this] { return now_us.fetch_add(step_ms.load() * 1000); },
                          [this](int64_t us) {
                            std::lock_guard<std::mutex> lock(mu);
                            sleeps.push_back(us);
                            now_us.fetch_add(us);
                          });
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard<std::mutex> lock(mu);
    return sleeps;
  }

 private:
  std::mutex mu;
  std::vector<int64_t> sleeps;
};

class RenderPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    SetRenderLogCallback(&Collect);
    ClearLogged();
    plugin_ = std::make_shared<RenderPlugin>(core_.get());
    ASSERT_EQ(plugin_->CommonInit(), 0);
    encoder_ = std::make_shared<EncoderFrames>(core_.get(), 20);
    ASSERT_EQ(encoder_->CommonInit(), 0);
  }
  void TearDown() override {
    if (plugin_) plugin_->CommonUninit();
    if (encoder_) encoder_->CommonUninit();
    plugin_.reset();
    encoder_.reset();
    SetRenderLogCallback(nullptr);
  }

  void LinkEncoder() {
    ASSERT_EQ(core_->LinkSourceDest(plugin_, encoder_, std::make_shared<MediaLinkConf>(10, 20, 1)), 0);
  }
  void Init() {
    int64_t id = -1;
    ASSERT_EQ(RenderInit(plugin_.get(), &id), 0);
  }
  // Runs fn on the render thread.
  template <typename F>
  void OnRender(F&& fn) {
    plugin_->ReceiveSyncTask([&] {
      fn();
      return 0;
    });
  }
  int32_t Push(const std::shared_ptr<PluginData>& data) {
    return plugin_->ReceiveSyncTask([&] { return plugin_->OnReceiveData(data, nullptr); });
  }
  void Send(const std::shared_ptr<PluginMsg>& msg) {
    ASSERT_EQ(core_->SendMsg(RenderPlugin::kPluginId, msg), 0);
    plugin_->Flush();
  }

  // A member, not a local of a test: the render thread reads it until TearDown stops the plugin.
  FakeClock clock_;
  std::shared_ptr<MicroCoreHandler> core_ = MakeMicroCoreHandler();
  std::shared_ptr<RenderPlugin> plugin_;
  std::shared_ptr<EncoderFrames> encoder_;
};

// Requests before init, null arguments and a second init answer with their codes and logs.
TEST_F(RenderPluginTest, Guards) {
  OutputScene scene(32, 16);
  EXPECT_EQ(RenderReqScene(plugin_.get(), scene.description), RenderPlugin::kErrSceneBeforeInit);
  VideoFrame* frame = MakeFrame(kPixelFormatABGR, 32, 16, 0, std::string(32 * 16 * 4, '\x10'));
  EXPECT_EQ(Push(FrameReq(frame, 0)), RenderPlugin::kErrNoLoaderManager);
  EXPECT_EQ(CountLogged("render engine mTextureLoaderManager is null"), 1u);

  int inits = 0;
  auto callback = std::make_shared<RenderReqCallback>();
  callback->initCallback = [&] { ++inits; };
  Send(callback);
  EXPECT_EQ(inits, 0);  // not initialised yet
  Init();
  EXPECT_EQ(inits, 1);
  Init();  // a second init changes nothing
  EXPECT_EQ(inits, 1);
  EXPECT_TRUE(plugin_->IsInitialised());

  EXPECT_EQ(RenderReqScene(plugin_.get(), nullptr), 0);
  EXPECT_EQ(CountLogged("scene from user is nullptr"), 1u);
  EXPECT_EQ(RenderReqOption(plugin_.get(), 5, nullptr), RenderPlugin::kErrOptionWithoutInfo);
  EXPECT_EQ(CountLogged("set option nullptr"), 1u);
  // A node id without a node is no error.
  EXPECT_EQ(RenderReqOption(plugin_.get(), 12345, std::make_shared<OutputInfo>()), 0);

  // An fps of 0 is refused, never divided by: the intervals stay.
  scene.description->fps = 0;
  scene.description->output_fps = 0;
  EXPECT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  EXPECT_EQ(plugin_->GetRenderInterval(), 40000);
  EXPECT_EQ(plugin_->GetOutputInterval(), 0);
  EXPECT_GE(CountLogged("fps 0.000000 refused"), 2u);

  int destroyed = 0;
  auto again = std::make_shared<RenderReqCallback>();
  again->destroyCallback = [&] { ++destroyed; };
  Send(again);
  Send(std::make_shared<RenderUnInit>());
  Send(std::make_shared<RenderUnInit>());
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(plugin_->IsInitialised());
}

// N frames in give N EncoderFrameMsgs with the frames' pts, the render interval as duration and
// an I420 layout whose pixels match ffmpeg's conversion of what was drawn.
TEST_F(RenderPluginTest, FrameDrivenDrawsMatchFfmpegI420) {
  const int w = 96, h = 64;
  LinkEncoder();
  Init();
  OutputScene scene(w, h, 30.0);
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  ASSERT_EQ(plugin_->GetRenderInterval(), 33333);
  std::string packed = Testsrc(w, h, "rgba");
  ASSERT_FALSE(packed.empty());
  std::string want = FfmpegI420(packed, w, h);
  ASSERT_EQ(want.size(), static_cast<size_t>(w * h * 3 / 2));
  const int kFrames = 4;
  for (int i = 0; i < kFrames; ++i) {
    VideoFrame* frame = MakeFrame(kPixelFormatABGR, w, h, 0, packed, 1000000 + i * 40000);
    EXPECT_EQ(Push(FrameReq(frame, i * 40000)), 0);
  }
  ASSERT_TRUE(WaitFor([&] { return encoder_->Count() == kFrames; }));
  auto frames = encoder_->Frames();
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    auto* out = static_cast<VideoFrame*>(frames[i]->data.get());
    EXPECT_FALSE(frames[i]->flag);
    EXPECT_EQ(out->mPixelFormat, kPixelFormatI420);
    EXPECT_EQ(out->mWidth, w);
    EXPECT_EQ(out->mHeight, h);
    EXPECT_EQ(out->mPts, 1000000 + i * 40000);
    EXPECT_EQ(out->mDuration, 33333);
    EXPECT_EQ(out->mLineSize[0], w);
    EXPECT_EQ(out->mLineSize[1], w / 2);
    EXPECT_EQ(out->mLineSize[2], w / 2);
    ASSERT_GE(out->DataSize(), static_cast<uint32_t>(w * h * 3 / 2));
    const uint8_t* got = out->Data();
    const auto* ref = reinterpret_cast<const uint8_t*>(want.data());
    const size_t luma = static_cast<size_t>(w) * h;
    EXPECT_LE(MaxDiff(got, ref, luma), 2) << "Y";
    EXPECT_LE(MaxDiff(got + luma, ref + luma, luma / 4), 3) << "U";
    EXPECT_LE(MaxDiff(got + luma * 5 / 4, ref + luma * 5 / 4, luma / 4), 3) << "V";
  }
  // drawNow false: loaded, nothing drawn until a request that draws.
  VideoFrame* held = MakeFrame(kPixelFormatABGR, w, h, 0, packed, 5000000);
  EXPECT_EQ(Push(FrameReq(held, 400000, false)), 0);
  plugin_->Flush();
  EXPECT_EQ(encoder_->Count(), static_cast<size_t>(kFrames));
  VideoFrame* next = MakeFrame(kPixelFormatABGR, w, h, 0, packed, 5040000);
  EXPECT_EQ(Push(FrameReq(next, 440000)), 0);
  ASSERT_TRUE(WaitFor([&] { return encoder_->Count() == kFrames + 1; }));
  EXPECT_EQ(encoder_->Frames().back()->data->mPts, 5040000);
}

// The encoder output reads an input of its own size back as it is, without copying it into its
// frame buffer first (one full-frame draw a frame: the stream's); an input of another size is
// still drawn, scaled, into the frame buffer. Either way the frame matches ffmpeg's conversion.
TEST_F(RenderPluginTest, ReadBackDrawsTheCopyOnlyWhenItChangesPixels) {
  struct Case {
    int scene_w, scene_h, out_w, out_h, draws_per_frame;
  };
  const Case cases[] = {{96, 64, 96, 64, 1}, {96, 64, 48, 32, 2}};
  LinkEncoder();
  Init();
  size_t received = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.out_w) + "x" + std::to_string(c.out_h));
    OutputScene scene(c.out_w, c.out_h, 30.0);
    scene.description->width = static_cast<uint32_t>(c.scene_w);
    scene.description->height = static_cast<uint32_t>(c.scene_h);
    scene.stream_info->width = c.scene_w;
    scene.stream_info->height = c.scene_h;
    ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
    const std::string packed = Testsrc(c.scene_w, c.scene_h, "rgba");
    ASSERT_FALSE(packed.empty());
    const std::string want = c.out_w == c.scene_w ? FfmpegI420(packed, c.scene_w, c.scene_h)
                                                  : FfmpegI420(packed, c.scene_w, c.scene_h, c.out_w, c.out_h);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.out_w * c.out_h * 3 / 2));
    const int kFrames = 3;
    std::unique_ptr<gltest::GLCallRecorder> calls;
    OnRender([&] { calls = std::make_unique<gltest::GLCallRecorder>(); });
    for (int i = 0; i < kFrames; ++i) {
      VideoFrame* frame = MakeFrame(kPixelFormatABGR, c.scene_w, c.scene_h, 0, packed, 2000000 + i * 33333);
      EXPECT_EQ(Push(FrameReq(frame, i * 33333)), 0);
    }
    int draws = 0;
    OnRender([&] {
      draws = calls->Count("glDrawArrays");
      calls.reset();
    });
    EXPECT_EQ(draws, kFrames * c.draws_per_frame);
    received += kFrames;
    ASSERT_TRUE(WaitFor([&] { return encoder_->Count() == received; }));
    auto* out = static_cast<VideoFrame*>(encoder_->Frames().back()->data.get());
    ASSERT_EQ(out->mWidth, c.out_w);
    ASSERT_EQ(out->mHeight, c.out_h);
    ASSERT_GE(out->DataSize(), static_cast<uint32_t>(c.out_w * c.out_h * 3 / 2));
    const auto* ref = reinterpret_cast<const uint8_t*>(want.data());
    const size_t luma = static_cast<size_t>(c.out_w) * c.out_h;
    EXPECT_LE(MaxDiff(out->Data(), ref, luma), 2) << "Y";
    EXPECT_LE(MaxDiff(out->Data() + luma, ref + luma, luma / 2), 3) << "U and V";
  }
}

// The background drops frames; without an output link frames leave nowhere.
TEST_F(RenderPluginTest, BackgroundAndMissingLink) {
  const int w = 32, h = 32;
  Init();
  OutputScene scene(w, h);
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  std::string packed(w * h * 4, '\x40');
  EXPECT_EQ(Push(FrameReq(MakeFrame(kPixelFormatABGR, w, h, 0, packed, 0), 0)), 0);
  EXPECT_EQ(encoder_->Count(), 0u);  // not linked: the node does not draw
  LinkEncoder();
  Send(std::make_shared<RenderEnterBackground>());
  EXPECT_EQ(Push(FrameReq(MakeFrame(kPixelFormatABGR, w, h, 0, packed, 40000), 40000)), 0);
  EXPECT_EQ(CountLogged("render engine in background app"), 1u);
  plugin_->Flush();
  EXPECT_EQ(encoder_->Count(), 0u);
  Send(std::make_shared<RenderEnterForeground>());
  EXPECT_EQ(Push(FrameReq(MakeFrame(kPixelFormatABGR, w, h, 0, packed, 80000), 80000)), 0);
  ASSERT_TRUE(WaitFor([&] { return encoder_->Count() == 1; }));
}

// The timed schedule's limiter, as a table of pts in and draws out, on a settable clock: the
// plugin is prepared, so a pts already drawn is not drawn again by the 1 ms loop.
TEST_F(RenderPluginTest, TimedSkipBudgetTable) {
  FakeClock& clock = clock_;
  Init();
  OnRender([&] { clock.Install(plugin_.get()); });
  OutputScene scene(16, 16, 25.0, 0);
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  EXPECT_TRUE(plugin_->HasLooperTask());
  Send(std::make_shared<PrepareMsg>());
  ASSERT_EQ(plugin_->GetState(), TarzoPlugin::kStatePrepared);
  struct Row {
    int64_t pts;
    bool drawn;
    int64_t budget_after;
  };
  const Row rows[] = {{1000000, true, 40000},  {1030000, false, 40000}, {1050000, true, 30000},
                      {1060000, false, 30000}, {1100000, true, 20000},  {1300000, true, 40000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pts);
    int64_t drawn_before = 0;
    OnRender([&] {
      drawn_before = plugin_->GetLastDrawnPts();
      plugin_->OnClockMsg(r.pts);
      plugin_->ComposeLoop();
      EXPECT_EQ(plugin_->GetLastDrawnPts(), r.drawn ? r.pts : drawn_before);
      EXPECT_EQ(plugin_->GetSkipBudget(), r.budget_after);
    });
  }
  // Each draw sleeps the rest of the output interval; no time passed while drawing.
  const std::vector<int64_t> sleeps = clock.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 40000), 4);
  // Paused and stopped: the loop returns at once.
  Send(std::make_shared<PlayMsg>());
  Send(std::make_shared<PauseMsg>());
  OnRender([&] {
    EXPECT_EQ(plugin_->GetRequestedPts(), -2);
    plugin_->ComposeLoop();
    EXPECT_EQ(plugin_->GetLastDrawnPts(), 1300000);
  });
  // A requested draw draws once even where the limiter would skip.
  OnRender([&] {
    plugin_->OnClockMsg(0);
  });
  auto draw = std::make_shared<RenderReqDraw>();
  draw->pts = 1310000;
  Send(draw);
  OnRender([&] {
    plugin_->ComposeLoop();
    EXPECT_EQ(plugin_->GetLastDrawnPts(), 1310000);
  });
}

// A draw slower than 80 ms reports event 10302 through the registered reporter.
TEST_F(RenderPluginTest, SlowDrawReportsEvent) {
  event_test::RecordingReports reports;
  std::shared_ptr<TarzoEventReport> report = reports.Create();
  FakeClock& clock = clock_;
  Init();
  OnRender([&] { clock.Install(plugin_.get()); });
  OutputScene scene(16, 16, 25.0, 0);
  scene.description->event_report_id = report->GetId();
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  Send(std::make_shared<PrepareMsg>());
  OnRender([&] {
    plugin_->OnClockMsg(2000000);
    plugin_->ComposeLoop();  // 1 ms a reading: a fast draw
    clock.step_ms = 90;
    plugin_->OnClockMsg(2050000);
    plugin_->ComposeLoop();
    clock.step_ms = 0;
  });
  ASSERT_TRUE(WaitFor([&] { return !reports.log()->texts().empty(); }));
  EXPECT_EQ(reports.log()->texts(), (std::vector<std::pair<int32_t, std::string>>{
                                        {RenderPlugin::kSlowDrawEvent, "playPts=2050ms&interval=90ms"}}));
}

// The output node's limiter in the frame-driven road: pts in, frames out.
TEST_F(RenderPluginTest, OutputLimiterTable) {
  const int w = 16, h = 16;
  LinkEncoder();
  Init();
  OutputScene scene(w, h, 25.0);
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  std::string packed(w * h * 4, '\x30');
  const int64_t in[] = {1000000, 1010000, 1030000, 1050000, 1060000, 1100000};
  for (int64_t pts : in) EXPECT_EQ(Push(FrameReq(MakeFrame(kPixelFormatABGR, w, h, 0, packed, pts), pts)), 0);
  plugin_->Flush();
  const std::vector<int64_t> want = {1000000, 1030000, 1060000, 1100000};
  ASSERT_TRUE(WaitFor([&] { return encoder_->Count() >= want.size(); }));
  encoder_->Flush();
  std::vector<int64_t> got;
  for (const auto& f : encoder_->Frames()) got.push_back(f->data->mPts);
  EXPECT_EQ(got, want);
}

// A stopping part's end on the output: pictures at or past it are neither drawn nor read back nor
// sent, on the buffer road and on the surface road; without an end (a new part) they go again.
TEST_F(RenderPluginTest, PicturesPastTheOutputsEndAreNotDrawn) {
  const int w = 32, h = 32;
  LinkEncoder();
  Init();
  const std::string packed = Testsrc(w, h, "rgba");
  ASSERT_FALSE(packed.empty());
  size_t received = 0;
  for (bool surface : {false, true}) {
    SCOPED_TRACE(surface ? "surface" : "buffer");
    WindowProvider provider(w, h);
    OutputScene scene(w, h, 30.0);
    scene.output_info->surface = surface;
    scene.output_info->surface_provider = surface ? &provider : nullptr;
    ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
    const int64_t first = 4000000;
    auto push = [&](int i) {
      const int64_t pts = first + i * 33333;
      EXPECT_EQ(Push(FrameReq(MakeFrame(kPixelFormatABGR, w, h, 0, packed, pts), i * 33333)), 0);
    };
    // The end as the recorder gives it at a stop: the end of the last picture it keeps.
    scene.output_info->end_pts = first + 2 * 33333;
    ASSERT_EQ(RenderReqOption(plugin_.get(), scene.output.GetId(), scene.output_info), 0);
    // The draws of the pictures before the end, then of those at and past it.
    auto draws_of = [&](int from, int to) {
      std::unique_ptr<gltest::GLCallRecorder> calls;
      OnRender([&] { calls = std::make_unique<gltest::GLCallRecorder>(); });
      for (int i = from; i < to; ++i) push(i);
      int draws = 0;
      OnRender([&] {
        draws = calls->Count("glDrawArrays") + calls->Count("glReadPixels");
        calls.reset();
      });
      return draws;
    };
    EXPECT_GE(draws_of(0, 2), 2);
    const size_t surface_calls = provider.calls.size();
    EXPECT_EQ(draws_of(2, 4), 0);
    received += 2;
    ASSERT_TRUE(WaitFor([&] { return encoder_->Count() == received; }));
    plugin_->Flush();
    encoder_->Flush();
    EXPECT_EQ(encoder_->Count(), received);
    EXPECT_EQ(encoder_->Frames().back()->data->mPts, first + 33333);
    EXPECT_EQ(provider.calls.size(), surface_calls);
    // No end: the next pictures go again.
    scene.output_info->end_pts = -1;
    ASSERT_EQ(RenderReqOption(plugin_.get(), scene.output.GetId(), scene.output_info), 0);
    push(4);
    ++received;
    ASSERT_TRUE(WaitFor([&] { return encoder_->Count() == received; }));
    EXPECT_EQ(encoder_->Frames().back()->data->mPts, first + 4 * 33333);
    ASSERT_EQ(RenderReqScene(plugin_.get(), std::make_shared<SceneDescription>()), 0);
  }
}

// Frame by frame (render mode 1): the encoder's stop notice halts the compose chain at its first
// step, the start notice runs it again at once.
TEST_F(RenderPluginTest, ProducerNoticesPauseAndResumeFrameByFrame) {
  LinkEncoder();
  Init();
  OutputScene scene(16, 16, 25.0, 0);
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  auto mode = std::make_shared<RenderReqRenderMode>();
  mode->mode = 1;
  Send(mode);
  Send(std::make_shared<PrepareMsg>());
  Send(std::make_shared<EncoderProduceStopMsg>());
  Send(std::make_shared<PlayMsg>());
  EXPECT_FALSE(plugin_->IsProducerAllowed());
  EXPECT_EQ(plugin_->GetSyntheticClock(), 0);  // play ran Compose, which returned at once
  Send(std::make_shared<EncoderProduceStartMsg>());
  EXPECT_TRUE(plugin_->IsProducerAllowed());
  EXPECT_EQ(plugin_->GetSyntheticClock(), 40000);  // one step at the render interval
  Send(std::make_shared<EncoderProduceStopMsg>());
  OnRender([&] { plugin_->Compose(); });
  EXPECT_EQ(plugin_->GetSyntheticClock(), 40000);
}

// Frame by frame with a frame that covers the whole timeline: the compose chain draws one frame
// per render interval until the encoder's stop notice, and its start notice resumes it.
TEST_F(RenderPluginTest, ProducerNoticesStopAndRestartTheComposeChain) {
  const int w = 16, h = 16;
  LinkEncoder();
  Init();
  OutputScene scene(w, h, 25.0, 0);
  scene.output_info->pts_fixed = false;
  TrackDef& track = scene.stream_info->track;
  track.mClamp = false;
  track.mEndPts = 1000000000000LL;
  TrackPartDef part;
  part.mStartPts = 0;
  part.mEndPts = track.mEndPts;
  part.mStreamRelativelyEndPts = track.mEndPts;
  track.mParts.push_back(part);
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  auto mode = std::make_shared<RenderReqRenderMode>();
  mode->mode = 1;
  Send(mode);
  Send(std::make_shared<PrepareMsg>());
  Send(std::make_shared<PlayMsg>());
  VideoFrame* frame = MakeFrame(kPixelFormatABGR, w, h, 0, std::string(w * h * 4, '\x50'), 0);
  frame->mDuration = track.mEndPts;
  EXPECT_EQ(Push(FrameReq(frame, 0)), 0);
  ASSERT_TRUE(WaitFor([&] { return encoder_->Count() >= 5; }))
      << encoder_->Count() << " frames, synthetic clock " << plugin_->GetSyntheticClock();
  Send(std::make_shared<EncoderProduceStopMsg>());
  plugin_->Flush();
  encoder_->Flush();
  const size_t stopped = encoder_->Count();
  plugin_->Flush();
  encoder_->Flush();
  EXPECT_EQ(encoder_->Count(), stopped);
  auto frames = encoder_->Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i]->data->mPts, static_cast<int64_t>(i) * 40000) << i;
    EXPECT_EQ(frames[i]->data->mDuration, 40000) << i;
  }
  Send(std::make_shared<EncoderProduceStartMsg>());
  ASSERT_TRUE(WaitFor([&] { return encoder_->Count() >= stopped + 3; }));
  Send(std::make_shared<EncoderProduceStopMsg>());
  plugin_->Flush();
  encoder_->Flush();
  frames = encoder_->Frames();
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i]->data->mPts - frames[i - 1]->data->mPts, 40000) << i;
}

// The surface road: frames drawn into the encoder's window with BeginFrame and EndFrame around
// each, a marker frame of format 22 handed on, and every viewport at the window's top.
TEST_F(RenderPluginTest, SurfaceRoadHandsOnMarkerFrames) {
  const int w = 48, h = 32;
  void* shim = g_pts_shim;
  ASSERT_NE(shim, nullptr);
  auto shim_count = reinterpret_cast<int (*)()>(dlsym(shim, "PtsShimCount"));
  auto shim_record = reinterpret_cast<void (*)(int, void**, int64_t*)>(dlsym(shim, "PtsShimRecord"));
  ASSERT_TRUE(shim_count && shim_record);
  const int shim_before = shim_count();
  WindowProvider provider(w, 80);
  LinkEncoder();
  Init();
  OutputScene scene(w, h, 25.0);
  scene.output_info->surface = true;
  scene.output_info->surface_provider = &provider;
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  std::string packed = Testsrc(w, h, "rgba");
  ASSERT_FALSE(packed.empty());
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Push(FrameReq(MakeFrame(kPixelFormatABGR, w, h, 0, packed, 3000000 + i * 40000), i * 40000)), 0);
  ASSERT_TRUE(WaitFor([&] { return encoder_->Count() == 2; }));
  plugin_->Flush();
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"begin0", "end", "begin0", "end"}));
  for (int i = 0; i < 2; ++i) {
    auto* marker = static_cast<VideoFrame*>(encoder_->Frames()[i]->data.get());
    EXPECT_EQ(marker->mPixelFormat, kPixelFormatTextureOES);
    EXPECT_EQ(marker->mWidth, w);
    EXPECT_EQ(marker->mHeight, h);
    EXPECT_EQ(marker->mPts, 3000000 + i * 40000);
    EXPECT_EQ(marker->DataSize(), 0u);
  }
  // Each frame's presentation time in nanoseconds, on the node's window surface.
  void* surface = nullptr;
  OnRender([&] {
    auto* node = dynamic_cast<SurfaceOutputNode*>(plugin_->GetCanvas().FindNode(scene.output.GetId()));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetSurfaceCount(), 1);
    surface = node->GetSurface().surface;
  });
  ASSERT_EQ(shim_count() - shim_before, 2);
  for (int i = 0; i < 2; ++i) {
    void* got_surface = nullptr;
    int64_t got_ns = 0;
    shim_record(shim_before + i, &got_surface, &got_ns);
    EXPECT_EQ(got_surface, surface);
    EXPECT_EQ(got_ns, (3000000 + i * 40000) * 1000LL);
  }
  // The picture sits in the window's top rows: the window shows the drawn frame there.
  std::vector<uint8_t> px(static_cast<size_t>(w) * 80 * 4);
  std::string want = FfmpegRgba(packed, w, h, "rgba");
  bool matched = false;
  for (int attempt = 0; attempt < 200 && !matched; ++attempt) {
    ASSERT_EQ(HostNativeWindowReadPixels(provider.GetWindow(), px.data(), w, 80), 0);
    std::vector<uint8_t> top(px.begin(), px.begin() + static_cast<size_t>(w) * h * 4);
    matched = Compare(top, want).max <= 1;
  }
  EXPECT_TRUE(matched) << "the window's top rows never showed the frame";
}

}  // namespace

namespace {

// A window display (tag 5) over a still picture (tag 16) of one colour.
struct DisplayScene {
  Action display;
  Action picture;
  std::shared_ptr<DisplayInfo> display_info = std::make_shared<DisplayInfo>(5);
  std::shared_ptr<ImagePixelsInfo> picture_info = std::make_shared<ImagePixelsInfo>();
  std::shared_ptr<SceneDescription> description = std::make_shared<SceneDescription>();
  std::vector<uint8_t> pixels;

  DisplayScene(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    auto* holder = new ANativeWindowHolder;
    holder->Set(HostNativeWindowCreate(w, h));
    display_info->window = holder;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    picture_info->pixels = pixels.data();
    picture_info->pixel_width = w;
    picture_info->pixel_height = h;
    picture_info->head.position[0] = picture_info->head.position[1] = 0.5f;
    picture_info->head.size[0] = picture_info->head.size[1] = 1;
    display.SetParams(display_info);
    picture.SetParams(picture_info);
    display.SetChildOrder(&picture, 0);
    description->width = static_cast<uint32_t>(w);
    description->height = static_cast<uint32_t>(h);
    description->AddAction(&display);
  }
};

int32_t Request(RenderPlugin* plugin, const std::shared_ptr<PluginMsg>& msg) {
  return plugin->ReceiveSyncTask(
      [plugin, msg] { return MsgHandlerRegistry<RenderPlugin>::WalkMessage(plugin, msg); });
}

}  // namespace

TEST_F(RenderPluginTest, DisplayCapturesByRequestAndNearTheWantedPts) {
  auto draw = std::make_shared<RenderReqDrawToBuffer>();
  CaptureBuffer picture;
  draw->capture = &picture;
  EXPECT_EQ(Request(plugin_.get(), draw), -1);  // no canvas yet
  Init();
  DisplayScene scene(16, 8, 40, 180, 90);
  ASSERT_EQ(RenderReqScene(plugin_.get(), scene.description), 0);
  draw->pts = 0;
  ASSERT_EQ(Request(plugin_.get(), draw), 0);
  ASSERT_TRUE(picture.buffer);
  EXPECT_EQ(picture.width, 16);
  EXPECT_EQ(picture.height, 8);
  ASSERT_EQ(picture.buffer->size(), 16u * 8 * 4);
  for (size_t i = 0; i < picture.buffer->size(); i += 4) {
    ASSERT_EQ((*picture.buffer)[i], 40) << i;
    ASSERT_EQ((*picture.buffer)[i + 1], 180) << i;
    ASSERT_EQ((*picture.buffer)[i + 2], 90) << i;
  }
  draw->capture = nullptr;
  EXPECT_EQ(Request(plugin_.get(), draw), -1);

  std::vector<int64_t> fired;
  std::vector<int32_t> results;
  auto async = std::make_shared<RenderAsyncScreenCapture>();
  async->pts = 1000000;
  async->tolerance = 20000;
  async->callback = [&](int64_t pts, const CaptureFunction& capture) {
    fired.push_back(pts);
    std::shared_ptr<std::vector<uint8_t>> px;
    int32_t w = 0, h = 0;
    results.push_back(capture(&px, &w, &h));
  };
  EXPECT_EQ(Request(plugin_.get(), async), 0);
  CaptureBuffer unused;
  draw->capture = &unused;
  for (int64_t pts : {960000, 980000, 1000000, 1020000, 1020001}) {
    draw->pts = pts;
    EXPECT_EQ(Request(plugin_.get(), draw), 0);
  }
  EXPECT_EQ(fired, (std::vector<int64_t>{980000, 1000000, 1020000}));
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0}));

  // Without a display node among the roots both requests fail.
  OutputScene output(16, 8);
  ASSERT_EQ(RenderReqScene(plugin_.get(), output.description), 0);
  EXPECT_EQ(Request(plugin_.get(), draw), -1);
  EXPECT_EQ(Request(plugin_.get(), async), -1);
}

// A message through the core reaches its handler once; a type without a handler, or no
// message at all, is answered with 0 and changes nothing.
TEST_F(RenderPluginTest, MessagesReachOneHandlerOnce) {
  int inits = 0, destroyed = 0;
  auto callback = std::make_shared<RenderReqCallback>();
  callback->initCallback = [&] { ++inits; };
  callback->destroyCallback = [&] { ++destroyed; };
  Init();
  Send(callback);
  EXPECT_EQ(inits, 1);
  Send(std::make_shared<RenderForceDestroyCallback>());
  EXPECT_EQ(destroyed, 1);

  auto unknown = std::make_shared<PluginMsg>(RenderMsgType(999));
  Send(unknown);
  EXPECT_EQ(Request(plugin_.get(), unknown), 0);
  EXPECT_EQ(Request(plugin_.get(), nullptr), 0);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(plugin_->IsInitialised());
  EXPECT_EQ(plugin_->GetRenderMode(), 0);
  // The plugin's uninit calls the destroy callback, which counts into this test's locals.
  plugin_->CommonUninit();
  plugin_.reset();
  EXPECT_EQ(destroyed, 2);
}
