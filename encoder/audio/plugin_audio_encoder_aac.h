// AAC through an encoder extension ("PluginAAC") made by an extension host. Never selected: the
// facade leaves the implementation word at 0, and there is no host in this system.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "base/rtc/rtc_time.h"
#include "encoder/audio/audio_encoder.h"
#include "encoder/audio/audio_encoder_extension.h"

struct RingBuffer;

class PluginAudioEncoderAac : public AudioEncoderImpl {
 public:
  // host: the facade's host cell, an AudioExtensionHost or null.
  explicit PluginAudioEncoderAac(void* host);
  ~PluginAudioEncoderAac() override;
  int32_t Init(const AudioEncoderConfig& config) override;
  int32_t UnInit() override;
  // One frame per call once enough PCM has gathered; *out stays null until then.
  int32_t EncodeFrame(const AudioData& in, std::shared_ptr<EncodedAudioData>* out) override;
  // Drains the extension (its outputs are dropped) and empties the accumulation.
  int32_t Flush() override;
  int32_t SetBitRate(int32_t bit_rate) override;
  int32_t SetCBR(bool cbr) override;

 private:
  void Accumulate(const uint8_t* data, size_t size, int32_t input_samples);
  int32_t FrameBytes() const;

  AudioExtensionHost* host_;
  AudioEncoderExtension* extension_ = nullptr;
  AudioEncoderConfig config_;
  AudioExtensionInfo info_;
  std::vector<uint8_t> input_;   // one frame
  std::vector<uint8_t> output_;  // 20480 bytes
  RingBuffer* accumulation_ = nullptr;
  size_t accumulation_capacity_ = 0;
  // The inputs whose bytes are still in the accumulation: bytes left of each, its third time. A
  // frame carries the time of the input its first byte came from.
  std::deque<std::pair<size_t, int64_t>> pending_inputs_;
  int64_t first_pts_ = kUnsetPts;
  int64_t samples_out_ = 0;
  bool first_output_ = false;
  std::string tag_;
  TimeCostCounter encode_cost_;

  static constexpr int64_t kUnsetPts = -1234;
};
