// Adapts a frame to what the software encoder takes: another pixel format and a height padded
// to the encoder's alignment. The matrix and the output frame are kept per input geometry.
#pragma once
#include <stdint.h>

#include <memory>

class ImageMatrix;
class VideoFrame;

class ImageFilter {
 public:
  ImageFilter();
  ~ImageFilter();
  ImageFilter(const ImageFilter&) = delete;
  ImageFilter& operator=(const ImageFilter&) = delete;

  // Called once, right after construction; 0.
  int32_t Init(int32_t align, int32_t out_format);
  // The converted frame, still owned by the filter and overwritten by the next call; null on
  // failure (the filter stays ready for the next frame).
  VideoFrame* Filter(VideoFrame* frame);

  // How many times the matrix was built, for tests of the per-geometry cache.
  int32_t rebuild_count() const { return rebuild_count_; }

 private:
  bool Rebuild(VideoFrame* frame);
  void ReleaseOutput();

  std::unique_ptr<ImageMatrix> mMatrix;
  int32_t in_format_ = -1;
  int32_t mAlign = 1;
  int32_t mOutFormat = 9;
  int32_t in_line_size_ = 0;
  int32_t in_width_ = 0;
  int32_t in_height_ = 0;
  VideoFrame* out_frame_ = nullptr;
  int32_t rebuild_count_ = 0;
};
