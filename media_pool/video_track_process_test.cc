#include "base/thread/mutex.h"
#include "media_pool/video_track_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "base/crypto/md5.h"
#include "framework/core/id_allocator.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "media_pool/video_decoder_plugin.h"
#include "record/source/media_source_msg.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;
using plugin_test::WaitFor;

namespace {

constexpr int64_t kFrameUs = 33333;

using pool_test::PictureMd5;

// Stands in for the video pool: owner of the track processes and receiver of their answers.
class PoolStandIn : public pool_test::StandInPlugin, public TrackFrameReceiver {
 public:
  PoolStandIn(MicroCoreHandler* core) : StandInPlugin(core, 15, "video_pool_plugin", "video_pool_p") {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex);
    if (msg->type() == kVideoDecoderFlushRspType) ++flush_replies;
    if (msg->type() == kVideoDecoderErrorRspType) decoder_errors.push_back(static_cast<VideoDecoderErrorRsp&>(*msg).msgId);
    if (msg->type() == kVideoPoolErrorMsgType) pool_errors.push_back(static_cast<VideoPoolPluginErrorMsg&>(*msg).code);
    return 0;
  }
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess*,
                      const FrameRequest& request) override {
    MutexLock lock(&mutex);
    // Keeps the frame alive until answers is cleared. A null frame is stored too, so an empty
    // answer can be told from none.
    answers.push_back({request, frame});
  }
  size_t AnswerCount() {
    MutexLock lock(&mutex);
    return answers.size();
  }
  // Reads and clears under one lock, so a reply that arrives in between is not lost.
  int TakeFlushReplies() {
    MutexLock lock(&mutex);
    int n = flush_replies;
    flush_replies = 0;
    return n;
  }
  std::vector<std::pair<FrameRequest, std::shared_ptr<DecodedFrameMsg>>> answers;
  int flush_replies = 0;
  std::vector<int32_t> decoder_errors;
  std::vector<int32_t> pool_errors;
};

class VideoTrackProcessTest : public pool_test::ClipTest<VideoTrackProcessTest> {
 protected:
  static void SetUpTestSuite() {
    // Two seconds at 30 fps give 60 frames with key frames at 0 and 30 only, as scene cut
    // detection is off. The B-frames make decoding order differ from display order, which the
    // tests rely on to catch misordered pictures.
    MakeClip("bf.mp4", VideoSource(160, 120, 30, 2.0) + " -c:v libx264 -g 30 -keyint_min 30 -sc_threshold 0 -bf 2 -pix_fmt yuv420p");
    md5s_ = new std::vector<std::string>(FrameMd5s(dir_->File("bf.mp4"), "yuv420p"));
  }
  static void TearDownTestSuite() {
    ClipTest::TearDownTestSuite();
    delete md5s_;
  }
  void SetUp() override {
    core = MakeMicroCoreHandler();
    pool = std::make_shared<PoolStandIn>(core.get());
    ASSERT_EQ(0, pool->CommonInit());
  }
  void TearDown() override { pool->CommonUninit(); }
  TrackDef Track(int32_t mode) {
    TrackDef t;
    const int64_t length = 2000000;
    t.Init(dir_->File("bf.mp4"), 3, 0, length, 0, length, 0);
    t.AddPart(TrackPartDef(3, mode, 0, length, 0, length, 1.0f));
    return t;
  }
  // InitTrack is left to the test. Owner and receiver are set first because InitTrack may already
  // report an error to the owner. Null when no id is free.
  std::shared_ptr<VideoTrackProcess> Make(const TrackDef& t) {
    auto track = VideoTrackProcess::Create(t, 157286400, core.get(), -1);
    if (!track) return nullptr;
    track->SetOwnerId(15);
    track->CommonInit();
    track->SetFrameReceiver(pool.get());
    return track;
  }
  // What the pool's loop does for one request: ask, then step (finishing the drain on its
  // reply) until the answer is in.
  const std::shared_ptr<DecodedFrameMsg>* Ask(VideoTrackProcess* track, const FrameRequest& r) {
    // Serves as the old count and as the index of the coming answer. It is taken before
    // RequestFrame, which may answer at once.
    const size_t before = pool->AnswerCount();
    track->RequestFrame(r);
    const bool answered = WaitFor([&] {
      if (pool->TakeFlushReplies() > 0) track->FinishDecoding();
      // Checked before stepping, so a request answered directly from the cache causes no further
      // decoding.
      if (pool->AnswerCount() > before) return true;
      track->DecodeStep();
      return pool->AnswerCount() > before;
    });
    // Null means no answer in time; an answer without a picture is a valid pointer to a null
    // frame.
    if (!answered) return nullptr;
    MutexLock lock(&pool->mutex);
    // Points into the vector, so it holds only until the next answer is added or the list is
    // cleared.
    return &pool->answers[before].second;
  }
  // Gives the display position of a picture, or -1 for no message, a frame that is not video, or a
  // picture matching none of the clip's. Equal pictures would give the first position.
  static int IndexOf(const std::shared_ptr<DecodedFrameMsg>& m) {
    if (!m) return -1;
    auto v = CastTo<VideoFrame>(m->mFrame);
    if (!v) return -1;
    const std::string md5 = PictureMd5(*v);
    for (size_t i = 0; i < md5s_->size(); ++i) {
      if ((*md5s_)[i] == md5) return static_cast<int>(i);
    }
    return -1;
  }

  static std::vector<std::string>* md5s_;
  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<PoolStandIn> pool;
};
std::vector<std::string>* VideoTrackProcessTest::md5s_ = nullptr;

TEST_F(VideoTrackProcessTest, ForwardAndReversedThroughTheDecoderPlugin) {
  for (int32_t mode : {TrackPartDef::kModeOffset, TrackPartDef::kModeReversed}) {
    SCOPED_TRACE(mode);
    auto track = Make(Track(mode));
    ASSERT_TRUE(track);
    EXPECT_GE(track->id(), kVideoTrackProcessIdBase);
    ASSERT_EQ(0, track->InitTrack());
    ASSERT_TRUE(track->Holder()->plugin());
    // Track id 3 plus the base 15000, so 15003.
    EXPECT_EQ(3 + kVideoDecoderPluginIdBase, track->Holder()->plugin()->id());
    const int frames = static_cast<int>(md5s_->size());
    const bool forward = mode != TrackPartDef::kModeReversed;
    for (int k = 0; k < frames; ++k) {
      // Reversed playback asks for 59 first and 0 last.
      const int i = forward ? k : frames - 1 - k;
      FrameRequest r;
      r.part = 0;
      r.forward = forward;
      // The middle of the frame: the last one, 59, is asked for at 1,983,313, still inside the
      // 2,000,000 long part.
      r.pts = i * kFrameUs + kFrameUs / 2;
      auto* answer = Ask(track.get(), r);
      ASSERT_TRUE(answer) << i;
      // An exact match of the index catches dropped, repeated and swapped pictures alike.
      EXPECT_EQ(i, IndexOf(*answer)) << "request " << i;
    }
    track->Release();
    track->CommonUninit();
    // A drain reply still on its way belongs to this track, not to the next one.
    pool->Flush();
    pool->TakeFlushReplies();
    MutexLock lock(&pool->mutex);
    // A full queue is a flow notice that the pool ignores too, so it may show up in a good run.
    EXPECT_TRUE(pool->decoder_errors.empty() ||
                pool->decoder_errors.front() == kVideoDecoderQueueFull);
    // Lets go of the recorded frames before the second mode starts.
    pool->answers.clear();
  }
}

TEST_F(VideoTrackProcessTest, IdsComeBackAndAnExhaustedAllocatorRefuses) {
  std::vector<std::shared_ptr<VideoTrackProcess>> live;
  auto first = VideoTrackProcess::Create(Track(-1), 1, core.get(), -1);
  ASSERT_TRUE(first);
  const int32_t first_id = first->id();
  // The destructor returns the id, which the next Create should then get.
  first.reset();
  auto again = VideoTrackProcess::Create(Track(-1), 1, core.get(), -1);
  EXPECT_EQ(first_id, again->id());  // the released id is handed out first
  again.reset();
  std::vector<int32_t> taken;
  // Takes every id that is left; a negative value marks the end.
  for (int32_t id; (id = VideoTrackProcessIdAllocator().Acquire()) >= 0;) taken.push_back(id);
  LogCapture log;
  EXPECT_EQ(nullptr, VideoTrackProcess::Create(Track(-1), 1, core.get(), -1));
  EXPECT_GT(log.Count("video track process id exhausted"), 0);
  // The allocator is shared beyond this test, so the ids must go back or later tests could not
  // create a track.
  for (int32_t id : taken) VideoTrackProcessIdAllocator().Release(id);
  EXPECT_TRUE(VideoTrackProcess::Create(Track(-1), 1, core.get(), -1));
}

// A sound file opens without error but has no video codec. InitTrack therefore succeeds, no
// decoder is made, and the request must still get its one answer, with a null frame.
TEST_F(VideoTrackProcessTest, UnknownCodecIsReportedAndAnsweredEmpty) {
  ASSERT_FALSE(dir_->Make("audio_only.wav", AudioSource(8000, 0.5)).empty());
  TrackDef t;
  t.Init(dir_->File("audio_only.wav"), 4, 0, 500000, 0, 500000, 0);
  t.AddPart(TrackPartDef(4, -1, 0, 500000, 0, 500000, 1.0f));
  auto track = Make(t);
  ASSERT_EQ(0, track->InitTrack());
  EXPECT_FALSE(track->NeedDecoder());
  FrameRequest r;
  r.part = 0;
  r.pts = 1000;
  // The request has to be pending before DecodeStep, which is then expected to answer it although
  // it returns the no-decoder code.
  track->RequestFrame(r);
  EXPECT_EQ(kDecodeStepNoDecoder, track->DecodeStep());
  pool->Flush();
  MutexLock lock(&pool->mutex);
  ASSERT_EQ(1u, pool->answers.size());
  EXPECT_FALSE(pool->answers[0].second);
  EXPECT_EQ((std::vector<int32_t>{kVideoTrackNoDecoder}), pool->pool_errors);
  track->CommonUninit();
}

}  // namespace
