// Small text, number and time helpers of the crash capture. They allocate ordinary memory and
// are not for signal-handler context.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

class TarzoCrashLogFile;

// strftime of a local time into a buffer of buffer_size bytes; "error1" for a size below 1,
// "error2" when nothing was written (including a result that does not fit).
std::string FormatLocalTime(int64_t unix_seconds, const char* format, int buffer_size);
std::string FormatNowLocalTime(const char* format, int buffer_size);
int64_t SecondsSince(int64_t stored_unix_seconds);
// Also stores the time in *out when out is set.
int64_t NowSeconds(int64_t* out = nullptr);
int64_t GetLaunchTimeValue(const std::shared_ptr<int64_t>& holder);

// Reads a 14-digit local time "YYYYMMDDhhmmss" from token index of text into the file's crash
// time. A token counts only when a delimiter follows it.
bool parseCrashTime(TarzoCrashLogFile& file, const std::string& text, const char* delimiters, int index);

bool CrashReplaceChar(char* buffer, size_t length, char from, char to);
std::string CrashHexEncode(const void* bytes, size_t length, bool upper_case);
std::string CrashMd5Hex(const std::string& text);
// The non-empty runs between delimiters; with trim each is passed through CrashTrimSpaces.
std::vector<std::string> CrashSplit(const std::string& text, const char* delimiters, bool trim);
// Only " " is trimmed.
std::string CrashTrimSpaces(const std::string& text);
bool CrashStartsWith(const std::string& text, const std::string& prefix);
bool CrashEndsWith(const std::string& text, const std::string& suffix);
// Digits only, at most 2147483647; *value is written on success only.
bool CrashParseDecimal(const std::string& text, int32_t* value);
int CrashDigitCount(uint64_t value);
// Exactly count digits, "0"-filled in front, higher digits dropped; no terminator.
void CrashWriteDigits(char* buffer, uint64_t value, int count);
// Hexadecimal digits until the first other character; *end (may be null) gets its position.
uint64_t CrashParseHex(const char* text, const char** end);
