// The transcoder's video encoder over the real encoder plugin, with a scripted encoder behind
// it: the proxy and the encoder plugin on their cores, frames in and packets out through the
// proxy on the encoder plugin's thread, the bound on waiting frames, the encoder's codes, the
// flush as a barrier, and the failures before and without Init.
#include "base/thread/mutex.h"
#include "tools/transcode/tarzo_h264_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/task/task_test_util.h"

namespace {

constexpr int kW = 64;
constexpr int kH = 48;

struct Script {
  std::atomic<bool> full{false};
  std::atomic<int> encoded{0};
  std::atomic<int> flushes{0};
};

class ScriptedEncoder : public VideoEncoder {
 public:
  explicit ScriptedEncoder(Script* s) : s_(s) {}
  int32_t InitEncode(const VideoEncoderCodecConfig&, int32_t) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t RegisterEncodeCompleteCallback(VideoEncoderCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Encode(const std::shared_ptr<RawVideoFrame>& frame, int32_t) override {
    if (s_->full.load()) return kEncoderInputFull;
    const int n = s_->encoded.fetch_add(1);
    auto* data = static_cast<uint8_t*>(calloc(16, 1));
    auto out = std::make_shared<EncodedVideoFrame>(data, 16, frame->width, frame->height, 0, frame->timestamp_ms,
                                                   frame->pts_us, n == 0 ? kEncodedKeyFrame : 2, 0, 3);
    out->pts_us = frame->pts_us;
    out->dts_us = frame->pts_us;
    if (callback_) callback_->OnEncodedFrame(out);
    return 0;
  }
  int32_t Flush() override {
    s_->flushes.fetch_add(1);
    return 0;
  }
  std::vector<int32_t> GetSupportedPixelFormats() override { return {0}; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  void* GetInputSurface() override { return nullptr; }
  int32_t HandleControlMessage(const std::shared_ptr<EncoderParam>&) override { return 0; }
  int32_t QueryProperty(const std::shared_ptr<EncoderParam>& param) override {
    if (param->kind == kEncoderPropertyWidthAlignment) param->value = 2;
    return 0;
  }
  int32_t ImplementationConstant() override { return 0; }

 private:
  Script* s_;
  VideoEncoderCallback* callback_ = nullptr;
};

class Listener : public TranscodeVideoEncoderListener {
 public:
  void OnPacket(const std::shared_ptr<VideoPacket>& packet) override {
    MutexLock lock(&mutex);
    pts.push_back(packet->mPts);
    types.push_back(packet->type);
    threads.push_back(std::this_thread::get_id());
  }
  void OnMessage(int32_t code) override {
    MutexLock lock(&mutex);
    codes.push_back(code);
  }
  size_t Packets() {
    MutexLock lock(&mutex);
    return pts.size();
  }
  Mutex mutex;
  std::vector<int64_t> pts;
  std::vector<int32_t> types;
  std::vector<std::thread::id> threads;
  std::vector<int32_t> codes;
};

std::shared_ptr<VideoFrame> Frame(int64_t pts, int w = kW, int h = kH) {
  const int32_t lines[4] = {w, w / 2, w / 2, 0};
  auto* frame = new VideoFrame(w, h, lines, 9, pts, 40000);
  memset(frame->Data(), 0x50, frame->DataSize());
  return MakeSharedFrame(frame, false);
}

TranscodeEncoderSettings Settings() {
  TranscodeEncoderSettings s;
  s.useHWEncoder = 1;  // software only
  s.outputWidth = kW;
  s.outputHeight = kH;
  return s;
}

class TarzoVideoEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    encoder.SetEncoderMakerForTesting([this](bool hardware) -> VideoEncoder* {
      makes.push_back(hardware);
      return new ScriptedEncoder(&script);
    });
    encoder.SetListener(&listener);
  }
  // Waits until what was sent has reached the encoder plugin's count.
  // A frame in hand between the task queue and the plugin's own queue is counted in neither, so
  // the count is read only after the plugin's thread has run everything sent before.
  bool Settled(int64_t waiting) {
    return task_test::WaitFor([&] {
      if (auto* plugin = encoder.GetProxy()->GetEncoderPlugin()) plugin->ReceiveSyncTask([] { return 0; });
      return encoder.GetProxy()->QueueSize() == waiting;
    });
  }

  Script script;
  Listener listener;
  std::vector<bool> makes;
  TarzoVideoEncoder encoder;
};

// Frames go to the encoder plugin (id 3, owned by the proxy 30000) and come back as packets,
// in order, on the encoder plugin's thread; a flush returns once every packet has arrived.
TEST_F(TarzoVideoEncoderTest, FramesComeBackAsPacketsThroughTheProxy) {
  VideoEncoderProxyPlugin* proxy = encoder.GetProxy();
  EXPECT_EQ(proxy->id(), 30000);
  EXPECT_EQ(proxy->short_name(), "video_encoder_pp");
  EXPECT_EQ(proxy->full_name().rfind("video_encoder_pplugin", 0), 0u);
  EXPECT_EQ(proxy->thread_mode(), kTaskQueueThreadInline);
  EXPECT_EQ(proxy->Flush(), -1);
  ASSERT_EQ(encoder.Init(nullptr), kTranscodeEncErrStrategy);
  TranscodeEncoderSettings s = Settings();
  ASSERT_EQ(encoder.Init(&s), 0);
  EXPECT_EQ(makes, std::vector<bool>{false});
  ASSERT_NE(proxy->GetEncoderPlugin(), nullptr);
  EXPECT_EQ(proxy->GetEncoderPlugin()->id(), 3);
  EXPECT_EQ(proxy->GetEncoderPlugin()->GetOwnerId(), 30000);
  EXPECT_EQ(encoder.GetInputSurface(), nullptr);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Settled(0));
    ASSERT_EQ(encoder.Encode(Frame(i * 40000)), 0) << i;
  }
  EXPECT_EQ(encoder.Flush(), 0);
  EXPECT_EQ(script.flushes.load(), 1);
  MutexLock lock(&listener.mutex);
  ASSERT_EQ(listener.pts.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(listener.pts[i], i * 40000) << i;
  EXPECT_EQ(listener.types[0], 5);
  EXPECT_EQ(listener.types[1], 1);
  for (const auto& id : listener.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(listener.codes.empty());
}

// With five frames waiting the next is refused and nothing is kept; with four it is sent. Frames
// still waiting when the encoder goes are dropped with it.
TEST_F(TarzoVideoEncoderTest, AtMostFiveFramesWait) {
  TranscodeEncoderSettings s = Settings();
  ASSERT_EQ(encoder.Init(&s), 0);
  script.full = true;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Settled(i));
    ASSERT_EQ(encoder.Encode(Frame(i * 40000)), 0) << i;
  }
  ASSERT_TRUE(Settled(5));
  EXPECT_EQ(encoder.Encode(Frame(5 * 40000)), kTranscodeEncBusy);
  EXPECT_EQ(encoder.GetProxy()->QueueSize(), 5);
  script.full = false;
  ASSERT_TRUE(task_test::WaitFor([&] { return listener.Packets() == 5; }));
  ASSERT_TRUE(Settled(0));
  script.full = true;
  for (int i = 6; i < 10; ++i) ASSERT_EQ(encoder.Encode(Frame(i * 40000)), 0);
  ASSERT_TRUE(Settled(4));
  EXPECT_EQ(encoder.Encode(Frame(10 * 40000)), 0);
}

// The encoder plugin's codes reach the listener unchanged: a frame of the wrong size, a frame
// out of order.
TEST_F(TarzoVideoEncoderTest, EncoderCodesReachTheListener) {
  TranscodeEncoderSettings s = Settings();
  ASSERT_EQ(encoder.Init(&s), 0);
  ASSERT_EQ(encoder.Encode(Frame(40000, kW * 2, kH)), 0);
  ASSERT_EQ(encoder.Encode(Frame(40000)), 0);
  ASSERT_EQ(encoder.Encode(Frame(0)), 0);
  EXPECT_EQ(encoder.Flush(), 0);
  MutexLock lock(&listener.mutex);
  EXPECT_EQ(listener.codes, (std::vector<int32_t>{-10003007, -10003010}));
  EXPECT_EQ(listener.pts, std::vector<int64_t>{40000});
}

// An encoder that cannot be made fails Init with the encoder plugin's code; every frame is then
// refused, and the listener hears nothing.
TEST(TarzoVideoEncoderFailureTest, NoEncoderNoFrames) {
  TarzoVideoEncoder encoder;
  Listener listener;
  encoder.SetListener(&listener);
  std::vector<bool> makes;
  encoder.SetEncoderMakerForTesting([&](bool hardware) -> VideoEncoder* {
    makes.push_back(hardware);
    return nullptr;
  });
  TranscodeEncoderSettings s = Settings();
  s.useHWEncoder = 0;  // the platform encoder first, then the software one
  EXPECT_EQ(encoder.Init(&s), -10003001);
  EXPECT_FALSE(encoder.IsInited());
  EXPECT_EQ(encoder.Encode(Frame(0)), kTranscodeEncErrNotInited);
  EXPECT_EQ(listener.Packets(), 0u);
  EXPECT_FALSE(makes.empty());
  EXPECT_FALSE(makes.back());
}

}  // namespace
