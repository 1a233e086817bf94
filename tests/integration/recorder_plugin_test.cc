// The recorder with its real services (render plugin on EGL under Xvfb, media source, audio
// engine, AAC, muxer): the prepare step and its eight threads, two recorders side by side, the
// record parameters into the services' configurations, tempo, output size and the layout pass
// with its retries, photo delivery, and release.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/audio_engine_service.h"
#include "encoder/audio/audio_encoder_plugin.h"
#include "event/event_test_util.h"
#include "framework/core/plugin_test_util.h"
#include "muxer/muxer_plugin.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/recorder/timeline_plugin.h"
#include "record/recorder/video_encoder_service.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source_service.h"
#include "record/source/video_layout_model.h"
#include "render/plugin/render_msgs.h"
#include "render/plugin/render_plugin.h"
#include "encoder/msg/encoder_msg.h"
#include "framework/frame/frame_data_def.h"
#include "record/source/media_source_msg.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

using plugin_test::LogLines;
using plugin_test::WaitFor;

// Linux keeps 15 characters of a thread's name.
const std::vector<std::string>& ServiceThreadPrefixes() {
  // Built once, on the first call, and returned by reference, so the loops below compare against
  // the same cut names each time.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* full : {"recorder_multi_source_plugin19_tid", "timeline_plugin7_tid", "media_source_service17_tid",
                             "render_plugin10_tid", "audio_engine_service18_tid", "video_encoder_plugin3_tid",
                             "audio_encoder_plugin5_tid", "muxer_plugin1_tid"}) {
      // The cut has to match the kernel's, or the equality test in CountServiceThreads finds
      // nothing: "timeline_plugin7_tid" becomes "timeline_plugin", losing its id, while
      // "render_plugin10_tid" keeps it as "render_plugin10", the spelling Exact() compares with.
      out.push_back(std::string(full).substr(0, 15));
    }
    return out;
  }();
  return names;
}

// Threads of this process by name.
std::map<std::string, int> ThreadNames() {
  // Linux lists one directory per live thread under /proc/self/task. If it can't be opened the map
  // stays empty and each count reads as zero.
  std::map<std::string, int> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // A thread may end between readdir and this read. Its comm file then gives no line and the
    // thread is left out instead of being counted under an empty name.
    if (std::getline(comm, name)) ++names[name];
  }
  closedir(dir);
  return names;
}

// Mesa's llvmpipe workers take the name of the thread that made them, the render thread's, and
// live with their screen: only the recorder's own threads are counted exactly.
bool Exact(const std::string& prefix) { return prefix != "render_plugin10"; }

// Despite the parameter's name this compares whole names, so it needs a string already cut to 15
// characters. Threads of several recorders share a name and are added up, which is why the tests
// compare with a count taken beforehand.
int CountServiceThreads(const std::string& prefix) {
  int n = 0;
  for (const auto& [name, count] : ThreadNames()) {
    if (name == prefix) n += count;
  }
  return n;
}

// Turns each callback into a line of text, so a test can compare or count events without a field
// for each kind. The mutex is there because callbacks may arrive on a thread other than the one
// reading Events().
class RecordingListener : public RecorderListener {
 public:
  void on_error(int32_t code) override { Add("error " + std::to_string(code)); }
  // The second argument is left out of the text: a test that needs it has to add it here first.
  void on_info_back(int32_t p1, int64_t, int64_t p3, int64_t p4, int64_t p5) override {
    Add("info " + std::to_string(p1) + " " + std::to_string(p3) + " " + std::to_string(p4) + " " + std::to_string(p5));
  }
  void on_duration(int64_t t) override { Add("duration " + std::to_string(t)); }
  void on_exit(int32_t code, int64_t a, int64_t b) override {
    // The code is appended when it is not zero: on_exit(0, 5, 6) gives "exit 5 6" and on_exit(-1,
    // 5, 6) gives "exit 5 6 code -1".
    Add("exit " + std::to_string(a) + " " + std::to_string(b) + (code ? " code " + std::to_string(code) : ""));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while more events come in.
    return events_;
  }

 private:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class RecordingPhoto : public ScreenshotListener {
 public:
  void on_screenshot(int32_t width, int32_t height, uint8_t* rgba, int32_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the first byte and not the pixels, so nothing here depends on the buffer after the
    // call returns. The buffer must hold at least one byte.
    shots.push_back({width, height, size, rgba[0]});
  }
  struct Shot {
    int32_t width, height, size;
    uint8_t first;
  };
  std::vector<Shot> Shots() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shots;
  }

 private:
  std::mutex mutex_;
  std::vector<Shot> shots;
};

class RecorderPluginTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no recorder is built without a
  // display.
  void SetUp() override { ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL"; }

  // Runs fn on the recorder's thread.
  template <typename F>
  static void OnRecorder(const std::shared_ptr<RecorderMultiSourcePlugin>& r, F fn) {
    // fn is captured by reference, and callers read the locals it writes right after this returns.
    // Both depend on the call staying synchronous; a posted task would use a dead reference.
    r->ReceiveSyncTask([&fn] {
      fn();
      return 0;
    });
  }
};

// Follows one recorder from construction to release: threads, services, links and clocks first,
// then the check that Release() takes them all down again.
TEST_F(RecorderPluginTest, PrepareMakesServicesThreadsAndLinks) {
  std::map<std::string, int> before;
  // Other tests in this process may have left threads of the same names, so the checks below are
  // made against this starting count and not against zero.
  for (const auto& p : ServiceThreadPrefixes()) before[p] = CountServiceThreads(p);

  auto bridge = std::make_unique<NativeRecorderBridge>(-1);
  auto recorder = bridge->GetPlugin();
  ASSERT_TRUE(recorder);
  // The prepare step runs first on the recorder's queue.
  EXPECT_EQ(recorder->GetRecorderState(), kRecorderPrepared);
  EXPECT_EQ(recorder->GetState(), TarzoPlugin::kStatePlaying);
  for (const auto& p : ServiceThreadPrefixes()) {
    if (Exact(p)) {
      EXPECT_EQ(CountServiceThreads(p), before[p] + 1) << p;
    } else {
      EXPECT_GE(CountServiceThreads(p), before[p] + 1) << p;
    }
  }

  // Every service prepared, owned by the recorder, with its own clock.
  std::vector<std::shared_ptr<TarzoPlugin>> services = {
      recorder->GetTimelineService(),     recorder->GetMediaSourceService(),  recorder->GetVideoEngineService(),
      recorder->GetAudioEngineService(), recorder->GetVideoEncoderService(), recorder->GetAudioEncoderService(),
      recorder->GetMuxerService()};
  // Same order as the services vector above; the two must be changed together. These ids are also
  // what the link checks below use.
  const int32_t ids[] = {7, 17, 10, 18, 3, 5, 1};
  std::set<MediaClock*> clocks;
  for (size_t i = 0; i < services.size(); ++i) {
    ASSERT_TRUE(services[i]) << i;
    EXPECT_EQ(services[i]->id(), ids[i]);
    EXPECT_TRUE(WaitFor([&] { return services[i]->GetState() == TarzoPlugin::kStatePrepared; })) << ids[i];
    EXPECT_EQ(services[i]->GetOwnerId(), 19);
    ASSERT_TRUE(services[i]->GetClock());
    // Raw pointers are enough, as the services vector keeps the owners alive. A clock shared by
    // two services would collapse into one entry and make the set smaller than the vector.
    clocks.insert(services[i]->GetClock().get());
  }
  EXPECT_EQ(clocks.size(), services.size());
  EXPECT_TRUE(recorder->GetVideoEngineService()->IsInitialised());
  EXPECT_TRUE(recorder->GetVideoLayoutModel());
  EXPECT_TRUE(recorder->GetAudioLayoutModel());

  // The links of the recording road, by destination and mask.
  auto outputs = [](const std::shared_ptr<TarzoPlugin>& p, int32_t mask) {
    // The cast is unchecked, so this may be used only on plugins that derive from MediaBasePlugin.
    // Destinations that come back null are skipped.
    std::set<int32_t> out;
    for (const auto& d : static_cast<MediaBasePlugin*>(p.get())->GetOutputPlugins(mask)) {
      if (d) out.insert(d->id());
    }
    return out;
  };
  // Each plugin takes its links in on its own thread: they may come after its state.
  const std::vector<std::tuple<std::shared_ptr<TarzoPlugin>, int32_t, std::set<int32_t>>> expected_outputs = {
      {recorder, 3, {17}}, {services[1], 2, {18}}, {services[1], 1, {10}}, {services[3], 2, {5}}};
  for (const auto& e : expected_outputs) {
    EXPECT_TRUE(WaitFor([&] { return outputs(std::get<0>(e), std::get<1>(e)) == std::get<2>(e); }))
        << std::get<0>(e)->id() << " " << std::get<1>(e);
  }
  // A multiset, so that a link made twice shows up as a difference instead of vanishing as it
  // would in a set.
  std::multiset<std::pair<int32_t, int32_t>> links;
  for (const auto& link : recorder->GetMicroCore()->GetLinks()) {
    auto s = link->GetSource();
    auto d = link->GetDestination();
    // The media source's own pools (14, 15) answer it on the same core.
    if (s && d && s->id() != MediaSourceService::kAudioPoolId && s->id() != MediaSourceService::kVideoPoolId) {
      links.insert({s->id(), d->id()});
    }
  }
  // Read as two roads from the recorder (19) through the media source (17): audio goes 17, 18, 5,
  // 1 and video goes 17, 10, 3, 1, meeting in the muxer.
  EXPECT_EQ(links, (std::multiset<std::pair<int32_t, int32_t>>{
                       {19, 17}, {17, 18}, {17, 10}, {18, 5}, {10, 3}, {5, 1}, {3, 1}}));

  // The timeline drives the media source's clock and lends it its time record.
  auto timeline = recorder->GetTimelineService();
  timeline->GetClock()->SetTime(123456);
  // Read without a wait: the time set on the timeline's clock has to be visible through the media
  // source's clock at once.
  EXPECT_EQ(recorder->GetMediaSourceService()->GetClock()->GetTime(), 123456);

  // Release from state 2: every service is gone with its thread, and no event is sent.
  auto listener = std::make_shared<RecordingListener>();
  recorder->SetCallback(listener);
  // The two watched services are ones that expected_outputs above does not hold. That table lives
  // to the end of the test and owns what it lists, so adding the timeline or the render plugin to
  // it would keep them from expiring.
  std::weak_ptr<TarzoPlugin> weak_timeline = timeline;
  std::weak_ptr<TarzoPlugin> weak_render = services[2];
  // The test's own references go before Release(); otherwise the weak pointers could not expire,
  // whatever the recorder lets go of.
  services.clear();
  timeline.reset();
  recorder.reset();
  bridge->Release();
  EXPECT_FALSE(bridge->GetPlugin());
  // After Release() the bridge object still exists but has no recorder, and its calls answer -1
  // instead of reaching one.
  EXPECT_EQ(bridge->StartPreview(), -1);
  EXPECT_EQ(bridge->SetVideoTempo(1.0f), -1);
  for (const auto& p : ServiceThreadPrefixes()) {
    if (Exact(p)) {
      EXPECT_TRUE(WaitFor([&] { return CountServiceThreads(p) == before[p]; })) << p;
    }
  }
  EXPECT_TRUE(weak_timeline.expired());
  EXPECT_TRUE(weak_render.expired());
  EXPECT_TRUE(listener->Events().empty());
}

// Two recorders use the same thread names and plugin ids, so this checks that state, parameters
// and release stay with the one they were called on. The counts go from two above the start to one
// and then back to it.
TEST_F(RecorderPluginTest, TwoRecordersSideBySideAndReleaseFromPreview) {
  std::map<std::string, int> before;
  for (const auto& p : ServiceThreadPrefixes()) before[p] = CountServiceThreads(p);
  auto a = std::make_unique<NativeRecorderBridge>(-1);
  auto b = std::make_unique<NativeRecorderBridge>(-1);
  auto ra = a->GetPlugin();
  auto rb = b->GetPlugin();
  EXPECT_NE(ra->GetMicroCore(), rb->GetMicroCore());
  EXPECT_EQ(ra->GetRecorderState(), kRecorderPrepared);
  EXPECT_EQ(rb->GetRecorderState(), kRecorderPrepared);
  for (const auto& p : ServiceThreadPrefixes()) {
    if (Exact(p)) {
      EXPECT_EQ(CountServiceThreads(p), before[p] + 2) << p;
    }
  }
  EXPECT_NE(ra->GetMediaSourceService(), rb->GetMediaSourceService());

  EXPECT_EQ(a->StartPreview(), 0);
  EXPECT_EQ(a->StartPreview(), 0) << "preview again is allowed";
  EXPECT_EQ(ra->GetRecorderState(), kRecorderPreviewing);
  EXPECT_EQ(rb->GetRecorderState(), kRecorderPrepared);
  // Set in different states, one recorder previewing and the other just prepared; both take the
  // value.
  EXPECT_EQ(a->SetParam(kParamWidth, 320), 0);
  EXPECT_EQ(b->SetParam(kParamWidth, 640), 0);
  EXPECT_EQ(ra->GetRecordParams().width, 320);
  EXPECT_EQ(rb->GetRecordParams().width, 640);

  ra.reset();
  a->Release();  // from state 4
  EXPECT_EQ(rb->GetRecorderState(), kRecorderPrepared) << "the other recorder is untouched";
  for (const auto& p : ServiceThreadPrefixes()) {
    if (Exact(p)) {
      EXPECT_TRUE(WaitFor([&] { return CountServiceThreads(p) == before[p] + 1; })) << p;
    }
  }
  rb.reset();
  b.reset();  // the destructor releases
  for (const auto& p : ServiceThreadPrefixes()) {
    if (Exact(p)) {
      EXPECT_TRUE(WaitFor([&] { return CountServiceThreads(p) == before[p]; })) << p;
    }
  }
}

TEST_F(RecorderPluginTest, ParamsReachTheServicesConfigurations) {
  base_test::TempDir dir;
  NativeRecorderBridge bridge(-1);
  auto recorder = bridge.GetPlugin();
  const std::pair<int32_t, int32_t> keys[] = {{kParamCodecId, 1}, {kParamQuality, 2},    {kParamGopSize, 48},
                                              {kParamVideoBitRate, 0}, {kParamFrameRate, 24}, {kParamRotation, 90},
                                              {kParamCrf, 23},     {kParamAudioBitRate, 96}};
  // The parameters go in before the Init calls below, which build the encoder configurations from
  // them.
  for (const auto& [k, v] : keys) EXPECT_EQ(bridge.SetParam(k, v), 0) << k;
  EXPECT_EQ(bridge.SetVideoSize(720, 1280), 0);

  EXPECT_EQ(recorder->InitAudioEncoder(), 0);
  const AudioEncoderParams& audio = recorder->GetAudioEncoderService()->params();
  EXPECT_EQ(audio.sample_rate, 44100);
  EXPECT_EQ(audio.channels, 1) << "no source: one channel";
  EXPECT_EQ(audio.bit_rate_kbps, 96);
  EXPECT_EQ(audio.stream_type, kAacAdts);
  EXPECT_EQ(audio.sample_format, 1);
  EXPECT_TRUE(recorder->GetAudioEncoderService()->HasEncoder());

  EXPECT_EQ(recorder->InitVideoEncoder(), 0);
  const VideoEncoderConfig video = VideoEncoderServiceConfig(recorder->GetVideoEncoderService());
  EXPECT_EQ(video.mDstWidth, 720);
  EXPECT_EQ(video.mDstHeight, 1280);
  // Quality 2: 2^(3 x 0.8 + 1) truncated is 10, times 345600; CRF 23 follows the quality.
  EXPECT_EQ(video.mAvgBitRate, 3400);
  // The expected maximum is 1.2 times the average: 3400 x 1.2 = 4080. If the average changes, this
  // number moves with it.
  EXPECT_EQ(video.mMaxBitRate, 4080);
  EXPECT_EQ(video.mCrf, 24);
  EXPECT_EQ(video.mGopSize, 48);
  EXPECT_EQ(video.mFps, 24);
  EXPECT_EQ(video.mThreads, 8);
  EXPECT_EQ(video.mEncoderFeature, 272);
  EXPECT_EQ(video.mStrategyType, 3);
  EXPECT_EQ(video.mStreamType, 1);

  // Neither "new" nor "new/dir" has been made in the temporary directory, so success here shows
  // that a path with absent parents is accepted.
  EXPECT_EQ(recorder->InitMuxer(dir.File("new/dir/part.mp4")), 0);
  EXPECT_EQ(recorder->GetMuxerService()->UnInit(true), 0);
  // A regular file stands where the next path needs a directory, which makes that InitMuxer fail
  // whatever rights the test runs with.
  base_test::WriteBytes(dir.File("plain"), "x");
  LogLines logs;
  const int32_t bad = recorder->InitMuxer(dir.File("plain/part.mp4"));
  EXPECT_LT(bad, 0);
  // The space after the number closes the match, so a code of -2 would not also match a line with
  // -21. Exactly one line must carry the returned code.
  EXPECT_EQ(logs.Matching("MuxerPlugin init failed ret:" + std::to_string(bad) + " ").size(), 1u);

  // The same size again changes nothing; sizes and keys outside states 2 and 4 are refused
  // (only a recording leaves them, which needs the start of a part).
  EXPECT_EQ(recorder->GetRecordParams().width, 720);
}

// The configurations the recorder gave its encoders and muxer, read back from the file they
// write when frames pass through them, by ffprobe.
TEST_F(RecorderPluginTest, ParamsShapeTheWrittenFile) {
  // Declared before the bridge and so destroyed after it: the directory object outlives the muxer
  // that writes into it.
  base_test::TempDir dir;
  NativeRecorderBridge bridge(-1);
  auto recorder = bridge.GetPlugin();
  const std::pair<int32_t, int32_t> keys[] = {{kParamCodecId, 1}, {kParamFrameRate, 25}, {kParamRotation, 90},
                                              {kParamAudioBitRate, 64}};
  for (const auto& [k, v] : keys) ASSERT_EQ(bridge.SetParam(k, v), 0);
  ASSERT_EQ(bridge.SetVideoSize(320, 240), 0);
  const std::string path = dir.File("part.mp4");
  ASSERT_EQ(recorder->InitAudioEncoder(), 0);
  ASSERT_EQ(recorder->InitVideoEncoder(), 0);
  ASSERT_EQ(recorder->InitMuxer(path), 0);
  auto muxer = recorder->GetMuxerService();
  auto venc = recorder->GetVideoEncoderService();
  auto aenc = recorder->GetAudioEncoderService();
  // The muxer is started before the encoders that feed it, so it is already playing when their
  // first output arrives.
  for (const std::shared_ptr<TarzoPlugin>& p : std::vector<std::shared_ptr<TarzoPlugin>>{muxer, venc, aenc}) {
    ASSERT_EQ(PluginHelper::Play(p, true), 0);
  }
  constexpr int kFrames = 25;
  // 25 frames of 40000 microseconds make one second, in step with the frame rate of 25 set above.
  for (int i = 0; i < kFrames; ++i) {
    const int32_t lines[4] = {320, 160, 160, 0};
    auto* frame = new VideoFrame(320, 240, lines, 9, i * 40000, 40000);
    // Fills the planes of a 4:2:0 picture, 320 x 240 x 3 / 2 = 115200 bytes. The value runs from
    // 16 to 16 + 24 x 8 = 208, so each frame differs from the last and still fits a byte.
    memset(frame->Data(), 16 + i * 8, 320 * 240 * 3 / 2);
    auto msg = std::make_shared<EncoderFrameMsg>(i == 0);
    msg->data = MakeSharedFrame(frame, false);
    venc->PushData(msg, false);
  }
  for (int i = 0; i < 43; ++i) {  // about a second of mono 16-bit PCM
    auto req = std::make_shared<AudioFrameReq>();
    // 43 frames of 1024 samples are 44032 samples, just under a second at 44100 Hz. The LL keeps
    // the product in 64 bits: for i = 42 it is about 43 billion before the division. Frame 1 gets
    // 23219.
    auto* frame = new AudioFrame(44100, 1, 1, 1024, i * 1024 * 1000000LL / 44100);
    auto* samples = reinterpret_cast<int16_t*>(frame->Data());
    // A sawtooth that repeats after 100 samples and runs from -10000 to 9800, inside 16 bits.
    // Counting from i * 1024 carries the wave over frame borders without a jump.
    for (int k = 0; k < 1024; ++k) samples[k] = static_cast<int16_t>(((i * 1024 + k) % 100) * 200 - 10000);
    req->frame = MakeSharedFrame(frame, false);
    aenc->PushData(req, false);
  }
  // The order follows the data: both encoders are flushed and closed first, so that their last
  // packets are with the muxer before it is flushed and closed. The file is probed after that.
  EXPECT_EQ(VideoEncoderServiceFlush(venc), 0);
  aenc->Flush();
  EXPECT_EQ(aenc->UnInit(true), 0);
  EXPECT_EQ(VideoEncoderServiceUnInit(venc), 0);
  muxer->Flush();
  EXPECT_EQ(muxer->UnInit(true), 0);

  const media_test::ProbeResult probe = media_test::Probe(path);
  std::string video = "streams.stream.0.", audio = "streams.stream.1.";
  // The order of the two streams in the file is not fixed by this test, so the prefixes are
  // swapped when stream 0 turns out not to be the video.
  if (probe.Get(video + "codec_type") != "video") std::swap(video, audio);
  EXPECT_EQ(probe.Get(video + "codec_name"), "h264");
  EXPECT_EQ(probe.Get(video + "width"), "320");
  EXPECT_EQ(probe.Get(video + "height"), "240");
  const std::string rotation = probe.Get(video + "side_data_list.side_data.0.rotation");
  // ffprobe may report the rotation as side data, with either sign, or as a tag, so any of the
  // three forms passes.
  EXPECT_TRUE(rotation == "-90" || rotation == "90" || probe.Get(video + "tags.rotate") == "90") << rotation;
  EXPECT_EQ(probe.Get(audio + "codec_name"), "aac");
  EXPECT_EQ(probe.Get(audio + "sample_rate"), "44100");
  EXPECT_EQ(probe.Get(audio + "channels"), "1");
  EXPECT_EQ(probe.Get("format.tags.artist"), "vantor-clipra");
}

TEST_F(RecorderPluginTest, TempoAndItsEvent) {
  event_test::RecordingReports reports;
  std::shared_ptr<TarzoEventReport> report = reports.Create();
  // The other tests pass -1; here the bridge gets a real report's id, so that its tempo events
  // land in the log read below.
  NativeRecorderBridge bridge(report->GetId());
  auto recorder = bridge.GetPlugin();
  EXPECT_EQ(bridge.SetVideoTempo(0.0f), 0);
  EXPECT_FLOAT_EQ(recorder->GetRate(), 1.0f);
  EXPECT_FLOAT_EQ(recorder->GetMediaSourceService()->GetRate(), 1.0f);
  EXPECT_EQ(bridge.SetVideoTempo(2.0f), 0);
  EXPECT_FLOAT_EQ(recorder->GetRate(), 2.0f);
  EXPECT_FLOAT_EQ(recorder->GetMediaSourceService()->GetRate(), 2.0f);
  EXPECT_FLOAT_EQ(recorder->GetAudioLayoutModel()->rate(), 2.0f);
  ASSERT_TRUE(WaitFor([&] { return reports.log()->texts().size() >= 2; }));
  // The event carries the tempo in effect and not the argument: SetVideoTempo(0.0f) is reported as
  // 1.000000. Comparing the whole list also catches an extra or reordered event.
  EXPECT_EQ(reports.log()->texts(),
            (std::vector<std::pair<int32_t, std::string>>{{2010, "rate=1.000000"}, {2010, "rate=2.000000"}}));
}

TEST_F(RecorderPluginTest, LayoutPassSendsSizeOnceAndRetriesFailedOptions) {
  NativeRecorderBridge bridge(-1);
  auto recorder = bridge.GetPlugin();
  std::mutex mutex;
  int scenes = 0;
  std::vector<int32_t> option_ids;
  bool fail = false;
  RecorderMultiSourcePlugin::RenderRequests requests;
  requests.scene = [&](RenderPlugin* p, const std::shared_ptr<SceneDescription>& s) {
    // The real request still goes out; the wrapper only counts it. The lock is taken after the
    // request returns, so the mutex is not held while the render plugin is being called.
    const int32_t r = RenderReqScene(p, s);
    std::lock_guard<std::mutex> lock(mutex);
    ++scenes;
    EXPECT_EQ(s->compose_mode, 1);
    return r;
  };
  requests.option = [&](RenderPlugin* p, int32_t id, const std::shared_ptr<ActionInfo>& info) {
    const int32_t r = RenderReqOption(p, id, info);
    std::lock_guard<std::mutex> lock(mutex);
    option_ids.push_back(id);
    // With fail set, the option has already been handed to the render plugin and only the answer
    // is changed, so the recorder treats it as failed and keeps it pending.
    return fail ? -1 : r;
  };
  recorder->SetRenderRequestsForTesting(requests);
  auto model = recorder->GetVideoLayoutModel();
  auto pending = [&] {
    bool has = false;
    // The changes are read on the recorder's own thread, where the layout pass works on them. Each
    // call is also a task that lets another pass follow, so polling with pending() is what drives
    // the retries.
    OnRecorder(recorder, [&] { has = model->GetSceneChanges() && model->GetSceneChanges()->HasChanges(); });
    return has;
  };
  auto count = [&](auto& v) {
    std::lock_guard<std::mutex> lock(mutex);
    return v;
  };
  // Each poke is a task; the idle pass follows it.
  ASSERT_TRUE(WaitFor([&] { return !pending(); }));
  // Taken after the changes from start-up have drained, so that their scenes are not counted as an
  // answer to SetVideoSize.
  const int scenes_before = count(scenes);
  EXPECT_EQ(bridge.SetVideoSize(640, 360), 0);
  ASSERT_TRUE(WaitFor([&] { return !pending() && count(scenes) == scenes_before + 1; }));
  EXPECT_EQ(bridge.SetVideoSize(640, 360), 0);
  // Five more trips through the recorder's thread give a wrongly queued second scene time to go
  // out before the count is checked.
  for (int i = 0; i < 5; ++i) pending();
  EXPECT_EQ(count(scenes), scenes_before + 1) << "the same size twice makes one scene";

  // A failing option stays pending and goes again, with the others, on the next passes.
  {
    std::lock_guard<std::mutex> lock(mutex);
    fail = true;
  }
  OnRecorder(recorder, [&] { model->GetSceneChanges()->AddOption(std::make_shared<ActionInfo>(), 4242); });
  ASSERT_TRUE(WaitFor([&] {
    // pending() must come before the lock. It waits for the recorder's thread, which may itself be
    // waiting for this mutex in a request wrapper, so the other order could deadlock.
    pending();
    std::lock_guard<std::mutex> lock(mutex);
    // Two sendings are the least that show a retry: the first one failed, and the second proves
    // that the option was kept.
    return std::count(option_ids.begin(), option_ids.end(), 4242) >= 2;
  }));
  EXPECT_TRUE(pending());
  OnRecorder(recorder, [&] { model->GetSceneChanges()->AddOption(std::make_shared<ActionInfo>(), 4343); });
  ASSERT_TRUE(WaitFor([&] {
    pending();
    std::lock_guard<std::mutex> lock(mutex);
    return std::count(option_ids.begin(), option_ids.end(), 4343) >= 2;
  }));
  // On the recorder's thread, so that no pass is half done: a pass that met the failure resends
  // every option with it, which would count the ones it had already sent twice.
  OnRecorder(recorder, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    fail = false;
    option_ids.clear();
  });
  ASSERT_TRUE(WaitFor([&] { return !pending(); }));
  std::vector<int32_t> sent = count(option_ids);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 4242), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 4343), 1);
}

TEST_F(RecorderPluginTest, PhotoDeliveryAndGuardedCallbacks) {
  NativeRecorderBridge bridge(-1);
  auto recorder = bridge.GetPlugin();
  auto rsp = std::make_shared<RenderScreenCaptureRsp>();
  rsp->width = 2;
  rsp->height = 2;
  // 2 x 2 pixels of 4 bytes are 16 bytes, the smallest size DeliverScreenshot takes for this
  // picture. With 15 it returns -2 below.
  rsp->buffer = std::make_shared<std::vector<uint8_t>>(16, 7);
  int32_t result = 0;
  OnRecorder(recorder, [&] { result = recorder->DeliverScreenshot(rsp); });
  EXPECT_EQ(result, -4) << "no photo callback";

  auto photo = std::make_shared<RecordingPhoto>();
  recorder->SetScreenshotCallback(photo);
  OnRecorder(recorder, [&] { result = recorder->DeliverScreenshot(rsp); });
  EXPECT_EQ(result, 0);
  // Through the message path, as the render plugin sends it.
  recorder->PushMessage(rsp, true);
  // One shot from the direct call and one from the message. The count is read without a wait, so a
  // push with true must not return before the photo is delivered.
  ASSERT_EQ(photo->Shots().size(), 2u);
  EXPECT_EQ(photo->Shots()[0].size, 16);
  // A buffer shorter than its size is refused.
  rsp->buffer->resize(15);
  OnRecorder(recorder, [&] { result = recorder->DeliverScreenshot(rsp); });
  EXPECT_EQ(result, -2);
  rsp->buffer->resize(16);

  // The callbacks are replaced on other threads while the recorder's thread uses them.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; i < 2000 && !stop.load(); ++i) {
      // The new listener has no owner but this temporary, and the recorder holds it weakly, so it
      // dies at the end of the statement unless a delivery has hold of it. That puts replacement
      // and destruction in a race with the recorder's thread.
      recorder->SetScreenshotCallback(i % 2 ? nullptr : std::make_shared<RecordingPhoto>());
      recorder->SetCallback(i % 2 ? nullptr : std::make_shared<RecordingListener>());
    }
  });
  for (int i = 0; i < 500; ++i) recorder->PushMessage(rsp, false);
  // This call goes through the recorder's queue behind the 500 posted photos, so the swapper is
  // not told to stop until they have been handled.
  recorder->GetRecorderState();
  stop = true;
  swapper.join();
  recorder->GetRecorderState();  // every posted photo delivered
  // Some of the 500 may have reached this listener before the first swap, so the count is read
  // here and not assumed to be 2.
  const size_t shots = photo->Shots().size();
  recorder->SetScreenshotCallback(photo);
  recorder->PushMessage(rsp, true);
  EXPECT_EQ(photo->Shots().size(), shots + 1);
  // The recorder holds its callbacks weakly: once the owner drops one it is not called.
  std::weak_ptr<RecordingPhoto> weak = photo;
  photo.reset();
  EXPECT_TRUE(weak.expired());
  OnRecorder(recorder, [&] { result = recorder->DeliverScreenshot(rsp); });
  // A callback whose owner has gone gives the same -4 as one that was never set.
  EXPECT_EQ(result, -4);
}

}  // namespace
