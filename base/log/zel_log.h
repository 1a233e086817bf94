// The one log call of the system, its per-module switches and the fixed line format:
// [date time][elapsed][pid:tid][level](file:line):[tag]text
#pragma once

#include <string>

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

enum ZelLogModule {
  kZelLogModuleCommon = 0,
  kZelLogModuleTembrel = 1,
  kZelLogModuleSorvane = 2,
  kZelLogModuleFenta = 3,
  kZelLogModuleKyvern = 4,
  kZelLogModuleMarlo = 5,
  kZelLogModuleVexlo = 6,
  kZelLogModulePylon = 7,
};

constexpr int kZelLogModuleSdk = 3;
constexpr int kZelLogModuleCount = 8;
constexpr int kZelLogMaxTextBytes = 2047;

// Before any formatting: the region's logger switch, the module's switch and its threshold.
// Module numbers outside 0..7 are never enabled.
bool ZelLogIsEnabled(int module, int level);

// Writes the defaults (enabled, threshold 3, pid:tid, elapsed time, NTP time) once; every
// setter runs it first, so until a setter has run no module logs.
void ZelLogInitModuleTables();
void ZelLogSetModuleEnabled(int module, bool enabled);
void ZelLogSetModuleLevel(int module, int level);
void ZelLogSetShowPidTid(int module, bool show);
void ZelLogSetShowUptime(int module, bool show);
void ZelLogSetUseNtpTime(int module, bool use);
bool ZelLogUsesNtpTime(int module);

// "common" for module numbers without a row (0 among them).
const char* ZelLogModuleName(int module);
// "SENSITIVE", "V", "D", "I", "W", "E", "NONE"; "NONE" outside 0..6.
const char* ZelLogLevelName(int level);
// After the later of the last '/' and the last '\'.
const char* ZelLogBaseName(const char* path);

// One line under construction on the caller's stack. Builds nothing when the module does not
// log at this level.
class ZelLogMessage {
 public:
  ZelLogMessage(const char* file, int line, int level, const char* tag, int module);
  ZelLogMessage(const ZelLogMessage&) = delete;
  ZelLogMessage& operator=(const ZelLogMessage&) = delete;

  void Append(const char* text, size_t length);
  // Hands the finished line to the module's sinks (on this thread).
  void Dispatch();

  const std::string& text() const { return text_; }
  int level() const { return level_; }
  int module() const { return module_; }
  const std::string& tag() const { return tag_; }
  bool built() const { return built_; }
  // Where the caller's text starts (the header's length).
  size_t header_length() const { return header_length_; }

 private:
  std::string text_;
  int level_;
  int module_;
  std::string tag_;
  size_t header_length_ = 0;
  bool built_ = false;
};

void ZelLogPrintf(int level, int module, const char* file, int line, const char* tag,
                  const char* format, ...) __attribute__((format(printf, 6, 7)));
// The same with no tag field.
void ZelLogPrintfUntagged(int level, int module, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The log macro family. Each code module gives it a one-line alias in its own log header that
// fixes the log module number; the line names its level (the scale above) and its tag.
#define ZEL_LOG(level, module, tag, ...) ZelLogPrintf((level), (module), __FILE__, __LINE__, (tag), __VA_ARGS__)
// For lines whose file field is a fixed name, or whose line number is given, instead of the call site's.
#define ZEL_LOG_AT(file, line, level, module, tag, ...) \
  ZelLogPrintf((level), (module), (file), (line), (tag), __VA_ARGS__)
