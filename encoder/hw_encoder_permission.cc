#include "encoder/hw_encoder_permission.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<bool> g_hardware_encoder_enabled{true};

// Written from a Java thread, read on an encoder plugin's thread.
struct UserList {
  std::mutex mutex;
  std::vector<DeviceModelEntry> entries;
};

UserList& List() {
  static UserList* list = new UserList();
  return *list;
}
const UserList& g_list_at_load = List();
}  // namespace

void SetHardwareEncoderEnabled(bool enabled) { g_hardware_encoder_enabled.store(enabled); }

bool IsHardwareEncoderEnabled() { return g_hardware_encoder_enabled.load(); }

void SetEncoderAdaptiveList(const std::vector<DeviceModelEntry>& entries) {
  (void)g_list_at_load;
  std::lock_guard<std::mutex> lock(List().mutex);
  List().entries = entries;
}

std::vector<DeviceModelEntry> GetEncoderAdaptiveList() {
  std::lock_guard<std::mutex> lock(List().mutex);
  return List().entries;
}
