/*
 * Runs one encoder on the plugin's own task queue. Init and UnInit are invoked there and block the
 * caller, frames arrive as data tasks through the registered handler, and finished packets come
 * back through the encoder callback and go down the output link. Progress and errors travel to the
 * owner as messages. The encoder, its parameters and the link are kept to that one thread, so they
 * have no lock.
 */
#include "encoder/audio/audio_encoder_plugin.h"

#include "encoder/encoder_log.h"
#include "encoder/packet_msg.h"
#include "framework/core/msg_handler_registry.h"
#include "record/source/media_source_msg.h"

namespace {

constexpr const char* kTag = "audio_encoder";

constexpr int32_t kErrWrongState = -10005019;
constexpr int32_t kErrCreate = -10005020;
constexpr int32_t kErrFormat = -10005006;
constexpr int32_t kErrStreamType = -10005021;
constexpr int32_t kErrNoEncoder = -10005022;

using Registry = MsgHandlerRegistry<AudioEncoderPlugin>;

}  // namespace

AudioEncoderPlugin::AudioEncoderPlugin(MicroCoreHandler* micro_core, int32_t id)
    : TarzoPlugin(micro_core, id, "audio_encoder_plugin", "audio_encoder_p", kTaskQueueThreadFixed) {
  Registry::RegisterOnce([] {
    Registry::AddDataHandler([](AudioEncoderPlugin* plugin, const std::shared_ptr<PluginData>& data,
                                int32_t* result) {
      // A failed cast means the data is no audio frame request; false reports it as not handled
      // here.
      auto req = CastTo<AudioFrameReq>(data);
      if (!req) return false;
      *result = plugin->AddAudioFrame(req.get());
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<AudioEncoderPlugin>>());
}

AudioEncoderPlugin::~AudioEncoderPlugin() {
  if (encoder_) encoder_->Destroy();
}

int32_t AudioEncoderPlugin::Init(const AudioEncoderParams* params) {
  return GetTaskQueue()->Invoke(Location("Init", "audio_encoder_plugin"), [this, params]() -> int32_t {
    // Stored before the state check, so a refused second Init still changes what params() returns
    // while the running encoder keeps its settings.
    if (params) params_ = *params;
    if (encoder_) {
      ENCODER_LOG(kZelLogError, kTag, "wrong state");
      return kErrWrongState;
    }
    // Init runs ahead of the frames already posted (commands go first): those were sent while
    // there was no encoder and must not start this one's timeline.
    GetTaskQueue()->ClearDataTasks();
    encoder_ = CreateAudioEncoder(&params_, this);
    if (!encoder_) {
      ENCODER_LOG(kZelLogError, kTag, "init encoder failed, create encoder failed.");
      return kErrCreate;
    }
    int32_t ret = 0;
    // Only a made encoder can answer the two support questions, so a refusal has to destroy it
    // again and clear the pointer; otherwise the next Init would end in kErrWrongState.
    if (!encoder_->IsFormatSupported(params_.sample_format)) {
      ENCODER_LOG(kZelLogError, kTag, "audio encoder not support this format %d", params_.sample_format);
      ret = kErrFormat;
    } else if (!encoder_->IsStreamTypeSupported(params_.stream_type)) {
      ENCODER_LOG(kZelLogError, kTag, "audio encoder not support this stream type %d", params_.stream_type);
      ret = kErrStreamType;
    } else {
      return 0;
    }
    ENCODER_LOG(kZelLogError, kTag, "encoder init failed. ret %d", ret);
    encoder_->Destroy();
    encoder_ = nullptr;
    return ret;
  });
}

int32_t AudioEncoderPlugin::UnInit(bool flush) {
  return GetTaskQueue()->Invoke(Location("UnInit", "audio_encoder_plugin"), [this, flush]() -> int32_t {
    // Frames still waiting as data tasks belong to the session that ends here; UnInit overtakes
    // them, and the next Init would otherwise encode them into the next recording.
    GetTaskQueue()->ClearDataTasks();
    if (!encoder_) return 0;
    if (flush) {
      // The remaining packets leave through the callback, so this comes before the release. A
      // failure is told to the owner, but the teardown goes on and the result stays 0.
      const int32_t ret = encoder_->Flush();
      if (ret < 0) SendMsgToOwner(std::make_shared<AudioEncoderErrorMsg>(ret));
    }
    encoder_->Release();
    encoder_->Destroy();
    encoder_ = nullptr;
    return 0;
  });
}

int32_t AudioEncoderPlugin::AddAudioFrame(AudioFrameReq* req) {
  AudioFrame* frame = req ? req->frame.get() : nullptr;
  if (!encoder_) {
    ENCODER_LOG(kZelLogError, kTag, "add audio frame without encoder init");
    SendMsgToOwner(std::make_shared<AudioEncoderErrorMsg>(kErrNoEncoder));
    return kErrNoEncoder;
  }
  // Checked after the encoder: a request without a frame is no error once an encoder exists.
  if (!frame) return 0;
  // Sent ahead of the encoding, so the owner hears of the input before the packets it causes. A
  // frame at 0 lasting 10000 reports 10000.
  SendMsgToOwner(std::make_shared<AudioEncoderProgressMsg>(true, frame->mPts + frame->GetDuration()));
  const int32_t ret = encoder_->Encode(frame);
  if (ret >= 0) return 0;
  SendMsgToOwner(std::make_shared<AudioEncoderErrorMsg>(ret));
  return ret;
}

int32_t AudioEncoderPlugin::OnEncodedData(AudioPacket* packet) {
  if (packet) {
    SendMsgToOwner(std::make_shared<AudioEncoderProgressMsg>(false, packet->mPts + packet->mDuration));
  }
  auto msg = std::make_shared<AudioPacketMsg>(packet);
  // A missing link costs the packet, not the session: progress has gone out already and 0 is
  // returned.
  if (output_) {
    output_->SendData(msg);
  } else {
    ENCODER_LOG(kZelLogError, kTag, "the output link is null");
  }
  return 0;
}

int32_t AudioEncoderPlugin::OnEncoderMsg(int32_t code) {
  SendMsgToOwner(std::make_shared<AudioEncoderErrorMsg>(code));
  return 0;
}

int32_t AudioEncoderPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  output_ = link;
  return 0;
}

int32_t AudioEncoderPlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) {
  output_.reset();
  return 0;
}
