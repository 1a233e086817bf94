/*
 * Runs a track process over short generated clips and checks the answered pictures against
 * ffmpeg's MD5 lists. The test's holder decodes inside SendPacket, so a frame reaches the track,
 * and through it the Recorder, on the test's own thread without waiting for a decoder thread. Ask
 * drives that path for one request by calling DecodeStep until an answer is recorded, and IndexOf
 * turns the answered picture back into its frame number. The tests set the receiver and call
 * InitTrack before they make requests.
 */
#include "media_pool/media_track_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/crypto/md5.h"
#include "decoder/media_packet.h"
#include "decoder/video/video_decoder.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t kFrameUs = 33333;

using pool_test::PictureMd5;

// Decodes on the caller's thread through the FFmpeg decoder and hands each frame back at once.
class SyncVideoHolder : public DecoderHolder, public VideoDecoderListener {
 public:
  explicit SyncVideoHolder(MediaTrackProcess* owner) : owner_(owner) {}
  ~SyncVideoHolder() override { DestroyDecoder(); }
  int32_t MediaType() const override { return 1; }
  int32_t CreateDecoder(const StreamInfo& info, int32_t) override {
    VideoDecoderConfig c;
    c.mWidth = info.video.width;
    c.mHeight = info.video.height;
    c.mCodec = info.video.codecId;
    c.mCodecType = 2;
    c.mThreads = 1;
    decoder_ = createVideoDecoder(c, this);
    ++creates;
    return decoder_ ? 0 : -1;
  }
  // Nulling the pointer makes a repeat call do nothing, which matters because the destructor calls
  // this again.
  void DestroyDecoder() override {
    if (decoder_) decoder_->Release();
    decoder_ = nullptr;
  }
  void SendPacket(const std::shared_ptr<MediaPacket>& p) override {
    ++packets;
    if (decoder_) decoder_->Decode(static_cast<VideoPacket*>(p.get()));
  }
  // SendPacket decodes each packet before it returns, so none pile up and the decoder never holds
  // the track back here.
  bool IsDecoderBusy() override { return false; }
  int32_t DrainDecoder() override {
    if (decoder_) decoder_->FlushCache(false);
    return 1;  // drained already: finish now
  }
  void ClearDecoder() override {
    if (decoder_) decoder_->Flush();
  }
  void SetDecoderLimits(int32_t, int32_t) override {}
  void OnDecodedFrame(VideoFrame* frame) override {
    // Runs nested inside the Decode or FlushCache call that produced the picture, so the track is
    // entered again before that call returns.
    owner_->OnDecodedFrame(std::make_shared<DecodedFrameMsg>(MakeSharedFrame<MediaFrame>(frame, true)));
  }
  void OnDecodedMsgHandle(int) override {}

  int creates = 0;
  int packets = 0;

 private:
  // The track keeps this holder through shared pointers; a shared pointer back would form a cycle
  // and neither would be freed.
  MediaTrackProcess* owner_;
  VideoDecoder* decoder_ = nullptr;
};

class TestVideoTrack : public MediaTrackProcess {
 public:
  explicit TestVideoTrack(const TrackDef& t, int32_t memory_limit = 157286400)
      : MediaTrackProcess(t, memory_limit, nullptr, 1, "TestVideoTrack", "tvt") {
    media_type_ = 1;
    // The same holder is kept twice: holder_ for the track process, holder with its concrete type
    // so that tests can read the counters.
    holder = std::make_shared<SyncVideoHolder>(this);
    holder_ = holder;
  }
  // Released while the object is still a TestVideoTrack; once the base destructor runs,
  // ReportError is pure virtual again.
  ~TestVideoTrack() override { Release(); }
  void ReportError(int32_t code) override { errors.push_back(code); }

  std::shared_ptr<SyncVideoHolder> holder;
  std::vector<int32_t> errors;
};

// A null frame means the request was answered empty.
struct Answer {
  FrameRequest request;
  std::shared_ptr<DecodedFrameMsg> frame;
};

class Recorder : public TrackFrameReceiver {
 public:
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess*,
                      const FrameRequest& request) override {
    answers.push_back({request, frame});
  }
  std::vector<Answer> answers;
};

class MediaTrackProcessTest : public pool_test::ClipTest<MediaTrackProcessTest> {
 protected:
  static void SetUpTestSuite() {
    MakeClip("g30.mp4", VideoSource(160, 120, 30, 3.0) + pool_test::kGop30);
    // Fixed 30-frame GOPs like g30.mp4, but with up to two B-frames in a row, so packets arrive in
    // an order other than display order.
    MakeClip("bf.mp4", VideoSource(160, 120, 30, 2.0) + " -c:v libx264 -g 30 -keyint_min 30 -sc_threshold 0 -bf 2 -pix_fmt yuv420p");
    md5s_ = new std::map<std::string, std::vector<std::string>>();
    (*md5s_)["g30.mp4"] = FrameMd5s(dir_->File("g30.mp4"), "yuv420p");
    (*md5s_)["bf.mp4"] = FrameMd5s(dir_->File("bf.mp4"), "yuv420p");
  }
  static void TearDownTestSuite() {
    delete md5s_;
    ClipTest::TearDownTestSuite();
    md5s_ = nullptr;
  }
  static TrackDef Track(const std::string& name, int64_t length) {
    TrackDef t;
    t.Init(dir_->File(name), 7, 0, length, 0, length, 0);
    return t;
  }
  // Asks once and steps the decoder until the answer is in.
  static const Answer* Ask(TestVideoTrack* track, Recorder* rec, const FrameRequest& r) {
    // The answer may already come during RequestFrame when the frame is cached; the loop below
    // then takes no step.
    const size_t before = rec->answers.size();
    track->RequestFrame(r);
    for (int step = 0; rec->answers.size() == before && step < 2000; ++step) {
      // A finished decoder with no answer would never bring one, so stop instead of spinning to
      // the 2000-step limit.
      if (track->DecodeStep() == kDecodeStepDone && rec->answers.size() == before) break;
    }
    // Exactly one new answer is accepted; none, or a duplicate, fails the caller's check.
    if (rec->answers.size() != before + 1) return nullptr;
    // Points into the vector, so it holds only until the next answer is recorded.
    return &rec->answers.back();
  }
  // Frame index by md5 in ffmpeg's list; -1 when none.
  static int IndexOf(const std::string& file, const std::shared_ptr<DecodedFrameMsg>& m) {
    if (!m) return -1;
    auto v = CastTo<VideoFrame>(m->mFrame);
    if (!v) return -1;
    const auto& list = (*md5s_)[file];
    const std::string md5 = PictureMd5(*v);
    // The first match wins: two identical pictures in a clip would both give the lower index.
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == md5) return static_cast<int>(i);
    }
    return -1;
  }
  static std::map<std::string, std::vector<std::string>>* md5s_;
};
std::map<std::string, std::vector<std::string>>* MediaTrackProcessTest::md5s_ = nullptr;

TEST_F(MediaTrackProcessTest, ForwardSweepGetsEveryFrameOnceInOrder) {
  for (const char* file : {"g30.mp4", "bf.mp4"}) {
    SCOPED_TRACE(file);
    const int frames = static_cast<int>((*md5s_)[file].size());
    // kFrameUs is rounded down, so 90 frames come to 2999970 us, 30 short of 3 s; the extra 1000
    // makes up for it.
    TrackDef t = Track(file, frames * kFrameUs + 1000);
    t.AddPart(TrackPartDef(7, TrackPartDef::kModeOffset, 0, t.mEndPts, 0, t.mEndPts, 1.0f));
    TestVideoTrack track(t);
    Recorder rec;
    track.SetFrameReceiver(&rec);
    ASSERT_EQ(0, track.InitTrack());
    for (int i = 0; i < frames; ++i) {
      FrameRequest r;
      r.part = 0;
      // Aims at the middle of frame i, so rounding cannot move the request to a neighbour: i = 2
      // asks for 83332, between about 66667 and 100000.
      r.pts = i * kFrameUs + kFrameUs / 2;
      const Answer* a = Ask(&track, &rec, r);
      ASSERT_TRUE(a) << i;
      EXPECT_EQ(i, IndexOf(file, a->frame)) << "request " << i;
    }
    EXPECT_EQ(static_cast<size_t>(frames), rec.answers.size());
    // The whole sweep runs on one decoder; a rebuild on the way would raise this count.
    EXPECT_EQ(1, track.holder->creates);
  }
}

TEST_F(MediaTrackProcessTest, SeekAheadAnswersTheCoveringFrame) {
  TrackDef t = Track("g30.mp4", 3 * kSecond);
  t.AddPart(TrackPartDef(7, TrackPartDef::kModeOffset, 0, t.mEndPts, 0, t.mEndPts, 1.0f));
  TestVideoTrack track(t);
  Recorder rec;
  track.SetFrameReceiver(&rec);
  ASSERT_EQ(0, track.InitTrack());
  // With GOPs starting at 0, 30 and 60, this goes to the middle of the second, on to the third,
  // back to the first and then to the last frame.
  for (int index : {0, 50, 75, 20, 89}) {
    FrameRequest r;
    r.part = 0;
    // Frame 89 starts at about 2966667 us while 89 * kFrameUs is 2966637, so without the 100 the
    // request would fall in frame 88.
    r.pts = index * kFrameUs + 100;
    const Answer* a = Ask(&track, &rec, r);
    ASSERT_TRUE(a) << index;
    EXPECT_EQ(index, IndexOf("g30.mp4", a->frame)) << index;
  }
  // Two equal requests while pending: one entry.
  FrameRequest r;
  r.part = 0;
  r.pts = 10 * kFrameUs;
  track.RequestFrame(r);
  track.RequestFrame(r);
  // No DecodeStep ran in between, so the request is still waiting; part, pts and requester decide
  // that the two are equal.
  EXPECT_EQ(1, track.PendingCount());
  const size_t before = rec.answers.size();
  track.Release();
  EXPECT_EQ(before + 1, rec.answers.size());  // answered empty at release
  EXPECT_FALSE(rec.answers.back().frame);
  EXPECT_EQ(-1, track.PlayPosition().part);
  EXPECT_EQ(-1, track.PlayPosition().pts);
}

TEST_F(MediaTrackProcessTest, ReversedSweepComesBackDescending) {
  for (const char* file : {"g30.mp4", "bf.mp4"}) {
    SCOPED_TRACE(file);
    const int64_t length = 2 * kSecond;
    TrackDef t = Track(file, length);
    t.AddPart(TrackPartDef(7, TrackPartDef::kModeReversed, 0, length, 0, length, 1.0f));
    TestVideoTrack track(t);
    Recorder rec;
    track.SetFrameReceiver(&rec);
    ASSERT_EQ(0, track.InitTrack());
    // Larger than any frame index, so the first comparison passes.
    int previous = 1 << 30;
    int answered = 0;
    // Two seconds hold frames 0 to 59, so the sweep crosses from the GOP at 30 into the one at 0.
    for (int i = 59; i >= 0; --i) {
      FrameRequest r;
      r.part = 0;
      r.forward = false;
      r.pts = i * kFrameUs + kFrameUs / 2;
      const Answer* a = Ask(&track, &rec, r);
      ASSERT_TRUE(a) << i;
      const int got = IndexOf(file, a->frame);
      EXPECT_EQ(i, got) << "request " << i;
      EXPECT_LT(got, previous);
      previous = got;
      ++answered;
      // Two reversed GOPs may be held beside the forward budget, never the whole part.
      EXPECT_LE(track.FrameCache().FrameCount(), 2 * 30 + track.CacheCapacity() + 1);
    }
    EXPECT_EQ(60, answered);
  }
}

// A reversed GOP delivers nothing until it is drained, so no answer paces its feed as answers
// pace a forward one: the track asks for its next step itself, until its decoder or cache is full.
TEST_F(MediaTrackProcessTest, ReversedTaskAsksForItsNextStepUntilTheCacheIsFull) {
  const int64_t length = 3 * kSecond;
  for (const bool reversed : {true, false}) {
    SCOPED_TRACE(reversed ? "reversed" : "forward");
    TrackDef t = Track("g30.mp4", length);
    t.AddPart(TrackPartDef(7, reversed ? TrackPartDef::kModeReversed : TrackPartDef::kModeOffset, 0, length, 0,
                           length, 1.0f));
    TestVideoTrack track(t);
    Recorder rec;
    track.SetFrameReceiver(&rec);
    ASSERT_EQ(0, track.InitTrack());
    FrameRequest r;
    r.part = 0;
    r.forward = !reversed;
    r.pts = (reversed ? 89 : 0) * kFrameUs + kFrameUs / 2;
    // Nothing is decoded yet, so the request has to wait for the steps below.
    ASSERT_FALSE(track.RequestFrame(r));
    ASSERT_EQ(kDecodeStepFed, track.DecodeStep());
    if (!reversed) {
      EXPECT_FALSE(track.WantsNextStep());
      continue;
    }
    // Only the steps the track asks for: the last picture is answered, the GOP before it is
    // decoded ahead of the reader, and the asking ends once the first GOP fills the cache.
    int steps = 1;
    // The limit turns a track that never stops asking into a failed check instead of a hang.
    while (track.WantsNextStep() && steps < 1000) {
      track.DecodeStep();
      ++steps;
    }
    EXPECT_FALSE(track.WantsNextStep());
    ASSERT_EQ(1u, rec.answers.size());
    EXPECT_EQ(89, IndexOf("g30.mp4", rec.answers[0].frame));
    // With a capacity of 15 this is 75: the last GOP without its answered picture (29), the whole
    // GOP before it (30), and 16 frames of the first GOP.
    EXPECT_EQ(29 + 30 + track.CacheCapacity() + 1, track.FrameCache().FrameCount());
    // A full cache makes the step wait, and the track must not ask again, or its caller would loop
    // without progress.
    EXPECT_EQ(kDecodeStepWait, track.DecodeStep());
    EXPECT_FALSE(track.WantsNextStep());
  }
}

TEST_F(MediaTrackProcessTest, FailuresAndCacheSizing) {
  TrackDef missing = Track("missing.mp4", kSecond);
  missing.AddPart(TrackPartDef(7, TrackPartDef::kModeOffset, 0, kSecond, 0, kSecond, 1.0f));
  TestVideoTrack bad(missing);
  LogCapture log;
  EXPECT_NE(0, bad.InitTrack());
  EXPECT_FALSE(bad.Inited());
  EXPECT_GT(log.Count("tp1 id7 error init demuxer failed:"), 0);

  struct Case {
    int32_t memory;
    int32_t capacity;
    int32_t low;
  };
  // 160x120: a frame is 57600 bytes, half of it 28800.
  const Case cases[] = {{157286400, 15, 5}, {28800 * 12, 12, 4}, {28800 * 9, 10, 3}, {-1, 10, 3}};
  for (const Case& c : cases) {
    TrackDef t = Track("g30.mp4", kSecond);
    t.AddPart(TrackPartDef(7, TrackPartDef::kModeOffset, 0, kSecond, 0, kSecond, 1.0f));
    TestVideoTrack track(t, c.memory);
    ASSERT_EQ(0, track.InitTrack());
    // By half frames, 345600 bytes give 12; 259200 give 9, raised to 10; 157286400 would give 5461
    // and is held to 15. A limit of -1 gives 10. The low mark is a third, rounded down.
    track.SizeVideoCache();
    EXPECT_EQ(c.capacity, track.CacheCapacity()) << c.memory;
    EXPECT_EQ(c.low, track.CacheLowMark()) << c.memory;
  }
}

}  // namespace
