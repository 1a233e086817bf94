/*
 * Runs up to two self-renewing delayed tasks for each started cycle: one folds sampled values into
 * running metrics, the other sends those metrics as an event through the manager. StartCycleStat
 * stores an entry under a new id and posts the tasks; each Execute method does its work and then
 * posts its own successor. Stopping merely erases the entry, and a task that runs afterwards finds
 * the entry or its id gone and ends its chain.
 */
#include "stat/manager/cycle_stat_controller.h"

#include <android/log.h>
#include <stdlib.h>

#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "stat/impl/public_params.h"

// The manager is held as a plain pointer and must outlive the controller. Without a runner, cycles
// are registered but nothing is ever posted for them.
CycleStatController::CycleStatController(StatManager* manager, std::shared_ptr<TaskRunner> runner,
                                         std::shared_ptr<PublicParams> params)
    : manager_(manager), runner_(std::move(runner)), params_(std::move(params)) {}

// Returns the new id, or -1 before any id is used up. Ids count from 0, so 0 is a valid result.
// The sample period must be shorter than the cycle: 100 with 100 is refused, while 0 or less is
// accepted and turns sampling off.
int32_t CycleStatController::StartCycleStat(int32_t event_id, int32_t cycle_ms, int32_t sample_ms,
                                            const std::vector<int32_t>& public_param_keys,
                                            const std::vector<int32_t>& sampled_params,
                                            const std::vector<StatTag>& tags,
                                            const std::vector<StatTag>& sampled_tags, int32_t priority) {
  MutexLock lock(&mutex_);
  if (cycle_ms <= 0 || sample_ms >= cycle_ms) return -1;
  auto entry = std::make_shared<CycleStat>();
  entry->eventId = event_id;
  entry->cycleMs = cycle_ms;
  entry->sampleMs = sample_ms;
  entry->publicParamKeys = public_param_keys;
  entry->sampledParams = sampled_params;
  entry->tags = tags;
  entry->sampledTags = sampled_tags;
  entry->priority = priority;
  entry->id = next_id_.fetch_add(1);
  entries_[entry->id] = entry;
  ScheduleAggregation(entry);
  ScheduleStat(entry);
  return entry->id;
}

// An unknown id is ignored. A run that is already past its IsRunning check still finishes, so one
// last event can follow the stop.
void CycleStatController::StopCycleStat(int32_t id) {
  MutexLock lock(&mutex_);
  entries_.erase(id);
}

// Takes mutex_ only for the lookup, so the Execute methods sample and send without holding it. Do
// not call it with mutex_ held, which is not the recursive kind.
bool CycleStatController::IsRunning(int32_t id) {
  MutexLock lock(&mutex_);
  return entries_.count(id) != 0;
}

void CycleStatController::ScheduleAggregation(const std::shared_ptr<CycleStat>& entry) {
  // Without a period, something to sample or a runner there is nothing to do, and the sampling
  // chain does not start.
  if (entry->sampleMs <= 0 || (entry->sampledParams.empty() && entry->sampledTags.empty()) || !runner_) return;
  // Empty unless the controller is owned by a shared_ptr, in which case the task would do nothing.
  // Being weak, it also lets the controller go while a task is still waiting.
  std::weak_ptr<CycleStatController> weak = weak_from_this();
  // The entry holds its tasks: a task holding the entry back would keep both alive forever.
  std::weak_ptr<CycleStat> weak_entry = entry;
  entry->sampleTask = HandlerTask::Create([weak, weak_entry] {
    auto self = weak.lock();
    auto running = weak_entry.lock();
    if (self && running) self->ExecuteCycleAggregation(running);
  });
  runner_->GetHandler()->PostDelayed(entry->sampleTask, static_cast<uint32_t>(entry->sampleMs));
}

void CycleStatController::ScheduleStat(const std::shared_ptr<CycleStat>& entry) {
  // Unlike sampling, this does not depend on the sampled lists: a cycle without metrics still
  // sends its events.
  if (!runner_) return;
  std::weak_ptr<CycleStatController> weak = weak_from_this();
  std::weak_ptr<CycleStat> weak_entry = entry;
  entry->cycleTask = HandlerTask::Create([weak, weak_entry] {
    auto self = weak.lock();
    auto running = weak_entry.lock();
    if (self && running) self->ExecuteCycleStat(running);
  });
  runner_->GetHandler()->PostDelayed(entry->cycleTask, static_cast<uint32_t>(entry->cycleMs));
}

// Updates the mean from the old mean and count, so no samples are stored: 1, 2, 6 give 1, then (1
// * 1 + 2) / 2 = 1.5, then (1.5 * 2 + 6) / 3 = 3. The first sample sets minimum and maximum
// directly, since the default 0 would otherwise stay the minimum of positive values. The last
// field is left alone; cycle events carry no current value.
void CycleStatController::AddSample(AggregatedMetric* metric, double x) {
  const uint32_t n = metric->n;
  if (n == 0) {
    metric->mean = metric->min = metric->max = x;
    metric->n = 1;
    return;
  }
  metric->mean = (metric->mean * n + x) / (n + 1);
  if (x < metric->min) metric->min = x;
  if (x > metric->max) metric->max = x;
  metric->n = n + 1;
}

void CycleStatController::ExecuteCycleAggregation(const std::shared_ptr<CycleStat>& entry) {
  if (!IsRunning(entry->id)) return;
  __android_log_print(ANDROID_LOG_INFO, "zel_stat", "CycleStatController::ExecuteCycleAggregation");
  for (int32_t index : entry->sampledParams) {
    // Other indexes get no metric, so they add nothing to the event either.
    if (index != 21 && index != 22 && index != 24) continue;
    // atof gives 0 for text that does not start with a number, so an empty parameter counts as a
    // sample of 0, as does a missing params_.
    const double value = params_ ? atof(params_->GetPublicParamValue(index, entry->priority).c_str()) : 0.0;
    auto& metric = entry->paramMetrics[index];
    if (!metric) metric = std::make_shared<AggregatedMetric>();
    AddSample(metric.get(), static_cast<float>(value));
  }
  // The tag type picks the getter; a tag of another type is passed over and never gets a metric.
  for (const StatTag& tag : entry->sampledTags) {
    double value;
    if (tag.type == 1) {
      value = params_ ? params_->GetIntTagValue(tag, 0) : 0;
    } else if (tag.type == 2) {
      value = params_ ? params_->GetDoubleTagValue(tag, 0.0) : 0.0;
    } else {
      continue;
    }
    // Keyed by name alone, so two sampled tags of the same name feed one metric.
    auto& metric = entry->tagMetrics[tag.name];
    if (!metric) metric = std::make_shared<AggregatedMetric>();
    AddSample(metric.get(), static_cast<float>(value));
  }
  // Posted last, so the next delay counts from the end of this run and the real period is slightly
  // longer than sampleMs.
  ScheduleAggregation(entry);
}

void CycleStatController::ExecuteCycleStat(const std::shared_ptr<CycleStat>& entry) {
  if (!IsRunning(entry->id)) return;
  __android_log_print(ANDROID_LOG_INFO, "zel_stat", "CycleStatController::ExecuteCycleStat");
  std::map<std::string, std::string> params;
  // For a metric named fps with the samples 1, 2, 3 this adds fps_c 3, fps_avg 2, fps_min 1 and
  // fps_max 3.
  auto put = [&params](const std::string& name, const AggregatedMetric& m) {
    params[name + "_c"] = std::to_string(m.n);
    params[name + "_avg"] = FormatStatNumber(m.mean);
    params[name + "_min"] = FormatStatNumber(m.min);
    params[name + "_max"] = FormatStatNumber(m.max);
  };
  // Metrics exist only from their first sample on, so an event sent before that simply lacks the
  // names. Parameters follow tags, so a parameter with the same name as a tag overwrites its
  // values.
  for (const StatTag& tag : entry->sampledTags) {
    auto it = entry->tagMetrics.find(tag.name);
    if (it != entry->tagMetrics.end()) put(tag.name, *it->second);
  }
  for (int32_t index : entry->sampledParams) {
    auto it = entry->paramMetrics.find(index);
    // Without params_ the index itself serves as the name, as in 21_avg.
    if (it != entry->paramMetrics.end()) put(params_ ? params_->GetKeyName(index) : std::to_string(index), *it->second);
  }
  if (manager_) manager_->Stat(entry->eventId, params, entry->priority, entry->publicParamKeys, entry->tags, nullptr);
  ScheduleStat(entry);
}
