/*
 * Moves one HTTP call through its states and delivers the outcome to callbacks and waiters.
 * Succeed, Fail and Cancel each claim a pending or running call by a table move under the state
 * mutex; the first wins and the others return without effect. The winner drops that mutex before
 * it takes the callback mutex, runs its callback if it has one, and clears the in-progress flag
 * that Wait watches. Complete is a separate, later step. A callback registered after its outcome
 * is run by the registering function itself.
 */
#include "http/http_call.h"

#include <chrono>

#include "http/http_client.h"
#include "http/http_executor.h"

namespace {

// kTransitions[from][to]: a finished call only goes back to pending (3, 4) or stays (2).
constexpr bool kTransitions[5][5] = {
    /* 0 */ {false, true, true, true, true},
    /* 1 */ {true, false, true, true, true},
    /* 2 */ {false, false, false, false, false},
    /* 3 */ {true, false, false, false, false},
    /* 4 */ {true, false, false, false, false},
};

// What the condition variable unlocks and locks again while it waits: the caller's guard.
class HeldLock {
 public:
  explicit HeldLock(RecursiveMutexLock* lock) : lock_(lock) {}
  void lock() PXNE_NO_THREAD_SAFETY_ANALYSIS { lock_->Lock(); }
  void unlock() PXNE_NO_THREAD_SAFETY_ANALYSIS { lock_->Unlock(); }

 private:
  RecursiveMutexLock* const lock_;
};

}  // namespace

HttpCall::HttpCall(int64_t id, std::shared_ptr<HttpRequestData> request) : id_(id), request_(std::move(request)) {}

bool HttpCall::CanTransit(int32_t from, int32_t to) {
  // Checked before the lookup, since a state outside 0 to 4 would index past the table.
  if (from < 0 || from > 4 || to < 0 || to > 4) return false;
  return kTransitions[from][to];
}

bool HttpCall::TransitTo(int32_t to) {
  MutexLock lock(&state_mutex_);
  return TransitToLocked(to);
}

bool HttpCall::TransitToLocked(int32_t to) {
  // A refused move changes nothing. Moving to the current state is refused as well, for example 1
  // to 1.
  if (!CanTransit(state_, to)) return false;
  state_ = to;
  return true;
}

// The state mutex is never held while the callback mutex is taken: a callback may query its
// call from the worker while another thread registers a callback on it.
void HttpCall::RunCallback(const std::function<void()>& fn) {
  RecursiveMutexLock callback_lock(&callback_mutex_);
  fn();
}

void HttpCall::FinishWaiters() {
  RecursiveMutexLock lock(&callback_mutex_);
  in_progress_ = false;
  done_cv_.notify_all();
}

void HttpCall::Succeed(const std::shared_ptr<HttpResponse>& response) {
  SuccessCallback callback;
  {
    MutexLock state_lock(&state_mutex_);
    if (!TransitToLocked(kSucceeded)) return;
    // Stored in the same locked section as the move. A concurrent OnSuccess therefore either
    // registers first and is copied here, or sees the new state and runs its callback itself.
    // Until the callback has returned, state() can already report success while in_progress()
    // would still be true.
    response_ = response;
    callback = on_success_;
  }
  auto self = shared_from_this();
  RecursiveMutexLock callback_lock(&callback_mutex_);
  if (callback) callback(self, response);
  in_progress_ = false;
  done_cv_.notify_all();
}

void HttpCall::Fail(int64_t code, const std::shared_ptr<HttpResponse>& response) {
  FailureCallback callback;
  {
    MutexLock state_lock(&state_mutex_);
    if (!TransitToLocked(kFailed)) return;
    error_code_ = code;
    response_ = response;
    callback = on_failure_;
  }
  auto self = shared_from_this();
  RecursiveMutexLock callback_lock(&callback_mutex_);
  if (callback) callback(self, code, response);
  in_progress_ = false;
  done_cv_.notify_all();
}

void HttpCall::Complete(const std::shared_ptr<HttpResponse>& response) {
  CompleteCallback callback;
  {
    MutexLock state_lock(&state_mutex_);
    // A callback registered after the outcome already ran from OnComplete: once is enough.
    if (complete_delivered_) return;
    callback = on_complete_;
    // Marked together with the copy, so a second Complete returns early. With no callback the mark
    // stays unset. The state is not looked at, so a cancelled call completes too.
    if (callback) complete_delivered_ = true;
  }
  if (!callback) return;
  auto self = shared_from_this();
  RunCallback([&] { callback(self, response); });
}

std::shared_ptr<HttpCall> HttpCall::OnSuccess(SuccessCallback callback) {
  auto self = shared_from_this();
  SuccessCallback run;
  std::shared_ptr<HttpResponse> response;
  {
    MutexLock state_lock(&state_mutex_);
    on_success_ = std::move(callback);
    if (state_ == kSucceeded) {
      // A copy, so that it can run without the state mutex even if another thread replaces the
      // callback meanwhile.
      run = on_success_;
      response = response_;
    }
  }
  if (run) RunCallback([&] { run(self, response); });
  return self;
}

std::shared_ptr<HttpCall> HttpCall::OnFailure(FailureCallback callback) {
  auto self = shared_from_this();
  FailureCallback run;
  std::shared_ptr<HttpResponse> response;
  int64_t code = 0;
  {
    MutexLock state_lock(&state_mutex_);
    on_failure_ = std::move(callback);
    if (state_ == kFailed) {
      run = on_failure_;
      response = response_;
      code = error_code_;
    }
  }
  if (run) RunCallback([&] { run(self, code, response); });
  return self;
}

std::shared_ptr<HttpCall> HttpCall::OnComplete(CompleteCallback callback) {
  auto self = shared_from_this();
  CompleteCallback run;
  std::shared_ptr<HttpResponse> response;
  {
    MutexLock state_lock(&state_mutex_);
    on_complete_ = std::move(callback);
    // A cancelled call does not count here: a callback registered after Cancel runs only if
    // Complete follows.
    if (state_ == kSucceeded || state_ == kFailed) {
      run = on_complete_;
      response = response_;
      if (run) complete_delivered_ = true;
    }
  }
  if (run) RunCallback([&] { run(self, response); });
  return self;
}

bool HttpCall::Wait(int64_t timeout_ms) {
  RecursiveMutexLock lock(&callback_mutex_);
  // Fixed once before the loop, so wake-ups without an outcome do not lengthen the wait. A
  // negative time-out counts as zero.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  HeldLock held(&lock);
  while (in_progress_) {
    // The flag is read again on a time-out, because the outcome may have arrived just as the time
    // ran out.
    if (done_cv_.wait_until(held, deadline) == std::cv_status::timeout) return !in_progress_;
  }
  return true;
}

bool HttpCall::Wait() { return Wait(DefaultWaitMs()); }

int64_t HttpCall::DefaultWaitMs() const {
  // The request is fixed once submitted; only the executor reads it meanwhile.
  const int64_t per_attempt_ms =
      (static_cast<int64_t>(request_->connect_timeout_s) + request_->read_timeout_s) * 1000;
  // The first try plus the retries; a negative budget adds none. Time-outs of 3 s and 4 s with a
  // budget of 2 give 7000 * 3 + 60000 = 81000 ms.
  const int64_t attempts = 1 + (request_->retry_budget > 0 ? request_->retry_budget : 0);
  return per_attempt_ms * attempts + kWaitQueueAllowanceMs;
}

bool HttpCall::Cancel() {
  std::shared_ptr<HttpClient> client;
  {
    MutexLock lock(&state_mutex_);
    if (!TransitToLocked(kCancelled)) return false;
    client = client_.lock();
  }
  // Called with the state mutex released, since it takes the callback mutex. A transport still at
  // work may report later; the table then refuses its outcome.
  FinishWaiters();
  if (client && client->executor()) client->executor()->Cancel(id_);
  return true;
}

std::shared_ptr<HttpRequestData> HttpCall::GetRequest() {
  MutexLock lock(&state_mutex_);
  return request_;
}

void HttpCall::SetClient(const std::weak_ptr<HttpClient>& client) {
  MutexLock lock(&state_mutex_);
  client_ = client;
}

void HttpCall::SetQueueInfo(int64_t enqueue_ns, int64_t queue_length) {
  MutexLock lock(&state_mutex_);
  enqueue_ns_ = enqueue_ns;
  queue_length_ = queue_length;
}

void HttpCall::SetStartNs(int64_t start_ns) {
  MutexLock lock(&state_mutex_);
  start_ns_ = start_ns;
}

int32_t HttpCall::state() {
  MutexLock lock(&state_mutex_);
  return state_;
}

int64_t HttpCall::error_code() {
  MutexLock lock(&state_mutex_);
  return error_code_;
}

std::shared_ptr<HttpResponse> HttpCall::response() {
  MutexLock lock(&state_mutex_);
  return response_;
}

// Shares the mutex that callbacks run under, so it blocks while another thread runs a callback of
// this call.
bool HttpCall::in_progress() {
  RecursiveMutexLock lock(&callback_mutex_);
  return in_progress_;
}

int64_t HttpCall::enqueue_ns() {
  MutexLock lock(&state_mutex_);
  return enqueue_ns_;
}

int64_t HttpCall::start_ns() {
  MutexLock lock(&state_mutex_);
  return start_ns_;
}

int64_t HttpCall::queue_length() {
  MutexLock lock(&state_mutex_);
  return queue_length_;
}
