// How the timeline maps onto one media stream: the stream, its range, its parts, and what
// happens after the end (wrap around or hold the last instant). Times in microseconds.
#pragma once

#include <stdint.h>

#include <list>
#include <string>
#include <vector>

#include "framework/frame/track_part_def.h"

class TrackDefBase {
 public:
  virtual void Dump() const = 0;
  virtual ~TrackDefBase() = default;
};

class TrackDef : public TrackDefBase {
 public:
  static constexpr int64_t kFullDayUs = 86400000000LL;

  TrackDef() = default;
  TrackDef(const TrackDef& other) = default;
  // Copies every field, then recomputes the source length from the copied source range.
  TrackDef& operator=(const TrackDef& other);
  ~TrackDef() override;

  void Dump() const override;

  // 0, or -1 (nothing changed) for an empty name. Clears the loop and clamp flags; the parts stay.
  int32_t Init(const std::string& name, int32_t track_id, int64_t start, int64_t end,
               int64_t source_start, int64_t source_end, int32_t flags);
  void AddPart(const TrackPartDef& part) { mParts.push_back(part); }
  // Stable, by start; then Dump.
  int32_t SortParts();
  void ClearParts() { mParts.clear(); }

  // Clamped to the last microsecond, or wrapped around the range, after the end.
  int64_t NormalizePts(int64_t time) const;
  // The covering part (the first whose end lies beyond the normalised time), or the default.
  TrackPartDef GetPartAt(int64_t time) const;
  // A copy of the part; "CHECK(false)" and the bad-index default beyond the list.
  TrackPartDef GetPart(int32_t index) const;
  int32_t FindPartIndex(int64_t time) const;
  // The covering part's stream time of the normalised time, or -1.
  int64_t ToPartPts(int64_t time) const;
  int32_t GetPartCount() const { return static_cast<int32_t>(mParts.size()); }

  bool mLoop = false;
  bool mClamp = false;
  int32_t mTrackId = 0;
  int64_t mStartPts = 0;
  int64_t mEndPts = 0;
  int64_t mSourceLength = 0;
  std::vector<TrackPartDef> mParts;
  // Further values carried by copies and set by no operation here.
  int64_t mExtra64 = 0;
  int32_t mExtra32 = 0;
  std::string mName;
  std::list<std::string> mNames;
  int64_t mSourceStartPts = 0;
  int64_t mSourceEndPts = 0;
  int64_t mExtraTime1 = 0;
  int64_t mExtraTime2 = 0;
  int64_t mInitStartPts = 0;
  int64_t mInitEndPts = 0;
  int32_t mInitFlags = 0;

 private:
  const TrackPartDef* FindPart(int64_t time, int32_t* index) const;
};
