// AAC encoding in two layers: the facade speaks the system's frames and packets, an
// implementation behind it speaks AudioData and EncodedAudioData.
#pragma once

#include <stdint.h>

#include <memory>

#include "encoder/audio/audio_encoder_data.h"

// Bit-stream types of AAC output.
enum AacBitStreamType : int32_t { kAacRaw = 0, kAacAdts = 1, kAacLatm = 2 };

struct AudioEncoderParams {
  int32_t sample_rate = 44100;
  int32_t channels = 1;
  int32_t bit_rate_kbps = 64;
  int32_t stream_type = kAacRaw;
  int32_t sample_format = 1;
  int32_t reserved = 0;
  bool flag = false;
};

// The implementations' record.
struct AudioEncoderConfig {
  int32_t codec = 1000;
  int32_t reserved0 = 1;
  int32_t implementation = 0;
  int32_t sample_rate = 48000;
  int32_t channels = 1;
  int32_t bit_rate = 0;  // bit/s
  int32_t reserved1 = 0;
  int32_t reserved2 = 48000;
  int32_t reserved3 = 5;
  uint8_t reserved4[3] = {0, 0, 0};
  int32_t audio_object_type = 2;
  uint8_t sbr = 0;
  uint8_t software = 0;
  int32_t stream_type = kAacRaw;
  uint8_t delay_compensation = 0;
  uint8_t accumulate = 1;
};

// The codec word of the AAC implementations.
constexpr int32_t kAudioEncoderCodecAac = 1006;

// Facade to its user.
class AudioEncoderCallback {
 public:
  virtual ~AudioEncoderCallback() = default;
  virtual int32_t OnEncoded(AudioPacket* packet) = 0;
  virtual int32_t OnEncodedMsg(int32_t code) = 0;
};

// Implementation to facade.
class AudioEncoderImplCallback {
 public:
  virtual ~AudioEncoderImplCallback() = default;
  virtual int32_t OnEncoded(const std::shared_ptr<EncodedAudioData>& data) = 0;
  virtual int32_t OnEncodedMsg(int32_t code) = 0;
};

class AudioEncoderImpl {
 public:
  virtual ~AudioEncoderImpl() = default;
  virtual int32_t Init(const AudioEncoderConfig& config) = 0;
  virtual int32_t UnInit() = 0;
  // The synchronous form: one input, at most one output unit.
  virtual int32_t EncodeFrame(const AudioData& /*in*/, std::shared_ptr<EncodedAudioData>* /*out*/) {
    return -1;
  }
  // Output goes to the callback.
  virtual int32_t Encode(const std::shared_ptr<AudioData>& /*in*/) { return -1; }
  virtual int32_t SetCallback(AudioEncoderImplCallback* callback) {
    callback_ = callback;
    return 0;
  }
  virtual int32_t Flush() = 0;
  virtual int32_t SetBitRate(int32_t /*bit_rate*/) { return -1; }
  virtual int32_t SetCBR(bool /*cbr*/) { return -1; }

 protected:
  AudioEncoderImplCallback* callback_ = nullptr;
};

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
  virtual int32_t Init(const AudioEncoderParams& params) = 0;
  virtual int32_t Encode(AudioFrame* frame) = 0;
  virtual int32_t Flush() = 0;
  virtual bool IsFormatSupported(int32_t sample_format) = 0;
  virtual bool IsStreamTypeSupported(int32_t stream_type) = 0;
  virtual void Release() = 0;
  virtual void Destroy() { delete this; }
  virtual void SetCallback(AudioEncoderCallback* callback) { callback_ = callback; }
  virtual const AudioEncoderParams* GetParams() const { return &params_; }

 protected:
  AudioEncoderCallback* callback_ = nullptr;
  AudioEncoderParams params_;
};

// Failure codes the facade reports; an implementation's own positive codes become the first two.
constexpr int32_t kAudioEncErrEncode = -10005010;
constexpr int32_t kAudioEncErrFlush = -10005013;
constexpr int32_t kAudioEncErrNoWork = -10005005;

class AudioEncoderFacade : public AudioEncoder, public AudioEncoderImplCallback {
 public:
  AudioEncoderFacade();
  ~AudioEncoderFacade() override;

  int32_t Init(const AudioEncoderParams& params) override;
  // 0, or a negative code (an implementation's positive failure codes included).
  int32_t Encode(AudioFrame* frame) override;
  int32_t Flush() override;
  bool IsFormatSupported(int32_t sample_format) override;
  bool IsStreamTypeSupported(int32_t stream_type) override;
  void Release() override;
  void Destroy() override;

  int32_t OnEncoded(const std::shared_ptr<EncodedAudioData>& data) override;
  int32_t OnEncodedMsg(int32_t code) override;

  // Tests put an implementation of their own behind the facade.
  void SetImplForTesting(std::unique_ptr<AudioEncoderImpl> impl);

 private:
  // The extension host handed to the extension implementation; nothing sets it.
  std::unique_ptr<void*> host_cell_;
  std::unique_ptr<AudioEncoderImpl> impl_;
};

// The defaults, then the params' rate, channels, bit rate (x 1000) and stream type.
AudioEncoderConfig MakeAudioEncoderConfig(const AudioEncoderParams& params);
// A facade with the callback, initialised; null (logged) when Init fails.
AudioEncoder* CreateAudioEncoder(const AudioEncoderParams* params, AudioEncoderCallback* callback);
// Null unless the codec word is 1006; the extension encoder for implementation word 1; else the
// FDK encoder with the software flag; else the platform encoder.
std::unique_ptr<AudioEncoderImpl> SelectAudioEncoderImpl(void* host, const AudioEncoderConfig& config);
