#include "sdk/error_code.h"

#include <android/log.h>

#include "sdk/jni_natives.h"

ErrorCodeMessages::ErrorCodeMessages() {
  // Rows come in descending order, so each insert lands at the front of the map: pass that hint.
  for (int i = 0; i < kErrorCodeRowCount; ++i)
    messages_.emplace_hint(messages_.begin(), kErrorCodeRows[i].code, kErrorCodeRows[i].message);
}

const ErrorCodeMessages& ErrorCodeMessages::Get() {
  static const ErrorCodeMessages* table = new ErrorCodeMessages();
  return *table;
}

const char* ErrorCodeMessages::Find(int32_t code) const {
  auto it = messages_.find(code);
  return it == messages_.end() ? nullptr : it->second;
}

namespace {
// Built while the library loads, before any Java call can ask.
const ErrorCodeMessages& g_built_at_load = ErrorCodeMessages::Get();

jstring JNICALL NativeGetErrorCodeMessage(JNIEnv* env, jclass, jint code) {
  return env->NewStringUTF(ErrorCodeToMessage(code));
}

const JNINativeMethod kMethods[] = {
    {const_cast<char*>("nativeGetErrorCodeMessage"), const_cast<char*>("(I)Ljava/lang/String;"),
     reinterpret_cast<void*>(&NativeGetErrorCodeMessage)},
};
}  // namespace

const char* GetErrorCodeMessage(int32_t code) {
  const char* m = ErrorCodeMessages::Get().Find(code);
  return m ? m : kUnknownErrorMessage;
}

const char* ErrorCodeToMessage(int32_t code) { return GetErrorCodeMessage(code); }

void RegisterErrorCodeNatives(JNIEnv* env, const char* class_name) {
  (void)g_built_at_load;
  if (BindNatives(env, class_name, kMethods, sizeof(kMethods) / sizeof(kMethods[0])) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, "VyCore-Dev", "[%s %d] fail to register error code native methods",
                        __FILE_NAME__, __LINE__);
  }
}
