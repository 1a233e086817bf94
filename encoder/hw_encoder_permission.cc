#include "encoder/hw_encoder_permission.h"

#include <string.h>

#include <atomic>

#include "base/log/zel_log.h"
#include "event/tarzo_event_report.h"

constexpr char kLogTag[] = "video_encoder_plugin";

namespace {
constexpr int32_t kUserListEvent = 10108;
constexpr int32_t kFirstPermittedLevel = 18;
constexpr size_t kBlackListRow = 64;
constexpr char kBlackListEnd[] = "BlackListEnd";

using BlackListRow = char[kBlackListRow];

const BlackListRow kFeature0[] = {"K-Touch H2", "CUN-TL00",      "PE-TL00M",   "OPPO R7",  "Redmi Note 2",
                                  "Coolpad 8720L", "Che2-TL00M", "M A5",       "BLN-TL10", "OPPO R7s",
                                  "HUAWEI P6-U06", "BlackListEnd"};
const BlackListRow kFeature1[] = {"PE-TL00M", "BlackListEnd"};
const BlackListRow kFeature2[] = {"NTS-AL00", "GN9006", "Pixel XL", "BlackListEnd"};
const BlackListRow kFeature3[] = {"V1821A", "MI 8", "MIX 3", "BlackListEnd"};
const BlackListRow* const kBlackLists[] = {kFeature0, kFeature1, kFeature2, kFeature3};

std::atomic<bool> g_hardware_encoder_enabled{true};

// Made at load and never destroyed, so late threads can still read it at exit.
DeviceModelList& List() {
  static DeviceModelList* list = new DeviceModelList();
  return *list;
}
const DeviceModelList& g_list_at_load = List();

// Written by the load entry's thread, read on encoder threads.
class DeviceRecord {
 public:
  void Set(const std::string& model, int32_t level) {
    MutexLock lock(&mutex_);
    device_ = {model, level};
  }
  DeviceModelEntry Get() {
    MutexLock lock(&mutex_);
    return device_;
  }

 private:
  Mutex mutex_;
  DeviceModelEntry device_ PXNE_GUARDED_BY(mutex_);
};

DeviceRecord& Device() {
  static DeviceRecord* device = new DeviceRecord();
  return *device;
}

bool NotInList(const BlackListRow* rows, const std::string& model) {
  for (; strcmp(*rows, kBlackListEnd) != 0; ++rows) {
    if (model == *rows) return false;
  }
  return true;
}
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

void SetEncoderDevice(const std::string& model, int32_t sdk_level) { Device().Set(model, sdk_level); }

DeviceModelEntry GetEncoderDevice() { return Device().Get(); }

bool IsNotInHardwareBlackList(int32_t feature) {
  if (feature < 0 || feature >= static_cast<int32_t>(sizeof(kBlackLists) / sizeof(kBlackLists[0]))) {
    ZEL_LOG(kZelLogError, kZelLogModuleSdk, kLogTag, "unknown feature %d", feature);
    return false;
  }
  return NotInList(kBlackLists[feature], Device().Get().model);
}

bool HardwareEncoderPermitted(int64_t report_id) {
  if (!IsHardwareEncoderEnabled()) return false;
  const DeviceModelEntry device = Device().Get();
  if (device.sdk_level < kFirstPermittedLevel) return false;
  if (!NotInList(kFeature0, device.model)) return false;
  // A copy: Java may replace the list while this runs.
  for (const DeviceModelEntry& entry : GetEncoderAdaptiveList()) {
    if (entry.model != device.model) continue;
    if (entry.sdk_level != 0 && entry.sdk_level != device.sdk_level) continue;
    if (report_id >= 0) TarzoPylonReporter::ReportById(report_id, kUserListEvent, "useradded=true", false);
    return false;
  }
  return true;
}
