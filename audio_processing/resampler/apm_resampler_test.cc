#include "audio_processing/resampler/apm_resampler.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

struct RsDeleter {
  void operator()(ApmResampler* r) const { ApmResampler_Free(r); }
};
using RsPtr = std::unique_ptr<ApmResampler, RsDeleter>;

RsPtr Make(int fin, int fout) {
  RsPtr r(ApmResampler_Create());
  EXPECT_EQ(ApmResampler_Init(r.get(), fin, fout), 0) << fin << " -> " << fout;
  return r;
}

// Blocks of 10 ms (20 ms with a 22050 Hz side, as the module calls it), in place.
int BlockFor(int fin, int fout) {
  return (fin == 22050 || fout == 22050) ? fin / 50 : fin / 100;
}

std::vector<int16_t> Resample(ApmResampler* r, const std::vector<int16_t>& in, int block, int fin, int fout) {
  std::vector<int16_t> out;
  const int per_call = static_cast<int>(static_cast<int64_t>(block) * fout / fin);
  std::vector<int16_t> buf(std::max(block, per_call) + 16);
  // In place where the scratch area allows it, as the module calls it.
  const bool in_place = block <= kApmResamplerMaxInPlace;
  for (size_t s = 0; s + block <= in.size(); s += block) {
    std::fill(buf.begin(), buf.end(), int16_t{0x5555});
    if (in_place) std::copy(in.begin() + s, in.begin() + s + block, buf.begin());
    EXPECT_EQ(ApmResampler_Process(r, buf.data(), in_place ? buf.data() : &in[s], block), 0);
    out.insert(out.end(), buf.begin(), buf.begin() + per_call);
    // Nothing past the call's count is touched.
    EXPECT_EQ(buf[std::max(block, per_call)], int16_t{0x5555});
  }
  return out;
}

TEST(ApmResamplerTest, InitChoosesTheStagesForEachRatePair) {
  struct Case {
    int fin, fout;
    int core, n_pre, n_post, up2, hq, down2, table, core_batch, pre_post_batch;
  } cases[] = {
      {48000, 44100, kApmRsIirFir, 0, 0, 1, 0, 0, 0, 480, 0},
      {44100, 48000, kApmRsIirFir, 0, 0, 1, 0, 0, 0, 441, 0},
      {22050, 32000, kApmRsIirFir, 0, 0, 1, 1, 0, 0, 441, 0},
      {16000, 22050, kApmRsIirFir, 0, 0, 1, 1, 0, 0, 160, 0},
      {16000, 8000, kApmRsDownFir, 0, 0, 0, 0, 0, 102, 160, 0},
      {32000, 16000, kApmRsDownFir, 0, 0, 0, 0, 0, 102, 320, 0},
      {48000, 16000, kApmRsDownFir, 0, 0, 0, 0, 0, 103, 480, 0},
      {48000, 8000, kApmRsDownFir, 0, 0, 0, 0, 1, 103, 480, 0},
      {32000, 8000, kApmRsDownFir, 0, 0, 0, 0, 1, 102, 320, 0},
      {48000, 36000, kApmRsDownFir, 0, 0, 0, 0, 0, 304, 480, 0},
      {24000, 16000, kApmRsDownFir, 0, 0, 0, 0, 0, 203, 240, 0},
      {32000, 12000, kApmRsDownFir, 0, 0, 0, 0, 0, 308, 320, 0},
      {44100, 16000, kApmRsIirFir, 0, 0, 0, 0, 0, 160, 441, 0},
      {22050, 16000, kApmRsIirFir, 0, 0, 1, 0, 0, 160, 441, 0},
      {22050, 8000, kApmRsIirFir, 0, 0, 0, 0, 0, 160, 441, 0},
      {44100, 32000, kApmRsIirFir, 0, 0, 0, 0, 0, 320, 441, 0},
      {16000, 32000, kApmRsUp2, 0, 0, 0, 0, 0, 0, 160, 0},
      {96000, 16000, kApmRsDownFir, 1, 0, 0, 0, 0, 103, 480, 960},
      {192000, 48000, kApmRsCopy, 2, 0, 0, 0, 0, 0, 480, 1920},
      {16000, 96000, kApmRsIirFir, 0, 1, 1, 1, 0, 0, 160, 160},
      {16000, 16000, kApmRsCopy, 0, 0, 0, 0, 0, 0, 160, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fin << " -> " << c.fout);
    RsPtr r = Make(c.fin, c.fout);
    ApmResamplerLayout l;
    ASSERT_EQ(ApmResampler_GetLayout(r.get(), &l), 0);
    EXPECT_EQ(l.core, c.core);
    EXPECT_EQ(l.n_pre, c.n_pre);
    EXPECT_EQ(l.n_post, c.n_post);
    EXPECT_EQ(l.up2, c.up2);
    EXPECT_EQ(l.up2_high_quality, c.hq);
    EXPECT_EQ(l.down2, c.down2);
    EXPECT_EQ(l.table, c.table);
    EXPECT_EQ(l.core_batch, c.core_batch);
    EXPECT_EQ(l.pre_post_batch, c.pre_post_batch);
  }
  // The Q16 ratios as init rounds them: up from the truncated quotient until they reach the rate.
  RsPtr r = Make(48000, 44100);
  ApmResamplerLayout l;
  ApmResampler_GetLayout(r.get(), &l);
  EXPECT_EQ(l.core_ratio_q16, 142664u);  // (96000 << 14) / 44100 << 2, then up to 96000 / 44100
  r = Make(96000, 16000);
  ApmResampler_GetLayout(r.get(), &l);
  EXPECT_EQ(l.ratio_q16, 10923u);
}

TEST(ApmResamplerTest, RefusesRatesOutsideTheRangeAndUninitialisedOrOversizedCalls) {
  RsPtr r(ApmResampler_Create());
  int16_t buf[8] = {0};
  EXPECT_EQ(ApmResampler_Process(r.get(), buf, buf, 8), -1);
  for (auto rates : {std::pair<int, int>{7999, 16000}, {16000, 192001}, {0, 0}}) {
    EXPECT_EQ(ApmResampler_Init(r.get(), rates.first, rates.second), -1);
    EXPECT_EQ(ApmResampler_Process(r.get(), buf, buf, 8), -1);
  }
  EXPECT_EQ(ApmResampler_Init(nullptr, 16000, 8000), -1);
  ASSERT_EQ(ApmResampler_Init(r.get(), 8000, 192000), 0);
  std::vector<int16_t> big(1923);
  EXPECT_EQ(ApmResampler_Process(r.get(), big.data(), big.data(), 1923), -1);
  ASSERT_EQ(ApmResampler_Init(r.get(), 192000, 8000), 0);
  std::vector<int16_t> out(1920 / 24);
  big.resize(1922);
  EXPECT_EQ(ApmResampler_Process(r.get(), big.data(), big.data(), 1920), 0);
}

// Every pair the processing module builds, at its block length: each call gives exactly
// block x out / in samples, and splitting the stream into other calls changes no sample.
TEST(ApmResamplerTest, OutputCountsAreExactAndTheHistoryCarriesOver) {
  const int rates[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 192000};
  for (int fin : rates) {
    for (int fout : rates) {
      SCOPED_TRACE(::testing::Message() << fin << " -> " << fout);
      const int block = BlockFor(fin, fout);
      if (static_cast<int64_t>(block) * fout % fin != 0) continue;  // no whole step
      std::vector<int16_t> in(block * 12);
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(9000 * sin(0.01 * i) + 3000 * sin(0.37 * i));
      RsPtr a = Make(fin, fout);
      std::vector<int16_t> whole = Resample(a.get(), in, block, fin, fout);
      ASSERT_EQ(whole.size(), in.size() / block * static_cast<size_t>(block) * fout / fin);
      // Same stream in double blocks (when they fit the in-place scratch) gives the same samples.
      if (2 * block <= kApmResamplerMaxInPlace) {
        RsPtr b = Make(fin, fout);
        std::vector<int16_t> twice = Resample(b.get(), in, 2 * block, fin, fout);
        ASSERT_EQ(twice, whole);
      }
      if (fin == fout) {
        EXPECT_EQ(whole, in);
      }
    }
  }
}

struct Path {
  int fin, fout;
  float max_ripple_db;   // passband up to 0.8 of the lower Nyquist frequency
  float min_atten_db;    // beyond the lower Nyquist frequency (aliases or images)
  float max_delay_ms;
  float min_inband_db = 0;  // passband tones: what else lands in the output's band (0: not judged)
  float max_level_db = 1.0f;  // passband level within +-this
};

// Tones through each conversion path, measured with numpy: passband level, attenuation beyond the
// lower rate's Nyquist frequency, what else a passband tone leaves in the output's band, and the
// delay. The conversions of the voice chain (48 to 32, 48, 32, 44.1 and 22.05 to 16 kHz) keep their
// level within 0.1 dB and everything else 60 dB down; the others keep what their structure reaches.
TEST(ApmResamplerTest, PassbandStopbandAndDelayOfEachPath) {
  // Measured: the linear-phase down FIR paths 0.01 dB ripple and 71 to 73 dB (56 dB from 32 to
  // 8 kHz and 63 dB from 48 to 8 kHz, through the 2x all-pass stage first), 1.3 ms of delay (2.5 ms
  // to 8 kHz); 44.1 and 22.05 to 16 kHz 0.04 dB and 71 to 72 dB, 1.4 ms; the other ARMA4 paths
  // 0.74 to 0.85 dB and 31 or 44.6 dB; doubling paths 0.17 to 0.72 dB and 38 to 69 dB, except the
  // low-quality doubling from 32 kHz (15.8 dB); 48 kHz to 44.1 kHz has no low-pass below its
  // output's Nyquist frequency.
  const Path paths[] = {
      {16000, 8000, 0.2f, 60.0f, 3.0f},   {32000, 16000, 0.2f, 60.0f, 1.5f, -60.0f, 0.1f},
      {48000, 16000, 0.2f, 60.0f, 1.5f, -60.0f, 0.1f},
      {48000, 8000, 0.2f, 55.0f, 3.0f},   {32000, 8000, 0.2f, 50.0f, 3.0f},   {24000, 16000, 0.2f, 60.0f, 1.5f},
      {48000, 32000, 0.2f, 60.0f, 1.5f, -60.0f, 0.1f},
      {32000, 24000, 0.2f, 60.0f, 1.5f},
      {44100, 16000, 0.2f, 60.0f, 1.5f, -60.0f, 0.1f},
      {22050, 16000, 0.2f, 60.0f, 1.5f, -60.0f, 0.1f},
      {44100, 32000, 1.2f, 42.0f, 0.5f, 0.0f, 1.2f},  {22050, 8000, 0.2f, 60.0f, 3.0f},
      {48000, 44100, 1.0f, 0.0f, 0.5f},   {8000, 16000, 1.0f, 60.0f, 0.5f},   {16000, 32000, 1.0f, 60.0f, 0.5f},
      {16000, 48000, 1.0f, 36.0f, 0.5f},  {8000, 48000, 1.0f, 36.0f, 0.5f},   {16000, 22050, 1.0f, 45.0f, 0.5f},
      {44100, 48000, 1.0f, 45.0f, 0.5f},  {32000, 44100, 1.0f, 14.0f, 0.5f},  {24000, 32000, 1.0f, 40.0f, 0.5f},
      {96000, 16000, 0.2f, 60.0f, 1.5f},  {16000, 96000, 1.0f, 36.0f, 0.5f},
  };

  const double amplitude = 10000;
  for (const Path& p : paths) {
    SCOPED_TRACE(::testing::Message() << p.fin << " -> " << p.fout);
    const double low = std::min(p.fin, p.fout) / 2.0;
    std::vector<double> freqs = {200, 400};
    for (int i = 1; i <= 10; ++i) freqs.push_back(0.8 * low * i / 10);
    const size_t n_pass = freqs.size();
    if (p.fout < p.fin) {
      for (int i = 0; i < 10; ++i) freqs.push_back(low * 1.02 + (p.fin / 2.0 * 0.98 - low * 1.02) * i / 9);
    }
    const int block = BlockFor(p.fin, p.fout);
    const int blocks = static_cast<int>(0.4 * p.fin / block);
    std::vector<int16_t> all;
    for (double f : freqs) {
      std::vector<int16_t> in(static_cast<size_t>(block) * blocks);
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(lrint(amplitude * sin(2 * M_PI * f * i / p.fin)));
      RsPtr r = Make(p.fin, p.fout);
      std::vector<int16_t> out = Resample(r.get(), in, block, p.fin, p.fout);
      all.insert(all.end(), out.begin(), out.end());
    }
    std::string args = std::to_string(p.fin) + " " + std::to_string(p.fout) + " " + std::to_string(amplitude);
    for (double f : freqs) args += " " + std::to_string(f);
    std::vector<float> m;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("rs_measure", all, args, &m, &why)) << why;
    ASSERT_EQ(m.size(), 4 * freqs.size());
    float gmax = -1e9f, gmin = 1e9f, worst = -1e9f, inband = -1e9f;
    for (size_t i = 0; i < n_pass; ++i) {
      gmax = std::max(gmax, m[4 * i]);
      gmin = std::min(gmin, m[4 * i]);
      inband = std::max(inband, m[4 * i + 3]);
      if (p.fout > p.fin) worst = std::max(worst, m[4 * i + 1]);
    }
    for (size_t i = n_pass; i < freqs.size(); ++i) worst = std::max(worst, m[4 * i + 1]);
    const float delay = m[2];
    printf("%6d -> %6d: level %.2f .. %.2f dB (ripple %.2f), aliases and images %.1f dB down, in band %.1f dB, "
           "delay %.3f ms\n",
           p.fin, p.fout, gmin, gmax, gmax - gmin, -worst, -inband, delay);
    EXPECT_LE(gmax - gmin, p.max_ripple_db);
    EXPECT_LE(gmax, p.max_level_db);
    EXPECT_GE(gmin, -p.max_level_db);
    if (p.min_atten_db > 0) {
      EXPECT_GE(-worst, p.min_atten_db);
    }
    if (p.min_inband_db < 0) {
      EXPECT_LE(inband, p.min_inband_db);
    }
    EXPECT_LE(delay, p.max_delay_ms);
    // The second tone's phase wraps after its 2.5 ms period.
    if (delay < 2.4f) {
      EXPECT_NEAR(m[6], delay, 0.05f) << "the two low tones agree on the delay";
    }
  }
}

}  // namespace
