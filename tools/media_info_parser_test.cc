/*
 * Compares the parser's table with what ffprobe prints for the same generated files, so most
 * expected values come from a second reader instead of constants. The clips cover video with
 * audio, B-frames, audio alone and an odd picture size. Further tests check the measured audio
 * duration, the key-frame distance, the B-frame and reverse checks, and what the table holds after
 * a failed or repeated Init. The files are made once for the suite, and each test builds its own
 * parsers.
 */
#include "tools/media_info_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/media/media_fixture.h"

namespace {

using media_test::MediaDir;
using media_test::Probe;
using media_test::ProbeResult;

// The marker keeps an absent key apart from one whose text is empty.
std::string Value(const MediaInfoParser& p, int key) {
  std::string v;
  return p.GetValue(key, &v) ? v : std::string("<absent>");
}

class ParserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new MediaDir();
    const std::string x264 = " -c:v libx264 -pix_fmt yuv420p -x264-params keyint=30:min-keyint=30:scenecut=0 ";
    // At 30 fps, a key interval of 30 puts key frames at 0, 30 and 60 of the 90 frames.
    av_ = dir_->Make("av.mp4", media_test::VideoSource(320, 240, 30, 3) + " " + media_test::AudioSource(44100, 3) +
                                   x264 + "-bf 0 -c:a aac -b:a 96k");
    bframes_ = dir_->Make("bf.mp4", media_test::VideoSource(320, 240, 30, 3) + x264 + "-bf 2");
    audio_ = dir_->Make("a.m4a", media_test::AudioSource(48000, 2) + " -ac 2 -c:a aac");
    // Neither 250 nor 142 is a multiple of 16, so the coded size can differ from the shown one.
    // Two seconds at 25 fps with a key interval of 50 make a single group.
    odd_ = dir_->Make("odd.mov", media_test::VideoSource(250, 142, 25, 2) + " -c:v mpeg4 -g 50");
  }
  static void TearDownTestSuite() { delete dir_; }

  static MediaDir* dir_;
  static std::string av_, bframes_, audio_, odd_;
};
MediaDir* ParserTest::dir_;
std::string ParserTest::av_, ParserTest::bframes_, ParserTest::audio_, ParserTest::odd_;

// Every key that ffprobe reports directly, for the video, audio-only and odd files.
TEST_F(ParserTest, KeysMatchFfprobe) {
  for (const std::string& path : {av_, bframes_, audio_, odd_}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    MediaInfoParser parser;
    ASSERT_EQ(0, parser.Init(path));
    ProbeResult probe = Probe(path);
    EXPECT_EQ(path, Value(parser, 25));
    EXPECT_EQ(probe.Get("format.format_name"), Value(parser, 26));
    // ffprobe prints seconds and the parser stores microseconds; the tolerance of 1 absorbs
    // rounding.
    EXPECT_NEAR(probe.Num("format.start_time") * 1e6, atof(Value(parser, 27).c_str()), 1);
    EXPECT_NEAR(probe.Num("format.duration") * 1e6, atof(Value(parser, 28).c_str()), 1);
    EXPECT_EQ(probe.Get("format.bit_rate"), Value(parser, 29));
    const std::string v = probe.Stream("video");
    if (v.empty()) {
      // Without a video stream, none of the keys 0 to 14 may exist, not even as zero or unknown.
      for (int key = 0; key <= 14; ++key) EXPECT_EQ("<absent>", Value(parser, key)) << key;
    } else {
      EXPECT_EQ(probe.Get(v + "index"), Value(parser, 0));
      EXPECT_EQ("0", Value(parser, 2));
      EXPECT_NEAR(probe.Num(v + "duration") * 1e6, atof(Value(parser, 3).c_str()), 1);
      EXPECT_EQ(probe.Get(v + "nb_frames"), Value(parser, 4));
      EXPECT_EQ(probe.Get(v + "bit_rate"), Value(parser, 5));
      EXPECT_EQ(probe.Get(v + "width"), Value(parser, 6));
      EXPECT_EQ(probe.Get(v + "height"), Value(parser, 7));
      EXPECT_EQ(probe.Get(v + "coded_width"), Value(parser, 8));
      EXPECT_EQ(probe.Get(v + "coded_height"), Value(parser, 9));
      EXPECT_EQ(probe.Get(v + "pix_fmt"), Value(parser, 10));
      EXPECT_EQ(probe.Get(v + "has_b_frames"), Value(parser, 12));
      // The stored text has six decimals, so it is compared as a number against ffprobe's
      // fraction.
      EXPECT_NEAR(probe.Ratio(v + "avg_frame_rate"), atof(Value(parser, 13).c_str()), 1e-3);
      EXPECT_EQ("0", Value(parser, 14));
    }
    const std::string a = probe.Stream("audio");
    if (a.empty()) {
      for (int key = 15; key <= 24; ++key) EXPECT_EQ("<absent>", Value(parser, key)) << key;
    } else {
      EXPECT_EQ(probe.Get(a + "index"), Value(parser, 15));
      EXPECT_EQ("aac", Value(parser, 16));
      EXPECT_EQ("0", Value(parser, 17));
      EXPECT_EQ(probe.Get(a + "nb_frames"), Value(parser, 19));
      EXPECT_EQ(probe.Get(a + "bit_rate"), Value(parser, 20));
      EXPECT_EQ(probe.Get(a + "channels"), Value(parser, 21));
      EXPECT_EQ(probe.Get(a + "sample_rate"), Value(parser, 22));
      EXPECT_EQ(probe.Get(a + "sample_fmt"), Value(parser, 23));
      // An AAC frame holds 1024 samples per channel.
      EXPECT_EQ("1024", Value(parser, 24));
    }
  }
}

TEST_F(ParserTest, AudioDurationOfAnAudioOnlyFileIsMeasured) {
  MediaInfoParser parser;
  ASSERT_EQ(0, parser.Init(audio_));
  // The sum of the packets' durations, which ffprobe shows as the packets' end.
  const std::string end = media_test::Run("ffprobe -v error -select_streams a -show_entries packet=pts_time,duration_time "
                                          "-of csv=p=0 '" + audio_ + "' | awk -F, '{s+=$2} END {printf \"%.0f\", s*1e6}'");
  // ffprobe rounds each duration to a microsecond. 1024 samples at 48000 Hz last 21333.33 of them,
  // so about 94 packets lose some 31 in total, well within 100.
  EXPECT_NEAR(atof(end.c_str()), atof(Value(parser, 18).c_str()), 100);
}

TEST_F(ParserTest, KeyFrameDistanceAndChecks) {
  MediaInfoParser av;
  ASSERT_EQ(0, av.Init(av_));
  EXPECT_EQ("30", Value(av, 11));
  // The second key frame, at 1 s, ends the reading before the 2 s limit.
  EXPECT_FALSE(av.CheckBFrame(2000000));
  // 320 x 240 x 30 x 3 is far below the limit.
  EXPECT_TRUE(av.CheckInvertAvailable());

  MediaInfoParser bf;
  ASSERT_EQ(0, bf.Init(bframes_));
  EXPECT_TRUE(bf.CheckBFrame(2000000));
  bf.Close();
  // No packets after the release.
  EXPECT_FALSE(bf.CheckBFrame(2000000));
  // The table was filled by Init, so it outlives the close.
  EXPECT_EQ("30", Value(bf, 11));

  MediaInfoParser odd;
  ASSERT_EQ(0, odd.Init(odd_));
  // The one key frame is at 0, so the distance comes from the tail: 50 - 0.
  EXPECT_EQ("50", Value(odd, 11));

  MediaInfoParser audio;
  ASSERT_EQ(0, audio.Init(audio_));
  // No video keys means nothing that could be too large to reverse.
  EXPECT_TRUE(audio.CheckInvertAvailable());
  EXPECT_EQ(0, audio.GetInt(11, 0));
}

TEST_F(ParserTest, ErrorsLeaveTheTable) {
  MediaInfoParser missing;
  EXPECT_EQ(kDemuxErrorOpen, missing.Init(dir_->File("none.mp4")));
  EXPECT_FALSE(missing.HasTable());
  // Nothing read: nothing to reverse.
  EXPECT_FALSE(missing.CheckInvertAvailable());

  ASSERT_TRUE(base_test::WriteBytes(dir_->File("junk.mp4"), std::string(4096, 'x')));
  MediaInfoParser junk;
  // Checks just the sign, because which error junk bytes lead to depends on the demuxer.
  EXPECT_LT(junk.Init(dir_->File("junk.mp4")), 0);

  MediaInfoParser twice;
  ASSERT_EQ(0, twice.Init(av_));
  EXPECT_EQ(kDemuxErrorReopen, twice.Init(audio_));
  // The refused second Init returns before it stores anything, so the width is still the first
  // file's.
  EXPECT_EQ("320", Value(twice, 6));
}

}  // namespace
