#include "audio_processing/vantor_agc/vantor_agc.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_apm.h"
#include "audio_processing/vantor_agc/digital_agc.h"
#include "audio_processing/vantor_agc/voice_detector.h"
#include "tests/fixtures/audio_processing/agc_test_signals.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

using apm_test::LogCapture;
using namespace agc_test;

class AgcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
  }
  void TearDown() override {
    for (VantorAgcHandle* a : handles_) Vantor_Agc_Destory(a);
    VantorAP_SetLogCallback(nullptr);
  }
  VantorAgcHandle* Make(int rate = 16000, int channels = 1, int agc_mode = 1) {
    VantorAgcHandle* a = Vantor_Agc_Create();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(Vantor_Agc_Init(a, rate, channels, 0, 255, agc_mode), 0);
    handles_.push_back(a);
    return a;
  }
  std::vector<VantorAgcHandle*> handles_;
};

VantorAgcConfig Config(int target, int gain, int limiter, int mode) {
  VantorAgcConfig c = {static_cast<int16_t>(target), static_cast<int16_t>(gain), static_cast<int16_t>(limiter),
                       static_cast<int16_t>(mode), 0, 0, 0, 0, -1, -1, -1};
  return c;
}

VantorAgcStatus Status(VantorAgcHandle* a) {
  VantorAgcStatus s;
  EXPECT_EQ(Vantor_Agc_GetStatus(a, &s), 0);
  return s;
}

// One 10 ms block of a mono 16 kHz handle through the capture calls, in place.
struct Block {
  int16_t mic_out = 0;
  int16_t boost_out = 0;
  int16_t saturation = 0;
};

int RunBlock(VantorAgcHandle* a, int16_t* x, int16_t mic, Block* out, int music_flag = 0, int analysis = 1,
             int samples = 160) {
  int16_t* bands[6] = {x, nullptr, nullptr, nullptr, nullptr, nullptr};
  int r = Vantor_Agc_ProcessCaptureRawAudio(a, bands, bands, 1, samples, 1, &out->saturation);
  if (r != 0) return r;
  r = Vantor_Agc_AnalyzeCaptureAudio(a, bands, 1, samples, analysis);
  if (r != 0) return r;
  return Vantor_Agc_ProcessCaptureAudio(a, bands, bands, 1, samples, mic, &out->mic_out, 0, &out->boost_out, 0,
                                        music_flag);
}

// Gain tables of the digital core at the documented entries, and the size refused.
TEST(DigitalAgcTest, GainTablesHoldTheirEntries) {
  int32_t t[32];
  ASSERT_EQ(DigitalAgc_CalculateGainTable(t, 9, 1, 1, 9), 0);
  EXPECT_EQ(t[0], 41366);
  EXPECT_EQ(t[1], 58936);
  EXPECT_EQ(t[2], 82720);
  for (int i = 10; i < 32; ++i) EXPECT_NEAR(t[i], 164900, 100) << i;
  ASSERT_EQ(DigitalAgc_CalculateGainTable(t, 9, 9, 1, 9), 0);
  EXPECT_EQ(t[0], 16452);
  // 0 dB at the quiet end; the rounding of the last step leaves some entries at 65530.
  EXPECT_EQ(t[9], 65536);
  for (int i = 9; i < 32; ++i) EXPECT_NEAR(t[i], 65536, 6) << i;
  EXPECT_EQ(DigitalAgc_CalculateGainTable(t, 192, 1, 1, 9), -1);
  EXPECT_EQ(kAgcGenerator[0], 256);
  EXPECT_EQ(kAgcGenerator[4], 1484);
  EXPECT_EQ(kAgcGenerator[127], 46905);
}

TEST(DigitalAgcTest, SilenceSquareWaveAndStart) {
  DigitalAgc agc;
  ASSERT_EQ(DigitalAgc_Init(&agc), 0);
  EXPECT_EQ(agc.gain, 65536);
  ASSERT_EQ(DigitalAgc_CalculateGainTable(agc.gain_table, 20, 1, 1, 20), 0);
  std::vector<int16_t> zero(160, 0);
  int16_t* bands[1] = {zero.data()};
  for (int i = 0; i < 20; ++i) ASSERT_EQ(DigitalAgc_Process(&agc, bands, 1, bands, 16000), 0);
  EXPECT_EQ(agc.fast_envelope, 0);
  EXPECT_EQ(zero, std::vector<int16_t>(160, 0));

  // A full-scale square wave against 20 dB of gain never reaches -32768 or beyond.
  ASSERT_EQ(DigitalAgc_Init(&agc), 0);
  for (int b = 0; b < 50; ++b) {
    std::vector<int16_t> sq(160);
    for (int i = 0; i < 160; ++i) sq[i] = ((i / 20) % 2) ? 32767 : -32767;
    int16_t* p[1] = {sq.data()};
    ASSERT_EQ(DigitalAgc_Process(&agc, p, 1, p, 16000), 0);
    for (int16_t v : sq) ASSERT_GT(v, -32768);
  }
  int16_t* none[1] = {zero.data()};
  EXPECT_EQ(DigitalAgc_Process(&agc, none, 1, none, 44100), -1);
}

// A loud onset right after quiet input, where the gain stands high: the gain falls before the
// onset's first sample, in every band and at every rate, so nothing reaches full scale. The
// first sub-block once started from the previous block's gain and clipped.
TEST(DigitalAgcTest, LoudOnsetAfterQuietNeverReachesFullScale) {
  struct Case {
    int rate, bands, onset, amplitude;
  } cases[] = {{16000, 1, 0, 12000}, {16000, 1, 0, 30000}, {16000, 1, 7, 20000},
               {8000, 1, 0, 20000},  {48000, 3, 0, 30000}, {32000, 2, 3, 25000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, onset at " << c.onset << ", amplitude " << c.amplitude);
    DigitalAgc agc;
    ASSERT_EQ(DigitalAgc_Init(&agc), 0);
    ASSERT_EQ(DigitalAgc_CalculateGainTable(agc.gain_table, 30, 1, 1, 30), 0);
    const int n = c.rate == 8000 ? 80 : 160;
    std::vector<std::vector<int16_t>> x(static_cast<size_t>(c.bands), std::vector<int16_t>(static_cast<size_t>(n)));
    int16_t* p[3] = {};
    for (int b = 0; b < c.bands; ++b) p[b] = x[static_cast<size_t>(b)].data();
    // As after long quiet: the slow envelope has fallen, and a faint tone gets the table's high gain.
    agc.slow_envelope = 0;
    int t = 0;
    for (int block = 0; block < 20; ++block) {
      for (auto& band : x) {
        for (int i = 0; i < n; ++i) band[static_cast<size_t>(i)] = static_cast<int16_t>(30 * sin(0.3 * (t + i)));
      }
      t += n;
      ASSERT_EQ(DigitalAgc_Process(&agc, p, c.bands, p, c.rate), 0);
    }
    ASSERT_GT(agc.gain, 65536 * 8);  // above +18 dB
    for (auto& band : x) {
      for (int i = 0; i < n; ++i) {
        band[static_cast<size_t>(i)] =
            i < c.onset ? 0 : static_cast<int16_t>(c.amplitude * (i % 2 ? 1 : -1) * ((i / 2) % 3 == 2 ? 0.5 : 1.0));
      }
    }
    ASSERT_EQ(DigitalAgc_Process(&agc, p, c.bands, p, c.rate), 0);
    int full_scale = 0;
    for (const auto& band : x) {
      for (int16_t v : band) full_scale += (v >= 32767 || v <= -32767) ? 1 : 0;
    }
    EXPECT_EQ(full_scale, 0);
  }
}

// The slow envelope starts at -9 dB of full scale squared and falls by at most 65/65536 per 1 ms
// sub-block while the near end is active (4.33 dB/s): quiet speech is read from the gain table at
// a louder level, and so given less gain, for seconds after a start.
TEST(DigitalAgcTest, SlowEnvelopeFallsAtMostFourDbPerSecond) {
  DigitalAgc agc;
  ASSERT_EQ(DigitalAgc_Init(&agc), 0);
  EXPECT_EQ(agc.slow_envelope, 1 << 27);
  ASSERT_EQ(DigitalAgc_CalculateGainTable(agc.gain_table, 26, 1, 1, 26), 0);
  std::vector<uint8_t> voiced;
  // The levelling test's -40 dBFS input.
  auto f = SpeechLike(24, 16000, Rms(-40), &voiced, 5);
  auto noise = WhiteNoise(f.size(), Rms(-65), 9);
  for (size_t i = 0; i < f.size(); ++i) f[i] += noise[i];
  auto x = ToS16(f);
  const double full_rate = pow(1.0 - 65.0 / 65536.0, 10);  // ten sub-blocks at the full decay
  double steepest = 1.0;
  int full_rate_blocks = 0;
  int at_speech_level = -1;
  for (size_t b = 0; b + 160 <= x.size(); b += 160) {
    const double before = agc.slow_envelope;
    int16_t* p[1] = {&x[b]};
    ASSERT_EQ(DigitalAgc_Process(&agc, p, 1, p, 16000), 0);
    const double ratio = agc.slow_envelope / before;
    steepest = std::min(steepest, ratio);
    if (fabs(ratio - full_rate) < 2e-5) full_rate_blocks++;
    // The syllable peaks are near -27 dBFS.
    if (at_speech_level < 0 && 10 * log10(agc.slow_envelope / 1073741824.0) < -27) {
      at_speech_level = static_cast<int>(b / 160);
    }
  }
  // Truncation takes up to one more unit per sub-block.
  EXPECT_GE(steepest, full_rate - 2e-5);
  EXPECT_GT(full_rate_blocks, 0);
  // 18 dB at 4.33 dB/s at best; these phrases with their pauses take more than three times as long
  // (14.4 s measured).
  EXPECT_GT(at_speech_level, 3 * 415);
  printf("slow envelope at the syllable peaks after %.2f s, %d blocks at the full decay\n", at_speech_level / 100.0,
         full_rate_blocks);
}

// Init's refusals, each with its code and text.
TEST_F(AgcTest, InitRefusesWithCodesAndTexts) {
  VantorAgcHandle* a = Make();
  struct Case {
    int rate, channels, mode, result;
    const char* text;
  } cases[] = {
      {44100, 1, 1, -2, ":Vantor_Agc_Init::input samplerate is not support.\n"},
      {16000, 3, 1, -2, ":Vantor_Agc_Init::input channel number is not support.\n"},
      {16000, 1, 3, -3, ":Vantor_Agc_Init::agcMode = 3 is not support.\n"},
  };
  for (const Case& c : cases) {
    LogCapture::Lines().clear();
    EXPECT_EQ(Vantor_Agc_Init(a, c.rate, c.channels, 0, 255, c.mode), c.result);
    EXPECT_TRUE(LogCapture::Contains(c.text)) << c.text;
  }
  EXPECT_EQ(Vantor_Agc_Init(nullptr, 16000, 1, 0, 255, 1), -1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_Init::vantor agc handle is null.\n"));
  VantorAgcHandle* fresh = Vantor_Agc_Create();
  EXPECT_EQ(Vantor_Agc_Set_Config(fresh, Config(3, 9, 1, 1)), -1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_Set_Config::vantor agc handle did not inited.\n"));
  Vantor_Agc_Destory(fresh);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_Destory.\n"));
}

TEST_F(AgcTest, TargetsGainsAndLimiterAcceptedAndRefused) {
  VantorAgcHandle* a = Make();
  struct Case {
    VantorAgcConfig config;
    int result;
    const char* text;
  } cases[] = {
      {Config(31, 9, 1, 1), 0, nullptr},
      {Config(32, 9, 1, 1), -1,
       ":Vantor_Agc_Set_Config::faile to set vantor agc targetLevelDbfs, the ranger is [0, 30].\n"},
      {Config(3, 0, 1, 1), 0, nullptr},
      {Config(3, -1, 1, 1), -1, ":Vantor_Agc_Set_Config::wrong agcConfig compressionGaindB, it must be > 0.\n"},
      {Config(3, 9, 2, 1), -1, ":Vantor_Agc_Set_Config::faile to set vantor agc limiterEnable.\n"},
      {Config(3, 9, 1, 6), 0,
       ":Vantor_Agc_Set_Config::set vantor agc Gain Adapitve Mode error, we set default VantorAgcGainAdaptiveOff.\n"},
      {Config(3, 9, 1, 5), 0, "Vantor_Agc_Set_Config::enable VantorAgcModeMainSpeakerAggressive mode"},
  };
  for (const Case& c : cases) {
    LogCapture::Lines().clear();
    EXPECT_EQ(Vantor_Agc_Set_Config(a, c.config), c.result);
    if (c.text) {
      EXPECT_TRUE(LogCapture::Contains(c.text)) << c.text;
    }
  }
  EXPECT_EQ(Vantor_Agc_Set_Config(nullptr, Config(3, 9, 1, 1)), -1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_Set_Config::vantor agc handle is null.\n"));
  EXPECT_EQ(Vantor_Agc_Update_Config(a, Config(32, 9, 1, 1)), -1);
  EXPECT_TRUE(LogCapture::Contains(
      ":Vantor_Agc_Update_Config::faile to set vantor agc targetLevelDbfs, the ranger is [0, 30].\n"));
  EXPECT_EQ(Vantor_Agc_GetStatus(nullptr, nullptr), -1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_GetStatus::vantor agc handle is null.\n"));
}

// The status gain is the compression gain less the offset of the pre-scale.
TEST_F(AgcTest, CompressionGainBoundsAndPreScale) {
  struct Case {
    int agc_mode, target, gain, mode, status_gain;
  } cases[] = {
      {1, 1, 40, 1, 15},   // mode 1 caps at 15
      {2, 1, 40, 1, 16},   // agcMode 2 adds the target in use
      {1, 0, 9, 3, 9},     // targets 0 and 1: no offset
      {1, 3, 9, 3, 7},     // target 3: offset 2
      {1, 3, 40, 0, 35},   // fixed gain: mode 0 caps at 35, no offset
  };
  for (const Case& c : cases) {
    VantorAgcHandle* a = Make(16000, 1, c.agc_mode);
    ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(c.target, c.gain, 1, c.mode)), 0);
    EXPECT_EQ(Status(a).comGain, c.status_gain) << c.agc_mode << " " << c.target << " " << c.gain;
  }
  // Target 3 scales the output of the same compressor by 23197 / 29203 (-2 dB).
  VantorAgcHandle* scaled = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(scaled, Config(3, 0, 1, 3)), 0);
  VantorAgcHandle* unscaled = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(unscaled, Config(1, 0, 1, 3)), 0);
  LogCapture::Lines().clear();
  VantorAgcHandle* limiter = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(limiter, Config(3, 0, 1, 0)), 0);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_Set_Config::use vantor agc as a limiter only.\n"));
  VantorAgcHandle* fixed = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(fixed, Config(3, 6, 1, 0)), 0);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_Set_Config::use vantor agc as a fixed digital gainer only.\n"));
  std::vector<int16_t> x1(160, 0), x2(160, 0), x3(160, 0);
  x1[40] = x2[40] = x3[40] = 10000;
  Block b;
  ASSERT_EQ(RunBlock(scaled, x1.data(), 128, &b), 0);
  ASSERT_EQ(RunBlock(unscaled, x2.data(), 128, &b), 0);
  EXPECT_NEAR(x1[40], x2[40] * 23197.0 / 29203.0, 1);
  // The limiter alone: its compressor's output, not scaled.
  ASSERT_EQ(RunBlock(limiter, x3.data(), 128, &b), 0);
  DigitalAgc core;
  DigitalAgc_Init(&core);
  ASSERT_EQ(DigitalAgc_CalculateGainTable(core.gain_table, 0, 3, 1, 0), 0);
  std::vector<int16_t> x4(160, 0);
  x4[40] = 10000;
  int16_t* p4[1] = {x4.data()};
  ASSERT_EQ(DigitalAgc_Process(&core, p4, 1, p4, 16000), 0);
  EXPECT_EQ(x3, x4);
}

TEST_F(AgcTest, BlockChecksNameTheOperation) {
  VantorAgcHandle* a = Make();
  std::vector<int16_t> x(160, 0);
  int16_t* bands[6] = {x.data(), nullptr, nullptr, nullptr, nullptr, nullptr};
  int16_t sat = 0, mic = 0, boost = 0;
  EXPECT_EQ(Vantor_Agc_ProcessCaptureRawAudio(a, bands, bands, 1, 80, 1, &sat), -1);
  EXPECT_TRUE(LogCapture::Contains(
      ":Vantor_Agc_ProcessCaptureRawAudio::wrong input sub frame size(80), it should be 160.\n"));
  EXPECT_EQ(Vantor_Agc_AnalyzeCaptureAudio(a, bands, 2, 160, 1), -1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_AnalyzeCaptureAudio::wrong input bands number(2), it should be 1.\n"));
  EXPECT_EQ(Vantor_Agc_ProcessCaptureAudio(nullptr, bands, bands, 1, 160, 1, &mic, 0, &boost, 0, 0), -1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_ProcessCaptureAudio::vantor agc handle is null.\n"));
  int16_t* missing[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(Vantor_Agc_ProcessCaptureRawAudio(a, missing, missing, 1, 160, 1, &sat), -1);
  EXPECT_EQ(Vantor_Agc_AnalyzeCaptureAudio(a, missing, 1, 160, 1), -1);
  EXPECT_EQ(Vantor_Agc_ProcessCaptureAudio(a, missing, missing, 1, 160, 1, &mic, 0, &boost, 0, 0), -1);
  EXPECT_EQ(Vantor_Agc_ProcessRenderAudio(a, x.data(), 80), -1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_ProcessRenderAudio::wrong input sub frame size(80), it should be 160.\n"));
}

// Eight blocks above 32000 raise the flag once, start the hold and count one event.
TEST_F(AgcTest, SaturationAfterEightLoudBlocks) {
  VantorAgcHandle* a = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(3, 9, 1, 3)), 0);
  int raised = 0;
  for (int k = 0; k < 10; ++k) {
    std::vector<int16_t> x(160, 100);
    x[7] = 32500;
    Block b;
    ASSERT_EQ(RunBlock(a, x.data(), 128, &b), 0);
    if (k < 7) {
      EXPECT_EQ(b.saturation, 0) << k;
    }
    if (b.saturation && k == 7) raised++;
  }
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(Status(a).saturationCount, 1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_ProcessCaptureRawAudio::saturation happened.\n"));
}

TEST_F(AgcTest, MusicStrategyNeedsTwoHundredBlocksInARow) {
  VantorAgcHandle* a = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(3, 9, 1, 3)), 0);
  std::vector<int16_t> x(160, 0);
  Block b;
  for (int k = 0; k < 150; ++k) ASSERT_EQ(RunBlock(a, x.data(), 128, &b, 1), 0);
  ASSERT_EQ(RunBlock(a, x.data(), 128, &b, 0), 0);  // restarts the count
  for (int k = 0; k < 199; ++k) ASSERT_EQ(RunBlock(a, x.data(), 128, &b, 1), 0);
  EXPECT_EQ(Status(a).musicStrategy, 0);
  ASSERT_EQ(RunBlock(a, x.data(), 128, &b, 1), 0);
  EXPECT_EQ(Status(a).musicStrategy, 1);
  EXPECT_TRUE(LogCapture::Contains(":Vantor_Agc_ProcessCaptureAudio::agc music strategy is activated.\n"));
}

size_t CountLines(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : LogCapture::Lines()) n += line.find(needle) != std::string::npos;
  return n;
}

// Steady noise after the gain that stays loud (no noise suppression in front) lowers the gain every
// 8 s; the gain stops at 0 dB, every block keeps processing, and the check fires once per period.
TEST_F(AgcTest, LoudNoiseLowersTheGainToZeroAndNoFurther) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    LogCapture::Lines().clear();
    VantorAgcHandle* a = Make(16000, 1, mode);
    ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(1, 9, 1, 5)), 0);
    constexpr int kBlocks = 8000;  // 80 s: ten periods
    auto x = ToS16(WhiteNoise(160 * kBlocks, Rms(-35), 21));
    int lowest = 1000;
    for (int k = 0; k < kBlocks; ++k) {
      Block b;
      ASSERT_EQ(RunBlock(a, &x[160 * static_cast<size_t>(k)], 128, &b, 0, 0), 0) << "block " << k;
      lowest = std::min(lowest, static_cast<int>(Status(a).comGain));
    }
    EXPECT_GE(lowest, 0);
    EXPECT_EQ(Status(a).comGain, 0);
    const size_t lowered = CountLines(":output noise level was limited");
    EXPECT_GE(lowered, 4u);
    EXPECT_LE(lowered, static_cast<size_t>(kBlocks / 800));
    EXPECT_FALSE(LogCapture::Contains("set config failed"));
  }
}

// A refused record changes nothing: gain, target and limiter stay those in force.
TEST_F(AgcTest, RefusedUpdateStoresNothing) {
  VantorAgcHandle* a = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(3, 9, 1, 3)), 0);
  const VantorAgcStatus before = Status(a);
  VantorAgcConfig bad = Config(32, 25, 0, 3);
  EXPECT_EQ(Vantor_Agc_Update_Config(a, bad), -1);
  bad = Config(1, -4, 0, 3);
  EXPECT_EQ(Vantor_Agc_Update_Config(a, bad), -1);
  const VantorAgcStatus after = Status(a);
  EXPECT_EQ(after.comGain, before.comGain);
  EXPECT_EQ(after.targetLevelDbfs, before.targetLevelDbfs);
  // The limiter is still on: a full-scale square wave at the most gain stays below full scale.
  std::vector<int16_t> x(160);
  int peak = 0;
  for (int k = 0; k < 50; ++k) {
    for (int i = 0; i < 160; ++i) x[i] = (i / 8) % 2 ? 30000 : -30000;
    Block b;
    ASSERT_EQ(RunBlock(a, x.data(), 128, &b), 0);
    if (k > 10) {
      for (int16_t v : x) peak = std::max(peak, abs(v));
    }
  }
  EXPECT_LT(peak, 32767);
}

// A block whose processing does not come (the pipeline stops after a failed analysis) still moves
// the frame counter: the periodic noise check fires on one block, not on every one that follows.
TEST_F(AgcTest, FrameCounterMovesWhenABlockStopsAfterItsAnalysis) {
  VantorAgcHandle* a = Make(16000, 1, 2);
  ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(1, 9, 1, 5)), 0);
  auto x = ToS16(WhiteNoise(160 * 820, Rms(-35), 5));
  for (int k = 0; k < 799; ++k) {
    Block b;
    ASSERT_EQ(RunBlock(a, &x[160 * static_cast<size_t>(k)], 128, &b, 0, 0), 0);
  }
  ASSERT_EQ(CountLines(":output noise level was limited"), 0u);
  for (int k = 799; k < 820; ++k) {
    int16_t* bands[6] = {&x[160 * static_cast<size_t>(k)], nullptr, nullptr, nullptr, nullptr, nullptr};
    int16_t saturation = 0;
    ASSERT_EQ(Vantor_Agc_ProcessCaptureRawAudio(a, bands, bands, 1, 160, 1, &saturation), 0);
    ASSERT_EQ(Vantor_Agc_AnalyzeCaptureAudio(a, bands, 1, 160, 0), 0);
  }
  EXPECT_EQ(CountLines(":output noise level was limited"), 1u);
}

// The music strategy lets go after 200 blocks in a row without music, and a quiet talker that was
// taken for music for a while is then brought up like any other.
TEST_F(AgcTest, MusicStrategyEndsWhenSpeechComesBack) {
  VantorAgcHandle* a = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(3, 9, 1, 3)), 0);
  std::vector<uint8_t> voiced;
  auto x = ToS16(SpeechLike(30, 16000, Rms(-40), &voiced, 5));
  size_t at = 0;
  Block b;
  for (int k = 0; k < 500; ++k, at += 160) ASSERT_EQ(RunBlock(a, &x[at], 128, &b, 1), 0);
  ASSERT_EQ(Status(a).musicStrategy, 1);
  const int gain_in_music = Status(a).comGain;
  for (int k = 0; k < 199; ++k, at += 160) ASSERT_EQ(RunBlock(a, &x[at], 128, &b, k == 100 ? 1 : 0), 0);
  EXPECT_EQ(Status(a).musicStrategy, 1) << "a music block restarts the count";
  for (int k = 0; k < 101; ++k, at += 160) ASSERT_EQ(RunBlock(a, &x[at], 128, &b, 0), 0);
  EXPECT_EQ(Status(a).musicStrategy, 1);
  ASSERT_EQ(RunBlock(a, &x[at], 128, &b, 0), 0);
  at += 160;
  EXPECT_EQ(Status(a).musicStrategy, 0);
  for (; at + 160 <= x.size(); at += 160) ASSERT_EQ(RunBlock(a, &x[at], 128, &b, 0), 0);
  EXPECT_GE(Status(a).comGain, gain_in_music + 10);
}

// Calibration from the history values, clamped, and the history fields of the status.
TEST_F(AgcTest, CalibrationClampsHistoryValues) {
  VantorAgcHandle* a = Make();
  VantorAgcConfig c = Config(3, 9, 1, 3);
  c.historyBoostLevel = 0;
  c.historyMicLevel = 300;
  c.historyDigitalGain = 2;
  ASSERT_EQ(Vantor_Agc_Set_Config(a, c), 0);
  VantorAgcStatus s = Status(a);
  EXPECT_EQ(s.rememberMicLevel, 300);  // the given history until the learning starts
  EXPECT_EQ(s.rememberCompGain, 2);
  std::vector<int16_t> x(160, 0);
  Block b;
  ASSERT_EQ(RunBlock(a, x.data(), 128, &b), 0);
  EXPECT_EQ(b.mic_out, 225);
  EXPECT_TRUE(LogCapture::Contains(":do calibration for miclevel, the history miclevel is 300, changed to 225\n"));
  EXPECT_TRUE(LogCapture::Contains(":do calibration for digitalgain, the history digitalgain is 2dB, changed to 4dB\n"));
  EXPECT_EQ(Status(a).comGain, 4 - 2);
  // Once per configuration.
  ASSERT_EQ(RunBlock(a, x.data(), 128, &b), 0);
  EXPECT_EQ(b.mic_out, 128);

  // In agcMode 2 the recommendation is the input level, and nothing is calibrated.
  VantorAgcHandle* m2 = Make(16000, 1, 2);
  ASSERT_EQ(Vantor_Agc_Set_Config(m2, c), 0);
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(RunBlock(m2, x.data(), 77, &b), 0);
    EXPECT_EQ(b.mic_out, 77);
  }
}

// The values to remember are the given history until decision count 21, then the learned ones:
// the calibrated level smoothed toward the levels the caller reports.
TEST_F(AgcTest, LearnedValuesReplaceTheHistory) {
  VantorAgcHandle* a = Make();
  VantorAgcConfig c = Config(3, 9, 1, 3);
  c.historyBoostLevel = 0;
  c.historyMicLevel = 150;
  c.historyDigitalGain = 12;
  ASSERT_EQ(Vantor_Agc_Set_Config(a, c), 0);
  std::vector<int16_t> x(160, 0);
  Block b;
  ASSERT_EQ(RunBlock(a, x.data(), 128, &b), 0);
  EXPECT_EQ(b.mic_out, 150);
  int remembered = -1;
  int first = -1;
  for (int k = 1; k < 40; ++k) {
    const int16_t level = static_cast<int16_t>(100 + 2 * k);
    ASSERT_EQ(RunBlock(a, x.data(), level, &b), 0);
    VantorAgcStatus s = Status(a);
    EXPECT_EQ(s.rememberCompGain, 12) << k;  // the calibrated gain, learned unchanged
    if (first < 0 && s.rememberMicLevel != 150) {
      // Learned at count 20 from the previous block's level, then smoothed once.
      first = k;
      EXPECT_EQ(s.rememberMicLevel, static_cast<int>(0.8f * (level - 2) + 0.2f * level));
    } else if (first > 0) {
      EXPECT_EQ(s.rememberMicLevel, static_cast<int>(0.8f * remembered + 0.2f * level)) << k;
    }
    remembered = s.rememberMicLevel;
  }
  // The count starts at 1 and moves once a block: 21 after the 20th block.
  EXPECT_EQ(first, 19);
}

// Without render audio the far end stays inactive; once render stops, the watchdog notices
// within eight decisions.
TEST_F(AgcTest, RenderWatchdog) {
  VantorAgcHandle* a = Make();
  ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(3, 9, 1, 3)), 0);
  std::vector<uint8_t> voiced;
  auto speech = ToS16(SpeechLike(40, 16000, Rms(-26), &voiced, 7, 0.1));
  auto far = ToS16(WhiteNoise(speech.size(), Rms(-10), 3));
  Block b;
  int16_t mic = 128;
  size_t stop = 16000 * 10;
  bool seen_before_stop = false;
  for (size_t i = 0; i + 160 <= speech.size(); i += 160) {
    if (i < stop) {
      ASSERT_EQ(Vantor_Agc_ProcessRenderAudio(a, &far[i], 160), 0);
    }
    if (i == stop) {
      seen_before_stop = LogCapture::Contains("there is no render audio delivered into apm");
      EXPECT_GT(Status(a).farEndLeveldB, -16.0f);
    }
    ASSERT_EQ(RunBlock(a, &speech[i], mic, &b), 0);
  }
  EXPECT_FALSE(seen_before_stop);
  EXPECT_TRUE(LogCapture::Contains(
      ":Vantor_Agc_ProcessCaptureAudio, there is no render audio delivered into apm.\n"));
  EXPECT_FLOAT_EQ(Status(a).farEndLeveldB, -50.0f);
}

// Speech-like input at three levels, measured in 3 s windows from 3 s on (the end of the start
// hold): the output peaks of the voiced stretches against the -3 dBFS target, no clipping, and the
// microphone recommendation moving toward the missing gain. At -26 and -10 dBFS every window is
// within 3 dB. At -40 dBFS 3 s cannot be met: the gain stays at its configured 9 dB through the
// hold (peaks near -23 dBFS at 3 s), then moves once per speech window of at least 330 voiced ms
// by a third of the distance to its goal (1 dB within 5 dB of it), so 9 to 24 dB takes five
// windows, 1.65 s even for speech without pauses; and the compressor reads its table at the
// slow envelope, which falls from -9 dB at most 4.3 dB/s, and only while speech is active
// (about 1.3 dB/s on these phrases), so the syllable peaks get nearly the full gain only from about
// 12 s. Measured at -40: -15.3, -11.7, -7.4 dBFS in the windows from 3, 6 and 9 s, then -4.3 to
// -4.5; levelled, the three levels end at the same loudness.
TEST_F(AgcTest, LevellingSpeechAtThreeLevels) {
  struct Case {
    double level;
    int settled_from_s;  // first window start within 3 dB
    int direction;
  } cases[] = {{-40, 12, 1}, {-26, 3, 0}, {-10, 3, -1}};
  constexpr int kSeconds = 24;
  constexpr int kWindow = 3;
  constexpr int kHoldBlocks = 300;
  constexpr int kConfiguredGain = 9 - 2;  // the status gain is less the 2 dB of the target's offset
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    VantorAgcHandle* a = Make();
    ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(3, 9, 1, 3)), 0);
    std::vector<uint8_t> voiced;
    auto f = SpeechLike(kSeconds, 16000, Rms(c.level), &voiced, 5);
    auto noise = WhiteNoise(f.size(), Rms(-65), 9);
    for (size_t i = 0; i < f.size(); ++i) f[i] += noise[i];
    auto x = ToS16(f);
    int up = 0, down = 0, clipped = 0;
    int window_peak[kSeconds / kWindow] = {};
    double sum = 0;
    size_t count = 0;
    const int16_t mic = 128;
    // Block index and value of every change of the compression gain.
    std::vector<std::pair<int, int>> gain_changes;
    int gain = kConfiguredGain;
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
      Block b;
      ASSERT_EQ(RunBlock(a, &x[i], mic, &b), 0);
      const int now = Status(a).comGain;
      if (now != gain) {
        gain_changes.emplace_back(static_cast<int>(i / 160), now);
        gain = now;
      }
      if (b.mic_out > mic) up++;
      if (b.mic_out < mic) down++;
      for (size_t k = i; k < i + 160; ++k) {
        if (x[k] == 32767 || x[k] == -32768) clipped++;
        if (!voiced[k]) continue;
        const size_t w = k / (16000 * kWindow);
        window_peak[w] = std::max(window_peak[w], abs(x[k]));
        if (k >= static_cast<size_t>(16000 * c.settled_from_s)) {
          sum += static_cast<double>(x[k]) * x[k];
          count++;
        }
      }
    }
    std::string figures;
    double previous_peak = -100;
    for (int w = 1; w < kSeconds / kWindow; ++w) {
      const int from = w * kWindow;
      const double peak_db = 20 * log10(window_peak[w] / 32768.0);
      char text[16];
      snprintf(text, sizeof(text), " %.1f", peak_db);
      figures += text;
      if (from >= c.settled_from_s) {
        EXPECT_NEAR(peak_db, -3.0, 3.0) << "window from " << from << " s";
      } else {
        // Still climbing toward the target.
        EXPECT_LT(peak_db, -6.0) << "window from " << from << " s";
        EXPECT_GT(peak_db, previous_peak) << "window from " << from << " s";
      }
      previous_peak = peak_db;
    }
    std::string steps;
    for (const auto& change : gain_changes) {
      char text[24];
      snprintf(text, sizeof(text), " %d@%.2fs", change.second, change.first / 100.0);
      steps += text;
    }
    const double rms_db = 10 * log10(sum / count / (32768.0 * 32768.0));
    printf("input %.0f dBFS: output peaks from 3 s in %d s windows%s dBFS, settled speech rms %.1f dBFS, gain %d dB, "
           "mic up %d down %d, gain steps%s\n",
           c.level, kWindow, figures.c_str(), rms_db, Status(a).comGain, up, down, steps.c_str());
    EXPECT_EQ(clipped, 0);
    if (c.direction > 0) {
      EXPECT_GT(up, 0);
      EXPECT_EQ(down, 0);
    } else if (c.direction < 0) {
      EXPECT_GT(down, 0);
      EXPECT_EQ(up, 0);
    }

    // The gain holds through the start hold and then moves at most once per speech window.
    ASSERT_FALSE(gain_changes.empty());
    EXPECT_GE(gain_changes.front().first, kHoldBlocks);
    for (size_t k = 1; k < gain_changes.size(); ++k) {
      EXPECT_GE(gain_changes[k].first - gain_changes[k - 1].first, 33) << "change " << k;
    }
    if (c.level == -40) {
      // Toward its goal (the last value, the speech peak level's steady headroom) by a third of
      // the distance, rounded, and by 1 dB within 5 dB.
      const int goal = gain_changes.back().second;
      EXPECT_EQ(goal + 2, 26);
      int from = kConfiguredGain;
      for (const auto& change : gain_changes) {
        const int d = goal - from;
        EXPECT_EQ(change.second - from, d < 5 ? 1 : (d + 1) / 3) << "from " << from;
        from = change.second;
      }
      // The earliest block within 3 dB of the goal gain: five steps after the hold.
      EXPECT_EQ(gain_changes[4].second, goal - 2);
      EXPECT_GE(gain_changes[4].first, kHoldBlocks + 5 * 33);
    }
  }
}

// The processing interface's own configuration (target 1, gain 9, limiter, mode 5, agcMode 2) on
// steady talkers: phrases of speech-like syllables with a second between them, at three levels.
// The gain climbs from its start (10 dB) and the syllable peaks come within 3 dB of -1 dBFS by
// 10 s (12 s for the quietest: the digital core's envelope starts at 0 dB and falls at most 4.3
// dB/s while a talker speaks, so its gain follows the compression gain late). Mode 5 once took
// only music for the main speaker while the maximum gain stood above the talker's headroom, which
// it only approaches for a steady talker: the gain stayed at its start for the whole run and the
// peaks 5 to 18 dB short of the target.
TEST_F(AgcTest, ModeFiveFindsASteadyTalkerAndLiftsItToTheTarget) {
  constexpr int kSeconds = 20;
  struct Case {
    double level;
    int settled_from_s;
  } cases[] = {{-40, 12}, {-34, 10}, {-28, 10}};
  for (const Case& c : cases) {
    const double level = c.level;
    SCOPED_TRACE(level);
    VantorAgcHandle* a = Make(16000, 1, 2);
    ASSERT_EQ(Vantor_Agc_Set_Config(a, Config(1, 9, 1, 5)), 0);
    const int start = Status(a).comGain;
    std::vector<uint8_t> voiced;
    auto f = SpeechLike(kSeconds, 16000, Rms(level), &voiced, 5, 1.0);
    auto noise = WhiteNoise(f.size(), Rms(-75), 9);
    for (size_t i = 0; i < f.size(); ++i) f[i] += noise[i];
    auto x = ToS16(f);
    std::string trajectory;
    int window_peak[kSeconds / 2] = {};
    int gain_at_10s = -1;
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
      Block b;
      ASSERT_EQ(RunBlock(a, &x[i], 128, &b), 0);
      const size_t block = i / 160 + 1;
      if (block % 100 == 0) trajectory += " " + std::to_string(Status(a).comGain);
      if (block == 1000) gain_at_10s = Status(a).comGain;
      for (size_t k = i; k < i + 160; ++k) {
        if (voiced[k]) window_peak[k / 32000] = std::max(window_peak[k / 32000], abs(x[k]));
      }
    }
    std::string peaks;
    for (int w = 0; w < kSeconds / 2; ++w) {
      const double db = 20 * log10(std::max(window_peak[w], 1) / 32768.0);
      char text[16];
      snprintf(text, sizeof(text), " %.1f", db);
      peaks += text;
      if (2 * w >= c.settled_from_s) EXPECT_NEAR(db, -1.0, 3.0) << "window from " << 2 * w << " s";
    }
    printf("talker %.0f dBFS, mode 5: gain per second%s; peaks per 2 s%s\n", level, trajectory.c_str(), peaks.c_str());
    EXPECT_GE(gain_at_10s, start + 4);
  }
}

// The voice detector at 10 dB SNR: voiced syllables are found, noise-only stretches are not,
// and the period of a steady voice is its pitch period in ms.
TEST(AgcVoiceDetectorTest, HitAndFalseRatesAtTenDbSnr) {
  std::vector<uint8_t> voiced;
  auto speech = SpeechLike(20, 16000, Rms(-26), &voiced);
  auto noise = WhiteNoise(speech.size() + 16000 * 10, Rms(-36), 11);
  std::vector<float> mix(noise);
  for (size_t i = 0; i < speech.size(); ++i) mix[i] += speech[i];
  auto x = ToS16(mix);
  AgcVoiceDetector vd;
  AgcVoiceDetector_Init(&vd);
  int speech_frames = 0, hits = 0, pause_frames = 0, pause_hits = 0, noise_frames = 0, noise_hits = 0;
  for (size_t b = 0; b + 160 <= x.size(); b += 160) {
    float score = AgcVoiceDetector_Process(&vd, &x[b]);
    if (b < 16000) continue;
    if (b >= speech.size() + 16000) {
      noise_frames++;
      noise_hits += score > 0;
      continue;
    }
    if (b + 160 > speech.size()) continue;
    bool all = true, none = true;
    // The analysis reaches 20 ms back: a pause frame is one whose whole window is in the pause.
    for (size_t i = b >= 320 ? b - 320 : 0; i < b + 160; ++i) {
      if (voiced[i]) none = false;
    }
    for (size_t i = b; i < b + 160; ++i) {
      if (!voiced[i]) all = false;
    }
    if (all) {
      speech_frames++;
      hits += score > 0;
    }
    if (none) {
      pause_frames++;
      pause_hits += score > 0;
    }
  }
  double hit_rate = static_cast<double>(hits) / speech_frames;
  double pause_rate = static_cast<double>(pause_hits) / pause_frames;
  double noise_rate = static_cast<double>(noise_hits) / noise_frames;
  printf("voiced frames %d hit %.3f; pause frames %d false %.3f; noise-only frames %d false %.3f\n", speech_frames,
         hit_rate, pause_frames, pause_rate, noise_frames, noise_rate);
  EXPECT_GE(hit_rate, 0.95);
  EXPECT_LE(noise_rate, 0.05);
  EXPECT_LE(pause_rate, 0.05);

  // A steady 160 Hz voice: 6.25 ms.
  AgcVoiceDetector_Init(&vd);
  std::vector<int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i) {
    double t = i / 16000.0;
    double v = 0;
    for (int h = 1; h <= 10; ++h) v += sin(2 * M_PI * 160 * h * t + h * h) / h;
    tone[i] = static_cast<int16_t>(3000 * v);
  }
  float score = 0;
  for (size_t b = 0; b + 160 <= tone.size(); b += 160) score = AgcVoiceDetector_Process(&vd, &tone[b]);
  EXPECT_NEAR(score, 6.25, 0.07);

  // The analysed history is gap-free: the newest 672 samples in order, the block last.
  AgcVoiceDetector_Init(&vd);
  std::vector<int16_t> ramp(160 * 6);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  for (size_t b = 0; b < ramp.size(); b += 160) AgcVoiceDetector_Process(&vd, &ramp[b]);
  for (int i = 0; i < kVoiceHistory; ++i) {
    ASSERT_EQ(vd.history[i], static_cast<float>(ramp.size() - kVoiceHistory + i)) << i;
  }
}

// Each analysed frame is contiguous signal: a steady voice whose period is a whole number of
// samples correlates fully with itself one period back in every block, and the period comes out
// exact. A frame spliced from two blocks around a run of zeros loses that (0.63 to 0.98 measured at
// these pitches).
TEST(AgcVoiceDetectorTest, SteadyVoiceCorrelatesFullyInEveryBlock) {
  struct Case {
    double f0;
    float period_ms;
  } cases[] = {{160, 6.25f}, {250, 4.0f}, {400, 2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f0);
    AgcVoiceDetector vd;
    AgcVoiceDetector_Init(&vd);
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) {
      double t = i / 16000.0;
      double v = 0;
      for (int h = 1; h <= 10; ++h) v += sin(2 * M_PI * c.f0 * h * t + h * h) / h;
      tone[i] = static_cast<int16_t>(3000 * v);
    }
    float lowest = 2.0f;
    for (size_t b = 0; b + 160 <= tone.size(); b += 160) {
      const float score = AgcVoiceDetector_Process(&vd, &tone[b]);
      // Once the history holds only the tone.
      if (b < 160 * 5) continue;
      lowest = std::min(lowest, vd.correlation);
      ASSERT_FLOAT_EQ(score, c.period_ms) << "block at " << b;
    }
    EXPECT_GT(lowest, 0.999f);
  }
}

}  // namespace
