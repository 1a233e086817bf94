/*
 * Runs a MuxerPlugin on its own task queue, feeds it packets from a generated clip and checks its
 * return values, its messages and the files it leaves, mostly read back with ffprobe. Packets are
 * copied with chosen times and handed to the plugin through a blocking call, so a result can be
 * checked as soon as the call returns. Messages to the owner cross to a second plugin, so tests
 * wait for them or flush its queue before they count. Times are in microseconds, and a limit of 0
 * means none.
 */
#include "base/thread/mutex.h"
#include "muxer/muxer_plugin.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "encoder/audio/audio_encoder_plugin.h"
#include "encoder/packet_msg.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "record/source/media_source_msg.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"

namespace {

using media_test::Probe;
using media_test::StreamOf;
using media_test::Str;
using plugin_test::WaitFor;

// Takes the place of the recording's owner and keeps what the muxer reports. Completions are
// counted, not flagged, so that a second one would show.
class OwnerPlugin : public TarzoPlugin {
 public:
  OwnerPlugin(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "owner_plugin", "owner_p", kTaskQueueThreadFixed) {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    MutexLock lock(&mutex);
    if (msg->type() == kMuxerCompleteMsgType) ++completes;
    if (msg->type() == kMuxerErrorMsgType) errors.push_back(static_cast<MuxerErrorMsg&>(*msg).code);
    return 0;
  }
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int Completes() {
    MutexLock lock(&mutex);
    return completes;
  }
  // Guards the two fields below: messages are handled on the plugin's thread while tests read from
  // their own.
  Mutex mutex;
  int completes = 0;
  // Codes in order of arrival, so the first is that of the first failure reported.
  std::vector<int32_t> errors;
};

// The clip and its packets are made once for the suite; the core and both plugins are new for each
// test, so no limit, error or end time carries over between tests.
class MuxerPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new media_test::TempDir;
    // No B-frames means decode order equals display order, which lets Restamped give one time to
    // both pts and dts. The GOP of 30 goes with the type Restamped sets on every 30th picture.
    ASSERT_TRUE(media_test::Ffmpeg(
        "-f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 "
        "-c:v libx264 -g 30 -bf 0 -pix_fmt yuv420p -c:a aac -ac 2",
        dir_->File("source.mp4")));
    packets_ = new media_test::FilePackets;
    ASSERT_TRUE(media_test::ReadFilePackets(dir_->File("source.mp4"), packets_));
  }
  static void TearDownTestSuite() {
    delete packets_;
    delete dir_;
  }
  void SetUp() override {
    core = MakeMicroCoreHandler();
    // This id must equal the one given to SetOwnerId below, or the muxer's completion and error
    // messages would not reach this plugin.
    owner = std::make_shared<OwnerPlugin>(core.get(), 19);
    muxer = std::make_shared<MuxerPlugin>(core.get(), 8);
    // The muxer publishes its time only when it has a clock, and the tests read that time back
    // through it.
    muxer->SetClock(MakeMediaClock());
    muxer->SetOwnerId(19);
    ASSERT_EQ(owner->CommonInit(), 0);
    ASSERT_EQ(muxer->CommonInit(), 0);
  }
  void TearDown() override {
    // The muxer goes first, while the plugin it reports to is still running.
    muxer->CommonUninit();
    owner->CommonUninit();
  }
  // Size, channels and sample rate must match the generated clip, because its packets are written
  // unchanged apart from their type and times.
  MuxerInitParam Param(const std::string& name, bool video, bool audio, int64_t limit) {
    MuxerInitParam p;
    p.path = dir_->File(name);
    p.time_limit = limit;
    p.config.has_video = video;
    p.config.video_codec = 1;
    p.config.width = 160;
    p.config.height = 120;
    p.config.has_audio = audio;
    p.config.audio_codec = 1001;
    p.config.channels = 2;
    p.config.sample_rate = 44100;
    p.config.sample_format = 1;
    return p;
  }
  // The fixture's k-th frame packet (configurations skipped, cycling) stamped with pts.
  static MediaPacket* Restamped(bool video, size_t k, int64_t pts, int64_t duration) {
    auto& list = video ? packets_->video : packets_->audio;
    // Entry 0 is the configuration, so the index runs over 1 to size - 1 and wraps: in a list of
    // 61, k = 59 gives entry 60 and k = 60 gives entry 1 again. The list must hold at least one
    // frame, or the modulo divides by zero.
    MediaPacket* src = list[1 + k % (list.size() - 1)];
    // A copy, since the source packet is shared by the whole suite and would otherwise keep the
    // new times.
    MediaPacket* p = media_test::CopyPacket(src->Data(), static_cast<int>(src->DataSize()), video);
    p->type = video ? (k % 30 == 0 ? 5 : 1) : 6;
    p->mPts = p->mDts = pts;
    p->mDuration = duration;
    return p;
  }
  // Uses up the caller's reference to the packet, and returns what the muxer's write gave.
  int32_t Send(MediaPacket* p, bool video) {
    std::shared_ptr<PluginData> msg;
    if (video) {
      msg = std::make_shared<VideoPacketMsg>(MakeSharedFrame(static_cast<VideoPacket*>(p), false));
    } else {
      msg = std::make_shared<AudioPacketMsg>(static_cast<AudioPacket*>(p));
      // The audio message holds a reference of its own, so the caller's is dropped here; the video
      // branch hands its reference over instead.
      p->Release();
    }
    // The plugin's fields belong to its thread, so the call is run there. Invoke waits for it, and
    // the link may be null because OnReceiveData does not use it.
    return muxer->GetTaskQueue()->Invoke(Location("send", "test"), [&] { return muxer->OnReceiveData(msg, nullptr); });
  }
  void SendConfigs(bool video, bool audio) {
    if (video) {
      // Send takes a reference away and the suite's list must keep its own, so one is added first.
      // The same holds for audio.
      packets_->video[0]->AddRef();
      Send(packets_->video[0], true);
    }
    if (audio) {
      packets_->audio[0]->AddRef();
      Send(packets_->audio[0], false);
    }
  }

  static media_test::TempDir* dir_;
  static media_test::FilePackets* packets_;
  std::shared_ptr<MicroCoreHandler> core;
  std::shared_ptr<OwnerPlugin> owner;
  std::shared_ptr<MuxerPlugin> muxer;
};
media_test::TempDir* MuxerPluginTest::dir_ = nullptr;
media_test::FilePackets* MuxerPluginTest::packets_ = nullptr;

// The packet whose end passes the limit is written, later ones are dropped, the file ends
// exactly at the limit, and the owner hears of it once.
TEST_F(MuxerPluginTest, TimeLimitCutsTheLastPacketAndCompletesOnce) {
  ASSERT_EQ(muxer->Init(Param("limit.mp4", true, false, 1000000)), 0);
  SendConfigs(true, false);
  for (int i = 0; i < 60; ++i) Send(Restamped(true, i, i * 33333, 33333), true);
  int64_t video_end = 0, audio_end = 0;
  ASSERT_EQ(muxer->GetDuration(&video_end, &audio_end), 0);
  // Picture 30 starts at 999990, just under the limit, so it is written and ends at 1033323. That
  // end marks the video as done, and pictures 31 to 59 are dropped without moving it.
  EXPECT_EQ(video_end, 30 * 33333 + 33333);
  EXPECT_EQ(audio_end, 0);
  ASSERT_TRUE(WaitFor([&] { return owner->Completes() == 1; }));
  // The clock gets the last packet's real end, not the limit.
  EXPECT_EQ(muxer->GetClock()->GetBroadcastTime(), 30 * 33333 + 33333);
  // Completion has already closed the file, so this only releases the muxer and must not turn into
  // an error.
  ASSERT_EQ(muxer->UnInit(true), 0);
  // A second completion, if one had been sent, would be handled before the count below.
  owner->Flush();
  EXPECT_EQ(owner->Completes(), 1);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(dir_->File("limit.mp4"), &doc));
  const auto* v = StreamOf(doc, "video");
  ASSERT_NE(v, nullptr);
  // Pictures 0 to 30. The last would run to 1.033 s, but the close cuts its duration at the limit.
  EXPECT_EQ(std::stoi(Str(*v, "nb_frames")), 31);
  EXPECT_NEAR(std::stod(Str(*v, "duration")), 1.0, 0.001);
}

// Sound reaches 151 * 23219 = 3506069 while the pictures stay at 499995, so CheckProgress caps the
// published time at 499995 + 2000000 = 2499995. Later sound publishes that same value again.
TEST_F(MuxerPluginTest, PublishedTimeStaysWithinTwoSecondsOfTheSlowerStream) {
  ASSERT_EQ(muxer->Init(Param("ahead.mp4", true, true, 0)), 0);
  SendConfigs(true, true);
  for (int i = 0; i < 15; ++i) Send(Restamped(true, i, i * 33333, 33333), true);  // to 0.5 s
  for (int i = 0; i < 151; ++i) Send(Restamped(false, i, i * 23219, 23219), false);  // to 3.5 s
  EXPECT_EQ(muxer->GetClock()->GetBroadcastTime(), 15 * 33333 + 2000000);
  ASSERT_EQ(muxer->UnInit(true), 0);
  owner->Flush();
  EXPECT_EQ(owner->Completes(), 0);  // no limit, no completion
}

TEST_F(MuxerPluginTest, ALimitLowersOnlyToATimeNotYetWritten) {
  ASSERT_EQ(muxer->Init(Param("lower.mp4", true, true, 10000000)), 0);
  SendConfigs(true, true);
  // Both counters run on through the whole test, so the packet times stay continuous across the
  // changes of limit.
  int v = 0, a = 0;
  while (v * 33333 < 6000000) Send(Restamped(true, v, v * 33333, 33333), true), ++v;
  while (a * 23219 < 6000000) Send(Restamped(false, a, a * 23219, 23219), false), ++a;
  // The pictures already end at 181 * 33333 = 6033273, past the new limit, so SetLimit leaves the
  // 10 s one in place.
  muxer->PushMessage(std::make_shared<MuxerTimeLimitMsg>(5000000), true);
  // With a limit of 5 s these packets would mark both streams as done and bring a completion;
  // under 10 s they are ordinary packets.
  for (int i = 0; i < 30; ++i) Send(Restamped(true, v, v * 33333, 33333), true), ++v;
  for (int i = 0; i < 40; ++i) Send(Restamped(false, a, a * 23219, 23219), false), ++a;
  owner->Flush();
  EXPECT_EQ(owner->Completes(), 0);  // the lowering was ignored
  // The pictures now end at 211 * 33333 = 7033263, so 8 s is still ahead of them and is accepted.
  // Both streams must then pass it before the completion is sent.
  muxer->PushMessage(std::make_shared<MuxerTimeLimitMsg>(8000000), true);
  while (v * 33333 < 8100000) Send(Restamped(true, v, v * 33333, 33333), true), ++v;
  while (a * 23219 < 8100000) Send(Restamped(false, a, a * 23219, 23219), false), ++a;
  ASSERT_TRUE(WaitFor([&] { return owner->Completes() == 1; }));
}

// Sound far ahead of the pictures (a large buffer pushed at once) does not hold the limit up: it
// lowers to where the pictures are, and the file ends there, its sound within one AAC frame.
TEST_F(MuxerPluginTest, SoundAheadOfThePicturesEndsAtTheLoweredLimit) {
  ASSERT_EQ(muxer->Init(Param("sound_ahead.mp4", true, true, 0)), 0);
  SendConfigs(true, true);
  for (int i = 0; i < 30; ++i) Send(Restamped(true, i, i * 33333, 33333), true);  // to 1 s
  for (int i = 0; i < 431; ++i) Send(Restamped(false, i, i * 23219, 23219), false);  // to 10 s
  // The recording had no limit, and 1000000 is not lower than 0, so SetLimit takes it without
  // looking at video_end_. The next picture's time is 999990 + 10, exactly the limit, which tests
  // the >= in AddVideoPacket.
  muxer->PushMessage(std::make_shared<MuxerTimeLimitMsg>(1000000), true);
  // A picture that starts at the limit is left out.
  Send(Restamped(true, 30, 30 * 33333 + 10, 33333), true);
  // No sound packet follows the new limit, so audio is never marked done and no completion closes
  // the file. This close applies the limit.
  ASSERT_EQ(muxer->UnInit(true), 0);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(dir_->File("sound_ahead.mp4"), &doc));
  const auto* v = StreamOf(doc, "video");
  const auto* a = StreamOf(doc, "audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(std::stoi(Str(*v, "nb_frames")), 30);
  EXPECT_NEAR(std::stod(Str(*v, "duration")), 1.0, 0.001);
  // One AAC frame is 1024 samples, 1024 / 44100 = 0.02322 s, so sound may overrun the limit by
  // that much.
  EXPECT_LE(std::stod(Str(*a, "duration")), 1.0 + 0.0233);
}

// Pictures that stop before the limit the file closes with: the last one is shown up to the
// limit, and the duration the muxer gives is the file's, not where the pictures stopped.
TEST_F(MuxerPluginTest, TheDurationReachesTheLimitTheLastPictureIsShownTo) {
  ASSERT_EQ(muxer->Init(Param("held_on.mp4", true, true, 0)), 0);
  SendConfigs(true, true);
  for (int i = 0; i < 15; ++i) Send(Restamped(true, i, i * 33333, 33333), true);  // to 0.5 s
  for (int i = 0; i < 86; ++i) Send(Restamped(false, i, i * 23219, 23219), false);  // to 2 s
  muxer->PushMessage(std::make_shared<MuxerTimeLimitMsg>(1800000), true);
  ASSERT_EQ(muxer->UnInit(true), 0);
  int64_t video_end = 0, audio_end = 0;
  // The end times outlive the close; only the next open resets them.
  ASSERT_EQ(muxer->GetDuration(&video_end, &audio_end), 0);
  // The pictures ended at 499995, and CloseMuxer moved that up to the limit.
  EXPECT_EQ(video_end, 1800000);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(dir_->File("held_on.mp4"), &doc));
  const auto* v = StreamOf(doc, "video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::stoi(Str(*v, "nb_frames")), 15);
  EXPECT_NEAR(std::stod(Str(*v, "duration")), 1.8, 0.001);
  // Without a limit nothing is stretched: the duration stays where the pictures end.
  ASSERT_EQ(muxer->Init(Param("no_limit.mp4", true, true, 0)), 0);
  SendConfigs(true, true);
  for (int i = 0; i < 15; ++i) Send(Restamped(true, i, i * 33333, 33333), true);
  for (int i = 0; i < 20; ++i) Send(Restamped(false, i, i * 23219, 23219), false);
  ASSERT_EQ(muxer->UnInit(true), 0);
  ASSERT_EQ(muxer->GetDuration(&video_end, &audio_end), 0);
  // With a limit of 0 the test time_limit_ > video_end_ fails, so 499995 stands.
  EXPECT_EQ(video_end, 15 * 33333);
}

// Packets still queued when the muxer opens a file were sent for none (an encoder flushed after a
// start whose muxer could not open its file): they stay out of the new one, whose own packets
// then start its streams.
TEST_F(MuxerPluginTest, PacketsQueuedBeforeAnOpenStayOutOfItsFile) {
  // The muxer's thread is held while the stale packets and then the open are queued.
  Mutex hold;
  MutexLock held(&hold);
  std::atomic<bool> holding{false};
  muxer->ReceiveAsyncTask([&] {
    holding = true;
    MutexLock wait(&hold);
  });
  // The blocking task must be running, not just queued. Otherwise the open, which as a command
  // goes ahead of data, could run before the stale packets are in the queue.
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  for (int i = 0; i < 2; ++i) {
    // Times from 500000 on, so a stale packet that got into the file would show in its first pts
    // or its packet count.
    auto* stale = static_cast<AudioPacket*>(Restamped(false, i, 500000 + i * 23219, 23219));
    auto msg = std::make_shared<AudioPacketMsg>(stale);
    stale->Release();
    ASSERT_EQ(muxer->PushData(msg, false), 0);
  }
  int32_t opened = -1;
  // Init blocks until the muxer's thread runs it, and that thread is held, so it needs a thread of
  // its own.
  std::thread open([&] { opened = muxer->Init(Param("after_stale.mp4", false, true, 0)); });
  // The open has to be queued behind the stale packets before the thread is let go. This is an
  // EXPECT because returning here would destroy a joinable std::thread, which ends the process.
  EXPECT_TRUE(WaitFor([&] { return muxer->GetTaskQueue()->GetCommandTaskCount() >= 1; }));
  held.Unlock();
  // The join also makes the other thread's write to opened visible here.
  open.join();
  ASSERT_EQ(opened, 0);
  SendConfigs(false, true);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Send(Restamped(false, i, i * 23219, 23219), false), 0) << i;
  ASSERT_EQ(muxer->UnInit(true), 0);
  owner->Flush();
  {
    MutexLock lock(&owner->mutex);
    EXPECT_TRUE(owner->errors.empty());
  }
  const std::string pts = media_test::Run("ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 '" +
                                          dir_->File("after_stale.mp4") + "'");
  EXPECT_EQ(pts.substr(0, pts.find('\n')), "0.000000") << pts;
  // ffprobe prints one line per packet: the 20 sent after the open, with neither a stale one nor
  // the configuration among them.
  EXPECT_EQ(std::count(pts.begin(), pts.end(), '\n'), 20) << pts;
}

TEST_F(MuxerPluginTest, PacketsWithoutAMuxerAndFailedWritesAreReported) {
  plugin_test::LogLines logs;
  // No Init has run yet, so there is no muxer to write to.
  EXPECT_EQ(Send(Restamped(true, 0, 0, 33333), true), kMuxErrState);
  EXPECT_EQ(Send(Restamped(false, 0, 0, 23219), false), kMuxErrState);
  EXPECT_EQ(logs.Matching("add video packet without muxer init").size(), 1u);
  EXPECT_EQ(logs.Matching("add audio packet without muxer init").size(), 1u);

  MuxerInitParam p = Param("", true, false, 0);
  base_test::TempDir dir;
  p.path = dir.File("full.mp4");
  p.config.fast_start = false;
  // Writes that take a file past 4096 bytes fail while this object lives, which stands for a full
  // disk.
  base_test::FileSizeLimit full(4096);
  ASSERT_EQ(muxer->Init(p), 0);
  SendConfigs(true, false);
  int32_t worst = 0;
  // Stops at the first failure. The 2000 is only a bound: if no write failed, worst would stay 0
  // and the check below would fail.
  for (int i = 0; i < 2000 && worst == 0; ++i) worst = Send(Restamped(true, i, i * 33333, 33333), true);
  // The header's write is the first to meet the full disk.
  EXPECT_TRUE(worst == kMuxErrHeader || worst == kMuxErrWrite) << worst;
  // Writing stops: the next packet is refused at once.
  EXPECT_EQ(Send(Restamped(true, 3000, 3000 * 33333, 33333), true), kMuxErrWrite);
  muxer->UnInit(true);
  owner->Flush();
  MutexLock lock(&owner->mutex);
  ASSERT_FALSE(owner->errors.empty());
  // The refused packet returns before a message is sent, so the first code is that of the write
  // that really failed.
  EXPECT_EQ(owner->errors[0], worst);
}

// Only a file closed whole without the audio that never came says so; a file that could not be
// written does not, nor does a whole one with its audio, nor the next open.
TEST_F(MuxerPluginTest, ClosedWithoutAudioOnlyForAWholeFile) {
  struct Case {
    const char* name;
    // Every case declares an audio stream; this says whether its configuration and packets are
    // ever sent.
    bool audio_config;
    rlim_t size_limit;  // 0: none
    bool without_audio;
  } cases[] = {
      {"no_audio.mp4", false, 0, true},
      {"with_audio.mp4", true, 0, false},
      {"no_audio_full.mp4", false, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MuxerInitParam p = Param(c.name, true, true, 0);
    p.config.fast_start = false;
    // Held by pointer so that the limit can cover Init, the writes and the close, and then be
    // lifted within the same pass.
    std::unique_ptr<base_test::FileSizeLimit> full;
    if (c.size_limit) full = std::make_unique<base_test::FileSizeLimit>(c.size_limit);
    ASSERT_EQ(muxer->Init(p), 0);
    // The first case leaves the flag true, so the second pass through here shows that an open
    // clears it. The order of the cases matters for this.
    EXPECT_FALSE(muxer->ClosedWithoutAudio());
    SendConfigs(true, c.audio_config);
    for (int i = 0; i < 60; ++i) Send(Restamped(true, i, i * 33333, 33333), true);
    if (c.audio_config) {
      for (int i = 0; i < 80; ++i) Send(Restamped(false, i, i * 23220, 23220), false);
    }
    const int32_t closed = muxer->UnInit(true);
    full.reset();
    EXPECT_EQ(muxer->ClosedWithoutAudio(), c.without_audio);
    if (c.without_audio) {
      // The missing audio is still reported as an error although the file is whole, so a caller
      // needs ClosedWithoutAudio to tell the two apart.
      EXPECT_EQ(closed, kMuxErrStream);
      rapidjson::Document doc;
      ASSERT_TRUE(Probe(p.path, &doc));
      EXPECT_NE(StreamOf(doc, "video"), nullptr);
    } else if (c.size_limit) {
      EXPECT_LT(closed, 0);
      // NoteClose sets the flag only for kMuxErrStream with no earlier error, so the size failure
      // must be the one returned.
      EXPECT_NE(closed, kMuxErrStream);
    } else {
      EXPECT_EQ(closed, 0);
    }
  }
}

// Pushed PCM through the AAC encoder plugin into the muxer plugin: an audio-only file.
TEST_F(MuxerPluginTest, PushedPcmBecomesAnAudioOnlyFile) {
  auto encoder = std::make_shared<AudioEncoderPlugin>(core.get());
  encoder->SetOwnerId(19);
  ASSERT_EQ(encoder->CommonInit(), 0);
  // The link has to exist before frames are sent, since it carries the encoder's packets to the
  // muxer.
  ASSERT_EQ(core->LinkSourceDest(encoder, muxer, std::make_shared<MediaLinkConf>(5, 8, 2)), 0);
  encoder->Flush();
  AudioEncoderParams params;
  params.channels = 2;
  params.bit_rate_kbps = 128;
  params.stream_type = kAacAdts;
  params.flag = true;
  ASSERT_EQ(encoder->Init(&params), 0);
  MuxerInitParam mp = Param("pcm.mp4", false, true, 0);
  ASSERT_EQ(muxer->Init(mp), 0);
  for (int i = 0; i < 200; ++i) {
    // 441 samples at 44100 Hz last 10 ms, hence the step of 10000; 200 frames make 2 s.
    auto* frame = new AudioFrame(44100, 2, 1, 441, i * 10000);
    auto* s = reinterpret_cast<int16_t*>(frame->Data());
    // The phase comes from the sample's place in the whole stream, i * 441 + n, so the 1000 Hz
    // tone has no jumps between frames. Both channels get the same value.
    for (int n = 0; n < 441; ++n) s[2 * n] = s[2 * n + 1] = static_cast<int16_t>(10000 * sin(2 * M_PI * 1000 * (i * 441 + n) / 44100.0));
    auto req = std::make_shared<AudioFrameReq>();
    req->frame = MakeSharedFrame(frame, false);
    ASSERT_EQ(PluginHelper::SendData(encoder, req), 0);
  }
  // The order matters: the encoder takes its queued frames, then is shut down, and only then is
  // the muxer's queue flushed, so that the packets sent to it are counted in audio_end.
  encoder->Flush();
  ASSERT_EQ(encoder->UnInit(true), 0);
  muxer->Flush();
  int64_t video_end = 0, audio_end = 0;
  muxer->GetDuration(&video_end, &audio_end);
  // The encoder works in whole AAC frames of about 23220, so the end is allowed to be about two of
  // them off.
  EXPECT_NEAR(audio_end, 2000000, 50000);
  ASSERT_EQ(muxer->UnInit(true), 0);
  encoder->CommonUninit();

  const std::string out = dir_->File("pcm.mp4");
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(out, &doc));
  ASSERT_EQ(doc["streams"].Size(), 1u);
  const auto* a = StreamOf(doc, "audio");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Str(*a, "codec_name"), "aac");
  EXPECT_EQ((*a)["channels"].GetInt(), 2);
  EXPECT_NEAR(std::stod(Str(doc["format"], "duration")), 2.0, 0.1);
  EXPECT_EQ(media_test::DecodeErrors(out), "");
  int status = 0;
  // Mixed down to one channel so that the raw file is a plain run of samples for the transform
  // below.
  base_test::Run("ffmpeg -nostdin -v error -y -i '" + out + "' -ac 1 -f s16le '" + dir_->File("pcm.raw") + "'", &status);
  ASSERT_EQ(status, 0);
  // Finds the strongest frequency in 32768 samples, skipping the first 4096 so that the start of
  // the stream does not count. A bin is 44100 / 32768 = 1.35 Hz wide, so the tone falls in bin
  // 743, which is 999.95 Hz and prints as 1000. The tolerance of 3 allows about two bins.
  const std::string peak = base_test::Run(
      "/usr/bin/python3 -c \"import numpy as n,sys;a=n.fromfile(sys.argv[1],dtype='<i2').astype(float);"
      "s=abs(n.fft.rfft(a[4096:4096+32768]));print(int(round(n.argmax(s)*44100/32768)))\" '" + dir_->File("pcm.raw") + "'");
  EXPECT_NEAR(std::stoi(peak), 1000, 3);
}

}  // namespace
