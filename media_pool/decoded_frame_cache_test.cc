#include "media_pool/decoded_frame_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr int64_t kFrameUs = 33333;

std::shared_ptr<DecodedFrameMsg> Video(int64_t pts, int64_t duration = kFrameUs, int64_t gop = 0) {
  const int32_t lines[4] = {16, 8, 8, 0};
  auto* f = new VideoFrame(16, 16, lines, kPixelFormatI420, pts, duration);
  f->mDecodeTag = gop;
  return std::make_shared<DecodedFrameMsg>(MakeSharedFrame<MediaFrame>(f, false));
}

std::shared_ptr<DecodedFrameMsg> Audio(int64_t pts) {
  // 1024 samples at 44.1 kHz: 23219 us.
  auto* f = new AudioFrame(44100, 2, 1, 1024, pts);
  return std::make_shared<DecodedFrameMsg>(MakeSharedFrame<MediaFrame>(f, false));
}

GopTask Task(bool forward, int64_t begin, int64_t end, int32_t part = 0) {
  return GopTask{forward, part, part, begin, end};
}

int64_t PtsOf(const std::shared_ptr<DecodedFrameMsg>& m) { return m ? m->Pts() : -1; }

TEST(DecodedFrameMsgTest, KindOfTestFindsTheMessage) {
  std::shared_ptr<PluginData> data = Video(0);
  auto msg = CastTo<DecodedFrameMsg>(data);
  ASSERT_TRUE(msg);
  EXPECT_TRUE(CastTo<MediaMessage>(data));
  EXPECT_FALSE(CastTo<VideoFrame>(data));
  EXPECT_TRUE(CastTo<VideoFrame>(msg->mFrame));
  EXPECT_EQ(PluginData::kOther, msg->kind());
}

TEST(DecodedFrameCacheTest, VideoAnswersTheCoveringFrameAndNeverJumpsFar) {
  DecodedFrameCache c(kFrameCacheVideo, 0, Task(true, 0, 1000000));
  // Out of order, as a decoder with B-frames may hand them; the list stays sorted.
  for (int64_t pts : {66666, 0, 33333}) c.Insert(Video(pts));
  int32_t status = -1;
  EXPECT_EQ(33333, PtsOf(c.Get(40000, false, &status)));
  EXPECT_EQ(kFrameFound, status);
  EXPECT_EQ(33333, PtsOf(c.Get(40000, true, &status)));
  EXPECT_EQ(66666, PtsOf(c.Get(40000, false, &status)));  // the one at 33333 is gone
  EXPECT_EQ(2, c.Count());

  // Not decoded yet: the list is still filling.
  EXPECT_EQ(nullptr, c.Get(500000, false, &status));
  EXPECT_EQ(kFrameNotYet, status);

  struct Case {
    const char* what;
    int64_t served;
    int64_t next_frame;
    int64_t target;
    int32_t status;
  };
  const Case cases[] = {
      {"more than 40 ms ahead", 100000, 250000, 200000, kFrameNone},
      {"the last answer is nearer", 100000, 150000, 120000, kFrameNone},
      {"near enough", 100000, 130000, 120000, kFrameFound},
      {"going back is not a jump", 300000, 250000, 200000, kFrameFound},
  };
  for (const Case& k : cases) {
    DecodedFrameCache d(kFrameCacheVideo, 0, Task(true, 0, 1000000));
    d.Insert(Video(k.served - 10000, 20000));
    ASSERT_TRUE(d.Get(k.served, true, &status)) << k.what;
    d.Insert(Video(k.next_frame));
    d.Get(k.target, false, &status);
    EXPECT_EQ(k.status, status) << k.what;
  }

  // Past the task's end while filling: no frame will come.
  EXPECT_EQ(nullptr, c.Get(1000001, false, &status));
  EXPECT_EQ(kFrameNone, status);
}

TEST(DecodedFrameCacheTest, CompleteListsAndTheLastFrameOfAGop) {
  int32_t status = -1;
  DecodedFrameCache c(kFrameCacheVideo, 0, Task(true, 0, 100000));
  c.Insert(Video(90000, 4000));
  c.Finish();
  // The last frame covers the GOP to its end.
  EXPECT_EQ(10000, c.Get(95000, false, &status)->mFrame->GetDuration());
  EXPECT_EQ(kFrameFound, status);
  // Nothing covers the target and the list is complete: forward says none.
  DecodedFrameCache f(kFrameCacheVideo, 0, Task(true, 0, 100000));
  f.Insert(Video(0));
  f.Finish();
  EXPECT_EQ(nullptr, f.Get(200000, false, &status));
  EXPECT_EQ(kFrameNone, status);

  // A reversed complete list never served answers with its newest frame, once.
  DecodedFrameCache r(kFrameCacheVideo, 0, Task(false, 0, 200000));
  for (int64_t pts : {0, 33333, 66666}) r.Insert(Video(pts));
  r.Finish();
  EXPECT_EQ(66666, PtsOf(r.Get(300000, true, &status)));
  EXPECT_EQ(kFrameFound, status);
  EXPECT_EQ(nullptr, r.Get(300000, true, &status));
  EXPECT_EQ(kFrameNone, status);
}

TEST(DecodedFrameCacheTest, ImageKeepsItsLastFrame) {
  DecodedFrameCache c(kFrameCacheImage, 0, Task(true, 0, 1000000));
  c.Insert(Video(0, 100000));
  c.Insert(Video(100000, 100000));
  int32_t status = -1;
  EXPECT_EQ(0, PtsOf(c.Get(50000, true, &status)));
  for (int64_t target : {150000, 180000, 199999}) {
    EXPECT_EQ(100000, PtsOf(c.Get(target, true, &status))) << target;
    EXPECT_EQ(kFrameFound, status);
  }
  EXPECT_EQ(1, c.Count());
}

TEST(DecodedFrameCacheTest, AudioGoesOutInOrder) {
  DecodedFrameCache c(kFrameCacheAudio, 0, Task(true, 0, 1000000));
  c.Insert(Audio(100000));
  c.Insert(Audio(123219));
  int32_t status = -1;
  // Before the first frame or past the end while filling: none (silence from the manager).
  EXPECT_EQ(nullptr, c.Get(50000, true, &status));
  EXPECT_EQ(kFrameNone, status);
  EXPECT_EQ(nullptr, c.Get(1000001, true, &status));
  EXPECT_EQ(kFrameNone, status);
  // Otherwise the oldest frame, whatever the target.
  EXPECT_EQ(100000, PtsOf(c.Get(900000, true, &status)));
  EXPECT_EQ(123219, PtsOf(c.Get(100000, true, &status)));
  EXPECT_EQ(nullptr, c.Get(200000, true, &status));
  EXPECT_EQ(kFrameNotYet, status);
}

TEST(DecodedFrameCacheTest, TrimPassedByPlayDirection) {
  DecodedFrameCache f(kFrameCacheVideo, 0, Task(true, 0, 1000000));
  DecodedFrameCache r(kFrameCacheVideo, 1, Task(false, 0, 1000000));
  DecodedFrameCache a(kFrameCacheAudio, 2, Task(true, 0, 1000000));
  for (int64_t pts : {0, 33333, 66666, 99999}) {
    f.Insert(Video(pts));
    r.Insert(Video(pts));
  }
  f.TrimPassed(70000);
  EXPECT_EQ(2, f.Count());  // 66666 and 99999 reach 70000
  r.TrimPassed(70000);
  EXPECT_EQ(3, r.Count());  // only 99999 starts after 70000; 66666 covers it and stays
  int32_t status = -1;
  EXPECT_EQ(66666, PtsOf(r.Get(70000, false, &status)));
  f.TrimPassed(5000000);
  EXPECT_EQ(1, f.Count());  // video keeps one frame
  a.Insert(Audio(0));
  a.TrimPassed(5000000);
  EXPECT_EQ(0, a.Count());
  f.Clear();
  EXPECT_EQ(0, f.State());
  EXPECT_EQ(0, f.Count());
}

class FrameCacheManagerTest : public ::testing::Test {
 protected:
  // Three reversed GOPs of one part handed out backwards, then a forward part.
  void SetUp() override {
    tasks_ = {Task(false, 2000000, 3000000), Task(false, 1000000, 2000000),
              Task(false, 0, 1000000), Task(true, 3000000, 4000000, 1)};
  }
  std::vector<GopTask> tasks_;
};

TEST_F(FrameCacheManagerTest, WritesFollowTheGopsAndReadsClearWhatIsBehind) {
  DecodedFrameCacheManager m;
  m.Insert(Video(0));  // before Create: dropped
  ASSERT_EQ(0, m.Create(tasks_, kFrameCacheVideo, StreamInfo()));
  EXPECT_EQ(0, m.FrameCount());
  m.OnSeek(0, 2500000);
  EXPECT_EQ(0, m.WriteIndex());
  for (int64_t pts = 2000000; pts < 3000000; pts += 100000) m.Insert(Video(pts, 100000));
  m.AdvanceWrite(1);  // a frame of the next GOP: the first is complete
  EXPECT_EQ(2, m.CacheAt(0)->State());
  for (int64_t pts = 1000000; pts < 2000000; pts += 100000) m.Insert(Video(pts, 100000));
  m.AdvanceWrite(2);
  for (int64_t pts = 0; pts < 1000000; pts += 100000) m.Insert(Video(pts, 100000));
  EXPECT_EQ(30, m.FrameCount());

  int32_t status = -1;
  EXPECT_EQ(2900000, PtsOf(m.Lookup(0, 2950000, true, false, &status)));
  // Two reversed GOPs (read and the next) are exempt from the capacity.
  EXPECT_FALSE(m.IsOverCapacity(10, 1));
  EXPECT_TRUE(m.IsOverCapacity(9, 1));
  EXPECT_TRUE(m.IsOverCapacity(1000, -1));

  // A target in the third cache clears the first two and trims the third.
  m.SelectRead(0, 550000);
  EXPECT_EQ(2, m.ReadIndex());
  EXPECT_EQ(0, m.CacheAt(0)->Count());
  EXPECT_EQ(0, m.CacheAt(1)->Count());
  EXPECT_EQ(6, m.CacheAt(2)->Count());  // 0..500000 stay; their ends are below 600000
  EXPECT_EQ(500000, PtsOf(m.Lookup(0, 550000, true, false, &status)));

  m.FinishAll();
  EXPECT_EQ(3, m.WriteIndex());
  EXPECT_EQ(2, m.CacheAt(3)->State());

  // Nobody covers it: answered with nothing, not left waiting.
  EXPECT_EQ(nullptr, m.Lookup(5, 550000, true, false, &status));
  EXPECT_EQ(kFrameNone, status);

  m.DestroyAll();
  EXPECT_FALSE(m.Created());
  EXPECT_EQ(0, m.WriteIndex());
  m.Insert(Video(0));
  EXPECT_EQ(0, m.FrameCount());
}

TEST_F(FrameCacheManagerTest, AudioLookupsGiveSilenceAndExactConsumesPassedFrames) {
  DecodedFrameCacheManager m;
  StreamInfo info;
  info.audio.sampleRate = 48000;
  info.audio.channel = 0;  // becomes 2
  info.audio.sampleFormat = 3;  // always 16-bit out
  m.Create({Task(true, 0, 1000000)}, kFrameCacheAudio, info);
  for (int64_t pts = 100000; pts < 200000; pts += 23219) m.Insert(Audio(pts));
  int32_t status = -1;
  auto silence = m.Lookup(0, 10000, true, false, &status);
  ASSERT_TRUE(silence);
  EXPECT_EQ(kFrameNone, status);
  auto frame = CastTo<AudioFrame>(silence->mFrame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(48000, frame->mSampleRate);
  EXPECT_EQ(2, frame->mChannels);
  EXPECT_EQ(1, frame->mSampleFormat);
  EXPECT_EQ(1024u, frame->GetSampleCount());
  EXPECT_EQ(0, frame->mPts);
  for (uint32_t i = 0; i < frame->DataSize(); ++i) ASSERT_EQ(0, frame->Data()[i]);

  // Exact: frames that end at or before the target are consumed on the way.
  auto got = m.Lookup(0, 150000, true, true, &status);
  EXPECT_EQ(kFrameFound, status);
  EXPECT_EQ(146438, PtsOf(got));
  EXPECT_GT(got->End(), 150000);
  EXPECT_EQ(2, m.FrameCount());

  // A video manager has no empty frame.
  DecodedFrameCacheManager v;
  v.Create({Task(true, 0, 1000000)}, kFrameCacheVideo, StreamInfo());
  EXPECT_EQ(nullptr, v.EmptyFrame());
}

TEST_F(FrameCacheManagerTest, DecoderAndPoolThreadsShareTheCaches) {
  DecodedFrameCacheManager m;
  m.Create({Task(true, 0, 100000000)}, kFrameCacheVideo, StreamInfo());
  std::thread decoder([&] {
    for (int i = 0; i < 2000; ++i) m.Insert(Video(i * kFrameUs));
    m.FinishAll();
  });
  int32_t served = 0;
  int32_t status = 0;
  for (int i = 0; i < 2000;) {
    auto f = m.Lookup(0, i * kFrameUs, true, false, &status);
    if (status == kFrameNotYet) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(kFrameFound, status) << i;
    EXPECT_EQ(i * kFrameUs, PtsOf(f));
    m.SelectRead(0, i * kFrameUs);
    ++served;
    ++i;
  }
  decoder.join();
  EXPECT_EQ(2000, served);
}

}  // namespace
