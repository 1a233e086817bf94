// Binding of the natives of the Java-facing classes, one step per class, in load order.
#pragma once
#include <jni.h>

#include <vector>

struct JavaNativeRegistration {
  const char* class_name;
  // Binds the class's natives; writes its own failure line. Never stops loading.
  void (*register_natives)(JNIEnv* env, const char* class_name);
};

// The steps JNI_OnLoad runs, in order.
const std::vector<JavaNativeRegistration>& JavaNativeRegistrations();

// Runs each step; a step whose class or table is refused leaves the later ones bound.
void RegisterJavaNatives(JNIEnv* env, const std::vector<JavaNativeRegistration>& steps);

// Looks the class up and binds the table; a negative result (or a missing class) returns it.
// Any pending exception is cleared.
jint BindNatives(JNIEnv* env, const char* class_name, const JNINativeMethod* methods, int count);
