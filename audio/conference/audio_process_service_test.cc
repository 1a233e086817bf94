// The conference engine: ports by device mode, channel tables, per-port settings, the heart beat
// and the echo stage's calls into voice processing.
#include "audio/conference/audio_process_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/conference/conf_test_util.h"
#include "audio/dsp/conf_log.h"
#include "audio/sound_effect/sound_effect.h"
#include "tests/fixtures/audio/audio_test_util.h"

namespace {

using conf_test::Constant;
using conf_test::Record;
using conf_test::Sine;

// Owns one engine per test. A test that calls Deinit itself must set the pointer to null, or
// TearDown would destroy the engine a second time.
class EngineTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void Start(int mode) {
    ASSERT_EQ(AudioProcessService::Init(mode, &engine), 0);
    // Init installs its own log callback; capture after it.
    audio_test::LogCapture::Texts().clear();
    ConfLogSetCallback(&audio_test::LogCapture::Collect);
  }
  // Runs after a failed assertion too. The callback is removed last because Deinit still logs
  // through it.
  void TearDown() override {
    if (engine) AudioProcessService::Deinit(engine);
    ConfLogSetCallback(nullptr);
  }
  // Counts captured lines that contain the text, not how often it occurs within a line.
  int Count(const std::string& text) {
    int n = 0;
    for (const auto& t : audio_test::LogCapture::Texts()) n += t.find(text) != std::string::npos;
    return n;
  }
  AudioProcessService* engine = nullptr;
};

// The master takes port 0 in device mode 1, so callers start at 1; with a device there is no
// master and they start at 0.
TEST_F(EngineTest, DeviceModeOneOwnsTheMasterPort) {
  Start(kAudioDeviceNone);
  EXPECT_EQ(engine->mixer()->master_port(), 0);
  // The plugin's encoder port, then the first stream's decoder.
  EXPECT_EQ(engine->RequestPort(), 1);
  EXPECT_EQ(engine->RequestPort(), 2);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[sys] conf 0 request port,2\n"));
  AudioProcessService::Deinit(engine);
  engine = nullptr;
  Start(kAudioDevicePlayAndCapture);
  EXPECT_EQ(engine->mixer()->master_port(), -1);
  EXPECT_EQ(engine->RequestPort(), 0);
  // Starts as true so that false at the end proves HeartBeat wrote it.
  bool mixed = true;
  // No heart beat in this mode: nothing is ever mixed.
  EXPECT_EQ(engine->HeartBeat(&mixed), 0);
  EXPECT_FALSE(mixed);
}

TEST_F(EngineTest, PortsRunOut) {
  Start(kAudioDeviceNone);
  // Begins at 1 because the master already holds port 0; the request after the last free port has
  // to give -1.
  for (int i = 1; i < kConfMixerMaxPorts; ++i) ASSERT_EQ(engine->RequestPort(), i);
  EXPECT_EQ(engine->RequestPort(), -1);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[sys] conf 0 request port failed \n"));
}

// Follows one port through both tables: empty, with a decoder, emptied again, then with an
// encoder.
TEST_F(EngineTest, DecoderAndEncoderTables) {
  Start(kAudioDeviceNone);
  const int port = engine->RequestPort();
  EXPECT_EQ(engine->DecoderFreeSlots(port), 1);
  // Without a decoder the record is dropped, yet the answer is 0 as for a record taken.
  EXPECT_EQ(engine->PutDecoderData(port, Record(16000, 1, 0, Constant(1, 1, 160))), 0);
  ASSERT_EQ(engine->CreateDecoder(kAudioRate16000, port, 1), 0);
  EXPECT_TRUE(engine->IsDecoderPortUsed(port));
  EXPECT_FALSE(engine->IsEncoderPortUsed(port));
  EXPECT_EQ(engine->DecoderCount(), 1);
  // A new decoder's input ring is empty and reports room for 20 records.
  EXPECT_EQ(engine->DecoderFreeSlots(port), 20);
  EXPECT_EQ(engine->DestroyDecoder(port), 0);
  // Destroying twice is an error result, not a crash, and must not lower the count again; the
  // count is checked to be 0 below.
  EXPECT_EQ(engine->DestroyDecoder(port), 1);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[sys] conf 0 the dec is aready delete !\n"));
  // Port 101 lies outside the table and is refused before any lookup; it shares result 1 with an
  // empty port but logs a different line.
  EXPECT_EQ(engine->DestroyDecoder(101), 1);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[sys] conf 0 the portId is not exist !\n"));
  EXPECT_FALSE(engine->IsDecoderPortUsed(101));
  EXPECT_FALSE(engine->IsDecoderPortUsed(-1));
  EXPECT_EQ(engine->DecoderCount(), 0);
  EXPECT_EQ(engine->DestroyEncoder(port), 1);
  // The port held a decoder before and now takes an encoder. With no sink the create still
  // succeeds, and the 1 that ends the log line is the port number.
  EXPECT_EQ(engine->CreateEncoder(kAudioRate44100, 2, port, nullptr, nullptr), 0);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[sys] conf 0 create encoder do not callback mode 1\n"));
  EXPECT_EQ(engine->EncoderCount(), 1);
  // Setters on a port without a mixer port record.
  EXPECT_EQ(engine->SetDecoderVolume(50, 3), 4);
  EXPECT_EQ(engine->SetEncoderMute(50, 1), 4);
  EXPECT_EQ(engine->SetDecoderEffect(50, 1, 10), 1);
  EXPECT_EQ(engine->SetDecoderAns(50, 1), 1);
  EXPECT_EQ(engine->SetDecoderFade(50, 1, 100), 1);
  EXPECT_EQ(engine->SetDecoderVoiceChange(50, 7, 1), 1);
}

TEST_F(EngineTest, NoiseSuppressionLevelsFadesAndEffects) {
  Start(kAudioDeviceNone);
  const int port = engine->RequestPort();
  ASSERT_EQ(engine->CreateDecoder(kAudioRate44100, port, 2), 0);
  ConfDecoderChannel* d = engine->decoder(port);
  // The order of the rows matters: the last one switches suppression off and expects level 3,
  // which is left over from the row before it.
  struct {
    float value;
    int16_t on;
    int level;
  } ans[] = {{0.2f, 1, 1}, {0.5f, 1, 2}, {0.9f, 1, 3}, {0.0f, 0, 3}};
  for (const auto& a : ans) {
    EXPECT_EQ(engine->SetDecoderAns(port, a.value), 0);
    EXPECT_EQ(d->ns_switch(), a.on) << a.value;
    EXPECT_EQ(d->ns_level(), a.level) << a.value;
  }
  EXPECT_EQ(engine->SetDecoderFade(port, 3, 500), 0);
  EXPECT_EQ(d->fade_out_switch(), 1);
  // 500 ms at 44100 Hz is 22050 samples. Type 3 lands in the fade-out table and type 2 in the
  // fade-in table.
  EXPECT_EQ(d->fade(true, 0)->length, 22050);
  EXPECT_EQ(d->fade(true, 1)->type, 3);
  EXPECT_EQ(engine->SetDecoderFade(port, 2, 100), 0);
  EXPECT_EQ(d->fade(false, 0)->length, 4410);
  // A length of 0 turns the fade off through its switch.
  EXPECT_EQ(engine->SetDecoderFade(port, 2, 0), 0);
  EXPECT_EQ(d->fade_in_switch(), 0);
  EXPECT_EQ(d->fade(false, 0)->length, 4410);  // the table stays
  // Type 4 is past the last known type: ignored, with result 0.
  EXPECT_EQ(engine->SetDecoderFade(port, 4, 100), 0);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[audio][sys] conf 0 set dec fade in fade out portId 1 on 500\n"));

  // Command 1 works on handle 0 and command 2 on handle 1, so the handle index is one below the
  // command.
  EXPECT_EQ(engine->SetDecoderEffect(port, 1, 25), 0);
  EXPECT_EQ(d->effect_switch(1), 1);
  ASSERT_NE(d->effect_handle(0), nullptr);
  EXPECT_EQ(d->effect_handle(0)->tempo_change, 25);
  // Zero must both switch the effect off and reach the handle, or the old 25 would return when it
  // is switched on again.
  EXPECT_EQ(engine->SetDecoderEffect(port, 1, 0), 0);
  EXPECT_EQ(d->effect_switch(1), 0);
  EXPECT_EQ(d->effect_handle(0)->tempo_change, 0);
  // -60 is beyond what the channel accepts and is held at -50; the switch goes on all the same.
  EXPECT_EQ(engine->SetDecoderEffect(port, 2, -60), 0);
  EXPECT_EQ(d->effect_switch(2), 1);
  EXPECT_EQ(d->effect_handle(1)->rate_change, -50);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[audio][sys] conf 0 set dec effect portId 1 cmd 1,value 25.000000\n"));
  EXPECT_EQ(engine->SetDecoderVoiceChange(port, 7, 1), 0);
}

// No stream is attached, yet each beat mixes, since the master port supplies silence.
TEST_F(EngineTest, HeartBeatLogsItsFirstAndEveryTenThousandthBeat) {
  Start(kAudioDeviceNone);
  for (int i = 0; i < 10001; ++i) {
    bool mixed = false;
    ASSERT_EQ(engine->HeartBeat(&mixed), 0);
    ASSERT_TRUE(mixed);
  }
  EXPECT_EQ(engine->beat_count(), 10001u);
  // The lines belong to beats 1 and 10001, so 10001 rounds are the fewest that show the second
  // one.
  EXPECT_EQ(Count("master heart beat"), 2);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:conf 0 master heart beat 10001 timdiff 0\n"));
}

// A source that is never ready stops the mix: in device mode 1 the beat reports 14.
class NotReady : public MixerSource {
 public:
  // Sets only the status; a source that is not ready has no samples to give.
  void PullForMixer(MixerPullArgs* args) override { args->status = kMixerSourceNotReady; }
};

// The result passes through three layers: the mixer returns 6, the beat turns it into 5, and the
// engine reports 14 in this mode.
TEST_F(EngineTest, AnInputThatIsNotReadyGivesFourteen) {
  Start(kAudioDeviceNone);
  NotReady source;
  const int port = engine->RequestPort();
  // Attached straight to the mixer, so the engine's tables and decoder count know nothing of it.
  engine->mixer()->AttachDecoder(&source, port);
  bool mixed = true;
  EXPECT_EQ(engine->HeartBeat(&mixed), 14);
  EXPECT_FALSE(mixed);
  // The source is a local and is gone before TearDown, and Deinit detaches only channels from its
  // own tables. Without this line the mixer would be left with a dangling pointer.
  engine->mixer()->DetachDecoder(port);
}

// One full decoder is not enough. At the first Process, b has no input at all and a has a single
// record, so the answer is 0.
TEST_F(EngineTest, ProcessReportsWhenEveryDecoderHoldsABlock) {
  Start(kAudioDeviceNone);
  const int a = engine->RequestPort();
  const int b = engine->RequestPort();
  engine->CreateDecoder(kAudioRate48000, a, 2);
  engine->CreateDecoder(kAudioRate16000, b, 1);
  engine->PutDecoderData(a, Record(48000, 2, 0, Sine(48000, 2, 440, 5000, 0, 480)));
  EXPECT_EQ(engine->Process(), 0);
  engine->PutDecoderData(a, Record(48000, 2, 10, Sine(48000, 2, 440, 5000, 480, 480)));
  engine->PutDecoderData(b, Record(16000, 1, 0, Sine(16000, 1, 440, 5000, 0, 160)));
  engine->PutDecoderData(b, Record(16000, 1, 10, Sine(16000, 1, 440, 5000, 160, 160)));
  EXPECT_EQ(engine->Process(), 1);
  bool mixed = false;
  EXPECT_EQ(engine->HeartBeat(&mixed), 0);
  EXPECT_TRUE(mixed);
  // Two 480-sample records at 48 kHz are 882 samples at 44.1 kHz, of which the decoder has put out
  // 871 so far. The heart beat took one block of 441, leaving 430.
  EXPECT_EQ(engine->decoder(a)->OutputSamples(0), 871u - 441);
}

// A near and a far stream with the voice processing calls recorded. The recorder is a member, so
// it is in place before SetUp creates the decoders and their create calls are captured too.
class EchoStageTest : public EngineTest {
 protected:
  void SetUp() override {
    Start(kAudioDeviceNone);
    // The ports are 1 and 2, after the master. The far stream is stereo while the near one is
    // mono, so the stage has to cope with differing channel counts.
    near = engine->RequestPort();
    far = engine->RequestPort();
    ASSERT_EQ(engine->CreateDecoder(kAudioRate16000, near, 1), 0);
    ASSERT_EQ(engine->CreateDecoder(kAudioRate16000, far, 2), 0);
  }
  // Constant levels, 1000 near and 3000 far, let a test tell from one output sample whose sound it
  // is and what was done to it. Timestamps start at 0 again on each call.
  void PutPairs(int n) {
    for (int k = 0; k < n; ++k) {
      engine->PutDecoderData(near, Record(16000, 1, 10 * k, Constant(1, 1000, 160)));
      engine->PutDecoderData(far, Record(16000, 2, 10 * k, Constant(2, 3000, 160)));
    }
  }
  conf_test::ScopedVoiceRecorder recorder;
  int near = -1, far = -1;
};

TEST_F(EchoStageTest, CallsInOrderAndTheCleanedRecordsAreMixed) {
  // Every decoder made its handle with all switches off.
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"create 0000", "create 0000"}));
  // Drops the create calls so that the list below starts with the settings.
  recorder.calls().clear();
  EXPECT_EQ(engine->SetDecoderAns(near, 0.5f), 0);
  // The final 1 asks for the far end to be muted once it has served as reference.
  EXPECT_EQ(engine->SetAecFarEnd(near, far, 1), 0);
  EXPECT_EQ(engine->decoder(near)->ec_switch(), 1);
  PutPairs(3);
  EXPECT_EQ(engine->Process(), 1);
  // The whole set-up happens once, at the first run, and is followed by one render and one capture
  // for each of the three pairs. Render comes first because the canceller needs the far sound
  // before the near sound that contains it.
  const std::vector<std::string> want = {
      "param 202 2",  // the level, when noise suppression was switched on
      "log",          "init 1 1 16000 16000 16000", "param 102 5", "param 103 3", "param 202 2",
      "param 101 1",  "param 201 1",                "render 160",  "capture 160", "render 160",
      "capture 160",  "render 160",                 "capture 160"};
  EXPECT_EQ(recorder.calls(), want);
  std::vector<int16_t> l;
  int16_t planes[kConfMixerPlaneSamples];
  MixerPullArgs args{planes, 0, 0};
  engine->decoder(near)->PullForMixer(&args);
  // The recorder halves what it is given; the far end was muted after serving as reference.
  EXPECT_EQ(planes[200], 500);
  engine->decoder(far)->PullForMixer(&args);
  EXPECT_EQ(planes[200], 0);
  // The second channel's plane starts 441 samples after the first, so both channels are checked
  // for silence.
  EXPECT_EQ(planes[441 + 200], 0);

  // Later runs set only the switches; the log sink is not installed again.
  recorder.calls().clear();
  PutPairs(1);
  engine->Process();
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"param 101 1", "param 201 1", "render 160", "capture 160"}));
}

// The echo stage cleans all waiting records at once, while the decoder may have room for only
// some. Those left in the ring are remembered as cleaned, and a later run must start after them.
TEST_F(EchoStageTest, RecordsTheDecoderCouldNotTakeYetAreNotProcessedTwice) {
  engine->SetAecFarEnd(near, far, 0);
  PutPairs(19);
  recorder.calls().clear();
  engine->Process();
  auto captures = [&] {
    int n = 0;
    // True only when the entry begins with the word.
    for (const auto& c : recorder.calls()) n += c.rfind("capture", 0) == 0;
    return n;
  };
  EXPECT_EQ(captures(), 19);
  // The output ring took only part of them; the rest wait, already cleaned.
  ConfDecoderChannel* d = engine->decoder(near);
  ASSERT_GT(d->InputRecords(), 0u);
  // Each record still waiting has been through the stage, so the two numbers agree.
  EXPECT_EQ(d->echo_ready(), static_cast<int>(d->InputRecords()));
  const size_t waiting = d->InputRecords();
  recorder.calls().clear();
  int16_t planes[kConfMixerPlaneSamples];
  // Six mixes take 6 * 441 samples out of the output ring, making room for records that wait.
  for (int k = 0; k < 6; ++k) {
    bool mixed = false;
    engine->HeartBeat(&mixed);
  }
  PutPairs(1);
  engine->Process();
  // Many records are in the ring, but only the pair just added is new to the stage.
  EXPECT_EQ(captures(), 1);
  // Equality would mean that the decoder took nothing although the mixes had made room.
  EXPECT_LT(d->InputRecords(), waiting + 1);
  MixerPullArgs args{planes, 0, 0};
  d->PullForMixer(&args);
  EXPECT_EQ(planes[300], 500);  // halved once, not twice
}

TEST_F(EchoStageTest, AFailedCaptureLeavesTheNearRecordAsItWas) {
  // A nonzero result makes each capture count as failed.
  conf_test::VoiceRecorder::Get().capture_result = 6;
  engine->SetAecFarEnd(near, far, 0);
  PutPairs(2);
  // The failure is not reported: the stream goes on with its uncleaned sound, 1000 where a working
  // capture would give 500.
  EXPECT_EQ(engine->Process(), 1);
  int16_t planes[kConfMixerPlaneSamples];
  MixerPullArgs args{planes, 0, 0};
  engine->decoder(near)->PullForMixer(&args);
  EXPECT_EQ(planes[200], 1000);
  // Keep-far: the far end stays audible.
  engine->decoder(far)->PullForMixer(&args);
  EXPECT_EQ(planes[200], 3000);
}

TEST_F(EchoStageTest, AShortCaptureOutputIsPaddedWithSilenceNotStaleSamples) {
  // Each capture now delivers 100 of the 160 samples asked for.
  conf_test::VoiceRecorder::Get().capture_written = 100;
  engine->SetAecFarEnd(near, far, 0);
  PutPairs(3);
  engine->Process();
  int16_t planes[kConfMixerPlaneSamples];
  MixerPullArgs args{planes, 0, 0};
  engine->decoder(near)->PullForMixer(&args);
  // Resampled 16 kHz -> 44.1 kHz: the written part is 500, the rest 0.
  EXPECT_EQ(planes[150], 500);
  EXPECT_EQ(planes[400], 0);
}

// Noise suppression alone does not start the stage; it takes a near and a far stream.
TEST_F(EchoStageTest, WithoutAPairingNothingIsProcessed) {
  engine->SetDecoderAns(near, 0.9f);
  PutPairs(2);
  // Cleared after SetDecoderAns, because switching suppression on makes a voice call of its own.
  recorder.calls().clear();
  EXPECT_EQ(engine->Process(), 1);
  EXPECT_TRUE(recorder.calls().empty());
  // A stream paired with itself has no far end either.
  engine->SetAecFarEnd(near, near, 0);
  PutPairs(2);
  engine->Process();
  EXPECT_TRUE(recorder.calls().empty());
  engine->ResetAecPair();
  EXPECT_EQ(engine->aec_near_port(), -1);
  EXPECT_EQ(engine->aec_far_port(), -1);
}

// Runs without the recorder, against the real voice library. Both streams carry the same sine, so
// the near end is nothing but echo.
TEST(EchoStageRealTest, RealVoiceProcessingCleansTheNearEnd) {
  ConfVoiceResetForTesting();
  AudioProcessService* engine = nullptr;
  ASSERT_EQ(AudioProcessService::Init(kAudioDeviceNone, &engine), 0);
  const int near = engine->RequestPort();
  const int far = engine->RequestPort();
  engine->CreateDecoder(kAudioRate16000, near, 1);
  engine->CreateDecoder(kAudioRate16000, far, 1);
  engine->SetDecoderAns(near, 0.9f);
  ASSERT_EQ(engine->SetAecFarEnd(near, far, 0), 0);
  long produced = 0;
  for (int k = 0; k < 50; ++k) {
    engine->PutDecoderData(near, Record(16000, 1, 10 * k, Sine(16000, 1, 300, 6000, 160L * k, 160)));
    engine->PutDecoderData(far, Record(16000, 1, 10 * k, Sine(16000, 1, 300, 6000, 160L * k, 160)));
    engine->Process();
    bool mixed = false;
    if (engine->HeartBeat(&mixed) == 0 && mixed) produced += 441;
  }
  // Checks how many blocks were mixed, not how they sound. Of 50 rounds at least 41 must mix,
  // which leaves room for the first rounds, when the decoders hold too little.
  EXPECT_GT(produced, 40 * 441);
  AudioProcessService::Deinit(engine);
}

// What the encoder channel hands its sink, kept per call.
struct KeptRecords {
  // The length is in bytes, hence the halving for 16-bit samples. The samples are copied, so the
  // test does not depend on the record after the call returns.
  static int Keep(void* context, const ConfSinkRecord* record) {
    auto* self = static_cast<KeptRecords*>(context);
    const auto* s = reinterpret_cast<const int16_t*>(record->data);
    self->records.emplace_back(s, s + record->length / 2);
    self->channels = record->channels;
    return 0;
  }
  std::vector<std::vector<int16_t>> records;
  int channels = 0;
};

// The play-only and capture-only modes: the mode's own line, no master port and no heart beat
// (the device's callback drives the mixer in these modes, so the heart beat never mixes), then
// two streams mixed into the encoder port 10 ms at a time, one of them at volume index 4, and a
// clean stop.
class DeviceModeTest : public EngineTest, public ::testing::WithParamInterface<int> {};

TEST_P(DeviceModeTest, StartMixAndStopWithoutAHeartBeat) {
  const int mode = GetParam();
  audio_test::LogCapture::Texts().clear();
  // Set before Init, since the mode's line is logged before Init installs its own callback.
  ConfLogSetCallback(&audio_test::LogCapture::Collect);
  ASSERT_EQ(AudioProcessService::Init(mode, &engine), 0);
  EXPECT_TRUE(audio_test::LogCapture::Contains(mode == kAudioDevicePlayOnly
                                                   ? "[audio]:[sys] conf mode have audio play device only!\n"
                                                   : "[audio]:[sys] conf mode have audio cap device only!\n"));
  // Init has replaced the callback by now, so it is set again to catch the deinit line at the end.
  ConfLogSetCallback(&audio_test::LogCapture::Collect);
  EXPECT_EQ(engine->mixer()->master_port(), -1);
  const int out = engine->RequestPort();
  const int a = engine->RequestPort();
  const int b = engine->RequestPort();
  EXPECT_EQ(out, 0);  // no master port before it
  KeptRecords kept;
  ASSERT_EQ(engine->CreateEncoder(kAudioRate44100, 2, out, &KeptRecords::Keep, &kept), 0);
  ASSERT_EQ(engine->CreateDecoder(kAudioRate44100, a, 2), 0);
  ASSERT_EQ(engine->CreateDecoder(kAudioRate44100, b, 2), 0);
  // Index 4 is a gain of 256/1024: 1000 becomes 250, and with the other stream's 3000 the mix is
  // 3250.
  ASSERT_EQ(engine->SetDecoderVolume(a, 4), 0);
  // The decoders hold back part of their first record; from the second on each mix has a block.
  for (int k = 0; k <= 10; ++k) {
    ASSERT_EQ(engine->PutDecoderData(a, Record(44100, 2, 10 * k, Constant(2, 1000, 441))), 0);
    ASSERT_EQ(engine->PutDecoderData(b, Record(44100, 2, 10 * k, Constant(2, 3000, 441))), 0);
    if (k == 0) {
      EXPECT_EQ(engine->Process(), 0);
      continue;
    }
    ASSERT_EQ(engine->Process(), 1) << k;
    bool mixed = true;
    EXPECT_EQ(engine->HeartBeat(&mixed), 0);
    EXPECT_FALSE(mixed);
    // Stands in for the device's callback. The heart beat just above has mixed nothing, so each
    // round adds exactly one record to the sink.
    ASSERT_EQ(engine->mixer()->Process(nullptr), 0);
  }
  ASSERT_EQ(kept.records.size(), 10u);
  EXPECT_EQ(kept.channels, 2);
  // 1000 at 256/1024 beside 3000; the first block rises from silence.
  for (size_t k = 0; k < kept.records.size(); ++k) {
    const std::vector<int16_t>& r = kept.records[k];
    // 441 samples for each of two channels.
    ASSERT_EQ(r.size(), 882u);
    // The last sample of the first block has already reached full level; the later blocks must be
    // level from start to end.
    EXPECT_EQ(r.back(), 3250);
    if (k == 0) continue;
    EXPECT_EQ(*std::min_element(r.begin(), r.end()), 3250) << k;
    EXPECT_EQ(*std::max_element(r.begin(), r.end()), 3250) << k;
  }
  EXPECT_EQ(AudioProcessService::Deinit(engine), 0);
  // Keeps TearDown from destroying the engine again.
  engine = nullptr;
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[sys] conf 0 deinit end!\n"));
}

// Runs the test once per mode, with the suffix taken from the mode so that a failure names it.
INSTANTIATE_TEST_SUITE_P(PlayOnlyAndCaptureOnly, DeviceModeTest,
                         ::testing::Values(kAudioDevicePlayOnly, kAudioDeviceCaptureOnly),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == kAudioDevicePlayOnly ? "PlayOnly" : "CaptureOnly");
                         });

}  // namespace
