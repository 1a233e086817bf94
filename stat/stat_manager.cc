#include "stat/stat_manager.h"

#include <atomic>

namespace {

// Written once by the common channel, read without a lock by every reporter.
std::atomic<StatManager*> g_global_manager{nullptr};

}  // namespace

const char* StatPriorityName(int32_t priority) { return priority == kStatPriorityLow ? "low" : "high"; }

StatManager::~StatManager() = default;

bool StatManager::Init(const StatConfig&) { return true; }

int64_t StatManager::Stat(int32_t, const std::map<std::string, std::string>&, int32_t, const std::vector<int32_t>&,
                          const std::vector<StatTag>&, std::string*) {
  return 0;
}

void StatManager::StatAggregated(int32_t, const std::map<std::string, std::string>&,
                                 const std::map<std::string, double>&, int32_t, int32_t, int32_t) {}

void StatManager::SetPublicParamKeys(const std::vector<int32_t>&, const std::vector<StatTag>&) {}

int32_t StatManager::StartCycleStat(int32_t, int32_t, int32_t, const std::vector<int32_t>&,
                                    const std::vector<int32_t>&, const std::vector<StatTag>&,
                                    const std::vector<StatTag>&, int32_t) {
  return 0;
}

void StatManager::StopCycleStat(int32_t) {}
void StatManager::SetUploadResultCallback(const StatUploadResultCallback&) {}
void StatManager::SetPublicParamKeyName(int32_t, const std::string&) {}
void StatManager::SetCustomParamGetter(const StatTextParamGetter&) {}
void StatManager::SetCustomIntParamGetter(const StatIntParamGetter&) {}
void StatManager::SetCustomDoubleParamGetter(const StatDoubleParamGetter&) {}
void StatManager::PresetStsToken(const std::string&, const std::string&, const std::string&, int64_t) {}
void StatManager::SetNtpTimeOffset(int32_t) {}
void StatManager::SetEventSampleRate(int32_t, uint8_t) {}

const StatConfig& StatManager::GetStatConfig() {
  // Kept until exit: callers hold the reference.
  static const StatConfig* config = new StatConfig();
  return *config;
}

std::string StatManager::GetInstallUuid() { return std::string(); }
std::string StatManager::GetSessionId() { return std::string(); }
bool StatManager::InitWithOptions(const StatConfig&, const StatOptions&) { return true; }
void StatManager::Flush(int32_t) {}
void StatManager::ResendStored() {}

StatManager* GetGlobalStatManager() { return g_global_manager.load(std::memory_order_acquire); }

void SetGlobalStatManager(StatManager* manager) { g_global_manager.store(manager, std::memory_order_release); }

bool IsStatisticsEnabled() { return true; }

const std::string& GetJavaClassPathPrefix() {
  static const std::string* prefix = new std::string();
  return *prefix;
}

std::string JoinJavaClassPath(const std::string& prefix, const std::string& path) {
  return prefix.empty() ? path : prefix + "/" + path;
}

std::string JavaClassPathWithPrefix(const std::string& path) { return JoinJavaClassPath(GetJavaClassPathPrefix(), path); }
