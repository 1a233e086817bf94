/*
 * Builds each log line in a temporary object's string stream and writes it when that object is
 * destroyed, at the end of the statement that streamed into it. Two process-wide minimums gate an
 * ordinary message: callers test one before building, and the destructor tests the other. Fatal
 * reports consult neither; their destructor writes straight to the Android log and ends the
 * process.
 */
#include "base/rtc/rtc_log.h"

#include <android/log.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <atomic>

namespace {

const char* const kSeverityNames[] = {"SENSITIVE", "V", "D", "I", "W", "E", "NONE"};
constexpr int kSeverityCount = sizeof(kSeverityNames) / sizeof(kSeverityNames[0]);

std::atomic<int> g_call_site_min{kRtcLogMinSeverity};
std::atomic<int> g_output_min{kRtcLogMinSeverity};

constexpr size_t kMaxPiece = 964;

// Accepts both separators, so "src/dir\Foo.java" gives "Foo.java". The path must not be null; the
// message constructor tests that before calling.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

int RtcLogCallSiteMinSeverity() { return g_call_site_min.load(std::memory_order_relaxed); }
int RtcLogOutputMinSeverity() { return g_output_min.load(std::memory_order_relaxed); }

void RtcLogSetMinSeverityForTesting(int severity) {
  g_call_site_min.store(severity);
  g_output_min.store(severity);
}

std::string RtcLogSeverityName(int severity) {
  if (severity >= 0 && severity < kSeverityCount) return kSeverityNames[severity];
  return std::to_string(severity);
}

void RtcLogToAndroid(const std::string& text, int severity, const std::string& tag) {
  if (severity == 0) {
    // The text itself is withheld; only this fixed word reaches the log.
    __android_log_write(ANDROID_LOG_INFO, tag.c_str(), "SENSITIVE");
    return;
  }
  // Severities 1 to 5 become priorities 2 to 6; the others, 6 (NONE) included, are written with
  // priority 0.
  int prio = (severity >= 1 && severity <= 5) ? severity + 1 : 0;
  if (text.size() < kMaxPiece) {
    __android_log_print(prio, tag.c_str(), "%.*s", static_cast<int>(text.size()), text.data());
    return;
  }
  // Rounds up: 1999 bytes give (1999 + 963) / 964 = 3 pieces of 964, 964 and 71 bytes, each label
  // coming on top. A text of exactly 964 bytes also lands here and is labelled [1/1].
  size_t pieces = (text.size() + kMaxPiece - 1) / kMaxPiece;
  for (size_t i = 0; i < pieces; ++i) {
    size_t start = i * kMaxPiece;
    size_t len = std::min(kMaxPiece, text.size() - start);
    __android_log_print(prio, tag.c_str(), "[%d/%d] %.*s", static_cast<int>(i + 1),
                        static_cast<int>(pieces), static_cast<int>(len), text.data() + start);
  }
}

void RtcLogSetThreadName(const char* name) { prctl(PR_SET_NAME, name); }

RtcLogMessage::RtcLogMessage(const char* file, int line, int severity)
    : RtcLogMessage(file, line, severity, "vantor_rtc", false) {}

RtcLogMessage::RtcLogMessage(const char* file, int line, int severity, const std::string& tag,
                             bool tag_in_text)
    : severity_(severity), tag_(tag) {
  stream_ << "[" << RtcLogSeverityName(severity) << "] ";
  if (file) stream_ << "(" << BaseName(file) << ":" << line << "): ";
  if (tag_in_text) stream_ << tag << ": ";
}

RtcLogMessage RtcLogMessage::CreateWithTag(const char* file, int line, int severity,
                                           const std::string& tag) {
  // Copying is deleted, so the object is built directly in the caller's place and its destructor
  // writes the line once.
  return RtcLogMessage(file, line, severity, tag, true);
}

RtcLogMessage::~RtcLogMessage() {
  if (severity_ < RtcLogOutputMinSeverity()) return;
  stream_ << "\n";
  RtcLogToAndroid(stream_.str(), severity_, tag_);
}

RtcFatalMessage::RtcFatalMessage(const char* file, int line) { Start(file, line); }

RtcFatalMessage::RtcFatalMessage(const char* file, int line, const char* condition) {
  Start(file, line);
  stream_ << "Check failed: " << condition << "\n# ";
}

RtcFatalMessage RtcFatalMessage::CheckFailed(const char* file, int line, const char* condition) {
  return RtcFatalMessage(file, line, condition);
}

void RtcFatalMessage::Start(const char* file, int line) {
  // Saved first, because the stream work below may change errno.
  int err = errno;
  stream_ << "\n\n#\n# Fatal error in " << (file ? file : "") << ", line " << line
          << "\n# last system error: " << err << "\n# ";
}

RtcFatalMessage::~RtcFatalMessage() {
  fflush(stdout);
  fflush(stderr);
  stream_ << "\n#\n";
  // Passed as a plain string, not a format, so percent signs in the report stay literal.
  __android_log_write(ANDROID_LOG_ERROR, "rtc", stream_.str().c_str());
  fflush(stderr);
  abort();
}
