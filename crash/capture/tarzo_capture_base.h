// The base of every crash capture: one-time Init with the core's provider, the shared dump file
// and the crash callback, and counted activation.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "crash/common/crash_types.h"

class TarzoCrashLogFile;
class TarzoCrashSdkProvider;

// (module keyword, crash type, capture failed 0/1, stack information, dump file); returns when
// the core has finished the crash.
using TarzoCrashCallback = std::function<void(const std::string&, int32_t, int32_t, StackInfo&,
                                              const std::shared_ptr<TarzoCrashLogFile>&)>;

class TarzoCaptureBase {
 public:
  virtual ~TarzoCaptureBase() = default;

  void Init(std::shared_ptr<TarzoCrashSdkProvider> provider, std::shared_ptr<TarzoCrashLogFile> file,
            TarzoCrashCallback callback);
  virtual void Activate();
  virtual void Deactivate();
  // The capture's own Register / UnRegister, refused while not initialised.
  bool TryRegister();
  void TryUnRegister();

  bool initialised() const { return initialised_; }
  int32_t activation_count() const { return activation_count_; }

 protected:
  virtual bool Register() = 0;
  virtual void UnRegister() = 0;
  virtual void Active() = 0;
  virtual void Inactive() = 0;

  int32_t activation_count_ = 0;
  bool initialised_ = false;
  // The core, which owns this capture: held back weakly, or neither would ever go.
  std::shared_ptr<TarzoCrashSdkProvider> provider() const { return provider_.lock(); }
  std::weak_ptr<TarzoCrashSdkProvider> provider_;
  std::shared_ptr<TarzoCrashLogFile> log_file_;
  TarzoCrashCallback callback_;
};
