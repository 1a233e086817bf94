// One row of a RegisterNatives table, for every class whose natives the library binds.
#pragma once
#include <jni.h>

#define PXNE_JNI_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

// Looks the class up and binds the table; a negative result (or a missing class) returns it.
// Any pending exception is cleared.
inline jint BindNatives(JNIEnv* env, const char* class_name, const JNINativeMethod* methods, int count) {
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
