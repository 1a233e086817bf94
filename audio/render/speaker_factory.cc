#include <string.h>

#include "audio/render/speaker.h"
#include "audio/render/speaker_android.h"
#include "audio/render/speaker_android_audiotrack.h"
#include "base/log/zel_log.h"
#include "sdk/jni_env.h"
#include "sdk/jni_register.h"

namespace {

// Devices whose OpenSL ES output misbehaves.
const char* const kAudioTrackModels[] = {"MP1503", "ASUS_Z00XSB", "H8296"};

bool ModelListed() {
  const char* model = JniRegister::GetModel();
  if (!model) return false;
  for (const char* m : kAudioTrackModels) {
    if (strcmp(model, m) == 0) return true;
  }
  return false;
}

bool JavaFlagSet() {
  jclass proxy = JniRegister::Record().audio_proxy_class;
  if (!proxy) return false;
  ScopedJniEnv env;
  if (!env.IsValid()) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, "speaker_factory", __LINE__, "audio_render",
                 "Init failed jni_env_handle is null");
    return false;
  }
  jfieldID field = env->GetStaticFieldID(proxy, "sNeedAudiTrack", "Z");
  if (!field) {
    JniRegister::CheckException(env.GetEnv());
    return false;
  }
  const bool on = env->GetStaticBooleanField(proxy, field) == JNI_TRUE;
  JniRegister::CheckException(env.GetEnv());
  return on;
}

}  // namespace

bool SpeakerFactory::WantsAudioTrack() { return ModelListed() || JavaFlagSet(); }

Speaker* SpeakerFactory::Create(int32_t type) {
  if (type == 0) return nullptr;
  if (type == 1 || WantsAudioTrack()) return new SpeakerAndroidAudioTrack();
  return new SpeakerAndroid();
}
