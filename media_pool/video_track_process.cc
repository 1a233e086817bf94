/*
 * Decodes one video track in a separate decoder plugin and feeds the frames into the track's
 * cache. InitTrack builds the holder, and the holder's CreateDecoder starts the plugin and links
 * it back to the track process. Decoded frames return over that link as data, while flush and
 * error replies return as messages that are passed on to the owner, which must react by calling
 * the track again. The holder refers to the track weakly, so the two do not keep each other alive.
 */
#include "media_pool/video_track_process.h"

#include "decoder/media_packet.h"
#include "framework/core/id_allocator.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/media_pool_log.h"
#include "media_pool/video_decoder_plugin.h"
#include "record/source/media_source_msg.h"

constexpr char kLogTag[] = "media_pool";

namespace {
using Registry = MsgHandlerRegistry<VideoTrackProcess>;
// Pending data tasks beyond the limit that still do not count as busy.
constexpr int32_t kBusySlack = 6;
}  // namespace

// ---- holder ----

VideoDecoderHolder::VideoDecoderHolder(bool software_decode, bool all_forward, int64_t report_id,
                                       MicroCoreHandler* micro_core,
                                       std::weak_ptr<MediaTrackProcess> owner)
    : PluginDecoderHolder(micro_core, std::move(owner)),
      report_id_(report_id),
      all_forward_(all_forward),
      software_decode_(software_decode) {}

// Done here because the overrides of Holding and WakePlugin still apply; virtual calls made from a
// base destructor would no longer reach them.
VideoDecoderHolder::~VideoDecoderHolder() { DestroyDecoder(); }

int32_t VideoDecoderHolder::OutputTextureId() const { return output_texture_id_; }

// The plugin id follows from the track id: track 3 gets 15003. With no owner the result is -1 and
// nothing is configured.
int32_t VideoDecoderHolder::CreateDecoder(const StreamInfo& info, int32_t track_id) {
  std::shared_ptr<MediaTrackProcess> owner = StartPlugin(track_id + kVideoDecoderPluginIdBase);
  if (!owner) return -1;
  VideoDecoderPluginConfig c;
  VideoDecoderConfig& d = c.decoderConfig;
  d.mWidth = static_cast<uint32_t>(info.video.width);
  d.mHeight = static_cast<uint32_t>(info.video.height);
  d.mCodec = info.video.codecId;
  d.mRotate = info.video.rotate;
  d.mHFlip = info.video.hFlip;
  d.mVFlip = info.video.vFlip;
  d.mDisplayAspectRatio = info.video.displayAspectRatio;
  d.mColorSpace = info.video.colorSpace;
  d.mColorRange = info.video.colorRange;
  // Reversed parts hand frames out of order, which a texture cannot hold.
  if (info.video.outputTextureId >= 1 && all_forward_ && !software_decode_) {
    d.mOutputTextureId = info.video.outputTextureId;
  }
  // Kept for Holding: with a texture set, DrainDecoder sends its flush request even if no packet
  // was fed.
  output_texture_id_ = d.mOutputTextureId;
  d.mThreads = 4;
  d.mCodecType = software_decode_ ? 2 : 0;
  d.mReportId = report_id_;
  c.trackId = track_id;
  c.reportId = report_id_;
  plugin_->Init(c);
  LinkToOwner(owner, kVideoDecoderLinkToken, track_id);
  return 0;
}

// Looks at the three places where work can pile up: the plugin's task queue, the packets left in
// the decoder and the owner's queue of decoded data. With limit_ at 10, ten packets left are not
// busy, eleven are.
bool VideoDecoderHolder::IsDecoderBusy() {
  if (!plugin_) return false;
  if (PluginQueueOver(kBusySlack)) return true;
  if (plugin_->GetLeavePktSize() > limit_) return true;
  return OwnerQueueOver(kBusySlack);
}

// Returns 1 when there is nothing to drain, so no reply is to be waited for. Clearing fed_ makes a
// second drain without new packets return 1 too, unless a texture is in use.
int32_t VideoDecoderHolder::DrainDecoder() {
  if (!Holding()) return 1;
  std::shared_ptr<MediaTrackProcess> owner = owner_.lock();
  if (plugin_ && owner) plugin_->PushMessage(std::make_shared<VideoDecoderFlushReq>(owner->id(), true), false);
  fed_ = false;
  return 0;
}

void VideoDecoderHolder::SetDecoderLimits(int32_t low_water, int32_t high_water) {
  // Stored even without a plugin, since IsDecoderBusy compares against it; the low mark matters
  // only to the plugin.
  limit_ = high_water;
  if (plugin_) plugin_->PushMessage(std::make_shared<VideoDecoderQueueLimitReq>(low_water, high_water), false);
}

// ---- track process ----

std::shared_ptr<VideoTrackProcess> VideoTrackProcess::Create(const TrackDef& track, int32_t memory_limit,
                                                             MicroCoreHandler* micro_core, int64_t report_id) {
  const int32_t id = VideoTrackProcessIdAllocator().Acquire();
  if (id < 0) {
    // Handing out a taken id again would make two plugins answer to one id.
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "video track process id exhausted, track %d", track.mTrackId);
    return nullptr;
  }
  return std::make_shared<VideoTrackProcess>(track, memory_limit, micro_core, id, report_id);
}

// allocated_id_ keeps the bare allocator number: for 4 the plugin id is the base plus 4, but 4 is
// what the destructor must give back.
VideoTrackProcess::VideoTrackProcess(const TrackDef& track, int32_t memory_limit, MicroCoreHandler* micro_core,
                                     int32_t allocated_id, int64_t report_id)
    : MediaTrackProcess(track, memory_limit, micro_core, kVideoTrackProcessIdBase + allocated_id,
                        "video_track_process", "v_trk_p"),
      allocated_id_(allocated_id) {
  media_type_ = 1;
  report_id_ = report_id;
  FrameCache().SetMode(kFrameCacheVideo);
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](VideoTrackProcess* t, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      if (msg->type() != kVideoDecoderErrorRspType && msg->type() != kVideoDecoderFlushRspType) return false;
      // Nothing is handled here; the owner finds the track by the id in the message and calls
      // FinishDecoding or the like.
      t->SendMsgToOwner(msg);
      return true;
    });
    Registry::AddDataHandler([](VideoTrackProcess* t, const std::shared_ptr<PluginData>& data, int32_t*) {
      auto msg = CastTo<MediaDataMessage>(data);
      if (!msg) return false;
      t->MediaTrackProcess::OnDecodedFrame(std::make_shared<DecodedFrameMsg>(msg->data));
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<VideoTrackProcess>>());
}

// The id goes back last. Freed earlier, it could be taken by a new process while this one still
// had its decoder.
VideoTrackProcess::~VideoTrackProcess() {
  Release();
  holder_.reset();
  VideoTrackProcessIdAllocator().Release(allocated_id_);
}

void VideoTrackProcess::ReportError(int32_t code) {
  SendMsgToOwner(std::make_shared<VideoPoolPluginErrorMsg>(code, Track().mTrackId));
}

int32_t VideoTrackProcess::InitTrack() {
  // One decoder serves all parts, so a single reversed part rules out texture output for the whole
  // track.
  bool all_forward = true;
  for (const TrackPartDef& p : Track().mParts) {
    if (!p.IsNotReversed()) {
      all_forward = false;
      break;
    }
  }
  // Must exist before the base InitTrack, during which the decoder is created. shared_from_this
  // needs a shared_ptr owner, so this cannot move into the constructor.
  holder_ = std::make_shared<VideoDecoderHolder>(
      software_decode_, all_forward, report_id_, GetMicroCore(),
      std::static_pointer_cast<MediaTrackProcess>(shared_from_this()));
  const int32_t ret = MediaTrackProcess::InitTrack();
  // A track without a decoder is reported but does not fail here: ret stays as it was, and
  // requests can still be answered without a picture.
  if (!NeedDecoder()) ReportError(kVideoTrackNoDecoder);
  SizeVideoCache();
  if (ret != 0) MediaTrackProcess::Release();
  return ret;
}
