// Helpers for the HTTP tests: a scripted transport that can hold requests, and a statistics
// manager that records what it is handed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/http_transport.h"
#include "stat/stat_manager.h"

namespace http_test {

// What every transport made from it answers; shared by the workers of one executor.
class FakeNet {
 public:
  using Responder = std::function<std::shared_ptr<HttpResponse>(const HttpRequestData&)>;

  static std::shared_ptr<HttpResponse> Status(int64_t status, const std::string& message = "") {
    auto r = std::make_shared<HttpResponse>();
    r->status = status;
    r->message = message;
    r->metrics->total_ms = 5;
    r->metrics->connect_ms = 1;
    r->metrics->send_ms = 1;
    r->metrics->response_ms = 2;
    r->metrics->read_ms = 1;
    return r;
  }

  void SetResponder(Responder r) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(r);
  }
  // Requests to this URL wait in Execute until released.
  void Hold(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(url);
  }
  void Release(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(url);
    cv_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    cv_.notify_all();
  }
  // URLs in the order the transports began them.
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  bool WaitStarted(const std::string& url, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (auto& u : started_)
        if (u == url) return true;
      return false;
    });
  }
  int made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }
  int destroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
  }

  std::shared_ptr<HttpResponse> Execute(const HttpRequestData& request) {
    Responder responder;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.push_back(request.url);
      cv_.notify_all();
      cv_.wait(lock, [&] { return held_.count(request.url) == 0; });
      responder = responder_;
    }
    return responder ? responder(request) : Status(200, "OK");
  }
  void Made() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_;
  }
  void Destroyed() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++destroyed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  Responder responder_;
  std::set<std::string> held_;
  std::vector<std::string> started_;
  int made_ = 0;
  int destroyed_ = 0;
};

class FakeTransport : public HttpTransport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeNet> net) : net_(std::move(net)) { net_->Made(); }
  ~FakeTransport() override { net_->Destroyed(); }
  std::shared_ptr<HttpResponse> Execute(const HttpRequestData& request) override { return net_->Execute(request); }

 private:
  std::shared_ptr<FakeNet> net_;
};

inline HttpTransportFactory FakeFactory(const std::shared_ptr<FakeNet>& net) {
  return [net]() -> std::unique_ptr<HttpTransport> { return std::make_unique<FakeTransport>(net); };
}

// One StatAggregated hand-over.
struct AggregatedStat {
  int32_t event_id = 0;
  std::map<std::string, std::string> dimensions;
  std::map<std::string, double> metrics;
  int32_t priority = -1;
  int32_t interval_ms = 0;
  int32_t max_count = 0;
};

class RecordingStatManager : public StatManager {
 public:
  void StatAggregated(int32_t event_id, const std::map<std::string, std::string>& dimensions,
                      const std::map<std::string, double>& metrics, int32_t priority, int32_t interval_ms,
                      int32_t max_count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.push_back({event_id, dimensions, metrics, priority, interval_ms, max_count});
    cv_.notify_all();
  }
  std::vector<AggregatedStat> Stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
  }
  bool WaitCount(size_t n, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return stats_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<AggregatedStat> stats_;
};

// Registers a recording manager for one scope.
class ScopedRecordingStatManager {
 public:
  ScopedRecordingStatManager() { SetGlobalStatManager(&manager_); }
  ~ScopedRecordingStatManager() { SetGlobalStatManager(nullptr); }
  RecordingStatManager* operator->() { return &manager_; }
  RecordingStatManager& get() { return manager_; }

 private:
  RecordingStatManager manager_;
};

}  // namespace http_test
