/*
 * Builds packets over a raw block or a shared buffer, and lets a caller ask at run time whether an
 * object is of a given class. The payload goes to the frame base and the data kind to the message
 * base; the audio and video constructors fix that kind and keep the codec id.
 */
#include "decoder/media_packet.h"

#include "framework/core/class_id.h"

// The id is drawn on the first TypeId call and then kept, so its number depends on call order and
// means nothing outside the running process.
#define DEFINE_TYPE_ID(Class)                         \
  int64_t Class::TypeId() {                           \
    static const int64_t id = ClassIdCounter::Next(); \
    return id;                                        \
  }

DEFINE_TYPE_ID(MediaPacket)
DEFINE_TYPE_ID(AudioPacket)
DEFINE_TYPE_ID(VideoPacket)

MediaPacket::MediaPacket(uint8_t* data, uint32_t size, int32_t data_kind)
    : MediaFrame(data, size), MediaMessage(data_kind) {}

MediaPacket::MediaPacket(const DataBufferPtr& buffer, int32_t data_kind)
    : MediaFrame(buffer), MediaMessage(data_kind) {}

MediaPacket::~MediaPacket() = default;

void* MediaPacket::IsKindOf(int64_t class_id) {
  // The address is that of the MediaPacket itself; with two bases, cast it back to MediaPacket
  // first.
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaFrame::IsKindOf(class_id);
}

AudioPacket::AudioPacket(uint8_t* data, uint32_t size, int32_t codec_id)
    : MediaPacket(data, size, PluginData::kAudioPacket), codecId(codec_id) {}

AudioPacket::AudioPacket(const DataBufferPtr& buffer, int32_t codec_id)
    : MediaPacket(buffer, PluginData::kAudioPacket), codecId(codec_id) {}

AudioPacket::~AudioPacket() = default;

void* AudioPacket::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

VideoPacket::VideoPacket(uint8_t* data, uint32_t size, int32_t codec_id)
    : MediaPacket(data, size, PluginData::kVideoPacket), codecId(codec_id) {}

VideoPacket::VideoPacket(const DataBufferPtr& buffer, int32_t codec_id)
    : MediaPacket(buffer, PluginData::kVideoPacket), codecId(codec_id) {}

VideoPacket::~VideoPacket() = default;

void* VideoPacket::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}
