// AAC through an encoder extension ("PluginAAC") made by an extension host. Never selected: the
// facade leaves the implementation word at 0, and there is no host in this system.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "encoder/audio/audio_encoder.h"

class PluginAudioEncoderAac : public AudioEncoderImpl {
 public:
  explicit PluginAudioEncoderAac(void* host);
  ~PluginAudioEncoderAac() override;
  int32_t Init(const AudioEncoderConfig& config) override;
  int32_t UnInit() override;
  int32_t EncodeFrame(const AudioData& in, std::shared_ptr<EncodedAudioData>* out) override;
  int32_t Flush() override;
  int32_t SetBitRate(int32_t bit_rate) override;
  int32_t SetCBR(bool cbr) override;

 private:
  void* host_;
  // The extension the host would make; stays null without a host.
  void* extension_ = nullptr;
  AudioEncoderConfig config_;
  std::vector<uint8_t> accumulation_;
};
