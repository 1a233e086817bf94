// A copy of the current public-parameter names and values in buffers allocated in advance, so
// that records made while the process crashes can carry them without allocating for them. The
// same object carries the crash records of the crash statistics recorder.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/impl/public_params.h"
#include "stat/stat_manager.h"

class PublicParamSnapshot : public PublicParamSnapshotSink {
 public:
  static constexpr size_t kBufferBytes = 256;
  static constexpr uint32_t kSpareSlots = 64;

  // Created on first use and never destroyed; installs itself as the provider's snapshot sink.
  static PublicParamSnapshot* GetInstance();

  // Slot i for key (and tag) number i of the lists; the buffers are allocated by the first
  // non-empty list, for its length plus kSpareSlots, and never grow.
  void SetKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags);
  // At most 255 bytes of name and value; nothing for an index or tag without a slot.
  void SetValue(int32_t index, const std::string& name, const std::string& value) override;
  void SetTagValue(const std::string& name, const std::string& value) override;
  // Every filled slot's name to its value; a tag replaces a key of the same name.
  std::map<std::string, std::string> GetAll();

  uint32_t key_capacity() const { return key_capacity_.load(std::memory_order_acquire); }
  uint32_t tag_capacity() const { return tag_capacity_.load(std::memory_order_acquire); }
  std::string crash_id_prefix();

 private:
  friend class CrashStatRecorder;
  struct CrashRecord {
    int32_t event_id;
    std::map<std::string, std::string> params;
  };

  PublicParamSnapshot() = default;
  ~PublicParamSnapshot() override = default;

  Mutex mutex_;
  std::map<int32_t, uint32_t> key_slots_ PXNE_GUARDED_BY(mutex_);
  std::atomic<uint32_t> key_capacity_{0};
  char (*key_names_)[kBufferBytes] = nullptr;
  char (*key_values_)[kBufferBytes] = nullptr;
  std::map<std::string, uint32_t> tag_slots_ PXNE_GUARDED_BY(mutex_);
  std::atomic<uint32_t> tag_capacity_{0};
  char (*tag_names_)[kBufferBytes] = nullptr;
  char (*tag_values_)[kBufferBytes] = nullptr;
  std::string crash_id_prefix_ PXNE_GUARDED_BY(mutex_);

  // The crash statistics recorder's records.
  Mutex records_mutex_;
  std::vector<CrashRecord> crash_records_ PXNE_GUARDED_BY(records_mutex_);
  std::atomic<uint32_t> crash_id_counter_{0};
};
