// A recording as an application makes it through `NativeRecorder`: a 1280x720 30 fps file source
// beside 16-bit stereo PCM pushed in real time for 10 s, the software H.264 encoder and AAC, then
// stop and the drain until onExit. Reported: the video time encoded when stop is called against
// the wall time since start (goal: within 0.5 s), the drain time after stop and the process CPU
// time; beside it, the same job through the ffmpeg CLI (decode, scale, libx264 ultrafast, AAC)
// with its CPU time, and the ratio of the two. By hand: build/tests/jni_recorder_benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <string>
#include <vector>

#include "pxne_test_paths.h"
#include "record/recorder/record_params.h"
#include "render/core/render_log.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"
#include "tests/jni/recorder_test_util.h"

namespace {

using pxne::test::Env;
using pxne::test::JavaObject;

constexpr int kW = 1280, kH = 720;
constexpr int kSamplesPerPush = 1470;
constexpr int64_t kLengthUs = 10000000;

media_test::MediaDir* g_dir;
std::string g_clip;
std::string g_pcm;

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

double CpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Made before the JVM starts: ffmpeg is forked from a process without its threads.
void MakeInputs() {
  g_dir = new media_test::MediaDir();
  g_clip = g_dir->Make("clip.mp4", media_test::VideoSource(kW, kH, 30, 12) +
                                       " -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p");
  // The pushed PCM as the ffmpeg job reads it.
  g_pcm = g_dir->Make("tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -ac 2 -c:a pcm_s16le");
}

struct Figures {
  double encoded_at_stop_s = 0;
  double wall_at_stop_s = 0;
  double drain_s = 0;
  double cpu_s = 0;
};

int64_t LastProgress(const JavaObject& events) {
  int64_t last = -1;
  for (const std::string& line : events.Strings("lines"))
    if (line.rfind("onDuration ", 0) == 0) last = atoll(line.c_str() + 11);
  return last;
}

bool Exited(const JavaObject& events) {
  const auto lines = events.Strings("lines");
  return !lines.empty() && lines.back().rfind("onExit 0", 0) == 0;
}

// One part through the natives; false when a step failed or the part never ended.
bool ThroughNatives(JNIEnv* env, const std::string& out, Figures* f) {
  JavaObject recorder{env, "com/vantor/cliprasdk/recorder/NativeRecorder"};
  JavaObject sources{env, "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  JavaObject events{env, "pxnetest/RecorderEvents"};
  if (!recorder.obj() || !sources.obj() || !events.obj()) return false;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const jlong h = recorder.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
  if (h == 0) return false;
  recorder.Void("setCallback", "(JLjava/lang/Object;)V", h, events.obj());
  recorder.Void("setParam", "(JII)V", h, jint{kParamFrameRate}, jint{30});
  recorder.Void("setVideoSize", "(JII)V", h, jint{kW}, jint{kH});
  recorder.Void("setParam", "(JII)V", h, jint{0}, jint{1});
  jstring jclip = env->NewStringUTF(g_clip.c_str());
  const jlong video = sources.Long("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0},
                                   jlong{12000000}, jboolean{false});
  env->DeleteLocalRef(jclip);
  const jlong audio = sources.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
  bool ok = video != 0 && audio != 0;
  if (ok) {
    sources.Void("nativeSetNeedOutput", "(JZZZ)V", video, jboolean{true}, jboolean{false}, jboolean{true});
    sources.Void("nativeSetNeedOutput", "(JZZZ)V", audio, jboolean{true}, jboolean{true}, jboolean{false});
    sources.Void("nativeSetNeedRender", "(JZZZ)V", audio, jboolean{false}, jboolean{true}, jboolean{false});
    ok = recorder.Int("nativeAddSource", "(JJ)I", h, video) == 0 && recorder.Int("nativeAddSource", "(JJ)I", h, audio) == 0 &&
         recorder.Int("nativeUpdateSource", "(JJ)I", h, video) == 0 && recorder.Int("startPreview", "(J)I", h) == 0;
  }
  if (ok) {
    jstring jpath = env->NewStringUTF(out.c_str());
    ok = recorder.Int("start", "(JLjava/lang/String;J)I", h, jpath, jlong{-1}) == 0;
    env->DeleteLocalRef(jpath);
  }
  if (ok) {
    recorder_test::Tone tone(kSamplesPerPush);
    const int64_t begun = NowUs();
    int64_t pushed = 0;
    int64_t stopped_at = -1;
    while (!Exited(events) && NowUs() - begun < 120000000) {
      const int64_t due = begun + pushed * 1000000 / 44100;
      while (NowUs() < due) {
        const int64_t left = due - NowUs();
        timespec ts{0, static_cast<long>(std::min<int64_t>(left, 5000) * 1000)};
        nanosleep(&ts, nullptr);
      }
      jbyteArray pcm = tone.Next(env);
      recorder.Int("nativeAddAudioBuffer", "(JJ[BI)I", h, audio, pcm, env->GetArrayLength(pcm));
      env->DeleteLocalRef(pcm);
      pushed += kSamplesPerPush;
      if (stopped_at < 0 && NowUs() - begun >= kLengthUs) {
        f->encoded_at_stop_s = static_cast<double>(LastProgress(events)) / 1e6;
        f->wall_at_stop_s = static_cast<double>(NowUs() - begun) / 1e6;
        stopped_at = NowUs();
        ok = recorder.Int("stop", "(J)I", h) == 0;
        if (!ok) break;
      }
    }
    ok = ok && Exited(events);
    f->drain_s = static_cast<double>(NowUs() - stopped_at) / 1e6;
  }
  recorder.Void("release", "(J)V", h);
  if (video) sources.Void("nativeDestroy", "(J)V", video);
  if (audio) sources.Void("nativeDestroy", "(J)V", audio);
  f->cpu_s = CpuSeconds(RUSAGE_SELF) - cpu0;
  return ok;
}

// The same job through the ffmpeg CLI; its CPU time in seconds, negative when it failed.
double FfmpegCpu(const std::string& out) {
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  int status = 0;
  media_test::Run("ffmpeg -nostdin -v error -y -i '" + g_clip + "' -i '" + g_pcm +
                      "' -map 0:v -map 1:a -t 10 -vf scale=1280:720 -r 30 -c:v libx264 -preset ultrafast -c:a aac '" +
                      out + "'",
                  &status);
  if (status != 0) return -1;
  return CpuSeconds(RUSAGE_CHILDREN) - cpu0;
}

void BM_Record720pTenSecondsVsFfmpeg(benchmark::State& state) {
  if (g_clip.empty() || g_pcm.empty()) {
    state.SkipWithError("no inputs");
    return;
  }
  SetRenderLogCallback(&Quiet);
  JNIEnv* env = pxne::test::Env();
  Figures sum;
  double ffmpeg = 0;
  for (auto _ : state) {
    Figures f;
    if (!ThroughNatives(env, g_dir->File("natives.mp4"), &f)) {
      state.SkipWithError("the recording through the natives failed");
      return;
    }
    const double b = FfmpegCpu(g_dir->File("ffmpeg.mp4"));
    if (b < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    sum.encoded_at_stop_s += f.encoded_at_stop_s;
    sum.wall_at_stop_s += f.wall_at_stop_s;
    sum.drain_s += f.drain_s;
    sum.cpu_s += f.cpu_s;
    ffmpeg += b;
  }
  SetRenderLogCallback(nullptr);
  const double runs = static_cast<double>(state.iterations());
  state.counters["wall_at_stop_s"] = sum.wall_at_stop_s / runs;
  state.counters["encoded_at_stop_s"] = sum.encoded_at_stop_s / runs;
  state.counters["behind_at_stop_s"] = (sum.wall_at_stop_s - sum.encoded_at_stop_s) / runs;
  state.counters["drain_s"] = sum.drain_s / runs;
  state.counters["natives_cpu_s"] = sum.cpu_s / runs;
  state.counters["ffmpeg_cpu_s"] = ffmpeg / runs;
  state.counters["cpu_natives_over_ffmpeg"] = sum.cpu_s / ffmpeg;
}
BENCHMARK(BM_Record720pTenSecondsVsFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The X server (for the render engine's EGL context) and the inputs come before the JVM's
  // threads.
  gltest::Xvfb::Ensure();
  MakeInputs();
  if (!pxne::test::CreateJvm(pxne::test::DefaultOptions())) return 2;
  if (!pxne::test::LoadLibraryThroughSdk(pxne::test::Env(), PXNE_TEST_LIB_PATH)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
