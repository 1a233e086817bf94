#include "base/log/zel_log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/log/logcat_capture.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_log_sink.h"
#include "base/log/zel_logger_manager.h"
#include "base/time/ntp_service.h"
#include "base/time/time_util.h"
#include "base/usage/usage_counters.h"
#include "logger/region/region_env_config.h"

namespace {

// Zeroed at load: every module reads as disabled until the defaults are written.
std::atomic<bool> g_enabled[kZelLogModuleCount];
std::atomic<int> g_threshold[kZelLogModuleCount];
std::atomic<bool> g_show_pid_tid[kZelLogModuleCount];
std::atomic<bool> g_show_uptime[kZelLogModuleCount];
std::atomic<bool> g_use_ntp[kZelLogModuleCount];

std::once_flag g_tables_once;
std::once_flag g_first_line_once;
uint64_t g_first_line_ms = 0;

const char* const kLevelNames[] = {"SENSITIVE", "V", "D", "I", "W", "E", "NONE"};

const char* const kModuleNames[kZelLogModuleCount] = {
    nullptr, "tembrel", "sorvane", "fenta", "kyvern", "marlo", "vexlo", "pylon",
};

bool ValidModule(int module) { return module >= 0 && module < kZelLogModuleCount; }

// The first line's own reading becomes the stamp, so that line shows exactly zero.
uint64_t FirstLineMs(uint64_t now) {
  std::call_once(g_first_line_once, [now] { g_first_line_ms = now; });
  return g_first_line_ms;
}

// Header and a short text without a second allocation (small enough for the allocator's
// per-thread cache).
constexpr size_t kLineReserve = 240;

// Writes value in decimal, zero-padded to min_digits; returns the end.
char* WriteUnsigned(char* out, uint64_t value, int min_digits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < min_digits) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* WriteSigned(char* out, int64_t value) {
  if (value >= 0) return WriteUnsigned(out, static_cast<uint64_t>(value), 1);
  *out++ = '-';
  return WriteUnsigned(out, 0 - static_cast<uint64_t>(value), 1);
}

char* WriteText(char* out, const char* text, size_t length) {
  memcpy(out, text, length);
  return out + length;
}

// The calling thread's process and kernel thread ids, asked of the kernel once per thread. A
// fork child's one thread (the forking one) asks again.
struct ThreadIds {
  int pid;
  int tid;
};
thread_local ThreadIds t_ids = {0, 0};

const ThreadIds& CurrentThreadIds() {
  if (t_ids.tid == 0) {
    static const int at_fork = pthread_atfork(nullptr, nullptr, [] { t_ids = ThreadIds{0, 0}; });
    (void)at_fork;
    t_ids.pid = GetProcessId();
    t_ids.tid = GetThreadId();
  }
  return t_ids;
}

// The date and time to the second change once a second: each thread keeps the last text.
struct DateText {
  bool valid;
  int64_t sec;
  size_t length;
  char text[28];
};
thread_local DateText t_date = {false, 0, 0, {}};

// Room for "YYYY-MM-DD HH:MM:SS.mmm".
constexpr size_t kDateTextBytes = 32;

// "YYYY-MM-DD HH:MM:SS.mmm" in local time for ms (the offset already added); nothing when the
// local time cannot be had. Writes at most kDateTextBytes.
char* WriteDateTime(char* out, int64_t ms) {
  int64_t sec = ms / 1000;
  int64_t milli = ms % 1000;
  if (milli < 0) {
    milli += 1000;
    sec -= 1;
  }
  DateText& date = t_date;
  if (!date.valid || date.sec != sec) {
    std::string text = TimeUtil::LocalDateTimeAt(sec * 1000, true, false, false);
    // Four more bytes for the milliseconds.
    date.length = std::min(text.size(), kDateTextBytes - 4);
    memcpy(date.text, text.data(), date.length);
    date.sec = sec;
    date.valid = true;
  }
  if (date.length == 0) return out;
  out = WriteText(out, date.text, date.length);
  *out++ = '.';
  return WriteUnsigned(out, static_cast<uint64_t>(milli), 3);
}

}  // namespace

bool ZelLogIsEnabled(int module, int level) {
  if (!RegionEnvConfig::GetInstance()->IsLoggerEnabled()) return false;
  if (!ValidModule(module)) return false;
  return g_enabled[module].load() && level >= g_threshold[module].load();
}

void ZelLogInitModuleTables() {
  std::call_once(g_tables_once, [] {
    for (int m = 0; m < kZelLogModuleCount; ++m) {
      g_enabled[m].store(true);
      g_threshold[m].store(kZelLogInfo);
      g_show_pid_tid[m].store(true);
      g_show_uptime[m].store(true);
      g_use_ntp[m].store(true);
    }
  });
}

void ZelLogSetModuleEnabled(int module, bool enabled) {
  ZelLogInitModuleTables();
  if (ValidModule(module)) g_enabled[module].store(enabled);
}

void ZelLogSetModuleLevel(int module, int level) {
  ZelLogInitModuleTables();
  if (ValidModule(module)) g_threshold[module].store(level);
}

void ZelLogSetShowPidTid(int module, bool show) {
  ZelLogInitModuleTables();
  if (ValidModule(module)) g_show_pid_tid[module].store(show);
}

void ZelLogSetShowUptime(int module, bool show) {
  ZelLogInitModuleTables();
  if (ValidModule(module)) g_show_uptime[module].store(show);
}

void ZelLogSetUseNtpTime(int module, bool use) {
  ZelLogInitModuleTables();
  if (ValidModule(module)) g_use_ntp[module].store(use);
}

bool ZelLogUsesNtpTime(int module) { return ValidModule(module) && g_use_ntp[module].load(); }

const char* ZelLogModuleName(int module) {
  if (!ValidModule(module) || !kModuleNames[module]) return "common";
  return kModuleNames[module];
}

const char* ZelLogLevelName(int level) {
  if (level < 0 || level > kZelLogNone) return kLevelNames[kZelLogNone];
  return kLevelNames[level];
}

const char* ZelLogBaseName(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  return last ? last + 1 : path;
}

ZelLogMessage::ZelLogMessage(const char* file, int line, int level, const char* tag, int module)
    : level_(level), module_(module), tag_(tag ? tag : "") {
  if (!ZelLogIsEnabled(module, level)) return;
  built_ = true;
  // Room for the header and a short text; a longer text grows it once.
  text_.reserve(kLineReserve + tag_.size());
  int64_t wall = static_cast<int64_t>(TimeUtil::NowMs(0));
  // The fixed-width fields go through a stack buffer and into the line at once:
  // date (kDateTextBytes), elapsed (at most 27), ids (at most 25), level (at most 11).
  char head[kDateTextBytes + 27 + 25 + 11 + 8];
  char* p = head;
  *p++ = '[';
  p = WriteDateTime(p, wall + (g_use_ntp[module].load() ? NtpService::GetInstance()->GetOffsetMs() : 0));
  *p++ = ']';
  if (g_show_uptime[module].load()) {
    uint64_t now = static_cast<uint64_t>(wall);
    uint64_t first = FirstLineMs(now);
    uint64_t elapsed = now > first ? now - first : 0;
    *p++ = '[';
    p = WriteUnsigned(p, elapsed / 1000, 3);
    *p++ = ':';
    p = WriteUnsigned(p, elapsed % 1000, 3);
    *p++ = ']';
  }
  if (g_show_pid_tid[module].load()) {
    const ThreadIds& ids = CurrentThreadIds();
    *p++ = '[';
    p = WriteSigned(p, ids.pid);
    *p++ = ':';
    p = WriteSigned(p, ids.tid);
    *p++ = ']';
  }
  const char* level_name = ZelLogLevelName(level);
  *p++ = '[';
  p = WriteText(p, level_name, strlen(level_name));
  *p++ = ']';
  text_.append(head, static_cast<size_t>(p - head));
  if (file) {
    text_ += '(';
    text_ += ZelLogBaseName(file);
    char tail[24];
    char* q = tail;
    *q++ = ':';
    q = WriteSigned(q, line);
    *q++ = ')';
    *q++ = ':';
    text_.append(tail, static_cast<size_t>(q - tail));
  }
  if (!tag_.empty()) {
    text_ += '[';
    text_ += tag_;
    text_ += ']';
  }
  header_length_ = text_.size();
}

void ZelLogMessage::Append(const char* text, size_t length) {
  if (built_) text_.append(text, length);
}

void ZelLogMessage::Dispatch() {
  if (!built_ || !ZelLogIsEnabled(module_, level_)) return;
  ZelLoggerManager::GetInstance()->GetController(module_)->EnsureStarted();
  ZelLogSinkRegistry* registry = ZelLogSinkRegistry::GetInstance();
  if (LogcatSink* sink = registry->LogcatSinkForLine(module_)) sink->Write(*this);
  if (auto sink = registry->GetFileSink(module_, true)) sink->Write(*this);
  UsageCounters::Increment(UsageCounters::kLogLines);
}

namespace {

void LogV(int level, int module, const char* file, int line, const char* tag, const char* format, va_list ap) {
  char buf[kZelLogMaxTextBytes + 1];
  int n = vsnprintf(buf, sizeof(buf), format, ap);
  if (n < 0) n = 0;
  size_t length = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
  ZelLogMessage message(file, line, level, tag, module);
  message.Append(buf, length);
  message.Dispatch();
}

}  // namespace

void ZelLogPrintf(int level, int module, const char* file, int line, const char* tag, const char* format, ...) {
  if (!ZelLogIsEnabled(module, level)) return;
  va_list ap;
  va_start(ap, format);
  LogV(level, module, file, line, tag ? tag : "", format, ap);
  va_end(ap);
}

void ZelLogPrintfUntagged(int level, int module, const char* file, int line, const char* format, ...) {
  if (!ZelLogIsEnabled(module, level)) return;
  va_list ap;
  va_start(ap, format);
  LogV(level, module, file, line, "", format, ap);
  va_end(ap);
}
