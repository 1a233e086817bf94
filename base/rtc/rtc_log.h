// Stream-style log ("vantor_rtc") and fatal reports. Only messages at or above the process-wide
// minimum severity reach the Android log; everything else is dropped.
#pragma once

#include <sstream>
#include <string>

#include "base/log/zel_log.h"

// Severities are the logging core's levels (ZelLogLevel); only "NONE" and above pass.
constexpr int kRtcLogMinSeverity = kZelLogNone;

// The minimum that callers test before building a message, and the one a finished message tests.
int RtcLogCallSiteMinSeverity();
int RtcLogOutputMinSeverity();
// Test seam only: lowers or restores both minimums. The shipped library never calls it.
void RtcLogSetMinSeverityForTesting(int severity);

// Writes text to the Android log with the rules of the logcat sink (SENSITIVE, priorities, split).
void RtcLogToAndroid(const std::string& text, int severity, const std::string& tag);

// Names the calling thread (the platform keeps the first 15 bytes).
void RtcLogSetThreadName(const char* name);

// Name of a severity; out-of-table values get their number.
std::string RtcLogSeverityName(int severity);

class RtcLogMessage {
 public:
  RtcLogMessage(const char* file, int line, int severity);
  static RtcLogMessage CreateWithTag(const char* file, int line, int severity, const std::string& tag);
  ~RtcLogMessage();
  RtcLogMessage(const RtcLogMessage&) = delete;
  RtcLogMessage& operator=(const RtcLogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  RtcLogMessage(const char* file, int line, int severity, const std::string& tag, bool tag_in_text);
  std::ostringstream stream_;
  int severity_;
  std::string tag_;
};

class RtcFatalMessage {
 public:
  RtcFatalMessage(const char* file, int line);
  static RtcFatalMessage CheckFailed(const char* file, int line, const char* condition);
  [[noreturn]] ~RtcFatalMessage();
  RtcFatalMessage(const RtcFatalMessage&) = delete;
  RtcFatalMessage& operator=(const RtcFatalMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  RtcFatalMessage(const char* file, int line, const char* condition);
  void Start(const char* file, int line);
  std::ostringstream stream_;
};

// The text of a failed comparison check: the condition, then both values ("a == b (1 vs. 2)").
template <typename T1, typename T2>
std::string RtcMakeCheckOpString(const T1& left, const T2& right, const char* condition) {
  std::ostringstream text;
  text << condition << " (" << left << " vs. " << right << ")";
  return text.str();
}

// Swallows the stream in the expression form of the macros below.
struct RtcLogVoidify {
  void operator&(std::ostream&) {}
};

#define RTC_LOG_FILE __FILE_NAME__

// RTC_LOG(sev) << ...; nothing is built below the call-site minimum.
#define RTC_LOG(sev)                                 \
  !((sev) >= RtcLogCallSiteMinSeverity()) ? (void)0 \
                                          : RtcLogVoidify() & RtcLogMessage(RTC_LOG_FILE, __LINE__, (sev)).stream()

#define RTC_LOG_TAG(sev, tag)                                            \
  !((sev) >= RtcLogCallSiteMinSeverity())                               \
      ? (void)0                                                          \
      : RtcLogVoidify() &                                                \
            RtcLogMessage::CreateWithTag(RTC_LOG_FILE, __LINE__, (sev), (tag)).stream()

// RTC_CHECK(cond) << message; stops the process when cond is false.
#define RTC_CHECK(cond) \
  (cond) ? (void)0 : RtcLogVoidify() & RtcFatalMessage::CheckFailed(__FILE__, __LINE__, #cond).stream()

#define RTC_FATAL() RtcFatalMessage(__FILE__, __LINE__).stream()
