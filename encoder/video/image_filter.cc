#include "encoder/video/image_filter.h"

#include <algorithm>

#include "decoder/convert/image_matrix.h"
#include "encoder/encoder_log.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"

constexpr char kLogTag[] = "image_filter";

namespace {
int32_t AlignUp(int32_t value, int32_t align) {
  if (align <= 1) return value;
  return (value + align - 1) / align * align;
}

// The first line size counted in pixels, as the matrix takes it.
int32_t StrideInPixels(int32_t line_size, int32_t format) {
  switch (format) {
    case 5: case 6: case 7: return line_size / 4;
    case 3: case 4: return line_size / 3;
    default: return line_size;
  }
}
}  // namespace

ImageFilter::ImageFilter() = default;

ImageFilter::~ImageFilter() { ReleaseOutput(); }

int32_t ImageFilter::Init(int32_t align, int32_t out_format) {
  mAlign = align;
  mOutFormat = out_format;
  return 0;
}

void ImageFilter::ReleaseOutput() {
  if (out_frame_) out_frame_->Release();
  out_frame_ = nullptr;
}

bool ImageFilter::Rebuild(VideoFrame* frame) {
  if (!frame->Data() || frame->DataSize() == 0) {
    ENCODER_LOG(kZelLogError, kLogTag, "invalid input frame");
    return false;
  }
  mMatrix.reset();
  ReleaseOutput();
  ++rebuild_count_;
  in_line_size_ = frame->mLineSize[0];
  in_width_ = frame->mWidth;
  in_height_ = frame->mHeight;
  in_format_ = frame->mPixelFormat;

  const int32_t aligned_width = AlignUp(in_width_, mAlign);
  const int32_t aligned_height = AlignUp(in_height_, mAlign);
  int32_t line_sizes[4];
  for (int plane = 0; plane < 4; ++plane) {
    // Planes the format lacks count as empty.
    line_sizes[plane] = std::max(0, GetPlaneLineSize(mOutFormat, aligned_width, plane));
  }
  out_frame_ = new VideoFrame(in_width_, aligned_height, line_sizes, mOutFormat, 0, frame->mDuration, 0,
                              frame->mColorSpace, frame->mColorRange);

  mMatrix = std::make_unique<ImageMatrix>(StrideInPixels(in_line_size_, in_format_), in_height_, in_format_);
  mMatrix->SetCropRotate(0, 0, 0, in_width_, in_height_);
  mMatrix->SetDstFormat(in_width_, aligned_height, mOutFormat, mAlign);
  if (mMatrix->Init() != 0) {
    ENCODER_LOG(kZelLogError, kLogTag, "%s, matrix init failed, delete mMatrix 0x%p, ", "detailImage",
                static_cast<void*>(mMatrix.get()));
    mMatrix.reset();
    return false;
  }
  return true;
}

VideoFrame* ImageFilter::Filter(VideoFrame* frame) {
  if (!frame) return nullptr;
  if (!mMatrix || frame->mPixelFormat != in_format_ || frame->mLineSize[0] != in_line_size_ ||
      frame->mWidth != in_width_ || frame->mHeight != in_height_) {
    if (!Rebuild(frame)) return nullptr;
  }
  if (!out_frame_->Data() || mMatrix->Convert(frame->Data(), out_frame_->Data()) != 0) {
    ENCODER_LOG(kZelLogError, kLogTag, "image filter failed");
    return nullptr;
  }
  out_frame_->mPts = frame->mPts;
  return out_frame_;
}
