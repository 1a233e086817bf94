/*
 * Stores what a capture needs once, gates registration on that, and counts activations. Active
 * runs on every Activate, Inactive only when the count runs out.
 */
#include "crash/capture/tarzo_capture_base.h"

#include "crash/common/tarzo_crash_logger.h"

void TarzoCaptureBase::Init(std::shared_ptr<TarzoCrashSdkProvider> provider, std::shared_ptr<TarzoCrashLogFile> file,
                            TarzoCrashCallback callback) {
  if (initialised_) return;
  provider_ = std::move(provider);
  log_file_ = std::move(file);
  callback_ = std::move(callback);
  initialised_ = true;
  CRASH_LOG(kZelLogInfo, "Capture.Init: %p, %p, %p", static_cast<void*>(this),
            static_cast<void*>(this->provider().get()), static_cast<void*>(log_file_.get()));
}

void TarzoCaptureBase::Activate() {
  ++activation_count_;
  Active();
}

void TarzoCaptureBase::Deactivate() {
  // Tests the count before the decrement: after two Activate calls the first Deactivate sees 2 and
  // leaves the capture active, the second sees 1.
  const int32_t before = activation_count_--;
  if (before <= 1) Inactive();
}

bool TarzoCaptureBase::TryRegister() { return initialised_ && Register(); }

void TarzoCaptureBase::TryUnRegister() {
  if (initialised_) UnRegister();
}
