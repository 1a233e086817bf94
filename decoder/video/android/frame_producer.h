// Turns the MediaCodec decoder's output buffers into frames for the decoder's output stage.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "decoder/video/android/mediacodec_api.h"

class VideoDecoder;
class VideoDecoderListener;

// Produce results besides 0 and -1.
constexpr int32_t kProduceEndOfStream = 111;

class FrameProducer {
 public:
  virtual ~FrameProducer() = default;
  virtual void Reset() {
    output_count_ = 0;
    started_ = false;
  }
  virtual void Start() {
    if (started_) return;
    started_ = true;
    output_count_ = 0;
  }
  // A buffer index or -12 / -13 from the codec's output dequeue.
  virtual int32_t Produce(int32_t index) = 0;
  virtual jobject GetSurface() { return nullptr; }
  virtual void Stop() {}

  void SetCodec(MediaCodecApi* codec) { codec_ = codec; }
  void SetListener(VideoDecoderListener* listener) { listener_ = listener; }
  void Init(int32_t width, int32_t height);
  void SetDecoder(VideoDecoder* decoder) { decoder_ = decoder; }
  int32_t output_count() const { return output_count_; }
  int32_t output_width() const { return output_width_; }
  int32_t output_height() const { return output_height_; }
  int32_t stride_width() const { return stride_width_; }
  int32_t slice_height() const { return slice_height_; }
  int32_t color_format() const { return color_format_; }

  // The picture geometry from a format record.
  void UpdateFormat(const CodecOutput& record);

 protected:
  MediaCodecApi* codec_ = nullptr;
  // Both are read by the output loop while a flush on the caller's thread resets them.
  std::atomic<bool> started_{false};
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t color_format_ = 0;
  int32_t output_width_ = 0;
  int32_t output_height_ = 0;
  int32_t stride_width_ = 0;
  int32_t slice_height_ = 0;
  VideoDecoderListener* listener_ = nullptr;
  std::atomic<int32_t> output_count_{0};
  VideoDecoder* decoder_ = nullptr;
};

class BufferFrameProducer : public FrameProducer {
 public:
  int32_t Produce(int32_t index) override;

  // The 64x32-tiled NV12 layout into plain NV12 of width w (luma w x h, then chroma w x h / 2).
  static void Detile(const uint8_t* src, size_t src_size, int32_t w, int32_t h, uint8_t* dst);

 private:
  int32_t Emit(const CodecOutput& out);
};
