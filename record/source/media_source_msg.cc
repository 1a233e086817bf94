/*
 * Gives the frame-carrying data items their type ids and type queries, by which a receiver finds
 * out which item it was handed. A query tests the item's own id first and then passes up to its
 * base, ending in MediaMessage.
 */
#include "record/source/media_source_msg.h"

#include "framework/core/class_id.h"

PXNE_DEFINE_TYPE_ID(AudioFrameMessage)
PXNE_DEFINE_TYPE_ID(AudioFrameReq)
PXNE_DEFINE_TYPE_ID(MediaDataMessage)
PXNE_DEFINE_TYPE_ID(VideoFrameReq)
PXNE_DEFINE_TYPE_ID(AddAudioSourceBufferReq)
PXNE_DEFINE_TYPE_ID(AddVideoSourceBufferReq)

AudioFrameMessage::~AudioFrameMessage() = default;
AudioFrameReq::~AudioFrameReq() = default;
MediaDataMessage::~MediaDataMessage() = default;
VideoFrameReq::~VideoFrameReq() = default;
AddAudioSourceBufferReq::~AddAudioSourceBufferReq() = default;
AddVideoSourceBufferReq::~AddVideoSourceBufferReq() = default;

void* AudioFrameMessage::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

// Goes through AudioFrameMessage, so a receiver that asks for the plain audio message gets this
// request as well.
void* AudioFrameReq::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return AudioFrameMessage::IsKindOf(class_id);
}

void* MediaDataMessage::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

// A video request holds a MediaDataMessage as its payload but is not one, so a query for that type
// does not match here.
void* VideoFrameReq::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

void* AddAudioSourceBufferReq::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

void* AddVideoSourceBufferReq::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}
