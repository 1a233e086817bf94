// Cost of one log call on the caller's thread: below the module's threshold (the enable test
// alone: region switch and two atomic loads) and passing it (format, header, both sinks).
#include <benchmark/benchmark.h>

#include "base/log/zel_log.h"
#include "base/log/zel_logger_manager.h"

namespace {

constexpr int kModule = 6;

void Configure() {
  static bool done = [] {
    ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(kModule)->GetConfig();
    config->SetLogcatEnabled(true);
    config->SetFileEnabled(true);
    config->SetLogcatLevel(kZelLogInfo);
    config->SetFileLevel(kZelLogInfo);
    return true;
  }();
  (void)done;
}

void BM_ZelLogDisabled(benchmark::State& state) {
  Configure();
  int i = 0;
  for (auto _ : state) {
    ZelLogPrintf(kZelLogDebug, kModule, __FILE__, __LINE__, "Bench", "frame %d of %s", i++, "stream");
  }
}
BENCHMARK(BM_ZelLogDisabled);

void BM_ZelLogEnabled(benchmark::State& state) {
  Configure();
  int i = 0;
  for (auto _ : state) {
    ZelLogPrintf(kZelLogInfo, kModule, __FILE__, __LINE__, "Bench", "frame %d of %s", i++, "stream");
  }
}
BENCHMARK(BM_ZelLogEnabled);

}  // namespace
