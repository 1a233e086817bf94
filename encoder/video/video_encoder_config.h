// The record that describes one video encoding job, the two records derived from it for the
// encoders (codec settings and codec format), the quality functions and the report texts.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

// VideoCodecFormat::value_2, the H.264 level index, as the MediaCodec encoder reads it.
constexpr int32_t kH264LevelIndex31 = 1;
constexpr int32_t kH264LevelIndex41 = 2;

// The wanted codec when an encoder is created; the entry type of a factory's supported list.
struct VideoCodecFormat {
  int32_t type = 0;  // 3 H.264, 4 H.265, 0 none
  int32_t marker = 65535;
  int32_t profile = 0;  // H.264 profile index
  int32_t value_2 = 0;  // H.264 level index (kH264LevelIndex31, kH264LevelIndex41)
  int32_t rate_mode = 1;  // bitrate-mode index
  bool temporal_layer = true;
  int32_t min_qp = 15;
  int32_t max_qp = 45;
  bool force_standard = true;
  bool flag_4 = false;
  int32_t value_5 = 0;  // H.265 profile index
  int32_t value_6 = 0;  // H.265 level index
  bool flag_2 = false;
  bool flag_3 = false;  // the twelfth integer of the MediaCodec encoder's "initEncode"
  std::map<std::string, std::string> options;
};

// The settings every encoder receives in InitEncode.
struct VideoEncoderCodecConfig {
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t sb_kbps = 0;
  uint32_t maxb_kbps = 0;
  uint32_t minb_kbps = 0;
  uint16_t fps = 0;
  uint32_t gop = 0;  // key-frame interval in whole seconds
  uint8_t fskfi = 0;
  uint32_t max_gop_ms = 0;
  uint8_t b_frames = 0;
  uint8_t latency = 0;
  uint8_t threads = 0;
  int32_t content_type = 0;
  bool drop_frames = true;
  bool use_texture = false;
  bool texture_outside = false;
  // The head of the codec format (its options stay with the format).
  VideoCodecFormat format;
  std::map<std::string, std::string> options;
  // Private to the encoder implementations.
  int32_t extra_1 = 70;
  int32_t extra_2 = 90;
  int32_t extra_3 = 2000;
  int32_t extra_4 = 60000;
  int32_t extra_5 = 2;
  int32_t extra_6 = 0;
  int32_t extra_7 = 0;
  bool extra_flag = true;
  int32_t extra_8 = 0;   // H.265: B-frames from extra_9 when set
  int32_t extra_9 = 3;   // H.265 B-frames
  int32_t extra_10 = 3;  // H.264 B-frames
  int32_t extra_11 = 0;  // H.264: B-frames from extra_10 when set
  int32_t extra_12 = -1;
  std::string extra_text_1;
  std::string extra_text_2;
};

struct VideoEncoderConfig {
  // Basic settings; bitrates in kbps.
  int32_t mDstWidth = 0;
  int32_t mDstHeight = 0;
  int32_t mAvgBitRate = 1000;
  int32_t mMaxBitRate = 1000;
  int32_t mFps = 25;
  int32_t mGopSize = 250;
  int32_t mThreads = 8;
  int32_t mEncoderFeature = 0;
  int32_t mVideoFormat = 9;
  int32_t mStreamType = 2;
  int32_t mCodec = 1;  // 1 H.264, 4 H.265
  int32_t mCrf = 23;
  int32_t mColorSpace = 0;
  int32_t mColorRange = 0;
  int32_t mRateControlMode = -1;
  int32_t mStrategyType = 0;  // 3: software encoder only
  int64_t mOwnerHandle = -1;
  // Replaced by the plugin when it creates the encoder.
  VideoEncoderCodecConfig mCodecConfig;
  // Plugin settings.
  bool mWaitWhenPaused = true;
  int64_t mReportId = -1;
  int32_t mProducerStopCount = 10;
  int32_t mProducerStartCount = 5;
  int32_t mSpareCount = 10;
  int32_t mBusyHighCount = 15;
  int32_t mBusyLowCount = 4;
};

// Output sizes the encoders take: a macroblock at least on each side (the software encoder
// codes nothing smaller) and no more than the highest H.264 level holds (its frame size in
// macroblocks, and the longest side that frame size allows).
constexpr int32_t kMinEncodeSide = 16;
constexpr int32_t kMaxEncodeSide = 16880;
constexpr int64_t kMaxEncodeMacroblocks = 139264;
bool IsEncodableVideoSize(int32_t width, int32_t height);

// Bitrate in kbps for a quality level and a picture size.
int32_t CalcVideoBitrate(int32_t quality, int32_t width, int32_t height);
int32_t QualityToCrf(int32_t quality);
// The feature bits the plugin completes at Init.
int32_t CompleteEncoderFeature(int32_t feature);

// The format and the settings the plugin derives from a configuration for a new encoder.
VideoCodecFormat MakeVideoCodecFormat(const VideoEncoderConfig& config);
VideoEncoderCodecConfig MakeCodecConfig(const VideoEncoderConfig& config, const VideoCodecFormat& format);

// The report text: key, equals text and value per field, the separator before every pair but
// the first (further pairs go on with the key=value writer of encoder/bitstream).
std::string DumpVideoEncoderConfig(const VideoEncoderConfig& config, const std::string& separator,
                                   const std::string& equals);
// The settings as decimal texts by field name, for the encoders' statistics.
std::map<std::string, std::string> DumpCodecConfig(const VideoEncoderCodecConfig& config);
