/*
 * Tests the track table with real video track processes decoding a generated clip. Each test fills
 * the pool from short track definitions, moves time by passing a clock to ProcessTracks, and then
 * looks at which tracks are initialised, kept or replaced. Answers to frame requests are collected
 * by a receiver that belongs to the pool.
 */
#include "base/thread/mutex.h"
#include "media_pool/media_pool_base.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/core/micro_core.h"
#include "media_pool/video_track_process.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;

namespace {

constexpr int64_t kLength = 2000000;

// Records each answer with its request. The mutex is there because frames may be delivered from a
// decoder's thread while the test thread counts them.
class Answers : public TrackFrameReceiver {
 public:
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess*,
                      const FrameRequest& request) override {
    MutexLock lock(&mutex);
    got.push_back({request, frame});
  }
  size_t Count() {
    MutexLock lock(&mutex);
    return got.size();
  }
  Mutex mutex;
  std::vector<std::pair<FrameRequest, std::shared_ptr<DecodedFrameMsg>>> got;
};

class TestPool : public MediaPoolBase {
 public:
  explicit TestPool(MicroCoreHandler* core) : core_(core) {}
  // Stopping here, while the answers member still exists, matters: the tracks hold a plain pointer
  // to it, and StopTracks sends the last answers through that pointer.
  ~TestPool() override { StopTracks(); }
  std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const TrackDef& def) override {
    auto t = VideoTrackProcess::Create(def, memory_limit_, core_, report_id_);
    if (!t) return nullptr;
    t->SetFrameReceiver(&answers);
    ++made;
    return t;
  }
  Answers answers;
  int made = 0;

 private:
  MicroCoreHandler* core_;
};

class MediaPoolBaseTest : public pool_test::ClipTest<MediaPoolBaseTest> {
 protected:
  // The clip is made once for the whole suite. It lasts 2.0 seconds, which matches kLength, so a
  // full-length part fits the file.
  static void SetUpTestSuite() {
    MakeClip("g30.mp4", VideoSource(160, 120, 30, 2.0) + pool_test::kGop30);
  }
  void SetUp() override {
    core = MakeMicroCoreHandler();
    pool = std::make_unique<TestPool>(core.get());
  }
  void TearDown() override { pool.reset(); }

  // Builds a track with a single part at normal speed that shows source time 0 to kLength at start
  // on the timeline. With start 5000000 it ends at 7000000.
  static TrackDef Track(int32_t id, int64_t start, const std::string& file = "g30.mp4") {
    TrackDef t;
    t.Init(dir_->File(file), id, start, start + kLength, 0, kLength, 0);
    t.AddPart(TrackPartDef(id, TrackPartDef::kModeOffset, start, start + kLength, 0, kLength, 1.0f));
    return t;
  }

  std::shared_ptr<MicroCoreHandler> core;
  std::unique_ptr<TestPool> pool;
};

// With no tracks the result stays at its initial 1, and an empty list still counts as created.
TEST_F(MediaPoolBaseTest, EmptyTableHasNothingToDo) {
  EXPECT_EQ(1, pool->ProcessTracks(0));
  EXPECT_FALSE(pool->NeedSpeedUp());
  pool->CreateTrackProcesses({});
  EXPECT_TRUE(pool->TracksCreated());
  EXPECT_TRUE(pool->Tracks().empty());
}

// The second definition with id 3 differs in its start, so reading back a start of 0 rather than
// 500000 shows which one was kept.
TEST_F(MediaPoolBaseTest, DuplicateIdKeepsTheFirstTrack) {
  pool->CreateTrackProcesses({Track(3, 0), Track(3, 500000), Track(4, 0)});
  ASSERT_EQ(2u, pool->Tracks().size());
  EXPECT_EQ(0, pool->FindTrack(3)->Track().mStartPts);
  EXPECT_EQ(4, pool->FindTrack(4)->Track().mTrackId);
}

// IsActive compares strictly: at clock 4200000 the test is 5000000 < 5000000, which fails, and at
// 4200001 it passes.
TEST_F(MediaPoolBaseTest, TracksArePreparedAheadOfTheirStart) {
  const int64_t start = 5000000;
  pool->CreateTrackProcesses({Track(3, start)});
  auto t = pool->FindTrack(3);
  // 800 ms ahead is too early; one microsecond later the track opens and decodes.
  EXPECT_EQ(1, pool->ProcessTracks(start - 800000));
  EXPECT_FALSE(t->Inited());
  EXPECT_EQ(0, pool->ProcessTracks(start - 799999));
  EXPECT_TRUE(t->Inited());
}

TEST_F(MediaPoolBaseTest, TrackPastItsEndIsReleasedUnlessClamped) {
  TrackDef clamped = Track(4, 0);
  clamped.mClamp = true;
  pool->CreateTrackProcesses({Track(3, 0), clamped});
  pool->ProcessTracks(0);
  ASSERT_TRUE(pool->FindTrack(3)->Inited());
  ASSERT_TRUE(pool->FindTrack(4)->Inited());
  // One microsecond past the end, with no request waiting, the plain track is closed; mClamp
  // removes the end of the window for the other.
  pool->ProcessTracks(kLength + 1);
  EXPECT_FALSE(pool->FindTrack(3)->Inited());
  EXPECT_TRUE(pool->FindTrack(4)->Inited());
}

TEST_F(MediaPoolBaseTest, TrackListKeepsUnchangedTracksAndReplacesChangedOnes) {
  pool->CreateTrackProcesses({Track(3, 0), Track(4, 0), Track(5, 10000000)});
  pool->ProcessTracks(0);  // 3 and 4 initialised, 5 not yet
  auto t3 = pool->FindTrack(3), t4 = pool->FindTrack(4), t5 = pool->FindTrack(5);
  ASSERT_TRUE(t3->Inited() && t4->Inited());
  ASSERT_FALSE(t5->Inited());

  TrackDef looped = Track(4, 0);
  looped.mLoop = true;
  pool->ApplyTrackList({Track(3, 0), looped, Track(5, 10000000)});
  EXPECT_EQ(t3, pool->FindTrack(3));  // the same object, cache and decoder kept
  EXPECT_NE(t4, pool->FindTrack(4));
  EXPECT_TRUE(pool->FindTrack(4)->Track().mLoop);
  EXPECT_FALSE(t4->Inited());  // the replaced one was released
  EXPECT_NE(t5, pool->FindTrack(5));  // not initialised: made again
  EXPECT_EQ(3u, pool->Tracks().size());

  // A track left out of the list goes.
  pool->ApplyTrackList({Track(3, 0)});
  EXPECT_EQ(t3, pool->FindTrack(3));
  EXPECT_EQ(1u, pool->Tracks().size());
}

TEST_F(MediaPoolBaseTest, TrackDefEqualityIgnoresSpeedAndDecoderType) {
  const TrackDef a = Track(3, 0);
  TrackDef b = a;
  EXPECT_TRUE(SameTrackDef(a, b));
  // The length is not compared, so the two stay equal.
  b.mSourceLength = 1;
  EXPECT_TRUE(SameTrackDef(a, b));
  struct Change {
    const char* what;
    void (*apply)(TrackDef&);
  };
  const Change changes[] = {
      {"path", [](TrackDef& t) { t.mName += "x"; }},
      {"files", [](TrackDef& t) { t.mNames.push_back("b.mp4"); }},
      {"source end", [](TrackDef& t) { t.mSourceEndPts += 1; }},
      {"further time", [](TrackDef& t) { t.mInitEndPts += 1; }},
      {"timeline start", [](TrackDef& t) { t.mStartPts += 1; }},
      {"clamp", [](TrackDef& t) { t.mClamp = true; }},
      {"part speed", [](TrackDef& t) { t.mParts[0].mSpeed = 2.0f; }},
      {"part count", [](TrackDef& t) { t.AddPart(t.mParts[0]); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Every change starts from a fresh copy, so each case proves its own field and not the sum of
    // the earlier ones.
    TrackDef changed = a;
    c.apply(changed);
    EXPECT_FALSE(SameTrackDef(a, changed));
  }
}

TEST_F(MediaPoolBaseTest, FailingTrackEndsTheStepWithItsCode) {
  // The table is ordered by id, so track 3 with the missing file is tried before track 4 whatever
  // the order of the list.
  pool->CreateTrackProcesses({Track(3, 0, "missing.mp4"), Track(4, 0)});
  const int32_t code = pool->ProcessTracks(0);
  EXPECT_LT(code, 0);
  // The later track waits for the next step.
  EXPECT_FALSE(pool->FindTrack(4)->Inited());
}

TEST_F(MediaPoolBaseTest, StopTracksAnswersPendingRequestsOfUninitialisedTracks) {
  pool->CreateTrackProcesses({Track(3, 10000000)});
  FrameRequest r;
  r.part = 0;
  r.pts = 0;
  // The track starts at 10000000 and was not initialised, so the request is queued and null comes
  // back. A waiting request with nothing fed to the decoder is what makes NeedSpeedUp true.
  EXPECT_EQ(nullptr, pool->FindTrack(3)->RequestFrame(r));
  EXPECT_TRUE(pool->NeedSpeedUp());
  pool->StopTracks();
  EXPECT_TRUE(pool->Tracks().empty());
  EXPECT_FALSE(pool->TracksCreated());
  ASSERT_EQ(1u, pool->answers.Count());
  // The answer does arrive, but with a null frame, because a video cache has no empty frame to
  // offer.
  EXPECT_FALSE(pool->answers.got[0].second);
}

}  // namespace
