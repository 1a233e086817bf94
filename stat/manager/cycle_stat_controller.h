// Sends an event at a fixed period on behalf of a caller, with the count, average, minimum and
// maximum of device-usage public parameters and custom parameters sampled at a shorter period.
// The metrics are never reset: each event covers every sample since the start.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/manager/aggregation_stat_controller.h"
#include "stat/stat_manager.h"

class PublicParams;
class TaskRunner;
struct HandlerTask;

struct CycleStat {
  int32_t id = 0;
  int32_t eventId = 0;
  int32_t cycleMs = 0;
  int32_t sampleMs = 0;
  std::vector<int32_t> publicParamKeys;
  std::vector<int32_t> sampledParams;
  std::map<int32_t, std::shared_ptr<AggregatedMetric>> paramMetrics;
  std::vector<StatTag> tags;
  std::vector<StatTag> sampledTags;
  std::map<std::string, std::shared_ptr<AggregatedMetric>> tagMetrics;
  int32_t priority = 0;
  std::shared_ptr<HandlerTask> sampleTask;
  std::shared_ptr<HandlerTask> cycleTask;
};

class CycleStatController : public std::enable_shared_from_this<CycleStatController> {
 public:
  CycleStatController(StatManager* manager, std::shared_ptr<TaskRunner> runner, std::shared_ptr<PublicParams> params);

  int32_t StartCycleStat(int32_t event_id, int32_t cycle_ms, int32_t sample_ms,
                         const std::vector<int32_t>& public_param_keys, const std::vector<int32_t>& sampled_params,
                         const std::vector<StatTag>& tags, const std::vector<StatTag>& sampled_tags,
                         int32_t priority);
  void StopCycleStat(int32_t id);
  bool IsRunning(int32_t id);

 private:
  void ScheduleAggregation(const std::shared_ptr<CycleStat>& entry);
  void ScheduleStat(const std::shared_ptr<CycleStat>& entry);
  void ExecuteCycleAggregation(const std::shared_ptr<CycleStat>& entry);
  void ExecuteCycleStat(const std::shared_ptr<CycleStat>& entry);
  static void AddSample(AggregatedMetric* metric, double x);

  StatManager* const manager_;
  const std::shared_ptr<TaskRunner> runner_;
  const std::shared_ptr<PublicParams> params_;
  Mutex mutex_;
  std::map<int32_t, std::shared_ptr<CycleStat>> entries_ PXNE_GUARDED_BY(mutex_);
  std::atomic<int32_t> next_id_{0};
};
