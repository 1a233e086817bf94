#include "base/thread/mutex.h"
#include "media_pool/video_decoder_plugin.h"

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

// Stands in for the track process: owner of the decoder plugin and end of its output link.
class OwnerPlugin : public pool_test::StandInPlugin {
 public:
  OwnerPlugin(MicroCoreHandler* core, int32_t id) : StandInPlugin(core, id, "owner_plugin", "owner_p") {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex);
    if (msg->type() == kVideoDecoderErrorRspType) {
      errors.push_back(static_cast<VideoDecoderErrorRsp&>(*msg).msgId);
    } else if (msg->type() == kVideoDecoderFlushRspType) {
      flush_replies.push_back(static_cast<VideoDecoderFlushRsp&>(*msg).trackId);
    }
    return 0;
  }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto msg = CastTo<MediaDataMessage>(data);
    MutexLock lock(&mutex);
    if (msg && msg->data) frames.push_back(msg->data->mPts);
    return 0;
  }
  std::vector<int32_t> errors;
  std::vector<int32_t> flush_replies;
  std::vector<int64_t> frames;
};

// The class passes itself as the suite type, so the static clip directory belongs to this suite
// alone.
class VideoDecoderPluginTest
    : public pool_test::DecoderPluginTest<VideoDecoderPluginTest, VideoDecoderPlugin, OwnerPlugin> {
 protected:
  VideoDecoderPluginTest() : DecoderPluginTest(7, 15007, kPacketVideo, 1, "bf.mp4") {}
  // Up to two B-frames in a row make decoding order differ from display order, which the timestamp
  // check below relies on.
  static void SetUpTestSuite() { MakeClip("bf.mp4", VideoSource(160, 120, 30, 1.0) + " -c:v libx264 -g 15 -bf 2 -pix_fmt yuv420p"); }
  VideoDecoderPluginConfig Config() {
    VideoDecoderPluginConfig c;
    c.decoderConfig.mWidth = info.video.width;
    c.decoderConfig.mHeight = info.video.height;
    c.decoderConfig.mCodec = info.video.codecId;
    c.decoderConfig.mCodecType = 2;
    c.trackId = 7;
    c.noJavaEnv = true;
    return c;
  }
  // Holds the plugin's thread until released, so delivered packets wait as data tasks.
  void BlockPluginThread() {
    // Posted as a task, so the test thread goes on at once. It blocks once per test, since nothing
    // sets blocked to true again.
    plugin->ReceiveAsyncTask([this] {
      MutexLock lock(&block_mutex);
      while (blocked) block_cv.Wait(&lock);
    });
  }
  void Unblock() {
    {
      // The flag changes under the mutex, so the waiting task cannot miss the change between its
      // test and its wait.
      MutexLock lock(&block_mutex);
      blocked = false;
    }
    block_cv.NotifyAll();
  }

  Mutex block_mutex;
  CondVar block_cv;
  bool blocked = true;
};

TEST_F(VideoDecoderPluginTest, PacketsBeforeInitAreDroppedAndInitIsOnce) {
  LogCapture log;
  EXPECT_EQ(kVideoDecoderWrongState,
            plugin->GetTaskQueue()->Invoke(Location("t", "t"), [&] { return plugin->AddPacket(packets[0]); }));
  EXPECT_GT(log.Count("add video packet without decoder init"), 0);
  ASSERT_EQ(0, plugin->Init(Config()));
  EXPECT_EQ(kVideoDecoderWrongState, plugin->Init(Config()));
  EXPECT_GT(log.Count("mState Wrong. return."), 0);
  VideoDecoderPluginConfig bad = Config();
  bad.decoderConfig.mOutputFormat = kPixelFormatTextureOES;  // refused by the FFmpeg decoder
  // Without this the next Init would return kVideoDecoderWrongState and never try the bad format.
  EXPECT_EQ(0, plugin->UnInit());
  EXPECT_EQ(kVideoDecoderNoDecoder, plugin->Init(bad));
  EXPECT_EQ(0, plugin->UnInit());
  EXPECT_GT(log.Count("mVideoDecoder is null. wrong state."), 0);
  // Without a decoder a flush answers -4 and sends no reply.
  plugin->PushMessage(std::make_shared<VideoDecoderFlushReq>(7, true), true);
  // Lets the owner handle whatever was sent to it, so an empty list really means no reply.
  owner->Flush();
  EXPECT_TRUE(owner->Get(owner->flush_replies).empty());
}

TEST_F(VideoDecoderPluginTest, EveryFrameLeavesAndTheFlushRepliesAfterTheLast) {
  ASSERT_EQ(0, plugin->Init(Config()));
  for (const auto& p : packets) plugin->PushData(p, false);
  plugin->PushMessage(std::make_shared<VideoDecoderFlushReq>(7, true), false);
  ASSERT_TRUE(WaitFor([&] { return owner->Get(owner->flush_replies).size() == 1; }));
  // Frames come over the link and the reply as a message, so the owner's queue is emptied before
  // the frames are counted.
  owner->Flush();
  const auto frames = owner->Get(owner->frames);
  EXPECT_EQ(FrameMd5s(dir_->File("bf.mp4"), "yuv420p").size(), frames.size());
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1], frames[i]);  // display order
  EXPECT_EQ(7, owner->Get(owner->flush_replies)[0]);
  // Only the fill warnings of the backlog, no failure.
  for (int32_t e : owner->Get(owner->errors)) {
    EXPECT_TRUE(e == kVideoDecoderQueueFull || e == kVideoDecoderQueueDrained) << e;
  }
  // FlushStep decodes the waiting packets and then clears the queue; only a configuration packet
  // would have stayed.
  EXPECT_EQ(0, plugin->GetLeavePktSize());
}

TEST_F(VideoDecoderPluginTest, QueueWarningsHaveHysteresis) {
  ASSERT_EQ(0, plugin->Init(Config()));
  plugin->PushMessage(std::make_shared<VideoDecoderQueueLimitReq>(10, 20), true);
  EXPECT_EQ(20, plugin->HighWater());
  EXPECT_EQ(10, plugin->LowWater());
  // If the thread were running, it would take packets while they are pushed, and the count might
  // never pass 20.
  BlockPluginThread();
  // The first AddPacket sees 1 queued packet plus 20 data tasks, 21 in all, and warns. If each
  // packet is accepted at once, the twelfth sees 1 plus 9, which is 10, and the drained warning
  // follows.
  for (int i = 0; i < 21; ++i) plugin->PushData(packets[i % packets.size()], false);
  Unblock();
  plugin->Flush();
  owner->Flush();
  // One full warning at 21 waiting, one drained warning once the backlog fell to 10.
  EXPECT_EQ((std::vector<int32_t>{kVideoDecoderQueueFull, kVideoDecoderQueueDrained}), owner->Get(owner->errors));
}

TEST_F(VideoDecoderPluginTest, AFailedPacketIsReportedAndDecodingGoesOn) {
  ASSERT_EQ(0, plugin->Init(Config()));
  uint8_t junk[64];
  for (size_t i = 0; i < sizeof(junk); ++i) junk[i] = static_cast<uint8_t>(i * 37);
  auto* raw = static_cast<uint8_t*>(malloc(sizeof(junk) + 64));
  memcpy(raw, junk, sizeof(junk));
  auto broken = MakeSharedFrame<MediaPacket>(new VideoPacket(raw, sizeof(junk), 5), false);  
  // The object is still a VideoPacket, so it passes the data handler's cast and is turned down
  // only in Decode.
  broken->type = kPacketAudio;  // of no type the video decoder takes
  plugin->PushData(broken, false);
  for (const auto& p : packets) plugin->PushData(p, false);
  plugin->PushMessage(std::make_shared<VideoDecoderFlushReq>(7, true), false);
  ASSERT_TRUE(WaitFor([&] { return owner->Get(owner->flush_replies).size() == 1; }));
  owner->Flush();
  EXPECT_EQ(FrameMd5s(dir_->File("bf.mp4"), "yuv420p").size(), owner->Get(owner->frames).size());
  std::vector<int32_t> failures;
  for (int32_t e : owner->Get(owner->errors)) {
    // Fill warnings depend on how fast the backlog is worked off, so they are left out of the
    // comparison.
    if (e != kVideoDecoderQueueFull && e != kVideoDecoderQueueDrained) failures.push_back(e);
  }
  // Exactly one entry shows that the packet was dropped after its first failure and not offered
  // again.
  EXPECT_EQ((std::vector<int32_t>{kVdecErrorPacketType}), failures);
}

}  // namespace
