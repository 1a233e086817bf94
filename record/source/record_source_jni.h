// Natives of the SDK's record-source class: create, configure and destroy record sources.
#pragma once
#include <jni.h>

constexpr const char* kRecordBaseSourceClassName = "com/vantor/cliprasdk/common/VantorRecordBaseSource";

// A failure is logged and loading goes on.
void RegisterRecordSourceNatives(JNIEnv* env, const char* class_name);
