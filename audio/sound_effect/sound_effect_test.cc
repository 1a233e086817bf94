/*
 * Creates handles at several rates and channel counts, compares the fields that set-up leaves in
 * the units with values worked out from the rate, then drives the setters with normal,
 * out-of-range and null input. The fixture sends log lines to a capture and restores the default
 * printer afterwards. Many checks match the logged text letter for letter, so rewording a message
 * breaks them. Handles that are used further sit in a smart pointer, which destroys them even when
 * an assertion ends a test early.
 */
#include "audio/sound_effect/sound_effect.h"

#include <SoundTouch.h>
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/sound_effect/sound_effect_log.h"
#include "tests/fixtures/audio/audio_test_util.h"

namespace {

// unique_ptr skips the deleter when it holds null, so the null case of SoundEffect_Destroy needs
// its own direct call in the setter test.
struct HandleDeleter {
  void operator()(SoundEffectHandle* h) const { SoundEffect_Destroy(h); }
};
using HandlePtr = std::unique_ptr<SoundEffectHandle, HandleDeleter>;

class SoundEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured lines outlive a test. Without this, a line left by an earlier test could
    // satisfy Logged().
    audio_test::LogCapture::Texts().clear();
    SoundEffect_SetLogCallback(&audio_test::LogCapture::Collect);
  }
  void TearDown() override { SoundEffect_SetLogCallback(nullptr); }
  static bool Logged(const std::string& text) { return audio_test::LogCapture::Contains(text); }
};

TEST_F(SoundEffectTest, UnitsAtTheDecoderChannelsRate) {
  HandlePtr h(SoundEffect_Create(44100, 1));
  ASSERT_TRUE(h);
  EXPECT_TRUE(Logged(std::string("SoundEffect_Create v=") + kSoundEffectVersion + "\n"));
  // Every line carries the module's prefix with file and line.
  ASSERT_FALSE(audio_test::LogCapture::Texts().empty());
  // rfind with position 0 can match only at the start, so this is a prefix test. It also shows
  // that the directory part of the path has been removed.
  EXPECT_EQ(audio_test::LogCapture::Texts()[0].rfind("[VantorAem]: (sound_effect.cc: ", 0), 0u);
  EXPECT_EQ(h->gain, 1.0f);
  const SoundEffectChannel& c = h->channel[0];
  EXPECT_EQ(h->channel[1].pitch_stretch, nullptr);  // one channel only

  for (TimeStretchUnit* unit : {c.pitch_stretch, c.tempo_stretch}) {
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->ring->element_count, 4096u);
    EXPECT_EQ(unit->ring->element_size, 2u);
    EXPECT_EQ(unit->stretch->getSetting(SETTING_USE_QUICKSEEK), 0);
    EXPECT_EQ(unit->stretch->getSetting(SETTING_USE_AA_FILTER), 1);
    EXPECT_EQ(unit->stretch->getSetting(SETTING_SEQUENCE_MS), 40);
    EXPECT_EQ(unit->stretch->getSetting(SETTING_SEEKWINDOW_MS), 15);
    EXPECT_EQ(unit->stretch->getSetting(SETTING_OVERLAP_MS), 8);
    // Tempo, pitch and rate are all neutral, so one sample comes out for each one that goes in.
    EXPECT_DOUBLE_EQ(unit->stretch->getInputOutputSampleRatio(), 1.0);
    EXPECT_EQ(unit->pitch, 1.0);
  }

  // Reverb preset 1: 70 % room, 20 ms pre-delay, 40 % reverberance, 99 % damping, -12 dB wet.
  ASSERT_NE(c.reverb, nullptr);
  // 20 ms at 44100 samples a second: 44100 x 20 / 1000 = 882.
  EXPECT_EQ(c.reverb->pre_delay_samples, 882);
  EXPECT_NEAR(c.reverb->feedback, 1 - exp((40 + 10.032065) / -28.12663), 1e-12);
  EXPECT_NEAR(c.reverb->damping, 0.99 * 0.3 + 0.2, 1e-7);
  EXPECT_NEAR(c.reverb->wet_gain, pow(10.0, -12 / 20.0) * 0.015, 1e-12);
  // 1116 x 0.7 = 781.2, rounded to 781. At this rate only the room size of 70 % scales the delay.
  EXPECT_EQ(c.reverb->comb_delay[0][0], static_cast<int>(lround(1116 * 0.7)));
  EXPECT_EQ(c.reverb->allpass_delay[0][3], static_cast<int>(lround(556 * 0.7)));
  EXPECT_EQ(c.reverb->comb_delay[1][0] - c.reverb->comb_delay[0][0], 16);  // +23 x 0.7
  // Odd-numbered lines subtract the spread: 832 on the left, 816 on the right.
  EXPECT_EQ(c.reverb->comb_delay[1][1] - c.reverb->comb_delay[0][1], -16);

  ASSERT_NE(c.spectral, nullptr);
  EXPECT_EQ(c.spectral->frame, 2048);
  EXPECT_EQ(c.spectral->hop, 1024);
  EXPECT_EQ(c.spectral->bands, 10);
  // The last element shows that the unity fill covers the whole array.
  EXPECT_EQ(c.spectral->bin_gains[2047], 1.0f);
  EXPECT_FLOAT_EQ(c.spectral->frequency_step, 44100.0f / 2048);
  EXPECT_NE(c.spectral->forward, nullptr);
  EXPECT_NE(c.spectral->inverse, nullptr);

  ASSERT_NE(c.phaser, nullptr);
  EXPECT_EQ(c.phaser->base_delay, 573);  // round(44100 x 0.013)
  EXPECT_EQ(c.phaser->depth, 0);
  // 573 + 2 x 0 + 2: the base delay, twice the depth and two spare samples.
  EXPECT_EQ(c.phaser->line_length, 575);
  EXPECT_FLOAT_EQ(c.phaser->feedback, 0.8f);
  EXPECT_DOUBLE_EQ(c.phaser->speed, 2.0 / 44100);
  EXPECT_EQ(c.phaser->filter->sample_rate, 44100);
  EXPECT_EQ(c.phaser->filter->band_gains[3], 0.125f);

  // 40 cycles a second, expressed as cycles per sample.
  EXPECT_DOUBLE_EQ(c.tremolo.step, 40.0 / 44100);
  EXPECT_EQ(c.tremolo.depth, 0.5f);
  ASSERT_NE(c.echo, nullptr);
  EXPECT_EQ(c.echo->sample_rate, 44100);
  EXPECT_EQ(c.echo->gain, 0.5f);
  EXPECT_EQ(c.echo->value_a, 13231);
  EXPECT_EQ(c.echo->value_b, 87175);
  // Index 44099 is the last element of the echo line, so the zero fill reaches its end.
  EXPECT_EQ(c.echo->line[44099], 0.0f);

  ASSERT_NE(c.equalizer, nullptr);
  EXPECT_EQ(c.equalizer->band_count, 10);
  EXPECT_EQ(c.equalizer->band_frequency[9], 15999.0f);
  // Two blocks of a hundredth of a second: 2 x 441.
  EXPECT_EQ(c.equalizer->window_length, 882);
  EXPECT_EQ(c.equalizer->bands[0]->type, kBiquadPeaking);
  EXPECT_EQ(c.equalizer->bands[0]->width, 2.0);
  EXPECT_EQ(c.equalizer->bands[0]->gain_db, 0.01);

  ASSERT_NE(c.pitch_shift, nullptr);
  EXPECT_EQ(c.pitch_shift->configured, 1);
  EXPECT_EQ(c.pitch_shift->pitch_semitones, -7);
  EXPECT_EQ(c.pitch_shift->stretch->getSetting(SETTING_SEQUENCE_MS), 40);

  ASSERT_NE(c.pitch_tuner, nullptr);
  EXPECT_EQ(c.pitch_tuner->frame, 512);
  EXPECT_EQ(c.pitch_tuner->reference_hz, 440.0f);
  // Raised to the power 44100 / 80, about 551 samples, this factor comes to 0.001.
  EXPECT_NEAR(c.pitch_tuner->decay[0], pow(0.001, 80.0 / 44100), 1e-15);
  // With a frame of 512 the inner window covers indexes 128 to 383. Index 0 lies outside it and
  // 256 is its peak.
  EXPECT_EQ(c.pitch_tuner->middle_window[0], 0.0f);
  EXPECT_GT(c.pitch_tuner->middle_window[256], 0.99f);
  for (uint8_t on : c.pitch_tuner->notes) EXPECT_EQ(on, 1);

  EXPECT_EQ(h->voice_changer_error[0], 0);
  EXPECT_EQ(h->voice_changer[0].frame, 2048);
  EXPECT_EQ(h->voice_changer[0].hop, 441);
  // Row 0, column 0 is cos(0) = 1, scaled by the square root of one half that applies to column 0
  // alone.
  EXPECT_NEAR(h->voice_changer[0].dct[0], M_SQRT1_2, 1e-7);
  EXPECT_NEAR(h->voice_changer[0].dct[1 * kVoiceChangerDct + 3], cos(1.5 * 3 * M_PI / kVoiceChangerDct), 1e-6);
}

TEST_F(SoundEffectTest, UnitsFollowTheRateAndChannels) {
  // 22050 and 96000 have no voice-changer frame and leave the pitch shifter unconfigured. They
  // differ in the equaliser, which takes all ten bands from 32000 upwards but none at 22050.
  struct Case {
    int rate;
    int eq_bands;
    int tuner_frame;
    int changer_frame;  // 0: failed with -2
    int shift_configured;
  } cases[] = {
      {8000, 8, 512, 1024, 1},  {16000, 9, 1024, 1024, 1}, {22050, 0, 512, 0, 0},
      {32000, 10, 1024, 1024, 1}, {48000, 10, 2048, 2048, 1}, {96000, 10, 4096, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // Cleared for each rate, because the check at the end of the loop also expects the message to
    // be absent for supported rates.
    audio_test::LogCapture::Texts().clear();
    HandlePtr h(SoundEffect_Create(c.rate, 2));
    ASSERT_TRUE(h);
    for (int ch = 0; ch < 2; ++ch) {
      const SoundEffectChannel& u = h->channel[ch];
      ASSERT_NE(u.equalizer, nullptr);
      EXPECT_EQ(u.equalizer->band_count, c.eq_bands);
      EXPECT_EQ(u.pitch_tuner->frame, c.tuner_frame);
      EXPECT_EQ(u.pitch_shift->channels, 2);
      EXPECT_EQ(u.pitch_shift->configured, c.shift_configured);
      if (c.changer_frame) {
        EXPECT_EQ(h->voice_changer_error[ch], 0);
        EXPECT_EQ(h->voice_changer[ch].frame, c.changer_frame);
      } else {
        EXPECT_EQ(h->voice_changer_error[ch], -2);
      }
    }
    EXPECT_EQ(Logged("[audio]::Wrong audio samplerate."), c.changer_frame == 0);
  }
  // Three channels: units for the two there is room for; the pitch shifter refuses (3).
  HandlePtr three(SoundEffect_Create(44100, 3));
  ASSERT_TRUE(three);
  EXPECT_NE(three->channel[1].pitch_stretch, nullptr);
  EXPECT_EQ(three->channel[0].pitch_shift, nullptr);
  EXPECT_EQ(three->channel[0].pitch_shift_error, 3);
  // A rate of 0 would divide by zero everywhere: no handle.
  EXPECT_EQ(SoundEffect_Create(0, 1), nullptr);
  EXPECT_TRUE(Logged("SoundEffect_Create: sample rate 0 not supported \n"));
  // The equaliser refuses rates below 100; the handle still comes.
  HandlePtr tiny(SoundEffect_Create(50, 1));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->channel[0].equalizer, nullptr);
  // The error code stays in the channel next to the null pointer, so a caller can tell why the
  // unit is absent.
  EXPECT_EQ(tiny->channel[0].equalizer_error, -1);
}

TEST_F(SoundEffectTest, SettersClampAndReachTheStretchUnits) {
  HandlePtr h(SoundEffect_Create(44100, 1));
  ASSERT_TRUE(h);
  EXPECT_EQ(SoundEffect_SetPitchSemiTones(h.get(), -20), 0);
  // The log shows the value as passed in, -20, not the clamped -12.
  EXPECT_TRUE(Logged("SoundEffect_SetPitchSemiTones,value -20 \n"));
  EXPECT_EQ(h->pitch_active, 1);
  EXPECT_EQ(h->channel[0].pitch_stretch->pitch_semitones, -12);
  // A pitch change keeps the tempo: as many samples out as in.
  EXPECT_NEAR(h->channel[0].pitch_stretch->stretch->getInputOutputSampleRatio(), 1.0, 1e-9);

  // The cases share one handle and their order matters: -0.005 follows an active value, so it
  // proves that the flag is cleared again. The small value is still stored although it does not
  // count as active.
  struct Case {
    float value;
    float stored;
    int active;
  } tempo_cases[] = {{150, 100, 1}, {-0.005f, -0.005f, 0}, {-80, -50, 1}, {25, 25, 1}, {0, 0, 0}};
  for (const auto& c : tempo_cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SoundEffect_SetTempoChange(h.get(), c.value), 0);
    EXPECT_FLOAT_EQ(h->tempo_change, c.stored);
    EXPECT_EQ(h->tempo_active, c.active);
    // The unit keeps a double widened from the float, so casting back gives the same float.
    EXPECT_FLOAT_EQ(static_cast<float>(h->channel[0].tempo_stretch->tempo_change), c.stored);
  }
  EXPECT_TRUE(Logged("SoundEffect_SetTempoChange,value 150 \n"));
  // Tempo +25 %: 0.8 output samples per input sample.
  SoundEffect_SetTempoChange(h.get(), 25);
  EXPECT_NEAR(h->channel[0].tempo_stretch->stretch->getInputOutputSampleRatio(), 1 / 1.25, 1e-9);

  EXPECT_EQ(SoundEffect_SetRateChange(h.get(), -60), 0);
  EXPECT_TRUE(Logged("SoundEffect_SetRateChange,value -60 \n"));
  EXPECT_FLOAT_EQ(h->rate_change, -50);
  EXPECT_EQ(h->channel[0].tempo_stretch->rate_change, -50);
  EXPECT_EQ(h->tempo_active, 1);
  // The tempo of +25 % is still set and the rate is clamped to -50 %. The factors multiply: 1.25 x
  // 0.5 = 0.625, hence 1.6 samples out per sample in.
  EXPECT_NEAR(h->channel[0].tempo_stretch->stretch->getInputOutputSampleRatio(), 1 / (1.25 * 0.5), 1e-9);

  EXPECT_EQ(SoundEffect_SetPitchSemiTones(nullptr, 1), -1);
  EXPECT_TRUE(Logged("SoundEffect_SetPitchSemiTones handle is NULL \n"));
  EXPECT_EQ(SoundEffect_SetTempoChange(nullptr, 1), -1);
  EXPECT_TRUE(Logged("SoundEffect_SetTempoChange handle is NULL \n"));
  EXPECT_EQ(SoundEffect_SetRateChange(nullptr, 1), -1);
  EXPECT_TRUE(Logged("SoundEffect_SetRateChange handle is NULL \n"));
  EXPECT_EQ(SoundEffect_Destroy(nullptr), -1);
}

TEST_F(SoundEffectTest, UnitRefusalsAreLogged) {
  // Starts as true so that the check below proves Reverb_Create clears the flag even when it
  // refuses the mode.
  bool oom = true;
  EXPECT_EQ(Reverb_Create(44100, 9, &oom), nullptr);
  EXPECT_FALSE(oom);
  EXPECT_TRUE(Logged("Reverb Create:mode is erro!!! mode 9 \n"));
  for (int mode = 1; mode <= 8; ++mode) {
    ReverbUnit* r = Reverb_Create(48000, mode, &oom);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->params[1], kReverbPresets[mode - 1][1]);
    // Mode 1 has 20 ms, which is 960 samples at 48000. Mode 2 has 0 ms and so 0 samples.
    EXPECT_EQ(r->pre_delay_samples, static_cast<int>(lround(48000 * kReverbPresets[mode - 1][1] / 1000.0)));
    Reverb_Destroy(r);
  }

  PitchTunerUnit* tuner = PitchTuner_Create(44100, 0);
  ASSERT_NE(tuner, nullptr);
  EXPECT_EQ(PitchTuner_SetPreset(tuner, 16), 0);
  EXPECT_EQ(PitchTuner_SetPreset(tuner, 12), -1);
  EXPECT_TRUE(Logged("electroinic sound do not support 12 \n"));
  // The refused 12 has left the earlier 16 in place.
  EXPECT_EQ(tuner->preset, 16);
  PitchTuner_Destroy(tuner);

  EXPECT_EQ(VoiceChanger_Init(nullptr, 44100, 441), -1);
  EXPECT_TRUE(Logged("[audio]::voice changer handle is null.\n"));
  // Left uninitialised on purpose: VoiceChanger_Init zeroes the unit before it looks at the rate,
  // so the release below finds null pointers even after the -2.
  VoiceChangerUnit vc;
  EXPECT_EQ(VoiceChanger_Init(&vc, 11025, 110), -2);
  EXPECT_TRUE(Logged("[audio]::Wrong audio samplerate."));
  VoiceChanger_Release(&vc);
}

TEST(SoundEffectLogTest, DefaultPrintsTheLine) {
  testing::internal::CaptureStdout();
  // A null handle is enough to produce one log line without building any units.
  SoundEffect_SetPitchSemiTones(nullptr, 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[VantorAem]: (sound_effect.cc: "), std::string::npos);
  EXPECT_NE(out.find(") SoundEffect_SetPitchSemiTones handle is NULL \n"), std::string::npos);
}

}  // namespace
