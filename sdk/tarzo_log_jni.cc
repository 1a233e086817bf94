#include "sdk/tarzo_log_jni.h"

#include "base/rtc/rtc_log.h"
#include "sdk/jni_native_row.h"
#include "sdk/jni_natives.h"

namespace {

constexpr const char* kTarzoLogClass = "com/vantor/utils/TarzoLog";

void CheckNoException(JNIEnv* env, int line, const char* message, const char* name) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  env->ExceptionClear();
  RtcFatalMessage::CheckFailed("tarzo_log_jni", line, "!env->ExceptionCheck()").stream() << message << name;
}

struct Utf {
  Utf(JNIEnv* env, jstring s, const char* fallback) : env_(env), s_(s) {
    chars_ = s ? env->GetStringUTFChars(s, nullptr) : nullptr;
    text_ = chars_ ? chars_ : fallback;
  }
  ~Utf() {
    if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
  }
  JNIEnv* env_;
  jstring s_;
  const char* chars_;
  const char* text_;
};

void JNICALL NativeLog(JNIEnv* env, jclass, jstring file, jint line, jint level, jstring tag, jstring message) {
  Utf f(env, file, "LOG_FILE_ERROR");
  Utf t(env, tag, "LOG_TAG_ERROR");
  Utf m(env, message, "LOG_LOG_ERROR");
  if (level >= 3 && level >= RtcLogCallSiteMinSeverity()) {
    RtcLogMessage::CreateWithTag(f.text_, line, level, t.text_).stream() << m.text_;
  }
}

const JNINativeMethod kMethods[] = {
    PXNE_JNI_NATIVE("nativeLog", "(Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;)V", NativeLog),
};

}  // namespace

void RegisterTarzoLogNatives(JNIEnv* env) {
  jclass cls = env->FindClass(kTarzoLogClass);
  CheckNoException(env, __LINE__, "error during FindClass: ", kTarzoLogClass);
  env->RegisterNatives(cls, kMethods, 1);
  CheckNoException(env, __LINE__, "Register Tarzo Log native method failed", "");
  env->DeleteLocalRef(cls);
}
