/*
 * Checks both FFT wrappers against a reference rfft at four lengths, then against each other, and
 * finally checks that each inverse returns the input. The last lines check that unusable lengths
 * are refused.
 */
#include "audio_processing/vantor_aec/mdf/packed_fft.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

// Both wrappers give numpy's spectrum scaled by 1/N in one packed layout, and invert it.
TEST(PackedFftTest, BothWrappersGiveTheScaledNumpySpectrumAndInvert) {
  for (int n : {64, 128, 256, 512}) {
    SCOPED_TRACE(n);
    // Seeding with the length makes the signal the same in each run.
    std::mt19937 gen(n);
    std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(gen);
    std::vector<float> want;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("rfft", x, "", &want, &why)) << why;

    // One object serves the four lengths in turn, so Init must clear what the previous length left
    // in the work area and tables.
    static PackedFftRadix4 radix4;
    ASSERT_EQ(PackedFftRadix4_Init(&radix4, n), 0);
    PackedFftMixed* mixed = PackedFftMixed_Init(n);
    ASSERT_NE(mixed, nullptr);
    std::vector<float> a(n), b(n), back_a(n), back_b(n);
    PackedFftRadix4_Forward(&radix4, x.data(), a.data());
    PackedFftMixed_Forward(mixed, x.data(), b.data());
    const float tol = 0.05f;
    EXPECT_NEAR(a[0], want[0] / n, tol);
    // The reference holds real and imaginary pairs, so the real part of bin n/2 sits at index n:
    // want[64] for n = 64.
    EXPECT_NEAR(a[n - 1], want[n] / n, tol);
    for (int k = 1; k < n / 2; ++k) {
      ASSERT_NEAR(a[2 * k - 1], want[2 * k] / n, tol) << k;
      ASSERT_NEAR(a[2 * k], want[2 * k + 1] / n, tol) << k;
    }
    for (int i = 0; i < n; ++i) ASSERT_NEAR(a[i], b[i], tol) << i;
    PackedFftRadix4_Inverse(&radix4, a.data(), back_a.data());
    PackedFftMixed_Inverse(mixed, b.data(), back_b.data());
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(back_a[i], x[i], 0.1f) << i;
      ASSERT_NEAR(back_b[i], x[i], 0.1f) << i;
    }
    PackedFftMixed_Free(mixed);
  }
  PackedFftRadix4 r;
  // 1024 is a power of two but above the 512 limit; 255 is odd.
  EXPECT_EQ(PackedFftRadix4_Init(&r, 1024), -1);
  EXPECT_EQ(PackedFftMixed_Init(255), nullptr);
}

}  // namespace
