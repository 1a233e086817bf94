/*
 * Drives the encoder plugin between two recorder plugins, one standing in as its owner and one as
 * the muxer behind its output link. Most frames are pushed synchronously on the plugin's queue, so
 * their results can be checked at once, while messages and packets reach the recorders
 * asynchronously and need a wait or a flush before they are read. The tests cover refusals, the
 * order of progress and packets, the change from one session to the next, and running without a
 * link.
 */
#include "base/thread/mutex.h"
#include "encoder/audio/audio_encoder_plugin.h"

#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <thread>
#include <vector>

#include "encoder/packet_msg.h"
#include "framework/core/plugin_test_util.h"
#include "record/source/media_source_msg.h"

namespace {

using plugin_test::WaitFor;

// Records what an owner and a muxer would get.
class RecorderPlugin : public TarzoPlugin {
 public:
  RecorderPlugin(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "owner_plugin", "owner_p", kTaskQueueThreadFixed) {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    // The lists are filled on the recorder's thread and read by the test, so both sides take this
    // mutex.
    MutexLock lock(&mutex);
    if (msg->type() == kAudioEncoderErrorMsgType) {
      errors.push_back(static_cast<AudioEncoderErrorMsg&>(*msg).code);
    } else if (msg->type() == kAudioEncoderProgressMsgType) {
      auto& p = static_cast<AudioEncoderProgressMsg&>(*msg);
      progress.push_back({p.flag, p.end_time});
    }
    return 0;
  }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto msg = CastTo<AudioPacketMsg>(data);
    MutexLock lock(&mutex);
    if (msg && msg->packet()) packets.push_back({msg->packet()->type, msg->packet()->mPts});
    return 0;
  }
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

  size_t Count(const std::vector<std::pair<bool, int64_t>>& v) {
    MutexLock lock(&mutex);
    return v.size();
  }
  Mutex mutex;
  std::vector<int32_t> errors;
  std::vector<std::pair<bool, int64_t>> progress;
  std::vector<std::pair<int32_t, int64_t>> packets;
};

class AudioEncoderPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core = MakeMicroCoreHandler();
    owner = std::make_shared<RecorderPlugin>(core.get(), 19);
    sink = std::make_shared<RecorderPlugin>(core.get(), 9);
    plugin = std::make_shared<AudioEncoderPlugin>(core.get());
    ASSERT_EQ(owner->CommonInit(), 0);
    ASSERT_EQ(sink->CommonInit(), 0);
    // Has to be the id of the owner recorder, or its lists would stay empty.
    plugin->SetOwnerId(19);
    ASSERT_EQ(plugin->CommonInit(), 0);
  }
  void TearDown() override {
    plugin->CommonUninit();
    sink->CommonUninit();
    owner->CommonUninit();
  }
  void LinkSink() {
    ASSERT_EQ(core->LinkSourceDest(plugin, sink, std::make_shared<MediaLinkConf>(5, 9, 2)), 0);
    // Lets the link change finish on the plugin's queue before a test pushes frames.
    plugin->Flush();
  }
  // Calls AddAudioFrame directly on the plugin's thread instead of posting data, which gives the
  // caller its result. The default 441 samples at 44100 Hz last 10000 microseconds, the step the
  // tests use between frames.
  int32_t Push(int64_t pts, int samples = 441) {
    auto req = std::make_shared<AudioFrameReq>();
    auto* frame = new AudioFrame(44100, 2, 1, static_cast<uint32_t>(samples), pts);
    auto* s = reinterpret_cast<int16_t*>(frame->Data());
    for (int i = 0; i < samples * 2; ++i) s[i] = static_cast<int16_t>(8000 * sin(i * 0.07));
    req->frame = MakeSharedFrame(frame, false);
    return plugin->GetTaskQueue()->Invoke(Location("push", "test"), [&] { return plugin->AddAudioFrame(req.get()); });
  }
  AudioEncoderParams Params(int format = 1) {
    AudioEncoderParams p;
    p.channels = 2;
    p.stream_type = kAacAdts;
    p.sample_format = format;
    p.flag = true;
    return p;
  }

  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<RecorderPlugin> owner, sink;
  std::shared_ptr<AudioEncoderPlugin> plugin;
};

TEST_F(AudioEncoderPluginTest, FramesWithoutAnEncoderAreErrorsWithoutProgress) {
  EXPECT_EQ(Push(0), -10005022);
  EXPECT_EQ(Push(10000), -10005022);
  ASSERT_TRUE(WaitFor([&] { MutexLock l(&owner->mutex); return owner->errors.size() == 2; }));
  // Two errors have arrived by now; the flush also lets a stray progress message come in before
  // the list is checked for being empty.
  owner->Flush();
  MutexLock l(&owner->mutex);
  EXPECT_EQ(owner->errors, (std::vector<int32_t>{-10005022, -10005022}));
  EXPECT_TRUE(owner->progress.empty());
}

TEST_F(AudioEncoderPluginTest, InitRefusalsLeaveTheFirstEncoderOrNone) {
  AudioEncoderParams p = Params(3);
  // The format is refused only after the encoder has been made, so this also covers its removal.
  EXPECT_EQ(plugin->Init(&p), -10005006);
  EXPECT_FALSE(plugin->HasEncoder());
  p = Params();
  EXPECT_EQ(plugin->Init(&p), 0);
  AudioEncoderParams second = Params();
  second.bit_rate_kbps = 96;
  EXPECT_EQ(plugin->Init(&second), -10005019);
  EXPECT_TRUE(plugin->HasEncoder());
  EXPECT_EQ(plugin->params().bit_rate_kbps, 96);  // stored even though refused
  EXPECT_EQ(plugin->UnInit(true), 0);
  EXPECT_FALSE(plugin->HasEncoder());
  EXPECT_EQ(plugin->UnInit(true), 0);
}

TEST_F(AudioEncoderPluginTest, PacketsReachTheMuxerWithProgressAndTheFlushSendsTheRest) {
  LinkSink();
  AudioEncoderParams p = Params();
  ASSERT_EQ(plugin->Init(&p), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Push(i * 10000), 0);
  plugin->Flush();
  size_t before_flush;
  {
    MutexLock l(&sink->mutex);
    before_flush = sink->packets.size();
  }
  ASSERT_EQ(plugin->UnInit(true), 0);
  ASSERT_TRUE(WaitFor([&] {
    MutexLock l(&sink->mutex);
    // 4410 / 1024 gives four whole frames; with the configuration packet and one more frame for
    // the rest and the delay that makes six.
    return sink->packets.size() >= 6;  // 4410 samples: at least four frames and the delay
  }));
  sink->Flush();
  owner->Flush();
  MutexLock ls(&sink->mutex);
  // A recorder's handlers take just their own mutex, so holding both here cannot deadlock.
  MutexLock lo(&owner->mutex);
  EXPECT_GT(sink->packets.size(), before_flush);
  EXPECT_EQ(sink->packets[0].first, 10);
  EXPECT_EQ(sink->packets[0].second, 0);
  for (size_t i = 1; i < sink->packets.size(); ++i) EXPECT_EQ(sink->packets[i].first, 6);
  // Input ends (flag set) before each frame; packet ends as they leave, the configuration's 0 first.
  int inputs = 0, outputs = 0;
  for (auto& pr : owner->progress) (pr.first ? inputs : outputs)++;
  EXPECT_EQ(inputs, 10);
  EXPECT_EQ(outputs, static_cast<int>(sink->packets.size()));
  EXPECT_EQ(owner->progress[0], std::make_pair(true, int64_t{10000}));
  // The configuration packet has pts 0 and duration 0, so its end is 0 although the first input's
  // end was 10000.
  EXPECT_EQ(owner->progress[1], std::make_pair(false, int64_t{0}));
  EXPECT_TRUE(owner->errors.empty());
}

// UnInit and Init run ahead of the frames waiting on the plugin's queue: frames of the session
// that ended (a cancelled recording) neither reach the next encoder nor set its first pts.
TEST_F(AudioEncoderPluginTest, FramesWaitingAtUnInitNeverReachTheNextSession) {
  LinkSink();
  AudioEncoderParams p = Params();
  ASSERT_EQ(plugin->Init(&p), 0);
  ASSERT_EQ(Push(0), 0);
  Mutex gate_mutex;
  CondVar gate_cv;
  bool open = false;
  std::atomic<bool> blocked{false};
  // Holds the plugin's thread, so that everything sent from here on piles up in the queue in a
  // known order.
  plugin->ReceiveAsyncTask([&] {
    blocked = true;
    MutexLock lock(&gate_mutex);
    while (!open) gate_cv.Wait(&lock);
  });
  ASSERT_TRUE(WaitFor([&] { return blocked.load(); }));
  const std::shared_ptr<SerialTaskQueue>& queue = plugin->GetTaskQueue();
  for (int64_t pts : {500000, 510000}) {
    auto req = std::make_shared<AudioFrameReq>();
    req->frame = MakeSharedFrame(new AudioFrame(44100, 2, 1, 441, pts), false);
    // Goes through the data queue, unlike Push, because the frames must be waiting when UnInit
    // overtakes them.
    ASSERT_EQ(plugin->PushData(req, false), 0);
  }
  ASSERT_EQ(queue->GetDataTaskCount(), 2);
  std::thread uninit([&] { EXPECT_EQ(plugin->UnInit(true), 0); });
  // Both calls block until the plugin's thread runs them, hence the extra threads; waiting for
  // each command to be queued puts UnInit ahead of Init.
  ASSERT_TRUE(WaitFor([&] { return queue->GetCommandTaskCount() == 1; }));
  std::thread init([&] { EXPECT_EQ(plugin->Init(&p), 0); });
  ASSERT_TRUE(WaitFor([&] { return queue->GetCommandTaskCount() == 2; }));
  {
    MutexLock lock(&gate_mutex);
    // Set under the mutex, so the blocked task cannot test the flag and then miss the wake-up.
    open = true;
  }
  gate_cv.NotifyAll();
  uninit.join();
  init.join();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Push(i * 10000), 0);
  ASSERT_EQ(plugin->UnInit(true), 0);
  sink->Flush();
  owner->Flush();
  MutexLock ls(&sink->mutex);
  MutexLock lo(&owner->mutex);
  // The real frames end at 100000 at the latest, so a time of 500000 or more could only come from
  // the two waiting frames.
  for (auto& pr : owner->progress) EXPECT_LT(pr.second, 500000);
  // The second session's packets follow its own configuration packet, from its first pts (0)
  // less the encoder delay.
  size_t config = 0;
  for (size_t i = 0; i < sink->packets.size(); ++i) {
    // The last configuration packet wins, which is the second session's; an index above 0 shows
    // that the first session's packets came before it.
    if (sink->packets[i].first == 10) config = i;
  }
  ASSERT_GT(config, 0u);
  ASSERT_LT(config + 1, sink->packets.size());
  // Had a waiting frame set the timeline, this would lie near 500000 instead of just below 0.
  EXPECT_LT(sink->packets[config + 1].second, 0);
  EXPECT_TRUE(owner->errors.empty());
}

TEST_F(AudioEncoderPluginTest, WithoutAnOutputLinkPacketsAreDroppedButProgressGoesOn) {
  plugin_test::LogLines logs;
  AudioEncoderParams p = Params();
  ASSERT_EQ(plugin->Init(&p), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Push(i * 10000), 0);
  ASSERT_EQ(plugin->UnInit(false), 0);
  owner->Flush();
  int outputs = 0;
  {
    MutexLock l(&owner->mutex);
    for (auto& pr : owner->progress) outputs += !pr.first;
  }
  EXPECT_GE(outputs, 1);
  // One log line for each dropped packet, and each of those was still reported as progress.
  EXPECT_EQ(static_cast<int>(logs.Matching("the output link is null").size()), outputs);
}

}  // namespace
