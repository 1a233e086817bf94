/*
 * Formats log lines and hands them to the installed sink on the calling thread. The mutex guards
 * the sink pointer but is not held while the sink runs, so a sink being replaced may still receive
 * a line already under way.
 */
#include "crash/common/tarzo_crash_logger.h"
#include "base/thread/mutex.h"

#include <stdarg.h>
#include <stdio.h>

TarzoCrashLogger& TarzoCrashLogger::GetInstance() {
  static TarzoCrashLogger* logger = new TarzoCrashLogger();
  return *logger;
}

void TarzoCrashLogger::SetLogCallback(Sink sink) {
  // Declared outside the block, so the old sink and whatever it captured are destroyed after the
  // mutex is released.
  Sink old;
  {
    MutexLock lock(&mutex_);
    old.swap(sink_);
    sink_ = std::move(sink);
  }
}

int32_t TarzoCrashSinkLevel(int level) {
  if (level >= kZelLogError) return kCrashLogError;
  if (level == kZelLogWarn) return kCrashLogWarn;
  if (level == kZelLogInfo) return kCrashLogInfo;
  return kCrashLogDetail;
}

bool TarzoCrashLogger::IsEnabled(int32_t level) {
  if (TarzoCrashSinkLevel(level) < threshold_.load(std::memory_order_relaxed)) return false;
  MutexLock lock(&mutex_);
  return static_cast<bool>(sink_);
}

void TarzoCrashLogger::Log(int32_t level, const char* tag, const char* format, ...) {
  // Checked first, so that unwanted lines cost no formatting.
  if (!IsEnabled(level)) return;
  char message[kMessageBytes];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (n < 0) message[0] = '\0';
  Sink sink;
  {
    MutexLock lock(&mutex_);
    sink = sink_;
  }
  // Outside the lock: a sink may log or replace the sink.
  if (sink) sink(TarzoCrashSinkLevel(level), tag ? tag : "", message);
}
