#include "stat/manager/stat_manager_impl.h"

#include <algorithm>

#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/usage/usage_counters.h"
#include "logger/region/region_env_config.h"
#include "stat/impl/public_params.h"
#include "stat/manager/aggregation_stat_controller.h"
#include "stat/manager/cycle_stat_controller.h"
#include "stat/manager/debug_manager.h"
#include "stat/upload/stat_log.h"
#include "stat/upload/sts_token_manager.h"

namespace {

const char* Flag(bool on) { return on ? "T" : "N"; }

void PrintConfig(const char* head, const StatConfig& c) {
  __android_log_print(ANDROID_LOG_INFO, "zel_stat",
                      "%s [businessType: %s, kvrEndPoint: %s, kvrProject: %s, kvrLogStore: %s, cachePath: %s]", head,
                      c.businessType.c_str(), c.kvrEndPoint.c_str(), c.kvrProject.c_str(), c.kvrLogStore.c_str(),
                      c.cachePath.c_str());
  __android_log_print(ANDROID_LOG_INFO, "zel_stat",
                      "%s [useKvrTagsSendPublicParam: %s, useHttpsProtocol: %s, enableStsTokenApi: %s, ntpTimeOffset: "
                      "%s, autoInsertEventId: %s, saveRecordWhenLeave: %s]",
                      head, Flag(c.useKvrTagsSendPublicParam), Flag(c.useHttpsProtocol), Flag(c.enableStsTokenApi),
                      std::to_string(c.ntpTimeOffset).c_str(), Flag(c.autoInsertEventId),
                      Flag(c.saveRecordWhenLeave));
}

// Row of the region's log-service settings for the known business types, -1 for the others.
int BusinessRow(const std::string& business_type) {
  static const std::pair<const char*, int> kRows[] = {{"base", 0},    {"Clipra", 1}, {"tembrel", 2},
                                                      {"sorvane", 3}, {"marlo", 4},  {"logger", 6}};
  for (const auto& row : kRows) {
    if (business_type == row.first) return row.second;
  }
  return -1;
}

Mutex g_override_mutex;
std::string* g_override_endpoint PXNE_PT_GUARDED_BY(g_override_mutex) = new std::string();
std::string* g_override_project PXNE_PT_GUARDED_BY(g_override_mutex) = new std::string();

constexpr int32_t kTrafficIntervalMs = 300000;
constexpr int32_t kTrafficMaxCount = 100;

}  // namespace

void SetStatLogServiceOverride(const std::string& endpoint, const std::string& project) {
  MutexLock lock(&g_override_mutex);
  *g_override_endpoint = endpoint;
  *g_override_project = project;
}

StatManagerImpl::StatManagerImpl() : random_(std::random_device()()) {}

StatManagerImpl::~StatManagerImpl() {
  if (thread_) {
    if (std::shared_ptr<Looper> looper = thread_->PeekLooper()) looper->Quit();
  }
  aggregation_.reset();  // reports its pending aggregates through Stat
  // The credential manager drops its pending request with its last owner below.
  debug_.reset();
  retry_.reset();
  strategies_.clear();
  cycle_.reset();
  sts_.reset();
  params_.reset();
  runner_.reset();
  thread_.reset();
}

bool StatManagerImpl::InitWithOptions(const StatConfig& config, const StatOptions& options) {
  options_ = options;
  return Init(config);
}

bool StatManagerImpl::Init(const StatConfig& config) {
  mStatConfig = config;
  const int row = BusinessRow(mStatConfig.businessType);
  if (row >= 0) {
    const RegionLogServiceEnv env = RegionEnvConfig::GetInstance()->GetLogServiceEnv();
    mStatConfig.kvrEndPoint = env.rows[row].endpoint;
    mStatConfig.kvrProject = env.rows[row].project;
    mStatConfig.kvrLogStore = env.rows[row].logstore;
    MutexLock lock(&g_override_mutex);
    if (!g_override_endpoint->empty()) mStatConfig.kvrEndPoint = *g_override_endpoint;
    if (!g_override_project->empty()) mStatConfig.kvrProject = *g_override_project;
  }
  if (config.enableLog) PrintConfig("StatManagerImpl::Init", config);
  thread_ = std::make_shared<HandlerThread>(false, "zel_stat_worker");
  runner_ = std::make_shared<TaskRunner>(thread_);
  mStatConfig.cachePath = config.cachePath.empty() ? std::string() : config.cachePath + "/" + "zel_stat";
  if (mStatConfig.enableLog) PrintConfig("StatManagerImpl::Init mStatConfig", mStatConfig);

  params_ = std::make_shared<AndroidPublicParams>(runner_, mStatConfig.businessType, mStatConfig.cachePath);
  params_->SetSnapshotEnabled(options_.keepCrashSnapshot);
  cycle_ = std::make_shared<CycleStatController>(this, runner_, params_);
  aggregation_ = std::make_shared<AggregationStatController>(this, runner_);
  aggregation_->SetDebug(mStatConfig.enableLog);
  debug_ = std::make_shared<DebugManager>(mStatConfig, params_);

  if (!mStatConfig.uuid.empty()) {
    params_->SetPresetValue(PublicParams::kUuid, mStatConfig.uuid);
  } else {
    mStatConfig.uuid = params_->GetPublicParamValue(PublicParams::kUuid, kStatPriorityLow);
  }
  StatManager* global = GetGlobalStatManager();
  if (global && global != this && global->GetStatConfig().businessType != mStatConfig.businessType)
    params_->SetPresetValue(PublicParams::kInstallUuid, global->GetInstallUuid());

  sts_ = std::make_shared<StsTokenManager>(mStatConfig.uuid, mStatConfig.businessType, mStatConfig.cachePath, params_,
                                           runner_);
  sts_->SetEnableLog(mStatConfig.enableLog);
  sts_->SetEnableStsTokenApi(mStatConfig.enableStsTokenApi);

  auto settings = [this](int32_t priority) {
    StatStrategyConfig s = DefaultStatStrategyConfig(priority, options_.countScale, options_.timeScale);
    s.saveRecordWhenLeave = mStatConfig.saveRecordWhenLeave;
    s.uploadSpeedLimit = options_.strategyOption;
    s.statPriority = priority;
    return s;
  };
  retry_ = std::make_shared<RetryStatStrategy>(mStatConfig, sts_, settings(kStatPriorityLow), params_,
                                               mStatConfig.cachePath);
  {
    MutexLock lock(&keys_.mutex);
    keys_.set_strategy_tags = [this](int32_t priority, const StatRecord& tags) {
      auto it = strategies_.find(priority);
      if (it != strategies_.end()) it->second->SetTags(tags);
    };
    keys_.set_retry_tags = [this](const StatRecord& tags) {
      if (retry_) retry_->SetTags(tags);
    };
  }
  for (int32_t priority : {kStatPriorityLow, kStatPriorityHigh}) {
    auto strategy = std::make_shared<StatStrategy>(mStatConfig, sts_, settings(priority), params_);
    strategies_[priority] = strategy;
    strategy->SetRetryStrategy(retry_);
    retry_->AddFeed(strategy);
    strategy->SetTaskRunner(runner_);
    MutexLock lock(&keys_.mutex);
    keys_.tags_sent[priority] = false;
  }
  SetNtpTimeOffset(mStatConfig.ntpTimeOffset);
  initialized_ = true;
  return true;
}

bool StatManagerImpl::PassesSampling(int32_t event_id) {
  MutexLock lock(&keys_.mutex);
  auto it = sample_rates_.find(event_id);
  if (it == sample_rates_.end()) return true;
  // A generator of its own, seeded once: the process's rand stays untouched and decisions
  // within one second are independent.
  const uint32_t r = std::uniform_int_distribution<uint32_t>(1, 100)(random_);
  return r <= it->second;
}

int64_t StatManagerImpl::Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
                              const std::vector<int32_t>& public_param_keys, const std::vector<StatTag>& tags,
                              std::string* out_log_id) {
  if (!initialized_ || !params_) return 0;
  if (!RegionEnvConfig::GetInstance()->IsStatEnabled()) return 0;
  if (priority < mStatConfig.minPriority) return 0;
  if (!PassesSampling(event_id)) return 0;
  auto strategy = strategies_.find(priority);
  // Only the two priorities have a strategy; a record of another one is not made.
  if (strategy == strategies_.end()) return 0;

  StatRecordResult built =
      BuildStatRecord(params_.get(), mStatConfig, &keys_, event_id, params, priority, public_param_keys, tags);
  strategy->second->AddRecord(built.record);

  if (mStatConfig.enableLog) {
    std::string text = std::string("[") + StatPriorityName(priority) + "]-[";
    for (const auto& pair : built.record) text += pair.first + " = " + pair.second + " , ";
    text += "]";
    __android_log_print(ANDROID_LOG_INFO, "zel_stat", "StatManager DebugOutput: %s", text.c_str());
  }
  if (debug_) debug_->AddRecord(built.record);

  if (StatManager* global = GetGlobalStatManager()) {
    const bool self_flow =
        global->GetStatConfig().businessType == mStatConfig.businessType && event_id == kStatEventStatFlow;
    if (!self_flow) {
      size_t flow = 0;
      for (const auto& pair : built.record) flow += pair.first.size() + pair.second.size();
      global->StatAggregated(kStatEventStatFlow,
                             {{"bizType", mStatConfig.businessType},
                              {"bizEvent", std::to_string(event_id)},
                              {"module", "zel_stat"}},
                             {{"flow", static_cast<double>(flow)}}, kStatPriorityHigh, kTrafficIntervalMs,
                             kTrafficMaxCount);
    }
  }
  UsageCounters::Increment(UsageCounters::kStatEvents);
  if (out_log_id) {
    auto it = built.record.find(params_->GetKeyName(PublicParams::kStatLogId));
    *out_log_id = it == built.record.end() ? std::string() : it->second;
  }
  return built.sequence;
}

void StatManagerImpl::StatAggregated(int32_t event_id, const std::map<std::string, std::string>& dimensions,
                                     const std::map<std::string, double>& metrics, int32_t priority,
                                     int32_t interval_ms, int32_t max_count) {
  if (!RegionEnvConfig::GetInstance()->IsStatEnabled()) return;
  if (std::shared_ptr<AggregationStatController> aggregation = aggregation_)
    aggregation->Add(event_id, dimensions, metrics, priority, interval_ms, max_count);
}

void StatManagerImpl::SetPublicParamKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags) {
  MutexLock lock(&keys_.mutex);
  keys_.keys = keys;
  keys_.tags = tags;
  keys_.keys.push_back(PublicParams::kInstallUuid);
  keys_.keys.push_back(PublicParams::kTarPf);
  std::sort(keys_.keys.begin(), keys_.keys.end());
  keys_.keys.erase(std::unique(keys_.keys.begin(), keys_.keys.end()), keys_.keys.end());
  keys_.tags_sent[0] = keys_.tags_sent[1] = false;
  keys_.retry_tags_sent = false;
}

std::vector<int32_t> StatManagerImpl::PublicParamKeys() {
  MutexLock lock(&keys_.mutex);
  return keys_.keys;
}

int32_t StatManagerImpl::StartCycleStat(int32_t event_id, int32_t cycle_ms, int32_t sample_ms,
                                        const std::vector<int32_t>& public_param_keys,
                                        const std::vector<int32_t>& sampled_params, const std::vector<StatTag>& tags,
                                        const std::vector<StatTag>& sampled_tags, int32_t priority) {
  if (!cycle_) return -1;
  return cycle_->StartCycleStat(event_id, cycle_ms, sample_ms, public_param_keys, sampled_params, tags, sampled_tags,
                                priority);
}

void StatManagerImpl::StopCycleStat(int32_t cycle_id) {
  if (cycle_) cycle_->StopCycleStat(cycle_id);
}

void StatManagerImpl::SetUploadResultCallback(const StatUploadResultCallback& callback) {
  for (int32_t priority : {kStatPriorityLow, kStatPriorityHigh}) {
    auto it = strategies_.find(priority);
    if (it != strategies_.end()) it->second->SetUploadResultCallback(callback);
  }
  if (retry_) retry_->SetUploadResultCallback(callback);
}

void StatManagerImpl::SetPublicParamKeyName(int32_t index, const std::string& name) {
  if (params_) params_->SetKeyName(index, name);
}

void StatManagerImpl::SetCustomParamGetter(const StatTextParamGetter& getter) {
  if (params_) params_->SetTextGetter(getter);
}

void StatManagerImpl::SetCustomIntParamGetter(const StatIntParamGetter& getter) {
  if (params_) params_->SetIntGetter(getter);
}

void StatManagerImpl::SetCustomDoubleParamGetter(const StatDoubleParamGetter& getter) {
  if (params_) params_->SetDoubleGetter(getter);
}

void StatManagerImpl::PresetStsToken(const std::string& access_key_id, const std::string& access_key_secret,
                                     const std::string& security_token, int64_t expiration) {
  if (sts_)
    sts_->PresetStsTokenData(access_key_id, access_key_secret, security_token,
                             static_cast<uint64_t>(std::max<int64_t>(expiration, 0)));
}

void StatManagerImpl::SetNtpTimeOffset(int32_t seconds) {
  mStatConfig.ntpTimeOffset = seconds;
  for (int32_t priority : {kStatPriorityLow, kStatPriorityHigh}) {
    auto it = strategies_.find(priority);
    if (it != strategies_.end()) it->second->SetNtpTimeOffset(seconds);
  }
  if (retry_) retry_->SetNtpTimeOffset(seconds);
  if (params_) params_->SetNtpOffset(seconds);
}

void StatManagerImpl::SetEventSampleRate(int32_t event_id, uint8_t rate) {
  if (rate < 1 || rate > 99) return;
  MutexLock lock(&keys_.mutex);
  sample_rates_[event_id] = rate;
}

const StatConfig& StatManagerImpl::GetStatConfig() { return mStatConfig; }

std::string StatManagerImpl::GetInstallUuid() {
  return params_ ? params_->GetPublicParamValue(PublicParams::kInstallUuid, kStatPriorityLow) : std::string();
}

std::string StatManagerImpl::GetSessionId() {
  return params_ ? params_->GetPublicParamValue(PublicParams::kSid, kStatPriorityLow) : std::string();
}

void StatManagerImpl::Flush(int32_t priority) {
  auto it = strategies_.find(priority);
  if (it != strategies_.end()) it->second->TryFlush(false, true);
}

void StatManagerImpl::ResendStored() {
  for (auto& entry : strategies_) entry.second->ResendStored();
}

const std::shared_ptr<StatStrategy>& StatManagerImpl::Strategy(int32_t priority) {
  static const std::shared_ptr<StatStrategy>* none = new std::shared_ptr<StatStrategy>();
  auto it = strategies_.find(priority);
  return it == strategies_.end() ? *none : it->second;
}
