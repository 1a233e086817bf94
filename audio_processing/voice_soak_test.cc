// The processing interface under long speech in noise, with each combination of stages.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/agc_test_signals.h"
#include "tests/fixtures/audio_processing/voice_soak.h"

namespace {

long Quiet(const char*, long length) { return length; }

// The default target level is 1: the gain control aims the talker's peaks at -1 dBFS.
constexpr double kTarget = -1.0;

std::string Describe(const voice_soak::Setup& s) {
  char text[96];
  snprintf(text, sizeof(text), "aec %d ns %d agc %d, talker %.0f dBFS, noise %.0f dBFS", s.aec, s.ns, s.agc,
           s.talker_dbfs, s.noise_dbfs);
  return text;
}

std::string Peaks(const voice_soak::Figures& f) {
  std::string t;
  for (double p : f.window_peak_db) {
    char v[16];
    snprintf(v, sizeof(v), " %.1f", p);
    t += v;
  }
  return t;
}

// Every combination of echo cancellation, noise suppression and gain control, in noise at -35 and
// -20 dBFS (the talker 8 dB above the louder noise): no call fails, the talker never goes quiet,
// and with the gain control on no output sample reaches full scale where the microphone did not
// (its gain once met a loud onset before its limiter did). Printed beside: clipped samples, and
// how far the talker's peaks stay from the target (without noise suppression the gain control
// lowers its gain for the loud noise after it, so the talker stays below the target) or from its
// own level. The full 10 minutes are voice_soak_benchmark's; this runs 45 s, past the 32 s at
// which the gain control once ran out of its range in this noise.
TEST(VoiceSoakTest, EveryStageCombinationInSteadyNoise) {
  VantorAP_SetLogCallback(&Quiet);
  struct Level {
    double noise, talker;
  } levels[] = {{-35, -26}, {-20, -12}};
  for (const Level& l : levels) {
    const std::vector<int16_t> talk = voice_soak::Talk(16000, l.talker);
    if (talk.empty()) GTEST_SKIP() << "ffmpeg has no flite";
    for (int combo = 1; combo < 8; ++combo) {
      voice_soak::Setup s;
      s.aec = combo & 1;
      s.ns = (combo >> 1) & 1;
      s.agc = (combo >> 2) & 1;
      s.seconds = 45;
      s.talker_dbfs = l.talker;
      s.noise_dbfs = l.noise;
      SCOPED_TRACE(Describe(s));
      const voice_soak::Figures f = voice_soak::Run(s, talk, kTarget);
      printf("%s: failed %d, clipped %d, worst %.1f dB from %s, window peaks%s\n", Describe(s).c_str(),
             f.failed_calls, f.clipped_samples, s.agc ? f.worst_from_target_db : f.worst_from_input_db,
             s.agc ? "target" : "input", Peaks(f).c_str());
      EXPECT_EQ(f.failed_calls, 0) << "first at frame " << f.first_failure_frame;
      EXPECT_GT(f.lowest_peak_db, -30.0);
      if (s.agc) EXPECT_EQ(f.clipped_samples, 0);
    }
  }
  VantorAP_SetLogCallback(nullptr);
}

// A quiet and a loud talker (the loud one's peaks clipped at the microphone), with the gain control
// alone and with every stage: the loud one is within 3 dB of the target in at most 10 s, and so is
// the quiet one with every stage (from 6 s). With the gain control alone the quiet one stays within
// 9 dB: its gain rises only while the capture's noise floor plus the gain is below -41 dB, and that
// floor (the quietest block peaks of the last second, -53 to -61 dBFS here, quiet syllables
// included) holds the gain near 20 dB, where the talker needs about 24.
TEST(VoiceSoakTest, QuietAndLoudTalkersReachTheTargetWithinTenSeconds) {
  VantorAP_SetLogCallback(&Quiet);
  for (double level : {-40.0, -6.0}) {
    const std::vector<int16_t> talk = voice_soak::Talk(16000, level);
    if (talk.empty()) GTEST_SKIP() << "ffmpeg has no flite";
    for (int all : {0, 1}) {
      voice_soak::Setup s;
      s.aec = s.ns = all;
      s.agc = 1;
      s.seconds = 30;
      s.talker_dbfs = level;
      s.noise_dbfs = -65;
      SCOPED_TRACE(Describe(s));
      const voice_soak::Figures f = voice_soak::Run(s, talk, kTarget);
      printf("%s: clipped %d, within 3 dB from %.0f s, window peaks%s\n", Describe(s).c_str(), f.clipped_samples,
             f.settled_at_s, Peaks(f).c_str());
      EXPECT_EQ(f.failed_calls, 0);
      EXPECT_EQ(f.clipped_samples, 0);
      if (level > -10 || all) {
        EXPECT_GE(f.settled_at_s, 0);
        EXPECT_LE(f.settled_at_s, 10);
      } else {
        EXPECT_LE(f.worst_from_target_db, 9.0);
      }
    }
  }
  VantorAP_SetLogCallback(nullptr);
}

// Talkers for the gain trajectories: flite's and espeak-ng's voices and the speech-like phrases
// made here (a second between phrases), each alone; an empty list without flite (espeak-ng's
// voices are left out without espeak-ng, which scripts/setup.sh installs).
std::vector<std::pair<std::string, std::vector<int16_t>>> Talkers(double level) {
  std::vector<std::pair<std::string, std::vector<int16_t>>> list;
  for (const std::string& v : voice_fixtures::FliteVoices()) {
    list.emplace_back("flite " + v, voice_fixtures::AtLevel(voice_fixtures::FliteSpeech(v, 16000), level));
    if (list.back().second.empty()) return {};
  }
  for (const std::string& v : voice_fixtures::EspeakVoices()) {
    std::vector<int16_t> x = voice_fixtures::AtLevel(voice_fixtures::EspeakSpeech(v, 16000), level);
    if (!x.empty()) list.emplace_back("espeak " + v, std::move(x));
  }
  std::vector<uint8_t> voiced;
  list.emplace_back("speech-like", voice_fixtures::AtLevel(
                                       agc_test::ToS16(agc_test::SpeechLike(21, 16000, 3000, &voiced, 5, 1.0)), level));
  return list;
}

class QuietTalkerTest : public ::testing::TestWithParam<double> {};

// A quiet talker (-40 dBFS) with noise suppression and gain control, in quiet (-75 dBFS) and in
// noise 15 dB below it: for every voice the talker's peaks are within 3 dB of the target from the
// window at 12 s on (3 s windows; most from 6 or 9 s). The gain once stayed at its start of 10 dB
// for the speech-like talker, whose level steadies early: the main speaker was never found.
TEST_P(QuietTalkerTest, NoiseSuppressionAndGainControlBringItToTheTarget) {
  VantorAP_SetLogCallback(&Quiet);
  const auto talkers = Talkers(-40);
  if (talkers.empty()) GTEST_SKIP() << "ffmpeg has no flite";
  for (const auto& [name, talk] : talkers) {
    voice_soak::Setup s;
    s.ns = s.agc = 1;
    s.seconds = 21;
    s.talker_dbfs = -40;
    s.noise_dbfs = GetParam();
    s.settle_s = 12;
    SCOPED_TRACE(name + ", " + Describe(s));
    const voice_soak::Figures f = voice_soak::Run(s, talk, kTarget);
    printf("%-22s %s: within 3 dB from %.0f s, window peaks%s\n", name.c_str(), Describe(s).c_str(), f.settled_at_s,
           Peaks(f).c_str());
    EXPECT_EQ(f.failed_calls, 0);
    EXPECT_EQ(f.clipped_samples, 0);
    EXPECT_GE(f.settled_at_s, 0);
    EXPECT_LE(f.settled_at_s, 12);
  }
  VantorAP_SetLogCallback(nullptr);
}

INSTANTIATE_TEST_SUITE_P(QuietAndNoisy, QuietTalkerTest, ::testing::Values(-75.0, -55.0),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return std::string(i.param < -60 ? "Quiet" : "Noise55");
                         });

}  // namespace
