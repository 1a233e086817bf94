#include <math.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio_processing/common/filter_sections.h"
#include "audio_processing/common/level_meter.h"
#include "audio_processing/common/signal_util.h"
#include "audio_processing/common/sparse_fir_filter.h"
#include "audio_processing/common/two_band_filter.h"
#include "base/rtc/rtc_util.h"
#include "tests/fixtures/audio_processing/apm_test_util.h"

namespace {

std::vector<int16_t> Noise(size_t n, int amplitude, uint32_t seed, int dc = 0) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = static_cast<int16_t>(std::max(-32768, std::min(32767, dist(gen) + dc)));
  return v;
}

std::vector<int16_t> Sine(size_t n, double freq, double rate, double amplitude) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(lrint(amplitude * sin(2 * M_PI * freq * i / rate)));
  return v;
}

// The DC remover keeps its mean across blocks; both forms, one and two channels, over noise with
// an offset, and the ramp of the first block of a constant.
TEST(DcRemoverTest, MatchesReferenceBlockByBlock) {
  struct Case {
    int channels;
    int block;
  } cases[] = {{1, 160}, {1, 80}, {2, 320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    std::vector<int16_t> in = Noise(c.block * 30, 20000, 7, 3000);
    in[5] = 32767;  // near the top, so saturation shows
    std::vector<int16_t> want;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("dc16", in, std::to_string(c.block) + " " + std::to_string(c.channels), &want, &why))
        << why;
    DcRemover dc;
    DcRemover_Setup(&dc, c.channels, 16000);
    DcRemover_Reset(&dc);
    std::vector<int16_t> got(in.size());
    for (size_t s = 0; s < in.size(); s += c.block) DcRemover_Process(&dc, in.data() + s, c.block, got.data() + s);
    EXPECT_EQ(got, want);

    std::vector<float> fin(in.begin(), in.end());
    std::vector<float> fwant;
    ASSERT_TRUE(apm_test::RunRef("dcfloat", fin, std::to_string(c.block) + " " + std::to_string(c.channels), &fwant,
                                 &why))
        << why;
    DcRemover_Reset(&dc);
    std::vector<float> fgot(fin.size());
    for (size_t s = 0; s < fin.size(); s += c.block) DcRemover_ProcessFloat(&dc, fin.data() + s, c.block, fgot.data() + s);
    ASSERT_EQ(fgot.size(), fwant.size());
    for (size_t i = 0; i < fgot.size(); ++i) ASSERT_FLOAT_EQ(fgot[i], fwant[i]) << i;
  }
}

TEST(DcRemoverTest, ConstantRampsFromOldToNewMeanAndThreeChannelsWriteNothing) {
  DcRemover dc;
  DcRemover_Setup(&dc, 1, 16000);
  DcRemover_Reset(&dc);
  std::vector<float> in(160, 1000.0f), out(160);
  DcRemover_ProcessFloat(&dc, in.data(), 160, out.data());
  EXPECT_FLOAT_EQ(out.front(), 1000.0f);
  EXPECT_FLOAT_EQ(out.back(), 900.0f);
  for (int i = 0; i < 200; ++i) DcRemover_ProcessFloat(&dc, in.data(), 160, out.data());
  EXPECT_LT(fabsf(out.back()), 1.0f);

  std::vector<int16_t> s(160, 1000), so(160, 0);
  DcRemover_Reset(&dc);
  DcRemover_Process(&dc, s.data(), 160, so.data());
  EXPECT_EQ(so.front(), 1000);
  EXPECT_EQ(so.back(), 900);

  DcRemover three;
  DcRemover_Setup(&three, 3, 16000);
  DcRemover_Reset(&three);
  std::vector<int16_t> untouched(160, 7);
  DcRemover_Process(&three, s.data(), 160, untouched.data());
  EXPECT_EQ(untouched, std::vector<int16_t>(160, 7));
}

TEST(TwoBandFilterTest, SplitAndMergeMatchReference) {
  // A low tone, a high tone, noise and full-scale square blocks that drive the bands to saturation.
  std::vector<int16_t> in = Sine(320 * 4, 1000, 32000, 12000);
  std::vector<int16_t> hi = Sine(320 * 4, 12000, 32000, 12000);
  in.insert(in.end(), hi.begin(), hi.end());
  std::vector<int16_t> noise = Noise(320 * 4, 30000, 3);
  in.insert(in.end(), noise.begin(), noise.end());
  for (int i = 0; i < 320 * 4; ++i) in.push_back((i / 2) % 2 ? 32767 : -32768);
  std::vector<int16_t> want;
  std::string why;
  ASSERT_TRUE(apm_test::RunRef("twoband", in, "160", &want, &why)) << why;
  ASSERT_EQ(want.size(), in.size() * 2);

  TwoBandState a1{}, a2{}, s1{}, s2{};
  std::vector<int16_t> low, high, merged;
  for (size_t s = 0; s < in.size(); s += 320) {
    int16_t l[160], h[160], m[320];
    TwoBand_Analysis(in.data() + s, 160, l, h, &a1, &a2);
    TwoBand_Synthesis(l, h, 160, m, &s1, &s2);
    low.insert(low.end(), l, l + 160);
    high.insert(high.end(), h, h + 160);
    merged.insert(merged.end(), m, m + 320);
  }
  size_t half = in.size() / 2;
  EXPECT_EQ(low, std::vector<int16_t>(want.begin(), want.begin() + half));
  EXPECT_EQ(high, std::vector<int16_t>(want.begin() + half, want.begin() + 2 * half));
  EXPECT_EQ(merged, std::vector<int16_t>(want.begin() + 2 * half, want.end()));

  // The 1 kHz tone lives in the low band, the 12 kHz tone in the high band.
  auto rms = [](const std::vector<int16_t>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
    return sqrt(e / double(to - from));
  };
  EXPECT_GT(rms(low, 160, 640), 100 * rms(high, 160, 640));
  EXPECT_GT(rms(high, 800, 1280), 100 * rms(low, 800, 1280));
  // The square wave saturates rather than wraps.
  bool saturated = false;
  for (size_t i = 1920; i < 2560; ++i) saturated |= low[i] == 32767 || low[i] == -32768 || high[i] == 32767 || high[i] == -32768;
  EXPECT_TRUE(saturated);
}

TEST(TwoBandFilterTest, ZeroInputGivesZeroBands) {
  TwoBandState a1{}, a2{};
  int16_t in[320] = {}, l[160], h[160];
  TwoBand_Analysis(in, 160, l, h, &a1, &a2);
  for (int i = 0; i < 160; ++i) ASSERT_TRUE(l[i] == 0 && h[i] == 0);
}

TEST(FilterSectionsTest, Ar2AndArma4MatchReference) {
  const int16_t a[2] = {-18249, -12532};
  const int16_t c[7] = {-2000, 3000, 9000, -4000, 1200, -800, 16384};
  std::vector<int16_t> in = Noise(2000, 32767, 11);
  for (int i = 0; i < 200; ++i) in.push_back(i % 2 ? 32767 : -32768);

  std::vector<int32_t> want_ar2;
  std::string why;
  ASSERT_TRUE(apm_test::RunRef("ar2", in, "-18249 -12532", &want_ar2, &why)) << why;
  Ar2State ar2{};
  std::vector<int32_t> got_ar2(in.size());
  for (size_t s = 0; s < in.size(); s += 100) Ar2_Step(&ar2, got_ar2.data() + s, in.data() + s, a, 100);
  EXPECT_EQ(got_ar2, want_ar2);

  std::vector<int16_t> want_arma;
  ASSERT_TRUE(apm_test::RunRef("arma4", in, "-2000 3000 9000 -4000 1200 -800 16384", &want_arma, &why)) << why;
  Arma4State arma{};
  std::vector<int16_t> got_arma(in.size());
  for (size_t s = 0; s < in.size(); s += 100) Arma4_Step(&arma, got_arma.data() + s, in.data() + s, c, 100);
  EXPECT_EQ(got_arma, want_arma);
}

TEST(FilterSectionsTest, Arma4SaturatesInsteadOfWrapping) {
  // C2 = 1/4 makes the first state an integrator, so a constant input grows past full scale.
  const int16_t c[7] = {0, 0, 16384, 0, 0, 0, 32767};
  for (int16_t x : {30000, -30000}) {
    Arma4State arma{};
    int16_t in[6] = {x, x, x, x, x, x}, out[6];
    Arma4_Step(&arma, out, in, c, 6);
    EXPECT_EQ(out[5], x > 0 ? 32767 : -32768);
    EXPECT_LT(abs(out[0]), abs(out[1]));
  }
}

TEST(SparseFirTest, MatchesReferenceAcrossBlocksAndBothFormsAgree) {
  struct Case {
    std::vector<float> coeffs;
    size_t sparsity, offset, block;
  } cases[] = {
      {{1.0f}, 1, 0, 64},
      {{0.25f, -0.5f, 0.125f, 0.75f}, 3, 2, 160},
      {{0.3f, 0.1f, -0.2f}, 4, 1, 5},  // blocks shorter than the state
  };
  std::vector<int16_t> noise = Noise(960, 20000, 5);
  std::vector<float> in(noise.begin(), noise.end());
  for (const Case& c : cases) {
    std::string args = std::to_string(c.sparsity) + " " + std::to_string(c.offset) + " " + std::to_string(c.block);
    for (float v : c.coeffs) {
      char buf[64];
      snprintf(buf, sizeof(buf), " %.9g", v);
      args += buf;
    }
    std::vector<float> want;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("sparsefir", in, args, &want, &why)) << why;
    using Fn = void (*)(SparseFirFilter*, const float*, size_t, float*);
    for (Fn fn : {&SparseFir_FilterPlain, &SparseFir_FilterVector, &SparseFir_Filter}) {
      SparseFirFilter* f = SparseFir_Create(c.coeffs.data(), c.coeffs.size(), c.sparsity, c.offset);
      ASSERT_NE(f, nullptr);
      std::vector<float> got(in.size());
      for (size_t s = 0; s < in.size(); s += c.block) {
        size_t len = std::min(c.block, in.size() - s);
        fn(f, in.data() + s, len, got.data() + s);
      }
      SparseFir_Destroy(f);
      EXPECT_EQ(got, want) << args;
    }
  }
}

// The echo canceller's far-end buffer is the ring buffer of the stream-log helpers: its edges as
// the canceller relies on them.
TEST(RingBufferTest, EdgesTheCancellerReliesOn) {
  RingBuffer* ring = RingBufferCreate(4, sizeof(int16_t));
  ASSERT_NE(ring, nullptr);
  int16_t src[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(RingBufferWrite(ring, src, 6), 4u);
  EXPECT_EQ(RingBufferMoveReadPtr(ring, -10), 0);  // full: nothing to step back into
  int16_t dest[4] = {};
  void* ptr = nullptr;
  EXPECT_EQ(RingBufferRead(ring, &ptr, dest, 2), 2u);
  EXPECT_NE(ptr, static_cast<void*>(dest));
  int16_t more[2] = {7, 8};
  EXPECT_EQ(RingBufferWrite(ring, more, 2), 2u);
  EXPECT_EQ(RingBufferRead(ring, &ptr, dest, 4), 4u);  // wraps: both parts copied
  EXPECT_EQ(ptr, static_cast<void*>(dest));
  EXPECT_EQ(std::vector<int16_t>(dest, dest + 4), (std::vector<int16_t>{3, 4, 7, 8}));
  RingBufferFree(ring);
}

// A random sequence of writes, reads and moves against a plain model of the same rules.
TEST(RingBufferTest, RandomOperationsAgreeWithModel) {
  const size_t size = 7;
  RingBuffer* ring = RingBufferCreate(size, sizeof(int32_t));
  std::vector<int32_t> model_data(size, 0);
  long read = 0, held = 0;
  std::mt19937 gen(9);
  int32_t next = 1;
  for (int step = 0; step < 2000; ++step) {
    int op = gen() % 3;
    long count = static_cast<long>(gen() % 10);
    if (op == 0) {
      std::vector<int32_t> src(count);
      for (auto& v : src) v = next++;
      long n = std::min<long>(count, static_cast<long>(size) - held);
      for (long i = 0; i < n; ++i) model_data[(read + held + i) % size] = src[i];
      held += n;
      ASSERT_EQ(RingBufferWrite(ring, src.data(), count), static_cast<size_t>(n));
    } else if (op == 1) {
      long n = std::min(count, held);
      std::vector<int32_t> dest(10, 0);
      void* ptr = nullptr;
      ASSERT_EQ(RingBufferRead(ring, (gen() % 2) ? &ptr : nullptr, dest.data(), count), static_cast<size_t>(n));
      const int32_t* got = ptr ? static_cast<const int32_t*>(ptr) : dest.data();
      for (long i = 0; i < n; ++i) ASSERT_EQ(got[i], model_data[(read + i) % size]) << step;
      read = (read + n) % size;
      held -= n;
    } else {
      long m = count - 5;
      long clamped = std::max(-(static_cast<long>(size) - held), std::min(m, held));
      ASSERT_EQ(RingBufferMoveReadPtr(ring, static_cast<int>(m)), clamped);
      read = ((read + clamped) % static_cast<long>(size) + size) % size;
      held -= clamped;
    }
    ASSERT_EQ(RingBufferAvailableRead(ring), static_cast<size_t>(held));
  }
  RingBufferFree(ring);
}

TEST(PeakMeterTest, LevelsMatchReferenceInBothModes) {
  std::vector<int16_t> in = Sine(4800, 440, 48000, 20000);
  std::vector<int16_t> tail(4800, 0);
  in.insert(in.end(), tail.begin(), tail.end());
  in[100] = -32768;
  for (int mode : {1, 2}) {
    std::vector<float> want;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("meter", in, "48000 300 " + std::to_string(mode), &want, &why)) << why;
    PeakLevelMeter meter{};
    meter.mode = mode;
    meter.sample_rate = 48000;
    meter.release_time_ms = 300.0f;
    PeakMeter_Setup(&meter);
    PeakMeter_Reset(&meter);
    std::vector<float> got(in.size() / mode);
    for (size_t s = 0; s < in.size(); s += 480) PeakMeter_Process(&meter, in.data() + s, 480, got.data() + s / mode);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-3) << mode << " " << i;
  }
}

TEST(PeakMeterTest, FullScaleReadsZeroThenFalls80DbIn300Ms) {
  PeakLevelMeter meter{};
  meter.mode = 1;
  meter.sample_rate = 16000;
  meter.release_time_ms = 300.0f;
  PeakMeter_Setup(&meter);
  PeakMeter_Reset(&meter);
  int16_t s = -32768;
  float level;
  PeakMeter_Process(&meter, &s, 1, &level);
  EXPECT_FLOAT_EQ(level, 0.0f);
  std::vector<int16_t> silence(4800, 0);  // 300 ms
  std::vector<float> levels(4800);
  PeakMeter_Process(&meter, silence.data(), 4800, levels.data());
  EXPECT_NEAR(levels.back(), -80.0f, 0.05f);
  EXPECT_NEAR(PeakMeter_ProcessAverage(&meter, silence.data(), 160), -80.0f - 80.0f * 80.5f / 4800.0f, 0.05f);
}

// Decisions over bursts in quiet noise, a silence and a loud tone, for both presets.
TEST(ActivityDetectorTest, DecisionsMatchReference) {
  std::vector<int16_t> in;
  for (int burst = 0; burst < 12; ++burst) {
    std::vector<int16_t> quiet = Noise(16000 * 3 / 10, 60, 100 + burst);
    in.insert(in.end(), quiet.begin(), quiet.end());
    std::vector<int16_t> loud = Sine(16000 / 5, 300 + 40 * burst, 16000, 800 + 1500 * (burst % 5));
    in.insert(in.end(), loud.begin(), loud.end());
  }
  std::vector<int16_t> silence(16000 * 3 / 2, 0);
  in.insert(in.end(), silence.begin(), silence.end());
  std::vector<int16_t> tone = Sine(16000, 1000, 16000, 12000);
  in.insert(in.end(), tone.begin(), tone.end());

  for (float bound : {-56.0f, -36.0f}) {
    std::vector<int16_t> want;
    std::string why;
    ASSERT_TRUE(apm_test::RunRef("activity", in, "16000 160 " + std::to_string(bound), &want, &why)) << why;
    ActivityDetector vad{};
    vad.mode = 1;
    vad.sample_rate = 16000;
    if (bound < -40) Activity_PresetMinus56(&vad); else Activity_PresetMinus36(&vad);
    Activity_Reset(&vad);
    std::vector<int16_t> got;
    for (size_t s = 0; s + 160 <= in.size(); s += 160) got.push_back(static_cast<int16_t>(Activity_Decide(&vad, in.data() + s, 160)));
    EXPECT_EQ(got, want) << bound;
    // A block whose mean level is -22 dB or louder is always active.
    EXPECT_EQ(got.back(), 1);
    EXPECT_EQ(vad.inactive_ms, 0);
  }
}

TEST(SignalUtilTest, FloatConversionSaturatesAndTruncates) {
  const float in[] = {32767.9f, 40000.0f, -32768.0f, -32768.5f, -1e9f, 1.9f, -1.9f, 0.0f, NAN};
  const int16_t want[] = {32767, 32767, -32768, -32768, -32768, 1, -1, 0, 0};
  int16_t out[9];
  FloatToS16Block(in, 9, out);
  EXPECT_EQ(std::vector<int16_t>(out, out + 9), std::vector<int16_t>(want, want + 9));
  int64_t a = ApmNowMicros(), b = ApmNowMicros();
  EXPECT_LE(a, b);
}

}  // namespace
