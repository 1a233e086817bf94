// Coded media (one access unit or a decoder configuration) with its times and flags.
#pragma once

#include <stdint.h>

#include "framework/frame/frame_data_def.h"

// Bit set carried by every packet.
enum PacketType : int32_t {
  kPacketVideo = 1,
  kPacketAudio = 2,
  kPacketKeyFrame = 4,
  kPacketConfig = 8,
};

// Payload format of video packets.
enum NalFormat : int32_t {
  kNalFormatStartCode = 1,  // NAL units behind 4-byte start codes
  kNalFormatContainer = 2,  // as stored in the container: 4-byte length prefixes
};

class MediaPacket : public MediaFrame, public MediaMessage {
 public:
  // Takes over a malloc block (released with free).
  MediaPacket(uint8_t* data, uint32_t size, int32_t data_kind = PluginData::kOther);
  // Shares a data buffer.
  MediaPacket(const DataBufferPtr& buffer, int32_t data_kind = PluginData::kOther);
  ~MediaPacket() override;

  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  // PacketType bits.
  int32_t type = kPacketAudio;
  // To be decoded, not shown.
  bool discard = false;
};

class AudioPacket : public MediaPacket {
 public:
  AudioPacket(uint8_t* data, uint32_t size, int32_t codec_id);
  AudioPacket(const DataBufferPtr& buffer, int32_t codec_id);
  ~AudioPacket() override;

  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  int32_t codecId;
};

class VideoPacket : public MediaPacket {
 public:
  VideoPacket(uint8_t* data, uint32_t size, int32_t codec_id);
  VideoPacket(const DataBufferPtr& buffer, int32_t codec_id);
  ~VideoPacket() override;

  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  int32_t codecId;
  int32_t nalFormat = kNalFormatContainer;
};
