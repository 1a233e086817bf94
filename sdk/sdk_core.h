// The SDK core object: initialised once per process by the Java layer's first call, it makes
// the working directories below the SDK directory and starts the SDK's log adapter. It is never
// shut down.
#pragma once
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/thread/mutex.h"

struct CrashDescInfo;
class TarzoCrashModule;

struct SdkInitParams {
  std::string sdk_dir;
  bool crash_capture = false;
  int64_t report_id = -1;  // event report for the SDK's own events; -1 sends nothing
};

// The SDK's own events.
enum SdkEventId : int32_t {
  kSdkEventCrashSetup = 11101,
  kSdkEventCrashFailedNow = 11102,
  kSdkEventCrashDumpedNow = 11103,
  kSdkEventCrashFailedLast = 11104,
  kSdkEventCrashDumpedLast = 11105,
};

class ClipraSDK {
 public:
  enum State : uint8_t { kIdle = 0, kInitialising = 1, kInitialised = 2 };
  // The one crash module of this SDK; also the name of its log module.
  static constexpr const char* kCrashModuleName = "fenta";

  static ClipraSDK* GetInstance();
  // The process uses GetInstance; separate objects serve tests of the init steps.
  ClipraSDK() = default;

  // Caches the context, then DoInit; a later call with a context still configures the logger
  // when the first call had none.
  bool Init(jobject context, const SdkInitParams& params);
  // Exactly one caller runs the initialisation; the others (and every later call) get false.
  // A directory that cannot be made returns the object to idle so that a later call retries.
  bool DoInit(const SdkInitParams& params);

  // Makes, registers and reports the crash module once; a refused registration drops the
  // module so that a later set-up makes a new one.
  void SetupCrashCapture(const std::string& crash_dir);
  // now: the crash callback; otherwise the last crash, reported at start.
  void ReportCrashInfo(bool now, const CrashDescInfo& desc);
  // Through the event report of the init parameters' id; nothing is sent with the id -1.
  void ReportEvent(int32_t event_id, const std::string& text, bool now);
  void DropCrashModule();

  // A level-4 line of the crash capture's logger into the SDK's log; other levels are dropped.
  static void CrashLogForwarder(int32_t level, const std::string& tag, const std::string& message);
  static std::string CrashInfoText(const CrashDescInfo& desc);
  // The event of a crash description: its capture result (0 the dump was written) and when.
  static int32_t CrashEventId(bool now, int32_t capture_result);

  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  const SdkInitParams& params() const { return params_; }
  std::string crash_dir();
  std::shared_ptr<TarzoCrashModule> crash_module();

 private:
  std::atomic<uint8_t> state_{kIdle};
  SdkInitParams params_;
  std::shared_ptr<TarzoCrashModule> crash_module_;
  Mutex mutex_;
  std::string crash_dir_ PXNE_GUARDED_BY(mutex_);
};

// SDK information from the Java layer, read by the crash set-up. The Java layer sets it before
// nativeInit; it has no lock.
class SdkInfo {
 public:
  static constexpr int kKeyCount = 8;
  static const char* const kKeys[kKeyCount];  // "sty" "svr" "sbi" "sbt" "pkg" "pvr" "uid" "ncn"

  static SdkInfo& GetInstance();
  SdkInfo();

  // Stores value under one of the eight keys (compared byte for byte); false for any other key.
  bool Set(const char* key, const char* value);
  // The value of a key, or null for an unknown key.
  const std::string* Find(const char* key) const;

  std::string sty, svr, sbi, sbt, pkg, pvr, uid, ncn;

 private:
  std::string* Field(const char* key);
};

void RegisterSdkCoreNatives(JNIEnv* env, const char* class_name);
