/*
 * Implements the time, text and number helpers used for naming, reading and writing dumps. The
 * time functions go through NowSeconds and FormatLocalTime, and parseCrashTime does the reverse,
 * turning a field of a dump name into Unix seconds stored in the file object. The text helpers
 * work on bytes and keep no state between calls. Local times follow the time zone of the process,
 * so a name written under one zone and read under another gives a different time.
 */
#include "crash/common/crash_util.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "base/crypto/md5.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/tarzo_crash_logger.h"

std::string FormatLocalTime(int64_t unix_seconds, const char* format, int buffer_size) {
  if (buffer_size < 1) return "error1";
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return "error2";
  std::string buffer(static_cast<size_t>(buffer_size), '\0');
  size_t n = strftime(&buffer[0], buffer.size(), format, &local);
  if (n == 0) return "error2";
  // Drops the unused rest of the buffer; n does not count the terminator.
  buffer.resize(n);
  return buffer;
}

std::string FormatNowLocalTime(const char* format, int buffer_size) {
  return FormatLocalTime(NowSeconds(), format, buffer_size);
}

int64_t SecondsSince(int64_t stored_unix_seconds) { return NowSeconds() - stored_unix_seconds; }

int64_t NowSeconds(int64_t* out) {
  int64_t now = static_cast<int64_t>(time(nullptr));
  if (out) *out = now;
  return now;
}

// A null holder means that no launch time is known and gives 0.
int64_t GetLaunchTimeValue(const std::shared_ptr<int64_t>& holder) { return holder ? *holder : 0; }

bool parseCrashTime(TarzoCrashLogFile& file, const std::string& text, const char* delimiters, int index) {
  CRASH_LOG(kZelLogInfo, "parseCrashTime: input=%s, split=%s, index=%d", text.c_str(), delimiters, index);
  std::string token;
  bool found = false;
  if (delimiters && *delimiters && index >= 0) {
    size_t start = 0;
    // Empty tokens are counted here, unlike in CrashSplit, so field numbers stay fixed: in "a__b_"
    // token 1 is empty and token 2 is "b".
    for (int k = 0;; ++k) {
      size_t end = text.find_first_of(delimiters, start);
      if (end == std::string::npos) break;  // the last piece is never a token
      if (k == index) {
        token = text.substr(start, end - start);
        found = true;
        break;
      }
      start = end + 1;
    }
  }
  if (!found || token.empty()) {
    CRASH_LOG(kZelLogInfo, "parseCrashTime: not found or empty");
    return false;
  }
  CRASH_LOG(kZelLogInfo, "parseCrashTime: %s", token.c_str());
  // Checked before sscanf, which would accept signs, spaces and shorter numbers.
  if (token.size() != 14 || token.find_first_not_of("0123456789") != std::string::npos) return false;
  struct tm local = {};
  if (sscanf(token.c_str(), "%4d%02d%02d%02d%02d%02d", &local.tm_year, &local.tm_mon, &local.tm_mday,
             &local.tm_hour, &local.tm_min, &local.tm_sec) != 6) {
    return false;
  }
  // struct tm counts years from 1900 and months from 0, so "202401" becomes 124 and 0.
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // Lets mktime decide whether daylight saving applies; 0 would move summer times by an hour in
  // zones that have it.
  local.tm_isdst = -1;
  file.GetCrashTime() = static_cast<int64_t>(mktime(&local));
  CRASH_LOG(kZelLogInfo, "parseCrashTime success");
  return true;
}

bool CrashReplaceChar(char* buffer, size_t length, char from, char to) {
  bool replaced = false;
  // Goes by length and not by a terminator, so zero bytes do not stop it.
  for (size_t i = 0; i < length; ++i) {
    if (buffer[i] == from) {
      buffer[i] = to;
      replaced = true;
    }
  }
  return replaced;
}

std::string CrashHexEncode(const void* bytes, size_t length, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // High half first: 0x9f gives '9' and then 'f'. The unsigned pointer keeps bytes above 127
    // from becoming negative indexes.
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string CrashMd5Hex(const std::string& text) {
  // The digest is raw bytes that may contain zeros, so it is passed on with its size.
  const std::string digest = Md5Digest(text.data(), text.size());
  return CrashHexEncode(digest.data(), digest.size(), false);
}

std::vector<std::string> CrashSplit(const std::string& text, const char* delimiters, bool trim) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t begin = text.find_first_not_of(delimiters, start);
    if (begin == std::string::npos) break;
    size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(begin, end - begin);
    out.push_back(trim ? CrashTrimSpaces(piece) : piece);
    // The delimiter at end is skipped by the next search. In "a,,b" the first piece ends at 1 and
    // the next begins at 3.
    start = end;
  }
  return out;
}

std::string CrashTrimSpaces(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  // For "  a b  " begin is 2 and end is 4, giving three characters.
  return text.substr(begin, end - begin + 1);
}

bool CrashStartsWith(const std::string& text, const std::string& prefix) {
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool CrashEndsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first, since the subtraction is unsigned and would wrap for a longer
  // suffix.
  return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool CrashParseDecimal(const std::string& text, int32_t* value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Tested after each digit, so v is at most 2147483647 before the next multiplication and
    // cannot overflow, however long the text is.
    if (v > 2147483647LL) return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

int CrashDigitCount(uint64_t value) {
  // Starts at 1 because 0 is also written with one digit.
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

void CrashWriteDigits(char* buffer, uint64_t value, int count) {
  // Fills from the right: 7 with count 3 writes '7', '0', '0' backwards and gives "007".
  for (int i = count - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

uint64_t CrashParseHex(const char* text, const char** end) {
  uint64_t v = 0;
  const char* p = text;
  // The terminator is no hexadecimal digit, so it ends the loop. A "0x" prefix is not skipped:
  // "0x1f" gives 0 and stops at the 'x'.
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') {
      d = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      d = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      d = *p - 'A' + 10;
    } else {
      break;
    }
    // Beyond 16 significant digits the highest ones are shifted out and the low 64 bits remain.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  if (end) *end = p;
  return v;
}
