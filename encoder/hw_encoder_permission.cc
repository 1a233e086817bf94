#include "encoder/hw_encoder_permission.h"

#include <atomic>

namespace {
std::atomic<bool> g_hardware_encoder_enabled{true};

// Made at load and never destroyed, so late threads can still read it at exit.
DeviceModelList& List() {
  static DeviceModelList* list = new DeviceModelList();
  return *list;
}
const DeviceModelList& g_list_at_load = List();
}  // namespace

void SetHardwareEncoderEnabled(bool enabled) { g_hardware_encoder_enabled.store(enabled); }

bool IsHardwareEncoderEnabled() { return g_hardware_encoder_enabled.load(); }

void DeviceModelList::Set(const std::vector<DeviceModelEntry>& entries) {
  MutexLock lock(&mutex_);
  entries_ = entries;
}

std::vector<DeviceModelEntry> DeviceModelList::Get() {
  MutexLock lock(&mutex_);
  return entries_;
}

void SetEncoderAdaptiveList(const std::vector<DeviceModelEntry>& entries) {
  (void)g_list_at_load;
  List().Set(entries);
}

std::vector<DeviceModelEntry> GetEncoderAdaptiveList() { return List().Get(); }
