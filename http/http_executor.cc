/*
 * Runs HTTP requests through a transport, either on a pool of worker threads or on the submitting
 * thread. In the pool, Submit queues a call and may start a worker; each worker repeatedly picks
 * the best-scored call, runs its attempts with the mutex released, settles it and reports its
 * metrics. A worker lives as long as its id is in worker_ids_ and the pool is not stopped, so
 * shrinking the pool or idling out just removes the id. The synchronous executor uses the same
 * attempt and settling steps without a queue.
 */
#include "http/http_executor.h"

#include <pthread.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/log/zel_log.h"
#include "base/rtc/rtc_time.h"
#include "http/url_util.h"

namespace {

constexpr char kTag[] = "HttpExecutor";

void Settle(const std::shared_ptr<HttpCall>& call, const std::shared_ptr<HttpResponse>& response) {
  // Anything outside 200 to 299 is a failure with the status as its code: 204 succeeds, 302 fails
  // with 302. On a cancelled call both outcomes are refused, yet Complete below still runs.
  if (response->status >= 200 && response->status <= 299) {
    call->Succeed(response);
  } else {
    call->Fail(response->status, response);
  }
  call->Complete(response);
}

std::shared_ptr<HttpResponse> ExecuteOnce(HttpTransport* transport, const HttpRequestData& request) {
  // A missing transport or an empty result becomes an error response, and metrics are added if
  // absent, so callers can use both without a null check.
  std::shared_ptr<HttpResponse> response = transport ? transport->Execute(request) : nullptr;
  if (!response) {
    response = std::make_shared<HttpResponse>();
    response->status = kHttpErrorUninitTransport;
    response->message = HttpErrorText(kHttpErrorUninitTransport);
  }
  if (!response->metrics) response->metrics = std::make_shared<HttpMetrics>();
  return response;
}

}  // namespace

HttpTransport::~HttpTransport() = default;
HttpExecutor::~HttpExecutor() = default;
void HttpExecutor::Cancel(int64_t) {}

std::shared_ptr<HttpResponse> RunHttpAttempts(HttpTransport* transport, const HttpRequestData& request) {
  HttpMetrics total;
  // The budget is the request's; counting it down here leaves the request reusable.
  int32_t budget = request.retry_budget;
  std::shared_ptr<HttpResponse> response;
  for (;;) {
    response = ExecuteOnce(transport, request);
    HttpMetrics::Accumulate(*response->metrics, &total);
    // With a budget of 2 and a retryable status each time, the test sees 2, 1 and 0: three
    // attempts, two of them counted as retries. The next attempt follows without a pause.
    if (budget-- < 1 || !IsRetryableHttpStatus(response->status)) break;
    ++total.retry_count;
  }
  // The caller gets the last response, but with metrics gathered over all attempts.
  HttpMetrics::CopyTotals(total, response->metrics.get());
  return response;
}

HttpPoolExecutor::HttpPoolExecutor(HttpTransportFactory factory, RtcClock* clock)
    : factory_(std::move(factory)), clock_(clock ? clock : RtcClock::GetInstance()) {}

HttpPoolExecutor::~HttpPoolExecutor() {
  // Set before anything else, so that new submissions are refused and workers find themselves no
  // longer alive at their next check.
  stopped_.store(true);
  CancelAll();
  std::map<int64_t, Worker> workers;
  std::list<std::shared_ptr<HttpCall>> queued;
  {
    MutexLock lock(&mutex_);
    idle_cv_.NotifyAll();
    // Taken out under the lock but joined after its release, because each worker needs this mutex
    // on its way out.
    workers.swap(workers_);
    queued.swap(queue_);
  }
  // Calls that never ran are cancelled so that their waiters return now.
  for (auto& call : queued) call->Cancel();
  for (auto& [id, worker] : workers) {
    if (!worker.thread.joinable()) continue;
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      worker.thread.detach();
    } else {
      worker.thread.join();
    }
  }
}

int64_t HttpPoolExecutor::NowNs() { return clock_->TimeMicros() * 1000; }

void HttpPoolExecutor::SetMaxThreads(int32_t count) {
  if (count <= 0) return;
  MutexLock lock(&mutex_);
  max_threads_.store(count);
  if (worker_ids_.size() > static_cast<size_t>(count)) {
    // Drops the newest ids. Their workers finish the call in hand and then leave; raising the
    // limit starts nobody until the next submission.
    worker_ids_.resize(count);
    idle_cv_.NotifyAll();
  }
}

int32_t HttpPoolExecutor::GetMaxThreads() { return max_threads_.load(); }

std::shared_ptr<HttpCall> HttpPoolExecutor::Submit(const std::shared_ptr<HttpRequestData>& request) {
  if (stopped_.load() || !request) return nullptr;
  MutexLock lock(&mutex_);
  // Done before the call is queued, so the size it compares with, like the recorded queue length,
  // covers only the calls ahead.
  MaybeAddWorkerLocked();
  auto call = std::make_shared<HttpCall>(next_call_id_.fetch_add(1), request);
  call->SetQueueInfo(NowNs(), static_cast<int64_t>(queue_.size()));
  queue_.push_back(call);
  idle_cv_.NotifyOne();
  return call;
}

void HttpPoolExecutor::MaybeAddWorkerLocked() {
  // Threads that have left are joined here so that a long-lived pool does not gather them.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->second.finished) {
      // A worker sets finished under this mutex as its last step, so the join waits only for the
      // thread to return and cannot block on the lock.
      if (it->second.thread.joinable()) it->second.thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  const size_t live = worker_ids_.size();
  // Busy workers count as live. With one worker and an empty queue, 1 > 0 adds none; with one call
  // already waiting, 1 > 1 is false and a second worker starts if the limit allows.
  if (live >= static_cast<size_t>(max_threads_.load()) || live > queue_.size()) return;
  const int64_t id = next_worker_id_++;
  worker_ids_.push_back(id);
  try {
    // The new thread has to take the mutex held here before its first check, so by then its id is
    // registered and the call is queued.
    workers_[id].thread = std::thread([this, id] { WorkerLoop(id); });
  } catch (const std::system_error&) {
    // No thread: the id must not count as a live worker, or the next submission would not retry.
    worker_ids_.pop_back();
    workers_.erase(id);
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, __LINE__, kTag, "cannot start an HTTP worker");
    return;
  }
  peak_workers_ = std::max(peak_workers_, worker_ids_.size());
  ++started_workers_;
}

int32_t HttpPoolExecutor::Score(const std::shared_ptr<HttpCall>& call, const std::string& last_host, int64_t now_ns) {
  int32_t score = 0;
  const auto request = call->GetRequest();
  if (request->priority == 0) {
    score = 10;
  } else if (request->priority == 2) {
    score = -10;
  }
  // Three points for each full kScoreMinuteNs of waiting, so low priority is not starved: after
  // four of them a priority 2 call has -10 + 12 = 2 and passes a fresh neutral one at 0; after
  // seven it has 11 and passes a fresh priority 0 call at 10.
  score += static_cast<int32_t>(3 * ((now_ns - call->enqueue_ns()) / kScoreMinuteNs));
  if (!last_host.empty() && last_host == UrlHostPart(request->url)) score += 6;
  return score;
}

std::shared_ptr<HttpCall> HttpPoolExecutor::NextCallLocked(const std::string& last_host) {
  if (queue_.empty()) return nullptr;
  const int64_t now = NowNs();
  auto best = queue_.begin();
  int32_t best_score = Score(*best, last_host, now);
  for (auto it = std::next(queue_.begin()); it != queue_.end(); ++it) {
    const int32_t s = Score(*it, last_host, now);
    // Strictly greater, so that among equal scores the call queued first wins.
    if (s > best_score) {
      best = it;
      best_score = s;
    }
  }
  std::shared_ptr<HttpCall> call = *best;
  {
    MutexLock running_lock(&running_mutex_);
    // Entered before the call leaves the queue, and both under the pool mutex. The map also holds
    // a reference for as long as the call runs.
    running_[call.get()] = call;
  }
  queue_.erase(best);
  call->SetStartNs(NowNs());
  return call;
}

bool HttpPoolExecutor::IsWorkerAliveLocked(int64_t id) const {
  return !stopped_.load() && std::find(worker_ids_.begin(), worker_ids_.end(), id) != worker_ids_.end();
}

void HttpPoolExecutor::WorkerLoop(int64_t id) {
  char name[16];
  // The buffer holds 15 characters and a terminator. The prefix takes 11, so ids up to 9999 fit
  // and longer ones are cut.
  snprintf(name, sizeof(name), "HttpWorker-%lld", static_cast<long long>(id));
  pthread_setname_np(pthread_self(), name);

  // Each worker makes, uses and destroys its own transport on its own thread, and makes it before
  // taking the lock so as not to hold up submissions.
  std::unique_ptr<HttpTransport> transport = factory_ ? factory_() : nullptr;
  std::string last_host;
  MutexLock lock(&mutex_);
  while (IsWorkerAliveLocked(id)) {
    std::shared_ptr<HttpCall> call = NextCallLocked(last_host);
    if (!call) {
      // Fixed before the inner loop, so that a wake-up that brings no work does not restart the
      // idle period.
      const int64_t deadline = NowNs() + kIdleTimeoutNs;
      bool timed_out = false;
      ++idle_workers_;
      while (queue_.empty() && IsWorkerAliveLocked(id)) {
        const int64_t now = NowNs();
        if (now >= deadline) {
          timed_out = true;
          break;
        }
        idle_cv_.WaitFor(&lock, std::chrono::nanoseconds(deadline - now));
      }
      --idle_workers_;
      // The queue was looked at under the lock just now: a call submitted before this point is
      // served, and a later submission finds this worker gone and starts another.
      if (timed_out && queue_.empty()) {
        // With its id gone the worker fails the alive check after the continue, which ends the
        // outer loop.
        worker_ids_.erase(std::remove(worker_ids_.begin(), worker_ids_.end(), id), worker_ids_.end());
      }
      continue;
    }
    lock.Unlock();
    RunCall(transport.get(), call, &last_host);
    // Released before locking again: if this was the last reference, the call and whatever its
    // callbacks captured are destroyed outside the mutex.
    call.reset();
    lock.Lock();
  }
  lock.Unlock();
  transport.reset();
  lock.Lock();
  auto it = workers_.find(id);
  // The entry is missing when the destructor has already taken the map, and then nobody needs the
  // mark.
  if (it != workers_.end()) it->second.finished = true;
}

void HttpPoolExecutor::RunCall(HttpTransport* transport, const std::shared_ptr<HttpCall>& call,
                               std::string* last_host) {
  const std::shared_ptr<HttpRequestData> request = call->GetRequest();
  std::shared_ptr<HttpResponse> response = RunHttpAttempts(transport, *request);
  // Whole milliseconds, rounded down: 2500000 ns gives 2. Filled in before settling, because the
  // callbacks receive this response.
  response->metrics->queue_ms = (call->start_ns() - call->enqueue_ns()) / 1000000;
  response->metrics->queue_length = call->queue_length();
  *last_host = UrlHostPart(request->url);
  Settle(call, response);
  {
    MutexLock running_lock(&running_mutex_);
    // Only after settling, so CancelAll can reach the call until its callbacks are done. If
    // CancelAll has already emptied the map, this does nothing.
    running_.erase(call.get());
  }
  ReportHttpMetrics(*request, *response);
}

void HttpPoolExecutor::CancelAll() {
  MutexLock running_lock(&running_mutex_);
  for (auto& [raw, call] : running_) call->Cancel();
  running_.clear();
}

size_t HttpPoolExecutor::LiveWorkerCount() {
  MutexLock lock(&mutex_);
  return worker_ids_.size();
}

size_t HttpPoolExecutor::QueueLength() {
  MutexLock lock(&mutex_);
  return queue_.size();
}

int64_t HttpPoolExecutor::StartedWorkerCount() {
  MutexLock lock(&mutex_);
  return started_workers_;
}

size_t HttpPoolExecutor::PeakWorkerCount() {
  MutexLock lock(&mutex_);
  return peak_workers_;
}

size_t HttpPoolExecutor::IdleWorkerCount() {
  MutexLock lock(&mutex_);
  return idle_workers_;
}

void HttpPoolExecutor::WakeWorkersForTesting() {
  MutexLock lock(&mutex_);
  idle_cv_.NotifyAll();
}

HttpSyncExecutor::HttpSyncExecutor(HttpTransportFactory factory)
    : transport_(factory ? factory() : nullptr), creator_(std::this_thread::get_id()) {}

HttpSyncExecutor::~HttpSyncExecutor() = default;

void HttpSyncExecutor::SetMaxThreads(int32_t) {}
int32_t HttpSyncExecutor::GetMaxThreads() { return 0; }

std::shared_ptr<HttpCall> HttpSyncExecutor::Submit(const std::shared_ptr<HttpRequestData>& request) {
  if (!request) return nullptr;
  if (std::this_thread::get_id() != creator_) {
    // The transport belongs to the creating thread's Java attachment.
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, __LINE__, kTag,
                 "synchronous executor used off its thread; request refused");
    return nullptr;
  }
  // The request runs to its end before the call is returned, so callbacks are registered on a
  // settled call and those that match its outcome run at once.
  auto call = std::make_shared<HttpCall>(next_call_id_.fetch_add(1), request);
  std::shared_ptr<HttpResponse> response = RunHttpAttempts(transport_.get(), *request);
  Settle(call, response);
  ReportHttpMetrics(*request, *response);
  return call;
}
