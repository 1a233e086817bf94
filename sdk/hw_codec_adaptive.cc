#include "sdk/hw_codec_adaptive.h"

#include <android/log.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "sdk/jni_native_row.h"
#include "sdk/jni_natives.h"
#include "sdk/jni_register.h"

namespace {

std::atomic<bool> g_hw_decoder_enabled{true};

DeviceModelList& Decoders() {
  static DeviceModelList* list = new DeviceModelList();
  return *list;
}
const DeviceModelList& g_decoders_at_load = Decoders();


void JNICALL NativeDecoderAdaptiveList(JNIEnv* env, jclass, jobjectArray models, jintArray levels) {
  __android_log_print(ANDROID_LOG_ERROR, "VyCore-Dev", "[%s %d] write_decoder_adaptive_extra  接口已经废弃",
                      __FILE_NAME__, __LINE__);
  ConvertAdaptiveArrays(env, models, levels);
}

void JNICALL NativeDisableHardDecoderAdaptiveList(JNIEnv* env, jclass, jobjectArray models, jintArray levels) {
  HwCodecAdaptive::SetDisabledDecoderList(ConvertAdaptiveArrays(env, models, levels));
}

void JNICALL NativeSetHWDecoderEnable(JNIEnv*, jclass, jboolean enabled) {
  HwCodecAdaptive::SetHwDecoderEnabled(enabled == JNI_TRUE);
}

void JNICALL NativeEncoderAdaptiveList(JNIEnv* env, jclass, jobjectArray models, jintArray levels) {
  SetEncoderAdaptiveList(ConvertAdaptiveArrays(env, models, levels));
}

void JNICALL NativeSetHWEncoderEnable(JNIEnv*, jclass, jboolean enabled) {
  SetHardwareEncoderEnabled(enabled == JNI_TRUE);
}

jboolean JNICALL NativeIsDeviceDecoderEnable(JNIEnv*, jclass) {
  return HwCodecAdaptive::IsDeviceDecoderEnabled() ? JNI_TRUE : JNI_FALSE;
}

void JNICALL NativeSetFastEncode(JNIEnv*, jclass, jboolean enabled) {
  HwCodecAdaptive::SetFastEncode(enabled == JNI_TRUE);
}

const JNINativeMethod kMethods[] = {
    PXNE_JNI_NATIVE("nativeDecoderAdaptiveList", "([Ljava/lang/String;[I)V", NativeDecoderAdaptiveList),
    PXNE_JNI_NATIVE("nativeDisableHardDecoderAdaptiveList", "([Ljava/lang/String;[I)V", NativeDisableHardDecoderAdaptiveList),
    PXNE_JNI_NATIVE("nativeSetHWDecoderEnable", "(Z)V", NativeSetHWDecoderEnable),
    PXNE_JNI_NATIVE("nativeEncoderAdaptiveList", "([Ljava/lang/String;[I)V", NativeEncoderAdaptiveList),
    PXNE_JNI_NATIVE("nativeSetHWEncoderEnable", "(Z)V", NativeSetHWEncoderEnable),
    PXNE_JNI_NATIVE("nativeIsDeviceDecoderEnable", "()Z", NativeIsDeviceDecoderEnable),
    PXNE_JNI_NATIVE("nativeSetFastEncode", "(Z)V", NativeSetFastEncode),
};

}  // namespace

void HwCodecAdaptive::SetDisabledDecoderList(const std::vector<DeviceModelEntry>& entries) {
  (void)g_decoders_at_load;
  Decoders().Set(entries);
}

std::vector<DeviceModelEntry> HwCodecAdaptive::GetDisabledDecoderList() { return Decoders().Get(); }

void HwCodecAdaptive::SetHwDecoderEnabled(bool enabled) { g_hw_decoder_enabled.store(enabled); }

bool HwCodecAdaptive::IsDeviceDecoderEnabled() { return g_hw_decoder_enabled.load(); }

void HwCodecAdaptive::SetFastEncode(bool) {}

const HwCodecModelRow* HwCodecAdaptive::BuiltInModels() { return BuiltInHwCodecModels(); }

bool HwCodecAdaptive::IsDeviceModelUnlisted() { return ::IsDeviceModelUnlisted(); }

std::vector<DeviceModelEntry> ConvertAdaptiveArrays(JNIEnv* env, jobjectArray models, jintArray levels) {
  std::vector<DeviceModelEntry> entries;
  if (!models || !levels) return entries;
  const jsize n = std::min(env->GetArrayLength(models), env->GetArrayLength(levels));
  jint* level_values = env->GetIntArrayElements(levels, nullptr);
  if (!level_values) {
    env->ExceptionClear();
    return entries;
  }
  entries.reserve(n);
  for (jsize i = 0; i < n; ++i) {
    auto model = static_cast<jstring>(env->GetObjectArrayElement(models, i));
    if (!model) continue;
    const jsize len = env->GetStringUTFLength(model);
    if (const char* chars = env->GetStringUTFChars(model, nullptr)) {
      entries.push_back({std::string(chars, len), level_values[i]});
      env->ReleaseStringUTFChars(model, chars);
    } else {
      env->ExceptionClear();
    }
    env->DeleteLocalRef(model);
  }
  env->ReleaseIntArrayElements(levels, level_values, 0);
  return entries;
}

void RegisterAdaptiveNatives(JNIEnv* env, const char* class_name) {
  // BindNatives drops its local class reference itself.
  if (BindNatives(env, class_name, kMethods, sizeof(kMethods) / sizeof(kMethods[0])) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, "VyCore-Dev", "[%s %d] fail to register DecoderAdaptive native methods",
                        __FILE_NAME__, __LINE__);
  }
}
