/*
 * Connects a Java object to the native transcoder through a numeric handle. Java creates a handle,
 * passes it to the other natives and ends with dispose; each native looks the handle up and
 * forwards the call to the transcoder behind it. Init also turns the fields of a Java parameter
 * object into a TranscodeParam and wraps its callback, through which errors, progress and the exit
 * travel back to Java. When the lookup finds nothing, a call does nothing or returns -1, or 0 for
 * the duration.
 */
#include "tools/transcode/transcode2_jni.h"

#include <android/log.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "sdk/jni_env.h"
#include "sdk/jni_handle_table.h"
#include "sdk/jni_native_row.h"
#include "tools/tools_log.h"
#include "tools/transcode/transcode2.h"

constexpr char kLogTag[] = "transcode2_jni";

namespace {

// JNI forbids most calls while an exception is pending, so this follows calls that may throw; the
// exception is printed first, then dropped.
void ClearException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// The bridge to a Java TranscodeCallback; each call runs on the calling thread's own env.
class AndTranscodeCallback : public NativeTranscodeCallback {
 public:
  AndTranscodeCallback(JNIEnv* env, jobject callback) {
    // The local reference passed in dies when the native returns; the global one lets other
    // threads use the object later.
    callback_ = env->NewGlobalRef(callback);
    jclass cls = env->GetObjectClass(callback);
    if (cls) {
      // Method ids come from the object's own class, so no class lookup by name is needed on a
      // native thread. A method that is not found leaves its id null, and the matching event is
      // then silently skipped.
      on_exit_ = env->GetMethodID(cls, "onExit", "()V");
      ClearException(env);
      on_progress_ = env->GetMethodID(cls, "onProgress", "(I)V");
      ClearException(env);
      on_error_ = env->GetMethodID(cls, "onError", "(I)V");
      ClearException(env);
      env->DeleteLocalRef(cls);
    }
    ClearException(env);
  }

  ~AndTranscodeCallback() override {
    // The constructor's env belongs to the thread that ran Init, and the destructor may run on
    // another one.
    ScopedJniEnv env;
    if (!env.IsValid()) {
      TOOLS_LOG(kZelLogError, kLogTag, "Jni env is null, ~AndTranscodeCallback() failed!");
      return;
    }
    if (callback_) env->DeleteGlobalRef(callback_);
  }

  void on_error(int32_t code) override {
    ScopedJniEnv env;
    if (!env.IsValid()) {
      TOOLS_LOG(kZelLogError, kLogTag, "Jni env is null, on_error(%d) failed!", code);
      return;
    }
    if (!callback_ || !on_error_) return;
    env->CallVoidMethod(callback_, on_error_, static_cast<jint>(code));
    // An exception thrown by the Java callback ends here: it neither reaches the transcoder nor
    // stays pending on its thread.
    ClearException(env.GetEnv());
  }

  void on_exit() override {
    ScopedJniEnv env;
    if (!env.IsValid()) {
      TOOLS_LOG(kZelLogError, kLogTag, "Jni env is null, on_exit failed!");
      return;
    }
    if (!callback_ || !on_exit_) return;
    env->CallVoidMethod(callback_, on_exit_);
    ClearException(env.GetEnv());
  }

  void on_progress(int32_t percent) override {
    ScopedJniEnv env;
    if (!env.IsValid()) {
      TOOLS_LOG(kZelLogError, kLogTag, "Jni env is null, on_progress(%d) failed!", percent);
      return;
    }
    if (!callback_ || !on_progress_) return;
    env->CallVoidMethod(callback_, on_progress_, static_cast<jint>(percent));
    ClearException(env.GetEnv());
  }

 private:
  // Written only in the constructor, so the transcoder's threads read these four without a lock.
  jobject callback_ = nullptr;
  jmethodID on_exit_ = nullptr;
  jmethodID on_progress_ = nullptr;
  jmethodID on_error_ = nullptr;
};

// What a Java handle names. Callbacks of earlier Inits stay until dispose: the transcoder may
// still hold one of them until it is uninitialised. The transcoder serialises its own
// operations; the holder's lock guards only the list of callbacks.
struct TranscodeHolder {
  // The transcoder goes first: no thread of it may call a callback afterwards.
  ~TranscodeHolder() { transcoder.reset(); }

  // Never null until the destructor resets it, so the natives check only the holder. Members are
  // destroyed in reverse order, which would free the callbacks before the transcoder; hence the
  // explicit reset.
  std::unique_ptr<Transcode2> transcoder{new Transcode2()};
  Mutex mutex;
  std::vector<std::unique_ptr<AndTranscodeCallback>> callbacks PXNE_GUARDED_BY(mutex);
};

JniHandleTable<TranscodeHolder>& Holders() {
  // Never deleted, so threads still running at process exit do not meet a destroyed table.
  static auto* table = new JniHandleTable<TranscodeHolder>();
  return *table;
}

jlong Create(JNIEnv*, jobject) { return Holders().Add(std::make_shared<TranscodeHolder>()); }

// A native still running on the transcoder on another thread keeps it until it returns.
void Dispose(JNIEnv*, jobject, jlong handle) { Holders().Take(handle); }

// A field's value; a missing field leaves the default and clears the lookup's exception.
jfieldID Field(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  jfieldID id = env->GetFieldID(cls, name, sig);
  if (!id) env->ExceptionClear();
  return id;
}

// Returns true only if text was copied to out. A missing field or a Java null gives false, so the
// caller's path stays null; an empty Java string gives true and an empty path.
bool ReadString(JNIEnv* env, jobject obj, jclass cls, const char* name, std::string* out) {
  jfieldID id = Field(env, cls, name, "Ljava/lang/String;");
  if (!id) return false;
  auto text = static_cast<jstring>(env->GetObjectField(obj, id));
  if (!text) return false;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  bool ok = chars != nullptr;
  if (chars) {
    *out = chars;
    env->ReleaseStringUTFChars(text, chars);
  } else {
    // A null result means the VM ran out of memory and left an exception pending.
    env->ExceptionClear();
  }
  env->DeleteLocalRef(text);
  return ok;
}

// The getter runs only for a field that was found. Without an "endTime" field, for example,
// endTime keeps its default 0, the end of the input.
template <typename T, typename Get>
void ReadValue(JNIEnv* env, jclass cls, const char* name, const char* sig, T* out, Get get) {
  jfieldID id = Field(env, cls, name, sig);
  if (id) *out = static_cast<T>(get(id));
}

// Returns -1 for an unknown handle or a null parameter object, otherwise the transcoder's own
// code.
jint Init(JNIEnv* env, jobject, jlong handle, jobject param_object) {
  std::shared_ptr<TranscodeHolder> holder = Holders().Find(handle);
  if (!holder || !param_object) return -1;
  jclass cls = env->GetObjectClass(param_object);
  if (!cls) {
    env->ExceptionClear();
    return -1;
  }
  TranscodeParam param;
  // param holds raw pointers into these strings, so they must live, unchanged, until the
  // transcoder's Init returns.
  std::string input, output;
  // The name must match the Java field letter for letter; a mismatch raises no error here and just
  // leaves inputPath null.
  if (ReadString(env, param_object, cls, "intputPath", &input)) param.inputPath = input.c_str();
  if (ReadString(env, param_object, cls, "outputPath", &output)) param.outputPath = output.c_str();
  std::unique_ptr<AndTranscodeCallback> callback;
  if (jfieldID id = Field(env, cls, "cb", "Lcom/vantor/cliprasdk/transcode/NativeTranscode2$TranscodeCallback;")) {
    jobject cb = env->GetObjectField(param_object, id);
    if (cb) {
      callback.reset(new AndTranscodeCallback(env, cb));
      env->DeleteLocalRef(cb);
      param.cb = callback.get();
    }
  }
  auto ints = [&](jfieldID id) { return env->GetIntField(param_object, id); };
  auto longs = [&](jfieldID id) { return env->GetLongField(param_object, id); };
  auto bools = [&](jfieldID id) { return env->GetBooleanField(param_object, id) != JNI_FALSE; };
  ReadValue(env, cls, "reportId", "J", &param.reportId, longs);
  ReadValue(env, cls, "needAudio", "Z", &param.needAudio, bools);
  ReadValue(env, cls, "needVideo", "Z", &param.needVideo, bools);
  ReadValue(env, cls, "startTime", "J", &param.startTime, longs);
  ReadValue(env, cls, "endTime", "J", &param.endTime, longs);
  ReadValue(env, cls, "cropMode", "I", &param.cropMode, ints);
  ReadValue(env, cls, "cropX", "I", &param.cropX, ints);
  ReadValue(env, cls, "cropY", "I", &param.cropY, ints);
  ReadValue(env, cls, "cropWidth", "I", &param.cropWidth, ints);
  ReadValue(env, cls, "cropHeight", "I", &param.cropHeight, ints);
  ReadValue(env, cls, "cropBackColor", "I", &param.cropBackColor, ints);
  ReadValue(env, cls, "outputWidth", "I", &param.outputWidth, ints);
  ReadValue(env, cls, "outputHeight", "I", &param.outputHeight, ints);
  ReadValue(env, cls, "useHWEncoder", "Z", &param.useHWEncoder, bools);
  ReadValue(env, cls, "useHWDecoder", "Z", &param.useHWDecoder, bools);
  env->DeleteLocalRef(cls);
  ClearException(env);
  const int32_t rc = holder->transcoder->Init(&param);
  // Kept whatever the result: a refused Init leaves the transcoder on an earlier callback, and
  // this one costs only its reference until dispose.
  if (callback) {
    MutexLock lock(&holder->mutex);
    // Moving the unique_ptr does not move the object, so the pointer already given to the
    // transcoder stays valid.
    holder->callbacks.push_back(std::move(callback));
  }
  return rc;
}

void Uninit(JNIEnv*, jobject, jlong handle) {
  // The shared pointer lives for the whole call, so a dispose on another thread cannot free the
  // transcoder midway.
  if (auto holder = Holders().Find(handle)) holder->transcoder->Uninit();
}

jint Start(JNIEnv*, jobject, jlong handle) {
  auto holder = Holders().Find(handle);
  return holder ? holder->transcoder->Start() : -1;
}

void Stop(JNIEnv*, jobject, jlong handle) {
  if (auto holder = Holders().Find(handle)) holder->transcoder->Stop();
}

void SetExtraParam(JNIEnv*, jobject, jlong handle, jint key, jint value) {
  // SetParam's code is dropped, as the Java method returns void.
  if (auto holder = Holders().Find(handle)) holder->transcoder->SetParam(key, value);
}

jlong GetDuration(JNIEnv*, jobject, jlong handle) {
  auto holder = Holders().Find(handle);
  return holder ? static_cast<jlong>(holder->transcoder->GetDuration()) : 0;
}

// Each signature must agree with its function's parameters after the env and object: "(JII)V" is
// handle, key and value, with no result.
const JNINativeMethod kMethods[] = {
    PXNE_JNI_NATIVE("nativeCreate", "()J", Create),
    PXNE_JNI_NATIVE("nativeDispose", "(J)V", Dispose),
    PXNE_JNI_NATIVE("nativeInit", "(JLjava/lang/Object;)I", Init),
    PXNE_JNI_NATIVE("nativeUninit", "(J)V", Uninit),
    PXNE_JNI_NATIVE("nativeStart", "(J)I", Start),
    PXNE_JNI_NATIVE("nativeStop", "(J)V", Stop),
    PXNE_JNI_NATIVE("nativeSetExtraParam", "(JII)V", SetExtraParam),
    PXNE_JNI_NATIVE("nativeGetDuration", "(J)J", GetDuration),
};

}  // namespace

// A failed registration is only logged; the caller is not told.
void RegisterTranscode2Natives(JNIEnv* env, const char* /*class_name*/) {
  const jint r = BindNatives(env, kNativeTranscode2ClassName, kMethods, sizeof(kMethods) / sizeof(kMethods[0]));
  if (r < 0) {
    __android_log_print(ANDROID_LOG_ERROR, "VyCore-Dev", "[%s %d] JNI_fail to register native transcode methods",
                        __FILE__, __LINE__);
  }
}
