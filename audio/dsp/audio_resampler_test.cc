/*
 * Checks the converter against reference files and against small cases that can be worked out by
 * hand. The reference test feeds one state block by block and compares counts and samples exactly,
 * so both the filter and the history carried between blocks are covered. The other tests look at
 * output lengths, the delay, and how unsupported modes and oversized blocks are reported. Those
 * last ones capture log messages through a callback that is installed for each test and removed
 * afterwards.
 */
#include "audio/dsp/audio_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/dsp/conf_log.h"
#include "tests/fixtures/audio/audio_test_util.h"

namespace {

struct ResamplerDeleter {
  void operator()(AudioResampler* s) const { AudioResampler_Release(s); }
};
using ResamplerPtr = std::unique_ptr<AudioResampler, ResamplerDeleter>;

class ResamplerLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Texts left by an earlier test could satisfy Contains, so they are cleared before the
    // callback is installed.
    audio_test::LogCapture::Texts().clear();
    ConfLogSetCallback(&audio_test::LogCapture::Collect);
  }
  // Left installed, the callback would go on collecting messages from later tests.
  void TearDown() override { ConfLogSetCallback(nullptr); }
};

// Every mode, a full-scale sine and full-scale noise, blocks of 10 ms with short, empty and
// half-size blocks among them (the table is rebuilt, the kept samples bridge short blocks):
// bit-exact against the numpy reference.
TEST(AudioResamplerTest, EveryModeMatchesTheReferenceBitForBit) {
  base_test::TempDir dir;
  int status = -1;
  // The loops below read what this run leaves in the directory: input, expected output, block
  // lengths and output counts for each mode and signal.
  std::string why = audio_test::RunRef("resample " + dir.path(), &status);
  ASSERT_EQ(status, 0) << why;
  for (int mode = 1; mode <= 33; ++mode) {
    for (const char* kind : {"sine", "noise"}) {
      SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + " " + kind);
      const std::string base = dir.path() + "/m" + std::to_string(mode) + "_" + kind;
      auto in = audio_test::ReadRaw<int16_t>(base + ".in");
      auto expected = audio_test::ReadRaw<int16_t>(base + ".out");
      auto blocks = audio_test::ReadLines(base + ".blocks");
      auto counts = audio_test::ReadLines(base + ".counts");
      ASSERT_EQ(blocks.size(), counts.size());
      // One state serves the whole signal, so a mistake in the carried samples shows up in the
      // blocks that follow.
      ResamplerPtr state(AudioResampler_Init(mode));
      ASSERT_TRUE(state);
      std::vector<int16_t> got;
      size_t at = 0;
      for (size_t b = 0; b < blocks.size(); ++b) {
        int16_t out[kResamplerMaxOutput];
        // No valid count is -1, so a call that failed to set it would be noticed.
        int out_count = -1;
        ASSERT_EQ(AudioResampler_Process(state.get(), in.data() + at, out, blocks[b], &out_count), 0);
        ASSERT_EQ(out_count, counts[b]) << "block " << b;
        got.insert(got.end(), out, out + out_count);
        at += blocks[b];
      }
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "output sample " << i;
    }
  }
}

TEST(AudioResamplerTest, OutputCountsAndTheFourSampleDelay) {
  struct Case {
    int mode;
    int in;
    int out;
  } cases[] = {{kResample48To44, 480, 441}, {kResample44To22, 441, 220}, {kResample11To44, 110, 440},
               {kResample44To96, 441, 960}, {kResample8To48, 80, 480},   {kResampleCopy, 441, 441}};
  // Counts are truncated: 441 samples at half the rate give 220, while 441 * 96 / 44.1 gives 960.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ResamplerPtr state(AudioResampler_Init(c.mode));
    std::vector<int16_t> in(c.in, 0), out(kResamplerMaxOutput, 0);
    int n = -1;
    AudioResampler_Process(state.get(), in.data(), out.data(), c.in, &n);
    EXPECT_EQ(n, c.out);
  }
  // 1:1 through the cubic path is not available, but 16 -> 32 doubles: an impulse at input 10
  // comes out centred on output 2 * (10 + 4) with the Keys weights (unity at f = 0).
  ResamplerPtr state(AudioResampler_Init(kResample16To32));
  std::vector<int16_t> in(160, 0), out(kResamplerMaxOutput, 0);
  // 8192 is 1.0 in Q13, so each output equals the weight applied to the impulse.
  in[10] = 8192;
  int n = 0;
  AudioResampler_Process(state.get(), in.data(), out.data(), 160, &n);
  ASSERT_EQ(n, 320);
  int peak = 0;
  for (int i = 0; i < n; ++i) {
    // Outputs 28 and 29 lie 0.25 input samples either side of the delayed impulse and both come to
    // 7200. The strict comparison keeps the first of equal peaks.
    if (out[i] > out[peak]) peak = i;
  }
  // Output j sits at input r(j + 0.5) - 0.5 = j / 2 - 0.25, four samples late.
  EXPECT_TRUE(peak == 28 || peak == 29) << peak;
}

TEST_F(ResamplerLogTest, UnknownModesAreLoggedAndHarmless) {
  ResamplerPtr state(AudioResampler_Init(40));
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[rasample] do not support iMode 40 \n"));
  EXPECT_EQ(state->mode, kResampleCopy);
  // Mode 0 passes the upper-bound check, so Reset accepts it and Process is what reports it.
  EXPECT_EQ(AudioResampler_Reset(state.get(), 0), 0);
  int16_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
  // A marker value: an unknown mode must leave the count alone, unlike an oversized block, which
  // sets it to 0.
  int n = 77;
  EXPECT_EQ(AudioResampler_Process(state.get(), in, out, 4, &n), 0);
  EXPECT_EQ(n, 77);
  EXPECT_EQ(out[0], 9);
  EXPECT_TRUE(audio_test::LogCapture::Contains("[audio]:[resample]not support this resample mode 0,\n"));
  EXPECT_EQ(AudioResampler_Process(nullptr, in, out, 4, &n), -1);
  EXPECT_EQ(AudioResampler_Reset(nullptr, 8), -1);
}

TEST_F(ResamplerLogTest, OversizedBlocksAreRefusedNotOverrun) {
  ResamplerPtr state(AudioResampler_Init(kResample48To44));
  std::vector<int16_t> in(4096, 100), out(kResamplerMaxOutput, 0);
  int n = -1;
  // This is 2041 samples, one above the input limit; at this ratio the output limit of 1024 is
  // exceeded as well.
  EXPECT_EQ(AudioResampler_Process(state.get(), in.data(), out.data(), kResamplerMaxInput + 1, &n), 0);
  EXPECT_EQ(n, 0);
  // 8 -> 48 of 200 samples would give 1200 outputs, more than the table holds.
  ResamplerPtr up(AudioResampler_Init(kResample8To48));
  EXPECT_EQ(AudioResampler_Process(up.get(), in.data(), out.data(), 200, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(audio_test::LogCapture::Contains("too long"));
  // The longest accepted block still works.
  EXPECT_EQ(AudioResampler_Process(state.get(), in.data(), out.data(), 1000, &n), 0);
  EXPECT_EQ(n, static_cast<int>(1000 / (48.f / 44.1f)));
}

}  // namespace
