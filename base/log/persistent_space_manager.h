// Bounds the disk space of the log files: totals of the files this process has finished
// (per module and overall) stop writing past their limits, and at every business-session
// start old session directories are trimmed by total size and by age.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"

struct HandlerTask;

class PersistentSpaceManager {
 public:
  static constexpr uint64_t kMaxProcessBytes = 104857600;     // 100 MiB
  static constexpr uint64_t kMaxModuleBytes = 20971520;       // 20 MiB
  static constexpr int64_t kHistoryAgeMinutes = 20160;        // 14 days
  static constexpr uint64_t kHistorySizeBytes = 209715200;    // 200 MiB

  using PresenceMap = std::map<std::string, bool>;
  using AgeList = std::vector<std::pair<std::string, int64_t>>;
  using SizeList = std::vector<std::pair<std::string, uint64_t>>;

  static PersistentSpaceManager* GetInstance();

  bool IsWriteAllowed(int module);
  bool IsProcessFull();
  bool IsModuleFull(int module);
  void RecordLogFileFinish(int module, uint64_t bytes);
  uint64_t ProcessBytes();
  uint64_t ModuleBytes(int module);

  // Posts one clean-up to the writer thread unless one is pending.
  void ScheduleHistoryCleanup();
  // The session directories below the module's log root (or every module's), except the
  // running session's and, with same_process_only, those another process wrote.
  void InitHistoryFileRecord(PresenceMap* presence, AgeList* ages, SizeList* sizes, uint64_t* total,
                             int module, bool all_modules, bool same_process_only);
  // The number after the last "_" of a directory name; 0 when there is none.
  static int64_t StampOf(const std::string& path);

  // Runs on the writer thread.
  void CleanupHistory();

 private:
  PersistentSpaceManager();
  static void TrimBySize(PresenceMap* presence, const SizeList& sizes, uint64_t* total, uint64_t limit_bytes);
  static void TrimByAge(PresenceMap* presence, const AgeList& ages, int64_t age_minutes);

  // Totals only grow and limits never change, so "full" once seen stays: every line reads
  // these instead of taking the mutex.
  std::atomic<bool> process_full_{false};
  std::atomic<bool> module_full_[kZelLogModuleCount] = {};

  Mutex mutex_;
  uint64_t max_process_bytes_ PXNE_GUARDED_BY(mutex_) = kMaxProcessBytes;
  uint64_t process_bytes_ PXNE_GUARDED_BY(mutex_) = 0;
  std::map<int, uint64_t> max_module_bytes_ PXNE_GUARDED_BY(mutex_);
  std::map<int, uint64_t> module_bytes_ PXNE_GUARDED_BY(mutex_);
  int64_t history_age_minutes_ PXNE_GUARDED_BY(mutex_) = kHistoryAgeMinutes;
  uint64_t history_size_bytes_ PXNE_GUARDED_BY(mutex_) = kHistorySizeBytes;
  std::shared_ptr<HandlerTask> cleanup_task_ PXNE_GUARDED_BY(mutex_);
};
