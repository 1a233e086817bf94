/*
 * Connects one audio track to its own decoder plugin. The holder starts the plugin and links its
 * output back to the track process, where decoded frames are wrapped and given to the base class,
 * and decoder errors are passed on to the owner. The longest frame duration seen so far is kept
 * along the way, and IsReachableNear uses it to widen its test. Create takes an id from the
 * allocator, and the destructor gives it back.
 */
#include "media_pool/audio_track_process.h"

#include <algorithm>

#include "decoder/media_packet.h"
#include "framework/core/id_allocator.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/audio_decoder_plugin.h"
#include "media_pool/media_pool_log.h"
#include "record/source/media_source_msg.h"

constexpr char kLogTag[] = "media_pool";

namespace {
using Registry = MsgHandlerRegistry<AudioTrackProcess>;
constexpr int32_t kBusySlack = 4;
}  // namespace

AudioDecoderHolder::AudioDecoderHolder(MicroCoreHandler* micro_core, std::weak_ptr<MediaTrackProcess> owner)
    : PluginDecoderHolder(micro_core, std::move(owner)) {}

AudioDecoderHolder::~AudioDecoderHolder() { DestroyDecoder(); }

int32_t AudioDecoderHolder::CreateDecoder(const StreamInfo& info, int32_t track_id) {
  // The plugin id follows from the track id, so track 5 gets 10005, and two tracks of one core
  // must not share a track id.
  std::shared_ptr<MediaTrackProcess> owner = StartPlugin(track_id + kAudioDecoderPluginIdBase);
  if (!owner) return -1;
  AudioDecoderPluginConfig c;
  c.decoderConfig.sampleRate = info.audio.sampleRate;
  c.decoderConfig.channels = info.audio.channel;
  c.decoderConfig.sampleFormat = info.audio.sampleFormat;
  c.decoderConfig.codecId = info.audio.codecId;
  c.decoderConfig.outSampleFormat = 1;
  c.trackId = track_id;
  plugin_->Init(c);
  LinkToOwner(owner, kAudioDecoderLinkToken, track_id);
  return 0;
}

bool AudioDecoderHolder::IsDecoderBusy() { return PluginQueueOver(kBusySlack) || OwnerQueueOver(kBusySlack); }

int32_t AudioDecoderHolder::DrainDecoder() {
  // 1 means that there was nothing to drain, 0 that the drain was done.
  if (!Holding()) return 1;
  if (plugin_) plugin_->Flush();
  // Flush is a blocking call, so by now the packets already delivered are decoded and the decoder
  // starts over as unfed.
  fed_ = false;
  return 0;
}

std::shared_ptr<AudioTrackProcess> AudioTrackProcess::Create(const TrackDef& track, int32_t memory_limit,
                                                             MicroCoreHandler* micro_core) {
  // The id is taken before construction because the base class needs it for the plugin id. From
  // then on the object owns it.
  const int32_t id = AudioTrackProcessIdAllocator().Acquire();
  if (id < 0) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "audio track process id exhausted, track %d", track.mTrackId);
    return nullptr;
  }
  return std::make_shared<AudioTrackProcess>(track, memory_limit, micro_core, id);
}

AudioTrackProcess::AudioTrackProcess(const TrackDef& track, int32_t memory_limit, MicroCoreHandler* micro_core,
                                     int32_t allocated_id)
    : MediaTrackProcess(track, memory_limit, micro_core, kAudioTrackProcessIdBase + allocated_id,
                        "audio_track_process", "a_trk_p"),
      allocated_id_(allocated_id) {
  media_type_ = 2;
  FrameCache().SetMode(kFrameCacheAudio);
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](AudioTrackProcess* t, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      if (msg->type() != kAudioDecoderErrorRspType) return false;
      // Forwarded unchanged, so the pool sees the decoder's own msgId and does the sorting itself.
      t->SendMsgToOwner(msg);
      return true;
    });
    Registry::AddDataHandler([](AudioTrackProcess* t, const std::shared_ptr<PluginData>& data, int32_t*) {
      auto msg = CastTo<AudioFrameMessage>(data);
      if (!msg) return false;
      t->OnDecodedFrame(std::make_shared<DecodedFrameMsg>(std::static_pointer_cast<MediaFrame>(msg->frame)));
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<AudioTrackProcess>>());
}

AudioTrackProcess::~AudioTrackProcess() {
  Release();
  holder_.reset();
  // Given back last: released sooner, the id could go to a new track process while this one is
  // still taking its decoder down.
  AudioTrackProcessIdAllocator().Release(allocated_id_);
}

void AudioTrackProcess::ReportError(int32_t code) {
  SendMsgToOwner(std::make_shared<AudioPoolPluginErrorMsg>(code, Track().mTrackId));
}

int32_t AudioTrackProcess::InitTrack() {
  // Made here and not in the constructor, since shared_from_this needs a shared_ptr that already
  // owns the object. The holder keeps just a weak pointer to it, so the two do not keep each other
  // alive.
  holder_ = std::make_shared<AudioDecoderHolder>(GetMicroCore(),
                                                 std::static_pointer_cast<MediaTrackProcess>(shared_from_this()));
  largest_duration_.store(0);
  const int32_t ret = MediaTrackProcess::InitTrack();
  // A failed start is undone at once, and the caller still gets the code of the failure.
  if (ret != 0) MediaTrackProcess::Release();
  return ret;
}

void AudioTrackProcess::OnDecodedFrame(const std::shared_ptr<DecodedFrameMsg>& frame) {
  MediaTrackProcess::OnDecodedFrame(frame);
  if (frame && frame->mFrame) {
    const int64_t d = frame->mFrame->GetDuration();
    // The value grows up to the cap and does not shrink: after 23220, a frame of 10000 leaves
    // 23220, and one of 5000000 gives 1000000.
    largest_duration_.store(std::min(kMaxFrameDurationUs, std::max(largest_duration_.load(), d)));
  }
}

bool AudioTrackProcess::IsReachableNear(const FrameRequest& request) {
  FrameRequest earlier = request;
  // With a largest duration of 23220, a request at 1000000 is also tried at 976780. Until a frame
  // has been decoded the duration is 0 and both tests are the same.
  earlier.pts -= largest_duration_.load();
  return IsReachable(earlier) || IsReachable(request);
}
