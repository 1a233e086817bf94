// The native side of the Java event reporter (TarzoEventReporter): its load step, its eight
// natives and the native listener that could call the reporter's Java callbacks.
#pragma once

#include <jni.h>

#include <map>
#include <string>

class TarzoEventReportListener {
 public:
  // Owns global_ref, a global reference to the Java reporter.
  explicit TarzoEventReportListener(jobject global_ref) : reporter_(global_ref) {}
  virtual ~TarzoEventReportListener() = default;
  virtual void OnEventReport(int64_t, const std::map<std::string, std::string>& event);
  virtual void OnEventReportErrorOccur(int64_t, int32_t code);
  virtual void OnStsWillExpireSoon(int64_t, int64_t value);
  virtual void OnStsExpired(int64_t);

  jobject reporter() const { return reporter_; }
  // Deletes the global reference.
  void DropReference();

 private:
  jobject reporter_;
};

namespace TarzoPylonJni {

constexpr const char* kReporterClass = "com/vantor/cliprasdk/pylon/event/TarzoEventReporter";
constexpr const char* kPylonClass = "com/vantor/cliprasdk/pylon/TarzoPylon";

// Registers the natives and caches the ids, then runs the statistics library's load step and
// returns its result; the JNI error code when the machine gives no environment.
int OnLoad(JavaVM* vm, void* reserved);
// The calling thread's environment, attaching it until it ends when needed; null without a
// machine or when attaching fails.
JNIEnv* GetEnv();

}  // namespace TarzoPylonJni
