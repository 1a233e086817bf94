// A 1080p30 H.264 clip played through a video track process and its decoder plugin, with
// requests at 30 fps timeline pace answered as fast as they come: forward and reversed, frames
// per second and the most decoded frames held at once (with their size in 1080p I420).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "framework/core/micro_core.h"
#include "media_pool/video_decoder_plugin.h"
#include "media_pool/video_track_process.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

// Rounded down from a thirtieth of a second, so 120 frames make 3,999,960 us and stay within the 4
// second clip.
constexpr int64_t kFrameUs = 33333;
constexpr int kFrames = 120;

struct Clip {
  media_test::MediaDir dir;
  std::string path;
};

Clip* TheClip() {
  // Encoded on first use and then shared, so both directions play the same file and encoding stays
  // outside the timed part.
  static Clip* clip = [] {
    auto* c = new Clip();
    // Key frames are at most 30 frames apart, so the 120 frames form at least four groups;
    // reversed playback has to decode a group from its start to show its last picture.
    c->path = c->dir.Make("clip.mp4", media_test::VideoSource(1920, 1080, 30, 4.0) +
                                          " -c:v libx264 -preset veryfast -g 30 -bf 2 -pix_fmt yuv420p");
    return c;
  }();
  return clip;
}

// Only counts what arrives. The counters are atomic because Play polls them while callbacks may
// come from other threads.
class Receiver : public TarzoPlugin, public TrackFrameReceiver {
 public:
  // The id 15 has to match the SetOwnerId call in Play, or flush replies would not arrive here.
  explicit Receiver(MicroCoreHandler* core) : TarzoPlugin(core, 15, "video_pool_plugin", "video_pool_p", 1) {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    if (msg->type() == kVideoDecoderFlushRspType) flushes.fetch_add(1);
    return 0;
  }
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>&, MediaTrackProcess*, const FrameRequest&) override {
    answers.fetch_add(1);
  }
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  std::atomic<int> answers{0};
  std::atomic<int> flushes{0};
};

void Play(benchmark::State& state, bool reversed) {
  const std::string& path = TheClip()->path;
  if (path.empty()) {
    state.SkipWithError("no clip");
    return;
  }
  auto core = MakeMicroCoreHandler();
  auto pool = std::make_shared<Receiver>(core.get());
  pool->CommonInit();
  int64_t frames = 0;
  int peak = 0;
  double seconds = 0;
  for (auto _ : state) {
    TrackDef t;
    const int64_t length = kFrames * kFrameUs;
    t.Init(path, 1, 0, length, 0, length, 0);
    t.AddPart(TrackPartDef(1, reversed ? TrackPartDef::kModeReversed : TrackPartDef::kModeOffset, 0, length, 0,
                           length, 1.0f));
    auto track = VideoTrackProcess::Create(t, 157286400, core.get(), -1);
    track->SetOwnerId(15);
    track->CommonInit();
    track->SetFrameReceiver(pool.get());
    // The time includes opening the file and creating the decoder, but not the release.
    const auto start = std::chrono::steady_clock::now();
    track->InitTrack();
    for (int k = 0; k < kFrames; ++k) {
      const int i = reversed ? kFrames - 1 - k : k;
      FrameRequest r;
      r.part = 0;
      r.forward = !reversed;
      // Aims at the middle of a frame, away from rounding at its edges: frame 1 is asked for at
      // 49,999, between 33,333 and 66,666.
      r.pts = i * kFrameUs + kFrameUs / 2;
      // Read before the request, which may be answered inside RequestFrame; read afterwards, the
      // loop would wait for an answer already counted.
      const int before = pool->answers.load();
      track->RequestFrame(r);
      while (pool->answers.load() == before) {
        // The drain reply is acted on here, as the pool would do; without FinishDecoding the drain
        // would stay open.
        if (pool->flushes.exchange(0) > 0) track->FinishDecoding();
        track->DecodeStep();
        peak = std::max(peak, track->FrameCache().FrameCount());
      }
      ++frames;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    track->Release();
    track->CommonUninit();
  }
  pool->CommonUninit();
  state.counters["fps"] = frames / std::max(seconds, 1e-9);
  state.counters["peak_frames"] = peak;
  // I420 takes 1.5 bytes per pixel, so a 1080p frame is 3,110,400 bytes, about 2.97 MB.
  state.counters["peak_MB"] = peak * 1920.0 * 1080 * 1.5 / (1024 * 1024);
}

void BM_ForwardPlayback(benchmark::State& state) { Play(state, false); }
void BM_ReversedPlayback(benchmark::State& state) { Play(state, true); }

BENCHMARK(BM_ForwardPlayback)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReversedPlayback)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
