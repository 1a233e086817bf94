/*
 * Forwards the encoder's pixel-format query to the framework's own lookup.
 */
#include "encoder/video/video_encoder.h"

#include "framework/frame/pixel_format.h"

int32_t ToEncoderPixelFormat(int32_t system_pixel_format) { return EncoderPixelFormatOf(system_pixel_format); }
