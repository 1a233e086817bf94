// The data items that carry encoded packets from the encoder plugins to the muxer.
#pragma once

#include <stdint.h>

#include <memory>

#include "decoder/media_packet.h"
#include "framework/frame/frame_data_def.h"

// One AAC packet, held by an intrusive reference.
class AudioPacketMsg : public MediaMessage {
 public:
  explicit AudioPacketMsg(AudioPacket* packet);
  ~AudioPacketMsg() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  AudioPacket* packet() const { return packet_.get(); }

 private:
  ScopedRefPtr<AudioPacket> packet_;
};

// One encoded video frame.
class VideoPacketMsg : public MediaMessage {
 public:
  explicit VideoPacketMsg(std::shared_ptr<VideoPacket> packet);
  ~VideoPacketMsg() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  const std::shared_ptr<VideoPacket>& packet() const { return packet_; }

 private:
  std::shared_ptr<VideoPacket> packet_;
};

// The message as a VideoPacketMsg when its kind test says so, else empty.
std::shared_ptr<VideoPacketMsg> CastVideoPacketMsg(const std::shared_ptr<PluginData>& data);
