/*
 * Copies codec output buffers into VideoFrame objects and hands them to the listener. Produce
 * fetches the record for a dequeued index, then stores new geometry, reports the end of the
 * stream, or has Emit build a frame before the buffer goes back. Emit reads each buffer by the
 * geometry last stored, so a format record must be handled before the buffers it describes. Until
 * Start is called, picture buffers are released without a frame.
 */
#include "decoder/video/android/frame_producer.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "decoder/decoder_log.h"
#include "decoder/video/video_decoder.h"
#include "framework/frame/frame_data_def.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int32_t kTiledNv12 = 0x7FA30C03;

// Rows of a plane of the format at a picture height.
int32_t PlaneRows(const PixelFormatInfo* info, int32_t plane, int32_t height) {
  // Rounds up, so an odd height keeps its last chroma row: height 5 at a ratio of 1/2 gives (5 + 2
  // - 1) / 2 = 3.
  return (height * info->height_num[plane] + info->height_den[plane] - 1) / info->height_den[plane];
}

}  // namespace

void FrameProducer::Init(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  output_width_ = width;
  output_height_ = height;
  stride_width_ = width;
  slice_height_ = height;
}

// A positive size from Init wins over the codec's. Only crop_rule, set when the codec's buffer is
// believably smaller than that size, lets the output size shrink.
void FrameProducer::UpdateFormat(const CodecOutput& r) {
  const int32_t w0 = width_, h0 = height_;
  const int32_t rw = r.format[kOutWidth], rh = r.format[kOutHeight];
  const int32_t stride = r.format[kOutStride], slice = r.format[kOutSliceHeight];
  if (w0 >= 1 && h0 >= 1) {
    output_width_ = w0;
    output_height_ = h0;
  } else {
    output_width_ = rw;
    output_height_ = rh;
  }
  const int32_t cw = r.format[kOutCropRight] - r.format[kOutCropLeft];
  const int32_t ch = r.format[kOutCropBottom] - r.format[kOutCropTop];
  bool crop_rule = false;
  if (static_cast<uint32_t>(stride) >= static_cast<uint32_t>(w0)) {
    stride_width_ = stride;
  } else if (cw + 1 >= w0) {
    // The crop edges are inclusive, so the width is cw + 1: with w0 1920 and edges 0 and 1919, cw
    // is 1919 and the stride becomes 1920.
    stride_width_ = cw >= w0 ? cw : cw + 1;
  } else if (static_cast<uint32_t>(rw - 1) >= static_cast<uint32_t>(stride)) {
    stride_width_ = w0;
  } else {
    stride_width_ = stride;
    crop_rule = true;
  }
  if (static_cast<uint32_t>(slice) >= static_cast<uint32_t>(h0)) {
    slice_height_ = slice;
  } else if (static_cast<uint32_t>(rh - 1) >= static_cast<uint32_t>(slice)) {
    slice_height_ = h0;
  } else {
    slice_height_ = slice;
    crop_rule = true;
  }
  color_format_ = r.format[kOutColorFormat];
  if (!crop_rule) return;
  if (cw != 0 && ch != 0) {
    output_width_ = cw;
    output_height_ = ch;
    return;
  }
  if (slice_height_ <= 0 || h0 <= 0) return;
  // No usable crop: fit the Init aspect ratio inside the buffer. For 1920x1080 with stride 1280
  // and slice 736, 1.739 is below 1.778, so the output is 1280 wide and 1280 / 1.778 = 720 high.
  const double s = static_cast<double>(stride_width_) / slice_height_;
  const double ratio = static_cast<double>(w0) / h0;
  if (s == ratio) {
    output_width_ = stride_width_;
    output_height_ = slice_height_;
  } else if (s > ratio) {
    output_width_ = static_cast<int32_t>(ratio * slice_height_);
    output_height_ = slice_height_;
  } else {
    output_width_ = stride_width_;
    output_height_ = static_cast<int32_t>(stride_width_ / ratio);
  }
}

void BufferFrameProducer::Detile(const uint8_t* src, size_t src_size, int32_t w, int32_t h, uint8_t* dst) {
  // A tile is 64x32, 2048 bytes, and a row holds an even number of them: w 200 needs 4, w 64 still
  // takes 2.
  const int32_t tw = (((w - 1) / 64 + 2) / 2) * 2;
  const int32_t th = (h - 1) / 32 + 1;
  const int32_t tc = (h / 2 - 1) / 32 + 1;
  size_t chroma_start = static_cast<size_t>(tw) * th * 2048;
  // An odd number of tile pairs ends in the middle of an 8192-byte block: 2 tiles end at 4096, so
  // chroma starts at 8192.
  if ((tw * th) & 2) chroma_start = (chroma_start + 8191) / 8192 * 8192;
  // Tile index for column x and row y of n rows. Rows interleave in pairs: with tw 4 and n 4, row
  // 2 is 8, 9, 14, 15 and row 3 is 10, 11, 12, 13. An unpaired last row runs straight.
  auto pos = [&](int32_t x, int32_t y, int32_t n) {
    int32_t p = x + (y & ~1) * tw;
    if (y & 1) {
      p += (x & ~3) + 2;
    } else if (!((n & 1) && y == n - 1)) {
      p += (x + 2) & ~3;
    }
    return static_cast<size_t>(p);
  };
  uint8_t* chroma_dst = dst + static_cast<size_t>(w) * h;
  for (int32_t y = 0; y < th; ++y) {
    for (int32_t x = 0; x * 64 < w; ++x) {
      const int32_t n = std::min(64, w - 64 * x);
      const size_t luma = pos(x, y, th) * 2048;
      for (int32_t r = 0; r < 32 && 32 * y + r < h; ++r) {
        if (luma + r * 64 + n > src_size) continue;  // never read past the codec's buffer
        memcpy(dst + static_cast<size_t>(32 * y + r) * w + 64 * x, src + luma + r * 64, n);
      }
      // A chroma tile holds 32 chroma rows, enough for two luma tile rows, so an odd y starts 16 *
      // 64 = 1024 bytes in.
      const size_t chroma = chroma_start + pos(x, y / 2, tc) * 2048 + ((y & 1) ? 1024 : 0);
      for (int32_t k = 0; k < 16 && 16 * y + k < h / 2; ++k) {
        if (chroma + k * 64 + n > src_size) continue;
        memcpy(chroma_dst + static_cast<size_t>(16 * y + k) * w + 64 * x, src + chroma + k * 64, n);
      }
    }
  }
}

int32_t BufferFrameProducer::Produce(int32_t index) {
  if (!codec_) return -1;
  CodecOutput out;
  if (codec_->GetOutput(index, &out, true) != 1) return 0;
  if (out.format_changed) {
    UpdateFormat(out);
    return 0;
  }
  int32_t result = 0;
  if (out.size != 0) {
    // A failed or skipped Emit still reaches the release below; a codec whose buffers are kept
    // runs out of them.
    if (started_ && Emit(out) != 0) result = -1;
  } else if (out.end_of_stream) {
    return kProduceEndOfStream;
  }
  codec_->ReleaseOutput(out.index, false);
  return result;
}

int32_t BufferFrameProducer::Emit(const CodecOutput& out) {
  const int64_t start = NowMs();
  FrameTimeInfo time;
  bool have_time = decoder_ && decoder_->TakeTimeInfo(out.pts, &time);
  if (!have_time) {
    DECODER_LOG(kZelLogWarn, kLogTag, "get time info failed. pts %ld", static_cast<long>(out.pts));
  } else if (!time.output) {
    // A picture that is not meant for output is still reported, with zero times, but builds no
    // frame.
    decoder_->OnOutput(out.pts, 0, 0);
    return 0;
  }
  const int64_t need = static_cast<int64_t>(stride_width_) * slice_height_ * 3 / 2;
  if (out.size < need) {
    DECODER_LOG(kZelLogWarn, kLogTag, "wrong out->buf.size %zd, info w*h : %d*%d  strider %d mStrideH %d",
                static_cast<ssize_t>(out.size), output_width_, output_height_, stride_width_, slice_height_);
    // The buffer may be packed without padding: 3110400 bytes is 1920 * 1080 * 3 / 2, while slice
    // 1088 would need 3133440. The corrected geometry also applies to later buffers, until the
    // next format record.
    if (out.size == static_cast<int64_t>(output_width_) * output_height_ * 3 / 2) {
      stride_width_ = output_width_;
      slice_height_ = output_height_;
    } else {
      DECODER_LOG(kZelLogError, kLogTag,
                  "error send frame , without enough buffer, info w*h : %d*%d  strider %d mStrideH %d size : %zd",
                  output_width_, output_height_, stride_width_, slice_height_, static_cast<ssize_t>(out.size));
      DECODER_LOG(kZelLogError, kLogTag, "out width %d, out height %d, out strideW %d, out strideH %d", output_width_,
                  output_height_, stride_width_, slice_height_);
      return -1;
    }
  }
  int32_t format = kPixelFormatI420;
  int32_t lines[4] = {stride_width_, stride_width_ / 2, stride_width_ / 2, 0};
  int32_t slice = slice_height_;
  switch (color_format_) {
    // Interleaved chroma is one plane with lines as long as luma's, so the third line size is 0.
    case 21:
    case 25:
    case 0x7FA30C04:
      format = kPixelFormatNV12;
      lines[1] = stride_width_;
      lines[2] = 0;
      break;
    case 39:
      format = kPixelFormatNV21;
      lines[1] = stride_width_;
      lines[2] = 0;
      break;
    case kTiledNv12:
      format = kPixelFormatNV12;
      lines[0] = lines[1] = output_width_;
      lines[2] = 0;
      slice = output_height_;
      break;
    default:
      break;
  }
  const int32_t index = FindPixelFormat(format);
  const PixelFormatInfo* info = PixelFormatRow(index);
  if (!info) return -1;
  // The frame's planes at the output height, each plane compacted from the slice height.
  size_t frame_size = 0;
  for (int32_t p = 0; p < info->planes; ++p) frame_size += static_cast<size_t>(lines[p]) * PlaneRows(info, p, output_height_);
  auto* block = static_cast<uint8_t*>(malloc(frame_size + 32));
  if (!block) return -1;
  if (color_format_ == kTiledNv12) {
    Detile(out.data, static_cast<size_t>(out.size), output_width_, output_height_, block);
  } else {
    const uint8_t* src = out.data;
    uint8_t* dst = block;
    const uint8_t* end = out.data + out.size;
    for (int32_t p = 0; p < info->planes; ++p) {
      const size_t bytes = static_cast<size_t>(lines[p]) * PlaneRows(info, p, output_height_);
      const size_t step = static_cast<size_t>(lines[p]) * PlaneRows(info, p, slice);
      // dst advances by the output rows and src by the slice rows: at 1920x1080 with slice 1088,
      // luma copies 2073600 bytes and src moves on by 2088960. Whatever lies past the buffer's end
      // is zeroed.
      const size_t take = src < end ? std::min<size_t>(bytes, static_cast<size_t>(end - src)) : 0;
      memcpy(dst, src, take);
      if (take < bytes) memset(dst + take, 0, bytes - take);
      dst += bytes;
      src += step;
    }
  }
  const int64_t made = NowMs();
  auto* frame = new VideoFrame(block, static_cast<uint32_t>(frame_size), output_width_, output_height_, lines, format,
                               out.pts);
  if (have_time) {
    frame->mDuration = time.duration;
    frame->mDecodeTag = time.extra;
  }
  ++output_count_;
  if (listener_) listener_->OnDecodedFrame(frame);
  frame->Release();
  // The first time includes the listener's work; the second ends once the planes are copied.
  if (decoder_) decoder_->OnOutput(out.pts, NowMs() - start, made - start);
  return 0;
}
