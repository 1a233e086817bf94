// setParam's keys into the record parameters, and the parameters into the encoder and muxer
// configurations.
#include "record/recorder/record_params.h"

#include <gtest/gtest.h>

#include "encoder/audio/audio_encoder.h"
#include "encoder/video/video_encoder_config.h"
#include "framework/core/plugin_test_util.h"
#include "muxer/muxer_plugin.h"

namespace {

using plugin_test::LogLines;

TEST(RecordParams, KeysTable) {
  struct Case {
    int32_t key, value;
    bool known;
    int32_t RecordParams::*field;  // null for the quality and the codec id
    int32_t expected;
  };
  const Case cases[] = {
      {1, 720, true, &RecordParams::width, 720},          {2, 1280, true, &RecordParams::height, 1280},
      {6, 60, true, &RecordParams::gop_size, 60},         {7, 3000, true, &RecordParams::video_bit_rate, 3000},
      {8, 24, true, &RecordParams::frame_rate, 24},       {10, 90, true, &RecordParams::rotation, 90},
      {11, 30, true, &RecordParams::crf, 30},             {19, 128, true, &RecordParams::audio_bit_rate, 128},
      {3, 5, false, nullptr, 0},  {4, 5, false, nullptr, 0},  {9, 5, false, nullptr, 0},
      {12, 5, false, nullptr, 0}, {18, 5, false, nullptr, 0}, {20, 5, false, nullptr, 0},
      {-1, 5, false, nullptr, 0},
  };
  for (const Case& c : cases) {
    LogLines logs;
    RecordParams p;
    const RecordParams before = p;
    EXPECT_EQ(SetEncodeParam(&p, c.key, c.value), c.known) << c.key;
    if (c.field) {
      EXPECT_EQ(p.*c.field, c.expected) << c.key;
    } else {
      EXPECT_EQ(p.width, before.width);
      EXPECT_EQ(p.gop_size, before.gop_size);
      EXPECT_EQ(p.audio_bit_rate, before.audio_bit_rate);
      const std::string text =
          "setEncodeParam error; unknown keyType(" + std::to_string(c.key) + ") with value(" + std::to_string(c.value) + ")";
      EXPECT_EQ(logs.Matching(text).size(), 1u) << c.key;
    }
  }
}

TEST(RecordParams, CodecIdAndQuality) {
  RecordParams p;
  const int32_t strategies[][2] = {{0, 0}, {1, 3}, {2, 2}, {3, 4}};
  for (const auto& s : strategies) {
    EXPECT_TRUE(SetEncodeParam(&p, kParamCodecId, s[0]));
    EXPECT_EQ(p.encoder_strategy, s[1]) << s[0];
  }
  ASSERT_TRUE(SetEncodeParam(&p, kParamCodecId, 1));
  LogLines logs;
  EXPECT_FALSE(SetEncodeParam(&p, kParamCodecId, 4));
  EXPECT_EQ(p.encoder_strategy, 3);
  EXPECT_EQ(logs.Matching("setEncodeParam for codecid error unknown codecId: 4").size(), 1u);

  // The quality keeps its low 16 bits.
  EXPECT_TRUE(SetEncodeParam(&p, kParamQuality, 0x10003));
  EXPECT_EQ(p.quality, 3);
}

TEST(RecordParams, VideoEncoderConfig) {
  RecordParams p;
  p.width = 720;
  p.height = 1280;
  p.encoder_strategy = 3;
  VideoEncoderConfig c = MakeVideoEncoderConfig(p, 77, true);
  // 2^(4 x 0.8 + 1) truncated is 18, times 720 x 1280 x 3 / 8.
  EXPECT_EQ(c.mAvgBitRate, 6200);
  EXPECT_EQ(c.mMaxBitRate, 7440);
  EXPECT_EQ(c.mCrf, 20);
  EXPECT_EQ(c.mDstWidth, 720);
  EXPECT_EQ(c.mDstHeight, 1280);
  EXPECT_EQ(c.mFps, 30);
  EXPECT_EQ(c.mGopSize, 250);
  EXPECT_EQ(c.mThreads, 8);
  EXPECT_EQ(c.mEncoderFeature, 272);
  EXPECT_EQ(c.mStreamType, 1);
  EXPECT_EQ(c.mStrategyType, 3);
  EXPECT_EQ(c.mReportId, 77);
  EXPECT_EQ(c.mVideoFormat, 22);
  EXPECT_EQ(MakeVideoEncoderConfig(p, 77, false).mVideoFormat, 9);

  // A CRF of 23 follows the quality, as 0 does; another is kept. A bit rate given is kept.
  struct Case {
    int32_t quality, crf, expected_crf;
  };
  for (const Case& k : {Case{1, 23, 20}, Case{6, 23, 22}, Case{6, 0, 22}, Case{2, 0, 24}, Case{1, 30, 30}}) {
    p.quality = static_cast<uint16_t>(k.quality);
    p.crf = k.crf;
    EXPECT_EQ(MakeVideoEncoderConfig(p, 0, true).mCrf, k.expected_crf) << k.quality << " " << k.crf;
  }
  p.video_bit_rate = 1000;
  c = MakeVideoEncoderConfig(p, 0, true);
  EXPECT_EQ(c.mAvgBitRate, 1000);
  EXPECT_EQ(c.mMaxBitRate, 1200);

  // Sizes never set go to the encoder unchanged.
  c = MakeVideoEncoderConfig(RecordParams(), 0, true);
  EXPECT_EQ(c.mDstWidth, 0);
  EXPECT_EQ(c.mDstHeight, 0);
}

TEST(RecordParams, AudioEncoderAndMuxer) {
  RecordParams p;
  p.width = 640;
  p.height = 360;
  p.rotation = 90;
  p.audio_bit_rate = 96;
  RecordAudioFormat f;
  f.channels = 2;
  const AudioEncoderParams a = MakeAudioEncoderParams(p, f);
  EXPECT_EQ(a.sample_rate, 44100);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bit_rate_kbps, 96);
  EXPECT_EQ(a.stream_type, 1);
  EXPECT_EQ(a.sample_format, 1);
  EXPECT_EQ(a.reserved, 0);
  EXPECT_TRUE(a.flag);

  const MuxerInitParam m = MakeMuxerInitParam(p, f, "/tmp/x.mp4");
  EXPECT_EQ(m.path, "/tmp/x.mp4");
  EXPECT_TRUE(m.config.has_video);
  EXPECT_EQ(m.config.video_codec, 1);
  EXPECT_EQ(m.config.width, 640);
  EXPECT_EQ(m.config.height, 360);
  EXPECT_EQ(m.config.rotation, 90);
  EXPECT_TRUE(m.config.has_audio);
  EXPECT_EQ(m.config.audio_codec, 1001);
  EXPECT_EQ(m.config.channels, 2);
  EXPECT_EQ(m.config.sample_rate, 44100);
  EXPECT_EQ(m.config.sample_format, 1);
}

}  // namespace
