/*
 * Derives from one job's settings the records the encoders take: first the codec format, then the
 * codec settings that embed a copy of it. The helpers for size, bitrate, CRF and feature bits are
 * independent arithmetic, and two dump functions turn the records into report values. Nothing here
 * keeps state between calls.
 */
#include "encoder/video/video_encoder_config.h"

#include <math.h>

#include <sstream>

#include "encoder/bitstream/key_value_writer.h"

bool IsEncodableVideoSize(int32_t width, int32_t height) {
  if (width < kMinEncodeSide || height < kMinEncodeSide) return false;
  if (width > kMaxEncodeSide || height > kMaxEncodeSide) return false;
  // Sides round up to whole macroblocks, so 1920x1080 counts 120 * 68 = 8160. The side limits
  // alone do not suffice: 16880x16880 passes them but gives 1055 * 1055 = 1113025 and is refused
  // here.
  const int64_t macroblocks = static_cast<int64_t>((width + 15) / 16) * ((height + 15) / 16);
  return macroblocks <= kMaxEncodeMacroblocks;
}

int32_t CalcVideoBitrate(int32_t quality, int32_t width, int32_t height) {
  // Only the distance from 5 counts, so 4 and 6 give the same rate. For quality 5 at 1280x720, f
  // is 2, area is 2764800 and b is 2 * 345600 = 691200, which is cut to a step of 100 and returns
  // 600.
  const int32_t d = quality > 5 ? quality - 5 : 5 - quality;
  const int32_t f = static_cast<int32_t>(pow(2.0, d * 0.8 + 1.0));
  // Signed 32-bit arithmetic as the callers expect; sizes beyond it wrap rather than trap.
  const int32_t area = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3u);
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(f) * static_cast<uint32_t>(area / 8));
  if (b < 101000) return b / 1000;
  return (b / 100000) * 100;
}

int32_t QualityToCrf(int32_t quality) {
  // As unsigned, a negative quality becomes a huge number, so one comparison sends it to 22 as
  // well.
  if (static_cast<uint32_t>(quality) > 5) return 22;
  return 16 + 4 * quality;
}

int32_t CompleteEncoderFeature(int32_t feature) {
  // A group gets its default bit only when none of its bits is set: 0 becomes 0x10010, while 0x101
  // comes back unchanged.
  if ((feature & 0x11) == 0) feature |= 0x10;
  if ((feature & 0x11100) == 0) feature |= 0x10000;
  return feature;
}

VideoCodecFormat MakeVideoCodecFormat(const VideoEncoderConfig& config) {
  VideoCodecFormat format;
  format.type = config.mCodec == 1 ? 3 : config.mCodec == 4 ? 4 : 0;
  format.profile = 2;
  format.value_2 = kH264LevelIndex31;
  // The unsigned cast puts the default of -1 above 3, so it ends as mode 3.
  const uint32_t mode = static_cast<uint32_t>(config.mRateControlMode);
  format.rate_mode = static_cast<int32_t>(mode > 3 ? 3 : mode);
  format.value_5 = 1;
  format.value_6 = 1;
  return format;
}

VideoEncoderCodecConfig MakeCodecConfig(const VideoEncoderConfig& config, const VideoCodecFormat& format) {
  VideoEncoderCodecConfig c;
  c.width = static_cast<uint16_t>(config.mDstWidth);
  c.height = static_cast<uint16_t>(config.mDstHeight);
  c.sb_kbps = static_cast<uint32_t>(config.mAvgBitRate);
  c.maxb_kbps = static_cast<uint32_t>(config.mMaxBitRate);
  c.fps = static_cast<uint16_t>(config.mFps);
  const uint32_t fps = static_cast<uint32_t>(config.mFps);
  // Rounds (mGopSize - 1) / fps up to whole seconds: 250 frames at 25 fps give 273 / 25 = 10, and
  // 252 give 11. The test keeps a zero rate from dividing.
  c.gop = fps == 0 ? 0 : (fps + static_cast<uint32_t>(config.mGopSize) - 2) / fps;
  c.threads = static_cast<uint8_t>(config.mThreads);
  c.drop_frames = false;
  c.use_texture = config.mStrategyType != 3;
  c.texture_outside = config.mStrategyType != 3;
  c.format = format;
  c.format.options.clear();
  return c;
}

std::string DumpVideoEncoderConfig(const VideoEncoderConfig& config, const std::string& separator,
                                   const std::string& equals) {
  const std::pair<const char*, int32_t> fields[] = {
      {"mDstWidth", config.mDstWidth},     {"mDstHeight", config.mDstHeight},
      {"mAvgBitRate", config.mAvgBitRate}, {"mMaxBitRate", config.mMaxBitRate},
      {"mFps", config.mFps},               {"mGopSize", config.mGopSize},
      {"mThreads", config.mThreads},       {"mEncoderFeature", config.mEncoderFeature},
      {"mVideoFormat", config.mVideoFormat}, {"mStreamType", config.mStreamType},
      {"mCodec", config.mCodec},           {"mCrf", config.mCrf},
      {"mColorSpace", config.mColorSpace}, {"mColorRange", config.mColorRange},
      {"mStrategyType", config.mStrategyType},
  };
  std::ostringstream text;
  for (const auto& f : fields) WriteKeyValueInt(text, separator.c_str(), equals.c_str(), f.first, f.second);
  return text.str();
}

std::map<std::string, std::string> DumpCodecConfig(const VideoEncoderCodecConfig& c) {
  // The map sorts by key, whatever the order here. The 8-bit fields are promoted to int, so they
  // print as numbers and not as characters.
  return {
      {"type", std::to_string(c.format.type)},
      {"width", std::to_string(c.width)},
      {"height", std::to_string(c.height)},
      {"sb_kbps", std::to_string(c.sb_kbps)},
      {"minb_kbps", std::to_string(c.minb_kbps)},
      {"maxb_kbps", std::to_string(c.maxb_kbps)},
      {"fps", std::to_string(c.fps)},
      {"gop", std::to_string(c.gop)},
      {"fskfi", std::to_string(c.fskfi)},
      {"max_gop_ms", std::to_string(c.max_gop_ms)},
      {"b_frames", std::to_string(c.b_frames)},
      {"latency", std::to_string(c.latency)},
      {"content_type", std::to_string(c.content_type)},
      {"drop_frames", std::to_string(c.drop_frames ? 1 : 0)},
      {"use_texture", std::to_string(c.use_texture ? 1 : 0)},
      {"texture_outside", std::to_string(c.texture_outside ? 1 : 0)},
  };
}
