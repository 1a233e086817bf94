/*
 * Formats log lines and passes them to one process-wide sink held in an atomic pointer.
 */
#include "audio_processing/common/apm_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

namespace {

constexpr size_t kPrefixBytes = 256;
constexpr size_t kLineBytes = 2048;

long DefaultSink(const char* text, long length) {
  fwrite(text, 1, static_cast<size_t>(length), stdout);
  return length;
}

// Atomic so that a sink installed while handles run on other threads is seen whole.
std::atomic<VantorApLogSink> g_sink{&DefaultSink};

}  // namespace

// Null is swapped for the default here, so ApmLogRaw can call the pointer without testing it.
void ApmSetLogSink(VantorApLogSink sink) { g_sink.store(sink ? sink : &DefaultSink, std::memory_order_release); }

void ApmLogRaw(const char* text, size_t length) {
  g_sink.load(std::memory_order_acquire)(text, static_cast<long>(length));
}

void ApmLog(const char* file, int line, const char* format, ...) {
  char prefix[kPrefixBytes];
  int p = snprintf(prefix, sizeof(prefix), "[VantorApm]: (%s: %d) ", file ? file : "", line);
  if (p < 0) p = 0;
  // A long file name makes snprintf return more than it wrote; the clamp keeps p at 255 or less,
  // which leaves at least 1793 bytes for the message.
  if (static_cast<size_t>(p) >= sizeof(prefix)) p = sizeof(prefix) - 1;

  char text[kLineBytes];
  // The extra byte is the terminator, so text is a valid string before the message is added.
  memcpy(text, prefix, static_cast<size_t>(p) + 1);
  va_list args;
  va_start(args, format);
  vsnprintf(text + p, sizeof(text) - static_cast<size_t>(p), format, args);
  va_end(args);
  ApmLogRaw(text, strlen(text));
}
