/*
 * Runs one AudioDecoder on the plugin's task queue. Init, UnInit, Clear and Flush enter that queue
 * through Invoke, while audio packets reach DecodePacket through the registered data handler. The
 * decoder gets this object as its listener, so its frames come back through OnDecodedFrame and
 * leave on the output link, and its messages go to the owner as error responses. Init has to come
 * before packets, and UnInit before another Init.
 */
#include "media_pool/audio_decoder_plugin.h"

#include "decoder/media_packet.h"
#include "framework/core/class_id.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/media_pool_log.h"
#include "record/source/media_source_msg.h"

constexpr char kLogTag[] = "audio_decoder";

namespace {
using Registry = MsgHandlerRegistry<AudioDecoderPlugin>;
}  // namespace

PXNE_DEFINE_TYPE_ID(AudioDecoderPlugin)

AudioDecoderPlugin::AudioDecoderPlugin(MicroCoreHandler* micro_core, int32_t id)
    : DecoderPluginBase(micro_core, id, "audio_decoder_plugin", "audio_decoder_p", "audio_decoder") {
  // The handler captures no instance: the plugin arrives as p, so one registration can serve all
  // instances.
  Registry::RegisterOnce([] {
    Registry::AddDataHandler([](AudioDecoderPlugin* p, const std::shared_ptr<PluginData>& data, int32_t* result) {
      auto packet = CastTo<AudioPacket>(data);
      // False tells the registry that this data was not handled here; result stays as it was.
      if (!packet) return false;
      *result = p->DecodePacket(packet);
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<AudioDecoderPlugin>>());
}

AudioDecoderPlugin::~AudioDecoderPlugin() {
  ResetOutput();
  if (decoder_) {
    decoder_->Close();
    decoder_->Release();
    decoder_ = nullptr;
  }
}

TarzoPlugin* AudioDecoderPlugin::QueryInterface(int64_t class_id) {
  return class_id == TypeId() ? this : TarzoPlugin::QueryInterface(class_id);
}

void AudioDecoderPlugin::OnDecodedFrame(AudioFrame* frame) {
  if (!frame) return;
  auto msg = std::make_shared<AudioFrameMessage>();
  msg->frame = MakeSharedFrame(frame, true);
  SendOutput(msg);
}

void AudioDecoderPlugin::OnDecodedMsgHandle(int msg_id) { SendError(msg_id, 0); }

void AudioDecoderPlugin::SendError(int32_t msg_id, int32_t value) {
  SendMsgToOwner(std::make_shared<AudioDecoderErrorRsp>(msg_id, value, config_.trackId));
}

void AudioDecoderPlugin::CheckQueue() {
  const int32_t n = GetTaskQueue()->GetDataTaskCount();
  // Two marks with a gap keep the owner from getting a message at each small change. With the
  // defaults 6 and 3, a count of 7 sends the full warning, 6, 5 and 4 send nothing, and 3 sends
  // the drained one. queue_full_ makes the two alternate.
  if (n > high_water_ && !queue_full_) {
    queue_full_ = true;
    SendError(kAudioDecoderQueueFull, 10);
  } else if (n <= low_water_ && queue_full_) {
    queue_full_ = false;
    SendError(kAudioDecoderQueueDrained, 0);
  }
}

int32_t AudioDecoderPlugin::Init(const AudioDecoderPluginConfig& config) {
  return GetTaskQueue()->Invoke(Location("Init", __FILE__ ":" "Init"), [this, &config]() -> int32_t {
    if (decoder_) {
      MEDIA_POOL_LOG(kZelLogError, kLogTag, "mAudioDecoder already exist.");
      // A second Init changes neither the running decoder nor config_.
      return kAudioDecoderExists;
    }
    CheckQueue();
    // Stored before the decoder is created, so errors it raises from then on carry this track's
    // id.
    config_ = config;
    decoder_ = CreateAudioDecoder(config_.decoderConfig, this);
    if (!decoder_) {
      MEDIA_POOL_LOG(kZelLogError, kLogTag, "CreateAudioDecoder failed.");
      return kAudioDecoderNoDecoder;
    }
    return 0;
  });
}

int32_t AudioDecoderPlugin::UnInit() {
  return GetTaskQueue()->Invoke(Location("UnInit", __FILE__ ":" "UnInit"), [this]() -> int32_t {
    CheckQueue();
    if (!decoder_) {
      MEDIA_POOL_LOG(kZelLogWarn, kLogTag, "mAudioDecoder is nullptr.");
      // Having nothing to close counts as success, so UnInit may be repeated.
      return 0;
    }
    decoder_->Close();
    decoder_->Release();
    decoder_ = nullptr;
    return 0;
  });
}

int32_t AudioDecoderPlugin::Clear() {
  return GetTaskQueue()->Invoke(Location("Clear", __FILE__ ":" "Clear"), [this]() -> int32_t {
    CheckQueue();
    // This empties the decoder alone. Packets still waiting in the queue stay there and are
    // decoded afterwards.
    if (decoder_) decoder_->Flush();
    return 0;
  });
}

int32_t AudioDecoderPlugin::Flush() {
  return GetTaskQueue()->Invoke(Location("Flush", __FILE__ ":" "Flush"), [this]() -> int32_t {
    CheckQueue();
    // Every packet already delivered is decoded before the drain.
    GetTaskQueue()->Flush(false, true);
    // Must follow the queue's flush: drained earlier, the decoder would still be handed the
    // waiting packets afterwards.
    if (decoder_) decoder_->FlushCache();
    return 0;
  });
}

int32_t AudioDecoderPlugin::DecodePacket(const std::shared_ptr<MediaPacket>& packet) {
  if (!decoder_) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "add audio packet without decoder init");
    return kAudioDecoderNotInited;
  }
  CheckQueue();
  // The cast is unchecked. The data handler passes on just what CastTo accepted as an AudioPacket,
  // and a direct caller must keep to the same type.
  const int32_t ret = decoder_->Decode(static_cast<AudioPacket*>(packet.get()));
  if (ret != 0) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "decode failed. ret is %d", ret);
    SendError(ret, 0);
  }
  return ret;
}
