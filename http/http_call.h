// One request in flight: its state machine, success/failure/completion callbacks and a bounded
// wait. Touched by the caller's thread and by one executor worker.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <memory>

#include "base/thread/mutex.h"
#include "http/http_types.h"

class HttpClient;

class HttpCall : public std::enable_shared_from_this<HttpCall> {
 public:
  enum State : int32_t {
    kPending = 0,
    kRunning = 1,
    kSucceeded = 2,
    kFailed = 3,
    kCancelled = 4,
  };

  using SuccessCallback = std::function<void(const std::shared_ptr<HttpCall>&, const std::shared_ptr<HttpResponse>&)>;
  using FailureCallback =
      std::function<void(const std::shared_ptr<HttpCall>&, int64_t, const std::shared_ptr<HttpResponse>&)>;
  using CompleteCallback = SuccessCallback;

  // Beyond the request's own time-outs, what a default wait allows for queueing.
  static constexpr int64_t kWaitQueueAllowanceMs = 60000;

  HttpCall(int64_t id, std::shared_ptr<HttpRequestData> request);

  // Each replaces an earlier callback and runs at once, on this thread, when the call is already
  // in the matching state (completion: succeeded or failed).
  std::shared_ptr<HttpCall> OnSuccess(SuccessCallback callback);
  std::shared_ptr<HttpCall> OnFailure(FailureCallback callback);
  std::shared_ptr<HttpCall> OnComplete(CompleteCallback callback);

  // Blocks until the call succeeded, failed or was cancelled, at most timeout_ms; true when it
  // did. A waiter returns only after the success or failure callback has returned.
  bool Wait(int64_t timeout_ms);
  // Bounded by the request's time-outs over all its attempts plus the queue allowance.
  bool Wait();
  int64_t DefaultWaitMs() const;
  bool Cancel();

  // Used by the executors.
  void Succeed(const std::shared_ptr<HttpResponse>& response);
  void Fail(int64_t code, const std::shared_ptr<HttpResponse>& response);
  void Complete(const std::shared_ptr<HttpResponse>& response);
  bool TransitTo(int32_t to);
  std::shared_ptr<HttpRequestData> GetRequest();
  void SetClient(const std::weak_ptr<HttpClient>& client);
  void SetQueueInfo(int64_t enqueue_ns, int64_t queue_length);
  void SetStartNs(int64_t start_ns);

  int64_t id() const { return id_; }
  int32_t state();
  int64_t error_code();
  std::shared_ptr<HttpResponse> response();
  bool in_progress();
  int64_t enqueue_ns();
  int64_t start_ns();
  int64_t queue_length();

  // Whether the table lets a call move from one state to another.
  static bool CanTransit(int32_t from, int32_t to);

 private:
  // Runs fn under the callback mutex, which serialises the callbacks of one call.
  void RunCallback(const std::function<void()>& fn) PXNE_EXCLUDES(state_mutex_);
  void FinishWaiters() PXNE_EXCLUDES(state_mutex_);
  bool TransitToLocked(int32_t to) PXNE_REQUIRES(state_mutex_);

  const int64_t id_;
  Mutex state_mutex_;
  // Fixed once made.
  const std::shared_ptr<HttpRequestData> request_;
  int32_t state_ PXNE_GUARDED_BY(state_mutex_) = kPending;
  SuccessCallback on_success_ PXNE_GUARDED_BY(state_mutex_);
  FailureCallback on_failure_ PXNE_GUARDED_BY(state_mutex_);
  CompleteCallback on_complete_ PXNE_GUARDED_BY(state_mutex_);
  bool complete_delivered_ PXNE_GUARDED_BY(state_mutex_) = false;
  int64_t error_code_ PXNE_GUARDED_BY(state_mutex_) = -1;
  std::shared_ptr<HttpResponse> response_ PXNE_GUARDED_BY(state_mutex_);
  std::weak_ptr<HttpClient> client_ PXNE_GUARDED_BY(state_mutex_);
  int64_t enqueue_ns_ PXNE_GUARDED_BY(state_mutex_) = 0;
  int64_t start_ns_ PXNE_GUARDED_BY(state_mutex_) = 0;
  int64_t queue_length_ PXNE_GUARDED_BY(state_mutex_) = -1;

  // Callback runs, the in-progress flag and its waiters. Recursive: a success or failure
  // callback may register another callback on its own call, which then runs at once under it.
  RecursiveMutex callback_mutex_;
  std::condition_variable_any done_cv_;
  bool in_progress_ PXNE_GUARDED_BY(callback_mutex_) = true;
};
