/*
 * Feeds one track's packets to a video decoder from a queue that lives on the plugin's thread. The
 * data handler passes packets to AddPacket, and DecodeStep offers the front one to the decoder,
 * both on arrival and from a looper. Frames and codes return through the listener callbacks, to
 * the output link and the owner. Init must succeed before packets are taken, and UnInit must run
 * before another Init. Calls such as Init and Clear move to the plugin's thread through Invoke.
 */
#include "media_pool/video_decoder_plugin.h"

#include <unistd.h>

#include "decoder/media_packet.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "media_pool/media_pool_log.h"
#include "record/source/media_source_msg.h"
#include "sdk/jni_env.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

using Registry = MsgHandlerRegistry<VideoDecoderPlugin>;

constexpr int32_t kNoDecoderStep = -4;
// The looper offers a packet again after kVdecTryAgain even when no new packet arrives to trigger
// DecodeStep.
constexpr uint32_t kLoopPeriodMs = 10;
constexpr int32_t kTryAgainPause = 1000;
// The type of a video configuration packet.
constexpr int32_t kVideoConfigType = kPacketVideo | kPacketConfig;

}  // namespace

PXNE_DEFINE_TYPE_ID(VideoDecoderPlugin)

VideoDecoderPlugin::VideoDecoderPlugin(MicroCoreHandler* micro_core, int32_t id)
    : DecoderPluginBase(micro_core, id, "video_decoder_plugin", "video_dp", "video_decoder") {
  // The handlers are shared by all instances, so they capture nothing and get the plugin as an
  // argument. Each returns false for a type that is not its own.
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](VideoDecoderPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      if (msg->type() != kVideoDecoderClearReqType) return false;
      p->ClearStep();
      return true;
    });
    Registry::AddMessageHandler([](VideoDecoderPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kVideoDecoderFlushReqType) return false;
      *result = p->FlushStep(static_cast<const VideoDecoderFlushReq&>(*msg));
      return true;
    });
    Registry::AddMessageHandler([](VideoDecoderPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      if (msg->type() != kVideoDecoderQueueLimitReqType) return false;
      const auto& q = static_cast<const VideoDecoderQueueLimitReq&>(*msg);
      p->SetQueueLimits(q.lowWater, q.highWater);
      return true;
    });
    Registry::AddDataHandler([](VideoDecoderPlugin* p, const std::shared_ptr<PluginData>& data, int32_t* result) {
      auto packet = CastTo<VideoPacket>(data);
      if (!packet) return false;
      *result = p->AddPacket(packet);
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<VideoDecoderPlugin>>());
}

VideoDecoderPlugin::~VideoDecoderPlugin() {
  loop_.reset();
  packets_.clear();
  ResetOutput();
  if (VideoDecoder* d = decoder_.exchange(nullptr)) {
    d->Close();
    d->Release();
  }
}

TarzoPlugin* VideoDecoderPlugin::QueryInterface(int64_t class_id) {
  return class_id == TypeId() ? this : TarzoPlugin::QueryInterface(class_id);
}

void VideoDecoderPlugin::OnDecodedFrame(VideoFrame* frame) {
  if (!frame) return;
  auto msg = std::make_shared<MediaDataMessage>();
  msg->data = MakeSharedFrame<MediaFrame>(frame, true);
  SendOutput(msg);
}

void VideoDecoderPlugin::OnDecodedMsgHandle(int msg_id) {
  MEDIA_POOL_LOG(kZelLogError, kLogTag, "OnDecodedMsgHandle msgId = %d", msg_id);
  SendError(msg_id);
}

void VideoDecoderPlugin::SendError(int32_t msg_id) {
  SendMsgToOwner(std::make_shared<VideoDecoderErrorRsp>(msg_id, 0, config_.trackId));
}

int32_t VideoDecoderPlugin::Init(const VideoDecoderPluginConfig& config) {
  return GetTaskQueue()->Invoke(Location("Init", __FILE__ ":" "Init"), [this, &config]() -> int32_t {
    // A running decoder is not replaced: storing over the pointer would lose the old one
    // unreleased.
    if (decoder_.load()) {
      MEDIA_POOL_LOG(kZelLogError, kLogTag, "mState Wrong. return.");
      return kVideoDecoderWrongState;
    }
    config_ = config;
    VideoDecoder* d = createVideoDecoder(config_.decoderConfig, this);
    if (!d) {
      MEDIA_POOL_LOG(kZelLogError, kLogTag, "init Decoder failed, create Decoder failed.");
      return kVideoDecoderNoDecoder;
    }
    decoder_.store(d);
    loop_ = GetTaskQueue()->StartLooperTask(kLoopPeriodMs, [this] { DecodeStep(); });
    if (!config_.noJavaEnv) jni_env_ = std::make_unique<ScopedJniEnv>();
    return 0;
  });
}

int32_t VideoDecoderPlugin::UnInit() {
  return GetTaskQueue()->Invoke(Location("UnInit", __FILE__ ":" "UnInit"), [this]() -> int32_t {
    VideoDecoder* d = decoder_.load();
    if (!d) {
      MEDIA_POOL_LOG(kZelLogWarn, kLogTag, "mVideoDecoder is null. wrong state.");
      return 0;
    }
    if (loop_) GetTaskQueue()->StopLooperTask(loop_);
    loop_.reset();
    // The looper is stopped and the pointer cleared before Close and Release, so a later
    // DecodeStep or AddPacket finds null.
    decoder_.store(nullptr);
    d->Close();
    d->Release();
    jni_env_.reset();
    return 0;
  });
}

int32_t VideoDecoderPlugin::Clear() {
  return GetTaskQueue()->Invoke(Location("Clear", __FILE__ ":" "Clear"), [this]() -> int32_t { return ClearStep(); });
}

int32_t VideoDecoderPlugin::GetLeavePktSize() {
  return GetTaskQueue()->Invoke(Location("GetLeavePktSize", __FILE__ ":" "GetLeavePktSize"),
                                [this]() -> int32_t { return static_cast<int32_t>(packets_.size()); });
}

void VideoDecoderPlugin::clearLeavePkt() {
  GetTaskQueue()->Invoke(Location("clearLeavePkt", __FILE__ ":" "clearLeavePkt"), [this] { ClearLeavePktOnThread(); });
}

void VideoDecoderPlugin::Wake(bool flag) {
  // Does not go through Invoke, because that task would wait behind the very drain it has to end.
  if (VideoDecoder* d = decoder_.load()) d->Wake(flag);
}

void VideoDecoderPlugin::SetQueueLimits(int32_t low_water, int32_t high_water) {
  high_water_ = high_water;
  low_water_ = low_water;
}

// Queues the packet behind older ones and runs one step, which may decode an older packet than
// this one. The result is 0 even if that step fails; the failure reaches the owner through
// SendError.
int32_t VideoDecoderPlugin::AddPacket(const std::shared_ptr<MediaPacket>& packet) {
  if (!decoder_.load()) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "add video packet without decoder init");
    return kVideoDecoderWrongState;
  }
  packets_.push_back(packet);
  DecodeStep();
  return 0;
}

// Counts the packets queued here plus the data tasks not yet handled, and reports only a change of
// state. With limits 20 and 10, a count of 21 sends the full warning, 20 down to 11 send nothing,
// and 10 sends the drained one.
void VideoDecoderPlugin::CheckLeavePktQueue() {
  const int32_t n = static_cast<int32_t>(packets_.size()) + GetTaskQueue()->GetDataTaskCount();
  if (n > high_water_ && !queue_full_) {
    queue_full_ = true;
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "checkLeavePktQue TARZO_FRAMEWORK_VIDEO_DECODER_QUEUE_FULL_WARNING");
    SendError(kVideoDecoderQueueFull);
  } else if (n <= low_water_ && queue_full_) {
    queue_full_ = false;
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "checkLeavePktQue TARZO_FRAMEWORK_VIDEO_DECODER_QUEUE_EMPTY_WARNING");
    SendError(kVideoDecoderQueueDrained);
  }
}

// Handles at most one packet per call. The packet stays at the front only on kVdecTryAgain, so
// decoding order is kept.
int32_t VideoDecoderPlugin::DecodeStep() {
  VideoDecoder* d = decoder_.load();
  if (!d || packets_.empty()) return kNoDecoderStep;
  CheckLeavePktQueue();
  std::shared_ptr<MediaPacket> p = packets_.front();
  const int32_t ret = d->Decode(static_cast<VideoPacket*>(p.get()));
  if (ret == 0) {
    packets_.pop_front();
    try_again_count_ = 0;
  } else if (ret == kVdecTryAgain) {
    // The old count is compared, so 1000 refusals in a row pass without a pause; the 1001st sleeps
    // and restarts the count.
    if (try_again_count_++ >= kTryAgainPause) {
      usleep(1);
      try_again_count_ = 0;
    }
  } else if (ret == kVideoDecoderBackgroundStop || ret == kVideoDecoderBackground) {
    packets_.pop_front();
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "TARZO_VDEC_WARNING_IOS_BACKGROUND. %d", ret);
    SendError(kVideoDecoderBackground);
  } else {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "TARZO_FRAMEWORK_VIDEO_DECODER_ERROR_INTERRUPT. %d", ret);
    // Dropped rather than retried, so one bad packet does not hold up those behind it.
    packets_.pop_front();
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "video_decoder_%d decode failed %d, decoder type %d", config_.trackId, ret,
                   d->GetType());
    SendError(ret);
  }
  return ret;
}

// Keeps the newest configuration packet, since later pictures may depend on it: config A, picture,
// config B, picture leaves just B. The type must match exactly, so a packet with further flag bits
// is dropped.
void VideoDecoderPlugin::ClearLeavePktOnThread() {
  std::shared_ptr<MediaPacket> config;
  for (const auto& p : packets_) {
    if (p && p->type == kVideoConfigType) config = p;
  }
  packets_.clear();
  if (config) packets_.push_back(config);
}

int32_t VideoDecoderPlugin::ClearStep() {
  ClearLeavePktOnThread();
  if (VideoDecoder* d = decoder_.load()) d->Flush();
  return 0;
}

int32_t VideoDecoderPlugin::FlushStep(const VideoDecoderFlushReq& req) {
  VideoDecoder* d = decoder_.load();
  if (!d) {
    MEDIA_POOL_LOG(kZelLogWarn, kLogTag, "wrong state.");
    return kNoDecoderStep;
  }
  // Every packet already delivered joins the queue first.
  GetTaskQueue()->Flush(false, true);
  int32_t ret = 0;
  for (const auto& p : packets_) {
    do {
      // Retries at once, without DecodeStep's pause, and holds the plugin's thread until the
      // decoder takes or rejects the packet.
      ret = d->Decode(static_cast<VideoPacket*>(p.get()));
    } while (ret == kVdecTryAgain);
    // The first failure ends the pass: the packets behind it are discarded by the clear below, and
    // FlushCache is skipped.
    if (ret != 0) break;
  }
  ClearLeavePktOnThread();
  int32_t flush_ret = 0;
  if (ret == 0) flush_ret = d->FlushCache(false);
  // The reply goes out after a failure too, so the requester is not left waiting; the error
  // follows it.
  if (req.wantReply) {
    if (MicroCoreHandler* core = GetMicroCore()) {
      core->SendMsg(req.replyTo, std::make_shared<VideoDecoderFlushRsp>(config_.trackId));
    }
  }
  // A drain that returns kVideoDecoderWaitEnded is not reported as a failure. A decode error takes
  // precedence over a drain error.
  if (ret != 0 || (flush_ret != 0 && flush_ret != kVideoDecoderWaitEnded)) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "flush Decoder failed , decode leavepkt,ret %d, flushRet %d", ret, flush_ret);
    SendError(ret != 0 ? ret : flush_ret);
  }
  return 0;
}
