// The audio process plugin: 10 ms chunking, ports, the option table with its due rule and
// withdrawal, output commands, query mode 1, and two streams mixed into one checked with numpy.
#include "audio/process/audio_process_plugin.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "audio/conference/conf_test_util.h"
#include "audio/sound_effect/sound_effect.h"
#include "base/thread/mutex.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"
#include "record/source/media_source_msg.h"
#include "tests/fixtures/audio/audio_test_util.h"

namespace {

using plugin_test::WaitFor;

// Collects the mixed frames and any pool requests.
class SinkPlugin : public TarzoPlugin {
 public:
  // The id has to match the one given to MediaLinkConf when the sink is linked: 77 as the plugin's
  // output, 14 as its pool.
  SinkPlugin(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "sink_plugin", "sink_p", kTaskQueueThreadFixed) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto req = CastTo<AudioFrameReq>(data);
    // Data of another type and requests without a frame are skipped with 0, so they never count as
    // samples.
    if (!req || !req->frame) return 0;
    // Frames are delivered while the test thread is polling, so the vectors are touched only under
    // the lock.
    MutexLock lock(&mutex);
    vids.push_back(req->vid);
    pts.push_back(req->frame->mPts);
    rates.push_back(req->frame->mSampleRate);
    auto* s = reinterpret_cast<int16_t*>(req->frame->Data());
    // DataSize counts bytes and a sample takes two. One 10 ms block at 44.1 kHz stereo is 1764
    // bytes, so 882 values are added, left and right interleaved.
    samples.insert(samples.end(), s, s + req->frame->DataSize() / 2);
    return 0;
  }
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    if (msg->type() == kAudioPoolGetAudioFrameMsgType) {
      MutexLock lock(&mutex);
      // The type check above makes the cast valid. The message is copied, so the test can read it
      // after the queue has let go of it.
      requests.push_back(*static_cast<AudioPoolPluginGetAudioFrameMsg*>(msg.get()));
    }
    return 0;
  }
  // Locks by itself, so a WaitFor condition can call it; calling it with the mutex already held
  // would lock twice.
  size_t SampleCount() {
    MutexLock lock(&mutex);
    return samples.size();
  }
  size_t RequestCount() {
    MutexLock lock(&mutex);
    return requests.size();
  }
  // Guards all the vectors below. A test that reads them directly takes it first.
  Mutex mutex;
  std::vector<int32_t> vids;
  std::vector<int64_t> pts;
  std::vector<int32_t> rates;
  std::vector<int16_t> samples;
  std::vector<AudioPoolPluginGetAudioFrameMsg> requests;
};

// One part spans the whole track, so a pool request for it carries part index 0. The default end
// of a full day keeps the stream from ending during a test, and with the default start of 0 a
// stream's offset equals its timeline time.
TrackDef Track(int32_t id, int64_t start = 0, int64_t end = TrackDef::kFullDayUs) {
  TrackDef t;
  t.Init("nullptr", id, start, end, 0, end - start, 0);
  t.AddPart(TrackPartDef(id, TrackPartDef::kModeOffset, start, end, 0, end - start, 1.0f));
  return t;
}

// Takes interleaved 16-bit samples and a pts in microseconds. The length follows from the vector:
// 480 mono values at 48000 are 10 ms, as are 960 stereo values. Format 1 is the one the plugin
// accepts.
std::shared_ptr<AudioFrameReq> Frame(int32_t vid, int rate, int channels, int64_t pts, const std::vector<int16_t>& s,
                                     int format = 1) {
  auto req = std::make_shared<AudioFrameReq>();
  req->vid = vid;
  auto* f = new AudioFrame(AudioFrame::BySize{}, static_cast<uint32_t>(s.size() * 2), rate, channels, format, pts);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!s.empty()) memcpy(f->Data(), s.data(), s.size() * 2);
  req->frame = MakeSharedFrame(f, false);
  return req;
}

// An end of -1 means the option never ends. The applied marks are left at their initial values, so
// a fresh option is due as soon as its start is reached.
AudioProcessOption Option(int32_t id, int32_t type, float param, int64_t start = 0, int64_t end = -1,
                          std::shared_ptr<AudioProcessParamBlock> block = nullptr) {
  AudioProcessOption o;
  o.mId = id;
  o.mType = type;
  o.mParam = param;
  o.mStartTime = start;
  o.mEndTime = end;
  o.param = std::move(block);
  return o;
}

class AudioProcessPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfVoiceResetForTesting();
    core = MakeMicroCoreHandler();
    plugin = std::make_shared<AudioProcessPlugin>(core.get());
    sink = std::make_shared<SinkPlugin>(core.get(), 77);
    ASSERT_EQ(plugin->CommonInit(), 0);
    ASSERT_EQ(sink->CommonInit(), 0);
    // Linked before any Init, so whatever the engine mixes later already has an output link to
    // leave on.
    ASSERT_EQ(core->LinkSourceDest(plugin, sink, std::make_shared<MediaLinkConf>(plugin->id(), 77, 2)), 0);
    plugin->Flush();
  }
  void TearDown() override {
    // Also runs for tests that never called Init or have already called UnInit. It needs the
    // plugin's queue, so it comes before CommonUninit.
    plugin->UnInit();
    plugin->CommonUninit();
    sink->CommonUninit();
  }
  // Runs fn on the plugin's thread.
  template <typename F>
  auto OnThread(F&& fn) {
    // Invoke hands back fn's result, so it waits for fn to finish and lambdas may capture the
    // test's locals by reference. An ASSERT inside fn leaves only fn; the test itself goes on.
    return plugin->GetTaskQueue()->Invoke(Location("test", "test"), std::forward<F>(fn));
  }
  // The result is the plugin's own return code for the frame, which is what the refusal tests
  // compare.
  int32_t Push(const std::shared_ptr<AudioFrameReq>& req) { return plugin->PushData(req, true); }
  void Play() {
    PluginHelper::Prepare(plugin, true);
    PluginHelper::Play(plugin, true);
  }
  // Call it on the plugin's thread. at() throws for an id that is not in the list, and the
  // reference dies when the stream is dropped.
  const AudioProcessStream& Stream(int32_t id) { return plugin->streams().at(id); }
  // Needs an engine and a stream that has had its first full chunk; before that the port is -1.
  ConfDecoderChannel* Decoder(int32_t id) { return plugin->engine()->decoder(Stream(id).port); }

  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<AudioProcessPlugin> plugin;
  std::shared_ptr<SinkPlugin> sink;
  plugin_test::LogLines logs;
};

// With no audio device the master port takes 0, so the encoder gets 1. A refused SetOutputVid(-3)
// must leave the vid at -1 rather than store the bad value.
TEST_F(AudioProcessPluginTest, NamesIdsAndTheEncoderPort) {
  EXPECT_GE(plugin->id(), 9000);
  EXPECT_LT(plugin->id(), 10000);
  EXPECT_EQ(plugin->short_name(), "audio_process_p");
  EXPECT_EQ(plugin->full_name().rfind("audio_process_plugin", 0), 0u);
  EXPECT_EQ(PluginPtrCast<AudioProcessPlugin>(std::shared_ptr<TarzoPlugin>(plugin)), plugin);
  EXPECT_EQ(plugin->SetOutputVid(-3), -2);
  EXPECT_EQ(plugin->GetOutputVid(), -1);
  EXPECT_EQ(plugin->Init(kAudioDeviceNone), 0);
  EXPECT_EQ(plugin->Init(kAudioDeviceNone), kAudioProcessErrCreated);
  EXPECT_EQ(logs.Matching("AudioProcessCreate ERR have already created").size(), 1u);
  EXPECT_EQ(OnThread([&] { return plugin->encoder_port(); }), 1);
  EXPECT_EQ(plugin->UnInit(), 0);
  EXPECT_EQ(plugin->UnInit(), 0);
  // One line, from the second UnInit alone. TearDown's call would add another, but only after this
  // check.
  EXPECT_EQ(logs.Matching("AudioProcessDestroy have destroyed ").size(), 1u);
  EXPECT_EQ(OnThread([&] { return plugin->encoder_port(); }), -1);
}

TEST_F(AudioProcessPluginTest, RefusedCallsAndFrames) {
  // No engine yet, so even a well-formed frame is refused, and with a code that differs from the
  // one for a bad frame.
  EXPECT_EQ(Push(Frame(7, 48000, 1, 0, conf_test::Constant(1, 1, 480))), kAudioProcessErrNotCreated);
  EXPECT_EQ(logs.Matching("add data failed, AudioProcess not inited").size(), 1u);
  ASSERT_EQ(plugin->Init(kAudioDeviceNone), 0);
  EXPECT_EQ(plugin->SetFileStreamList({}), kAudioProcessErrEmptyList);
  auto empty = std::make_shared<AudioFrameReq>();
  EXPECT_EQ(Push(empty), kAudioProcessErrFrame);
  EXPECT_EQ(logs.Matching("add video frame request failed, frame is null.").size(), 1u);
  // Mode 0 has to be set before the format cases. In mode 1 an unrequested frame returns the same
  // code, and the cases below would pass without the format ever being looked at.
  ASSERT_EQ(plugin->SetQueryFrameMode(0), 0);
  ASSERT_EQ(plugin->SetFileStreamList({Track(7)}), 0);
  // A rate of 0, more than two channels or a sample format other than 16-bit never reach the
  // engine.
  EXPECT_EQ(Push(Frame(7, 0, 1, 0, conf_test::Constant(1, 1, 480))), kAudioProcessErrFrame);
  EXPECT_EQ(Push(Frame(7, 48000, 6, 0, conf_test::Constant(6, 1, 480))), kAudioProcessErrFrame);
  // Two 16-bit values per sample make 480 mono samples of 4 bytes each, so the format number is
  // what gets this frame refused.
  EXPECT_EQ(Push(Frame(7, 48000, 1, 0, conf_test::Constant(2, 1, 480), 3)), kAudioProcessErrFrame);
  EXPECT_EQ(Push(Frame(7, 1000000, 1, 0, conf_test::Constant(1, 1, 480))), kAudioProcessErrFrame);
  // One line for each refusal: rate 0, six channels, format 3 and rate 1000000. The count shows
  // that all four failed on the format check and not somewhere else.
  EXPECT_EQ(logs.Matching("add audio frame failed, unsupported format.").size(), 4u);
  // A rate without a code plays as 44.1 kHz; one below a sample per 10 ms still moves on.
  EXPECT_EQ(Push(Frame(7, 50, 1, 0, conf_test::Constant(1, 1, 100))), 0);
  EXPECT_EQ(OnThread([&] { return plugin->engine()->decoder(Stream(7).port)->rate_code(); }), kAudioRate44100);
  ASSERT_EQ(plugin->SetFileStreamList({Track(7)}), 0);
  // A frame of an unknown stream is dropped in query mode 0.
  EXPECT_EQ(Push(Frame(9, 48000, 1, 0, conf_test::Constant(1, 1, 480))), 0);
  // Seek has no queueing of its own, unlike the synchronous calls, so the test has to bring it to
  // the plugin's thread.
  EXPECT_EQ(OnThread([&] { return plugin->Seek(-1); }), kAudioProcessErrSeek);
  EXPECT_EQ(logs.Matching("AudioProcess seek time error.  ref=-1").size(), 1u);
}

TEST_F(AudioProcessPluginTest, FramesOfAnyLengthBecomeTenMillisecondChunks) {
  ASSERT_EQ(plugin->Init(kAudioDeviceNone), 0);
  ASSERT_EQ(plugin->SetQueryFrameMode(0), 0);
  ASSERT_EQ(plugin->SetFileStreamList({Track(7), Track(8)}), 0);
  // 25 ms: two chunks, 5 ms kept until more comes.
  EXPECT_EQ(Push(Frame(7, 48000, 1, 100000, conf_test::Sine(48000, 1, 440, 5000, 0, 1200))), 0);
  // The offset counts all 25 ms received, including the 5 ms still queued. The rest keeps its
  // place on the timeline: 100000 plus two chunks of 10000 gives pts 120000.
  OnThread([&] {
    const AudioProcessStream& s = Stream(7);
    EXPECT_EQ(s.port, 2);  // after the master (0) and the encoder (1)
    EXPECT_EQ(Decoder(7)->InputRecords(), 2u);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames.front()->GetDuration(), 5000);
    EXPECT_EQ(s.frames.front()->mPts, 120000);
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(s.offset, 25000);
  });
  // Three 4 ms frames make 12 ms: 10 ms go to the engine, 2 ms wait.
  for (int k = 0; k < 3; ++k) {
    // 64 samples at 16 kHz are 4 ms. Starting each sine at 64 * k continues the wave, so the three
    // frames join without a jump.
    EXPECT_EQ(Push(Frame(8, 16000, 2, 4000 * k, conf_test::Sine(16000, 2, 440, 5000, 64 * k, 64))), 0);
  }
  OnThread([&] {
    const AudioProcessStream& s = Stream(8);
    EXPECT_EQ(s.port, 3);
    // The frames hold 192 samples per channel. The chunk needs 160, that is 64 + 64 + 32, and so
    // ends inside the third frame; the other 32 are the 2 ms that wait.
    EXPECT_EQ(Decoder(8)->InputRecords(), 1u);
    EXPECT_EQ(Decoder(8)->channels(), 2);
    EXPECT_EQ(Decoder(8)->sample_rate(), 16000);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames.front()->GetDuration(), 2000);
  });
  // The 5 ms left of stream 7 and a new 5 ms make the third chunk.
  EXPECT_EQ(Push(Frame(7, 48000, 1, 125000, conf_test::Sine(48000, 1, 440, 5000, 1200, 240))), 0);
  OnThread([&] {
    // 240 queued samples and 240 new ones are exactly 480, so nothing may be left over.
    EXPECT_EQ(Decoder(7)->InputRecords(), 3u);
    EXPECT_TRUE(Stream(7).frames.empty());
  });
  // A stream dropped from the list gives its port back.
  ASSERT_EQ(plugin->SetFileStreamList({Track(8)}), 0);
  OnThread([&] {
    // The stream entry, its port and the decoder all have to go, or a long session with changing
    // lists would run out of ports. Stream 8 keeps its own decoder, hence the count of 1.
    EXPECT_EQ(plugin->streams().count(7), 0u);
    EXPECT_FALSE(plugin->engine()->IsDecoderPortUsed(2));
    EXPECT_EQ(plugin->engine()->DecoderCount(), 1);
  });
}

TEST_F(AudioProcessPluginTest, AStreamAddedLateStartsAtTheClock) {
  // The clock is set before the list because a stream's offset is worked out when it is added.
  // There is no Init here: stream lists are accepted without an engine.
  plugin->GetClock()->SetTime(2000000);
  ASSERT_EQ(plugin->SetFileStreamList({Track(5, 500000), Track(6, 3000000)}), 0);
  OnThread([&] {
    // 2000000 - 500000. Stream 6 starts a second after the clock, so its offset is held at 0
    // instead of becoming -1000000.
    EXPECT_EQ(Stream(5).offset, 1500000);
    EXPECT_EQ(Stream(6).offset, 0);
  });
  // A second list keeps the offset and replaces the track.
  ASSERT_EQ(plugin->SetFileStreamList({Track(5, 400000)}), 0);
  OnThread([&] {
    // The next needed position is now 400000 + 1500000 = 1900000, so moving the start also moves
    // where the stream reads on.
    EXPECT_EQ(Stream(5).offset, 1500000);
    EXPECT_EQ(Stream(5).track.mStartPts, 400000);
  });
}

TEST(AudioProcessOptionTest, DueRuleAndDefaults) {
  // Indexed by option type. These are the values an option falls back to when it ends or is
  // withdrawn, for example 10 for type 2, the stream volume.
  const float defaults[kOptionTypeCount] = {5, 10, 10, 0, 0, 0, 1, 1, 1, 0, 0, 0,
                                            0, 0, 1, 44100, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int type = 0; type < kOptionTypeCount; ++type) EXPECT_EQ(AudioOptionDefault(type), defaults[type]) << type;
  // Both bounds are inclusive: due at exactly 1000000 and not at 999999. Once the end is reached
  // the default is handed out, even if the start was never applied, as in the case with both marks
  // at 0 and t at 2000000. A set mark stops a second application.
  struct Case {
    int64_t start, end, t;
    uint8_t start_applied, end_applied;
    bool due;
    float value;
  } cases[] = {
      {1000000, -1, 999999, 0, 0, false, 0}, {1000000, -1, 1000000, 0, 0, true, 3},
      {1000000, -1, 5000000, 1, 0, false, 0}, {0, 2000000, 0, 0, 0, true, 3},
      {0, 2000000, 1999999, 1, 0, false, 0}, {0, 2000000, 2000000, 1, 0, true, 10},
      {0, 2000000, 2000000, 0, 0, true, 10}, {0, 2000000, 3000000, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    AudioProcessOption o = Option(1, kOptionStreamVolume, 3, c.start, c.end);
    o.startApplied = c.start_applied;
    o.endApplied = c.end_applied;
    // A value no case expects, so a due option that forgets to write its value shows up.
    float v = -1;
    EXPECT_EQ(AudioOptionDue(o, c.t, &v), c.due) << c.start << " " << c.end << " " << c.t;
    if (c.due) {
      EXPECT_EQ(v, c.value);
    }
  }
  float v;
  // -1 and 24 lie just outside the table of 24 types. Such options are never due, whatever their
  // times.
  EXPECT_FALSE(AudioOptionDue(Option(1, -1, 3), 10, &v));
  EXPECT_FALSE(AudioOptionDue(Option(1, 24, 3), 10, &v));
  AudioProcessOption o = Option(1, 2, 3, 0, 2000000);
  // The time decides which mark is set: 10 is before the end and sets only the start mark, while
  // 2000000 has reached the end and sets the end mark.
  AudioOptionMarkApplied(&o, 10);
  EXPECT_EQ(o.startApplied, 1);
  EXPECT_EQ(o.endApplied, 0);
  AudioOptionMarkApplied(&o, 2000000);
  EXPECT_EQ(o.endApplied, 1);
}

class OptionPluginTest : public AudioProcessPluginTest {
 protected:
  void SetUp() override {
    AudioProcessPluginTest::SetUp();
    ASSERT_EQ(plugin->Init(kAudioDeviceNone), 0);
    // Mode 0 lets the tests push frames at will; in mode 1 each one would need an open request.
    ASSERT_EQ(plugin->SetQueryFrameMode(0), 0);
    ASSERT_EQ(plugin->SetFileStreamList({Track(7), Track(8)}), 0);
  }
  // The first chunk makes the stream's decoder port and applies what is due at once.
  void Open(int32_t id) { ASSERT_EQ(Push(Frame(id, 44100, 1, 0, conf_test::Constant(1, 100, 441))), 0); }
  // The mixer and the engine's decoders share port numbers, so the stream's decoder port also
  // finds its mixer port. Call Open first, since the port is -1 until then.
  const MixerPort* Port(int32_t id) { return plugin->engine()->mixer()->port(Stream(id).port); }
};

TEST_F(OptionPluginTest, StreamVolumeAppliesAtStartEndsWithItsDefaultAndReturnsAfterASeek) {
  ASSERT_EQ(plugin->SetAudioOptionList({Option(7, kOptionStreamVolume, 4, 0, 2000000)}), 0);
  Open(7);
  OnThread([&] {
    EXPECT_EQ(Port(7)->input_volume, 4);
    EXPECT_EQ(plugin->options()[0].startApplied, 1);
    // One microsecond before the end nothing changes. At 2000000 the volume goes to its default of
    // 10, not back to what it was before the option.
    plugin->ApplyDueOptions(1999999);
    EXPECT_EQ(Port(7)->input_volume, 4);
    plugin->ApplyDueOptions(2000000);
    EXPECT_EQ(Port(7)->input_volume, 10);
    EXPECT_EQ(plugin->options()[0].endApplied, 1);
    // Called on the plugin's own thread, where a synchronous call has to run in place: waiting for
    // its own queue would never end.
    plugin->SetFileStreamList({Track(7), Track(8)});
    EXPECT_EQ(plugin->Seek(0), 0);
    // Both marks have to be cleared, because the seek also gives the port back. The next port
    // starts with default settings, and an option still marked as applied would never reach it.
    EXPECT_EQ(plugin->options()[0].startApplied + plugin->options()[0].endApplied, 0);
    EXPECT_EQ(Stream(7).port, -1);
  });
  Open(7);
  OnThread([&] {
    EXPECT_EQ(Port(7)->input_volume, 4);
  });
}

TEST_F(OptionPluginTest, WithdrawnOptionsGoBackToTheirDefaults) {
  ASSERT_EQ(plugin->SetAudioOptionList({Option(7, kOptionStreamVolume, 3), Option(7, kOptionStreamMute, 1),
                                        Option(8, kOptionOutputVolume, 9, 1000000)}),
            0);
  // Opening the streams applies the options due at time 0, which leaves out the output volume
  // until its start at 1000000.
  Open(7);
  Open(8);
  OnThread([&] {
    EXPECT_EQ(Port(7)->input_volume, 3);
    EXPECT_EQ(Port(7)->input_mute, 1);
    // Not yet at its start: the output volume waits.
    EXPECT_EQ(plugin->engine()->mixer()->port(1)->output_volume, 5);
    plugin->ApplyDueOptions(1000000);
    // The option is listed under stream 8 but acts on the encoder's port 1, since the output
    // volume belongs to the whole mix.
    EXPECT_EQ(plugin->engine()->mixer()->port(1)->output_volume, 9);
    // An option without an end has nothing more to do once applied, so this late pass must leave
    // all three values alone.
    plugin->ApplyDueOptions(5000000);
  });
  // The mute stays listed; the volume goes.
  ASSERT_EQ(plugin->SetAudioOptionList({Option(7, kOptionStreamMute, 1)}), 0);
  OnThread([&] {
    // The withdrawn options were in force, so their defaults are written at once, without waiting
    // for another pass: 10 for the stream, 5 for the output. The mute is listed again unchanged
    // and is not touched.
    EXPECT_EQ(Port(7)->input_volume, 10);
    EXPECT_EQ(Port(7)->input_mute, 1);
    EXPECT_EQ(plugin->engine()->mixer()->port(1)->output_volume, 5);
  });
}

TEST_F(OptionPluginTest, TempoAndSpeedReachTheSoundEffectHandlesAndTempoEndsNeutral) {
  ASSERT_EQ(plugin->SetAudioOptionList({Option(7, kOptionTempo, 1.25f, 0, 1000000), Option(8, kOptionSpeed, 1.5f)}), 0);
  Open(7);
  Open(8);
  OnThread([&] {
    ConfDecoderChannel* d7 = Decoder(7);
    EXPECT_EQ(d7->effect_switch(kConfEffectTempo), 1);
    ASSERT_NE(d7->effect_handle(0), nullptr);
    // The effect takes a change in percent: (1.25 - 1) * 100 = 25, and for the speed (1.5 - 1) *
    // 100 = 50.
    EXPECT_EQ(d7->effect_handle(0)->tempo_change, 25);
    ConfDecoderChannel* d8 = Decoder(8);
    // Switches and handles are numbered differently: the speed is switch 2 but handle 1.
    EXPECT_EQ(d8->effect_switch(2), 1);
    EXPECT_EQ(d8->effect_handle(1)->rate_change, 50);
    // The end resets to the neutral tempo (effect value 0), not to -100.
    plugin->ApplyDueOptions(1000000);
    EXPECT_EQ(d7->effect_switch(kConfEffectTempo), 0);
    EXPECT_EQ(d7->effect_handle(0)->tempo_change, 0);
  });
}

TEST_F(OptionPluginTest, EveryTypeByTheTable) {
  // Both streams need a port: stream 7 is the one acted on, and stream 8 is the far end that type
  // 23 names.
  Open(7);
  Open(8);
  OnThread([&] {
    // A refused type returns false, so the due pass leaves it unmarked and asks again. 24 and -1
    // check the range on both sides.
    struct Case {
      int32_t type;
      bool accepted;
    } cases[] = {{0, true},   {1, false},  {2, true},  {3, true},  {4, false}, {5, true},  {6, true},
                 {7, true},   {8, true},   {9, true},  {10, true}, {11, true}, {12, true}, {13, false},
                 {14, false}, {15, true},  {16, true}, {17, true}, {18, true}, {19, true}, {20, true},
                 {21, true},  {22, true},  {23, true}, {24, false}, {-1, false}};
    for (const Case& c : cases) {
      std::shared_ptr<AudioProcessParamBlock> block;
      // Fades and the far end read their settings from the block; without it they are refused,
      // whatever the value.
      if (c.type == 21 || c.type == 22) block = std::make_shared<AudioFadeParam>(100, 7, c.type == 21 ? 0 : 1);
      if (c.type == 23) block = std::make_shared<AudioAecFarParam>(8, 1);
      AudioProcessOption o = Option(7, c.type, 1, 0, -1, block);
      EXPECT_EQ(plugin->ApplyOption(7, c.type, o, 1), c.accepted) << c.type;
    }
    // What the accepted ones did.
    ConfDecoderChannel* d = Decoder(7);
    EXPECT_EQ(Port(7)->input_mute, 1);
    // Given for stream 7, yet it lands on the encoder's port, as the output volume does.
    EXPECT_EQ(plugin->engine()->mixer()->port(1)->output_mute, 1);
    EXPECT_EQ(d->ns_switch(), 1);
    // The value picks the level: 1 gives 3 here, and 0.5 gives 2 in the noise suppression test.
    EXPECT_EQ(d->ns_level(), 3);
    EXPECT_EQ(d->fade_in_switch() + d->fade_out_switch(), 2);
    EXPECT_EQ(plugin->engine()->aec_far_port(), Stream(8).port);
    // Speed and tempo of 1 are the neutral effect values.
    EXPECT_EQ(d->effect_switch(1) + d->effect_switch(2), 0);
  });
}

TEST_F(OptionPluginTest, AFadeListedAgainUnchangedDoesNotRestart) {
  // Each call builds a new parameter block, so the two lists hold different pointers with equal
  // contents. Blocks therefore have to be compared by what they contain, or each re-sent list
  // would restart the fade.
  auto fade = [] {
    return Option(7, kOptionFadeIn, 0, 0, 86400000000LL, std::make_shared<AudioFadeParam>(100, 7, kAudioFadeLinearIn));
  };
  ASSERT_EQ(plugin->SetAudioOptionList({fade(), Option(7, kOptionStreamVolume, 5, 0, 86400000000LL)}), 0);
  Open(7);
  // Two records through the decoder: the 100 ms fade-in is 1 / 5 done.
  for (int k = 1; k < 3; ++k) Push(Frame(7, 44100, 1, 10000 * k, conf_test::Constant(1, 100, 441)));
  OnThread([&] {
    // Decoding is called directly, because the fade moves on only as records are decoded and this
    // test never plays.
    Decoder(7)->Process(0);
    EXPECT_GT(Decoder(7)->fade(false, 0)->position, 0);
  });
  // A volume change re-sends the list with the same fade.
  ASSERT_EQ(plugin->SetAudioOptionList({fade(), Option(7, kOptionStreamVolume, 8, 0, 86400000000LL)}), 0);
  OnThread([&] {
    // Only the volume is due in this pass. The fade kept its applied mark when the list was
    // replaced, so its position survives.
    plugin->ApplyDueOptions(30000);
    EXPECT_EQ(Port(7)->input_target_gain, kConfInputVolumeTable[8]);
    EXPECT_GT(Decoder(7)->fade(false, 0)->position, 0);
  });
  // A different fade starts anew.
  ASSERT_EQ(plugin->SetAudioOptionList({Option(7, kOptionFadeIn, 0, 0, 86400000000LL,
                                               std::make_shared<AudioFadeParam>(200, 7, kAudioFadeLinearIn))}),
            0);
  OnThread([&] {
    plugin->ApplyDueOptions(30000);
    // The new fade is 200 ms, which at 44.1 kHz is 8820 samples. Position 0 shows that it starts
    // over instead of going on from where the old one was.
    EXPECT_EQ(Decoder(7)->fade(false, 0)->position, 0);
    EXPECT_EQ(Decoder(7)->fade(false, 0)->length, 8820);
  });
}

TEST_F(OptionPluginTest, UnsupportedAndUnknownTypesAreLoggedAndStayDue) {
  ASSERT_EQ(plugin->SetAudioOptionList({Option(7, 13, 2), Option(7, kOptionCaptureVolume, 3),
                                        Option(7, kOptionCaptureMute, 1), Option(7, kOptionReverb, 1),
                                        Option(7, 30, 1), Option(7, kOptionFadeIn, 0)}),
            0);
  Open(7);
  OnThread([&] {
    // options() keeps the order of the list, so the indexes below match the order given above.
    const auto& o = plugin->options();
    EXPECT_EQ(o[0].startApplied, 0);
    EXPECT_EQ(o[1].startApplied, 0);
    EXPECT_EQ(o[2].startApplied, 0);
    EXPECT_EQ(o[3].startApplied, 1);  // accepted, changes nothing
    EXPECT_EQ(o[4].startApplied, 0);  // never due
    EXPECT_EQ(o[5].startApplied, 0);  // a fade without its block
  });
  // One line each, as only the opening chunk has gone through the options so far. A refused option
  // stays due and would be logged again on a further pass.
  EXPECT_EQ(logs.Matching("unknown type to do option. streamId=2,value=2 ").size(), 1u);
  EXPECT_EQ(logs.Matching("SET_AUDIO_CAPTUE_VOL not support.").size(), 1u);
  EXPECT_EQ(logs.Matching("SET_AUDIO_CAPTUE_MUTE not support.").size(), 1u);
  // An option of a stream without a port is not applied and says nothing.
  OnThread([&] {
    // Stream 8 is listed but has not been opened, and 99 is not listed at all. Both return false,
    // so the option stays due until a port exists.
    EXPECT_FALSE(plugin->ApplyOption(8, kOptionStreamVolume, Option(8, 2, 1), 1));
    EXPECT_FALSE(plugin->ApplyOption(99, kOptionStreamVolume, Option(99, 2, 1), 1));
  });
}

TEST_F(OptionPluginTest, FadesNoiseSuppressionAndTheEchoCancellationFarEnd) {
  // The vid appears in brackets at the front of the far-end log lines checked below.
  ASSERT_EQ(plugin->SetOutputVid(42), 0);
  ASSERT_EQ(plugin->SetAudioOptionList({
                Option(7, kOptionFadeIn, 0, 0, -1, std::make_shared<AudioFadeParam>(500, 7, kAudioFadeSineIn)),
                Option(7, kOptionNoiseSuppression, 0.5f),
                Option(7, kOptionAecFarEnd, 0, 0, -1, std::make_shared<AudioAecFarParam>(99, 0)),
            }),
            0);
  Open(7);
  OnThread([&] {
    ConfDecoderChannel* d = Decoder(7);
    EXPECT_EQ(d->fade_in_switch(), 1);
    // 500 ms at 44.1 kHz are 22050 samples. The length is in samples of the stream's own rate, so
    // it can be set only once the decoder knows that rate.
    EXPECT_EQ(d->fade(false, 0)->length, 22050);
    EXPECT_EQ(d->fade(false, 0)->type, kAudioFadeSineIn);
    EXPECT_EQ(d->ns_switch(), 1);
    EXPECT_EQ(d->ns_level(), 2);
    // The far stream 99 does not exist, so the option is left unmarked while the other two in the
    // same list are applied: one failure does not hold up the rest.
    EXPECT_EQ(plugin->options()[2].startApplied, 0);
  });
  EXPECT_EQ(logs.Matching("[42] Cant not found AECFarStreamId: 99; mAudioProcessInfoMap.size(2)").size(), 1u);
  EXPECT_EQ(logs.Matching("[42] Can not found farPortId For AEC: 99").size(), 1u);
  // A far stream that exists but has no port yet: the second text alone.
  ASSERT_EQ(plugin->SetAudioOptionList({Option(7, kOptionAecFarEnd, 0, 0, -1, std::make_shared<AudioAecFarParam>(8, 0))}), 0);
  OnThread([&] {
    // The option is due at once, but stream 8 has had no chunk and so has no port to pair with.
    // The option stays due, which is why the pairing can succeed after Open(8).
    plugin->ApplyDueOptions(0);
  });
  EXPECT_EQ(logs.Matching("[42] Can not found farPortId For AEC: 8").size(), 1u);
  Open(8);
  OnThread([&] {
    plugin->ApplyDueOptions(0);
    EXPECT_EQ(plugin->engine()->aec_near_port(), Stream(7).port);
    EXPECT_EQ(plugin->engine()->aec_far_port(), Stream(8).port);
    // The block's second value says whether to keep the far end, so the engine's mute flag is its
    // opposite: 0 mutes, 1 does not.
    EXPECT_EQ(plugin->engine()->aec_mute_far(), 1);
    EXPECT_EQ(Decoder(7)->ec_switch(), 1);
  });
  // A new list clears the pairing; withdrawing the far end does not pair again, and a withdrawn
  // fade is switched off.
  ASSERT_EQ(plugin->SetAudioOptionList({
                Option(7, kOptionFadeIn, 0, 0, -1, std::make_shared<AudioFadeParam>(500, 7, kAudioFadeSineIn)),
                Option(7, kOptionAecFarEnd, 0, 0, -1, std::make_shared<AudioAecFarParam>(8, 1)),
            }),
            0);
  OnThread([&] {
    plugin->ApplyDueOptions(0);
    EXPECT_EQ(plugin->engine()->aec_mute_far(), 0);  // keep-far
  });
  // An empty option list is accepted, unlike an empty stream list. It withdraws both options at
  // once.
  ASSERT_EQ(plugin->SetAudioOptionList({}), 0);
  OnThread([&] {
    // The far end has no plain default to write back: withdrawing it has to clear both ports of
    // the pairing.
    EXPECT_EQ(plugin->engine()->aec_near_port(), -1);
    EXPECT_EQ(plugin->engine()->aec_far_port(), -1);
    EXPECT_EQ(Decoder(7)->fade_in_switch(), 0);
  });
}

TEST_F(AudioProcessPluginTest, OutputCommands) {
  // Before the engine exists only the format is kept.
  EXPECT_EQ(plugin->SetControlCmd({kCmdOutputVolume, 7}), kAudioProcessErrNoEncoder);
  EXPECT_EQ(logs.Matching("set stream vol ERROR, is not used!! ").size(), 1u);
  EXPECT_EQ(plugin->SetControlCmd({kCmdOutputChannels, 1}), 0);
  EXPECT_EQ(logs.Matching("createEncoder failed: AudioProcessService need init").size(), 1u);
  ASSERT_EQ(plugin->Init(kAudioDeviceNone), 0);
  OnThread([&] {
    // The single channel set before Init was kept and is used for the first encoder, in place of
    // the default of two.
    EXPECT_EQ(plugin->engine()->encoder(1)->channels(), 1);
  });
  EXPECT_EQ(plugin->SetControlCmd({kCmdOutputVolume, 8}), 0);
  EXPECT_EQ(plugin->SetControlCmd({kCmdOutputMute, 1}), 0);
  OnThread([&] {
    EXPECT_EQ(plugin->engine()->mixer()->port(1)->output_volume, 8);
    EXPECT_EQ(plugin->engine()->mixer()->port(1)->output_mute, 1);
  });
  // Asking for the format already in use keeps the encoder and still returns 0; only the log tells
  // the two outcomes apart.
  EXPECT_EQ(plugin->SetControlCmd({kCmdOutputChannels, 1}), 0);
  EXPECT_EQ(logs.Matching("createEncoder failed: create repeatedly").size(), 1u);
  EXPECT_EQ(plugin->SetControlCmd({kCmdOutputChannels, 6}), 0);
  EXPECT_EQ(logs.Matching("unsupport channel 6, use 1 instread.").size(), 1u);
  // A new rate means a new encoder, so the port is read again from the plugin below instead of
  // being taken as 1.
  EXPECT_EQ(plugin->SetControlCmd({kCmdOutputSampleRate, 22050}), 0);
  OnThread([&] {
    EXPECT_EQ(plugin->output_sample_rate(), 22050);
    EXPECT_EQ(plugin->engine()->encoder(plugin->encoder_port())->rate_code(), kAudioRate22050);
  });
  // Each bad rate returns 0 but must leave 22050 and the running encoder as they are.
  for (int bad : {22000, 0, -44100}) EXPECT_EQ(plugin->SetControlCmd({kCmdOutputSampleRate, bad}), 0);
  EXPECT_EQ(logs.Matching("unsupport sampleRate 22000, use 44100 instread.").size(), 1u);
  EXPECT_EQ(logs.Matching("unsupport sampleRate 0, use 44100 instread.").size(), 1u);
  OnThread([&] {
    EXPECT_EQ(plugin->output_sample_rate(), 22050);
    // The encoder before the rate change must have been released, or every change would use up
    // another port.
    EXPECT_EQ(plugin->engine()->EncoderCount(), 1);
  });
  EXPECT_EQ(plugin->SetControlCmd({5, 1}), kAudioProcessErrCommand);
}

TEST_F(AudioProcessPluginTest, MessagesDriveTheSameOperations) {
  plugin->PushMessage(std::make_shared<AudioProcessCreateMsg>(kAudioDeviceNone), true);
  // Mode 1 is the default, so reading 0 below shows that the message arrived.
  plugin->PushMessage(std::make_shared<AudioProcessQueryModeMsg>(0), true);
  plugin->PushMessage(std::make_shared<AudioProcessStreamListMsg>(std::vector<TrackDef>{Track(3)}), true);
  plugin->PushMessage(std::make_shared<AudioProcessControlCmdMsg>(AudioProcessCmd{kCmdOutputSampleRate, 48000}), true);
  plugin->PushMessage(std::make_shared<AudioProcessOptionListMsg>(std::vector<AudioProcessOption>{Option(3, 2, 6)}), true);
  plugin->PushMessage(std::make_shared<AudioProcessSeekMsg>(700000), true);
  OnThread([&] {
    EXPECT_NE(plugin->engine(), nullptr);
    EXPECT_EQ(plugin->query_mode(), 0);
    EXPECT_EQ(plugin->streams().count(3), 1u);
    EXPECT_EQ(plugin->output_sample_rate(), 48000);
    EXPECT_EQ(plugin->options().size(), 1u);
    // The track starts at 0, so after the seek its offset is the seek time itself. The clock has
    // to move with it, or the stream and the mix would be 700 ms apart.
    EXPECT_EQ(Stream(3).offset, 700000);
    EXPECT_EQ(plugin->GetClock()->GetBroadcastTime(), 700000);
  });
  plugin->PushMessage(std::make_shared<AudioProcessDestroyMsg>(), true);
  OnThread([&] {
    EXPECT_EQ(plugin->engine(), nullptr);
  });
}

TEST_F(AudioProcessPluginTest, QueryModeOneRefusesUnrequestedFramesAndTrimsToThePoint) {
  // A sink serves as the pool: it only records the requests, and the test pushes the answer
  // itself.
  auto pool = std::make_shared<SinkPlugin>(core.get(), 14);
  ASSERT_EQ(pool->CommonInit(), 0);
  // The pool is the source of this link, so requests travel against the data, from the plugin back
  // along its input link.
  ASSERT_EQ(core->LinkSourceDest(pool, plugin, std::make_shared<MediaLinkConf>(14, plugin->id(), 2)), 0);
  ASSERT_EQ(plugin->Init(kAudioDeviceNone), 0);
  ASSERT_EQ(plugin->SetFileStreamList({Track(4)}), 0);
  // Mode 1 is the default and nothing is playing, so no request is open yet. The point of -1 in
  // the log is that of a frame that answers none.
  EXPECT_EQ(Push(Frame(4, 48000, 1, 0, conf_test::Constant(1, 1, 480))), kAudioProcessErrFrame);
  EXPECT_EQ(logs.Matching("Got audio frame but is not requesting, so ignore. vid :4, point:-1, pts:0, duration:10000").size(), 1u);
  Play();
  // The request is sent from the plugin's thread after Play, so it has to be waited for.
  ASSERT_TRUE(WaitFor([&] { return pool->RequestCount() >= 1; }));
  {
    MutexLock lock(&pool->mutex);
    const AudioPoolPluginGetAudioFrameMsg& m = pool->requests[0];
    EXPECT_EQ(m.requester_id, plugin->id());
    EXPECT_EQ(m.source_id, 4);
    EXPECT_EQ(m.part_index, 0);
    EXPECT_EQ(m.part_pts, 0);
  }
  // The pool's answer starts 3 ms before the requested point: those 3 ms go.
  auto answer = Frame(4, 48000, 1, 47000, conf_test::Constant(1, 1, 960));
  // The point is the position the frame answers for. The frame covers 47000 to 67000; cutting 3 ms
  // leaves 50000 to 67000, of which one chunk goes to the engine and 7 ms from 60000 on stay
  // queued.
  answer->point = 50000;
  EXPECT_EQ(Push(answer), 0);
  OnThread([&] {
    EXPECT_EQ(Decoder(4)->samples_received(), 480u);
    // The plugin is playing, so the decoder may or may not have taken the record by now. Either
    // state is accepted.
    EXPECT_EQ(Decoder(4)->last_pts() == 50 || Decoder(4)->InputRecords() == 1, true);
    ASSERT_FALSE(Stream(4).frames.empty());
    EXPECT_EQ(Stream(4).frames.front()->mPts, 60000);
    EXPECT_EQ(Stream(4).frames.front()->GetDuration(), 7000);
  });
  // The caller's frame is untouched.
  EXPECT_EQ(answer->frame->mPts, 47000);
  EXPECT_EQ(answer->frame->DataSize(), 1920u);
  pool->CommonUninit();
}

// Pushes interleaved 10 ms frames of two streams while playing and returns the mix.
class MixTest : public AudioProcessPluginTest {
 protected:
  void Run(int blocks) {
    ASSERT_EQ(plugin->SetControlCmd({kCmdOutputChannels, 2}), 0);
    ASSERT_EQ(plugin->Init(kAudioDeviceNone), 0);
    ASSERT_EQ(plugin->SetFileStreamList({Track(1), Track(2)}), 0);
    ASSERT_EQ(plugin->SetQueryFrameMode(0), 0);
    Play();
    for (int k = 0; k < blocks; ++k) {
      // 480 samples at 48 kHz and 160 at 16 kHz both last 10 ms. Each sine starts where the last
      // block stopped, since a jump between blocks would add frequencies to the spectrum checked
      // later.
      ASSERT_EQ(Push(Frame(1, 48000, 2, 10000L * k, conf_test::Sine(48000, 2, 440, 8000, 480L * k, 480))), 0);
      ASSERT_EQ(Push(Frame(2, 16000, 1, 10000L * k, conf_test::Sine(16000, 1, 1000, 6000, 160L * k, 160))), 0);
    }
    // The last two blocks may still be inside the engine, so they are not waited for. With 130
    // blocks this asks for 2 * 441 * 128 = 112896 values.
    ASSERT_TRUE(WaitFor([&] { return sink->SampleCount() >= static_cast<size_t>(2 * 441 * (blocks - 2)); }));
    plugin->Flush();
  }
};

TEST_F(MixTest, TwoSinesAtDifferentRatesAndChannelCountsReadBackWithBothFrequencies) {
  const int kBlocks = 130;
  Run(kBlocks);
  std::vector<int16_t> samples;
  {
    MutexLock lock(&sink->mutex);
    // Copied under the lock, so the slow analysis below does not hold up the sink.
    samples = sink->samples;
    ASSERT_GE(sink->pts.size(), 100u);
    for (size_t i = 0; i < sink->pts.size(); ++i) {
      // The mix starts at 0 and moves on by exactly 10 ms, with no gap or repeat, however the two
      // inputs were cut and resampled.
      EXPECT_EQ(sink->pts[i], static_cast<int64_t>(i) * 10000);
      EXPECT_EQ(sink->vids[i], 1);  // the encoder port, without an output vid
      EXPECT_EQ(sink->rates[i], 44100);
    }
  }
  base_test::TempDir dir;
  const std::string path = dir.File("mix.raw");
  ASSERT_TRUE(audio_test::WriteRaw(path, samples));
  int status = -1;
  const std::string out = base_test::Run(audio_test::Python() + " " + base_test::SourceDir() +
                                             "/tests/fixtures/audio/tone_levels.py " + path + " 44100 2 4410 440 1000",
                                         &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string kind;
  int channel;
  double f1, f2;
  int levels = 0, peaks = 0;
  // Each line holds a kind, a channel and two numbers: a frequency with its level, or the two
  // strongest frequencies.
  while (lines >> kind >> channel >> f1 >> f2) {
    if (kind == "level") {
      // The amplitudes the sines were pushed with. The 3 percent allow 240 around 8000 and 180
      // around 6000, so neither stream may be noticeably scaled by mixing with the other.
      const double want = f1 == 440 ? 8000 : 6000;
      EXPECT_NEAR(f2, want, want * 0.03) << out;
      ++levels;
    } else if (kind == "peaks") {
      EXPECT_EQ(f1, 440) << out;
      EXPECT_EQ(f2, 1000) << out;
      ++peaks;
    }
  }
  // Two frequencies on two channels. Stream 2 is mono, so finding its tone in both shows that it
  // was spread over left and right.
  EXPECT_EQ(levels, 4) << out;
  EXPECT_EQ(peaks, 2) << out;
}

TEST_F(MixTest, AStreamThatEndsGivesItsPortBackAfterItsTail) {
  ASSERT_EQ(plugin->SetControlCmd({kCmdOutputChannels, 2}), 0);
  ASSERT_EQ(plugin->Init(kAudioDeviceNone), 0);
  // Stream 2 ends at 100 ms while stream 1 runs on, so the mix keeps moving after the end.
  ASSERT_EQ(plugin->SetFileStreamList({Track(1), Track(2, 0, 100000)}), 0);
  ASSERT_EQ(plugin->SetQueryFrameMode(0), 0);
  Play();
  // 60 blocks are 600 ms, enough for the mix to pass the release point at 490 ms.
  for (int k = 0; k < 60; ++k) {
    Push(Frame(1, 44100, 1, 10000L * k, conf_test::Constant(1, 100, 441)));
    Push(Frame(2, 44100, 1, 10000L * k, conf_test::Constant(1, 100, 441)));
  }
  // Port 3 is stream 2's: the master has 0, the encoder 1, and stream 1 took 2 with its first
  // chunk.
  const bool released = WaitFor([&] { return logs.Matching("[audio]:[sys] conf 0 destroy decoder end,3").size() >= 1; });
  ASSERT_TRUE(released);
  OnThread([&] {
    // Released once the mix reached its end + 390 ms.
    EXPECT_GE(plugin->GetClock()->GetBroadcastTime(), 490000);
  });
}

// The play-only and capture-only modes through the plugin: no master port, so the encoder takes
// port 0; pushed frames reach the decoders and the push returns (the mix step ends when no heart
// beat mixes instead of trying again); the mixer run as the device's callback would run it gives
// the stream to the linked plugin; the plugin then uninitialises cleanly.
class AudioProcessDeviceModeTest : public AudioProcessPluginTest, public ::testing::WithParamInterface<int> {};

TEST_P(AudioProcessDeviceModeTest, FramesWaitForTheDeviceAndItsMixReachesTheLink) {
  ASSERT_EQ(plugin->Init(GetParam()), 0);
  EXPECT_EQ(OnThread([&] { return plugin->encoder_port(); }), 0);
  ASSERT_EQ(plugin->SetQueryFrameMode(0), 0);
  ASSERT_EQ(plugin->SetFileStreamList({Track(7)}), 0);
  Play();
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(Push(Frame(7, 44100, 2, 10000 * k, conf_test::Constant(2, 2000, 441))), 0);
  }
  // With a device mode the heart beat does not mix, so playing alone must bring nothing to the
  // link.
  EXPECT_EQ(sink->SampleCount(), 0u);
  // The records are decoded by the idle hook, which runs only when the plugin's queue is empty;
  // back-to-back calls from here can keep it from running, so poll with pauses until the ring is
  // drained. The first record keeps back its crossfade tail, so 5 x 441 never quite comes.
  const bool decoded = WaitFor(
      [&] {
        // Both have to be empty: the plugin's own queue, and the records the engine has not
        // decoded yet.
        return OnThread([&] { return Stream(7).frames.empty() && Decoder(7)->InputRecords() == 0; });
      },
      10000);
  ASSERT_TRUE(decoded);
  // Counted per channel: five blocks of 441 make 2205, less the crossfade tail that is held back.
  EXPECT_EQ(OnThread([&] { return static_cast<int>(Decoder(7)->OutputSamples(0)); }), 5 * 441 - kConfCrossfadeLength);
  for (int k = 0; k < 3; ++k) {
    // Stands in for the device's callback. Each call mixes one 10 ms block of 441 stereo samples,
    // 882 values at the sink.
    ASSERT_EQ(OnThread([&] { return plugin->engine()->mixer()->Process(nullptr); }), 0);
  }
  // The mix reaches the sink through its own queue, so returning from Process does not mean it has
  // arrived.
  ASSERT_TRUE(plugin_test::WaitFor([&] { return sink->SampleCount() >= 3 * 882u; }, 10000));
  std::vector<int16_t> out;
  {
    MutexLock lock(&sink->mutex);
    out = sink->samples;
  }
  ASSERT_EQ(out.size(), 3 * 882u);
  // The first block rises from silence; the other two carry the stream as it came.
  EXPECT_EQ(out[881], 2000);
  // Smallest and largest both being 2000 means that every value from the second block on is 2000,
  // with no ramp, gap or rounding.
  EXPECT_EQ(*std::min_element(out.begin() + 882, out.end()), 2000);
  EXPECT_EQ(*std::max_element(out.begin() + 882, out.end()), 2000);
  // Checked while still playing, with decoded sound left over. TearDown calls it again, which is
  // allowed.
  EXPECT_EQ(plugin->UnInit(), 0);
}

// Both modes run the same test, so the port numbers and sample counts above have to hold for each
// of them.
INSTANTIATE_TEST_SUITE_P(PlayOnlyAndCaptureOnly, AudioProcessDeviceModeTest,
                         ::testing::Values(kAudioDevicePlayOnly, kAudioDeviceCaptureOnly),
                         [](const ::testing::TestParamInfo<int>& i) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, so each mode gets a plain word.
                           return std::string(i.param == kAudioDevicePlayOnly ? "PlayOnly" : "CaptureOnly");
                         });

}  // namespace
