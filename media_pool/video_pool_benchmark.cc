// A 1080p30 H.264 clip played through the video pool plugin, as the media source service asks
// for it: one request message per 30 fps timeline step, each sent when the previous one was
// answered. Forward: frames per second and the share of the time spent outside libavcodec (the
// same packets decoded straight through the library's FFmpeg decoder give the decoding time).
// Reversed: frames per second and the most decoded frames the track held at once. Reversed over
// forward: both directions of the same clip in one run, H.264 with B-frames and HEVC with open
// groups of pictures (each key frame coded before the last pictures of the group it ends), and
// the ratio of their times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "decoder/video/testing/decoder_bench_util.h"
#include "decoder/video/video_decoder.h"
#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "media_pool/video_pool_plugin.h"
#include "record/source/media_source_msg.h"
#include "media_pool/testing/pool_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

constexpr int64_t kFrameUs = 33333;
constexpr int kFrames = 120;
constexpr int32_t kServiceId = 17;
constexpr int32_t kPoolId = 15;

struct Clip {
  media_test::MediaDir dir;
  std::string path;
};

Clip* MakeClip(const std::string& codec) {
  auto* c = new Clip();
  c->path = c->dir.Make("clip.mp4", media_test::VideoSource(1920, 1080, 30, 4.0) + " " + codec + " -pix_fmt yuv420p");
  return c;
}

Clip* TheClip() {
  static Clip* clip = MakeClip("-c:v libx264 -preset veryfast -g 30 -bf 2");
  return clip;
}

Clip* HevcClip() {
  static Clip* clip = MakeClip(
      "-c:v libx265 -preset ultrafast -x265-params keyint=30:min-keyint=30:scenecut=0:open-gop=1:bframes=4:log-level=error");
  return clip;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class Requester : public pool_test::StandInPlugin {
 public:
  explicit Requester(MicroCoreHandler* core)
      : StandInPlugin(core, kServiceId, "media_source_service", "mss") {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    if (data->kind() != PluginData::kVideoFrame) return 0;
    MutexLock lock(&mutex_);
    ++answers_;
    cv_.NotifyAll();
    return 0;
  }
  bool WaitFor(int answers) {
    MutexLock lock(&mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answers_ < answers && cv_.WaitUntil(&lock, deadline)) {
    }
    return answers_ >= answers;
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  int answers_ = 0;
};

// Plays kFrames frames; returns the seconds taken, or a negative value when an answer is missing.
double PlayThroughPool(const std::string& path, bool reversed, int* peak_frames) {
  auto core = MakeMicroCoreHandler();
  auto requester = std::make_shared<Requester>(core.get());
  auto pool = std::make_shared<VideoPoolPlugin>(core.get(), kPoolId);
  requester->CommonInit();
  pool->SetOwnerId(kServiceId);
  pool->CommonInit();
  const int64_t length = kFrames * kFrameUs;
  TrackDef t;
  t.Init(path, 1, 0, length, 0, length, 0);
  t.AddPart(TrackPartDef(1, reversed ? TrackPartDef::kModeReversed : TrackPartDef::kModeOffset, 0, length, 0,
                         length, 1.0f));
  MediaPoolInitParams params;
  params.tracks = {t};
  double seconds = -1;
  if (pool->Init(params) == 0) {
    pool->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
    core->LinkSourceDest(pool, requester, std::make_shared<MediaLinkConf>(kPoolId, kServiceId, 1));
    const auto start = std::chrono::steady_clock::now();
    bool complete = true;
    for (int k = 0; k < kFrames && complete; ++k) {
      const int i = reversed ? kFrames - 1 - k : k;
      auto ask = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
      ask->source_id = 1;
      ask->part_pts = i * kFrameUs + kFrameUs / 2;
      core->SendMsg(kPoolId, ask);
      complete = requester->WaitFor(k + 1);
      if (peak_frames) {
        pool->ReceiveSyncTask([&] {
          if (auto track = pool->FindTrack(1)) *peak_frames = std::max(*peak_frames, track->FrameCache().FrameCount());
          return 0;
        });
      }
    }
    if (complete) seconds = Seconds(start);
  }
  pool->PushMessage(std::make_shared<PluginMsg>(kStopMsgType), true);
  pool->CommonUninit();
  pool.reset();
  for (const auto& link : core->GetLinks()) core->UnlinkPluginByLinkInfo(link);
  requester->CommonUninit();
  return seconds;
}

using decodertest::CountingListener;

// The decoding alone: the first kFrames frames' packets through the FFmpeg decoder the pool uses,
// at the pool's thread count.
double DecodeOnly(const std::string& path) {
  FFmpegDemuxer d;
  d.SetStreamMask(9);
  if (d.Open(path) != 0) return -1;
  std::vector<std::shared_ptr<MediaPacket>> packets;
  while (MediaPacket* p = d.ReadPacket()) {
    packets.push_back(MakeSharedFrame(p, false));
    if (static_cast<int>(packets.size()) >= kFrames) break;
  }
  const StreamInfo info = d.GetStreamInfo();
  VideoDecoderConfig config;
  config.mWidth = info.video.width;
  config.mHeight = info.video.height;
  config.mCodec = info.video.codecId;
  config.mCodecType = 2;
  config.mThreads = 4;
  CountingListener listener;
  const auto start = std::chrono::steady_clock::now();
  VideoDecoder* decoder = createVideoDecoder(config, &listener);
  if (!decoder) return -1;
  for (const auto& p : packets) {
    if (auto* v = dynamic_cast<VideoPacket*>(p.get())) decoder->Decode(v);
  }
  decoder->FlushCache(true);
  decoder->Close();
  decoder->Release();
  return Seconds(start);
}

void BM_PoolForward(benchmark::State& state) {
  const std::string& path = TheClip()->path;
  if (path.empty()) return state.SkipWithError("no clip");
  double pool_s = 0, decode_s = 0;
  for (auto _ : state) {
    const double p = PlayThroughPool(path, false, nullptr);
    const double d = DecodeOnly(path);
    if (p < 0 || d < 0) return state.SkipWithError("playback failed");
    pool_s += p;
    decode_s += d;
  }
  state.counters["fps"] = kFrames * static_cast<double>(state.iterations()) / pool_s;
  state.counters["share_outside_libavcodec"] = std::max(0.0, 1.0 - decode_s / pool_s);
}

void BM_PoolReversed(benchmark::State& state) {
  const std::string& path = TheClip()->path;
  if (path.empty()) return state.SkipWithError("no clip");
  double pool_s = 0;
  int peak = 0;
  for (auto _ : state) {
    const double p = PlayThroughPool(path, true, &peak);
    if (p < 0) return state.SkipWithError("playback failed");
    pool_s += p;
  }
  state.counters["fps"] = kFrames * static_cast<double>(state.iterations()) / pool_s;
  state.counters["peak_frames"] = peak;
  state.counters["peak_MB"] = peak * 1920.0 * 1080 * 1.5 / (1024 * 1024);
}

// Forward then reversed playback of the same clip, each timed, in every iteration.
void BM_ReversedOverForward(benchmark::State& state) {
  const std::string& path = (state.range(0) == 0 ? TheClip() : HevcClip())->path;
  if (path.empty()) return state.SkipWithError("no clip");
  double forward_s = 0, reversed_s = 0;
  int peak = 0;
  for (auto _ : state) {
    const double f = PlayThroughPool(path, false, nullptr);
    const double r = PlayThroughPool(path, true, &peak);
    if (f < 0 || r < 0) return state.SkipWithError("playback failed");
    forward_s += f;
    reversed_s += r;
  }
  state.SetLabel(state.range(0) == 0 ? "h264_bframes" : "hevc_open_gop");
  state.counters["forward_fps"] = kFrames * static_cast<double>(state.iterations()) / forward_s;
  state.counters["reversed_fps"] = kFrames * static_cast<double>(state.iterations()) / reversed_s;
  state.counters["reversed_over_forward"] = reversed_s / forward_s;
  state.counters["peak_frames"] = peak;
  state.counters["peak_MB"] = peak * 1920.0 * 1080 * 1.5 / (1024 * 1024);
}

BENCHMARK(BM_PoolForward)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PoolReversed)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReversedOverForward)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
