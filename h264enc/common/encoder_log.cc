/*
 * Turns a printf-style call into one prefixed line and passes it to a logger's callback.
 * EncoderLog wraps its arguments for EncoderLogV, which builds the prefix and calls the function
 * pointer in the header; for an EncoderLogger that is LoggerDispatch, which filters by level,
 * joins prefix and message and calls back. The text lives in stack buffers, so a callback that
 * wants to keep it must copy it.
 */
#include "h264enc/common/encoder_log.h"

#include <stdio.h>
#include <string.h>

namespace h264enc {

namespace {

void LoggerDispatch(void* pDispatchContext, int32_t iLevel, const char* pPrefix,
                    const char* pFormat, va_list args) {
  const EncoderLogger* pLogger = static_cast<const EncoderLogger*>(pDispatchContext);
  if (pLogger == nullptr || iLevel > pLogger->iLogLevel) return;
  char aText[kLogBufferSize];
  BoundedCopy(aText, sizeof(aText), pPrefix);
  const size_t iUsed = strlen(aText);
  // At least one character must fit beside the terminator. The message is cut at what the prefix
  // left: a prefix of 40 characters leaves 983.
  if (iUsed + 1 < sizeof(aText)) vsnprintf(aText + iUsed, sizeof(aText) - iUsed, pFormat, args);
  if (pLogger->pfLogCallback != nullptr) {
    pLogger->pfLogCallback(pLogger->pLogCallbackContext, iLevel, aText);
  }
}

}  // namespace

EncoderLogger::EncoderLogger(const void* pOwner, uint32_t uiOwnerId) {
  sHeader.pfDispatch = LoggerDispatch;
  // The header points back at this object, so the logger has to stay at its address for as long as
  // the header is used.
  sHeader.pDispatchContext = this;
  sHeader.pOwner = pOwner;
  sHeader.uiOwnerId = uiOwnerId;
}

void DefaultLogSink(void* /*pContext*/, int32_t /*iLevel*/, const char* pText) {
  fprintf(stderr, "%s\n", pText);
}

const char* LogLevelLabel(int32_t iLevel) {
  switch (iLevel) {
    case LOG_LEVEL_ERROR:
      return "Error:";
    case LOG_LEVEL_WARNING:
      return "Warning:";
    case LOG_LEVEL_INFO2:
      return "Info2:";
    case LOG_LEVEL_INFO:
      return "Info:";
    case LOG_LEVEL_DEBUG:
      return "Debug:";
    default:
      return "Detail:";
  }
}

void EncoderLogV(const LogHeader* pHeader, int32_t iLevel, const char* pFormat, va_list args) {
  if (pHeader == nullptr || pHeader->pfDispatch == nullptr || pFormat == nullptr) return;
  char aPrefix[kLogBufferSize];
  BoundedPrint(aPrefix, sizeof(aPrefix), "[SoftH264] this = 0x%x, %s", pHeader->uiOwnerId,
               LogLevelLabel(iLevel));
  pHeader->pfDispatch(pHeader->pDispatchContext, iLevel, aPrefix, pFormat, args);
}

void EncoderLog(const LogHeader* pHeader, int32_t iLevel, const char* pFormat, ...) {
  va_list args;
  va_start(args, pFormat);
  EncoderLogV(pHeader, iLevel, pFormat, args);
  va_end(args);
}

int32_t BoundedPrint(char* pBuffer, size_t iSize, const char* pFormat, ...) {
  if (pBuffer == nullptr || iSize == 0) return 0;
  va_list args;
  va_start(args, pFormat);
  int32_t iWritten = vsnprintf(pBuffer, iSize, pFormat, args);
  va_end(args);
  pBuffer[iSize - 1] = '\0';
  // This is vsnprintf's own result, the length the full text needs: a 20-character text in an
  // 8-byte buffer stores 7 and returns 20. A negative value means a format error.
  return iWritten;
}

void BoundedCopy(char* pDst, size_t iSize, const char* pSrc) {
  if (pDst == nullptr || iSize == 0) return;
  size_t i = 0;
  if (pSrc != nullptr) {
    for (; i + 1 < iSize && pSrc[i] != '\0'; ++i) pDst[i] = pSrc[i];
  }
  pDst[i] = '\0';
  pDst[iSize - 1] = '\0';
}

void BoundedAppend(char* pDst, size_t iSize, const char* pSrc) {
  if (pDst == nullptr || iSize == 0) return;
  const size_t iLen = strnlen(pDst, iSize);
  // strnlen gives iSize when the buffer holds no terminator; then, as with a full buffer, only the
  // last byte is set.
  if (iLen >= iSize - 1) {
    pDst[iSize - 1] = '\0';
    return;
  }
  BoundedCopy(pDst + iLen, iSize - iLen, pSrc);
}

}  // namespace h264enc
