/*
 * Offers codec types 3 and 4, each marked with the MediaCodec encoder's implementation constant,
 * and builds a MediaCodecEncoder for either on request.
 */
#include "encoder/video/mediacodec_encoder_factory.h"

#include "encoder/video/mediacodec_encoder.h"
#include "sdk/jni_helpers.h"

MediaCodecEncoderFactory::MediaCodecEncoderFactory() {
  for (int32_t type : {3, 4}) {
    VideoCodecFormat f;
    f.type = type;
    f.marker = MediaCodecEncoder::kImplementationConstant;
    formats_.push_back(f);
  }
}

MediaCodecEncoderFactory::~MediaCodecEncoderFactory() {
  if (egl_context_) {
    if (JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded()) env->DeleteGlobalRef(egl_context_);
  }
}

VideoEncoder* MediaCodecEncoderFactory::Create(const VideoCodecFormat& format) {
  if (format.type != 3 && format.type != 4) return nullptr;
  // The encoder's constructor needs a JNIEnv, so a thread that cannot be attached gets null just
  // as an unsupported type does.
  JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
  if (!env) return nullptr;
  RtcJniLocalFrame frame(env);
  return new MediaCodecEncoder(env, format, egl_context_);
}
