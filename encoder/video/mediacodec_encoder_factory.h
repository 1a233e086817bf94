// The factory of the hardware encoder: H.264 (3) and H.265 (4) through MediaCodec.
#pragma once

#include <jni.h>

#include <vector>

#include "encoder/video/video_encoder.h"

class MediaCodecEncoderFactory : public VideoEncoderFactory {
 public:
  MediaCodecEncoderFactory();
  ~MediaCodecEncoderFactory() override;
  // Null for a type other than 3 and 4. The caller owns the encoder; it outlives the factory.
  VideoEncoder* Create(const VideoCodecFormat& format) override;
  const std::vector<VideoCodecFormat>& GetSupportedFormats() override { return formats_; }
  void Destroy(VideoEncoder* encoder) override { delete encoder; }
  std::string GetName() override { return "MediaCodecEncoder"; }

 private:
  std::vector<VideoCodecFormat> formats_;
  jobject egl_context_ = nullptr;  // nothing sets it here
};
