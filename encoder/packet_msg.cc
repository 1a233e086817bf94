#include "encoder/packet_msg.h"

#include <utility>

#include "framework/core/class_id.h"

PXNE_DEFINE_TYPE_ID(AudioPacketMsg)
PXNE_DEFINE_TYPE_ID(VideoPacketMsg)

AudioPacketMsg::AudioPacketMsg(AudioPacket* packet) : MediaMessage(PluginData::kOther), packet_(packet) {}
AudioPacketMsg::~AudioPacketMsg() = default;

void* AudioPacketMsg::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

VideoPacketMsg::VideoPacketMsg(std::shared_ptr<VideoPacket> packet)
    : MediaMessage(PluginData::kOther), packet_(std::move(packet)) {}
VideoPacketMsg::~VideoPacketMsg() = default;

void* VideoPacketMsg::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

std::shared_ptr<VideoPacketMsg> CastVideoPacketMsg(const std::shared_ptr<PluginData>& data) {
  return CastTo<VideoPacketMsg>(data);
}
