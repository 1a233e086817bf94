// Natives of the transcoder class, bound by the load entry.
#pragma once
#include <jni.h>

constexpr const char* kNativeTranscode2ClassName = "com/vantor/cliprasdk/transcode/NativeTranscode2";

// Looks its class up itself (the name is the step's own); a failure is logged and loading goes on.
void RegisterTranscode2Natives(JNIEnv* env, const char* class_name);
