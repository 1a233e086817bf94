/*
 * Converts a timeline time to stream time by shifting, scaling or reversing its distance from the
 * part's start, then holds the result below the stream end.
 */
#include "framework/frame/track_part_def.h"

#include <math.h>

#include "base/log/zel_log.h"

TrackPartDef::~TrackPartDef() = default;

int64_t TrackPartDef::MapTime(int64_t time) const {
  // Both ends are inclusive here, whereas TrackDef's lookup treats a part's end as exclusive.
  if (time < mStartPts || time > mEndPts) return -1;
  const int64_t d = time - mStartPts;
  int64_t r;
  // Double precision: exact to the microsecond for any media time, where single precision is
  // hundreds of microseconds off after an hour.
  switch (mMode) {
    case kModeOffset:
      r = d + mOffset;
      break;
    case kModeScaled:
      r = static_cast<int64_t>(trunc(static_cast<double>(mSpeed) * static_cast<double>(d) +
                                     static_cast<double>(mOffset)));
      break;
    case kModeReversed:
      r = mStreamRelativelyEndPts - 1 -
          static_cast<int64_t>(trunc(static_cast<double>(mSpeed) * static_cast<double>(d)));
      if (r < mOffset) r = mOffset;
      // At the far end of a 5000000 part at speed 1 the subtraction gives -1; the offset is the
      // lowest stream time allowed.
      break;
    default:
      r = -1;
      break;
  }
  if (r < mStreamRelativelyEndPts) return r;
  ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 98, "track def",
               "result %ld mStreamRelativelyEndPts %ld timeStamp %ld", static_cast<long>(r),
               static_cast<long>(mStreamRelativelyEndPts), static_cast<long>(time));
  return mStreamRelativelyEndPts - 1;
}
