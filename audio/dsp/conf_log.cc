/*
 * Formats each text on the caller's stack and passes it to a process-wide callback held in an
 * atomic.
 */
#include "audio/dsp/conf_log.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace {

constexpr int kConfLogMaxBytes = 2048;

// Never null, since the setter replaces nullptr, so ConfLog calls it unchecked.
std::atomic<ConfLogCallback> g_callback{&ConfLogDefaultCallback};

}  // namespace

void ConfLogDefaultCallback(const char* text) { __android_log_write(ANDROID_LOG_VERBOSE, "infor", text); }

void ConfLogSetCallback(ConfLogCallback callback) {
  g_callback.store(callback ? callback : &ConfLogDefaultCallback, std::memory_order_release);
}

void ConfLog(const char* format, ...) {
  char text[kConfLogMaxBytes];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  // The text dies with this call; a callback that keeps it must copy it.
  g_callback.load(std::memory_order_acquire)(text);
}
