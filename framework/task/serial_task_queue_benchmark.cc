// Post-to-run latency and posting throughput of a serial task queue on its fixed thread, each
// beside a bare mutex-and-condition-variable worker measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"
#include "framework/task/serial_task_queue.h"

namespace {

std::atomic<int64_t> g_allocations{0};

// The reference: one thread, one mutex, one condition variable, a deque of callables.
class BareWorker {
 public:
  BareWorker() : thread_([this] { Loop(); }) {}
  ~BareWorker() {
    {
      MutexLock lock(&mutex_);
      stop_ = true;
    }
    cv_.NotifyOne();
    thread_.join();
  }
  void Post(std::function<void()> fn) {
    {
      MutexLock lock(&mutex_);
      tasks_.push_back(std::move(fn));
    }
    cv_.NotifyOne();
  }

 private:
  void Loop() {
    MutexLock lock(&mutex_);
    for (;;) {
      while (!(stop_ || !tasks_.empty())) cv_.Wait(&lock);
      if (stop_) return;
      std::function<void()> fn = std::move(tasks_.front());
      tasks_.pop_front();
      lock.Unlock();
      fn();
      lock.Lock();
    }
  }
  Mutex mutex_;
  CondVar cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

using Clock = std::chrono::steady_clock;

// The worker has gone back to sleep between samples, so each post wakes an idle thread.
void IdleGap() { std::this_thread::sleep_for(std::chrono::microseconds(300)); }

template <typename PostFn>
void MeasureLatency(benchmark::State& state, PostFn post) {
  std::atomic<int64_t> ran_at{0};
  for (auto _ : state) {
    IdleGap();
    ran_at.store(0, std::memory_order_relaxed);
    const auto start = Clock::now();
    post([&ran_at] {
      ran_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    });
    int64_t end;
    while ((end = ran_at.load(std::memory_order_acquire)) == 0) {
    }
    state.SetIterationTime(
        std::chrono::duration<double>(Clock::duration(end) - start.time_since_epoch()).count());
  }
}

void BM_Latency_BareWorker(benchmark::State& state) {
  BareWorker worker;
  MeasureLatency(state, [&](std::function<void()> fn) { worker.Post(std::move(fn)); });
}
BENCHMARK(BM_Latency_BareWorker)->UseManualTime()->Iterations(3000);

void BM_Latency_SerialTaskQueue(benchmark::State& state) {
  auto queue = SerialTaskQueue::Create(kTaskQueueThreadFixed, "bench_latency");
  MeasureLatency(state, [&](std::function<void()> fn) {
    queue->PostTask(CoreTask::create(RTC_FROM_HERE, "bench", kCoreTaskCommand, std::move(fn)));
  });
  queue->Stop();
}
BENCHMARK(BM_Latency_SerialTaskQueue)->UseManualTime()->Iterations(3000);

constexpr int kBatch = 10000;

// Producers post kBatch tasks each while the consumer drains; timed until the last has run.
template <typename PostFn>
void MeasureThroughput(benchmark::State& state, PostFn post) {
  const int producers = static_cast<int>(state.range(0));
  std::atomic<int64_t> ran{0};
  int64_t target = 0;
  for (auto _ : state) {
    target += static_cast<int64_t>(kBatch) * producers;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&] {
        for (int i = 0; i < kBatch; ++i) post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
      });
    }
    for (auto& t : threads) t.join();
    while (ran.load(std::memory_order_relaxed) < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch * producers);
}

void BM_Throughput_BareWorker(benchmark::State& state) {
  BareWorker worker;
  MeasureThroughput(state, [&](std::function<void()> fn) { worker.Post(std::move(fn)); });
}
BENCHMARK(BM_Throughput_BareWorker)->Arg(1)->Arg(4)->UseRealTime();

// The same worker with one heap object per item, made by the poster and freed by the worker,
// as every queued task is: separates the queue's own cost from the allocator's.
void BM_Throughput_BareWorkerHeapItem(benchmark::State& state) {
  BareWorker worker;
  MeasureThroughput(state, [&](std::function<void()> fn) {
    auto item = std::make_shared<std::function<void()>>(std::move(fn));
    worker.Post([item] { (*item)(); });
  });
}
BENCHMARK(BM_Throughput_BareWorkerHeapItem)->Arg(1)->Arg(4)->UseRealTime();

void BM_Throughput_SerialTaskQueue(benchmark::State& state) {
  auto queue = SerialTaskQueue::Create(kTaskQueueThreadFixed, "bench_throughput");
  MeasureThroughput(state, [&](std::function<void()> fn) {
    queue->PostTask(CoreTask::create(RTC_FROM_HERE, "bench", kCoreTaskCommand, std::move(fn)));
  });
  queue->Stop();
}
BENCHMARK(BM_Throughput_SerialTaskQueue)->Arg(1)->Arg(4)->UseRealTime();

// Heap allocations per post of an already made task while the queue is busy.
void BM_AllocationsPerPost_SerialTaskQueue(benchmark::State& state) {
  auto queue = SerialTaskQueue::Create(kTaskQueueThreadFixed, "bench_alloc");
  std::atomic<int64_t> ran{0};
  auto task = CoreTask::create(RTC_FROM_HERE, "bench", kCoreTaskCommand,
                               [&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
  // Warm the lane up to its working size.
  for (int i = 0; i < kBatch; ++i) queue->PostTask(task);
  queue->Flush(true, true);
  int64_t posts = 0, allocations = 0;
  for (auto _ : state) {
    const int64_t before = g_allocations.load();
    for (int i = 0; i < kBatch; ++i) queue->PostTask(task);
    allocations += g_allocations.load() - before;
    posts += kBatch;
    queue->Flush(true, true);
  }
  state.counters["allocs_per_post"] = static_cast<double>(allocations) / static_cast<double>(posts);
  queue->Stop();
}
BENCHMARK(BM_AllocationsPerPost_SerialTaskQueue)->Iterations(50);

}  // namespace

// Counts every allocation of the process; the pair goes through pointers so the compiler does not
// match malloc against delete.
namespace {
void* (*volatile g_malloc)(size_t) = std::malloc;
void (*volatile g_free)(void*) = std::free;
}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = g_malloc(size ? size : 1)) return p;
  std::abort();
}
void operator delete(void* p) noexcept { g_free(p); }
void operator delete(void* p, size_t) noexcept { g_free(p); }
