/*
 * Compares two FFT implementations, a radix-4 one and a mixed-radix one, with numpy spectra of
 * seeded noise. The reference values come from apm_test::RunRef, and Tolerance sets the allowed
 * error from the energy of each input. The tests also pin the packed layouts, the scale of a round
 * trip and the refusal of bad lengths or misuse.
 */
#include <math.h>
#include <stdio.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/common/mixed_radix_fft.h"
#include "audio_processing/common/radix4_fft.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

// Tests pass a seed derived from the length, so each length gets its own repeatable signal.
std::vector<float> Noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// numpy's spectrum, n/2 + 1 bins of re, im.
std::vector<float> NumpyRfft(const std::vector<float>& x) {
  std::vector<float> spectrum;
  std::string why;
  EXPECT_TRUE(apm_test::RunRef("rfft", x, "", &spectrum, &why)) << why;
  return spectrum;
}

// No bin can exceed sqrt(energy * length), so the error allowed is a small fraction of that bound
// plus a floor for quiet input. Four samples of 100 give an energy of 40000, a bound of 400 and a
// tolerance of 0.0008 + 0.001 = 0.0018.
double Tolerance(const std::vector<float>& x) {
  double e = 0;
  for (float v : x) e += static_cast<double>(v) * v;
  return 2e-6 * sqrt(e * x.size()) + 1e-3;
}

// The packed layout keeps the sine sign opposite to numpy's: a[2k+1] = -Im X[k].
TEST(Radix4FftTest, TableForwardMatchesNumpyWithTheOppositeSineSign) {
  for (int n : {4, 8, 16, 64, 128, 256, 512}) {
    SCOPED_TRACE(n);
    std::vector<float> x = Noise(n, n);
    std::vector<float> want = NumpyRfft(x);
    Radix4FftTable table;
    ASSERT_EQ(Radix4FftTable_Init(&table, n), 0);
    // The inverse is unscaled and returns n/2 times the signal, so the factor that undoes it is
    // 2/n.
    EXPECT_FLOAT_EQ(table.inverse_scale, 2.0f / n);
    std::vector<float> a = x;
    ASSERT_EQ(Radix4FftTable_Forward(&table, a.data(), n), 0);
    const double tol = Tolerance(x);
    // For real input, bins 0 and n/2 have no imaginary part, so the second slot carries the real
    // part of bin n/2. With n = 8 that is want[8], the real half of bin 4.
    EXPECT_NEAR(a[0], want[0], tol);
    EXPECT_NEAR(a[1], want[n], tol);
    for (int k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(a[2 * k], want[2 * k], tol) << k;
      ASSERT_NEAR(a[2 * k + 1], -want[2 * k + 1], tol) << k;
    }

    std::vector<float> power(n / 2 + 1), re(n), im(n);
    Radix4Fft_PowerSpectrum(a.data(), n / 2 + 1, power.data());
    Radix4Fft_Unpack(re.data(), im.data(), a.data(), n);
    for (int k = 0; k <= n / 2; ++k) {
      double p = static_cast<double>(want[2 * k]) * want[2 * k] + static_cast<double>(want[2 * k + 1]) * want[2 * k + 1];
      // Squaring makes the error grow with the bin, so the allowance is relative to the power; the
      // squared tolerance covers bins near zero.
      ASSERT_NEAR(power[k], p, 1e-4 * p + tol * tol) << k;
      ASSERT_NEAR(re[k], want[2 * k], tol);
      // Unpacking restores numpy's sign, so there is no minus here as there is for the packed
      // array.
      ASSERT_NEAR(im[k], want[2 * k + 1], tol);
    }
    // The upper half must mirror the lower one exactly, as conjugates. At k = n/2 this also
    // demands an imaginary part of zero.
    for (int k = 1; k < n; ++k) {
      ASSERT_EQ(re[n - k], re[k]);
      ASSERT_EQ(im[n - k], -im[k]);
    }
  }
}

TEST(Radix4FftTest, TableRefusesLengthsItWasNotBuiltFor) {
  Radix4FftTable table;
  // 1024 is twice the longest length built here, and 96 is not a power of two.
  EXPECT_EQ(Radix4FftTable_Init(&table, 1024), -1);
  EXPECT_EQ(Radix4FftTable_Init(&table, 96), -1);
  ASSERT_EQ(Radix4FftTable_Init(&table, 512), 0);
  std::vector<float> data(512, 1.0f);
  EXPECT_EQ(Radix4FftTable_Forward(&table, data.data(), 256), -1);
  // A refused call must leave the data as it was.
  for (float v : data) ASSERT_EQ(v, 1.0f);
}

// The routine with caller-owned tables: direction -1 gives n/2 times the signal, also when the
// tables were built for a longer length first.
TEST(Radix4FftTest, RoundTripWithSharedTablesOfAnyBuiltLength) {
  intptr_t work[kRadix4WorkWords] = {0};
  float tables[kRadix4TableFloats] = {0};
  // The longest length comes first, so the shorter ones run on tables built for 512.
  for (int n : {512, 256, 32, 128}) {
    SCOPED_TRACE(n);
    std::vector<float> x = Noise(n, 99 + n);
    std::vector<float> a = x;
    ASSERT_EQ(Radix4RealFft(n, 1, a.data(), work, tables), 0);
    std::vector<float> want = NumpyRfft(x);
    const double tol = Tolerance(x);
    for (int k = 1; k < n / 2; ++k) ASSERT_NEAR(a[2 * k + 1], -want[2 * k + 1], tol) << k;
    ASSERT_EQ(Radix4RealFft(n, -1, a.data(), work, tables), 0);
    // For n = 32 the round trip gives 16 times the input, and 2/32 brings it back.
    for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i] * 2.0f / n, x[i], 1e-3) << i;
  }
  EXPECT_EQ(work[1], 512);  // never rebuilt for a shorter length
  float d[8];
  // The buffer holds only 8 floats, so the length has to be refused before any data is touched.
  EXPECT_EQ(Radix4RealFft(1024, 1, d, work, tables), -1);
}

TEST(MixedRadixFftTest, ComplexTransformMatchesNumpyForMixedFactors) {
  // 4 x 4 x 2, 3 x 5, 7 x 9 (factored 7, 3, 3), 17, 4 x 11.
  for (int n : {32, 60, 63, 17, 44, 1, 2}) {
    for (int inverse : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << n << " " << inverse);
      // Complex input takes 2n floats, stored as re, im pairs.
      std::vector<float> x = Noise(2 * n, 7 * n + inverse);
      CFftConfig* cfg = CFft_Alloc(n, inverse, nullptr, nullptr);
      ASSERT_NE(cfg, nullptr);
      std::vector<float> out(2 * n);
      ASSERT_EQ(CFft_Transform(cfg, reinterpret_cast<const CFftComplex*>(x.data()),
                               reinterpret_cast<CFftComplex*>(out.data())),
                0);
      std::vector<float> want;
      std::string why;
      ASSERT_TRUE(apm_test::RunRef("cfft", x, std::to_string(inverse), &want, &why)) << why;
      const double tol = Tolerance(x);
      for (int i = 0; i < 2 * n; ++i) ASSERT_NEAR(out[i], want[i], tol) << i;
      CFft_Free(cfg);
    }
  }
}

TEST(MixedRadixFftTest, FactorisationOrderAndRefusals) {
  CFftConfig* cfg = CFft_Alloc(96, 0, nullptr, nullptr);
  ASSERT_NE(cfg, nullptr);
  // Pairs of a radix and the length left after it: 96 / 4 = 24, 24 / 4 = 6, 6 / 2 = 3, 3 / 3 = 1.
  // The fours are taken out first.
  const int32_t want[] = {4, 24, 4, 6, 2, 3, 3, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cfg->factors[i], want[i]) << i;
  CFft_Free(cfg);

  // A prime above the largest butterfly is refused when the configuration is made.
  ::testing::internal::CaptureStderr();
  // 19 is a prime above 17, and 255 is odd, which the real transform does not accept.
  EXPECT_EQ(CFft_Alloc(19, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(CFftReal_Alloc(255, 0, nullptr, nullptr), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning: cfft: max radix supported is 17\n"), std::string::npos);
  EXPECT_NE(err.find("warning: Real FFT optimization must be even.\n\n"), std::string::npos);

  // Sizing: the need is reported, a short block is not used, a large one is.
  size_t size = 0;
  // A null block with a size pointer is a query: nothing is made and the size needed is written
  // back.
  EXPECT_EQ(CFft_Alloc(64, 0, nullptr, &size), nullptr);
  EXPECT_GT(size, 64 * sizeof(CFftComplex));
  std::vector<char> small(size - 1), big(size);
  size_t have = small.size();
  EXPECT_EQ(CFft_Alloc(64, 0, small.data(), &have), nullptr);
  have = big.size();
  // The configuration lies inside the caller's block, so big owns it and CFft_Free is not called.
  EXPECT_EQ(CFft_Alloc(64, 0, big.data(), &have), reinterpret_cast<CFftConfig*>(big.data()));
}

// Misuse returns an error rather than ending the process.
TEST(MixedRadixFftTest, MisuseIsAnErrorAndLeavesTheOutput) {
  CFftConfig* cfg = CFft_Alloc(16, 0, nullptr, nullptr);
  std::vector<CFftComplex> buf(16, CFftComplex{1.0f, 2.0f});
  ::testing::internal::CaptureStderr();
  // Input and output are the same buffer, which this transform refuses; the values are compared
  // afterwards.
  EXPECT_EQ(CFft_Transform(cfg, buf.data(), buf.data()), -1);
  CFftRealConfig* inv = CFftReal_Alloc(32, 1, nullptr, nullptr);
  CFftRealConfig* fwd = CFftReal_Alloc(32, 0, nullptr, nullptr);
  std::vector<float> in(32, 1.0f), out(32, 5.0f);
  // Each configuration is passed to the opposite direction. The fives in out would show a write
  // made before the refusal.
  EXPECT_EQ(CFftReal_Forward(inv, in.data(), out.data()), -1);
  EXPECT_EQ(CFftReal_Inverse(fwd, in.data(), out.data()), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("warning: In-place FFT not supported\n"), std::string::npos);
  EXPECT_NE(err.find("warning: cfft usage error: improper alloc\n"), std::string::npos);
  for (const CFftComplex& c : buf) ASSERT_TRUE(c.r == 1.0f && c.i == 2.0f);
  for (float v : out) ASSERT_EQ(v, 5.0f);
  CFft_Free(cfg);
  // The real configurations are released with the same CFft_Free as the complex ones.
  CFft_Free(inv);
  CFft_Free(fwd);
}

TEST(MixedRadixFftTest, RealTransformIsPackedNumpyAndInvertsToNTimes) {
  for (int n : {8, 64, 128, 120, 6}) {
    SCOPED_TRACE(n);
    std::vector<float> x = Noise(n, 3 * n);
    std::vector<float> want = NumpyRfft(x);
    CFftRealConfig* fwd = CFftReal_Alloc(n, 0, nullptr, nullptr);
    CFftRealConfig* inv = CFftReal_Alloc(n, 1, nullptr, nullptr);
    ASSERT_TRUE(fwd && inv);
    std::vector<float> spectrum(n), back(n);
    ASSERT_EQ(CFftReal_Forward(fwd, x.data(), spectrum.data()), 0);
    const double tol = Tolerance(x);
    EXPECT_NEAR(spectrum[0], want[0], tol);
    // This layout differs from the radix-4 one: the real part of bin n/2 goes last, and the bins
    // between sit one slot lower with numpy's sign. For n = 8, bin 1 is at 1 and 2, and bin 4 at
    // 7.
    EXPECT_NEAR(spectrum[n - 1], want[n], tol);
    for (int k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(spectrum[2 * k - 1], want[2 * k], tol) << k;
      ASSERT_NEAR(spectrum[2 * k], want[2 * k + 1], tol) << k;
    }
    ASSERT_EQ(CFftReal_Inverse(inv, spectrum.data(), back.data()), 0);
    // The inverse returns n times the signal, so the tolerance is scaled by n too and stays 1e-3
    // per input sample.
    for (int i = 0; i < n; ++i) ASSERT_NEAR(back[i], n * x[i], n * 1e-3) << i;
    CFft_Free(fwd);
    CFft_Free(inv);
  }
}

}  // namespace
