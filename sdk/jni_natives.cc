#include "sdk/jni_natives.h"

#include "sdk/error_code.h"
#include "sdk/hw_codec_adaptive.h"
#include "sdk/jni_globals.h"
#include "sdk/sdk_core.h"
#include "tools/tools_jni.h"

const std::vector<JavaNativeRegistration>& JavaNativeRegistrations() {
  // Subsystems add their classes here as they are built, in the load order.
  static const std::vector<JavaNativeRegistration> steps = {
      {kSdkCoreClassName, &RegisterSdkCoreNatives},
      {kErrorCodeClassName, &RegisterErrorCodeNatives},
      // Recorder, record source and sticker manager come here.
      {kNativeParserClassName, &RegisterNativeParserNatives},
      // The transcoder comes here.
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

jint BindNatives(JNIEnv* env, const char* class_name, const JNINativeMethod* methods, int count) {
  jclass cls = env->FindClass(class_name);
  if (!cls) {
    env->ExceptionClear();
    return -1;
  }
  jint r = env->RegisterNatives(cls, methods, count);
  if (env->ExceptionCheck()) env->ExceptionClear();
  env->DeleteLocalRef(cls);
  return r;
}
