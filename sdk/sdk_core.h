// The SDK core object: initialised once per process by the Java layer's first call, it makes
// the working directories below the SDK directory and starts the SDK's log adapter. It is never
// shut down.
#pragma once
#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

struct SdkInitParams {
  std::string sdk_dir;
  bool crash_capture = false;
  int64_t report_id = -1;  // event report for the SDK's own events; -1 sends nothing
};

class ClipraSDK {
 public:
  enum State : uint8_t { kIdle = 0, kInitialising = 1, kInitialised = 2 };

  static ClipraSDK* GetInstance();
  // The process uses GetInstance; separate objects serve tests of the init steps.
  ClipraSDK() = default;

  // Caches the context, then DoInit; a later call with a context still configures the logger
  // when the first call had none.
  bool Init(jobject context, const SdkInitParams& params);
  // Exactly one caller runs the initialisation; the others (and every later call) get false.
  // A directory that cannot be made returns the object to idle so that a later call retries.
  bool DoInit(const SdkInitParams& params);

  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  const SdkInitParams& params() const { return params_; }
  std::string crash_dir();

 private:
  std::atomic<uint8_t> state_{kIdle};
  SdkInitParams params_;
  std::mutex mutex_;
  std::string crash_dir_;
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
