// The platform AAC encoder through the SDK's Java AudioCodecEncoder. Never selected: the facade
// always asks for the software encoder, and nothing fills the Java class tables, so here the
// bridge cannot make its Java object and Init fails.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "encoder/audio/audio_encoder.h"

class JniThreadAttacher;

// One Java AudioCodecEncoder object.
class AudioCodecEncoderBridge {
 public:
  explicit AudioCodecEncoderBridge(JNIEnv* env);
  ~AudioCodecEncoderBridge();
  bool HasObject() const { return object_ != nullptr; }
  bool Configure(int32_t channels, int32_t sample_rate, int32_t bit_rate, int32_t object_type);
  bool Start();
  // 0 on success.
  int32_t InputFrame(const uint8_t* data, int32_t size, int64_t pts);
  // One output unit, or false when there is none.
  struct Output {
    std::vector<uint8_t> bytes;
    int32_t data_type = 0;
    int32_t code = 0;
    int64_t pts = 0;
    bool eos = false;
  };
  bool TryRead(Output* out);
  void Stop();
  void Release();

 private:
  JNIEnv* env_;
  jobject object_ = nullptr;
};

// The 7-byte ADTS header of one raw AAC frame of payload_bytes.
void BuildAdtsHeader(uint8_t out[7], int32_t object_type, int32_t sample_rate, int32_t channels,
                     int32_t payload_bytes);

class AndroidAacEncoder : public AudioEncoderImpl {
 public:
  AndroidAacEncoder();
  ~AndroidAacEncoder() override;
  int32_t Init(const AudioEncoderConfig& config) override;
  int32_t UnInit() override;
  int32_t Encode(const std::shared_ptr<AudioData>& in) override;
  int32_t Flush() override { return 0; }

 private:
  int32_t ReadOutput();

  std::unique_ptr<AudioCodecEncoderBridge> bridge_;
  AudioEncoderConfig config_;
  std::unique_ptr<JniThreadAttacher> attacher_;
  bool eos_ = false;
};
