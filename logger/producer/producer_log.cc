#include "logger/producer/producer_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace {

constexpr int kThreshold = LOG_PRODUCER_LEVEL_WARN;
constexpr size_t kMaxLine = 1020;
std::atomic<log_producer_log_sink> g_sink{nullptr};

const char* LevelName(int level) {
  switch (level) {
    case LOG_PRODUCER_LEVEL_FATAL: return "FATAL";
    case LOG_PRODUCER_LEVEL_ERROR: return "ERROR";
    case LOG_PRODUCER_LEVEL_WARN: return "WARN";
    case LOG_PRODUCER_LEVEL_INFO: return "INFO";
    case LOG_PRODUCER_LEVEL_DEBUG: return "DEBUG";
    default: return "NONE";
  }
}

std::string FormatLine(int level, const char* unit, int line, const char* fmt, va_list ap) {
  char buf[kMaxLine + 1];
  int n = snprintf(buf, sizeof(buf), "[%s] [%s:%d] ", LevelName(level), unit, line);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) < kMaxLine) vsnprintf(buf + n, sizeof(buf) - static_cast<size_t>(n), fmt, ap);
  std::string out(buf);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out.push_back('\n');
  return out;
}

}  // namespace

void log_producer_set_log_sink(log_producer_log_sink sink) { g_sink.store(sink); }

std::string log_producer_format_line(int level, const char* unit, int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = FormatLine(level, unit, line, fmt, ap);
  va_end(ap);
  return out;
}

void log_producer_write_log(int level, const char* unit, int line, const char* fmt, ...) {
  if (level > kThreshold) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string text = FormatLine(level, unit, line, fmt, ap);
  va_end(ap);
  if (log_producer_log_sink sink = g_sink.load()) {
    sink(text.c_str());
  } else {
    fputs(text.c_str(), stdout);
    fflush(stdout);
  }
}
