// Natives of the parser and thumbnail classes, bound by the load entry.
#pragma once
#include <jni.h>

constexpr const char* kNativeParserClassName = "com/vantor/cliprasdk/transcode/NativeParser";
constexpr const char* kFileThumbnailsClassName = "com/vantor/cliprasdk/thumbnail/NativeFileThumbnails";

// Neither stops loading; the thumbnail step logs a failure.
void RegisterNativeParserNatives(JNIEnv* env, const char* class_name);
void RegisterFileThumbnailsNatives(JNIEnv* env, const char* class_name);
