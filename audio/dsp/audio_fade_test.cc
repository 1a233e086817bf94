#include "audio/dsp/audio_fade.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

struct FadeDeleter {
  void operator()(AudioFade* f) const { AudioFade_Free(f); }
};
using FadePtr = std::unique_ptr<AudioFade, FadeDeleter>;

TEST(AudioFadeTest, LinearFadeInOverTheBlockThenFullLevel) {
  FadePtr fade(AudioFade_Create());
  ASSERT_EQ(AudioFade_Init(fade.get(), 1000, kAudioFadeLinearIn, 1.0), 0);
  EXPECT_EQ(fade->length, 1000);
  std::vector<int16_t> in(1200, 20000), out(1200, 0);
  EXPECT_EQ(AudioFade_Apply(fade.get(), in.data(), 1200, out.data()), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 20);      // 20000 * 1/1000
  EXPECT_EQ(out[500], 10000);  // half
  EXPECT_EQ(out[999], 19980);
  EXPECT_EQ(out[1000], 20000);  // the rest of the block passes unchanged
  EXPECT_EQ(out[1199], 20000);
  // Used up: later blocks are copied and say so.
  std::vector<int16_t> more(10, -7), more_out(10, 0);
  EXPECT_EQ(AudioFade_Apply(fade.get(), more.data(), 10, more_out.data()), 1);
  EXPECT_EQ(more_out, more);
}

TEST(AudioFadeTest, TablesOfEachTypeAcrossBlocks) {
  // (type, expected factor of sample i of n): the fade-outs also return to full level after.
  const int n = 300;
  struct Case {
    int type;
    double (*factor)(int i, int n);
  } cases[] = {
      {kAudioFadeLinearIn, [](int i, int n) { return static_cast<double>(i) / n; }},
      {kAudioFadeLinearOut, [](int i, int n) { return static_cast<double>(n - 1 - i) / n; }},
      {kAudioFadeSineIn, [](int i, int n) { return sin(i * (M_PI / 2) / n); }},
      {kAudioFadeSineOut, [](int i, int n) { return sin((n - 1 - i) * (M_PI / 2) / n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FadePtr fade(AudioFade_Create());
    // n is the truncated product of length and scale.
    ASSERT_EQ(AudioFade_Init(fade.get(), 1000, c.type, 0.3), 0);
    ASSERT_EQ(fade->length, n);
    std::vector<int16_t> samples(400);
    for (int i = 0; i < 400; ++i) samples[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767);
    std::vector<int16_t> buf = samples;
    // In place, in blocks of 128.
    for (int at = 0; at < 400; at += 128) {
      int len = std::min(128, 400 - at);
      AudioFade_Apply(fade.get(), buf.data() + at, len, buf.data() + at);
    }
    for (int i = 0; i < 400; ++i) {
      int16_t expected =
          i < n ? static_cast<int16_t>(static_cast<int>(samples[i] * c.factor(i, n))) : samples[i];
      ASSERT_EQ(buf[i], expected) << "sample " << i;
    }
  }
  // The sine fade-out starts just below unity.
  FadePtr out(AudioFade_Create());
  ASSERT_EQ(AudioFade_Init(out.get(), 22050, kAudioFadeSineOut, 1.0), 0);
  EXPECT_DOUBLE_EQ(out->table[0], sin(22049 * (M_PI / 2) / 22050));
}

TEST(AudioFadeTest, InitRefusesBadArguments) {
  FadePtr fade(AudioFade_Create());
  EXPECT_EQ(AudioFade_Init(nullptr, 100, 0, 1.0), -1);
  EXPECT_EQ(AudioFade_Init(fade.get(), 200000, 0, 1.0), -2);
  EXPECT_EQ(AudioFade_Init(fade.get(), 0, 0, 1.0), -2);
  EXPECT_EQ(AudioFade_Init(fade.get(), 100, 0, 0.0), -2);
  EXPECT_EQ(AudioFade_Init(fade.get(), 100, 0, -1.0), -2);
  // An unknown type is accepted and changes nothing.
  EXPECT_EQ(AudioFade_Init(fade.get(), 100, 4, 1.0), 0);
  EXPECT_EQ(AudioFade_Init(fade.get(), 100, -1, 1.0), 0);
  EXPECT_EQ(fade->length, 0);
  EXPECT_EQ(fade->table, nullptr);
  EXPECT_EQ(AudioFade_Apply(nullptr, nullptr, 0, nullptr), -1);
  // The channels' fade: 44100 samples per second of fade.
  ASSERT_EQ(AudioFade_Init(fade.get(), 44100, kAudioFadeSineIn, 500 / 1000.0), 0);
  EXPECT_EQ(fade->length, 22050);
  EXPECT_EQ(fade->active, 1);
  // Re-arming starts the table over.
  std::vector<int16_t> block(441, 1000);
  AudioFade_Apply(fade.get(), block.data(), 441, block.data());
  EXPECT_EQ(fade->position, 441);
  ASSERT_EQ(AudioFade_Init(fade.get(), 44100, kAudioFadeLinearOut, 0.01), 0);
  EXPECT_EQ(fade->position, 0);
  EXPECT_EQ(fade->length, 441);
}

}  // namespace
