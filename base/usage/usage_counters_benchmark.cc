// An increment runs once per log line: it must stay one atomic add plus one store.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/usage/usage_counters.h"

static void BM_IncrementDetached(benchmark::State& state) {
  for (auto _ : state) UsageCounters::Increment(1);
}
BENCHMARK(BM_IncrementDetached)->Threads(1)->Threads(4);

static void BM_IncrementAttached(benchmark::State& state) {
  if (state.thread_index() == 0) {
    static const std::string path = "/tmp/pxne_usage_bench_" + std::to_string(getpid());
    if (!UsageCounters::AttachFile(path)) state.SkipWithError("cannot attach");
    unlink(path.c_str());  // the mapping stays valid
  }
  for (auto _ : state) UsageCounters::Increment(1);
}
BENCHMARK(BM_IncrementAttached)->Threads(1)->Threads(4);
