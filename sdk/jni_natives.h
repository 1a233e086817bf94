// Binding of the natives of the Java-facing classes, one step per class, in load order.
#pragma once
#include <jni.h>

#include <vector>

#include "sdk/jni_native_row.h"

struct JavaNativeRegistration {
  const char* class_name;
  // Binds the class's natives; writes its own failure line. Never stops loading.
  void (*register_natives)(JNIEnv* env, const char* class_name);
};

// The steps JNI_OnLoad runs, in order.
const std::vector<JavaNativeRegistration>& JavaNativeRegistrations();

// Runs each step; a step whose class or table is refused leaves the later ones bound.
void RegisterJavaNatives(JNIEnv* env, const std::vector<JavaNativeRegistration>& steps);

