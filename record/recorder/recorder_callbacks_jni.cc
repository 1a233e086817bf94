/*
 * Forwards native recorder events to Java objects whose methods are looked up once, at
 * construction. Bind either fills every method id and yields a global reference or yields null, so
 * a non-null reference is what makes the stored ids usable. Each event method therefore obtains a
 * JNI environment for its own thread, checks the reference, calls through the stored id and clears
 * whatever Java threw. The destructors give the reference back through DeleteGlobal.
 */
#include "record/recorder/recorder_callbacks_jni.h"

#include <initializer_list>
#include <utility>

#include "record/recorder/recorder_log.h"
#include "sdk/jni_env.h"

namespace {

constexpr const char* kTag = "record_jni";

// Clears what a Java callback threw, so the native thread goes on.
void ClearException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    // The trace is printed while the exception is still pending; after the clear there would be
    // nothing left to print.
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// A global reference to obj when it answers every (name, signature); the ids go to *ids in
// order. Null, with nothing kept, otherwise.
jobject Bind(JNIEnv* env, jobject obj, std::initializer_list<std::pair<const char*, const char*>> methods,
             std::initializer_list<jmethodID*> ids) {
  if (!env || !obj) return nullptr;
  jclass cls = env->GetObjectClass(obj);
  if (!cls) {
    env->ExceptionClear();
    return nullptr;
  }
  bool ok = true;
  // The id list is walked in step with the methods, so both lists need the same length and order:
  // the second pair, onExit, fills the second pointer, on_exit_.
  auto id = ids.begin();
  for (const auto& [name, signature] : methods) {
    **id = env->GetMethodID(cls, name, signature);
    if (!**id) {
      // A failed lookup leaves an exception pending, and JNI forbids further lookups until it is
      // cleared. The loop then goes on, so one pass logs each missing method.
      env->ExceptionClear();
      RECORDER_LOG(kZelLogError, kTag, "callback object has no method %s%s", name, signature);
      ok = false;
    }
    ++id;
  }
  env->DeleteLocalRef(cls);
  return ok ? env->NewGlobalRef(obj) : nullptr;
}

void DeleteGlobal(jobject ref) {
  if (!ref) return;
  // A JNIEnv belongs to one thread, and the last owner may let go on another than the
  // constructor's, so the environment is fetched anew.
  ScopedJniEnv env;
  if (env.IsValid()) env->DeleteGlobalRef(ref);
}

}  // namespace

AndRecorderCallback::AndRecorderCallback(JNIEnv* env, jobject listener) {
  listener_ = Bind(env, listener,
                   {{"onError", "(I)V"}, {"onExit", "(IJJ)V"}, {"onDuration", "(J)V"},
                    {"onEncoderInfoBack", "(JJJJJJJJJ)V"}},
                   {&on_error_, &on_exit_, &on_duration_, &on_encoder_info_});
}

AndRecorderCallback::~AndRecorderCallback() { DeleteGlobal(listener_); }

void AndRecorderCallback::on_error(int32_t code) {
  ScopedJniEnv env;
  if (!env.IsValid()) {
    RECORDER_LOG(kZelLogError, kTag, "Jni env is null, on_error failed!");
    return;
  }
  if (!listener_) return;
  env->CallVoidMethod(listener_, on_error_, static_cast<jint>(code));
  ClearException(env.GetEnv());
}

void AndRecorderCallback::on_info_back(int32_t p1, int64_t, int64_t p3, int64_t p4, int64_t p5) {
  ScopedJniEnv env;
  if (!env.IsValid()) {
    RECORDER_LOG(kZelLogError, kTag, "Jni env is null, on_info_back failed!");
    return;
  }
  if (!listener_) return;
  const jlong zero = 0;
  // The nine Java longs are p1, four zeros, p3, zero, p4, p5; the second argument is not passed
  // on. p1 widens as unsigned, so -1 arrives as 4294967295. The call is variadic, hence the jlong
  // zero: a plain 0 would be passed as an int.
  env->CallVoidMethod(listener_, on_encoder_info_, static_cast<jlong>(static_cast<uint32_t>(p1)), zero, zero, zero,
                      zero, static_cast<jlong>(p3), zero, static_cast<jlong>(p4), static_cast<jlong>(p5));
  ClearException(env.GetEnv());
}

void AndRecorderCallback::on_duration(int64_t time) {
  ScopedJniEnv env;
  if (!env.IsValid()) {
    RECORDER_LOG(kZelLogError, kTag, "Jni env is null, on_duration failed!");
    return;
  }
  if (!listener_) return;
  env->CallVoidMethod(listener_, on_duration_, static_cast<jlong>(time));
  ClearException(env.GetEnv());
}

void AndRecorderCallback::on_exit(int32_t code, int64_t a, int64_t b) {
  ScopedJniEnv env;
  if (!env.IsValid()) {
    RECORDER_LOG(kZelLogError, kTag, "Jni env is null, on_exit failed!");
    return;
  }
  if (!listener_) return;
  env->CallVoidMethod(listener_, on_exit_, static_cast<jint>(code), static_cast<jlong>(a), static_cast<jlong>(b));
  ClearException(env.GetEnv());
}

AndTextureCallback::AndTextureCallback(JNIEnv* env, jobject hook) {
  // The value is 1 | 2 = 3; the two buffer flags stay off, as this class keeps the base versions
  // of those hooks.
  flags = kPreTexture | kPostTexture;
  hook_ = Bind(env, hook, {{"onPreTexture", "(III)I"}, {"onPostTexture", "(III)I"}, {"onDestroyTexture", "()I"}},
               {&on_pre_texture_, &on_post_texture_, &on_destroy_texture_});
}

AndTextureCallback::~AndTextureCallback() { DeleteGlobal(hook_); }

int32_t AndTextureCallback::CallInt(jmethodID method, int32_t texture, int32_t width, int32_t height) {
  ScopedJniEnv env;
  // Without a usable hook the incoming texture id is the answer, so the caller goes on with its
  // own texture.
  if (!env.IsValid() || !hook_) return texture;
  const jint r = env->CallIntMethod(hook_, method, static_cast<jint>(texture), static_cast<jint>(width),
                                    static_cast<jint>(height));
  // After a throw the returned number means nothing, so this check comes before r is used.
  if (env->ExceptionCheck()) {
    ClearException(env.GetEnv());
    return texture;
  }
  return r;
}

int32_t AndTextureCallback::OnPreTexture(int32_t texture, int32_t width, int32_t height) {
  return CallInt(on_pre_texture_, texture, width, height);
}

int32_t AndTextureCallback::OnPostTexture(int32_t texture, int32_t width, int32_t height) {
  return CallInt(on_post_texture_, texture, width, height);
}

void AndTextureCallback::OnDestroyTexture() {
  ScopedJniEnv env;
  if (!env.IsValid() || !hook_) return;
  env->CallIntMethod(hook_, on_destroy_texture_);
  ClearException(env.GetEnv());
}

AndScreenshotCallback::AndScreenshotCallback(JNIEnv* env, jobject callback) {
  callback_ = Bind(env, callback, {{"onScreenshot", "(II[BI)V"}}, {&on_screenshot_});
}

AndScreenshotCallback::~AndScreenshotCallback() { DeleteGlobal(callback_); }

void AndScreenshotCallback::on_screenshot(int32_t width, int32_t height, uint8_t* rgba, int32_t size) {
  ScopedJniEnv env;
  if (!env.IsValid() || !callback_ || !rgba || size < 0) return;
  // Alpha is the fourth byte of each pixel: for a 2 x 1 picture, size 8, indexes 3 and 7 are set.
  // This writes into the caller's buffer, before the copy is made.
  for (int32_t i = 3; i < size; i += 4) rgba[i] = 255;
  jbyteArray bytes = env->NewByteArray(size);
  if (!bytes) {
    // A failed allocation leaves an OutOfMemoryError pending; it is cleared and this picture is
    // dropped without a call to Java.
    env->ExceptionClear();
    return;
  }
  env->SetByteArrayRegion(bytes, 0, size, reinterpret_cast<const jbyte*>(rgba));
  env->CallVoidMethod(callback_, on_screenshot_, static_cast<jint>(width), static_cast<jint>(height), bytes,
                      static_cast<jint>(size));
  ClearException(env.GetEnv());
  // On a thread that stays attached, local references are not freed by returning from here, so
  // each picture's array would otherwise pile up.
  env->DeleteLocalRef(bytes);
}
