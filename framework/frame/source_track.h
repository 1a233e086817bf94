// The media source service's record of one source: the source's track definition at the
// playback speed, its pause intervals, the pacing bookkeeping of its frame requests, the last
// video frame sent, and, for camera sources, the producer that renders the capture texture.
// No lock: the media source uses it on its own queue; the texture calls only reach the source's
// video input, which guards itself.
#pragma once

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "framework/frame/egl_img_buffer.h"
#include "framework/frame/frame_data_def.h"
#include "framework/frame/track_def.h"
#include "record/source/media_source.h"

// Media-type bits of a source.
constexpr int32_t VideoTypeBit = 1;
constexpr int32_t AudioTypeBit = 2;

// The video input of a video-only or audio-and-video source whose usable types include video.
std::shared_ptr<CaptureSurfaceInput> GetVideoInput(const std::shared_ptr<MediaSource>& source);
// The same for audio.
std::shared_ptr<AudioSourceInfo> GetAudioInput(const std::shared_ptr<MediaSource>& source);

class SourceTrack : public EglImgProducer, public std::enable_shared_from_this<SourceTrack> {
 public:
  struct Pause {
    int64_t start;
    int64_t end;
  };
  static constexpr int32_t kStatePaused = 1;

  // A speed that is not a positive number counts as 1.0.
  static std::shared_ptr<SourceTrack> Create(std::shared_ptr<MediaSource> source, bool fixed_tempo,
                                             float speed);
  SourceTrack(std::shared_ptr<MediaSource> source, bool fixed_tempo, float speed);
  ~SourceTrack() override;

  // Releasing a camera image means taking it: the next one can only come after.
  int32_t ReleaseBuffer(int32_t index, int64_t pts) override;
  bool UpdateTexImg(int32_t index, int64_t pts, float* matrix) override;

  // Rebuilds the track definition when the speed changes.
  void SetSpeed(float speed);
  // Entering state 1 opens a pause at time; leaving it closes the pause (one of a microsecond or
  // less is dropped).
  void SetState(int32_t state, int64_t time);
  // A time past the closed pauses (scaled by rate); held at the pause start while one is open.
  int64_t MapTime(int64_t time, float rate) const;
  // Forgets pauses from time on.
  void TrimPauses(int64_t time);
  void ResetRequests();

  const std::shared_ptr<MediaSource>& GetSource() const { return mSource; }
  int64_t GetSourceId() const { return mSource ? mSource->GetSourceId() : 0; }
  const TrackDef& GetTrackDef() const { return mTrackDef; }
  bool IsFixedTempo() const { return mFixedTempo; }
  int32_t GetState() const { return mState; }
  float GetSpeed() const { return mSpeed; }
  int64_t GetPauseStart() const { return mPauseStart; }
  int64_t GetPausedTotal() const { return mPausedTotal; }
  const std::vector<Pause>& GetPauses() const { return mPauses; }

  int64_t GetAudioSentTime() const { return mAudioSentTime; }
  void AddAudioSentTime(int64_t duration) { mAudioSentTime += duration; }
  int64_t GetNextVideoTime() const { return mNextVideoTime; }
  void SetNextVideoTime(int64_t time) { mNextVideoTime = time; }
  bool IsPending(bool video) const { return video ? mVideoPending : mAudioPending; }
  void SetPending(bool video, bool pending) { (video ? mVideoPending : mAudioPending) = pending; }
  int64_t GetVideoRequestTime() const { return mVideoRequestTime; }
  void SetVideoRequestTime(int64_t time) { mVideoRequestTime = time; }
  bool GetAudioExact() const { return mAudioExact; }
  void SetAudioExact(bool exact) { mAudioExact = exact; }
  bool GetVideoForce() const { return mVideoForce; }
  void SetVideoForce(bool force) { mVideoForce = force; }

  void SetLastVideoFrame(std::shared_ptr<VideoFrame> frame);
  std::shared_ptr<VideoFrame> GetLastVideoFrame() const;
  // keep_object: only clear the flag (the frame stays held); otherwise release the frame.
  void ClearLastVideoFrame(bool keep_object);

 private:
  void RebuildTrackDef();

  bool mFixedTempo;
  std::shared_ptr<MediaSource> mSource;
  TrackDef mTrackDef;
  int32_t mState = kStatePaused;
  int64_t mPauseStart = -1;
  int64_t mPausedTotal = 0;
  std::vector<Pause> mPauses;
  int64_t mAudioSentTime = 0;
  int64_t mNextVideoTime = 0;
  bool mVideoPending = false;
  bool mAudioPending = false;
  int64_t mVideoRequestTime = 0;
  bool mAudioExact = true;
  bool mVideoForce = true;
  std::shared_ptr<VideoFrame> mLastVideoFrame;
  bool mHasLastVideoFrame = false;
  float mSpeed;
};
