// The process-wide switch and user list that decide whether the hardware H.264 encoder may be
// used. The SDK's Java layer writes them; the video encoder reads them before it makes a
// hardware encoder.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "base/thread/mutex.h"

// A device model (exactly as Build.MODEL gives it) and an SDK level, 0 meaning every level.
struct DeviceModelEntry {
  std::string model;
  int32_t sdk_level = 0;
};

// A list of device models written from Java threads and read where codecs are set up.
class DeviceModelList {
 public:
  void Set(const std::vector<DeviceModelEntry>& entries);
  std::vector<DeviceModelEntry> Get();

 private:
  Mutex mutex_;
  std::vector<DeviceModelEntry> entries_ PXNE_GUARDED_BY(mutex_);
};

// On at load.
void SetHardwareEncoderEnabled(bool enabled);
bool IsHardwareEncoderEnabled();

// Replaces the user list of devices on which hardware encoding is disabled (empty at load).
void SetEncoderAdaptiveList(const std::vector<DeviceModelEntry>& entries);
std::vector<DeviceModelEntry> GetEncoderAdaptiveList();

// The device the checks run against: Build.MODEL and Build.VERSION.SDK_INT, written once the
// load entry has read them (empty model and level 0 until then).
void SetEncoderDevice(const std::string& model, int32_t sdk_level);
DeviceModelEntry GetEncoderDevice();

// True when the device model is not in the built-in list of that feature (0 to 3); false for
// an unknown feature.
bool IsNotInHardwareBlackList(int32_t feature);

// Whether a hardware encoder may be made on this device. A user-list match is reported as
// event 10108 through the report with that id (none for a negative id).
bool HardwareEncoderPermitted(int64_t report_id);
