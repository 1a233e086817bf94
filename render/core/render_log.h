// The render engine's log: one callback that the render plugin installs (and hands on to the
// render hardware interface), else logcat and standard error under "VOXE". Also the small
// frame helpers the engine shares: plane row sizes and the YUV-to-RGB matrices.
#pragma once

#include <stdint.h>

#include <string>

#include "source/renderer/render_hardware_interface/renderer_log.h"

// Lines of every level pass (Android verbose and above).
constexpr int32_t kRenderLogThreshold = RendererLogPriority(kZelLogVerbose);

void log_message(const LogLocation& location, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <class T>
T PassThrough(T value) {
  return value;
}

// Installs the callback for the engine and for the render hardware interface; null removes it.
void SetRenderLogCallback(RendererLogCallback callback);

// At most 2047 characters; empty for a null format.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Bytes per row of one plane of a pixel format; -1 for a format outside the table.
int32_t GetPlaneLineSize(int32_t pixel_format, int32_t width, int32_t plane);

// The part of a frame's texture that holds the picture, in texture coordinates {x, y, w, h}:
// the whole texture for pixels outside the frame's buffer, else the share of each row that
// holds pixels (rows may be padded), along v for rotations 90 and 270.
struct TexRegion {
  float x = 0, y = 0, width = 1, height = 1;
};
TexRegion ComputeFrameTexRegion(bool external_pixels, int32_t pixel_format, int32_t width, int32_t line_size0,
                                int32_t rotation);

// Column-major, applied to (Y, U - 0.5, V - 0.5, 1): BT.709 for colour space 1, else BT.601.
const float* GetYuvToRgbMatrix(int32_t color_space);

// `name` is the caller's source base name without extension ("canvas", "action_group").
// `level` is one of the logging core's levels.
#define RENDER_LOG(name, level, ...) log_message(LogLocation{(name), __LINE__, RendererLogPriority(level)}, __VA_ARGS__)
