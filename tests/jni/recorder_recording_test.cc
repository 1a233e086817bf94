// A recording as Java makes it: record sources made by their natives, pushed bitmaps at 30 fps
// and pushed 16-bit stereo PCM through the recorder's natives, the platform encoder (the
// MediaCodec stand-in), AAC and the muxer into an MP4 that ffprobe and ffmpeg check, with the
// listener's calls in their order; and the byte arrays and bitmaps of the push natives.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/plugin_test_util.h"
#include "framework/frame/frame_data_def.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/record_jni.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "render/core/render_log.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"
#include "tests/jni/recorder_jni_test.h"
#include "tests/jni/recorder_test_util.h"

namespace {

using pxne::test::Env;
using pxne::test::JavaObject;
using plugin_test::WaitFor;
using recorder_test::NewBitmap;
using recorder_test::Paint;

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

constexpr int kW = 160, kH = 120;
constexpr int64_t kFrameUs = 33333;
constexpr int kSamplesPerFrame = 1470;

class RecorderRecordingTest : public recorder_test::RecorderJniTest {
 protected:
  void AddSources() {
    video_ = sources_.Long("nativeCreateVideoWithInfo", "(II)J", jint{kW}, jint{kH});
    audio_ = sources_.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
    ASSERT_NE(video_, 0);
    ASSERT_NE(audio_, 0);
    // The pushed pictures go into the recording; the pushed audio too, not to the speaker.
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", video_, jboolean{true}, jboolean{false}, jboolean{true});
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", audio_, jboolean{true}, jboolean{true}, jboolean{false});
    sources_.Void("nativeSetNeedRender", "(JZZZ)V", audio_, jboolean{false}, jboolean{true}, jboolean{false});
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, video_), 0);
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, audio_), 0);
  }

  jint PushAudio(jbyteArray pcm, jint length) {
    return recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", h_, audio_, pcm, length);
  }

};

TEST_F(RecorderRecordingTest, PushedBitmapsAndPcmIntoAnMp4) {
  base_test::TempDir dir;
  recorder_.Void("setCallback", "(JLjava/lang/Object;)V", h_, events_.obj());
  recorder_.Void("setParam", "(JII)V", h_, jint{kParamFrameRate}, jint{30});
  recorder_.Void("setVideoSize", "(JII)V", h_, jint{kW}, jint{kH});
  AddSources();
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  auto plugin = RecorderRegistry::Find(h_)->GetPlugin();
  auto service = plugin->GetMediaSourceService();
  const std::string path = dir.File("part.mp4");
  jstring jpath = env_->NewStringUTF(path.c_str());
  ASSERT_EQ(recorder_.Int("start", "(JLjava/lang/String;J)I", h_, jpath, jlong{-1}), 0);
  env_->DeleteLocalRef(jpath);

  jobject bitmap = NewBitmap(env_, kW, kH);
  recorder_test::Tone tone(kSamplesPerFrame);
  const int64_t base = service->GetCurrentTime();
  int paced = 0;
  auto pace = [&] {
    const int64_t due = base + paced++ * kFrameUs;
    return WaitFor([&] { return service->GetCurrentTime() >= due; }, 5000);
  };
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(pace()) << i;
    Paint(env_, bitmap, i);
    EXPECT_EQ(recorder_.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h_, video_, bitmap), 0);
    jbyteArray pcm = tone.Next(env_);
    EXPECT_EQ(PushAudio(pcm, env_->GetArrayLength(pcm)), 0);
    env_->DeleteLocalRef(pcm);
  }
  ASSERT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
  auto exited = [&] {
    const auto lines = events_.Strings("lines");
    return !lines.empty() && lines.back().rfind("onExit", 0) == 0;
  };
  // The media time stops a second past the stop, so the audio is no longer paced on it.
  for (int i = 0; i < 600 && !exited(); ++i) {
    WaitFor(exited, 30);
    jbyteArray pcm = tone.Next(env_);
    PushAudio(pcm, env_->GetArrayLength(pcm));
    env_->DeleteLocalRef(pcm);
  }
  ASSERT_TRUE(WaitFor(exited, 10000));
  env_->DeleteGlobalRef(bitmap);
  EXPECT_EQ(plugin->GetRecorderState(), kRecorderPreviewing);

  // Progress, then the encoder information at stop, then the part's duration and exit.
  const std::vector<std::string> lines = events_.Strings("lines");
  ASSERT_GE(lines.size(), 4u);
  size_t i = 0;
  int64_t last = 0;
  for (; i < lines.size() && lines[i].rfind("onDuration ", 0) == 0; ++i) {
    const int64_t t = atoll(lines[i].c_str() + 11);
    EXPECT_GE(t, last) << lines[i];
    last = t;
  }
  EXPECT_GT(i, 10u) << "progress while recording";
  ASSERT_EQ(lines.size(), i + 3) << lines.back();
  EXPECT_EQ(lines[i], "onEncoderInfoBack 0 0 0 0 0 0 0 0 0");
  ASSERT_EQ(lines[i + 1].rfind("onDuration ", 0), 0u);
  const int64_t d = atoll(lines[i + 1].c_str() + 11);
  EXPECT_EQ(lines[i + 2], "onExit 0 " + std::to_string(d) + " " + std::to_string(d));
  EXPECT_GT(d, 1500000);

  rapidjson::Document doc;
  ASSERT_TRUE(media_test::Probe(path, &doc));
  const auto* v = media_test::StreamOf(doc, "video");
  const auto* a = media_test::StreamOf(doc, "audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(media_test::Str(*v, "codec_name"), "h264");
  EXPECT_EQ((*v)["width"].GetInt(), kW);
  EXPECT_EQ((*v)["height"].GetInt(), kH);
  EXPECT_EQ(media_test::Str(*a, "codec_name"), "aac");
  EXPECT_EQ(media_test::Str(*a, "sample_rate"), "44100");
  EXPECT_EQ((*a)["channels"].GetInt(), 2);
  // Pushed frames keep the times at which they came, so on a loaded machine the last one may
  // land up to a frame late against the file's end: two frames of slack from Java.
  EXPECT_NEAR(std::stod(media_test::Str(doc["format"], "duration")), d / 1e6, 2 * kFrameUs / 1e6 + 1e-3);
  EXPECT_EQ(media_test::PassthroughDecodeErrors(path), "");
  // The pictures are the painted bitmaps, whose red ramps from 0 to 255 across every one of
  // them (mean 127), not the black of an empty canvas.
  const std::vector<media_test::Rgb> colours = media_test::FrameColours(path);
  ASSERT_FALSE(colours.empty());
  for (size_t i = 0; i < colours.size(); ++i) EXPECT_NEAR(colours[i].r, 127, 30) << "picture " << i;
}

// Beside the media source on the recorder's output: keeps the audio requests.
class AudioSink : public TarzoPlugin {
 public:
  explicit AudioSink(MicroCoreHandler* core) : TarzoPlugin(core, 61, "audio_sink", "audio_s", kTaskQueueThreadFixed) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto a = CastTo<AddAudioSourceBufferReq>(data)) sizes_.push_back(a->frame ? a->frame->DataSize() : 0);
    return 0;
  }
  std::vector<uint32_t> Sizes() {
    Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> sizes_;
};

// A length larger than the array never reads past it: the frame holds the array's bytes only.
// A negative length gives an empty frame; bad handles and a missing bitmap are refused.
TEST_F(RecorderRecordingTest, PushNativesKeepToTheirArrays) {
  base_test::TempDir dir;
  recorder_.Void("setVideoSize", "(JII)V", h_, jint{kW}, jint{kH});
  AddSources();
  auto plugin = RecorderRegistry::Find(h_)->GetPlugin();
  auto sink = std::make_shared<AudioSink>(plugin->GetMicroCore());
  ASSERT_EQ(sink->CommonInit(), 0);
  ASSERT_EQ(plugin->Link(sink, MediaBasePlugin::kLinkAll), 0);
  EXPECT_EQ(recorder_.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h_, video_, nullptr), -2);
  jbyteArray small = env_->NewByteArray(100);
  EXPECT_EQ(PushAudio(small, 100), kRecorderErrState) << "audio while prepared";
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  jstring jpath = env_->NewStringUTF(dir.File("p.mp4").c_str());
  ASSERT_EQ(recorder_.Int("start", "(JLjava/lang/String;J)I", h_, jpath, jlong{-1}), 0);
  env_->DeleteLocalRef(jpath);
  EXPECT_EQ(PushAudio(small, 4096), 0);
  EXPECT_EQ(PushAudio(small, 40), 0);
  EXPECT_EQ(PushAudio(small, -5), 0);
  EXPECT_EQ(PushAudio(nullptr, 64), 0);
  EXPECT_EQ(recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", h_, jlong{0}, small, jint{100}), -1);
  EXPECT_EQ(recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", jlong{0}, audio_, small, jint{100}), -1);
  EXPECT_EQ(sink->Sizes(), (std::vector<uint32_t>{100, 40, 0, 0}));
  env_->DeleteLocalRef(small);
  recorder_.Void("cancel", "(J)V", h_);
  EXPECT_EQ(plugin->GetRecorderState(), kRecorderPreviewing);
  EXPECT_EQ(recorder_.Int("seek", "(JJ)I", h_, jlong{0}), 0);
  EXPECT_EQ(recorder_.Int("nativeRemoveSource", "(JJ)I", h_, video_), 0);
  EXPECT_EQ(recorder_.Int("nativeRemoveSource", "(JJ)I", h_, video_), -2);
}

}  // namespace
