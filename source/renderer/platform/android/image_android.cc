// Image decoding on Android: the platform's BitmapFactory decodes into a Java Bitmap whose
// pixels are locked through the NDK bitmap calls.
#include <android/bitmap.h>
#include <string.h>

#include "base/fs/file_data.h"
#include "base/fs/file_input_stream.h"
#include "base/fs/file_system.h"
#include "sdk/jni_env.h"
#include "source/renderer/render_hardware_interface/image.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

namespace {

// Maps the NDK's bitmap formats to the renderer's format codes. A format not listed gets 3, the
// same code as RGBA_8888.
uint8_t FormatCodeOf(int32_t bitmap_format) {
  switch (bitmap_format) {
    case ANDROID_BITMAP_FORMAT_RGBA_8888: return 3;
    case ANDROID_BITMAP_FORMAT_RGB_565: return 7;
    case ANDROID_BITMAP_FORMAT_RGBA_4444: return 16;
    case ANDROID_BITMAP_FORMAT_A_8: return 9;
    default: return 3;
  }
}

// True when a Java exception was pending (and is now cleared).
bool ClearPending(JNIEnv* env) {
  // Most JNI calls are not allowed while an exception is pending, so this has to run after calls
  // that may throw and before the next JNI call.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Deletes every local reference made during one decode.
class LocalFrame {
 public:
  // Asks for room for at least 16 local references. If the push fails there is no frame, and
  // pushed_ stops the destructor from popping one that belongs to the caller.
  explicit LocalFrame(JNIEnv* env) : env_(env), pushed_(env->PushLocalFrame(16) == 0) {}
  ~LocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  // Keeps one reference past the frame.
  jobject Keep(jobject ref) {
    if (!pushed_) return ref;
    // Cleared before the pop so that the destructor does not pop a second frame. PopLocalFrame
    // returns a new reference valid in the outer frame; the old one must not be used afterwards.
    pushed_ = false;
    return env_->PopLocalFrame(ref);
  }

 private:
  JNIEnv* env_;
  bool pushed_;
};

}  // namespace

// Picks one of three sources for the stream's path: an absolute path goes to decodeFile, any other
// path is opened through the asset manager when there is one, and otherwise the bytes are read
// here and handed to decodeByteArray. The resulting bitmap, or null, goes to SetBitmap, which
// decides the return value.
bool Image::Decode(bool prefer_alpha8) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) {
    RLOG_ASSERT_FAILED("do not have jnienv!");
    return false;
  }
  std::shared_ptr<FileSystem> fs = FileService();
  if (!stream_ || !fs) return false;
  std::string path = stream_->GetResolvedPath();

  jobject bitmap = nullptr;
  {
    LocalFrame frame(env);
    jclass factory = env->FindClass("android/graphics/BitmapFactory");
    // Each lookup runs only if the one before it succeeded, so no JNI call is made with the
    // exception of a failed lookup pending.
    jclass options_class = factory ? env->FindClass("android/graphics/BitmapFactory$Options") : nullptr;
    jmethodID options_init = options_class ? env->GetMethodID(options_class, "<init>", "()V") : nullptr;
    jobject options = options_init ? env->NewObject(options_class, options_init) : nullptr;
    // ClearPending stands first so that it runs even when options is null; the exception would
    // otherwise stay pending in the caller.
    if (ClearPending(env) || !options) return false;
    if (prefer_alpha8) {
      jclass config = env->FindClass("android/graphics/Bitmap$Config");
      jfieldID alpha8 = config ? env->GetStaticFieldID(config, "ALPHA_8", "Landroid/graphics/Bitmap$Config;") : nullptr;
      jfieldID preferred = env->GetFieldID(options_class, "inPreferredConfig", "Landroid/graphics/Bitmap$Config;");
      if (alpha8 && preferred) env->SetObjectField(options, preferred, env->GetStaticObjectField(config, alpha8));
      // The ALPHA_8 preference is optional: if it can't be set, the error is dropped and decoding
      // goes on with the default config.
      ClearPending(env);
    }
    jobject result = nullptr;
    jobject assets = JniGlobalCache::Get(JniGlobalCache::kAssetManager);
    if (fs->IsAbsolutePath(path)) {
      jmethodID decode_file = env->GetStaticMethodID(
          factory, "decodeFile", "(Ljava/lang/String;Landroid/graphics/BitmapFactory$Options;)Landroid/graphics/Bitmap;");
      if (decode_file) result = env->CallStaticObjectMethod(factory, decode_file, env->NewStringUTF(path.c_str()), options);
      if (ClearPending(env)) result = nullptr;
    } else if (assets) {
      jclass manager = env->FindClass("android/content/res/AssetManager");
      jmethodID open = manager ? env->GetMethodID(manager, "open", "(Ljava/lang/String;)Ljava/io/InputStream;") : nullptr;
      jobject input = open ? env->CallObjectMethod(assets, open, env->NewStringUTF(path.c_str())) : nullptr;
      if (ClearPending(env)) input = nullptr;
      if (!input) {
        RLOG(kZelLogWarn, "jInputStream is null");
        return false;
      }
      jmethodID decode_stream = env->GetStaticMethodID(
          factory, "decodeStream",
          "(Ljava/io/InputStream;Landroid/graphics/Rect;Landroid/graphics/BitmapFactory$Options;)Landroid/graphics/Bitmap;");
      if (decode_stream) result = env->CallStaticObjectMethod(factory, decode_stream, input, nullptr, options);
      if (ClearPending(env)) result = nullptr;
      // The asset stream holds a file open until it is closed.
      jclass stream_class = env->GetObjectClass(input);
      jmethodID close = stream_class ? env->GetMethodID(stream_class, "close", "()V") : nullptr;
      // close can throw as well. That exception is cleared below and does not discard a bitmap
      // already decoded.
      if (close) env->CallVoidMethod(input, close);
      ClearPending(env);
    } else {
      FileData data;
      // Java array lengths are signed 32-bit, so 0x7fffffff is the largest size that survives the
      // cast to jsize. Empty files stop here too.
      if (!fs->ReadFileInto(path, &data) || data.empty() || data.size() > 0x7fffffff) return false;
      jsize length = static_cast<jsize>(data.size());
      jbyteArray bytes = env->NewByteArray(length);
      if (ClearPending(env) || !bytes) return false;
      env->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(data.data()));
      jmethodID decode_bytes = env->GetStaticMethodID(
          factory, "decodeByteArray", "([BIILandroid/graphics/BitmapFactory$Options;)Landroid/graphics/Bitmap;");
      if (decode_bytes) result = env->CallStaticObjectMethod(factory, decode_bytes, bytes, 0, length, options);
      if (ClearPending(env)) result = nullptr;
    }
    // Moves the bitmap out of the frame, whose other references are freed here. The early returns
    // above leave that to the destructor.
    bitmap = frame.Keep(result);
  }
  return SetBitmap(env, bitmap);
}

// Takes over the caller's local reference: once there is a valid env it is deleted on failure and
// on success, so the caller must not use it again.
bool Image::SetBitmap(JNIEnv* env, jobject bitmap) {
  if (!env) return false;
  if (!bitmap) {
    RLOG(kZelLogInfo, "jbitmap is null");
    return false;
  }
  AndroidBitmapInfo info;
  memset(&info, 0, sizeof(info));
  if (AndroidBitmap_getInfo(env, bitmap, &info) < 0) {
    RLOG(kZelLogWarn, "Cannot get bitmap info");
    env->DeleteLocalRef(bitmap);
    return false;
  }
  // The old bitmap goes only after the new one's info could be read, so a failure above leaves the
  // current image as it was.
  if (bitmap_) Recycle();
  width_ = static_cast<int32_t>(info.width);
  height_ = static_cast<int32_t>(info.height);
  depth_ = 1;
  format_ = FormatCodeOf(info.format);
  // Uses the stride, which may include padding at the end of a row, and widens before multiplying
  // so that large images don't overflow 32 bits. A stride of 200 and a height of 50 give 10000
  // bytes.
  byte_size_ = static_cast<uint64_t>(info.stride) * info.height;
  jclass cls = env->FindClass("android/graphics/Bitmap");
  jmethodID is_premultiplied = cls ? env->GetMethodID(cls, "isPremultiplied", "()Z") : nullptr;
  premultiplied_ = is_premultiplied && env->CallBooleanMethod(bitmap, is_premultiplied);
  ClearPending(env);
  if (cls) env->DeleteLocalRef(cls);
  // The global reference is made while the local one is still valid. It lets the bitmap outlive
  // this JNI call and be used from other threads.
  bitmap_ = env->NewGlobalRef(bitmap);
  env->DeleteLocalRef(bitmap);
  // There is no address until LockPixels succeeds.
  pixels_ = nullptr;
  ready_ = true;
  return true;
}

bool Image::LockPixels() {
  if (!bitmap_) return false;
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) return false;
  // Counts the locks held, because Recycle unlocks exactly lock_count_ times; a failed lock is
  // taken off again below.
  ++lock_count_;
  void* address = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap_, &address) < 0 || !address) {
    --lock_count_;
    return false;
  }
  locked_pixels_ = address;
  pixels_ = static_cast<uint8_t*>(address);
  return true;
}

void Image::Recycle() {
  if (!bitmap_) return;
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (env) {
    // Unlocking comes before recycle() and before the reference is deleted, since both end the use
    // of the bitmap. Two successful LockPixels calls mean two unlocks here.
    for (int32_t i = 0; i < lock_count_; ++i) AndroidBitmap_unlockPixels(env, bitmap_);
    if (recycle_on_release_) {
      jclass cls = env->GetObjectClass(bitmap_);
      jmethodID recycle = env->GetMethodID(cls, "recycle", "()V");
      if (recycle) env->CallVoidMethod(bitmap_, recycle);
      ClearPending(env);
      env->DeleteLocalRef(cls);
    }
    env->DeleteGlobalRef(bitmap_);
  }
  // Clears pixels_ only if it is the locked address; a pointer to other memory is kept.
  if (pixels_ == locked_pixels_) pixels_ = nullptr;
  bitmap_ = nullptr;
  locked_pixels_ = nullptr;
  lock_count_ = 0;
}
