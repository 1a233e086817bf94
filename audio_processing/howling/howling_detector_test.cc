#include "audio_processing/howling/howling_detector.h"

#include <math.h>

#include <memory>
#include <string>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

using apm_test::LogCapture;

struct DetectorDeleter {
  void operator()(HowlingDetector* d) const { Howling_Free(d); }
};
using DetectorPtr = std::unique_ptr<HowlingDetector, DetectorDeleter>;

class HowlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
  }
  void TearDown() override { VantorAP_SetLogCallback(nullptr); }
};

DetectorPtr Make(int rate, int mode) {
  DetectorPtr d(Howling_Create());
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(Howling_Setup(d.get(), rate, mode, 1), 0);
  return d;
}

// A loudspeaker-room path that resonates at one frequency: a band-pass with 0 dB at its centre.
struct Resonance {
  double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  Resonance(double rate, double freq, double q) {
    const double w = 2 * M_PI * freq / rate, alpha = sin(w) / (2 * q), a0 = 1 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2 * cos(w) / a0;
    a2 = (1 - alpha) / a0;
  }
  double Run(double x) {
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The detector's output played back and picked up again through the resonance with a gain
// above 1 and a short delay, on top of a quiet room noise. Per 10 ms block it records the
// detector's result and the block's output level.
struct FeedbackLoop {
  int rate;
  double gain;
  int delay;
  Resonance path;
  std::vector<float> played;
  std::mt19937 gen{7};
  std::normal_distribution<float> noise{0.f, 100.f};
  std::vector<int> results;
  std::vector<double> levels_db;

  FeedbackLoop(int r, double g, int delay_ms) : rate(r), gain(g), delay(r * delay_ms / 1000), path(r, 1000, 8) {
    // played[t] is what the loudspeaker played at t - delay.
    played.assign(static_cast<size_t>(delay), 0.f);
  }
  void Run(HowlingDetector* d, int blocks) {
    const int m = rate / 100;
    std::vector<float> band(static_cast<size_t>(m));
    for (int b = 0; b < blocks; ++b) {
      const size_t t0 = played.size() - static_cast<size_t>(delay);
      for (int i = 0; i < m; ++i) {
        const double fed = gain * path.Run(played[t0 + static_cast<size_t>(i)]);
        band[static_cast<size_t>(i)] = static_cast<float>(std::max(-32768.0, std::min(32767.0, fed + noise(gen))));
      }
      float* bands[1] = {band.data()};
      results.push_back(Howling_Process(d, bands, m));
      double e = 0;
      for (int i = 0; i < m; ++i) {
        const float y = std::max(-32768.f, std::min(32767.f, band[static_cast<size_t>(i)]));
        played.push_back(y);
        e += static_cast<double>(y) * y;
      }
      levels_db.push_back(10 * log10(e / m / (32768.0 * 32768.0) + 1e-12));
    }
  }
  int FirstBlockWith(int result) const {
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i] == result) return static_cast<int>(i);
    }
    return -1;
  }
  double MeanLevel(int from, int to) const {
    double e = 0;
    for (int i = from; i < to; ++i) e += pow(10, levels_db[static_cast<size_t>(i)] / 10);
    return 10 * log10(e / (to - from) + 1e-12);
  }
};

TEST_F(HowlingTest, SetUpRefusesWhatItCannotRun) {
  DetectorPtr d(Howling_Create());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Howling_Setup(nullptr, 16000, 2, 1), -1);
  EXPECT_EQ(Howling_Setup(d.get(), 11025, 2, 1), -1);
  EXPECT_EQ(Howling_Setup(d.get(), 16000, 2, 0), -1);
  EXPECT_EQ(Howling_Setup(d.get(), 16000, 2, 4), -1);
  std::vector<float> band(160, 0.f);
  float* bands[1] = {band.data()};
  // Not set up yet.
  EXPECT_EQ(Howling_Process(d.get(), bands, 160), -1);
  // 48 kHz processing runs the detector at 16 kHz on band 0.
  ASSERT_EQ(Howling_Setup(d.get(), 48000, 2, 3), 0);
  EXPECT_EQ(Howling_Process(d.get(), bands, 80), -1);
  EXPECT_EQ(Howling_Process(d.get(), nullptr, 160), -1);
  EXPECT_EQ(Howling_Process(d.get(), bands, 160), 0);
  EXPECT_EQ(Howling_Process(nullptr, bands, 160), -1);
  AecStatus status;
  EXPECT_EQ(Howling_GetAecStatus(d.get(), &status), 0);
  EXPECT_EQ(Howling_GetAecStatus(d.get(), nullptr), -1);
  // The detector's canceller was set up with delay-agnostic alignment and the long profile.
  EXPECT_TRUE(LogCapture::Contains("[AEC] Aec_SetDelayAgnostic:mode 3 \n"));
  EXPECT_TRUE(LogCapture::Contains("[AEC] IsHardAecUsed: 0 \n"));
  Howling_Free(nullptr);
}

// Mode 1 only watches: the feedback builds up to the clipping level untouched, and detection,
// run on every second block, reports it.
TEST_F(HowlingTest, ModeOneReportsAndLeavesTheSignalUnchanged) {
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    DetectorPtr d = Make(rate, 1);
    const int m = rate / 100;
    std::mt19937 gen(3);
    std::normal_distribution<float> dist(0.f, 3000.f);
    std::vector<float> band(static_cast<size_t>(m));
    std::vector<int> results;
    for (int b = 0; b < 500; ++b) {
      std::vector<float> in(static_cast<size_t>(m));
      for (int i = 0; i < m; ++i) {
        // A steady 1 kHz tone at -12 dBFS over noise from block 100 on.
        const double tone = b >= 100 ? 8000 * sin(2 * M_PI * 1000 * (b * m + i) / rate) : 0;
        in[static_cast<size_t>(i)] = static_cast<float>(tone + dist(gen) / (b >= 100 ? 10 : 1));
      }
      band = in;
      float* bands[1] = {band.data()};
      results.push_back(Howling_Process(d.get(), bands, m));
      ASSERT_EQ(band, in) << b;
      // A new result only on every second block.
      if (b % 2 == 0 && b > 0) {
        ASSERT_EQ(results[static_cast<size_t>(b)], results[static_cast<size_t>(b - 1)]);
      }
    }
    int first = -1;
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i] == 1 && first < 0) first = static_cast<int>(i);
    }
    EXPECT_EQ(std::count(results.begin(), results.begin() + 100, 1), 0);
    ASSERT_GT(first, 100);
    EXPECT_LT(first, 400);
    EXPECT_EQ(Howling_Reported(d.get()), 1);
  }
}

TEST_F(HowlingTest, NoiseAndSilenceAreNotHowling) {
  for (float amplitude : {0.f, 30.f, 3000.f}) {
    SCOPED_TRACE(amplitude);
    DetectorPtr d = Make(16000, 2);
    std::mt19937 gen(5);
    std::normal_distribution<float> dist(0.f, 1.f);
    std::vector<float> band(160);
    for (int b = 0; b < 1500; ++b) {
      for (float& x : band) x = amplitude * dist(gen);
      float* bands[1] = {band.data()};
      ASSERT_EQ(Howling_Process(d.get(), bands, 160), 0) << b;
    }
    EXPECT_EQ(Howling_Reported(d.get()), 0);
  }
}

// The loop builds up to the clipping level; once detected, mode 2 cancels the detector's own
// output from the capture signal and the loop's level falls. Mode 3 detects the same and
// changes nothing.
TEST_F(HowlingTest, FeedbackLoopIsDetectedAndBroughtDown) {
  for (int rate : {16000, 8000}) {
    SCOPED_TRACE(rate);
    FeedbackLoop watch(rate, 1.5, 40);
    DetectorPtr w = Make(rate, 3);
    watch.Run(w.get(), 1500);
    const int detected_watch = watch.FirstBlockWith(3);
    ASSERT_GT(detected_watch, 0);
    EXPECT_GT(watch.MeanLevel(1300, 1500), -12.0);

    FeedbackLoop loop(rate, 1.5, 40);
    DetectorPtr d = Make(rate, 2);
    loop.Run(d.get(), 1500);
    const int detected = loop.FirstBlockWith(2);
    printf("rate %d: detected at block %d (watch %d); level before %.1f dB, last 2 s %.1f dB\n", rate, detected,
           detected_watch, loop.MeanLevel(detected - 50, detected), loop.MeanLevel(1300, 1500));
    ASSERT_GT(detected, 0);
    EXPECT_EQ(detected, detected_watch);
    // Every block from the detection on reports the mode.
    for (size_t i = static_cast<size_t>(detected); i < loop.results.size(); ++i) ASSERT_EQ(loop.results[i], 2) << i;
    EXPECT_GT(loop.MeanLevel(detected - 50, detected), -12.0);
    EXPECT_LT(loop.MeanLevel(1300, 1500), loop.MeanLevel(detected - 50, detected) - 20.0);
  }
}

// The same loop closed around the whole capture chain with only howling detection on: the
// default mode 2 logs the howling once and brings the loop down, mode 1 logs it and leaves the
// loop as it is.
TEST_F(HowlingTest, FeedbackThroughTheCaptureChain) {
  struct Case {
    int rate, mode;
  } cases[] = {{16000, 2}, {48000, 2}, {16000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.mode);
    LogCapture::Lines().clear();
    VantorAPHandle* h = VantorAP_Create(0, 0, 0, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(VantorAP_Init(h, 1, 1, c.rate, c.rate, c.rate), 0);
    if (c.mode != 2) {
      int32_t mode = c.mode;
      ASSERT_EQ(VantorAP_SetParam(h, Config_Apm_iHowlingMode, &mode), 0);
    }
    const int m = c.rate / 100, delay = c.rate * 40 / 1000;
    Resonance path(c.rate, 1000, 8);
    std::mt19937 gen(9);
    std::normal_distribution<float> noise(0.f, 100.f);
    std::vector<int16_t> played(static_cast<size_t>(delay), 0);
    std::vector<double> levels;
    std::vector<int16_t> in(static_cast<size_t>(m)), out(static_cast<size_t>(m));
    for (int b = 0; b < 1200; ++b) {
      const size_t t0 = played.size() - static_cast<size_t>(delay);
      for (int i = 0; i < m; ++i) {
        const double x = 1.5 * path.Run(played[t0 + static_cast<size_t>(i)]) + noise(gen);
        in[static_cast<size_t>(i)] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, x)));
      }
      uint32_t written = 0;
      ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, in.data(), m, out.data(), &written), 0);
      ASSERT_EQ(written, static_cast<uint32_t>(m));
      double e = 0;
      for (int16_t y : out) {
        played.push_back(y);
        e += static_cast<double>(y) * y;
      }
      levels.push_back(e / m);
    }
    VantorAP_Destroy(h);
    int logged = 0;
    for (const std::string& line : LogCapture::Lines()) logged += line.find("Howling info howling happened at") != std::string::npos;
    EXPECT_GE(logged, 1);
    auto db = [&](int from, int to) {
      double e = 0;
      for (int i = from; i < to; ++i) e += levels[static_cast<size_t>(i)];
      return 10 * log10(e / (to - from) / (32768.0 * 32768.0) + 1e-12);
    };
    printf("rate %d mode %d: logged %d, 1-2 s %.1f dB, last 2 s %.1f dB\n", c.rate, c.mode, logged, db(100, 200),
           db(1000, 1200));
    EXPECT_GT(db(100, 200), -12.0);
    if (c.mode == 2) {
      EXPECT_EQ(logged, 1);
      EXPECT_LT(db(1000, 1200), db(100, 200) - 20.0);
    } else {
      EXPECT_GT(db(1000, 1200), -12.0);
    }
  }
}

}  // namespace
