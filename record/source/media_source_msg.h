// Data items that carry frames between the media source service, the pools, the audio engine,
// the render plugin and the encoders.
#pragma once

#include <stdint.h>

#include <memory>

#include "framework/core/msg_type.h"
#include "framework/frame/frame_data_def.h"

// One shared audio frame.
class AudioFrameMessage : public MediaMessage {
 public:
  AudioFrameMessage() : MediaMessage(PluginData::kOther) {}
  explicit AudioFrameMessage(int32_t kind) : MediaMessage(kind) {}
  ~AudioFrameMessage() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  std::shared_ptr<AudioFrame> frame;
};

// An audio frame of one source: what the service sends to the audio engine and the pool answers.
class AudioFrameReq : public AudioFrameMessage {
 public:
  AudioFrameReq() : AudioFrameMessage(PluginData::kAudioFrame) {}
  ~AudioFrameReq() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  // The low 32 bits of the source id.
  int32_t vid = 0;
  // The requested position (µs); the pool sets it in its answers.
  int64_t point = -1;
};

// One shared media frame (a video frame wherever one is made).
class MediaDataMessage : public MediaMessage {
 public:
  MediaDataMessage() : MediaMessage(PluginData::kOther) {}
  ~MediaDataMessage() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  std::shared_ptr<MediaFrame> data;
};

constexpr int64_t kAudioPoolGetAudioFrameMsgType = MsgTypeNumber(kMsgFamilyAudioPoolFrame, 1);

// Asks the audio pool for the next frame of one track; the pool answers with an AudioFrameReq
// over its link, never with a reply message.
class AudioPoolPluginGetAudioFrameMsg : public PluginMsg {
 public:
  AudioPoolPluginGetAudioFrameMsg() : PluginMsg(kAudioPoolGetAudioFrameMsgType) {}

  int32_t requester_id = -1;  // not read by the pool
  int32_t source_id = 1;
  int32_t part_index = -1;
  // Relative to the track's source start.
  int64_t part_pts = 0;
  bool exact = false;
};
