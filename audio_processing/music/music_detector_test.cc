#include "audio_processing/music/music_detector.h"

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/music/music_model.h"
#include "audio_processing/vantor_apm.h"
#include "audio_processing/vantor_apm_internal.h"
#include "tests/fixtures/audio_processing/agc_test_signals.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"
#include "tests/fixtures/audio_processing/voice_fixtures.h"

namespace {

using namespace agc_test;

struct Detector {
  explicit Detector(int flag, int rate = 16000) : d(MusicDetector_Create(rate, flag)) {}
  ~Detector() { MusicDetector_Release(d); }
  MusicDetector* d;
};

// Calls until the first music decision, or -1.
int FirstMusicCall(MusicDetector* d, const std::vector<int16_t>& x, int* music_calls = nullptr) {
  int first = -1;
  int count = 0;
  for (size_t b = 0; b + 160 <= x.size(); b += 160) {
    MusicInfo info;
    EXPECT_EQ(MusicDetector_Analyse(d, &x[b], 160, 160, 16000, &info), 0);
    if (info.music_held) {
      count++;
      if (first < 0) first = static_cast<int>(b / 160);
    }
  }
  if (music_calls) *music_calls = count;
  return first;
}

TEST(MusicActivationTest, TableTanhAndSigmoid) {
  for (float x = -9.0f; x <= 9.0f; x += 0.013f) {
    EXPECT_NEAR(MusicTanh(x), tanh(x), 2e-5) << x;
    EXPECT_NEAR(MusicSigmoid(x), 1.0 / (1.0 + exp(-x)), 2e-5) << x;
  }
  EXPECT_EQ(MusicTanh(NAN), 0.0f);
  EXPECT_EQ(MusicSigmoid(NAN), 0.5f);
  EXPECT_EQ(MusicTanh(8.0f), 1.0f);
  EXPECT_EQ(MusicTanh(-8.0f), -1.0f);
}

// Sustained harmonic tones with a beat are music within 2 s; speech-like syllables and noise
// never are, at several levels and with noise 10 dB below.
TEST(MusicDetectorTest, MusicWithinTwoSecondsSpeechNever) {
  for (double level : {-40.0, -26.0, -10.0}) {
    SCOPED_TRACE(level);
    Detector music(0);
    int first = FirstMusicCall(music.d, ToS16(MusicLike(3, 16000, Rms(level))));
    printf("music at %.0f dBFS: decided after %d calls (%.2f s)\n", level, first + 1, (first + 1) / 100.0);
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 200);

    for (double snr : {100.0, 10.0}) {
      std::vector<uint8_t> voiced;
      auto s = SpeechLike(20, 16000, Rms(level), &voiced, 3);
      auto n = WhiteNoise(s.size(), Rms(level - snr), 4);
      for (size_t i = 0; i < s.size(); ++i) s[i] += n[i];
      Detector speech(0);
      int calls = 0;
      EXPECT_EQ(FirstMusicCall(speech.d, ToS16(s), &calls), -1) << snr;
    }
    Detector noise(0);
    EXPECT_EQ(FirstMusicCall(noise.d, ToS16(WhiteNoise(16000 * 10, Rms(level), 8))), -1);
  }
}

// Fractions of calls with music held and music now.
void MusicShare(MusicDetector* d, const std::vector<int16_t>& x, double* held, double* now) {
  int calls = 0, h = 0, n = 0;
  for (size_t b = 0; b + 160 <= x.size(); b += 160, ++calls) {
    MusicInfo info;
    EXPECT_EQ(MusicDetector_Analyse(d, &x[b], 160, 160, 16000, &info), 0);
    h += info.music_held;
    n += info.music_now;
  }
  *held = calls ? static_cast<double>(h) / calls : 0;
  *now = calls ? static_cast<double>(n) / calls : 0;
}

// Shares of calls with music held (the pipeline's decision) and of calls whose per-frame
// probability of the gain control's model is at or above its music threshold, 0.85.
struct Shares {
  double held = 0, now = 0, model1 = 0;
};
Shares MusicShares(const std::vector<int16_t>& x) {
  Detector d0(0), d1(1);
  Shares s;
  MusicShare(d0.d, x, &s.held, &s.now);
  int calls = 0, high = 0;
  for (size_t b = 0; b + 160 <= x.size(); b += 160, ++calls) {
    MusicInfo info;
    EXPECT_EQ(MusicDetector_Analyse(d1.d, &x[b], 160, 160, 16000, &info), 0);
    high += info.music_prob1 >= 0.85f;
  }
  s.model1 = calls ? static_cast<double>(high) / calls : 0;
  return s;
}

// Real voices (flite's and espeak-ng's, through ffmpeg) at three levels are judged music at most
// 10 % of the time by both models; a steady chord, a chord with a beat and a tune at least 90 % of
// the time by the decision (the gain control's model follows the held chord alone that closely).
// In white noise 15 dB down a tonal voice still has stretches that start the 3 s hold; those
// figures are printed and kept from growing.
TEST(MusicDetectorTest, SyntheticVoicesAreSpeechChordAndTuneAreMusic) {
  std::vector<std::pair<std::string, std::vector<int16_t>>> voices;
  for (const std::string& v : voice_fixtures::FliteVoices()) {
    voices.emplace_back("flite " + v, voice_fixtures::FliteSpeech(v, 16000));
  }
  if (voices.front().second.empty()) GTEST_SKIP() << "ffmpeg has no flite";
  // Without espeak-ng (scripts/setup.sh installs it) only flite's voices are judged.
  for (const std::string& v : voice_fixtures::EspeakVoices()) {
    std::vector<int16_t> x = voice_fixtures::EspeakSpeech(v, 16000);
    if (!x.empty()) voices.emplace_back("espeak " + v, std::move(x));
  }
  for (const auto& [voice, raw] : voices) {
    for (double level : {-40.0, -26.0, -12.0}) {
      for (double snr : {100.0, 15.0}) {
        SCOPED_TRACE(::testing::Message() << voice << " at " << level << " dBFS, snr " << snr);
        std::vector<int16_t> x = voice_fixtures::AtLevel(raw, level);
        // Twice through, so the hold and the averages see a long talk.
        x.insert(x.end(), x.begin(), x.end());
        auto noise = WhiteNoise(x.size(), Rms(level - snr), 11);
        for (size_t i = 0; i < x.size(); ++i) {
          x[i] = static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, x[i] + noise[i])));
        }
        const Shares s = MusicShares(x);
        printf("%-24s %4.0f dBFS snr %3.0f: music held %.1f %%, now %.1f %%, model 1 %.1f %%\n", voice.c_str(), level,
               snr, 100 * s.held, 100 * s.now, 100 * s.model1);
        EXPECT_LE(s.held, snr > 50 ? 0.10 : 0.60);
        if (snr > 50) EXPECT_LE(s.model1, 0.10);
      }
    }
  }
  struct Music {
    const char* name;
    std::vector<int16_t> x;
    double held, model1;  // least shares
  } music[] = {{"chord", voice_fixtures::SteadyChord(12, 16000), 0.90, 0.90},
               {"chord and beat", ToS16(MusicLike(12, 16000, Rms(-26))), 0.90, 0.0},
               {"tune", voice_fixtures::Tune(12, 16000), 0.90, 0.0}};
  for (const Music& m : music) {
    for (double level : {-40.0, -26.0, -12.0}) {
      SCOPED_TRACE(::testing::Message() << m.name << " at " << level);
      ASSERT_FALSE(m.x.empty());
      const Shares s = MusicShares(voice_fixtures::AtLevel(m.x, level));
      printf("%-24s %4.0f dBFS: music held %.1f %%, now %.1f %%, model 1 %.1f %%\n", m.name, level, 100 * s.held,
             100 * s.now, 100 * s.model1);
      EXPECT_GE(s.held, m.held);
      EXPECT_GE(s.model1, m.model1);
    }
  }
}

// After the last call that heard music now, the decision holds for 298 calls and ends on the
// 299th; with fewer than 26 frames the average takes only the frames there are.
TEST(MusicDetectorTest, HoldAndEarlyAverage) {
  Detector d(0);
  auto music = voice_fixtures::AtLevel(voice_fixtures::Tune(4, 16000), -26);
  ASSERT_FALSE(music.empty());
  std::vector<int16_t> silence(160 * 600, 0);
  int last_now = -1;
  int early = -1;
  int call = 0;
  std::vector<int> held;
  for (const std::vector<int16_t>* part : {&music, &silence}) {
    for (size_t b = 0; b + 160 <= part->size(); b += 160, ++call) {
      MusicInfo info;
      ASSERT_EQ(MusicDetector_Analyse(d.d, &(*part)[b], 160, 160, 16000, &info), 0);
      if (info.music_now) {
        last_now = call;
        if (early < 0) early = MusicDetector_FrameCount(d.d);
      }
      held.push_back(info.music_held);
    }
  }
  ASSERT_GT(last_now, 0);
  ASSERT_LT(last_now + 299, call);
  for (int k = 1; k <= 298; ++k) EXPECT_EQ(held[last_now + k], 1) << k;
  EXPECT_EQ(held[last_now + 299], 0);
  EXPECT_GT(early, 0);
  EXPECT_LT(early, 25);
}

// The gain control's model gives its own probability and never decides music.
TEST(MusicDetectorTest, ModelOneReportsProbabilityOnly) {
  Detector d(1);
  auto music = ToS16(MusicLike(4, 16000, Rms(-26)));
  float prob = 0;
  for (size_t b = 0; b + 160 <= music.size(); b += 160) {
    MusicInfo info;
    ASSERT_EQ(MusicDetector_Analyse(d.d, &music[b], 160, 160, 16000, &info), 0);
    EXPECT_EQ(info.music_held, 0);
    EXPECT_EQ(info.music_now, 0);
    EXPECT_EQ(info.music_prob0, 0.0f);
    prob = info.music_prob1;
  }
  EXPECT_GT(prob, 0.85f);
}

// A frame runs on every second 10 ms call at 16 and 48 kHz; 8 kHz feeds nothing, so no frame of
// stale buffer contents is analysed and the decision stays off.
TEST(MusicDetectorTest, RatesFrameTimingAndArguments) {
  struct Case {
    int rate;
    int length;
    int frames_after_ten;
  } cases[] = {{16000, 160, 5}, {48000, 480, 5}, {24000, 240, 5}, {8000, 80, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Detector d(0, c.rate);
    auto x = ToS16(MusicLike(0.1, c.rate, Rms(-20)));
    MusicInfo info;
    ASSERT_EQ(MusicDetector_Analyse(d.d, x.data(), c.length, c.length, c.rate, &info), 0);
    EXPECT_EQ(MusicDetector_FrameCount(d.d), 0);
    for (int k = 1; k < 10; ++k) {
      ASSERT_EQ(MusicDetector_Analyse(d.d, &x[k * c.length], c.length, c.length, c.rate, &info), 0);
    }
    EXPECT_EQ(MusicDetector_FrameCount(d.d), c.frames_after_ten);
    if (c.frames_after_ten == 0) {
      EXPECT_EQ(info.music_held, 0);
      EXPECT_EQ(info.valid, 0);
    } else {
      EXPECT_EQ(info.valid, 1);
    }
  }
  Detector d(0);
  std::vector<int16_t> x(160, 0);
  MusicInfo info;
  EXPECT_EQ(MusicDetector_Analyse(d.d, x.data(), 160, 80, 16000, &info), -1);
  EXPECT_EQ(MusicDetector_Analyse(nullptr, x.data(), 160, 160, 16000, &info), -1);
}

// Through the processing pipeline: music reaches the gain control as its music flag and, after
// 200 blocks in a row, switches its music strategy on; speech does not.
TEST(MusicDetectorTest, PipelineHandsTheDecisionToTheGainControl) {
  VantorAP_SetLogCallback(&apm_test::LogCapture::Sink);
  std::vector<uint8_t> voiced;
  struct Case {
    std::vector<int16_t> input;
    int strategy;
  } cases[] = {{ToS16(MusicLike(5, 16000, Rms(-26))), 1}, {ToS16(SpeechLike(5, 16000, Rms(-26), &voiced)), 0}};
  for (const Case& c : cases) {
    VantorAPHandle* h = VantorAP_Create(0, 0, 1, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
    std::vector<int16_t> out(160);
    for (size_t b = 0; b + 160 <= c.input.size(); b += 160) {
      uint32_t n = 0;
      ASSERT_EQ(VantorAP_ProcessRenderAudio(h, std::vector<int16_t>(160, 0).data(), 160), 0);
      ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, &c.input[b], 160, out.data(), &n), 0);
    }
    EXPECT_EQ(h->agc_status.musicStrategy, c.strategy);
    VantorAP_Destroy(h);
  }
  VantorAP_SetLogCallback(nullptr);
}

}  // namespace
