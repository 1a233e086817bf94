// What a record source delivers: its id, whether it is a file, its media type, its file
// information and its inputs.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "record/source/source_input.h"

// Media-type bits.
constexpr int32_t kMediaTypeVideo = 1;
constexpr int32_t kMediaTypeAudio = 2;

struct SourceDescriptor {
  // 0 until the recorder assigns one, on its thread, while natives may read it on Java threads.
  std::atomic<int64_t> source_id{0};
  int32_t is_file = 0;
  int16_t media_type = 0;
  std::shared_ptr<FileInfo> file_info;
};

class MediaSource {
 public:
  explicit MediaSource(std::shared_ptr<SourceDescriptor> descriptor);
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;
  virtual void* IsKindOf(int64_t class_id);
  virtual ~MediaSource();
  virtual int64_t GetSourceId() const;
  virtual bool IsFile() const;
  virtual int32_t GetMediaType() const;
  // The media type less the streams the file does not really provide.
  virtual int32_t GetValidMediaType() const;
  virtual std::shared_ptr<FileInfo> GetFileInfo() const;
  // Stores the id, and makes it the owner of the file information (when it changed) and of the
  // inputs, which then refuse further changes.
  virtual void SetSourceId(int64_t id);
  static int64_t TypeId();

  const std::shared_ptr<SourceDescriptor>& descriptor() const { return descriptor_; }

 protected:
  virtual void SetInputOwners(int64_t id) = 0;

 private:
  std::shared_ptr<SourceDescriptor> descriptor_;
};

class AudioSource : public MediaSource {
 public:
  using MediaSource::MediaSource;
  void* IsKindOf(int64_t class_id) override;
  virtual std::shared_ptr<AudioSourceInfo> GetAudioInput() const = 0;
  static int64_t TypeId();
};

class VideoSource : public MediaSource {
 public:
  using MediaSource::MediaSource;
  void* IsKindOf(int64_t class_id) override;
  virtual std::shared_ptr<CaptureSurfaceInput> GetVideoInput() const = 0;
  static int64_t TypeId();
};

class AVSource : public MediaSource {
 public:
  using MediaSource::MediaSource;
  void* IsKindOf(int64_t class_id) override;
  virtual std::shared_ptr<AudioSourceInfo> GetAudioInput() const = 0;
  virtual std::shared_ptr<CaptureSurfaceInput> GetVideoInput() const = 0;
  static int64_t TypeId();
};

class AudioMediaSource : public AudioSource {
 public:
  AudioMediaSource(std::shared_ptr<SourceDescriptor> descriptor,
                   std::shared_ptr<AudioSourceInfo> audio);
  void* IsKindOf(int64_t class_id) override;
  std::shared_ptr<AudioSourceInfo> GetAudioInput() const override { return audio_; }
  static int64_t TypeId();
  // A live audio source of the given format.
  static std::shared_ptr<AudioMediaSource> CreateFromInfo(int32_t channels, int32_t sample_rate,
                                                          int32_t sample_format);
  // A file source from probing the file; empty when it cannot be opened. Defined with the record
  // sources, which probe on the demuxer.
  static std::shared_ptr<AudioMediaSource> CreateFromFile(const std::string& path);

 protected:
  void SetInputOwners(int64_t id) override;

 private:
  std::shared_ptr<AudioSourceInfo> audio_;
};

class VideoMediaSource : public VideoSource {
 public:
  VideoMediaSource(std::shared_ptr<SourceDescriptor> descriptor,
                   std::shared_ptr<CaptureSurfaceInput> video);
  void* IsKindOf(int64_t class_id) override;
  std::shared_ptr<CaptureSurfaceInput> GetVideoInput() const override { return video_; }
  static int64_t TypeId();
  // A live video source of the given size.
  static std::shared_ptr<VideoMediaSource> CreateFromInfo(int32_t width, int32_t height);
  // Empty also when the file's video cannot be decoded (VideoRefusal).
  static std::shared_ptr<VideoMediaSource> CreateFromFile(const std::string& path);

 protected:
  void SetInputOwners(int64_t id) override;

 private:
  std::shared_ptr<CaptureSurfaceInput> video_;
};

class AVMediaSource : public AVSource {
 public:
  AVMediaSource(std::shared_ptr<SourceDescriptor> descriptor,
                std::shared_ptr<AudioSourceInfo> audio, std::shared_ptr<CaptureSurfaceInput> video);
  void* IsKindOf(int64_t class_id) override;
  std::shared_ptr<AudioSourceInfo> GetAudioInput() const override { return audio_; }
  std::shared_ptr<CaptureSurfaceInput> GetVideoInput() const override { return video_; }
  static int64_t TypeId();
  // Empty also when the file has a video stream that cannot be decoded; a file without video
  // gives a source of its audio.
  static std::shared_ptr<AVMediaSource> CreateFromFile(const std::string& path);

 protected:
  void SetInputOwners(int64_t id) override;

 private:
  std::shared_ptr<AudioSourceInfo> audio_;
  std::shared_ptr<CaptureSurfaceInput> video_;
};
