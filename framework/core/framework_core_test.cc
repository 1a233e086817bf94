#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "framework/core/clock.h"
#include "framework/core/id_allocator.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/core/msg_type.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"

using plugin_test::LogLines;
using plugin_test::TagData;
using plugin_test::TestMsg;

namespace {

TEST(MsgType, StateMessagesAndMediaLinksHaveTheirFixedNumbers) {
  EXPECT_EQ(PrepareMsg().type(), 100101);
  EXPECT_EQ(PlayMsg().type(), 100102);
  EXPECT_EQ(StopMsg().type(), 100103);
  EXPECT_EQ(PauseMsg().type(), 100104);
  EXPECT_EQ(UnprepareMsg().type(), 100105);
  EXPECT_EQ(ClockMsg().type(), 100106);
  EXPECT_EQ(ClockMsg().time, 0);
  EXPECT_EQ(MediaLinkConf(1, 2, 3).type(), 3003);
  EXPECT_EQ(MsgTypeNumber(kMsgFamilyVideoEncoder, 2), 7002);
  EXPECT_EQ(MsgTypeNumber(kMsgFamilyVideoPool, 2), 301002);
  EXPECT_EQ(MsgTypeNumber(kMsgFamilyAudioPoolFrame, 1), 200001);
  EXPECT_NE(PlayMsg().type(), PauseMsg().type());
}

// No number belongs to two families: the video encoder's messages never pass for media link or
// pool messages.
TEST(MsgType, FamiliesAreDisjoint) {
  const size_t n = sizeof(kMsgFamilyStarts) / sizeof(kMsgFamilyStarts[0]);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const int64_t a = kMsgFamilyStarts[i], b = kMsgFamilyStarts[j];
      EXPECT_TRUE(a + kMsgFamilyMaxPlaces < b + 1 || b + kMsgFamilyMaxPlaces < a + 1) << a << " and " << b;
    }
  }
  for (int place = 1; place <= 6; ++place) {
    EXPECT_NE(MsgTypeNumber(kMsgFamilyVideoEncoder, place), kMediaLinkConfType) << place;
    for (int other = 1; other <= 5; ++other)
      EXPECT_NE(MsgTypeNumber(kMsgFamilyVideoEncoder, place), MsgTypeNumber(kMsgFamilyMediaLink, other));
  }
}

TEST(IdAllocator, HandsOutSmallIdsAndReusesTheSmallestGivenBack) {
  IdAllocator ids;
  EXPECT_EQ(ids.Acquire(), 0);
  EXPECT_EQ(ids.Acquire(), 1);
  EXPECT_EQ(ids.Acquire(), 2);
  ids.Release(1);
  EXPECT_EQ(ids.Acquire(), 1);
  ids.Release(2);
  ids.Release(0);
  EXPECT_EQ(ids.Acquire(), 0);
  EXPECT_EQ(ids.Acquire(), 2);
  EXPECT_EQ(ids.Acquire(), 3);
  // Ids never handed out cannot come back as duplicates.
  ids.Release(40);
  ids.Release(-1);
  EXPECT_EQ(ids.Acquire(), 4);
}

TEST(IdAllocator, AtItsMaximumItRefusesInsteadOfRepeatingAnId) {
  IdAllocator ids(3);
  std::set<int32_t> seen;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen.insert(ids.Acquire()).second);
  EXPECT_EQ(ids.Acquire(), -1);
  EXPECT_EQ(ids.Acquire(), -1);
  ids.Release(1);
  EXPECT_EQ(ids.Acquire(), 1);
  EXPECT_EQ(ids.Acquire(), -1);
}

TEST(IdAllocator, TheFourPluginAllocatorsAreSeparate) {
  IdAllocator* all[] = {&AudioRenderPluginIdAllocator(), &AudioProcessPluginIdAllocator(),
                        &AudioTrackProcessIdAllocator(), &VideoTrackProcessIdAllocator()};
  for (auto* a : all) EXPECT_EQ(a->max(), 5000);
  EXPECT_EQ(std::set<IdAllocator*>(std::begin(all), std::end(all)).size(), 4u);
  // Three audio process plugins get 9000, 9001, 9002; the one freed is reused.
  IdAllocator& process = AudioProcessPluginIdAllocator();
  const int32_t a = process.Acquire(), b = process.Acquire(), c = process.Acquire();
  EXPECT_EQ(kAudioProcessPluginIdBase + a, 9000);
  EXPECT_EQ(kAudioProcessPluginIdBase + b, 9001);
  EXPECT_EQ(kAudioProcessPluginIdBase + c, 9002);
  process.Release(b);
  EXPECT_EQ(kAudioProcessPluginIdBase + process.Acquire(), 9001);
  for (int32_t id : {a, b, c}) process.Release(id);
  EXPECT_EQ(kAudioRenderPluginIdBase, 8000);
  EXPECT_EQ(kAudioTrackProcessIdBase, 20000);
  EXPECT_EQ(kVideoTrackProcessIdBase, 25000);
}

// A plugin class that dispatches through its registry.
class ObservedPlugin : public TarzoPlugin {
 public:
  explicit ObservedPlugin(MicroCoreHandler* core)
      : TarzoPlugin(core, 77, "observed_plugin", "observed_p", kTaskQueueThreadInline) {
    MsgHandlerRegistry<ObservedPlugin>::RegisterOnce([] {
      ++registrations;
      using Registry = MsgHandlerRegistry<ObservedPlugin>;
      Registry::AddMessageHandler([](ObservedPlugin* p, const std::shared_ptr<PluginMsg>& m, int32_t*) {
        if (m->type() != TestMsg::kType) return false;
        p->seen.push_back("first:" + static_cast<TestMsg&>(*m).tag);
        return static_cast<TestMsg&>(*m).tag == "take";
      });
      Registry::AddMessageHandler([](ObservedPlugin* p, const std::shared_ptr<PluginMsg>&, int32_t* r) {
        p->seen.push_back("second");
        *r = 17;
        return true;
      });
      Registry::AddDataHandler([](ObservedPlugin*, const std::shared_ptr<PluginData>& d, int32_t* r) {
        *r = d->kind() == PluginData::kVideoFrame ? 11 : 0;
        return d->kind() == PluginData::kVideoFrame;
      });
    });
    SetObserver(std::make_shared<RegistryObserver<ObservedPlugin>>());
  }
  static std::atomic<int> registrations;
  std::vector<std::string> seen;
};
std::atomic<int> ObservedPlugin::registrations{0};

TEST(MsgHandlerRegistry, RegistersOnceAndStopsAtTheFirstHandlerThatTakesTheItem) {
  auto core = MakeMicroCoreHandler();
  std::vector<std::shared_ptr<ObservedPlugin>> plugins(8);
  std::vector<std::thread> threads;
  for (auto& p : plugins) threads.emplace_back([&p, &core] { p = std::make_shared<ObservedPlugin>(core.get()); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ObservedPlugin::registrations, 1);
  EXPECT_EQ(MsgHandlerRegistry<ObservedPlugin>::MessageHandlers().size(), 2u);

  auto& p = plugins[0];
  RegistryObserver<ObservedPlugin> observer;
  EXPECT_EQ(observer.OnMessage(p.get(), std::make_shared<TestMsg>("take")), 0);
  EXPECT_EQ(observer.OnMessage(p.get(), std::make_shared<TestMsg>("pass")), 17);
  std::vector<std::string> want = {"first:take", "first:pass", "second"};
  EXPECT_EQ(p->seen, want);
  EXPECT_EQ(p->PushData(std::make_shared<TagData>("v", PluginData::kVideoFrame), true), 11);
  EXPECT_EQ(p->PushData(std::make_shared<TagData>("a", PluginData::kAudioFrame), true), 0);
  // Other messages reach the observer after the state machine passes them on.
  p->seen.clear();
  EXPECT_EQ(p->OnReceiveMessage(std::make_shared<TestMsg>("take")), 0);
  EXPECT_EQ(p->seen, std::vector<std::string>{"first:take"});
  for (auto& q : plugins) q->GetTaskQueue()->Stop();
}

TEST(LogValueFormat, PiecesForNamedValues) {
  EXPECT_EQ(LogValueFormat<int32_t>("ret"), " ret:%d ");
  EXPECT_EQ(LogValueFormat<uint32_t>("ret"), " ret:%u ");
  EXPECT_EQ(LogValueFormat<int64_t>("ret"), " ret:%ld ");
  EXPECT_EQ(LogValueFormat<uint64_t>("ret"), " ret:%lu ");
  EXPECT_EQ(LogValueFormat<const char*>("ret"), " ret:%s ");
  EXPECT_EQ(LogValueFormat<int32_t>(nullptr), " %d ");
  EXPECT_EQ(MediaLinkConf(19, 17, 3).ToString(), "19 -> 17 : 3");
  EXPECT_TRUE(MediaLinkConf(19, 17, 3).Equals(MediaLinkConf(19, 17, 3)));
  EXPECT_FALSE(MediaLinkConf(19, 17, 3).Equals(MediaLinkConf(19, 17, 1)));
}

class CountingHandler : public ClockHandler {
 public:
  void OnClock(int64_t time) override { times.push_back(time); }
  std::vector<int64_t> times;
};

TEST(MediaClock, BroadcastsToLiveHandlersInRegistrationOrder) {
  auto clock = MakeMediaClock();
  clock->SetTime(40000);  // nobody registered
  EXPECT_EQ(clock->GetBroadcastTime(), 40000);
  EXPECT_EQ(clock->GetTime(), 0);

  auto twice = std::make_shared<CountingHandler>();
  auto gone = std::make_shared<CountingHandler>();
  EXPECT_EQ(clock->RegisterClockHandler(twice), 0);
  EXPECT_EQ(clock->RegisterClockHandler(gone), 0);
  EXPECT_EQ(clock->RegisterClockHandler(twice), 0);
  gone.reset();
  clock->SetTime(100);
  clock->AdvanceTime(10);
  std::vector<int64_t> want = {100, 100, 110, 110};
  EXPECT_EQ(twice->times, want);

  LogLines lines;
  EXPECT_EQ(clock->RegisterClockHandler(nullptr), -1);
  EXPECT_EQ(lines.Count("register clock handler is null"), 1);

  // A chain passes what it receives to its downstream.
  auto downstream = std::make_shared<CountingHandler>();
  auto next = MakeMediaClock();
  next->SetDownstream(downstream);
  clock->RegisterClockHandler(next);
  clock->SetTime(7);
  EXPECT_EQ(next->GetTime(), 7);
  EXPECT_EQ(downstream->times, std::vector<int64_t>{7});
}

}  // namespace
