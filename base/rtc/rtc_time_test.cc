/*
 * Checks time conversion, frame sizes, cost windows and reference flags, mostly with fixed inputs
 * whose results can be worked out by hand. Tests that read real clocks assert only bounds.
 */
#include "base/rtc/rtc_time.h"

#include <gtest/gtest.h>

#include "base/rtc/rtc_log.h"
#include "host/log/host_logcat.h"

TEST(RtcTime, NtpTimestampOfHalfASecondAfterTheEpoch) {
  uint64_t ntp = RtcNtpTimeFromTimeOfDay(0, 500000);
  EXPECT_EQ(ntp >> 32, 2208988800u);
  // Half a second is half of 2^32 in the low word.
  EXPECT_EQ(ntp & 0xffffffffu, 2147483648u);
  EXPECT_EQ(RtcNtpTimeMsFromTimeOfDay(0, 500000), 2208988800ull * 1000 + 500);
  uint64_t now = RtcClock::GetInstance()->CurrentNtpTime();
  EXPECT_GT(now >> 32, 2208988800u + 1700000000u);
}

TEST(RtcTime, MonotonicReadingsAgree) {
  int64_t ms = RtcTimeMillis(), us = RtcTimeMicros();
  // The milliseconds were read first, so the later microsecond reading cannot be behind them; the
  // extra 1 is slack.
  EXPECT_LE(ms, us / 1000 + 1);
  EXPECT_LE(RtcClock::GetInstance()->TimeMicros() - us, 1000000);
  EXPECT_EQ(RtcClock::GetInstance(), RtcClock::GetInstance());
}

TEST(RtcTime, VideoBufferSizes) {
  struct Case {
    int type, w, h;
    int64_t bytes;
  } cases[] = {
      {1, 3, 3, 17}, {2, 4, 4, 24},   {13, 5, 1, 11},     {3, 2, 2, 12},  {4, 2, 2, 16}, {16, 2, 2, 16},
      {6, 2, 2, 8},  {11, 3, 3, 18},  {12, 640, 480, 0},  {17, 2, 2, 0},  {0, 2, 2, 0},  {-1, 2, 2, 0},
      {1, 1920, 1080, 1920 * 1080 * 3 / 2},
  };
  for (auto& c : cases) EXPECT_EQ(VideoBufferSize(c.type, c.w, c.h), c.bytes) << c.type << " " << c.w << "x" << c.h;
}

TEST(RtcTime, CostCounterSumsAndReportsEveryTenSeconds) {
  // The report is logged at severity 3, which the default minimum would drop.
  RtcLogSetMinSeverityForTesting(3);
  TimeCostCounter counter;
  counter.SetName("enc");
  size_t mark = HostLogcatMark();
  counter.Add(1000, 1005);
  counter.Add(2000, 2003);
  EXPECT_EQ(counter.max(), 5);
  EXPECT_EQ(counter.min(), 3);
  EXPECT_EQ(counter.sum(), 8);
  EXPECT_EQ(counter.count(), 2);
  EXPECT_TRUE(HostLogcatSince(mark).empty());
  // Ends exactly 10000 ms after the first start, the smallest span that reports. This sample still
  // belongs to the closing window: 5 + 3 + 10 = 18.
  counter.Add(10990, 11000);
  auto out = HostLogcatSince(mark);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "[I] (time_cost_counter:33): enc du:10000 cnt:3 sum:18 avg:6 max:10 min:3\n");
  EXPECT_EQ(counter.count(), 0);
  counter.Add(12000, 12007);
  EXPECT_EQ(counter.min(), 7);  // a new window starts its own minimum
  // No fixture restores the process-wide minimum here, so the test does it.
  RtcLogSetMinSeverityForTesting(kRtcLogMinSeverity);
}

TEST(RtcTime, WeakReferencesFollowTheirOwner) {
  RtcWeakRefOwner owner;
  RtcWeakRef a = owner.GetRef();
  // The first reference is still alive, so this one shares its flag and a single Invalidate ends
  // both.
  RtcWeakRef b = owner.GetRef();
  EXPECT_TRUE(a.IsValid());
  EXPECT_TRUE(b.IsValid());
  owner.Invalidate();
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(b.IsValid());
  // Comes with a new flag, so it is valid although the earlier references stay invalid.
  RtcWeakRef c = owner.GetRef();
  EXPECT_TRUE(c.IsValid());
  owner.Reset();
  EXPECT_FALSE(c.IsValid());
  EXPECT_FALSE(RtcWeakRef().IsValid());
}

TEST(RtcTime, ScopedRefCountsAndReleases) {
  // The flag starts with no reference; the first holder below brings the count to one. The raw
  // pointer may be used only inside the block.
  auto* flag = new RtcRefCountedFlag;
  {
    RtcScopedRef<RtcRefCountedFlag> one(flag);
    EXPECT_TRUE(flag->HasOneRef());
    RtcScopedRef<RtcRefCountedFlag> two = one;
    EXPECT_FALSE(flag->HasOneRef());
    RtcScopedRef<RtcRefCountedFlag> moved = std::move(two);
    EXPECT_EQ(two.get(), nullptr);
    one = moved;  // self-equal assignment keeps the object alive
    EXPECT_EQ(one.get(), flag);
  }
  // The last holder deleted the flag (checked under sanitizers/valgrind).
}
