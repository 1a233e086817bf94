// The factory of the software H.264 encoder: it serves type 3 (H.264) only.
#pragma once

#include <vector>

#include "encoder/video/video_encoder.h"

class SoftH264EncoderFactory : public VideoEncoderFactory {
 public:
  SoftH264EncoderFactory();
  VideoEncoder* Create(const VideoCodecFormat& format) override;
  const std::vector<VideoCodecFormat>& GetSupportedFormats() override { return formats_; }
  void Destroy(VideoEncoder* encoder) override { delete encoder; }
  std::string GetName() override { return "SoftH264Encoder"; }

 private:
  std::vector<VideoCodecFormat> formats_;
};

// Makes the software encoder for an H.264 format.
VideoEncoder* CreateSoftH264Encoder(const VideoCodecFormat& format);
