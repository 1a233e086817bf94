// Codec access through the Java MediaCodec classes.
#pragma once

#include "decoder/video/android/mediacodec_api.h"

// Implements the same MediaCodecApi calls as MediaCodecNdk, so a caller can hold either one
// through the base class.
class MediaCodecJni : public MediaCodecApi {
 public:
  MediaCodecJni() = default;
  ~MediaCodecJni() override;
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

 private:
  // A jobject is a bare handle: copying it creates no new JNI reference, and clearing the field
  // deletes none.
  jobject codec_ = nullptr;
  std::string mime_;
  bool audio_ = false;
  jobject surface_ = nullptr;  // the caller's reference
  bool started_ = false;
  jobject buffer_info_ = nullptr;
  // As with every object array in JNI, the elements are fetched one by one through the calling
  // thread's JNIEnv.
  jobjectArray input_buffers_ = nullptr;
  jobjectArray output_buffers_ = nullptr;
};
