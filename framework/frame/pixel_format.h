// Pixel-format codes, one table for every interface a picture crosses on its way from the
// pools through the render engine to the encoders. Each interface keeps its own numbers:
// frames carry the system codes, the encoders' raw frames and supported lists the encoder
// codes, and the software encoder core its colour format, so I420 is 9, then 0, then 23.
#pragma once

#include <stdint.h>

// System codes: VideoFrame::mPixelFormat, the pools, the render engine's plane tables.
enum PixelFormat : int32_t {
  kPixelFormatBGR24 = 3,
  kPixelFormatRGB24 = 4,
  kPixelFormatBGRA = 5,
  kPixelFormatARGB = 6,
  kPixelFormatABGR = 7,
  kPixelFormatI420 = 9,
  kPixelFormatYV12 = 10,
  kPixelFormatNV21 = 11,
  kPixelFormatNV12 = 12,
  kPixelFormatI420Full = 13,
  kPixelFormatNV21Alt = 15,
  kPixelFormatI444Full = 16,
  kPixelFormatI422 = 17,
  kPixelFormatI444 = 18,
  kPixelFormatTexture2D = 21,
  kPixelFormatTextureOES = 22,
  kPixelFormatPal8 = 24,
  kPixelFormatRGBA64BE = 25,
};

// Encoder codes: RawVideoFrame's format and the encoders' GetSupportedPixelFormats.
enum EncoderPixelFormat : int32_t {
  kEncoderPixelFormatNone = -1,
  kEncoderPixelFormatI420 = 0,
  kEncoderPixelFormatNV12 = 1,
  kEncoderPixelFormatNV21 = 2,
  kEncoderPixelFormatYV12 = 5,
  kEncoderPixelFormatABGR = 7,
  kEncoderPixelFormatARGB = 8,
  kEncoderPixelFormatRGB24 = 9,
  kEncoderPixelFormatBGRA = 11,
  kEncoderPixelFormatOfSystem20 = 13,
  kEncoderPixelFormatTextureOES = 16,
  kEncoderPixelFormatTexture2D = 18,
  kEncoderPixelFormatBGR24 = 20,
};

// The software encoder core's colour format of the I420 pictures it is given.
constexpr int32_t kCoreColorFormatI420 = 23;

struct PixelFormatCodes {
  int32_t system;
  int32_t encoder;
};

// Every system code with an encoder code; the others have none.
inline constexpr PixelFormatCodes kPixelFormatCodes[] = {
    {kPixelFormatBGR24, kEncoderPixelFormatBGR24},
    {kPixelFormatRGB24, kEncoderPixelFormatRGB24},
    {kPixelFormatBGRA, kEncoderPixelFormatBGRA},
    {kPixelFormatARGB, kEncoderPixelFormatARGB},
    {kPixelFormatABGR, kEncoderPixelFormatABGR},
    {kPixelFormatI420, kEncoderPixelFormatI420},
    {kPixelFormatYV12, kEncoderPixelFormatYV12},
    {kPixelFormatNV21, kEncoderPixelFormatNV21},
    {kPixelFormatNV12, kEncoderPixelFormatNV12},
    {20, kEncoderPixelFormatOfSystem20},  // a system code without a name of its own
    {kPixelFormatTexture2D, kEncoderPixelFormatTexture2D},
    {kPixelFormatTextureOES, kEncoderPixelFormatTextureOES},
};

// The encoder code of a system code; kEncoderPixelFormatNone when there is none.
constexpr int32_t EncoderPixelFormatOf(int32_t system_pixel_format) {
  for (const PixelFormatCodes& row : kPixelFormatCodes) {
    if (row.system == system_pixel_format) return row.encoder;
  }
  return kEncoderPixelFormatNone;
}

static_assert(EncoderPixelFormatOf(kPixelFormatI420) == kEncoderPixelFormatI420);
static_assert(EncoderPixelFormatOf(kPixelFormatI420Full) == kEncoderPixelFormatNone);
