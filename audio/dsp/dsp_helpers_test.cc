/*
 * Tests the sample queues, signal generator, channel layouts, biquad design, real FFT and audio
 * dump. Results are compared with values worked out by hand or with the output of
 * audio_test::RunRef, whose status is checked before the comparison. Several tests fill the
 * structs' fields directly, so they depend on the field names and on the order of reset, fields
 * and setup. The dump test changes process-wide settings and puts them back at its end.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <memory>
#include <sstream>
#include <vector>

#include "audio/dsp/audio_dump.h"
#include "audio/dsp/biquad.h"
#include "audio/dsp/channel_layout.h"
#include "audio/dsp/real_fft.h"
#include "audio/dsp/sample_fifo.h"
#include "audio/dsp/signal_gen.h"
#include "tests/fixtures/audio/audio_test_util.h"

namespace {

// Consecutive values make a lost, repeated or shifted sample show up in the comparison.
std::vector<int16_t> Ramp(int from, int n) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + i);
  return v;
}

TEST(SampleFifoTest, ShortReadsPadWithZerosAndCountThem) {
  auto fifo = std::make_unique<SampleFifo>();
  fifo->count = 0;
  auto four = Ramp(1, 4);
  SampleFifo_Write(fifo.get(), four.data(), 4);
  std::vector<int16_t> out(10, -1);
  // The result is the shortfall: 10 wanted, 4 held, 6 padded. out starts at -1, so the zeros must
  // come from the read.
  EXPECT_EQ(SampleFifo_Read(fifo.get(), out.data(), 10), 6);
  EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fifo->count, 0);

  // The rest moves to the front; an exact read of too many changes nothing.
  auto many = Ramp(100, 7);
  SampleFifo_Write(fifo.get(), many.data(), 7);
  // Nothing is short this time: 100 to 102 leave and 103 moves to slot 0.
  EXPECT_EQ(SampleFifo_Read(fifo.get(), out.data(), 3), 0);
  EXPECT_EQ(fifo->samples[0], 103);
  EXPECT_EQ(SampleFifo_ReadExact(fifo.get(), out.data(), 5), 0);
  EXPECT_EQ(fifo->count, 4);
  EXPECT_EQ(SampleFifo_ReadExact(fifo.get(), out.data(), 4), 1);
  EXPECT_EQ(out[3], 106);
  EXPECT_EQ(fifo->count, 0);

  // Full at 52810: the excess is dropped.
  std::vector<int16_t> big(kSampleFifoSlots + 10, 7);
  SampleFifo_Write(fifo.get(), big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(fifo->count, kSampleFifoSlots);
  // Clear zeroes the samples but leaves count alone, so the fifo still counts as full. Emptying it
  // takes setting count to 0, as at the start of this test.
  SampleFifo_Clear(fifo.get());
  EXPECT_EQ(fifo->samples[100], 0);
  EXPECT_EQ(fifo->count, kSampleFifoSlots);
}

TEST(SampleFifoTest, RingHoldsOneLessThanItsSlotsAndWraps) {
  auto ring = std::make_unique<SampleRing>();
  ring->read = ring->write = 0;
  std::vector<int16_t> big(kSampleFifoSlots, 0);
  // The cast wraps above 32767, so the expected values below go through the same cast.
  for (int i = 0; i < kSampleFifoSlots; ++i) big[i] = static_cast<int16_t>(i);
  // Equal positions stand for empty, so a full ring has to keep one slot unused.
  SampleRing_Write(ring.get(), big.data(), kSampleFifoSlots - 1);
  EXPECT_EQ(SampleRing_Held(ring.get()), kSampleFifoSlots - 1);
  int16_t extra = 5;
  SampleRing_Write(ring.get(), &extra, 1);  // refused
  EXPECT_EQ(SampleRing_Held(ring.get()), kSampleFifoSlots - 1);

  // Drain most of it, then write across the end and read back in order.
  std::vector<int16_t> out(kSampleFifoSlots);
  // Leaves 10 of the held samples, the last being kSampleFifoSlots - 2. The 100 written next bring
  // the total to 110 and run past the end of the storage.
  EXPECT_EQ(SampleRing_ReadExact(ring.get(), out.data(), kSampleFifoSlots - 11), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[kSampleFifoSlots - 12], static_cast<int16_t>(kSampleFifoSlots - 12));
  auto tail = Ramp(-500, 100);
  SampleRing_Write(ring.get(), tail.data(), 100);
  EXPECT_LT(ring->write, ring->read);  // wrapped
  EXPECT_EQ(SampleRing_Held(ring.get()), 110);
  EXPECT_EQ(SampleRing_ReadExact(ring.get(), out.data(), 111), 0);
  // One more than is held: this read, like ReadExact above, reports 0 and leaves all 110 in the
  // ring.
  EXPECT_EQ(SampleRing_ReadOrSilence(ring.get(), out.data(), 111), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(SampleRing_Held(ring.get()), 110);
  // Unlike the two reads above, this one takes what there is: 10 old samples, 100 new ones and 5
  // zeros, and returns the 5 that were short.
  EXPECT_EQ(SampleRing_Read(ring.get(), out.data(), 115), 5);
  EXPECT_EQ(out[9], static_cast<int16_t>(kSampleFifoSlots - 2));
  EXPECT_EQ(out[10], -500);
  EXPECT_EQ(out[109], -401);
  EXPECT_EQ(out[110], 0);
  // An exact read of nothing succeeds even on an empty ring.
  EXPECT_EQ(SampleRing_ReadExact(ring.get(), out.data(), 0), 1);
}

TEST(SampleFifoTest, IntFifoTakesWhatFits) {
  IntFifo fifo{};
  std::vector<int32_t> values(495, 3);
  IntFifo_Write(&fifo, values.data(), 495);
  std::vector<int32_t> ten = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // 495 + 10 would be 505 in a fifo of 500, so only 10 to 14 fit.
  IntFifo_Write(&fifo, ten.data(), 10);
  EXPECT_EQ(fifo.count, 500);
  EXPECT_EQ(fifo.values[499], 14);
  // Drops the 495 threes and then 10 and 11, which brings 12 to the front.
  IntFifo_Consume(&fifo, 497);
  EXPECT_EQ(fifo.count, 3);
  EXPECT_EQ(fifo.values[0], 12);
  // Consuming more than is held stops at 0 instead of making count negative.
  IntFifo_Consume(&fifo, 10);
  EXPECT_EQ(fifo.count, 0);
  IntFifo_Clear(&fifo);
  EXPECT_EQ(fifo.values[0], 0);
}

// Reads whitespace-separated integers and stops at the first token that is not one, so an error
// text gives a short vector that fails the comparison.
std::vector<int16_t> ParseInts(const std::string& text) {
  std::vector<int16_t> v;
  std::istringstream in(text);
  int x;
  while (in >> x) v.push_back(static_cast<int16_t>(x));
  return v;
}

TEST(SignalGenTest, NoiseIsReproducibleFromTheSeedAndMatchesTheReference) {
  for (int type : {kSignalGaussianNoise, kSignalUniformNoise}) {
    SCOPED_TRACE(type);
    SignalGen a, b;
    for (SignalGen* g : {&a, &b}) {
      // The fields are set between Reset and Setup, because Setup derives working values from
      // them, such as the step checked in the sine test.
      DspBlock_Reset(g);
      g->type = type;
      g->level_db = -6.0f;
      g->sample_rate = 16000;
      g->channels = 1;
      SignalGen_Setup(g);
    }
    // The reference run below is given the same seed as a literal, so the two numbers must change
    // together.
    EXPECT_EQ(a.noise_state, 13579);
    std::vector<int16_t> out_a(1000), out_b(1000);
    // One call against two half calls: the state carries over.
    SignalGen_Process(&a, nullptr, 1000, out_a.data());
    SignalGen_Process(&b, nullptr, 500, out_b.data());
    SignalGen_Process(&b, nullptr, 500, out_b.data() + 500);
    EXPECT_EQ(out_a, out_b);
    int status = -1;
    // Type, level and sample count must also match the settings above, since the comparison is
    // exact for every sample.
    auto expected = ParseInts(audio_test::RunRef("noise 13579 " + std::to_string(type) + " -6 1000", &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out_a, expected);
  }
}

TEST(SignalGenTest, StereoSineAddsToInputWithSaturation) {
  SignalGen g;
  DspBlock_Reset(&g);
  g.type = kSignalSine;
  g.level_db = 0;  // amplitude 32768
  g.frequency = 1000;
  g.param = 0.5f;  // start phase
  g.sample_rate = 48000;
  g.channels = 2;
  SignalGen_Setup(&g);
  EXPECT_NEAR(g.step, 2 * M_PI * 1000 / 48000, 1e-12);
  // 96 samples are 48 stereo frames, one full period of 1000 Hz at 48000, so the loop covers both
  // the crest and the trough.
  std::vector<int16_t> in(96, 10000), out(96);
  SignalGen_Process(&g, in.data(), 96, out.data());
  for (int f = 0; f < 48; ++f) {
    ASSERT_EQ(out[2 * f], out[2 * f + 1]);
    // f + 1 because the phase advances before a sample is made: the first frame is already one
    // step past the start phase.
    double v = 10000 + 32768 * sin(0.5 + g.step * (f + 1));
    // The crest, 10000 + 32768, must stop at 32767. The trough is only 10000 - 32768 = -22768, so
    // the lower limit needs no case here.
    int16_t expected = v >= 32767 ? 32767 : static_cast<int16_t>(v);
    ASSERT_NEAR(out[2 * f], expected, 1) << f;
  }
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767);
  // Other types do nothing.
  SignalGen other;
  DspBlock_Reset(&other);
  other.type = 5;
  std::vector<int16_t> untouched(4, 9);
  SignalGen_Process(&other, nullptr, 4, untouched.data());
  EXPECT_EQ(untouched, std::vector<int16_t>(4, 9));
}

TEST(ChannelLayoutTest, InterleaveAndDeinterleave) {
  std::vector<int16_t> stereo = {1, -1, 2, -2, 3, -3};
  std::vector<int16_t> l(3), r(3), back(6);
  // Splitting never reads b and interleaving never writes out2, so the unused pointer can be null
  // in each direction.
  ConvertInterleave(0, 1, 6, stereo.data(), nullptr, l.data(), r.data());
  EXPECT_EQ(l, (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(r, (std::vector<int16_t>{-1, -2, -3}));
  ConvertInterleave(1, 0, 6, l.data(), r.data(), back.data(), nullptr);
  EXPECT_EQ(back, stereo);

  std::vector<int16_t> three = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 3 frames + 1 left over
  std::vector<int16_t> p0(3), p1(3), p2(3);
  int16_t* planes[3] = {p0.data(), p1.data(), p2.data()};
  const int16_t* end = DeinterleaveChannels(three.data(), 10, planes, 3);
  EXPECT_EQ(end, three.data() + 9);
  EXPECT_EQ(p0, (std::vector<int16_t>{1, 4, 7}));
  EXPECT_EQ(p2, (std::vector<int16_t>{3, 6, 9}));
}

// Runs the reference design and returns the numbers it prints. The stream writes doubles with six
// significant digits, so a case needing more would have the reference design a slightly different
// filter and miss the tight tolerance.
std::vector<double> RefBiquad(int rate, int type, int kind, double freq, double param, double gain, int* status) {
  std::ostringstream args;
  args << "biquad " << rate << " " << type << " " << kind << " " << freq << " " << param << " " << gain;
  std::istringstream out(audio_test::RunRef(args.str(), status));
  std::vector<double> v;
  double x;
  while (out >> x) v.push_back(x);
  return v;
}

TEST(BiquadTest, CoefficientsMatchTheCookbookFormulas) {
  // The Hz, tangent and octave kinds can be tested only by filling the struct directly, since
  // Biquad_Create picks just Q or slope.
  struct Case {
    int rate, type, kind;
    double freq, param, gain;
  } cases[] = {
      {44100, kBiquadLowPass, kBiquadWidthQ, 1000, 0.707, 0},
      {48000, kBiquadHighPass, kBiquadWidthQ, 120, 0.5, 0},
      {44100, kBiquadPeaking, kBiquadWidthQ, 1000, 2, 0.01},  // the equaliser's bands
      {8000, kBiquadPeaking, kBiquadWidthQ, 3999, 2, -6},
      {44100, kBiquadLowShelf, kBiquadWidthSlope, 200, 1, 6},
      {32000, kBiquadHighShelf, kBiquadWidthSlope, 8000, 0.5, -9},
      {44100, kBiquadPeaking, kBiquadWidthHz, 2000, 300, 3},
      {44100, kBiquadPeaking, kBiquadWidthOctaves, 2000, 1, 3},
      {44100, kBiquadLowPass, kBiquadWidthTangent, 5000, 800, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.kind) + " " + std::to_string(c.freq));
    BiquadFilter f{};
    f.sample_rate = c.rate;
    f.type = c.type;
    f.width_kind = c.kind;
    f.frequency = c.freq;
    f.width = c.param;
    f.gain_db = c.gain;
    // A leftover value, to show that a successful design wipes the state.
    f.state[2] = 9;
    ASSERT_EQ(biquad_getopts(&f), 0);
    int status = -1;
    auto ref = RefBiquad(c.rate, c.type, c.kind, c.freq, c.param, c.gain, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ref.size(), 6u);
    // The reference prints its values in this order, with a0 as computed and the other five
    // already divided by it. The tolerance grows with the size of the value.
    const double got[6] = {f.b0, f.b1, f.b2, f.a0, f.a1, f.a2};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], ref[i], 1e-12 * (1 + fabs(ref[i]))) << "coefficient " << i;
    EXPECT_EQ(f.state[2], 0);
  }
  // Biquad_Create picks Q for peaking and slope for the shelves.
  BiquadFilter* peak = Biquad_Create(16000, 1, kBiquadPeaking, 7999, 2, 0.01);
  // 7999 Hz is just below half of 16000, and the gain is 0.01 because a peaking filter refuses 0
  // dB.
  ASSERT_NE(peak, nullptr);
  EXPECT_EQ(peak->width_kind, kBiquadWidthQ);
  EXPECT_EQ(peak->extra, 1);
  Biquad_Free(peak);
  BiquadFilter* shelf = Biquad_Create(44100, 0, kBiquadHighShelf, 5000, 1, 4);
  ASSERT_NE(shelf, nullptr);
  EXPECT_EQ(shelf->width_kind, kBiquadWidthSlope);
  Biquad_Free(shelf);
}

TEST(BiquadTest, DesignErrorsArePrintedAndGiveNoFilter) {
  BiquadFilter f{};
  f.sample_rate = 44100;
  // Above half of 44100: w0 is about 4.27, past pi.
  f.frequency = 30000;
  f.width = 2;
  f.width_kind = kBiquadWidthQ;
  testing::internal::CaptureStdout();
  EXPECT_EQ(biquad_getopts(&f), 5);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("biquad_getopts: w0 > M_PI:"), std::string::npos);

  testing::internal::CaptureStdout();
  // Frequency and width are valid here, so the 0 dB gain alone causes the failure. Two messages
  // are expected, one from biquad_getopts and one from Biquad_Create.
  EXPECT_EQ(Biquad_Create(44100, 1, kBiquadPeaking, 1000, 2, 0), nullptr);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("error:A==1"), std::string::npos);
  EXPECT_NE(printed.find("Biquad_Create: init fail:1\n"), std::string::npos);

  // The frequency has to be valid again first, since it is checked before the width kind and would
  // give 5 instead of 1.
  f.frequency = 1000;
  f.width_kind = kBiquadWidthUnsupported;
  EXPECT_EQ(biquad_getopts(&f), 1);
}

TEST(RealFftTest, ForwardMatchesNumpyAndInverseRoundTrips) {
  base_test::TempDir dir;
  // 2 is the smallest length accepted: it has only the two purely real bins, so the loops over the
  // bins in between do not run.
  for (int n : {2, 8, 64, 512, 2048}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    uint32_t s = 12345u + n;
    for (int i = 0; i < n; ++i) {
      // Unsigned overflow wraps by definition, so each length gets the same input on every run.
      s = s * 1664525u + 1013904223u;
      // After the shift the value fits in 24 bits and stays positive in the cast, so the noise
      // part lies from 0 to just below 1.
      x[i] = static_cast<float>(static_cast<int32_t>(s >> 8) % 20000) / 20000.0f + 0.3f * sinf(0.1f * i);
    }
    ASSERT_TRUE(audio_test::WriteRaw(dir.File("x"), x));
    int status = -1;
    std::string why = audio_test::RunRef("rfft " + dir.File("x") + " " + dir.File("X"), &status);
    ASSERT_EQ(status, 0) << why;
    // The file holds all real parts, then all imaginary parts, as doubles; bin k's imaginary part
    // is therefore at half + k.
    auto ref = audio_test::ReadRaw<double>(dir.File("X"));
    const int half = n / 2 + 1;
    ASSERT_EQ(ref.size(), 2u * half);
    RealFft* fft = RealFft_Create(n);
    ASSERT_NE(fft, nullptr);
    EXPECT_EQ(fft->half, half);
    std::vector<float> re(half), im(half), back(n);
    RealFft_Forward(fft, x.data(), re.data(), im.data());
    // The forward transform is an unscaled sum of n terms, so the allowed error grows with n:
    // about 0.04 at 2048. The inverse divides by n and can use a fixed limit.
    const double tolerance = 2e-5 * n;
    for (int k = 0; k < half; ++k) {
      ASSERT_NEAR(re[k], ref[k], tolerance) << "re " << k;
      ASSERT_NEAR(im[k], ref[half + k], tolerance) << "im " << k;
    }
    RealFft_Inverse(fft, re.data(), im.data(), back.data());
    for (int i = 0; i < n; ++i) ASSERT_NEAR(back[i], x[i], 1e-4) << i;
    RealFft_Free(fft);
  }
  // 1000 is not a power of two, and 1 is below the smallest length.
  EXPECT_EQ(RealFft_Create(1000), nullptr);
  EXPECT_EQ(RealFft_Create(1), nullptr);
}

// mktime takes the fields as local time, and -1 lets it work out daylight saving itself. Formatted
// as local time, the result gives the 14-05-09 that the dump test expects in its file names.
time_t FixedClock() {
  struct tm t = {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 22;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  return mktime(&t);
}

// The registry is process-wide: one test walks it.
TEST(AudioDumpTest, WritesOnlyBelowADumpDirectory) {
  base_test::TempDir dir;
  std::vector<int16_t> pcm = {1, 2, 3};
  // No dump directory (the default): nothing is written, not even relative to the working
  // directory, whatever switch files exist there.
  AudioDump_SetDirectory(nullptr);
  EXPECT_EQ(AudioDump_Save(pcm.data(), 2, 3, "pxne_dump_never.pcm", 0, 1), 0);
  EXPECT_FALSE(FileUtil::Exists("pxne_dump_never.pcm"));
  // Mode 0 is refused with a code of its own, whereas a dump that is merely switched off returns
  // 0.
  EXPECT_EQ(AudioDump_Save(pcm.data(), 2, 3, "x", 0, 0), -321);

  AudioDump_SetDirectory((dir.path() + "/").c_str());
  AudioDump_SetClock(&FixedClock);
  EXPECT_EQ(AudioDump_Save(pcm.data(), 2, 3, "near.pcm", 0, 1), 0);
  // Without data the fill value is written instead: two sevens follow 1, 2, 3 in the same file.
  EXPECT_EQ(AudioDump_Save(nullptr, 2, 2, "near.pcm", 7, 1), 0);  // fill samples, same file
  // Mode 2 adds the clock's time and .pcm to the name, giving far14-05-09.pcm.
  EXPECT_EQ(AudioDump_Save(pcm.data(), 2, 1, "far", 0, 2), 0);
  // Switch-gated: written only once the switch file exists.
  EXPECT_EQ(AudioDump_Save(pcm.data(), 2, 3, "gated", 0, -2), 0);
  EXPECT_EQ(AudioDump_CheckSwitch(dir.File("gated").c_str()), 0);
  // An unknown mode also returns 0, so only the absence of the file shows that nothing was
  // written.
  EXPECT_EQ(AudioDump_Save(pcm.data(), 2, 3, "other", 0, 7), 0);
  // Close before reading back, so that everything written has reached the files.
  AudioDump_CloseAll();
  EXPECT_EQ(audio_test::ReadRaw<int16_t>(dir.File("near.pcm")), (std::vector<int16_t>{1, 2, 3, 7, 7}));
  EXPECT_EQ(audio_test::ReadRaw<int16_t>(dir.File("far14-05-09.pcm")), (std::vector<int16_t>{1}));
  EXPECT_FALSE(FileUtil::Exists(dir.File("gated14-05-09.pcm")));
  EXPECT_FALSE(FileUtil::Exists(dir.File("other")));

  ASSERT_TRUE(base_test::WriteBytes(dir.File("switch"), ""));
  EXPECT_EQ(AudioDump_CheckSwitch(dir.File("switch").c_str()), 1);
  // The switch file is also the target here: created empty above, it ends up holding the two
  // samples.
  EXPECT_EQ(AudioDump_Save(pcm.data(), 2, 2, "switch", 0, -1), 0);
  AudioDump_CloseAll();
  EXPECT_EQ(audio_test::ReadRaw<int16_t>(dir.File("switch")), (std::vector<int16_t>{1, 2}));

  // Other element sizes need data; 50 files at most.
  EXPECT_EQ(AudioDump_Write(nullptr, 4, 3, dir.File("w4").c_str(), 0, 0), 0);
  // Needs every slot free, so it relies on the CloseAll above and on the refused write taking no
  // slot.
  for (int i = 0; i < kAudioDumpSlots; ++i) {
    EXPECT_EQ(AudioDump_Write(pcm.data(), 2, 1, dir.File("f" + std::to_string(i)).c_str(), 0, 0), 1);
  }
  EXPECT_EQ(AudioDump_Write(pcm.data(), 2, 1, dir.File("one_too_many").c_str(), 0, 0), 0);
  EXPECT_EQ(AudioDump_Write(pcm.data(), 2, 1, dir.File("f3").c_str(), 0, 0), 1);  // registered
  AudioDump_CloseAll();
  EXPECT_FALSE(FileUtil::Exists(dir.File("one_too_many")));
  // One sample from the loop and one from the repeated write: a registered file is continued even
  // when the table is full.
  EXPECT_EQ(audio_test::ReadRaw<int16_t>(dir.File("f3")).size(), 2u);
  // Both settings outlive the test, so they are reset here; otherwise later dumps would still use
  // this directory and the fixed clock.
  AudioDump_SetDirectory(nullptr);
  AudioDump_SetClock(nullptr);
}

}  // namespace
