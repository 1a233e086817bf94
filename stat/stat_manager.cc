#include "stat/stat_manager.h"

#include <atomic>

namespace {
std::atomic<StatManager*> g_manager{nullptr};
}  // namespace

StatManager::~StatManager() = default;

int64_t StatManager::Stat(int32_t, const std::map<std::string, std::string>&, int32_t, const std::vector<int32_t>&,
                          const std::vector<StatTag>&, std::string*) {
  return 0;
}

StatManager* GetGlobalStatManager() { return g_manager.load(std::memory_order_acquire); }

void SetGlobalStatManager(StatManager* manager) { g_manager.store(manager, std::memory_order_release); }
