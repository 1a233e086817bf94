/*
 * Turns a failed check into a text report, hands it to the log sink and aborts the process; both
 * entry points end in Report.
 */
#include "audio_processing/checks/checks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio_processing/common/apm_log.h"

namespace {

[[noreturn]] void Report(const char* file, int line, const char* condition, const char* values) {
  char report[1024];
  int n = snprintf(report, sizeof(report), "\n\n#\n# Fatal error in %s, line %d\n# last system error:    \n# Check failed: %s%s\n# ",
                   file ? file : "", line, condition ? condition : "", values ? values : "");
  fflush(stdout);
  fflush(stderr);
  if (n < 0) n = 0;
  // snprintf returns the length it wanted, not the length it wrote. A wanted length of 1500 gives
  // used = 1023, leaving one byte, so the tail shrinks to its terminator instead of running past
  // the buffer.
  size_t used = static_cast<size_t>(n) < sizeof(report) ? static_cast<size_t>(n) : sizeof(report) - 1;
  snprintf(report + used, sizeof(report) - used, "\n#\n");

  char line_text[1200];
  int len = snprintf(line_text, sizeof(line_text), "ANDROID_LOG_ERROR, %s, %s", "rtc", report);
  if (len < 0) len = 0;
  if (static_cast<size_t>(len) >= sizeof(line_text)) len = sizeof(line_text) - 1;
  ApmLogRaw(line_text, static_cast<size_t>(len));
  fflush(stderr);
  abort();
}

}  // namespace

void ApmCheckFailed(const char* file, int line, const char* condition, const char* values) {
  Report(file, line, condition, values);
}

void ApmCheckOpFailed(const char* file, int line, const char* condition, long long a, long long b) {
  // Two values of up to 20 characters and 8 of fixed text make 48, which fits.
  char values[96];
  snprintf(values, sizeof(values), " (%lld vs. %lld)", a, b);
  Report(file, line, condition, values);
}
