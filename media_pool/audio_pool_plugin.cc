/*
 * Answers requests for audio at a given time. A request message is matched to its track process,
 * which returns the frame through OnReceiveFrame, and from there it goes out on the requester's
 * link. Decoding moves on in LooperProcess, run by the loop that OnPrepare starts and also
 * straight from a request. Error responses of the decoders arrive as messages and are filtered in
 * HandleDecoderError.
 */
#include "media_pool/audio_pool_plugin.h"

#include "framework/core/msg_handler_registry.h"
#include "framework/task/core_task.h"
#include "media_pool/audio_decoder_plugin.h"
#include "media_pool/audio_track_process.h"
#include "media_pool/media_pool_log.h"
#include "record/source/media_source_msg.h"

namespace {
using Registry = MsgHandlerRegistry<AudioPoolPlugin>;
constexpr uint32_t kLoopPeriodMs = 50;
}  // namespace

AudioPoolPlugin::AudioPoolPlugin(MicroCoreHandler* micro_core, int32_t id)
    : PoolPlugin(micro_core, id, "audio_pool_plugin", "audio_pool_p",
                 {kLoopPeriodMs, "audio_pool_loopTask", "audio_pool_loopTask_for_speedup_got_valid_packet"}) {
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](AudioPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      auto m = MsgAs<AudioPoolPluginGetAudioFrameMsg>(msg, kAudioPoolGetAudioFrameMsgType);
      if (!m) return false;
      *result = p->HandleFrameRequest(m->source_id, m->part_index, m->part_pts, m->exact, m->requester_id);
      return true;
    });
    Registry::AddMessageHandler([](AudioPoolPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = MsgAs<AudioDecoderErrorRsp>(msg, kAudioDecoderErrorRspType);
      if (!m) return false;
      p->HandleDecoderError(m->msgId);
      return true;
    });
    AddSharedHandlers<AudioPoolPlugin, AudioPoolPluginErrorMsg>(kAudioPoolTrackListMsgType, kAudioPoolOptionStringMsgType,
                                                                kAudioPoolErrorMsgType);
  });
  SetObserver(std::make_shared<RegistryObserver<AudioPoolPlugin>>());
}

std::shared_ptr<MediaTrackProcess> AudioPoolPlugin::CreateTrackProcess(const TrackDef& def) {
  auto t = AudioTrackProcess::Create(def, memory_limit_, private_core_.get());
  if (!t) {
    // Create returns null when no track process id is free; the owner hears of it here and the
    // caller gets null.
    ReportError(kErrBadTrack);
    return nullptr;
  }
  // The track has two ways back to the pool: frames through this receiver, error messages through
  // the owner id. Both must be set before it works.
  t->SetFrameReceiver(this);
  t->SetOwnerId(id());
  return t;
}

int32_t AudioPoolPlugin::HandleFrameRequest(int32_t track_id, int32_t part_index, int64_t part_pts, bool exact,
                                            int32_t requester) {
  int32_t code = 0;
  std::shared_ptr<MediaTrackProcess> track = RequestedTrack(track_id, false, &code);
  if (!track) return code;
  FrameRequest r;
  r.part = part_index;
  r.pts = part_pts;
  r.exact = exact;
  r.requester = requester;
  // When RequestFrame returns false, a decoding step runs now instead of up to 50 ms later with
  // the loop. Its result is dropped: the request counts as accepted and gives 0.
  if (!track->RequestFrame(r)) LooperProcess();
  return 0;
}

void AudioPoolPlugin::OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess* track,
                                     const FrameRequest& request) {
  std::shared_ptr<PluginLink> link = AnswerLink(track, request);
  if (!link) return;
  auto req = std::make_shared<AudioFrameReq>();
  // Without a frame the answer still goes out, with an empty frame field, so the requester is not
  // left waiting.
  if (frame) req->frame = CastTo<AudioFrame>(frame->mFrame);
  req->vid = track->Track().mTrackId;
  // This is the time asked for, not the pts of the frame, which may differ.
  req->point = request.pts;
  link->SendData(req);
}

int32_t AudioPoolPlugin::LooperProcess() {
  if (!tracks_created_) return -1;
  int32_t result = 0;
  return StepTracks(&result) ? result : -1;
}

int32_t AudioPoolPlugin::OnPrepare() {
  // The flag keeps a repeated prepare from building the track processes a second time.
  if (create_on_prepare_ && !tracks_created_) CreateTrackProcesses(track_list_);
  int32_t result = ProcessTracks(0);
  // A positive result is no failure for a prepare: 2 becomes 0, while -1 stays -1. The loop starts
  // in either case.
  if (result > 0) result = 0;
  StartLoop();
  return result;
}

void AudioPoolPlugin::HandleDecoderError(int32_t msg_id) {
  // Both fill codes are positive and would otherwise end up in the log line at the bottom as
  // ignored errors.
  if (msg_id == kAudioDecoderQueueFull || msg_id == kAudioDecoderQueueDrained) return;
  // Zero is treated like the negative codes: -10006002 or 0 is reported to the owner, a positive
  // code such as 5 is just logged.
  if (msg_id <= 0) {
    MEDIA_POOL_LOG(kZelLogError, "media_pool", "AudioPoolPlugin got AudioDecoder error Rsp msgId:%d", msg_id);
    ReportError(msg_id);
    return;
  }
  MEDIA_POOL_LOG(kZelLogError, "media_pool", "AudioPoolPlugin ignore AudioDecoder fail waring");
}

std::shared_ptr<PluginMsg> AudioPoolPlugin::MakeErrorMsg(int32_t code) {
  return std::make_shared<AudioPoolPluginErrorMsg>(code);
}
