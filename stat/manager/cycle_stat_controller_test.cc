/*
 * Runs CycleStatController with real delays on a HandlerThread, against a manager that records
 * events instead of sending them. Tests start cycles with short periods, wait until enough events
 * have arrived, stop the cycle and inspect a copy of the record. Since the number of samples per
 * cycle depends on scheduling, the checks compare values with each other, such as count with
 * maximum, and do not expect fixed counts.
 */
#include "stat/manager/cycle_stat_controller.h"

#include <gtest/gtest.h>

#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "stat/impl/public_params.h"
#include "stat/upload/stat_upload_test_util.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// Keeps the public parameter keys and tags as well, to show that they reach Stat as they were
// given to StartCycleStat.
struct StatCall {
  int32_t event_id;
  std::map<std::string, std::string> params;
  int32_t priority;
  std::vector<int32_t> keys;
  std::vector<StatTag> tags;
};

class RecordingManager : public StatManager {
 public:
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
               const std::vector<int32_t>& keys, const std::vector<StatTag>& tags, std::string*) override {
    // Events arrive on the runner's thread while the test thread polls Calls.
    MutexLock lock(&mutex);
    calls.push_back({event_id, params, priority, keys, tags});
    return 1;
  }
  std::vector<StatCall> Calls() {
    MutexLock lock(&mutex);
    return calls;
  }
  Mutex mutex;
  std::vector<StatCall> calls PXNE_GUARDED_BY(mutex);
};

class CycleStatControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "cycle_test"));
    params_ = std::make_shared<PublicParams>(runner_, "cycle", dir_.path());
    controller_ = std::make_shared<CycleStatController>(&manager_, runner_, params_);
  }
  // Quits the loop while the fixture's members still exist, since tasks on it use the manager and
  // the parameters.
  void TearDown() override { runner_->GetLooper()->Quit(); }

  // The order of these members matters: they are destroyed in reverse, so the controller is
  // released before the manager it points to, and the directory goes last.
  base_test::TempDir dir_;
  RecordingManager manager_;
  std::shared_ptr<TaskRunner> runner_;
  std::shared_ptr<PublicParams> params_;
  std::shared_ptr<CycleStatController> controller_;
};

// In the first two pairs the sample period is below the cycle, so only the check for a positive
// cycle can refuse them; the other two have a sample period equal to or above the cycle.
TEST_F(CycleStatControllerTest, RefusesBadPeriodsWithoutUsingAnId) {
  const struct {
    int32_t cycle, sample;
  } bad[] = {{0, -1}, {-5, -10}, {100, 100}, {100, 200}};
  for (const auto& b : bad) EXPECT_EQ(controller_->StartCycleStat(1, b.cycle, b.sample, {}, {}, {}, {}, 0), -1);
  // Getting 0 here proves that the four refusals used no id. The long cycle keeps events from
  // falling due during the test.
  const int32_t first = controller_->StartCycleStat(1, 100000, 0, {}, {}, {}, {}, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(controller_->StartCycleStat(1, 100000, 0, {}, {}, {}, {}, 0), 1);
  EXPECT_TRUE(controller_->IsRunning(0));
  controller_->StopCycleStat(0);
  EXPECT_FALSE(controller_->IsRunning(0));
}

TEST_F(CycleStatControllerTest, SamplesAccumulateOverEveryCycle) {
  std::atomic<int> next{0};
  // Each read of fps returns one more than the last, so the nth sample has the value n: the
  // minimum stays 1 and the maximum equals the count.
  params_->SetIntGetter([&](const std::string& name) { return name == "fps" ? ++next : 0; });
  params_->SetDoubleGetter([](const std::string&) { return 0.1; });
  params_->SetPresetValue(22, "0.1");
  // The tag of type 0 is there to be passed over, as is parameter 23 below, whose name would be
  // mem_total.
  const std::vector<StatTag> sampled = {{"fps", 1}, {"gpu", 2}, {"skip", 0}};
  // With 5 ms samples in a 60 ms cycle, an event normally has up to about twelve new samples
  // behind it.
  const int32_t id = controller_->StartCycleStat(42, 60, 5, {5}, {22, 23}, {{"t", 0}}, sampled, 1);
  ASSERT_EQ(id, 0);
  ASSERT_TRUE(stat_upload_test::WaitFor([&] { return manager_.Calls().size() >= 2; }));
  controller_->StopCycleStat(id);
  auto calls = manager_.Calls();
  // More than two events may have arrived before the stop; only the first two are looked at.
  for (size_t i = 0; i < 2; ++i) {
    const auto& c = calls[i];
    EXPECT_EQ(c.event_id, 42);
    EXPECT_EQ(c.priority, 1);
    EXPECT_EQ(c.keys, std::vector<int32_t>{5});
    ASSERT_EQ(c.tags.size(), 1u);
    EXPECT_FALSE(c.params.count("skip_c"));
    EXPECT_FALSE(c.params.count("mem_total_c"));
    if (!c.params.count("fps_c")) continue;  // a cycle before the first sample
    EXPECT_EQ(c.params.at("fps_min"), "1");
    // The count only grows: the metrics are never reset.
    const int n = std::stoi(c.params.at("fps_c"));
    EXPECT_EQ(c.params.at("fps_max"), std::to_string(n));
    // Samples are narrowed to float before they are folded, so the expected text goes through the
    // same conversion.
    EXPECT_EQ(c.params.at("gpu_avg"), FormatStatNumber(static_cast<float>(0.1)));
    EXPECT_EQ(c.params.at("mem_usage_max"), FormatStatNumber(static_cast<float>(0.1)));
  }
  // A first event without samples counts as 0, so the second must have at least one.
  const int first = calls[0].params.count("fps_c") ? std::stoi(calls[0].params.at("fps_c")) : 0;
  EXPECT_GT(std::stoi(calls[1].params.at("fps_c")), first);
}

TEST_F(CycleStatControllerTest, StoppedCycleSendsNothingMore) {
  // The stopped cycle's task is due before the second one's, so it has run (and found its id
  // gone) by the time the second event arrives.
  const int32_t stopped = controller_->StartCycleStat(50, 30, 0, {}, {}, {}, {}, 0);
  controller_->StopCycleStat(stopped);
  const int32_t running = controller_->StartCycleStat(51, 40, 0, {}, {}, {}, {}, 0);
  ASSERT_TRUE(stat_upload_test::WaitFor([&] { return manager_.Calls().size() >= 1; }));
  controller_->StopCycleStat(running);
  // Had the stopped cycle fired, its event 50 would have come first and taken this place.
  EXPECT_EQ(manager_.Calls()[0].event_id, 51);
}

// A sample period of 0 switches sampling off although a parameter and a tag are listed, so events
// still go out on time but with no metrics.
TEST_F(CycleStatControllerTest, NoSamplingSendsBareEvents) {
  const int32_t id = controller_->StartCycleStat(43, 20, 0, {}, {21}, {}, {{"fps", 1}}, 0);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(stat_upload_test::WaitFor([&] { return manager_.Calls().size() >= 1; }));
  controller_->StopCycleStat(id);
  EXPECT_TRUE(manager_.Calls()[0].params.empty());
}

}  // namespace
