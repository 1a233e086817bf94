#include "logger/region/region_env_config.h"

#include "base/thread/mutex.h"

namespace {

// Deployment configuration: the hosts of each region's back-end services.
constexpr char kHomeRoleHost[] = "sts.home.tarzo-zel.example";
constexpr char kHomeLogEndpoint[] = "log.home.tarzo-zel.example";
constexpr char kHomeCrashHost[] = "crash.home.tarzo-zel.example";
constexpr char kIntlRoleHost[] = "sts.sgp.tarzo-zel.example";
constexpr char kIntlLogEndpoint[] = "log.sgp.tarzo-zel.example";
constexpr char kIntlCrashHost[] = "crash.sgp.tarzo-zel.example";

RegionEnvEntry MakeEntry(bool international) {
  const char* suffix = international ? "-sgp" : "";
  std::string endpoint = international ? kIntlLogEndpoint : kHomeLogEndpoint;
  RegionEnvEntry e;
  e.log_service.role_host = international ? kIntlRoleHost : kHomeRoleHost;
  RegionLogStoreRow* rows = e.log_service.rows;
  rows[0] = {std::string("tarzo-zel") + suffix, "common", endpoint};
  rows[1] = {std::string("brevanta") + suffix, "clipra", endpoint};
  // The family's other components.
  rows[2] = {std::string("tembrel") + suffix, "tembrel", endpoint};
  rows[3] = {std::string("sorvane") + suffix, "sorvane", endpoint};
  rows[4] = {std::string("marlo") + suffix, "marlo", endpoint};
  rows[5] = {std::string("tarzo-zel") + suffix, "reserved", endpoint};
  rows[6] = {std::string("tarzo-zel") + suffix, "logger", endpoint};
  e.crash.upload_host = international ? kIntlCrashHost : kHomeCrashHost;
  return e;
}

}  // namespace

RegionEnvConfig* RegionEnvConfig::GetInstance() {
  static RegionEnvConfig* config = new RegionEnvConfig();
  return config;
}

RegionEnvConfig::RegionEnvConfig() {
  entries_[kRegionDefault] = MakeEntry(false);
  entries_[kRegionCN] = MakeEntry(false);
  entries_[kRegionSEA] = MakeEntry(true);
  current_ = &entries_.at(region_);
}

int32_t RegionEnvConfig::GetRegion() {
  MutexLock lock(&mutex_);
  return region_;
}

RegionLogServiceEnv RegionEnvConfig::GetLogServiceEnv() const {
  RegionLogServiceEnv env = current_->log_service;
  MutexLock lock(&mutex_);
  for (const auto& entry : row_overrides_) env.rows[entry.first] = entry.second;
  return env;
}

void RegionEnvConfig::SetLogStoreRowOverride(int row, const RegionLogStoreRow& value) {
  if (row < 0 || row >= RegionLogServiceEnv::kRowCount) return;
  MutexLock lock(&mutex_);
  if (value.endpoint.empty()) {
    row_overrides_.erase(row);
  } else {
    row_overrides_[row] = value;
  }
}

RegionCrashEnv RegionEnvConfig::GetCrashEnv() const { return current_->crash; }

std::string RegionName(int32_t region) {
  switch (region) {
    case kRegionCN:
      return "CN";
    case kRegionSEA:
      return "SEA";
    default:
      return std::string();
  }
}
