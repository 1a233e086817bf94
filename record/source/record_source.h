// A record source joins a media source (what it delivers), its audio and video settings (how it
// is treated), the fixed-tempo flag given at creation and an int state. The Java layer holds it
// by handle; media sources, inputs and settings are shared and outlive it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "decoder/demuxer/demuxer.h"
#include "record/source/media_source.h"
#include "record/source/source_settings.h"

struct FileProbeResult {
  std::string path;
  int64_t video_duration = -1;  // microseconds; -1 without such a stream
  int64_t audio_duration = -1;
  StreamInfo stream_info;
  int32_t video_bit_depth = 0;  // 0 when unknown
};

// Empty when the demuxer cannot open the file.
std::shared_ptr<FileProbeResult> ProbeMediaFile(const std::string& path);
// Why the file's video cannot become pictures of a recording (no video stream, a codec no
// decoder takes, samples deeper than 8 bits), or null when it can.
const char* VideoRefusal(const FileProbeResult& probe);

class RecordBaseSource {
 public:
  RecordBaseSource(std::shared_ptr<MediaSource> media_source, bool fixed_tempo)
      : fixed_tempo_(fixed_tempo), media_source_(std::move(media_source)) {}
  RecordBaseSource(const RecordBaseSource&) = delete;
  RecordBaseSource& operator=(const RecordBaseSource&) = delete;
  virtual void* IsKindOf(int64_t class_id);
  virtual ~RecordBaseSource();
  // Gives the id to the media source (and so to its inputs) and then to the settings.
  virtual void SetSourceId(int64_t id);
  static int64_t TypeId();

  std::shared_ptr<MediaSource> GetMediaSource() const { return media_source_; }
  int64_t GetSourceId() const { return media_source_ ? media_source_->GetSourceId() : 0; }
  bool HasSourceId() const { return GetSourceId() != 0; }
  bool IsFixedTempo() const { return fixed_tempo_; }
  int32_t GetState() const { return state_.load(); }
  void SetState(int32_t state) { state_.store(state); }

 private:
  const bool fixed_tempo_;
  const std::shared_ptr<MediaSource> media_source_;
  std::atomic<int32_t> state_{0};
};

class RecordAudioSource : public RecordBaseSource {
 public:
  RecordAudioSource(std::shared_ptr<MediaSource> media_source, bool fixed_tempo);
  void* IsKindOf(int64_t class_id) override;
  void SetSourceId(int64_t id) override;
  static int64_t TypeId();
  std::shared_ptr<AudioSourceSettings> GetSettings() const { return settings_; }

 private:
  std::shared_ptr<AudioSourceSettings> settings_;
};

class RecordVideoSource : public RecordBaseSource {
 public:
  RecordVideoSource(std::shared_ptr<MediaSource> media_source, std::shared_ptr<SceneItem> video_item,
                    bool fixed_tempo);
  void* IsKindOf(int64_t class_id) override;
  void SetSourceId(int64_t id) override;
  static int64_t TypeId();
  // Found from the item each time.
  std::shared_ptr<VideoSourceSettings> GetSettings() const { return VideoSourceSettings::FromItem(video_item_); }
  std::shared_ptr<SceneItem> GetVideoItem() const { return video_item_; }

 private:
  const std::shared_ptr<SceneItem> video_item_;
};

class RecordAVSource : public RecordBaseSource {
 public:
  RecordAVSource(std::shared_ptr<MediaSource> media_source, std::shared_ptr<SceneItem> video_item, bool fixed_tempo);
  void* IsKindOf(int64_t class_id) override;
  void SetSourceId(int64_t id) override;
  static int64_t TypeId();
  std::shared_ptr<AudioSourceSettings> GetAudioSettings() const { return audio_settings_; }
  std::shared_ptr<VideoSourceSettings> GetVideoSettings() const { return video_settings_; }
  std::shared_ptr<SceneItem> GetVideoItem() const { return video_item_; }

 private:
  const std::shared_ptr<MediaSource> av_source_;
  std::shared_ptr<AudioSourceSettings> audio_settings_;
  std::shared_ptr<VideoSourceSettings> video_settings_;
  const std::shared_ptr<SceneItem> video_item_;
};

// The video settings over a media source's video input, wrapped in the sticker manager that
// becomes the record source's video item (as the natives make it).
std::shared_ptr<SceneItem> MakeVideoItem(const std::shared_ptr<MediaSource>& media_source);
