// The one log call of the system.
#pragma once

// Levels: 0 SENSITIVE, 1 V, 2 D, 3 I, 4 W, 5 E, 6 NONE. Modules 0..7; the SDK's own code is 3.
enum ZelLogLevel {
  kZelLogSensitive = 0,
  kZelLogVerbose = 1,
  kZelLogDebug = 2,
  kZelLogInfo = 3,
  kZelLogWarn = 4,
  kZelLogError = 5,
  kZelLogNone = 6,
};

constexpr int kZelLogModuleSdk = 3;

void ZelLogPrintf(int level, int module, const char* file, int line, const char* tag,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));
