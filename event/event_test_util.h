// For tests of components that report by id: an event report made through the registry whose
// statistics manager only records what the report hands it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/thread/mutex.h"
#include "event/tarzo_event_report.h"
#include "stat/stat_manager.h"

namespace event_test {

// One event as it reached the statistics manager, after the report has built its parameters.
struct StatCall {
  int32_t event_id;
  std::map<std::string, std::string> params;
  int32_t priority;
};

// What the recording managers saw; shared, so it outlives a report the worker destroyed.
class StatLog {
 public:
  void Add(StatCall call) {
    MutexLock lock(&mutex_);
    calls_.push_back(std::move(call));
  }
  void SetTags(std::vector<StatTag> tags) {
    MutexLock lock(&mutex_);
    tags_ = std::move(tags);
  }
  // Returns a copy, so a test can walk the calls while a report on another thread adds more.
  std::vector<StatCall> calls() {
    MutexLock lock(&mutex_);
    return calls_;
  }
  std::vector<StatTag> tags() {
    MutexLock lock(&mutex_);
    return tags_;
  }
  void SetConfig(const StatConfig& config) {
    MutexLock lock(&mutex_);
    config_ = config;
  }
  StatConfig config() {
    MutexLock lock(&mutex_);
    return config_;
  }
  void SetKeyName(int32_t index, const std::string& name) {
    MutexLock lock(&mutex_);
    key_names_[index] = name;
  }
  std::map<int32_t, std::string> key_names() {
    MutexLock lock(&mutex_);
    return key_names_;
  }
  // The getter captures a raw pointer to its report, so Tag may be called only while that report
  // exists, even though the log itself can live longer.
  void SetGetter(StatTextParamGetter getter) {
    MutexLock lock(&mutex_);
    getter_ = std::move(getter);
  }
  // What the report's tag getter answers; empty without one.
  std::string Tag(const std::string& name) {
    StatTextParamGetter getter;
    {
      MutexLock lock(&mutex_);
      // The getter is copied out and run without the log's mutex, because it takes the report's
      // parameter mutex and the two should not be nested.
      getter = getter_;
    }
    return getter ? getter(name) : std::string();
  }
  // Event id and "args" of every call.
  std::vector<std::pair<int32_t, std::string>> texts() {
    std::vector<std::pair<int32_t, std::string>> out;
    for (const auto& call : calls()) {
      auto it = call.params.find("args");
      // An event sent with empty text has no "args" entry at all and is listed here with an empty
      // string.
      out.emplace_back(call.event_id, it == call.params.end() ? std::string() : it->second);
    }
    return out;
  }

 private:
  Mutex mutex_;
  std::vector<StatCall> calls_ PXNE_GUARDED_BY(mutex_);
  std::vector<StatTag> tags_ PXNE_GUARDED_BY(mutex_);
  StatConfig config_ PXNE_GUARDED_BY(mutex_);
  std::map<int32_t, std::string> key_names_ PXNE_GUARDED_BY(mutex_);
  StatTextParamGetter getter_ PXNE_GUARDED_BY(mutex_);
};

// Stands in for the real manager and passes what it is given to the shared log. It keeps its own
// config as well, because GetStatConfig returns a reference that has to stay valid outside the
// log's mutex.
class RecordingStatManager : public StatManager {
 public:
  explicit RecordingStatManager(std::shared_ptr<StatLog> log) : log_(std::move(log)) {}
  bool Init(const StatConfig& config) override {
    config_ = config;
    log_->SetConfig(config);
    return true;
  }
  void SetPublicParamKeyName(int32_t index, const std::string& name) override { log_->SetKeyName(index, name); }
  void SetCustomParamGetter(const StatTextParamGetter& getter) override { log_->SetGetter(getter); }
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
               const std::vector<int32_t>&, const std::vector<StatTag>&, std::string*) override {
    log_->Add({event_id, params, priority});
    return 1;
  }
  void SetPublicParamKeys(const std::vector<int32_t>&, const std::vector<StatTag>& tags) override {
    log_->SetTags(tags);
  }
  const StatConfig& GetStatConfig() override { return config_; }

 private:
  std::shared_ptr<StatLog> log_;
  StatConfig config_;
};

// A real event report whose statistics manager records.
class RecordedReport : public TarzoEventReport {
 public:
  RecordedReport(int64_t id, std::shared_ptr<StatLog> log) : TarzoEventReport(id), log_(std::move(log)) {}

 protected:
  // Called from Init, not from the base constructor, so this override is the one used. The manager
  // gets its own share of the log because the base destructor may destroy it after this class's
  // log_ is gone.
  std::unique_ptr<StatManager> MakeStatManager() override { return std::make_unique<RecordingStatManager>(log_); }

 private:
  std::shared_ptr<StatLog> log_;
};

// Every report created through the registry while it lives records into log(); with a cache
// path the reports are active at once.
class RecordingReports {
 public:
  explicit RecordingReports(const std::string& cache_path = "/recorded") {
    // The factory captures this copy, not the object, so reports keep a valid log whatever happens
    // to the RecordingReports.
    auto log = log_;
    // The id must be passed on unchanged; the registry swaps a report with a different id for a
    // plain one, and nothing would be recorded.
    TarzoEventReportManager::SetEventReportFactory(
        [log](int64_t id) { return std::make_shared<RecordedReport>(id, log); });
    // The path belongs to the process-wide registry and also reaches reports that already exist.
    // With an empty path it is left as it was.
    if (!cache_path.empty()) TarzoEventReportManager::GetInstance()->SetCachePath(cache_path);
  }
  ~RecordingReports() {
    // This only queues the report for the worker, which may destroy it after this destructor has
    // returned.
    for (auto& report : reports_) TarzoEventReportManager::GetInstance()->ReleaseEventReport(report);
    TarzoEventReportManager::SetEventReportFactory(nullptr);
  }
  RecordingReports(const RecordingReports&) = delete;
  RecordingReports& operator=(const RecordingReports&) = delete;

  std::shared_ptr<TarzoEventReport> Create() {
    reports_.push_back(TarzoEventReportManager::GetInstance()->CreateEventReport({}));
    return reports_.back();
  }
  StatLog* log() { return log_.get(); }

 private:
  std::shared_ptr<StatLog> log_ = std::make_shared<StatLog>();
  std::vector<std::shared_ptr<TarzoEventReport>> reports_;
};

}  // namespace event_test
