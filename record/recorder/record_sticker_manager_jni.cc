#include "record/recorder/record_sticker_manager_jni.h"

#include <android/bitmap.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/frame/source_track.h"
#include "record/recorder/recorder_log.h"
#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/record_source_registry.h"
#include "sdk/jni_native_row.h"
#include "sdk/jni_string.h"

namespace {

constexpr const char kTag[] = "record_sticker_manager_jni";

// Handles are checked against the live managers: a released or forged one does nothing.
std::shared_ptr<StickerManagerModel> Manager(jlong handle) { return StickerManagerModel::FindLive(handle); }

void Place(Sticker* s, jint id, jfloat x, jfloat y, jfloat width, jfloat height, jfloat rotation) {
  s->id = static_cast<int64_t>(id);
  s->x = x;
  s->y = y;
  s->width = width;
  s->height = height;
  s->rotation = rotation;
}

void AddSticker(JNIEnv* env, jobject, jlong handle, jint id, jstring path, jfloat x, jfloat y, jfloat width,
                jfloat height, jfloat rotation) {
  std::string text;
  const bool has_path = JavaStringToUtf8(env, path, &text);
  auto manager = Manager(handle);
  if (!manager || !has_path) return;
  auto sticker = std::make_shared<ImageSticker>();
  Place(sticker.get(), id, x, y, width, height, rotation);
  sticker->path = text;
  manager->AddSticker(sticker);
}

void AddBitmapSticker(JNIEnv* env, jobject, jlong handle, jint id, jobject bitmap, jint bitmap_width,
                      jint bitmap_height, jint bitmap_stride, jfloat x, jfloat y, jfloat width, jfloat height,
                      jfloat rotation) {
  auto manager = Manager(handle);
  if (!manager || !bitmap) return;
  AndroidBitmapInfo info;
  if (AndroidBitmap_getInfo(env, bitmap, &info) < 0) return;
  // The sizes Java gives must describe no more than the bitmap holds: 4-byte pixels, rows of
  // the given stride within the bitmap's own.
  if (bitmap_width <= 0 || bitmap_height <= 0 || bitmap_stride <= 0 ||
      static_cast<int64_t>(bitmap_width) * 4 > bitmap_stride ||
      static_cast<uint64_t>(bitmap_height) * static_cast<uint64_t>(bitmap_stride) >
          static_cast<uint64_t>(info.height) * info.stride) {
    RECORDER_LOG(kZelLogError, kTag,
                 "bitmap sticker sizes do not fit the bitmap %d x %d stride %d over %u x %u stride %u", bitmap_width,
                 bitmap_height, bitmap_stride, info.width, info.height, info.stride);
    return;
  }
  void* pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) < 0 || !pixels) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return;
  }
  // Copied before the call returns: Java may recycle the bitmap afterwards.
  const size_t bytes = static_cast<size_t>(info.height) * info.stride;
  const auto* begin = static_cast<const uint8_t*>(pixels);
  auto copy = std::make_shared<std::vector<uint8_t>>(begin, begin + bytes);
  auto sticker = std::make_shared<ImageSticker>();
  Place(sticker.get(), id, x, y, width, height, rotation);
  sticker->bitmap = std::make_shared<StickerBitmap>();
  sticker->bitmap->pixels = copy;
  sticker->bitmap->width = bitmap_width;
  sticker->bitmap->height = bitmap_height;
  sticker->bitmap->stride = bitmap_stride;
  manager->AddSticker(sticker);
  AndroidBitmap_unlockPixels(env, bitmap);
}

void AddGifSticker(JNIEnv* env, jobject, jlong handle, jint id, jstring path, jfloat x, jfloat y, jfloat width,
                   jfloat height, jfloat rotation, jboolean mirror, jlong start, jlong duration,
                   jboolean face_tracked) {
  std::string text;
  const bool has_path = JavaStringToUtf8(env, path, &text);
  auto manager = Manager(handle);
  if (!manager || !has_path) return;
  auto sticker = std::make_shared<GifSticker>();
  Place(sticker.get(), id, x, y, width, height, rotation);
  sticker->path = text;
  sticker->mirror = mirror != 0;
  sticker->face_tracked = face_tracked != 0;
  sticker->start = start;
  sticker->duration = duration;
  manager->AddSticker(sticker);
}

void RemoveSticker(JNIEnv*, jobject, jlong handle, jint id) {
  if (auto manager = Manager(handle)) manager->RemoveSticker(static_cast<int64_t>(id));
}

void UpdateStickerPosition(JNIEnv*, jobject, jlong handle, jint id, jfloat x, jfloat y, jfloat width,
                           jfloat height) {
  auto manager = Manager(handle);
  std::shared_ptr<Sticker> sticker = manager ? manager->GetSticker(static_cast<int64_t>(id)) : nullptr;
  if (!sticker) return;
  sticker->x = x;
  sticker->y = y;
  sticker->width = width;
  sticker->height = height;
  manager->ReplaceSticker(sticker);
}

void SetDisplaySize(JNIEnv*, jobject, jlong handle, jlong source_handle, jint width, jint height) {
  auto manager = Manager(handle);
  if (!manager) return;
  std::shared_ptr<RecordBaseSource> source = RecordSourceRegistry::Find(source_handle);
  std::shared_ptr<CaptureSurfaceInput> input = source ? GetVideoInput(source->GetMediaSource()) : nullptr;
  auto system = std::make_shared<VideoCoordinateSystem>(input);
  system->SetDisplaySize(static_cast<uint32_t>(width < 0 ? 0 : width), static_cast<uint32_t>(height < 0 ? 0 : height));
  manager->SetCoordinateSystem(system);
}

void SetFacePoint(JNIEnv* env, jobject, jlong handle, jint id, jfloatArray points, jint count) {
  if (!points) return;
  const jsize length = env->GetArrayLength(points);
  jfloat* values = env->GetFloatArrayElements(points, nullptr);
  if (!values) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return;
  }
  auto manager = Manager(handle);
  // Three points: both the count and the array must hold six floats.
  if (manager && count >= 6 && length >= 6) {
    auto face = std::make_shared<FacePoints>();
    face->Set(values);
    manager->SetFacePoint(face, static_cast<int64_t>(id));
  } else if (manager) {
    RECORDER_LOG(kZelLogWarn, kTag, "face points need six floats, count %d length %d", count, length);
  }
  env->ReleaseFloatArrayElements(points, values, JNI_ABORT);
}

void MapToVideo(JNIEnv* env, jobject, jlong handle, jfloatArray point) {
  if (!point || env->GetArrayLength(point) < 2) return;
  jfloat* values = env->GetFloatArrayElements(point, nullptr);
  if (!values) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return;
  }
  auto manager = Manager(handle);
  std::shared_ptr<VideoCoordinateSystem> system = manager ? manager->GetCoordinateSystem() : nullptr;
  MappedPoint mapped;
  if (system && system->MapToVideo(values[0], values[1], &mapped)) {
    values[0] = mapped.x;
    values[1] = mapped.y;
  }
  env->ReleaseFloatArrayElements(point, values, 0);
}

const JNINativeMethod kMethods[] = {
    PXNE_JNI_NATIVE("nativeAddSticker", "(JILjava/lang/String;FFFFF)V", AddSticker),
    PXNE_JNI_NATIVE("nativeAddBitmapSticker", "(JILandroid/graphics/Bitmap;IIIFFFFF)V", AddBitmapSticker),
    PXNE_JNI_NATIVE("nativeAddGifSticker", "(JILjava/lang/String;FFFFFZJJZ)V", AddGifSticker),
    PXNE_JNI_NATIVE("nativeRemoveSticker", "(JI)V", RemoveSticker),
    PXNE_JNI_NATIVE("nativeUpdateStickerPosition", "(JIFFFF)V", UpdateStickerPosition),
    PXNE_JNI_NATIVE("nativeSetDisplaySize", "(JJII)V", SetDisplaySize),
    PXNE_JNI_NATIVE("nativeSetFacePoint", "(JI[FI)V", SetFacePoint),
    PXNE_JNI_NATIVE("nativeMapToVideo", "(J[F)V", MapToVideo),
};

}  // namespace

void RegisterStickerManagerNatives(JNIEnv* env, const char* class_name) {
  const jint r = BindNatives(env, class_name, kMethods, sizeof(kMethods) / sizeof(kMethods[0]));
  if (r != 0) {
    RECORDER_LOG(kZelLogError, kTag, "fail to register native methods");
  }
}
