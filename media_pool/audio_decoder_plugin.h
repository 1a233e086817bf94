// Decodes the audio packets of one media track on a thread of its own, each the moment it is
// handled; decoded frames leave on the output link, fill warnings of the backlog and failures
// go to the owner as error responses.
#pragma once

#include <stdint.h>

#include <memory>

#include "decoder/audio/audio_decoder.h"
#include "framework/core/msg_type.h"
#include "framework/core/tarzo_plugin.h"
#include "media_pool/decoder_plugin_base.h"

class MediaPacket;

constexpr int64_t kAudioDecoderErrorRspType = MsgTypeNumber(kMsgFamilyAudioDecoder, 1);

constexpr int32_t kAudioDecoderQueueFull = 10006003;
constexpr int32_t kAudioDecoderQueueDrained = 10006002;
constexpr int32_t kAudioDecoderNoDecoder = -10006001;
constexpr int32_t kAudioDecoderNotInited = -10006002;
constexpr int32_t kAudioDecoderExists = -10006009;

class AudioDecoderErrorRsp : public PluginMsg {
 public:
  AudioDecoderErrorRsp(int32_t id, int32_t v, int32_t track)
      : PluginMsg(kAudioDecoderErrorRspType), msgId(id), value(v), trackId(track) {}
  int32_t msgId;
  int32_t value;
  int32_t trackId;
};

struct AudioDecoderPluginConfig {
  AudioDecoderConfig decoderConfig;
  int32_t trackId = 0;
};

class AudioDecoderPlugin : public DecoderPluginBase, public AudioDecoderListener {
 public:
  AudioDecoderPlugin(MicroCoreHandler* micro_core, int32_t id);
  ~AudioDecoderPlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  // Decodes every packet already delivered, then drains the decoder.
  int32_t Flush() override;

  void OnDecodedFrame(AudioFrame* frame) override;
  void OnDecodedMsgHandle(int msg_id) override;

  // On the plugin's thread.
  int32_t Init(const AudioDecoderPluginConfig& config);
  int32_t UnInit();
  int32_t Clear();

  // The data handler, on the plugin's thread.
  int32_t DecodePacket(const std::shared_ptr<MediaPacket>& packet);
  void SetQueueLimits(int32_t low_water, int32_t high_water) {
    low_water_ = low_water;
    high_water_ = high_water;
  }

 private:
  void CheckQueue();
  void SendError(int32_t msg_id, int32_t value);

  AudioDecoder* decoder_ = nullptr;
  int32_t high_water_ = 6;
  int32_t low_water_ = 3;
  bool queue_full_ = false;
  AudioDecoderPluginConfig config_;
};
