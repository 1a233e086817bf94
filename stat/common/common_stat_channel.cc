#include "stat/common/common_stat_channel.h"

#include <sched.h>
#include <stdint.h>

#include <atomic>

#include "base/device/device_info.h"
#include "base/thread/mutex.h"
#include "logger/region/region_env_config.h"
#include "stat/common/public_param_snapshot.h"
#include "stat/manager/stat_manager_proxy.h"

namespace {

std::atomic<uintptr_t> g_channel{0};

}  // namespace

const std::vector<int32_t>& CommonStatChannel::PublicParamKeys() {
  static const std::vector<int32_t> keys = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 17, 18, 19, 20, 25, 31};
  return keys;
}

CommonStatChannel* CommonStatChannel::GetInstance() {
  uintptr_t current = g_channel.load(std::memory_order_acquire);
  if (current > 1) return reinterpret_cast<CommonStatChannel*>(current);
  uintptr_t expected = 0;
  if (g_channel.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    auto* channel = new CommonStatChannel();
    g_channel.store(reinterpret_cast<uintptr_t>(channel), std::memory_order_release);
    return channel;
  }
  while ((current = g_channel.load(std::memory_order_acquire)) <= 1) sched_yield();
  return reinterpret_cast<CommonStatChannel*>(current);
}

void CommonStatChannel::Init(const std::string& name, const std::string& logstore) {
  MutexLock push_lock(&push_mutex_);
  if (GetGlobalStatManager()) return;
  // The snapshot must be the provider's sink before the manager hands out any value.
  PublicParamSnapshot::GetInstance();
  const std::string library = DeviceInfo::GetLibraryName();
  {
    MutexLock lock(&mutex_);
    name_ = library.empty() ? name : library;
  }
  auto manager = std::make_unique<StatManagerProxy>();
  StatConfig config;
  config.businessType = "base";
  // The region's entry for "base" replaces endpoint, project and logstore.
  config.kvrEndPoint = RegionEnvConfig::GetInstance()->GetLogServiceEnv().rows[0].endpoint;
  config.kvrProject = "tarzo-zel";
  config.kvrLogStore = logstore.empty() ? "common" : logstore;
  config.enableLog = false;
  config.cachePath = GetCachePath(false);
  config.useKvrTagsSendPublicParam = true;
  StatOptions options;
  options.countScale = 1;
  options.timeScale = 1;
  options.keepCrashSnapshot = true;
  options.strategyOption = 0;
  manager->InitWithOptions(config, options);
  manager_ = std::move(manager);
  SetGlobalStatManager(manager_.get());
  PushPublicParams();
  manager_->SetCustomParamGetter([this](const std::string& tag) { return ParamValue(tag); });
}

std::string CommonStatChannel::ParamValue(const std::string& name) {
  MutexLock lock(&mutex_);
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

void CommonStatChannel::SetPublicParams(const std::map<std::string, std::string>& params) {
  if (params.empty()) return;
  MutexLock push_lock(&push_mutex_);
  {
    MutexLock lock(&mutex_);
    for (const auto& [key, value] : params) params_[key] = value;
  }
  PushPublicParams();
}

void CommonStatChannel::PushPublicParams() {
  StatManager* manager = GetGlobalStatManager();
  if (!manager) return;
  std::vector<StatTag> tags;
  {
    MutexLock lock(&mutex_);
    for (const auto& entry : params_) tags.push_back({entry.first, 0});
  }
  manager->SetPublicParamKeys(PublicParamKeys(), tags);
  PublicParamSnapshot::GetInstance()->SetKeys(PublicParamKeys(), tags);
}

std::string CommonStatChannel::GetCachePath(bool reuse) {
  MutexLock lock(&mutex_);
  if (!reuse) cache_path_ = DeviceInfo::GetExternalFilesDir("zel_stat_" + name_);
  return cache_path_;
}
