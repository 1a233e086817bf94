// Data items that carry frames between the media source service, the pools, the audio engine,
// the render plugin and the encoders.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <string>

#include "framework/core/msg_type.h"
#include "framework/frame/frame_data_def.h"
#include "framework/frame/track_def.h"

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

// A video frame of one source: the video pool's answer, passed on by the service to the render
// plugin. An empty payload answers a request for which no frame will come.
class VideoFrameReq : public MediaMessage {
 public:
  VideoFrameReq() : MediaMessage(PluginData::kVideoFrame) {}
  ~VideoFrameReq() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  int32_t source_id = 1;
  int32_t reserved = 0;
  // The media source service sets both copies.
  int32_t source_id2 = -1;
  bool reserved_flag = false;
  // The frame's time before division by the rate.
  int64_t pts = 0;
  // Only refresh the texture image.
  bool latch_only = false;
  // Draw an output frame for this one.
  bool draw_now = true;
  std::shared_ptr<MediaDataMessage> payload;
};

// Pushed audio of a live source (bytes in the source's format, pts 0).
class AddAudioSourceBufferReq : public MediaMessage {
 public:
  AddAudioSourceBufferReq() : MediaMessage(PluginData::kAudioFrame) {}
  ~AddAudioSourceBufferReq() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  std::shared_ptr<AudioFrame> frame;
  uint64_t sourceId = 0;
};

// A pushed camera frame: a frame of its own, or a texture id (0: none) the service wraps.
class AddVideoSourceBufferReq : public MediaMessage {
 public:
  AddVideoSourceBufferReq() : MediaMessage(PluginData::kVideoFrame) {}
  ~AddVideoSourceBufferReq() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  std::shared_ptr<VideoFrame> frame;
  uint64_t sourceId = 0;
  int32_t tid = 0;
};

// The media source service's reports to its owner.
constexpr int64_t kMediaSourceProgressMsgType = MsgTypeNumber(kMsgFamilyMediaSource, 1);
constexpr int64_t kMediaSourceVideoPtsMsgType = MsgTypeNumber(kMsgFamilyMediaSource, 2);
constexpr int64_t kMediaSourceErrorMsgType = MsgTypeNumber(kMsgFamilyMediaSource, 3);

// The end of what was sent for one source, divided by the rate.
class MediaSourceProgressMsg : public PluginMsg {
 public:
  MediaSourceProgressMsg() : PluginMsg(kMediaSourceProgressMsgType) {}
  bool audio = false;
  int64_t source_id = 0;
  int64_t time = 0;
};

// A file source that can give no more: its pool's error code (a read error of the file, say).
class MediaSourceErrorMsg : public PluginMsg {
 public:
  MediaSourceErrorMsg(int64_t source, int32_t c) : PluginMsg(kMediaSourceErrorMsgType), source_id(source), code(c) {}
  int64_t source_id;
  int32_t code;
};

// The rate-divided pts of the last video frame sent.
class MediaSourceVideoPtsMsg : public PluginMsg {
 public:
  MediaSourceVideoPtsMsg() : PluginMsg(kMediaSourceVideoPtsMsgType) {}
  int64_t pts = 0;
};

constexpr int64_t kAudioPoolGetAudioFrameMsgType = MsgTypeNumber(kMsgFamilyAudioPoolFrame, 1);

// Asks the audio pool for the next frame of one track; the pool answers with an AudioFrameReq
// over its link, never with a reply message.
class AudioPoolPluginGetAudioFrameMsg : public PluginMsg {
 public:
  AudioPoolPluginGetAudioFrameMsg() : PluginMsg(kAudioPoolGetAudioFrameMsgType) {}

  // Plugin id of the requester, whom the answer goes back to; -1 when not given.
  int32_t requester_id = -1;
  int32_t source_id = 1;
  int32_t part_index = -1;
  // Relative to the track's source start.
  int64_t part_pts = 0;
  bool exact = false;
};

// The messages of the two media pools.
constexpr int64_t kAudioPoolTrackListMsgType = MsgTypeNumber(kMsgFamilyAudioPool, 1);
constexpr int64_t kAudioPoolOptionStringMsgType = MsgTypeNumber(kMsgFamilyAudioPool, 2);
constexpr int64_t kAudioPoolErrorMsgType = MsgTypeNumber(kMsgFamilyAudioPool, 3);
constexpr int64_t kVideoPoolGetVideoFrameMsgType = MsgTypeNumber(kMsgFamilyVideoPool, 1);
constexpr int64_t kVideoPoolTrackListMsgType = MsgTypeNumber(kMsgFamilyVideoPool, 2);
constexpr int64_t kVideoPoolOptionStringMsgType = MsgTypeNumber(kMsgFamilyVideoPool, 3);
constexpr int64_t kVideoPoolQueueLimitMsgType = MsgTypeNumber(kMsgFamilyVideoPool, 4);
constexpr int64_t kVideoPoolErrorMsgType = MsgTypeNumber(kMsgFamilyVideoPool, 5);

// Asks the video pool for the frame of one track at a part time; answered over the pool's link.
class VideoPoolPluginGetVideoFrameMsg : public PluginMsg {
 public:
  VideoPoolPluginGetVideoFrameMsg() : PluginMsg(kVideoPoolGetVideoFrameMsgType) {}

  int32_t source_id = 1;
  int32_t part_index = 0;
  // Relative to the track's source start.
  int64_t part_pts = 0;
  // The requester's own value, carried with the request.
  int64_t tag = 0;
  // Plugin id of the requester, whom the answer goes back to; -1 when not given.
  int32_t requester_id = -1;
};

// The file tracks a pool plays, replacing the ones before.
class MediaPoolTrackListMsg : public PluginMsg {
 public:
  explicit MediaPoolTrackListMsg(int64_t type) : PluginMsg(type) {}
  std::list<TrackDef> tracks;
};
class AudioPoolPluginTrackListMsg : public MediaPoolTrackListMsg {
 public:
  AudioPoolPluginTrackListMsg() : MediaPoolTrackListMsg(kAudioPoolTrackListMsgType) {}
};
class VideoPoolPluginTrackListMsg : public MediaPoolTrackListMsg {
 public:
  VideoPoolPluginTrackListMsg() : MediaPoolTrackListMsg(kVideoPoolTrackListMsgType) {}
};

class MediaPoolOptionStringMsg : public PluginMsg {
 public:
  MediaPoolOptionStringMsg(int64_t type, std::string t) : PluginMsg(type), text(std::move(t)) {}
  std::string text;
};
class AudioPoolPluginOptionStringMsg : public MediaPoolOptionStringMsg {
 public:
  explicit AudioPoolPluginOptionStringMsg(std::string t)
      : MediaPoolOptionStringMsg(kAudioPoolOptionStringMsgType, std::move(t)) {}
};
class VideoPoolPluginOptionStringMsg : public MediaPoolOptionStringMsg {
 public:
  explicit VideoPoolPluginOptionStringMsg(std::string t)
      : MediaPoolOptionStringMsg(kVideoPoolOptionStringMsgType, std::move(t)) {}
};

class VideoPoolPluginQueueLimitMsg : public PluginMsg {
 public:
  VideoPoolPluginQueueLimitMsg(int32_t low, int32_t high)
      : PluginMsg(kVideoPoolQueueLimitMsgType), lowWater(low), highWater(high) {}
  int32_t lowWater;
  int32_t highWater;
};

// A track process's failure, relayed by the pool to its owner. source_id is the failed track's
// id, -1 for a failure of the pool as a whole.
class AudioPoolPluginErrorMsg : public PluginMsg {
 public:
  explicit AudioPoolPluginErrorMsg(int32_t c, int32_t source = -1)
      : PluginMsg(kAudioPoolErrorMsgType), code(c), source_id(source) {}
  int32_t code;
  int32_t source_id;
};
class VideoPoolPluginErrorMsg : public PluginMsg {
 public:
  explicit VideoPoolPluginErrorMsg(int32_t c, int32_t source = -1)
      : PluginMsg(kVideoPoolErrorMsgType), code(c), source_id(source) {}
  int32_t code;
  int32_t source_id;
};
