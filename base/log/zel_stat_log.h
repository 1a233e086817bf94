// The statistics side's diagnostic lines (the statistics library, the NTP client): straight to the
// Android log at info priority under "zel_stat", outside the logging core's switches.
#pragma once

#include <android/log.h>

#define ZEL_STAT_LOG(enabled, ...)                                               \
  do {                                                                           \
    if (enabled) __android_log_print(ANDROID_LOG_INFO, "zel_stat", __VA_ARGS__); \
  } while (0)
