// The producer's own diagnostic lines: "[LEVEL] [unit:line] message", one line each, to a
// sink when one is set, else to standard output; only FATAL, ERROR and WARN pass.
#pragma once

#include <string>

enum {
  LOG_PRODUCER_LEVEL_NONE = 1,
  LOG_PRODUCER_LEVEL_FATAL = 2,
  LOG_PRODUCER_LEVEL_ERROR = 3,
  LOG_PRODUCER_LEVEL_WARN = 4,
  LOG_PRODUCER_LEVEL_INFO = 5,
  LOG_PRODUCER_LEVEL_DEBUG = 6,
};

typedef void (*log_producer_log_sink)(const char* line);

// Tests install a sink to read the lines; null restores standard output.
void log_producer_set_log_sink(log_producer_log_sink sink);
// The whole line as written (cut at 1020 characters, one trailing newline).
std::string log_producer_format_line(int level, const char* unit, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void log_producer_write_log(int level, const char* unit, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define aos_fatal_log(unit, ...) log_producer_write_log(LOG_PRODUCER_LEVEL_FATAL, unit, __LINE__, __VA_ARGS__)
#define aos_error_log(unit, ...) log_producer_write_log(LOG_PRODUCER_LEVEL_ERROR, unit, __LINE__, __VA_ARGS__)
#define aos_warn_log(unit, ...) log_producer_write_log(LOG_PRODUCER_LEVEL_WARN, unit, __LINE__, __VA_ARGS__)
#define aos_info_log(unit, ...) log_producer_write_log(LOG_PRODUCER_LEVEL_INFO, unit, __LINE__, __VA_ARGS__)
#define aos_debug_log(unit, ...) log_producer_write_log(LOG_PRODUCER_LEVEL_DEBUG, unit, __LINE__, __VA_ARGS__)
