// Helpers for the HTTP tests: a scripted transport that can hold requests, and a statistics
// manager that records what it is handed.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "http/http_transport.h"
#include "stat/stat_manager.h"

namespace http_test {

// What every transport made from it answers; shared by the workers of one executor.
class FakeNet {
 public:
  using Responder = std::function<std::shared_ptr<HttpResponse>(const HttpRequestData&)>;

  // The phases add up to the total: 1 + 1 + 2 + 1 = 5 ms. Each call makes a new response, so
  // callers may change it freely.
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

  // Takes effect for requests that have not yet left the hold loop in Execute, because the
  // responder is read after that wait.
  void SetResponder(Responder r) {
    MutexLock lock(&mutex_);
    responder_ = std::move(r);
  }
  // Requests to this URL wait in Execute until released.
  void Hold(const std::string& url) {
    // Must be called before the request reaches Execute; one that has passed the wait is not
    // stopped any more.
    MutexLock lock(&mutex_);
    held_.insert(url);
  }
  void Release(const std::string& url) {
    MutexLock lock(&mutex_);
    held_.erase(url);
    // Wakes all waiters, since held requests for different URLs and WaitStarted callers share one
    // condition variable; each checks its own condition again.
    cv_.NotifyAll();
  }
  void ReleaseAll() {
    MutexLock lock(&mutex_);
    held_.clear();
    cv_.NotifyAll();
  }
  // URLs in the order the transports began them.
  std::vector<std::string> Started() {
    MutexLock lock(&mutex_);
    return started_;
  }
  bool WaitStarted(const std::string& url, int timeout_ms = 5000) {
    // One fixed deadline for the whole wait, so wake-ups for other URLs do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    MutexLock lock(&mutex_);
    bool waiting = true;
    while (waiting && std::find(started_.begin(), started_.end(), url) == started_.end()) {
      // Turns false when the deadline passes, which ends the loop after this round.
      waiting = cv_.WaitUntil(&lock, deadline);
    }
    // Looks once more, so that a request begun just as the time ran out still counts.
    return std::find(started_.begin(), started_.end(), url) != started_.end();
  }
  int made() {
    MutexLock lock(&mutex_);
    return made_;
  }
  int destroyed() {
    MutexLock lock(&mutex_);
    return destroyed_;
  }

  // Runs on the worker's thread. The start is recorded before the hold, so a test can call Hold,
  // wait with WaitStarted until the request is surely inside, act, and then Release it.
  std::shared_ptr<HttpResponse> Execute(const HttpRequestData& request) {
    Responder responder;
    {
      MutexLock lock(&mutex_);
      started_.push_back(request.url);
      cv_.NotifyAll();
      while (held_.count(request.url) != 0) cv_.Wait(&lock);
      // Copied under the lock but called after it is dropped, so a responder may be slow or call
      // back into this FakeNet without blocking other workers or itself.
      responder = responder_;
    }
    // Without a responder every request succeeds with 200.
    return responder ? responder(request) : Status(200, "OK");
  }
  void Made() {
    MutexLock lock(&mutex_);
    ++made_;
  }
  void Destroyed() {
    MutexLock lock(&mutex_);
    ++destroyed_;
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  Responder responder_ PXNE_GUARDED_BY(mutex_);
  std::set<std::string> held_ PXNE_GUARDED_BY(mutex_);
  std::vector<std::string> started_ PXNE_GUARDED_BY(mutex_);
  int made_ PXNE_GUARDED_BY(mutex_) = 0;
  int destroyed_ PXNE_GUARDED_BY(mutex_) = 0;
};

class FakeTransport : public HttpTransport {
 public:
  // Made and Destroyed let a test compare how many transports were created with how many are gone.
  explicit FakeTransport(std::shared_ptr<FakeNet> net) : net_(std::move(net)) { net_->Made(); }
  ~FakeTransport() override { net_->Destroyed(); }
  std::shared_ptr<HttpResponse> Execute(const HttpRequestData& request) override { return net_->Execute(request); }

 private:
  // Shared ownership keeps the net alive until the last transport has reported its destruction.
  std::shared_ptr<FakeNet> net_;
};

inline HttpTransportFactory FakeFactory(const std::shared_ptr<FakeNet>& net) {
  // The captured pointer also keeps the net alive for as long as the factory or a copy of it
  // exists.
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
    MutexLock lock(&mutex_);
    // Fills AggregatedStat by position, so the arguments must stay in the order of its fields.
    stats_.push_back({event_id, dimensions, metrics, priority, interval_ms, max_count});
    cv_.NotifyAll();
  }
  std::vector<AggregatedStat> Stats() {
    // Returns a copy, so the caller can read it while other threads go on recording.
    MutexLock lock(&mutex_);
    return stats_;
  }
  // Waits for at least n events and also returns true when there are more; a test that needs an
  // exact count must check the size itself.
  bool WaitCount(size_t n, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    MutexLock lock(&mutex_);
    bool waiting = true;
    while (waiting && stats_.size() < n) waiting = cv_.WaitUntil(&lock, deadline);
    return stats_.size() >= n;
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  std::vector<AggregatedStat> stats_ PXNE_GUARDED_BY(mutex_);
};

// Registers a recording manager for one scope.
class ScopedRecordingStatManager {
 public:
  // Registers the address of a member, so this object has to outlive every report made in its
  // scope.
  ScopedRecordingStatManager() { SetGlobalStatManager(&manager_); }
  // Unregisters before manager_ is destroyed. It sets null and does not restore an earlier
  // manager, so two such scopes must not be nested.
  ~ScopedRecordingStatManager() { SetGlobalStatManager(nullptr); }
  RecordingStatManager* operator->() { return &manager_; }
  RecordingStatManager& get() { return manager_; }

 private:
  RecordingStatManager manager_;
};

}  // namespace http_test
