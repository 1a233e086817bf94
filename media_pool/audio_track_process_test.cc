#include "base/thread/mutex.h"
#include "media_pool/audio_track_process.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/core/id_allocator.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "media_pool/audio_decoder_plugin.h"
#include "record/source/media_source_msg.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;
using plugin_test::WaitFor;

namespace {

// Takes the pool's place on both ways out of the track: frames come through OnReceiveFrame,
// messages through its plugin id 14, which Make sets as the owner id. Answers are stored under
// mutex, as they may come from another thread than the test's.
class AudioPoolStandIn : public pool_test::StandInPlugin, public TrackFrameReceiver {
 public:
  explicit AudioPoolStandIn(MicroCoreHandler* core)
      : StandInPlugin(core, 14, "audio_pool_plugin", "audio_pool_p") {}
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess*,
                      const FrameRequest&) override {
    MutexLock lock(&mutex);
    answers.push_back(frame);
  }
  size_t Count() {
    MutexLock lock(&mutex);
    return answers.size();
  }
  std::vector<std::shared_ptr<DecodedFrameMsg>> answers;
};

class AudioTrackProcessTest : public pool_test::ClipTest<AudioTrackProcessTest> {
 protected:
  static void SetUpTestSuite() {
    MakeClip("a.m4a", AudioSource(44100, 1.0) + " -c:a aac -ac 2");
  }
  void SetUp() override {
    core = MakeMicroCoreHandler();
    pool = std::make_shared<AudioPoolStandIn>(core.get());
    ASSERT_EQ(0, pool->CommonInit());
  }
  void TearDown() override { pool->CommonUninit(); }
  std::shared_ptr<AudioTrackProcess> Make(int64_t length) {
    TrackDef t;
    t.Init(dir_->File("a.m4a"), 5, 0, length, 0, length, 0);
    // The single part spans the whole length, so part 0 is the one valid index for requests.
    t.AddPart(TrackPartDef(5, -1, 0, length, 0, length, 1.0f));
    auto track = AudioTrackProcess::Create(t, 157286400, core.get());
    track->SetOwnerId(14);
    track->CommonInit();
    track->SetFrameReceiver(pool.get());
    return track;
  }
  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<AudioPoolStandIn> pool;
};

TEST_F(AudioTrackProcessTest, FramesComeInOrderAndMissingAudioIsSilence) {
  auto track = Make(1000000);
  ASSERT_GE(track->id(), kAudioTrackProcessIdBase);
  ASSERT_EQ(0, track->InitTrack());
  EXPECT_EQ(5 + kAudioDecoderPluginIdBase, track->Holder()->plugin()->id());
  int64_t previous = -1;
  uint64_t samples = 0;
  int silent = 0;
  for (int k = 0; k < 43; ++k) {
    FrameRequest r;
    r.part = 0;
    // One AAC frame of 1024 samples at 44100 Hz lasts about 23220 us, so the requests advance a
    // frame at a time. The last one, 42 x 23220 = 975240, still lies inside the second.
    r.pts = k * 23220;
    // Read before the request, so an immediate answer counts too, and the index of this request's
    // answer is known.
    const size_t before = pool->Count();
    track->RequestFrame(r);
    ASSERT_TRUE(WaitFor([&] {
      // Looks before it steps, so that no further decoding is done once the answer is there.
      if (pool->Count() > before) return true;
      track->DecodeStep();
      return pool->Count() > before;
    })) << k;
    MutexLock lock(&pool->mutex);
    auto frame = CastTo<AudioFrame>(pool->answers[before]->mFrame);
    ASSERT_TRUE(frame);
    // After the first request a pts of 0 marks a silent frame, which has no place in the order
    // check.
    if (frame->mPts == 0 && k > 0) {
      ++silent;
      continue;
    }
    EXPECT_GT(frame->mPts, previous) << k;
    previous = frame->mPts;
    samples += frame->GetSampleCount();
  }
  EXPECT_LE(silent, 1);
  // With at most one silent answer, 42 real frames remain: 42 x 1024 = 43008 samples, above the
  // bound of 40960.
  EXPECT_GT(samples, 40u * 1024u);
  EXPECT_GT(track->LargestFrameDuration(), 20000);
  EXPECT_LE(track->LargestFrameDuration(), 24000);

  // A request outside every part is answered with a silent frame.
  FrameRequest outside;
  outside.part = 3;
  outside.pts = 10;
  const size_t before = pool->Count();
  track->RequestFrame(outside);
  track->DecodeStep();
  ASSERT_TRUE(WaitFor([&] { return pool->Count() > before; }));
  {
    MutexLock lock(&pool->mutex);
    auto silence = CastTo<AudioFrame>(pool->answers[before]->mFrame);
    ASSERT_TRUE(silence);
    EXPECT_EQ(1024u, silence->GetSampleCount());
  }

  // A 5 s frame raises the largest duration only to one second.
  auto* huge = new AudioFrame(8000, 1, 1, 40000, 0);
  track->OnDecodedFrame(std::make_shared<DecodedFrameMsg>(MakeSharedFrame<MediaFrame>(huge, false)));
  EXPECT_EQ(AudioTrackProcess::kMaxFrameDurationUs, track->LargestFrameDuration());
  track->Release();
  // TearDown shuts down just the pool, so the track has to be closed here.
  track->CommonUninit();
}

}  // namespace
