// Decoder and encoder channels: resampling into 44.1 kHz planes, the 11-sample crossfade at
// discontinuities, fades, the mixer's pull, effect switches, and the encoder's output records.
#include "audio/conference/conf_channels.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/conference/conf_test_util.h"
#include "audio/dsp/conf_log.h"
#include "audio/sound_effect/sound_effect.h"
#include "tests/fixtures/audio/audio_test_util.h"

namespace {

using conf_test::Constant;
using conf_test::Record;
using conf_test::Sine;

// Gives the channel back through Destroy, the counterpart of Create, even when a failed ASSERT
// leaves a test early.
struct DecoderDeleter {
  void operator()(ConfDecoderChannel* c) const { ConfDecoderChannel::Destroy(c); }
};
using DecoderPtr = std::unique_ptr<ConfDecoderChannel, DecoderDeleter>;

// The 2 is the channel id that the expected log texts name as "channelId: 2". The result is null
// when Create fails, which some tests check first.
DecoderPtr MakeDecoder(int rate, int channels) {
  return DecoderPtr(ConfDecoderChannel::Create(0, AudioRateToCode(rate), 2, channels));
}

// Pulls everything the channel holds, 441 samples at a time, plane by plane.
void Drain(ConfDecoderChannel* d, std::vector<int16_t>* left, std::vector<int16_t>* right = nullptr) {
  // One block holds two planes: left at 0 to 440, right at 441 to 881.
  int16_t planes[kConfMixerPlaneSamples];
  // Only the left ring decides when to stop, and a rest below 441 stays in the channel. A short
  // pull takes nothing out, so looping until the ring is empty would not end. With 3517 samples
  // held, seven pulls take 3087 and 430 remain.
  while (d->OutputSamples(0) >= static_cast<size_t>(kConfMixerSamples)) {
    MixerPullArgs args{planes, 0, 0};
    d->PullForMixer(&args);
    left->insert(left->end(), planes, planes + kConfMixerSamples);
    if (right) right->insert(right->end(), planes + kConfMixerSamples, planes + kConfMixerPlaneSamples);
  }
}

// The expected crossfade in 14-bit fixed point: the weight of the new sample x grows by 1638 per
// step while that of the history sample h shrinks. Step 0 gives h alone. Xfade(5, 3000, 1000) is
// (8190 * 3000 + 8194 * 1000) >> 14 = 1999.
int16_t Xfade(int i, int16_t x, int16_t h) { return static_cast<int16_t>((1638 * i * x + (16384 - 1638 * i) * h) >> 14); }

class ConfChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured texts are static and outlive a test, so without this a Contains check could
    // match a line logged by an earlier one.
    audio_test::LogCapture::Texts().clear();
    ConfLogSetCallback(&audio_test::LogCapture::Collect);
  }
  // Stops the collector, so that code running after this test no longer logs into it.
  void TearDown() override { ConfLogSetCallback(nullptr); }
};

// Each 10 ms record turns into 441 samples per plane, but the channel keeps the last 11 back as
// history for a possible crossfade. The count is therefore 430 after the first record and 871
// after the second.
TEST_F(ConfChannelsTest, StereoAt48kBecomes441PerPlaneWithElevenHeldBack) {
  DecoderPtr d = MakeDecoder(48000, 2);
  ASSERT_TRUE(d);
  // The reference: the same records through resamplers of their own (checked bit for bit
  // against numpy elsewhere).
  AudioResampler* ref[2] = {AudioResampler_Init(kResample48To44), AudioResampler_Init(kResample48To44)};
  std::vector<int16_t> want[2];
  const int kRecords = 8;
  for (int k = 0; k < kRecords; ++k) {
    // The start offset 480 * k continues the sine from record to record, so the only break is the
    // one at the start.
    std::vector<int16_t> s = Sine(48000, 2, 440, 8000, 480L * k, 480);
    // The right channel becomes the left one inverted and halved, so swapped or mixed planes would
    // fail the comparison.
    for (size_t i = 1; i < s.size(); i += 2) s[i] = static_cast<int16_t>(-s[i] / 2);
    ConfPcmRecord r = Record(48000, 2, 10 * k, s);
    // 480 frames of 2 channels at 2 bytes each.
    ASSERT_EQ(r.length, 1920);
    ASSERT_EQ(d->Put(r), 0);
    d->Process(0);
    EXPECT_EQ(d->OutputSamples(0), static_cast<size_t>(441 * (k + 1) - 11)) << k;
    EXPECT_EQ(d->OutputSamples(1), d->OutputSamples(0));
    for (int p = 0; p < 2; ++p) {
      int16_t plane[480], out[1024];
      for (int i = 0; i < 480; ++i) plane[i] = s[2 * i + p];
      int n = 0;
      // The resampler carries state from one block to the next, hence one reference per plane, fed
      // in the same order as the channel.
      AudioResampler_Process(ref[p], plane, out, 480, &n);
      ASSERT_EQ(n, 441);
      want[p].insert(want[p].end(), out, out + n);
    }
  }
  std::vector<int16_t> got[2];
  Drain(d.get(), &got[0], &got[1]);
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(got[p].size(), static_cast<size_t>(441 * (kRecords - 1)));
    // The first record is a discontinuity (pts 0): its head fades in from the empty history.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(got[p][i], Xfade(i, want[p][i], 0)) << i;
    // Past the fade the output matches the reference at the same index: holding 11 samples back
    // delays their release but does not shift or drop them.
    for (size_t j = 11; j < got[p].size(); ++j) ASSERT_EQ(got[p][j], want[p][j]) << p << " " << j;
    AudioResampler_Release(ref[p]);
  }
  // Counts input samples per channel before resampling: 3840 here, not 7680 for both channels.
  EXPECT_EQ(d->samples_received(), static_cast<uint64_t>(480 * kRecords));
}

// The sizes per_block are what one record yields at 44.1 kHz. Records of 110 samples at 11025 Hz
// and 220 at 22050 Hz are slightly under 10 ms, so they give 440 rather than 441. Three of them
// leave 3 * 440 - 11 = 1309 samples.
TEST_F(ConfChannelsTest, OutputCountsPerBlockByRate) {
  struct Case {
    int rate, channels, samples, per_block;
  } cases[] = {{11025, 1, 110, 440}, {16000, 1, 160, 441}, {22050, 2, 220, 440}, {8000, 1, 80, 441},
               {96000, 2, 960, 441}, {44100, 2, 441, 441}};
  for (const Case& c : cases) {
    DecoderPtr d = MakeDecoder(c.rate, c.channels);
    for (int k = 0; k < 3; ++k) {
      // Time stamps 10 ms apart keep the second and third record continuous, so the 11 samples are
      // missing only once.
      ASSERT_EQ(d->Put(Record(c.rate, c.channels, 10 * k, Sine(c.rate, c.channels, 300, 5000, k * c.samples, c.samples))), 0);
    }
    d->Process(0);
    EXPECT_EQ(d->OutputSamples(0), static_cast<size_t>(3 * c.per_block - 11)) << c.rate;
  }
}

// Runs the same level change from 1000 to 3000 twice, once with a time stamp that counts as
// continuous and once with one that does not.
TEST_F(ConfChannelsTest, TimeJumpsCrossfadeAndSteadyRecordsDoNot) {
  for (int jump : {30, 200}) {
    DecoderPtr d = MakeDecoder(44100, 1);
    for (int k = 0; k < 3; ++k) d->Put(Record(44100, 1, 10 * k, Constant(1, 1000, 441)));
    d->Put(Record(44100, 1, jump, Constant(1, 3000, 441)));
    d->Put(Record(44100, 1, jump + 10, Constant(1, 3000, 441)));
    d->Process(0);
    std::vector<int16_t> out;
    int16_t planes[kConfMixerPlaneSamples];
    while (d->OutputSamples(0) > 0) {
      const size_t n = std::min<size_t>(d->OutputSamples(0), kConfMixerSamples);
      if (n < static_cast<size_t>(kConfMixerSamples)) {
        // The last partial block: read it straight from a fresh pull of what is left.
        break;
      }
      MixerPullArgs args{planes, 0, 0};
      d->PullForMixer(&args);
      out.insert(out.end(), planes, planes + kConfMixerSamples);
    }
    // Records at 0, 10, 20 ms: only the first crossfades.
    for (int j = 11; j < 3 * 441 - 11; ++j) ASSERT_EQ(out[j], 1000) << j;
    // The first output index of the fourth record's block, 1312: the three records before it yield
    // 430 + 441 + 441 samples.
    const int at = 3 * 441 - 11;
    for (int i = 0; i < 11; ++i) {
      // 20 -> 30 ms keeps the history; 20 -> 200 ms (a gap of 10 blocks or more) fades into it.
      const int16_t want = jump == 200 ? Xfade(i, 3000, 1000) : 1000;
      // At a jump of 30 these are the 11 held-back samples, still 1000. At 200 they rise from 1000
      // at step 0 to 2999 at step 10, since the last weight is 16380 and not the full 16384.
      EXPECT_EQ(out[at + i], want) << jump << " " << i;
    }
    // In both cases the new level is reached right after the 11 samples; only the way there
    // differs.
    EXPECT_EQ(out[at + 11], 3000);
    EXPECT_EQ(d->last_pts(), jump + 10);
  }
}

// A crossfade merges the history into the head of the new record, so such a record adds 430
// samples instead of 441. The counts alone therefore show which records crossfaded, even though
// all samples are zero.
TEST_F(ConfChannelsTest, SilenceRecordsAndRepeatedPtsAlwaysCrossfade) {
  DecoderPtr d = MakeDecoder(44100, 1);
  for (int k = 0; k < 3; ++k) d->Put(Record(44100, 1, 0, Constant(1, 0, 441)));
  d->Process(0);
  // The first record starts the stream and the other two repeat its time stamp 0, so all three
  // crossfade: 1290 samples.
  EXPECT_EQ(d->OutputSamples(0), static_cast<size_t>(3 * 430));
  d->Put(Record(44100, 1, 50, Constant(1, 0, 441)));
  d->Put(Record(44100, 1, 50, Constant(1, 0, 441)));
  d->Process(0);
  // 0 -> 50 ms is less than 10 blocks apart and flows on; the repeated 50 crossfades.
  EXPECT_EQ(d->OutputSamples(0), static_cast<size_t>(4 * 430 + 441));
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[dec] channelId: 2 have a same frame !!"));
}

TEST_F(ConfChannelsTest, AShortRingGivesTheMixerSilenceAndKeepsItsSamples) {
  DecoderPtr d = MakeDecoder(44100, 1);
  // 311 samples at the channel's own rate, less the 11 held back, leave 300, too few for a block
  // of 441.
  d->Put(Record(44100, 1, 0, Constant(1, 5000, 311)));
  d->Process(0);
  ASSERT_EQ(d->OutputSamples(0), 300u);
  int16_t planes[kConfMixerPlaneSamples];
  // Nonzero filler, together with the -1 values below, proves that the pull itself writes the
  // silence, status and count.
  for (int16_t& s : planes) s = 77;
  MixerPullArgs args{planes, -1, -1};
  d->PullForMixer(&args);
  EXPECT_EQ(args.status, kMixerSourceSilence);
  EXPECT_EQ(args.count, 0);
  for (int16_t s : planes) ASSERT_EQ(s, 0);
  // The short rest is neither played nor dropped, so later records can complete it to a full
  // block.
  EXPECT_EQ(d->OutputSamples(0), 300u);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:audio buffer pool ,can't get dec data \n"));
  EXPECT_TRUE(audio_test::LogCapture::Contains(
      "[audio]:[dec] channelId: 2 dec bit buf is empty available_read RingBufHandle 300!!,ringBufHandleSamplesLen 10240\n"));
  // The pull clock moves on by one 10 ms block even when only silence was delivered.
  EXPECT_EQ(d->pulled_ms(), 10);
}

TEST_F(ConfChannelsTest, AMonoChannelServesTheSamePlaneTwice) {
  DecoderPtr d = MakeDecoder(44100, 1);
  // Two records are needed: one alone yields 430 samples, and the pull would give silence.
  for (int k = 0; k < 2; ++k) d->Put(Record(44100, 1, 10 * k, Sine(44100, 1, 1000, 9000, 441 * k, 441)));
  d->Process(0);
  int16_t planes[kConfMixerPlaneSamples];
  MixerPullArgs args{planes, 0, 0};
  d->PullForMixer(&args);
  EXPECT_EQ(args.status, kMixerSourceData);
  EXPECT_EQ(args.count, 441);
  for (int i = 0; i < 441; ++i) ASSERT_EQ(planes[i], planes[441 + i]);
}

// With noise suppression on, the output must equal plain resampling of the input, sample for
// sample, from the very first one.
TEST_F(ConfChannelsTest, DenoisedStreamsAreResampledToo) {
  DecoderPtr d = MakeDecoder(48000, 1);
  d->SetNoiseSuppression(1);
  AudioResampler* ref = AudioResampler_Init(kResample48To44);
  std::vector<int16_t> want;
  for (int k = 0; k < 4; ++k) {
    std::vector<int16_t> s = Sine(48000, 1, 700, 7000, 480L * k, 480);
    d->Put(Record(48000, 1, 10 * k, s));
    int16_t out[1024];
    int n = 0;
    AudioResampler_Process(ref, s.data(), out, 480, &n);
    want.insert(want.end(), out, out + n);
  }
  AudioResampler_Release(ref);
  d->Process(0);
  // 441 per 10 ms: the stream keeps its speed. No crossfade runs, so nothing is held back.
  ASSERT_EQ(d->OutputSamples(0), 4u * 441);
  std::vector<int16_t> got;
  Drain(d.get(), &got);
  EXPECT_EQ(got, want);
}

TEST_F(ConfChannelsTest, AFinishedFadeOutStaysSilentUntilSwitchedOff) {
  DecoderPtr d = MakeDecoder(44100, 1);
  d->SetNoiseSuppression(1);  // no crossfade: the table lines up with the input samples
  d->SetFade(kAudioFadeLinearOut, 20);
  // 20 ms at 44.1 kHz is 882 samples, two of the four records below.
  ASSERT_EQ(d->fade(true, 0)->length, 882);
  EXPECT_EQ(d->fade_out_switch(), 1);
  for (int k = 0; k < 4; ++k) d->Put(Record(44100, 1, 10 * k, Constant(1, 10000, 441)));
  d->Process(0);
  std::vector<int16_t> got;
  Drain(d.get(), &got);
  ASSERT_EQ(got.size(), 4u * 441);
  // The factor is (881 - j) / 882, so the first sample is already below full level, 9988, and the
  // last one is 0.
  for (int j = 0; j < 882; ++j) ASSERT_EQ(got[j], static_cast<int16_t>(10000 * ((882.0 - 1 - j) / 882))) << j;
  // The table is used up here, but the switch is still on, so the level stays at its end value
  // instead of jumping back to 10000.
  for (size_t j = 882; j < got.size(); ++j) ASSERT_EQ(got[j], 0) << j;
  // Switched off: full level again.
  d->SetFade(kAudioFadeLinearOut, 0);
  EXPECT_EQ(d->fade_out_switch(), 0);
  d->Put(Record(44100, 1, 40, Constant(1, 10000, 441)));
  d->Process(0);
  // Only the block put after the switch-off may be checked for full level; the old samples contain
  // the fade.
  got.clear();
  Drain(d.get(), &got);
  for (int16_t s : got) ASSERT_EQ(s, 10000);
}

TEST_F(ConfChannelsTest, AFadeInPassesAtFullLevelOnceItsTableIsUsed) {
  DecoderPtr d = MakeDecoder(44100, 1);
  d->SetNoiseSuppression(1);
  d->SetFade(kAudioFadeSineIn, 10);
  for (int k = 0; k < 2; ++k) d->Put(Record(44100, 1, 10 * k, Constant(1, 10000, 441)));
  d->Process(0);
  std::vector<int16_t> got;
  Drain(d.get(), &got);
  ASSERT_EQ(got.size(), 882u);
  // The sine rises over one block of 441 samples: 0 at j = 0, 7058 at j = 220, 9999 at j = 440.
  for (int j = 0; j < 441; ++j) ASSERT_EQ(got[j], static_cast<int16_t>(10000 * sin(j * (M_PI / 2) / 441))) << j;
  // Unlike the fade out, a used-up fade in leaves the samples alone.
  for (int j = 441; j < 882; ++j) ASSERT_EQ(got[j], 10000);
}

TEST_F(ConfChannelsTest, AFullInputRingRefusesRecords) {
  DecoderPtr d = MakeDecoder(44100, 1);
  int taken = 0;
  // Adds 1 for each record accepted. Nothing is processed meanwhile, so the ring fills up after 19
  // and refuses the remaining six.
  for (int k = 0; k < 25; ++k) taken += d->Put(Record(44100, 1, 10 * k, Constant(1, 1, 441))) == 0;
  EXPECT_EQ(taken, 19);
  EXPECT_EQ(d->Put(Record(44100, 1, 0, Constant(1, 1, 441))), -1);
  // Processing stops while the output ring could not take another block.
  d->Process(0);
  EXPECT_LE(d->OutputSamples(0), static_cast<size_t>(kConfOutputRingSamples));
  // Nothing is pulled from the output in this test, so input has to be left over instead of
  // overrunning the output ring.
  EXPECT_GT(d->InputRecords(), 0u);
  d->Process(0);
  size_t before = d->InputRecords();
  d->Process(2);
  EXPECT_EQ(d->InputRecords(), before);  // no room, nothing taken
}

TEST_F(ConfChannelsTest, EffectSwitchesAndValuesReachTheSoundEffectHandles) {
  DecoderPtr d = MakeDecoder(44100, 2);
  // The handles do not exist until an effect is first switched on.
  EXPECT_EQ(d->effect_handle(0), nullptr);
  // The rate command owns the third switch; command 3 sets none.
  EXPECT_EQ(d->SetEffectSwitch(kConfEffectRate, true), 0);
  EXPECT_EQ(d->effect_switch(2), 1);
  ASSERT_NE(d->effect_handle(0), nullptr);
  ASSERT_NE(d->effect_handle(1), nullptr);
  EXPECT_EQ(d->effect_handle(0)->sample_rate, 44100);
  // The stereo channel has one handle per plane, so each of them works on a single channel.
  EXPECT_EQ(d->effect_handle(0)->channels, 1);
  d->SetEffectValue(kConfEffectRate, 150);
  // Values are limited before they reach the handles: 150 becomes 100 here, and below -80 becomes
  // -50 and -20 becomes -12. Both planes must get the same value.
  EXPECT_EQ(d->effect_handle(0)->rate_change, 100);
  EXPECT_EQ(d->effect_handle(1)->rate_change, 100);
  d->SetEffectValue(kConfEffectTempo, -80);
  EXPECT_EQ(d->effect_handle(0)->tempo_change, -50);
  d->SetEffectValue(kConfEffectPitch, -20);
  EXPECT_EQ(d->effect_handle(1)->pitch_semitones, -12);
  d->SetEffectSwitch(kConfEffectNone, true);
  // The sum is a short way to check that both other switches are still off.
  EXPECT_EQ(d->effect_switch(0) + d->effect_switch(1), 0);
  d->SetEffectSwitch(7, true);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:set effect is erro!!"));
  d->SetEffectValue(9, 1);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:do no thing effect"));
  // The sound is not touched by any effect.
  for (int k = 0; k < 2; ++k) d->Put(Record(44100, 2, 10 * k, Constant(2, 1234, 441)));
  d->Process(0);
  std::vector<int16_t> l, r;
  Drain(d.get(), &l, &r);
  // The first 11 samples are skipped because they fade in from the empty history.
  for (size_t j = 11; j < l.size(); ++j) ASSERT_EQ(l[j], 1234);
}

// The channel is created for mono and must follow the count in the record itself. After both
// records the left plane holds 871 samples and the right 441, so Drain makes exactly one pull.
TEST_F(ConfChannelsTest, ARecordThatChangesChannelCountIsSplitByItsOwnCount) {
  DecoderPtr d = MakeDecoder(44100, 1);
  d->Put(Record(44100, 1, 0, Constant(1, 100, 441)));
  std::vector<int16_t> st;
  for (int i = 0; i < 441; ++i) {
    st.push_back(2000);
    st.push_back(-2000);
  }
  d->Put(Record(44100, 2, 10, st));
  d->Process(0);
  EXPECT_EQ(d->channels(), 2);
  std::vector<int16_t> l, r;
  Drain(d.get(), &l, &r);
  // The stereo record's right samples fill the right plane (after its empty 11-sample history);
  // the left plane still plays the mono record first.
  ASSERT_EQ(r.size(), 441u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(r[i], 0);
  for (int i = 11; i < 441; ++i) ASSERT_EQ(r[i], -2000) << i;
  // The first 430 left samples come from the mono record directly and the next 11 from its
  // held-back tail, so index 440 is its last sample.
  EXPECT_EQ(l[440], 100);
}

VantorAPHandle* NoHandle(int, int, int, int) { return nullptr; }

TEST_F(ConfChannelsTest, WithoutAVoiceProcessingHandleTheChannelStillWorks) {
  // The create hook is shared by all channels, so it is put back right after the one Create call
  // and before any ASSERT can leave the test. The far channel below is then created with the
  // regular hook.
  ConfVoice().create = &NoHandle;
  DecoderPtr d = MakeDecoder(16000, 1);
  ConfVoiceResetForTesting();
  ASSERT_TRUE(d);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[dec] creat VantorAP_Create Object faile!!\n"));
  DecoderPtr far = MakeDecoder(16000, 1);
  d->SetEchoCancellation(1);
  for (int k = 0; k < 3; ++k) {
    d->Put(Record(16000, 1, 10 * k, Constant(1, 700, 160)));
    far->Put(Record(16000, 1, 10 * k, Constant(1, 900, 160)));
  }
  // The pairs are still counted and left as they were.
  EXPECT_EQ(ConfEchoStage(d.get(), far.get()), 3);
  d->Process(3);
  std::vector<int16_t> got;
  Drain(d.get(), &got);
  ASSERT_FALSE(got.empty());
  // Index 200 lies well past the start of the stream. The level is the near stream's own 700, so
  // the 900 of the far stream has not been mixed in or subtracted.
  EXPECT_EQ(got[200], 700);
}

struct SinkCapture {
  std::vector<ConfSinkRecord> records;
  int result = 0;
  // Static, so that it fits a plain function pointer; the encoder hands the capture object back as
  // context. A nonzero result counts as a failed delivery.
  static int Sink(void* context, const ConfSinkRecord* record) {
    auto* self = static_cast<SinkCapture*>(context);
    self->records.push_back(*record);
    return self->result;
  }
};

// The two planes carry different constant levels, so one sample from the middle of a record shows
// whether they were averaged for mono or interleaved for stereo.
TEST_F(ConfChannelsTest, EncoderRecordsByRateAndChannelCount) {
  int16_t planes[kConfMixerPlaneSamples];
  for (int i = 0; i < kConfMixerSamples; ++i) {
    planes[i] = 1001;
    planes[kConfMixerSamples + i] = 3001;
  }
  struct Case {
    int rate, channels, count;
  } cases[] = {{44100, 1, 441}, {44100, 2, 441}, {22050, 2, 220}, {48000, 1, 480}, {8000, 2, 80}};
  for (const Case& c : cases) {
    SinkCapture sink;
    ConfEncoderChannel* e = ConfEncoderChannel::Create(0, AudioRateToCode(c.rate), c.channels, 1, &SinkCapture::Sink, &sink);
    ASSERT_NE(e, nullptr);
    MixerPushArgs args{planes, kConfMixerSamples};
    // Twice, so the resampler's history holds the constant level.
    e->PushFromMixer(args);
    // The return value counts samples per channel, while the record's length is in bytes: 48 kHz
    // mono gives 480 and 960.
    EXPECT_EQ(e->PushFromMixer(args), c.count);
    ASSERT_EQ(sink.records.size(), 2u);
    const ConfSinkRecord& r = sink.records[1];
    EXPECT_EQ(r.length, c.count * c.channels * 2);
    EXPECT_EQ(r.port, 1);
    EXPECT_EQ(r.rate_code, AudioRateToCode(c.rate));
    EXPECT_EQ(r.channels, c.channels);
    const auto* s = reinterpret_cast<const int16_t*>(r.data);
    if (c.channels == 1) {
      // Two halved samples: 1500 + 500, not the exact mean 2001.
      EXPECT_EQ(s[c.count / 2], 2000) << c.rate;
    } else {
      EXPECT_EQ(s[2 * (c.count / 2)], 1001) << c.rate;
      EXPECT_EQ(s[2 * (c.count / 2) + 1], 3001) << c.rate;
    }
    EXPECT_EQ(ConfEncoderChannel::Destroy(e), 0);
  }
}

TEST_F(ConfChannelsTest, EncoderFailuresAreCountedAndWithoutASinkRecordsQueueInTheRing) {
  int16_t planes[kConfMixerPlaneSamples] = {};
  MixerPushArgs args{planes, kConfMixerSamples};
  SinkCapture sink;
  sink.result = 3;
  ConfEncoderChannel* e = ConfEncoderChannel::Create(0, kAudioRate44100, 2, 4, &SinkCapture::Sink, &sink);
  e->PushFromMixer(args);
  e->PushFromMixer(args);
  // A failing sink does not stop the encoder: the second push is delivered and counted too.
  EXPECT_EQ(e->failures(), 2);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:conf 0 chl 4 :put enc data failed Num:2\n"));
  ConfEncoderChannel::Destroy(e);

  e = ConfEncoderChannel::Create(0, kAudioRate44100, 2, 4, nullptr, nullptr);
  ASSERT_NE(e->ring(), nullptr);
  // Without a sink nobody empties the ring. Nine of the twelve records fit, and the rest are
  // reported as full.
  for (int k = 0; k < 12; ++k) e->PushFromMixer(args);
  EXPECT_EQ(AudioRingBuffer_AvailableRead(e->ring()), 9u);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[enc]ChannelId :4 mix to enc bit buf is full !!\n"));
  ConfEncoderChannel::Destroy(e);
}

TEST(ConfCrossfadeTest, DelayAndCrossfadeByTable) {
  ConfCrossfade cf;
  ConfCrossfade_Init(&cf);
  // 1638 is a tenth of 16384 rounded down, so the eleven weights run from 0 to 16380.
  EXPECT_EQ(cf.step, 1638);
  EXPECT_EQ(cf.count, 11);
  std::vector<int16_t> x(30), out(30);
  for (int i = 0; i < 30; ++i) x[i] = static_cast<int16_t>(100 * i);
  // Without a crossfade the call is a pure delay: 11 samples of history, zero after Init, come out
  // first, and x[19] to x[29] are kept for the next call.
  EXPECT_EQ(ConfCrossfade_Apply(&cf, x.data(), 30, false, out.data()), 30);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(out[i], 0);
  for (int i = 11; i < 30; ++i) EXPECT_EQ(out[i], x[i - 11]);
  std::vector<int16_t> y(30, 5000);
  // With a crossfade the kept samples are blended into the new head instead of being put before
  // it, so 30 samples in give 19 out. At i = 1 that is (1638 * 5000 + 14746 * 2000) >> 14 = 2299.
  EXPECT_EQ(ConfCrossfade_Apply(&cf, y.data(), 30, true, out.data()), 19);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(out[i], (1638 * i * 5000 + (16384 - 1638 * i) * x[19 + i]) >> 14) << i;
  for (int i = 11; i < 19; ++i) EXPECT_EQ(out[i], 5000);
}

}  // namespace
