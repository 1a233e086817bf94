#include "base/thread/mutex.h"
#include "media_pool/audio_decoder_plugin.h"

#include <gtest/gtest.h>

#include <vector>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "record/source/media_source_msg.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;
using plugin_test::WaitFor;

namespace {

// Stands at the receiving end of both paths: error responses come in through HandleMessage, frames
// through OnReceiveData. These run apart from the test's own thread, so errors, samples and
// first_pts are read and written under mutex.
class AudioOwner : public pool_test::StandInPlugin {
 public:
  AudioOwner(MicroCoreHandler* core, int32_t id) : StandInPlugin(core, id, "owner_plugin", "owner_p") {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex);
    if (msg->type() == kAudioDecoderErrorRspType) {
      // The static cast relies on the type check just above.
      const auto& e = static_cast<AudioDecoderErrorRsp&>(*msg);
      errors.push_back({e.msgId, e.value});
    }
    return 0;
  }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto msg = CastTo<AudioFrameMessage>(data);
    MutexLock lock(&mutex);
    if (msg && msg->frame) {
      samples += msg->frame->GetSampleCount();
      // A negative value means that no frame has come yet, so later frames leave the first pts
      // alone. This needs a clip whose pts start at 0 or above.
      if (first_pts < 0) first_pts = msg->frame->mPts;
    }
    return 0;
  }
  std::vector<std::pair<int32_t, int32_t>> errors;
  uint64_t samples = 0;
  int64_t first_pts = -1;  // since the last Take
  // Samples and the pts of the first frame since the last call.
  std::pair<uint64_t, int64_t> Take() {
    // Reading and resetting under one lock keeps a frame from being counted in neither or both of
    // two calls.
    MutexLock lock(&mutex);
    std::pair<uint64_t, int64_t> r{samples, first_pts};
    samples = 0;
    first_pts = -1;
    return r;
  }
};

class AudioDecoderPluginTest
    : public pool_test::DecoderPluginTest<AudioDecoderPluginTest, AudioDecoderPlugin, AudioOwner> {
 protected:
  AudioDecoderPluginTest() : DecoderPluginTest(8, 10008, kPacketAudio, 2, "a.m4a") {}
  static void SetUpTestSuite() { MakeClip("a.m4a", AudioSource(44100, 1.0) + " -c:a aac -ac 2"); }
  AudioDecoderPluginConfig Config() {
    AudioDecoderPluginConfig c;
    c.decoderConfig.sampleRate = info.audio.sampleRate;
    c.decoderConfig.channels = info.audio.channel;
    c.decoderConfig.sampleFormat = info.audio.sampleFormat;
    c.decoderConfig.codecId = info.audio.codecId;
    c.decoderConfig.outSampleFormat = 1;
    c.trackId = 8;
    return c;
  }
};

TEST_F(AudioDecoderPluginTest, FlushDecodesTheBacklogSoNoSampleIsLost) {
  LogCapture log;
  // Goes through the queue because DecodePacket belongs on the plugin's thread, where the data
  // handler would call it.
  EXPECT_EQ(kAudioDecoderNotInited,
            plugin->GetTaskQueue()->Invoke(Location("t", "t"), [&] { return plugin->DecodePacket(packets[0]); }));
  EXPECT_GT(log.Count("add audio packet without decoder init"), 0);
  ASSERT_EQ(0, plugin->Init(Config()));
  EXPECT_EQ(kAudioDecoderExists, plugin->Init(Config()));
  for (const auto& p : packets) plugin->PushData(p, false);
  ASSERT_EQ(0, plugin->Flush());
  // Has to follow the plugin's flush, which hands the last frames over; the owner then works them
  // off. In the other order frames could still arrive after the count is read.
  owner->Flush();
  // ffmpeg's decode of the same file, in samples per channel.
  int status = 0;
  const std::string pcm = base_test::Run("ffmpeg -nostdin -loglevel error -i '" + dir_->File("a.m4a") +
                                             "' -f s16le -ac 2 - | wc -c",
                                         &status);
  // wc counts bytes, and a stereo s16le sample takes 2 x 2 = 4 of them: 176400 bytes would be
  // 44100 samples per channel.
  const uint64_t want = std::stoull(pcm) / 4;
  MutexLock lock(&owner->mutex);
  // The tolerance is one AAC frame of 1024 samples.
  EXPECT_NEAR(static_cast<double>(want), static_cast<double>(owner->samples), 1024.0);
  EXPECT_EQ(0, plugin->UnInit());
  EXPECT_EQ(0, plugin->UnInit());
  EXPECT_GT(log.Count("mAudioDecoder is nullptr."), 0);
}

TEST_F(AudioDecoderPluginTest, BacklogWarningsAndAFailedPacketOnly) {
  ASSERT_EQ(0, plugin->Init(Config()));
  Mutex m;
  CondVar cv;
  bool blocked = true;
  // Parks the plugin's thread, so the packets pushed below pile up instead of being decoded as
  // they come.
  plugin->ReceiveAsyncTask([&] {
    MutexLock lock(&m);
    while (blocked) cv.Wait(&lock);
  });
  // A packet of no audio the decoder can read, then eight good ones: seven wait behind it.
  auto* raw = static_cast<uint8_t*>(calloc(1, 96));
  auto broken = MakeSharedFrame<MediaPacket>(new AudioPacket(raw, 32, kAudioCodecAac), false);
  // The object is still an AudioPacket, so it gets through the data handler; the changed type
  // makes it fail in the decoder.
  broken->type = kPacketVideo;
  plugin->PushData(broken, false);
  for (int i = 1; i <= 8; ++i) plugin->PushData(packets[i], false);
  {
    // Changed under the lock, so the waiting task cannot miss it between testing blocked and going
    // to sleep.
    MutexLock lock(&m);
    blocked = false;
  }
  cv.NotifyAll();
  ASSERT_EQ(0, plugin->Flush());
  owner->Flush();
  MutexLock lock(&owner->mutex);
  ASSERT_GE(owner->errors.size(), 3u);
  // All nine packets are queued before the thread is released. Whichever call reaches CheckQueue
  // first therefore sees more than 6 waiting, and DecodePacket checks before it decodes, so the
  // warning precedes the failure.
  EXPECT_EQ(std::make_pair(kAudioDecoderQueueFull, 10), owner->errors[0]);
  int drained = 0, failures = 0;
  for (const auto& e : owner->errors) {
    drained += e.first == kAudioDecoderQueueDrained;
    failures += e.first != kAudioDecoderQueueDrained && e.first != kAudioDecoderQueueFull;
  }
  // Nothing is pushed after the release, so the backlog just shrinks and crosses the low mark
  // once.
  EXPECT_EQ(1, drained);
  EXPECT_EQ(1, failures);
  EXPECT_GT(owner->samples, 0u);
}

// A seek clears the decoder: samples held back inside it (the resampler's, here) from before the
// clear never come out after it. Decoding from the seek point then gives exactly what a fresh
// decoder gives from there.
TEST_F(AudioDecoderPluginTest, ClearDropsWhatTheDecoderHeldBeforeTheSeek) {
  AudioDecoderPluginConfig c = Config();
  c.decoderConfig.outSampleRate = 48000;  // the resampler keeps a tail between calls
  const size_t seek = 20;
  ASSERT_GT(packets.size(), seek + 5);
  auto decode_from_seek = [&] {
    for (size_t i = seek; i < packets.size(); ++i) plugin->PushData(packets[i], false);
    // A failed ASSERT leaves the lambda, not the test around it.
    ASSERT_EQ(0, plugin->Flush());
    owner->Flush();
  };
  ASSERT_EQ(0, plugin->Init(c));
  decode_from_seek();
  const auto fresh = owner->Take();
  // Drops the first decoder; otherwise the next Init would return kAudioDecoderExists.
  ASSERT_EQ(0, plugin->UnInit());

  ASSERT_EQ(0, plugin->Init(c));
  for (size_t i = 0; i < 10; ++i) plugin->PushData(packets[i], false);
  // Decoded before the clear (a call jumps ahead of delivered packets).
  ASSERT_TRUE(WaitFor([&] { return plugin->GetTaskQueue()->GetDataTaskCount() == 0; }));
  ASSERT_EQ(0, plugin->Clear());
  owner->Flush();
  // Throws away the frames of the first ten packets, so the next count starts from zero.
  owner->Take();
  decode_from_seek();
  const auto cleared = owner->Take();
  EXPECT_GT(fresh.first, 0u);
  // A tail kept from before the clear would show up here as extra samples, or below as an earlier
  // first pts.
  EXPECT_EQ(fresh.first, cleared.first);
  EXPECT_EQ(fresh.second, cleared.second);
  EXPECT_EQ(packets[seek]->mPts, cleared.second);
}

}  // namespace
