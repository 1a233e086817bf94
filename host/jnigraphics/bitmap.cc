// Bitmap stand-in over the Java android.graphics.Bitmap stand-in: its pixels live in a direct
// byte buffer, so their address stays put while locked. Lock and unlock counts are kept on the
// Java object for tests to read.
#include <android/bitmap.h>

namespace {

bool Check(JNIEnv* env) {
  if (!env->ExceptionCheck()) return true;
  env->ExceptionClear();
  return false;
}

int AddLocks(JNIEnv* env, jobject bitmap, const char* field, int delta) {
  jclass cls = env->GetObjectClass(bitmap);
  jfieldID f = env->GetFieldID(cls, field, "I");
  env->DeleteLocalRef(cls);
  if (!f) {
    env->ExceptionClear();
    return -1;
  }
  env->SetIntField(bitmap, f, env->GetIntField(bitmap, f) + delta);
  return 0;
}

}  // namespace

extern "C" {

int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
  if (!env || !bitmap) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  jclass cls = env->GetObjectClass(bitmap);
  jmethodID w = env->GetMethodID(cls, "getWidth", "()I");
  jmethodID h = w ? env->GetMethodID(cls, "getHeight", "()I") : nullptr;
  jmethodID stride = h ? env->GetMethodID(cls, "getRowBytes", "()I") : nullptr;
  jmethodID format = stride ? env->GetMethodID(cls, "getNdkFormat", "()I") : nullptr;
  env->DeleteLocalRef(cls);
  if (!format) {
    env->ExceptionClear();
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  if (!info) return ANDROID_BITMAP_RESULT_SUCCESS;
  // Each call is checked before the next JNI call, as the JNI rules ask.
  jmethodID getters[4] = {w, h, stride, format};
  jint values[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    values[i] = env->CallIntMethod(bitmap, getters[i]);
    if (!Check(env)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  }
  info->width = static_cast<uint32_t>(values[0]);
  info->height = static_cast<uint32_t>(values[1]);
  info->stride = static_cast<uint32_t>(values[2]);
  info->format = values[3];
  info->flags = 0;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** address) {
  if (!env || !bitmap) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  jclass cls = env->GetObjectClass(bitmap);
  jmethodID get = env->GetMethodID(cls, "pixelBuffer", "()Ljava/nio/ByteBuffer;");
  env->DeleteLocalRef(cls);
  if (!get) {
    env->ExceptionClear();
    return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  }
  jobject buffer = env->CallObjectMethod(bitmap, get);
  if (!Check(env)) return ANDROID_BITMAP_RESULT_JNI_EXCEPTION;
  // A recycled bitmap has no pixels any more.
  void* p = buffer ? env->GetDirectBufferAddress(buffer) : nullptr;
  env->DeleteLocalRef(buffer);
  if (!p) return ANDROID_BITMAP_RESULT_ALLOCATION_FAILED;
  if (AddLocks(env, bitmap, "lockCount", 1) != 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (address) *address = p;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap) {
  if (!env || !bitmap) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  if (AddLocks(env, bitmap, "unlockCount", 1) != 0) return ANDROID_BITMAP_RESULT_BAD_PARAMETER;
  return ANDROID_BITMAP_RESULT_SUCCESS;
}

}  // extern "C"
