// Executors run the requests a client submits: the pool (at most a few workers started on
// demand, each with its own transport) or the synchronous one (the caller's thread).
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"
#include "http/http_call.h"
#include "http/http_transport.h"

class RtcClock;

class HttpExecutor {
 public:
  virtual ~HttpExecutor();
  virtual void SetMaxThreads(int32_t count) = 0;
  virtual int32_t GetMaxThreads() = 0;
  // An empty call when the executor refuses.
  virtual std::shared_ptr<HttpCall> Submit(const std::shared_ptr<HttpRequestData>& request) = 0;
  // Accepted and ignored: a cancelled call still runs, only its outcome is dropped.
  virtual void Cancel(int64_t call_id);
};

class HttpPoolExecutor : public HttpExecutor {
 public:
  static constexpr int32_t kDefaultMaxThreads = 2;
  static constexpr int64_t kIdleTimeoutNs = 300LL * 1000000000LL;
  static constexpr int64_t kScoreMinuteNs = 60LL * 1000000000LL;

  // clock: monotonic time for queue times, scores and idle time-outs (null: the real clock).
  explicit HttpPoolExecutor(HttpTransportFactory factory, RtcClock* clock = nullptr);
  ~HttpPoolExecutor() override;

  // 0 is ignored; workers beyond the count end after their current request.
  void SetMaxThreads(int32_t count) override;
  int32_t GetMaxThreads() override;
  std::shared_ptr<HttpCall> Submit(const std::shared_ptr<HttpRequestData>& request) override;

  int32_t Score(const std::shared_ptr<HttpCall>& call, const std::string& last_host, int64_t now_ns);

  size_t LiveWorkerCount();
  size_t QueueLength();
  // Workers started since construction.
  int64_t StartedWorkerCount();
  // Workers waiting for work with their idle deadline set.
  size_t IdleWorkerCount();
  // The most workers ever live at once.
  size_t PeakWorkerCount();
  // Wakes idle workers so that they look at the clock again (a settable clock does not wake them).
  void WakeWorkersForTesting();

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  void MaybeAddWorkerLocked() PXNE_REQUIRES(mutex_);
  std::shared_ptr<HttpCall> NextCallLocked(const std::string& last_host) PXNE_REQUIRES(mutex_);
  bool IsWorkerAliveLocked(int64_t id) const PXNE_REQUIRES(mutex_);
  void WorkerLoop(int64_t id) PXNE_EXCLUDES(mutex_);
  void RunCall(HttpTransport* transport, const std::shared_ptr<HttpCall>& call, std::string* last_host)
      PXNE_EXCLUDES(mutex_);
  void CancelAll() PXNE_EXCLUDES(running_mutex_);
  int64_t NowNs();

  const HttpTransportFactory factory_;
  RtcClock* const clock_;
  std::atomic<bool> stopped_{false};
  std::atomic<int32_t> max_threads_{kDefaultMaxThreads};
  std::atomic<int64_t> next_call_id_{2};

  // Guards the queue, the workers and the counters; idle workers wait on it, so a submission
  // between a worker's look at the queue and its wait cannot be missed.
  Mutex mutex_;
  CondVar idle_cv_;
  std::list<std::shared_ptr<HttpCall>> queue_ PXNE_GUARDED_BY(mutex_);
  std::vector<int64_t> worker_ids_ PXNE_GUARDED_BY(mutex_);
  int64_t next_worker_id_ PXNE_GUARDED_BY(mutex_) = 1;
  int64_t started_workers_ PXNE_GUARDED_BY(mutex_) = 0;
  size_t idle_workers_ PXNE_GUARDED_BY(mutex_) = 0;
  size_t peak_workers_ PXNE_GUARDED_BY(mutex_) = 0;
  std::map<int64_t, Worker> workers_ PXNE_GUARDED_BY(mutex_);

  // Taken under mutex_ when a call leaves the queue, never the other way round.
  Mutex running_mutex_ PXNE_ACQUIRED_AFTER(mutex_);
  std::map<HttpCall*, std::shared_ptr<HttpCall>> running_ PXNE_GUARDED_BY(running_mutex_);
};

// Runs each request on the thread that made the executor; other threads are refused.
class HttpSyncExecutor : public HttpExecutor {
 public:
  explicit HttpSyncExecutor(HttpTransportFactory factory);
  ~HttpSyncExecutor() override;

  void SetMaxThreads(int32_t count) override;
  int32_t GetMaxThreads() override;
  std::shared_ptr<HttpCall> Submit(const std::shared_ptr<HttpRequestData>& request) override;

 private:
  std::unique_ptr<HttpTransport> transport_;
  std::atomic<int64_t> next_call_id_{2};
  const std::thread::id creator_;
};

// The attempts one request may make on a transport, with the metrics summed over them.
std::shared_ptr<HttpResponse> RunHttpAttempts(HttpTransport* transport, const HttpRequestData& request);
