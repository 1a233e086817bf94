// Software AAC over the FDK AAC library, the implementation the facade always selects.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "encoder/audio/audio_encoder.h"

struct AACENCODER;

// The library's failure codes as this encoder reports them (positive).
constexpr int32_t kFdkErrParam = 1;
constexpr int32_t kFdkErrOpen = 268448259;
constexpr int32_t kFdkErrNotReady = 268448260;
constexpr int32_t kFdkErrEncode = 268448262;
constexpr int32_t kFdkErrNoCallback = 268448263;

class FdkAacEncoder : public AudioEncoderImpl {
 public:
  FdkAacEncoder();
  ~FdkAacEncoder() override;

  int32_t Init(const AudioEncoderConfig& config) override;
  int32_t UnInit() override;
  int32_t Encode(const std::shared_ptr<AudioData>& in) override;
  int32_t Flush() override;

  // What the library reported at Init.
  int32_t frame_length() const { return frame_length_; }
  int32_t encoder_delay() const { return encoder_delay_; }

 private:
  static constexpr int64_t kUnsetPts = -1234;
  static constexpr int32_t kOutputBytes = 20480;

  int32_t EncodeSamples(const AudioData& data);
  // Hands one finished access unit to the callback and counts its samples.
  void EmitFrame(const uint8_t* bytes, int32_t size);
  void Accumulate(const AudioData& in);
  void ResetAccumulation();

  AACENCODER* handle_ = nullptr;
  int32_t frame_length_ = 0;
  int32_t encoder_delay_ = 0;
  std::vector<uint8_t> config_bytes_;
  bool config_sent_ = false;
  int32_t fill_ = 0;
  std::vector<uint8_t> output_;
  int64_t first_pts_ = kUnsetPts;
  int64_t total_samples_ = 0;
  std::shared_ptr<AudioData> accumulation_;
  int32_t accumulation_capacity_ = 0;
  AudioEncoderConfig config_;
};
