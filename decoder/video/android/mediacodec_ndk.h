// Codec access through the NDK media library, bound by name at run time.
#pragma once

#include "decoder/video/android/mediacodec_api.h"

struct ANativeWindow;
// The NDK's handle types, opaque here: the library binds the functions by name at run time.
struct AMediaCodec;
struct AMediaFormat;
struct AMediaCodecBufferInfo {
  int32_t offset;
  int32_t size;
  int64_t presentationTimeUs;
  uint32_t flags;
};

class MediaCodecNdk : public MediaCodecApi {
 public:
  // True when the library and its required functions are bound (tried once per process).
  static bool IsAvailable();

  MediaCodecNdk() = default;
  ~MediaCodecNdk() override;
  int32_t Create(const std::string& mime, bool audio, jobject surface) override;
  int32_t Release() override;
  int32_t SetOutputSurface(jobject surface) override;
  int32_t Configure(int32_t profile, const CodecFormat& format) override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t Flush() override;
  int32_t DequeueInput(int64_t timeout_us) override;
  int32_t DequeueOutput(int64_t timeout_us) override;
  int32_t QueueInput(int32_t index, const uint8_t* data, int64_t size, int64_t pts, bool config) override;
  int32_t GetOutput(int32_t index, CodecOutput* out, bool want_data) override;
  int32_t ReleaseOutput(int32_t index, bool render) override;

  // The codec handle, for host tests.
  AMediaCodec* codec_handle() const { return codec_; }

 private:
  AMediaCodec* codec_ = nullptr;
  AMediaFormat* format_ = nullptr;
  ANativeWindow* window_ = nullptr;
  jobject surface_ = nullptr;
  std::string mime_;
  bool audio_ = false;
  bool started_ = false;
  AMediaCodecBufferInfo info_{};
};
