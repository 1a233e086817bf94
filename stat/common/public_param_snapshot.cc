#include "stat/common/public_param_snapshot.h"

#include <sched.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "base/device/device_info.h"
#include "base/thread/mutex.h"

namespace {

std::atomic<uintptr_t> g_snapshot{0};

// name and value into their buffers, cut to 255 bytes each.
void CopySlot(char* name_buffer, char* value_buffer, const std::string& name, const std::string& value) {
  const size_t name_bytes = std::min(name.size(), PublicParamSnapshot::kBufferBytes - 1);
  memcpy(name_buffer, name.data(), name_bytes);
  name_buffer[name_bytes] = 0;
  const size_t value_bytes = std::min(value.size(), PublicParamSnapshot::kBufferBytes - 1);
  memcpy(value_buffer, value.data(), value_bytes);
  value_buffer[value_bytes] = 0;
}

}  // namespace

PublicParamSnapshot* PublicParamSnapshot::GetInstance() {
  uintptr_t current = g_snapshot.load(std::memory_order_acquire);
  if (current > 1) return reinterpret_cast<PublicParamSnapshot*>(current);
  uintptr_t expected = 0;
  if (g_snapshot.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    auto* snapshot = new PublicParamSnapshot();
    SetPublicParamSnapshotSink(snapshot);
    g_snapshot.store(reinterpret_cast<uintptr_t>(snapshot), std::memory_order_release);
    return snapshot;
  }
  while ((current = g_snapshot.load(std::memory_order_acquire)) <= 1) sched_yield();
  return reinterpret_cast<PublicParamSnapshot*>(current);
}

void PublicParamSnapshot::SetKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags) {
  MutexLock lock(&mutex_);
  if (!keys.empty()) {
    key_slots_.clear();
    for (size_t i = 0; i < keys.size(); ++i) key_slots_[keys[i]] = static_cast<uint32_t>(i);
    if (key_capacity_.load() == 0) {
      const uint32_t capacity = static_cast<uint32_t>(keys.size()) + kSpareSlots;
      key_names_ = new char[capacity][kBufferBytes]();
      key_values_ = new char[capacity][kBufferBytes]();
      key_capacity_.store(capacity, std::memory_order_release);
    }
  }
  if (!tags.empty()) {
    tag_slots_.clear();
    for (size_t i = 0; i < tags.size(); ++i) tag_slots_[tags[i].name] = static_cast<uint32_t>(i);
    if (tag_capacity_.load() == 0) {
      const uint32_t capacity = static_cast<uint32_t>(tags.size()) + kSpareSlots;
      tag_names_ = new char[capacity][kBufferBytes]();
      tag_values_ = new char[capacity][kBufferBytes]();
      tag_capacity_.store(capacity, std::memory_order_release);
    }
  }
  if (crash_id_prefix_.empty()) crash_id_prefix_ = DeviceInfo::RandomUuidNoDashes();
}

void PublicParamSnapshot::SetValue(int32_t index, const std::string& name, const std::string& value) {
  MutexLock lock(&mutex_);
  auto it = key_slots_.find(index);
  if (it == key_slots_.end() || it->second >= key_capacity_.load()) return;
  CopySlot(key_names_[it->second], key_values_[it->second], name, value);
}

void PublicParamSnapshot::SetTagValue(const std::string& name, const std::string& value) {
  MutexLock lock(&mutex_);
  auto it = tag_slots_.find(name);
  if (it == tag_slots_.end() || it->second >= tag_capacity_.load()) return;
  CopySlot(tag_names_[it->second], tag_values_[it->second], name, value);
}

std::map<std::string, std::string> PublicParamSnapshot::GetAll() {
  std::map<std::string, std::string> out;
  MutexLock lock(&mutex_);
  for (uint32_t slot = 0; slot < key_capacity_.load(); ++slot) {
    if (key_names_[slot][0]) out[key_names_[slot]] = key_values_[slot];
  }
  for (uint32_t slot = 0; slot < tag_capacity_.load(); ++slot) {
    if (tag_names_[slot][0]) out[tag_names_[slot]] = tag_values_[slot];
  }
  return out;
}

std::string PublicParamSnapshot::crash_id_prefix() {
  MutexLock lock(&mutex_);
  return crash_id_prefix_;
}
