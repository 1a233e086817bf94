// Folds frequent samples with the same event id and dimension values into one running
// aggregate and reports it as one ordinary record when its window closes or its sample limit
// is reached.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/thread/mutex.h"

class StatManager;
class TaskRunner;
struct HandlerTask;

struct AggregatedMetric {
  uint32_t n = 0;
  double mean = 0;
  double max = 0;
  double min = 0;
  double last = 0;
};

struct AggregationTask {
  int32_t event_id = 0;
  std::string hash_key;  // 16 raw bytes
  std::map<std::string, std::string> dimensions;
  std::map<std::string, std::shared_ptr<AggregatedMetric>> metrics;
  int32_t priority = 0;
  int32_t interval_ms = 0;
  int32_t max_count = 0;
  int64_t window_start = 0;
  int32_t samples = 0;
  std::shared_ptr<HandlerTask> check_task;
};

// Integral values (within 1e-9 below) as a saturated int32, others "%f" without trailing zeros.
std::string FormatStatNumber(double v);

class AggregationStatController : public std::enable_shared_from_this<AggregationStatController> {
 public:
  AggregationStatController(StatManager* manager, std::shared_ptr<TaskRunner> runner);
  ~AggregationStatController();
  AggregationStatController(const AggregationStatController&) = delete;
  AggregationStatController& operator=(const AggregationStatController&) = delete;

  void SetDebug(bool on) { debug_ = on; }
  void Add(int32_t event_id, const std::map<std::string, std::string>& dimensions,
           const std::map<std::string, double>& metrics, int32_t priority, int32_t interval_ms, int32_t max_count);

  size_t PendingCount();
  static std::string HashKey(int32_t event_id, const std::map<std::string, std::string>& dimensions);

 private:
  void Aggregate(const std::string& hash_key, int32_t event_id, const std::map<std::string, std::string>& dimensions,
                 const std::map<std::string, double>& metrics, int32_t priority, int32_t interval_ms,
                 int32_t max_count) PXNE_REQUIRES(mutex_);
  // arm_check: a new task, or the delayed check itself, posts the next check while the window
  // is open; a later sample does not.
  void TryStat(const std::string& hash_key, bool arm_check);
  void TriggerStat(const AggregationTask& task);

  std::atomic<bool> debug_{false};
  StatManager* const manager_;
  const std::shared_ptr<TaskRunner> runner_;
  // Recursive: a reported aggregate's own traffic statistic comes back into Add.
  RecursiveMutex mutex_;
  std::map<std::string, std::shared_ptr<AggregationTask>> tasks_ PXNE_GUARDED_BY(mutex_);
  std::atomic<bool> destroyed_{false};
};
