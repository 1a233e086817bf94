/*
 * Implements the inputs a media source delivers from: file times, an audio format and a camera
 * surface texture with its size, matrix and orientation. Each class answers runtime type queries
 * by comparing ids and passing misses up to its base. Values are read and written under locks, and
 * the guarded setters refuse changes once the input has an owner. The capture input owns a global
 * reference to its Java SurfaceTexture and, on request, updates it to the newest image and
 * publishes the matrix.
 */
#include "record/source/source_input.h"

#include <string.h>

#include "base/thread/mutex.h"
#include "framework/core/class_id.h"
#include "sdk/jni_env.h"

// The id is drawn on the first call, and C++ makes that initialization thread-safe. Ids depend on
// the order of first calls, so they mean nothing outside the running process.
#define DEFINE_TYPE_ID(Class)                         \
  int64_t Class::TypeId() {                           \
    static const int64_t id = ClassIdCounter::Next(); \
    return id;                                        \
  }

DEFINE_TYPE_ID(SourceInput)
DEFINE_TYPE_ID(FileInfo)
DEFINE_TYPE_ID(AudioInput)
DEFINE_TYPE_ID(VideoInput)
DEFINE_TYPE_ID(FileSourceInfo)
DEFINE_TYPE_ID(AudioSourceInfo)
DEFINE_TYPE_ID(CaptureSurfaceInput)

SourceInput::~SourceInput() = default;

// End of the chain for the classes below: an id that nobody recognized gives null here.
void* SourceInput::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : nullptr;
}

void* FileInfo::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : SourceInput::IsKindOf(class_id);
}
void* AudioInput::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : SourceInput::IsKindOf(class_id);
}
void* VideoInput::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : SourceInput::IsKindOf(class_id);
}
// Asked for SourceInput's id, this misses, FileInfo misses and SourceInput matches. Each level
// casts its own this, so the address returned fits exactly the class asked for.
void* FileSourceInfo::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : FileInfo::IsKindOf(class_id);
}
void* AudioSourceInfo::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : AudioInput::IsKindOf(class_id);
}
void* CaptureSurfaceInput::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : VideoInput::IsKindOf(class_id);
}

// Returns false and leaves the field alone once the input is owned: with owner 4,
// SetStartTime(1000) changes nothing. The field must be one that mutex_ protects.
bool FileSourceInfo::SetGuarded(int64_t* field, int64_t value) {
  if (Owned()) return false;
  MutexLock lock(&mutex_);
  *field = value;
  return true;
}

// Reads lock as well, because a 64-bit value can be read in two halves on a 32-bit device. Two
// getters in a row are two separate locks, so they need not reflect the same moment.
int64_t FileSourceInfo::GetStartTime() {
  MutexLock lock(&mutex_);
  return start_time_;
}
int64_t FileSourceInfo::GetDuration() {
  MutexLock lock(&mutex_);
  return duration_;
}
int64_t FileSourceInfo::GetAudioDuration() {
  MutexLock lock(&mutex_);
  return audio_duration_;
}
int64_t FileSourceInfo::GetVideoDuration() {
  MutexLock lock(&mutex_);
  return video_duration_;
}
bool FileSourceInfo::SetStartTime(int64_t us) { return SetGuarded(&start_time_, us); }
bool FileSourceInfo::SetAudioDuration(int64_t us) { return SetGuarded(&audio_duration_, us); }
bool FileSourceInfo::SetVideoDuration(int64_t us) { return SetGuarded(&video_duration_, us); }
bool FileSourceInfo::SetDuration(int64_t us) { return SetGuarded(&duration_, us); }

bool AudioSourceInfo::SetGuarded(int32_t* field, int32_t value) {
  if (Owned()) return false;
  MutexLock lock(&mutex_);
  *field = value;
  return true;
}

int32_t AudioSourceInfo::GetChannels() {
  MutexLock lock(&mutex_);
  return channels_;
}
int32_t AudioSourceInfo::GetSampleRate() {
  MutexLock lock(&mutex_);
  return sample_rate_;
}
int32_t AudioSourceInfo::GetSampleFormat() {
  MutexLock lock(&mutex_);
  return sample_format_;
}
bool AudioSourceInfo::SetChannels(int32_t channels) { return SetGuarded(&channels_, channels); }
bool AudioSourceInfo::SetSampleRate(int32_t rate) { return SetGuarded(&sample_rate_, rate); }
bool AudioSourceInfo::SetSampleFormat(int32_t format) { return SetGuarded(&sample_format_, format); }

// Does not ask Owned(), so unlike the single setters it also takes effect after an id is given.
// The three values change under one lock.
void AudioSourceInfo::SetFormat(int32_t channels, int32_t sample_rate, int32_t sample_format) {
  MutexLock lock(&mutex_);
  channels_ = channels;
  sample_rate_ = sample_rate;
  sample_format_ = sample_format;
}

void CaptureTextureInfo::GetMatrix(float out[16]) {
  MutexLock lock(&mutex_);
  memcpy(out, matrix_, sizeof(matrix_));
}

void CaptureTextureInfo::SetMatrix(const float matrix[16]) {
  MutexLock lock(&mutex_);
  // The size is taken from the member because the parameter, despite its [16], is only a pointer.
  // The caller must supply 16 floats.
  memcpy(matrix_, matrix, sizeof(matrix_));
}

TextureOrientation CaptureTextureInfo::GetOrientation() {
  MutexLock lock(&mutex_);
  return orientation_;
}

void CaptureTextureInfo::SetOrientation(const TextureOrientation& orientation) {
  MutexLock lock(&mutex_);
  orientation_ = orientation;
}

// The texture info exists from construction until the destructor, so users of a live input get a
// non-null pointer.
CaptureSurfaceInput::CaptureSurfaceInput() : texture_info_(std::make_shared<CaptureTextureInfo>()) {}

CaptureSurfaceInput::~CaptureSurfaceInput() {
  // Deletes the global reference; without this the Java object could never be collected.
  SetSurfaceTexture(nullptr);
  texture_info_.reset();
}

int32_t CaptureSurfaceInput::GetWidth() {
  MutexLock lock(&size_mutex_);
  return width_;
}

int32_t CaptureSurfaceInput::GetHeight() {
  MutexLock lock(&size_mutex_);
  return height_;
}

std::shared_ptr<CaptureTextureInfo> CaptureSurfaceInput::GetTextureInfo() {
  MutexLock lock(&size_mutex_);
  // The caller gets a share of the info, which may therefore outlive this input.
  return texture_info_;
}

void CaptureSurfaceInput::SetSize(int32_t width, int32_t height) {
  MutexLock lock(&size_mutex_);
  width_ = width;
  height_ = height;
}

bool CaptureSurfaceInput::HasSurfaceTexture() {
  MutexLock lock(&surface_mutex_);
  return surface_texture_ != nullptr;
}

// Takes over a global reference. It has to be global, since it is used in later calls and possibly
// on other threads.
void CaptureSurfaceInput::SetSurfaceTexture(jobject global_ref) {
  MutexLock lock(&surface_mutex_);
  // Going on with the same reference would delete the one that is about to be kept.
  if (global_ref == surface_texture_) return;
  if (!surface_texture_ && !global_ref) return;
  ScopedJniEnv env;
  if (surface_texture_ && env.IsValid()) env->DeleteGlobalRef(surface_texture_);
  surface_texture_ = global_ref;
  // Cleared before the lookup, so that if it fails UpdateTexImage finds null ids and returns false
  // instead of calling through old ones.
  update_tex_image_ = nullptr;
  get_transform_matrix_ = nullptr;
  if (!global_ref || !env.IsValid()) return;
  jclass cls = env->FindClass("android/graphics/SurfaceTexture");
  if (!cls) {
    env->ExceptionClear();
    return;
  }
  update_tex_image_ = env->GetMethodID(cls, "updateTexImage", "()V");
  get_transform_matrix_ = env->GetMethodID(cls, "getTransformMatrix", "([F)V");
  if (env->ExceptionCheck()) env->ExceptionClear();
  // On a native thread local references are not freed on return to Java, so this one is dropped by
  // hand. The method ids do not depend on it.
  env->DeleteLocalRef(cls);
}

// Must run on the thread whose GL context the SurfaceTexture is attached to. The lock is held
// throughout, so SetSurfaceTexture cannot delete the reference during the Java calls.
bool CaptureSurfaceInput::UpdateTexImage(float* matrix) {
  MutexLock lock(&surface_mutex_);
  if (!surface_texture_ || !matrix) return false;
  ScopedJniEnv env;
  if (!env.IsValid() || !update_tex_image_ || !get_transform_matrix_) return false;
  env->CallVoidMethod(surface_texture_, update_tex_image_);
  if (env->ExceptionCheck()) {
    // A released or abandoned surface texture: report failure, keep the thread usable.
    env->ExceptionClear();
    return false;
  }
  // getTransformMatrix fills a 4x4 matrix and requires an array of exactly 16 floats. The image
  // has already been updated by now, so the result is true from here on.
  JniLocalRefHolder array(env->NewFloatArray(16));
  if (array.get()) {
    auto jarray = static_cast<jfloatArray>(array.get());
    env->CallVoidMethod(surface_texture_, get_transform_matrix_, jarray);
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    } else if (jfloat* values = env->GetFloatArrayElements(jarray, nullptr)) {
      memcpy(matrix, values, 16 * sizeof(float));
      env->ReleaseFloatArrayElements(jarray, values, 0);
    }
  } else if (env->ExceptionCheck()) {
    env->ExceptionClear();
  }
  if (texture_info_) texture_info_->SetMatrix(matrix);
  return true;
}

std::shared_ptr<FileSourceInfo> AsFileSourceInfo(const std::shared_ptr<FileInfo>& info) {
  if (!info) return nullptr;
  void* part = info->IsKindOf(FileSourceInfo::TypeId());
  if (!part) return nullptr;
  // Shares the count of info while pointing at its FileSourceInfo part. A new shared_ptr made from
  // the bare address would have its own count and delete the object a second time.
  return std::shared_ptr<FileSourceInfo>(info, static_cast<FileSourceInfo*>(part));
}
