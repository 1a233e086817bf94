/*
 * Turns timeline times into stream times by way of a list of parts. A lookup by time first passes
 * through NormalizePts, which applies the clamp or loop rule, then FindPart picks a part and that
 * part's MapTime does the conversion. FindPart scans from the front and compares ends only, so
 * parts added out of order need SortParts before a lookup.
 */
#include "framework/frame/track_def.h"

#include <algorithm>

#include "base/log/zel_log.h"

TrackDef& TrackDef::operator=(const TrackDef& other) {
  if (this == &other) return *this;
  mLoop = other.mLoop;
  mClamp = other.mClamp;
  mTrackId = other.mTrackId;
  mStartPts = other.mStartPts;
  mEndPts = other.mEndPts;
  mParts = other.mParts;
  mExtra64 = other.mExtra64;
  mExtra32 = other.mExtra32;
  mName = other.mName;
  mNames = other.mNames;
  mSourceStartPts = other.mSourceStartPts;
  mSourceEndPts = other.mSourceEndPts;
  mExtraTime1 = other.mExtraTime1;
  mExtraTime2 = other.mExtraTime2;
  mInitStartPts = other.mInitStartPts;
  mInitEndPts = other.mInitEndPts;
  mInitFlags = other.mInitFlags;
  // Derived again, not copied: a length set by hand on the source is lost here, while the copy
  // constructor keeps it.
  mSourceLength = mSourceEndPts - mSourceStartPts;
  return *this;
}

TrackDef::~TrackDef() = default;

void TrackDef::Dump() const {
  for (const auto& part : mParts) (void)part;
}

int32_t TrackDef::Init(const std::string& name, int32_t track_id, int64_t start, int64_t end,
                       int64_t source_start, int64_t source_end, int32_t flags) {
  if (name.empty()) return -1;
  mName = name;
  mTrackId = track_id;
  mStartPts = mInitStartPts = start;
  mEndPts = mInitEndPts = end;
  mSourceStartPts = source_start;
  mSourceEndPts = source_end;
  mSourceLength = source_end - source_start;
  mInitFlags = flags;
  mLoop = false;
  mClamp = false;
  return 0;
}

int32_t TrackDef::SortParts() {
  std::stable_sort(mParts.begin(), mParts.end(),
                   [](const TrackPartDef& a, const TrackPartDef& b) { return a.mStartPts < b.mStartPts; });
  Dump();
  return 0;
}

int64_t TrackDef::NormalizePts(int64_t time) const {
  // Tested before the loop, so clamping wins when both flags are set. Times before the start pass
  // through unchanged either way.
  if (mClamp && time >= mEndPts) return mEndPts - 1;
  if (mLoop && time >= mEndPts) {
    const int64_t length = mEndPts - mStartPts;
    // An empty range has nothing to wrap around: hold its start.
    if (length <= 0) return mStartPts;
    // With a range of 0 to 10000000, time 12500000 is 2500000 past the end and maps to 2500000;
    // the end itself maps to the start.
    return mStartPts + (time - mEndPts) % length;
  }
  return time;
}

const TrackPartDef* TrackDef::FindPart(int64_t time, int32_t* index) const {
  const int64_t t = NormalizePts(time);
  for (size_t i = 0; i < mParts.size(); ++i) {
    // The start is not checked, so a time in a gap or before the first part selects the next part,
    // whose MapTime then answers -1.
    if (mParts[i].mEndPts > t) {
      if (index) *index = static_cast<int32_t>(i);
      return &mParts[i];
    }
  }
  if (index) *index = -1;
  return nullptr;
}

TrackPartDef TrackDef::GetPartAt(int64_t time) const {
  const TrackPartDef* part = FindPart(time, nullptr);
  return part ? *part : TrackPartDef::UncoveredDefault();
}

TrackPartDef TrackDef::GetPart(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= mParts.size()) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 242, "check", "CHECK(false)");
    return TrackPartDef::BadIndexDefault();
  }
  return mParts[index];
}

int32_t TrackDef::FindPartIndex(int64_t time) const {
  int32_t index = -1;
  FindPart(time, &index);
  return index;
}

int64_t TrackDef::ToPartPts(int64_t time) const {
  const TrackPartDef* part = FindPart(time, nullptr);
  return part ? part->MapTime(NormalizePts(time)) : -1;
}
