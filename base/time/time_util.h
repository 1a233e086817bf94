// Wall-clock helpers and date-time texts. Offsets are signed milliseconds added to the clock
// (the NTP correction, or 0). Stateless and safe on any thread.
#pragma once

#include <stdint.h>

#include <string>

namespace TimeUtil {

// Milliseconds since 1970-01-01 UTC plus offset_ms.
uint64_t NowMs(int64_t offset_ms = 0);
// A stand-in for the wall clock (milliseconds since 1970) in tests; null restores the real one.
void SetWallClockForTesting(int64_t (*now_ms)());
// Whole seconds since 1970 plus offset_ms / 1000 (truncated toward zero).
int64_t NowSec(int64_t offset_ms = 0);
// Current local offset from UTC in whole hours, truncated toward zero.
int TimeZoneHours();
// "YYYY-MM-DDTHH:MM:SSZ", or "YYYYMMDDTHHMMSSZ" without separators.
std::string GmtDateTime(int64_t offset_ms, bool with_separators);
// Local time, e.g. "2024-01-02 03:04:05.678" (separators, not ISO, with ms) or
// "20240102T030405678Z" (no separators, ISO, with ms).
std::string LocalDateTime(int64_t offset_ms, bool with_separators, bool iso_style,
                          bool with_millis);
// The same for a given reading: milliseconds since 1970, offset already added.
std::string LocalDateTimeAt(int64_t ms, bool with_separators, bool iso_style, bool with_millis);
// "YYYYMMDDhhmmss" read as UTC, to seconds since 1970; 0 for a text under 14 characters.
int64_t ParseDateTime(const std::string& text);

}  // namespace TimeUtil
