// Plays the video and audio tracks of a clip through the media pools, as the media source service
// does inside a recording, and prints one line per frame in the style of ffmpeg's framemd5:
//   stream, pts, pts, duration, size, md5
// Video frames are hashed as packed planes (what `ffmpeg -f framemd5` hashes for rawvideo), so
// the lines of stream 0 can be compared with ffmpeg's own decode. Only the streams the clip has
// are played; the audio ends where the pool says no frame will come.
//
//   pool_play <clip> <duration-us> [frame-us]
extern "C" {
#include <libavutil/md5.h>
}

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "media_pool/audio_pool_plugin.h"
#include "media_pool/video_pool_plugin.h"
#include "record/source/media_source_msg.h"

namespace {

constexpr int32_t kServiceId = 17;
constexpr int32_t kAudioPoolId = 14;
constexpr int32_t kVideoPoolId = 15;
constexpr int32_t kVideoTrack = 1;
constexpr int32_t kAudioTrack = 2;

std::string Md5(const uint8_t* data, size_t size) {
  uint8_t sum[16];
  av_md5_sum(sum, data, size);
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", sum[i]);
  return text;
}

// Packed planes of a decoded picture: each row without its line padding.
std::string PackedMd5(VideoFrame& f, size_t* size) {
  const int32_t index = FindPixelFormat(f.mPixelFormat);
  const PixelFormatInfo* info = index >= 0 ? PixelFormatRow(index) : nullptr;
  if (!info || !f.Data()) return {};
  std::string packed;
  const uint8_t* plane = f.Data();
  for (int p = 0; p < info->planes; ++p) {
    const int32_t rows = (f.mHeight * info->height_num[p] + info->height_den[p] - 1) / info->height_den[p];
    const int32_t bytes = (f.mWidth * info->width_num[p] + info->width_den[p] - 1) / info->width_den[p];
    for (int32_t r = 0; r < rows; ++r) {
      packed.append(reinterpret_cast<const char*>(plane + static_cast<size_t>(r) * f.mLineSize[p]), bytes);
    }
    plane += f.mPlaneSize[p];
  }
  *size = packed.size();
  return Md5(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
}

// The requester at the other end of both pools' links.
class Player : public TarzoPlugin {
 public:
  explicit Player(MicroCoreHandler* core)
      : TarzoPlugin(core, kServiceId, "media_source_service", "mss", kTaskQueueThreadFixed) {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    int32_t code = 0;
    if (msg->type() == kVideoPoolErrorMsgType) code = static_cast<VideoPoolPluginErrorMsg&>(*msg).code;
    if (msg->type() == kAudioPoolErrorMsgType) code = static_cast<AudioPoolPluginErrorMsg&>(*msg).code;
    if (code != 0) fprintf(stderr, "pool error %d\n", code);
    return 0;
  }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto audio = CastTo<AudioFrameReq>(data)) {
      audio_.push_back(audio);
    } else if (data->kind() == PluginData::kVideoFrame) {
      video_.push_back(std::static_pointer_cast<VideoFrameReq>(data));
    }
    cv_.notify_all();
    return 0;
  }
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

  template <typename T>
  std::shared_ptr<T> Next(std::deque<std::shared_ptr<T>>& queue) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue.empty(); })) return nullptr;
    auto item = queue.front();
    queue.pop_front();
    return item;
  }
  std::shared_ptr<VideoFrameReq> NextVideo() { return Next(video_); }
  std::shared_ptr<AudioFrameReq> NextAudio() { return Next(audio_); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<VideoFrameReq>> video_;
  std::deque<std::shared_ptr<AudioFrameReq>> audio_;
};

TrackDef Track(const std::string& file, int32_t id, int64_t length) {
  TrackDef t;
  t.Init(file, id, 0, length, 0, length, 0);
  t.AddPart(TrackPartDef(id, TrackPartDef::kModeOffset, 0, length, 0, length, 1.0f));
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <clip> <duration-us> [frame-us]\n", argv[0]);
    return 2;
  }
  const std::string clip = argv[1];
  const int64_t length = atoll(argv[2]);
  const int64_t frame_us = argc > 3 ? atoll(argv[3]) : 40000;
  if (length <= 0 || frame_us <= 0) {
    fprintf(stderr, "duration and frame time must be positive\n");
    return 2;
  }

  bool has_video = false, has_audio = false;
  {
    FFmpegDemuxer probe;
    if (probe.Open(clip) != 0) {
      fprintf(stderr, "cannot open %s\n", clip.c_str());
      return 1;
    }
    const StreamInfo info = probe.GetStreamInfo();
    has_video = info.video.codecId != kVideoCodecUnknown;
    has_audio = info.audio.codecId != kAudioCodecUnknown;
    probe.Close();
  }

  auto core = MakeMicroCoreHandler();
  auto player = std::make_shared<Player>(core.get());
  auto video = std::make_shared<VideoPoolPlugin>(core.get(), kVideoPoolId);
  auto audio = std::make_shared<AudioPoolPlugin>(core.get(), kAudioPoolId);
  if (player->CommonInit() != 0) return 1;
  for (TarzoPlugin* p : {static_cast<TarzoPlugin*>(video.get()), static_cast<TarzoPlugin*>(audio.get())}) {
    p->SetOwnerId(kServiceId);
    if (p->CommonInit() != 0) return 1;
  }
  MediaPoolInitParams v, a;
  v.tracks = {Track(clip, kVideoTrack, length)};
  a.tracks = {Track(clip, kAudioTrack, length)};
  if (video->Init(v) != 0 || audio->Init(a) != 0) {
    fprintf(stderr, "pool init failed\n");
    return 1;
  }
  video->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
  audio->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
  core->LinkSourceDest(video, player, std::make_shared<MediaLinkConf>(kVideoPoolId, kServiceId, 1));
  core->LinkSourceDest(audio, player, std::make_shared<MediaLinkConf>(kAudioPoolId, kServiceId, 2));

  int status = 0;
  printf("#tb 0: 1/1000000\n#tb 1: 1/1000000\n");
  // Video at timeline pace: each answer is the frame that covers the asked time; a frame that
  // covers several asked times is printed once.
  int64_t last_pts = -1;
  for (int64_t t = 0; has_video && t < length; t += frame_us) {
    auto ask = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
    ask->source_id = kVideoTrack;
    ask->part_pts = t;
    core->SendMsg(kVideoPoolId, ask);
    auto answer = player->NextVideo();
    if (!answer) {
      fprintf(stderr, "no video answer at %lld us\n", static_cast<long long>(t));
      status = 1;
      break;
    }
    auto frame = answer->payload ? CastTo<VideoFrame>(answer->payload->data) : nullptr;
    if (!frame || frame->mPts == last_pts) continue;
    last_pts = frame->mPts;
    size_t size = 0;
    const std::string sum = PackedMd5(*frame, &size);
    printf("0, %10lld, %10lld, %8lld, %8zu, %s\n", static_cast<long long>(frame->mPts),
           static_cast<long long>(frame->mPts), static_cast<long long>(frame->mDuration), size, sum.c_str());
  }
  // Audio: each request asks from where the previous frame ended.
  for (int64_t t = 0; has_audio && status == 0 && t < length;) {
    auto ask = std::make_shared<AudioPoolPluginGetAudioFrameMsg>();
    ask->source_id = kAudioTrack;
    ask->part_index = 0;
    ask->part_pts = t;
    core->SendMsg(kAudioPoolId, ask);
    auto answer = player->NextAudio();
    if (!answer || !answer->frame || answer->frame->GetDuration() <= 0) {
      fprintf(stderr, "no audio answer at %lld us\n", static_cast<long long>(t));
      status = 1;
      break;
    }
    AudioFrame& f = *answer->frame;
    // The silence that stands in when no frame will come (past the end of a shorter audio
    // stream) does not move on: the audio ends here.
    if (f.mPts + f.GetDuration() <= t) break;
    printf("1, %10lld, %10lld, %8lld, %8u, %s\n", static_cast<long long>(f.mPts), static_cast<long long>(f.mPts),
           static_cast<long long>(f.GetDuration()), f.DataSize(), Md5(f.Data(), f.DataSize()).c_str());
    t = f.mPts + f.GetDuration();
  }

  for (TarzoPlugin* p : {static_cast<TarzoPlugin*>(video.get()), static_cast<TarzoPlugin*>(audio.get())}) {
    p->PushMessage(std::make_shared<PluginMsg>(kStopMsgType), true);
    p->CommonUninit();
  }
  video.reset();
  audio.reset();
  for (const auto& link : core->GetLinks()) core->UnlinkPluginByLinkInfo(link);
  player->CommonUninit();
  return status;
}
