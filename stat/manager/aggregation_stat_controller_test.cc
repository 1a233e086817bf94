/*
 * Exercises number formatting and AggregationStatController against a StatManager subclass that
 * records each Stat call instead of sending it. Time comes from a fake wall clock that stands
 * still until a test advances g_now, so the end of a window is exact. With a null runner, reports
 * come from further Add calls or from destroying the controller, and can be read at once. With a
 * TaskRunner, the delayed check reports from another thread, so those tests poll for the result.
 */
#include "stat/manager/aggregation_stat_controller.h"

#include <gtest/gtest.h>

#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "stat/upload/stat_upload_test_util.h"

namespace {

// Carries over from one test to the next, so tests only add to it and rely on differences, not on
// the absolute value. Atomic because the runner's thread may read it while a test advances it.
std::atomic<int64_t> g_now{1700000000000};
int64_t FakeNow() { return g_now.load(); }

// Declared first in each test and so destroyed last: the controller and the manager go while the
// fake clock is still installed, and the override does not leak into later tests.
struct ScopedClock {
  ScopedClock() { TimeUtil::SetWallClockForTesting(FakeNow); }
  ~ScopedClock() { TimeUtil::SetWallClockForTesting(nullptr); }
};

struct StatCall {
  int32_t event_id;
  std::map<std::string, std::string> params;
  int32_t priority;
};

// Declare it before the controller, which keeps a plain pointer to it and still reports through it
// on destruction.
class RecordingManager : public StatManager {
 public:
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
               const std::vector<int32_t>&, const std::vector<StatTag>&, std::string*) override {
    // With a runner, reports arrive on its thread while the test thread polls Calls.
    MutexLock lock(&mutex);
    calls.push_back({event_id, params, priority});
    return 1;
  }
  // Hands out a copy made under the lock, so a test can inspect it while further reports are
  // appended.
  std::vector<StatCall> Calls() {
    MutexLock lock(&mutex);
    return calls;
  }
  Mutex mutex;
  std::vector<StatCall> calls PXNE_GUARDED_BY(mutex);
};

// 3.0 - 1e-10 lies within 1e-9 below 3 and counts as integral; 1e12 is integral too but saturates
// at the int32 limit. 1.0000001 is not, so "%f" prints 1.000000 and stripping the zeros leaves the
// point. The float 0.1 widens to about 0.1000000015, which six decimals round back to 0.1.
TEST(FormatStatNumberTest, Table) {
  const struct {
    double v;
    const char* text;
  } cases[] = {{3.0, "3"},       {2.5, "2.5"},          {0.125, "0.125"},       {1.0000001, "1."},
               {-2.0, "-2"},     {0.0, "0"},            {1.5, "1.5"},           {1e12, "2147483647"},
               {-1e12, "-2147483648"}, {3.0 - 1e-10, "3"}, {static_cast<float>(0.1), "0.1"}};
  for (const auto& c : cases) EXPECT_EQ(FormatStatNumber(c.v), c.text) << c.v;
}

TEST(AggregationStatControllerTest, AggregatesPerKeyAndReportsAtTheLimit) {
  ScopedClock clock;
  RecordingManager manager;
  // Without a runner no delayed check can be posted, so a report has to happen inside Add itself.
  auto controller = std::make_shared<AggregationStatController>(&manager, nullptr);
  // Limit 1: every sample at once.
  controller->Add(7, {{"a", "x"}}, {{"flow", 4}}, 1, 1000, 1);
  auto calls = manager.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].event_id, 7);
  EXPECT_EQ(calls[0].priority, 1);
  // With one sample of 4, average, maximum, minimum and current value coincide; the dimension
  // passes through under its own name beside the suffixed metric names.
  EXPECT_EQ(calls[0].params, (std::map<std::string, std::string>{{"a", "x"},
                                                                  {"flow_c", "1"},
                                                                  {"flow_avg", "4"},
                                                                  {"flow_max", "4"},
                                                                  {"flow_min", "4"},
                                                                  {"flow_cur", "4"}}));
  // 1, 2, 6 with limit 3; the second sample's dimension names differ but the values match, so
  // it joins the same task and its dimensions are reported.
  controller->Add(8, {{"a", "x"}}, {{"flow", 1}}, 0, 60000, 3);
  controller->Add(8, {{"b", "x"}}, {{"flow", 2}}, 0, 60000, 3);
  EXPECT_EQ(controller->PendingCount(), 1u);
  // The clock has not moved, so the 60000 ms window is still open and only the third sample
  // reaching the limit can cause this report. The average is (1 + 2 + 6) / 3 = 3, and flow_cur is
  // the latest value, 6.
  controller->Add(8, {{"b", "x"}}, {{"flow", 6}}, 0, 60000, 3);
  calls = manager.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].params, (std::map<std::string, std::string>{{"b", "x"},
                                                                  {"flow_c", "3"},
                                                                  {"flow_avg", "3"},
                                                                  {"flow_max", "6"},
                                                                  {"flow_min", "1"},
                                                                  {"flow_cur", "6"}}));
  // Reporting removes the task, so a further sample with this key would begin a new aggregate.
  EXPECT_EQ(controller->PendingCount(), 0u);
}

TEST(AggregationStatControllerTest, IgnoresEmptyInputAndSeparatesKeys) {
  ScopedClock clock;
  RecordingManager manager;
  auto controller = std::make_shared<AggregationStatController>(&manager, nullptr);
  // Four inputs that must leave no task behind: no metrics, no dimensions, a zero interval and a
  // zero limit.
  controller->Add(1, {{"a", "x"}}, {}, 0, 1000, 5);
  controller->Add(1, {}, {{"m", 1}}, 0, 1000, 5);
  controller->Add(1, {{"a", "x"}}, {{"m", 1}}, 0, 0, 5);
  controller->Add(1, {{"a", "x"}}, {{"m", 1}}, 0, 1000, 0);
  EXPECT_EQ(controller->PendingCount(), 0u);
  // One task each for event 1 with x, event 2 with x and event 1 with y: both the event id and the
  // dimension value take part in the key.
  controller->Add(1, {{"a", "x"}}, {{"m", 1}}, 0, 1000, 5);
  controller->Add(2, {{"a", "x"}}, {{"m", 1}}, 0, 1000, 5);
  controller->Add(1, {{"a", "y"}}, {{"m", 1}}, 0, 1000, 5);
  EXPECT_EQ(controller->PendingCount(), 3u);
  // The boundary between values counts as well: x followed by y must not give the key of the
  // single value xy, or unrelated samples would merge.
  EXPECT_NE(AggregationStatController::HashKey(1, {{"a", "x"}, {"b", "y"}}),
            AggregationStatController::HashKey(1, {{"a", "xy"}}));
  EXPECT_EQ(AggregationStatController::HashKey(1, {{"a", "x"}}).size(), 16u);
}

TEST(AggregationStatControllerTest, ClosedWindowReportsOnNextSampleAndDestructionFlushes) {
  ScopedClock clock;
  RecordingManager manager;
  {
    auto controller = std::make_shared<AggregationStatController>(&manager, nullptr);
    // The limit of 100 is out of reach here, so only the window or the destructor can report.
    controller->Add(5, {{"k", "v"}}, {{"flow", 1}}, 0, 1000, 100);
    controller->Add(5, {{"k", "v"}}, {{"flow", 2}}, 0, 1000, 100);
    EXPECT_TRUE(manager.Calls().empty());
    // Exactly the interval after the first sample already counts as closed. The sample that
    // discovers this is still folded in before the report, hence a count of 3 and an average of (1
    // + 2 + 3) / 3 = 2.
    g_now += 1000;
    controller->Add(5, {{"k", "v"}}, {{"flow", 3}}, 0, 1000, 100);
    auto calls = manager.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params["flow_c"], "3");
    EXPECT_EQ(calls[0].params["flow_avg"], "2");
    // These two open a fresh window that neither time nor limit closes; the end of the block
    // destroys the controller, which reports them with the average (1 + 2) / 2 = 1.5.
    controller->Add(5, {{"k", "v"}}, {{"flow", 1}}, 0, 1000, 100);
    controller->Add(5, {{"k", "v"}}, {{"flow", 2}}, 0, 1000, 100);
  }
  auto calls = manager.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].params["flow_avg"], "1.5");
}

TEST(AggregationStatControllerTest, DelayedCheckReportsAfterTheWindow) {
  ScopedClock clock;
  RecordingManager manager;
  auto runner = std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "agg_test"));
  auto controller = std::make_shared<AggregationStatController>(&manager, runner);
  controller->Add(9, {{"k", "v"}}, {{"flow", 5}}, 1, 20, 100);
  // The check is delayed in real time but measures the window on the fake clock, so the step is
  // made right away, ahead of the check about 20 ms later.
  g_now += 20;  // the check finds the window closed
  EXPECT_TRUE(stat_upload_test::WaitFor([&] { return manager.Calls().size() == 1; }));
  EXPECT_EQ(controller->PendingCount(), 0u);
  runner->GetLooper()->Quit();
}

// The timer and the window count on different clocks: a check that finds the window still open
// arms the next one, and the aggregate leaves once the window closes, with no further sample.
TEST(AggregationStatControllerTest, ACheckBeforeTheWindowClosedArmsTheNext) {
  ScopedClock clock;
  RecordingManager manager;
  auto runner = std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "agg_test"));
  auto controller = std::make_shared<AggregationStatController>(&manager, runner);
  controller->Add(9, {{"k", "v"}}, {{"flow", 5}}, 1, 20, 100);
  // A task due after the first check reaches the same loop after it; the window clock has not
  // moved, so that check found the window open.
  std::atomic<bool> checked{false};
  auto after_check = HandlerTask::Create([&] { checked = true; });
  // 60 ms leaves a wide margin behind the first check, which is due after 20 ms.
  runner->GetHandler()->PostDelayed(after_check, 60);
  ASSERT_TRUE(stat_upload_test::WaitFor([&] { return checked.load(); }));
  EXPECT_TRUE(manager.Calls().empty());
  // The open window has kept its aggregate: the check neither reported nor dropped it.
  EXPECT_EQ(controller->PendingCount(), 1u);
  g_now += 20;
  EXPECT_TRUE(stat_upload_test::WaitFor([&] { return manager.Calls().size() == 1; }));
  EXPECT_EQ(controller->PendingCount(), 0u);
  runner->GetLooper()->Quit();
}

}  // namespace
