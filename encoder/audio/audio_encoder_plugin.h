// The AAC stage of a recording: PCM frames from the audio engine in, AAC packets out to the
// muxer; progress (5002) and errors (5001) to the owner.
#pragma once

#include <stdint.h>

#include <memory>

#include "encoder/audio/audio_encoder.h"
#include "framework/core/tarzo_plugin.h"

class AudioFrameReq;

// Types 5001 and 5002 are fixed numbers, not drawn from a family.
constexpr int64_t kAudioEncoderErrorMsgType = 5001;
constexpr int64_t kAudioEncoderProgressMsgType = 5002;

class AudioEncoderErrorMsg : public PluginMsg {
 public:
  explicit AudioEncoderErrorMsg(int32_t c) : PluginMsg(kAudioEncoderErrorMsgType), code(c) {}
  int32_t code;
};

class AudioEncoderProgressMsg : public PluginMsg {
 public:
  AudioEncoderProgressMsg(bool f, int64_t end) : PluginMsg(kAudioEncoderProgressMsgType), flag(f), end_time(end) {}
  // True: the end of an input frame, before it is encoded; false: the end of an output packet.
  bool flag;
  int64_t end_time;
};

constexpr int32_t kAudioEncoderPluginId = 5;

class AudioEncoderPlugin : public TarzoPlugin, public AudioEncoderCallback {
 public:
  explicit AudioEncoderPlugin(MicroCoreHandler* micro_core, int32_t id = kAudioEncoderPluginId);
  ~AudioEncoderPlugin() override;

  // On the plugin thread; 0 or -10005019, -10005020, -10005006, -10005021.
  int32_t Init(const AudioEncoderParams* params);
  // On the plugin thread; flush first sends out what the encoder still holds. Always 0.
  int32_t UnInit(bool flush);
  // The data path.
  int32_t AddAudioFrame(AudioFrameReq* req);

  virtual int32_t OnEncodedData(AudioPacket* packet);
  virtual int32_t OnEncoderMsg(int32_t code);

  int32_t OnEncoded(AudioPacket* packet) override { return OnEncodedData(packet); }
  int32_t OnEncodedMsg(int32_t code) override { return OnEncoderMsg(code); }

  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

  const AudioEncoderParams& params() const { return params_; }
  bool HasEncoder() const { return encoder_ != nullptr; }

 private:
  // Plugin thread only.
  std::shared_ptr<PluginLink> output_;
  AudioEncoder* encoder_ = nullptr;
  AudioEncoderParams params_;
};
