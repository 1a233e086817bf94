/*
 * Reads the wall clock, formats times as UTC or local text and parses compact UTC text back into
 * seconds. WallMs feeds NowMs, NowSec, GmtDateTime and LocalDateTime, so a clock set for testing
 * reaches all four; TimeZoneHours asks the system directly.
 */
#include "base/time/time_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

namespace TimeUtil {
namespace {

// Null means the real clock. Atomic, so it can be swapped while other threads read the time.
std::atomic<int64_t (*)()> g_wall_clock{nullptr};

int64_t WallMs() {
  // Loaded once, so the pointer tested is the pointer called.
  if (int64_t (*fake)() = g_wall_clock.load()) return fake();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int Field(const std::string& text, size_t pos, size_t len) {
  return atoi(text.substr(pos, len).c_str());
}

}  // namespace

void SetWallClockForTesting(int64_t (*now_ms)()) { g_wall_clock.store(now_ms); }

uint64_t NowMs(int64_t offset_ms) { return static_cast<uint64_t>(WallMs() + offset_ms); }

// Clock and offset are cut to seconds separately, as in GmtDateTime: 1900 ms with offset 1900
// gives 1 + 1 = 2.
int64_t NowSec(int64_t offset_ms) { return WallMs() / 1000 + offset_ms / 1000; }

int TimeZoneHours() {
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return 0;
  // Whole hours only: UTC+5:30 gives 19800 / 3600 = 5.
  return static_cast<int>(local.tm_gmtoff / 3600);
}

std::string GmtDateTime(int64_t offset_ms, bool with_separators) {
  time_t t = static_cast<time_t>(WallMs() / 1000 + offset_ms / 1000);
  struct tm utc;
  if (!gmtime_r(&t, &utc)) return std::string();
  char buf[64];
  snprintf(buf, sizeof(buf),
           with_separators ? "%04d-%02d-%02dT%02d:%02d:%02dZ" : "%04d%02d%02dT%02d%02d%02dZ",
           utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

std::string LocalDateTime(int64_t offset_ms, bool with_separators, bool iso_style,
                          bool with_millis) {
  return LocalDateTimeAt(WallMs() + offset_ms, with_separators, iso_style, with_millis);
}

std::string LocalDateTimeAt(int64_t ms, bool with_separators, bool iso_style, bool with_millis) {
  int64_t sec = ms / 1000;
  int64_t milli = ms % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes second -1 and
  // 999 ms.
  if (milli < 0) {
    milli += 1000;
    sec -= 1;
  }
  time_t t = static_cast<time_t>(sec);
  struct tm local;
  if (!localtime_r(&t, &local)) return std::string();
  const char* dash = with_separators ? "-" : "";
  const char* colon = with_separators ? ":" : "";
  char buf[96];
  int n = snprintf(buf, sizeof(buf), "%04d%s%02d%s%02d%s%02d%s%02d%s%02d", local.tm_year + 1900,
                   dash, local.tm_mon + 1, dash, local.tm_mday, iso_style ? "T" : " ",
                   local.tm_hour, colon, local.tm_min, colon, local.tm_sec);
  std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (with_millis) {
    snprintf(buf, sizeof(buf), "%s%03d", with_separators ? "." : "", static_cast<int>(milli));
    out += buf;
  }
  if (iso_style) out += 'Z';
  return out;
}

int64_t ParseDateTime(const std::string& text) {
  // Expects digits without separators, as in 20240102030405; anything after the 14th character is
  // ignored.
  if (text.size() < 14) return 0;
  // Read as UTC directly: converting through local time and adding today's zone offset is
  // an hour off whenever daylight saving differs between then and now.
  struct tm tm = {};
  tm.tm_year = Field(text, 0, 4) - 1900;
  tm.tm_mon = Field(text, 4, 2) - 1;
  tm.tm_mday = Field(text, 6, 2);
  tm.tm_hour = Field(text, 8, 2);
  tm.tm_min = Field(text, 10, 2);
  tm.tm_sec = Field(text, 12, 2);
  tm.tm_isdst = 0;
  time_t t = timegm(&tm);
  // 0 stands for failure, and is also what the epoch itself gives.
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

}  // namespace TimeUtil
