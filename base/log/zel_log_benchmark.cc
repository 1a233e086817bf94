// Cost of one log call on the caller's thread: below the module's threshold (the enable test
// alone: region switch and two atomic loads) and passing it (format, header, both sinks, the
// file sink writing into a temporary log directory on the writer thread).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "base/file/file_util.h"
#include "base/log/zel_log.h"
#include "base/log/zel_log_sink.h"
#include "base/log/zel_logger_manager.h"

namespace {

constexpr int kModule = 6;
// The process books at most 20 MiB of a module's files before the module stops writing
// them; this many lines stay below that, so every one is written.
constexpr int kEnabledLines = 60000;

void Configure() {
  static bool done = [] {
    char tmpl[] = "/tmp/zel_log_benchmark_XXXXXX";
    static std::string dir = mkdtemp(tmpl);
    ZelLoggerManager::GetInstance()->GetConfig()->SetLogDirectory(dir);
    atexit([] {
      ZelLogSinkRegistry::GetInstance()->FlushFileSinks();
      FileUtil::RemoveDir(dir, true);
    });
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
  ZelLogSinkRegistry::GetInstance()->FlushFileSinks();
}
BENCHMARK(BM_ZelLogEnabled)->Iterations(kEnabledLines);
// Four threads logging into the same module at once.
BENCHMARK(BM_ZelLogEnabled)->Iterations(kEnabledLines / 4)->Threads(4);

}  // namespace
