// The audio engine service over a layout model: the graphs it builds for the three shapes of a
// recording (a shared processor, two proxies at rate 2.0, a two-source mix), its refusals and
// their log texts, a failing speaker, and the whole road of a recording: PCM pushed by a test
// feeder in place of the media source service, through the engine to the speaker stand-in and
// through the AAC encoder into an MP4 read back with ffprobe, ffmpeg and numpy.
#include "audio/engine/audio_engine_service.h"

#include <SLES/host_opensles.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "audio/process/audio_process_plugin.h"
#include "audio/render/audio_render_plugin.h"
#include "base/thread/mutex.h"
#include "encoder/audio/audio_encoder_plugin.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"
#include "muxer/muxer_plugin.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source_msg.h"
#include "record/source/source_input.h"
#include "tests/fixtures/audio/audio_test_util.h"
#include "tests/fixtures/media/aac_recording.h"
#include "tests/fixtures/media/media_test_util.h"

namespace {

using audio_test::ToneReport;
using audio_test::Tones;
using plugin_test::WaitFor;

// Takes everything at once and keeps it.
class CaptureSpeaker : public Speaker {
 public:
  static std::atomic<int32_t> init_result;
  static Mutex mutex;
  static std::vector<int16_t>* played;
  int32_t Init(const AudioRenderParams& p) override {
    MutexLock lock(&mutex);
    channels = p.channels;
    return init_result.load();
  }
  void Uninit() override {}
  void Start() override {}
  void Pause() override {}
  void Stop() override {}
  void Flush() override {}
  void SetMute(bool) override {}
  void SetVolume(int32_t) override {}
  int32_t SendDataToRender(const uint8_t* data, int32_t length) override {
    MutexLock lock(&mutex);
    const auto* s = reinterpret_cast<const int16_t*>(data);
    played->insert(played->end(), s, s + length / 2);
    bytes += length;
    return length;
  }
  int64_t GetPos() override {
    MutexLock lock(&mutex);
    return channels > 0 ? bytes / 2 / channels * 1000000 / 44100 : 0;
  }
  static size_t PlayedSamples() {
    MutexLock lock(&mutex);
    return played->size();
  }
  static std::vector<int16_t> Played() {
    MutexLock lock(&mutex);
    return *played;
  }

 private:
  int32_t channels = 1;
  int64_t bytes = 0;
};
std::atomic<int32_t> CaptureSpeaker::init_result{0};
Mutex CaptureSpeaker::mutex;
std::vector<int16_t>* CaptureSpeaker::played = new std::vector<int16_t>;
Speaker* MakeCapture() { return new CaptureSpeaker(); }

// Stands where the audio encoder stands: keeps the PCM it is sent, per vid.
class SinkPlugin : public TarzoPlugin {
 public:
  SinkPlugin(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "sink_plugin", "sink_p", kTaskQueueThreadFixed) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto req = CastTo<AudioFrameReq>(data);
    if (!req || !req->frame) return 0;
    MutexLock lock(&mutex);
    vids.push_back(req->vid);
    rates.push_back(req->frame->mSampleRate);
    channels.push_back(req->frame->mChannels);
    auto* s = reinterpret_cast<int16_t*>(req->frame->Data());
    samples.insert(samples.end(), s, s + req->frame->DataSize() / 2);
    return 0;
  }
  size_t SampleCount() {
    MutexLock lock(&mutex);
    return samples.size();
  }
  Mutex mutex;
  std::vector<int32_t> vids, rates, channels;
  std::vector<int16_t> samples;
};

// Phase-continuous sine frames of one source.
class ToneSource {
 public:
  ToneSource(int32_t vid, int rate, double freq, double amplitude) : vid_(vid), rate_(rate), freq_(freq), amp_(amplitude) {}
  std::shared_ptr<AudioFrameReq> Next(int ms = 20) {
    const int n = rate_ * ms / 1000;
    auto* f = new AudioFrame(rate_, 1, 1, static_cast<uint32_t>(n), pts_);
    auto* s = reinterpret_cast<int16_t*>(f->Data());
    for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(lround(amp_ * sin(2 * M_PI * freq_ * (at_ + i) / rate_)));
    at_ += n;
    pts_ += ms * 1000;
    auto req = std::make_shared<AudioFrameReq>();
    req->vid = vid_;
    req->frame = MakeSharedFrame(f, false);
    return req;
  }

 private:
  int32_t vid_;
  int rate_;
  double freq_, amp_;
  int64_t at_ = 0, pts_ = 0;
};

std::shared_ptr<AudioSourceSettings> Settings(int64_t id, bool render, bool output, int rate = 48000, int channels = 1) {
  auto input = std::make_shared<AudioSourceInfo>();
  input->SetFormat(channels, rate, 1);
  auto s = std::make_shared<AudioSourceSettings>(input);
  s->SetSourceId(id);
  s->SetNeedRender(render);
  s->SetNeedOutput(output);
  return s;
}

class AudioEngineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureSpeaker::init_result.store(0);
    {
      MutexLock lock(&CaptureSpeaker::mutex);
      CaptureSpeaker::played->clear();
    }
    AudioRenderPlugin::SetSpeakerMakerForTesting(&MakeCapture);
    core = MakeMicroCoreHandler();
    feeder = std::make_shared<plugin_test::TestPlugin>(core.get(), 2, "media_source_stand_in", &events);
    engine = std::make_shared<AudioEngineService>(core.get(), kAudioEngineServiceType, nullptr);
    ASSERT_EQ(feeder->CommonInit(), 0);
    ASSERT_EQ(engine->CommonInit(), 0);
    ASSERT_EQ(feeder->Link(engine, MediaBasePlugin::kLinkAudio), 0);
    // The link reaches the feeder as a task on its own thread; frames sent before it go nowhere.
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::vector<std::string> e = events.Get();
          return std::find(e.begin(), e.end(), "2:out+") != e.end();
        },
        10000));
    PluginHelper::Prepare(engine, true);
  }
  void TearDown() override {
    PluginHelper::Pause(engine, true);
    engine->CommonUninit();
    feeder->CommonUninit();
    if (sink) sink->CommonUninit();
    AudioRenderPlugin::SetSpeakerMakerForTesting(nullptr);
  }
  void LinkSink() {
    sink = std::make_shared<SinkPlugin>(core.get(), 5);
    ASSERT_EQ(sink->CommonInit(), 0);
    ASSERT_EQ(engine->Link(sink, MediaBasePlugin::kLinkAudio), 0);
  }
  int32_t InitFromModel() { return engine->Init(model.GetInputNodes(), model.GetOutputNode()); }
  template <typename F>
  auto OnEngine(F&& f) {
    return engine->ReceiveSyncTask(std::forward<F>(f));
  }
  std::shared_ptr<AudioServiceNode> Node(const std::shared_ptr<GraphVertex>& layout) {
    std::shared_ptr<AudioServiceNode> node;
    OnEngine([&] {
      auto it = engine->node_map().find(layout->getNodeId());
      if (it != engine->node_map().end()) node = it->second;
      return 0;
    });
    return node;
  }
  // What a process plugin was set up with, read on its thread.
  struct ProcessView {
    std::vector<int32_t> streams;
    std::vector<std::pair<int32_t, int32_t>> options;  // (id, type)
    std::map<std::pair<int32_t, int32_t>, float> params;
    float Param(int32_t id, int32_t type) const {
      auto it = params.find({id, type});
      return it == params.end() ? -1.0f : it->second;
    }
    int32_t channels = 0;
    int32_t query_mode = -1;
  };
  static ProcessView View(const std::shared_ptr<TarzoPlugin>& plugin) {
    ProcessView v;
    auto p = PluginPtrCast<AudioProcessPlugin>(plugin);
    if (!p) return v;
    p->ReceiveSyncTask([&] {
      for (const auto& [id, s] : p->streams()) v.streams.push_back(id);
      for (const auto& o : p->options()) {
        v.options.push_back({o.mId, o.mType});
        v.params[{o.mId, o.mType}] = o.mParam;
      }
      v.channels = p->output_channels();
      v.query_mode = p->query_mode();
      return 0;
    });
    return v;
  }
  void Push(ToneSource* source, int frames) {
    for (int i = 0; i < frames; ++i) ASSERT_EQ(feeder->SendDataToOutputs(source->Next(), MediaBasePlugin::kLinkAudio), 0);
  }
  // 20 ms from each source in turn, each round once `done_us` (how far the output has come) is
  // within 400 ms of what went in. A plugin's data lane holds 256 tasks and drops the rest: a burst
  // of two sources, with a processor's 10 ms frames behind it, overruns it on a busy machine.
  template <typename F>
  void PushPaced(const std::vector<ToneSource*>& sources, int rounds, F done_us) {
    constexpr int64_t kLeadUs = 400000;
    for (int i = 0; i < rounds; ++i) {
      const int64_t due = int64_t{i} * 20000 - kLeadUs;
      ASSERT_TRUE(WaitFor([&] { return done_us() >= due; }, 20000)) << "round " << i << ", out " << done_us();
      for (ToneSource* s : sources) ASSERT_EQ(feeder->SendDataToOutputs(s->Next(), MediaBasePlugin::kLinkAudio), 0);
    }
  }
  // The sink's mono 44.1 kHz samples as time.
  int64_t SinkUs() { return static_cast<int64_t>(sink->SampleCount()) * 1000000 / 44100; }

  plugin_test::EventLog events;
  plugin_test::LogLines logs;
  AudioLayoutModel model;
  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<plugin_test::TestPlugin> feeder;
  std::shared_ptr<AudioEngineService> engine;
  std::shared_ptr<SinkPlugin> sink;
};

TEST_F(AudioEngineServiceTest, NamesAndTheInterface) {
  EXPECT_EQ(engine->id(), 18);
  EXPECT_EQ(engine->short_name(), "audio_engine_ser");
  EXPECT_EQ(engine->full_name().rfind("audio_engine_service", 0), 0u);
  std::shared_ptr<TarzoPlugin> base = engine;
  EXPECT_EQ(PluginPtrCast<AudioEngineService>(base), engine);
  EXPECT_EQ(PluginPtrCast<MediaBasePlugin>(base), engine);
}

// Rate 1.0, render and output: one process plugin feeds both the speaker and the encoder.
TEST_F(AudioEngineServiceTest, ASharedProcessorHasItsOwnPluginFeedingSpeakerAndEncoder) {
  LinkSink();
  model.AddSource(Settings(1, true, true));
  model.TakeChanges();
  auto track = model.FindTrack(1);
  ASSERT_EQ(track->render_processor(), track->output_processor());
  ASSERT_EQ(InitFromModel(), 0);
  EXPECT_EQ(OnEngine([&] { return static_cast<int32_t>(engine->node_map().size()); }), 4);
  ASSERT_EQ(engine->Setup(), 0);
  EXPECT_EQ(engine->Setup(), 0);  // already set up: nothing made again

  auto processor = Node(track->render_processor());
  auto speaker = Node(track->speaker());
  auto output = Node(model.GetOutputNode());
  auto source = Node(track->GetInputNode());
  ASSERT_TRUE(processor && speaker && output && source);
  EXPECT_FALSE(VertexCast<AudioServiceProcessorNode>(processor)->simple());
  EXPECT_TRUE(PluginPtrCast<AudioProcessPlugin>(processor->self_service()));
  EXPECT_FALSE(processor->proxy());
  EXPECT_TRUE(PluginPtrCast<AudioRenderPlugin>(speaker->self_service()));
  EXPECT_FALSE(speaker->proxy());
  EXPECT_FALSE(output->proxy());
  EXPECT_FALSE(output->self_service());
  EXPECT_EQ(source->InputPlugin(), processor->self_service());
  EXPECT_EQ(output->InputPlugin(), nullptr);
  ProcessView v = View(processor->self_service());
  EXPECT_EQ(v.streams, std::vector<int32_t>{1});
  EXPECT_EQ(v.channels, 1);
  EXPECT_EQ(v.query_mode, 0);
  EXPECT_EQ(PluginPtrCast<AudioProcessPlugin>(processor->self_service())->GetOutputVid(), 1);

  ToneSource tone(1, 48000, 1000, 10000);
  Push(&tone, 75);  // 1.5 s
  ASSERT_TRUE(WaitFor([&] { return sink->SampleCount() >= 44100 * 14 / 10; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return CaptureSpeaker::PlayedSamples() >= 44100 * 14 / 10; }, 10000));
  std::vector<int16_t> out;
  {
    MutexLock lock(&sink->mutex);
    out = sink->samples;
    EXPECT_TRUE(std::all_of(sink->vids.begin(), sink->vids.end(), [](int32_t v) { return v == 1; }));
    EXPECT_TRUE(std::all_of(sink->rates.begin(), sink->rates.end(), [](int32_t r) { return r == 44100; }));
    EXPECT_TRUE(std::all_of(sink->channels.begin(), sink->channels.end(), [](int32_t c) { return c == 1; }));
  }
  ToneReport r = Tones(out, 44100, 1, 4410, {1000});
  EXPECT_EQ(r.peak1, 1000) << r.text;
  EXPECT_NEAR(r.level[1000], 10000, 300) << r.text;
  ToneReport s = Tones(CaptureSpeaker::Played(), 44100, 1, 4410, {1000});
  EXPECT_EQ(s.peak1, 1000) << s.text;
  EXPECT_NEAR(s.level[1000], 10000, 300) << s.text;
}

// Rate 2.0: both processors are simple; speaker and output each get a proxy over the source's
// stream with their branch's options, and the source's frames reach both.
TEST_F(AudioEngineServiceTest, TwoProxiesAtRateTwoTakeTheSourceStreamWithTheirBranchOptions) {
  LinkSink();
  model.SetRate(2.0f);
  model.AddSource(Settings(1, true, true));
  model.TakeChanges();
  auto track = model.FindTrack(1);
  ASSERT_NE(track->render_processor(), track->output_processor());
  ASSERT_EQ(InitFromModel(), 0);
  ASSERT_EQ(engine->Setup(), 0);
  auto render = Node(track->render_processor());
  auto output_processor = Node(track->output_processor());
  auto speaker = Node(track->speaker());
  auto output = Node(model.GetOutputNode());
  ASSERT_TRUE(render && output_processor && speaker && output);
  for (const auto& p : {render, output_processor}) {
    EXPECT_TRUE(VertexCast<AudioServiceProcessorNode>(p)->simple());
    EXPECT_FALSE(p->self_service());
    EXPECT_FALSE(p->proxy());
  }
  EXPECT_TRUE(PluginPtrCast<AudioProcessPlugin>(speaker->proxy()));
  EXPECT_TRUE(PluginPtrCast<AudioRenderPlugin>(speaker->self_service()));
  EXPECT_TRUE(PluginPtrCast<AudioProcessPlugin>(output->proxy()));
  EXPECT_EQ(render->InputPlugin(), speaker->proxy());
  EXPECT_EQ(output_processor->InputPlugin(), output->proxy());
  ProcessView sv = View(speaker->proxy());
  ProcessView ov = View(output->proxy());
  EXPECT_EQ(sv.streams, std::vector<int32_t>{1});
  EXPECT_EQ(ov.streams, std::vector<int32_t>{1});
  EXPECT_FLOAT_EQ(sv.Param(1, kOptionTempo), 1.0f);
  EXPECT_FLOAT_EQ(ov.Param(1, kOptionTempo), 2.0f);
  EXPECT_FLOAT_EQ(ov.Param(1, kOptionStreamVolume), 10.0f);

  ToneSource tone(1, 48000, 1000, 10000);
  Push(&tone, 60);
  ASSERT_TRUE(WaitFor([&] { return sink->SampleCount() >= 44100 * 11 / 10; }, 10000));
  ASSERT_TRUE(WaitFor([&] { return CaptureSpeaker::PlayedSamples() >= 44100 * 11 / 10; }, 10000));
  std::vector<int16_t> out;
  {
    MutexLock lock(&sink->mutex);
    out = sink->samples;
  }
  // Tempo is accepted and configured, but the sound stays as it came.
  ToneReport r = Tones(out, 44100, 1, 0, {1000});
  EXPECT_EQ(r.peak1, 1000) << r.text;
  EXPECT_NEAR(r.level[1000], 10000, 300) << r.text;
  EXPECT_LE(sink->SampleCount(), 44100u * 12 / 10);
  ToneReport s = Tones(CaptureSpeaker::Played(), 44100, 1, 0, {1000});
  EXPECT_EQ(s.peak1, 1000) << s.text;

  // A rate change within the split shape updates the tempo options in place.
  auto changes = model.SetRate(3.0f);
  ASSERT_FALSE(changes->NeedRebuild());
  ASSERT_EQ(engine->Update(model.TakeChanges()->GetChangedNodes()), 0);
  EXPECT_FLOAT_EQ(View(output->proxy()).Param(1, kOptionTempo), 3.0f);
  EXPECT_FLOAT_EQ(View(speaker->proxy()).Param(1, kOptionTempo), 1.0f);
}

// Two sources into the recording: the output proxy mixes both streams; a simple processor gives
// its whole option list, a shared one nothing (its own plugin applies its options).
TEST_F(AudioEngineServiceTest, TwoSourcesAreMixedByTheOutputProxy) {
  LinkSink();
  model.AddSource(Settings(1, true, true));
  model.AddSource(Settings(2, false, true, 16000));
  model.TakeChanges();
  ASSERT_EQ(InitFromModel(), 0);
  ASSERT_EQ(engine->Setup(), 0);
  auto shared = Node(model.FindTrack(1)->output_processor());
  auto simple = Node(model.FindTrack(2)->output_processor());
  auto output = Node(model.GetOutputNode());
  ASSERT_TRUE(shared && simple && output);
  EXPECT_TRUE(output->needs_proxy());
  EXPECT_TRUE(PluginPtrCast<AudioProcessPlugin>(output->proxy()));
  EXPECT_TRUE(shared->self_service());
  EXPECT_FALSE(simple->self_service());
  EXPECT_EQ(simple->InputPlugin(), output->proxy());
  ProcessView v = View(output->proxy());
  EXPECT_EQ(v.streams, (std::vector<int32_t>{1, 2}));
  // The shared processor's own plugin applies its volume; the proxy must not apply it again.
  EXPECT_EQ(v.options, (std::vector<std::pair<int32_t, int32_t>>{{2, kOptionTempo}, {2, kOptionStreamVolume}}));

  ToneSource a(1, 48000, 1000, 8000);
  ToneSource b(2, 16000, 440, 6000);
  ASSERT_NO_FATAL_FAILURE(PushPaced({&a, &b}, 75, [&] { return SinkUs(); }));
  ASSERT_TRUE(WaitFor([&] { return sink->SampleCount() >= 44100 * 14 / 10; }, 10000));
  std::vector<int16_t> out;
  {
    MutexLock lock(&sink->mutex);
    out = sink->samples;
  }
  ToneReport r = Tones(out, 44100, 1, 4410, {1000, 440});
  EXPECT_TRUE((r.peak1 == 1000 && r.peak2 == 440)) << r.text;
  EXPECT_NEAR(r.level[1000], 8000, 300) << r.text;
  EXPECT_NEAR(r.level[440], 6000, 300) << r.text;
}

// A source at volume 0.5 is recorded 10 dB down (the mixer's index 5, 322/1024) beside a second
// source at full volume, whatever path its processor takes: folded into the output proxy, a
// shared processor with its own plugin feeding the speaker too, or paired with the other source
// as its echo-cancellation far end. The last two once had the volume applied by their own plugin
// and again by the output proxy, 20 dB down.
struct VolumeCase {
  const char* name;
  bool render;
  bool far_end;
};

class VolumeOnceTest : public AudioEngineServiceTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeOnceTest, HalfVolumeIsTenDbDownInTheRecording) {
  const VolumeCase& c = GetParam();
  LinkSink();
  auto near = Settings(1, c.render, true);
  near->SetVolume(0.5f);
  if (c.far_end) near->SetEchoFarEnd(2);
  model.AddSource(Settings(2, false, true));
  model.AddSource(near);
  model.TakeChanges();
  ASSERT_EQ(InitFromModel(), 0);
  ASSERT_EQ(engine->Setup(), 0);
  ASSERT_EQ(PluginHelper::Play(engine, true), 0);
  ToneSource a(1, 48000, 1000, 8000);
  ToneSource b(2, 48000, 440, 6000);
  ASSERT_NO_FATAL_FAILURE(PushPaced({&b, &a}, 100, [&] { return SinkUs(); }));
  ASSERT_TRUE(WaitFor([&] { return sink->SampleCount() >= 44100 * 19 / 10; }, 20000)) << sink->SampleCount();
  std::vector<int16_t> out;
  {
    MutexLock lock(&sink->mutex);
    out = sink->samples;
  }
  // The second of the two, past the echo canceller's start.
  ToneReport r = Tones(out, 44100, 1, 44100 * 8 / 10, {1000, 440});
  const double down = 20 * log10(r.level[1000] / 8000);
  printf("%s: the source at volume 0.5 is %.1f dB down, the other at %.0f\n", c.name, down, r.level[440]);
  EXPECT_NEAR(down, 20 * log10(322.0 / 1024), 1.0) << r.text;
  EXPECT_NEAR(r.level[440], 6000, 300) << r.text;
}

INSTANTIATE_TEST_SUITE_P(EveryProcessorPath, VolumeOnceTest,
                         ::testing::Values(VolumeCase{"folded", false, false}, VolumeCase{"shared", true, false},
                                           VolumeCase{"far_end", false, true}),
                         [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });

TEST_F(AudioEngineServiceTest, RefusalsAndTheirLogTexts) {
  LinkSink();
  model.AddSource(Settings(1, false, true));
  model.TakeChanges();
  EXPECT_EQ(engine->Update({}), 0);
  ASSERT_EQ(InitFromModel(), 0);
  EXPECT_EQ(InitFromModel(), -4);
  EXPECT_EQ(logs.Matching("init failed, can not setup again!").size(), 1u);
  // The first graph stays.
  EXPECT_EQ(OnEngine([&] { return static_cast<int32_t>(engine->node_map().size()); }), 3);
  ASSERT_EQ(engine->Setup(), 0);
  EXPECT_EQ(engine->Remove(), -4);
  EXPECT_EQ(logs.Matching("can not remove after setup; wait for clear").size(), 1u);
  EXPECT_EQ(InitFromModel(), -4);

  // A frame for no source: -2, nothing sent.
  ToneSource stray(99, 48000, 1000, 1000);
  auto req = stray.Next();
  EXPECT_EQ(OnEngine([&] { return engine->AddAudioFrame(req); }), -2);
  EXPECT_EQ(logs.Matching("AddAudioFrame but not found source req->vid:99 ").size(), 1u);

  // A layout node the graph does not know.
  auto stranger = std::make_shared<AudioLayoutProcessorNode>(7);
  stranger->setNodeId(4242);
  EXPECT_EQ(engine->Update({stranger}), -2);
  EXPECT_EQ(logs.Matching("update error can not found target node src->getNodeId():4242 ").size(), 1u);

  // Play finds the graph set up; the pause message tears it down, and then Remove and Init are
  // accepted again.
  ASSERT_EQ(PluginHelper::Play(engine, true), 0);
  EXPECT_TRUE(OnEngine([&] { return engine->set_up(); }));
  ASSERT_EQ(PluginHelper::Pause(engine, true), 0);
  EXPECT_FALSE(OnEngine([&] { return engine->set_up(); }));
  EXPECT_EQ(engine->Remove(), 0);
  EXPECT_EQ(InitFromModel(), 0);
  EXPECT_EQ(engine->Remove(), 0);
  EXPECT_EQ(OnEngine([&] { return static_cast<int32_t>(engine->node_map().size() + engine->source_map().size()); }), 0);

  // Without a graph, or with no road into the recording.
  EXPECT_EQ(engine->Setup(), -3);
  AudioLayoutModel preview_only;
  preview_only.AddSource(Settings(3, true, false));
  EXPECT_EQ(engine->Init(preview_only.GetInputNodes(), preview_only.GetOutputNode()), -3);
}

// The render plugin's StartRender fails: the speaker and the node above it log and release, and
// the engine tears the whole graph down; play still succeeds.
TEST_F(AudioEngineServiceTest, ASpeakerThatCannotStartTearsTheGraphDown) {
  LinkSink();
  CaptureSpeaker::init_result.store(-1);
  model.AddSource(Settings(1, true, true));
  model.TakeChanges();
  ASSERT_EQ(InitFromModel(), 0);
  EXPECT_EQ(PluginHelper::Play(engine, true), 0);
  EXPECT_EQ(logs.Matching("AudioServiceNode setup self service error ret:-10010001 ").size(), 1u);
  // Once by each node above it: the processor, then the source.
  EXPECT_EQ(logs.Matching("AudioServiceNode setup output node error ret:-10010001 ").size(), 2u);
  EXPECT_EQ(logs.Matching("SetupError!").size(), 1u);
  EXPECT_EQ(logs.Matching("AudioEngineService Setup error!! ret:-10010001 ").size(), 1u);
  EXPECT_FALSE(OnEngine([&] { return engine->set_up(); }));
  EXPECT_EQ(OnEngine([&] { return static_cast<int32_t>(engine->node_map().size()); }), 0);
}

TEST_F(AudioEngineServiceTest, ASourceWhoseBranchHasNoPluginCannotTakeFrames) {
  model.AddSource(Settings(1, false, true));
  model.TakeChanges();
  ASSERT_EQ(InitFromModel(), 0);
  // Built, not set up: the output node's proxy does not exist yet.
  ToneSource tone(1, 48000, 1000, 1000);
  auto req = tone.Next();
  EXPECT_EQ(OnEngine([&] { return engine->AddAudioFrame(req); }), -10000002);
  EXPECT_EQ(engine->Remove(), 0);
}

// ---- The recording road, with the AAC encoder and the muxer ----

class RecordingRoadTest : public AudioEngineServiceTest {
 protected:
  void SetUp() override {
    AudioEngineServiceTest::SetUp();
    AudioRenderPlugin::SetSpeakerMakerForTesting(nullptr);  // the OpenSL ES stand-in
    ASSERT_NO_FATAL_FAILURE(aac.Create(core.get()));
    ASSERT_EQ(engine->Link(aac.encoder, MediaBasePlugin::kLinkAudio), 0);
  }
  void TearDown() override {
    aac.Uninit();
    AudioEngineServiceTest::TearDown();
  }
  // The recorder's start order: Init, the pending changes taken, encoder and muxer, Setup, play.
  void Start() {
    ASSERT_EQ(InitFromModel(), 0);
    model.TakeChanges();
    ASSERT_NO_FATAL_FAILURE(aac.Open(model.GetOutputFormat()->GetChannels(), dir.File("out.mp4")));
    ASSERT_EQ(engine->Setup(), 0);
    ASSERT_EQ(PluginHelper::Play(engine, true), 0);
  }
  // The recorder's end: pause (teardown), Remove, the encoder flushed, the file closed.
  void Finish() {
    ASSERT_EQ(PluginHelper::Pause(engine, true), 0);
    ASSERT_EQ(engine->Remove(), 0);
    ASSERT_NO_FATAL_FAILURE(aac.Close());
  }

  base_test::TempDir dir;
  media_test::AacRecording aac;
};

// 48 kHz mono 1 kHz pushed with render and output on: a 44.1 kHz AAC file with the tone at its
// level and length, the speaker playing the same tone; a volume change halfway reaches the file.
TEST_F(RecordingRoadTest, PushedToneIsPlayedAndRecordedAndFollowsAVolumeChange) {
  auto settings = Settings(1, true, true);
  model.AddSource(settings);
  Start();
  ToneSource tone(1, 48000, 1000, 10000);
  Push(&tone, 75);  // 1.5 s at full volume
  ASSERT_TRUE(WaitFor([&] { return aac.AudioEnd() >= 1400000; }, 10000)) << aac.AudioEnd();
  settings->SetVolume(0.5f);
  auto changes = model.UpdateSource(settings);
  ASSERT_FALSE(changes->NeedRebuild());
  ASSERT_EQ(engine->Update(model.TakeChanges()->GetChangedNodes()), 0);
  Push(&tone, 75);  // 1.5 s at half volume
  ASSERT_TRUE(WaitFor([&] { return aac.AudioEnd() >= 2900000; }, 10000)) << aac.AudioEnd();
  // The speaker stand-in plays in real time.
  ASSERT_TRUE(WaitFor([&] { return HostSLCapturedSize() >= 2 * 44100 * 13 / 10; }, 10000));
  std::vector<int16_t> played(HostSLCapturedSize() / 2);
  played.resize(HostSLCopyCaptured(played.data(), played.size() * 2) / 2);
  Finish();

  media_test::ExpectToneThenHalfVolume(dir.File("out.mp4"), played);
}

TEST_F(RecordingRoadTest, TwoSourcesMixedIntoTheFileGiveBothTones) {
  model.AddSource(Settings(1, false, true));
  model.AddSource(Settings(2, false, true, 44100));
  Start();
  ToneSource a(1, 48000, 1000, 8000);
  ToneSource b(2, 44100, 440, 6000);
  ASSERT_NO_FATAL_FAILURE(PushPaced({&a, &b}, 75, [&] { return aac.AudioEnd(); }));
  ASSERT_TRUE(WaitFor([&] { return aac.AudioEnd() >= 1400000; }, 10000)) << aac.AudioEnd();
  Finish();
  media_test::ExpectTwoMixedTones(dir.File("out.mp4"));
}

}  // namespace
