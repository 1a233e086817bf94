#include "media_pool/audio_pool_plugin.h"

#include "base/log/zel_log.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/task/core_task.h"
#include "media_pool/audio_decoder_plugin.h"
#include "media_pool/audio_track_process.h"
#include "record/source/media_source_msg.h"

#define APOOL_LOG(level, tag, ...) ZelLogPrintf(level, kZelLogModuleSdk, __FILE__, __LINE__, tag, __VA_ARGS__)

namespace {
using Registry = MsgHandlerRegistry<AudioPoolPlugin>;
constexpr uint32_t kLoopPeriodMs = 50;
constexpr int32_t kErrBadTrack = -10008001;
constexpr int32_t kErrNotPrepared = -4;
constexpr int32_t kErrNoTrack = -2;

template <typename M>
const M* As(const std::shared_ptr<PluginMsg>& msg, int64_t type) {
  return msg->type() == type ? static_cast<const M*>(msg.get()) : nullptr;
}
}  // namespace

AudioPoolPlugin::AudioPoolPlugin(MicroCoreHandler* micro_core, int32_t id)
    : PoolPlugin(micro_core, id, "audio_pool_plugin", "audio_pool_p",
                 {kLoopPeriodMs, "audio_pool_loopTask", "audio_pool_loopTask_for_speedup_got_valid_packet"}) {
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](AudioPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      auto m = As<AudioPoolPluginGetAudioFrameMsg>(msg, kAudioPoolGetAudioFrameMsgType);
      if (!m) return false;
      *result = p->HandleFrameRequest(m->source_id, m->part_index, m->part_pts, m->exact, m->requester_id);
      return true;
    });
    Registry::AddMessageHandler([](AudioPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = As<MediaPoolTrackListMsg>(msg, kAudioPoolTrackListMsgType);
      if (!m) return false;
      p->HandleTrackList(m->tracks);
      return true;
    });
    Registry::AddMessageHandler([](AudioPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = As<MediaPoolOptionStringMsg>(msg, kAudioPoolOptionStringMsgType);
      if (!m) return false;
      p->SetOptionString(m->text);
      return true;
    });
    Registry::AddMessageHandler([](AudioPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = As<AudioDecoderErrorRsp>(msg, kAudioDecoderErrorRspType);
      if (!m) return false;
      p->HandleDecoderError(m->msgId);
      return true;
    });
    Registry::AddMessageHandler([](AudioPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = As<AudioPoolPluginErrorMsg>(msg, kAudioPoolErrorMsgType);
      if (!m) return false;
      p->SendMsgToOwner(std::make_shared<AudioPoolPluginErrorMsg>(m->code));
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<AudioPoolPlugin>>());
}

std::shared_ptr<MediaTrackProcess> AudioPoolPlugin::CreateTrackProcess(const TrackDef& def) {
  auto t = AudioTrackProcess::Create(def, memory_limit_, private_core_.get());
  if (!t) {
    ReportError(kErrBadTrack);
    return nullptr;
  }
  t->SetFrameReceiver(this);
  t->SetOwnerId(id());
  return t;
}

int32_t AudioPoolPlugin::Init(const MediaPoolInitParams& params) {
  return ReceiveSyncTask([this, &params] {
    if (tracks_created_) {
      APOOL_LOG(kZelLogError, "check", "CHECK(false)");
      ReportError(kErrBadTrack);
      return 0;
    }
    track_list_ = params.tracks;
    SetMemoryLimit(params.memoryLimit);
    CreateTrackProcesses(track_list_);
    private_core_->RegisterPlugin(shared_from_this());
    return 0;
  });
}

int32_t AudioPoolPlugin::HandleFrameRequest(int32_t track_id, int32_t part_index, int64_t part_pts, bool exact,
                                            int32_t requester) {
  const int32_t state = GetState();
  if (state == kStateCreated || state == kStateInitialized) return kErrNotPrepared;
  if (error_reported_) {
    error_reported_ = false;
    CreateTrackProcesses(track_list_);
  }
  std::shared_ptr<MediaTrackProcess> track = FindTrack(track_id);
  if (!track) {
    APOOL_LOG(kZelLogError, "check", "CHECK(false)");
    return kErrNoTrack;
  }
  FrameRequest r;
  r.part = part_index;
  r.pts = part_pts;
  r.exact = exact;
  r.requester = requester;
  if (!track->RequestFrame(r)) LooperProcess();
  return 0;
}

void AudioPoolPlugin::OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess* track,
                                     const FrameRequest& request) {
  if (track->HasCacheRoom()) PostLoopTask(Location("OnReceiveFrame", __FILE__));
  std::shared_ptr<PluginLink> link = OutputLink(request.requester);
  if (!link) return;
  auto req = std::make_shared<AudioFrameReq>();
  if (frame) req->frame = CastTo<AudioFrame>(frame->mFrame);
  req->vid = track->Track().mTrackId;
  req->point = request.pts;
  link->SendData(req);
}

int32_t AudioPoolPlugin::LooperProcess() {
  if (!tracks_created_) return -1;
  const int32_t state = GetState();
  if (state != kStatePlaying && state != kStatePrepared) return -1;
  const std::shared_ptr<MediaClock>& clock = GetClock();
  const int32_t result = ProcessTracks(clock ? clock->GetTime() : 0);
  if (static_cast<uint32_t>(result) > 1) {
    ReportError(result);
  } else {
    ScheduleSpeedUp();
  }
  return result;
}

int32_t AudioPoolPlugin::OnPrepare() {
  if (create_on_prepare_ && !tracks_created_) CreateTrackProcesses(track_list_);
  int32_t result = ProcessTracks(0);
  if (result > 0) result = 0;
  StartLoop();
  return result;
}

void AudioPoolPlugin::HandleDecoderError(int32_t msg_id) {
  if (msg_id == kAudioDecoderQueueFull || msg_id == kAudioDecoderQueueDrained) return;
  if (msg_id <= 0) {
    APOOL_LOG(kZelLogError, "media_pool", "AudioPoolPlugin got AudioDecoder error Rsp msgId:%d", msg_id);
    ReportError(msg_id);
    return;
  }
  APOOL_LOG(kZelLogError, "media_pool", "AudioPoolPlugin ignore AudioDecoder fail waring");
}

std::shared_ptr<PluginMsg> AudioPoolPlugin::MakeErrorMsg(int32_t code) {
  return std::make_shared<AudioPoolPluginErrorMsg>(code);
}
