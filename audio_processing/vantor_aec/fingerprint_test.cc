#include "audio_processing/vantor_aec/fingerprint.h"

#include <math.h>

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<int16_t> SpeechLikeNoise(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.f, 1.f);
  std::vector<int16_t> v(static_cast<size_t>(n));
  // Noise bursts that come and go every few hundred ms, like syllables.
  float lp = 0.f;
  for (int i = 0; i < n; ++i) {
    lp = 0.7f * lp + 0.3f * dist(gen);
    const float env = 0.55f + 0.45f * sinf(2.f * static_cast<float>(M_PI) * i / 4000.f + seed);
    v[static_cast<size_t>(i)] = static_cast<int16_t>(std::max(-32000.f, std::min(32000.f, 9000.f * env * lp)));
  }
  return v;
}

const FingerprintConfig kProfile0 = {20, 25, 30, 0.65f, 0.60f, -46.f, -75.f, 0.45f, 1000, 5000};

TEST(FingerprintTest, ExtractorSetUp) {
  FingerprintExtractor fx;
  FingerprintExtractor_Init(&fx, 16000);
  EXPECT_EQ(fx.up, 1107);
  EXPECT_EQ(fx.down, 3200);
  FingerprintExtractor_Init(&fx, 8000);
  EXPECT_EQ(fx.up, 1107);
  EXPECT_EQ(fx.down, 1600);
  EXPECT_EQ(fx.band_edges[0], 14);
  EXPECT_EQ(fx.band_edges[1], 15);
  EXPECT_EQ(fx.band_edges[2], 17);
  EXPECT_EQ(fx.band_edges[32], 233);
  EXPECT_EQ(fx.band_edges[33], 254);
  // 1 s at 16 kHz makes 5535 samples: 86 hops, of which the first three give no print.
  std::vector<int16_t> x = SpeechLikeNoise(16000, 1);
  FingerprintExtractor_Init(&fx, 16000);
  int prints = 0;
  for (int i = 0; i < 100; ++i) prints += FingerprintExtractor_Process(&fx, x.data() + 160 * i, 160);
  EXPECT_EQ(prints, 5535 / 64 - 3);
}

TEST(FingerprintTest, DelayHopLimits) {
  FingerprintMatcher m;
  FingerprintMatcher_Setup(&m, &kProfile0, 16000);
  EXPECT_EQ(m.max_delay_hops, 86);
  FingerprintConfig c = kProfile0;
  c.max_delay_ms = 1800;
  FingerprintMatcher_Setup(&m, &c, 16000);
  EXPECT_EQ(m.max_delay_hops, 155);
  c.max_delay_ms = 1400;
  FingerprintMatcher_Setup(&m, &c, 16000);
  EXPECT_EQ(m.max_delay_hops, 121);
}

// Reference and probe carry the same signal 200 ms apart: the smoothed delay lands within a hop.
TEST(FingerprintTest, FindsATwoHundredMillisecondDelay) {
  for (int rate : {8000, 16000}) {
    SCOPED_TRACE(rate);
    const int block = rate / 100, lag = rate / 5, blocks = 600;
    std::vector<int16_t> far = SpeechLikeNoise(block * blocks + lag, 7);
    FingerprintMatcher m;
    FingerprintMatcher_Setup(&m, &kProfile0, rate);
    float estimate = 0.f;
    std::vector<int16_t> dithered(static_cast<size_t>(block)), near(static_cast<size_t>(block));
    for (int b = 0; b < blocks; ++b) {
      const int16_t* ref = far.data() + lag + b * block;
      FingerprintMatcher_Dither(&m, ref, dithered.data(), block);
      FingerprintMatcher_ReferenceStep(&m, dithered.data(), block);
      for (int i = 0; i < block; ++i) near[static_cast<size_t>(i)] = static_cast<int16_t>(ref[i - lag] / 2);
      FingerprintMatcher_ProbeStep(&m, near.data(), block, 0);
      estimate = FingerprintMatcher_Smooth(&m);
    }
    EXPECT_NEAR(estimate, 200.f, 64 * 1000.f / kFpRate);
  }
}

TEST(FingerprintTest, SilentFarEndGivesNoMatch) {
  FingerprintMatcher m;
  FingerprintMatcher_Setup(&m, &kProfile0, 16000);
  std::vector<int16_t> silence(160), dithered(160);
  std::vector<int16_t> near = SpeechLikeNoise(160 * 400, 3);
  for (int b = 0; b < 400; ++b) {
    FingerprintMatcher_Dither(&m, silence.data(), dithered.data(), 160);
    FingerprintMatcher_ReferenceStep(&m, dithered.data(), 160);
    FingerprintMatcher_ProbeStep(&m, near.data() + 160 * b, 160, 0);
    ASSERT_FALSE(m.accepted);
    ASSERT_LT(m.peak_level, -75.f);
  }
  EXPECT_EQ(FingerprintMatcher_Smooth(&m), -2345.6f);
}

TEST(FingerprintTest, LeakDetectorCountsLoudEchoOnly) {
  EchoLeakDetector d;
  EchoLeakDetector_Configure(&d, 16000);
  std::vector<int16_t> far = SpeechLikeNoise(160 * 300, 11), quiet(160);
  for (int b = 0; b < 300; ++b) {
    EchoLeakDetector_Far(&d, far.data() + 160 * b, 160);
    // A quiet output block never counts as leak.
    for (int i = 0; i < 160; ++i) quiet[static_cast<size_t>(i)] = static_cast<int16_t>(far[160 * b + i] / 100);
    ASSERT_EQ(EchoLeakDetector_Output(&d, quiet.data(), 160), 0);
  }
  EXPECT_EQ(d.leak_ms, 0.f);
  EchoLeakDetector_Reset(&d);
  for (int b = 0; b < 300; ++b) {
    EchoLeakDetector_Far(&d, far.data() + 160 * b, 160);
    EchoLeakDetector_Output(&d, far.data() + 160 * b, 160);
  }
  EXPECT_GT(d.leak_ms, 1000.f);
  EXPECT_GT(d.far_active_ms, 0.f);
}

// Far blocks arrive in bursts of ten ahead of their near blocks, which carry them 5 ms late, so
// the render-side matcher
// re-synchronises the output from the pending queue. The block after a re-synchronisation
// continues where the re-synchronised one ended (when the far end has delivered it already):
// the read offset is mapped into the history.
TEST(FingerprintTest, ResynchronisedOutputContinuesFromTheSameFarSamples) {
  const int b = 160, blocks = 1600, burst = 10, lag = 80;
  std::vector<int16_t> far = SpeechLikeNoise(b * blocks, 13);
  std::map<std::vector<int16_t>, int> where;
  for (int i = 0; i + 6 <= b * blocks; ++i) where[std::vector<int16_t>(far.begin() + i, far.begin() + i + 6)] = i;
  auto index_of = [&](const std::vector<int16_t>& block) {
    auto it = where.find(std::vector<int16_t>(block.begin(), block.begin() + 6));
    return it == where.end() ? -1 : it->second;
  };
  EchoDelayFinder* f = new EchoDelayFinder();
  f->margin_ms = 30;
  EchoDelayFinder_Configure(f, 0, 16000, b);
  EchoDelayFinder_Reset(f);
  std::vector<int16_t> near(static_cast<size_t>(b)), aligned(static_cast<size_t>(b));
  int resyncs = 0, checked = 0;
  int previous = -1, previous_change = 0;
  for (int k = 0; k + burst <= blocks; k += burst) {
    for (int j = 0; j < burst; ++j) EchoDelayFinder_Far(f, far.data() + b * (k + j));
    for (int j = 0; j < burst; ++j) {
      for (int i = 0; i < b; ++i) {
        const int t = b * (k + j) + i - lag;
        near[static_cast<size_t>(i)] = static_cast<int16_t>(t >= 0 ? far[static_cast<size_t>(t)] / 2 : 0);
      }
      const float e = EchoDelayFinder_Near(f, near.data(), aligned.data());
      const int at = index_of(aligned);
      if (f->change == 2) ++resyncs;
      // Only where the far end has already delivered the samples that follow.
      const int received = b * (k + burst);
      if (previous_change == 2 && f->change == 0 && e >= 0 && previous >= 0 && previous + 2 * b <= received) {
        EXPECT_EQ(at, previous + b) << "block " << k + j;
        ++checked;
      }
      previous = at;
      previous_change = f->change;
    }
  }
  delete f;
  EXPECT_GT(resyncs, 0);
  EXPECT_GT(checked, 0);
}

}  // namespace
