#include "encoder/msg/encoder_msg.h"

#include "framework/core/class_id.h"

PXNE_DEFINE_TYPE_ID(EncoderFrameMsg)

EncoderFrameMsg::~EncoderFrameMsg() = default;

void* EncoderFrameMsg::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaDataMessage::IsKindOf(class_id);
}
