#include "record/source/media_source_msg.h"

#include "framework/core/class_id.h"

PXNE_DEFINE_TYPE_ID(AudioFrameMessage)
PXNE_DEFINE_TYPE_ID(AudioFrameReq)
PXNE_DEFINE_TYPE_ID(MediaDataMessage)

AudioFrameMessage::~AudioFrameMessage() = default;
AudioFrameReq::~AudioFrameReq() = default;
MediaDataMessage::~MediaDataMessage() = default;
VideoFrameReq::~VideoFrameReq() = default;

void* AudioFrameMessage::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

void* AudioFrameReq::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return AudioFrameMessage::IsKindOf(class_id);
}

void* MediaDataMessage::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}
