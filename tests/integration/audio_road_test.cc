// The audio road of a recording with the real media source service at its head: PCM pushed as
// AddAudioSourceBufferReqs into the service, through the audio engine to the OpenSL ES speaker
// stand-in and through the AAC encoder and the muxer into an MP4, read back with ffprobe,
// ffmpeg and numpy. A stand-in render plugin takes one camera picture first, since the service
// holds audio back until the first rendered video frame.
#include <SLES/host_opensles.h>
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine/audio_engine_service.h"
#include "audio/render/audio_render_plugin.h"
#include "encoder/audio/audio_encoder_plugin.h"
#include "framework/core/clock.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"
#include "muxer/muxer_plugin.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "record/source/source_input.h"
#include "tests/fixtures/audio/audio_test_util.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/aac_recording.h"
#include "tests/fixtures/media/media_test_util.h"

namespace {

using plugin_test::WaitFor;

constexpr int64_t kCameraId = 9;

// Where the render plugin stands: counts the video frames the service sends.
class VideoSink : public MediaBasePlugin {
 public:
  explicit VideoSink(MicroCoreHandler* core)
      : MediaBasePlugin(core, 30, "video_sink", "video_sin", nullptr, kTaskQueueThreadFixed) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    if (CastTo<VideoFrameReq>(data)) frames.fetch_add(1);
    return 0;
  }
  std::atomic<int> frames{0};
};

// Phase-continuous mono sine, 20 ms a frame.
class Tone {
 public:
  Tone(int rate, double freq, double amplitude) : rate_(rate), freq_(freq), amp_(amplitude) {}
  std::shared_ptr<AudioFrame> Next() {
    const int n = rate_ / 50;
    auto* f = new AudioFrame(rate_, 1, 1, static_cast<uint32_t>(n), 0);
    auto* s = reinterpret_cast<int16_t*>(f->Data());
    for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(lround(amp_ * sin(2 * M_PI * freq_ * (at_ + i) / rate_)));
    at_ += n;
    return MakeSharedFrame(f, false);
  }

 private:
  int rate_;
  double freq_, amp_;
  int64_t at_ = 0;
};

std::shared_ptr<AudioSourceSettings> Settings(int64_t id, bool render, int rate) {
  auto input = std::make_shared<AudioSourceInfo>();
  input->SetFormat(1, rate, 1);
  auto s = std::make_shared<AudioSourceSettings>(input);
  s->SetSourceId(id);
  s->SetNeedRender(render);
  s->SetNeedOutput(true);
  return s;
}

class AudioRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioRenderPlugin::SetSpeakerMakerForTesting(nullptr);  // the OpenSL ES stand-in
    core = MakeMicroCoreHandler();
    service = std::make_shared<MediaSourceService>(core.get(), nullptr);
    clock = MakeMediaClock();
    service->SetClock(clock);
    video = std::make_shared<VideoSink>(core.get());
    engine = std::make_shared<AudioEngineService>(core.get(), kAudioEngineServiceType, nullptr);
    ASSERT_NO_FATAL_FAILURE(aac.Create(core.get()));
    for (auto p : std::vector<std::shared_ptr<TarzoPlugin>>{service, video, engine}) ASSERT_EQ(p->CommonInit(), 0);
    ASSERT_EQ(service->Link(video, MediaBasePlugin::kLinkVideo), 0);
    ASSERT_EQ(service->Link(engine, MediaBasePlugin::kLinkAudio), 0);
    ASSERT_EQ(engine->Link(aac.encoder, MediaBasePlugin::kLinkAudio), 0);
    PluginHelper::Prepare(engine, true);
  }
  void TearDown() override {
    PluginHelper::Pause(engine, true);
    service->CommonUninit();
    aac.Uninit();
    engine->CommonUninit();
    video->CommonUninit();
    for (const auto& link : core->GetLinks()) core->UnlinkPluginByLinkInfo(link);
  }

  // The recorder's start order: the engine's graph, encoder and muxer, Setup, play; then the
  // pushed sources and a camera in the service, which plays once the camera's first picture is
  // rendered.
  void Start(const std::vector<std::pair<int64_t, int>>& sources) {
    ASSERT_EQ(engine->Init(model.GetInputNodes(), model.GetOutputNode()), 0);
    model.TakeChanges();
    ASSERT_NO_FATAL_FAILURE(aac.Open(model.GetOutputFormat()->GetChannels(), dir.File("out.mp4")));
    ASSERT_EQ(engine->Setup(), 0);
    ASSERT_EQ(PluginHelper::Play(engine, true), 0);

    for (const auto& [id, rate] : sources) {
      auto pushed = AudioMediaSource::CreateFromInfo(1, rate, 1);
      pushed->SetSourceId(id);
      ASSERT_EQ(service->AddSource(pushed, false), 0);
      ASSERT_EQ(service->UpdateSource(id, 0), 0);
    }
    auto camera = VideoMediaSource::CreateFromInfo(160, 120);
    camera->SetSourceId(kCameraId);
    ASSERT_EQ(service->AddSource(camera, false), 0);
    service->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
    service->PushMessage(std::make_shared<PluginMsg>(kPlayMsgType), true);
    auto picture = std::make_shared<AddVideoSourceBufferReq>();
    picture->sourceId = kCameraId;
    picture->tid = 7;
    ASSERT_EQ(service->PushData(picture, true), 0);
    ASSERT_TRUE(WaitFor([&] { return video->frames.load() >= 1; }, 10000));
  }
  void Push(int64_t id, Tone* tone) {
    auto req = std::make_shared<AddAudioSourceBufferReq>();
    req->frame = tone->Next();
    req->sourceId = static_cast<uint64_t>(id);
    ASSERT_EQ(service->PushData(req, true), 0);
  }
  // The recorder's end: the service's queue drained, pause (teardown), Remove, the encoder
  // flushed, the file closed.
  void Finish() {
    service->Flush();
    ASSERT_EQ(PluginHelper::Pause(engine, true), 0);
    ASSERT_EQ(engine->Remove(), 0);
    ASSERT_NO_FATAL_FAILURE(aac.Close());
  }
  base_test::TempDir dir;
  AudioLayoutModel model;
  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<MediaClock> clock;
  std::shared_ptr<MediaSourceService> service;
  std::shared_ptr<VideoSink> video;
  std::shared_ptr<AudioEngineService> engine;
  media_test::AacRecording aac;
};

// 48 kHz mono 1 kHz through the service with render and output on: a 44.1 kHz AAC file with
// the tone at its level and length, the speaker playing the same tone, and a volume change
// halfway reaching the file.
TEST_F(AudioRoadTest, PushedToneIsPlayedAndRecordedAndFollowsAVolumeChange) {
  auto settings = Settings(1, true, 48000);
  model.AddSource(settings);
  Start({{1, 48000}});
  Tone tone(48000, 1000, 10000);
  for (int i = 0; i < 75; ++i) Push(1, &tone);  // 1.5 s at full volume
  ASSERT_TRUE(WaitFor([&] { return aac.AudioEnd() >= 1400000; }, 20000)) << aac.AudioEnd();
  settings->SetVolume(0.5f);
  auto changes = model.UpdateSource(settings);
  ASSERT_FALSE(changes->NeedRebuild());
  ASSERT_EQ(engine->Update(model.TakeChanges()->GetChangedNodes()), 0);
  for (int i = 0; i < 75; ++i) Push(1, &tone);  // 1.5 s at half volume
  ASSERT_TRUE(WaitFor([&] { return aac.AudioEnd() >= 2900000; }, 20000)) << aac.AudioEnd();
  // The speaker stand-in plays in real time.
  ASSERT_TRUE(WaitFor([&] { return HostSLCapturedSize() >= 2 * 44100 * 13 / 10; }, 20000));
  std::vector<int16_t> played(HostSLCapturedSize() / 2);
  played.resize(HostSLCopyCaptured(played.data(), played.size() * 2) / 2);
  Finish();

  media_test::ExpectToneThenHalfVolume(dir.File("out.mp4"), played);
}

// Two pushed sources of different rates, mixed: both tones in the file at their levels.
TEST_F(AudioRoadTest, TwoPushedSourcesMixedIntoTheFileGiveBothTones) {
  model.AddSource(Settings(1, false, 48000));
  model.AddSource(Settings(2, false, 44100));
  Start({{1, 48000}, {2, 44100}});
  Tone a(48000, 1000, 8000);
  Tone b(44100, 440, 6000);
  for (int i = 0; i < 75; ++i) {
    Push(1, &a);
    Push(2, &b);
  }
  ASSERT_TRUE(WaitFor([&] { return aac.AudioEnd() >= 1400000; }, 20000)) << aac.AudioEnd();
  Finish();
  media_test::ExpectTwoMixedTones(dir.File("out.mp4"));
}

}  // namespace
