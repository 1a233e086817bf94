#include "encoder/video/encoder_frame.h"

#include <stdlib.h>
#include <string.h>

#include <libyuv/convert.h>

#include "encoder/video/video_encoder.h"

namespace {

// The buffer stays with its owner for this format.
constexpr int32_t kBorrowedBufferFormat = 15;

}  // namespace

bool ColorSpace::SetPrimaries(uint8_t value) {
  if (value > 63 || !(value == 1 || value == 2 || (value >= 4 && value <= 12) || value == 22)) return false;
  primaries_ = value;
  return true;
}

bool ColorSpace::SetTransfer(uint8_t value) {
  if (value > 63 || !(value == 1 || value == 2 || (value >= 4 && value <= 18))) return false;
  transfer_ = value;
  return true;
}

bool ColorSpace::SetMatrix(uint8_t value) {
  if (value > 63 || !(value <= 2 || (value >= 4 && value <= 14))) return false;
  matrix_ = value;
  return true;
}

bool ColorSpace::SetRange(int32_t value) {
  if (value < 0 || value > 3) return false;
  range_ = value;
  return true;
}

RawVideoFrame::RawVideoFrame(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* buffer, int32_t size_in,
                             const int32_t line_sizes[4], int32_t width_in, int32_t height_in, int32_t format_in,
                             int32_t rotation_in)
    : format(format_in), rotation(rotation_in), size(size_in), width(width_in), height(height_in),
      buffer_(buffer), data_y_(y), data_u_(u), data_v_(v) {
  memcpy(lineSize_, line_sizes, sizeof(lineSize_));
}

RawVideoFrame::RawVideoFrame(uint8_t* buffer, int32_t size_in, const int32_t line_sizes[4], int32_t width_in,
                             int32_t height_in, int32_t format_in, int32_t rotation_in)
    : format(format_in), rotation(rotation_in), size(size_in), width(width_in), height(height_in), buffer_(buffer) {
  memcpy(lineSize_, line_sizes, sizeof(lineSize_));
  DerivePlanes();
}

RawVideoFrame::~RawVideoFrame() {
  if (release_callback_ && release_ref_.IsValid()) release_callback_();
  if (format != kBorrowedBufferFormat) free(buffer_);
}

void RawVideoFrame::DerivePlanes() {
  if (format != kEncoderPixelFormatI420 || !buffer_) {
    data_y_ = data_u_ = data_v_ = nullptr;
    return;
  }
  data_y_ = buffer_;
  data_u_ = data_y_ + static_cast<int64_t>(height) * lineSize_[0];
  data_v_ = data_u_ + static_cast<int64_t>((height + 1) / 2) * lineSize_[1];
}

void RawVideoFrame::SetBuffer(uint8_t* buffer, int32_t format_in, bool release_old) {
  if (release_old && buffer_ != buffer && format != kBorrowedBufferFormat) free(buffer_);
  buffer_ = buffer;
  format = format_in;
  DerivePlanes();
}

void RawVideoFrame::SetReleaseNotification(RtcWeakRef ref, std::function<void()> callback) {
  release_ref_ = std::move(ref);
  release_callback_ = std::move(callback);
}

EncodedVideoFrame::EncodedVideoFrame(uint8_t* data, int32_t size_in, int32_t width_in, int32_t height_in,
                                     int32_t ssrc_in, int64_t timestamp_ms_in, int64_t capture_pts_us_in,
                                     int32_t frame_type_in, int32_t rotation_in, int32_t codec_type_in)
    : frame_type(frame_type_in), rotation(rotation_in), codec_type(codec_type_in), size(size_in),
      width(width_in), height(height_in), ssrc(ssrc_in), timestamp_ms(timestamp_ms_in),
      capture_pts_us(capture_pts_us_in) {
  if (data) buffer_ = DataBufferPtr(new RefCountedDataBuffer(data, static_cast<uint32_t>(size_in), true, false, true));
}

std::shared_ptr<RawVideoFrame> ToRawVideoFrame(const VideoFrame& frame) {
  const int32_t code = ToEncoderPixelFormat(frame.mPixelFormat);
  const int32_t w = frame.mWidth;
  const int32_t h = frame.mHeight;
  const uint8_t* pixels = frame.Data();
  const uint32_t data_size = frame.DataSize();
  std::shared_ptr<RawVideoFrame> raw;
  if (code == kEncoderPixelFormatARGB) {
    const int64_t stride = frame.mLineSize[0] >= 4 * w ? frame.mLineSize[0] : 4 * int64_t{w};
    if (w <= 0 || h <= 0 || !pixels || stride * (h - 1) + 4 * int64_t{w} > data_size) return nullptr;
    // Half-width chroma rows rounded up, so odd sizes keep their last column and row.
    const int32_t chroma_w = (w + 1) / 2;
    const int32_t chroma_h = (h + 1) / 2;
    const int64_t needed = int64_t{w} * h + 2 * int64_t{chroma_w} * chroma_h;
    const size_t bytes = data_size > needed ? data_size : static_cast<size_t>(needed);
    uint8_t* buffer = static_cast<uint8_t*>(calloc(bytes, 1));
    if (!buffer) return nullptr;
    uint8_t* y = buffer;
    uint8_t* u = y + int64_t{w} * h;
    uint8_t* v = u + int64_t{chroma_w} * chroma_h;
    libyuv::ARGBToI420(pixels, static_cast<int>(stride), y, w, u, chroma_w, v, chroma_w, w, h);
    const int32_t lines[4] = {w, chroma_w, chroma_w, 0};
    raw = std::make_shared<RawVideoFrame>(y, u, v, buffer, static_cast<int32_t>(needed), lines, w, h,
                                          kEncoderPixelFormatI420, 0);
  } else if (code == kEncoderPixelFormatI420) {
    int32_t planes[4] = {0, 0, 0, 0};
    if (!pixels || CalcPlaneSizes(frame.mPixelFormat, h, frame.mLineSize, planes) != 0 ||
        int64_t{planes[0]} + planes[1] + planes[2] > data_size) {
      return nullptr;
    }
    uint8_t* buffer = static_cast<uint8_t*>(calloc(data_size + 32, 1));
    if (!buffer) return nullptr;
    memcpy(buffer, pixels, data_size);
    raw = std::make_shared<RawVideoFrame>(buffer, static_cast<int32_t>(data_size), frame.mLineSize, w, h,
                                          kEncoderPixelFormatI420, 0);
  } else {
    raw = std::make_shared<RawVideoFrame>();
    raw->format = code;
    raw->width = w;
    raw->height = h;
    memcpy(raw->lineSize_, frame.mLineSize, sizeof(raw->lineSize_));
    if (frame.mTextureRef) raw->texture_id = frame.mTextureRef->mTextureId;
  }
  raw->rotation = (frame.mRotation == 90 || frame.mRotation == 180 || frame.mRotation == 270) ? frame.mRotation : 0;
  static const uint8_t kPrimaries[6] = {1, 6, 2, 2, 2, 9};
  static const uint8_t kTransfer[6] = {1, 6, 2, 2, 2, 14};
  static const uint8_t kMatrix[6] = {1, 6, 2, 2, 2, 9};
  const int32_t c = frame.mColorSpace;
  const bool known = c >= 1 && c <= 6;
  raw->color_space.SetPrimaries(known ? kPrimaries[c - 1] : 2);
  raw->color_space.SetTransfer(known ? kTransfer[c - 1] : 2);
  raw->color_space.SetMatrix(known ? kMatrix[c - 1] : 2);
  const int32_t r = frame.mColorRange;
  raw->color_space.SetRange(r >= 0 && r <= 2 ? 3 - r : 0);
  raw->timestamp_ms = static_cast<int64_t>(static_cast<float>(frame.mPts) / 1000.0f);
  raw->pts_us = frame.mPts;
  return raw;
}
