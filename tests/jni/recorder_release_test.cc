// Release from Java in every recorder state: the events it sends, the file of a part still being
// written (recording or stopping) closed as a cancel closes it, and no recorder thread left.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "audio/engine/audio_engine_service.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/record_jni.h"
#include "record/recorder/record_params.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/source/media_source_service.h"
#include "render/core/render_log.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"
#include "tests/jni/recorder_test_util.h"

namespace {

using pxne::test::Env;
using pxne::test::JavaObject;
using plugin_test::WaitFor;
using recorder_test::NewBitmap;
using recorder_test::Paint;

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

constexpr int kW = 96, kH = 64;
constexpr int64_t kFrameUs = 33333;
constexpr int kSamplesPerFrame = 1470;
// Generous: every wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

// The threads of one recorder, cut as Linux cuts names (15 characters). The render plugin's
// thread also names Mesa's llvmpipe workers, which live with their screen: it is left out.
const std::vector<std::string>& RecorderThreads() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const char* full : {"recorder_multi_source_plugin19_tid", "timeline_plugin7_tid", "media_source_service17_tid",
                             "audio_engine_service18_tid", "video_encoder_plugin3_tid", "audio_encoder_plugin5_tid",
                             "muxer_plugin1_tid"}) {
      out.push_back(std::string(full).substr(0, 15));
    }
    return out;
  }();
  return names;
}

std::map<std::string, int> CountThreads() {
  std::map<std::string, int> counts;
  for (const auto& name : RecorderThreads()) counts[name] = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return counts;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string name = base_test::ReadBytes(std::string("/proc/self/task/") + e->d_name + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    auto it = counts.find(name);
    if (it != counts.end()) ++it->second;
  }
  closedir(dir);
  return counts;
}

struct ReleaseCase {
  const char* name;
  int32_t state;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class RecorderReleaseTest : public ::testing::TestWithParam<ReleaseCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure());
    SetRenderLogCallback(&Quiet);
    env_ = Env();
    ASSERT_TRUE(recorder_.obj() && sources_.obj() && events_.obj());
  }
  void TearDown() override {
    if (h_) recorder_.Void("release", "(J)V", h_);
    for (jlong s : {video_, audio_}) {
      if (s) sources_.Void("nativeDestroy", "(J)V", s);
    }
    if (bitmap_) env_->DeleteGlobalRef(bitmap_);
    SetRenderLogCallback(nullptr);
  }

  void Prepare() {
    h_ = recorder_.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
    ASSERT_NE(h_, 0);
    recorder_.Void("setCallback", "(JLjava/lang/Object;)V", h_, events_.obj());
    recorder_.Void("setParam", "(JII)V", h_, jint{kParamFrameRate}, jint{30});
    recorder_.Void("setVideoSize", "(JII)V", h_, jint{kW}, jint{kH});
    video_ = sources_.Long("nativeCreateVideoWithInfo", "(II)J", jint{kW}, jint{kH});
    audio_ = sources_.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
    ASSERT_NE(video_, 0);
    ASSERT_NE(audio_, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", audio_, jboolean{true}, jboolean{true}, jboolean{false});
    sources_.Void("nativeSetNeedRender", "(JZZZ)V", audio_, jboolean{false}, jboolean{true}, jboolean{false});
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, video_), 0);
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, audio_), 0);
    bitmap_ = NewBitmap(env_, kW, kH);
  }

  void Start(const std::string& path) {
    jstring jpath = env_->NewStringUTF(path.c_str());
    ASSERT_EQ(recorder_.Int("start", "(JLjava/lang/String;J)I", h_, jpath, jlong{-1}), 0);
    env_->DeleteLocalRef(jpath);
    service_ = RecorderRegistry::Find(h_)->GetPlugin()->GetMediaSourceService();
    base_ = service_->GetCurrentTime();
    paced_ = 0;
  }

  // One frame time of pushed picture, and of audio when asked, paced on the media time as a
  // camera would deliver them.
  void Push(bool with_audio) {
    const int64_t due = base_ + paced_ * kFrameUs;
    ASSERT_TRUE(WaitFor([&] { return service_->GetCurrentTime() >= due; }, kWaitMs)) << paced_;
    Paint(env_, bitmap_, paced_);
    EXPECT_EQ(recorder_.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h_, video_, bitmap_), 0);
    ++paced_;
    if (!with_audio) return;
    jbyteArray array = tone_.Next(env_);
    EXPECT_EQ(recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", h_, audio_, array, env_->GetArrayLength(array)), 0);
    env_->DeleteLocalRef(array);
  }

  JNIEnv* env_ = nullptr;
  JavaObject recorder_{Env(), "com/vantor/cliprasdk/recorder/NativeRecorder"};
  JavaObject sources_{Env(), "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  JavaObject events_{Env(), "pxnetest/RecorderEvents"};
  jlong h_ = 0;
  jlong video_ = 0;
  jlong audio_ = 0;
  jobject bitmap_ = nullptr;
  std::shared_ptr<MediaSourceService> service_;
  int64_t base_ = 0;
  int paced_ = 0;
  recorder_test::Tone tone_{kSamplesPerFrame};
};

// Prepared and previewing: release sends nothing. Recording and stopping: the part ends as a
// cancel ends it (onDuration 0, onExit 0 0 0 on the recorder's thread, after the progress and,
// when stopping, the encoder information), and its file is closed with its trailer: ffprobe
// finds both streams and ffmpeg decodes it without error.
TEST_P(RecorderReleaseTest, EndsEveryStateCleanly) {
  const int32_t state = GetParam().state;
  base_test::TempDir dir;
  const std::string path = dir.File("part.mp4");
  const std::map<std::string, int> before = CountThreads();
  Prepare();
  if (state >= kRecorderPreviewing) {
    ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  }
  // The video time the encoder has reported so far, -1 before any.
  auto video_time = [&] {
    int64_t t = -1;
    for (const auto& [text, thread] : events_.SplitStrings("lines")) {
      if (text.rfind("onDuration ", 0) == 0) t = std::max<int64_t>(t, atoll(text.c_str() + 11));
    }
    return t;
  };
  auto plugin = RecorderRegistry::Find(h_)->GetPlugin();
  if (state >= kRecorderRecording) {
    Start(path);
    for (int i = 0; i < 30; ++i) Push(true);
    if (state == kRecorderStopping) {
      // The audio stops coming (its engine paused) at once, while the video goes on for another
      // second, so the part waits in the stopping state for an audio time that never reaches the
      // video's. Paused later, the engine's own sound would follow the media time past the
      // pictures a loaded machine's encoder is still working through.
      plugin->SetStopWaitForTesting(3600 * 1000);
      ASSERT_EQ(PluginHelper::Pause(plugin->GetAudioEngineService(), true), 0);
    }
    // A loaded machine may still be drawing the first recorded picture when the pushes end (a
    // second of them): the part is released once half of it has reached the encoder, so it has
    // progress to show and a file longer than the check below.
    ASSERT_TRUE(WaitFor([&] { return video_time() >= 500000; }, kWaitMs)) << video_time();
  }
  if (state == kRecorderStopping) {
    for (int i = 0; i < 30; ++i) Push(false);
    // The stop takes the video time the encoder has reported: wait until it is well past the
    // audio, as a loaded machine may encode far behind the pushes.
    ASSERT_TRUE(WaitFor([&] { return video_time() >= 1800000; }, kWaitMs)) << video_time();
    ASSERT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
  }
  ASSERT_EQ(plugin->GetRecorderState(), state);
  std::weak_ptr<RecorderMultiSourcePlugin> weak = plugin;
  plugin.reset();
  service_.reset();

  recorder_.Void("release", "(J)V", h_);
  EXPECT_FALSE(RecorderRegistry::Find(h_));
  EXPECT_TRUE(weak.expired());
  h_ = 0;

  const auto events = events_.SplitStrings("lines");
  if (state <= kRecorderPreviewing) {
    EXPECT_EQ(events.size(), 0u);
  } else {
    ASSERT_GE(events.size(), 3u);
    auto progress = [&](size_t k) {
      return events[k].first.rfind("onDuration ", 0) == 0 && events[k].first != "onDuration 0";
    };
    size_t i = 0;
    while (i < events.size() && progress(i)) ++i;
    EXPECT_GT(i, 0u) << "progress while recording";
    std::vector<std::string> tail;
    for (size_t k = i; k < events.size(); ++k) tail.push_back(events[k].first);
    std::vector<std::string> want = {"onDuration 0", "onExit 0 0 0"};
    if (state == kRecorderStopping) want.insert(want.begin(), "onEncoderInfoBack 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(tail, want);
    for (const auto& [text, thread] : events) {
      EXPECT_EQ(thread, "recorder_multi_") << text;
    }

    rapidjson::Document doc;
    ASSERT_TRUE(media_test::Probe(path, &doc)) << "no whole file at " << path;
    const auto* v = media_test::StreamOf(doc, "video");
    const auto* a = media_test::StreamOf(doc, "audio");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(media_test::Str(*v, "codec_name"), "h264");
    EXPECT_EQ(media_test::Str(*a, "codec_name"), "aac");
    EXPECT_GT(std::stod(media_test::Str(doc["format"], "duration")), 0.3);
    EXPECT_EQ(media_test::PassthroughDecodeErrors(path), "");
  }
  if (state <= kRecorderPreviewing) {
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "no part was started";
  }

  // Every thread of the recorder has ended.
  for (const auto& [name, count] : before) {
    EXPECT_TRUE(WaitFor([&, n = name, c = count] { return CountThreads()[n] == c; }, kWaitMs)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(States, RecorderReleaseTest,
                         ::testing::Values(ReleaseCase{"Prepared", kRecorderPrepared},
                                           ReleaseCase{"Previewing", kRecorderPreviewing},
                                           ReleaseCase{"Recording", kRecorderRecording},
                                           ReleaseCase{"Stopping", kRecorderStopping}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

}  // namespace
