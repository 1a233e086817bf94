// The statistics manager every user creates: a thin facade that makes the working manager on
// the first Init and forwards to it while the process-wide statistics switch is on.
#pragma once

#include <memory>

#include "stat/stat_manager.h"

class StatManagerImpl;

class StatManagerProxy : public StatManager {
 public:
  StatManagerProxy();
  ~StatManagerProxy() override;
  StatManagerProxy(const StatManagerProxy&) = delete;
  StatManagerProxy& operator=(const StatManagerProxy&) = delete;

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

  // The working manager, empty before the first Init.
  const std::shared_ptr<StatManagerImpl>& impl() const { return impl_; }

 private:
  StatManagerImpl* Bound();

  std::shared_ptr<StatManagerImpl> impl_;
};
