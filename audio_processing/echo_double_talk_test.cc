// Echo suppression in double talk, with every stage of the processing interface on: a far talker
// echoed into the microphone, a loud near talker over it for 12 s, then the far talker alone
// again; measured against the near talker and the echo as they went in.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/voice_soak.h"

namespace {

long Quiet(const char*, long length) { return length; }

constexpr int kRate = 16000;
constexpr int kFrame = 160;

double Db(double energy, size_t n) { return 10 * log10(energy / static_cast<double>(n) / (32768.0 * 32768.0) + 1e-14); }

template <typename T>
double Energy(const T* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return s;
}

struct DoubleTalk {
  double erl_before_db = 0, erl_after_db = 0;  // echo at the microphone over what is left of it
  int loud_frames = 0;                          // 10 ms frames of the near talker above -30 dBFS
  int below_60 = 0, below_40 = 0;               // of those, at the output
  int longest_below_40 = 0;                     // frames in a row
};

// Far talker from 0 to 28 s at -20 dBFS, its echo 10 dB down after 64 ms with a weaker
// reflection; the near talker at -20 dBFS from 8 to 20 s; pink noise at -65 dBFS.
DoubleTalk RunDoubleTalk(const std::vector<int16_t>& far_talk, const std::vector<int16_t>& near_talk) {
  const size_t total = 28 * kRate;
  std::vector<double> far(total), near(total, 0.0), echo(total, 0.0);
  for (size_t i = 0; i < total; ++i) far[i] = far_talk[i % far_talk.size()];
  for (size_t i = 8 * kRate; i < 20 * kRate; ++i) near[i] = near_talk[(i - 8 * kRate) % near_talk.size()];
  for (size_t i = 1300; i < total; ++i) echo[i] = 0.3 * far[i - 1024] + 0.1 * far[i - 1300];
  const std::vector<float> noise = voice_soak::PinkNoise(total, 32768 * pow(10, -65 / 20.0), 3);

  VantorAPHandle* h = VantorAP_Create(1, 1, 1, 0);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(VantorAP_Init(h, 1, 1, kRate, kRate, kRate), 0);
  std::vector<int16_t> out(total), f(kFrame), m(kFrame);
  for (size_t at = 0; at < total; at += kFrame) {
    for (int i = 0; i < kFrame; ++i) {
      const size_t k = at + static_cast<size_t>(i);
      f[static_cast<size_t>(i)] = static_cast<int16_t>(far[k]);
      m[static_cast<size_t>(i)] =
          static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, near[k] + echo[k] + noise[k])));
    }
    uint32_t count = 0;
    EXPECT_EQ(VantorAP_ProcessRenderAudio(h, f.data(), kFrame), 0);
    EXPECT_EQ(VantorAP_ProcessCaptureAudio(h, m.data(), kFrame, &out[at], &count), 0);
  }
  VantorAP_Destroy(h);

  // The processing delays the near end; find by how much over the double talk.
  size_t lag = 0;
  double best = -1;
  for (size_t l = 0; l < 800; l += 4) {
    double s = 0, a = 0, b = 0;
    for (size_t i = 12 * kRate; i < 18 * kRate; ++i) {
      s += out[i + l] * near[i];
      a += static_cast<double>(out[i + l]) * out[i + l];
      b += near[i] * near[i];
    }
    const double c = s / sqrt(a * b + 1);
    if (c > best) {
      best = c;
      lag = l;
    }
  }
  DoubleTalk r;
  auto erl = [&](double from_s, double to_s) {
    const size_t a = static_cast<size_t>(from_s * kRate), n = static_cast<size_t>((to_s - from_s) * kRate);
    return Db(Energy(&echo[a], n), n) - Db(Energy(&out[a + lag], n), n);
  };
  r.erl_before_db = erl(4, 8);
  r.erl_after_db = erl(22, 27.5);
  int run = 0;
  for (size_t at = 8 * kRate; at + kFrame <= 20 * kRate; at += kFrame) {
    if (Db(Energy(&near[at], kFrame), kFrame) < -30) {
      run = 0;
      continue;
    }
    r.loud_frames++;
    const double o = Db(Energy(&out[at + lag], kFrame), kFrame);
    if (o < -60) r.below_60++;
    if (o < -40) {
      r.below_40++;
      r.longest_below_40 = std::max(r.longest_below_40, ++run);
    } else {
      run = 0;
    }
  }
  return r;
}

// No 10 ms frame of loud near speech in double talk comes out below -40 dBFS next to another one,
// for four near voices, while the far talker alone is still taken down by 46 dB and more before
// and after the double talk. The suppressor once took onsets of near speech after a pause 40 to
// 60 dB down, for up to 70 ms at a time here (up to 7 % of the loud frames below -60 dBFS).
TEST(EchoDoubleTalkTest, NearSpeechStaysAudibleAndTheEchoStaysDown) {
  VantorAP_SetLogCallback(&Quiet);
  const std::vector<int16_t> far = voice_fixtures::AtLevel(voice_fixtures::FliteSpeech("kal16", kRate), -20);
  if (far.empty()) GTEST_SKIP() << "ffmpeg has no flite";
  // espeak-ng's voices (scripts/setup.sh installs it) and one more of flite's.
  std::vector<std::pair<std::string, std::vector<int16_t>>> nears;
  for (const std::string& v : {"en-us+f2", "en-gb-scotland+m3", "en-us"}) {
    std::vector<int16_t> x = voice_fixtures::EspeakSpeech(v, kRate);
    if (!x.empty()) nears.emplace_back("espeak " + v, voice_fixtures::AtLevel(x, -20));
  }
  nears.emplace_back("flite slt", voice_fixtures::AtLevel(voice_fixtures::FliteSpeech("slt", kRate), -20));
  for (const auto& [voice, near] : nears) {
    SCOPED_TRACE(voice);
    const DoubleTalk r = RunDoubleTalk(far, near);
    printf("%-24s ERL %.1f dB before and %.1f dB after the double talk; of %d loud near frames %d below -60 dBFS, "
           "%d below -40 dBFS, at most %d in a row\n",
           voice.c_str(), r.erl_before_db, r.erl_after_db, r.loud_frames, r.below_60, r.below_40,
           r.longest_below_40);
    EXPECT_GT(r.loud_frames, 500);
    EXPECT_LE(r.longest_below_40, 1);
    EXPECT_EQ(r.below_60, 0);
    EXPECT_GE(r.erl_before_db, 46.0);
    EXPECT_GE(r.erl_after_db, 46.0);
  }
  VantorAP_SetLogCallback(nullptr);
}

}  // namespace
