// A 10 s 1080p clip transcoded to 720p through the transcoder's natives as the Java class drives
// them (the parameter object read by field, a Java callback, the software H.264 encoder at
// 1000 kbit/s with a 100-frame GOP at 25 fps, AAC copied), beside `ffmpeg` doing the same job on
// the same input with libx264 at the same rate, GOP and frame rate; in one run: the wall time of
// each and their ratio (goal 1.0 or less). The natives hide the stages: their shares come from
// the direct benchmark of the same job (tools/transcode/transcode_benchmark.cc).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "pxne_test_paths.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::CallStringMethod;
using pxne::test::ClearException;
using pxne::test::NewSdkObject;
using pxne::test::SetBoolField;
using pxne::test::SetFieldValue;
using pxne::test::SetIntField;
using pxne::test::SetStringField;

constexpr const char* kClass = "com/vantor/cliprasdk/transcode/NativeTranscode2";
constexpr const char* kParamClass = "com/vantor/cliprasdk/transcode/NativeTranscode2$TranscodeParam";
constexpr const char* kCallbackSig = "Lcom/vantor/cliprasdk/transcode/NativeTranscode2$TranscodeCallback;";

media_test::MediaDir* g_dir;
std::string g_clip;

// Made before the JVM starts: ffmpeg is forked from a process without its threads.
void MakeClip() {
  g_dir = new media_test::MediaDir();
  g_clip = g_dir->Make("clip.mp4", media_test::VideoSource(1920, 1080, 25, 10) + " " + media_test::AudioSource(44100, 10) +
                                       " -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac");
}

// Seconds for one transcode through the natives, from nativeInit to the callback's onExit; a
// negative value when it did not start, did not end, or reported an error.
double ThroughNatives(JNIEnv* env, const std::string& out) {
  if (env->PushLocalFrame(32) != 0) return -1;
  double seconds = -1;
  jobject natives = NewSdkObject(env, kClass);
  jobject param = NewSdkObject(env, kParamClass);
  jobject rec = NewSdkObject(env, "pxnetest/TranscodeRecorder");
  if (natives && param && rec) {
    jclass cls = env->GetObjectClass(natives);
    jmethodID create = env->GetMethodID(cls, "nativeCreate", "()J");
    jmethodID dispose = env->GetMethodID(cls, "nativeDispose", "(J)V");
    jmethodID init = env->GetMethodID(cls, "nativeInit", "(JLjava/lang/Object;)I");
    jmethodID uninit = env->GetMethodID(cls, "nativeUninit", "(J)V");
    jmethodID start = env->GetMethodID(cls, "nativeStart", "(J)I");
    jmethodID stop = env->GetMethodID(cls, "nativeStop", "(J)V");
    jmethodID extra = env->GetMethodID(cls, "nativeSetExtraParam", "(JII)V");
    jclass rec_cls = env->GetObjectClass(rec);
    jmethodID await_exit = env->GetMethodID(rec_cls, "awaitExit", "(J)Z");
    jvalue cb;
    cb.l = rec;
    const bool fields = !ClearException(env) && SetStringField(env, param, "intputPath", g_clip) &&
                        SetStringField(env, param, "outputPath", out) && SetFieldValue(env, param, "cb", kCallbackSig, cb) &&
                        SetIntField(env, param, "cropMode", 1) && SetIntField(env, param, "cropWidth", 1920) &&
                        SetIntField(env, param, "cropHeight", 1080) && SetIntField(env, param, "outputWidth", 1280) &&
                        SetIntField(env, param, "outputHeight", 720) && SetBoolField(env, param, "useHWDecoder", false);
    if (fields) {
      const jlong h = env->CallLongMethod(natives, create);
      bool ok = !ClearException(env) && h != 0;
      // The software encoder, its GOP, bit rate and frame rate: settings before Init.
      const int settings[][2] = {{0, 1}, {6, 100}, {7, 1000}, {8, 25}};
      for (const auto& kv : settings) {
        env->CallVoidMethod(natives, extra, h, kv[0], kv[1]);
        ok = !ClearException(env) && ok;
      }
      const auto begin = std::chrono::steady_clock::now();
      if (ok) ok = env->CallIntMethod(natives, init, h, param) == 0 && !ClearException(env);
      if (ok) ok = env->CallIntMethod(natives, start, h) == 0 && !ClearException(env);
      if (ok) ok = env->CallBooleanMethod(rec, await_exit, static_cast<jlong>(300000)) == JNI_TRUE && !ClearException(env);
      ClearException(env);
      if (ok) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      for (jmethodID m : {stop, uninit, dispose}) {
        env->CallVoidMethod(natives, m, h);
        ClearException(env);
      }
      const std::string log = CallStringMethod(env, rec, "log");
      if (log.find("error") != std::string::npos || log.find("progress 100\nexit\n") == std::string::npos) seconds = -1;
    }
  }
  ClearException(env);
  env->PopLocalFrame(nullptr);
  return seconds;
}

double Ffmpeg(const std::string& out) {
  const auto begin = std::chrono::steady_clock::now();
  int status = 0;
  media_test::Run("ffmpeg -nostdin -v error -y -threads 8 -i '" + g_clip +
                      "' -vf scale=1280:720 -c:v libx264 -b:v 1000k -maxrate 1200k -bufsize 2000k -g 100 -r 25 -bf 0"
                      " -c:a copy '" + out + "'",
                  &status);
  if (status != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_Transcode1080pTo720pThroughNativesVsFfmpeg(benchmark::State& state) {
  if (g_clip.empty()) {
    state.SkipWithError("no clip");
    return;
  }
  JNIEnv* env = pxne::test::Env();
  double natives = 0, ffmpeg = 0;
  for (auto _ : state) {
    const double a = ThroughNatives(env, g_dir->File("natives.mp4"));
    const double b = Ffmpeg(g_dir->File("ffmpeg.mp4"));
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? "the transcode through the natives failed" : "ffmpeg failed");
      return;
    }
    natives += a;
    ffmpeg += b;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["natives_s"] = natives / runs;
  state.counters["ffmpeg_s"] = ffmpeg / runs;
  state.counters["natives_over_ffmpeg"] = natives / ffmpeg;
}
BENCHMARK(BM_Transcode1080pTo720pThroughNativesVsFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The X server (for the filter's EGL context) and the clip come before the JVM's threads.
  gltest::Xvfb::Ensure();
  MakeClip();
  if (!pxne::test::CreateJvm(pxne::test::DefaultOptions())) return 2;
  if (!pxne::test::LoadLibraryThroughSdk(pxne::test::Env(), PXNE_TEST_LIB_PATH)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
