// One part of a track: maps a range of timeline time onto stream-relative time.
#pragma once

#include <stdint.h>

class TrackPartDef {
 public:
  enum Mode : int32_t { kModeOffset = -1, kModeScaled = 0, kModeReversed = 1 };

  TrackPartDef() = default;
  TrackPartDef(int32_t track_id, int32_t mode, int64_t start_pts, int64_t end_pts, int64_t offset,
               int64_t stream_end_pts, float speed)
      : mTrackId(track_id),
        mMode(mode),
        mStartPts(start_pts),
        mEndPts(end_pts),
        mOffset(offset),
        mStreamRelativelyEndPts(stream_end_pts),
        mSpeed(speed) {}
  TrackPartDef(const TrackPartDef&) = default;
  TrackPartDef& operator=(const TrackPartDef&) = default;
  virtual ~TrackPartDef();

  // Stream-relative time of a timeline time in [start, end]; -1 outside or for an unknown mode.
  // Results at or past the stream end give its last microsecond (logged).
  virtual int64_t MapTime(int64_t time) const;
  virtual bool IsNotReversed() const { return mMode != kModeReversed; }

  bool operator==(const TrackPartDef& o) const {
    return mTrackId == o.mTrackId && mMode == o.mMode && mStartPts == o.mStartPts &&
           mEndPts == o.mEndPts && mOffset == o.mOffset &&
           mStreamRelativelyEndPts == o.mStreamRelativelyEndPts && mSpeed == o.mSpeed;
  }

  // For time not covered by any part, and for an index beyond the parts.
  static TrackPartDef UncoveredDefault() { return TrackPartDef(0, kModeOffset, -1, -1, 0, 0, 1.0f); }
  static TrackPartDef BadIndexDefault() { return TrackPartDef(-1, kModeOffset, -1, -1, 0, 0, 1.0f); }

  int32_t mTrackId = 0;
  int32_t mMode = kModeOffset;
  int64_t mStartPts = 0;
  int64_t mEndPts = 0;
  int64_t mOffset = 0;
  int64_t mStreamRelativelyEndPts = 0;
  float mSpeed = 1.0f;
};
