#include "muxer/muxer_plugin.h"

#include <algorithm>

#include "encoder/packet_msg.h"
#include "framework/core/msg_handler_registry.h"
#include "muxer/muxer_log.h"

namespace {
constexpr const char* kTag = "tarzo_muxer_service";
constexpr int64_t kLead = 2000000;
using Registry = MsgHandlerRegistry<MuxerPlugin>;
}  // namespace

MuxerPlugin::MuxerPlugin(MicroCoreHandler* micro_core, int32_t id)
    : TarzoPlugin(micro_core, id, "muxer_plugin", "muxer_p", kTaskQueueThreadFixed) {
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](MuxerPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      if (!msg || msg->type() != kMuxerTimeLimitMsgType) return false;
      p->SetLimit(static_cast<const MuxerTimeLimitMsg&>(*msg).limit);
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<MuxerPlugin>>());
}

MuxerPlugin::~MuxerPlugin() { CloseMuxer(); }

int32_t MuxerPlugin::Init(const MuxerInitParam& param) {
  return GetTaskQueue()->Invoke(Location("Init", "muxer_plugin:250"), [&]() -> int32_t {
    // Init runs ahead of the packets already posted (commands go first): those were sent for no
    // file of this session (an encoder flushed by the undo of a start whose muxer could not open
    // its file, say) and would start the new file's streams at their times.
    GetTaskQueue()->ClearDataTasks();
    return Open(param);
  });
}

int32_t MuxerPlugin::UnInit(bool) {
  return GetTaskQueue()->Invoke(Location("UnInit", "muxer_plugin:268"), [this]() -> int32_t { return CloseMuxer(); });
}

bool MuxerPlugin::ClosedWithoutAudio() {
  return GetTaskQueue()->Invoke(Location("ClosedWithoutAudio", "muxer_plugin"), [this] { return closed_without_audio_; });
}

int32_t MuxerPlugin::GetDuration(int64_t* video_end, int64_t* audio_end) {
  return GetTaskQueue()->Invoke(Location("GetDuration", "muxer_plugin:282"), [&]() -> int32_t {
    if (video_end) *video_end = video_end_;
    if (audio_end) *audio_end = audio_end_;
    return 0;
  });
}

int32_t MuxerPlugin::Open(const MuxerInitParam& param) {
  video_end_ = 0;
  audio_end_ = 0;
  time_limit_ = param.time_limit;
  CloseMuxer();
  write_failed_ = false;
  error_ = 0;
  closed_without_audio_ = false;
  config_ = param.config;
  config_.path = param.path;
  muxer_ = new FFmpegMuxer;
  if (param.write_observer) muxer_->SetObservers(param.write_observer, param.seek_observer);
  const int32_t ret = muxer_->Open(config_);
  if (ret < 0) {
    MUXER_LOG(kZelLogError, kTag, "ffmpeg muxer init failed ret %x", ret);
    muxer_->Close(0);
    muxer_->Destroy();
    muxer_ = nullptr;
  }
  progress_ = 0;
  video_done_ = !config_.has_video;
  audio_done_ = !config_.has_audio;
  complete_sent_ = !config_.has_video && !config_.has_audio;
  return ret;
}

int32_t MuxerPlugin::CloseMuxer() {
  if (!muxer_) return error_;
  const int32_t ret = muxer_->Close(time_limit_);
  // The last picture is shown up to the limit the file closes with, so the file's video runs to
  // there even when the pictures stopped coming earlier: the duration given says so too.
  if (config_.has_video && video_end_ > 0 && time_limit_ > video_end_) video_end_ = time_limit_;
  muxer_->Destroy();
  muxer_ = nullptr;
  NoteClose(ret);
  return error_;
}

void MuxerPlugin::NoteClose(int32_t ret) {
  if (ret >= 0) return;
  MUXER_LOG(kZelLogError, kTag, "close muxer failed ret %d", ret);
  // The close's own missing-audio report means a whole file only when nothing failed before it.
  if (error_ == 0) closed_without_audio_ = ret == kMuxErrStream;
  if (error_ == 0) error_ = ret;
}

int32_t MuxerPlugin::Write(MediaPacket* packet) {
  // After a failed write nothing more is written: the file is already damaged.
  if (write_failed_) return kMuxErrWrite;
  const int32_t ret = muxer_->WritePacket(packet);
  if (ret < 0) {
    write_failed_ = true;
    if (error_ == 0) error_ = ret;
    MUXER_LOG(kZelLogError, kTag, "write packet failed ret %d, writing stops", ret);
    SendMsgToOwner(std::make_shared<MuxerErrorMsg>(ret));
  }
  return ret;
}

int32_t MuxerPlugin::AddVideoPacket(MediaPacket* packet) {
  if (!muxer_) {
    MUXER_LOG(kZelLogError, kTag, "add video packet without muxer init");
    return kMuxErrState;
  }
  int32_t ret = 0;
  // A packet that starts at or past the limit has nothing the file may hold.
  if (time_limit_ >= 1 && packet->mPts >= time_limit_) video_done_ = true;
  if (!video_done_) {
    video_end_ = packet->mPts + packet->mDuration;
    ret = Write(packet);
    if (time_limit_ >= 1 && video_end_ > time_limit_) video_done_ = true;
  }
  CheckProgress(video_end_);
  return ret;
}

int32_t MuxerPlugin::AddAudioPacket(MediaPacket* packet) {
  if (!muxer_) {
    MUXER_LOG(kZelLogError, kTag, "add audio packet without muxer init");
    return kMuxErrState;
  }
  if (time_limit_ >= 1 && packet->mPts >= time_limit_) audio_done_ = true;
  if (audio_done_) return 0;
  audio_end_ = packet->mPts + packet->mDuration;
  const int32_t ret = Write(packet);
  if (time_limit_ >= 1 && audio_end_ > time_limit_) audio_done_ = true;
  CheckProgress(audio_end_);
  return ret;
}

void MuxerPlugin::CheckProgress(int64_t t) {
  if (t == 0) return;
  if (time_limit_ < 1 || t < time_limit_) {
    if (t < progress_) return;
    if (config_.has_audio) t = std::min(t, audio_end_ + kLead);
    if (config_.has_video) t = std::min(t, video_end_ + kLead);
    if (t >= progress_) Publish(t);
    return;
  }
  if (audio_done_ && video_done_ && !complete_sent_) {
    if (muxer_) {
      const int32_t ret = muxer_->Close(time_limit_);
      NoteClose(ret);
      if (ret < 0) SendMsgToOwner(std::make_shared<MuxerErrorMsg>(ret));
    }
    Publish(t);
    const int32_t sent = SendMsgToOwner(std::make_shared<MuxerCompleteMsg>());
    if (sent != 0) MUXER_LOG(kZelLogError, kTag, "Send OnComplete Event failed!ErrorCode[%d]", sent);
    complete_sent_ = true;
  }
}

void MuxerPlugin::Publish(int64_t t) {
  progress_ = t;
  if (GetClock()) GetClock()->SetTime(t);
}

void MuxerPlugin::SetLimit(int64_t limit) {
  // Pictures written past the new limit cannot be taken back; sound ahead of the pictures still
  // waits in the muxer's queue and is left out at the close.
  if (limit < time_limit_ && video_end_ >= limit) return;
  time_limit_ = limit;
}

int32_t MuxerPlugin::OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) {
  if (auto video = CastVideoPacketMsg(data)) {
    if (!video->packet()) return 0;
    return AddVideoPacket(video->packet().get());
  }
  if (auto audio = CastTo<AudioPacketMsg>(data)) {
    if (!audio->packet()) return 0;
    return AddAudioPacket(audio->packet());
  }
  return 0;
}

int32_t MuxerPlugin::OnStop() {
  CloseMuxer();
  time_limit_ = 0;
  return 0;
}
