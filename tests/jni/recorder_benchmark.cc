// A recording as an application makes it through `NativeRecorder`: a 1280x720 30 fps file source
// of camera-like content (a photograph panned and zoomed, with grain) beside 16-bit stereo PCM
// pushed in real time for 10 s, the software H.264 encoder and AAC, then stop and the drain until
// onExit; once alone and once beside 8 busy loops of its own. Reported: the video time encoded
// when stop is called against the wall time since start (goal: within 0.5 s), the drain time
// after stop (goal: under 0.5 s) and the recording's CPU time; beside it, the same job through
// the ffmpeg CLI (decode, scale, libx264 ultrafast, AAC) with its CPU time, and the ratio of the
// two. The render engine here is llvmpipe, whose thread count (LP_NUM_THREADS, every core by
// default) is printed beside the figures. The CPU time is split by stage from each thread's own
// time (the busy loops' and the sampler's left out): the encoder, llvmpipe's draws, the render
// thread (uploads, read-back, I420), the file source's decoding, the audio path, the muxer, the
// recorder's control threads and the Java side that pushes the PCM; each run also prints the
// busiest threads by name. Three runs of each, with their median and minimum.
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
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

constexpr const char* kBusyLoopName = "busy_loop";
constexpr const char* kSamplerName = "cpu_sampler";

// Each thread of this process by id: its name and its CPU seconds so far.
using ThreadTimes = std::map<int, std::pair<std::string, double>>;

ThreadTimes ReadThreadTimes() {
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  ThreadTimes times;
  DIR* d = opendir("/proc/self/task");
  if (!d) return times;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // After the name: state, then fields 4 to 13, then user and system time in ticks.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 0; i < 13 && rest >> field; ++i) {
      if (i == 11) user = atof(field.c_str());
      if (i == 12) system = atof(field.c_str());
    }
    times[atoi(e->d_name)] = {line.substr(open + 1, close - open - 1), (user + system) / tick};
  }
  closedir(d);
  return times;
}

// The CPU seconds each thread spends from construction to Take, by thread name. Threads are
// sampled every 250 ms so that those which end before Take keep their last reading.
class ThreadCpuSampler {
 public:
  ThreadCpuSampler() : before_(ReadThreadTimes()), last_(before_), thread_([this] { Loop(); }) {}
  ~ThreadCpuSampler() { Finish(); }

  std::map<std::string, std::pair<double, int>> Take() {
    Finish();
    Merge(ReadThreadTimes());
    std::map<std::string, std::pair<double, int>> by_name;
    for (const auto& [tid, entry] : last_) {
      auto it = before_.find(tid);
      const double base = it != before_.end() && it->second.first == entry.first ? it->second.second : 0;
      auto& slot = by_name[entry.first];
      slot.first += std::max(0.0, entry.second - base);
      ++slot.second;
    }
    return by_name;
  }

 private:
  void Loop() {
    pthread_setname_np(pthread_self(), kSamplerName);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      lock.unlock();
      ThreadTimes now = ReadThreadTimes();
      lock.lock();
      Merge(now);
      cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; });
    }
  }
  void Merge(const ThreadTimes& now) {
    for (const auto& [tid, entry] : now) {
      auto& slot = last_[tid];
      if (slot.first != entry.first || entry.second >= slot.second) slot = entry;
    }
  }
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  const ThreadTimes before_;
  ThreadTimes last_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The stages the CPU time is split into, by the names their threads carry (at most 15
// characters). The sampler's own thread is the benchmark's, not the recording's.
struct Stage {
  const char* counter;
  std::vector<const char*> prefixes;
};
const std::vector<Stage>& Stages() {
  static const std::vector<Stage> stages = {
      {"cpu_encoder_s", {"video_encoder"}},
      {"cpu_llvmpipe_draws_s", {"llvmpipe-"}},
      {"cpu_render_thread_s", {"render_p"}},
      {"cpu_file_decode_s", {"video_decoder", "video_pool", "media_source", "decode", "audio_decoder", "audio_pool"}},
      {"cpu_audio_s", {"audio_"}},
      {"cpu_muxer_s", {"muxer"}},
      {"cpu_recorder_control_s", {"recorder", "task_base", "timeline", "delayed_timer"}},
      {"cpu_java_side_s", {"jni_recorder_be", "VM ", "C1 ", "C2 ", "GC ", "G1 ", "Reference", "Finalizer",
                           "Signal", "Common-", "Service", "Monitor"}},
  };
  return stages;
}

const char* StageOf(const std::string& name) {
  for (const Stage& stage : Stages())
    for (const char* prefix : stage.prefixes)
      if (name.rfind(prefix, 0) == 0) return stage.counter;
  return "cpu_other_s";
}

struct Figures {
  double encoded_at_stop_s = 0;
  double wall_at_stop_s = 0;
  double drain_s = 0;
  double cpu_s = 0;
  std::map<std::string, double> stages;
  std::vector<std::pair<double, std::string>> threads;
};

// The recording's CPU time by stage and by thread name, the busy loops and the sampler left out.
void SplitCpu(const std::map<std::string, std::pair<double, int>>& by_name, Figures* f) {
  f->cpu_s = 0;
  for (const auto& [name, entry] : by_name) {
    if (name == kBusyLoopName || name == kSamplerName) continue;
    f->cpu_s += entry.first;
    f->stages[StageOf(name)] += entry.first;
    char label[64];
    snprintf(label, sizeof label, "%s x%d", name.c_str(), entry.second);
    f->threads.emplace_back(entry.first, label);
  }
  std::sort(f->threads.rbegin(), f->threads.rend());
}

// The recorder's callbacks as the loops below poll them: only the lines added since the last
// poll cross JNI, so that polling costs the same late in a long drain as at the start.
class EventLog {
 public:
  explicit EventLog(const JavaObject& events) : events_(events) {}
  void Poll() {
    for (std::string& line : events_.Strings("newLines")) {
      if (line.rfind("onDuration ", 0) == 0) last_progress_ = atoll(line.c_str() + 11);
      exited_ = line.rfind("onExit 0", 0) == 0;
    }
  }
  bool Exited() {
    Poll();
    return exited_;
  }
  int64_t LastProgress() {
    Poll();
    return last_progress_;
  }

 private:
  const JavaObject& events_;
  int64_t last_progress_ = -1;
  bool exited_ = false;
};

// One part through the natives; false when a step failed or the part never ended.
bool ThroughNatives(JNIEnv* env, const std::string& out, Figures* f) {
  JavaObject recorder{env, "com/vantor/cliprasdk/recorder/NativeRecorder"};
  JavaObject sources{env, "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  JavaObject events{env, "pxnetest/RecorderEvents"};
  if (!recorder.obj() || !sources.obj() || !events.obj()) return false;
  EventLog callbacks(events);
  ThreadCpuSampler sampler;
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
    while (!callbacks.Exited() && NowUs() - begun < 120000000) {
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
        f->encoded_at_stop_s = static_cast<double>(callbacks.LastProgress()) / 1e6;
        f->wall_at_stop_s = static_cast<double>(NowUs() - begun) / 1e6;
        stopped_at = NowUs();
        ok = recorder.Int("stop", "(J)I", h) == 0;
        if (!ok) break;
      }
    }
    ok = ok && callbacks.Exited();
    f->drain_s = static_cast<double>(NowUs() - stopped_at) / 1e6;
  }
  recorder.Void("release", "(J)V", h);
  if (video) sources.Void("nativeDestroy", "(J)V", video);
  if (audio) sources.Void("nativeDestroy", "(J)V", audio);
  SplitCpu(sampler.Take(), f);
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
// destruction. Their name keeps them out of the recording's CPU time.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), kBusyLoopName);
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
  char load[128] = "";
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
    for (const auto& [stage, cpu] : f.stages) sum.stages[stage] += cpu;
    ffmpeg += b;
    std::string busiest;
    for (size_t i = 0; i < f.threads.size() && i < 10; ++i) {
      char part[96];
      snprintf(part, sizeof part, "%s%s %.2f", i ? ", " : "", f.threads[i].second.c_str(), f.threads[i].first);
      busiest += part;
    }
    printf("busy loops %d, CPU s by thread name: %s\n", static_cast<int>(state.range(0)), busiest.c_str());
    if (FILE* l = fopen("/proc/loadavg", "r")) {
      if (!fgets(load, sizeof load, l)) load[0] = 0;
      fclose(l);
    }
  }
  SetRenderLogCallback(nullptr);
  std::string loadavg(load);
  loadavg = loadavg.substr(0, loadavg.find(' ', loadavg.find(' ', loadavg.find(' ') + 1) + 1));
  state.SetLabel("llvmpipe threads " + LlvmpipeThreads() + ", busy loops " + std::to_string(state.range(0)) +
                 ", load " + loadavg);
  const double runs = static_cast<double>(state.iterations());
  state.counters["wall_at_stop_s"] = sum.wall_at_stop_s / runs;
  state.counters["encoded_at_stop_s"] = sum.encoded_at_stop_s / runs;
  state.counters["behind_at_stop_s"] = (sum.wall_at_stop_s - sum.encoded_at_stop_s) / runs;
  state.counters["drain_s"] = sum.drain_s / runs;
  state.counters["natives_cpu_s"] = sum.cpu_s / runs;
  state.counters["ffmpeg_cpu_s"] = ffmpeg / runs;
  state.counters["cpu_natives_over_ffmpeg"] = sum.cpu_s / ffmpeg;
  for (const Stage& stage : Stages()) state.counters[stage.counter] = sum.stages[stage.counter] / runs;
  state.counters["cpu_other_s"] = sum.stages["cpu_other_s"] / runs;
}
BENCHMARK(BM_Record720pTenSecondsVsFfmpeg)
    ->Arg(0)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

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
  EventLog callbacks(events);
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
    while (!callbacks.Exited() && NowUs() - begun < 60000000) {
      const int64_t due = begun + pushed * 1000000 / 44100;
      while (NowUs() < due && !callbacks.Exited()) {
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
      }
      if (callbacks.Exited()) break;
      jbyteArray pcm = tone.Next(env);
      recorder.Int("nativeAddAudioBuffer", "(JJ[BI)I", h, audio, pcm, env->GetArrayLength(pcm));
      env->DeleteLocalRef(pcm);
      pushed += kSamplesPerPush;
      if (stopped_at < 0 && callbacks.LastProgress() >= kCapUs) {
        stopped_at = NowUs();
        if (recorder.Int("stop", "(J)I", h) != 0) break;
      }
    }
    if (stopped_at >= 0 && callbacks.Exited()) ms = static_cast<double>(NowUs() - stopped_at) / 1000.0;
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
