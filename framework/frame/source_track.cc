/*
 * Keeps the timing of one media source: RebuildTrackDef turns the source's file span and speed
 * into a one-part track definition, and SetState records pauses that MapTime later takes out of a
 * time. Construction builds the definition once, and SetSpeed builds it again only for a different
 * speed. Pauses are held as closed intervals with a running total, plus at most one open start,
 * where -1 means none is open. Texture calls use none of this timing and go to the source's video
 * input through GetVideoInput.
 */
#include "framework/frame/source_track.h"

#include <math.h>

#include <algorithm>

namespace {

float SaneSpeed(float speed) { return (speed > 0.0f && isfinite(speed)) ? speed : 1.0f; }

// Timeline length of d microseconds of stream at speed, in double precision.
int64_t ScaledLength(int64_t d, float speed) {
  // A float has only 24 significant bits, too few for microsecond counts such as a full day. The
  // fraction is dropped, so 1000 at speed 3 gives 333.
  return static_cast<int64_t>(trunc(static_cast<double>(d) / static_cast<double>(speed)));
}

}  // namespace

std::shared_ptr<CaptureSurfaceInput> GetVideoInput(const std::shared_ptr<MediaSource>& source) {
  if (!source || !(source->GetValidMediaType() & VideoTypeBit)) return nullptr;
  // IsKindOf returns an untyped pointer, so each cast must name the very type whose id was asked
  // for.
  if (void* part = source->IsKindOf(VideoSource::TypeId())) {
    return static_cast<VideoSource*>(part)->GetVideoInput();
  }
  if (void* part = source->IsKindOf(AVSource::TypeId())) {
    return static_cast<AVSource*>(part)->GetVideoInput();
  }
  return nullptr;
}

std::shared_ptr<AudioSourceInfo> GetAudioInput(const std::shared_ptr<MediaSource>& source) {
  if (!source || !(source->GetValidMediaType() & AudioTypeBit)) return nullptr;
  if (void* part = source->IsKindOf(AudioSource::TypeId())) {
    return static_cast<AudioSource*>(part)->GetAudioInput();
  }
  if (void* part = source->IsKindOf(AVSource::TypeId())) {
    return static_cast<AVSource*>(part)->GetAudioInput();
  }
  return nullptr;
}

std::shared_ptr<SourceTrack> SourceTrack::Create(std::shared_ptr<MediaSource> source,
                                                 bool fixed_tempo, float speed) {
  return std::make_shared<SourceTrack>(std::move(source), fixed_tempo, speed);
}

SourceTrack::SourceTrack(std::shared_ptr<MediaSource> source, bool fixed_tempo, float speed)
    : mFixedTempo(fixed_tempo), mSource(std::move(source)), mSpeed(SaneSpeed(speed)) {
  RebuildTrackDef();
}

SourceTrack::~SourceTrack() = default;

void SourceTrack::RebuildTrackDef() {
  mTrackDef.ClearParts();
  mTrackDef.mTrackId = 0;
  mTrackDef.mStartPts = mTrackDef.mEndPts = 0;
  mTrackDef.mSourceStartPts = mTrackDef.mSourceEndPts = mTrackDef.mSourceLength = 0;

  const int32_t id = static_cast<int32_t>(GetSourceId());
  std::shared_ptr<FileSourceInfo> file =
      mSource ? AsFileSourceInfo(mSource->GetFileInfo()) : nullptr;
  int64_t d;
  if (file) {
    const int64_t start = file->GetStartTime();
    d = file->GetDuration();
    mTrackDef.Init(file->GetPath(), id, 0, ScaledLength(d, mSpeed), start, start + d, 0);
    const bool video = (mSource->GetValidMediaType() & VideoTypeBit) != 0;
    mTrackDef.mClamp = video;
    mTrackDef.mLoop = !video;
  } else {
    d = TrackDef::kFullDayUs;
    mTrackDef.Init("nullptr", id, 0, TrackDef::kFullDayUs, 0, TrackDef::kFullDayUs, 0);
  }
  const int32_t mode = mSpeed == 1.0f ? TrackPartDef::kModeOffset : TrackPartDef::kModeScaled;
  // A source without a file keeps the full-day length at every speed, though its mode still
  // follows the speed.
  const int64_t end = d == TrackDef::kFullDayUs ? d : ScaledLength(d, mSpeed);
  mTrackDef.AddPart(TrackPartDef(id, mode, 0, end, 0, d, mSpeed));
  mTrackDef.SortParts();
}

void SourceTrack::SetSpeed(float speed) {
  // Cleaned before the comparison: a raw NaN equals nothing, itself included, and would force a
  // rebuild on each call.
  speed = SaneSpeed(speed);
  if (speed == mSpeed) return;
  mSpeed = speed;
  RebuildTrackDef();
}

void SourceTrack::SetState(int32_t state, int64_t time) {
  if (state == mState) return;
  mState = state;
  if (state == kStatePaused) {
    if (time >= 0) mPauseStart = time;
    return;
  }
  if (mPauseStart >= 0) {
    // With a start of 5000000, an end at 5000001 is dropped and one at 5000002 adds 2 to the
    // total. An end before the start is dropped too.
    if (mPauseStart + 1 < time) {
      mPauses.push_back(Pause{mPauseStart, time});
      mPausedTotal += time - mPauseStart;
    }
    mPauseStart = -1;
  }
}

int64_t SourceTrack::MapTime(int64_t time, float rate) const {
  const double x = SaneSpeed(rate);
  int64_t a = 0;
  if (mPausedTotal >= 1) a = static_cast<int64_t>(trunc(static_cast<double>(mPausedTotal) * x));
  if (mPauseStart >= 0) {
    // Pause times are unscaled, so time is divided by the rate before the subtraction and the gap
    // is scaled back. With a pause open at 5000000, rate 1 and none closed, time 8000000 gives a =
    // 3000000 and maps to 5000000.
    a = static_cast<int64_t>(
        trunc((static_cast<double>(time) / x - static_cast<double>(mPauseStart)) * x +
              static_cast<double>(a)));
  }
  const int64_t mapped = time - a;
  return mapped < 0 ? 0 : mapped;
}

void SourceTrack::TrimPauses(int64_t time) {
  if (mPauseStart >= 0) mPauseStart = std::min(mPauseStart, time);
  while (!mPauses.empty() && mPauses.back().start >= time) mPauses.pop_back();
  if (!mPauses.empty() && mPauses.back().end > time) mPauses.back().end = time;
  // Summed afresh, since pauses may have been dropped or shortened above.
  mPausedTotal = 0;
  for (const Pause& p : mPauses) mPausedTotal += p.end - p.start;
}

void SourceTrack::ResetRequests() {
  mAudioSentTime = 0;
  mNextVideoTime = 0;
  mVideoPending = false;
  mAudioPending = false;
  mAudioExact = true;
  mVideoRequestTime = 0;
}

void SourceTrack::SetLastVideoFrame(std::shared_ptr<VideoFrame> frame) {
  mLastVideoFrame = std::move(frame);
  mHasLastVideoFrame = true;
}

std::shared_ptr<VideoFrame> SourceTrack::GetLastVideoFrame() const {
  return mHasLastVideoFrame ? mLastVideoFrame : nullptr;
}

void SourceTrack::ClearLastVideoFrame(bool keep_object) {
  if (keep_object) {
    mHasLastVideoFrame = false;
  } else {
    // The flag stays set, but GetLastVideoFrame still returns null because the pointer is now
    // empty.
    mLastVideoFrame.reset();
  }
}

int32_t SourceTrack::ReleaseBuffer(int32_t index, int64_t pts) {
  float scratch[16] = {};
  UpdateTexImg(index, pts, scratch);
  return 0;
}

bool SourceTrack::UpdateTexImg(int32_t, int64_t, float* matrix) {
  std::shared_ptr<CaptureSurfaceInput> input = GetVideoInput(mSource);
  return input ? input->UpdateTexImage(matrix) : false;
}

ScopedRefPtr<TextureBufferRef> MakeCaptureTextureRef(const std::shared_ptr<SourceTrack>& track,
                                                     int64_t pts, int32_t texture_id) {
  const int32_t index = track ? static_cast<int32_t>(track->GetSourceId()) : 0;
  auto* ref = new TextureBufferRef(index, pts, texture_id, track);
  ref->mNoRelease = true;
  // Adopt takes over the count the new object starts with, so the returned pointer holds the one
  // reference.
  return ScopedRefPtr<TextureBufferRef>(ref, ScopedRefPtr<TextureBufferRef>::Adopt{});
}
