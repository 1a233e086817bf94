// The pool's own cost per request (queueing, scoring, settling, reporting) with a transport that
// answers at once, and the URL helpers on typical texts.
#include <benchmark/benchmark.h>

#include "http/http_executor.h"
#include "http/http_test_util.h"
#include "http/url_util.h"

namespace {

void BM_PoolRoundTrip(benchmark::State& state) {
  http_test::ScopedRecordingStatManager stats;
  auto net = std::make_shared<http_test::FakeNet>();
  HttpPoolExecutor pool(http_test::FakeFactory(net));
  const int batch = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<HttpCall>> calls(batch);
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      auto d = std::make_shared<HttpRequestData>();
      d->url = "https://h/p";
      calls[i] = pool.Submit(d);
    }
    for (auto& c : calls) c->Wait(10000);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PoolRoundTrip)->Arg(1)->Arg(64)->Arg(1000)->UseRealTime();

void BM_UrlEncode(benchmark::State& state) {
  const std::string text = "e=20001&args={\"url\":\"https://h/p?q=1\",\"msg\":\"Request timeout\"}";
  for (auto _ : state) benchmark::DoNotOptimize(UrlEncode(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UrlEncode);

}  // namespace
