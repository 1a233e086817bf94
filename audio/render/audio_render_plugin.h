// Preview playback of one audio stream: the frames it receives wait in a queue and are fed to a
// speaker from the plugin's own thread, retried every 10 ms while the speaker is full; the
// plugin's clock moves on by what the speaker reports as played. Everything runs on the plugin
// thread; the speaker has its own threads.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>

#include "audio/render/speaker.h"
#include "framework/core/msg_type.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/frame/frame_data_def.h"
#include "framework/task/serial_task_queue.h"

class AudioFrameMessage;

constexpr int32_t kAudioRenderErrInit = -10010001;
constexpr int32_t kAudioRenderErrCreate = -10010002;
constexpr int32_t kAudioRenderErrState = -10010003;

constexpr int64_t kAudioRenderParamsMsgType = MsgTypeNumber(kMsgFamilyAudioRender, 1);
constexpr int64_t kAudioRenderFlushMsgType = MsgTypeNumber(kMsgFamilyAudioRender, 2);
constexpr int64_t kAudioRenderMuteMsgType = MsgTypeNumber(kMsgFamilyAudioRender, 3);
constexpr int64_t kAudioRenderNoticeMsgType = MsgTypeNumber(kMsgFamilyAudioRender, 4);

class AudioRenderParamsMsg : public PluginMsg {
 public:
  explicit AudioRenderParamsMsg(const AudioRenderParams& p) : PluginMsg(kAudioRenderParamsMsgType), params(p) {}
  AudioRenderParams params;
};
class AudioRenderFlushMsg : public PluginMsg {
 public:
  AudioRenderFlushMsg() : PluginMsg(kAudioRenderFlushMsgType) {}
};
class AudioRenderMuteMsg : public PluginMsg {
 public:
  explicit AudioRenderMuteMsg(bool m) : PluginMsg(kAudioRenderMuteMsgType), mute(m) {}
  bool mute;
};
// Accepted and ignored.
class AudioRenderNoticeMsg : public PluginMsg {
 public:
  AudioRenderNoticeMsg() : PluginMsg(kAudioRenderNoticeMsgType) {}
};

class AudioRenderPlugin : public TarzoPlugin {
 public:
  explicit AudioRenderPlugin(MicroCoreHandler* micro_core);
  ~AudioRenderPlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  // Synchronous calls.
  int32_t Init(const AudioRenderParams& params);
  // 0, -10010002 no speaker made, -10010001 the speaker's Init failed.
  int32_t StartRender();
  int32_t StopRender();

  // Plugin thread: 0, -1 without a frame, -4 while stopped.
  int32_t AddAudioFrame(AudioFrameMessage* msg);
  void OnIdle(bool from_timer);
  int32_t FlushRender();
  int32_t SetMute(bool mute);
  void SetParams(const AudioRenderParams& params) { params_ = params; }

  int32_t OnPlay() override;
  int32_t OnPause() override;
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

  // Where StartRender gets its speaker; the factory (type 12) when null.
  using SpeakerMaker = Speaker* (*)();
  static void SetSpeakerMakerForTesting(SpeakerMaker maker);

  // What tests look at, on the plugin thread.
  bool stopped() const { return stopped_; }
  Speaker* speaker() const { return speaker_; }
  size_t queued() const { return frames_.size(); }
  const std::shared_ptr<AudioFrame>& current() const { return current_; }
  int64_t last_pos() const { return last_pos_; }
  const AudioRenderParams& params() const { return params_; }

 private:
  std::shared_ptr<CoreTask> MakeIdleTask();
  void UpdatePosition();
  void ArmTimer();
  void CancelTimer();
  void ClearFrames();

  const int32_t allocated_id_;
  std::shared_ptr<PluginLink> output_;
  Speaker* speaker_ = nullptr;
  std::list<std::shared_ptr<AudioFrame>> frames_;
  bool stopped_ = true;
  AudioRenderParams params_;
  std::shared_ptr<AudioFrame> current_;
  // The current frame is still the sender's, not a private copy.
  bool current_shared_ = false;
  int64_t last_pos_ = 0;
  TimerHandle timer_;
};
