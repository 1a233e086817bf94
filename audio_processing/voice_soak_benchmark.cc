// By hand: the 10-minute soak of the processing interface, every combination of echo cancellation,
// noise suppression and gain control in pink noise at -35 and -20 dBFS (voice_soak_test runs 70 s
// of the same). Prints, per run, failed calls, clipped samples, the talker's distance from the
// target (or from its own level without the gain control), its quietest window, and the CPU time
// as a multiple of real time.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <time.h>

#include <vector>

#include "audio_processing/vantor_apm.h"
#include "tests/fixtures/audio_processing/voice_soak.h"

namespace {

long Quiet(const char*, long length) { return length; }

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void BM_VoiceSoakTenMinutes(benchmark::State& state) {
  VantorAP_SetLogCallback(&Quiet);
  const double noise = state.range(0) == 0 ? -35 : -20;
  const double talker = state.range(0) == 0 ? -26 : -12;
  const std::vector<int16_t> talk = voice_soak::Talk(16000, talker);
  for (auto _ : state) {
    for (int combo = 1; combo < 8; ++combo) {
      voice_soak::Setup s;
      s.aec = combo & 1;
      s.ns = (combo >> 1) & 1;
      s.agc = (combo >> 2) & 1;
      s.seconds = 600;
      s.talker_dbfs = talker;
      s.noise_dbfs = noise;
      const double t0 = CpuSeconds();
      const voice_soak::Figures f = voice_soak::Run(s, talk, -1.0);
      const double cpu = CpuSeconds() - t0;
      printf("aec %d ns %d agc %d, talker %.0f, noise %.0f dBFS: failed %d, clipped %d, worst %.1f dB from %s, "
             "quietest window %.1f dBFS, cpu %.1f s (%.4f x real time)\n",
             s.aec, s.ns, s.agc, talker, noise, f.failed_calls, f.clipped_samples,
             s.agc ? f.worst_from_target_db : f.worst_from_input_db, s.agc ? "target" : "input", f.lowest_peak_db, cpu,
             cpu / s.seconds);
      fflush(stdout);
    }
  }
  VantorAP_SetLogCallback(nullptr);
}
// Argument: 0 for noise at -35 dBFS, 1 for -20 dBFS.
BENCHMARK(BM_VoiceSoakTenMinutes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
