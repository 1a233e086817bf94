// Access to one platform MediaCodec instance, through the NDK library when it can be bound and
// through the Java classes otherwise. Input operations run on the decoder's thread, output
// operations on its output thread.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <string>

struct CodecFormat {
  int32_t width = 0;  // video; audio: sample rate
  int32_t height = 0;  // video; audio: channel count
  int32_t rotation = 0;
};

enum CodecOutputFormatField : int32_t {
  kOutWidth = 0,
  kOutHeight,
  kOutStride,
  kOutSliceHeight,
  kOutColorFormat,
  kOutCropLeft,
  kOutCropTop,
  kOutCropRight,
  kOutCropBottom,
};

struct CodecOutput {
  int32_t format_changed = 0;
  bool end_of_stream = false;
  int32_t format[9] = {};  // video keys in CodecOutputFormatField order; audio uses the first three
  int32_t index = -1;
  int64_t pts = 0;
  uint8_t* data = nullptr;
  int64_t size = 0;
};

enum MediaCodecResult : int32_t {
  kCodecTryAgain = -11,
  kCodecFormatChanged = -12,
  kCodecBuffersChanged = -13,
};

// Configure codes.
enum MediaCodecConfigureError : int32_t {
  kConfigureNoCodec = -11,
  kConfigureNoEnv = -12,
  kConfigureNoString = -13,
  kConfigureCreate = -14,
  kConfigureRefused = -15,
  kConfigureFormat = -16,
};

class MediaCodecApi {
 public:
  virtual ~MediaCodecApi() = default;
  virtual int32_t Create(const std::string& mime, bool audio, jobject surface) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t SetOutputSurface(jobject surface) = 0;
  virtual int32_t Configure(int32_t profile, const CodecFormat& format) = 0;
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t Flush() = 0;
  virtual int32_t DequeueInput(int64_t timeout_us) = 0;
  virtual int32_t DequeueOutput(int64_t timeout_us) = 0;
  // A payload larger than the input buffer is refused (-1), never queued cut short.
  virtual int32_t QueueInput(int32_t index, const uint8_t* data, int64_t size, int64_t pts, bool config) = 0;
  virtual int32_t GetOutput(int32_t index, CodecOutput* out, bool want_data) = 0;
  virtual int32_t ReleaseOutput(int32_t index, bool render) = 0;
};

// The name of the first codec of the platform list that decodes mime at this size (and profile,
// when not 0); empty when none fits or no Java environment is there.
std::string FindMediaCodecName(const std::string& mime, const CodecFormat& format, int32_t profile);
