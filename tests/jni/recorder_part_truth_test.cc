// What NativeRecorder answers against what lies on disk, round two: a file source without sound
// records its pictures; a part without pictures ends with an error and leaves no file of its
// own (and never removes what was at the path before); an output path that is a FIFO, a
// device, a directory or a socket is refused by the recorder's start and the transcoder's init
// before anything opens it, and the node stays; sizes no encoder takes and tempos or seeks whose
// products leave 64 bits are refused with their codes.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "encoder/video/video_encoder_config.h"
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
constexpr int kSamplesPerPush = 1470;

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The kind of node at path (S_IFMT bits), 0 when there is none.
mode_t KindAt(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Nodes that are no regular file, each made in dir; the names of those that could be made.
std::vector<std::string> MakeOddNodes(const base_test::TempDir& dir) {
  std::vector<std::string> made;
  const std::string fifo = dir.File("fifo.mp4");
  if (mkfifo(fifo.c_str(), 0600) == 0) made.push_back(fifo);
  // A null device of our own: should anything write to it, nothing is lost.
  const std::string device = dir.File("device.mp4");
  if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) made.push_back(device);
  const std::string directory = dir.File("directory.mp4");
  if (mkdir(directory.c_str(), 0700) == 0) made.push_back(directory);
  const std::string socket_path = dir.File("socket.mp4");
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (s >= 0 && socket_path.size() < sizeof(addr.sun_path)) {
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) made.push_back(socket_path);
  }
  if (s >= 0) close(s);
  return made;
}

// The transcoder's init of input to out at w x h through its natives; its answer.
jint TranscoderInit(JNIEnv* env, const std::string& input, const std::string& out, int w, int h) {
  JavaObject transcoder(env, "com/vantor/cliprasdk/transcode/NativeTranscode2");
  EXPECT_TRUE(transcoder.obj());
  jobject param = pxne::test::NewSdkObject(env, "com/vantor/cliprasdk/transcode/NativeTranscode2$TranscodeParam");
  EXPECT_TRUE(pxne::test::SetStringField(env, param, "intputPath", input));
  EXPECT_TRUE(pxne::test::SetStringField(env, param, "outputPath", out));
  EXPECT_TRUE(pxne::test::SetIntField(env, param, "outputWidth", w));
  EXPECT_TRUE(pxne::test::SetIntField(env, param, "outputHeight", h));
  EXPECT_TRUE(pxne::test::SetIntField(env, param, "cropMode", 0));
  EXPECT_TRUE(pxne::test::SetBoolField(env, param, "useHWDecoder", false));
  const jlong t = transcoder.Long("nativeCreate", "()J");
  const jint ret = transcoder.Int("nativeInit", "(JLjava/lang/Object;)I", t, param);
  transcoder.Void("nativeUninit", "(J)V", t);
  transcoder.Void("nativeDispose", "(J)V", t);
  env->DeleteLocalRef(param);
  return ret;
}

// A second of 160x120 pictures and sound, for the transcoder.
bool MakeTranscodeInput(const std::string& path) {
  return media_test::Ffmpeg(
      "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -f lavfi -i sine=frequency=440:duration=1 "
      "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
      path);
}

class RecorderPartTruthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure());
    SetRenderLogCallback(&Quiet);
    env_ = Env();
    ASSERT_TRUE(recorder_.obj() && sources_.obj());
    Prepare();
  }
  void TearDown() override {
    Release();
    SetRenderLogCallback(nullptr);
  }

  void Prepare(int w = kW, int h = kH) {
    events_ = std::make_unique<JavaObject>(Env(), "pxnetest/RecorderEvents");
    h_ = recorder_.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
    ASSERT_NE(h_, 0);
    recorder_.Void("setCallback", "(JLjava/lang/Object;)V", h_, events_->obj());
    recorder_.Void("setParam", "(JII)V", h_, jint{kParamFrameRate}, jint{30});
    recorder_.Void("setVideoSize", "(JII)V", h_, jint{w}, jint{h});
  }
  void Release() {
    if (h_) recorder_.Void("release", "(J)V", h_);
    for (jlong s : sources_made_) sources_.Void("nativeDestroy", "(J)V", s);
    sources_made_.clear();
    h_ = audio_ = 0;
  }

  jlong Keep(jlong source) {
    if (source) sources_made_.push_back(source);
    return source;
  }
  void AddPushedAudio() {
    audio_ = Keep(sources_.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100}));
    ASSERT_NE(audio_, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", audio_, jboolean{true}, jboolean{true}, jboolean{false});
    sources_.Void("nativeSetNeedRender", "(JZZZ)V", audio_, jboolean{false}, jboolean{true}, jboolean{false});
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, audio_), 0);
  }
  // A source of pushed pictures into the recording (none are pushed unless a test does).
  jlong AddPushedVideo() {
    const jlong video = Keep(sources_.Long("nativeCreateVideoWithInfo", "(II)J", jint{kW}, jint{kH}));
    EXPECT_NE(video, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", video, jboolean{true}, jboolean{false}, jboolean{true});
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, video), 0);
    return video;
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
  // The largest duration the recorder has reported, -1 before any.
  int64_t Progress() {
    int64_t t = -1;
    for (const std::string& line : Lines("onDuration ")) t = std::max<int64_t>(t, atoll(line.c_str() + 11));
    return t;
  }
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : events_->Strings("lines")) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }
  // Records about frames pictures' time with audio pushed as it goes, stops, and pushes audio
  // until the part has finished; false when it never did.
  // With a progress to reach, the sound goes on past those frames until the recorder reports
  // that much video (a loaded machine decodes a file source behind its clock), within a minute.
  bool RecordAndStop(int frames, int64_t progress = -1) {
    // Sound comes at its own pace, as from a microphone, whether or not pictures come.
    const int64_t base = NowUs();
    for (int i = 0; i < frames || (Progress() < progress && NowUs() - base < 60000000); ++i) {
      WaitFor([&] { return NowUs() >= base + i * kFrameUs; }, 5000);
      PushAudio();
    }
    const size_t before = Lines("onExit").size();
    EXPECT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
    auto exited = [&] { return Lines("onExit").size() > before; };
    for (int i = 0; i < 600 && !exited(); ++i) {
      WaitFor(exited, 30);
      PushAudio();
    }
    return WaitFor(exited, 10000);
  }

  // Pictures of the pushed source video and sound at the service's clock for frames pictures'
  // time (mid, when set, runs once halfway), then the stop and the drain; false when the part
  // never finished.
  template <typename Mid>
  bool RecordPicturesAndStop(jlong video, int frames, Mid mid) {
    auto service = RecorderRegistry::Find(h_)->GetPlugin()->GetMediaSourceService();
    jobject bitmap = recorder_test::NewBitmap(env_, kW, kH);
    const int64_t base = service->GetCurrentTime();
    for (int i = 0; i < frames; ++i) {
      WaitFor([&] { return service->GetCurrentTime() >= base + i * kFrameUs; }, 5000);
      recorder_test::Paint(env_, bitmap, i);
      recorder_.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h_, video, bitmap);
      PushAudio();
      if (i == frames / 2) mid();
    }
    env_->DeleteGlobalRef(bitmap);
    const size_t before = Lines("onExit").size();
    clock_at_stop_ = service->GetCurrentTime();
    EXPECT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
    auto exited = [&] { return Lines("onExit").size() > before; };
    for (int i = 0; i < 2000 && !exited(); ++i) {
      WaitFor(exited, 30);
      PushAudio();
    }
    return WaitFor(exited, 60000);
  }
  // The duration of the last onExit, after checking it reports success; -1 otherwise.
  long LastExitDuration() {
    const std::string exit = Lines("onExit").back();
    long code = -1, d = -1, d2 = -1;
    EXPECT_EQ(sscanf(exit.c_str(), "onExit %ld %ld %ld", &code, &d, &d2), 3) << exit;
    EXPECT_EQ(code, 0) << exit;
    EXPECT_EQ(d, d2) << exit;
    return code == 0 ? d : -1;
  }

  JNIEnv* env_ = nullptr;
  JavaObject recorder_{Env(), "com/vantor/cliprasdk/recorder/NativeRecorder"};
  JavaObject sources_{Env(), "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  std::unique_ptr<JavaObject> events_;
  recorder_test::Tone tone_{kSamplesPerPush};
  std::vector<jlong> sources_made_;
  jlong h_ = 0;
  jlong audio_ = 0;
  // The media source's clock when the last stop was called.
  int64_t clock_at_stop_ = 0;
};

// A clip without sound, H.264 or HEVC, as a file source given no duration (0, or -1: the whole
// file): the part holds its pictures, as long as onExit says.
TEST_F(RecorderPartTruthTest, FileSourcesWithoutSoundRecordTheirPictures) {
  base_test::TempDir dir;
  const std::string picture = "-f lavfi -i testsrc2=size=160x120:rate=30:duration=3 -pix_fmt yuv420p ";
  struct Case {
    const char* name;
    std::string args;
    jlong duration;
  } cases[] = {
      {"h264.mp4", picture + "-c:v libx264 -g 30", 0},
      {"hevc.mp4", picture + "-c:v libx265 -x265-params log-level=none -g 30", 0},
      {"h264_whole.mp4", picture + "-c:v libx264 -g 30", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release();
    Prepare();
    AddPushedAudio();
    const std::string clip = dir.File(c.name);
    ASSERT_TRUE(media_test::Ffmpeg(c.args, clip));
    jstring jclip = env_->NewStringUTF(clip.c_str());
    const jlong file = Keep(sources_.Long("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0},
                                          c.duration, jboolean{false}));
    env_->DeleteLocalRef(jclip);
    ASSERT_NE(file, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", file, jboolean{true}, jboolean{false}, jboolean{true});
    ASSERT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, file), 0);
    ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, file), 0);
    ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
    const std::string path = dir.File(std::string("part_") + c.name);
    ASSERT_EQ(Start(path), 0);
    ASSERT_TRUE(RecordAndStop(30, 800000));
    EXPECT_TRUE(Lines("onError").empty()) << Lines("onError")[0];
    const std::string exit = Lines("onExit").back();
    long code = -1, d = 0, d2 = 0;
    ASSERT_EQ(sscanf(exit.c_str(), "onExit %ld %ld %ld", &code, &d, &d2), 3) << exit;
    EXPECT_EQ(code, 0) << exit;
    EXPECT_GT(d, 700000) << exit;

    rapidjson::Document doc;
    ASSERT_TRUE(media_test::Probe(path, &doc, "-count_frames"));
    const auto* v = media_test::StreamOf(doc, "video");
    ASSERT_NE(v, nullptr) << "the part holds no pictures";
    EXPECT_GE(atoi(media_test::Str(*v, "nb_read_frames").c_str()), 20);
    EXPECT_NEAR(atof(media_test::Str(*v, "duration").c_str()) * 1e6, d, 100000) << exit;
    EXPECT_EQ(media_test::DecodeErrors(path), "");
  }
}

// A part whose source gives no picture is no recording: onError with the code, the same code in
// onExit with no duration, and its file gone. A path that was a file before the start is left
// where it was, whatever came of the part.
TEST_F(RecorderPartTruthTest, APartWithoutPicturesEndsWithAnErrorAndRemovesOnlyItsOwnFile) {
  base_test::TempDir dir;
  AddPushedVideo();
  AddPushedAudio();
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);

  const std::string fresh = dir.File("fresh.mp4");
  ASSERT_EQ(Start(fresh), 0);
  ASSERT_TRUE(RecordAndStop(20));
  const std::string code = std::to_string(kRecorderErrNoVideo);
  ASSERT_EQ(Lines("onError").size(), 1u);
  EXPECT_EQ(Lines("onError")[0], "onError " + code);
  EXPECT_EQ(Lines("onExit").back(), "onExit " + code + " 0 0");
  EXPECT_FALSE(Exists(fresh)) << "a part without pictures stays on disk";

  const std::string old = dir.File("old.mp4");
  FILE* f = fopen(old.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("kept", f);
  fclose(f);
  ASSERT_EQ(Start(old), 0);
  ASSERT_TRUE(RecordAndStop(20));
  EXPECT_EQ(Lines("onExit").back(), "onExit " + code + " 0 0");
  EXPECT_TRUE(Exists(old)) << "a file that was there before the start was removed";
}

// Output paths that are no regular file: the recorder's start answers the muxer's open code at
// once (a FIFO would block it for good), the state stays previewing and every node is where it
// was; a regular path records after them.
TEST_F(RecorderPartTruthTest, OutputsThatAreNoRegularFileAreRefusedAndKept) {
  base_test::TempDir dir;
  const std::vector<std::string> nodes = MakeOddNodes(dir);
  ASSERT_GE(nodes.size(), 3u) << "a FIFO, a directory and a socket at least";
  AddPushedVideo();
  AddPushedAudio();
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  auto plugin = RecorderRegistry::Find(h_)->GetPlugin();
  for (const std::string& node : nodes) {
    SCOPED_TRACE(node);
    const mode_t kind = KindAt(node);
    EXPECT_EQ(Start(node), kMuxErrIo);
    EXPECT_EQ(plugin->GetRecorderState(), kRecorderPreviewing);
    EXPECT_EQ(KindAt(node), kind) << "the node is gone or changed";
  }
  EXPECT_TRUE(Lines("onExit").empty());
  ASSERT_EQ(Start(dir.File("regular.mp4")), 0);
  recorder_.Void("cancel", "(J)V", h_);
  EXPECT_TRUE(WaitFor([&] { return Lines("onExit").size() == 1; }, 10000));
}

// The transcoder's init is refused the same way, before it opens anything.
TEST_F(RecorderPartTruthTest, TranscoderInitRefusesOutputsThatAreNoRegularFile) {
  base_test::TempDir dir;
  const std::string input = dir.File("in.mp4");
  ASSERT_TRUE(MakeTranscodeInput(input));
  const std::vector<std::string> nodes = MakeOddNodes(dir);
  ASSERT_GE(nodes.size(), 3u);
  for (const std::string& node : nodes) {
    SCOPED_TRACE(node);
    const mode_t kind = KindAt(node);
    EXPECT_EQ(TranscoderInit(env_, input, node, 160, 120), kMuxErrIo);
    EXPECT_EQ(KindAt(node), kind) << "the node is gone or changed";
  }
  EXPECT_EQ(TranscoderInit(env_, input, dir.File("regular.mp4"), 160, 120), 0);
}

// Sizes with a side below a macroblock, or beyond what H.264 holds, are refused by the start
// before any file is made; a macroblock square records. The transcoder refuses them at init.
TEST_F(RecorderPartTruthTest, SizesNoEncoderTakesAreRefusedAtStart) {
  base_test::TempDir dir;
  struct Case {
    int w, h;
    bool taken;
  } cases[] = {{4097, 2, false}, {4096, 2, false}, {320, 2, false}, {2, 240, false}, {14, 14, false},
               {15, 240, false}, {20000, 16, false}, {16, 16, true}};
  const std::string input = dir.File("in.mp4");
  ASSERT_TRUE(MakeTranscodeInput(input));
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(name);
    EXPECT_EQ(IsEncodableVideoSize(c.w, c.h), c.taken);
    const std::string transcoded = dir.File("t" + name + ".mp4");
    EXPECT_EQ(TranscoderInit(env_, input, transcoded, c.w, c.h), c.taken ? 0 : -20003009);
    if (!c.taken) EXPECT_FALSE(Exists(transcoded));
    Release();
    Prepare(c.w, c.h);
    AddPushedVideo();
    AddPushedAudio();
    ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
    const std::string path = dir.File(name + ".mp4");
    if (!c.taken) {
      EXPECT_EQ(Start(path), kRecorderErrVideoSize);
      EXPECT_FALSE(Exists(path));
      continue;
    }
    ASSERT_EQ(Start(path), 0);
    recorder_.Void("cancel", "(J)V", h_);
    EXPECT_TRUE(WaitFor([&] { return Lines("onExit").size() == 1; }, 10000));
  }
}

// Tempos whose inverse or products leave 64 bits, and seeks whose product with the rate does,
// are refused with the argument code; the bounds themselves and 0 (taken as 1) are not.
TEST_F(RecorderPartTruthTest, TemposAndSeeksThatOverflowAreRefused) {
  const float refused[] = {1e-30f, 1e-3f, RecorderMultiSourcePlugin::kMinVideoTempo * 0.99f, -1e-30f};
  for (float rate : refused) {
    EXPECT_EQ(recorder_.Int("setVideoTempo", "(JF)I", h_, jfloat{rate}), RecorderMultiSourcePlugin::kRecorderErrArgument)
        << rate;
  }
  auto plugin = RecorderRegistry::Find(h_)->GetPlugin();
  EXPECT_EQ(plugin->GetRate(), 1.0f);
  for (float rate : {RecorderMultiSourcePlugin::kMinVideoTempo, RecorderMultiSourcePlugin::kMaxVideoTempo, 0.0f}) {
    EXPECT_EQ(recorder_.Int("setVideoTempo", "(JF)I", h_, jfloat{rate}), 0) << rate;
  }
  ASSERT_EQ(recorder_.Int("setVideoTempo", "(JF)I", h_, jfloat{RecorderMultiSourcePlugin::kMaxVideoTempo}), 0);
  for (jlong t : {INT64_MAX, INT64_MIN, INT64_MAX / 8}) {
    EXPECT_EQ(recorder_.Int("seek", "(JJ)I", h_, t), RecorderMultiSourcePlugin::kRecorderErrArgument) << t;
  }
  EXPECT_EQ(recorder_.Int("seek", "(JJ)I", h_, jlong{5000000}), 0);
  EXPECT_EQ(plugin->GetMediaSourceService()->GetTimeOffset(), 80000000);
}

// Where each stream of a file ends, in seconds (its last packet's time plus duration), from
// ffprobe's packet list.
void StreamEnds(const std::string& path, double* video, double* audio) {
  *video = *audio = 0;
  const std::string csv = base_test::Run("ffprobe -v error -show_entries packet=codec_type,pts_time,duration_time -of csv=p=0 '" +
                                         path + "'");
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    char type[16] = {0};
    double pts = 0, duration = 0;
    if (sscanf(csv.substr(at, end - at).c_str(), "%15[a-z],%lf,%lf", type, &pts, &duration) == 3) {
      double* e = std::string(type) == "video" ? video : audio;
      *e = std::max(*e, pts + duration);
    }
    at = end + 1;
  }
}

// The maximum duration caps the part: a cap shorter than a picture is refused at the start; a
// cap of half a second in a part of a second and a half ends the progress, the exit and the
// file's pictures there, its sound within one AAC frame.
TEST_F(RecorderPartTruthTest, TheMaximumDurationCapsTheFileAndTheExit) {
  base_test::TempDir dir;
  const jlong video = AddPushedVideo();
  AddPushedAudio();
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  for (jlong cap : {jlong{0}, jlong{1}, kFrameUs - 1}) {
    const std::string path = dir.File("cap" + std::to_string(cap) + ".mp4");
    EXPECT_EQ(Start(path, cap), kRecorderErrDuration) << cap;
    EXPECT_FALSE(Exists(path));
  }
  constexpr jlong kCap = 500000;
  const std::string path = dir.File("capped.mp4");
  ASSERT_EQ(Start(path, kCap), 0);
  ASSERT_TRUE(RecordPicturesAndStop(video, 45, [] {}));
  EXPECT_TRUE(Lines("onError").empty());
  const long d = LastExitDuration();
  EXPECT_LE(d, kCap);
  EXPECT_GE(d, kCap - kFrameUs);
  for (const std::string& line : Lines("onDuration ")) EXPECT_LE(atol(line.c_str() + 11), kCap) << line;
  double video_end = 0, audio_end = 0;
  StreamEnds(path, &video_end, &audio_end);
  EXPECT_NEAR(video_end, d / 1e6, 0.002);
  EXPECT_LE(audio_end, d / 1e6 + 1024.0 / 44100 + 0.001);
  EXPECT_GE(audio_end, d / 1e6 - 0.1);
  EXPECT_EQ(media_test::DecodeErrors(path), "");
}

// One PCM buffer of 64 MiB (six minutes of sound) pushed in the middle of a second's part: the
// part still ends where its pictures end, and the file holds no more sound than the muxer may
// run ahead of the pictures.
TEST_F(RecorderPartTruthTest, OneLargePcmBufferDoesNotLengthenThePart) {
  base_test::TempDir dir;
  const jlong video = AddPushedVideo();
  AddPushedAudio();
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  const std::string path = dir.File("large.mp4");
  ASSERT_EQ(Start(path), 0);
  ASSERT_TRUE(RecordPicturesAndStop(video, 30, [&] {
    const jsize bytes = 64 << 20;
    jbyteArray pcm = env_->NewByteArray(bytes);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", h_, audio_, pcm, bytes), 0);
    env_->DeleteLocalRef(pcm);
  }));
  // The part is as long as the time its pictures were sent in (the push may hold the loop up,
  // the clock runs on), not as its sound.
  const long d = LastExitDuration();
  EXPECT_GE(d, 800000);
  EXPECT_LE(d, clock_at_stop_ + 2 * kFrameUs);
  double video_end = 0, audio_end = 0;
  StreamEnds(path, &video_end, &audio_end);
  EXPECT_LE(video_end, d / 1e6 + 0.001);
  EXPECT_LE(audio_end, d / 1e6 + 0.25);
}

// A part of a file source beside pushed sound, capped at a second and stopped once the progress
// reaches the cap, as the main job does: both streams reach the part's end, so the finish comes
// with them and not by the stop's timer (set out of reach here), and nothing is logged as
// waited for in vain.
TEST_F(RecorderPartTruthTest, AStopWhoseStreamsReachTheEndFinishesWithoutItsTimer) {
  base_test::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  ASSERT_TRUE(media_test::Ffmpeg(
      "-f lavfi -i testsrc2=size=320x240:rate=30:duration=3 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p",
      clip));
  AddPushedAudio();
  jstring jclip = env_->NewStringUTF(clip.c_str());
  const jlong file = Keep(sources_.Long("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0},
                                        jlong{3000000}, jboolean{false}));
  env_->DeleteLocalRef(jclip);
  ASSERT_NE(file, 0);
  sources_.Void("nativeSetNeedOutput", "(JZZZ)V", file, jboolean{true}, jboolean{false}, jboolean{true});
  ASSERT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, file), 0);
  ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, file), 0);
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  RecorderRegistry::Find(h_)->GetPlugin()->SetStopWaitForTesting(10 * 60 * 1000);
  plugin_test::LogLines logs;
  constexpr jlong kCap = 1000000;
  ASSERT_EQ(Start(dir.File("part.mp4"), kCap), 0);
  auto reached = [&] {
    const std::vector<std::string> progress = Lines("onDuration ");
    return !progress.empty() && atol(progress.back().c_str() + 11) >= kCap;
  };
  const int64_t begun = NowUs();
  for (int i = 0; !reached() && NowUs() - begun < 60000000; ++i) {
    WaitFor([&] { return NowUs() >= begun + i * kFrameUs; }, 5000);
    PushAudio();
  }
  ASSERT_TRUE(reached());
  ASSERT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
  auto exited = [&] { return !Lines("onExit").empty(); };
  const int64_t stopped = NowUs();
  for (int i = 0; !exited() && NowUs() - stopped < 60000000; ++i) {
    WaitFor([&] { return exited() || NowUs() >= stopped + i * kFrameUs; }, 5000);
    PushAudio();
  }
  ASSERT_TRUE(exited()) << "the finish waited for the stop's timer";
  EXPECT_NEAR(LastExitDuration(), kCap, kFrameUs);
  EXPECT_TRUE(logs.Matching("stop finished before").empty()) << logs.Matching("stop finished before")[0];
}

// A part that runs on past the end of its file source: the source's last picture stays on, at
// the frame rate, to the part's end, as a live source's would.
TEST_F(RecorderPartTruthTest, PastTheEndOfItsFileASourceKeepsShowingItsLastPicture) {
  base_test::TempDir dir;
  const std::string clip = dir.File("short.mp4");
  // Red for half a second, then blue to the end at one second.
  ASSERT_TRUE(media_test::Ffmpeg(
      "-f lavfi -i color=c=red:size=160x120:rate=30:duration=0.5 -f lavfi -i "
      "color=c=blue:size=160x120:rate=30:duration=0.5 -filter_complex concat=n=2 -pix_fmt yuv420p -c:v libx264 -g 30",
      clip));
  AddPushedAudio();
  jstring jclip = env_->NewStringUTF(clip.c_str());
  const jlong file = Keep(sources_.Long("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0},
                                        jlong{0}, jboolean{false}));
  env_->DeleteLocalRef(jclip);
  ASSERT_NE(file, 0);
  sources_.Void("nativeSetNeedOutput", "(JZZZ)V", file, jboolean{true}, jboolean{false}, jboolean{true});
  ASSERT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, file), 0);
  ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, file), 0);
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  const std::string path = dir.File("past_end.mp4");
  ASSERT_EQ(Start(path), 0);
  // Two seconds by the media source's clock, sound pushed as it goes.
  auto service = RecorderRegistry::Find(h_)->GetPlugin()->GetMediaSourceService();
  const int64_t base = service->GetCurrentTime();
  for (int i = 0; i < 60; ++i) {
    WaitFor([&] { return service->GetCurrentTime() >= base + i * kFrameUs; }, 5000);
    PushAudio();
  }
  const size_t before = Lines("onExit").size();
  ASSERT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
  auto exited = [&] { return Lines("onExit").size() > before; };
  for (int i = 0; i < 2000 && !exited(); ++i) {
    WaitFor(exited, 30);
    PushAudio();
  }
  ASSERT_TRUE(WaitFor(exited, 60000));
  const long d = LastExitDuration();
  ASSERT_GT(d, 1700000);

  double video_end = 0, audio_end = 0;
  StreamEnds(path, &video_end, &audio_end);
  EXPECT_NEAR(video_end, d / 1e6, 2 * kFrameUs / 1e6);
  // Pictures at the frame rate all the way: no picture held for more than a few frames' time.
  const std::string csv =
      base_test::Run("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + path + "' | sort -g");
  std::vector<double> times;
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    if (end > at) times.push_back(atof(csv.substr(at, end - at).c_str()));
    at = end + 1;
  }
  ASSERT_GE(times.size(), static_cast<size_t>(d / kFrameUs * 3 / 4));
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i] - times[i - 1], 0.15) << times[i];
  const std::vector<media_test::Rgb> pictures = media_test::FrameColours(path);
  ASSERT_FALSE(pictures.empty());
  EXPECT_GT(pictures.back().b, 150) << "the last picture is the file's last, blue";
  EXPECT_LT(pictures.back().r, 80);
}

}  // namespace
