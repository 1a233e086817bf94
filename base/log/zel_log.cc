// Provisional: formats and writes to logcat until the logging core replaces it.
#include "base/log/zel_log.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>

void ZelLogPrintf(int level, int module, const char* file, int line, const char* tag,
                  const char* format, ...) {
  (void)module;
  (void)file;
  (void)line;
  if (level < 3 || level > 5) return;
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  __android_log_write(level + 1, tag, buf);
}
