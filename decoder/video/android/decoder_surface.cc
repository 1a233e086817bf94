/*
 * Holds the global references to a Java surface texture object and the Surface a codec renders
 * into, and routes Java's frame callbacks to a native listener. The constructor registers the
 * object under a handle; Create then adopts a caller's Surface or builds the Java pair and passes
 * it that handle, which comes back through Deliver. UpdateTexImage and GetTransformMatrix use
 * method ids cached by Create. Dispose unregisters before it lets go of the Java objects.
 */
#include "decoder/video/android/decoder_surface.h"

#include <map>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/decoder_log.h"
#include "sdk/jni_env.h"
#include "sdk/jni_register.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

// Live surfaces by handle. Java hands the handle back on its own thread, possibly after the
// surface is gone, so the handle is a key here and never an address. The listener is called
// under the lock so that Dispose waits out a delivery in progress.
Mutex g_live_mutex;
std::map<int64_t, DecoderSurface*>* g_live = new std::map<int64_t, DecoderSurface*>();
// Guarded by g_live_mutex and never reused, so a late callback cannot reach a newer surface; 0
// names none.
int64_t g_next_handle = 1;

// Returns true when no exception is pending. Clearing matters because further JNI calls such as
// GetMethodID are not allowed while one is.
bool CheckJava(JNIEnv* env) {
  if (!env->ExceptionCheck()) return true;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return false;
}

void JNICALL NativeOnFrameAvailable(JNIEnv*, jobject, jlong handle) {
  if (!DecoderSurface::Deliver(handle))
    DECODER_LOG(kZelLogWarn, kLogTag, "onFrameAvailable for unknown surface %lld", static_cast<long long>(handle));
}

}  // namespace

DecoderSurface::DecoderSurface(FrameAvailableListener* listener) : listener_(listener) {
  MutexLock lock(&g_live_mutex);
  handle_ = g_next_handle++;
  (*g_live)[handle_] = this;
}

DecoderSurface::~DecoderSurface() {
  Dispose();
}

// Lookup and callback share one hold of the lock, so a listener must not create or dispose a
// surface from OnFrameAvailable: both take g_live_mutex. A live surface without a listener still
// yields true.
bool DecoderSurface::Deliver(int64_t handle) {
  MutexLock lock(&g_live_mutex);
  auto it = g_live->find(handle);
  if (it == g_live->end()) return false;
  if (it->second->listener_) it->second->listener_->OnFrameAvailable();
  return true;
}

// With a caller's surface only surface_ is set, so UpdateTexImage and GetTransformMatrix return
// false later. Otherwise a texture_id of 0 or more builds the Java pair, and a negative one only
// looks up the method ids.
int32_t DecoderSurface::Create(int32_t texture_id, jobject surface) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (surface) {
    if (env) surface_ = env->NewGlobalRef(surface);
    return 0;
  }
  if (!env) {
    DECODER_LOG(kZelLogError, kLogTag, "jni attach failed.");
    return -1;
  }
  texture_id_ = texture_id;
  if (texture_id >= 0 && MakeJavaSide(env) != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "faild tod create surface");
    return -2;
  }
  jclass cls = JniRegister::Record().decoder_surface_texture_class;
  if (!cls) {
    DECODER_LOG(kZelLogError, kLogTag, "Could not find surfaceTextureClass");
    return -3;
  }
  update_tex_image_ = env->GetMethodID(cls, "updateTexImage", "()V");
  // Each lookup runs only if the one before succeeded, since GetMethodID must not be called with
  // an exception pending. A non-null dispose_ therefore means all three ids were found.
  get_transform_matrix_ = update_tex_image_ ? env->GetMethodID(cls, "getTransformMatrix", "([F)V") : nullptr;
  dispose_ = get_transform_matrix_ ? env->GetMethodID(cls, "dispose", "()V") : nullptr;
  if (!CheckJava(env) || !dispose_) {
    DECODER_LOG(kZelLogError, kLogTag, "Could not find surfaceTextureClass");
    return -3;
  }
  return 0;
}

// Create turns every failure code from here into -2. Objects stored before a failure stay in the
// members until Dispose.
int32_t DecoderSurface::MakeJavaSide(JNIEnv* env) {
  jclass cls = JniRegister::Record().decoder_surface_texture_class;
  if (!cls) {
    DECODER_LOG(kZelLogError, kLogTag, "Could not find surfaceTexutreClass");
    return -1;
  }
  static const JNINativeMethod kNatives[] = {
      {const_cast<char*>("onFrameAvailable"), const_cast<char*>("(J)V"),
       reinterpret_cast<void*>(&NativeOnFrameAvailable)},
  };
  // Bound before createSurface gives Java the handle, so the first callback already has its native
  // method.
  if (env->RegisterNatives(cls, kNatives, 1) != 0) {
    CheckJava(env);
    DECODER_LOG(kZelLogError, kLogTag, "fail to register native methods");
    return -2;
  }
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  if (!CheckJava(env) || !init) {
    DECODER_LOG(kZelLogError, kLogTag, "Could not find surfaceTexture mid method");
    return -3;
  }
  jobject obj = env->NewObject(cls, init);
  if (!CheckJava(env) || !obj) {
    DECODER_LOG(kZelLogError, kLogTag, "failed to create surfaceTexture obj");
    return -4;
  }
  surface_texture_ = env->NewGlobalRef(obj);
  env->DeleteLocalRef(obj);
  if (!surface_texture_) {
    DECODER_LOG(kZelLogError, kLogTag, "failed to create surfaceTexture");
    return -5;
  }
  jmethodID create = env->GetMethodID(cls, "createSurface", "(IJ)Landroid/view/Surface;");
  if (!CheckJava(env) || !create) {
    DECODER_LOG(kZelLogError, kLogTag, "Could not find midCreateSurface");
    return -6;
  }
  jobject s = env->CallObjectMethod(surface_texture_, create, static_cast<jint>(texture_id_),
                                    static_cast<jlong>(handle_));
  if (!CheckJava(env) || !s) {
    DECODER_LOG(kZelLogError, kLogTag, "failed to create Surface obj");
    return -7;
  }
  surface_ = env->NewGlobalRef(s);
  env->DeleteLocalRef(s);
  if (!surface_) {
    DECODER_LOG(kZelLogError, kLogTag, "failed to create Surface");
    return -8;
  }
  own_surface_ = true;
  return 0;
}

bool DecoderSurface::UpdateTexImage() {
  if (!surface_texture_ || !update_tex_image_) {
    DECODER_LOG(kZelLogError, kLogTag, "mSurfaceTexture is nullptr");
    return false;
  }
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) return false;
  env->CallVoidMethod(surface_texture_, update_tex_image_);
  CheckJava(env);
  return true;
}

// matrix must have room for 16 floats and is written only if the Java call raised no exception.
bool DecoderSurface::GetTransformMatrix(float* matrix) {
  if (!surface_texture_ || !get_transform_matrix_) {
    DECODER_LOG(kZelLogError, kLogTag, "mSurfaceTexture is nullptr");
    return false;
  }
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) return false;
  jfloatArray array = env->NewFloatArray(16);
  if (!CheckJava(env) || !array) return false;
  env->CallVoidMethod(surface_texture_, get_transform_matrix_, array);
  bool ok = CheckJava(env);
  if (ok) {
    env->GetFloatArrayRegion(array, 0, 16, matrix);
    ok = CheckJava(env);
  }
  env->DeleteLocalRef(array);
  return ok;
}

// Once the references are gone, a further call erases nothing and returns at the null check. The
// handle is registered only in the constructor, so callbacks do not resume afterwards.
void DecoderSurface::Dispose() {
  {
    // From here on Java's late calls find nothing.
    MutexLock lock(&g_live_mutex);
    g_live->erase(handle_);
  }
  if (!surface_ && !surface_texture_) return;
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) return;
  if (surface_) {
    env->DeleteGlobalRef(surface_);
    surface_ = nullptr;
  }
  if (surface_texture_) {
    // Null when Create failed before the lookup; the reference is then dropped without the Java
    // call.
    if (dispose_) {
      env->CallVoidMethod(surface_texture_, dispose_);
      CheckJava(env);
    }
    env->DeleteGlobalRef(surface_texture_);
    surface_texture_ = nullptr;
  }
  own_surface_ = false;
}
