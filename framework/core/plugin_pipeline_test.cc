#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/task/task_base_dispatcher.h"

using plugin_test::EventLog;
using plugin_test::LogLines;
using plugin_test::PlainPlugin;
using plugin_test::TagData;
using plugin_test::TestMsg;
using plugin_test::TestPlugin;
using plugin_test::WaitFor;

namespace {

class Pipeline : public testing::Test {
 protected:
  std::shared_ptr<TestPlugin> Make(int32_t id, const std::string& name = "test_plugin",
                                   int32_t mode = kTaskQueueThreadFixed) {
    auto p = std::make_shared<TestPlugin>(core_.get(), id, name, &log_, mode);
    made_.push_back(p);
    return p;
  }
  std::shared_ptr<TestPlugin> MakeInit(int32_t id, int32_t mode = kTaskQueueThreadFixed) {
    auto p = Make(id, "test_plugin", mode);
    EXPECT_EQ(p->CommonInit(), 0);
    return p;
  }
  void TearDown() override {
    for (auto& p : made_) p->CommonUninit();
  }
  std::vector<std::string> EventsOf(int32_t id) {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(id) + ":";
    for (auto& e : log_.Get()) {
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e.substr(prefix.size()));
    }
    return out;
  }
  std::vector<std::string> DataEvents() {
    std::vector<std::string> out;
    for (auto& e : log_.Get()) {
      if (e.find(":data:") != std::string::npos) out.push_back(e);
    }
    return out;
  }

  std::shared_ptr<MicroCoreHandler> core_ = MakeMicroCoreHandler();
  EventLog log_;
  std::vector<std::shared_ptr<TestPlugin>> made_;
};

TEST_F(Pipeline, NamesAndQueueFollowTheIdAndLongName) {
  auto p = Make(18, "audio_engine_service");
  EXPECT_EQ(p->full_name(), "audio_engine_service18");
  EXPECT_EQ(p->GetTaskQueue()->name(), "audio_engine_service18_tid");
  EXPECT_EQ(p->short_name(), "audio_en");
  auto t = Make(7, "timeline_plugin");
  const std::string d = t->Describe();
  EXPECT_EQ(d.substr(0, 2), "0x");
  EXPECT_EQ(d.substr(d.size() - 19), "_timeline_plugin7_7");
  EXPECT_EQ(PluginInfo(t), d);
  EXPECT_EQ(PluginInfo(std::shared_ptr<PluginInterface>()), "nullptr");
  EXPECT_EQ(p->GetMicroCore(), core_.get());
}

TEST_F(Pipeline, StateMessagesRunTheHooksInOrderOnThePluginThread) {
  auto p = MakeInit(3);
  EXPECT_EQ(p->GetState(), TarzoPlugin::kStateInitialized);
  EXPECT_EQ(PluginHelper::Prepare(p, false), 0);
  EXPECT_EQ(PluginHelper::Play(p, false), 0);
  EXPECT_EQ(PluginHelper::Pause(p, false), 0);
  EXPECT_EQ(PluginHelper::Play(p, false), 0);
  EXPECT_EQ(PluginHelper::Pause(p, false), 0);
  EXPECT_EQ(PluginHelper::Unprepare(p, false), 0);
  p->Flush();
  EXPECT_EQ(p->GetState(), TarzoPlugin::kStateInitialized);
  std::vector<std::string> want = {"init", "prepare", "play", "pause", "play", "pause", "unprepare"};
  EXPECT_EQ(EventsOf(3), want);
  EXPECT_EQ(p->off_thread, 0);

  // Stop goes from prepared or playing back to initialised.
  PluginHelper::Prepare(p, true);
  EXPECT_EQ(p->PushMessage(std::make_shared<StopMsg>(), true), 0);
  EXPECT_EQ(p->GetState(), TarzoPlugin::kStateInitialized);
  PluginHelper::Prepare(p, true);
  PluginHelper::Play(p, true);
  EXPECT_EQ(p->PushMessage(std::make_shared<StopMsg>(), true), 0);
  EXPECT_EQ(p->GetState(), TarzoPlugin::kStateInitialized);
  EXPECT_EQ(EventsOf(3).back(), "stop");
  EXPECT_EQ(p->off_thread, 0);
}

TEST_F(Pipeline, AMessageInTheWrongStateIsLoggedAndIgnored) {
  auto p = MakeInit(4);
  LogLines lines;
  struct Case {
    std::function<int32_t()> send;
    int32_t state_before;
    const char* text;
  } cases[] = {
      {[&] { return PluginHelper::Play(p, true); }, 1, "tarzo plugin change play state error : [1]"},
      {[&] { return PluginHelper::Unprepare(p, true); }, 1,
       "tarzo plugin change unprepared state error : [1]"},
      {[&] { return p->PushMessage(std::make_shared<StopMsg>(), true); }, 1,
       "tarzo plugin change stop state error : [1]"},
  };
  for (auto& c : cases) {
    ASSERT_EQ(p->GetState(), c.state_before);
    EXPECT_EQ(c.send(), 0);  // a synchronous send reports 0 all the same
    EXPECT_EQ(p->GetState(), c.state_before);
    EXPECT_EQ(lines.Count(c.text), 1) << c.text;
  }
  PluginHelper::Prepare(p, true);
  EXPECT_EQ(PluginHelper::Pause(p, true), 0);
  EXPECT_EQ(p->GetState(), TarzoPlugin::kStatePrepared);
  EXPECT_EQ(lines.Count("tarzo plugin change pause state error : [2]"), 1);
  EXPECT_EQ(PluginHelper::Prepare(p, true), 0);
  EXPECT_EQ(lines.Count("tarzo plugin change prepared state error : [2]"), 1);
  PluginHelper::Play(p, true);
  EXPECT_EQ(PluginHelper::Unprepare(p, true), 0);
  EXPECT_EQ(p->GetState(), TarzoPlugin::kStatePlaying);
  EXPECT_EQ(lines.Count("tarzo plugin change unprepared state error : [4]"), 1);
  std::vector<std::string> want = {"init", "prepare", "play"};
  EXPECT_EQ(EventsOf(4), want);  // no refused message called a hook
}

TEST_F(Pipeline, SendMsgResults) {
  auto p = MakeInit(5);
  auto msg = std::make_shared<TestMsg>("hello");
  EXPECT_EQ(core_->SendMsg(5, msg), 0);
  EXPECT_EQ(core_->SendMsg(0, msg), kFwErrInvalidArg);
  EXPECT_EQ(core_->SendMsg(5, nullptr), kFwErrInvalidArg);
  EXPECT_EQ(core_->SendMsg(4242, msg), 0);  // nobody there: dropped, reported as delivered
  p->Flush();
  std::vector<std::string> want = {"init", "msg:hello"};
  EXPECT_EQ(EventsOf(5), want);

  LogLines lines;
  core_->Clear();
  EXPECT_EQ(core_->SendMsg(5, msg), kFwErrNoTarget);
  EXPECT_EQ(lines.Count("msg center must registe first"), 1);
  EXPECT_EQ(core_->RegisterPlugin(p), 0);  // nothing to register into, still 0
  EXPECT_EQ(core_->SendMsg(5, msg), kFwErrNoTarget);
}

TEST_F(Pipeline, AMessageOvertakesPendingDataButNotPendingCommands) {
  auto p = MakeInit(6);
  std::promise<void> go;
  auto gate = go.get_future().share();
  p->ReceiveAsyncTask([gate] { gate.wait(); });
  p->ReceiveAsyncTask([&] { log_.Add("6:command"); });
  p->PushData(std::make_shared<TagData>("d"), false);
  core_->SendMsg(6, std::make_shared<TestMsg>("m"));
  go.set_value();
  p->Flush();
  std::vector<std::string> want = {"init", "command", "msg:m", "data:d"};
  EXPECT_EQ(EventsOf(6), want);
}

TEST_F(Pipeline, LinkNotificationsArriveBeforeAnyData) {
  auto src = MakeInit(10);
  auto dst = MakeInit(11);
  std::promise<void> go;
  auto gate = go.get_future().share();
  dst->ReceiveAsyncTask([gate] { gate.wait(); });
  EXPECT_EQ(src->Link(dst, MediaBasePlugin::kLinkAll), 0);
  src->Flush();  // the source has recorded its output
  EXPECT_EQ(src->SendDataToOutputs(std::make_shared<TagData>("x"), MediaBasePlugin::kLinkVideo), 0);
  go.set_value();
  dst->Flush();
  std::vector<std::string> want = {"init", "in+", "data:x"};
  EXPECT_EQ(EventsOf(11), want);
  EXPECT_EQ(EventsOf(10).back(), "out+");
  ASSERT_EQ(core_->GetLinks().size(), 1u);
  auto conf = core_->GetLinks()[0]->GetConf();
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->type(), MediaLinkConf::kType);
  EXPECT_EQ(conf->ToString(), "10 -> 11 : 3");
  EXPECT_EQ(src->Link(dst, MediaBasePlugin::kLinkAll), -1);  // an equal link exists
  EXPECT_EQ(src->Unlink(dst, MediaBasePlugin::kLinkVideo), kFwErrNotFound);  // other mask
  EXPECT_EQ(src->Link(nullptr, 1), kFwErrInvalidArg);
}

TEST_F(Pipeline, MaskRoutingGoesInAscendingDestinationId) {
  auto src = MakeInit(19);
  auto d12 = MakeInit(12, kTaskQueueThreadInline);
  auto d5 = MakeInit(5, kTaskQueueThreadInline);
  src->Link(d12, MediaBasePlugin::kLinkVideo);
  src->Link(d5, MediaBasePlugin::kLinkAll);
  src->Flush();
  struct Case {
    int32_t mask;
    std::vector<std::string> want;
  } cases[] = {
      {1, {"5:data:m1", "12:data:m1"}},
      {2, {"5:data:m2"}},
      {3, {"5:data:m3"}},
      {0, {"5:data:m0", "12:data:m0"}},
  };
  for (auto& c : cases) {
    log_.Clear();
    EXPECT_EQ(src->SendDataToOutputs(std::make_shared<TagData>("m" + std::to_string(c.mask)), c.mask),
              0);
    EXPECT_EQ(DataEvents(), c.want) << c.mask;
  }
  std::vector<std::shared_ptr<TarzoPlugin>> video = src->GetOutputPlugins(1);
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0], d5);
  EXPECT_EQ(video[1], d12);
  EXPECT_EQ(src->GetOutputPlugins(2).size(), 1u);

  // An inline destination gets the item before the send returns, even when it fails on it.
  d5->data_result = -7;
  log_.Clear();
  EXPECT_EQ(src->SendDataToOutputs(std::make_shared<TagData>("f"), 3), 0);
  EXPECT_EQ(DataEvents(), std::vector<std::string>{"5:data:f"});
}

TEST_F(Pipeline, ASecondLinkReplacesTheRouteAndUnlinkingTheFirstKeepsIt) {
  auto src = MakeInit(19);
  auto dst = MakeInit(12, kTaskQueueThreadInline);
  src->Link(dst, MediaBasePlugin::kLinkVideo);
  src->Link(dst, MediaBasePlugin::kLinkAudio);
  src->Flush();
  EXPECT_EQ(core_->GetLinks().size(), 2u);  // the micro core keeps both
  auto sends = [&](int32_t mask) {
    log_.Clear();
    src->SendDataToOutputs(std::make_shared<TagData>("x"), mask);
    return DataEvents().size();
  };
  EXPECT_EQ(sends(MediaBasePlugin::kLinkAudio), 1u);
  EXPECT_EQ(sends(MediaBasePlugin::kLinkVideo), 0u);  // only the later mask routes
  EXPECT_EQ(src->Unlink(dst, MediaBasePlugin::kLinkVideo), 0);
  src->Flush();
  EXPECT_EQ(core_->GetLinks().size(), 1u);
  EXPECT_EQ(sends(MediaBasePlugin::kLinkAudio), 1u);  // the replacing route survives
  EXPECT_EQ(src->Unlink(dst, MediaBasePlugin::kLinkAudio), 0);
  src->Flush();
  EXPECT_EQ(sends(MediaBasePlugin::kLinkAudio), 0u);
  EXPECT_TRUE(core_->GetLinks().empty());
}

TEST_F(Pipeline, UnregisteringAPluginRemovesItsLinks) {
  auto a = MakeInit(1);
  auto b = MakeInit(2);
  auto c = MakeInit(3);
  a->Link(b, 3);
  a->Link(c, 3);
  c->Link(a, 2);
  a->Flush();
  b->Flush();
  c->Flush();
  ASSERT_EQ(core_->GetLinks().size(), 3u);
  log_.Clear();
  EXPECT_EQ(a->CommonUninit(), 0);
  EXPECT_TRUE(core_->GetLinks().empty());
  b->Flush();
  c->Flush();
  EXPECT_EQ(EventsOf(2), std::vector<std::string>{"in-"});
  std::vector<std::string> want_c = {"in-", "out-"};
  EXPECT_EQ(EventsOf(3), want_c);
  EXPECT_EQ(c->SendDataToOutputs(std::make_shared<TagData>("gone"), 2), 0);  // no route left
  // The plugin left the message centre and its queue is stopped.
  EXPECT_EQ(core_->SendMsg(1, std::make_shared<TestMsg>("late")), 0);
  EXPECT_EQ(a->ReceiveAsyncTask([] {}), kFwErrNoTarget);
  EXPECT_EQ(a->ReceiveSyncTask([] { return 0; }), kFwErrNoTarget);
}

TEST_F(Pipeline, LinkSendDataResultsAndCounts) {
  auto src = MakeInit(20);
  auto inline_dst = MakeInit(21, kTaskQueueThreadInline);
  auto queued_dst = MakeInit(22);
  auto inline_link = PluginLink::Create(src, inline_dst, nullptr);
  auto queued_link = PluginLink::Create(src, queued_dst, nullptr);
  auto video = std::make_shared<TagData>("v", PluginData::kVideoFrame);

  EXPECT_EQ(inline_link->SendData(nullptr), kFwErrInvalidArg);
  inline_dst->data_result = -3;
  EXPECT_EQ(inline_link->SendData(video), 0);
  EXPECT_EQ(EventsOf(21).back(), "data:v");
  auto& in_stats = *inline_dst->GetTaskQueue()->stats();
  EXPECT_EQ(in_stats.posted(1), 1);
  EXPECT_EQ(in_stats.done(1), 1);
  EXPECT_EQ(in_stats.runs(), 2);  // the synchronous init and this delivery
  EXPECT_EQ(src->GetTaskQueue()->stats()->sent(1), 1);

  // A stopped queue takes nothing, after the item was counted.
  queued_dst->GetTaskQueue()->Stop();
  EXPECT_EQ(queued_link->SendData(std::make_shared<TagData>("o")), kFwErrNoTarget);
  EXPECT_EQ(queued_dst->GetTaskQueue()->stats()->posted(0), 1);
  EXPECT_EQ(src->GetTaskQueue()->stats()->sent(0), 1);
  // Nor does an inline one.
  inline_dst->GetTaskQueue()->Stop();
  EXPECT_EQ(inline_link->SendData(std::make_shared<TagData>("late")), kFwErrNoTarget);
  EXPECT_EQ(core_->SendData(inline_dst, std::make_shared<TagData>("late2")), kFwErrNoTarget);
  EXPECT_EQ(EventsOf(21).back(), "data:v");

  // A destination that is gone: nothing counted.
  auto temp = std::make_shared<TestPlugin>(core_.get(), 23, "temp", &log_);
  auto dead_link = PluginLink::Create(src, temp, nullptr);
  temp.reset();
  EXPECT_EQ(dead_link->SendData(video), kFwErrNoTarget);
  EXPECT_EQ(src->GetTaskQueue()->stats()->sent(1), 1);
}

TEST_F(Pipeline, LinksMatchByIdsAndConf) {
  auto a = Make(30);
  auto b = Make(31);
  auto bare = PluginLink::Create(a, b, nullptr);
  EXPECT_TRUE(bare->Matches(a, b, nullptr));
  EXPECT_FALSE(bare->Matches(b, a, nullptr));
  auto conf = std::make_shared<MediaLinkConf>(30, 31, 1);
  EXPECT_FALSE(bare->Matches(a, b, conf));
  auto with_conf = PluginLink::Create(a, b, conf);
  EXPECT_FALSE(with_conf->Matches(a, b, nullptr));
  EXPECT_TRUE(with_conf->Matches(a, b, std::make_shared<MediaLinkConf>(30, 31, 1)));
  EXPECT_FALSE(with_conf->Matches(a, b, std::make_shared<MediaLinkConf>(30, 31, 2)));
  // Another plugin object under the same id matches too: ids are compared.
  auto a2 = std::make_shared<TestPlugin>(core_.get(), 30, "other", &log_);
  EXPECT_TRUE(bare->Matches(a2, b, nullptr));
  const std::string conf_info = LinkInfo(with_conf);
  EXPECT_EQ(conf_info.substr(conf_info.size() - 14), ": 30 -> 31 : 1");
  std::string bare_info = LinkInfo(bare);
  EXPECT_EQ(bare_info.substr(bare_info.size() - 10), " : nullptr");
  a2.reset();
  auto gone = std::make_shared<TestPlugin>(core_.get(), 32, "gone", &log_);
  auto half = PluginLink::Create(gone, b, nullptr);
  gone.reset();
  EXPECT_EQ(LinkInfo(half).substr(0, 11), "nullptr -> ");
  EXPECT_FALSE(half->Matches(a, b, nullptr));
  EXPECT_EQ(LinkInfo(nullptr), "nullptr");
}

TEST_F(Pipeline, LinkFromAPlainSourceMakesALinkWithoutConf) {
  auto plain = std::make_shared<PlainPlugin>(core_.get(), 40);
  plain->CommonInit();
  auto dst = MakeInit(41);
  EXPECT_FALSE(PluginPtrCast<MediaBasePlugin>(std::static_pointer_cast<TarzoPlugin>(plain)));
  EXPECT_EQ(PluginPtrCast<TarzoPlugin>(plain), plain);
  EXPECT_EQ(PluginPtrCast<MediaBasePlugin>(dst), dst);
  EXPECT_EQ(dst->LinkFrom(plain, 3), 0);
  ASSERT_EQ(core_->GetLinks().size(), 1u);
  EXPECT_FALSE(core_->GetLinks()[0]->GetConf());
  dst->Flush();
  EXPECT_EQ(EventsOf(41).back(), "in+");
  EXPECT_EQ(dst->UnlinkFrom(plain, 3), 0);
  // From a media plugin the source makes the conf.
  auto src = MakeInit(42);
  EXPECT_EQ(dst->LinkFrom(src, 2), 0);
  EXPECT_EQ(core_->GetLinks().back()->GetConf()->ToString(), "42 -> 41 : 2");
  EXPECT_EQ(dst->UnlinkFrom(src, 2), 0);
  plain->CommonUninit();
}

TEST_F(Pipeline, WrongOutputLinkIsLoggedAndNotRouted) {
  auto src = MakeInit(50);
  auto dst = MakeInit(51, kTaskQueueThreadInline);
  LogLines lines;
  EXPECT_EQ(core_->LinkSourceDest(src, dst, nullptr), 0);
  src->Flush();
  EXPECT_EQ(lines.Count("Got Wrong Outputlink PluginInfo(this):" + src->Describe() +
                        "  PluginInfo(link):" + src->Describe() + " -> " + dst->Describe() +
                        " : nullptr "),
            1);
  log_.Clear();
  src->SendDataToOutputs(std::make_shared<TagData>("x"), 0);
  EXPECT_TRUE(DataEvents().empty());
}

TEST_F(Pipeline, DirectDataGoesToThePluginsObserverOrOverride) {
  auto p = MakeInit(60);
  EXPECT_EQ(core_->SendData(p, std::make_shared<TagData>("direct")), 0);
  EXPECT_EQ(PluginHelper::SendData(p, std::make_shared<TagData>("helper")), 0);
  p->Flush();
  EXPECT_EQ(p->PushData(std::make_shared<TagData>("sync"), true), 0);
  p->Flush();
  std::vector<std::string> want = {"init", "data:direct", "data:helper", "data:sync"};
  EXPECT_EQ(EventsOf(60), want);
  EXPECT_EQ(PluginHelper::SendData(nullptr, std::make_shared<TagData>("x")), -2);
  EXPECT_EQ(PluginHelper::Prepare(nullptr, true), -2);
  EXPECT_EQ(PluginHelper::Play(nullptr, false), -2);
  EXPECT_EQ(core_->SendData(nullptr, std::make_shared<TagData>("x")), kFwErrInvalidArg);
  EXPECT_EQ(core_->SendData(p, nullptr), kFwErrInvalidArg);
}

TEST_F(Pipeline, SecondCommonInitWarnsAndRunsOnInitAgain) {
  auto p = MakeInit(70);
  LogLines lines;
  EXPECT_EQ(p->CommonInit(), 0);
  EXPECT_EQ(p->init_calls, 2);
  EXPECT_EQ(lines.Count("Plugin CommonInit warning, wrong state[1]."), 1);
}

TEST_F(Pipeline, OwnerMessagesAndAsyncTasks) {
  auto owner = MakeInit(80);
  auto service = MakeInit(81);
  EXPECT_EQ(service->SendMsgToOwner(std::make_shared<TestMsg>("x")), -1);
  service->SetOwnerId(80);
  EXPECT_EQ(service->SendMsgToOwner(std::make_shared<TestMsg>("event")), 0);
  owner->Flush();
  EXPECT_EQ(EventsOf(80).back(), "msg:event");
  std::thread::id ran_on;
  EXPECT_EQ(service->ReceiveAsyncTask([&] { ran_on = std::this_thread::get_id(); }), 0);
  service->Flush();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(service->ReceiveSyncTask([&] { return service->GetTaskQueue()->IsRunningThread() ? 9 : 0; }),
            9);
}

TEST_F(Pipeline, IdleHookIsInstalledForQueuesWithTheirOwnThreadOnly) {
  auto p = MakeInit(90);
  EXPECT_TRUE(WaitFor([&] { return p->idle_calls >= 1; }));
  p->SetIdleMode(0);  // already installed: nothing changes
  p->SetIdleMode(TarzoPlugin::kIdleModeNone);
  const int calls = p->idle_calls;
  p->ReceiveAsyncTask([] {});
  p->Flush();
  EXPECT_EQ(p->idle_calls, calls);
  auto inline_p = MakeInit(91, kTaskQueueThreadInline);
  inline_p->ReceiveAsyncTask([] {});
  EXPECT_EQ(inline_p->idle_calls, 0);
}

TEST_F(Pipeline, ClockChainReachesHandlersAndPluginsOnTheirThreads) {
  auto a = MakeMediaClock();
  auto b = MakeMediaClock();
  auto p = Make(100);
  auto plain = Make(101);
  p->SetClock(b);
  EXPECT_EQ(p->GetClock(), b);
  ASSERT_EQ(p->CommonInit(), 0);
  ASSERT_EQ(plain->CommonInit(), 0);
  EXPECT_EQ(a->RegisterClockHandler(b), 0);
  a->SetTime(40000);
  EXPECT_EQ(b->GetTime(), 40000);
  EXPECT_EQ(a->GetTime(), 0);  // a never received a time
  EXPECT_EQ(a->GetBroadcastTime(), 40000);
  a->AdvanceTime(10);
  EXPECT_EQ(b->GetTime(), 40010);
  p->Flush();
  std::vector<std::string> want = {"init", "clock:40000", "clock:40010"};
  EXPECT_EQ(EventsOf(100), want);
  EXPECT_EQ(p->off_thread, 0);
  plain->OnClock(5);  // no clock: nothing
  plain->Flush();
  EXPECT_EQ(EventsOf(101), std::vector<std::string>{"init"});
}

TEST_F(Pipeline, MicroCoresStartAndStopTheDispatcher) {
  TaskBaseDispatcher* d = TaskBaseDispatcher::GetInstance();
  const int32_t before = d->start_count();
  {
    auto other = MakeMicroCoreHandler();
    EXPECT_EQ(d->start_count(), before + 1);
    EXPECT_TRUE(d->running());
  }
  EXPECT_EQ(d->start_count(), before);
}

TEST(MicroCore, LogsItsRevisionAndLinkLines) {
  LogLines lines;
  auto core = MakeMicroCoreHandler();
  EXPECT_EQ(lines.Count(std::string("micro core git version=") + kMicroCoreRevision), 1);
  EXPECT_EQ(strlen(kMicroCoreRevision), 38u);
  EventLog log;
  auto a = std::make_shared<TestPlugin>(core.get(), 1, "a", &log);
  auto b = std::make_shared<TestPlugin>(core.get(), 2, "b", &log);
  core->LinkSourceDest(a, b, nullptr);
  EXPECT_EQ(lines.Count("link plugin: source=" + a->Describe() + ", dest=" + b->Describe() +
                        ", link conf=[ ]"),
            1);
  EXPECT_EQ(core->LinkSourceDest(a, b, nullptr), -1);
  EXPECT_EQ(lines.Count("MicroCoreHandler::LinkSourceDest, link is already exist, srcid=1, dstid=2"),
            1);
  EXPECT_EQ(core->UnLinkSourceDest(a, b, std::make_shared<MediaLinkConf>(1, 2, 3)), kFwErrNotFound);
  EXPECT_EQ(core->UnLinkSourceDest(nullptr, b, nullptr), kFwErrInvalidArg);
  EXPECT_EQ(core->LinkSourceDest(a, nullptr, nullptr), kFwErrInvalidArg);
  a->GetTaskQueue()->Stop();
  b->GetTaskQueue()->Stop();
}

TEST(MicroCore, ConcurrentLinksOfTheSamePairMakeOneLink) {
  auto core = MakeMicroCoreHandler();
  EventLog log;
  auto a = std::make_shared<TestPlugin>(core.get(), 1, "a", &log, kTaskQueueThreadInline);
  auto b = std::make_shared<TestPlugin>(core.get(), 2, "b", &log, kTaskQueueThreadInline);
  constexpr int kCallers = 8;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0}, made{0}, refused{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kCallers) std::this_thread::yield();
        int32_t r = core->LinkSourceDest(a, b, nullptr);
        (r == 0 ? made : refused).fetch_add(1);
      });
    }
    for (auto& t : callers) t.join();
    ASSERT_EQ(made.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), kCallers - 1);
    ASSERT_EQ(core->GetLinks().size(), 1u);
    EXPECT_EQ(core->UnLinkSourceDest(a, b, nullptr), 0);
  }
  a->GetTaskQueue()->Stop();
  b->GetTaskQueue()->Stop();
}

TEST(MsgCenter, AnIdTakenTwiceReplacesTheFirstPlugin) {
  auto core = MakeMicroCoreHandler();
  EventLog log;
  auto a = std::make_shared<TestPlugin>(core.get(), 5, "first", &log);
  auto b = std::make_shared<TestPlugin>(core.get(), 5, "second", &log);
  MsgCenter center;
  LogLines lines;
  EXPECT_EQ(center.RegisterPlugin(a), 0);
  EXPECT_EQ(center.RegisterPlugin(b), 0);
  auto registered = lines.Matching("msg center register plugin=");
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_NE(registered[0].find(", name=first5, id =5, New"), std::string::npos) << registered[0];
  EXPECT_NE(registered[1].find(", name=second5, id =5, Replace"), std::string::npos);
  EXPECT_EQ(center.Find(5), b);
  EXPECT_EQ(center.SendMsg(5, std::make_shared<TestMsg>("to5")), 0);
  b->Flush();
  EXPECT_EQ(log.Get(), std::vector<std::string>{"5:msg:to5"});
  EXPECT_EQ(center.SendMsg(5, nullptr), kFwErrNoPlugin);
  EXPECT_EQ(center.RegisterPlugin(nullptr), kFwErrNoPlugin);
  EXPECT_EQ(center.UnregisterPlugin(a), 0);  // removes whoever holds the id
  EXPECT_FALSE(center.Find(5));
  EXPECT_EQ(center.UnregisterPlugin(a), 0);
  EXPECT_EQ(center.SendMsg(5, std::make_shared<TestMsg>("nobody")), 0);
  // A message to a plugin released before its task ran does nothing.
  auto c = std::make_shared<TestPlugin>(core.get(), 6, "third", &log);
  center.RegisterPlugin(c);
  auto queue = c->GetTaskQueue();
  std::promise<void> go;
  auto gate = go.get_future().share();
  c->ReceiveAsyncTask([gate] { gate.wait(); });
  center.SendMsg(6, std::make_shared<TestMsg>("late"));
  center.UnregisterPlugin(c);
  c.reset();
  go.set_value();
  queue->Flush(true, true);
  EXPECT_EQ(log.Get().size(), 1u);
  a->GetTaskQueue()->Stop();
  b->GetTaskQueue()->Stop();
  queue->Stop();
}

}  // namespace
