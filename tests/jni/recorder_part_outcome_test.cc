// What NativeRecorder tells Java against what lies on disk: a part whose file cannot be written
// (a file-size limit stands in for a full disk) ends with onError and a failed onExit and leaves
// no file; a start without room for a part is refused. A part recorded with a rotation turns the
// same way in ffprobe's side data, in our demuxer and in ffmpeg's autorotated picture. A file
// source whose video cannot be decoded is refused; an HEVC one records like an H.264 one.
#include <android/bitmap.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "framework/core/plugin_test_util.h"
#include "muxer/ffmpeg_muxer.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/record_jni.h"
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

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

constexpr int kW = 320, kH = 240;
constexpr int64_t kFrameUs = 33333;
constexpr int kSamplesPerFrame = 1470;

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The process's file-size limit while in scope: a write past it fails with EFBIG, as on a full
// disk. The JVM's own handler already ignores the SIGXFSZ that comes with it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    Set(bytes);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  void Set(rlim_t bytes) {
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

 private:
  struct rlimit saved_;
};

// Pictures no encoder can squeeze: every byte random.
void PaintNoise(JNIEnv* env, jobject bitmap, unsigned* seed) {
  AndroidBitmapInfo info;
  void* pixels = nullptr;
  ASSERT_EQ(AndroidBitmap_getInfo(env, bitmap, &info), 0);
  ASSERT_EQ(AndroidBitmap_lockPixels(env, bitmap, &pixels), 0);
  auto* p = static_cast<uint8_t*>(pixels);
  for (uint32_t y = 0; y < info.height; ++y) {
    for (uint32_t x = 0; x < info.width * 4; ++x) p[y * info.stride + x] = static_cast<uint8_t>(rand_r(seed));
  }
  AndroidBitmap_unlockPixels(env, bitmap);
}

// The top-left quarter red, the rest grey: where the red ends up shows the turn.
void PaintMarkedCorner(JNIEnv* env, jobject bitmap) {
  AndroidBitmapInfo info;
  void* pixels = nullptr;
  ASSERT_EQ(AndroidBitmap_getInfo(env, bitmap, &info), 0);
  ASSERT_EQ(AndroidBitmap_lockPixels(env, bitmap, &pixels), 0);
  auto* p = static_cast<uint8_t*>(pixels);
  for (uint32_t y = 0; y < info.height; ++y) {
    for (uint32_t x = 0; x < info.width; ++x) {
      uint8_t* px = p + y * info.stride + x * 4;
      const bool corner = x < info.width / 2 && y < info.height / 2;
      px[0] = corner ? 230 : 100;
      px[1] = corner ? 20 : 100;
      px[2] = corner ? 20 : 100;
      px[3] = 255;
    }
  }
  AndroidBitmap_unlockPixels(env, bitmap);
}

class RecorderPartOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure());
    SetRenderLogCallback(&Quiet);
    env_ = Env();
    ASSERT_TRUE(recorder_.obj() && sources_.obj() && events_.obj());
    Prepare();
  }
  void TearDown() override {
    Release();
    SetRenderLogCallback(nullptr);
  }

  void Prepare() {
    h_ = recorder_.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
    ASSERT_NE(h_, 0);
    recorder_.Void("setCallback", "(JLjava/lang/Object;)V", h_, events_.obj());
    recorder_.Void("setParam", "(JII)V", h_, jint{kParamFrameRate}, jint{30});
    recorder_.Void("setVideoSize", "(JII)V", h_, jint{kW}, jint{kH});
  }
  void Release() {
    if (h_) recorder_.Void("release", "(J)V", h_);
    for (jlong s : {video_, audio_}) {
      if (s) sources_.Void("nativeDestroy", "(J)V", s);
    }
    h_ = video_ = audio_ = 0;
  }

  // A source of pushed pictures and one of pushed PCM, both into the recording.
  void AddPushedSources() {
    video_ = sources_.Long("nativeCreateVideoWithInfo", "(II)J", jint{kW}, jint{kH});
    AddPushedAudio();
    ASSERT_NE(video_, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", video_, jboolean{true}, jboolean{false}, jboolean{true});
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, video_), 0);
  }
  void AddPushedAudio() {
    audio_ = sources_.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
    ASSERT_NE(audio_, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", audio_, jboolean{true}, jboolean{true}, jboolean{false});
    sources_.Void("nativeSetNeedRender", "(JZZZ)V", audio_, jboolean{false}, jboolean{true}, jboolean{false});
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, audio_), 0);
  }

  jint Start(const std::string& path, jlong limit = -1) {
    jstring jpath = env_->NewStringUTF(path.c_str());
    const jint ret = recorder_.Int("start", "(JLjava/lang/String;J)I", h_, jpath, limit);
    env_->DeleteLocalRef(jpath);
    return ret;
  }

  void PushAudio() {
    jbyteArray pcm = tone_.Next(env_);
    recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", h_, audio_, pcm, env_->GetArrayLength(pcm));
    env_->DeleteLocalRef(pcm);
  }

  bool Has(const std::string& prefix) {
    for (const std::string& line : events_.Strings("lines")) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Stops the part and pushes audio until it has finished; false when it never did.
  bool StopAndDrain() {
    const size_t before = Lines("onExit").size();
    EXPECT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
    auto exited = [&] { return Lines("onExit").size() > before; };
    for (int i = 0; i < 600 && !exited(); ++i) {
      WaitFor(exited, 30);
      PushAudio();
    }
    return WaitFor(exited, 10000);
  }

  // A part of pushed pictures (each painted by paint) and PCM, about a second long; true when it
  // finished.
  template <typename Paint>
  bool RecordPushedPart(const std::string& path, Paint paint) {
    auto service = RecorderRegistry::Find(h_)->GetPlugin()->GetMediaSourceService();
    if (Start(path) != 0) return false;
    jobject bitmap = recorder_test::NewBitmap(env_, kW, kH);
    const int64_t base = service->GetCurrentTime();
    for (int i = 0; i < 30; ++i) {
      WaitFor([&] { return service->GetCurrentTime() >= base + i * kFrameUs; }, 5000);
      paint(bitmap);
      recorder_.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h_, video_, bitmap);
      PushAudio();
    }
    env_->DeleteGlobalRef(bitmap);
    return StopAndDrain();
  }

  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : events_.Strings("lines")) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  JNIEnv* env_ = nullptr;
  JavaObject recorder_{Env(), "com/vantor/cliprasdk/recorder/NativeRecorder"};
  JavaObject sources_{Env(), "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  JavaObject events_{Env(), "pxnetest/RecorderEvents"};
  recorder_test::Tone tone_{kSamplesPerFrame};
  jlong h_ = 0;
  jlong video_ = 0;
  jlong audio_ = 0;
};

// The file grows into the limit while recording: Java hears the muxer's code at once, the part
// ends with that code and no duration, its broken file is gone, and the timeline has not moved.
// Then a start where no part fits is refused and makes no file; with room again a part records.
TEST_F(RecorderPartOutcomeTest, AFileThatCannotBeWrittenEndsThePartWithItsCode) {
  base_test::TempDir dir;
  // Far more bits than the limit takes in a second.
  recorder_.Void("setParam", "(JII)V", h_, jint{kParamVideoBitRate}, jint{20000});
  AddPushedSources();
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  auto plugin = RecorderRegistry::Find(h_)->GetPlugin();
  auto service = plugin->GetMediaSourceService();

  FileSizeLimit limit(RecorderMultiSourcePlugin::kMinPartBytes + 512 * 1024);
  const std::string path = dir.File("full.mp4");
  ASSERT_EQ(Start(path), 0);
  jobject bitmap = recorder_test::NewBitmap(env_, kW, kH);
  unsigned seed = 7;
  const int64_t base = service->GetCurrentTime();
  for (int i = 0; i < 900 && !Has("onError"); ++i) {
    WaitFor([&] { return service->GetCurrentTime() >= base + i * kFrameUs; }, 5000);
    PaintNoise(env_, bitmap, &seed);
    recorder_.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h_, video_, bitmap);
    PushAudio();
  }
  env_->DeleteGlobalRef(bitmap);
  ASSERT_TRUE(Has("onError")) << "the limit was never reached";
  ASSERT_TRUE(StopAndDrain());

  const std::vector<std::string> errors = Lines("onError");
  ASSERT_EQ(errors.size(), 1u);
  const int code = atoi(errors[0].c_str() + 8);
  EXPECT_TRUE(code == kMuxErrWrite || code == kMuxErrHeader || code == kMuxErrTrailer) << errors[0];
  const std::vector<std::string> exits = Lines("onExit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0], "onExit " + std::to_string(code) + " 0 0");
  EXPECT_FALSE(Exists(path)) << "a broken part stays on disk";
  EXPECT_EQ(plugin->GetRecorderState(), kRecorderPreviewing);

  // No room for a part: refused before any file is made.
  limit.Set(RecorderMultiSourcePlugin::kMinPartBytes / 2);
  const std::string second = dir.File("second.mp4");
  EXPECT_EQ(Start(second), kRecorderErrDiskFull);
  EXPECT_FALSE(Exists(second));
  EXPECT_EQ(plugin->GetRecorderState(), kRecorderPreviewing);

  // Room again: the next part records from where the failed one began.
  limit.Set(RLIM_INFINITY);
  ASSERT_EQ(Start(second), 0);
  recorder_.Void("cancel", "(J)V", h_);
  ASSERT_TRUE(WaitFor([&] { return Lines("onExit").size() == 2; }, 10000));
  EXPECT_EQ(Lines("onError").size(), 1u);
  EXPECT_EQ(Lines("onExit").back(), "onExit 0 0 0");
}

// A file source of video: HEVC records as H.264 does, its pictures in the part. A file whose video
// no decoder gives as pictures (VP9, 10-bit HEVC) or without video makes no video source, and no
// audio-and-video source either unless it has no video at all.
TEST_F(RecorderPartOutcomeTest, FileSourcesRecordWhatTheyCanDecodeAndRefuseTheRest) {
  base_test::TempDir dir;
  // Red for half a second, then blue.
  const std::string colours =
      "-f lavfi -i color=c=red:size=160x120:rate=25:duration=0.5 -f lavfi -i "
      "color=c=blue:size=160x120:rate=25:duration=1.5 -filter_complex concat=n=2 -pix_fmt yuv420p ";
  struct Case {
    const char* name;
    std::string args;
    bool records;
    bool av_made;  // whether an audio-and-video source of the file is made
  } cases[] = {
      {"h264.mp4", colours + "-c:v libx264 -g 25", true, true},
      {"hevc.mp4", colours + "-c:v libx265 -x265-params log-level=none -g 25", true, true},
      {"vp9.mp4", colours + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8", false, false},
      {"hevc10.mp4", colours + "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none", false, false},
      {"tone.m4a", "-f lavfi -i sine=frequency=440:duration=2 -c:a aac", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder of its own, so the file plays from its start on a fresh timeline.
    Release();
    Prepare();
    AddPushedAudio();
    ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
    const std::string clip = dir.File(c.name);
    ASSERT_TRUE(media_test::Ffmpeg(c.args, clip));
    jstring jclip = env_->NewStringUTF(clip.c_str());
    const jlong file = sources_.Long("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0},
                                     jlong{2000000}, jboolean{false});
    const jlong av = sources_.Long("nativeCreateAVWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0},
                                   jlong{2000000}, jboolean{false});
    env_->DeleteLocalRef(jclip);
    EXPECT_EQ(av != 0, c.av_made);
    if (av) sources_.Void("nativeDestroy", "(J)V", av);
    if (!c.records) {
      EXPECT_EQ(file, 0);
      if (file) sources_.Void("nativeDestroy", "(J)V", file);
      continue;
    }
    ASSERT_NE(file, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", file, jboolean{true}, jboolean{false}, jboolean{true});
    ASSERT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, file), 0);
    // A source is added paused; the update plays it.
    ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, file), 0);
    const std::string path = dir.File(std::string("part_") + c.name + ".mp4");
    ASSERT_EQ(Start(path), 0);
    auto service = RecorderRegistry::Find(h_)->GetPlugin()->GetMediaSourceService();
    const int64_t base = service->GetCurrentTime();
    for (int i = 0; i < 36; ++i) {
      WaitFor([&] { return service->GetCurrentTime() >= base + i * kFrameUs; }, 5000);
      PushAudio();
    }
    ASSERT_TRUE(StopAndDrain());
    EXPECT_EQ(Lines("onExit").back().rfind("onExit 0 ", 0), 0u) << Lines("onExit").back();
    const std::vector<media_test::Rgb> pictures = media_test::FrameColours(path);
    ASSERT_GE(pictures.size(), 10u);
    EXPECT_GT(pictures.front().r, 150) << "the file's first picture, red";
    EXPECT_LT(pictures.front().b, 80);
    EXPECT_GT(pictures.back().b, 150) << "the file's picture past half a second, blue";
    EXPECT_EQ(recorder_.Int("nativeRemoveSource", "(JJ)I", h_, file), 0);
    sources_.Void("nativeDestroy", "(J)V", file);
  }
}

// The mean RGB of a quarter (qx, qy in 0..1) of a w x h rgb24 picture.
std::vector<double> QuarterMean(const std::string& rgb, int w, int h, int qx, int qy) {
  std::vector<double> sum(3, 0.0);
  int n = 0;
  for (int y = qy * h / 2 + h / 8; y < (qy + 1) * h / 2 - h / 8; ++y) {
    for (int x = qx * w / 2 + w / 8; x < (qx + 1) * w / 2 - w / 8; ++x, ++n) {
      for (int c = 0; c < 3; ++c) sum[c] += static_cast<uint8_t>(rgb[(static_cast<size_t>(y) * w + x) * 3 + c]);
    }
  }
  for (double& v : sum) v /= n;
  return sum;
}

// Rotation 90 shows the picture turned clockwise: the red corner moves from the top left to the
// top right; 270 moves it to the bottom left. ffprobe prints the matrix's counter-clockwise
// angle, so -90 and 90.
TEST_F(RecorderPartOutcomeTest, RotatedPartsTurnClockwiseInEveryReader) {
  base_test::TempDir dir;
  struct Case {
    int rotation;
    int probe_rotation;
    int red_x, red_y;  // the quarter of the displayed picture that holds the red corner
  } cases[] = {{90, -90, 1, 0}, {270, 90, 0, 1}};
  AddPushedSources();
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    // Settings change only while previewing, not between a stop and its finish.
    recorder_.Void("setParam", "(JII)V", h_, jint{kParamRotation}, jint{c.rotation});
    const std::string path = dir.File("rot" + std::to_string(c.rotation) + ".mp4");
    ASSERT_TRUE(RecordPushedPart(path, [&](jobject bitmap) { PaintMarkedCorner(env_, bitmap); }));
    ASSERT_EQ(Lines("onExit").back().rfind("onExit 0 ", 0), 0u) << Lines("onExit").back();

    rapidjson::Document doc;
    ASSERT_TRUE(media_test::Probe(path, &doc));
    const auto* v = media_test::StreamOf(doc, "video");
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->HasMember("side_data_list"));
    int probed = 0;
    for (auto& sd : (*v)["side_data_list"].GetArray()) {
      if (sd.HasMember("rotation")) probed = sd["rotation"].GetInt();
    }
    EXPECT_EQ(probed, c.probe_rotation);

    FFmpegDemuxer demuxer;
    ASSERT_EQ(demuxer.Open(path), 0);
    EXPECT_EQ(demuxer.GetStreamInfo().video.rotate, c.rotation);

    // ffmpeg turns the picture for display by itself: the frame comes out kH x kW.
    const std::string rgb = base_test::Run("ffmpeg -nostdin -v error -i '" + path +
                                           "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(rgb.size(), static_cast<size_t>(kW) * kH * 3);
    for (int qy = 0; qy < 2; ++qy) {
      for (int qx = 0; qx < 2; ++qx) {
        const std::vector<double> m = QuarterMean(rgb, kH, kW, qx, qy);
        const bool red = qx == c.red_x && qy == c.red_y;
        EXPECT_NEAR(m[0], red ? 230 : 100, 25) << qx << "," << qy;
        EXPECT_NEAR(m[1], red ? 20 : 100, 25) << qx << "," << qy;
      }
    }
  }
}

}  // namespace
