// The audio render plugin against a scripted speaker (state rules, log texts, the partial take in
// a private copy, the clock following the played position, pause and flush) and end to end over
// the OpenSL ES stand-in.
#include "audio/render/audio_render_plugin.h"

#include <SLES/host_opensles.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "base/thread/mutex.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "framework/task/task_base_dispatcher.h"
#include "record/source/media_source_msg.h"

namespace {

using plugin_test::WaitFor;

// Takes up to `accept` bytes a call and reports a position tests set.
class ScriptedSpeaker : public Speaker {
 public:
  // The speaker built most recently, and how a test reaches the one StartRender made inside the
  // plugin. An older speaker's destructor leaves it alone if a newer one has replaced it.
  static ScriptedSpeaker* last;
  // Static because the speaker does not exist until StartRender makes and initialises it; a test
  // sets the result beforehand.
  static std::atomic<int32_t> init_result;
  ScriptedSpeaker() { last = this; }
  ~ScriptedSpeaker() override {
    if (last == this) last = nullptr;
  }
  int32_t Init(const AudioRenderParams& p) override {
    params = p;
    return init_result.load();
  }
  void Uninit() override { ++uninits; }
  void Start() override { ++starts; }
  void Pause() override { ++pauses; }
  void Stop() override { ++stops; }
  void Flush() override { ++flushes; }
  void SetMute(bool m) override { muted = m; }
  void SetVolume(int32_t) override {}
  // Runs on the plugin thread while tests read from their own, hence the lock. Refused offers are
  // recorded too. With once set, the first take that gets bytes closes the speaker: accept 1000
  // and an offer of 1764 take 1000, and the following offer of 764 takes 0.
  int32_t SendDataToRender(const uint8_t* data, int32_t length) override {
    MutexLock lock(&mutex);
    offers.push_back(length);
    const int32_t n = std::min(length, accept.load());
    received.insert(received.end(), data, data + n);
    if (n > 0 && once.load() > 0) accept.store(0);
    return n;
  }
  int64_t GetPos() override { return pos.load(); }
  std::vector<uint8_t> Received() {
    MutexLock lock(&mutex);
    return received;
  }
  std::vector<int32_t> Offers() {
    MutexLock lock(&mutex);
    return offers;
  }

  AudioRenderParams params;
  std::atomic<int32_t> accept{1 << 30};
  std::atomic<int32_t> once{0};
  std::atomic<int64_t> pos{0};
  std::atomic<int> uninits{0}, starts{0}, pauses{0}, stops{0}, flushes{0};
  std::atomic<bool> muted{false};
  Mutex mutex;
  std::vector<uint8_t> received;
  std::vector<int32_t> offers;
};
ScriptedSpeaker* ScriptedSpeaker::last = nullptr;
std::atomic<int32_t> ScriptedSpeaker::init_result{0};

Speaker* MakeScripted() { return new ScriptedSpeaker(); }
Speaker* MakeNone() { return nullptr; }

// Byte i is seed + 7 * i modulo 256, so frames with different seeds differ and a lost or reordered
// piece shows in a comparison. 1764 bytes are 441 stereo 16-bit sample frames, 10 ms at 44100 Hz.
std::shared_ptr<AudioFrameMessage> Frame(uint32_t bytes, uint8_t seed, int64_t pts = 0) {
  auto* f = new AudioFrame(AudioFrame::BySize{}, bytes, 44100, 2, 1, pts);
  for (uint32_t i = 0; i < bytes; ++i) f->Data()[i] = static_cast<uint8_t>(seed + i * 7);
  auto msg = std::make_shared<AudioFrameMessage>();
  msg->frame = MakeSharedFrame(f, false);
  return msg;
}

// Runs a real plugin with its own thread over a scripted speaker. Plugin state belongs to that
// thread, so tests read it through OnThread and call AddAudioFrame through Add.
class AudioRenderPluginTest : public testing::Test {
 protected:
  // The speaker maker and init_result are static and outlive a test; StateRulesAndTheirLogTexts
  // leaves init_result at -3, for one.
  void SetUp() override {
    ScriptedSpeaker::init_result.store(0);
    AudioRenderPlugin::SetSpeakerMakerForTesting(&MakeScripted);
    core = MakeMicroCoreHandler();
    plugin = std::make_shared<AudioRenderPlugin>(core.get());
    ASSERT_EQ(plugin->CommonInit(), 0);
  }
  // The plugin is already gone when a test has destroyed it itself.
  void TearDown() override {
    if (plugin) {
      plugin->StopRender();
      plugin->CommonUninit();
    }
    plugin.reset();
    AudioRenderPlugin::SetSpeakerMakerForTesting(nullptr);
  }
  AudioRenderParams Params(int channels = 2) {
    AudioRenderParams p;
    p.sample_format = 1;
    p.frame_samples = 441;
    p.sample_rate = 44100;
    p.channels = channels;
    return p;
  }
  // Prepare has to come before the first play; a play after a pause is sent without it. Tests
  // check the outcome straight after, so both pushes must have been handled on return.
  void Play() {
    plugin->PushMessage(std::make_shared<PrepareMsg>(), true);
    plugin->PushMessage(std::make_shared<PlayMsg>(), true);
  }
  int32_t Add(const std::shared_ptr<AudioFrameMessage>& msg) {
    return plugin->ReceiveSyncTask([&] { return plugin->AddAudioFrame(msg.get()); });
  }
  // Hands back what f returns, so f has finished by then and may capture the caller's locals by
  // reference.
  template <typename F>
  auto OnThread(F&& f) {
    return plugin->GetTaskQueue()->Invoke(Location("test", "audio_render_plugin_test"), std::forward<F>(f));
  }
  int64_t ClockTime() { return plugin->GetClock()->GetBroadcastTime(); }

  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<AudioRenderPlugin> plugin;
};

// Walks one plugin through its states: before StartRender, started but not playing, playing,
// stopped, and two starts that fail. Each log text is expected exactly once.
TEST_F(AudioRenderPluginTest, StateRulesAndTheirLogTexts) {
  plugin_test::LogLines log;
  EXPECT_GE(plugin->id(), 8000);
  EXPECT_EQ(plugin->StopRender(), 0);  // without StartRender
  EXPECT_EQ(OnThread([&] { return plugin->SetMute(true); }), kAudioRenderErrState);
  EXPECT_EQ(log.Matching("mSpeaker is nullptr. incorrect state").size(), 1u);

  ASSERT_EQ(plugin->Init(Params()), 0);
  ASSERT_EQ(plugin->StartRender(), 0);
  ASSERT_TRUE(ScriptedSpeaker::last);
  EXPECT_EQ(ScriptedSpeaker::last->params.frame_samples, 441);
  EXPECT_EQ(ScriptedSpeaker::last->params.channels, 2);
  // Between StartRender and play every frame is refused.
  EXPECT_EQ(Add(Frame(1764, 1)), -4);
  EXPECT_EQ(log.Matching("wrong state, does not accept audio frame and drop data.").size(), 1u);
  // Still not playing, yet the result is -1 and not -4: a missing frame is noticed before the
  // state is looked at.
  EXPECT_EQ(Add(std::make_shared<AudioFrameMessage>()), -1);
  EXPECT_EQ(log.Matching("framePtr is null.").size(), 1u);
  Play();
  EXPECT_EQ(ScriptedSpeaker::last->starts.load(), 1);
  // The data path reaches the plugin through its handler list.
  EXPECT_EQ(plugin->PushData(Frame(1764, 2), true), 0);
  // Just one frame's worth, so the frame refused with -4 was dropped and not kept for later.
  EXPECT_EQ(ScriptedSpeaker::last->Received().size(), 1764u);
  // Mute is tried both ways, by direct call and by message.
  EXPECT_EQ(OnThread([&] { return plugin->SetMute(true); }), 0);
  EXPECT_TRUE(ScriptedSpeaker::last->muted.load());
  plugin->PushMessage(std::make_shared<AudioRenderMuteMsg>(false), true);
  EXPECT_FALSE(ScriptedSpeaker::last->muted.load());

  plugin->StopRender();
  EXPECT_TRUE(OnThread([&] { return plugin->stopped(); }));
  EXPECT_FALSE(OnThread([&] { return plugin->speaker() != nullptr; }));

  AudioRenderPlugin::SetSpeakerMakerForTesting(&MakeNone);
  EXPECT_EQ(plugin->StartRender(), kAudioRenderErrCreate);
  EXPECT_EQ(log.Matching("speaker construct failed.").size(), 1u);
  AudioRenderPlugin::SetSpeakerMakerForTesting(&MakeScripted);
  ScriptedSpeaker::init_result.store(-3);
  EXPECT_EQ(plugin->StartRender(), kAudioRenderErrInit);
  EXPECT_EQ(log.Matching("speaker init failed.").size(), 1u);
  // A speaker whose Init failed is not kept, so the plugin is left as if StartRender had not been
  // called.
  EXPECT_FALSE(OnThread([&] { return plugin->speaker() != nullptr; }));
}

// The speaker takes 1000 of 1764 bytes and then closes. The remaining 764 must wait in a copy,
// because the sender's frame may be in use elsewhere and has to stay as it was.
TEST_F(AudioRenderPluginTest, APartialTakeGoesOnInAPrivateCopy) {
  ASSERT_EQ(plugin->StartRender(), 0);
  Play();
  ScriptedSpeaker* spk = ScriptedSpeaker::last;
  spk->accept.store(1000);
  spk->once.store(1);
  auto msg = Frame(1764, 9, 123456);
  // Copied before the frame is handed over, so a change made to the sender's buffer would show.
  const std::vector<uint8_t> original(msg->frame->Data(), msg->frame->Data() + 1764);
  EXPECT_EQ(Add(msg), 0);
  EXPECT_EQ(msg->frame->DataSize(), 1764u);
  EXPECT_EQ(std::vector<uint8_t>(msg->frame->Data(), msg->frame->Data() + 1764), original);
  // ASSERT_TRUE leaves only the lambda, which spares the checks below it a null frame; the test
  // itself goes on.
  OnThread([&] {
    ASSERT_TRUE(plugin->current());
    EXPECT_NE(plugin->current().get(), msg->frame.get());
    EXPECT_EQ(plugin->current()->DataSize(), 764u);
    // The remainder keeps the whole frame's timestamp; it is not moved on by the 1000 bytes
    // already taken.
    EXPECT_EQ(plugin->current()->mPts, 123456);
  });
  // The speaker takes again: the 764 bytes come first, then the next frame whole.
  auto next = Frame(1764, 50);
  // once is cleared before accept is raised. The retry timer may offer data between the two lines,
  // and with once still set that take would close the speaker again.
  spk->once.store(0);
  spk->accept.store(1 << 30);
  EXPECT_EQ(Add(next), 0);
  ASSERT_TRUE(WaitFor([&] { return spk->Received().size() == 1000u + 764u + 1764u; }));
  std::vector<uint8_t> expected = original;
  expected.insert(expected.end(), next->frame->Data(), next->frame->Data() + 1764);
  EXPECT_EQ(spk->Received(), expected);
  auto offers = spk->Offers();
  // Retries while the speaker was closed may add more offers of 764, so only the first two entries
  // have a fixed value.
  ASSERT_GE(offers.size(), 3u);
  EXPECT_EQ(offers[0], 1764);
  EXPECT_EQ(offers[1], 764);
}

// The clock adds up forward steps of the position: 0 to 10000 adds 10000, back to 4000 adds
// nothing, and 4000 to 9000 adds 5000, which makes 15000.
TEST_F(AudioRenderPluginTest, TheClockFollowsThePlayedPositionOnly) {
  ASSERT_EQ(plugin->StartRender(), 0);
  Play();
  ScriptedSpeaker* spk = ScriptedSpeaker::last;
  EXPECT_EQ(ClockTime(), 0);
  spk->pos.store(10000);
  ASSERT_TRUE(WaitFor([&] { return ClockTime() == 10000; }));
  // A position that goes back does not move the clock, but becomes the reference.
  spk->pos.store(4000);
  // Waits until the plugin has seen the step back. If the position went on to 9000 unseen, it
  // would still be below 10000 and the clock would not reach 15000.
  ASSERT_TRUE(WaitFor([&] { return OnThread([&] { return plugin->last_pos(); }) == 4000; }));
  EXPECT_EQ(ClockTime(), 10000);
  spk->pos.store(9000);
  ASSERT_TRUE(WaitFor([&] { return ClockTime() == 15000; }));
  // Frames handed over move nothing by themselves.
  EXPECT_EQ(Add(Frame(17640, 3)), 0);
  EXPECT_EQ(OnThread([&] { return plugin->last_pos(); }), 9000);
  EXPECT_EQ(ClockTime(), 15000);
}

// With the speaker closed, the first of three frames becomes the current one and two stay queued.
// Pausing must keep all three, and a flush must drop both the current frame and the queue.
TEST_F(AudioRenderPluginTest, PauseKeepsTheQueueAndFlushEmptiesIt) {
  ASSERT_EQ(plugin->StartRender(), 0);
  Play();
  ScriptedSpeaker* spk = ScriptedSpeaker::last;
  spk->accept.store(0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Add(Frame(1764, static_cast<uint8_t>(i))), 0);
  EXPECT_EQ(OnThread([&] { return plugin->queued(); }), 2u);
  plugin->PushMessage(std::make_shared<PauseMsg>(), true);
  EXPECT_EQ(spk->pauses.load(), 1);
  EXPECT_EQ(OnThread([&] { return plugin->queued(); }), 2u);
  EXPECT_TRUE(OnThread([&] { return plugin->current() != nullptr; }));
  // A paused plugin refuses frames just as one that has not played yet does.
  EXPECT_EQ(Add(Frame(1764, 9)), -4);
  spk->accept.store(1 << 30);
  plugin->PushMessage(std::make_shared<PlayMsg>(), true);
  EXPECT_EQ(spk->starts.load(), 2);
  // Three frames, not four: the one offered during the pause is missing. No further Add is needed
  // to get the waiting ones moving.
  ASSERT_TRUE(WaitFor([&] { return spk->Received().size() == 3u * 1764u; }));

  spk->accept.store(0);
  EXPECT_EQ(Add(Frame(1764, 1)), 0);
  EXPECT_EQ(Add(Frame(1764, 2)), 0);
  spk->pos.store(20000);
  ASSERT_TRUE(WaitFor([&] { return OnThread([&] { return plugin->last_pos(); }) == 20000; }));
  plugin->PushMessage(std::make_shared<AudioRenderFlushMsg>(), true);
  EXPECT_EQ(spk->flushes.load(), 1);
  OnThread([&] {
    EXPECT_EQ(plugin->queued(), 0u);
    EXPECT_FALSE(plugin->current());
  });
}

// Tears the plugin down in the middle of playback, without StopRender. The dispatcher is shared by
// the whole process, so its count reaches 0 only if no other timer is left either.
TEST_F(AudioRenderPluginTest, APendingTimerDoesNotOutliveThePlugin) {
  ASSERT_EQ(plugin->StartRender(), 0);
  Play();
  // Makes sure a timer is really pending, or the teardown would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return TaskBaseDispatcher::GetInstance()->timer_count() > 0; }));
  plugin->CommonUninit();
  plugin.reset();
  // Cancelled with the plugin; nothing left to fire into it.
  EXPECT_TRUE(WaitFor([&] { return TaskBaseDispatcher::GetInstance()->timer_count() == 0; }));
}

// Uses the factory's speaker and compares what the device side captured with what was sent, byte
// for byte.
TEST(AudioRenderPluginOpenSL, PlaysFramesOnTheDeviceAndClocksWhatWasPlayed) {
  AudioRenderPlugin::SetSpeakerMakerForTesting(nullptr);
  auto core = MakeMicroCoreHandler();
  auto plugin = std::make_shared<AudioRenderPlugin>(core.get());
  ASSERT_EQ(plugin->CommonInit(), 0);
  AudioRenderParams p;
  p.sample_format = 1;
  p.frame_samples = 441;
  p.sample_rate = 44100;
  p.channels = 2;
  ASSERT_EQ(plugin->Init(p), 0);
  ASSERT_EQ(plugin->StartRender(), 0);
  plugin->PushMessage(std::make_shared<PrepareMsg>(), true);
  plugin->PushMessage(std::make_shared<PlayMsg>(), true);
  std::vector<uint8_t> sent;
  // 40 frames of 10 ms, 16-bit values that never make a silent chunk.
  for (int i = 0; i < 40; ++i) {
    auto msg = Frame(1764, static_cast<uint8_t>(i * 3 + 1));
    // Odd offsets hold the high byte of each little-endian sample; the set bit keeps it from being
    // zero.
    for (uint32_t k = 1; k < 1764; k += 2) msg->frame->Data()[k] |= 0x10;
    sent.insert(sent.end(), msg->frame->Data(), msg->frame->Data() + 1764);
    int32_t r = 0;
    ASSERT_TRUE(WaitFor([&] { return (r = plugin->PushData(msg, true)) == 0; }));
    // Keep the queue short, as a real upstream paced by the recording clock would.
    ASSERT_TRUE(WaitFor([&] { return plugin->GetTaskQueue()->Invoke(Location("test", "t"), [&] { return plugin->queued(); }) < 8u; }));
  }
  // 400 ms of data: 20 chunks of 20 ms.
  ASSERT_TRUE(WaitFor([&] { return plugin->GetClock()->GetBroadcastTime() == 400000; }, 5000));
  std::vector<uint8_t> all(HostSLCapturedSize());
  all.resize(HostSLCopyCaptured(all.data(), all.size()));
  std::vector<uint8_t> data;
  // The speaker queues whole chunks of 3528 bytes and fills gaps with zeroed ones. Stepping by
  // that size and dropping all-zero chunks leaves just the data.
  for (size_t off = 0; off + 3528 <= all.size(); off += 3528) {
    bool silent = true;
    for (size_t i = off; i < off + 3528 && silent; ++i) silent = all[i] == 0;
    if (!silent) data.insert(data.end(), all.begin() + off, all.begin() + off + 3528);
  }
  EXPECT_EQ(data, sent);
  plugin->StopRender();
  plugin->CommonUninit();
}

}  // namespace
