/*
 * Drives the echo filter, its residual estimators, the preprocessor and the filter bank with
 * synthetic signals at 128 samples per frame. Most filter tests push frames through
 * MdfState_Cancel, then read the outcome from the output, the control requests or the state fields
 * directly. Random inputs use fixed seeds, so that runs are repeatable. The fixture collects log
 * lines for the divergence check, and owning pointers release the filter and preprocessor states
 * even when an assertion leaves a test early.
 */
#include "audio_processing/vantor_aec/mdf/mdf.h"

#include <math.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_aec/mdf/preprocess.h"
#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

using apm_test::LogCapture;

struct MdfDeleter {
  void operator()(MdfState* st) const { MdfState_Destroy(st); }
};
using MdfPtr = std::unique_ptr<MdfState, MdfDeleter>;
struct PreDeleter {
  void operator()(PreprocessState* st) const { PreprocessState_Destroy(st); }
};
using PrePtr = std::unique_ptr<PreprocessState, PreDeleter>;

constexpr int kF = 128;

class MdfTest : public ::testing::Test {
 protected:
  // The captured lines are shared between tests, so they are emptied before the callback is
  // installed; otherwise a message from an earlier test could satisfy a later check.
  void SetUp() override {
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
  }
  // Unhooks the sink so that code running after the test no longer logs into it.
  void TearDown() override { VantorAP_SetLogCallback(nullptr); }
};

// 5376 taps are 42 blocks of 128, the limit that the block-count request is tested against.
MdfPtr MakeCoreFilter() { return MdfPtr(MdfState_Create(kF, 5376, 1, 1)); }

// The order matters: request 33 must come before the first frame to see -1, and the defaults are
// read before the rate and block count are changed.
TEST_F(MdfTest, ControlRequestsAndTheirAnswers) {
  MdfPtr st = MakeCoreFilter();
  ASSERT_NE(st, nullptr);
  int v = 0;
  EXPECT_EQ(mdf_echo_ctl(st.get(), 3, &v), 0);
  EXPECT_EQ(v, 128);
  EXPECT_EQ(mdf_echo_ctl(st.get(), 25, &v), 0);
  EXPECT_EQ(v, 16000);
  EXPECT_EQ(mdf_echo_ctl(st.get(), 27, &v), 0);
  EXPECT_EQ(v, 5376);
  // Filled with 7 so that the zeros must come from the request and not from the buffer's initial
  // state.
  std::vector<int> ir(5376, 7);
  EXPECT_EQ(mdf_echo_ctl(st.get(), 29, ir.data()), 0);
  EXPECT_EQ(ir, std::vector<int>(5376, 0));
  EXPECT_EQ(mdf_echo_ctl(st.get(), 33, &v), 0);
  EXPECT_EQ(v, -1);  // no frame yet
  // The address travels as a 64-bit integer, hence the cast back through intptr_t before
  // comparing.
  int64_t address = 0;
  EXPECT_EQ(mdf_echo_ctl(st.get(), 35, &address), 0);
  EXPECT_EQ(reinterpret_cast<float*>(static_cast<intptr_t>(address)), st->x);

  v = 8000;
  EXPECT_EQ(mdf_echo_ctl(st.get(), 24, &v), 0);
  // Changing the rate must recompute the constants tied to frame duration: 0.016, 0.032 and 0.008
  // at 8 kHz.
  EXPECT_FLOAT_EQ(st->spectrum_average, 128.0f / 8000);
  EXPECT_FLOAT_EQ(st->beta0, 256.0f / 8000);
  EXPECT_FLOAT_EQ(st->beta_max, 64.0f / 8000);
  v = 10;
  EXPECT_EQ(mdf_echo_ctl(st.get(), 36, &v), 0);
  EXPECT_EQ(mdf_echo_ctl(st.get(), 27, &v), 0);
  // Ten blocks of 128 taps: the reported length follows the blocks in use, not those created.
  EXPECT_EQ(v, 1280);
  // Both ends of the range: no blocks at all, and one more than the 42 created.
  for (int bad : {0, 43}) {
    v = bad;
    EXPECT_EQ(mdf_echo_ctl(st.get(), 36, &v), -1);
  }
  v = 0;
  EXPECT_EQ(mdf_echo_ctl(st.get(), 24, &v), -1);  // no rate of zero
  v = 99;
  EXPECT_EQ(mdf_echo_ctl(st.get(), 37, &v), 0);
  EXPECT_EQ(st->res.budget, 99);
  EXPECT_EQ(mdf_echo_ctl(st.get(), 40, &v), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(mdf_echo_ctl(st.get(), 5, &v), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: Unknown mdf_echo_ctl request:  5\n");
  EXPECT_EQ(mdf_echo_ctl(st.get(), 3, nullptr), -1);

  // One frame with all weights zero: block 0 dominates.
  int16_t in[kF] = {0}, out[kF];
  // Starts at a wrong value, so reading 0 afterwards shows that the call wrote it.
  int dominant = 5;
  MdfState_Cancel(st.get(), in, in, out, &dominant);
  EXPECT_EQ(dominant, 0);
  EXPECT_EQ(mdf_echo_ctl(st.get(), 33, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(MdfTest, WindowIsPowerComplementary) {
  for (int n : {256, 512}) {
    std::vector<float> w(n);
    Mdf_Window(w.data(), n);
    // Applying the window twice with half overlap gives each sample a total weight of w[i]^2 + w[i
    // + n/2]^2, which must be 1 for the signal to come back at its own level.
    for (int i = 0; i < n / 2; ++i) EXPECT_NEAR(w[i] * w[i] + w[i + n / 2] * w[i + n / 2], 1.0f, 1e-5f) << i;
    EXPECT_NEAR(w[0], 0.0f, 1e-6f);
    EXPECT_GT(w[n / 4], w[n / 8]);
  }
}

TEST_F(MdfTest, SilentFarEndLeavesTheFilterUnadaptedAndTheInputIntact) {
  MdfPtr st = MakeCoreFilter();
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  int16_t far[kF] = {0}, near[kF], out[kF];
  for (int f = 0; f < 50; ++f) {
    for (int16_t& s : near) s = static_cast<int16_t>(dist(gen));
    int dominant;
    MdfState_Cancel(st.get(), near, far, out, &dominant);
    // An exact comparison, without tolerance: with nothing to cancel, the filter may not alter
    // even the lowest bit.
    ASSERT_EQ(memcmp(near, out, sizeof(near)), 0) << f;  // pre-emphasis and de-emphasis cancel
  }
  EXPECT_EQ(st->sum_adapt, 0.0f);
  // Preset to 1 so that the 0 has to be written by the request.
  int16_t adapted = 1;
  EXPECT_EQ(mdf_echo_ctl(st.get(), 32, &adapted), 0);
  EXPECT_EQ(adapted, 0);
}

TEST_F(MdfTest, ExcessiveOrNonFiniteEnergiesZeroTheOutputAndResetTheFilter) {
  MdfPtr st = MakeCoreFilter();
  int16_t far[kF] = {0}, near[kF], out[kF];
  // Full-scale samples alternating in sign, the fastest swing possible. Pre-emphasis raises this
  // further, as it subtracts part of the previous sample, which has the opposite sign.
  for (int i = 0; i < kF; ++i) near[i] = (i & 1) ? 32767 : -32767;
  for (int f = 1; f <= 40; ++f) {
    int dominant;
    MdfState_Cancel(st.get(), near, far, out, &dominant);
    EXPECT_EQ(*std::max_element(out, out + kF), 0) << f;
    EXPECT_EQ(*std::min_element(out, out + kF), 0) << f;
    int16_t flag = -1;
    mdf_echo_ctl(st.get(), 31, &flag);
    // The reset is reported on the 40th bad frame and not before, while the output is silent from
    // the first.
    EXPECT_EQ(flag, f == 40 ? 1 : 0) << f;
  }
  int count = 0;
  mdf_echo_ctl(st.get(), 34, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(st->malfunction, 0);
  EXPECT_TRUE(LogCapture::Contains("[audio] The echo canceller diverged and was reset. index 0\n"));

  // A weight gone non-finite: the next frame is zeroed and counted.
  for (int16_t& s : near) s = 1000;
  // One bad weight is enough to spoil the frame's energies. The far end must be nonzero here, so
  // the near signal is passed for both.
  st->W[3] = NAN;
  int dominant;
  MdfState_Cancel(st.get(), near, near, out, &dominant);
  EXPECT_EQ(st->malfunction, 50);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST_F(MdfTest, DominantBlockFollowsTheEchoPathAndTheFilterCancels) {
  MdfPtr st = MakeCoreFilter();
  std::mt19937 gen(11);
  std::normal_distribution<float> dist(0.0f, 3000.0f);
  // 660 samples: block 5 covers taps 640 to 767, so the echo falls 20 taps into it.
  const int delay = 5 * kF + 20;
  std::vector<int16_t> far(400 * kF);
  for (int16_t& s : far) s = static_cast<int16_t>(std::max(-32000.0f, std::min(32000.0f, dist(gen))));
  double in_energy = 0, out_energy = 0;
  int dominant = -1;
  for (int f = 0; f < 400; ++f) {
    int16_t near[kF], out[kF];
    for (int i = 0; i < kF; ++i) {
      const int t = f * kF + i - delay;
      // The echo is the far end at half amplitude and nothing else, so whatever remains in the
      // output is cancellation error.
      near[i] = t >= 0 ? static_cast<int16_t>(far[t] / 2) : 0;
    }
    MdfState_Cancel(st.get(), near, &far[f * kF], out, &dominant);
    // Only the last 100 of 400 frames are measured, which leaves the filter time to converge.
    if (f >= 300) {
      for (int i = 0; i < kF; ++i) {
        in_energy += static_cast<double>(near[i]) * near[i];
        out_energy += static_cast<double>(out[i]) * out[i];
      }
    }
  }
  EXPECT_EQ(dominant, 5);
  // Over 20 dB means that less than one percent of the echo energy is left.
  EXPECT_GT(10 * log10(in_energy / out_energy), 20.0);
  std::vector<int> ir(5376);
  mdf_echo_ctl(st.get(), 29, ir.data());
  int peak = 0;
  // Finds the tap with the largest magnitude, since a path may also be negative; it has to match
  // the delay to the sample.
  for (int i = 0; i < 5376; ++i) peak = abs(ir[i]) > abs(ir[peak]) ? i : peak;
  EXPECT_EQ(peak, delay);
}

// Residual estimators on silence: all coherences 0, the residual all zeros; mode 6 scales the
// unadapted history built from the far end.
TEST_F(MdfTest, ResidualEstimates) {
  MdfPtr st = MakeCoreFilter();
  int16_t zero[kF] = {0}, out[kF];
  int dominant;
  MdfState_Cancel(st.get(), zero, zero, out, &dominant);
  // The 5.0 fill shows that the estimator writes all 129 bins.
  std::vector<float> res(kF + 1, 5.0f), noise(kF, 0.0f);
  MdfState_ResidualCoherence(st.get(), res.data(), zero, noise.data());
  for (float v : res) EXPECT_EQ(v, 0.0f);

  int16_t far[kF];
  for (int i = 0; i < kF; ++i) far[i] = static_cast<int16_t>(8000 * sin(0.3 * i));
  MdfState_Cancel(st.get(), zero, far, out, &dominant);
  MdfState_Cancel(st.get(), zero, far, out, &dominant);
  // Set after the last Cancel call, so that the estimator reads exactly this leak.
  st->leak_estimate = 0.5f;
  MdfState_ResidualBasic(st.get(), res.data());
  for (int i = 0; i < kF; ++i) ASSERT_FLOAT_EQ(st->echo_hist[kF + i], 5.0f * st->x[i]);
  // Echo silent against the input: state 0 gives 2 x leak, the unadapted floor 50 x leak.
  std::vector<float> work(2 * kF), spectrum(2 * kF);
  // Computed after the estimator has run, because that call rewrites the newest half of the
  // history. The 1.5 repeats its internal scaling.
  for (int i = 0; i < 2 * kF; ++i) work[i] = 1.5f * st->echo_hist[i];
  PackedFftMixed_Forward(st->mixed, work.data(), spectrum.data());
  const float p1 = spectrum[1] * spectrum[1] + spectrum[2] * spectrum[2];
  // The unadapted table gives 0.5 * 50 = 25, well above the state 0 factor of 2 * 0.5 = 1. Bin 1
  // is checked, from packed elements 1 and 2.
  EXPECT_NEAR(res[1], 25.0f * p1, 1e-3f * 25.0f * p1 + 1e-6f);
}

TEST_F(MdfTest, PreprocessorWithoutEchoStateScalesAndDelaysByOneFrame) {
  PrePtr st(PreprocessState_Create(kF, 16000));
  ASSERT_NE(st, nullptr);
  std::vector<int16_t> in(20 * kF), out(20 * kF);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(10000 * sin(0.05 * i) + 3000 * sin(0.9 * i));
  for (int f = 0; f < 20; ++f) {
    // Run works in place, so each frame is copied to the output first and the input stays
    // available for comparison.
    std::copy(in.begin() + f * kF, in.begin() + (f + 1) * kF, out.begin() + f * kF);
    EXPECT_EQ(PreprocessState_Run(st.get(), &out[f * kF]), 1);
  }
  // The 24 band gains are stored behind the 128 bin gains. Squared, 0.9914 gives the 0.983
  // expected below.
  for (int b = kF; b < kF + 24; ++b) EXPECT_NEAR(st->gain[b], 0.9914f, 1e-4f);
  const float g = st->gain2[10];
  EXPECT_NEAR(g, 0.983f, 1e-3f);
  // One gain from bin 10 must explain all samples, which holds only if the gain is flat over
  // frequency. The first two frames are skipped as start-up.
  for (size_t i = 2 * kF; i < out.size(); ++i) ASSERT_NEAR(out[i], g * in[i - kF], 1.5f) << i;

  // Denoise off: the input comes out delayed and unchanged.
  int off = 0;
  EXPECT_EQ(preprocess_ctl(st.get(), 0, &off), 0);
  for (int f = 0; f < 20; ++f) {
    std::copy(in.begin() + f * kF, in.begin() + (f + 1) * kF, out.begin() + f * kF);
    PreprocessState_Run(st.get(), &out[f * kF]);
  }
  // The same state runs on, so the first frame out still belongs to the previous pass; checking
  // again starts at the third.
  for (size_t i = 2 * kF; i < out.size(); ++i) ASSERT_NEAR(out[i], in[i - kF], 1.0f) << i;
}

TEST_F(MdfTest, PreprocessorRequests) {
  PrePtr st(PreprocessState_Create(kF, 16000));
  int v = 150;
  EXPECT_EQ(preprocess_ctl(st.get(), 14, &v), 0);
  // The request limits 150 to 100 in the caller's variable and stores it as a fraction, 1.0.
  EXPECT_EQ(v, 100);
  EXPECT_FLOAT_EQ(st->speech_prob_start, 1.0f);
  v = 30;
  EXPECT_EQ(preprocess_ctl(st.get(), 20, &v), 0);
  EXPECT_EQ(preprocess_ctl(st.get(), 21, &v), 0);
  // A positive 30 comes back as -30: the setting is kept as a negative level whatever sign is
  // given.
  EXPECT_EQ(v, -30);
  EXPECT_EQ(preprocess_ctl(st.get(), 37, &v), 0);
  EXPECT_EQ(v, 128);
  EXPECT_EQ(preprocess_ctl(st.get(), 31, &v), 0);
  EXPECT_EQ(v, 30);  // maximum gain in dB
  EXPECT_EQ(preprocess_ctl(st.get(), 27, &v), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(preprocess_ctl(st.get(), 29, &v), 0);
  EXPECT_EQ(v, 40);
  EXPECT_EQ(preprocess_ctl(st.get(), 33, &v), 0);
  // The fifth root of 1e-15 is 0.001, so the integer answer is 0.
  EXPECT_EQ(v, static_cast<int>(powf(1e-15f, 0.2f)));
  int64_t address = 0;
  EXPECT_EQ(preprocess_ctl(st.get(), 48, &address), 0);
  EXPECT_EQ(reinterpret_cast<float*>(static_cast<intptr_t>(address)), st->gain2);
  // Neighbours of valid requests: 37 is answered above, 36 and 38 are not. The exact text is
  // compared, so each number needs its own capture.
  for (int bad : {32, 34, 36, 38, 40, 42, 44, 50}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(preprocess_ctl(st.get(), bad, &v), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: Unknown preprocess_ctl request:  " + std::to_string(bad) + "\n");
  }
  testing::internal::CaptureStderr();
  v = 1;
  // The request succeeds and still warns, so both the result and the message are checked.
  EXPECT_EQ(preprocess_ctl(st.get(), 4, &v), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: The voice activity detector is a placeholder\n");
}

TEST_F(MdfTest, FilterBankSpreadsEachBinOverTwoBands) {
  FilterBank* bank = FilterBank_Create(24, 128, 16000.0f);
  ASSERT_NE(bank, nullptr);
  std::vector<float> ones(128, 1.0f), bands(24), back(128);
  FilterBank_ToBands(bank, ones.data(), bands.data());
  float total = 0.0f;
  for (float b : bands) total += b;
  // Each bin splits a total weight of 1 between its two bands, so 128 bins of 1 must add up to 128
  // over all bands.
  EXPECT_NEAR(total, 128.0f, 1e-3f);
  FilterBank_ToBins(bank, std::vector<float>(24, 2.0f).data(), back.data());
  // For the same reason equal bands give equal bins back, without ripple between band centres.
  for (float b : back) EXPECT_NEAR(b, 2.0f, 1e-5f);
  EXPECT_EQ(bank->bank_left[0], 0);
  // The last bin must end at band 23, the highest index; one more would reach past the 24 bands.
  EXPECT_EQ(bank->bank_right[127], 23);
  FilterBank_Destroy(bank);
}

}  // namespace
