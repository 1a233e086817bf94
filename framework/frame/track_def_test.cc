/*
 * Checks the time mapping from the single part up to the whole track. The part tests call MapTime
 * directly for each mode, including values hours into a stream. The track tests cover the clamp
 * and loop rules, lookup through sorted parts, and the difference between copying and assigning.
 * Where an error should be reported, a mark is taken in the captured log first and the matching
 * records after it are counted.
 */
#include "framework/frame/track_def.h"

#include <gtest/gtest.h>

#include <string>

#include "base/log/zel_log.h"
#include "host/log/host_logcat.h"

namespace {

// Counts records, not occurrences: a record holding the needle twice still adds one.
int LoggedSince(size_t mark, const std::string& needle) {
  int n = 0;
  for (auto& r : HostLogcatSince(mark)) n += r.text.find(needle) != std::string::npos;
  return n;
}

TEST(TrackPartDef, ScaledReversedAndOffsetOnlyMapping) {
  ZelLogInitModuleTables();
  const TrackPartDef scaled(1, TrackPartDef::kModeScaled, 0, 5000000, 0, 10000000, 2.0f);
  EXPECT_EQ(scaled.MapTime(1000000), 2000000);
  size_t mark = HostLogcatMark();
  EXPECT_EQ(scaled.MapTime(5000000), 9999999);  // 10000000 is not below the stream end
  EXPECT_EQ(LoggedSince(mark, "result 10000000 mStreamRelativelyEndPts 10000000 timeStamp 5000000"), 1);
  EXPECT_EQ(scaled.MapTime(-1), -1);
  // The part's end is still accepted, as the 5000000 case shows; one microsecond later is outside.
  EXPECT_EQ(scaled.MapTime(5000001), -1);

  const TrackPartDef reversed(1, TrackPartDef::kModeReversed, 0, 5000000, 0, 5000000, 1.0f);
  // The stream end is exclusive, so reversed playback starts at 5000000 - 1.
  EXPECT_EQ(reversed.MapTime(0), 4999999);
  EXPECT_EQ(reversed.MapTime(5000000), 0);  // -1 raised to the offset
  EXPECT_EQ(reversed.MapTime(1000000), 3999999);
  EXPECT_FALSE(reversed.IsNotReversed());
  EXPECT_TRUE(scaled.IsNotReversed());

  const TrackPartDef offset(1, TrackPartDef::kModeOffset, 1000, 9000000000LL, 123456789, 9999999999LL,
                            1.0f);
  for (int64_t t : {int64_t{1000}, int64_t{1001}, int64_t{3600001777}, int64_t{8999999999}}) {
    // Offset mode only shifts: time 1001 is 1 into the part and gives 123456790.
    EXPECT_EQ(offset.MapTime(t), t - 1000 + 123456789) << t;
  }
  // The time is inside the part, so the -1 comes from the mode and not from the range check.
  const TrackPartDef unknown(1, 7, 0, 100, 0, 100, 1.0f);
  EXPECT_EQ(unknown.MapTime(50), -1);
}

TEST(TrackPartDef, ScaledMappingStaysExactFarIntoTheStream) {
  // One hour in: single precision would be off by up to 128 microseconds here.
  const int64_t hour = 3600000000LL;
  const TrackPartDef late(1, TrackPartDef::kModeScaled, 0, 10 * hour, hour, 100 * hour, 1.5f);
  for (int64_t d : {int64_t{1}, int64_t{3}, int64_t{12345}, int64_t{777777777}}) {
    // Integer division drops the fraction just as the mapping's truncation does: d = 3 gives 4.5,
    // hence 4 past the hour.
    EXPECT_EQ(late.MapTime(d), hour + d * 3 / 2) << d;
  }
  const TrackPartDef half(1, TrackPartDef::kModeScaled, hour, 3 * hour, 0, 10 * hour, 0.5f);
  // Half of 7199999999 is 3599999999.5, which truncates to one below the hour.
  EXPECT_EQ(half.MapTime(hour + 2 * hour - 1), hour - 1);
  const TrackPartDef back(1, TrackPartDef::kModeReversed, 0, 2 * hour, 0, 2 * hour, 1.0f);
  // 7200000000 - 1 - 3600000001 leaves 3599999998.
  EXPECT_EQ(back.MapTime(hour + 1), hour - 2);
}

TEST(TrackDef, LoopAndClampNormalisation) {
  TrackDef track;
  ASSERT_EQ(track.Init("clip.mp4", 4, 0, 10000000, 500, 10000500, 0), 0);
  EXPECT_EQ(track.mSourceLength, 10000000);
  EXPECT_EQ(track.mInitEndPts, 10000000);
  track.mClamp = true;
  EXPECT_EQ(track.NormalizePts(10000000), 9999999);
  EXPECT_EQ(track.NormalizePts(25000000), 9999999);
  // Only the end side is clamped.
  EXPECT_EQ(track.NormalizePts(-5), -5);
  track.mLoop = true;  // clamping wins
  EXPECT_EQ(track.NormalizePts(25000000), 9999999);
  track.mClamp = false;
  EXPECT_EQ(track.NormalizePts(12500000), 2500000);
  EXPECT_EQ(track.NormalizePts(10000000), 0);
  EXPECT_EQ(track.NormalizePts(10000001), 1);
  EXPECT_EQ(track.NormalizePts(9999999), 9999999);

  TrackDef empty_range;
  empty_range.Init("x", 1, 50, 50, 0, 0, 0);
  empty_range.mLoop = true;
  EXPECT_EQ(empty_range.NormalizePts(80), 50);  // nothing to wrap around

  // Loop is still on from above, so the successful Init that follows has a flag to clear.
  EXPECT_EQ(track.Init("", 9, 1, 2, 3, 4, 0), -1);
  EXPECT_EQ(track.mTrackId, 4);  // unchanged
  EXPECT_EQ(track.Init("again", 9, 1, 2, 3, 4, 0), 0);
  EXPECT_FALSE(track.mLoop);
  EXPECT_FALSE(track.mClamp);
}

TEST(TrackDef, PartsAreFoundByTheirEnds) {
  ZelLogInitModuleTables();
  TrackDef track;
  track.Init("clip.mp4", 4, 0, 3000, 0, 3000, 0);
  // Added out of order on purpose, so that the index checks depend on SortParts.
  track.AddPart(TrackPartDef(4, TrackPartDef::kModeOffset, 2000, 3000, 500, 10000, 1.0f));
  track.AddPart(TrackPartDef(4, TrackPartDef::kModeOffset, 0, 1000, 0, 10000, 1.0f));
  track.AddPart(TrackPartDef(4, TrackPartDef::kModeOffset, 1000, 2000, 100, 10000, 1.0f));
  EXPECT_EQ(track.SortParts(), 0);
  EXPECT_EQ(track.GetPart(0).mStartPts, 0);
  EXPECT_EQ(track.GetPart(2).mStartPts, 2000);
  EXPECT_EQ(track.FindPartIndex(999), 0);
  EXPECT_EQ(track.FindPartIndex(1000), 1);  // part ends are exclusive here
  // 500 into the second part plus its offset of 100.
  EXPECT_EQ(track.ToPartPts(1500), 600);
  EXPECT_EQ(track.ToPartPts(2500), 1000);
  // Lookup compares ends only, so a time before every part still selects the first one.
  EXPECT_EQ(track.GetPartAt(-10).mStartPts, 0);
  // Neither looping nor clamping is on, so 3000 stays as it is and no part ends after it.
  EXPECT_EQ(track.FindPartIndex(3000), -1);
  EXPECT_EQ(track.ToPartPts(3000), -1);
  EXPECT_EQ(track.GetPartAt(4000), TrackPartDef::UncoveredDefault());
  EXPECT_EQ(TrackPartDef::UncoveredDefault(), TrackPartDef(0, -1, -1, -1, 0, 0, 1.0f));

  size_t mark = HostLogcatMark();
  EXPECT_EQ(track.GetPart(3), TrackPartDef(-1, -1, -1, -1, 0, 0, 1.0f));
  EXPECT_EQ(track.GetPart(-1), TrackPartDef::BadIndexDefault());
  EXPECT_EQ(LoggedSince(mark, "CHECK(false)"), 2);

  // Looping tracks map wrapped times through their parts.
  track.mLoop = true;
  // 4500 is 1500 past the end, which wraps to 1500 and gives the same 600 as before.
  EXPECT_EQ(track.ToPartPts(4500), 600);
}

TEST(TrackDef, AssignmentRecomputesTheSourceLength) {
  TrackDef source;
  source.Init("clip.mp4", 1, 0, 100, 10, 60, 0);
  // Deliberately at odds with the source range of 10 to 60, so that a copied length (999) and a
  // recomputed one (50) can be told apart.
  source.mSourceLength = 999;
  source.mNames.push_back("a.mp4");
  source.mExtraTime1 = 7;
  source.AddPart(TrackPartDef(1, -1, 0, 100, 0, 50, 1.0f));
  TrackDef copy(source);
  EXPECT_EQ(copy.mSourceLength, 999);
  TrackDef assigned;
  assigned = source;
  EXPECT_EQ(assigned.mSourceLength, 50);
  EXPECT_EQ(assigned.mNames, source.mNames);
  EXPECT_EQ(assigned.mExtraTime1, 7);
  EXPECT_EQ(assigned.GetPartCount(), 1);
  EXPECT_EQ(assigned.mName, "clip.mp4");
}

}  // namespace
