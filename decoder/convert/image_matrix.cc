/*
 * Turns pictures of one size and format into another by way of two I420 buffers: the cropped and
 * rotated source goes into i420_, the scaled and bordered result into dst_i420_, and that is
 * converted to the destination format. SetCropRotate and SetDstFormat must come before Init, which
 * checks the values, allocates both buffers and decides whether a plain copy will do. Convert can
 * then run once per picture and reuses the buffers, so one object handles one picture at a time.
 * Release ends the object's use.
 */
#include "decoder/convert/image_matrix.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include <libyuv.h>

#include "decoder/convert/pixel_convert_log.h"

constexpr char kLogTag[] = "image_matrix";

namespace {

// The first character goes into the lowest byte: 'I', '4', '2', '0' gives 0x30323449. Going
// through uint32_t keeps the result non-negative, which leaves -1 free to mean no format.
int64_t Fourcc(char a, char b, char c, char d) {
  return static_cast<int64_t>(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) |
                              (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(d) << 24));
}

// Bytes of one picture of that format (width is the line size in pixels).
int64_t PictureBytes(int32_t pixel_format, int64_t width, int64_t height) {
  switch (pixel_format) {
    case 5: case 6: case 7: return width * height * 4;
    case 3: case 4: case 16: case 18: return width * height * 3;
    case 17: return width * height * 2;
    // All other codes are counted as 4:2:0, one and a half bytes per pixel: 34 x 20 gives 1020.
    // Codes without a FourCC would land here too, but Init turns them away first.
    default: return width * height * 3 / 2;
  }
}

int FillBlack(uint8_t* buffer, int32_t width, int32_t height, int64_t fourcc) {
  const size_t luma = static_cast<size_t>(width) * height;
  if (fourcc == libyuv::FOURCC_I420 || fourcc == libyuv::FOURCC_NV21 || fourcc == libyuv::FOURCC_NV12 ||
      fourcc == libyuv::FOURCC_YV12) {
    // In limited-range YUV black is luma 16 with neutral chroma 128; zeros would come out green.
    // The chroma takes luma / 2 bytes in all these layouts, whatever the plane order.
    memset(buffer, 16, luma);
    memset(buffer + luma, 128, luma / 2);
    return 0;
  }
  if (fourcc == libyuv::FOURCC_BGRA) {
    memset(buffer, 0, luma * 4);
    return 0;
  }
  PIXEL_CONVERT_LOG(kZelLogError, kLogTag, "failed to fill black color,unknown format %d\n", static_cast<int>(fourcc));
  return -1;
}

}  // namespace

int64_t ImageMatrix::GetFormatFourcc(int32_t pixel_format) {
  switch (pixel_format) {
    case 3: return Fourcc('B', 'G', 'R', '3');
    case 4: return Fourcc('R', 'G', 'B', '3');
    case 5: return Fourcc('B', 'G', 'R', 'A');
    case 6: return Fourcc('A', 'R', 'G', 'B');
    // libyuv names such formats by the 32-bit word, so on a little-endian machine ABGR lies in
    // memory as R, G, B, A.
    case 7: return Fourcc('A', 'B', 'G', 'R');
    // Two codes with one FourCC count as the same format in Init, so going from 9 to 13 can be a
    // plain copy.
    case 9: case 13: return Fourcc('I', '4', '2', '0');
    case 10: return Fourcc('Y', 'V', '1', '2');
    case 11: case 15: return Fourcc('N', 'V', '2', '1');
    case 12: return Fourcc('N', 'V', '1', '2');
    case 16: case 18: return Fourcc('Y', 'U', '2', '4');
    case 17: return Fourcc('I', '4', '2', '2');
    default:
      PIXEL_CONVERT_LOG(kZelLogError, kLogTag, "not support foramt %d", pixel_format);
      return -1;
  }
}

// The destination starts out equal to the source, but the crop stays 0 x 0, so Init fails until
// SetCropRotate is called. dst_fourcc_ is copied from src_fourcc_, which works because the class
// declares src_fourcc_ first.
ImageMatrix::ImageMatrix(int32_t src_width, int32_t src_height, int32_t src_pixel_format)
    : src_width_(src_width),
      src_height_(src_height),
      dst_width_(src_width),
      dst_stride_(src_width),
      dst_height_(src_height),
      src_fourcc_(GetFormatFourcc(src_pixel_format)),
      dst_fourcc_(src_fourcc_),
      src_format_(src_pixel_format) {}

ImageMatrix::~ImageMatrix() { Release(); }

void ImageMatrix::SetCropRotate(int32_t rotate, int32_t crop_x, int32_t crop_y, int32_t crop_width,
                                int32_t crop_height) {
  rotate_ = rotate;
  crop_x_ = crop_x;
  crop_y_ = crop_y;
  crop_width_ = crop_width;
  crop_height_ = crop_height;
}

void ImageMatrix::SetDstFormat(int32_t width, int32_t height, int32_t pixel_format, int32_t alignment) {
  dst_width_ = width;
  dst_height_ = height;
  // An alignment below 1 becomes 1, since the next line divides by it. That line rounds the width
  // up: 718 with alignment 16 gives 733 / 16 = 45, times 16 = 720.
  alignment_ = alignment < 1 ? 1 : alignment;
  dst_stride_ = (width + alignment_ - 1) / alignment_ * alignment_;
  dst_fourcc_ = GetFormatFourcc(pixel_format);
}

int ImageMatrix::Init() {
  if (src_width_ < 1 || dst_width_ < 1 || crop_width_ < 1 || src_height_ < 1 || dst_height_ < 1 ||
      crop_height_ < 1 || src_fourcc_ < 0 || dst_fourcc_ < 0) {
    PIXEL_CONVERT_LOG(kZelLogError, kLogTag,
                      "src_width %d, dst_width %d crop_width %d mSrcPixFormat %d mdstPixFormt %d", src_width_,
                      dst_width_, crop_width_, static_cast<int>(src_fourcc_), static_cast<int>(dst_fourcc_));
    return -1;
  }
  // A plain copy also needs rows without padding: width 718 with alignment 16 has a stride of 720
  // and takes the long way.
  pass_through_ = src_width_ == dst_width_ && src_fourcc_ == dst_fourcc_ && src_height_ == dst_height_ &&
                  rotate_ == 0 && src_width_ % alignment_ == 0;
  // Sized by the source's own layout, so a copied picture is whole whatever its format.
  src_data_size_ = static_cast<int32_t>(PictureBytes(src_format_, src_width_, src_height_));
  // Freeing first lets Init run again with new sizes. If one of the allocations below fails, the
  // other stays in its member until Release.
  free(i420_);
  free(dst_i420_);
  i420_ = static_cast<uint8_t*>(malloc(static_cast<size_t>(crop_width_) * crop_height_ * 3 / 2 + 16));
  dst_i420_ = static_cast<uint8_t*>(malloc(static_cast<size_t>(dst_stride_) * dst_height_ * 3 / 2 + 16));
  if (!i420_ || !dst_i420_) return -1;
  return 0;
}

int ImageMatrix::Convert(const uint8_t* src, uint8_t* dst) {
  // The buffers are null before Init and after Release, so calling Convert then returns -1.
  if (!src || !dst || !i420_ || !dst_i420_) {
    PIXEL_CONVERT_LOG(kZelLogError, kLogTag, "src %p dst %p", static_cast<const void*>(src), static_cast<void*>(dst));
    return -1;
  }
  if (pass_through_) {
    memcpy(dst, src, static_cast<size_t>(src_data_size_));
    return 0;
  }
  const bool quarter = rotate_ == 90 || rotate_ == 270;
  // A quarter turn swaps the sides: a 1280 x 720 crop turned by 90 degrees has rows of 720 pixels.
  // The plane offsets below stay the same, as they depend only on the area.
  const int w = quarter ? crop_height_ : crop_width_;
  const size_t luma = static_cast<size_t>(crop_width_) * crop_height_;
  uint8_t* u = i420_ + luma;
  uint8_t* v = i420_ + luma * 5 / 4;
  if (src_fourcc_ == libyuv::FOURCC_YV12) std::swap(u, v);
  // The crop is taken from the source rectangle before rotation.
  int rv = libyuv::ConvertToI420(src, static_cast<size_t>(src_data_size_), i420_, w, u, w / 2, v, w / 2, crop_x_,
                                 crop_y_, src_width_, src_height_, crop_width_, crop_height_,
                                 static_cast<libyuv::RotationMode>(rotate_), static_cast<uint32_t>(src_fourcc_));
  if (rv != 0) {
    PIXEL_CONVERT_LOG(
        kZelLogError, kLogTag,
        "convert to i420 failed,src %p mSrcDataSize %d dst_width %d,crop_x %d,cropy %d src_width %d,src_hegiht %d "
        ",crop_width %d,crop_height %d ,rotate %d src_pix %d rv %d \n",
        static_cast<const void*>(src), src_data_size_, dst_width_, crop_x_, crop_y_, src_width_, src_height_,
        crop_width_, crop_height_, rotate_, static_cast<int>(src_fourcc_), rv);
    PIXEL_CONVERT_LOG(kZelLogError, kLogTag, "convert packet failed");
    return -1;
  }
  int cw = crop_width_, ch = crop_height_;
  if (quarter) std::swap(cw, ch);
  const int dw = dst_width_, dh = dst_height_;
  const float rw = static_cast<float>(cw) / static_cast<float>(dw);
  const float rh = static_cast<float>(ch) / static_cast<float>(dh);
  int sw = dw, sh = dh;
  // Ratios less than 0.02 apart are stretched to fill the destination, which avoids thin borders.
  // Otherwise the larger ratio sets the scale and the other direction gets the borders.
  if (fabsf(rw - rh) >= 0.02f) {
    if (FillBlack(dst_i420_, dst_stride_, dh, libyuv::FOURCC_I420) != 0) {
      PIXEL_CONVERT_LOG(kZelLogError, kLogTag, "fill_black failed\n");
      return -2;
    }
    if (rw > rh) {
      sh = static_cast<int>(static_cast<float>(ch) / rw);
      // Chroma has half the size in each direction, so the scaled side is made even: 100 x 50 into
      // 50 x 50 has ratios 2 and 1, and 50 / 2 = 25 becomes 26.
      if (sh % 2) ++sh;
    } else {
      sw = static_cast<int>(static_cast<float>(cw) / rh);
      if (sw % 2) ++sw;
    }
  }
  // One memcpy is enough only when size and stride both match; a padded destination goes through
  // Scale, which handles each stride.
  if (sw == cw && sh == ch && cw == dw && ch == dh && cw % alignment_ == 0 && dst_stride_ == dw) {
    memcpy(dst_i420_, i420_, static_cast<size_t>(cw) * ch * 3 / 2);
  } else if (Scale(cw, ch, sw, sh) != 0) {
    PIXEL_CONVERT_LOG(kZelLogError, kLogTag,
                      "scale failed scaleInputData %p ,cwidth %d,cheight %d,scale_width %d scale_height %d dstwidth %d "
                      ",dst_height %d,dst %p \n",
                      static_cast<void*>(i420_), cw, ch, sw, sh, dw, dh, static_cast<void*>(dst_i420_));
    return -3;
  }
  // The stride serves as the width from here on, so padding columns are written to dst as well:
  // width 718 with stride 720 gives rows of 720 pixels.
  const int width = dst_stride_, height = dst_height_;
  const size_t dluma = static_cast<size_t>(width) * height;
  if (dst_fourcc_ == libyuv::FOURCC_I420) {
    memcpy(dst, dst_i420_, dluma * 3 / 2);
    return 0;
  }
  // The 0 after dst asks libyuv for tightly packed destination rows.
  rv = libyuv::ConvertFromI420(dst_i420_, width, dst_i420_ + dluma, width / 2, dst_i420_ + dluma * 5 / 4, width / 2,
                               dst, 0, width, height, static_cast<uint32_t>(dst_fourcc_));
  if (rv != 0) {
    PIXEL_CONVERT_LOG(kZelLogError, kLogTag, " dst_width %d dst_height %d \n", width, height);
    PIXEL_CONVERT_LOG(kZelLogError, kLogTag, "failed to convert to format %d", static_cast<int>(dst_fourcc_));
    return -4;
  }
  return 0;
}

// Centres the scaled picture by moving the plane pointers into the blackened buffer. With a height
// of 50 and a scaled height of 26, 24 rows are free: luma starts at row 12 and chroma at 24 / 4 =
// 6.
int ImageMatrix::Scale(int32_t cw, int32_t ch, int32_t sw, int32_t sh) {
  const int s = dst_stride_, dh = dst_height_;
  const int fw = dst_width_ - sw, fh = dh - sh;
  const size_t luma = static_cast<size_t>(s) * dh;
  uint8_t* y = dst_i420_ + static_cast<size_t>(fh / 2) * s + fw / 2;
  uint8_t* u = dst_i420_ + luma + static_cast<size_t>(fh / 4) * (s / 2) + fw / 4;
  uint8_t* v = dst_i420_ + luma * 5 / 4 + static_cast<size_t>(fh / 4) * (s / 2) + fw / 4;
  const size_t cluma = static_cast<size_t>(cw) * ch;
  return libyuv::I420Scale(i420_, cw, i420_ + cluma, cw / 2, i420_ + cluma * 5 / 4, cw / 2, cw, ch, y, s, u, s / 2, v,
                           s / 2, sw, sh, libyuv::kFilterBilinear);
}

// Can be called repeatedly, and the destructor calls it too. Only the constructor sets src_fourcc_
// to a format, so after this Init fails for good and a new object is needed.
void ImageMatrix::Release() {
  free(i420_);
  free(dst_i420_);
  i420_ = nullptr;
  dst_i420_ = nullptr;
  rotate_ = 0;
  crop_x_ = crop_y_ = crop_width_ = crop_height_ = 0;
  src_fourcc_ = -1;
  pass_through_ = false;
}
