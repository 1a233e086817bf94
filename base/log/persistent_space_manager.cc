#include "base/log/persistent_space_manager.h"

#include <stdlib.h>

#include <algorithm>

#include "base/device/device_info.h"
#include "base/file/file_util.h"
#include "base/log/zel_log.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_log_sink.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"

PersistentSpaceManager* PersistentSpaceManager::GetInstance() {
  static PersistentSpaceManager* manager = new PersistentSpaceManager();
  return manager;
}

PersistentSpaceManager::PersistentSpaceManager() {
  for (int m = 0; m < kZelLogModuleCount; ++m) max_module_bytes_[m] = kMaxModuleBytes;
}

bool PersistentSpaceManager::IsWriteAllowed(int module) {
  if (module >= 0 && module < kZelLogModuleCount) {
    return !process_full_.load(std::memory_order_acquire) && !module_full_[module].load(std::memory_order_acquire);
  }
  return !IsProcessFull() && !IsModuleFull(module);
}

bool PersistentSpaceManager::IsProcessFull() {
  MutexLock lock(&mutex_);
  return process_bytes_ > max_process_bytes_;
}

bool PersistentSpaceManager::IsModuleFull(int module) {
  MutexLock lock(&mutex_);
  auto used = module_bytes_.find(module);
  if (used == module_bytes_.end()) return false;
  auto limit = max_module_bytes_.find(module);
  return limit != max_module_bytes_.end() && used->second > limit->second;
}

void PersistentSpaceManager::RecordLogFileFinish(int module, uint64_t bytes) {
  MutexLock lock(&mutex_);
  process_bytes_ += bytes;
  uint64_t& used = module_bytes_[module];
  used += bytes;
  if (process_bytes_ > max_process_bytes_) process_full_.store(true, std::memory_order_release);
  auto limit = max_module_bytes_.find(module);
  if (module >= 0 && module < kZelLogModuleCount && limit != max_module_bytes_.end() && used > limit->second) {
    module_full_[module].store(true, std::memory_order_release);
  }
}

uint64_t PersistentSpaceManager::ProcessBytes() {
  MutexLock lock(&mutex_);
  return process_bytes_;
}

uint64_t PersistentSpaceManager::ModuleBytes(int module) {
  MutexLock lock(&mutex_);
  auto it = module_bytes_.find(module);
  return it == module_bytes_.end() ? 0 : it->second;
}

void PersistentSpaceManager::ScheduleHistoryCleanup() {
  MutexLock lock(&mutex_);
  if (cleanup_task_) return;
  cleanup_task_ = HandlerTask::Create([this] { CleanupHistory(); });
  if (!ZelLoggerThreads::GetInstance()->PostToWriter(cleanup_task_)) cleanup_task_.reset();
}

int64_t PersistentSpaceManager::StampOf(const std::string& path) {
  std::string name = FileUtil::BaseName(path);
  size_t pos = name.rfind('_');
  if (pos == std::string::npos) return 0;
  return strtoll(name.c_str() + pos + 1, nullptr, 10);
}

void PersistentSpaceManager::InitHistoryFileRecord(PresenceMap* presence, AgeList* ages, SizeList* sizes,
                                                   uint64_t* total, int module, bool all_modules,
                                                   bool same_process_only) {
  int first = all_modules ? 0 : module;
  int last = all_modules ? kZelLogModuleCount - 1 : module;
  const std::string process_name = same_process_only ? DeviceInfo::GetProcessName() : std::string();
  for (int m = first; m <= last; ++m) {
    std::string current;
    if (auto sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(m, true)) current = sink->GetDirectory();
    std::string root = ZelLogModuleLogDir(m);
    if (root.empty()) continue;
    for (const std::string& name : FileUtil::ListDir(root, false, true)) {
      std::string path = root + "/" + name;
      if (path == current) continue;
      if (same_process_only) {
        ZelLogHistoryRecord record;
        ZelLogReadHistoryRecord(path + "/cfg.txt", &record);
        if (!record.process_name.empty() && record.process_name != process_name) continue;
      }
      uint64_t size = 0;
      for (const std::string& file : FileUtil::ListDir(path, true, false)) size += FileUtil::FileSize(path + "/" + file);
      (*presence)[path] = true;
      ages->emplace_back(path, StampOf(path));
      sizes->emplace_back(path, size);
      *total += size;
    }
  }
  std::stable_sort(ages->begin(), ages->end(),
                   [](const std::pair<std::string, int64_t>& a, const std::pair<std::string, int64_t>& b) {
                     return a.second < b.second;
                   });
}

void PersistentSpaceManager::TrimBySize(PresenceMap* presence, const SizeList& sizes, uint64_t* total,
                                        uint64_t limit_bytes) {
  // Oldest sessions go first. The listing is in name order, which starts with the process id
  // and so says nothing about age.
  SizeList by_age = sizes;
  std::stable_sort(by_age.begin(), by_age.end(),
                   [](const std::pair<std::string, uint64_t>& a, const std::pair<std::string, uint64_t>& b) {
                     return StampOf(a.first) < StampOf(b.first);
                   });
  for (const auto& entry : by_age) {
    if (*total <= limit_bytes) break;
    FileUtil::RemoveDir(entry.first, true);
    (*presence)[entry.first] = false;
    *total -= std::min(*total, entry.second);
  }
}

void PersistentSpaceManager::TrimByAge(PresenceMap* presence, const AgeList& ages, int64_t age_minutes) {
  int64_t now = TimeUtil::NowSec(0);
  int64_t oldest_kept = now - age_minutes * 60;
  for (const auto& entry : ages) {
    if (entry.second > oldest_kept) break;
    auto it = presence->find(entry.first);
    if (it != presence->end() && it->second) {
      FileUtil::RemoveDir(entry.first, true);
      it->second = false;
    }
  }
}

void PersistentSpaceManager::CleanupHistory() {
  PresenceMap presence;
  AgeList ages;
  SizeList sizes;
  uint64_t total = 0;
  InitHistoryFileRecord(&presence, &ages, &sizes, &total, 0, true, true);
  uint64_t size_limit;
  int64_t age_limit;
  {
    MutexLock lock(&mutex_);
    size_limit = history_size_bytes_;
    age_limit = history_age_minutes_;
  }
  TrimBySize(&presence, sizes, &total, size_limit);
  TrimByAge(&presence, ages, age_limit);
  MutexLock lock(&mutex_);
  cleanup_task_.reset();
}
