// What the video encoder plugin says to its owner (progress, events) and what the owner may
// send it (drain-and-flush, new rates). The producer notices are the render side's own.
#pragma once

#include <stdint.h>

#include "encoder/msg/encoder_msg.h"
#include "framework/core/msg_type.h"
#include "framework/core/plugin_interface.h"

constexpr int64_t kVideoEncoderProgressMsgType = MsgTypeNumber(kMsgFamilyVideoEncoder, 1);
constexpr int64_t kVideoEncoderEventMsgType = MsgTypeNumber(kMsgFamilyVideoEncoder, 2);
constexpr int64_t kVideoEncoderFlushMsgType = MsgTypeNumber(kMsgFamilyVideoEncoder, 3);
constexpr int64_t kVideoEncoderRateMsgType = MsgTypeNumber(kMsgFamilyVideoEncoder, 4);

// Owner event codes besides the encoders' own error codes.
constexpr int32_t kVideoEncoderNotBusy = 10003001;
constexpr int32_t kVideoEncoderBusy = 10003002;

// For every frame the encoder takes: its pts plus its duration.
class VideoEncoderProgressMsg : public PluginMsg {
 public:
  VideoEncoderProgressMsg(bool f, int64_t end) : PluginMsg(kVideoEncoderProgressMsgType), flag(f), end_time(end) {}
  bool flag;
  int64_t end_time;
};

class VideoEncoderEventMsg : public PluginMsg {
 public:
  explicit VideoEncoderEventMsg(int32_t c) : PluginMsg(kVideoEncoderEventMsgType), code(c) {}
  int32_t code;
};
using EncoderEventMsg = VideoEncoderEventMsg;

// Encode what is queued, then flush the encoder. A synchronous sender reads the flush result
// from the message once the send returns.
class VideoEncoderFlushMsg : public PluginMsg {
 public:
  VideoEncoderFlushMsg() : PluginMsg(kVideoEncoderFlushMsgType) {}
  int32_t result = 0;
};

// Average and maximum bitrate in kbps; result as for the flush message.
class VideoEncoderRateMsg : public PluginMsg {
 public:
  VideoEncoderRateMsg(int32_t avg, int32_t max) : PluginMsg(kVideoEncoderRateMsgType), avg_kbps(avg), max_kbps(max) {}
  int32_t avg_kbps;
  int32_t max_kbps;
  int32_t result = 0;
};

// The notices to the producer, by the names the encoder side knows them.
using VideoEncoderProducerStartMsg = EncoderProduceStartMsg;
using VideoEncoderProducerStopMsg = EncoderProduceStopMsg;
