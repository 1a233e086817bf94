// The process's Java VM, JNI version and load count, written on the loading thread.
#pragma once
#include <jni.h>

class JniGlobals {
 public:
  static void OnLoad(JavaVM* vm);
  static void OnUnload();
  static void SetJavaVM(JavaVM* vm);
  static JavaVM* GetJavaVM();
  static void SetJniVersion(jint version);
  static jint GetJniVersion();
  static int GetLoadCount();
  // For entry points reachable without JNI_OnLoad: takes the VM from env when none is stored.
  static void InitFromEnv(JNIEnv* env);
  static void CacheSdkClassLoader(JNIEnv* env, const char* class_name);
};

constexpr const char* kSdkCoreClassName = "com/vantor/cliprasdk/TarzoSdkCore";
