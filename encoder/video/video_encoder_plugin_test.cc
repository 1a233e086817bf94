// The video encoder plugin on its own thread with a scripted test encoder behind its factory:
// back-pressure to the producer and busy events at their marks, buffer-full retries, refusals
// with their events, packet types and durations, the flush result and its bounded drain, the
// init refusals and reports; and the real software encoder behind the real factories.
#include "base/thread/mutex.h"
#include "encoder/video/video_encoder_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "decoder/media_packet.h"
#include "encoder/hw_encoder_permission.h"
#include "encoder/packet_msg.h"
#include "event/event_test_util.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

using plugin_test::WaitFor;

constexpr int32_t kOwnerId = 50;
constexpr int32_t kProducerId = 10;
constexpr int32_t kMuxerId = 8;
constexpr int kW = 64;
constexpr int kH = 48;

// What the test encoders do, shared with the test (the encoder runs on the plugin thread).
struct EncoderScript {
  Mutex mutex;
  bool hardware = false;
  int32_t align = 2;
  std::vector<int32_t> formats{0};
  bool create_fails = false;
  int32_t init_result = 0;
  std::atomic<bool> full{false};
  std::atomic<bool> paused{false};
  std::atomic<int64_t> full_answers{0};
  std::deque<int32_t> results;  // one per accepted call, then 0
  std::deque<int32_t> frame_types;  // of the packets made, then 2
  int32_t flush_result = 0;
  // What reached the encoder.
  std::vector<int64_t> pts;
  std::vector<int32_t> requests;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  VideoEncoderCodecConfig init_config;
  std::pair<uint32_t, uint32_t> rates{0, 0};
  int inits = 0;
  int releases = 0;
  int flushes = 0;
  std::vector<int64_t> Pts() {
    MutexLock lock(&mutex);
    return pts;
  }
};

class TestEncoder : public VideoEncoder {
 public:
  explicit TestEncoder(EncoderScript* s) : s_(s) {}
  int32_t InitEncode(const VideoEncoderCodecConfig& config, int32_t) override {
    MutexLock lock(&s_->mutex);
    s_->init_config = config;
    ++s_->inits;
    return s_->init_result;
  }
  int32_t Release() override {
    MutexLock lock(&s_->mutex);
    ++s_->releases;
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(VideoEncoderCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Encode(const std::shared_ptr<RawVideoFrame>& frame, int32_t request) override {
    if (s_->full.load()) {
      s_->full_answers.fetch_add(1);
      return kEncoderInputFull;
    }
    if (s_->paused.load()) return kEncoderPaused;
    int32_t result = 0;
    int32_t type = 2;
    {
      MutexLock lock(&s_->mutex);
      if (!s_->results.empty()) {
        result = s_->results.front();
        s_->results.pop_front();
      }
      if (result != 0) return result;
      s_->pts.push_back(frame->pts_us);
      s_->requests.push_back(request);
      s_->sizes.push_back({frame->width, frame->height});
      if (!s_->frame_types.empty()) {
        type = s_->frame_types.front();
        s_->frame_types.pop_front();
      }
    }
    const int32_t size = 100;
    auto* data = static_cast<uint8_t*>(calloc(size, 1));
    auto out = std::make_shared<EncodedVideoFrame>(data, size, frame->width, frame->height, 0, frame->timestamp_ms,
                                                   frame->pts_us, type, 0, 3);
    out->pts_us = frame->pts_us;
    out->dts_us = frame->pts_us;
    if (callback_) callback_->OnEncodedFrame(out);
    return 0;
  }
  int32_t Flush() override {
    MutexLock lock(&s_->mutex);
    ++s_->flushes;
    return s_->flush_result;
  }
  std::vector<int32_t> GetSupportedPixelFormats() override { return s_->formats; }
  int32_t SetRates(uint32_t bps, uint32_t fps) override {
    MutexLock lock(&s_->mutex);
    s_->rates = {bps, fps};
    return 0;
  }
  void* GetInputSurface() override { return nullptr; }
  int32_t HandleControlMessage(const std::shared_ptr<EncoderParam>&) override { return 0; }
  int32_t QueryProperty(const std::shared_ptr<EncoderParam>& param) override {
    if (param->kind == kEncoderPropertyHardware) param->value = s_->hardware ? 1 : 0;
    if (param->kind == kEncoderPropertyWidthAlignment) param->value = s_->align;
    return 0;
  }
  int32_t ImplementationConstant() override { return 0; }
  void Event(int32_t kind) {
    auto e = std::make_shared<EncoderEvent>();
    e->kind = kind;
    callback_->OnEncoderEvent(e);
  }

 private:
  EncoderScript* s_;
  VideoEncoderCallback* callback_ = nullptr;
};

class TestFactory : public VideoEncoderFactory {
 public:
  explicit TestFactory(EncoderScript* s) : s_(s) {}
  VideoEncoder* Create(const VideoCodecFormat&) override { return s_->create_fails ? nullptr : new TestEncoder(s_); }
  const std::vector<VideoCodecFormat>& GetSupportedFormats() override { return formats_; }
  void Destroy(VideoEncoder* e) override { delete e; }
  std::string GetName() override { return "TestEncoder"; }

 private:
  EncoderScript* s_;
  std::vector<VideoCodecFormat> formats_;
};

// Owner, producer and muxer in one: keeps the messages and packets it receives.
class Recorder : public TarzoPlugin {
 public:
  Recorder(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "recorder_standin", "rec_s", kTaskQueueThreadFixed) {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex_);
    if (msg->type() == kVideoEncoderEventMsgType) events_.push_back(static_cast<VideoEncoderEventMsg&>(*msg).code);
    if (msg->type() == kVideoEncoderProgressMsgType) progress_.push_back(static_cast<VideoEncoderProgressMsg&>(*msg).end_time);
    if (msg->type() == kEncoderProduceStopMsgType) notices_.push_back("stop");
    if (msg->type() == kEncoderProduceStartMsgType) notices_.push_back("start");
    return 0;
  }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto msg = CastVideoPacketMsg(data);
    MutexLock lock(&mutex_);
    if (msg) packets_.push_back(msg->packet());
    return 0;
  }
  std::vector<int32_t> Events() {
    Flush();
    MutexLock lock(&mutex_);
    return events_;
  }
  std::vector<std::string> Notices() {
    Flush();
    MutexLock lock(&mutex_);
    return notices_;
  }
  std::vector<int64_t> Progress() {
    Flush();
    MutexLock lock(&mutex_);
    return progress_;
  }
  std::vector<std::shared_ptr<VideoPacket>> Packets() {
    Flush();
    MutexLock lock(&mutex_);
    return packets_;
  }
  int Count(int32_t code) {
    auto e = Events();
    return static_cast<int>(std::count(e.begin(), e.end(), code));
  }

 private:
  Mutex mutex_;
  std::vector<int32_t> events_;
  std::vector<int64_t> progress_;
  std::vector<std::string> notices_;
  std::vector<std::shared_ptr<VideoPacket>> packets_;
};

std::shared_ptr<EncoderFrameMsg> Frame(int64_t pts, int w = kW, int h = kH, bool key = false, int64_t duration = 33333) {
  const int32_t lines[4] = {w, w / 2, w / 2, 0};
  auto* frame = new VideoFrame(w, h, lines, 9, pts, duration);
  memset(frame->Data(), 0x40, frame->DataSize());
  auto msg = std::make_shared<EncoderFrameMsg>(key);
  msg->data = MakeSharedFrame(frame, false);
  return msg;
}

// Software only unless a test asks for the hardware encoder.
VideoEncoderConfig Config(int fps = 30, int32_t strategy = 3) {
  VideoEncoderConfig c;
  c.mStrategyType = strategy;
  c.mDstWidth = kW;
  c.mDstHeight = kH;
  c.mFps = fps;
  c.mGopSize = fps;
  return c;
}

class VideoEncoderPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEncoderDevice("Pixel 4", 30);
    plugin = std::make_shared<VideoEncoderPlugin>(core.get());
    owner = std::make_shared<Recorder>(core.get(), kOwnerId);
    producer = std::make_shared<Recorder>(core.get(), kProducerId);
    muxer = std::make_shared<Recorder>(core.get(), kMuxerId);
    plugin->SetOwnerId(kOwnerId);
    for (auto p : std::vector<std::shared_ptr<TarzoPlugin>>{plugin, owner, producer, muxer}) ASSERT_EQ(p->CommonInit(), 0);
    ASSERT_EQ(core->LinkSourceDest(producer, plugin, std::make_shared<MediaLinkConf>(kProducerId, 3, 1)), 0);
    ASSERT_EQ(core->LinkSourceDest(plugin, muxer, std::make_shared<MediaLinkConf>(3, kMuxerId, 1)), 0);
    plugin->SetFactoryMakerForTesting([this](bool hardware) -> std::unique_ptr<VideoEncoderFactory> {
      makes.push_back(hardware);
      return std::make_unique<TestFactory>(hardware ? &hw : &sw);
    });
    plugin->SetSleepForTesting([this](int32_t ms) {
      MutexLock lock(&sleep_mutex);
      sleeps.push_back(ms);
    });
    hw.hardware = true;
    hw.align = 16;
    hw.formats = {0, 16, 18, 21};
  }
  void TearDown() override {
    for (auto p : std::vector<std::shared_ptr<TarzoPlugin>>{plugin, owner, producer, muxer}) p->CommonUninit();
    SetEncoderDevice("", 0);
  }
  int32_t Push(const std::shared_ptr<PluginData>& data) { return plugin->PushData(data, true); }
  std::vector<int32_t> Sleeps() {
    MutexLock lock(&sleep_mutex);
    return sleeps;
  }

  std::shared_ptr<MicroCoreHandler> core = MakeMicroCoreHandler();
  std::shared_ptr<VideoEncoderPlugin> plugin;
  std::shared_ptr<Recorder> owner, producer, muxer;
  EncoderScript hw, sw;
  std::vector<bool> makes;
  Mutex sleep_mutex;
  std::vector<int32_t> sleeps;
};

TEST_F(VideoEncoderPluginTest, NamesAndInterface) {
  EXPECT_EQ(plugin->id(), 3);
  EXPECT_EQ(plugin->short_name(), "video_ep");
  EXPECT_EQ(plugin->full_name().rfind("video_encoder_plugin", 0), 0u);
  EXPECT_EQ(plugin->thread_mode(), kTaskQueueThreadFixed);
  EXPECT_TRUE(PluginPtrCast<VideoEncoderPlugin>(std::static_pointer_cast<TarzoPlugin>(plugin)));
  // New rates: refused without an encoder, else in kbps into the configuration and in bps to
  // the encoder with the frame rate.
  auto rate = std::make_shared<VideoEncoderRateMsg>(800, 1200);
  plugin->PushMessage(rate, true);
  EXPECT_EQ(rate->result, VideoEncoderPlugin::kErrNoEncoder);
  ASSERT_EQ(plugin->Init(Config(25)), 0);
  rate = std::make_shared<VideoEncoderRateMsg>(800, 1200);
  plugin->PushMessage(rate, true);
  EXPECT_EQ(rate->result, 0);
  EXPECT_EQ(sw.rates, (std::pair<uint32_t, uint32_t>{800000, 25}));
  EXPECT_EQ(plugin->ReceiveSyncTask([&] { return plugin->config().mMaxBitRate; }), 1200);
}

// The software encoder's queue: the producer stops at 10 waiting frames and starts again at 5,
// busy above 15 and not busy at 4, each once; the held frames go on in order once the encoder
// takes input again, and every buffer-full answer keeps its frame.
TEST_F(VideoEncoderPluginTest, SoftwareQueueStopsAndStartsTheProducerAndReportsBusy) {
  plugin_test::LogLines logs;
  ASSERT_EQ(plugin->Init(Config()), 0);
  EXPECT_FALSE(plugin->IsHardwareEncoder());
  sw.full = true;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Push(Frame(i * 33333)), 0) << i;
    const int64_t waiting = i + 1;
    EXPECT_EQ(producer->Notices(), waiting >= 11 ? std::vector<std::string>{"stop"} : std::vector<std::string>{}) << i;
    EXPECT_EQ(owner->Count(kVideoEncoderBusy), waiting >= 16 ? 1 : 0) << i;
  }
  EXPECT_EQ(plugin->GetQueueSize(), 20);
  // The 1001st buffer-full answer in a row pauses 1 ms and logs.
  ASSERT_TRUE(WaitFor([&] { return sw.full_answers.load() > 1100; }));
  plugin->ReceiveSyncTask([] { return 0; });
  const auto paused = Sleeps();
  EXPECT_GE(std::count(paused.begin(), paused.end(), 1), 1) << "no pause after 1000 answers";
  EXPECT_GE(logs.Count("1000 times."), 1);
  EXPECT_EQ(owner->Count(kVideoEncoderNotBusy), 0);

  sw.full = false;
  ASSERT_TRUE(WaitFor([&] { return plugin->GetQueueSize() == 0; }));
  EXPECT_EQ(producer->Notices(), (std::vector<std::string>{"stop", "start"}));
  EXPECT_EQ(owner->Count(kVideoEncoderBusy), 1);
  EXPECT_EQ(owner->Count(kVideoEncoderNotBusy), 1);
  std::vector<int64_t> want;
  for (int i = 0; i < 20; ++i) want.push_back(i * 33333);
  EXPECT_EQ(sw.Pts(), want);
  ASSERT_EQ(muxer->Packets().size(), 20u);
  // Progress for every frame taken: its pts plus its duration.
  auto progress = owner->Progress();
  ASSERT_EQ(progress.size(), 20u);
  EXPECT_EQ(progress[3], 3 * 33333 + 33333);
}

// The hardware encoder is never throttled: no producer notice, busy events still.
TEST_F(VideoEncoderPluginTest, HardwareQueueNeverNotifiesTheProducer) {
  ASSERT_EQ(plugin->Init(Config(30, 0)), 0);
  EXPECT_TRUE(plugin->IsHardwareEncoder());
  EXPECT_EQ(makes, std::vector<bool>{true});
  hw.full = true;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Push(Frame(i * 33333)), 0);
  EXPECT_EQ(owner->Count(kVideoEncoderBusy), 1);
  hw.full = false;
  ASSERT_TRUE(WaitFor([&] { return plugin->GetQueueSize() == 0; }));
  EXPECT_EQ(owner->Count(kVideoEncoderNotBusy), 1);
  EXPECT_TRUE(producer->Notices().empty());
  EXPECT_EQ(hw.Pts().size(), 20u);
}

// Refused frames are dropped with their codes; the events say which, and nothing of a refused
// frame reaches the encoder.
TEST_F(VideoEncoderPluginTest, RefusedFramesAndTheirEvents) {
  // Without an encoder: refused, no event.
  EXPECT_EQ(Push(Frame(0)), VideoEncoderPlugin::kErrInput);
  EXPECT_TRUE(owner->Events().empty());
  ASSERT_EQ(plugin->Init(Config()), 0);
  struct Case {
    const char* name;
    std::shared_ptr<EncoderFrameMsg> msg;
    int32_t event;  // 0: accepted
  } cases[] = {
      {"first frame at pts 0", Frame(0), 0},
      {"same pts again", Frame(0), VideoEncoderPlugin::kErrPts},
      {"negative pts", Frame(-1), VideoEncoderPlugin::kErrInput},
      {"wrong size", Frame(33333, kW + 2, kH), VideoEncoderPlugin::kErrInput},
      {"no frame", std::make_shared<EncoderFrameMsg>(), VideoEncoderPlugin::kErrInput},
      {"next pts", Frame(33333), 0},
      {"earlier pts", Frame(20000), VideoEncoderPlugin::kErrPts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = owner->Events().size();
    const int32_t result = plugin->ReceiveSyncTask([&] { return plugin->DataProcess(c.msg); });
    auto events = owner->Events();
    if (c.event == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(events.size(), before);
    } else {
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back(), c.event);
    }
  }
  EXPECT_EQ(sw.Pts(), (std::vector<int64_t>{0, 33333}));
  EXPECT_EQ(plugin->GetQueueSize(), 0);
  // An encoder failure drops the frame and is reported as it is.
  sw.results.push_back(-12101004);
  EXPECT_EQ(plugin->ReceiveSyncTask([&] { return plugin->DataProcess(Frame(66666)); }), 0);
  EXPECT_EQ(owner->Events().back(), -12101004);
  EXPECT_EQ(plugin->GetQueueSize(), 0);
}

// Key, configuration and other frames become packets 5, 9 and 1; durations are 1e6 / fps
// truncated; configuration packets stay out of the statistics; the key request is passed on.
TEST_F(VideoEncoderPluginTest, PacketTypesAndDurations) {
  const std::pair<int, int64_t> rates[] = {{30, 33333}, {25, 40000}, {24, 41666}, {60, 16666}};
  for (const auto& [fps, duration] : rates) {
    SCOPED_TRACE(fps);
    ASSERT_EQ(plugin->Init(Config(fps)), 0);
    sw.frame_types = {3, 1, 2, 1};
    const size_t before = muxer->Packets().size();
    ASSERT_EQ(Push(Frame(0, kW, kH, true)), 0);
    for (int i = 1; i < 4; ++i) ASSERT_EQ(Push(Frame(i * 1000)), 0);
    auto packets = muxer->Packets();
    ASSERT_EQ(packets.size(), before + 4);
    const int32_t types[] = {9, 5, 1, 5};
    for (int i = 0; i < 4; ++i) {
      const auto& p = packets[before + i];
      EXPECT_EQ(p->type, types[i]) << i;
      EXPECT_EQ(p->mDuration, duration) << i;
      EXPECT_EQ(p->mPts, i * 1000) << i;
      EXPECT_EQ(p->codecId, 1);
      EXPECT_EQ(p->DataSize(), 100u);
    }
    ASSERT_EQ(plugin->UnInit(), 0);
  }
  EXPECT_EQ(sw.requests[0], kEncodeKeyFrame);
  EXPECT_EQ(sw.requests[1], kEncodeNormalFrame);
}

// Flush answers the encoder's real result; its drain backs off on a full input and gives up on
// a frame that never gets in, reporting it, instead of spinning.
TEST_F(VideoEncoderPluginTest, FlushAnswersItsResultAndItsDrainIsBounded) {
  EXPECT_EQ(plugin->Flush(), VideoEncoderPlugin::kErrNoEncoder);
  ASSERT_EQ(plugin->Init(Config()), 0);
  sw.full = true;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Push(Frame(i * 33333)), 0);
  sw.full = false;
  EXPECT_EQ(plugin->Flush(), 0);
  EXPECT_EQ(sw.Pts().size(), 3u);
  sw.flush_result = 7;
  EXPECT_EQ(plugin->Flush(), -1);
  auto msg = std::make_shared<VideoEncoderFlushMsg>();
  plugin->PushMessage(msg, true);
  EXPECT_EQ(msg->result, -1);
  sw.flush_result = 0;

  // A frame that never gets in: bounded tries with growing pauses, then an event.
  sw.full = true;
  ASSERT_EQ(Push(Frame(100000)), 0);
  ASSERT_EQ(Push(Frame(133333)), 0);
  plugin->ReceiveSyncTask([this] {
    MutexLock lock(&sleep_mutex);
    sleeps.clear();
    return 0;
  });
  EXPECT_EQ(plugin->Flush(), 0);
  auto got = Sleeps();
  got.erase(std::remove(got.begin(), got.end(), 1), got.end());  // leave the 1 ms pauses aside
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 2);
  EXPECT_EQ(*std::max_element(got.begin(), got.end()), VideoEncoderPlugin::kDrainBackoffMaxMs);
  EXPECT_EQ(owner->Events().back(), VideoEncoderPlugin::kErrInputFull);
  EXPECT_EQ(plugin->GetQueueSize(), 1) << "the drain stops at the frame that failed";
  sw.full = false;
  EXPECT_EQ(plugin->Flush(), 0);
  EXPECT_EQ(plugin->GetQueueSize(), 0);
  EXPECT_EQ(sw.Pts().back(), 133333);

  // A paused encoder is waited for 5 ms at a time and retried.
  sw.paused = true;
  ASSERT_EQ(Push(Frame(200000)), 0);
  ASSERT_TRUE(WaitFor([&] {
    auto s = Sleeps();
    return std::count(s.begin(), s.end(), 5) >= 2;
  }));
  sw.paused = false;
  EXPECT_EQ(plugin->Flush(), 0);
  EXPECT_EQ(sw.Pts().back(), 200000);
}

// Init and UnInit run ahead of the frames already waiting on the plugin's queue. Frames of a
// session that ended there (a cancelled recording) never open the next one: neither its
// encoder, nor its progress, nor the pts order its own first frame is checked against.
TEST_F(VideoEncoderPluginTest, FramesWaitingAtUnInitNeverReachTheNextSession) {
  ASSERT_EQ(plugin->Init(Config()), 0);
  ASSERT_EQ(Push(Frame(0)), 0);
  Mutex gate_mutex;
  CondVar gate_cv;
  bool open = false;
  std::atomic<bool> blocked{false};
  plugin->ReceiveAsyncTask([&] {
    blocked = true;
    MutexLock lock(&gate_mutex);
    while (!open) gate_cv.Wait(&lock);
  });
  ASSERT_TRUE(WaitFor([&] { return blocked.load(); }));
  const std::shared_ptr<SerialTaskQueue>& queue = plugin->GetTaskQueue();
  ASSERT_EQ(plugin->PushData(Frame(500000), false), 0);
  ASSERT_EQ(plugin->PushData(Frame(533333), false), 0);
  ASSERT_EQ(queue->GetDataTaskCount(), 2);
  std::thread uninit([&] { EXPECT_EQ(plugin->UnInit(), 0); });
  ASSERT_TRUE(WaitFor([&] { return queue->GetCommandTaskCount() == 1; }));
  std::thread init([&] { EXPECT_EQ(plugin->Init(Config()), 0); });
  ASSERT_TRUE(WaitFor([&] { return queue->GetCommandTaskCount() == 2; }));
  {
    MutexLock lock(&gate_mutex);
    open = true;
  }
  gate_cv.NotifyAll();
  uninit.join();
  init.join();
  ASSERT_EQ(Push(Frame(0)), 0);
  ASSERT_EQ(Push(Frame(33333)), 0);
  EXPECT_EQ(sw.Pts(), (std::vector<int64_t>{0, 0, 33333}));
  EXPECT_EQ(owner->Progress(), (std::vector<int64_t>{33333, 33333, 66666}));
  EXPECT_EQ(muxer->Packets().size(), 3u);
  EXPECT_EQ(owner->Count(VideoEncoderPlugin::kErrPts), 0);
}

// Init: a second Init keeps the encoder, a frame rate below 1 is refused, H.265 without the
// hardware encoder has no encoder, the reports carry the configuration and the counts.
TEST_F(VideoEncoderPluginTest, InitRefusalsAndReports) {
  event_test::RecordingReports reports;
  auto report = reports.Create();
  VideoEncoderConfig config = Config(30, 0);
  config.mReportId = report->GetId();
  hw.frame_types = {1, 2, 1, 2, 1};
  ASSERT_EQ(plugin->Init(config), 0);
  EXPECT_EQ(plugin->Init(config), VideoEncoderPlugin::kErrState);
  EXPECT_TRUE(plugin->IsHardwareEncoder());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Push(Frame(i * 33333, kW, kH, i % 2 == 0)), 0);
  ASSERT_EQ(plugin->UnInit(), 0);
  EXPECT_EQ(plugin->UnInit(), -1);
  ASSERT_TRUE(WaitFor([&] { return reports.log()->texts().size() >= 5; }));
  auto texts = reports.log()->texts();
  EXPECT_EQ(texts[0].first, 10102);
  EXPECT_EQ(texts[0].second.rfind("mDstWidth=64&mDstHeight=48&", 0), 0u) << texts[0].second;
  EXPECT_EQ(texts[1], (std::pair<int32_t, std::string>{10103, "st=0&ct=1&width=64&height=48&format=9&align=16"}));
  EXPECT_EQ(texts[3], (std::pair<int32_t, std::string>{10104, "st=0&width=64&height=48&format=9"}));
  EXPECT_EQ(texts[4].first, 10105);
  // Five frames, three of them key, over 4 x 33,333 µs, 100 bytes each.
  const std::string tail = "&mOutFrames=5&mOutKeyFrames=3&lOutGop=2&lOutDuration=133332&lOutFrameRate=37&lOutBitrate=30";
  EXPECT_NE(texts[4].second.find(tail), std::string::npos) << texts[4].second;
  EXPECT_NE(texts[4].second.find("&use="), std::string::npos);

  for (int fps : {0, -5}) {
    EXPECT_EQ(plugin->Init(Config(fps)), VideoEncoderPlugin::kErrCreate) << fps;
    EXPECT_FALSE(plugin->ReceiveSyncTask([&] { return plugin->HasEncoder(); }));
  }
}

// Hardware refused or failing falls back to software in the same Init; only the software
// failure is final, and 20201 is reported for each attempt.
TEST_F(VideoEncoderPluginTest, HardwareFirstThenSoftware) {
  class Stats : public StatManager {
   public:
    int64_t Stat(int32_t id, const std::map<std::string, std::string>& params, int32_t, const std::vector<int32_t>&,
                 const std::vector<StatTag>&, std::string*) override {
      if (id == kStatEventEncoderCreate) calls.push_back(params.at("codec_hard") + params.at("res") + params.at("enc_class"));
      return 1;
    }
    std::vector<std::string> calls;
  } stats;
  SetGlobalStatManager(&stats);
  struct Case {
    const char* name;
    bool hw_create_fails;
    int32_t hw_init;
    int32_t sw_init;
    int32_t strategy;
    int32_t result;
    std::vector<bool> makes;
    std::vector<std::string> stats;
  } cases[] = {
      {"hardware works", false, 0, 0, 0, 0, {true}, {"11TestEncoder"}},
      {"hardware not made", true, 0, 0, 0, 0, {true, false}, {"10TestEncoder", "01TestEncoder"}},
      {"hardware init fails", false, -1, 0, 0, 0, {true, false}, {"11TestEncoder", "01TestEncoder"}},
      {"both fail", false, -1, -4, 0, VideoEncoderPlugin::kErrCreate, {true, false}, {"11TestEncoder", "01TestEncoder"}},
      {"software only", false, 0, 0, 3, 0, {false}, {"01TestEncoder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makes.clear();
    stats.calls.clear();
    hw.create_fails = c.hw_create_fails;
    hw.init_result = c.hw_init;
    sw.init_result = c.sw_init;
    VideoEncoderConfig config = Config();
    config.mStrategyType = c.strategy;
    EXPECT_EQ(plugin->Init(config), c.result);
    EXPECT_EQ(makes, c.makes);
    EXPECT_EQ(stats.calls, c.stats);
    if (c.result == 0) {
      EXPECT_EQ(plugin->IsHardwareEncoder(), c.makes.size() == 1 && c.makes[0]);
      EXPECT_EQ(plugin->ReceiveSyncTask([&] { return plugin->config().mCodecConfig.use_texture; }), c.strategy != 3);
      EXPECT_EQ(plugin->UnInit(), 0);
    }
  }
  SetGlobalStatManager(nullptr);
}

// The software encoder with a width off its alignment gets an image filter, and the encoder sees
// the height padded to the alignment.
TEST_F(VideoEncoderPluginTest, SoftwareEncoderGetsAnImageFilterOffItsAlignment) {
  sw.align = 16;
  VideoEncoderConfig config = Config();
  config.mDstWidth = 72;
  config.mDstHeight = 40;
  ASSERT_EQ(plugin->Init(config), 0);
  EXPECT_TRUE(plugin->ReceiveSyncTask([&] { return plugin->HasImageFilter(); }));
  ASSERT_EQ(Push(Frame(0, 72, 40)), 0);
  ASSERT_EQ(sw.sizes.size(), 1u);
  EXPECT_EQ(sw.sizes[0], (std::pair<int32_t, int32_t>{72, 48}));
  ASSERT_EQ(plugin->UnInit(), 0);
  // An unsupported input format is converted to I420.
  config.mDstWidth = 64;
  config.mVideoFormat = 5;
  ASSERT_EQ(plugin->Init(config), 0);
  EXPECT_EQ(plugin->ReceiveSyncTask([&] { return plugin->config().mVideoFormat; }), 9);
  EXPECT_TRUE(plugin->ReceiveSyncTask([&] { return plugin->HasImageFilter(); }));
}

// Encoder events reach the owner by the table; kinds outside it as 0.
TEST_F(VideoEncoderPluginTest, EncoderEventsMapToOwnerCodes) {
  auto ev = [&](int32_t kind) {
    auto e = std::make_shared<EncoderEvent>();
    e->kind = kind;
    e->text = "x";
    return plugin->OnEncoderEvent(e);
  };
  for (int32_t kind : {0, 1, 2, 3, 4, 5, 6, 9}) EXPECT_EQ(ev(kind), 0);
  EXPECT_EQ(owner->Events(), (std::vector<int32_t>{10003003, 10003004, 10003005, 10003006, -10013003, 0, 10003007, 0}));
}

// The real factories: with the hardware encoder refused (the device's level is too low), an
// H.264 configuration gets the software encoder and a decodable stream; H.265 gets none.
TEST_F(VideoEncoderPluginTest, RealSoftwareEncoderAndTheH265Refusal) {
  SetEncoderDevice("Pixel 4", 17);
  plugin->SetFactoryMakerForTesting(nullptr);
  VideoEncoderConfig config = Config();
  config.mCodec = 4;
  EXPECT_EQ(plugin->Init(config), VideoEncoderPlugin::kErrCreate);
  config.mCodec = 1;
  config.mDstWidth = 160;
  config.mDstHeight = 120;
  ASSERT_EQ(plugin->Init(config), 0);
  EXPECT_FALSE(plugin->IsHardwareEncoder());
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Push(Frame(i * 33333, 160, 120, i == 0)), 0);
  ASSERT_EQ(plugin->Flush(), 0);
  ASSERT_EQ(plugin->UnInit(), 0);
  std::string stream;
  for (const auto& p : muxer->Packets()) stream.append(reinterpret_cast<const char*>(p->Data()), p->DataSize());
  base_test::TempDir dir;
  ASSERT_TRUE(base_test::WriteBytes(dir.File("out.h264"), stream));
  int status = -1;
  const std::string frames = base_test::Run("ffprobe -v error -count_frames -select_streams v -show_entries "
                                            "stream=nb_read_frames,width,height -of csv=p=0 '" + dir.File("out.h264") + "'",
                                            &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(frames, "160,120,30\n");
}

}  // namespace
