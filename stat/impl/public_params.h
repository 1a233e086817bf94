// The public parameters every statistics record carries, addressed by index: identity, time,
// sequence, device, application and environment values. The host may preset values and rename
// keys; tagged parameters come from getters the manager installs.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/impl/persistent_data_file.h"
#include "stat/stat_manager.h"

class TaskRunner;

// Where values go while the snapshot switch is on (the crash-time copy of the parameters).
class PublicParamSnapshotSink {
 public:
  virtual ~PublicParamSnapshotSink() = default;
  virtual void SetValue(int32_t index, const std::string& name, const std::string& value) = 0;
  virtual void SetTagValue(const std::string& name, const std::string& value) = 0;
};
// Not owned; null (the default) records nothing.
void SetPublicParamSnapshotSink(PublicParamSnapshotSink* sink);

class PublicParams {
 public:
  enum : int32_t {
    kEventId = 0,
    kStm = 1,
    kStatLogId = 2,
    kStatLogSeq = 3,
    kStatLogPrio = 4,
    kSid = 5,
    kUuid = 10,
    kDeviceFeature = 20,
    kCpuUsage = 21,
    kInstallUuid = 27,
    kTarPf = 30,
    kCount = 33,
  };

  PublicParams(std::shared_ptr<TaskRunner> runner, const std::string& business_type, const std::string& cache_path);
  virtual ~PublicParams();
  PublicParams(const PublicParams&) = delete;
  PublicParams& operator=(const PublicParams&) = delete;

  std::string GetKeyName(int32_t index);
  virtual std::string GetValue(int32_t index, int32_t priority);
  std::string GetPublicParamValue(int32_t index, int32_t priority);
  void SetPresetValue(int32_t index, const std::string& value);
  void SetKeyName(int32_t index, const std::string& name);
  void SetNtpOffset(int32_t seconds);
  void SetSnapshotEnabled(bool enabled);
  void SetTextGetter(const StatTextParamGetter& getter);
  void SetIntGetter(const StatIntParamGetter& getter);
  void SetDoubleGetter(const StatDoubleParamGetter& getter);
  std::string GetTagValue(const StatTag& tag, const std::string& default_text);
  int32_t GetIntTagValue(const StatTag& tag, int32_t default_value);
  double GetDoubleTagValue(const StatTag& tag, double default_value);
  bool IsDynamic(int32_t index);
  std::vector<int32_t> DynamicSubset(const std::vector<int32_t>& indexes);
  static bool IsNumericPublicParam(int32_t index);

  // One value per process, shared by every provider.
  static std::string ProcessSessionId();

 private:
  void FillKeyTable();
  std::string Identity();

  StatTextParamGetter text_getter_;
  StatIntParamGetter int_getter_;
  StatDoubleParamGetter double_getter_;
  DataFiles files_;
  const std::string business_type_;
  const std::string cache_path_;
  Mutex mutex_;
  std::map<int32_t, std::string> custom_names_ PXNE_GUARDED_BY(mutex_);
  std::map<int32_t, std::string> preset_values_ PXNE_GUARDED_BY(mutex_);
  int32_t ntp_offset_sec_ PXNE_GUARDED_BY(mutex_) = 0;
  // Fills the two tables below once; they are only read after key_table_filled_.
  Mutex key_table_mutex_;
  std::atomic<bool> key_table_filled_{false};
  std::map<int32_t, std::string> default_names_;
  std::vector<int32_t> dynamic_;
  std::atomic<bool> snapshot_enabled_{false};
};

// Indexes 20 and 21 are asked of the host first (com/vantor/zel_stat/ParamGetter).
class AndroidPublicParams : public PublicParams {
 public:
  AndroidPublicParams(std::shared_ptr<TaskRunner> runner, const std::string& business_type,
                      const std::string& cache_path);
  std::string GetValue(int32_t index, int32_t priority) override;

  const std::string& class_path() const { return class_path_; }

 private:
  std::string HostValue(int32_t index);

  const std::string class_path_;
};
