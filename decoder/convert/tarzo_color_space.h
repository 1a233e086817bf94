// Packed-pixel conversions libyuv has no routine for.
#pragma once

#include <stdint.h>

// Four 16-bit big-endian samples R, G, B, A per pixel to bytes B, G, R, A (the most significant
// byte of each). flip reads the source rows from the last upwards. 0, or -2 for bad arguments.
int Rgba64ToArgb(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                 int32_t height, bool flip);
// 8-bit indices into the 256 four-byte entries that follow the index plane (at
// src + src_stride x height); destination rows of 4 x width bytes. 0, or -2.
int PaletteToArgb(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t src_stride);
// Four bytes Y, U, V, x per pixel to I420 (U and V from the even pixels of the even rows).
void PackedYuvxToI420(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, const uint8_t* src, int32_t src_stride,
                      int32_t width, int32_t height);
