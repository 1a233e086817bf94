#include "audio_processing/vantor_denoise/vantor_denoise_impl.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

using apm_test::LogCapture;

class VantorNsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
  }
  void TearDown() override { VantorAP_SetLogCallback(nullptr); }
};

struct NsDeleter {
  void operator()(VantorNsHandle* ns) const { VantorNs_Free(ns); }
};
using NsPtr = std::unique_ptr<VantorNsHandle, NsDeleter>;

NsPtr Make(int rate, int level, int frame_mode) {
  NsPtr ns(VantorNs_Create());
  EXPECT_EQ(VantorNs_Init(ns.get(), rate), 0);
  EXPECT_EQ(VantorNs_set_policy(ns.get(), level, 0.0f), 0);
  VantorNs_set_frame_mode(ns.get(), frame_mode);
  return ns;
}

// Runs a mono signal frame by frame through analysis and processing (one band).
std::vector<float> RunOneBand(VantorNsHandle* ns, const std::vector<float>& in, int frame, int music_now = 0) {
  std::vector<float> out(in.size());
  for (size_t s = 0; s + frame <= in.size(); s += frame) {
    std::vector<float> f(in.begin() + s, in.begin() + s + frame);
    VantorNs_Analyze(ns, f.data());
    VantorNs_set_music_flags(ns, 0, music_now);
    const float* bands[1] = {f.data()};
    float* outs[1] = {&out[s]};
    EXPECT_EQ(VantorNs_Process(ns, bands, 1, outs), 0);
  }
  return out;
}

TEST_F(VantorNsTest, PolicyTableAndRefusals) {
  struct Row {
    int level;
    float overdrive;
    float floor;
    int music;
  } rows[] = {{0, 1.5f, 0.045f, 0}, {1, 1.0f, 0.25f, 0}, {2, 1.1f, 0.125f, 1}, {3, 1.5f, 0.045f, 0}};
  NsPtr ns(VantorNs_Create());
  ASSERT_EQ(VantorNs_Init(ns.get(), 16000), 0);
  VantorNsInfo info;
  VantorNs_GetInfo(ns.get(), &info);
  EXPECT_EQ(info.policy, -1);
  // The stored -1 is the level in force: accepted without effect.
  EXPECT_EQ(VantorNs_set_policy(ns.get(), -1, 0.0f), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    ASSERT_EQ(VantorNs_set_policy(ns.get(), r.level, 7.9f), 0);
    VantorNs_GetInfo(ns.get(), &info);
    EXPECT_EQ(info.policy, r.level);
    EXPECT_FLOAT_EQ(info.overdrive, r.overdrive);
    EXPECT_FLOAT_EQ(info.gain_floor, r.floor);
    EXPECT_EQ(info.music_mode, r.music);
    EXPECT_TRUE(LogCapture::Contains("VantorNs_set_policy, set mode: " + std::to_string(r.level) + ", 7.\n"));
  }
  for (int bad : {4, -1, 100}) {
    EXPECT_EQ(VantorNs_set_policy(ns.get(), bad, 0.0f), -1);
    VantorNs_GetInfo(ns.get(), &info);
    EXPECT_EQ(info.policy, 3);
    EXPECT_FLOAT_EQ(info.gain_floor, 0.045f);
  }
  EXPECT_EQ(VantorNs_Init(nullptr, 16000), -1);
  EXPECT_EQ(VantorNs_Init(ns.get(), 44100), -2);
  EXPECT_EQ(VantorNs_set_policy(nullptr, 1, 0.0f), -1);
  EXPECT_EQ(VantorNs_set_music_flags(nullptr, 1, 1), 0);
  EXPECT_TRUE(LogCapture::Contains("[VanorApm]::VantorNs_Create.\n"));
  EXPECT_TRUE(LogCapture::Contains("[VanorApm]::VantorNs_Init.\n"));
}

TEST_F(VantorNsTest, ProcessRefusesANullHandleAndAWrongBandCount) {
  std::vector<float> a(160, 100.0f), b(160, 100.0f), o1(160, -5.0f), o2(160, -5.0f);
  const float* in[2] = {a.data(), b.data()};
  float* out[2] = {o1.data(), o2.data()};
  EXPECT_EQ(VantorNs_Process(nullptr, in, 1, out), -1);
  EXPECT_TRUE(LogCapture::Contains("[VanorApm]::VantorNs_Process handle id null.\n"));
  NsPtr ns = Make(16000, 3, 1);
  EXPECT_EQ(VantorNs_Process(ns.get(), in, 2, out), -2);
  EXPECT_TRUE(LogCapture::Contains("[VanorApm]::VantorNs_Process num bands error: 1.\n"));
  for (float v : o1) ASSERT_EQ(v, -5.0f);
  NsPtr wide = Make(32000, 3, 1);
  EXPECT_EQ(VantorNs_Process(wide.get(), in, 1, out), -2);
  EXPECT_EQ(VantorNs_Process(wide.get(), in, 2, out), 0);
}

// Core block and the output's delay per rate and frame mode: the window's overlap, plus one
// frame where the core runs on pairs. 8 kHz pairs its 80-sample frames in either mode.
TEST_F(VantorNsTest, FrameModesSetTheBlockAndTheDelay) {
  struct Case {
    int rate;
    int frame_mode;
    int frame;
    int block;
    int delay;
  } cases[] = {{16000, 0, 160, 160, 96}, {16000, 1, 160, 320, 352}, {8000, 0, 80, 160, 176}, {8000, 1, 80, 160, 176}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " mode " << c.frame_mode);
    NsPtr ns = Make(c.rate, 3, c.frame_mode);
    VantorNsInfo info;
    VantorNs_GetInfo(ns.get(), &info);
    EXPECT_EQ(info.block_length, c.block);
    // A loud random-phase burst train: the suppressor keeps it, and it has one clear lag.
    std::vector<float> in(c.rate / 2);
    uint32_t seed = 99;
    for (size_t i = 0; i < in.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      float env = (i / (c.rate / 20)) % 2 ? 1.0f : 0.2f;
      in[i] = env * static_cast<float>(static_cast<int>(seed >> 17) - 16384);
    }
    std::vector<float> out = RunOneBand(ns.get(), in, c.frame);
    if (c.block == 2 * c.frame) {
      for (int i = 0; i < c.frame; ++i) ASSERT_EQ(out[i], 0.0f) << "the first frame after init is silent";
    }
    int best = -1;
    double best_corr = 0;
    for (int lag = 0; lag < 500; ++lag) {
      double xy = 0, yy = 0;
      for (size_t i = 2000; i + lag < out.size(); ++i) {
        xy += static_cast<double>(in[i]) * out[i + lag];
        yy += static_cast<double>(out[i + lag]) * out[i + lag];
      }
      double corr = xy / sqrt(yy + 1);
      if (corr > best_corr) {
        best_corr = corr;
        best = lag;
      }
    }
    EXPECT_EQ(best, c.delay);
  }
}

// Zeros change no statistic, and after a signal the synthesis tail has faded within one block.
TEST_F(VantorNsTest, SilenceKeepsTheStatisticsAndFadesTheTail) {
  NsPtr ns = Make(16000, 3, 0);
  std::vector<float> noise(160 * 20);
  uint32_t seed = 5;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int>(seed >> 20) - 2048);
  }
  RunOneBand(ns.get(), noise, 160);
  VantorNsInfo before;
  VantorNs_GetInfo(ns.get(), &before);
  std::vector<float> spectrum_before(129), spectrum_after(129);
  VantorNs_NoiseSpectrum(ns.get(), spectrum_before.data(), 129);
  std::vector<float> zeros(160 * 4, 0.0f);
  std::vector<float> out = RunOneBand(ns.get(), zeros, 160);
  VantorNsInfo after;
  VantorNs_GetInfo(ns.get(), &after);
  VantorNs_NoiseSpectrum(ns.get(), spectrum_after.data(), 129);
  // Two blocks still overlap the noise; the others are silent and count nothing.
  EXPECT_EQ(after.block_index, before.block_index + 1);
  for (int i = 320; i < 640; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST_F(VantorNsTest, MusicBypassAtLevelOneAfter125Blocks) {
  NsPtr ns = Make(16000, 1, 0);
  std::vector<float> noise(160 * 200);
  uint32_t seed = 11;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int>(seed >> 19) - 4096);
  }
  RunOneBand(ns.get(), noise, 160, 1);
  VantorNsInfo info;
  VantorNs_GetInfo(ns.get(), &info);
  EXPECT_EQ(info.bypass_counter, 125);
  std::vector<float> spectrum(129);
  VantorNs_NoiseSpectrum(ns.get(), spectrum.data(), 129);
  for (float v : spectrum) ASSERT_EQ(v, 0.0f);
  // The flags reach the analysis of the next frame: the second frame is the first one counted.
  std::vector<float> more(noise.begin(), noise.begin() + 320);
  RunOneBand(ns.get(), more, 160, 0);
  VantorNs_GetInfo(ns.get(), &info);
  EXPECT_EQ(info.bypass_counter, 124);
  VantorNs_NoiseSpectrum(ns.get(), spectrum.data(), 129);
  EXPECT_GT(spectrum[10], 0.0f);
}

// At level 0, activity with the music flag held switches the core to music mode; the stored level
// stays, so repeating it changes nothing, and another level leaves music mode.
TEST_F(VantorNsTest, MusicSwitchKeepsTheStoredLevel) {
  NsPtr ns = Make(16000, 0, 0);
  std::vector<float> loud(160, 0.0f);
  for (int i = 0; i < 160; ++i) loud[i] = 20000.0f * sinf(0.3f * i);
  const float* in[1] = {loud.data()};
  std::vector<float> o(160);
  float* out[1] = {o.data()};
  VantorNs_set_music_flags(ns.get(), 1, 1);
  ASSERT_EQ(VantorNs_Process(ns.get(), in, 1, out), 0);
  VantorNsInfo info;
  VantorNs_GetInfo(ns.get(), &info);
  EXPECT_EQ(info.last_activity, 1);
  EXPECT_EQ(info.core_level, 2);
  EXPECT_EQ(info.music_mode, 1);
  EXPECT_EQ(info.policy, 0);
  EXPECT_TRUE(LogCapture::Contains("VantorNs_Process, change to musicmode：0=》2, \n"));
  EXPECT_EQ(VantorNs_set_policy(ns.get(), 0, 0.0f), 0);
  VantorNs_GetInfo(ns.get(), &info);
  EXPECT_EQ(info.music_mode, 1);
  EXPECT_EQ(VantorNs_set_policy(ns.get(), 3, 0.0f), 0);
  VantorNs_GetInfo(ns.get(), &info);
  EXPECT_EQ(info.music_mode, 0);
}

// Speech-like bursts in white noise at 10 dB SNR, 16 kHz, the module's default level 3 and 20 ms
// blocks: the floor of the pauses drops by at least 10 dB, the bursts keep their level within 2 dB.
TEST_F(VantorNsTest, SuppressesStationaryNoiseAndKeepsTheBursts) {
  for (int frame_mode : {1, 0}) {
    SCOPED_TRACE(frame_mode);
    std::vector<float> gen;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("ns_signal", std::vector<float>(1), "16000 12 10", &gen, &why)) << why;
    const size_t n = gen.size() / 3;
    std::vector<float> noisy(gen.begin(), gen.begin() + n);
    NsPtr ns = Make(16000, 3, frame_mode);
    std::vector<float> out = RunOneBand(ns.get(), noisy, 160);
    std::vector<float> data = gen;
    data.insert(data.end(), out.begin(), out.end());
    std::vector<float> levels;
    const int delay = frame_mode ? 352 : 96;
    ASSERT_TRUE(apm_test::RunRef("ns_measure", data, std::to_string(delay) + " 16000 3", &levels, &why)) << why;
    ASSERT_EQ(levels.size(), 5u);
    printf("pause floor %.1f -> %.1f dB, bursts %.1f -> %.1f dB\n", levels[0], levels[1], levels[2], levels[3]);
    EXPECT_LE(levels[1], levels[0] - 10.0f);
    EXPECT_NEAR(levels[3], levels[2], 2.0f);
  }
}

}  // namespace
