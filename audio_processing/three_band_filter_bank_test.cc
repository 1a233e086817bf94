/*
 * Tests the filter bank against an outside reference and against properties that can be worked out
 * by hand. Most signal tests go through Process, which runs a whole stream block by block through
 * analysis and synthesis and keeps the bands as well as the merged signal. The reference runs
 * check the prototype and the sample values, the sines check band placement and delay, and the
 * death test checks that wrong sizes stop the program.
 */
#include "audio_processing/three_band_filter_bank.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

constexpr size_t kFull = 480;
constexpr size_t kSplit = 160;

std::vector<float> Sine(size_t n, double freq, double amplitude) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * sin(2 * M_PI * freq * i / 48000.0));
  return v;
}

double Rms(const float* v, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
  return sqrt(s / n);
}

struct BankRun {
  std::vector<float> bands;   // per block: band 0, 1, 2 of 160 each
  std::vector<float> merged;  // synthesis of each block's bands
};

// Both banks live for the whole stream, so filter history carries from block to block. Inputs
// should be whole multiples of 480 samples: a shorter rest is not processed and its outputs stay
// zero.
BankRun Process(const std::vector<float>& in) {
  ThreeBandFilterBank* ana = ThreeBand_Create(kFull);
  ThreeBandFilterBank* syn = ThreeBand_Create(kFull);
  BankRun r;
  r.bands.resize(in.size());
  r.merged.resize(in.size());
  for (size_t b = 0; b < in.size() / kFull; ++b) {
    float* out[3] = {&r.bands[b * kFull], &r.bands[b * kFull + kSplit], &r.bands[b * kFull + 2 * kSplit]};
    ThreeBand_Analysis(ana, &in[b * kFull], kFull, out);
    const float* bands[3] = {out[0], out[1], out[2]};
    ThreeBand_Synthesis(syn, bands, kSplit, &r.merged[b * kFull]);
  }
  ThreeBand_Destroy(ana);
  ThreeBand_Destroy(syn);
  return r;
}

TEST(ThreeBandFilterBankTest, PrototypeIsTheKaiserDesign) {
  std::vector<float> proto;
  std::string why;
  ASSERT_TRUE(apm_test::RunRef("threeband_proto", std::vector<float>(1), "", &proto, &why)) << why;
  ASSERT_EQ(proto.size(), 48u);
  for (size_t r = 0; r < 12; ++r) {
    const float* row = ThreeBand_PrototypeRow(r);
    for (size_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(row[c], proto[4 * r + c]) << r << " " << c;
  }
  EXPECT_EQ(ThreeBand_PrototypeRow(12), nullptr);
}

// Bands and merged signal of noise against an independent double-precision run of the same
// structure, block by block, so the histories' carry-over is checked too.
TEST(ThreeBandFilterBankTest, MatchesReferenceOverBlocks) {
  std::vector<float> in(kFull * 6);
  uint32_t seed = 12345;
  for (float& v : in) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform and
    // run.
    seed = seed * 1103515245u + 12345u;
    // The remainder becomes an int before the subtraction, or values below 10000 would wrap. The
    // range is -10000 to 10000; the first sample has remainder 3744 and becomes -6256.
    v = static_cast<float>(static_cast<int>((seed >> 8) % 20001) - 10000);
  }
  std::vector<float> want;
  std::string why;
  ASSERT_TRUE(apm_test::RunRef("threeband", in, "", &want, &why)) << why;
  ASSERT_EQ(want.size(), 2 * in.size());
  BankRun got = Process(in);
  // The reference returns all the bands first, in the block layout of BankRun, then the merged
  // signal from in.size() on.
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(got.bands[i], want[i], 0.02) << i;
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(got.merged[i], want[in.size() + i], 0.05) << i;
}

// The bands are 8 kHz wide, so 1000 Hz falls in band 0, while 12000 and 20000 Hz are the centres
// of bands 1 and 2. A unit sine has an RMS of 0.707, so the expected values also pin the analysis
// gain to about 1.
TEST(ThreeBandFilterBankTest, SinesLandInTheirBands) {
  struct Case {
    double freq;
    int band;
    double rms;
  } cases[] = {{1000, 0, 0.709}, {12000, 1, 0.707}, {20000, 2, 0.708}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    BankRun r = Process(Sine(kFull * 20, c.freq, 1.0));
    // The last block, well past the filters' start-up.
    const float* last = &r.bands[19 * kFull];
    for (int b = 0; b < 3; ++b) {
      // 160 samples at the split rate last 10 ms, a whole number of periods for each of the three
      // tones, so the RMS does not depend on the phase.
      double rms = Rms(last + b * kSplit, kSplit);
      if (b == c.band) {
        EXPECT_NEAR(rms, c.rms, 0.01);
      } else {
        EXPECT_LT(rms, 0.002) << b;
      }
    }
  }
}

TEST(ThreeBandFilterBankTest, ReconstructsTheInputDelayedBy49Samples) {
  std::vector<float> in = Sine(kFull * 20, 1000, 1.0);
  BankRun r = Process(in);
  double worst = 0;
  for (size_t i = 10 * kFull; i < in.size(); ++i) worst = std::max(worst, static_cast<double>(fabsf(r.merged[i] - in[i - 49])));
  EXPECT_LT(worst, 0.04);
  // A wrong delay is far off.
  double off = 0;
  // One sample is 1/48 of a period at 1000 Hz, so an error of one sample reaches 2 sin(pi / 48),
  // about 0.13, which the bounds 0.04 and 0.08 tell apart from a match.
  for (size_t i = 10 * kFull; i < in.size(); ++i) off = std::max(off, static_cast<double>(fabsf(r.merged[i] - in[i - 48])));
  EXPECT_GT(off, 0.08);
}

// A branch reaches back at most 3 + 4 x 3 = 15 split-rate samples, far less than the 160 of a
// block. Without feedback nothing lingers, so the comparisons can ask for exact zeros.
TEST(ThreeBandFilterBankTest, ZerosStayZeroAndOneBlockFlushesTheHistory) {
  std::vector<float> in(kFull * 4, 0.0f);
  std::vector<float> noise = Sine(kFull, 3000, 20000.0);
  std::copy(noise.begin(), noise.end(), in.begin() + kFull);
  BankRun r = Process(in);
  for (size_t i = 0; i < kFull; ++i) ASSERT_EQ(r.bands[i], 0.0f);
  for (size_t i = 0; i < kFull; ++i) ASSERT_EQ(r.merged[i], 0.0f);
  // Block 2 holds the tail of the signal; block 3 of the bands is exact zeros again.
  for (size_t i = 3 * kFull; i < 4 * kFull; ++i) ASSERT_EQ(r.bands[i], 0.0f) << i;
}

// Writes by length, so the text needs no terminating zero.
long ToStderr(const char* text, long length) {
  fwrite(text, 1, static_cast<size_t>(length), stderr);
  return length;
}

TEST(ThreeBandFilterBankDeathTest, SizesOutsideTheBankFailTheirChecks) {
  // EXPECT_DEATH matches its pattern against the child's stderr, so the check's message has to be
  // routed there first.
  VantorAP_SetLogCallback(&ToStderr);
  EXPECT_DEATH(ThreeBand_Create(481), "Check failed: a % b == 0\n# 481 is not evenly divisible by 3");
  ThreeBandFilterBank* bank = ThreeBand_Create(kFull);
  // 483 divides by three, so it passes the division check and reaches the comparison with the
  // bank's 160. The buffers have the full wrong size, and in also serves as the 3 x 161 output of
  // the synthesis call.
  std::vector<float> in(483), b0(161), b1(161), b2(161);
  float* out[3] = {b0.data(), b1.data(), b2.data()};
  EXPECT_DEATH(ThreeBand_Analysis(bank, in.data(), 483, out),
               "Check failed: in_buffer_.size\\(\\) == vantor_apm::CheckedDivExact\\(length, kNumBands\\)");
  const float* bands[3] = {b0.data(), b1.data(), b2.data()};
  EXPECT_DEATH(ThreeBand_Synthesis(bank, bands, 161, in.data()), "Check failed: in_buffer_.size\\(\\) == split_length");
  // The failing calls ran in child processes, so the bank is still intact here.
  ThreeBand_Destroy(bank);
  VantorAP_SetLogCallback(nullptr);
}

}  // namespace
