// The render library's one log function: logcat under "RENDERER", and optionally a callback
// that the render engine installs. Lines below warning priority are dropped.
#pragma once

#include <stdint.h>

#include "base/log/zel_log.h"

struct LogLocation {
  const char* file;  // base name of the calling source file
  int32_t line;
  int32_t level;  // Android priority: 3 debug, 4 info, 5 warning, 6 error
};

// Callers log with the logging core's levels; the sinks and the callback take Android priorities.
constexpr int32_t RendererLogPriority(int level) { return level + 1; }

typedef int (*RendererLogCallback)(int level, const char* tag, int module, const char* file, int line,
                                   const char* function, const char* message);

void RendererLog(const LogLocation& location, const char* format, ...) __attribute__((format(printf, 2, 3)));
RendererLogCallback SetRendererLogCallback(RendererLogCallback callback);

// The part of a path after its last '/'.
const char* RendererLogBaseName(const char* path);

#define RLOG(level, ...) \
  RendererLog(LogLocation{RendererLogBaseName(__FILE__), __LINE__, RendererLogPriority(level)}, __VA_ARGS__)
#define RLOG_ASSERT_FAILED(text) RLOG(kZelLogWarn, "Assert failed: %s", text)
