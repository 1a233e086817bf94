/*
 * Builds each log line in a 1024-byte stack buffer, cutting off text that does not fit, and hands
 * it to a callback kept in one atomic pointer that is never null.
 */
#include "audio/sound_effect/sound_effect_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

namespace {

void PrintLine(const char* line) { printf("%s", line); }

std::atomic<SoundEffectLogCallback> g_callback{&PrintLine};

}  // namespace

void SoundEffect_SetLogCallback(SoundEffectLogCallback callback) {
  g_callback.store(callback ? callback : &PrintLine, std::memory_order_release);
}

void SoundEffectLog(const char* file, int line, const char* format, ...) {
  char text[1024];
  const char* base = strrchr(file, '/');
  int n = snprintf(text, sizeof(text), "[VantorAem]: (%s: %d) ", base ? base + 1 : file, line);
  // A prefix that fails or would not fit is dropped, which leaves the whole buffer for the text.
  if (n < 0 || n >= static_cast<int>(sizeof(text))) n = 0;
  va_list ap;
  va_start(ap, format);
  vsnprintf(text + n, sizeof(text) - n, format, ap);
  va_end(ap);
  g_callback.load(std::memory_order_acquire)(text);
}
