#include "tools/tools_jni.h"

#include <android/log.h>

#include <string>
#include <vector>

#include "base/log/zel_log.h"
#include "sdk/jni_env.h"
#include "sdk/jni_native_row.h"
#include "tools/file_thumbnails.h"
#include "tools/media_info_parser.h"

#define THUMB_LOG(level, ...) ZelLogPrintf(level, kZelLogModuleSdk, __FILE__, __LINE__, "FileThumbnails", __VA_ARGS__)

namespace {

// A Java string's text as UTF-8; false for null or when the characters cannot be had.
bool PathOf(JNIEnv* env, jstring s, std::string* out) {
  if (!s) return false;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (!chars) {
    env->ExceptionClear();
    return false;
  }
  *out = chars;
  env->ReleaseStringUTFChars(s, chars);
  return true;
}

// Clears what a callback threw, so the native thread goes on.
void ClearException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// ---- parser ----

MediaInfoParser* Parser(jlong handle) { return reinterpret_cast<MediaInfoParser*>(handle); }

jlong ParserCreate(JNIEnv*, jobject) { return reinterpret_cast<jlong>(new MediaInfoParser()); }

void ParserDispose(JNIEnv*, jobject, jlong handle) { delete Parser(handle); }

jint ParserInit(JNIEnv* env, jobject, jlong handle, jstring path) {
  std::string text;
  if (!handle || !PathOf(env, path, &text)) return kDemuxErrorOpen;
  return Parser(handle)->Init(text);
}

void ParserRelease(JNIEnv*, jobject, jlong handle) {
  if (handle) Parser(handle)->Close();
}

jstring ParserGetValue(JNIEnv* env, jobject, jlong handle, jint key) {
  std::string value;
  if (!handle || !Parser(handle)->GetValue(key, &value) || value == "unknow") value = "unknown";
  jstring out = env->NewStringUTF(value.c_str());
  if (!out) env->ExceptionClear();
  return out;
}

void ParserPrint(JNIEnv*, jobject, jlong) {}

jboolean ParserCheckInvert(JNIEnv*, jobject, jlong handle) {
  return handle && Parser(handle)->CheckInvertAvailable() ? JNI_TRUE : JNI_FALSE;
}

jint ParserGetMaxGopSize(JNIEnv*, jobject, jlong handle) {
  return handle ? static_cast<jint>(Parser(handle)->GetInt(11, 0)) : 0;
}

jboolean ParserCheckBFrame(JNIEnv*, jobject, jlong handle) {
  return handle && Parser(handle)->CheckBFrame(2000000) ? JNI_TRUE : JNI_FALSE;
}

const JNINativeMethod kParserMethods[] = {
    PXNE_JNI_NATIVE("nativeCreate", "()J", ParserCreate),
    PXNE_JNI_NATIVE("nativeDispose", "(J)V", ParserDispose),
    PXNE_JNI_NATIVE("nativeInit", "(JLjava/lang/String;)I", ParserInit),
    PXNE_JNI_NATIVE("nativeRelease", "(J)V", ParserRelease),
    PXNE_JNI_NATIVE("nativeGetValue", "(JI)Ljava/lang/String;", ParserGetValue),
    PXNE_JNI_NATIVE("nativePrint", "(J)V", ParserPrint),
    PXNE_JNI_NATIVE("nativeCheckInvertAvailable", "(J)Z", ParserCheckInvert),
    PXNE_JNI_NATIVE("nativeGetMaxGopSize", "(J)I", ParserGetMaxGopSize),
    PXNE_JNI_NATIVE("nativeCheckBFrame", "(J)Z", ParserCheckBFrame),
};

// ---- thumbnails ----

// The bridge to the Java callback object; called on the worker thread.
class AndThumbnailsCallback : public ThumbnailsCallback {
 public:
  AndThumbnailsCallback(JNIEnv* env, jobject callback) {
    callback_ = env->NewGlobalRef(callback);
    jclass cls = env->GetObjectClass(callback);
    on_error_ = env->GetMethodID(cls, "onError", "(I)V");
    ClearException(env);
    on_exit_ = env->GetMethodID(cls, "onExit", "()V");
    ClearException(env);
    on_pic_available_ = env->GetMethodID(cls, "onPicAvailable", "(Ljava/nio/ByteBuffer;JII)V");
    ClearException(env);
    on_pic_error_ = env->GetMethodID(cls, "onPicError", "(IJZ)V");
    ClearException(env);
    env->DeleteLocalRef(cls);
  }

  void Delete(JNIEnv* env) {
    if (callback_) env->DeleteGlobalRef(callback_);
    callback_ = nullptr;
  }

  void OnPicError(int32_t code, int64_t time, bool flag) override {
    ScopedJniEnv env;
    if (!Usable(env, on_pic_error_)) return;
    env->CallVoidMethod(callback_, on_pic_error_, static_cast<jint>(code), static_cast<jlong>(time),
                        flag ? JNI_TRUE : JNI_FALSE);
    ClearException(env.GetEnv());
  }

  void OnPicAvailable(uint8_t* buffer, int64_t time, int32_t width, int32_t height, int32_t size) override {
    ScopedJniEnv env;
    if (!Usable(env, on_pic_available_)) return;
    jobject bytes = env->NewDirectByteBuffer(buffer, size);
    if (!bytes) {
      ClearException(env.GetEnv());
      return;
    }
    env->CallVoidMethod(callback_, on_pic_available_, bytes, static_cast<jlong>(time), static_cast<jint>(width),
                        static_cast<jint>(height));
    ClearException(env.GetEnv());
    env->DeleteLocalRef(bytes);
  }

  void OnError(int32_t code) override {
    ScopedJniEnv env;
    if (!Usable(env, on_error_)) return;
    env->CallVoidMethod(callback_, on_error_, static_cast<jint>(code));
    ClearException(env.GetEnv());
  }

 private:
  bool Usable(const ScopedJniEnv& env, jmethodID method) {
    if (!env.IsValid()) {
      THUMB_LOG(kZelLogError, "file thumbnails attach current thread");
      return false;
    }
    return callback_ && method;
  }

  jobject callback_ = nullptr;
  jmethodID on_error_ = nullptr;
  jmethodID on_exit_ = nullptr;
  jmethodID on_pic_available_ = nullptr;
  jmethodID on_pic_error_ = nullptr;
};

FileThumbnails* Thumbs(jlong handle) { return reinterpret_cast<FileThumbnails*>(handle); }

jlong ThumbInit(JNIEnv*, jobject) { return reinterpret_cast<jlong>(new FileThumbnails()); }

jlong ThumbPrepare(JNIEnv* env, jobject, jstring path, jobject callback, jlong handle) {
  std::string text;
  if (!handle || !callback || !PathOf(env, path, &text)) {
    THUMB_LOG(kZelLogError, "vantor_thumbnails_prepare  failed ret %d", -1);
    return kThumbErrorPrepare;
  }
  auto* bridge = new AndThumbnailsCallback(env, callback);
  int32_t ret = Thumbs(handle)->Prepare(text, bridge);
  if (ret != 0) {
    THUMB_LOG(kZelLogError, "vantor_thumbnails_prepare  failed ret %d", ret);
    bridge->Delete(env);
    delete bridge;
    return kThumbErrorPrepare;
  }
  return reinterpret_cast<jlong>(bridge);
}

jint ThumbSetDstSize(JNIEnv*, jobject, jint width, jint height, jlong handle) {
  if (!handle) return -1;
  return Thumbs(handle)->SetDstSize(width & ~1, height & ~1);
}

void ThumbAddPicTime(JNIEnv* env, jobject, jlongArray times, jint count, jlong handle) {
  if (!handle || !times || count <= 0) return;
  const jsize length = env->GetArrayLength(times);
  const jsize n = count < length ? count : length;
  jlong* values = env->GetLongArrayElements(times, nullptr);
  if (!values) {
    env->ExceptionClear();
    return;
  }
  std::vector<int64_t> copy(values, values + n);
  env->ReleaseLongArrayElements(times, values, JNI_ABORT);
  Thumbs(handle)->AddPicTime(copy.data(), static_cast<int32_t>(copy.size()));
}

void ThumbSetCutSize(JNIEnv*, jobject, jint mode, jint x, jint y, jint width, jint height, jlong handle) {
  if (handle) Thumbs(handle)->SetCutSize(mode, x, y, width, height);
}

jint ThumbSetFastMode(JNIEnv*, jobject, jboolean on, jlong handle) {
  return handle ? Thumbs(handle)->SetFastMode(on == JNI_TRUE) : -1;
}

void ThumbStart(JNIEnv*, jobject, jlong handle) {
  if (handle) Thumbs(handle)->Start();
}

void ThumbCancel(JNIEnv*, jobject, jlong handle) {
  if (handle) Thumbs(handle)->Cancel();
}

void ThumbRelease(JNIEnv* env, jobject, jlong handle, jlong bridge) {
  if (handle) {
    Thumbs(handle)->Release();
    delete Thumbs(handle);
  }
  if (bridge) {
    auto* b = reinterpret_cast<AndThumbnailsCallback*>(bridge);
    b->Delete(env);
    delete b;
  }
}

const JNINativeMethod kThumbMethods[] = {
    PXNE_JNI_NATIVE("nativeInit", "()J", ThumbInit),
    PXNE_JNI_NATIVE("nativePrepare",
                    "(Ljava/lang/String;Lcom/vantor/cliprasdk/thumbnail/FileThumbnailsCallback;J)J", ThumbPrepare),
    PXNE_JNI_NATIVE("nativeSetDstSize", "(IIJ)I", ThumbSetDstSize),
    PXNE_JNI_NATIVE("nativeAddPicTime", "([JIJ)V", ThumbAddPicTime),
    PXNE_JNI_NATIVE("nativeSetCutSize", "(IIIIIJ)V", ThumbSetCutSize),
    PXNE_JNI_NATIVE("nativeSetFastMode", "(ZJ)I", ThumbSetFastMode),
    PXNE_JNI_NATIVE("nativeStart", "(J)V", ThumbStart),
    PXNE_JNI_NATIVE("nativeCancel", "(J)V", ThumbCancel),
    PXNE_JNI_NATIVE("nativeRelease", "(JJ)V", ThumbRelease),
};

}  // namespace

void RegisterNativeParserNatives(JNIEnv* env, const char* class_name) {
  BindNatives(env, class_name, kParserMethods, sizeof(kParserMethods) / sizeof(kParserMethods[0]));
}

void RegisterFileThumbnailsNatives(JNIEnv* env, const char* class_name) {
  if (BindNatives(env, class_name, kThumbMethods, sizeof(kThumbMethods) / sizeof(kThumbMethods[0])) < 0) {
    __android_log_print(ANDROID_LOG_ERROR, "FileThumbnails", "fail to register FileThumbnails native methods");
  }
}
