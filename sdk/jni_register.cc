#include "sdk/jni_register.h"

#include <string.h>

#include "base/log/zel_log.h"
#include "sdk/jni_env.h"

namespace {
JniDeviceRecord g_record;

constexpr char kLogTag[] = "JniRegister";
constexpr char kLogFile[] = "jni_register";

// Copies a static String field of cls into a 32-byte field; false when it cannot be read.
bool ReadStaticString(JNIEnv* env, jclass cls, const char* name, char (&out)[32]) {
  jfieldID f = env->GetStaticFieldID(cls, name, "Ljava/lang/String;");
  if (!f) {
    JniRegister::CheckException(env);
    return false;
  }
  auto s = static_cast<jstring>(env->GetStaticObjectField(cls, f));
  if (!s) {
    JniRegister::CheckException(env);
    return false;
  }
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (!chars) {
    env->DeleteLocalRef(s);
    JniRegister::CheckException(env);
    return false;
  }
  strncpy(out, chars, sizeof(out) - 1);
  out[sizeof(out) - 1] = '\0';
  env->ReleaseStringUTFChars(s, chars);
  env->DeleteLocalRef(s);
  return true;
}

std::string Slashed(const char* name) {
  std::string s = name;
  for (auto& c : s)
    if (c == '.') c = '/';
  return s;
}
}  // namespace

bool JniRegister::CheckException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

int JniRegister::Register(JNIEnv* env) {
  env->GetJavaVM(&g_record.vm);

  if (jclass version = env->FindClass("android/os/Build$VERSION")) {
    if (jfieldID f = env->GetStaticFieldID(version, "SDK_INT", "I"))
      g_record.sdk_int = env->GetStaticIntField(version, f);
    CheckException(env);
    env->DeleteLocalRef(version);
  } else {
    CheckException(env);
  }

  jclass build = env->FindClass("android/os/Build");
  if (!build || !ReadStaticString(env, build, "MODEL", g_record.model)) {
    CheckException(env);
    if (build) env->DeleteLocalRef(build);
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "failed to read model");
    return 0;
  }
  if (!ReadStaticString(env, build, "HARDWARE", g_record.hardware)) {
    env->DeleteLocalRef(build);
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "failed to read hardware");
    return 0;
  }
  env->DeleteLocalRef(build);

  JniLocalRefHolder proxy(env->FindClass("com/vantor/cliprasdk/nativeload/TarzoAudioProxy"));
  if (proxy.get()) {
    auto proxy_class = static_cast<jclass>(proxy.get());
    g_record.audio_proxy_class = static_cast<jclass>(env->NewGlobalRef(proxy_class));
    jfieldID f = env->GetStaticFieldID(proxy_class, "sPackageName", "Ljava/lang/String;");
    if (!f) CheckException(env);
    JniStringHolder package(f ? static_cast<jstring>(env->GetStaticObjectField(proxy_class, f)) : nullptr);
    const char* name = package.GetUtfChars();
    if (name && name[0]) {
      jclass out = env->FindClass(Slashed(name).c_str());
      if (out) {
        g_record.audio_output_class = static_cast<jclass>(env->NewGlobalRef(out));
        env->DeleteLocalRef(out);
      } else {
        ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "failed to read audio track");
        CheckException(env);
      }
    }
  } else {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "failed to read audio");
    CheckException(env);
  }

  if (!g_record.decoder_surface_texture_class) {
    jclass dst = env->FindClass("com/tarzo/component/decoder/DecoderSurfaceTexture");
    if (dst) {
      g_record.decoder_surface_texture_class = static_cast<jclass>(env->NewGlobalRef(dst));
      env->DeleteLocalRef(dst);
    } else {
      CheckException(env);
    }
  }
  return 0;
}

void JniRegister::Clear() {
  g_record.vm = nullptr;
  g_record.sdk_int = 0;
  g_record.decoder_surface_texture_class = nullptr;
  g_record.model[0] = '\0';
  g_record.hardware[0] = '\0';
}

JavaVM* JniRegister::GetJavaVM() { return g_record.vm; }
int JniRegister::GetSdkInt() { return g_record.sdk_int; }
const char* JniRegister::GetModel() { return g_record.model; }
const char* JniRegister::GetHardware() { return g_record.hardware; }
const JniDeviceRecord& JniRegister::Record() { return g_record; }
