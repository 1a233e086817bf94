// A recording as an application makes it through `NativeRecorder`: a 1280x720 30 fps file source
// of camera-like content (a photograph panned and zoomed, with grain) beside 16-bit stereo PCM
// pushed in real time for 10 s, the software H.264 encoder and AAC, then stop and the drain until
// onExit; once alone and once beside 8 busy loops of its own. Reported: the video time encoded
// when stop is called against the wall time since start (goal: within 0.5 s), the drain time
// after stop (goal: under 0.5 s) and the process CPU
// time; beside it, the same job through the ffmpeg CLI (decode, scale, libx264 ultrafast, AAC)
// with its CPU time, and the ratio of the two. The render engine here is llvmpipe, whose thread
// count (LP_NUM_THREADS, every core by default) is printed beside the figures.
//
// Second, the software encoder alone at the configuration the recorder gives it for this job
// (1280x720, 30 fps, the bit rate of the default quality, business type 2), fed the clip's own
// pictures as I420: frames per second of wall and of the encoding thread's CPU time, and the
// threads the encoder adds to the process.
//
// Third, the stop of a 2-s capped part whose file source and pushed PCM have both reached the
// cap: the time from stop to onExit (goal: under 200 ms). By hand: build/tests/jni_recorder_benchmark.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "encoder/video/encoder_frame.h"
#include "encoder/video/soft_h264_encoder.h"
#include "encoder/video/video_encoder_config.h"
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
constexpr int kRawFrames = 150;

media_test::MediaDir* g_dir;
std::string g_clip;
std::string g_pcm;
std::string g_raw;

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

// Camera-like content as the encoder benchmark (h264enc/core/encoder_benchmark.cc) makes it: a
// photograph that Debian ships (lomiri-wallpapers-20.04, installed by scripts/setup.sh), cut to the
// picture's aspect and scaled to one and a half times its width, a window panned and zoomed over
// it and noise that changes every frame.
constexpr const char* kPhotograph = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg";

std::string CameraLikeFilter(int w, int h) {
  const std::string W = std::to_string(w), H = std::to_string(h);
  return "crop='min(iw,ih*" + W + "/" + H + ")':'min(ih,iw*" + H + "/" + W + ")',scale=" + std::to_string(w * 3 / 2) +
         ":-2,zoompan=z='1.2+0.15*sin(on/70)':x='(iw-iw/zoom)/2*(1+0.8*sin(on/60))':"
         "y='(ih-ih/zoom)/2*(1+0.8*sin(on/85))':d=1:s=" + W + "x" + H + ":fps=30,noise=alls=6:allf=t";
}

// Made before the JVM starts: ffmpeg is forked from a process without its threads.
void MakeInputs() {
  g_dir = new media_test::MediaDir();
  if (access(kPhotograph, R_OK) != 0) return;
  g_clip = g_dir->Make("clip.mp4", "-loop 1 -framerate 30 -i '" + std::string(kPhotograph) + "' -vf \"" +
                                       CameraLikeFilter(kW, kH) + "\" -frames:v 360" +
                                       " -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p");
  // The pushed PCM as the ffmpeg job reads it.
  g_pcm = g_dir->Make("tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -ac 2 -c:a pcm_s16le");
  // The clip's first pictures, as the encoder takes them.
  if (!g_clip.empty())
    g_raw = g_dir->Make("frames.yuv", "-i '" + g_clip + "' -frames:v " + std::to_string(kRawFrames) +
                                          " -f rawvideo -pix_fmt yuv420p");
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

std::string LlvmpipeThreads() {
  const char* n = getenv("LP_NUM_THREADS");
  return n ? n : "default";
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

// Threads that only spin, standing for other work on the machine, from construction to
// destruction.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// With an argument of n, the recording runs beside n busy loops of this process.
void BM_Record720pTenSecondsVsFfmpeg(benchmark::State& state) {
  if (g_clip.empty() || g_pcm.empty()) {
    state.SkipWithError(access(kPhotograph, R_OK) != 0 ? "no photograph: install lomiri-wallpapers-20.04" : "no inputs");
    return;
  }
  SetRenderLogCallback(&Quiet);
  JNIEnv* env = pxne::test::Env();
  Figures sum;
  double ffmpeg = 0;
  for (auto _ : state) {
    Figures f;
    bool recorded = false;
    {
      BusyLoops busy(static_cast<int>(state.range(0)));
      recorded = ThroughNatives(env, g_dir->File("natives.mp4"), &f);
    }
    if (!recorded) {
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
  state.SetLabel("llvmpipe threads " + LlvmpipeThreads() + ", busy loops " + std::to_string(state.range(0)));
  const double runs = static_cast<double>(state.iterations());
  state.counters["wall_at_stop_s"] = sum.wall_at_stop_s / runs;
  state.counters["encoded_at_stop_s"] = sum.encoded_at_stop_s / runs;
  state.counters["behind_at_stop_s"] = (sum.wall_at_stop_s - sum.encoded_at_stop_s) / runs;
  state.counters["drain_s"] = sum.drain_s / runs;
  state.counters["natives_cpu_s"] = sum.cpu_s / runs;
  state.counters["ffmpeg_cpu_s"] = ffmpeg / runs;
  state.counters["cpu_natives_over_ffmpeg"] = sum.cpu_s / ffmpeg;
}
BENCHMARK(BM_Record720pTenSecondsVsFfmpeg)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

class CountingCallback : public VideoEncoderCallback {
 public:
  int32_t OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& frame) override {
    if (frame && frame->frame_type != 3) {
      ++frames;
      bytes += frame->size;
    }
    return 0;
  }
  int32_t OnEncoderEvent(const std::shared_ptr<EncoderEvent>&) override { return 0; }
  int64_t frames = 0;
  int64_t bytes = 0;
};

// The encoder as the recorder configures it, nothing else on its thread.
void BM_SoftwareEncoderAloneAtRecordingConfig(benchmark::State& state) {
  std::string raw;
  if (!g_raw.empty()) raw = base_test::ReadBytes(g_raw);
  if (raw.size() < size_t{kW} * kH * 3 / 2) {
    state.SkipWithError("no raw frames");
    return;
  }
  const size_t frame_bytes = size_t{kW} * kH * 3 / 2;
  const int pictures = static_cast<int>(raw.size() / frame_bytes);
  RecordParams params;
  params.width = kW;
  params.height = kH;
  params.frame_rate = 30;
  params.encoder_strategy = 3;
  VideoEncoderConfig config = MakeVideoEncoderConfig(params, -1, false);
  config.mEncoderFeature = CompleteEncoderFeature(config.mEncoderFeature);
  const VideoCodecFormat format = MakeVideoCodecFormat(config);
  const VideoEncoderCodecConfig codec = MakeCodecConfig(config, format);
  const int32_t lines[4] = {kW, kW / 2, kW / 2, 0};
  std::vector<std::shared_ptr<RawVideoFrame>> frames;
  for (int i = 0; i < pictures; ++i) {
    auto* buffer = static_cast<uint8_t*>(malloc(frame_bytes + 32));
    memcpy(buffer, raw.data() + frame_bytes * i, frame_bytes);
    frames.push_back(std::make_shared<RawVideoFrame>(buffer, static_cast<int32_t>(frame_bytes), lines, kW, kH,
                                                     kEncoderPixelFormatI420, 0));
  }
  double wall = 0, cpu = 0;
  int64_t encoded = 0, bytes = 0;
  int added_threads = 0;
  for (auto _ : state) {
    CountingCallback callback;
    SoftH264Encoder encoder(format);
    encoder.RegisterEncodeCompleteCallback(&callback);
    const int before = ThreadCount();
    if (encoder.InitEncode(codec, 2) != 0) {
      state.SkipWithError("InitEncode failed");
      return;
    }
    const double wall0 = static_cast<double>(NowUs()) / 1e6;
    const double cpu0 = ThreadCpuSeconds();
    // Forth and back through the pictures, so the motion stays continuous: 10 s of video.
    for (int i = 0; i < 300; ++i) {
      const int cycle = i % (2 * pictures);
      const std::shared_ptr<RawVideoFrame>& frame = frames[cycle < pictures ? cycle : 2 * pictures - 1 - cycle];
      frame->pts_us = int64_t{i} * 33333;
      frame->timestamp_ms = frame->pts_us / 1000;
      if (encoder.Encode(frame, i == 0 ? 1 : 2) < 0) {
        state.SkipWithError("Encode failed");
        return;
      }
    }
    wall += static_cast<double>(NowUs()) / 1e6 - wall0;
    cpu += ThreadCpuSeconds() - cpu0;
    added_threads = ThreadCount() - before;
    encoded += callback.frames;
    bytes += callback.bytes;
  }
  state.counters["fps_wall"] = static_cast<double>(encoded) / wall;
  state.counters["fps_thread_cpu"] = static_cast<double>(encoded) / cpu;
  state.counters["threads_added"] = added_threads;
  state.counters["config_threads"] = codec.threads;
  state.counters["kbps"] = static_cast<double>(bytes) * 8 / 10.0 / 1000 / static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(encoded) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SoftwareEncoderAloneAtRecordingConfig)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The stop of a part whose streams have both reached its end: the clip as a file source beside
// PCM pushed in real time, capped at 2 s and stopped once the progress reaches the cap (as the
// main job does), PCM pushed on until onExit. The time from the stop to onExit, in ms (goal:
// under 200); negative when the part failed.
double StopToExitMs(JNIEnv* env, const std::string& out) {
  constexpr int64_t kCapUs = 2000000;
  JavaObject recorder{env, "com/vantor/cliprasdk/recorder/NativeRecorder"};
  JavaObject sources{env, "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  JavaObject events{env, "pxnetest/RecorderEvents"};
  if (!recorder.obj() || !sources.obj() || !events.obj()) return -1;
  const jlong h = recorder.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
  if (h == 0) return -1;
  recorder.Void("setCallback", "(JLjava/lang/Object;)V", h, events.obj());
  recorder.Void("setParam", "(JII)V", h, jint{kParamFrameRate}, jint{30});
  recorder.Void("setVideoSize", "(JII)V", h, jint{320}, jint{240});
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
    ok = recorder.Int("start", "(JLjava/lang/String;J)I", h, jpath, jlong{kCapUs}) == 0;
    env->DeleteLocalRef(jpath);
  }
  double ms = -1;
  if (ok) {
    recorder_test::Tone tone(kSamplesPerPush);
    const int64_t begun = NowUs();
    int64_t pushed = 0;
    int64_t stopped_at = -1;
    while (!Exited(events) && NowUs() - begun < 60000000) {
      const int64_t due = begun + pushed * 1000000 / 44100;
      while (NowUs() < due && !Exited(events)) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
      }
      if (Exited(events)) break;
      jbyteArray pcm = tone.Next(env);
      recorder.Int("nativeAddAudioBuffer", "(JJ[BI)I", h, audio, pcm, env->GetArrayLength(pcm));
      env->DeleteLocalRef(pcm);
      pushed += kSamplesPerPush;
      if (stopped_at < 0 && LastProgress(events) >= kCapUs) {
        stopped_at = NowUs();
        if (recorder.Int("stop", "(J)I", h) != 0) break;
      }
    }
    if (stopped_at >= 0 && Exited(events)) ms = static_cast<double>(NowUs() - stopped_at) / 1000.0;
  }
  recorder.Void("release", "(J)V", h);
  if (video) sources.Void("nativeDestroy", "(J)V", video);
  if (audio) sources.Void("nativeDestroy", "(J)V", audio);
  return ms;
}

void BM_StopToExitWithBothStreamsAtTheEnd(benchmark::State& state) {
  if (g_clip.empty()) {
    state.SkipWithError("no inputs");
    return;
  }
  SetRenderLogCallback(&Quiet);
  JNIEnv* env = pxne::test::Env();
  double sum = 0, worst = 0;
  for (auto _ : state) {
    const double ms = StopToExitMs(env, g_dir->File("stopped.mp4"));
    if (ms < 0) {
      state.SkipWithError("the part did not finish");
      return;
    }
    sum += ms;
    worst = std::max(worst, ms);
  }
  SetRenderLogCallback(nullptr);
  state.counters["stop_to_exit_ms"] = sum / static_cast<double>(state.iterations());
  state.counters["worst_stop_to_exit_ms"] = worst;
  state.counters["goal_ms"] = 200;
}
BENCHMARK(BM_StopToExitWithBothStreamsAtTheEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
