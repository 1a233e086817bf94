// What the video encoder plugin and the render engine say to each other: the rendered frame
// handed to the encoder, the encoder's notices that it takes frames again or no longer, and
// the input surface a hardware encoder lends to the renderer.
#pragma once

#include <stdint.h>

#include "framework/core/msg_type.h"
#include "record/source/media_source_msg.h"
#include "encoder/msg/surface_provider.h"

// One rendered frame (a VideoFrame in the payload) for the video encoder.
class EncoderFrameMsg : public MediaDataMessage {
 public:
  explicit EncoderFrameMsg(bool flag = false) : flag(flag) {}
  ~EncoderFrameMsg() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  bool flag;
};

constexpr int64_t kEncoderProduceStartMsgType = MsgTypeNumber(kMsgFamilyVideoEncoder, 20);
constexpr int64_t kEncoderProduceStopMsgType = MsgTypeNumber(kMsgFamilyVideoEncoder, 21);

// The encoder takes frames again.
class EncoderProduceStartMsg : public PluginMsg {
 public:
  EncoderProduceStartMsg() : PluginMsg(kEncoderProduceStartMsgType) {}
};

// The encoder takes no frames until the next start notice.
class EncoderProduceStopMsg : public PluginMsg {
 public:
  EncoderProduceStopMsg() : PluginMsg(kEncoderProduceStopMsgType) {}
};
