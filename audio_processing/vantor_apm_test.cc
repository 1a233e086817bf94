/*
 * Tests the processing interface from creation to destruction, looking both at returned audio and
 * at fields of the handle. The fixture catches log lines, clears the dump directory around each
 * test and destroys the handles that Make recorded. The tests cover rates and block lengths,
 * refused arguments, buffering of odd call lengths, parameters, dump files and log format. Longer
 * runs then measure gain control, noise suppression and echo removal on generated signals. Some
 * expected values and measurements come from a reference program started through RunRef.
 */
#include "audio_processing/vantor_apm.h"

#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/common/apm_log.h"
#include "audio_processing/vantor_apm_internal.h"
#include "tests/fixtures/audio_processing/agc_test_signals.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

using apm_test::LogCapture;

class ApmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The captured lines are shared between tests, so they are emptied before a new test can match
    // old text.
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
    VantorAP_SetDumpDirectory(nullptr);
  }
  void TearDown() override {
    // Handles go first, while the log callback is still set, so that what is logged during
    // destruction still reaches the capture.
    for (VantorAPHandle* h : handles_) VantorAP_Destroy(h);
    VantorAP_SetLogCallback(nullptr);
    VantorAP_SetDumpDirectory(nullptr);
  }
  // Registers the handle for TearDown, which also covers a test that leaves early on a failed
  // ASSERT. A null result is returned but not recorded.
  VantorAPHandle* Make(int aec, int ns, int agc, int hd) {
    VantorAPHandle* h = VantorAP_Create(aec, ns, agc, hd);
    if (h) handles_.push_back(h);
    return h;
  }
  // Must follow a VantorAP_Destroy made by the test itself; otherwise TearDown would destroy the
  // same handle a second time.
  void Forget(VantorAPHandle* h) {
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (*it == h) {
        handles_.erase(it);
        return;
      }
    }
  }
  std::vector<VantorAPHandle*> handles_;
};

// A fixed seed gives the same samples on each run, and the range of 20000 either way fits 16 bits.
std::vector<int16_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(dist(gen));
  return v;
}

// SetParam takes an untyped pointer, so the caller must pass the width the parameter id expects:
// one byte for switches, four for integers.
int SetByte(VantorAPHandle* h, int id, uint8_t v) { return VantorAP_SetParam(h, id, &v); }
int SetInt(VantorAPHandle* h, int id, int32_t v) { return VantorAP_SetParam(h, id, &v); }

TEST_F(ApmTest, InitGivesProcessingRateBandsAndBlocks) {
  // In these rows the processing rate is the lower of near and out rate, raised to the next of 8,
  // 16, 32 or 48 kHz: 24000 with 32000 gives 32000. A 22050 Hz near or out side makes both blocks
  // 20 ms long, so 16000 in and 22050 out gives 320 and 441. The far block depends on the far rate
  // alone.
  struct Case {
    int near_rate, far_rate, out_rate;
    int proc, bands, near_block, out_block, far_block, echo_rate;
  } cases[] = {
      {44100, 44100, 44100, 48000, 3, 441, 441, 441, 16000},
      {22050, 16000, 16000, 16000, 1, 441, 320, 160, 16000},
      {48000, 48000, 8000, 8000, 1, 480, 80, 480, 8000},
      {16000, 22050, 22050, 16000, 1, 320, 441, 441, 16000},
      {24000, 24000, 32000, 32000, 2, 240, 320, 240, 16000},
      {32000, 8000, 48000, 32000, 2, 320, 480, 80, 16000},
      {8000, 8000, 8000, 8000, 1, 80, 80, 80, 8000},
      {48000, 48000, 48000, 48000, 3, 480, 480, 480, 16000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.near_rate) + "/" + std::to_string(c.out_rate));
    VantorAPHandle* h = Make(1, 1, 1, 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(VantorAP_Init(h, 1, 1, c.near_rate, c.far_rate, c.out_rate), 0);
    EXPECT_EQ(h->proc_rate, c.proc);
    EXPECT_EQ(h->num_bands, c.bands);
    EXPECT_EQ(h->near_block, c.near_block);
    EXPECT_EQ(h->out_block, c.out_block);
    EXPECT_EQ(h->far_block, c.far_block);
    EXPECT_EQ(h->echo_rate, c.echo_rate);
    // A band is 10 ms at 16 kHz, 160 samples, except at a processing rate of 8 kHz, where it is
    // 80.
    EXPECT_EQ(h->samples_band, c.proc == 8000 ? 80 : 160);
  }
}

// Every pair of supported rates, every stage on, one and two channels: a block in, a block out.
TEST_F(ApmTest, EveryRatePairProcessesBlocks) {
  const int rates[] = {8000, 16000, 22050, 24000, 32000, 44100, 48000};
  for (int mics : {1, 2}) {
    for (int near_rate : rates) {
      for (int out_rate : rates) {
        SCOPED_TRACE(std::to_string(mics) + " " + std::to_string(near_rate) + "/" + std::to_string(out_rate));
        VantorAPHandle* h = Make(1, 1, 1, 1);
        ASSERT_EQ(VantorAP_Init(h, mics, mics, near_rate, near_rate, out_rate), 0);
        std::vector<int16_t> far = Noise(static_cast<size_t>(h->far_block * mics), 1);
        std::vector<int16_t> in = Noise(static_cast<size_t>(h->near_block * mics), 2);
        // Room for the largest output block: 20 ms at 48 kHz, 960 samples, for two channels. It
        // occurs with 22050 Hz in and 48000 Hz out.
        std::vector<int16_t> out(2 * 960, 0);
        // Repeated so that the later blocks run on filter and stage state left by the earlier
        // ones.
        for (int step = 0; step < 3; ++step) {
          ASSERT_EQ(VantorAP_ProcessRenderAudio(h, far.data(), static_cast<int>(far.size())), 0);
          uint32_t n = 0;
          ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, in.data(), static_cast<int>(in.size()), out.data(), &n), 0);
          ASSERT_EQ(n, static_cast<uint32_t>(h->out_block * mics));
        }
        // Released inside the loop, as there are 98 combinations and each handle has every stage
        // switched on.
        VantorAP_Destroy(h);
        Forget(h);
      }
    }
  }
}

TEST_F(ApmTest, UnsupportedRatesAndChannelCountsAreRefused) {
  struct Case {
    int mic, ref, near_rate, far_rate, out_rate, code;
    const char* text;
  } cases[] = {
      {1, 1, 11025, 16000, 16000, 1, "sampling rate [11025] is not supported for near channel currently.\n"},
      {1, 1, 16000, 16000, 12345, 1, "sampling rate [12345] is not supported for out channel currently.\n"},
      {1, 1, 16000, 96000, 16000, 1, "sampling rate [96000] is not supported for far channel currently.\n"},
      {1, 1, -16000, 16000, 16000, 1, "sampling rate [-16000] is not supported for near channel currently.\n"},
      {3, 1, 16000, 16000, 16000, 7, "The number of both microphone and reference channel shall be not greater than 2.\n"},
      {1, 3, 16000, 16000, 16000, 7, "The number of both microphone and reference channel shall be not greater than 2.\n"},
      {0, 1, 16000, 16000, 16000, 7, "The number of both microphone and reference channel shall be not less than 1.\n"},
      {1, -1, 16000, 16000, 16000, 7, "The number of both microphone and reference channel shall be not less than 1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Echo cancellation is on so that the render call at the end gets past the early return for a
    // switched-off canceller and reaches the init check.
    VantorAPHandle* h = Make(1, 0, 0, 0);
    LogCapture::Lines().clear();
    EXPECT_EQ(VantorAP_Init(h, c.mic, c.ref, c.near_rate, c.far_rate, c.out_rate), c.code);
    EXPECT_TRUE(LogCapture::Contains(c.text));
    EXPECT_EQ(h->initialized, 0);

    // The fill value 0x5555 and the count 77 show that a refused call writes neither samples nor a
    // count. A step that fails, by contrast, sets the count to 0.
    std::vector<int16_t> in(160, 1000), out(160, 0x5555);
    uint32_t n = 77;
    EXPECT_EQ(VantorAP_ProcessCaptureAudio(h, in.data(), 160, out.data(), &n), 1);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(out, std::vector<int16_t>(160, 0x5555));
    EXPECT_TRUE(LogCapture::Contains(
        "APM initialization fails, VantorAP_ProcessCaptureAudio() doesn't process near and return out signal"));
    // The far end is not taken in without a block length either.
    EXPECT_EQ(VantorAP_ProcessRenderAudio(h, in.data(), 160), 1);
  }
}

TEST_F(ApmTest, NullArgumentsAreRefused) {
  EXPECT_EQ(VantorAP_Destroy(nullptr), 201);
  EXPECT_TRUE(LogCapture::Contains("The input pointer is NULL, no need to destroy!\n"));
  EXPECT_EQ(VantorAP_Init(nullptr, 1, 1, 16000, 16000, 16000), 201);

  int16_t buf[160] = {};
  uint32_t n = 0;
  EXPECT_EQ(VantorAP_ProcessCaptureAudio(nullptr, buf, 160, buf, &n), 201);
  EXPECT_TRUE(LogCapture::Contains("the pointer to struct VantorAPHandle is not valid.\n"));
  EXPECT_EQ(VantorAP_ProcessRenderAudio(nullptr, buf, 160), 201);
  EXPECT_EQ(VantorAP_SetParam(nullptr, Config_Apm_bAECon, buf), 201);

  VantorAPHandle* h = Make(1, 0, 0, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  LogCapture::Lines().clear();
  EXPECT_EQ(VantorAP_ProcessCaptureAudio(h, nullptr, 160, buf, &n), 201);
  EXPECT_EQ(VantorAP_ProcessCaptureAudio(h, buf, 160, nullptr, &n), 201);
  EXPECT_EQ(VantorAP_ProcessCaptureAudio(h, buf, 160, buf, nullptr), 201);
  // A negative count gets the same code as a null pointer, and is turned down before it can reach
  // a ring.
  EXPECT_EQ(VantorAP_ProcessCaptureAudio(h, buf, -5, buf, &n), 201);
  EXPECT_EQ(VantorAP_ProcessRenderAudio(h, nullptr, 160), 201);
  EXPECT_EQ(VantorAP_ProcessRenderAudio(h, buf, -1), 201);
  EXPECT_TRUE(LogCapture::Contains("the pointer to audio is not valid.\n"));
  EXPECT_EQ(VantorAP_SetParam(h, Config_Apm_iNlpMode, nullptr), 201);
}

TEST_F(ApmTest, CreateMakesTheStagesItsSwitchesAsk) {
  // With every switch off there are no channels until init, and init makes no stages either. The
  // gain control is the exception: it exists from the start, because the capture chain runs it
  // whenever any stage is on.
  VantorAPHandle* none = Make(0, 0, 0, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->mic_channels, 0);
  EXPECT_EQ(none->ref_channels, 0);
  EXPECT_EQ(none->aec[0], nullptr);
  EXPECT_EQ(none->ns[0], nullptr);
  EXPECT_EQ(none->hd[0], nullptr);
  EXPECT_NE(none->agc, nullptr);
  ASSERT_EQ(VantorAP_Init(none, 1, 1, 16000, 16000, 16000), 0);
  EXPECT_EQ(none->aec[0], nullptr);
  EXPECT_EQ(none->ns[0], nullptr);
  EXPECT_EQ(none->hd[0], nullptr);

  // 3, 5, 1 and 7 have bit 0 set and so count as on; the 2 passed further down has it clear and
  // counts as off.
  VantorAPHandle* all = Make(3, 5, 1, 7);  // only bit 0 counts
  EXPECT_EQ(all->mic_channels, 1);
  EXPECT_EQ(all->ref_channels, 1);
  EXPECT_NE(all->aec[0], nullptr);
  EXPECT_NE(all->ns[0], nullptr);
  EXPECT_NE(all->hd[0], nullptr);
  EXPECT_EQ(all->aec[1], nullptr);
  // A second channel at init gets its own stages.
  ASSERT_EQ(VantorAP_Init(all, 2, 2, 48000, 48000, 48000), 0);
  EXPECT_NE(all->aec[1], nullptr);
  EXPECT_NE(all->ns[1], nullptr);
  EXPECT_NE(all->hd[1], nullptr);
  EXPECT_NE(all->bank_main[1], nullptr);

  VantorAPHandle* gain_only = Make(0, 0, 2, 0);
  EXPECT_EQ(gain_only->agc_on, 0);
  EXPECT_EQ(gain_only->mic_channels, 0);

  // Line number and address are matched by pattern, so the test survives edits to the logging
  // source and any address.
  std::regex create(R"(\[VantorApm\]: \(vantor_apm\.cc: \d+\) VantorAPM\(Addr:0x[0-9a-f]+\) Create\.\n)");
  bool seen = false;
  for (const std::string& line : LogCapture::Lines()) seen |= std::regex_match(line, create);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(LogCapture::Contains("VantorAPM Version: SDK_VERSION:2.0.2024090334d6736 FILE_NO_MODIFIED CLEAN master.\n"));
}

// With every stage off, equal near and out rates at a processing rate: the samples come back as
// they went in, channels interleaved.
TEST_F(ApmTest, EveryStageOffPassesBlocksUnchanged) {
  // Only rates that are processing rates themselves: 44.1 kHz, for example, would pass two
  // resamplers and could not come back sample for sample.
  for (int rate : {8000, 16000, 32000, 48000}) {
    for (int mics : {1, 2}) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(mics));
      VantorAPHandle* h = Make(0, 0, 0, 0);
      ASSERT_EQ(VantorAP_Init(h, mics, 1, rate, rate, rate), 0);
      for (int step = 0; step < 5; ++step) {
        // A new seed per step, so a block returned one call late would not match.
        std::vector<int16_t> in = Noise(static_cast<size_t>(rate / 100 * mics), 10 + step);
        std::vector<int16_t> out(in.size());
        uint32_t n = 0;
        ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, in.data(), static_cast<int>(in.size()), out.data(), &n), 0);
        EXPECT_EQ(n, in.size());
        EXPECT_EQ(out, in);
      }
      // The music analysis does not run while every stage is off.
      EXPECT_EQ(h->block_counter, 0);
    }
  }
}

// Calls of other lengths go through the rings: the first call returns zeros and a count of 0,
// and the stream that comes out is the stream that went in.
TEST_F(ApmTest, OddCallLengthsAreBufferedInOrder) {
  VantorAPHandle* h = Make(0, 0, 0, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  std::vector<int16_t> stream = Noise(16000, 4);
  // The fill value proves that the zeros found after the first call were written by it.
  std::vector<int16_t> out(400, 0x1234);
  uint32_t n = 99;
  // 100 samples do not fill the block of 160, so there is nothing to return yet.
  ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, stream.data(), 100, out.data(), &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 100), std::vector<int16_t>(100, 0));
  ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, stream.data() + 100, 100, out.data(), &n), 0);
  // Now 200 samples are in: one block of 160 has been processed and 100 of it returned. 60 stay in
  // the output ring and 40 in the input ring.
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 100), std::vector<int16_t>(stream.begin(), stream.begin() + 100));

  std::vector<int16_t> got(stream.begin(), stream.begin() + 100);
  size_t pos = 200;
  // The list includes 160, a whole block, which still has to queue behind samples held from
  // earlier calls instead of taking the direct path.
  const int lengths[] = {37, 211, 160, 99, 1, 333, 160, 7};
  // The margin of 400 covers the longest call, 333, and is also the size of out.
  for (int i = 0; pos + 400 < stream.size(); ++i) {
    int len = lengths[i % 8];
    ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, stream.data() + pos, len, out.data(), &n), 0);
    pos += static_cast<size_t>(len);
    // A call that returns 0 loses nothing: its samples come out of later calls, so the collected
    // stream stays in order.
    if (n > 0) {
      EXPECT_EQ(n, static_cast<uint32_t>(len));
      got.insert(got.end(), out.begin(), out.begin() + n);
    }
  }
  // Guards the comparison below, which would also hold for an almost empty result.
  ASSERT_GT(got.size(), 10000u);
  // What came out must be an exact beginning of what went in. A lost, doubled or swapped sample
  // would show here.
  EXPECT_EQ(got, std::vector<int16_t>(stream.begin(), stream.begin() + static_cast<long>(got.size())));
}

// At unequal rates the output length of a call carries its fraction from call to call.
TEST_F(ApmTest, OutputLengthCarriesTheFractionalRemainder) {
  VantorAPHandle* h = Make(0, 0, 0, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 48000, 48000, 44100), 0);
  const int calls = 200;
  std::vector<int32_t> want;
  std::string why;
  // The reference yields the expected length of each of 200 calls of 100 samples from 48000 to
  // 44100 Hz.
  ASSERT_TRUE(apm_test::RunRef("remainder", std::vector<int16_t>{0}, "100 200 48000 44100", &want, &why)) << why;
  ASSERT_EQ(want.size(), static_cast<size_t>(calls));
  std::vector<int16_t> in = Noise(100, 5), out(200);
  int written = 0, zero_calls = 0;
  for (int i = 0; i < calls; ++i) {
    uint32_t n = 0;
    ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, in.data(), 100, out.data(), &n), 0);
    // A starved call reports 0 instead of its computed length, but the carried fraction still
    // moves on, so want[i] stays in step with the call number.
    if (n == 0) {
      ++zero_calls;
    } else {
      EXPECT_EQ(static_cast<int32_t>(n), want[i]) << i;
    }
    written += static_cast<int>(n);
  }
  EXPECT_LT(zero_calls, 20);
  // 200 calls of 91.875 samples are 18375 in all; the limit leaves room for the silent calls at
  // the start.
  EXPECT_GT(written, 17000);
}

// With the copy-channel switch the echo canceller's result for channel 0 is used for both.
TEST_F(ApmTest, CopyChannelGivesChannelOneTheBandsOfChannelZero) {
  for (uint8_t copy : {0, 1}) {
    VantorAPHandle* h = Make(1, 0, 0, 0);
    ASSERT_EQ(VantorAP_Init(h, 2, 2, 16000, 16000, 16000), 0);
    EXPECT_EQ(SetByte(h, Config_Apm_bCopyChannel, copy), 0);
    // The two channels get different noise, so equal outputs can only come from the copy.
    std::vector<int16_t> left = Noise(160, 30), right = Noise(160, 31), in(320), out(320);
    for (int i = 0; i < 160; ++i) {
      in[2 * i] = left[i];
      in[2 * i + 1] = right[i];
    }
    uint32_t n = 0;
    ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, in.data(), 320, out.data(), &n), 0);
    ASSERT_EQ(n, 320u);
    int same = 0;
    for (int i = 0; i < 160; ++i) same += out[2 * i] == out[2 * i + 1];
    // Without the switch a few samples may agree by chance; only all 160 count as a copy.
    EXPECT_EQ(same == 160, copy == 1) << same;
  }
}

TEST_F(ApmTest, FailedStepsReturnSixAndReportNothingWritten) {
  VantorAPHandle* h = Make(0, 1, 0, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  std::vector<int16_t> in = Noise(160, 6), out(160);
  VantorNs_Free(h->ns[0]);
  h->ns[0] = nullptr;  // a stage lost: the step must fail, not crash
  LogCapture::Lines().clear();
  // Set to 55 to show that a failed step overwrites the count with 0.
  uint32_t n = 55;
  EXPECT_EQ(VantorAP_ProcessCaptureAudio(h, in.data(), 160, out.data(), &n), 6);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(LogCapture::Contains("something wrong when processing capture audio.\n"));

  VantorAPHandle* r = Make(0, 0, 0, 0);
  // 44.1 kHz is processed at 48 kHz, so the near resampler is really used and its failure is
  // reached.
  ASSERT_EQ(VantorAP_Init(r, 1, 1, 44100, 44100, 44100), 0);
  ApmResampler_Init(r->near_rs[0], 0, 0);  // leaves it unusable
  LogCapture::Lines().clear();
  std::vector<int16_t> in441 = Noise(441, 7), out441(441);
  EXPECT_EQ(VantorAP_ProcessCaptureAudio(r, in441.data(), 441, out441.data(), &n), 6);
  ASSERT_FALSE(LogCapture::Lines().empty());
  // This message has no line end, so the text after the prefix is compared whole instead of
  // searched for.
  EXPECT_EQ(LogCapture::Lines().back().substr(LogCapture::Lines().back().find(") ") + 2), "something wrong when resampling.");
}

// A talker in steady noise that no suppressor removes: the gain control lowers its gain for the
// noise every 8 s, and the capture keeps working for a minute and after the noise stops.
TEST_F(ApmTest, GainControlInSteadyNoiseKeepsTheCaptureRunning) {
  VantorAPHandle* h = Make(0, 0, 1, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  constexpr int kSeconds = 70;
  constexpr int kNoiseSeconds = 60;
  // One flag per sample, used below to measure level only where there is speech.
  std::vector<uint8_t> voiced;
  auto x = agc_test::SpeechLike(kSeconds, 16000, agc_test::Rms(-26), &voiced, 5);
  auto noise = agc_test::WhiteNoise(16000 * kNoiseSeconds, agc_test::Rms(-35), 3);
  // The noise covers the first 60 of 70 s, which leaves 10 s of clean speech at the end.
  for (size_t i = 0; i < noise.size(); ++i) x[i] += noise[i];
  auto in = agc_test::ToS16(x);
  std::vector<int16_t> out(160), zeros(160, 0);
  double tail = 0;
  size_t tail_count = 0;
  for (size_t b = 0; b + 160 <= in.size(); b += 160) {
    uint32_t n = 0;
    // Echo cancellation is off, so this far end is dropped; the call only has to go on returning
    // 0.
    ASSERT_EQ(VantorAP_ProcessRenderAudio(h, zeros.data(), 160), 0);
    ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, &in[b], 160, out.data(), &n), 0) << "at " << b / 16000.0 << " s";
    ASSERT_EQ(n, 160u);
    if (b >= static_cast<size_t>(16000 * kNoiseSeconds)) {
      for (size_t i = 0; i < 160; ++i) {
        if (!voiced[b + i]) continue;
        tail += static_cast<double>(out[i]) * out[i];
        tail_count++;
      }
    }
    EXPECT_GE(h->agc_status.comGain, 0);
  }
  ASSERT_GT(tail_count, 0u);
  // Mean power of the voiced samples after the noise has stopped, relative to full scale. Above
  // -40 dB shows that the gain has not left the speech muted.
  EXPECT_GT(10 * log10(tail / tail_count / (32768.0 * 32768.0)), -40.0);
}

TEST_F(ApmTest, RenderIsIgnoredWhileEchoCancellationIsOff) {
  VantorAPHandle* h = Make(0, 0, 1, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  // 100 samples are less than a block and would be held in the ring if they were taken in, so an
  // empty ring proves they were dropped.
  std::vector<int16_t> far = Noise(100, 8);
  EXPECT_EQ(VantorAP_ProcessRenderAudio(h, far.data(), 100), 0);
  EXPECT_EQ(SampleRing_Held(&h->far_in), 0);

  VantorAPHandle* e = Make(1, 0, 0, 0);
  // Two reference channels at 22050 Hz make a block of 441 * 2 = 882 samples; count covers all
  // channels together.
  ASSERT_EQ(VantorAP_Init(e, 1, 2, 16000, 22050, 16000), 0);
  std::vector<int16_t> stereo = Noise(441 * 2, 9);
  EXPECT_EQ(VantorAP_ProcessRenderAudio(e, stereo.data(), 441 * 2), 0);
  EXPECT_EQ(VantorAP_ProcessRenderAudio(e, stereo.data(), 301), 0);
  EXPECT_EQ(SampleRing_Held(&e->far_in), 301);
  EXPECT_EQ(VantorAP_ProcessRenderAudio(e, stereo.data(), 600), 0);
  // 301 held plus 600 new are 901: one block of 882 is processed and 19 samples stay.
  EXPECT_EQ(SampleRing_Held(&e->far_in), 301 + 600 - 882);
}

TEST_F(ApmTest, ParametersSwitchAndConfigureTheStages) {
  VantorAPHandle* h = Make(0, 1, 1, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);

  // An NLP mode set while echo is off is dropped; switching echo on uses the default.
  EXPECT_EQ(SetInt(h, Config_Apm_iNlpMode, 5), 0);
  // 4 is the default, so the 5 sent while echo cancellation was off has left no trace.
  EXPECT_EQ(h->params.nlp_mode, 4);
  EXPECT_EQ(h->aec[0], nullptr);
  EXPECT_EQ(SetByte(h, Config_Apm_bAECon, 1), 0);
  EXPECT_NE(h->aec[0], nullptr);
  EXPECT_EQ(h->aec_on, 1);
  // Switching on what is already on is accepted.
  EXPECT_EQ(SetByte(h, Config_Apm_bAECon, 1), 0);
  EXPECT_EQ(SetInt(h, Config_Apm_iNlpMode, 5), 0);
  EXPECT_EQ(h->params.nlp_mode, 5);
  EXPECT_EQ(SetInt(h, Config_Apm_iDelayAgnostic, 0), 0);
  EXPECT_EQ(h->params.delay_agnostic, 0);
  EXPECT_EQ(SetByte(h, Config_Apm_bAECon, 0), 0);
  EXPECT_EQ(h->aec_on, 0);
  EXPECT_NE(h->aec[0], nullptr);  // switching off keeps the object
  EXPECT_EQ(SetInt(h, Config_Apm_iExtendedFilter, 0), 0);
  EXPECT_EQ(h->params.extended_filter, 1);  // refused while echo is off
  EXPECT_EQ(SetByte(h, Config_Apm_bHardAecUsed, 1), 0);
  EXPECT_EQ(h->params.hard_aec_used, 1);  // stored also while echo is off

  // The external suppressor's level overrides the requested switch.
  EXPECT_EQ(SetInt(h, Config_Apm_iExtNsLevel, 1), 0);
  EXPECT_EQ(h->ns_on, 0);
  // The level turns the suppressor off but leaves the request stored, which is why setting the
  // level back to 0 brings it on again.
  EXPECT_EQ(h->ns_requested, 1);
  EXPECT_EQ(SetInt(h, Config_Apm_iExtNsLevel, 0), 0);
  EXPECT_EQ(h->ns_on, 1);
  EXPECT_EQ(SetByte(h, Config_Apm_bANSon, 0), 0);
  EXPECT_EQ(SetInt(h, Config_Apm_iExtNsLevel, 2), 0);
  // A switch-on that arrives while the level is 2 is not remembered: ns_requested stays 0 as well.
  EXPECT_EQ(SetByte(h, Config_Apm_bANSon, 1), 0);
  EXPECT_EQ(h->ns_on, 0);
  EXPECT_EQ(h->ns_requested, 0);
  EXPECT_EQ(SetInt(h, Config_Apm_iExtNsLevel, 0), 0);
  EXPECT_EQ(SetInt(h, Config_Apm_iAnsMode, 1), 0);
  EXPECT_EQ(h->params.ns_mode, 1);
  EXPECT_EQ(SetByte(h, Config_Apm_bAnsFrameMode, 0), 0);
  EXPECT_EQ(h->params.ns_frame_mode, 0);

  // Gain: the mode maps to 1 or 2 and re-initialises; the device mode picks the target.
  EXPECT_EQ(SetInt(h, Config_Apm_iAgcMode, 3), 0);
  EXPECT_EQ(h->params.agc_mode, 2);
  EXPECT_EQ(SetInt(h, Config_Apm_iAgcMode, 1), 0);
  EXPECT_EQ(h->params.agc_mode, 1);
  EXPECT_EQ(SetInt(h, Config_Apm_iAudioDeviceMode, 2), 0);
  EXPECT_EQ(h->params.agc_config.targetLevelDbfs, 9);
  EXPECT_TRUE(LogCapture::Contains("Config_Apm_iAudioDeviceMode 2 \n"));
  EXPECT_EQ(SetInt(h, Config_Apm_iAudioDeviceMode, 3), 0);
  EXPECT_EQ(h->params.agc_config.targetLevelDbfs, 1);
  EXPECT_EQ(SetByte(h, Config_Apm_bAGCon, 0), 0);
  EXPECT_EQ(SetInt(h, Config_Apm_iAudioDeviceMode, 2), 0);
  EXPECT_EQ(h->params.agc_config.targetLevelDbfs, 1);  // gain control off: untouched

  // The stored fields have different types, so each row brings a small function that reads its
  // field as int, and is_byte picks the width to send. The gain control is off by now, and its
  // settings are stored all the same.
  struct Field {
    int id;
    bool is_byte;
    int value;
    int (*read)(const VantorAPHandle*);
  } fields[] = {
      {Config_Apm_iTarLevel, false, 7, [](const VantorAPHandle* x) { return int(x->params.agc_config.targetLevelDbfs); }},
      {Config_Apm_iComGain, false, 12, [](const VantorAPHandle* x) { return int(x->params.agc_config.compressionGaindB); }},
      {Config_Apm_bLimiter, true, 0, [](const VantorAPHandle* x) { return int(x->params.agc_config.limiterEnable); }},
      {Config_Apm_iAdapMode, false, 3, [](const VantorAPHandle* x) { return int(x->params.agc_config.gainAdaptiveMode); }},
      {Config_Apm_iMicLevel, false, 128, [](const VantorAPHandle* x) { return int(x->params.mic_level_in); }},
      {Config_Apm_iMinMicLevel, false, 12, [](const VantorAPHandle* x) { return int(x->params.min_mic_level); }},
      {Config_Apm_iMaxMicLevel, false, 200, [](const VantorAPHandle* x) { return int(x->params.max_mic_level); }},
      {Config_Apm_bBoostAvailable, true, 1, [](const VantorAPHandle* x) { return int(x->params.agc_config.boostIsAvailable); }},
      {Config_Apm_iMicBoostLevel, false, 3, [](const VantorAPHandle* x) { return int(x->params.boost_level_in); }},
      {Config_Apm_iMinBoostLevel, false, 1, [](const VantorAPHandle* x) { return int(x->params.agc_config.minBoostLevel); }},
      {Config_Apm_iMaxBoostLevel, false, 6, [](const VantorAPHandle* x) { return int(x->params.agc_config.maxBoostLevel); }},
      {Config_Apm_iBoostLevelStep, false, 2, [](const VantorAPHandle* x) { return int(x->params.agc_config.boostLevelStep); }},
      {Config_Apm_iLearnedBoostLevel, false, 4, [](const VantorAPHandle* x) { return int(x->params.agc_config.historyBoostLevel); }},
      {Config_Apm_iLearnedMicLevel, false, 150, [](const VantorAPHandle* x) { return int(x->params.agc_config.historyMicLevel); }},
      {Config_Apm_iLearnedGain, false, 11, [](const VantorAPHandle* x) { return int(x->params.agc_config.historyDigitalGain); }},
      {Config_Apm_iHowlingMode, false, 1, [](const VantorAPHandle* x) { return x->params.howling_mode; }},
      {Config_Apm_bCopyChannel, true, 1, [](const VantorAPHandle* x) { return int(x->params.copy_channel); }},
      {204, true, 1, [](const VantorAPHandle* x) { return int(x->params.reserved_204); }},
      {317, true, 1, [](const VantorAPHandle* x) { return int(x->params.reserved_317); }},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.id);
    EXPECT_EQ(f.is_byte ? SetByte(h, f.id, static_cast<uint8_t>(f.value)) : SetInt(h, f.id, f.value), 0);
    EXPECT_EQ(f.read(h), f.value);
  }

  // Howling detection, also through its second identifier.
  EXPECT_EQ(h->hd[0], nullptr);
  EXPECT_EQ(SetByte(h, 205, 1), 0);
  EXPECT_EQ(h->hd_on, 1);
  EXPECT_NE(h->hd[0], nullptr);
  EXPECT_EQ(SetByte(h, Config_Apm_bHDon, 0), 0);
  EXPECT_EQ(h->hd_on, 0);

  // An unknown id is not an error for the caller: all four calls return 0. 503 and 999 are named
  // in the log, while 106 is accepted silently.
  for (int id : {106, 503, 504, 999}) EXPECT_EQ(SetInt(h, id, 1), 0);
  EXPECT_TRUE(LogCapture::Contains("Check the params ID, 999 is not supported!\n"));
  EXPECT_TRUE(LogCapture::Contains("Check the params ID, 503 is not supported!\n"));
  EXPECT_FALSE(LogCapture::Contains("Check the params ID, 106"));
}

TEST_F(ApmTest, WholeConfigurationStoresFieldsAndNamesWhatIsMissing) {
  VantorAPHandle* h = Make(1, 0, 1, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  // The second value asks for no suppressor, and this handle was made without one. The call then
  // returns 201, yet the values checked below have been stored.
  VantorApConfig cfg = {1, 0, 1, 3, 1, 0, 1, 2, 0, 7, 6, 15, 0, 4};
  LogCapture::Lines().clear();
  EXPECT_EQ(VantorAP_SetParam(h, Config_Apm_stConfig, &cfg), 201);  // no suppressor
  EXPECT_TRUE(LogCapture::Contains("VantorAPM configuration is not set fully!\n"));
  EXPECT_EQ(h->params.nlp_mode, 3);
  EXPECT_EQ(h->params.delay_agnostic, 1);
  EXPECT_EQ(h->params.refine_filter, 1);
  EXPECT_EQ(h->params.ns_mode, 2);
  EXPECT_EQ(h->params.agc_mode, 7);  // stored without the mapping
  EXPECT_EQ(h->params.agc_config.targetLevelDbfs, 6);
  EXPECT_EQ(h->params.agc_config.compressionGaindB, 15);
  EXPECT_EQ(h->params.agc_config.gainAdaptiveMode, 4);

  // With a suppressor present the same kind of call returns 0.
  VantorAPHandle* full = Make(1, 1, 1, 0);
  ASSERT_EQ(VantorAP_Init(full, 1, 1, 16000, 16000, 16000), 0);
  VantorApConfig ok = {1, 1, 1, 4, 3, 1, 0, 3, 1, 2, 1, 9, 1, 5};
  EXPECT_EQ(VantorAP_SetParam(full, Config_Apm_stConfig, &ok), 0);
}

// Reads the file as 16-bit samples in the byte order of the machine; an odd last byte would be
// dropped.
std::vector<int16_t> ReadSamples(const std::string& path) {
  std::string bytes = base_test::ReadBytes(path);
  std::vector<int16_t> v(bytes.size() / 2);
  memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

// The meta stream tells what happened to the handle: init, calls and parameter changes.
TEST_F(ApmTest, DumpsGoOnlyToTheDirectorySetAndRecordMeta) {
  base_test::TempDir dir;
  VantorAP_SetDumpDirectory(dir.path().c_str());
  VantorAPHandle* h = Make(1, 0, 1, 0);
  // Switched on before init, so the record starts with 502 and the init entry follows it.
  EXPECT_EQ(SetByte(h, Config_Apm_bDumpOn, 1), 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 8000, 16000), 0);
  std::vector<int16_t> far = Noise(80, 20), near = Noise(160, 21), out(160);
  uint32_t n = 0;
  ASSERT_EQ(VantorAP_ProcessRenderAudio(h, far.data(), 80), 0);
  ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, near.data(), 160, out.data(), &n), 0);
  EXPECT_EQ(SetByte(h, Config_Apm_bAECon, 1), 0);      // unchanged: no record
  // Recorded as given, cut to 16 bits; the echo canceller refuses the mode.
  EXPECT_EQ(SetInt(h, Config_Apm_iNlpMode, 70000), 12004);
  EXPECT_EQ(SetInt(h, Config_Apm_iRefineFilter, 1), 0);
  EXPECT_EQ(SetByte(h, 205, 1), 0);                    // recorded as 401
  EXPECT_EQ(SetInt(h, Config_Apm_iMinBoostLevel, 0), 0);  // unchanged: no record
  EXPECT_EQ(SetInt(h, Config_Apm_iTarLevel, 3), 0);
  EXPECT_EQ(SetInt(h, 106, 3), 0);
  EXPECT_EQ(SetInt(h, 999, 3), 0);
  // Neither the two ids before this nor the whole configuration appears in the expected record.
  VantorApConfig cfg = {1, 0, 1, 4, 3, 1, 0, 3, 1, 2, 1, 9, 1, 5};
  VantorAP_SetParam(h, Config_Apm_stConfig, &cfg);
  ASSERT_EQ(VantorAP_Destroy(h), 0);
  Forget(h);

  std::vector<int16_t> meta = ReadSamples(dir.File("apm_meta_info.pcm"));
  // Reads as: 502 dump on; 2 init with both channel counts and the three rates divided by 10; 4
  // and 5 a render and a capture call with their sample counts; then parameter ids with values; 3
  // at the end for destruction. 48000 would not fit 16 bits, 4800 does. 70000 is cut to 4464.
  std::vector<int16_t> want = {502, 1, 2, 1, 1, 1600, 800, 1600, 4, 80, 5, 160, 102, static_cast<int16_t>(70000),
                               105, 1, 401, 1, 303, 3, 3};
  EXPECT_EQ(meta, want);
  EXPECT_EQ(ReadSamples(dir.File("apm_near.pcm")), near);
  // The far dump holds the 80 samples as passed at 8 kHz, not the resampled ones.
  EXPECT_EQ(ReadSamples(dir.File("apm_far.pcm")), far);
  EXPECT_EQ(ReadSamples(dir.File("apm_out.pcm")), std::vector<int16_t>(out.begin(), out.begin() + n));
  EXPECT_EQ(ReadSamples(dir.File("apm_aec_out.pcm")).size(), 160u);
  // Written although noise suppression is off: the dump follows the position in the chain, not the
  // switch.
  EXPECT_EQ(ReadSamples(dir.File("apm_ans_out.pcm")).size(), 160u);
  // The default 9 dB, plus the target in use (1 dB) in the second gain control mode, times 1000.
  EXPECT_EQ(ReadSamples(dir.File("apm_agc_digital_gain.pcm")), std::vector<int16_t>(160, 10000));
  struct stat st;
  ASSERT_EQ(stat(dir.File("apm_near.pcm").c_str(), &st), 0);
  // Owner access only, since the dumps contain recorded audio.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ApmTest, DumpsNeverOverwriteOrFollowWhatIsThere) {
  base_test::TempDir dir, elsewhere;
  // One name is taken by an ordinary file and another by a link to a file that does not exist.
  // Dumping must leave the first as it is and must not create the target of the second.
  ASSERT_TRUE(base_test::WriteBytes(dir.File("apm_near.pcm"), "keep"));
  ASSERT_EQ(symlink(elsewhere.File("target").c_str(), dir.File("apm_out.pcm").c_str()), 0);
  VantorAP_SetDumpDirectory(dir.path().c_str());
  VantorAPHandle* h = Make(0, 0, 0, 0);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  EXPECT_EQ(SetByte(h, Config_Apm_bDumpOn, 1), 0);
  std::vector<int16_t> near = Noise(160, 22), out(160);
  uint32_t n = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, near.data(), 160, out.data(), &n), 0);
  EXPECT_EQ(base_test::ReadBytes(dir.File("apm_near.pcm")), "keep");
  EXPECT_FALSE(FileUtil::Exists(elsewhere.File("target")));
  EXPECT_EQ(ReadSamples(dir.File("apm_meta_info.pcm")), (std::vector<int16_t>{502, 1, 5, 160, 5, 160, 5, 160}));

  // Off and on again: the handle goes on appending to the file it made, and only to that one.
  EXPECT_EQ(SetByte(h, Config_Apm_bDumpOn, 0), 0);
  // This call runs with dumping off and leaves no entry: the record below goes from the third call
  // straight to the second 502.
  ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, near.data(), 160, out.data(), &n), 0);
  EXPECT_EQ(SetByte(h, Config_Apm_bDumpOn, 1), 0);
  ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, near.data(), 160, out.data(), &n), 0);
  VantorAP_Destroy(h);
  Forget(h);
  EXPECT_EQ(ReadSamples(dir.File("apm_meta_info.pcm")),
            (std::vector<int16_t>{502, 1, 5, 160, 5, 160, 5, 160, 502, 1, 5, 160, 3}));

  // Without a directory nothing is written anywhere, however dumping is switched.
  base_test::TempDir cwd;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  // The working directory is an empty temporary one, so a dump written to a relative path by
  // mistake would show up in the listing.
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  VantorAP_SetDumpDirectory("");
  VantorAPHandle* quiet = Make(0, 0, 0, 0);
  EXPECT_EQ(SetByte(quiet, Config_Apm_bDumpOn, 1), 0);
  ASSERT_EQ(VantorAP_Init(quiet, 1, 1, 16000, 16000, 16000), 0);
  ASSERT_EQ(VantorAP_ProcessCaptureAudio(quiet, near.data(), 160, out.data(), &n), 0);
  VantorAP_Destroy(quiet);
  Forget(quiet);
  EXPECT_EQ(base_test::Run("ls -A " + cwd.path()), "");
  // Goes back before the temporary directory is removed at the end of the test.
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(ApmTest, LogLinesCarryThePrefixAndAreCutAt2047Bytes) {
  std::string long_text(3000, 'x');
  ApmLog("some_module.cc", 42, "%s", long_text.c_str());
  ASSERT_EQ(LogCapture::Lines().size(), 1u);
  const std::string& line = LogCapture::Lines()[0];
  // The limit counts the whole line: after a prefix of 34 characters, 2013 of the 3000 remain.
  EXPECT_EQ(line.size(), 2047u);
  EXPECT_EQ(line.substr(0, 32), "[VantorApm]: (some_module.cc: 42");
  EXPECT_EQ(line.substr(0, 36), "[VantorApm]: (some_module.cc: 42) xx");
  LogCapture::Lines().clear();
  ApmLog("a.cc", 1, "short %d\n", 5);
  // The line end comes from the message; the logger adds none of its own.
  EXPECT_EQ(LogCapture::Lines().at(0), "[VantorApm]: (a.cc: 1) short 5\n");
}

}  // namespace

namespace {

// Through the interface as the conference engine calls it: speech-like bursts in white noise at
// 10 dB SNR, noise suppression alone on, the module's default policy and frame mode. At 16 kHz
// the signal goes straight to the suppressor; from 44.1 kHz it is resampled to 48 kHz, split
// into three bands, suppressed, merged and resampled back.
TEST_F(ApmTest, NoiseSuppressionThroughThePipeline) {
  struct Case {
    int rate;
    // 10 ms at each rate, exactly one block, so each call returns as many samples as it was given.
    int call;
  } cases[] = {{16000, 160}, {44100, 441}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<float> gen;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("ns_signal", std::vector<float>(1), std::to_string(c.rate) + " 10 10", &gen, &why))
        << why;
    // The reference returns three signals of n samples one after the other, and the first is the
    // one fed to the pipeline.
    const size_t n = gen.size() / 3;
    VantorAPHandle* h = Make(0, 1, 0, 0);
    ASSERT_EQ(VantorAP_Init(h, 1, 1, c.rate, c.rate, c.rate), VANTOR_AP_OK);
    std::vector<float> out(n, 0.0f);
    std::vector<int16_t> in16(c.call), out16(c.call);
    // A last piece shorter than a call is not processed and stays zero in out.
    for (size_t s = 0; s + c.call <= n; s += c.call) {
      for (int i = 0; i < c.call; ++i) in16[i] = static_cast<int16_t>(gen[s + i]);
      uint32_t count = 0;
      ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, in16.data(), c.call, out16.data(), &count), VANTOR_AP_OK);
      ASSERT_EQ(count, static_cast<uint32_t>(c.call));
      for (int i = 0; i < c.call; ++i) out[s + i] = out16[i];
    }
    std::vector<float> data = gen;
    // The measuring program gets the three generated signals with the pipeline's output appended
    // as a fourth.
    data.insert(data.end(), out.begin(), out.end());
    std::vector<float> levels;
    ASSERT_TRUE(apm_test::RunRef("ns_measure", data, "-1 " + std::to_string(c.rate) + " 3", &levels, &why)) << why;
    ASSERT_EQ(levels.size(), 5u);
    printf("%d Hz: pause floor %.1f -> %.1f dB, bursts %.1f -> %.1f dB, delay %d\n", c.rate, levels[0], levels[1],
           levels[2], levels[3], static_cast<int>(levels[4]));
    // The noise in the pauses must fall by at least 10 dB while the bursts keep their level within
    // 2 dB, so turning everything down would not pass.
    EXPECT_LE(levels[1], levels[0] - 10.0f);
    EXPECT_NEAR(levels[3], levels[2], 2.0f);
  }
}

}  // namespace

namespace {

// Far end through the capture chain with an echo 150 ms late that nobody reports: the echo
// canceller finds the delay itself and removes at least 20 dB of the echo once converged.
TEST_F(ApmTest, EchoOfUnknownDelayIsRemoved) {
  VantorAPHandle* h = Make(1, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(VantorAP_Init(h, 1, 1, 16000, 16000, 16000), 0);
  ASSERT_EQ(SetInt(h, Config_Apm_iDelayAgnostic, 1), 0);
  // 1000 steps of 10 ms are 10 s, and 2400 samples at 16 kHz are the 150 ms of delay.
  const int steps = 1000, lag = 2400;
  std::mt19937 gen(31);
  std::normal_distribution<float> dist(0.f, 1.f);
  std::vector<int16_t> far(static_cast<size_t>(160 * steps + lag));
  float lp = 0.f;
  for (size_t i = 0; i < far.size(); ++i) {
    lp = 0.6f * lp + 0.4f * dist(gen);
    // The level swings slowly between 0.2 and 1.0 of its peak, like speech more than steady noise,
    // and is clamped before the cast so that it cannot overflow 16 bits.
    far[i] = static_cast<int16_t>(std::max(-30000.f, std::min(30000.f, 6000.f * lp * (0.6f + 0.4f * sinf(i / 900.f)))));
  }
  double near_e = 0, out_e = 0;
  for (int step = 0; step < steps; ++step) {
    // Starting lag samples into the signal keeps f[i - lag] inside the vector from the first step
    // on, where it reads index 0.
    const int16_t* f = far.data() + lag + 160 * step;
    ASSERT_EQ(VantorAP_ProcessRenderAudio(h, f, 160), 0);
    std::vector<int16_t> near(160), out(160);
    // The microphone hears only the far end of 2400 samples earlier at half amplitude, with no
    // near talker, so whatever is left in the output is residual echo.
    for (int i = 0; i < 160; ++i) near[static_cast<size_t>(i)] = static_cast<int16_t>(f[i - lag] / 2);
    uint32_t n = 0;
    ASSERT_EQ(VantorAP_ProcessCaptureAudio(h, near.data(), 160, out.data(), &n), 0);
    ASSERT_EQ(n, 160u);
    // Only the last 3 s count; the 7 s before them are time to find the delay and converge.
    if (step >= steps - 300) {
      for (int i = 0; i < 160; ++i) {
        near_e += static_cast<double>(near[static_cast<size_t>(i)]) * near[static_cast<size_t>(i)];
        out_e += static_cast<double>(out[static_cast<size_t>(i)]) * out[static_cast<size_t>(i)];
      }
    }
  }
  // 20 dB means the output keeps less than a hundredth of the echo energy. The added 1 avoids a
  // division by zero when the output is silent.
  EXPECT_GT(10 * log10(near_e / (out_e + 1)), 20.0);
}

}  // namespace
