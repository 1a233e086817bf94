// The plugin that turns the record sources of a recording into timed audio and video frames:
// file sources through its own audio and video pools, live sources through the buffers the
// recorder pushes; audio goes to the outputs of mask 2 (the audio engine), video to those of
// mask 1 (the render plugin), paced by the video frame pacer, with silence for paused sources.
// Everything but SetFrameRate, SetTimeline and SetStopDuration runs on the plugin's own thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <map>
#include <set>
#include <memory>

#include "base/thread/mutex.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/frame/source_track.h"
#include "record/source/media_source.h"
#include "record/source/media_source_msg.h"
#include "record/source/video_frame_pacer.h"

class AudioPoolPlugin;
class VideoPoolPlugin;

// The recorder's timeline as the service reads it.
class MediaSourceTimeline {
 public:
  virtual ~MediaSourceTimeline() = default;
  // µs since the timeline started playing.
  virtual int64_t GetPlayTime() = 0;
};

class MediaSourceService : public MediaBasePlugin {
 public:
  static constexpr int32_t kPluginId = 17;
  static constexpr int32_t kAudioPoolId = 14;
  static constexpr int32_t kVideoPoolId = 15;
  static constexpr int32_t kPoolMemoryLimit = 157286400;
  // Source-track state with silence and no pool requests.
  static constexpr int32_t kStatePausedSource = 1;

  // context: the owner's construction value, kept by the media base plugin.
  MediaSourceService(MicroCoreHandler* micro_core, void* context);
  ~MediaSourceService() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  // The recorder's operations: synchronous tasks on the service's thread unless noted.
  int32_t AddSource(const std::shared_ptr<MediaSource>& source, bool fixed_tempo);
  // 0, or -2 without a track of that id.
  int32_t RemoveSource(int64_t id);
  int32_t UpdateSource(int64_t id, int32_t state);
  // kErrRate for a rate below or equal to 0 (but 0, taken as 1.0), not finite, or without a
  // finite inverse.
  static constexpr int32_t kErrRate = -2;
  int32_t SetRate(float rate);
  // async: posted, 0 at once.
  int32_t SetTimeOffset(int64_t offset, bool async);
  // On the caller's thread. A rate below 1 is refused (logged; the pacer keeps its rate).
  void SetFrameRate(int32_t fps);
  void SetTimeline(const std::shared_ptr<MediaSourceTimeline>& timeline);
  int32_t SetStopDuration(int64_t duration);

  int32_t IdleProcess() override;
  void OnClockMsg(int64_t time) override;
  int32_t OnPrepare() override;
  int32_t OnPlay() override;
  int32_t OnPause() override;
  int32_t OnStop() override;
  int32_t OnUnprepare() override;
  int32_t OnUninit() override;

  // The frame flow, on the service's thread.
  void ProcessSource(uint64_t id);
  void OnAudioFrameAnswer(uint64_t id, const std::shared_ptr<AudioFrame>& frame);
  void OnVideoFrameAnswer(uint64_t id, const std::shared_ptr<VideoFrame>& frame);
  int32_t PostAudioFrame(uint64_t id, const std::shared_ptr<AudioFrame>& frame);
  int32_t PostVideoFrame(uint64_t id, const std::shared_ptr<VideoFrame>& frame);
  int32_t HandleAudioBuffer(const AddAudioSourceBufferReq& req);
  int32_t HandleVideoBuffer(const AddVideoSourceBufferReq& req);
  // A pool's error: the failed source (-1: the pool) gets no more requests, and the owner hears
  // of it.
  void OnPoolError(int32_t source_id, int32_t code);

  // Views for owners and tests; each runs on the service's thread.
  int64_t GetCurrentTime();
  int64_t GetTimeOffset();
  float GetRate();
  std::shared_ptr<SourceTrack> GetTrack(int64_t id);
  bool HasPools(bool* audio, bool* video);
  const std::shared_ptr<VideoFramePacer>& pacer() const { return pacer_; }

 private:
  bool Playing() const { return state_.load() == kStatePlaying; }
  void RunClock(int64_t time);
  void ResetClock();
  void FullReset();
  void DropCachedFrame(SourceTrack& track);
  void ResetTrack(SourceTrack& track);
  std::list<TrackDef> CollectTracks(int32_t kind);
  int32_t InitPool(int32_t kind);
  void ReleasePool(int32_t kind);
  void UpdateTrackList(int32_t kind);
  void RequestAudioFrame(SourceTrack& track);
  void RequestVideoFrame(SourceTrack& track);
  int32_t AudioSendStep(const std::shared_ptr<AudioFrameReq>& req);
  int32_t DoSetTimeOffset(int64_t offset, bool async);
  std::shared_ptr<SourceTrack> FindTrack(uint64_t id);

  std::shared_ptr<AudioPoolPlugin> audio_pool_;
  std::shared_ptr<VideoPoolPlugin> video_pool_;
  float rate_ = 1.0f;
  int64_t mStartTime = 0;
  std::atomic<int64_t> stop_duration_{0};
  int64_t current_time_ = 0;
  int64_t last_position_ = 0;
  std::shared_ptr<VideoFramePacer> pacer_;
  bool audio_started_ = false;
  bool video_started_ = false;
  int64_t clock_base_ = 0;
  std::shared_ptr<AudioFrameReq> held_audio_;
  std::map<uint64_t, std::shared_ptr<SourceTrack>> tracks_;
  // File sources whose pool reported an error, until the next reset.
  std::set<uint64_t> failed_sources_;
  // Set by the recorder's thread while linking, read on the service's.
  Mutex timeline_mutex_;
  std::shared_ptr<MediaSourceTimeline> timeline_ PXNE_GUARDED_BY(timeline_mutex_);
};
