// The frames that cross the video encoder interface: the raw picture handed to Encode, the
// encoded picture handed back, and the colour description both carry.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "base/rtc/rtc_time.h"
#include "framework/frame/frame_data_def.h"

// ITU-T H.273 code points; a setter keeps the old value and answers false for a code outside
// its field's set.
class ColorSpace {
 public:
  bool SetPrimaries(uint8_t value);
  bool SetTransfer(uint8_t value);
  bool SetMatrix(uint8_t value);
  bool SetRange(int32_t value);

  uint8_t primaries() const { return primaries_; }
  uint8_t transfer() const { return transfer_; }
  uint8_t matrix() const { return matrix_; }
  int32_t range() const { return range_; }

 private:
  uint8_t primaries_ = 2;
  uint8_t transfer_ = 2;
  uint8_t matrix_ = 2;
  int32_t range_ = 0;  // 0 invalid, 1 limited, 2 full, 3 derived
};

class RawVideoFrame {
 public:
  RawVideoFrame() = default;
  // Planes inside buffer (malloc), which the frame takes over.
  RawVideoFrame(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* buffer, int32_t size, const int32_t line_sizes[4],
                int32_t width, int32_t height, int32_t format, int32_t rotation);
  // One contiguous malloc buffer, taken over; I420 planes derived from it.
  RawVideoFrame(uint8_t* buffer, int32_t size, const int32_t line_sizes[4], int32_t width, int32_t height,
                int32_t format, int32_t rotation);
  RawVideoFrame(const RawVideoFrame&) = delete;
  RawVideoFrame& operator=(const RawVideoFrame&) = delete;
  virtual ~RawVideoFrame();

  uint8_t* DataY() const { return data_y_; }
  uint8_t* DataU() const { return data_u_; }
  uint8_t* DataV() const { return data_v_; }
  uint8_t* buffer() const { return buffer_; }
  // Replaces the pixel buffer (releasing the old one when asked) and derives the planes again.
  void SetBuffer(uint8_t* buffer, int32_t format, bool release_old);
  // Run once at destruction while the referenced object still exists.
  void SetReleaseNotification(RtcWeakRef ref, std::function<void()> callback);

  int32_t format = -1;
  int32_t rotation = 0;
  int32_t tag = 4;
  ColorSpace color_space;
  std::string text;
  int32_t size = 0;
  int32_t lineSize_[4] = {0, 0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
  int32_t spare = 0;
  int32_t texture_id = -1;
  float transform[16] = {};
  uint64_t shared_context = 0;
  int32_t unused_1 = 0;
  int32_t unused_2 = -1;
  int64_t timestamp_ms = 0;
  int64_t pts_us = 0;
  uint8_t user_data[16] = {};
  int64_t feedback[10] = {};
  int32_t feedback_count = 0;
  bool feedback_present = false;
  uint8_t standard_stream_request = 0;
  int32_t texture_width = 0;
  int32_t texture_height = 0;
  int32_t texture_flag = 0;
  bool egl_context_changed = false;
  void* egl_context = nullptr;                // Java object reference of the texture's context
  std::shared_ptr<void> surface_helper;        // the Java surface-texture helper

 private:
  void DerivePlanes();

  uint8_t* buffer_ = nullptr;
  uint8_t* data_y_ = nullptr;
  uint8_t* data_u_ = nullptr;
  uint8_t* data_v_ = nullptr;
  RtcWeakRef release_ref_;
  std::function<void()> release_callback_;
};

enum EncodedFrameType : int32_t { kEncodedKeyFrame = 1, kEncodedConfigFrame = 3 };

class EncodedVideoFrame {
 public:
  // Takes over data (malloc) of size bytes.
  EncodedVideoFrame(uint8_t* data, int32_t size, int32_t width, int32_t height, int32_t ssrc,
                    int64_t timestamp_ms, int64_t capture_pts_us, int32_t frame_type, int32_t rotation,
                    int32_t codec_type);
  EncodedVideoFrame(const EncodedVideoFrame&) = delete;
  EncodedVideoFrame& operator=(const EncodedVideoFrame&) = delete;
  virtual ~EncodedVideoFrame() = default;

  uint8_t* Data() const { return buffer_ ? buffer_->Data() : nullptr; }
  const DataBufferPtr& buffer() const { return buffer_; }

  int32_t frame_type;
  int32_t rotation;
  int32_t codec_type;  // 3 H.264, 4 H.265
  ColorSpace color_space;
  std::string text;
  int32_t size;
  int32_t width;
  int32_t height;
  int32_t ssrc;
  int64_t timestamp_ms;
  int64_t capture_pts_us;
  int64_t dts_us = 0;
  uint8_t user_data[16] = {};
  int64_t pts_us = 0;
  // Set by the encoders.
  int64_t encode_start_ms = 0;
  int64_t encode_end_ms = 0;
  uint8_t temporal_id = 0;
  uint16_t picture_id = 0;
  uint8_t reference_distance = 0;
  uint8_t screen_coding = 0;
  uint8_t rate_control = 0;
  uint8_t key_frame = 0;
  uint8_t qp = 0;
  float psnr = 0;

 private:
  DataBufferPtr buffer_;
};

// The encoder's frame for a pipeline frame: I420 and ARGB pixels become an I420 copy, other
// formats carry their geometry (and texture) only. Null when the frame's pixels do not fit
// its size.
std::shared_ptr<RawVideoFrame> ToRawVideoFrame(const VideoFrame& frame);
