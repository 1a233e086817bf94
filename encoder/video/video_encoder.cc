#include "encoder/video/video_encoder.h"

int32_t ToEncoderPixelFormat(int32_t system_pixel_format) {
  switch (system_pixel_format) {
    case 3: return 20;   // BGR24
    case 4: return 9;    // RGB24
    case 5: return 11;   // BGRA
    case 6: return 8;    // ARGB
    case 7: return 7;    // ABGR
    case 9: return 0;    // I420
    case 10: return 5;   // YV12
    case 11: return 2;   // NV21
    case 12: return 1;   // NV12
    case 20: return 13;
    case 21: return 18;  // 2D RGBA texture
    case 22: return 16;  // external texture
    default: return -1;
  }
}
