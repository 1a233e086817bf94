/*
 * Checks the pacer through its public calls alone, with made-up pts values instead of a clock, so
 * each result is exact. The first tests cover the interval, the refused rates, the delivery gate
 * and the single source. The last one runs a table of gaps through a new pacer per case and checks
 * both the decision and the threshold that follows from it.
 */
#include "record/source/video_frame_pacer.h"

#include <gtest/gtest.h>

namespace {

// Without a Reset the interval is still 0, which makes ShouldRender pass a gap of only 1 µs even
// with two sources. Reset then gives 1,000,000 / 30, cut to 33,333.
TEST(VideoFramePacerTest, NeverResetRendersEverythingAndResetSetsTheInterval) {
  VideoFramePacer pacer;
  pacer.SetEnabled(true);
  pacer.Register(1);
  pacer.Register(2);
  pacer.MarkDelivered(1);
  pacer.MarkDelivered(2);
  pacer.NotePts(1000);
  pacer.MarkRendered();
  pacer.NotePts(1001);
  EXPECT_EQ(pacer.interval(), 0);
  EXPECT_TRUE(pacer.ShouldRender(2));
  pacer.Reset();
  EXPECT_EQ(pacer.interval(), 33333);
  EXPECT_EQ(pacer.threshold(), 33333);
  EXPECT_EQ(pacer.last_output(), -1);
}

TEST(VideoFramePacerTest, FrameRateZeroIsRefused) {
  VideoFramePacer pacer;
  ASSERT_TRUE(pacer.SetFrameRate(25));
  EXPECT_EQ(pacer.interval(), 40000);
  EXPECT_FALSE(pacer.SetFrameRate(0));
  EXPECT_FALSE(pacer.SetFrameRate(-5));
  EXPECT_EQ(pacer.frame_rate(), 25);
  EXPECT_EQ(pacer.interval(), 40000);
}

// No pts is noted here, so the last output stays at -1 and the timing rule passes everything. Each
// ShouldRender result therefore comes from the gate alone.
TEST(VideoFramePacerTest, GateWaitsForEveryRegisteredSourceAndPicksTheLead) {
  VideoFramePacer pacer;
  pacer.SetEnabled(true);
  pacer.Reset();
  pacer.Register(5);
  pacer.Register(9);
  pacer.MarkDelivered(9);
  EXPECT_FALSE(pacer.all_delivered());
  EXPECT_FALSE(pacer.ShouldRender(9));
  EXPECT_EQ(pacer.lead_source(), 0u);
  pacer.MarkDelivered(5);
  EXPECT_TRUE(pacer.all_delivered());
  EXPECT_EQ(pacer.lead_source(), 5u);
  EXPECT_TRUE(pacer.ShouldRender(9));
  // Undoing a delivery opens the gate again and forgets the lead.
  pacer.UnmarkDelivered(9);
  EXPECT_FALSE(pacer.ShouldRender(5));
  EXPECT_EQ(pacer.lead_source(), 0u);
  pacer.MarkDelivered(9);
  EXPECT_EQ(pacer.lead_source(), 9u);
  // Clearing empties the delivered set; unregistering the missing source completes it.
  pacer.ClearDelivered();
  EXPECT_FALSE(pacer.all_delivered());
  pacer.MarkDelivered(5);
  pacer.Unregister(9);
  EXPECT_TRUE(pacer.all_delivered());
  EXPECT_EQ(pacer.lead_source(), 9u);
}

// The gap is 1 µs, far below the interval of 33,333, so only the rule for a single registered
// source can let it through.
TEST(VideoFramePacerTest, OneSourceAlwaysRenders) {
  VideoFramePacer pacer;
  pacer.SetEnabled(true);
  pacer.Reset();
  pacer.Register(1);
  pacer.MarkDelivered(1);
  pacer.NotePts(100000);
  pacer.MarkRendered();
  pacer.NotePts(100001);
  EXPECT_TRUE(pacer.ShouldRender(1));
}

// Two sources 1 (lead) and 2 at 30 fps, the last output at 100,000 µs.
TEST(VideoFramePacerTest, ThresholdArithmeticWithDriftCorrection) {
  struct Case {
    const char* name;
    int64_t threshold_gap;  // a first rendered gap that sets the threshold (0: none)
    int64_t gap;            // newest pts - last output when asking
    uint64_t id;
    bool render;
    int64_t next_threshold;  // after MarkRendered at gap (-1: not rendered)
  };
  // The expected thresholds are old threshold + interval - gap. At a gap of 200,000 the sum is
  // negative, so the interval comes back.
  const Case cases[] = {
      {"lead after half", 0, 16667, 1, true, 33333 + 33333 - 16667},
      {"lead before half", 0, 16666, 1, false, -1},
      {"other before whole", 0, 33332, 2, false, -1},
      {"other at whole", 0, 33333, 2, true, 33333},
      {"overshoot shrinks", 0, 40000, 2, true, 26666},
      {"undershoot grows", 0, 20000, 1, true, 46666},
      {"after a 40 ms gap the other needs 26,666", 40000, 26666, 2, true, 26666 + 33333 - 26666},
      {"after a 40 ms gap the lead needs 13,333", 40000, 13333, 1, true, 26666 + 33333 - 13333},
      {"after a 40 ms gap 13,332 is too early for the lead", 40000, 13332, 1, false, -1},
      {"a huge gap falls back to the interval", 0, 200000, 2, true, 33333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFramePacer pacer;
    pacer.SetEnabled(true);
    pacer.Reset();
    pacer.Register(1);
    pacer.Register(2);
    // Source 1 must come last: the delivery that completes the set makes the lead.
    pacer.MarkDelivered(2);
    pacer.MarkDelivered(1);
    ASSERT_EQ(pacer.lead_source(), 1u);
    // The first output has no earlier one to measure from, so it leaves the threshold at 33,333.
    // Its time must be at least 1 to count as an output.
    int64_t last = 100000;
    pacer.NotePts(last);
    pacer.MarkRendered();
    if (c.threshold_gap) {
      last += c.threshold_gap;
      pacer.NotePts(last);
      pacer.MarkRendered();
      // 33,333 + 33,333 - 40,000 = 26,666, of which the lead needs only half.
      ASSERT_EQ(pacer.threshold(), 26666);
    }
    pacer.NotePts(last + c.gap);
    EXPECT_EQ(pacer.ShouldRender(c.id), c.render);
    if (c.render) {
      pacer.MarkRendered();
      EXPECT_EQ(pacer.threshold(), c.next_threshold);
      EXPECT_EQ(pacer.last_output(), last + c.gap);
    }
  }
}

}  // namespace
