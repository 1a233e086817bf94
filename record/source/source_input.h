// What a media source delivers, described by small input objects: file information, the audio
// format, and the capture input with its Android SurfaceTexture. Once the owning source has an
// id, the guarded setters refuse changes so the engines never see values change under them.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/thread/mutex.h"

class SourceInput {
 public:
  SourceInput() = default;
  SourceInput(const SourceInput&) = delete;
  SourceInput& operator=(const SourceInput&) = delete;
  virtual void* IsKindOf(int64_t class_id);
  virtual ~SourceInput();
  virtual int64_t GetOwnerId() const { return owner_id_.load(); }
  virtual void SetOwnerId(int64_t id) { owner_id_.store(id); }
  static int64_t TypeId();

 protected:
  bool Owned() const { return owner_id_.load() != 0; }

 private:
  std::atomic<int64_t> owner_id_{0};
};

class FileInfo : public SourceInput {
 public:
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();
};

class AudioInput : public SourceInput {
 public:
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();
};

class VideoInput : public SourceInput {
 public:
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();
};

class FileSourceInfo : public FileInfo {
 public:
  explicit FileSourceInfo(std::string path) : path_(std::move(path)) {}
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  virtual std::string GetPath() const { return path_; }
  virtual int64_t GetStartTime();
  virtual int64_t GetDuration();
  virtual int64_t GetAudioDuration();
  virtual int64_t GetVideoDuration();

  // Apply only while the owner id is 0.
  bool SetStartTime(int64_t us);
  bool SetAudioDuration(int64_t us);
  bool SetVideoDuration(int64_t us);
  bool SetDuration(int64_t us);

 private:
  bool SetGuarded(int64_t* field, int64_t value);

  const std::string path_;
  Mutex mutex_;
  int64_t start_time_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t audio_duration_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t video_duration_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t duration_ PXNE_GUARDED_BY(mutex_) = 0;
};

class AudioSourceInfo : public AudioInput {
 public:
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  virtual int32_t GetChannels();
  virtual int32_t GetSampleRate();
  virtual int32_t GetSampleFormat();

  // Apply only while the owner id is 0.
  bool SetChannels(int32_t channels);
  bool SetSampleRate(int32_t sample_rate);
  bool SetSampleFormat(int32_t sample_format);
  // Whatever the owner id.
  void SetFormat(int32_t channels, int32_t sample_rate, int32_t sample_format);

 private:
  bool SetGuarded(int32_t* field, int32_t value);

  Mutex mutex_;
  int32_t channels_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t sample_rate_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t sample_format_ PXNE_GUARDED_BY(mutex_) = -1;
};

struct TextureOrientation {
  bool h_flip = false;
  bool v_flip = false;
  int32_t rotation = 0;
};

class CaptureTextureInfo {
 public:
  bool IsValid() const { return valid_.load(); }
  void SetValid(bool valid) { valid_.store(valid); }
  // 16 floats.
  void GetMatrix(float out[16]);
  void SetMatrix(const float matrix[16]);
  TextureOrientation GetOrientation();
  void SetOrientation(const TextureOrientation& orientation);

 private:
  std::atomic<bool> valid_{false};
  Mutex mutex_;
  float matrix_[16] PXNE_GUARDED_BY(mutex_) = {};
  TextureOrientation orientation_ PXNE_GUARDED_BY(mutex_);
};

class CaptureSurfaceInput : public VideoInput {
 public:
  CaptureSurfaceInput();
  ~CaptureSurfaceInput() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  virtual int32_t GetWidth();
  virtual int32_t GetHeight();
  virtual std::shared_ptr<CaptureTextureInfo> GetTextureInfo();
  // Updates the bound surface texture and writes its transform into matrix (16 floats), which is
  // also kept in the texture information. False without a surface texture or a JNI environment.
  virtual bool UpdateTexImage(float* matrix);

  void SetSize(int32_t width, int32_t height);
  // Takes ownership of a global reference (null releases the held one).
  void SetSurfaceTexture(jobject global_ref);
  bool HasSurfaceTexture();

 private:
  Mutex size_mutex_;
  int32_t width_ PXNE_GUARDED_BY(size_mutex_) = 0;
  int32_t height_ PXNE_GUARDED_BY(size_mutex_) = 0;
  std::shared_ptr<CaptureTextureInfo> texture_info_;
  Mutex surface_mutex_;
  jobject surface_texture_ PXNE_GUARDED_BY(surface_mutex_) = nullptr;
  jmethodID update_tex_image_ PXNE_GUARDED_BY(surface_mutex_) = nullptr;
  jmethodID get_transform_matrix_ PXNE_GUARDED_BY(surface_mutex_) = nullptr;
};

// The file information as the file source kind, or empty.
std::shared_ptr<FileSourceInfo> AsFileSourceInfo(const std::shared_ptr<FileInfo>& info);
