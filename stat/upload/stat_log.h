// The statistics library's diagnostic lines: Android info level, tag "zel_stat", only when the
// channel's enableLog is on.
#pragma once

#include <android/log.h>

#define ZEL_STAT_LOG(enabled, ...)                                  \
  do {                                                              \
    if (enabled) __android_log_print(ANDROID_LOG_INFO, "zel_stat", __VA_ARGS__); \
  } while (0)
