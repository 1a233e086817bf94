// One picture of a given size and pixel format into another: crop and rotate into I420, scale
// with black borders that keep the aspect ratio, then out of I420. A plain object on its
// caller's thread; its buffers are made once by Init and reused for every picture.
#pragma once

#include <stdint.h>

class ImageMatrix {
 public:
  // The width is the first plane's line size counted in pixels.
  ImageMatrix(int32_t src_width, int32_t src_height, int32_t src_pixel_format);
  ~ImageMatrix();
  ImageMatrix(const ImageMatrix&) = delete;
  ImageMatrix& operator=(const ImageMatrix&) = delete;

  void SetCropRotate(int32_t rotate, int32_t crop_x, int32_t crop_y, int32_t crop_width, int32_t crop_height);
  void SetDstFormat(int32_t width, int32_t height, int32_t pixel_format, int32_t alignment);
  // 0, or -1 for a size below 1 or a format without a FourCC.
  int Init();
  // 0; -1 bad arguments or conversion into I420 failed, -2 black fill, -3 scaling, -4
  // conversion out of I420. dst holds destination stride x height in the destination format.
  int Convert(const uint8_t* src, uint8_t* dst);
  void Release();

  // The libyuv FourCC of a pixel-format code, or -1.
  static int64_t GetFormatFourcc(int32_t pixel_format);

 private:
  int Scale(int32_t cw, int32_t ch, int32_t sw, int32_t sh);

  int32_t rotate_ = 0;
  int32_t src_width_ = 0;
  int32_t src_height_ = 0;
  int32_t src_data_size_ = 0;
  int32_t dst_width_ = 0;
  int32_t dst_stride_ = 0;
  int32_t dst_height_ = 0;
  int32_t alignment_ = 1;
  int32_t crop_x_ = 0;
  int32_t crop_y_ = 0;
  int32_t crop_width_ = 0;
  int32_t crop_height_ = 0;
  bool pass_through_ = false;
  uint8_t* i420_ = nullptr;
  uint8_t* dst_i420_ = nullptr;
  int64_t src_fourcc_ = -1;
  int64_t dst_fourcc_ = -1;
  int32_t src_format_ = -1;
};
