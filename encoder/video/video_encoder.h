// The interface every H.264 / H.265 encoder answers, the callback it reports through, the
// factory that makes it, and the small records of its query and control operations.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "encoder/video/encoder_frame.h"
#include "encoder/video/video_encoder_config.h"

class SerialTaskQueue;

struct EncoderParam {
  EncoderParam() = default;
  explicit EncoderParam(int32_t k) : kind(k) {}
  virtual ~EncoderParam() = default;
  int32_t kind = 0;
  int64_t value = 0;
  std::string text;
};

// Control kind 3: the plugin's queue, on which the encoder may run tasks of its own.
struct EncoderQueueParam : EncoderParam {
  EncoderQueueParam() : EncoderParam(kEncoderControlTaskQueue) {}
  static constexpr int32_t kEncoderControlTaskQueue = 3;
  std::shared_ptr<SerialTaskQueue> queue;
};

enum EncoderPropertyKind : int32_t {
  kEncoderPropertyHardware = 4,
  kEncoderPropertyImplName = 5,
  kEncoderPropertyWidthAlignment = 6,
};

enum EncoderEventKind : int32_t {
  kEncoderEventInitResult = 0,
  kEncoderEventSurfaceChanged = 1,
  kEncoderEventDestroyed = 2,
  kEncoderEventReconfigured = 3,
  kEncoderEventError = 4,
  kEncoderEventFirstFrame = 5,
  kEncoderEventImplSwitched = 6,
};

// Implementations may post a record of their own behind these fields.
struct EncoderEvent {
  virtual ~EncoderEvent() = default;
  int32_t kind = 0;
  int32_t source = 0;
  std::string text;
  int32_t major = 0;
  int32_t minor = 0;
};

// Encode answers besides 0.
constexpr int32_t kEncoderInputFull = -10003008;
constexpr int32_t kEncoderPaused = -10003011;

enum EncoderFrameRequest : int32_t { kEncodeKeyFrame = 1, kEncodeNormalFrame = 2 };

class VideoEncoderCallback {
 public:
  virtual ~VideoEncoderCallback() = default;
  // May be called on the encoder's own thread.
  virtual int32_t OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& frame) = 0;
  virtual int32_t OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) = 0;
};

// Results are 0 for success unless stated.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int32_t InitEncode(const VideoEncoderCodecConfig& config, int32_t business_type) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t RegisterEncodeCompleteCallback(VideoEncoderCallback* callback) = 0;
  virtual int32_t Encode(const std::shared_ptr<RawVideoFrame>& frame, int32_t frame_request) = 0;
  virtual int32_t Flush() = 0;
  virtual std::vector<int32_t> GetSupportedPixelFormats() = 0;
  virtual int32_t SetRates(uint32_t bitrate_bps, uint32_t frame_rate) = 0;
  // The Java input surface, or null.
  virtual void* GetInputSurface() = 0;
  virtual int32_t HandleControlMessage(const std::shared_ptr<EncoderParam>& param) = 0;
  virtual int32_t QueryProperty(const std::shared_ptr<EncoderParam>& param) = 0;
  virtual int32_t ImplementationConstant() = 0;
};

class VideoEncoderFactory {
 public:
  virtual ~VideoEncoderFactory() = default;
  // A new encoder the caller owns, or null when the format's type is not served.
  virtual VideoEncoder* Create(const VideoCodecFormat& format) = 0;
  virtual const std::vector<VideoCodecFormat>& GetSupportedFormats() = 0;
  virtual void Destroy(VideoEncoder* encoder) = 0;
  virtual std::string GetName() = 0;
};

// Encoder pixel-format code of a system pixel format; -1 when there is none.
int32_t ToEncoderPixelFormat(int32_t system_pixel_format);
