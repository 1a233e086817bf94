#include "base/thread/mutex.h"
#include "record/source/media_source_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/core/clock.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "record/source/testing/file_source.h"
#include "tests/fixtures/media/media_test_util.h"

namespace {

using plugin_test::LogLines;
using plugin_test::WaitFor;

constexpr int32_t kOwnerId = 3;
constexpr int32_t kAudioEngineId = 20;
constexpr int32_t kRenderId = 30;
constexpr int32_t kS16 = 1;

// Records what reaches a stand-in engine or the owner.
class Sink : public MediaBasePlugin {
 public:
  Sink(MicroCoreHandler* core, int32_t id) : MediaBasePlugin(core, id, "test_sink", "test_sin", nullptr, kTaskQueueThreadFixed) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    MutexLock lock(&mutex_);
    if (auto a = CastTo<AudioFrameReq>(data)) audio_.push_back(a);
    if (auto v = CastTo<VideoFrameReq>(data)) video_.push_back(v);
    return 0;
  }
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex_);
    if (msg->type() == kMediaSourceProgressMsgType) ++progress_;
    if (msg->type() == kMediaSourceVideoPtsMsgType) ++video_pts_;
    return 0;
  }
  std::vector<std::shared_ptr<AudioFrameReq>> Audio() {
    MutexLock lock(&mutex_);
    return audio_;
  }
  std::vector<std::shared_ptr<VideoFrameReq>> Video() {
    MutexLock lock(&mutex_);
    return video_;
  }
  int Progress() {
    MutexLock lock(&mutex_);
    return progress_;
  }
  int VideoPts() {
    MutexLock lock(&mutex_);
    return video_pts_;
  }

 private:
  Mutex mutex_;
  std::vector<std::shared_ptr<AudioFrameReq>> audio_;
  std::vector<std::shared_ptr<VideoFrameReq>> video_;
  int progress_ = 0;
  int video_pts_ = 0;
};

class FakeTimeline : public MediaSourceTimeline {
 public:
  int64_t GetPlayTime() override { return time.load(); }
  std::atomic<int64_t> time{0};
};

std::shared_ptr<VideoFrame> VideoOf(const std::shared_ptr<VideoFrameReq>& req) {
  return req && req->payload ? CastTo<VideoFrame>(req->payload->data) : nullptr;
}

std::shared_ptr<AudioFrame> Pcm(int32_t samples) {
  return MakeSharedFrame(new AudioFrame(44100, 2, kS16, static_cast<uint32_t>(samples), 0), false);
}

using sourcetest::FileSource;

class MediaSourceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = MakeMicroCoreHandler();
    service_ = std::make_shared<MediaSourceService>(core_.get(), nullptr);
    clock_ = MakeMediaClock();
    timeline_clock_ = MakeMediaClock();
    timeline_clock_->RegisterClockHandler(clock_);
    service_->SetClock(clock_);
    service_->SetOwnerId(kOwnerId);
    owner_ = std::make_shared<Sink>(core_.get(), kOwnerId);
    engine_ = std::make_shared<Sink>(core_.get(), kAudioEngineId);
    ASSERT_EQ(service_->CommonInit(), 0);
    ASSERT_EQ(owner_->CommonInit(), 0);
    ASSERT_EQ(engine_->CommonInit(), 0);
    ASSERT_EQ(service_->Link(engine_, MediaBasePlugin::kLinkAudio), 0);
  }
  void TearDown() override {
    service_->CommonUninit();
    for (auto& p : std::vector<std::shared_ptr<TarzoPlugin>>{owner_, engine_, render_}) {
      if (p) p->CommonUninit();
    }
    for (const auto& link : core_->GetLinks()) core_->UnlinkPluginByLinkInfo(link);
  }
  void UseRender() {
    render_ = std::make_shared<Sink>(core_.get(), kRenderId);
    ASSERT_EQ(render_->CommonInit(), 0);
    ASSERT_EQ(service_->Link(render_, MediaBasePlugin::kLinkVideo), 0);
  }
  void State(int64_t type) {
    service_->PushMessage(std::make_shared<PluginMsg>(type), true);
  }
  // The timeline's clock, as the recorder has it tick.
  void Tick(int64_t t) {
    timeline_clock_->SetTime(t);
    service_->Flush();
  }
  // No pool request of any track is out.
  bool Settled() {
    bool settled = true;
    service_->ReceiveSyncTask([&] {
      for (int64_t id = 1; id <= 3; ++id) {
        if (auto t = service_->GetTrack(id)) settled = settled && !t->IsPending(false) && !t->IsPending(true);
      }
      return 0;
    });
    return settled;
  }
  // Settled, and the file source `id` has asked for what is due by the service's clock (its next
  // picture, or its audio sent, lies past it): no request out can also mean that the service has
  // not come to ask yet.
  bool CaughtUp(int64_t id, bool video) {
    const int64_t now = service_->GetCurrentTime();
    bool caught_up = Settled();
    service_->ReceiveSyncTask([&] {
      auto t = service_->GetTrack(id);
      caught_up = caught_up && t && (video ? t->GetNextVideoTime() : t->GetAudioSentTime()) > now;
      return 0;
    });
    return caught_up;
  }
  bool VideoCaughtUp(int64_t id) { return CaughtUp(id, true); }
  bool AudioCaughtUp(int64_t id) { return CaughtUp(id, false); }
  int32_t PushAudio(uint64_t id, std::shared_ptr<AudioFrame> frame) {
    auto req = std::make_shared<AddAudioSourceBufferReq>();
    req->frame = std::move(frame);
    req->sourceId = id;
    return service_->PushData(req, true);
  }
  int32_t PushTexture(uint64_t id, int32_t tid, std::shared_ptr<VideoFrame> own = nullptr) {
    auto req = std::make_shared<AddVideoSourceBufferReq>();
    req->sourceId = id;
    req->tid = tid;
    req->frame = std::move(own);
    return service_->PushData(req, true);
  }
  std::shared_ptr<AudioMediaSource> LiveAudio(int64_t id) {
    auto s = AudioMediaSource::CreateFromInfo(2, 44100, kS16);
    s->SetSourceId(id);
    return s;
  }
  std::shared_ptr<VideoMediaSource> Camera(int64_t id) {
    auto s = VideoMediaSource::CreateFromInfo(720, 1280);
    s->SetSourceId(id);
    return s;
  }

  std::shared_ptr<MicroCoreHandler> core_;
  std::shared_ptr<MediaSourceService> service_;
  std::shared_ptr<MediaClock> clock_;
  std::shared_ptr<MediaClock> timeline_clock_;
  std::shared_ptr<Sink> owner_;
  std::shared_ptr<Sink> engine_;
  std::shared_ptr<Sink> render_;
};

TEST_F(MediaSourceServiceTest, CurrentTimeHoldsUntilAudioAndRenderedVideoThenCountsAndCaps) {
  UseRender();
  ASSERT_EQ(service_->AddSource(LiveAudio(1), false), 0);
  ASSERT_EQ(service_->AddSource(Camera(2), false), 0);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  State(kPrepareMsgType);
  State(kPlayMsgType);
  Tick(100000);
  EXPECT_EQ(service_->GetCurrentTime(), 0);
  EXPECT_EQ(PushAudio(1, Pcm(1024)), 0);
  Tick(150000);
  EXPECT_EQ(service_->GetCurrentTime(), 0) << "audio alone does not start the clock";
  EXPECT_EQ(PushTexture(2, 7), 0);
  Tick(150000 + 40000);
  EXPECT_EQ(service_->GetCurrentTime(), 40000) << "counts from the tick before both were out";
  Tick(1150000);
  EXPECT_EQ(service_->GetCurrentTime(), 1000000);

  // Stop cap: rate x (stop duration + 1 s).
  ASSERT_EQ(service_->SetRate(2.0f), 0);
  service_->SetStopDuration(5000000);
  Tick(50000000);
  EXPECT_EQ(service_->GetCurrentTime(), 12000000);
  service_->SetStopDuration(0);
  Tick(50000000);
  EXPECT_EQ(service_->GetCurrentTime(), 50000000 - 150000);
  service_->SetStopDuration(-1);
  Tick(60000000);
  EXPECT_EQ(service_->GetCurrentTime(), 60000000 - 150000);

  // Pause resets the clock; it stays at 0 again until both are out.
  State(kPauseMsgType);
  State(kPlayMsgType);
  Tick(70000000);
  EXPECT_EQ(service_->GetCurrentTime(), 0);
}

TEST_F(MediaSourceServiceTest, RateAndTimeOffset) {
  UseRender();
  auto fixed = LiveAudio(1);
  ASSERT_EQ(service_->AddSource(Camera(2), false), 0);
  State(kPrepareMsgType);
  ASSERT_EQ(service_->SetRate(2.0f), 0);
  ASSERT_EQ(service_->AddSource(fixed, true), 0);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  EXPECT_FLOAT_EQ(service_->GetTrack(1)->GetSpeed(), 0.5f);
  EXPECT_FLOAT_EQ(service_->GetTrack(2)->GetSpeed(), 1.0f);
  ASSERT_EQ(service_->SetTimeOffset(1000000, false), 0);
  // Within 1e-6 nothing changes, not even the offset.
  ASSERT_EQ(service_->SetRate(2.0000001f), 0);
  EXPECT_EQ(service_->GetTimeOffset(), 1000000);
  ASSERT_EQ(service_->SetRate(1.0f), 0);
  EXPECT_EQ(service_->GetTimeOffset(), 500000);
  EXPECT_FLOAT_EQ(service_->GetTrack(1)->GetSpeed(), 1.0f);
  ASSERT_EQ(service_->SetRate(0.0f), 0) << "0 counts as 1.0";
  EXPECT_FLOAT_EQ(service_->GetRate(), 1.0f);
  ASSERT_EQ(service_->SetRate(4.0f), 0);
  EXPECT_EQ(service_->GetTimeOffset(), 2000000);
  EXPECT_FLOAT_EQ(service_->GetTrack(1)->GetSpeed(), 0.25f);

  // At rate 2 a frame of pts 1,000,000 goes out at 500,000, its request keeps 1,000,000.
  ASSERT_EQ(service_->SetRate(2.0f), 0);
  auto timeline = std::make_shared<FakeTimeline>();
  service_->SetTimeline(timeline);
  State(kPlayMsgType);
  ASSERT_EQ(PushAudio(1, Pcm(441)), 0);
  ASSERT_EQ(PushTexture(2, 7), 0);
  timeline->time = 1000000;
  ASSERT_EQ(PushTexture(2, 7), 0);
  ASSERT_TRUE(WaitFor([&] { return render_->Video().size() == 2; }));
  auto req = render_->Video()[1];
  EXPECT_EQ(req->pts, 1000000);
  EXPECT_EQ(VideoOf(req)->mPts, 500000);

  // Back in time: tracks reset; by more than 16 ms cached frames go.
  auto track = service_->GetTrack(1);
  int64_t before = 0;
  service_->ReceiveSyncTask([&] {
    track->AddAudioSentTime(30000);
    before = track->GetAudioSentTime();
    return 0;
  });
  EXPECT_EQ(before, 30000 + 441 * 1000000 / 44100);
  ASSERT_EQ(service_->SetTimeOffset(3000000, false), 0);  // forward
  EXPECT_EQ(track->GetAudioSentTime(), before);
  struct Back {
    int64_t by;
    bool frame_kept;
  };
  for (const Back& b : {Back{10000, true}, Back{20000, false}}) {
    SCOPED_TRACE(b.by);
    auto camera = service_->GetTrack(2);
    const int32_t lines[4] = {4, 0, 0, 0};
    auto frame = MakeSharedFrame(new VideoFrame(1, 1, lines, kPixelFormatBGRA, 0), false);
    service_->ReceiveSyncTask([&] {
      camera->SetLastVideoFrame(frame);
      camera->AddAudioSentTime(1);
      return 0;
    });
    ASSERT_EQ(service_->SetTimeOffset(service_->GetTimeOffset() - b.by, false), 0);
    EXPECT_EQ(camera->GetAudioSentTime(), 0);
    EXPECT_TRUE(camera->GetAudioExact());
    EXPECT_TRUE(camera->GetVideoForce());
    EXPECT_EQ(camera->GetLastVideoFrame() != nullptr, b.frame_kept);
  }
}

TEST_F(MediaSourceServiceTest, AudioIsHeldUntilTheFirstRenderedVideoFrame) {
  UseRender();
  ASSERT_EQ(service_->AddSource(LiveAudio(1), false), 0);
  ASSERT_EQ(service_->AddSource(Camera(2), false), 0);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  State(kPrepareMsgType);
  EXPECT_EQ(PushAudio(1, Pcm(1024)), -4) << "preview takes no audio";
  State(kPlayMsgType);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PushAudio(1, Pcm(1024)), 0);
  service_->Flush();
  EXPECT_TRUE(engine_->Audio().empty());
  ASSERT_EQ(PushTexture(2, 7), 0);
  ASSERT_TRUE(WaitFor([&] { return engine_->Audio().size() == 1; }));
  auto held = engine_->Audio()[0];
  EXPECT_EQ(held->kind(), PluginData::kAudioFrame);
  EXPECT_EQ(held->vid, 1);
  EXPECT_EQ(held->point, -1);
  EXPECT_EQ(held->frame->mPts, 2 * 23219) << "only the third survives";
  // After the start audio goes straight through.
  EXPECT_EQ(PushAudio(1, Pcm(1024)), 0);
  ASSERT_TRUE(WaitFor([&] { return engine_->Audio().size() == 2; }));
  EXPECT_EQ(engine_->Audio()[1]->frame->mPts, 3 * 23219);
  ASSERT_TRUE(WaitFor([&] { return owner_->Progress() >= 5 && owner_->VideoPts() == 1; }));
}

TEST_F(MediaSourceServiceTest, PausedSourcesGetSilenceOfTheGap) {
  UseRender();
  ASSERT_EQ(service_->AddSource(LiveAudio(1), false), 0);  // state 1 from the start
  ASSERT_EQ(service_->AddSource(Camera(2), false), 0);
  State(kPrepareMsgType);
  State(kPlayMsgType);
  ASSERT_EQ(PushTexture(2, 7), 0);
  service_->Flush();
  ASSERT_TRUE(WaitFor([&] { return engine_->Audio().size() == 1; }));
  auto sizes = [&] {
    std::vector<uint32_t> out;
    for (auto& a : engine_->Audio()) out.push_back(a->frame->GetSampleCount());
    return out;
  };
  EXPECT_EQ(sizes(), (std::vector<uint32_t>{45}));
  const int64_t first = 45LL * 1000000 / 44100;
  Tick(0);
  Tick(first + 25000);  // 25,000 behind the first frame
  ASSERT_TRUE(WaitFor([&] { return engine_->Audio().size() == 2; }));
  EXPECT_EQ(sizes()[1], 1103u);
  const int64_t pos = first + 1103LL * 1000000 / 44100;
  Tick(pos + 400);  // 400 behind: still 1,000 µs (44.1 samples, rounded up)
  ASSERT_TRUE(WaitFor([&] { return engine_->Audio().size() == 3; }));
  EXPECT_EQ(sizes()[2], 45u);
  EXPECT_EQ(engine_->Audio()[2]->frame->mPts, pos);
  for (auto& a : engine_->Audio()) {
    const uint8_t* d = a->frame->Data();
    EXPECT_TRUE(std::all_of(d, d + a->frame->DataSize(), [](uint8_t b) { return b == 0; }));
  }
  // Unpaused, a live source is fed only by its pushes.
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  Tick(pos + 100000);
  service_->Flush();
  EXPECT_EQ(engine_->Audio().size(), 3u);
}

TEST_F(MediaSourceServiceTest, CameraTextureFramesAreStampedAndOriented) {
  UseRender();
  auto camera = Camera(2);
  TextureOrientation o;
  o.rotation = 90;
  o.h_flip = true;
  camera->GetVideoInput()->GetTextureInfo()->SetOrientation(o);
  camera->GetVideoInput()->GetTextureInfo()->SetValid(true);
  ASSERT_EQ(service_->AddSource(camera, false), 0);
  ASSERT_EQ(service_->AddSource(LiveAudio(1), false), 0);
  auto timeline = std::make_shared<FakeTimeline>();
  service_->SetTimeline(timeline);
  State(kPrepareMsgType);
  ASSERT_EQ(PushTexture(2, 7), 0);  // preview: render flag set, time 0
  State(kPlayMsgType);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  ASSERT_EQ(PushAudio(1, Pcm(441)), 0);
  timeline->time = 5000;
  ASSERT_EQ(PushTexture(2, 7), 0);  // both out now: the clock starts at 5,000
  timeline->time = 38000;
  ASSERT_EQ(PushTexture(2, 9), 0);
  ASSERT_TRUE(WaitFor([&] { return render_->Video().size() == 3; }));
  auto v = render_->Video();
  const int64_t want_pts[] = {0, 0, 33000};
  for (size_t i = 0; i < v.size(); ++i) {
    SCOPED_TRACE(i);
    auto f = VideoOf(v[i]);
    ASSERT_TRUE(f);
    EXPECT_EQ(v[i]->source_id, 2);
    EXPECT_EQ(v[i]->source_id2, 2);
    EXPECT_TRUE(v[i]->draw_now);
    EXPECT_FALSE(v[i]->latch_only);
    EXPECT_EQ(f->mPixelFormat, kPixelFormatTextureOES);
    EXPECT_EQ(f->mWidth, 720);
    EXPECT_EQ(f->mHeight, 1280);
    EXPECT_EQ(f->mLineSize[0], 2880);
    EXPECT_EQ(f->mPts, want_pts[i]);
    EXPECT_EQ(f->mRotation, 90);
    EXPECT_TRUE(f->mHFlip);
    EXPECT_FALSE(f->mVFlip);
    EXPECT_TRUE(f->mFromCaptureTexture);
    ASSERT_TRUE(f->mTextureRef);
    EXPECT_EQ(f->mTextureRef->mTextureId, i == 2 ? 9 : 7);
    EXPECT_EQ(f->mTextureRef->mIndex, 2);
  }
}

TEST_F(MediaSourceServiceTest, UnknownIdsAndMissingFrames) {
  UseRender();
  LogLines logs;
  ASSERT_EQ(service_->AddSource(LiveAudio(1), false), 0);
  State(kPrepareMsgType);
  State(kPlayMsgType);
  EXPECT_EQ(PushTexture(99, 7), -2);
  EXPECT_EQ(logs.Count("add texture video frame, but can not found source req->tid:7  req->sourceId:99 "), 1);
  EXPECT_EQ(logs.Count("AddVideoSourceBufferReq failed, VideoFrame is null"), 1);
  EXPECT_EQ(PushTexture(1, 7), -2);
  EXPECT_EQ(logs.Count("add texture video frame, but source is not video req->tid:7  req->sourceId:1 "), 1);
  EXPECT_EQ(PushAudio(99, Pcm(441)), -2);
  EXPECT_EQ(logs.Count("can not found source(99) for send AudioFrame"), 1);
  EXPECT_EQ(PushAudio(1, nullptr), -2);
  EXPECT_EQ(logs.Count("AddAudioSourceBufferReq failed, AudioFrame is null"), 1);
  const int32_t lines[4] = {4, 0, 0, 0};
  EXPECT_EQ(PushTexture(98, 0, MakeSharedFrame(new VideoFrame(1, 1, lines, kPixelFormatBGRA, 0), false)), -2);
  EXPECT_EQ(logs.Count("can not found source(98) for send VideoFrame"), 1);
  EXPECT_EQ(service_->UpdateSource(99, 0), -2);
  EXPECT_EQ(service_->RemoveSource(99), -2);
  // Items of any other class reach no handler.
  EXPECT_EQ(service_->PushData(std::make_shared<plugin_test::TagData>("x", PluginData::kVideoFrame), true), 0);
  EXPECT_TRUE(render_->Video().empty());
}

TEST_F(MediaSourceServiceTest, SourcesChangeWhileRunning) {
  UseRender();
  auto a = Camera(2);
  ASSERT_EQ(service_->AddSource(a, false), 0);
  State(kPrepareMsgType);
  State(kPlayMsgType);
  ASSERT_EQ(PushTexture(2, 7), 0);
  auto track = service_->GetTrack(2);
  // The same source and flag keep the track; a changed flag makes it anew.
  ASSERT_EQ(service_->AddSource(a, false), 0);
  EXPECT_EQ(service_->GetTrack(2), track);
  ASSERT_EQ(service_->AddSource(a, true), 0);
  EXPECT_NE(service_->GetTrack(2), track);
  // A second camera holds back rendering until it delivers.
  ASSERT_EQ(service_->AddSource(Camera(3), false), 0);
  ASSERT_EQ(PushTexture(2, 7), 0);
  ASSERT_EQ(PushTexture(3, 8), 0);
  ASSERT_TRUE(WaitFor([&] { return render_->Video().size() == 3; }));
  EXPECT_FALSE(render_->Video()[1]->draw_now);
  EXPECT_TRUE(render_->Video()[2]->draw_now);
  EXPECT_EQ(service_->pacer()->lead_source(), 3u);
  // Removing one leaves the other rendering alone.
  ASSERT_EQ(service_->RemoveSource(3), 0);
  EXPECT_EQ(service_->GetTrack(3), nullptr);
  EXPECT_EQ(PushTexture(3, 8), -2);
  ASSERT_EQ(PushTexture(2, 7), 0);
  ASSERT_TRUE(WaitFor([&] { return render_->Video().size() == 4; }));
  EXPECT_TRUE(render_->Video()[3]->draw_now);
  // Pausing a source while not playing starts no pause stretch.
  State(kPauseMsgType);
  ASSERT_EQ(service_->UpdateSource(2, 0), 0);
  ASSERT_EQ(service_->UpdateSource(2, 1), 0);
  EXPECT_EQ(service_->GetTrack(2)->GetPauseStart(), -1);
}

// ---- File sources through the real pools ----

class MediaSourceServiceFileTest : public MediaSourceServiceTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new media_test::TempDir();
    ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                                   "sine=frequency=1000:sample_rate=44100:duration=1 -c:v libx264 -g 10 "
                                   "-pix_fmt yuv420p -c:a aac -shortest",
                                   dir_->File("av.mp4")));
    ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=0.3 -c:a aac",
                                   dir_->File("a.m4a")));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static media_test::TempDir* dir_;
};
media_test::TempDir* MediaSourceServiceFileTest::dir_ = nullptr;

TEST_F(MediaSourceServiceFileTest, PreviewGetsOneFrameThenPlayPacesFileAudioAndVideo) {
  UseRender();
  auto av = FileSource(1, dir_->File("av.mp4"), 1000000, true, true);
  ASSERT_EQ(service_->AddSource(av, false), 0);
  ASSERT_EQ(service_->AddSource(Camera(2), false), 0);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  State(kPrepareMsgType);
  bool audio_pool = false, video_pool = false;
  service_->HasPools(&audio_pool, &video_pool);
  ASSERT_TRUE(audio_pool && video_pool);
  ASSERT_TRUE(WaitFor([&] { return render_->Video().size() == 1; }, 10000));
  Tick(0);
  service_->Flush();
  EXPECT_EQ(render_->Video().size(), 1u) << "one preview frame, none for the camera";
  EXPECT_TRUE(render_->Video()[0]->draw_now);
  EXPECT_EQ(render_->Video()[0]->source_id, 1);

  State(kPlayMsgType);
  auto timeline = std::make_shared<FakeTimeline>();
  service_->SetTimeline(timeline);
  // The resent preview frame and the first audio wait for the camera.
  // Audio before the first rendered video frame is held and replaced, so a slow machine starts
  // later: the clock runs on (within the file) until twenty frames have come.
  int64_t t_end = 0;
  for (int64_t t = 0; t <= 600000 || (t <= 900000 && engine_->Audio().size() < 20); t += 10000) {
    timeline->time = t;
    Tick(t);
    if (t % 20000 == 0) PushTexture(2, 7);
    ASSERT_TRUE(WaitFor([&] { return Settled(); }, 10000));
    t_end = t;
  }
  ASSERT_TRUE(WaitFor([&] { return engine_->Audio().size() >= 20; }, 10000));
  auto audio = engine_->Audio();
  // Gapless on the recording clock.
  for (size_t i = 1; i < audio.size(); ++i) {
    EXPECT_EQ(audio[i]->frame->mPts, audio[i - 1]->frame->mPts + audio[i - 1]->frame->GetDuration()) << i;
  }
  EXPECT_EQ(service_->GetTrack(1)->GetSource()->IsFile(), true);
  auto file_frames = [&] {
    int n = 0;
    for (auto& v : render_->Video()) {
      if (v->source_id == 1 && VideoOf(v)) ++n;
    }
    return n;
  };
  // At most 25 fps over 0.6 s, less the wait for the start. A frame whose time has passed when
  // the pool answers is skipped, as a recording must, so how many arrive depends on the
  // machine's speed: some must.
  EXPECT_TRUE(WaitFor([&] { return file_frames() >= 3; }, 10000)) << file_frames();
  // Never a flood: no more than the file's 25 frames a second, with the resent preview frames.
  EXPECT_LE(file_frames(), 30);
  // The start sends the preview picture again as a frame of its own over the same pixels: the
  // render thread may still be reading the one it got first.
  auto first = VideoOf(render_->Video()[0]);
  ASSERT_TRUE(first);
  int resent = 0;
  for (auto& v : render_->Video()) {
    auto f = VideoOf(v);
    if (f && f != first && f->mBuffer.get() == first->mBuffer.get()) {
      ++resent;
      EXPECT_EQ(f->mPts, 0);
    }
  }
  EXPECT_EQ(resent, 1);

  // A file source added while running gets its own pool track; a removed one stops.
  ASSERT_EQ(service_->AddSource(FileSource(3, dir_->File("a.m4a"), 300000, false, true), false), 0);
  ASSERT_EQ(service_->UpdateSource(3, 0), 0);
  ASSERT_EQ(service_->RemoveSource(1), 0);
  service_->Flush();
  engine_->Flush();  // what was sent before the removal
  const size_t before = engine_->Audio().size();
  for (int64_t t = t_end + 10000; t <= t_end + 200000; t += 10000) {
    timeline->time = t;
    Tick(t);
    if (t % 20000 == 0) PushTexture(2, 7);
    ASSERT_TRUE(WaitFor([&] { return Settled(); }, 10000));
  }
  auto count_vid = [&](int32_t vid) {
    int n = 0;
    auto got = engine_->Audio();
    for (size_t i = before; i < got.size(); ++i) n += got[i]->vid == vid;
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return count_vid(3) >= 5; }, 10000)) << count_vid(3);
  const int from_removed = count_vid(1);
  EXPECT_EQ(from_removed, 0);
}

TEST_F(MediaSourceServiceFileTest, AudioOnlyFileLoopsPastItsEnd) {
  auto a = FileSource(1, dir_->File("a.m4a"), 300000, false, true);
  ASSERT_EQ(service_->AddSource(a, false), 0);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  State(kPrepareMsgType);
  State(kPlayMsgType);
  // No video source: nothing renders, so send video started by hand through a camera.
  UseRender();
  ASSERT_EQ(service_->AddSource(Camera(2), false), 0);
  ASSERT_EQ(PushTexture(2, 7), 0);
  // Each tick waits for the audio to be sent past it: a settled track may not have asked yet.
  for (int64_t t = 0; t <= 800000; t += 10000) {
    Tick(t);
    ASSERT_TRUE(WaitFor([&] { return AudioCaughtUp(1); }, 30000)) << t;
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        auto got = engine_->Audio();
        return !got.empty() && got.back()->frame->mPts > 700000;
      },
      30000));
  auto audio = engine_->Audio();
  ASSERT_FALSE(audio.empty());
  // Past the 0.3 s of the file the sine goes on: the track wrapped to its start.
  int loud_after_end = 0;
  for (auto& f : audio) {
    if (f->frame->mPts < 400000) continue;
    const int16_t* s = reinterpret_cast<const int16_t*>(f->frame->Data());
    const size_t n = f->frame->DataSize() / 2;
    int peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    loud_after_end += peak > 1000;
  }
  EXPECT_GT(loud_after_end, 5);
}

// With video the file clamps: past its end every request asks for its last microsecond, for
// which the pool has no frame. The recording goes on, one video request per tick, audio on.
TEST_F(MediaSourceServiceFileTest, AudioVideoFileClampsPastItsEnd) {
  UseRender();
  auto av = FileSource(1, dir_->File("av.mp4"), 1000000, true, true);
  ASSERT_EQ(service_->AddSource(av, false), 0);
  ASSERT_EQ(service_->AddSource(Camera(2), false), 0);
  ASSERT_EQ(service_->UpdateSource(1, 0), 0);
  State(kPrepareMsgType);
  ASSERT_TRUE(WaitFor([&] { return render_->Video().size() == 1; }, 10000));
  State(kPlayMsgType);
  auto timeline = std::make_shared<FakeTimeline>();
  service_->SetTimeline(timeline);
  auto tick = [&](int64_t t) {
    timeline->time = t;
    Tick(t);
    if (t % 20000 == 0) PushTexture(2, 7);
    return WaitFor([&] { return VideoCaughtUp(1); }, 10000);
  };
  // The service's clock starts once both audio and video have gone out, and until then asks
  // for nothing past the start: the timeline stays there until the file's first audio, which a
  // loaded machine's pool may be slow to give, has reached the engine.
  ASSERT_TRUE(WaitFor([&] { return tick(0) && !engine_->Audio().empty(); }, 10000));
  for (int64_t t = 10000; t <= 1100000; t += 10000) ASSERT_TRUE(tick(t)) << t;
  LogLines logs;
  const int ticks = 20;
  for (int i = 1; i <= ticks; ++i) ASSERT_TRUE(tick(1100000 + i * 10000)) << i;
  EXPECT_LE(logs.Count("Send Video Empty Frame"), ticks + 1);
  // A frame carries the time it was asked for. Past the end the pool may still hold the last
  // picture when a slow machine asks late, so what must hold is no more than one per tick.
  int64_t last_file_frame = -1;
  int past_end = 0;
  for (auto& v : render_->Video()) {
    if (v->source_id != 1 || !VideoOf(v)) continue;
    last_file_frame = std::max(last_file_frame, v->pts);
    if (v->pts >= 1000000 + 40000) ++past_end;
  }
  EXPECT_GE(last_file_frame, 900000);
  const int ticks_past_end = (1100000 - 1040000) / 10000 + 1 + ticks;
  EXPECT_LE(past_end, ticks_past_end);
  // The audio goes on past the end. A slow machine's pool may answer late, and the track asks
  // again only as the clock moves: the clock runs on (up to three seconds) until it has.
  auto audio_past_end = [&] {
    auto got = engine_->Audio();
    return !got.empty() && got.back()->frame->mPts > 1250000;
  };
  for (int64_t t = 1100000 + (ticks + 1) * 10000; t <= 3000000 && !WaitFor(audio_past_end, 200); t += 10000) {
    ASSERT_TRUE(tick(t)) << t;
  }
  EXPECT_TRUE(WaitFor(audio_past_end, 10000));
}

}  // namespace
