// The encoder's logging: every line gets a prefix with its level and the encoder's id and goes to
// the caller's callback. Any thread may log; the logger holds no mutable state while it formats.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "h264enc/common/codec_app_def.h"

namespace h264enc {

constexpr int32_t kLogBufferSize = 1024;
constexpr int32_t kDefaultLogLevel = LOG_LEVEL_WARNING;

// Gets the formatted prefix and the caller's format apart, so that cutting a long line never
// cuts a conversion of the format in two.
typedef void (*LogDispatchFunc)(void* pDispatchContext, int32_t iLevel, const char* pPrefix,
                                const char* pFormat, va_list args);

// Three pointers at the front of the logger and of every encoder context, so that EncoderLog
// takes either. The prefix shows uiOwnerId, never an address: the lines are uploaded later.
struct LogHeader {
  LogDispatchFunc pfDispatch;
  void* pDispatchContext;
  const void* pOwner;
  uint32_t uiOwnerId;
};

// Writes the text and a newline to standard error.
void DefaultLogSink(void* pContext, int32_t iLevel, const char* pText);

struct EncoderLogger {
  EncoderLogger(const void* pOwner, uint32_t uiOwnerId);

  int32_t iLogLevel = kDefaultLogLevel;
  EncoderLogCallback pfLogCallback = DefaultLogSink;
  void* pLogCallbackContext = nullptr;
  LogHeader sHeader;
};

// The label of a level's prefix, "Error:" .. "Detail:".
const char* LogLevelLabel(int32_t iLevel);

// Formats the prefix and the message into at most 1023 characters and hands them to the
// header's dispatch; lines above the logger's level are dropped before the message is formatted.
void EncoderLog(const LogHeader* pHeader, int32_t iLevel, const char* pFormat, ...)
    __attribute__((format(printf, 3, 4)));
void EncoderLogV(const LogHeader* pHeader, int32_t iLevel, const char* pFormat, va_list args);

// Bounded string helpers; each leaves the destination terminated.
int32_t BoundedPrint(char* pBuffer, size_t iSize, const char* pFormat, ...)
    __attribute__((format(printf, 3, 4)));
// Copies at most iSize - 1 characters; the last byte of the given size is always 0.
void BoundedCopy(char* pDst, size_t iSize, const char* pSrc);
// Appends nothing when pDst already fills iSize.
void BoundedAppend(char* pDst, size_t iSize, const char* pSrc);

}  // namespace h264enc
