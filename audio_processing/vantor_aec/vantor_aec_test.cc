/*
 * Drives the echo canceller through its C wrapper and through the layer underneath, feeding
 * synthetic noise as far end and near end in 10 ms blocks and checking return codes, log lines,
 * core state and samples. A typical test creates an instance, initialises it, changes settings,
 * then buffers a far block before processing the matching near block, because the canceller needs
 * the reference before its echo. Settings that depend on initialisation come after Init, and one
 * test follows a setting with ReInit. Log lines go into one capture buffer shared by the tests, so
 * the fixture empties it first and some tests empty it again before the step they examine. Smart
 * pointers release the instances, even when a fatal assertion leaves a test early.
 */
#include "audio_processing/vantor_aec/vantor_aec.h"

#include <math.h>
#include <sys/stat.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/apm_dump.h"
#include "audio_processing/vantor_aec/echo_cancellation_vantor.h"
#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

using apm_test::LogCapture;

// The wrapper's result code is dropped here, as a deleter has nobody to return it to. unique_ptr
// skips the deleter for null, so a failed create ends in the test's own assertion.
struct AecDeleter {
  void operator()(VantorAec* aec) const { Aec_Destory(aec); }
};
using AecPtr = std::unique_ptr<VantorAec, AecDeleter>;

struct EcDeleter {
  void operator()(EchoCancellation* ec) const { EchoCancellation_Free(ec); }
};
using EcPtr = std::unique_ptr<EchoCancellation, EcDeleter>;

// The log callback is process-wide, so it is installed before each test and removed after it;
// otherwise later tests in the same binary would keep writing into the capture buffer.
class VantorAecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Lines().clear();
    VantorAP_SetLogCallback(&LogCapture::Sink);
  }
  void TearDown() override { VantorAP_SetLogCallback(nullptr); }
};

// Uniform noise in the range -amplitude to amplitude. A fixed seed repeats the same block, which
// keeps failures reproducible; different seeds for near and far keep the two signals unrelated, so
// near is then not an echo of far.
std::vector<float> Noise(int n, float amplitude, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& x : v) x = dist(gen);
  return v;
}

// Substring search over the lines captured since the last clear. A match may stem from an earlier
// step of the test unless the buffer was emptied in between.
bool Logged(const std::string& text) {
  for (const std::string& line : LogCapture::Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The order matters: the first three calls must run before a successful Init to see the
// not-initialised code, and the two rejected rates and the zero rate come before the Init that
// succeeds.
TEST_F(VantorAecTest, LayerCodes) {
  EcPtr ec(EchoCancellation_Create());
  ASSERT_NE(ec, nullptr);
  float buf[160] = {};
  const float* in[1] = {buf};
  float* out[1] = {buf};
  EXPECT_EQ(EchoCancellation_SetConfig(ec.get(), 2, 0, 0, 1), kEcNotInitialised);
  EXPECT_EQ(EchoCancellation_BufferFarend(ec.get(), buf, 160), kEcNotInitialised);
  EXPECT_EQ(EchoCancellation_Process(ec.get(), in, 1, out, 160, 0, 0), kEcNotInitialised);
  EXPECT_EQ(EchoCancellation_Init(ec.get(), 11025, 48000), kEcBadParameter);
  EXPECT_EQ(EchoCancellation_Init(ec.get(), 16000, 0), kEcBadParameter);
  // One above the highest accepted sound-card rate, so the check pins the upper bound at 96000 or
  // lower.
  EXPECT_EQ(EchoCancellation_Init(ec.get(), 16000, 96001), kEcBadParameter);
  ASSERT_EQ(EchoCancellation_Init(ec.get(), 16000, 48000), 0);
  EXPECT_EQ(EchoCancellation_SetConfig(ec.get(), 2, 2, 0, 1), kEcBadParameter);
  // Together with the accepted 6 below, this fixes the upper end of the first setting: 7 is the
  // first value refused.
  EXPECT_EQ(EchoCancellation_SetConfig(ec.get(), 7, 0, 0, 1), kEcBadParameter);
  EXPECT_EQ(EchoCancellation_SetConfig(ec.get(), 2, 0, 2, 1), kEcBadParameter);
  EXPECT_EQ(EchoCancellation_SetConfig(ec.get(), 2, 0, 0, 2), kEcBadParameter);
  EXPECT_EQ(EchoCancellation_SetConfig(ec.get(), 6, 0, 0, 1), 0);
  EXPECT_EQ(EchoCancellation_BufferFarend(ec.get(), nullptr, 160), kEcNullPointer);
  // At 16 kHz a block is 160 samples; 100 is refused although the buffer itself is large enough.
  EXPECT_EQ(EchoCancellation_BufferFarend(ec.get(), buf, 100), kEcBadParameter);
  EXPECT_EQ(EchoCancellation_Process(ec.get(), in, 1, nullptr, 160, 0, 0), kEcNullPointer);
  EXPECT_EQ(EchoCancellation_Process(ec.get(), in, 1, out, 100, 0, 0), kEcBadParameter);
}

// A reported delay out of range warns and processing goes on; the extended path then takes 10 ms.
TEST_F(VantorAecTest, OutOfRangeDelayWarnsAndProcesses) {
  for (int delay : {600, -5}) {
    SCOPED_TRACE(delay);
    EcPtr ec(EchoCancellation_Create());
    ASSERT_EQ(EchoCancellation_Init(ec.get(), 16000, 48000), 0);
    std::vector<float> far = Noise(160, 8000.f, 1);
    // Four far blocks, 40 ms, are queued first so that the process call has a far end to work with
    // and does not merely copy the near end.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(EchoCancellation_BufferFarend(ec.get(), far.data(), 160), 0);
    std::vector<float> near = Noise(160, 3000.f, 2), out(160);
    const float* in[1] = {near.data()};
    float* o[1] = {out.data()};
    const int before = EchoCancellation_Core(ec.get())->frame_count;
    LogCapture::Lines().clear();
    EXPECT_EQ(EchoCancellation_Process(ec.get(), in, 1, o, 160, delay, 0), kEcWarning);
    // The return value alone could hide a skipped block; the core's frame counter must have moved
    // by one despite the warning.
    EXPECT_EQ(EchoCancellation_Core(ec.get())->frame_count, before + 1);
    EXPECT_TRUE(Logged("startup_size_ms = 10,"));
  }
}

TEST_F(VantorAecTest, WithoutFarEndTheExtendedPathCopies) {
  EcPtr ec(EchoCancellation_Create());
  ASSERT_EQ(EchoCancellation_Init(ec.get(), 16000, 48000), 0);
  std::vector<float> near = Noise(160, 3000.f, 3), out(160);
  const float* in[1] = {near.data()};
  float* o[1] = {out.data()};
  EXPECT_EQ(EchoCancellation_Process(ec.get(), in, 1, o, 160, 0, 0), 0);
  // Exact float equality is intended: a pure copy must not pass through a transform that would
  // leave rounding errors.
  EXPECT_EQ(out, near);
}

// Without the extended filter the start-up must end at every rate and hand the frames to the core.
TEST_F(VantorAecTest, NormalPathStartUpEndsAtEveryRate) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    AecPtr aec(Aec_Create());
    ASSERT_EQ(Aec_Init(aec.get(), rate, 2, 1), 0);
    ASSERT_EQ(Aec_SetExtendedFilter(aec.get(), 0), 0);
    // The filter choice is made after Init, so the instance is initialised again to begin its
    // start-up on the normal path.
    ASSERT_EQ(Aec_ReInit(aec.get()), 0);
    // Each band carries 10 ms: 80 samples at 8 kHz, 160 at the other rates. At 48000 there are
    // 48000 / 16000 = 3 bands, and Aec_Process is given 160 * 3 = 480 samples in total.
    const int split = rate == 8000 ? 80 : 160;
    const int bands = rate >= 32000 ? rate / 16000 : 1;
    std::vector<std::vector<float>> near(3, std::vector<float>(160)), out(3, std::vector<float>(160));
    float* nb[3] = {near[0].data(), near[1].data(), near[2].data()};
    float* ob[3] = {out[0].data(), out[1].data(), out[2].data()};
    for (int step = 0; step < 200; ++step) {
      std::vector<float> far = Noise(split, 6000.f, static_cast<unsigned>(step));
      ASSERT_EQ(Aec_BufferFarend(aec.get(), far.data(), split), 0);
      // Into the vectors' own storage: the band pointers must stay valid.
      for (int b = 0; b < bands; ++b) {
        const std::vector<float> n = Noise(split, 2000.f, static_cast<unsigned>(step + 1000 * b));
        std::copy(n.begin(), n.end(), near[static_cast<size_t>(b)].begin());
      }
      ASSERT_EQ(Aec_Process(aec.get(), nb, bands, ob, split * bands, 40, 0), 0);
    }
    // The core sees the frames only once the start-up is over.
    bool changed = false;
    // The output holds the last of 200 steps here, long after start-up. While start-up lasts the
    // near end is passed on, so one differing sample in the lowest band proves that the core ran.
    for (int i = 0; i < split; ++i) changed |= out[0][static_cast<size_t>(i)] != near[0][static_cast<size_t>(i)];
    EXPECT_TRUE(changed);
  }
}

// Skew mode 1 in the normal path: 25 calls only count, then 400 raw values give one estimate
// (outliers left out) that stretches every later far block.
TEST_F(VantorAecTest, SkewCompensationStretchesTheFarEnd) {
  struct Case {
    int raw, outlier;
    float want;
    int warnings;
  } cases[] = {
      {5, 1000, 5.f / (3 * 160), 0},   // 48000 / 16000 sound-card samples per sample, 160 a call
      {-3, -3, -3.f / (3 * 160), 0},
      {0, 0, 0.f, 0},
      {5000, 5000, 0.f, 1},            // nothing usable: one warning, then no skew
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EcPtr ec(EchoCancellation_Create());
    ASSERT_EQ(EchoCancellation_Init(ec.get(), 16000, 48000), 0);
    AecCore_SetExtendedFilter(EchoCancellation_Core(ec.get()), 0);
    ASSERT_EQ(EchoCancellation_SetConfig(ec.get(), 2, 1, 0, 1), 0);
    std::vector<float> near = Noise(160, 2000.f, 4), out(160);
    const float* in[1] = {near.data()};
    float* o[1] = {out.data()};
    int warnings = 0;
    long far_in = 0, far_out = 0;
    for (int call = 0; call < 600; ++call) {
      std::vector<float> far = Noise(160, 6000.f, static_cast<unsigned>(call));
      // The delay is sampled before and after buffering and ahead of the process call, so the
      // difference is what this far block added, unaffected by what processing consumes.
      const int before = EchoCancellation_Core(ec.get())->system_delay;
      ASSERT_EQ(EchoCancellation_BufferFarend(ec.get(), far.data(), 160), 0);
      // Counting begins well after the estimate is in place at call 424. The last 100 calls feed
      // 16000 samples; with raw value 5 the skew is 5 / 480 = 0.0104 and about 16000 / 1.0104 =
      // 15835 of them must arrive.
      if (call >= 500) {
        far_in += 160;
        far_out += EchoCancellation_Core(ec.get())->system_delay - before;
      }
      // One call in 40 delivers the outlier, which puts ten of them among the 400 values measured.
      // An estimator that averaged them in would give about 30 instead of 5.
      const int raw = call % 40 == 7 ? c.outlier : c.raw;
      const int r = EchoCancellation_Process(ec.get(), in, 1, o, 160, 40, raw);
      ASSERT_TRUE(r == 0 || r == kEcWarning) << r;
      warnings += r == kEcWarning;
      int resampling = -1;
      const float skew = EchoCancellation_Skew(ec.get(), &resampling);
      // Calls 0 to 23 plus the 400 that follow must still report zero; the estimate may appear
      // from call 424 on.
      if (call < 25 + 399) {
        ASSERT_EQ(skew, 0.f) << call;
      }
    }
    int resampling = -1;
    EXPECT_NEAR(EchoCancellation_Skew(ec.get(), &resampling), c.want, 1e-5);
    // Resampling starts at a skew of 0.001, so the zero cases leave the far end at its original
    // length.
    EXPECT_EQ(resampling, fabsf(c.want) >= 0.001f ? 1 : 0);
    EXPECT_EQ(warnings, c.warnings);
    // The far end arrives stretched by 1 + skew.
    EXPECT_NEAR(static_cast<double>(far_out), far_in / (1.0 + (resampling ? c.want : 0.f)), 2.0);
  }
}

TEST_F(VantorAecTest, WrapperBadCounts) {
  AecPtr aec(Aec_Create());
  ASSERT_NE(aec, nullptr);
  EXPECT_TRUE(Logged("[AEC] Aec_Create.\n"));
  ASSERT_EQ(Aec_Init(aec.get(), 16000, 2, 1), 0);
  std::vector<float> buf(480);
  float* b[1] = {buf.data()};
  // The wrapper has codes of its own: -2 for a bad sample count and -1 for a null pointer. Rates
  // and settings refused by the layer below come back with that layer's code, as the last two
  // checks show.
  EXPECT_EQ(Aec_BufferFarend(aec.get(), buf.data(), 100), -2);
  EXPECT_EQ(Aec_BufferFarend(aec.get(), buf.data(), 0), -2);
  EXPECT_EQ(Aec_BufferFarend(nullptr, buf.data(), 160), -1);
  EXPECT_EQ(Aec_Process(aec.get(), b, 1, b, 100, 0, 0), -2);
  // 320 would be right for two bands, but with one band at 16 kHz the total must be 160.
  EXPECT_EQ(Aec_Process(aec.get(), b, 1, b, 320, 0, 0), -2);
  EXPECT_EQ(Aec_Process(nullptr, b, 1, b, 160, 0, 0), -1);
  EXPECT_EQ(Aec_SetHardAecUsed(nullptr, 1), -1);
  EXPECT_EQ(Aec_GetStatus(aec.get(), nullptr), -1);
  EXPECT_EQ(Aec_Init(aec.get(), 22050, 2, 1), kEcBadParameter);
  EXPECT_EQ(Aec_set_config(aec.get(), 9, 0, 0, 1), kEcBadParameter);
}

TEST_F(VantorAecTest, FirstOutputAt8kIsSilence) {
  AecPtr aec(Aec_Create());
  ASSERT_EQ(Aec_Init(aec.get(), 8000, 2, 1), 0);
  // The output starts at 7 to show that silence is really written. The near end is constant, so
  // the second output equals it even if the samples belong to the earlier block.
  std::vector<float> near(80, 1234.f), out(80, 7.f);
  float* nb[1] = {near.data()};
  float* ob[1] = {out.data()};
  ASSERT_EQ(Aec_Process(aec.get(), nb, 1, ob, 80, 0, 0), 0);
  EXPECT_EQ(out, std::vector<float>(80, 0.f));
  // The second call completes a frame; without a far end it comes back unchanged.
  ASSERT_EQ(Aec_Process(aec.get(), nb, 1, ob, 80, 0, 0), 0);
  EXPECT_EQ(out, near);
}

TEST_F(VantorAecTest, HardAecPassesNearThroughAndFeedsNoFarEnd) {
  AecPtr aec(Aec_Create());
  ASSERT_EQ(Aec_Init(aec.get(), 16000, 2, 1), 0);
  ASSERT_EQ(Aec_SetHardAecUsed(aec.get(), 1), 0);
  for (int step = 0; step < 50; ++step) {
    std::vector<float> far = Noise(160, 6000.f, static_cast<unsigned>(step));
    ASSERT_EQ(Aec_BufferFarend(aec.get(), far.data(), 160), 0);
    // The hardware canceller works: what is left of the echo stays below the leak level.
    std::vector<float> near = far, out(160);
    // A residual of 5 percent, about 26 dB below the far end, stands for a working hardware
    // canceller.
    for (float& x : near) x *= 0.05f;
    float* nb[1] = {near.data()};
    float* ob[1] = {out.data()};
    ASSERT_EQ(Aec_Process(aec.get(), nb, 1, ob, 160, 0, 0), 0);
    ASSERT_EQ(out, near);
  }
  AecStatus st;
  ASSERT_EQ(Aec_GetStatus(aec.get(), &st), 0);
  // With nothing buffered for the software canceller after 50 far blocks, this count stays at
  // zero.
  EXPECT_EQ(st.sp, 0);
}

// The hardware canceller leaks: after more than 200 ms of leak the software canceller takes over.
TEST_F(VantorAecTest, HardAecLeakSwitchesToTheSoftwareCanceller) {
  AecPtr aec(Aec_Create());
  ASSERT_EQ(Aec_Init(aec.get(), 16000, 2, 1), 0);
  ASSERT_EQ(Aec_SetHardAecUsed(aec.get(), 1), 0);
  std::vector<float> far = Noise(160 * 400, 9000.f, 4);
  // The level swings between 0.2 and 1.0 about every 275 ms, which gives the far end an envelope
  // that the near end can be compared with.
  for (int i = 0; i < 160 * 400; ++i) far[static_cast<size_t>(i)] *= 0.6f + 0.4f * sinf(i / 700.f);
  int switched_at = -1;
  for (int step = 0; step < 400 && switched_at < 0; ++step) {
    const float* f = far.data() + 160 * step;
    ASSERT_EQ(Aec_BufferFarend(aec.get(), f, 160), 0);
    // The near end is the far end itself, as if the hardware removed nothing.
    std::vector<float> near(f, f + 160), out(160);
    float* nb[1] = {near.data()};
    float* ob[1] = {out.data()};
    ASSERT_EQ(Aec_Process(aec.get(), nb, 1, ob, 160, 0, 0), 0);
    // Detection does not alter the signal: even the block in which the switch is logged passes
    // through unchanged.
    ASSERT_EQ(out, near);
    if (Logged("[AEC] hard aec have echo leak ")) switched_at = step;
  }
  ASSERT_GT(switched_at, 0);
  AecStatus st;
  ASSERT_EQ(Aec_GetStatus(aec.get(), &st), 0);
  EXPECT_GT(st.leak, 200);
  EXPECT_GT(st.rate, 0.f);
  // From now on the far end reaches the canceller.
  const float* f = far.data() + 160 * (switched_at + 1);
  ASSERT_EQ(Aec_BufferFarend(aec.get(), f, 160), 0);
  ASSERT_EQ(Aec_GetStatus(aec.get(), &st), 0);
  EXPECT_GT(st.sp, 0);
}

// Delay-agnostic mode finds an unknown 200 ms echo delay by itself and the echo is removed.
TEST_F(VantorAecTest, DelayAgnosticFindsTheDelayAndCancels) {
  AecPtr aec(Aec_Create());
  ASSERT_EQ(Aec_Init(aec.get(), 16000, 2, 1), 0);
  ASSERT_EQ(Aec_SetDelayAgnostic(aec.get(), 1), 0);
  // 3200 samples at 16 kHz are the 200 ms to be found. The signal is longer by that amount and
  // reading starts at lag, so the index i - lag stays inside the vector from the first step on.
  const int steps = 1000, lag = 3200;
  std::vector<float> far = Noise(160 * steps + lag, 8000.f, 21);
  for (size_t i = 0; i < far.size(); ++i) far[i] *= 0.55f + 0.45f * sinf(static_cast<float>(i) / 640.f);
  double near_e = 0, out_e = 0;
  for (int step = 0; step < steps; ++step) {
    const float* f = far.data() + lag + 160 * step;
    ASSERT_EQ(Aec_BufferFarend(aec.get(), f, 160), 0);
    std::vector<float> near(160), out(160);
    for (int i = 0; i < 160; ++i) near[static_cast<size_t>(i)] = 0.5f * f[i - lag];
    float* nb[1] = {near.data()};
    float* ob[1] = {out.data()};
    ASSERT_EQ(Aec_Process(aec.get(), nb, 1, ob, 160, 0, 0), 0);
    // Energy is summed over the last 3 s alone, which leaves the search and the filter 7 s to
    // settle.
    if (step >= steps - 300) {
      for (int i = 0; i < 160; ++i) {
        near_e += near[static_cast<size_t>(i)] * near[static_cast<size_t>(i)];
        out_e += out[static_cast<size_t>(i)] * out[static_cast<size_t>(i)];
      }
    }
  }
  AecStatus st;
  ASSERT_EQ(Aec_GetStatus(aec.get(), &st), 0);
  EXPECT_NEAR(st.del, 200, 12);
  // 20 dB means that less than a hundredth of the echo energy remains; the added 1 avoids a
  // division by zero when the output is silent.
  EXPECT_GT(10 * log10(near_e / (out_e + 1)), 20.0);
}

// Files of an instance created after another was destroyed get new names.
TEST_F(VantorAecTest, DumpFilesAreNeverReused) {
  base_test::TempDir dir;
  ApmDump_SetDirectory(dir.path().c_str());
  std::vector<std::string> numbers;
  for (int i = 0; i < 2; ++i) {
    AecPtr aec(Aec_Create());
    ASSERT_EQ(Aec_Init(aec.get(), 16000, 2, 1), 0);
    // Emptied after Init, so the file number picked up below comes from this instance's dump
    // message.
    LogCapture::Lines().clear();
    ASSERT_EQ(Aec_EnableAudioDump(aec.get(), 1), 0);
    EXPECT_TRUE(Logged("[AEC] Aec_EnableAudioDump 1.\n"));
    std::vector<float> far = Noise(160, 6000.f, 5), out(160);
    ASSERT_EQ(Aec_BufferFarend(aec.get(), far.data(), 160), 0);
    float* nb[1] = {far.data()};
    float* ob[1] = {out.data()};
    ASSERT_EQ(Aec_Process(aec.get(), nb, 1, ob, 160, 0, 0), 0);
    for (const std::string& line : LogCapture::Lines()) {
      const size_t at = line.find("dump files are created, outer, ");
      // The searched text is 31 characters long; the number runs from there to the next comma. The
      // instance is destroyed at the end of the loop body, before the next one asks for a number.
      if (at != std::string::npos) numbers.push_back(line.substr(at + 31, line.find(',', at + 31) - at - 31));
    }
  }
  ApmDump_SetDirectory(nullptr);
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_NE(numbers[0], numbers[1]);
  for (const std::string& n : numbers) {
    struct stat st;
    ASSERT_EQ(stat(dir.File("far_outer_" + n + ".pcm").c_str(), &st), 0);
    // One block of 160 samples at two bytes each.
    EXPECT_EQ(st.st_size, 320);
    ASSERT_EQ(stat(dir.File("aec_info_" + n + ".log").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);  // markers 1 and 2
  }
}

}  // namespace
