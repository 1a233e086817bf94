// The crash capture's own logger: every line goes to one sink the host installs, so the crash
// code depends on nothing else for its diagnostics. Lines logged before a sink exists are lost.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"

// The levels the sink receives. Callers log with the logging core's levels (ZelLogLevel);
// Log translates them here, at the sink.
enum TarzoCrashLogLevel : int32_t {
  kCrashLogDetail = 1,
  kCrashLogInfo = 2,
  kCrashLogWarn = 3,
  kCrashLogError = 4,
};

class TarzoCrashLogger {
 public:
  // (level, tag, message)
  using Sink = std::function<void(int32_t, const std::string&, const std::string&)>;
  static constexpr size_t kMessageBytes = 2048;

  static TarzoCrashLogger& GetInstance();

  // An empty sink silences the logger.
  void SetLogCallback(Sink sink);
  // `level` is a logging-core level, as for Log.
  bool IsEnabled(int32_t level);
  // Messages longer than kMessageBytes - 1 are cut. Any thread.
  void Log(int32_t level, const char* tag, const char* format, ...) __attribute__((format(printf, 4, 5)));

 private:
  std::atomic<int32_t> threshold_{0};
  Mutex mutex_;
  Sink sink_ PXNE_GUARDED_BY(mutex_);
};

// V and D are detail, I information, W warning, E and above error.
int32_t TarzoCrashSinkLevel(int level);

#define PXNE_CRASH_STR2(x) #x
#define PXNE_CRASH_STR(x) PXNE_CRASH_STR2(x)
// The tag is the writing source location, "file.cc:123".
#define CRASH_LOG(level, ...) \
  TarzoCrashLogger::GetInstance().Log(level, __FILE_NAME__ ":" PXNE_CRASH_STR(__LINE__), __VA_ARGS__)
