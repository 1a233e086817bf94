// The video road of a recording at 1280x720, 30 fps, from a file source: the video pool's decode,
// the render plugin's draw and I420 read-back, the video encoder plugin over the MediaCodec
// bridge stand-in (libx264 underneath) and the muxer. One iteration is one tick of the recording
// clock, which asks for one frame. Reported: frames per second into the file (the flush of the
// last frames included), the frames that got there, and each plugin thread's busy time per frame
// and share of the whole, so the slowest stage shows. Runs in a JVM of its own, which the
// stand-in needs; by hand: build/tests/video_road_benchmark.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encoder/video/video_encoder_plugin.h"
#include "framework/core/clock.h"
#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "muxer/muxer_plugin.h"
#include "base/rtc/rtc_time.h"
#include "pxne_test_paths.h"
#include "record/effect_records/action_info.h"
#include "record/source/media_source.h"
#include "record/source/media_source_service.h"
#include "record/source/source_input.h"
#include "record/source/testing/file_source.h"
#include "render/core/render_log.h"
#include "render/core/testing/encoder_road.h"
#include "render/plugin/render_plugin.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int64_t kStep = 33333;
constexpr int kFrames = 300;

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

class FixedTimeline : public MediaSourceTimeline {
 public:
  int64_t GetPlayTime() override { return time.load(); }
  std::atomic<int64_t> time{0};
};

// Busy time of a plugin's queue so far, in µs.
int64_t BusyUs(const std::shared_ptr<PluginInterface>& plugin) {
  if (!plugin || !plugin->GetTaskQueue() || !plugin->GetTaskQueue()->stats()) return 0;
  return plugin->GetTaskQueue()->stats()->run_total_us();
}

void BM_VideoRoad720p(benchmark::State& state) {
  SetRenderLogCallback(&Quiet);
  base_test::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  int status = -1;
  base_test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=11 -c:v libx264 "
                 "-preset veryfast -g 30 -pix_fmt yuv420p '" + clip + "'",
                 &status);
  if (status != 0) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  auto core = MakeMicroCoreHandler();
  auto service = std::make_shared<MediaSourceService>(core.get(), nullptr);
  auto render = std::make_shared<RenderPlugin>(core.get());
  auto venc = std::make_shared<VideoEncoderPlugin>(core.get());
  auto muxer = std::make_shared<MuxerPlugin>(core.get(), 8);
  auto clock = MakeMediaClock();
  auto timeline_clock = MakeMediaClock();
  timeline_clock->RegisterClockHandler(clock);
  service->SetClock(clock);
  muxer->SetClock(MakeMediaClock());
  for (auto p : std::vector<std::shared_ptr<TarzoPlugin>>{service, render, venc, muxer}) p->CommonInit();
  service->Link(render, MediaBasePlugin::kLinkVideo);
  core->LinkSourceDest(render, venc, std::make_shared<MediaLinkConf>(10, 3, 1));
  core->LinkSourceDest(venc, muxer, std::make_shared<MediaLinkConf>(3, 8, 1));

  int64_t report = -1;
  RenderInit(render.get(), &report);
  rendertest::OutputScene scene(kW, kH, 30.0);
  RenderReqScene(render.get(), scene.description);

  VideoEncoderConfig config;
  config.mDstWidth = kW;
  config.mDstHeight = kH;
  config.mFps = 30;
  config.mGopSize = 30;
  config.mAvgBitRate = config.mMaxBitRate = 4000;
  if (venc->Init(config) != 0) {
    state.SkipWithError("no video encoder");
    return;
  }
  MuxerInitParam mp;
  mp.path = dir.File("out.mp4");
  mp.config.has_video = true;
  mp.config.video_codec = 1;
  mp.config.width = kW;
  mp.config.height = kH;
  muxer->Init(mp);

  auto source = sourcetest::FileSource(1, clip, 11000000, true, false);
  // The recording's clock starts with its first audio as well: a pushed source gives it some.
  auto pushed = AudioMediaSource::CreateFromInfo(2, 44100, 1);
  pushed->SetSourceId(2);
  service->SetFrameRate(30);
  auto timeline = std::make_shared<FixedTimeline>();
  service->SetTimeline(timeline);
  service->AddSource(source, false);
  service->AddSource(pushed, false);
  service->UpdateSource(1, 0);
  service->UpdateSource(2, 0);
  service->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
  service->PushMessage(std::make_shared<PluginMsg>(kPlayMsgType), true);
  // Nothing out and nothing due: the service asks from its idle pass, which a spinning caller
  // may hold off, and a tick it missed would give no picture.
  auto settled = [&] {
    const int64_t now = service->GetCurrentTime();
    bool done = true;
    service->ReceiveSyncTask([&] {
      if (auto t = service->GetTrack(1)) done = !t->IsPending(true) && t->GetNextVideoTime() > now;
      return 0;
    });
    return done;
  };

  // Every plugin of the road, the pools the service made included, by name.
  std::map<std::string, std::shared_ptr<PluginInterface>> stages;
  for (const auto& link : core->GetLinks()) {
    for (auto end : {link->GetSource(), link->GetDestination()}) {
      if (end) stages[end->short_name()] = end;
    }
  }
  std::map<std::string, int64_t> busy_before;
  for (const auto& [name, plugin] : stages) busy_before[name] = BusyUs(plugin);

  int64_t n = 0;
  const int64_t start_us = RtcTimeMicros();
  for (auto _ : state) {
    const int64_t t = n++ * kStep;
    timeline->time = t;
    timeline_clock->SetTime(t);
    service->Flush();
    auto req = std::make_shared<AddAudioSourceBufferReq>();
    req->frame = MakeSharedFrame(new AudioFrame(44100, 2, 1, 1470, 0), false);
    req->sourceId = 2;
    service->PushData(req, true);
    while (!settled()) {
    }
  }
  // Until the last frame is in the file.
  service->Flush();
  render->Flush();
  venc->Flush();
  muxer->Flush();
  const double elapsed_s = static_cast<double>(RtcTimeMicros() - start_us) / 1e6;
  int64_t video_end = 0, audio_end = 0;
  muxer->GetDuration(&video_end, &audio_end);
  const double frames = static_cast<double>(video_end) / kStep;
  state.counters["fps"] = elapsed_s > 0 ? frames / elapsed_s : 0;
  state.counters["frames"] = frames;
  int64_t total = 0;
  std::map<std::string, int64_t> busy;
  for (const auto& [name, plugin] : stages) {
    busy[name] = BusyUs(plugin) - busy_before[name];
    total += busy[name];
  }
  for (const auto& [name, us] : busy) {
    if (total > 0) state.counters["share_" + name] = static_cast<double>(us) / static_cast<double>(total);
    state.counters["ms_per_frame_" + name] = frames > 0 ? static_cast<double>(us) / 1000.0 / frames : 0;
  }
  venc->UnInit();
  muxer->UnInit(true);
  for (auto p : std::vector<std::shared_ptr<TarzoPlugin>>{service, render, venc, muxer}) p->CommonUninit();
  SetRenderLogCallback(nullptr);
}
BENCHMARK(BM_VideoRoad720p)->Iterations(kFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The X server first, while the process has no other thread.
  if (!gltest::Xvfb::Ensure()) {
    fprintf(stderr, "no X server for EGL\n");
    return 2;
  }
  pxne::test::JvmOptions options = pxne::test::DefaultOptions();
  // Checked JNI is for the tests; here it would only slow the road down.
  auto& extra = options.extra_options;
  extra.erase(std::remove(extra.begin(), extra.end(), std::string("-Xcheck:jni")), extra.end());
  if (!pxne::test::CreateJvm(options)) return 2;
  if (!pxne::test::LoadLibraryThroughSdk(pxne::test::Env(), PXNE_TEST_LIB_PATH)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
