#include "stat/manager/aggregation_stat_controller.h"

#include <math.h>
#include <stdio.h>

#include <limits>

#include "base/crypto/hex.h"
#include "base/crypto/md5.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "stat/stat_manager.h"
#include "stat/upload/stat_log.h"

std::string FormatStatNumber(double v) {
  const double c = ceil(v);
  if (c - v <= 1e-9) {
    int32_t i;
    if (!(c == c)) {
      i = 0;
    } else if (c >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
      i = std::numeric_limits<int32_t>::max();
    } else if (c <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
      i = std::numeric_limits<int32_t>::min();
    } else {
      i = static_cast<int32_t>(c);
    }
    return std::to_string(i);
  }
  char buf[512];
  snprintf(buf, sizeof(buf), "%f", v);
  std::string text(buf);
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text;
}

AggregationStatController::AggregationStatController(StatManager* manager, std::shared_ptr<TaskRunner> runner)
    : manager_(manager), runner_(std::move(runner)) {}

AggregationStatController::~AggregationStatController() {
  RecursiveMutexLock lock(&mutex_);
  ZEL_STAT_LOG(debug_.load(), "AggregationStatController::~AggregationStatController");
  // Taken out first: the reports' traffic statistics may come back into Add.
  auto tasks = std::move(tasks_);
  tasks_.clear();
  for (auto& entry : tasks) TriggerStat(*entry.second);
  tasks_.clear();
  destroyed_.store(true);
}

std::string AggregationStatController::HashKey(int32_t event_id, const std::map<std::string, std::string>& dimensions) {
  std::string text = std::to_string(event_id);
  for (const auto& d : dimensions) text += "`" + d.second;
  return Md5Digest(text.data(), text.size());
}

size_t AggregationStatController::PendingCount() {
  RecursiveMutexLock lock(&mutex_);
  return tasks_.size();
}

void AggregationStatController::Add(int32_t event_id, const std::map<std::string, std::string>& dimensions,
                                    const std::map<std::string, double>& metrics, int32_t priority,
                                    int32_t interval_ms, int32_t max_count) {
  if (destroyed_.load()) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_.load()) return;
  if (dimensions.empty() || metrics.empty() || interval_ms == 0 || max_count == 0) return;
  Aggregate(HashKey(event_id, dimensions), event_id, dimensions, metrics, priority, interval_ms, max_count);
}

void AggregationStatController::Aggregate(const std::string& hash_key, int32_t event_id,
                                          const std::map<std::string, std::string>& dimensions,
                                          const std::map<std::string, double>& metrics, int32_t priority,
                                          int32_t interval_ms, int32_t max_count) {
  bool is_new = false;
  auto& slot = tasks_[hash_key];
  if (!slot) {
    slot = std::make_shared<AggregationTask>();
    slot->window_start = static_cast<int64_t>(TimeUtil::NowMs());
    is_new = true;
  }
  AggregationTask& task = *slot;
  task.hash_key = hash_key;
  task.event_id = event_id;
  task.dimensions = dimensions;
  task.priority = priority;
  task.interval_ms = interval_ms;
  task.max_count = max_count;
  ++task.samples;
  for (const auto& m : metrics) {
    auto& metric = task.metrics[m.first];
    if (!metric) {
      metric = std::make_shared<AggregatedMetric>();
      metric->n = 1;
      metric->mean = metric->max = metric->min = metric->last = m.second;
      continue;
    }
    metric->max = std::max(metric->max, m.second);
    metric->min = std::min(metric->min, m.second);
    metric->last = m.second;
    metric->mean = (m.second + metric->mean * metric->n) / (metric->n + 1);
    ++metric->n;
  }
  if (debug_.load()) {
    std::string summary = "[";
    for (const auto& d : task.dimensions) summary += d.first + "=" + d.second + " , ";
    summary += "], [";
    for (const auto& m : task.metrics) {
      char buf[256];
      snprintf(buf, sizeof(buf), "%u, %f, %f, %f, %f", m.second->n, m.second->max, m.second->min, m.second->mean,
               m.second->last);
      summary += m.first + "=" + buf + " ; ";
    }
    summary += "]";
    ZEL_STAT_LOG(true, "AggregationStatController::Aggregate: hashKey: %s -  %s",
                 HexEncodeLower(hash_key.data(), hash_key.size()).c_str(), summary.c_str());
  }
  TryStat(hash_key, is_new);
}

void AggregationStatController::TryStat(const std::string& hash_key, bool arm_check) {
  if (destroyed_.load()) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_.load()) return;
  ZEL_STAT_LOG(debug_.load(), "AggregationStatController::TryStat: hashKey: %s",
               HexEncodeLower(hash_key.data(), hash_key.size()).c_str());
  auto it = tasks_.find(hash_key);
  if (it == tasks_.end()) return;
  std::shared_ptr<AggregationTask> task = it->second;
  const int64_t now = static_cast<int64_t>(TimeUtil::NowMs());
  const int64_t window_end = task->window_start + task->interval_ms;
  if (task->samples < task->max_count && task->interval_ms > 0 && now < window_end) {
    // The timer counts on another clock than the window's, so its check can come a little
    // early: it then arms another for what is left, or the task would wait for a next sample.
    if (arm_check && runner_) {
      const int64_t left = std::max<int64_t>(1, std::min<int64_t>(window_end - now, task->interval_ms));
      std::weak_ptr<AggregationStatController> weak = weak_from_this();
      task->check_task = HandlerTask::Create([weak, hash_key] {
        if (auto self = weak.lock()) self->TryStat(hash_key, true);
      });
      runner_->GetHandler()->PostDelayed(task->check_task, static_cast<uint32_t>(left));
    }
    return;
  }
  tasks_.erase(it);
  TriggerStat(*task);
}

void AggregationStatController::TriggerStat(const AggregationTask& task) {
  ZEL_STAT_LOG(debug_.load(), "AggregationStatController::TriggerStat task@%s",
               HexEncodeLower(task.hash_key.data(), task.hash_key.size()).c_str());
  std::map<std::string, std::string> params = task.dimensions;
  for (const auto& m : task.metrics) {
    params[m.first + "_c"] = std::to_string(m.second->n);
    params[m.first + "_avg"] = FormatStatNumber(m.second->mean);
    params[m.first + "_max"] = FormatStatNumber(m.second->max);
    params[m.first + "_min"] = FormatStatNumber(m.second->min);
    params[m.first + "_cur"] = FormatStatNumber(m.second->last);
  }
  if (manager_) manager_->Stat(task.event_id, params, task.priority, {}, {}, nullptr);
}
