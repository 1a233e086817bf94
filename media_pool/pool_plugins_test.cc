#include "base/thread/mutex.h"
#include "media_pool/audio_pool_plugin.h"
#include "media_pool/video_pool_plugin.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "media_pool/audio_decoder_plugin.h"
#include "media_pool/video_decoder_plugin.h"
#include "record/source/media_source_msg.h"
#include "media_pool/testing/pool_test_util.h"
#include "pxne_test_paths.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;
using plugin_test::WaitFor;

namespace {

constexpr int32_t kServiceId = 9;
constexpr int32_t kPoolId = 15;
// Microseconds: two seconds, the length of the clips made in SetUpTestSuite.
constexpr int64_t kLength = 2000000;
// 1000000 / 30 rounded down, so i * kFrameUs lies up to a few microseconds before the real start
// of frame i: for i = 19 it is 633327, while the frame starts at 633333.
constexpr int64_t kFrameUs = 33333;

// Stands in for the media source service: owner of the pool and end of its output link.
class ServiceStandIn : public pool_test::StandInPlugin {
 public:
  // The id can be chosen so that a second requester can sit on the same core beside the service.
  explicit ServiceStandIn(MicroCoreHandler* core, int32_t id = kServiceId)
      : StandInPlugin(core, id, "media_source_service", "mss") {}
  // Keeps the error codes of both pools in one list, in order of arrival. Messages of other types
  // are accepted and dropped.
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex);
    if (msg->type() == kVideoPoolErrorMsgType) {
      errors.push_back(static_cast<VideoPoolPluginErrorMsg&>(*msg).code);
      // Only the video branch records a source, so error_sources runs parallel to errors only
      // while no audio error comes in.
      error_sources.push_back(static_cast<VideoPoolPluginErrorMsg&>(*msg).source_id);
    }
    if (msg->type() == kAudioPoolErrorMsgType) errors.push_back(static_cast<AudioPoolPluginErrorMsg&>(*msg).code);
    return 0;
  }
  // Sorts incoming data by type. The audio cast is tried first and gives null for anything else;
  // what is left must say it is a video frame before the unchecked cast below.
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    if (auto audio = CastTo<AudioFrameReq>(data)) {
      MutexLock lock(&mutex);
      audio_frames.push_back(audio);
      return 0;
    }
    if (data->kind() != PluginData::kVideoFrame) return 0;
    auto req = std::static_pointer_cast<VideoFrameReq>(data);
    MutexLock lock(&mutex);
    frames.push_back(req);
    return 0;
  }
  // The counting and copying accessors take the mutex themselves, so call them without holding it.
  // A test that reads the lists directly locks first and leaves that scope before it calls one of
  // these.
  size_t FrameCount() {
    MutexLock lock(&mutex);
    return frames.size();
  }
  std::vector<int32_t> Errors() {
    MutexLock lock(&mutex);
    return errors;
  }
  std::vector<int32_t> ErrorSources() {
    MutexLock lock(&mutex);
    return error_sources;
  }
  size_t AudioCount() {
    MutexLock lock(&mutex);
    return audio_frames.size();
  }
  // Public because the tests look into the frames themselves; every direct read is made under the
  // mutex.
  std::vector<std::shared_ptr<VideoFrameReq>> frames;
  std::vector<std::shared_ptr<AudioFrameReq>> audio_frames;
  std::vector<int32_t> errors;
  std::vector<int32_t> error_sources;
};

// The clips are made once for the suite, while core, service and pool are new for each test. The
// pool is left without tracks by SetUp, because the tests differ in what they pass to Init and
// whether they prepare at all.
class VideoPoolPluginTest : public pool_test::ClipTest<VideoPoolPluginTest> {
 protected:
  // The order matters: past_end.mp4 is derived from av.mp4, so that clip has to exist before the
  // script runs.
  static void SetUpTestSuite() {
    MakeClip("g30.mp4", VideoSource(160, 120, 30, 2.0) + pool_test::kGop30);
    // Sound beside the pictures splits the video into several chunks, whose second half the
    // break points past the end of the file.
    MakeClip("av.mp4", VideoSource(160, 120, 30, 2.0) + " " + AudioSource(44100, 2.0) + pool_test::kGop30 +
                           " -c:a aac -shortest");
    int status = -1;
    // The command's output is kept to be shown if the script exits with anything but 0.
    const std::string out = media_test::Run("/usr/bin/python3 '" PXNE_SOURCE_DIR "/tests/fixtures/media/mp4_break.py' past_end '" +
                                Clip("av.mp4") + "' '" + Clip("past_end.mp4") + "'",
                                &status);
    ASSERT_EQ(0, status) << out;
  }
  // Also called by hand from a test that needs a new pool halfway, so it must build everything
  // from nothing and lean on no state from an earlier run.
  void SetUp() override {
    core = MakeMicroCoreHandler();
    service = std::make_shared<ServiceStandIn>(core.get());
    ASSERT_EQ(0, service->CommonInit());
    pool = std::make_shared<VideoPoolPlugin>(core.get(), kPoolId);
    pool->SetOwnerId(kServiceId);
    ASSERT_EQ(0, pool->CommonInit());
  }
  // Stop comes before CommonUninit, and the service goes last because it is still the pool's owner
  // and the end of its link until then.
  void TearDown() override {
    pool->PushMessage(std::make_shared<PluginMsg>(kStopMsgType), true);
    pool->CommonUninit();
    service->CommonUninit();
  }
  // A track over the clip's full two seconds, with the file times and the track times equal.
  static TrackDef Track(int32_t id, const std::string& file = "g30.mp4") {
    TrackDef t;
    t.Init(dir_->File(file), id, 0, kLength, 0, kLength, 0);
    // One part, index 0, covering the whole track at speed 1.0, so a part time of 66666 means
    // 66666 in the file too.
    t.AddPart(TrackPartDef(id, TrackPartDef::kModeOffset, 0, kLength, 0, kLength, 1.0f));
    return t;
  }
  // What the media source service does: init, prepare, link the pool to itself.
  void Start(const std::list<TrackDef>& tracks) {
    MediaPoolInitParams params;
    params.tracks = tracks;
    // Init only hands over the track list; the tracks are opened when the prepare message is
    // handled, so the two cannot change places.
    ASSERT_EQ(0, pool->Init(params));
    pool->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
    ASSERT_EQ(0, core->LinkSourceDest(pool, service, std::make_shared<MediaLinkConf>(kPoolId, kServiceId, 1)));
  }
  // Runs the handler on the pool's thread and returns its code. A 0 says that the request was
  // taken; the frame itself follows over the link.
  int32_t Request(int32_t track, int32_t part, int64_t pts) {
    return pool->ReceiveSyncTask([&] { return pool->HandleFrameRequest(track, part, pts, 7); });
  }
  // Runs a callable without a result on the pool's thread and waits for it, so it may capture the
  // caller's locals by reference. The 0 is there because ReceiveSyncTask passes a result back.
  template <typename F>
  auto OnPool(F&& fn) {
    return pool->ReceiveSyncTask([&] {
      fn();
      return 0;
    });
  }
  // Looks the track up on the pool's thread, where the table is used. Null means that the table
  // has no such track, as after a reported error has stopped it.
  std::shared_ptr<MediaTrackProcess> TrackOf(int32_t id) {
    std::shared_ptr<MediaTrackProcess> t;
    OnPool([&] { t = pool->FindTrack(id); });
    return t;
  }

  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<ServiceStandIn> service;
  std::shared_ptr<VideoPoolPlugin> pool;
};

// Init alone is not enough: without the prepare message the request is refused with
// kErrNotPrepared and nothing goes out.
TEST_F(VideoPoolPluginTest, RequestBeforePrepareIsRefused) {
  MediaPoolInitParams params;
  params.tracks = {Track(3)};
  ASSERT_EQ(0, pool->Init(params));
  EXPECT_EQ(-4, Request(3, 0, 0));
  EXPECT_EQ(0u, service->FrameCount());
}

TEST_F(VideoPoolPluginTest, SweepGetsEveryFrameOnceInOrder) {
  Start({Track(3)});
  const int frames = 20;
  // One request at a time, each waiting for its own answer, so a count of i + 1 can only mean that
  // request i was answered.
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(0, Request(3, 0, i * kFrameUs));
    ASSERT_TRUE(WaitFor([&] { return service->FrameCount() == static_cast<size_t>(i + 1); })) << i;
  }
  MutexLock lock(&service->mutex);
  // Below any real time, so that a first frame at 0 passes the strict comparison.
  int64_t last = -1;
  for (const auto& f : service->frames) {
    EXPECT_EQ(3, f->source_id);
    ASSERT_TRUE(f->payload && f->payload->data);
    // Strictly greater, so a frame handed out twice fails here just as one out of order does.
    EXPECT_GT(f->payload->data->mPts, last);
    last = f->payload->data->mPts;
  }
}

// Follows the report-once flag through a whole cycle: the first error sets it, a second is
// swallowed, the next request clears it and a third gets through.
TEST_F(VideoPoolPluginTest, UnknownTrackIsReportedOnce) {
  Start({Track(3)});
  // The caller gets kErrNoTrack (-2), but the owner is told kErrBadTrack (-10008001): the two
  // codes differ on purpose in what is checked here and at the end.
  EXPECT_EQ(-2, Request(8, 0, 0));
  OnPool([&] { pool->HandleDecoderError(-5, 3); });  // already reported: nothing more
  ASSERT_TRUE(WaitFor([&] { return !service->Errors().empty(); }));
  // The table was stopped; the next request rebuilds it and is answered.
  EXPECT_EQ(0, Request(3, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return service->FrameCount() == 1; }));
  OnPool([&] { pool->HandleDecoderError(-6, 3); });
  ASSERT_TRUE(WaitFor([&] { return service->Errors().size() == 2; }));
  // The missing -5 is the proof that an error after the first is dropped until a request comes in.
  EXPECT_EQ((std::vector<int32_t>{-10008001, -6}), service->Errors());
}

// A file that gives out before its index says it ends is reported once, with the read error and
// the track's id; a whole file played to its end reports nothing. Both answer every request.
TEST_F(VideoPoolPluginTest, ATrackThatCannotBeReadToItsEndIsReportedWithItsId) {
  struct Case {
    const char* file;
    bool damaged;
  } cases[] = {{"av.mp4", false}, {"past_end.mp4", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case needs its own pool and an empty service, as the frame count is compared with i + 1
    // from the start. The first call takes down what the framework's SetUp built, and the
    // framework's TearDown clears up after the last case.
    TearDown();
    SetUp();
    Start({Track(4, c.file)});
    // 2000000 / 33333 is 60, so the requests run from 0 to 59 * 33333 = 1966647, the last frame of
    // the clip.
    const int frames = static_cast<int>(kLength / kFrameUs);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(0, Request(4, 0, i * kFrameUs));
      ASSERT_TRUE(WaitFor([&] { return service->FrameCount() == static_cast<size_t>(i + 1); })) << i;
    }
    // The read error travels apart from the frames and may arrive after the last answer, hence the
    // wait before the exact comparison.
    if (c.damaged) {
      ASSERT_TRUE(WaitFor([&] { return !service->Errors().empty(); }));
      EXPECT_EQ(std::vector<int32_t>{kDemuxErrorRead}, service->Errors());
      EXPECT_EQ(std::vector<int32_t>{4}, service->ErrorSources());
    } else {
      EXPECT_TRUE(service->Errors().empty());
    }
  }
}

// Queue warnings and a positive code such as 42 are not failures. Had one been treated as such,
// the track table would have been stopped and the lookup below would give null.
TEST_F(VideoPoolPluginTest, DecoderQueueWarningsChangeNothing) {
  Start({Track(3)});
  OnPool([&] {
    pool->HandleDecoderError(kVideoDecoderQueueFull, 3);
    pool->HandleDecoderError(kVideoDecoderQueueDrained, 3);
    pool->HandleDecoderError(42, 3);
  });
  EXPECT_TRUE(TrackOf(3));
  EXPECT_TRUE(service->Errors().empty());
}

// Init accepts a track whose file does not exist; the failure shows only when a step tries to work
// on it.
TEST_F(VideoPoolPluginTest, FailingTrackIsReportedOnceAndPrepareFails) {
  MediaPoolInitParams params;
  params.tracks = {Track(3, "missing.mp4")};
  ASSERT_EQ(0, pool->Init(params));
  pool->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
  // The prepare hook's own step failed: no loop task, nothing reported yet.
  EXPECT_TRUE(service->Errors().empty());
  EXPECT_EQ(0, Request(3, 0, 0));  // the request's step fails: reported and the table stopped
  ASSERT_TRUE(WaitFor([&] { return service->Errors().size() == 1; }));
  // Only the sign is checked, because the code comes from opening the file and not from the pool.
  EXPECT_LT(service->Errors()[0], 0);
  EXPECT_FALSE(TrackOf(3));
}

// A new track list is compared with the running one: an equal definition keeps its track object, a
// different one gets a new object.
TEST_F(VideoPoolPluginTest, TrackListKeepsUnchangedTrackAndReplacesChangedOne) {
  Start({Track(3), Track(4)});
  ASSERT_EQ(0, Request(3, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return service->FrameCount() == 1; }));
  // Compared by address further down. Holding both pointers also keeps the old objects alive, so a
  // new track cannot be given the old one's address and pass for it.
  auto t3 = TrackOf(3), t4 = TrackOf(4);
  ASSERT_TRUE(t3->Inited() && t4->Inited());
  TrackDef changed = Track(4);
  // This single field is the only difference from the running definition, and it is enough to have
  // the track replaced.
  changed.mClamp = true;
  auto msg = std::make_shared<VideoPoolPluginTrackListMsg>();
  msg->tracks = {Track(3), changed};
  pool->PushMessage(msg, true);
  EXPECT_EQ(t3, TrackOf(3));
  EXPECT_NE(t4, TrackOf(4));
  EXPECT_TRUE(TrackOf(4)->Track().mClamp);
  // The kept track still answers from where it was.
  ASSERT_EQ(0, Request(3, 0, kFrameUs));
  EXPECT_TRUE(WaitFor([&] { return service->FrameCount() == 2; }));
}

// A second Init on a running pool returns 0, yet it stops the table and reports kErrBadTrack to
// the owner. The next request builds the tracks again from the list.
TEST_F(VideoPoolPluginTest, SecondInitStopsTheTracksUntilTheNextRequest) {
  Start({Track(3)});
  MediaPoolInitParams again;
  again.tracks = {Track(3)};
  EXPECT_EQ(0, pool->Init(again));
  EXPECT_FALSE(TrackOf(3));
  ASSERT_TRUE(WaitFor([&] { return service->Errors().size() == 1; }));
  EXPECT_EQ(-10008001, service->Errors()[0]);
  EXPECT_EQ(0, Request(3, 0, 0));
  EXPECT_TRUE(TrackOf(3));
  EXPECT_TRUE(WaitFor([&] { return service->FrameCount() == 1; }));
}

// Unlike the video fixture, SetUp takes the pool all the way to prepared and linked, since every
// audio test starts from there.
class AudioPoolPluginTest : public pool_test::ClipTest<AudioPoolPluginTest> {
 protected:
  static constexpr int32_t kAudioPoolId = 14;
  static void SetUpTestSuite() {
    MakeClip("a.m4a", AudioSource(44100, 1.0) + " -c:a aac -ac 2");
  }
  void SetUp() override {
    core = MakeMicroCoreHandler();
    service = std::make_shared<ServiceStandIn>(core.get());
    ASSERT_EQ(0, service->CommonInit());
    pool = std::make_shared<AudioPoolPlugin>(core.get(), kAudioPoolId);
    pool->SetOwnerId(kServiceId);
    ASSERT_EQ(0, pool->CommonInit());
    MediaPoolInitParams params;
    params.tracks = {Track(5)};
    ASSERT_EQ(0, pool->Init(params));
    pool->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
    // The last number is the link's mask: 2 for the audio pool, where the video pool's link has 1.
    ASSERT_EQ(0, core->LinkSourceDest(pool, service, std::make_shared<MediaLinkConf>(kAudioPoolId, kServiceId, 2)));
  }
  void TearDown() override {
    pool->PushMessage(std::make_shared<PluginMsg>(kStopMsgType), true);
    pool->CommonUninit();
    service->CommonUninit();
  }
  // One second of material in a single part, index 0, at speed 1.0.
  static TrackDef Track(int32_t id) {
    TrackDef t;
    t.Init(dir_->File("a.m4a"), id, 0, 1000000, 0, 1000000, 0);
    t.AddPart(TrackPartDef(id, -1, 0, 1000000, 0, 1000000, 1.0f));
    return t;
  }
  int32_t Request(int32_t track, int32_t part, int64_t pts) {
    return pool->ReceiveSyncTask([&] { return pool->HandleFrameRequest(track, part, pts, false); });
  }
  // Feeds all the codes to the pool within one task on its thread, so no loop step or request can
  // come between them.
  void Errors(std::initializer_list<int32_t> ids) {
    pool->ReceiveSyncTask([&] {
      for (int32_t id : ids) pool->HandleDecoderError(id);
      return 0;
    });
  }

  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<ServiceStandIn> service;
  std::shared_ptr<AudioPoolPlugin> pool;
};

TEST_F(AudioPoolPluginTest, FramesInOrderAndSilenceWhereNoneWillCome) {
  // Each request starts where the last frame ended. An AAC frame of 1024 samples at 44100 Hz lasts
  // about 23220 microseconds, so ten of them stay well inside the one-second clip.
  int64_t pts = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(0, Request(5, 0, pts));
    ASSERT_TRUE(WaitFor([&] { return service->AudioCount() == static_cast<size_t>(i + 1); })) << i;
    // Taken only after the wait, because AudioCount and the delivery of the frame both need the
    // mutex. It is let go at the end of each round.
    MutexLock lock(&service->mutex);
    const auto& a = service->audio_frames.back();
    EXPECT_EQ(5, a->vid);
    EXPECT_EQ(pts, a->point);
    ASSERT_TRUE(a->frame);
    pts = a->frame->mPts + a->frame->GetDuration();
  }
  // Past the track's material: a silent frame, not a missing answer.
  ASSERT_EQ(0, Request(5, 3, 5000000));
  ASSERT_TRUE(WaitFor([&] { return service->AudioCount() == 11; }));
  MutexLock lock(&service->mutex);
  ASSERT_TRUE(service->audio_frames.back()->frame);
  // The silent frame has the size of a normal AAC frame, 1024 samples.
  EXPECT_EQ(1024u, service->audio_frames.back()->frame->GetSampleCount());
}

// The audio pool differs from the video pool here: the caller gets kErrNoTrack, but the owner
// hears nothing.
TEST_F(AudioPoolPluginTest, UnknownTrackIsRefusedWithoutReport) {
  EXPECT_EQ(-2, Request(9, 0, 0));
  EXPECT_EQ(0u, service->AudioCount());
  // An empty task on the pool's thread, which waits until the work queued before it is done.
  Errors({});
  EXPECT_TRUE(service->Errors().empty());
}

// Queue warnings and the positive 7 are ignored and do not set the report-once flag, or the -3
// that follows would be lost.
TEST_F(AudioPoolPluginTest, DecoderFailuresReachTheOwnerOncePerRequest) {
  Errors({kAudioDecoderQueueFull, kAudioDecoderQueueDrained, 7});
  EXPECT_TRUE(service->Errors().empty());
  // Two failures with no request between them: -3 is reported and -4 is dropped.
  Errors({-3, -4});
  ASSERT_TRUE(WaitFor([&] { return service->Errors().size() == 1; }));
  ASSERT_EQ(0, Request(5, 0, 0));  // rebuilds the table and clears the flag
  ASSERT_TRUE(WaitFor([&] { return service->AudioCount() == 1; }));
  Errors({-5});
  ASSERT_TRUE(WaitFor([&] { return service->Errors().size() == 2; }));
  EXPECT_EQ((std::vector<int32_t>{-3, -5}), service->Errors());
}

// The media source service's set-up: both pools on its core, each linked to it with its mask.
// The audio pool over audio_file's and the video pool over video_file's one-second track (sources
// 1 and 2), owned by the service, initialised and prepared.
void StartPools(AudioPoolPlugin* audio, VideoPoolPlugin* video, const std::string& audio_file,
                const std::string& video_file) {
  // Part and track share the same one-second range at speed 1.0, so a time in a request is also a
  // time in the file.
  auto track = [](const std::string& file, int32_t id) {
    TrackDef t;
    t.Init(file, id, 0, 1000000, 0, 1000000, 0);
    t.AddPart(TrackPartDef(id, -1, 0, 1000000, 0, 1000000, 1.0f));
    return t;
  };
  MediaPoolInitParams a, v;
  a.tracks = {track(audio_file, 1)};
  v.tracks = {track(video_file, 2)};
  // The casts give the list a single element type. An ASSERT in here leaves only this function,
  // which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
  for (TarzoPlugin* p : {static_cast<TarzoPlugin*>(audio), static_cast<TarzoPlugin*>(video)}) {
    p->SetOwnerId(kServiceId);
    ASSERT_EQ(0, p->CommonInit());
  }
  ASSERT_EQ(0, audio->Init(a));
  ASSERT_EQ(0, video->Init(v));
  audio->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
  video->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
}

// Runs one request through each pool and then checks that nothing keeps the pools alive after they
// are stopped.
TEST(MediaPoolsTest, ServiceSetsUpBothPoolsAndTheyGoAwayAfterUninit) {
  MediaDir dir;
  ASSERT_FALSE(dir.Make("av.mp4", VideoSource(160, 120, 30, 1.0) + " -c:v libx264 -g 30 -bf 0 -pix_fmt yuv420p").empty());
  ASSERT_FALSE(dir.Make("a.m4a", AudioSource(44100, 1.0) + " -c:a aac -ac 2").empty());
  auto core = MakeMicroCoreHandler();
  auto service = std::make_shared<ServiceStandIn>(core.get());
  ASSERT_EQ(0, service->CommonInit());
  auto audio = std::make_shared<AudioPoolPlugin>(core.get(), 14);
  auto video = std::make_shared<VideoPoolPlugin>(core.get(), 15);
  // Weak pointers tell whether the pools are destroyed without holding them.
  std::weak_ptr<AudioPoolPlugin> weak_audio = audio;
  std::weak_ptr<VideoPoolPlugin> weak_video = video;
  ASSERT_NO_FATAL_FAILURE(StartPools(audio.get(), video.get(), dir.File("a.m4a"), dir.File("av.mp4")));
  ASSERT_EQ(0, core->LinkSourceDest(audio, service, std::make_shared<MediaLinkConf>(14, kServiceId, 2)));
  ASSERT_EQ(0, core->LinkSourceDest(video, service, std::make_shared<MediaLinkConf>(15, kServiceId, 1)));

  // These requests go through the core as messages and name no requester, so each answer takes the
  // pool's only link.
  auto ask_audio = std::make_shared<AudioPoolPluginGetAudioFrameMsg>();
  ask_audio->source_id = 1;
  ask_audio->part_index = 0;
  auto ask_video = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
  ask_video->source_id = 2;
  core->SendMsg(14, ask_audio);
  core->SendMsg(15, ask_video);
  EXPECT_TRUE(WaitFor([&] { return service->AudioCount() == 1 && service->FrameCount() == 1; }));

  for (TarzoPlugin* p : {static_cast<TarzoPlugin*>(audio.get()), static_cast<TarzoPlugin*>(video.get())}) {
    p->PushMessage(std::make_shared<PluginMsg>(kStopMsgType), true);
    // Needed for the expiry check below: uninit drops the pool's private core, whose reference
    // would otherwise keep the pool alive.
    p->CommonUninit();
  }
  audio.reset();
  video.reset();
  // The check waits until the test's own pointers and the core's links are both gone; a pool that
  // still exists then is held by something else.
  for (const auto& link : core->GetLinks()) core->UnlinkPluginByLinkInfo(link);
  EXPECT_TRUE(weak_audio.expired());
  EXPECT_TRUE(weak_video.expired());
  service->CommonUninit();
  EXPECT_TRUE(service->Errors().empty());
}

// Two plugins ask the same pools (the media source service and the audio process plugin, say):
// each answer goes back over the link to the plugin that asked, not over the last one added.
TEST(MediaPoolsTest, EachRequesterIsAnsweredOverItsOwnLink) {
  constexpr int32_t kOtherId = 21;
  MediaDir dir;
  ASSERT_FALSE(dir.Make("v.mp4", VideoSource(160, 120, 30, 1.0) + " -c:v libx264 -g 30 -bf 0 -pix_fmt yuv420p").empty());
  ASSERT_FALSE(dir.Make("a.m4a", AudioSource(44100, 1.0) + " -c:a aac -ac 2").empty());
  auto core = MakeMicroCoreHandler();
  auto service = std::make_shared<ServiceStandIn>(core.get());
  auto other = std::make_shared<ServiceStandIn>(core.get(), kOtherId);
  ASSERT_EQ(0, service->CommonInit());
  ASSERT_EQ(0, other->CommonInit());
  auto audio = std::make_shared<AudioPoolPlugin>(core.get(), 14);
  auto video = std::make_shared<VideoPoolPlugin>(core.get(), 15);
  ASSERT_NO_FATAL_FAILURE(StartPools(audio.get(), video.get(), dir.File("a.m4a"), dir.File("v.mp4")));
  // The service's links come first; the other requester's are the last added.
  ASSERT_EQ(0, core->LinkSourceDest(audio, service, std::make_shared<MediaLinkConf>(14, kServiceId, 2)));
  ASSERT_EQ(0, core->LinkSourceDest(video, service, std::make_shared<MediaLinkConf>(15, kServiceId, 1)));
  ASSERT_EQ(0, core->LinkSourceDest(audio, other, std::make_shared<MediaLinkConf>(14, kOtherId, 2)));
  ASSERT_EQ(0, core->LinkSourceDest(video, other, std::make_shared<MediaLinkConf>(15, kOtherId, 1)));

  // The requester id picks the link for the answer. The returned code tells only that the message
  // was sent.
  auto ask_audio = [&](int32_t requester, int64_t pts) {
    auto m = std::make_shared<AudioPoolPluginGetAudioFrameMsg>();
    m->requester_id = requester;
    m->source_id = 1;
    m->part_index = 0;
    m->part_pts = pts;
    return core->SendMsg(14, m);
  };
  auto ask_video = [&](int32_t requester, int64_t pts) {
    auto m = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
    m->requester_id = requester;
    m->source_id = 2;
    m->part_pts = pts;
    return core->SendMsg(15, m);
  };
  constexpr int64_t kLate = 500000;
  // 71666, between 66667 and 100000. The extra 5000 makes up for kFrameUs being rounded down,
  // which would put the bare product just before the frame.
  constexpr int64_t kMid = 2 * kFrameUs + 5000;  // inside frame 2
  ASSERT_EQ(0, ask_video(kServiceId, 0));
  // 38333 lies inside frame 1, so the two first answers show different pictures and a mix-up of
  // the links would be seen.
  ASSERT_EQ(0, ask_video(kOtherId, kFrameUs + 5000));
  ASSERT_EQ(0, ask_audio(kServiceId, 0));
  ASSERT_EQ(0, ask_audio(kOtherId, kLate));
  ASSERT_TRUE(WaitFor([&] { return service->FrameCount() == 1 && other->FrameCount() == 1; }, 30000));
  ASSERT_TRUE(WaitFor([&] { return service->AudioCount() == 1 && other->AudioCount() == 1; }, 30000));
  // Both ask for the same time: one answer each. (Times only go forward: a forward part's cache
  // need not keep what lies behind the play position.)
  ASSERT_EQ(0, ask_video(kServiceId, kMid));
  ASSERT_EQ(0, ask_video(kOtherId, kMid));
  ASSERT_TRUE(WaitFor([&] { return service->FrameCount() == 2 && other->FrameCount() == 2; }, 30000));
  // A request that names nobody goes over the last link added.
  ASSERT_EQ(0, ask_video(-1, 3 * kFrameUs + 5000));
  ASSERT_TRUE(WaitFor([&] { return other->FrameCount() == 3; }, 30000));

  for (TarzoPlugin* p : {static_cast<TarzoPlugin*>(audio.get()), static_cast<TarzoPlugin*>(video.get())}) {
    p->PushMessage(std::make_shared<PluginMsg>(kStopMsgType), true);
    p->CommonUninit();
  }
  for (const auto& link : core->GetLinks()) core->UnlinkPluginByLinkInfo(link);
  {
    // The lists are read directly here, so the lock has its own block and is free again before
    // FrameCount is called below.
    MutexLock lock(&service->mutex);
    ASSERT_EQ(2u, service->frames.size());
    ASSERT_EQ(1u, service->audio_frames.size());
    for (const auto& f : service->frames) ASSERT_TRUE(f->payload && f->payload->data);
    EXPECT_LT(service->frames[0]->payload->data->mPts, kFrameUs);
    // The tolerance of 10 covers the rounding of times to microseconds: frame 2 starts at 66667,
    // while 2 * kFrameUs is 66666.
    EXPECT_NEAR(2 * kFrameUs, service->frames[1]->payload->data->mPts, 10);
    EXPECT_EQ(0, service->audio_frames[0]->point);
  }
  {
    MutexLock lock(&other->mutex);
    ASSERT_EQ(3u, other->frames.size());
    ASSERT_EQ(1u, other->audio_frames.size());
    for (const auto& f : other->frames) ASSERT_TRUE(f->payload && f->payload->data);
    EXPECT_NEAR(kFrameUs, other->frames[0]->payload->data->mPts, 10);
    // Each frame is handed out once, so the second asker of a time gets the frame after.
    EXPECT_GT(other->frames[1]->payload->data->mPts, other->frames[0]->payload->data->mPts);
    EXPECT_GT(other->frames[2]->payload->data->mPts, other->frames[1]->payload->data->mPts);
    // The audio answer carries the time that was asked for, which ties it to this plugin's request
    // and not to the service's request for 0.
    EXPECT_EQ(kLate, other->audio_frames[0]->point);
  }
  // Still two: the request without a requester was not sent to the service as well.
  EXPECT_EQ(2u, service->FrameCount());
  other->CommonUninit();
  service->CommonUninit();
  EXPECT_TRUE(service->Errors().empty());
}

}  // namespace
