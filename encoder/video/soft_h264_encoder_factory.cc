/*
 * Offers one format, type 3, and builds a new encoder for it; another type gets null, and the
 * caller owns the raw pointer it receives.
 */
#include "encoder/video/soft_h264_encoder_factory.h"

#include "encoder/video/soft_h264_encoder.h"

namespace {
constexpr int32_t kH264Type = 3;
}  // namespace

SoftH264EncoderFactory::SoftH264EncoderFactory() {
  VideoCodecFormat h264;
  h264.type = kH264Type;
  formats_.push_back(h264);
}

VideoEncoder* SoftH264EncoderFactory::Create(const VideoCodecFormat& format) {
  if (format.type != kH264Type) return nullptr;
  return CreateSoftH264Encoder(format);
}

VideoEncoder* CreateSoftH264Encoder(const VideoCodecFormat& format) { return new SoftH264Encoder(format); }
