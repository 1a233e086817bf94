/*
 * Checks the echo canceller core from outside, through its frame interface, and from inside, by
 * reading and setting AecCore fields. Most tests build a configured core with MakeCore and push
 * audio through Driver, which turns 160-sample far-end frames into 128-sample blocks before it
 * hands over the near end; RunEcho repeats that for a whole signal. Test signals, echo
 * measurements and expected noise values come from a reference script called through
 * apm_test::RunRef. Log output lands in LogCapture, shared by the tests, so the fixture empties it
 * before each one.
 */
#include "audio_processing/vantor_aec/aec_core_vantor.h"

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/apm_dump.h"
#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

using apm_test::LogCapture;

// Lets CorePtr release a core through AecCore_Free when a test ends, including when an ASSERT
// returns early.
struct CoreDeleter {
  void operator()(AecCore* aec) const { AecCore_Free(aec); }
};
using CorePtr = std::unique_ptr<AecCore, CoreDeleter>;

// Lines are cleared before the callback is set, so a Contains check cannot be satisfied by an
// earlier test's output. The callback is removed again so that logging does not outlive the test.
class AecCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
  }
  void TearDown() override { VantorAP_SetLogCallback(nullptr); }
};

// The configuration the echo-cancellation layer applies after every initialisation.
CorePtr MakeCore(int rate, int nlp_mode, int mdf = 1, int extended = 1) {
  // EXPECT is used because the ASSERT macros need a function that returns void.
  CorePtr aec(AecCore_Create());
  EXPECT_NE(aec, nullptr);
  EXPECT_EQ(AecCore_Init(aec.get(), rate), 0);
  // Init comes first and the settings follow, the order in which the layer applies them.
  AecCore_SetConfig(aec.get(), nlp_mode, 0, 1);
  AecCore_EnableMdf(aec.get(), mdf);
  AecCore_SetExtendedFilter(aec.get(), extended);
  return aec;
}

// Feeds the far end in 128-sample blocks as they complete (the layer's pre-buffer) and the near
// end in 160-sample frames, far first in every 10 ms step.
struct Driver {
  AecCore* aec;
  // Far samples left over between steps. Four steps leave 32, 64, 96 and 0, so four frames of 160
  // yield five blocks, the fourth frame giving two.
  std::vector<float> pending;
  void Step(const float* far, const float* const* near, float* const* out) {
    pending.insert(pending.end(), far, far + kAecFrame);
    // The core's far-end fill is counted by hand here, ahead of the blocks themselves.
    aec->system_delay += kAecFrame;
    while (pending.size() >= static_cast<size_t>(kAecPart)) {
      AecCore_BufferFarendBlock(aec, pending.data());
      pending.erase(pending.begin(), pending.begin() + kAecPart);
    }
    AecCore_ProcessFrames(aec, near, aec->num_bands, kAecFrame, 0, out);
  }
};

// For single-band cores, as the pointer arrays hold one entry. far must be at least as long as
// near; a trailing part shorter than a frame is not processed and stays zero in the result.
std::vector<float> RunEcho(AecCore* aec, const std::vector<float>& far, const std::vector<float>& near) {
  std::vector<float> out(near.size());
  Driver drv{aec, {}};
  for (size_t s = 0; s + kAecFrame <= near.size(); s += kAecFrame) {
    const float* n[1] = {&near[s]};
    float* o[1] = {&out[s]};
    drv.Step(&far[s], n, o);
  }
  return out;
}

struct EchoCase {
  std::vector<float> far, near, echo, talker;
};

const EchoCase& Signals() {
  // Generated once, by the first test that asks, then shared. If the script fails, the failure is
  // recorded and the vectors stay empty, which the size check in the mode test catches.
  static EchoCase c = [] {
    EchoCase e;
    std::vector<float> none, all;
    std::string why;
    if (!apm_test::RunRef("aec_signal", none, "20 15", &all, &why)) ADD_FAILURE() << why;
    // The script returns the four signals one after another, in equal parts.
    const size_t n = all.size() / 4;
    e.far.assign(all.begin(), all.begin() + n);
    e.near.assign(all.begin() + n, all.begin() + 2 * n);
    e.echo.assign(all.begin() + 2 * n, all.begin() + 3 * n);
    e.talker.assign(all.begin() + 3 * n, all.end());
    return e;
  }();
  return c;
}

// [erle, talker level change, delay] measured by the reference script.
std::vector<float> Measure(const EchoCase& c, const std::vector<float>& out) {
  std::vector<float> in(c.near);
  in.insert(in.end(), c.echo.begin(), c.echo.end());
  in.insert(in.end(), c.talker.begin(), c.talker.end());
  in.insert(in.end(), out.begin(), out.end());
  std::vector<float> res;
  std::string why;
  EXPECT_TRUE(apm_test::RunRef("aec_measure", in, "5", &res, &why)) << why;
  // Guarantees three values for the callers' indexing even if the script gave none; the zeros then
  // miss the 20 dB limit.
  res.resize(3);
  return res;
}

TEST_F(AecCoreTest, RemovesTheEchoInEveryMode) {
  const EchoCase& c = Signals();
  ASSERT_EQ(c.far.size(), 320000u);
  for (int mode = 0; mode <= 6; ++mode) {
    SCOPED_TRACE(mode);
    // A new core per mode, so no adapted filter or tracked level carries over.
    CorePtr aec = MakeCore(16000, mode);
    std::vector<float> out = RunEcho(aec.get(), c.far, c.near);
    std::vector<float> m = Measure(c, out);
    printf("mode %d: erle %.1f dB, talker %+.1f dB, delay %.0f\n", mode, m[0], m[1], m[2]);
    // 20 dB means the echo amplitude falls to a tenth or less, while the talker may change by at
    // most 3 dB either way.
    EXPECT_GE(m[0], 20.0f);
    EXPECT_LE(fabsf(m[1]), 3.0f);
  }
}

}  // namespace

namespace {

// Without a far end the spectral-ratio path keeps every gain at 1: the near end comes out
// delayed by the output buffer (96) and one partition (128), in every band.
TEST_F(AecCoreTest, FramingDelaysTheNearEndByTwoHundredTwentyFourSamples) {
  for (int rate : {16000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    CorePtr aec = MakeCore(rate, 4);
    const int bands = aec->num_bands;
    const int n = 40 * kAecFrame;
    std::vector<std::vector<float>> near(bands, std::vector<float>(n)), out(bands, std::vector<float>(n));
    for (int b = 0; b < bands; ++b) {
      // Each band carries its own frequency, so a mix-up of bands would show. Samples are cut to
      // whole numbers.
      for (int i = 0; i < n; ++i) near[b][i] = static_cast<float>(static_cast<int>(6000 * sin(0.01 * (b + 1) * i)));
    }
    std::vector<float> silence(kAecFrame, 0.0f);
    Driver drv{aec.get(), {}};
    for (int s = 0; s < n; s += kAecFrame) {
      // Room for three bands, the most among the rates tested.
      const float* in[3];
      float* o[3];
      for (int b = 0; b < bands; ++b) {
        in[b] = &near[b][s];
        o[b] = &out[b][s];
      }
      drv.Step(silence.data(), in, o);
    }
    for (int i = 0; i < 224; ++i) ASSERT_NEAR(out[0][i], 0.0f, 1e-3f) << i;
    for (int i = 224; i < n; ++i) ASSERT_NEAR(out[0][i], near[0][i - 224], 1.0f) << i;
    // High bands: the previous partition times the mean gain (1), behind the 96-sample buffer.
    for (int b = 1; b < bands; ++b) {
      for (int i = 400; i < n; ++i) ASSERT_NEAR(out[b][i], near[b][i - 224], 1.0f) << b << " " << i;
    }
  }
}

TEST_F(AecCoreTest, ComfortNoiseFollowsItsSeed) {
  CorePtr aec = MakeCore(32000, 4);
  std::vector<float> ref;
  std::vector<double> want;
  std::string why;
  ASSERT_TRUE(apm_test::RunRef("aec_cng", ref, "777 128", &want, &why)) << why;
  float noise[kAecPart1], h[kAecPart1], re[kAecPart1] = {0}, im[kAecPart1] = {0}, hb_re[kAecPart1], hb_im[kAecPart1];
  for (int k = 0; k < kAecPart1; ++k) {
    // Powers rise by 100 per bin, so amplitudes differ: bin 3 has power 400 and amplitude 20. The
    // gain of 0.6 leaves a noise weight of sqrt(1 - 0.36) = 0.8, which makes 16 there.
    noise[k] = 100.0f * (k + 1);
    h[k] = 0.6f;
  }
  // Points the core at the test's own array in place of its estimate, so the expected amplitudes
  // are known exactly.
  aec->noise_pow = noise;
  AecCore_ComfortNoise(aec.get(), re, im, h, hb_re, hb_im);
  EXPECT_EQ(re[0], 0.0f);
  EXPECT_EQ(im[128], 0.0f);
  for (int k = 1; k < kAecPart1; ++k) {
    const float a = 0.8f * sqrtf(noise[k]);
    EXPECT_NEAR(re[k], a * want[k - 1], 1e-3f * a) << k;
    // The last bin of a real signal's spectrum has no imaginary part; bin 128 was checked for zero
    // above.
    if (k < 128) {
      EXPECT_NEAR(im[k], -a * want[128 + k - 1], 1e-3f * a) << k;
    }
  }
  // The reference result holds 128 real factors, then 128 imaginary ones, then the generator's
  // final state, which shows that the same number of draws was made.
  EXPECT_EQ(aec->seed, static_cast<uint32_t>(want[256]));
  // High band: mean noise amplitude over bins 64..128 times the mean noise weight (0.8).
  float a = 0.0f;
  for (int k = 64; k < kAecPart1; ++k) a += sqrtf(noise[k]);
  a = a / 65.0f * 0.8f;
  EXPECT_NEAR(hb_re[5], a * want[4], 1e-3f * a);
  EXPECT_EQ(hb_re[0], 0.0f);
}

// Four calls are wrong in one way apiece: band count, frame length, a null band pointer, a null
// core. The marker value 7 must survive in the first output and frame_count stay 0; a correct call
// afterwards shows that the core still works.
TEST_F(AecCoreTest, BadFrameArgumentsWriteNothing) {
  CorePtr aec = MakeCore(32000, 4);
  std::vector<float> a(kAecFrame, 1.0f), b(kAecFrame, 2.0f), out(kAecFrame, 7.0f), out2(kAecFrame, 7.0f);
  const float* two[2] = {a.data(), b.data()};
  float* outs[2] = {out.data(), out2.data()};
  const float* missing[2] = {a.data(), nullptr};
  EXPECT_EQ(AecCore_ProcessFrames(aec.get(), two, 1, kAecFrame, 0, outs), -1);  // band count of another rate
  EXPECT_EQ(AecCore_ProcessFrames(aec.get(), two, 2, 100, 0, outs), -1);
  EXPECT_EQ(AecCore_ProcessFrames(aec.get(), missing, 2, kAecFrame, 0, outs), -1);
  EXPECT_EQ(AecCore_ProcessFrames(nullptr, two, 2, kAecFrame, 0, outs), -1);
  EXPECT_EQ(out, std::vector<float>(kAecFrame, 7.0f));
  EXPECT_EQ(aec->frame_count, 0);
  EXPECT_EQ(AecCore_ProcessFrames(aec.get(), two, 2, kAecFrame, 0, outs), 0);
  EXPECT_EQ(AecCore_Init(aec.get(), 44100), -1);
}

TEST_F(AecCoreTest, KnownDelayMovesTheFarReadPosition) {
  CorePtr aec = MakeCore(16000, 4);
  std::vector<float> block(kAecPart, 0.0f), near(kAecFrame, 0.0f), out(kAecFrame);
  for (int i = 0; i < 10; ++i) AecCore_BufferFarendBlock(aec.get(), block.data());
  // Set by hand, since the blocks went in without Driver, which would have counted them.
  aec->system_delay = 10 * kAecPart;
  const float* n[1] = {near.data()};
  float* o[1] = {out.data()};
  aec->known_delay = 300;
  AecCore_ProcessFrames(aec.get(), n, 1, kAecFrame, 300, o);
  EXPECT_EQ(aec->known_delay, 300);
  EXPECT_FALSE(LogCapture::Contains("move_elements"));
  // The change from 300 to 140 is 160 samples, but the read position moves in whole partitions of
  // 128. One partition is moved and known_delay becomes 172, not 140.
  AecCore_ProcessFrames(aec.get(), n, 1, kAecFrame, 140, o);
  EXPECT_EQ(aec->known_delay, 300 - 128);
  EXPECT_TRUE(LogCapture::Contains("[core] knownDelay = 300, knownDelay = 140, move_elements = 1, moved_elements = 1\n"));
}

TEST_F(AecCoreTest, CoherencePathOverdrivesAfterInitialisation) {
  struct Row {
    // Expected overdrives for a mode and filter length: the first is the minimum for the mode
    // itself, the other two are the minima for modes 0 and 1, so 3 and 6 with the extended filter,
    // 1 and 2 with the plain one.
    int mode, extended;
    float o1, o2, o3;
  } rows[] = {{2, 1, 15, 3, 6}, {1, 0, 2, 1, 2}, {1, 1, 6, 3, 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode * 10 + r.extended);
    CorePtr aec = MakeCore(16000, r.mode, 1, r.extended);
    std::vector<float> zero(kAecFrame, 0.0f), out(kAecFrame);
    const float* n[1] = {zero.data()};
    float* o[1] = {out.data()};
    // One silent frame completes one partition. With no coherence seen yet, the path resets the
    // overdrives to their minima, so exact comparison works.
    AecCore_ProcessFrames(aec.get(), n, 1, kAecFrame, 0, o);
    EXPECT_EQ(aec->overdrive[0], r.o1);
    EXPECT_EQ(aec->overdrive[1], r.o2);
    EXPECT_EQ(aec->overdrive[2], r.o3);
  }
}

// At 8000 Hz the coherence path's second band holds only the last bin; its echo branch runs
// and the output stays finite and in range.
TEST_F(AecCoreTest, NarrowbandCoherencePathStaysInsideItsBins) {
  CorePtr aec = MakeCore(8000, 1);
  std::mt19937 gen(8);
  std::normal_distribution<float> dist(0.0f, 4000.0f);
  std::vector<float> far(8000 * 4), near(far.size());
  for (float& v : far) v = std::max(-32768.0f, std::min(32767.0f, std::round(dist(gen))));
  // The echo is the far end at half level, 400 samples or 50 ms later.
  for (size_t i = 0; i < far.size(); ++i) near[i] = i >= 400 ? std::round(0.5f * far[i - 400]) : 0.0f;
  bool echo_branch = false;
  std::vector<float> out(near.size());
  Driver drv{aec.get(), {}};
  for (size_t s = 0; s + kAecFrame <= near.size(); s += kAecFrame) {
    const float* n[1] = {&near[s]};
    float* o[1] = {&out[s]};
    drv.Step(&far[s], n, o);
    // Remembers whether the echo branch ran in any frame; without that the range check could pass
    // without reaching the narrow second band.
    echo_branch |= aec->echo_state == 1;
  }
  EXPECT_TRUE(echo_branch);
  for (float v : out) ASSERT_TRUE(std::isfinite(v) && v >= -32768.0f && v <= 32767.0f);
}

TEST_F(AecCoreTest, PreprocessorPathHighBandGain) {
  EXPECT_NEAR(AecNlp_HighBandGain(0.2f, 0), 0.008f, 1e-7f);
  // The cube applies strictly below 0.3, so 0.3 itself comes back unchanged.
  EXPECT_EQ(AecNlp_HighBandGain(0.3f, 0), 0.3f);
  EXPECT_EQ(AecNlp_HighBandGain(0.9f, 2), 0.0f);
}

// Near power far below the minimum takes 90 % of the gap off per block once 50 blocks are
// counted; the noise in use is the slowly rising initial minimum until 500 x mult blocks.
TEST_F(AecCoreTest, NoiseEstimateMinimumAndItsSwitch) {
  CorePtr aec = MakeCore(16000, 4);
  std::vector<float> zero(kAecFrame, 0.0f), out(kAecFrame);
  const float* n[1] = {zero.data()};
  float* o[1] = {out.data()};
  float before = 0.0f;
  int blocks = 0;
  // 500 x mult is 1000 at 16000 Hz.
  while (aec->noise_est_counter < 1000) {
    before = aec->min_near_pow[10];
    const int counted = aec->noise_est_counter;
    AecCore_ProcessFrames(aec.get(), n, 1, kAecFrame, 0, o);
    blocks++;
    // A frame can complete two partitions. Asking for exactly one count makes sure that a single
    // update lies between before and the value checked.
    if (counted == 60 && aec->noise_est_counter == 61) {
      // The near power is zero, so the gap is the whole minimum: 10 % remains, then the slow rise
      // of 1.0002 is applied.
      EXPECT_NEAR(aec->min_near_pow[10], 0.1f * before * 1.0002f, 1e-6f * before);
    }
    // Before 50 counts the minimum must still hold its starting value.
    if (counted <= 49 && aec->noise_est_counter <= 51) {
      EXPECT_EQ(aec->min_near_pow[10], 2000.0f);
    }
    EXPECT_EQ(aec->noise_pow, aec->init_min_near_pow);
  }
  AecCore_ProcessFrames(aec.get(), n, 1, kAecFrame, 0, o);
  EXPECT_EQ(aec->noise_pow, aec->min_near_pow);
  for (float v : aec->min_near_pow) EXPECT_LE(v, 20000.0f);
  // The variable counts 160-sample frames; 1000 partitions of 128 samples fill 800 of them.
  EXPECT_GT(blocks, 700);
}

TEST_F(AecCoreTest, PreprocessorPathHighBandsAndDeviceMode) {
  for (int device : {0, 2}) {
    CorePtr aec = MakeCore(32000, 0);
    AecCore_SetDeviceMode(aec.get(), device);
    const int n = 20 * kAecFrame;
    std::vector<float> low(n), high(n), out_low(n), out_high(n), silence(kAecFrame, 0.0f);
    for (int i = 0; i < n; ++i) {
      low[i] = std::round(5000 * sin(0.03 * i));
      high[i] = std::round(5000 * sin(0.07 * i));
    }
    Driver drv{aec.get(), {}};
    for (int s = 0; s < n; s += kAecFrame) {
      const float* in[2] = {&low[s], &high[s]};
      float* o[2] = {&out_low[s], &out_high[s]};
      drv.Step(silence.data(), in, o);
    }
    double e = 0;
    // The first 1000 samples are left out, so the start-up delay does not count towards the
    // energy.
    for (int i = 1000; i < n; ++i) e += out_high[i] * out_high[i];
    if (device == 2) {
      EXPECT_EQ(e, 0.0);
    } else {
      // A sine of amplitude 5000 has a mean square of 5000 x 5000 / 2 = 12500000; at least half of
      // that must come through.
      EXPECT_GT(e, 0.5 * 12500000.0 * (n - 1000));  // gains near 1 with no echo
    }
  }
}

TEST_F(AecCoreTest, StatisticsAndWrappingCounters) {
  AecStatistic s;
  AecCore_ResetStatistic(&s);
  // Starting values lie at opposite extremes, so the first measurement replaces both.
  EXPECT_EQ(s.average, -100.0f);
  EXPECT_EQ(s.min, 100.0f);
  // The level is 10 log10(100 / 1) = 20 dB. The next call gives 30 dB, which brings the average to
  // 25 and is the one value counted in the high mean.
  AecCore_UpdateStatistic(&s, 100.0f, 1.0f);
  EXPECT_NEAR(s.instant, 20.0f, 1e-4f);
  EXPECT_NEAR(s.average, 20.0f, 1e-4f);
  EXPECT_EQ(s.counter, 1u);
  AecCore_UpdateStatistic(&s, 1000.0f, 1.0f);
  EXPECT_NEAR(s.average, 25.0f, 1e-4f);
  EXPECT_EQ(s.hicounter, 1u);
  EXPECT_NEAR(s.himean, 30.0f, 1e-4f);
  EXPECT_NEAR(s.max, 30.0f, 1e-4f);
  EXPECT_NEAR(s.min, 20.0f, 1e-4f);
  // Counters at their limit keep counting with their mean instead of failing.
  s.counter = UINT32_MAX;
  // The sum matches the full counter, so the mean is still 25. One plain increment would wrap the
  // counter to zero and spoil the division.
  s.sum = 25.0f * static_cast<float>(UINT32_MAX);
  s.hicounter = UINT32_MAX;
  s.hisum = 30.0f * static_cast<float>(UINT32_MAX);
  AecCore_UpdateStatistic(&s, 10000.0f, 1.0f);
  EXPECT_NE(s.counter, 0u);
  EXPECT_NE(s.hicounter, 0u);
  EXPECT_NEAR(s.average, 25.0f, 0.01f);
  EXPECT_NEAR(s.himean, 30.0f, 0.01f);
  // Negative energies are no measurement.
  AecCore_UpdateStatistic(&s, -1.0f, 1.0f);
  // Still the 40 dB of the call before, 10 log10(10000): the negative energy changed nothing.
  EXPECT_NEAR(s.instant, 40.0f, 1e-3f);
}

TEST_F(AecCoreTest, MetricsMeasureTheEchoReturnLoss) {
  const EchoCase& c = Signals();
  CorePtr aec = MakeCore(16000, 4);
  // Repeats MakeCore's call with the second flag switched on.
  AecCore_SetConfig(aec.get(), 4, 1, 1);
  // A faint floor in the far end's pauses gives its level tracker a minimum to measure against.
  std::vector<float> far(c.far);
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> floor(-3, 3);
  for (float& v : far) v += static_cast<float>(floor(gen));
  // The output is dropped; this test reads the metrics the core gathered on the way.
  RunEcho(aec.get(), far, c.near);
  AecCoreMetrics m;
  AecCore_GetMetrics(aec.get(), &m);
  // The echo path is halved and spread: about 6 dB of echo return loss.
  EXPECT_GT(m.erl.counter, 0u);
  EXPECT_NEAR(m.erl.average, 6.0f, 3.0f);
  // The signal's near talker passes where it talks over the echo, and the metric counts what
  // passes against the echo: 20.5 dB before double talk was told apart, 20.0 since.
  EXPECT_GT(m.erle.average, 19.5f);
  EXPECT_GE(m.divergent_fraction, 0.0f);
}

}  // namespace

namespace {

// Inner dumps go only into the directory the app set, as new files; a link in a file's place is
// left alone.
TEST_F(AecCoreTest, InnerDumpsAreNewFilesInTheDumpDirectory) {
  base_test::TempDir dir;
  ApmDump_SetDirectory(dir.path().c_str());
  CorePtr aec = MakeCore(16000, 4);
  AecCore_EnableDump(aec.get(), 1, 0);
  int number = -1;
  // The number is read from the log because it keeps counting across cores. The line number in the
  // message is skipped by %*d and not counted, so a result of 1 means the file number was found.
  for (const std::string& line : LogCapture::Lines()) {
    if (sscanf(line.c_str(), "[VantorApm]: (aec_core_vantor.cc: %*d) [core] dump files are created, inner, %d,", &number) == 1) break;
  }
  ASSERT_GE(number, 0);
  std::vector<float> near(4 * kAecFrame, 100.0f), far(4 * kAecFrame, 50.0f), out(near.size());
  RunEcho(aec.get(), far, near);
  // A second core's files carry the next number; a link where its near file would go is kept.
  const std::string victim = dir.File("victim");
  ASSERT_TRUE(base_test::WriteBytes(victim, "keep"));
  // Has to exist before the second core opens its files under the next number.
  ASSERT_EQ(symlink(victim.c_str(), dir.File("near_inner_" + std::to_string(number + 1) + ".pcm").c_str()), 0);
  CorePtr other = MakeCore(16000, 4);
  AecCore_EnableDump(other.get(), 1, 0);
  RunEcho(other.get(), far, near);
  // Freeing the cores closes their files, so the sizes below are final and the closing message has
  // been logged.
  aec.reset();
  other.reset();
  // The directory is process-wide; clearing it keeps later tests from writing dumps.
  ApmDump_SetDirectory(nullptr);
  const std::string n = std::to_string(number);
  // Four frames are 640 samples, or five partitions, at two bytes each: 1280 bytes.
  EXPECT_EQ(base_test::ReadBytes(dir.File("near_inner_" + n + ".pcm")).size(), 5u * kAecPart * 2);
  EXPECT_EQ(base_test::ReadBytes(dir.File("far_inner_" + n + ".pcm")).size(), 5u * kAecPart * 2);
  EXPECT_EQ(base_test::ReadBytes(dir.File("out_inner_" + n + ".pcm")).size(), 5u * kAecPart * 2);
  EXPECT_EQ(base_test::ReadBytes(victim), "keep");
  // The refused near file does not stop the second core from writing its far file in full.
  EXPECT_EQ(base_test::ReadBytes(dir.File("far_inner_" + std::to_string(number + 1) + ".pcm")).size(), 5u * kAecPart * 2);
  EXPECT_TRUE(LogCapture::Contains("[core] dump files are closed, inner, "));
}

// Enabling dumps with no directory set must leave the file pointers null.
TEST_F(AecCoreTest, NoDumpWithoutADirectory) {
  ApmDump_SetDirectory(nullptr);
  CorePtr aec = MakeCore(16000, 4);
  AecCore_EnableDump(aec.get(), 1, 0);
  EXPECT_EQ(aec->dump_near, nullptr);
  EXPECT_EQ(aec->dump_out, nullptr);
}

}  // namespace
