// The working statistics manager of one business channel: filters and samples events, builds
// their records, hands them to the strategy of their priority and owns everything the channel
// needs (worker thread, public parameters, controllers, credentials, strategies, debug records).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/impl/stat_record.h"
#include "stat/manager/stat_manager_proxy.h"
#include "stat/upload/stat_strategy.h"

class AggregationStatController;
class CycleStatController;
class DebugManager;
class HandlerThread;
class PublicParams;
class RetryStatStrategy;
class StsTokenManager;
class TaskRunner;

// The log-service endpoint and project that replace the region's for the channels the region
// table knows (empty, the default: the region's own); the logstore stays the region's.
void SetStatLogServiceOverride(const std::string& endpoint, const std::string& project);

class StatManagerImpl : public StatManagerProxy {
 public:
  StatManagerImpl();
  ~StatManagerImpl() override;

  bool Init(const StatConfig& config) override;
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
               const std::vector<int32_t>& public_param_keys, const std::vector<StatTag>& tags,
               std::string* out_log_id) override;
  void StatAggregated(int32_t event_id, const std::map<std::string, std::string>& dimensions,
                      const std::map<std::string, double>& metrics, int32_t priority, int32_t interval_ms,
                      int32_t max_count) override;
  void SetPublicParamKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags) override;
  int32_t StartCycleStat(int32_t event_id, int32_t cycle_ms, int32_t sample_ms,
                         const std::vector<int32_t>& public_param_keys, const std::vector<int32_t>& sampled_params,
                         const std::vector<StatTag>& tags, const std::vector<StatTag>& sampled_tags,
                         int32_t priority) override;
  void StopCycleStat(int32_t cycle_id) override;
  void SetUploadResultCallback(const StatUploadResultCallback& callback) override;
  void SetPublicParamKeyName(int32_t index, const std::string& name) override;
  void SetCustomParamGetter(const StatTextParamGetter& getter) override;
  void SetCustomIntParamGetter(const StatIntParamGetter& getter) override;
  void SetCustomDoubleParamGetter(const StatDoubleParamGetter& getter) override;
  void PresetStsToken(const std::string& access_key_id, const std::string& access_key_secret,
                      const std::string& security_token, int64_t expiration) override;
  void SetNtpTimeOffset(int32_t seconds) override;
  void SetEventSampleRate(int32_t event_id, uint8_t rate) override;
  const StatConfig& GetStatConfig() override;
  std::string GetInstallUuid() override;
  std::string GetSessionId() override;
  bool InitWithOptions(const StatConfig& config, const StatOptions& options) override;
  void Flush(int32_t priority) override;
  void ResendStored() override;

  // For tests.
  std::vector<int32_t> PublicParamKeys();
  const std::shared_ptr<StatStrategy>& Strategy(int32_t priority);
  const std::shared_ptr<RetryStatStrategy>& retry_strategy() const { return retry_; }
  const std::shared_ptr<DebugManager>& debug_manager() const { return debug_; }
  const std::shared_ptr<TaskRunner>& task_runner() const { return runner_; }
  const std::shared_ptr<PublicParams>& public_params() const { return params_; }

 private:
  bool PassesSampling(int32_t event_id);

  StatConfig mStatConfig;
  StatOptions options_;
  StatRecordKeys keys_;  // its mutex is the manager's mutex
  std::map<int32_t, uint8_t> sample_rates_ PXNE_GUARDED_BY(keys_.mutex);
  std::mt19937 random_ PXNE_GUARDED_BY(keys_.mutex);  // seeded once
  bool initialized_ = false;
  std::shared_ptr<HandlerThread> thread_;
  std::shared_ptr<TaskRunner> runner_;
  std::shared_ptr<PublicParams> params_;
  std::shared_ptr<StsTokenManager> sts_;
  std::shared_ptr<CycleStatController> cycle_;
  std::shared_ptr<AggregationStatController> aggregation_;
  std::map<int32_t, std::shared_ptr<StatStrategy>> strategies_;
  std::shared_ptr<RetryStatStrategy> retry_;
  std::shared_ptr<DebugManager> debug_;
};
