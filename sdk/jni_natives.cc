#include "sdk/jni_natives.h"

#include "record/recorder/record_jni.h"
#include "record/recorder/record_sticker_manager_jni.h"
#include "record/source/record_source_jni.h"
#include "sdk/error_code.h"
#include "sdk/hw_codec_adaptive.h"
#include "sdk/jni_globals.h"
#include "sdk/sdk_core.h"
#include "tools/tools_jni.h"
#include "tools/transcode/transcode2_jni.h"

const std::vector<JavaNativeRegistration>& JavaNativeRegistrations() {
  // Subsystems add their classes here as they are built, in the load order.
  static const std::vector<JavaNativeRegistration> steps = {
      {kSdkCoreClassName, &RegisterSdkCoreNatives},
      {kErrorCodeClassName, &RegisterErrorCodeNatives},
      {kNativeRecorderClassName, &RegisterRecorderNatives},
      {kRecordBaseSourceClassName, &RegisterRecordSourceNatives},
      {kStickerManagerClassName, &RegisterStickerManagerNatives},
      {kNativeParserClassName, &RegisterNativeParserNatives},
      {kNativeTranscode2ClassName, &RegisterTranscode2Natives},
      {kFileThumbnailsClassName, &RegisterFileThumbnailsNatives},
      {kAdaptiveClassName, &RegisterAdaptiveNatives},
  };
  return steps;
}

void RegisterJavaNatives(JNIEnv* env, const std::vector<JavaNativeRegistration>& steps) {
  for (const auto& step : steps) {
    step.register_natives(env, step.class_name);
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
}

