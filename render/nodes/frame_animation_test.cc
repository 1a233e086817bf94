/*
 * Checks the timing, the curves and the rescaling of FrameAnimation through a probe whose Apply
 * stores its arguments. Null targets are enough, because the probe never touches the target. Most
 * checks set the start time to 0, which makes the timestamp equal to the elapsed time.
 */
#include "render/nodes/frame_animation.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

// Records what Apply was given.
class Probe : public FrameAnimation {
 public:
  Probe() : FrameAnimation(1) {}
  void Apply(AnimatedProperties*, float progress, float value) override {
    ++applied;
    last_progress = progress;
    last_value = value;
  }
  int applied = 0;
  // Progress is clamped to 0..1 before Apply, so -1 can only mean that Apply has not run.
  float last_progress = -1;
  float last_value = -1;
};

// Two probes are needed, because the first call to either IsActiveAt or Update fixes the start
// time and would hide whether the other does so too.
TEST(FrameAnimationTest, DefaultsAndStartOnFirstAsk) {
  Probe a;
  EXPECT_EQ(a.GetId(), 0);
  EXPECT_EQ(a.GetStartTime(), -1);
  EXPECT_EQ(a.GetDuration(), 0);
  EXPECT_EQ(a.GetCurveType(), 0);
  EXPECT_FALSE(a.GetFillBefore());
  EXPECT_FALSE(a.Clone());
  EXPECT_TRUE(a.IsActiveAt(7000));
  EXPECT_EQ(a.GetStartTime(), 7000);
  Probe b;
  EXPECT_TRUE(b.Update(500, nullptr));
  EXPECT_EQ(b.GetStartTime(), 500);
}

// Activity and application are separate answers: just past the end the animation is inactive yet
// still applies 1, while used-up repeats apply nothing. In the latter case 4100000 / 1000000
// truncates to 4, which exceeds the count of 3.
TEST(FrameAnimationTest, TimingTable) {
  struct Case {
    const char* name;
    int64_t delay, duration;
    int32_t repeat_count;
    uint32_t repeat_mode;
    bool fill_before, fill_after;
    int64_t pts;
    bool active;
    bool applied;
    float progress;
  } cases[] = {
      {"instant after start", 0, 0, 0, 0, false, false, 100, true, true, 1.0f},
      {"instant before start", 0, 0, 0, 0, false, false, -100, true, true, 0.0f},
      {"half way", 0, 1000000, 0, 0, false, false, 500000, true, true, 0.5f},
      {"end is still active", 0, 1000000, 0, 0, false, false, 1000000, true, true, 1.0f},
      {"past the end", 0, 1000000, 0, 0, false, false, 1000001, false, true, 1.0f},
      {"past the end, fill after", 0, 1000000, 0, 0, false, true, 1000001, true, true, 1.0f},
      {"before the delay", 200000, 1000000, 0, 0, false, false, 100000, false, true, 0.0f},
      {"before the delay, fill before", 200000, 1000000, 0, 0, true, false, 100000, true, true, 0.0f},
      {"after the delay", 200000, 1000000, 0, 0, false, false, 450000, true, true, 0.25f},
      {"reversing, odd run", 0, 1000000, 3, 2, false, false, 1250000, true, true, 0.75f},
      {"reversing, even run", 0, 1000000, 3, 2, false, false, 2250000, true, true, 0.25f},
      {"reversing, runs used up", 0, 1000000, 3, 2, false, false, 4100000, false, false, 0},
      {"repeat forwards", 0, 1000000, 3, 1, false, false, 1250000, true, true, 0.25f},
      {"repeat mode 7 forwards", 0, 1000000, 3, 7, false, false, 3250000, true, true, 0.25f},
      {"last run", 0, 1000000, 3, 1, false, false, 3999999, true, true, 0.999999f},
  };
  for (const Case& c : cases) {
    // A fresh probe for each row keeps the applied counter at 0 or 1 and stops settings leaking
    // between rows.
    Probe active;
    active.SetStartTime(0);
    active.SetDelay(c.delay);
    active.SetDuration(c.duration);
    active.SetRepeatCount(c.repeat_count);
    active.SetRepeatMode(c.repeat_mode);
    active.SetFillBefore(c.fill_before);
    active.SetFillAfter(c.fill_after);
    EXPECT_EQ(active.IsActiveAt(c.pts), c.active) << c.name;
    // Update reports true even in the row where Apply is skipped, so the counter below is what
    // tells the two apart.
    EXPECT_TRUE(active.Update(c.pts, nullptr)) << c.name;
    EXPECT_EQ(active.applied, c.applied ? 1 : 0) << c.name;
    if (c.applied) {
      EXPECT_NEAR(active.last_progress, c.progress, 1e-6) << c.name;
    }
  }
}

// Expected values spell out each formula with the default parameters, so a changed default tension
// or constant fails here. Rows for types 5 and 6 at 0.25 expect the same result.
TEST(FrameAnimationTest, NineCurvesAtExactValues) {
  struct Case {
    uint8_t type;
    float x;
    float expected;
  } cases[] = {
      {0, 0.3f, 0.3f},
      {1, 0.5f, 0.25f},
      {2, 0.5f, 0.75f},
      {3, 0.5f, 0.5f},
      {3, 0.25f, static_cast<float>(cos(1.25 * 3.141592653589793) * 0.5) + 0.5f},
      {4, 0.5f, -0.5f * -0.5f * (3 * -0.5f + 2) + 1},  // tension 2
      {4, 1.0f, 1.0f},
      {5, 0.25f, 0.5f * 0.5f * 0.5f * (3 * 0.5f - 2)},
      {6, 0.25f, 0.5f * 0.5f * 0.5f * (3 * 0.5f - 2)},
      {6, 0.75f, 0.5f * (-0.5f * -0.5f * (3 * -0.5f + 2) + 2)},
      {7, 0.2f, 8 * (0.2f * 1.1226f) * (0.2f * 1.1226f)},
      {7, 0.5f, 8 * (0.5f * 1.1226f - 0.54719f) * (0.5f * 1.1226f - 0.54719f) + 0.7f},
      {7, 0.8f, 8 * (0.8f * 1.1226f - 0.8526f) * (0.8f * 1.1226f - 0.8526f) + 0.9f},
      {7, 1.0f, 8 * (1.1226f - 1.0435f) * (1.1226f - 1.0435f) + 0.95f},
      {8, 0.25f, 1.0f},
      {8, 0.1f, static_cast<float>(sin(2.0 * 3.141592653589793 * static_cast<double>(0.1f)))},
  };
  for (const Case& c : cases) {
    std::shared_ptr<AnimationCurve> curve = FrameAnimation::CreateCurve(c.type);
    // Stops the test before a null curve is dereferenced below.
    ASSERT_TRUE(curve) << int(c.type);
    EXPECT_EQ(curve->GetType(), c.type);
    EXPECT_FLOAT_EQ(curve->Evaluate(c.x), c.expected) << int(c.type) << " at " << c.x;
  }
  // The last parabola ends at 8 * 0.0791 * 0.0791 + 0.95, about 1.00005, so the end is only near
  // 1.
  EXPECT_NEAR(FrameAnimation::CreateCurve(7)->Evaluate(1.0f), 1.0f, 0.01f);
  EXPECT_FALSE(FrameAnimation::CreateCurve(9));
  EXPECT_FALSE(FrameAnimation::CreateCurve(255));
}

// Progress and value reach Apply separately: halfway through, the accelerating curve leaves
// progress at 0.5 and squares the value to 0.25.
TEST(FrameAnimationTest, CurvesShapeTheAppliedValue) {
  Probe a;
  a.SetStartTime(0);
  a.SetDuration(1000000);
  a.SetCurve(1);
  a.Update(500000, nullptr);
  EXPECT_FLOAT_EQ(a.last_progress, 0.5f);
  EXPECT_FLOAT_EQ(a.last_value, 0.25f);
  a.SetCurve(9);  // no curve: the raw progress
  EXPECT_EQ(a.GetCurveType(), 255);
  a.Update(300000, nullptr);
  EXPECT_FLOAT_EQ(a.last_value, 0.3f);
}

// The duration grows from 1000 to 3000, a ratio of 3, so the delay of 300 becomes 900. The start
// is replaced, not scaled.
TEST(FrameAnimationTest, RescaleStretchesTheDelay) {
  Probe a;
  a.Rescale(5, 10);  // duration 0: nothing
  EXPECT_EQ(a.GetStartTime(), -1);
  a.SetDuration(1000);
  a.SetDelay(300);
  a.Rescale(2000, 3000);
  EXPECT_EQ(a.GetStartTime(), 2000);
  EXPECT_EQ(a.GetDelay(), 900);
  EXPECT_EQ(a.GetDuration(), 3000);
}

}  // namespace
