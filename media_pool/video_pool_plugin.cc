/*
 * Turns the messages sent to the video pool into calls on its track processes and sends the
 * decoded frames back over the output link. A frame request goes to the track it names; when the
 * track cannot answer at once, a decode step runs right away, and the loop started in OnPrepare
 * does the rest. Tracks answer through OnReceiveFrame, because CreateTrackProcess makes the pool
 * their frame receiver. Decoder replies take another path: the track process forwards them as
 * messages, and the pool then suspends, resumes or finishes decoding on that track.
 */
#include "media_pool/video_pool_plugin.h"

#include "framework/core/msg_handler_registry.h"
#include "framework/task/core_task.h"
#include "media_pool/media_pool_log.h"
#include "media_pool/video_decoder_plugin.h"
#include "media_pool/video_track_process.h"
#include "record/source/media_source_msg.h"

namespace {
using Registry = MsgHandlerRegistry<VideoPoolPlugin>;
// A frame at 30 fps lasts about 33 ms, so some six loop passes fall within it.
constexpr uint32_t kLoopPeriodMs = 5;
}  // namespace

VideoPoolPlugin::VideoPoolPlugin(MicroCoreHandler* micro_core, int32_t id)
    : PoolPlugin(micro_core, id, "video_pool_plugin", "video_pool_p",
                 {kLoopPeriodMs, "video_pool_loopTask", "video_pool_loopTask_for_speedup_got_valid_packet"}) {
  Registry::RegisterOnce([] {
    // Unlike the three handlers after it, this one fills result: 0 once the track has the request,
    // or the code from RequestedTrack when there is no track. The lambdas capture nothing and get
    // the plugin as an argument, so one registration serves every instance.
    Registry::AddMessageHandler([](VideoPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      auto m = MsgAs<VideoPoolPluginGetVideoFrameMsg>(msg, kVideoPoolGetVideoFrameMsgType);
      if (!m) return false;
      *result = p->HandleFrameRequest(m->source_id, m->part_index, m->part_pts, m->tag, m->requester_id);
      return true;
    });
    Registry::AddMessageHandler([](VideoPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = MsgAs<VideoPoolPluginQueueLimitMsg>(msg, kVideoPoolQueueLimitMsgType);
      if (!m) return false;
      p->HandleQueueLimit(m->lowWater, m->highWater);
      return true;
    });
    Registry::AddMessageHandler([](VideoPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = MsgAs<VideoDecoderErrorRsp>(msg, kVideoDecoderErrorRspType);
      if (!m) return false;
      p->HandleDecoderError(m->msgId, m->trackId);
      return true;
    });
    Registry::AddMessageHandler([](VideoPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = MsgAs<VideoDecoderFlushRsp>(msg, kVideoDecoderFlushRspType);
      if (!m) return false;
      p->HandleFlushRsp(m->trackId);
      return true;
    });
    AddSharedHandlers<VideoPoolPlugin, VideoPoolPluginErrorMsg>(kVideoPoolTrackListMsgType, kVideoPoolOptionStringMsgType,
                                                                kVideoPoolErrorMsgType);
  });
  SetObserver(std::make_shared<RegistryObserver<VideoPoolPlugin>>());
}

std::shared_ptr<MediaTrackProcess> VideoPoolPlugin::CreateTrackProcess(const TrackDef& def) {
  auto t = VideoTrackProcess::Create(def, memory_limit_, private_core_.get(), report_id_);
  if (!t) {
    // The one way to get null from Create is an exhausted id allocator.
    ReportError(kErrBadTrack);
    return nullptr;
  }
  // Has to be set before InitTrack, which copies the flag into the decoder holder.
  if (def.mExtra32 == 1) t->SetSoftwareDecode(true);
  t->SetFrameReceiver(this);
  t->SetOwnerId(id());
  return t;
}

std::shared_ptr<MediaTrackProcess> VideoPoolPlugin::FindBySourceId(int32_t track_id) const {
  return FindTrack(track_id);
}

int32_t VideoPoolPlugin::HandleFrameRequest(int32_t track_id, int32_t part_index, int64_t part_pts, int64_t tag,
                                            int32_t requester) {
  int32_t code = 0;
  std::shared_ptr<MediaTrackProcess> track = RequestedTrack(track_id, true, &code);
  if (!track) return code;
  FrameRequest r;
  r.part = part_index;
  r.pts = part_pts;
  r.tag = tag;
  r.requester = requester;
  // The direction comes from the part's mode; the request message has no say in it.
  r.forward = track->Track().GetPart(part_index).mMode != TrackPartDef::kModeReversed;
  if (!track->RequestFrame(r)) LooperProcess();
  return 0;
}

// A missing or non-video frame is still answered, with the payload's data left unset, since a
// requester may wait for one answer before it sends the next request. Without a link nothing is
// sent.
void VideoPoolPlugin::OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess* track,
                                     const FrameRequest& request) {
  std::shared_ptr<PluginLink> link = AnswerLink(track, request);
  if (!link) return;
  auto payload = std::make_shared<MediaDataMessage>();
  if (frame && frame->mFrame && CastTo<VideoFrame>(frame->mFrame)) {
    payload->data = frame->mFrame;
  } else {
    MEDIA_POOL_LOG(kZelLogWarn, "VideoPoolPlugin", "Send Video Empty Frame");
  }
  auto req = std::make_shared<VideoFrameReq>();
  req->payload = payload;
  req->source_id = track->Track().mTrackId;
  if (link->SendData(req) != 0) MEDIA_POOL_LOG(kZelLogError, "VideoPoolPlugin", "send to next output plugin failed");
}

int32_t VideoPoolPlugin::LooperProcess() { return StepTracks(nullptr) ? 0 : -1; }

// The loop starts only after the tracks exist and a first pass over them has succeeded; a negative
// result leaves it unstarted.
int32_t VideoPoolPlugin::OnPrepare() {
  if (create_on_prepare_ && !tracks_created_) CreateTrackProcesses(track_list_);
  const int32_t result = ProcessTracks(0);
  if (result < 0) {
    MEDIA_POOL_LOG(kZelLogError, "media_pool", "doProcess error. ret is %d", result);
    return result;
  }
  StartLoop();
  return TarzoPlugin::OnPrepare();
}

void VideoPoolPlugin::HandleQueueLimit(int32_t low_water, int32_t high_water) {
  queue_low_water_ = low_water;
  queue_high_water_ = high_water;
  for (auto& entry : tracks_) entry.second->SetDecoderLimits(low_water, high_water);
}

// The named codes are tested first, so they never reach ReportError, whatever their sign. Of the
// rest, zero and negative codes are reported and positive ones are ignored.
void VideoPoolPlugin::HandleDecoderError(int32_t msg_id, int32_t track_id) {
  if (msg_id == kVideoDecoderQueueFull || msg_id == kVideoDecoderQueueDrained) return;
  if (msg_id == kVideoDecoderBackground || msg_id == kVideoDecoderBackground + 1) {
    if (auto t = FindBySourceId(track_id)) t->SuspendDecoding();
    return;
  }
  if (msg_id == kVideoDecoderBackground + 2) {
    if (auto t = FindBySourceId(track_id)) t->ResumeDecoding();
    return;
  }
  if (msg_id < 1) {
    MEDIA_POOL_LOG(kZelLogError, "media_pool", "VideoPoolPlugin got VideoDecoder error Rsp msgId:%d", msg_id);
    ReportError(msg_id);
  }
}

void VideoPoolPlugin::HandleFlushRsp(int32_t track_id) {
  GetTaskQueue()->Flush(false, true);
  // Ends the drain that DrainDecoder began; the track process only forwards the reply. A track
  // that is gone by now is skipped.
  if (auto t = FindBySourceId(track_id)) t->FinishDecoding();
  ScheduleSpeedUp();
}

// Carries no track id; VideoTrackProcess::ReportError adds one for errors of a single track.
std::shared_ptr<PluginMsg> VideoPoolPlugin::MakeErrorMsg(int32_t code) {
  return std::make_shared<VideoPoolPluginErrorMsg>(code);
}
