#include "stat/manager/stat_manager_proxy.h"

#include "stat/manager/stat_manager_impl.h"

StatManagerProxy::StatManagerProxy() = default;
StatManagerProxy::~StatManagerProxy() = default;

StatManagerImpl* StatManagerProxy::Bound() { return IsStatisticsEnabled() ? impl_.get() : nullptr; }

bool StatManagerProxy::Init(const StatConfig& config) {
  if (!IsStatisticsEnabled()) return false;
  if (impl_) return true;
  impl_ = std::make_shared<StatManagerImpl>();
  return impl_->Init(config);
}

bool StatManagerProxy::InitWithOptions(const StatConfig& config, const StatOptions& options) {
  if (!IsStatisticsEnabled()) return false;
  if (impl_) return true;
  impl_ = std::make_shared<StatManagerImpl>();
  return impl_->InitWithOptions(config, options);
}

int64_t StatManagerProxy::Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
                               const std::vector<int32_t>& public_param_keys, const std::vector<StatTag>& tags,
                               std::string* out_log_id) {
  StatManagerImpl* impl = Bound();
  return impl ? impl->Stat(event_id, params, priority, public_param_keys, tags, out_log_id) : 0;
}

void StatManagerProxy::StatAggregated(int32_t event_id, const std::map<std::string, std::string>& dimensions,
                                      const std::map<std::string, double>& metrics, int32_t priority,
                                      int32_t interval_ms, int32_t max_count) {
  if (StatManagerImpl* impl = Bound()) impl->StatAggregated(event_id, dimensions, metrics, priority, interval_ms, max_count);
}

void StatManagerProxy::SetPublicParamKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags) {
  if (StatManagerImpl* impl = Bound()) impl->SetPublicParamKeys(keys, tags);
}

int32_t StatManagerProxy::StartCycleStat(int32_t event_id, int32_t cycle_ms, int32_t sample_ms,
                                         const std::vector<int32_t>& public_param_keys,
                                         const std::vector<int32_t>& sampled_params,
                                         const std::vector<StatTag>& tags, const std::vector<StatTag>& sampled_tags,
                                         int32_t priority) {
  StatManagerImpl* impl = Bound();
  return impl ? impl->StartCycleStat(event_id, cycle_ms, sample_ms, public_param_keys, sampled_params, tags,
                                     sampled_tags, priority)
              : 0;
}

void StatManagerProxy::StopCycleStat(int32_t cycle_id) {
  if (StatManagerImpl* impl = Bound()) impl->StopCycleStat(cycle_id);
}

void StatManagerProxy::SetUploadResultCallback(const StatUploadResultCallback& callback) {
  if (StatManagerImpl* impl = Bound()) impl->SetUploadResultCallback(callback);
}

void StatManagerProxy::SetPublicParamKeyName(int32_t index, const std::string& name) {
  if (StatManagerImpl* impl = Bound()) impl->SetPublicParamKeyName(index, name);
}

void StatManagerProxy::SetCustomParamGetter(const StatTextParamGetter& getter) {
  if (StatManagerImpl* impl = Bound()) impl->SetCustomParamGetter(getter);
}

void StatManagerProxy::SetCustomIntParamGetter(const StatIntParamGetter& getter) {
  if (StatManagerImpl* impl = Bound()) impl->SetCustomIntParamGetter(getter);
}

void StatManagerProxy::SetCustomDoubleParamGetter(const StatDoubleParamGetter& getter) {
  if (StatManagerImpl* impl = Bound()) impl->SetCustomDoubleParamGetter(getter);
}

void StatManagerProxy::PresetStsToken(const std::string& access_key_id, const std::string& access_key_secret,
                                      const std::string& security_token, int64_t expiration) {
  if (StatManagerImpl* impl = Bound()) impl->PresetStsToken(access_key_id, access_key_secret, security_token, expiration);
}

void StatManagerProxy::SetNtpTimeOffset(int32_t seconds) {
  if (StatManagerImpl* impl = Bound()) impl->SetNtpTimeOffset(seconds);
}

void StatManagerProxy::SetEventSampleRate(int32_t event_id, uint8_t rate) {
  if (StatManagerImpl* impl = Bound()) impl->SetEventSampleRate(event_id, rate);
}

const StatConfig& StatManagerProxy::GetStatConfig() {
  if (StatManagerImpl* impl = Bound()) return impl->GetStatConfig();
  // The proxy's own default, apart from the interface's; kept until exit.
  static const StatConfig* config = new StatConfig();
  return *config;
}

std::string StatManagerProxy::GetInstallUuid() {
  StatManagerImpl* impl = Bound();
  return impl ? impl->GetInstallUuid() : std::string();
}

std::string StatManagerProxy::GetSessionId() {
  StatManagerImpl* impl = Bound();
  return impl ? impl->GetSessionId() : std::string();
}

void StatManagerProxy::Flush(int32_t priority) {
  if (StatManagerImpl* impl = Bound()) impl->Flush(priority);
}

void StatManagerProxy::ResendStored() {
  if (StatManagerImpl* impl = Bound()) impl->ResendStored();
}
