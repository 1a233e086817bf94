// The timeline: its play time on a fake monotonic clock, the duration cap, and the tick that
// publishes the time on its clock only while it plays.
#include "record/recorder/timeline_plugin.h"

#include <gtest/gtest.h>

#include <atomic>

#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"

namespace {

using plugin_test::WaitFor;

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = MakeMicroCoreHandler();
    timeline_ = std::make_shared<TimelinePlugin>(core_.get(), [this] { return now_ns_.load(); });
    clock_ = MakeMediaClock();
    timeline_->SetClock(clock_);
    downstream_ = MakeMediaClock();
    clock_->RegisterClockHandler(downstream_);
    ASSERT_EQ(timeline_->CommonInit(), 0);
  }
  void TearDown() override { timeline_->CommonUninit(); }

  void Tick() {
    timeline_->ReceiveSyncTask([this] {
      timeline_->Tick();
      return 0;
    });
  }
  int32_t DurationResult(int64_t d) {
    return timeline_->ReceiveSyncTask([this, d] {
      return MsgHandlerRegistry<TimelinePlugin>::WalkMessage(timeline_.get(), std::make_shared<TimelineDurationMsg>(d));
    });
  }

  std::atomic<int64_t> now_ns_{7000000000};
  std::shared_ptr<MicroCoreHandler> core_;
  std::shared_ptr<TimelinePlugin> timeline_;
  std::shared_ptr<MediaClock> clock_;
  std::shared_ptr<MediaClock> downstream_;
};

TEST_F(TimelineTest, PlayTimeCapAndRestart) {
  const auto& record = timeline_->GetTimelineClock();
  // Before the first play the start is 0.
  EXPECT_EQ(record->GetPlayTime(), 7000000);
  Tick();
  EXPECT_EQ(clock_->GetBroadcastTime(), 0) << "no tick sets the clock before play";

  ASSERT_EQ(PluginHelper::Prepare(timeline_, true), 0);
  ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
  now_ns_ += 2500000000;
  EXPECT_EQ(record->GetPlayTime(), 2500000);
  Tick();
  EXPECT_EQ(clock_->GetBroadcastTime(), 2500000);
  EXPECT_EQ(downstream_->GetTime(), 2500000) << "handlers see every new time";

  EXPECT_EQ(DurationResult(5000000), 0);
  now_ns_ += 10000000000;
  EXPECT_EQ(record->GetPlayTime(), 6000000);
  EXPECT_EQ(DurationResult(0), -2);
  EXPECT_EQ(DurationResult(-5), -2);
  EXPECT_EQ(record->GetDuration(), 6000000);

  // Paused: the clock keeps its last value.
  Tick();
  ASSERT_EQ(PluginHelper::Pause(timeline_, true), 0);
  now_ns_ += 1000000000;
  Tick();
  EXPECT_EQ(clock_->GetBroadcastTime(), 6000000);

  // A second play clears the cap and starts again at 0.
  ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
  EXPECT_EQ(record->GetDuration(), -1);
  EXPECT_EQ(record->GetPlayTime(), 0);
  now_ns_ += 40000000000;
  EXPECT_EQ(record->GetPlayTime(), 40000000);
}

TEST_F(TimelineTest, LoopTicksWhilePlaying) {
  ASSERT_EQ(PluginHelper::Prepare(timeline_, true), 0);
  ASSERT_EQ(PluginHelper::Play(timeline_, true), 0);
  now_ns_ += 1000;
  // The 10 ms loop publishes each new time; at most one per tick, so step the fake clock on.
  EXPECT_TRUE(WaitFor([&] {
    now_ns_ += 1000000;
    return clock_->GetBroadcastTime() > 0;
  }));
  EXPECT_TRUE(WaitFor([&] {
    now_ns_ += 1000000;
    return downstream_->GetTime() > 0;
  }));
}

}  // namespace
