// The statistics library's Java hooks: the natives of ZelStat and the library's load and unload
// steps, run last by the library's own load and unload.
#pragma once

#include <jni.h>

#include <string>

// JNI 1.6 (0x10006), or -1 without a JNI environment.
int Zel_stat_JNI_OnLoad(JavaVM* vm, void* reserved);
int Zel_stat_JNI_OnUnload();

// The class path the natives were registered on ("" before the load step).
std::string ZelStatClassPath();
