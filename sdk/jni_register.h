// Device record read once at load: SDK level, model, hardware, and class references that
// native threads cannot look up themselves.
#pragma once
#include <jni.h>

struct JniDeviceRecord {
  int sdk_int;
  jclass decoder_surface_texture_class;
  jclass audio_proxy_class;
  jclass audio_output_class;
  JavaVM* vm;
  char model[32];
  char hardware[32];
};

class JniRegister {
 public:
  static int Register(JNIEnv* env);
  // True when an exception was pending; it is cleared.
  static bool CheckException(JNIEnv* env);
  static void Clear();
  static JavaVM* GetJavaVM();
  static int GetSdkInt();
  static const char* GetModel();
  static const char* GetHardware();
  static const JniDeviceRecord& Record();
};
