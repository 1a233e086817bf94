// The transcoder class as Java drives it: its natives bound at load, the parameter object read
// by field, the callback bridge, and a whole transcode through the platform encoder's Java
// stand-in, checked against ffmpeg's own transpose, crop and scale of the same input.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "pxne_test_paths.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::CallStringMethod;
using pxne::test::ClearException;
using pxne::test::Env;
using pxne::test::NewSdkObject;
using pxne::test::SetBoolField;
using pxne::test::SetFieldValue;
using pxne::test::SetIntField;
using pxne::test::SetStringField;

media_test::MediaDir* g_dir;
std::string g_rotated, g_av, g_long, g_cut, g_fifo, g_side;
// Damaged inputs: video chunks past the file's end from the middle on, video samples of no
// duration, noise over the second half of the media data.
std::string g_past_end, g_zero_durations, g_garbled;

std::string Broken(const std::string& mode, const std::string& in, const std::string& out) {
  int status = -1;
  media_test::Run("/usr/bin/python3 '" PXNE_SOURCE_DIR "/tests/fixtures/media/mp4_break.py' " + mode + " '" + in + "' '" +
                      out + "'",
                  &status);
  return status == 0 ? out : "";
}

// Cuts an MP4 whose index comes first a little way into its media data, so that the index's
// chunk offsets point past the file's end. "" when the layout is not as expected.
std::string CutMediaData(const std::string& path, const std::string& cut_path, uint64_t keep) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t at = 0;
  bool index_seen = false;
  while (at + 8 <= data.size()) {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data() + at);
    const uint64_t size = (uint64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    const std::string type = data.substr(at + 4, 4);
    if (type == "moov") index_seen = true;
    if (type == "mdat") {
      if (!index_seen || at + 8 + keep >= data.size()) return "";
      std::ofstream(cut_path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(at + 8 + keep));
      return cut_path;
    }
    if (size < 8) return "";
    at += size;
  }
  return "";
}

void MakeFixtures() {
  gltest::Xvfb::Ensure();
  g_dir = new media_test::MediaDir();
  const std::string plain =
      g_dir->Make("plain.mp4", media_test::VideoSource(192, 144, 25, 1) + " -c:v libx264 -pix_fmt yuv420p -g 25");
  g_rotated = g_dir->Make("rot.mov", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90");
  g_av = g_dir->Make("av.mp4", media_test::VideoSource(160, 120, 30, 1) + " " + media_test::AudioSource(44100, 1) +
                                   " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
  g_long = g_dir->Make("long.mp4", media_test::VideoSource(320, 240, 25, 4) + " " + media_test::AudioSource(44100, 4) +
                                       " -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest");
  const std::string whole =
      g_dir->Make("whole.mp4", media_test::VideoSource(320, 240, 25, 2) + " " + media_test::AudioSource(44100, 2) +
                                   " -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest -movflags +faststart");
  if (!whole.empty()) g_cut = CutMediaData(whole, g_dir->File("cut.mp4"), 600);
  g_side = g_dir->Make("side.mp4", media_test::VideoSource(320, 240, 30, 3) + " " + media_test::AudioSource(44100, 3) +
                                       " -c:v libx264 -pix_fmt yuv420p -g 30 -c:a aac -shortest");
  if (!whole.empty()) {
    g_past_end = Broken("past_end", whole, g_dir->File("past_end.mp4"));
    g_zero_durations = Broken("zero_durations", whole, g_dir->File("zero_durations.mp4"));
    std::string bytes = base_test::ReadBytes(whole);
    const size_t mdat = bytes.find("mdat");
    if (mdat != std::string::npos) {
      uint32_t x = 12345;
      for (size_t i = mdat + (bytes.size() - mdat) / 2; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
      }
      g_garbled = g_dir->File("garbled.mp4");
      if (!base_test::WriteBytes(g_garbled, bytes)) g_garbled.clear();
    }
  }
  g_fifo = g_dir->File("fifo.mp4");
  if (mkfifo(g_fifo.c_str(), 0600) != 0) g_fifo.clear();
}
const bool g_fixtures = pxne::test::RunBeforeJvm(&MakeFixtures);

constexpr const char* kClass = "com/vantor/cliprasdk/transcode/NativeTranscode2";
constexpr const char* kParamClass = "com/vantor/cliprasdk/transcode/NativeTranscode2$TranscodeParam";

struct Natives {
  explicit Natives(JNIEnv* env) : env(env), object(NewSdkObject(env, kClass)) {
    if (!object) return;
    jclass cls = env->GetObjectClass(object);
    create = env->GetMethodID(cls, "nativeCreate", "()J");
    dispose = env->GetMethodID(cls, "nativeDispose", "(J)V");
    init = env->GetMethodID(cls, "nativeInit", "(JLjava/lang/Object;)I");
    uninit = env->GetMethodID(cls, "nativeUninit", "(J)V");
    start = env->GetMethodID(cls, "nativeStart", "(J)I");
    stop = env->GetMethodID(cls, "nativeStop", "(J)V");
    extra = env->GetMethodID(cls, "nativeSetExtraParam", "(JII)V");
    duration = env->GetMethodID(cls, "nativeGetDuration", "(J)J");
    EXPECT_FALSE(ClearException(env));
    env->DeleteLocalRef(cls);
  }
  ~Natives() {
    if (object) env->DeleteLocalRef(object);
  }
  jlong Create() {
    jlong h = env->CallLongMethod(object, create);
    EXPECT_FALSE(ClearException(env));
    return h;
  }
  jint Init(jlong h, jobject param) {
    jint r = env->CallIntMethod(object, init, h, param);
    EXPECT_FALSE(ClearException(env));
    return r;
  }
  jint Start(jlong h) {
    jint r = env->CallIntMethod(object, start, h);
    EXPECT_FALSE(ClearException(env));
    return r;
  }
  jlong Duration(jlong h) {
    jlong r = env->CallLongMethod(object, duration, h);
    EXPECT_FALSE(ClearException(env));
    return r;
  }
  void Void(jmethodID m, jlong h) {
    env->CallVoidMethod(object, m, h);
    EXPECT_FALSE(ClearException(env));
  }
  void Extra(jlong h, int key, int value) {
    env->CallVoidMethod(object, extra, h, key, value);
    EXPECT_FALSE(ClearException(env));
  }

  JNIEnv* env;
  jobject object;
  jmethodID create, dispose, init, uninit, start, stop, extra, duration;
};

// How often the platform encoder's stand-in was set up so far.
int PlatformEncoderInits(JNIEnv* env) {
  jclass cls = pxne::test::FindSdkClass(env, "com.vantor.ket.MediaCodecVideoEncoder");
  EXPECT_TRUE(cls);
  if (!cls) return -1;
  const int n = env->GetStaticIntField(cls, env->GetStaticFieldID(cls, "initCount", "I"));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(cls);
  return n;
}

bool AwaitExit(JNIEnv* env, jobject rec, long ms) {
  jclass cls = env->GetObjectClass(rec);
  jmethodID m = env->GetMethodID(cls, "awaitExit", "(J)Z");
  EXPECT_FALSE(ClearException(env));
  jboolean r = env->CallBooleanMethod(rec, m, static_cast<jlong>(ms));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(cls);
  return r == JNI_TRUE;
}

TEST(TranscodeJni, ZeroHandlesAndRefusals) {
  ASSERT_TRUE(g_fixtures);
  JNIEnv* env = Env();
  Natives n(env);
  ASSERT_TRUE(n.object);
  jobject param = NewSdkObject(env, kParamClass);
  ASSERT_TRUE(param);
  EXPECT_EQ(n.Init(0, param), -1);
  EXPECT_EQ(n.Start(0), -1);
  EXPECT_EQ(n.Duration(0), 0);
  n.Void(n.stop, 0);
  n.Void(n.uninit, 0);
  n.Void(n.dispose, 0);
  n.Extra(0, 8, 30);

  jlong h = n.Create();
  ASSERT_NE(h, 0);
  EXPECT_EQ(n.Duration(h), 0);
  // No input path, no callback.
  EXPECT_EQ(n.Init(h, param), -20003003);
  SetIntField(env, param, "cropMode", 0);
  SetStringField(env, param, "intputPath", g_av);
  SetStringField(env, param, "outputPath", g_dir->File("refused.mp4"));
  SetIntField(env, param, "outputWidth", 0);
  EXPECT_EQ(n.Init(h, param), -20003009);
  SetIntField(env, param, "outputWidth", 160);
  SetIntField(env, param, "outputHeight", 120);
  SetIntField(env, param, "cropMode", 0);
  SetBoolField(env, param, "useHWDecoder", false);
  ASSERT_EQ(n.Init(h, param), 0);
  EXPECT_EQ(n.Duration(h), 1000000);
  // After Init the transcoder refuses settings; Java is not told.
  n.Extra(h, 8, 30);
  EXPECT_EQ(n.Init(h, param), -4);
  n.Void(n.uninit, h);
  n.Void(n.dispose, h);
  env->DeleteLocalRef(param);
}

// Disposed and forged handles name no transcoder: each native answers as for 0, and the process
// lives on.
TEST(TranscodeJni, DisposedAndForgedHandles) {
  ASSERT_TRUE(g_fixtures);
  JNIEnv* env = Env();
  Natives n(env);
  ASSERT_TRUE(n.object);
  jobject param = NewSdkObject(env, kParamClass);
  ASSERT_TRUE(param);
  SetStringField(env, param, "intputPath", g_av);
  SetStringField(env, param, "outputPath", g_dir->File("forged.mp4"));
  const jlong disposed = n.Create();
  ASSERT_NE(disposed, 0);
  n.Void(n.dispose, disposed);
  for (jlong h : {disposed, jlong{-1}, jlong{-20010004}, jlong{1}, jlong{0x1000}, static_cast<jlong>(0xdeadbeefcafe)}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(n.Init(h, param), -1);
    EXPECT_EQ(n.Start(h), -1);
    EXPECT_EQ(n.Duration(h), 0);
    n.Extra(h, 8, 30);
    n.Void(n.stop, h);
    n.Void(n.uninit, h);
    n.Void(n.dispose, h);
  }
  env->DeleteLocalRef(param);
}

// One whole transcode of input into output at the given size through the natives; the
// callback's log, or "" when the run did not end within a minute.
std::string Transcode(JNIEnv* env, const std::string& input, const std::string& output, int width, int height,
                      bool need_audio = true, int64_t start_us = 0, int64_t end_us = 0) {
  Natives n(env);
  jobject param = NewSdkObject(env, kParamClass);
  jobject rec = NewSdkObject(env, "pxnetest/TranscodeRecorder");
  EXPECT_TRUE(n.object && param && rec);
  if (!n.object || !param || !rec) return "";
  SetStringField(env, param, "intputPath", input);
  SetStringField(env, param, "outputPath", output);
  jvalue cb;
  cb.l = rec;
  SetFieldValue(env, param, "cb", "Lcom/vantor/cliprasdk/transcode/NativeTranscode2$TranscodeCallback;", cb);
  SetIntField(env, param, "cropMode", 0);
  SetIntField(env, param, "outputWidth", width);
  SetIntField(env, param, "outputHeight", height);
  SetBoolField(env, param, "needAudio", need_audio);
  SetBoolField(env, param, "useHWDecoder", false);
  jvalue range;
  range.j = start_us;
  SetFieldValue(env, param, "startTime", "J", range);
  range.j = end_us;
  SetFieldValue(env, param, "endTime", "J", range);
  const jlong h = n.Create();
  n.Extra(h, 7, 3000);
  std::string log;
  const jint rc = n.Init(h, param);
  if (rc != 0) {
    log = "init " + std::to_string(rc) + "\n";
  } else if (n.Start(h) == 0 && AwaitExit(env, rec, 60000)) {
    log = CallStringMethod(env, rec, "log");
  }
  n.Void(n.stop, h);
  n.Void(n.uninit, h);
  n.Void(n.dispose, h);
  env->DeleteLocalRef(rec);
  env->DeleteLocalRef(param);
  return log;
}

// Through the platform encoder's stand-in: the rotated input comes out upright and cropped like
// ffmpeg's transpose, crop and scale; progress ends at 100, then one exit.
TEST(TranscodeJni, RotatedCropThroughThePlatformEncoder) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_rotated.empty());
  JNIEnv* env = Env();
  Natives n(env);
  jobject param = NewSdkObject(env, kParamClass);
  jobject rec = NewSdkObject(env, "pxnetest/TranscodeRecorder");
  ASSERT_TRUE(param && rec);
  const std::string out = g_dir->File("jni_up.mp4");
  SetStringField(env, param, "intputPath", g_rotated);
  SetStringField(env, param, "outputPath", out);
  jvalue cb;
  cb.l = rec;
  SetFieldValue(env, param, "cb", "Lcom/vantor/cliprasdk/transcode/NativeTranscode2$TranscodeCallback;", cb);
  SetIntField(env, param, "cropMode", 1);
  SetIntField(env, param, "cropX", 16);
  SetIntField(env, param, "cropY", 32);
  SetIntField(env, param, "cropWidth", 112);
  SetIntField(env, param, "cropHeight", 144);
  SetIntField(env, param, "outputWidth", 112);
  SetIntField(env, param, "outputHeight", 144);
  SetBoolField(env, param, "needAudio", false);
  SetBoolField(env, param, "useHWDecoder", false);
  jlong h = n.Create();
  n.Extra(h, 7, 3000);
  const int inits = PlatformEncoderInits(env);
  ASSERT_EQ(n.Init(h, param), 0);
  // The default strategy takes the platform encoder; its notices (set up, switched to buffer
  // input) are no errors.
  EXPECT_GT(PlatformEncoderInits(env), inits);
  ASSERT_EQ(n.Start(h), 0);
  ASSERT_TRUE(AwaitExit(env, rec, 60000));
  n.Void(n.stop, h);
  n.Void(n.uninit, h);
  n.Void(n.dispose, h);
  const std::string log = CallStringMethod(env, rec, "log");
  EXPECT_EQ(log.find("error"), std::string::npos) << log;
  EXPECT_NE(log.find("progress 100\nexit\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("exit"), log.rfind("exit"));
  const auto probe = media_test::Probe(out);
  const std::string v = probe.Stream("video");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(probe.Get(v + "codec_name"), "h264");
  EXPECT_EQ(probe.Int(v + "width"), 112);
  EXPECT_EQ(probe.Int(v + "height"), 144);
  // ffmpeg's own: the stored picture turned as its display matrix says (90 degrees counter-
  // clockwise), then the same crop and scale.
  const std::string got = media_test::Run("ffmpeg -nostdin -v error -i '" + out + "' -f rawvideo -pix_fmt yuv420p -");
  const std::string want = media_test::Run("ffmpeg -nostdin -v error -noautorotate -i '" + g_rotated +
                                           "' -vf transpose=cclock,crop=112:144:16:32,scale=112:144 -f rawvideo -pix_fmt yuv420p -");
  const size_t frame = 112 * 144 * 3 / 2;
  ASSERT_EQ(got.size(), want.size());
  ASSERT_GT(got.size() / frame, 20u);
  double worst = 99;
  for (size_t f = 0; f + frame <= got.size(); f += frame) {
    double se = 0;
    for (size_t i = 0; i < 112 * 144; ++i) {
      const double d = static_cast<uint8_t>(got[f + i]) - static_cast<uint8_t>(want[f + i]);
      se += d * d;
    }
    worst = std::min(worst, 10 * std::log10(255.0 * 255.0 / std::max(se / (112 * 144), 1e-9)));
  }
  EXPECT_GT(worst, 28.0);
  env->DeleteLocalRef(rec);
  env->DeleteLocalRef(param);
}

// An odd output size the platform encoder cannot take: the plugin falls back to the software
// encoder, whose file is good, so Java hears of no error; the platform encoder's failure is only
// logged.
TEST(TranscodeJni, FallbackThatWorksIsNoError) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_av.empty());
  JNIEnv* env = Env();
  media_test::LogCapture logs;
  const std::string out = g_dir->File("odd.mp4");
  const std::string log = Transcode(env, g_av, out, 321, 241);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find("error"), std::string::npos) << log;
  EXPECT_NE(log.find("progress 100\nexit\n"), std::string::npos) << log;
  EXPECT_GE(logs.Count("-10013003"), 1);
  const auto probe = media_test::Probe(out, "-count_frames");
  const std::string v = probe.Stream("video");
  ASSERT_FALSE(v.empty());
  EXPECT_GT(probe.Int(v + "nb_read_frames"), 20);
  // ffmpeg decodes the whole file without complaint.
  EXPECT_EQ(media_test::Run("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
}

// A file system that takes no more than the first 24 KiB of any file: the failed writes reach Java
// as one error, the run ends with one exit, and no unfinished output is left behind.
TEST(TranscodeJni, UnfinishedOutputIsRemoved) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_long.empty());
  JNIEnv* env = Env();
  const std::string out = g_dir->File("full.mp4");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The JVM's own handler takes SIGXFSZ, so a write past the limit fails with EFBIG.
  struct rlimit small = saved;
  small.rlim_cur = 24 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  media_test::LogCapture logs;
  const std::string log = Transcode(env, g_long, out, 320, 240);
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find("error -10001005\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("error"), log.rfind("error")) << log;
  EXPECT_EQ(log.find("exit"), log.rfind("exit")) << log;
  struct stat st;
  EXPECT_NE(stat(out.c_str(), &st), 0) << "the unfinished output is still there";
  EXPECT_EQ(logs.Count("output " + out + " could not be finished, removed"), 1);
}

// The index promises two seconds, but the media data stops after a few hundred bytes: the input
// ends short of its index, so the run ends with the read error rather than with progress 100.
TEST(TranscodeJni, VideoThatNeverComesIsAnError) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_cut.empty());
  // ffprobe sees the promise: a video stream of two seconds.
  const auto probe = media_test::Probe(g_cut);
  ASSERT_FALSE(probe.Stream("video").empty());
  JNIEnv* env = Env();
  const std::string log = Transcode(env, g_cut, g_dir->File("from_cut.mp4"), 160, 120);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find("progress 100"), std::string::npos) << log;
  EXPECT_NE(log.find("error -10002005\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("error"), log.rfind("error")) << log;
  EXPECT_EQ(log.find("exit"), log.rfind("exit")) << log;
  // The whole input still goes through without an error.
  const std::string good = Transcode(env, g_long, g_dir->File("from_long.mp4"), 160, 120);
  EXPECT_EQ(good.find("error"), std::string::npos) << good;
  EXPECT_NE(good.find("progress 100\nexit\n"), std::string::npos) << good;
}

// An input that is a FIFO nobody writes to, or a directory: Init comes back at once with the
// code of an input without streams. Should it block, the test opens and closes the FIFO's
// writing end until it returns, and fails.
TEST(TranscodeJni, InputThatIsNoRegularFileDoesNotBlock) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_fifo.empty());
  for (const std::string& input : {g_fifo, g_dir->path()}) {
    SCOPED_TRACE(input);
    auto done = std::async(std::launch::async, [&] {
      JNIEnv* e = nullptr;
      JavaVM* vm = pxne::test::Vm();
      if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return std::string();
      std::string log = Transcode(e, input, g_dir->File("from_fifo.mp4"), 160, 120);
      vm->DetachCurrentThread();
      return log;
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "Init blocked";
      while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int fd = open(g_fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    }
    EXPECT_EQ(done.get(), "init -20003010\n");
  }
}

// Eight transcodes of the same range at once, each on a Java thread of its own, twenty rounds:
// every run ends in progress 100 and one exit, and every output decodes under -xerror with the
// range's pictures.
TEST(TranscodeJni, TranscodesSideBySideAreIndependent) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_side.empty());
  constexpr int kThreads = 8, kRounds = 20;
  struct Outcome {
    std::string log, errors;
    int packets = -1;
  };
  int failed = 0;
  for (int round = 0; round < kRounds && failed == 0; ++round) {
    std::vector<std::future<Outcome>> runs;
    for (int i = 0; i < kThreads; ++i) {
      const std::string out = g_dir->File("side_" + std::to_string(i) + ".mp4");
      runs.push_back(std::async(std::launch::async, [out] {
        Outcome o;
        JNIEnv* e = nullptr;
        JavaVM* vm = pxne::test::Vm();
        if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return o;
        o.log = Transcode(e, g_side, out, 160, 120, true, 0, 2000000);
        vm->DetachCurrentThread();
        o.errors = media_test::Run("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>&1");
        const auto probe = media_test::Probe(out, "-count_packets");
        const std::string v = probe.Stream("video");
        if (!v.empty()) o.packets = static_cast<int>(probe.Int(v + "nb_read_packets"));
        return o;
      }));
    }
    for (int i = 0; i < kThreads; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + " run " + std::to_string(i));
      const Outcome o = runs[i].get();
      const bool ok = o.log.find("error") == std::string::npos && o.log.find("progress 100\nexit\n") != std::string::npos;
      EXPECT_TRUE(ok) << o.log;
      EXPECT_EQ("", o.errors);
      // Two seconds at the encoder's default 25 frames a second.
      EXPECT_NEAR(o.packets, 50, 2);
      if (!ok || !o.errors.empty()) ++failed;
    }
  }
}

// Inputs that break off: the run ends with one error and no progress 100, and the output it made
// is gone.
TEST(TranscodeJni, DamagedInputEndsInAnErrorAndNoOutput) {
  ASSERT_TRUE(g_fixtures);
  JNIEnv* env = Env();
  for (const std::string& input : {g_past_end, g_zero_durations, g_garbled}) {
    ASSERT_FALSE(input.empty());
    SCOPED_TRACE(input);
    const std::string out = input + ".out.mp4";
    const std::string log = Transcode(env, input, out, 160, 120);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find("progress 100"), std::string::npos) << log;
    EXPECT_NE(log.find("error"), std::string::npos) << log;
    EXPECT_EQ(log.find("error"), log.rfind("error")) << log;
    EXPECT_EQ(log.find("exit"), log.rfind("exit")) << log;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a failed run left its output";
  }
}

// Sizes the encoder cannot take: the run fails and removes the file it made, but never a file
// that was there before it.
TEST(TranscodeJni, FailedRunsRemoveOnlyTheirOwnOutput) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_av.empty());
  JNIEnv* env = Env();
  for (auto [w, h] : {std::pair<int, int>{1, 1}, {4097, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string out = g_dir->File("size_" + std::to_string(w) + ".mp4");
    std::string log = Transcode(env, g_av, out, w, h);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.find("error"), std::string::npos) << log;
    EXPECT_EQ(log.find("progress 100"), std::string::npos) << log;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a failed run left its output";
    // The same run over a file that was already there: the file stays.
    ASSERT_TRUE(base_test::WriteBytes(out, "kept"));
    log = Transcode(env, g_av, out, w, h);
    EXPECT_NE(log.find("error"), std::string::npos) << log;
    EXPECT_EQ(stat(out.c_str(), &st), 0) << "a file that was there before the run was removed";
  }
}

// A start before the input's beginning transcodes from its beginning: the output is as long as
// the input, not longer.
TEST(TranscodeJni, NegativeStartIsTheBeginning) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_side.empty());
  JNIEnv* env = Env();
  const std::string out = g_dir->File("negative_start.mp4");
  const std::string log = Transcode(env, g_side, out, 160, 120, true, -1000000, 0);
  EXPECT_EQ(log.find("error"), std::string::npos) << log;
  EXPECT_NE(log.find("progress 100\nexit\n"), std::string::npos) << log;
  const auto probe = media_test::Probe(out);
  const std::string v = probe.Stream("video");
  ASSERT_FALSE(v.empty());
  EXPECT_NEAR(std::stod(probe.Get("format.duration")), 3.0, 0.1);
  EXPECT_NEAR(std::stod(probe.Get(v + "start_time")), 0.0, 0.05);
}

}  // namespace
