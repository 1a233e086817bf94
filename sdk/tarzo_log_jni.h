// The Java log class writes into the stream log.
#pragma once
#include <jni.h>

void RegisterTarzoLogNatives(JNIEnv* env);
