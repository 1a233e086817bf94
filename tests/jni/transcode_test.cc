// The transcoder class as Java drives it: its natives bound at load, the parameter object read
// by field, the callback bridge, and a whole transcode through the platform encoder's Java
// stand-in, checked against ffmpeg's own transpose, crop and scale of the same input.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "base/thread/mutex.h"
#include "encoder/msg/surface_provider.h"
#include "pxne_test_paths.h"
#include "sdk/jni_register.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tools/transcode/transcode2.h"
#include "tests/harness/java_objects.h"
#include "tests/jni/mediacodec_device.h"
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
std::string g_rotated, g_av, g_long, g_cut, g_fifo, g_side, g_moving;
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
  g_moving = g_dir->Make("moving.mp4", media_test::VideoSource(320, 240, 25, 2) + " -c:v libx264 -pix_fmt yuv420p -g 25");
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
  // The default strategy takes the platform encoder, which takes the pictures through its input
  // surface; its notices are no errors.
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
// range's pictures. Each run draws into an encoder input surface of its own, all of the same size:
// no picture drawn into one may wait out its bound untaken (each such wait was a lost picture).
TEST(TranscodeJni, TranscodesSideBySideAreIndependent) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_side.empty());
  media_test::LogCapture logs;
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
      // Two seconds at the encoder's default 25 frames a second: one packet for every picture
      // drawn, none lost and none read from a window nobody drew into.
      EXPECT_EQ(o.packets, 50);
      if (!ok || !o.errors.empty()) ++failed;
    }
  }
  EXPECT_EQ(logs.Count("not taken in"), 0);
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

// Sizes the encoder cannot take are refused at init and make no file; a run that fails once
// running removes the file it made, but never a file that was there before it.
TEST(TranscodeJni, FailedRunsRemoveOnlyTheirOwnOutput) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_av.empty());
  ASSERT_FALSE(g_garbled.empty());
  JNIEnv* env = Env();
  struct stat st;
  for (auto [w, h] : {std::pair<int, int>{1, 1}, {4097, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string out = g_dir->File("size_" + std::to_string(w) + ".mp4");
    EXPECT_EQ(Transcode(env, g_av, out, w, h), "init -20003009\n");
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a refused run made a file";
    ASSERT_TRUE(base_test::WriteBytes(out, "kept"));
    EXPECT_EQ(Transcode(env, g_av, out, w, h), "init -20003009\n");
    EXPECT_EQ(base_test::ReadBytes(out), "kept") << "a refused run touched a file that was there";
  }
  const std::string out = g_dir->File("garbled_over_kept.mp4");
  std::string log = Transcode(env, g_garbled, out, 160, 120);
  EXPECT_NE(log.find("error"), std::string::npos) << log;
  EXPECT_NE(stat(out.c_str(), &st), 0) << "a failed run left its output";
  ASSERT_TRUE(base_test::WriteBytes(out, "kept"));
  log = Transcode(env, g_garbled, out, 160, 120);
  EXPECT_NE(log.find("error"), std::string::npos) << log;
  EXPECT_EQ(stat(out.c_str(), &st), 0) << "a file that was there before the run was removed";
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

// Pictures every host codec took from its input surface so far, read straight from the codec
// library (any thread, no JVM attachment).
// The Java stand-in loads that library on first use: LoadHostCodec does it on the main thread.
using SurfaceCountFn = jint (*)(JNIEnv*, jclass);
std::atomic<SurfaceCountFn> g_surface_count{nullptr};

bool LoadHostCodec(JNIEnv* env) {
  jclass cls = pxne::test::FindSdkClass(env, "com.vantor.ket.MediaCodecVideoEncoder");
  if (!cls) return false;
  env->CallStaticIntMethod(cls, env->GetStaticMethodID(cls, "surfaceFramesTakenTotal", "()I"));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(cls);
  void* lib = dlopen(PXNE_HOSTCODEC_LIB, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return false;
  g_surface_count = reinterpret_cast<SurfaceCountFn>(
      dlsym(lib, "Java_com_vantor_ket_MediaCodecVideoEncoder_nativeSurfaceFramesTotal"));
  dlclose(lib);
  return g_surface_count.load() != nullptr;
}

int SurfacePicturesTaken() {
  SurfaceCountFn fn = g_surface_count.load();
  return fn ? fn(nullptr, nullptr) : -1;
}

// Counts what the filter draws into the encoder's input surface.
class CountingSurface : public SurfaceProvider {
 public:
  explicit CountingSurface(SurfaceProvider* inner) : inner_(inner) {}
  ANativeWindow* GetWindow() override { return inner_->GetWindow(); }
  void BeginFrame(int32_t flag) override { inner_->BeginFrame(flag); }
  void EndFrame() override {
    inner_->EndFrame();
    ++drawn;
  }
  std::atomic<int> drawn{0};

 private:
  SurfaceProvider* inner_;
};

class ExitWaiter : public NativeTranscodeCallback {
 public:
  void on_error(int32_t code) override {
    MutexLock lock(&mutex_);
    errors_ += " " + std::to_string(code);
  }
  void on_exit() override {
    MutexLock lock(&mutex_);
    exited_ = true;
    cv_.NotifyAll();
  }
  void on_progress(int32_t) override {}
  bool Wait() {
    MutexLock lock(&mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!exited_ && cv_.WaitUntil(&lock, deadline)) {
    }
    return exited_;
  }
  std::string Errors() {
    MutexLock lock(&mutex_);
    return errors_;
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  bool exited_ = false;
  std::string errors_;
};

struct SurfaceRun {
  int offered = 0;        // surfaces the transcoder gave the filter
  int drawn = 0;          // pictures drawn into the surface
  int taken = 0;          // pictures the codec took from its surface
  int platform_inits = 0; // platform codec set-ups (a switch to buffers makes a second)
  int decoder_texture = -1;  // the texture the decoder was given
  int latched = 0;        // pictures the platform decoder's surface texture latched
  std::string errors;
};

// The surface texture the platform decoder made last (local reference), or null.
jobject LastDecoderTexture(JNIEnv* env) {
  jclass cls = JniRegister::Record().decoder_surface_texture_class;
  if (!cls) return nullptr;
  jobject t = env->CallStaticObjectMethod(
      cls, env->GetStaticMethodID(cls, "lastTexture", "()Landroid/graphics/SurfaceTexture;"));
  EXPECT_FALSE(ClearException(env));
  return t;
}

// One transcode of g_moving to 192x144, through the platform encoder's stand-in (strategy 0) or
// the software encoder (strategy 1); model "MI 5C" makes the platform encoder take buffers.
// The software decoder unless platform_decoder.
struct Picture {
  std::string input;
  int x = 0, y = 0, width = 0, height = 0;  // a crop, or none when width is 0
  int out_width = 192, out_height = 144;
};

SurfaceRun TranscodeDirect(JNIEnv* env, const std::string& out, int strategy, const char* model,
                           bool platform_decoder = false, const Picture& picture = Picture()) {
  SurfaceRun run;
  std::unique_ptr<CountingSurface> counting;
  Transcode2::Hooks hooks;
  hooks.model = [model] { return model; };
  hooks.make_decoder = [&run](const VideoDecoderConfig& config, VideoDecoderListener* listener) {
    run.decoder_texture = config.mOutputTextureId;
    return createVideoDecoder(config, listener);
  };
  hooks.wrap_surface = [&](SurfaceProvider* surface) -> SurfaceProvider* {
    ++run.offered;
    counting = std::make_unique<CountingSurface>(surface);
    return counting.get();
  };
  ExitWaiter cb;
  TranscodeParam p;
  p.inputPath = picture.input.empty() ? g_moving.c_str() : picture.input.c_str();
  p.outputPath = out.c_str();
  p.cb = &cb;
  p.needAudio = false;
  p.cropMode = picture.width > 0 ? 1 : 0;
  p.cropX = picture.x;
  p.cropY = picture.y;
  p.cropWidth = picture.width;
  p.cropHeight = picture.height;
  p.outputWidth = picture.out_width;
  p.outputHeight = picture.out_height;
  p.useHWDecoder = platform_decoder;
  const int inits = PlatformEncoderInits(env);
  const int taken = SurfacePicturesTaken();
  {
    Transcode2 t;
    t.SetHooksForTesting(hooks);
    t.SetParam(0, strategy);
    t.SetParam(7, 20000);
    EXPECT_EQ(t.Init(&p), 0);
    jobject texture = platform_decoder ? LastDecoderTexture(env) : nullptr;
    if (texture) {
      // A device's decoder texture holds its top row first and says so with a flipped transform.
      const float flip_y[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
      jfloatArray m = env->NewFloatArray(16);
      env->SetFloatArrayRegion(m, 0, 16, flip_y);
      jclass cls = env->GetObjectClass(texture);
      env->CallVoidMethod(texture, env->GetMethodID(cls, "setTransformMatrix", "([F)V"), m);
      EXPECT_FALSE(ClearException(env));
      env->DeleteLocalRef(cls);
      env->DeleteLocalRef(m);
    }
    EXPECT_EQ(t.Start(), 0);
    EXPECT_TRUE(cb.Wait());
    t.Stop();
    t.Uninit();
    if (texture) {
      jclass cls = env->GetObjectClass(texture);
      run.latched = env->CallIntMethod(texture, env->GetMethodID(cls, "updateCount", "()I"));
      EXPECT_FALSE(ClearException(env));
      env->DeleteLocalRef(cls);
      env->DeleteLocalRef(texture);
    }
  }
  run.taken = SurfacePicturesTaken() - taken;
  run.platform_inits = PlatformEncoderInits(env) - inits;
  run.errors = cb.Errors();
  if (counting) run.drawn = counting->drawn;
  return run;
}

std::string Pictures(const std::string& path) {
  return media_test::Run("ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
}

// Lowest luma PSNR over the pictures of two raw I420 streams of w x h; 99 for equal pictures.
double WorstPsnrY(const std::string& a, const std::string& b, int w, int h) {
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  double worst = 99;
  for (size_t f = 0; f + frame <= std::min(a.size(), b.size()); f += frame) {
    double se = 0;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      const double d = static_cast<uint8_t>(a[f + i]) - static_cast<uint8_t>(b[f + i]);
      se += d * d;
    }
    const double mse = se / (w * h);
    worst = std::min(worst, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99);
  }
  return worst;
}

// With a platform encoder that hands out an input surface, the filter draws every picture
// straight into it: the codec takes one picture from the surface per frame, is set up once (no
// switch to buffer input), and the file matches the one made through read-back buffers into the
// same codec picture by picture. Where the encoder has no surface (the software encoder), or the
// model is one whose encoder takes buffers, nothing is drawn into a surface.
TEST(TranscodeJni, PlatformEncoderSurfaceTakesThePicturesDirectly) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_moving.empty());
  JNIEnv* env = Env();
  ASSERT_TRUE(LoadHostCodec(env)) << "the host codec library is not loaded";
  const std::string surface_out = g_dir->File("surface.mp4");
  const std::string buffer_out = g_dir->File("buffers.mp4");
  const std::string soft_out = g_dir->File("soft.mp4");
  const SurfaceRun surface = TranscodeDirect(env, surface_out, 0, "Pixel");
  const SurfaceRun buffers = TranscodeDirect(env, buffer_out, 0, "MI 5C");
  const SurfaceRun soft = TranscodeDirect(env, soft_out, 1, "Pixel");
  // A platform decoder renders into the filter's texture, latched on the filter's thread.
  const std::string both_out = g_dir->File("both.mp4");
  ASSERT_TRUE(mediacodec_test::SetCodecs(mediacodec_test::kDevice));
  const SurfaceRun both = TranscodeDirect(env, both_out, 0, "Pixel", true);
  EXPECT_TRUE(mediacodec_test::SetCodecs({}));
  EXPECT_EQ(surface.errors, "");
  EXPECT_EQ(buffers.errors, "");
  EXPECT_EQ(soft.errors, "");
  EXPECT_EQ(both.errors, "");
  // The decoder is given the filter's texture (the software one leaves it alone).
  EXPECT_GE(surface.decoder_texture, 1);
  EXPECT_GE(both.decoder_texture, 1);
  EXPECT_EQ(both.latched, 50);
  EXPECT_EQ(both.drawn, 50);
  EXPECT_EQ(both.taken, 50);

  EXPECT_EQ(surface.offered, 1);
  EXPECT_EQ(surface.drawn, 50);
  EXPECT_EQ(surface.taken, 50);
  EXPECT_EQ(surface.platform_inits, 1);
  // The buffer roads draw into no surface; the platform encoder made for one switches to buffers.
  EXPECT_EQ(buffers.offered, 0);
  EXPECT_EQ(buffers.taken, 0);
  EXPECT_EQ(buffers.platform_inits, 2);
  EXPECT_EQ(soft.offered, 0);
  EXPECT_EQ(soft.taken, 0);
  EXPECT_EQ(soft.platform_inits, 0);

  for (const std::string& out : {surface_out, buffer_out, soft_out, both_out}) {
    SCOPED_TRACE(out);
    const auto probe = media_test::Probe(out, "-count_frames");
    const std::string v = probe.Stream("video");
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(probe.Get(v + "codec_name"), "h264");
    EXPECT_EQ(probe.Int(v + "width"), 192);
    EXPECT_EQ(probe.Int(v + "height"), 144);
    EXPECT_EQ(probe.Int(v + "nb_read_frames"), 50);
    EXPECT_EQ(media_test::Run("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1"), "");
  }
  const std::string got = Pictures(surface_out);
  const std::string want = Pictures(buffer_out);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size(), 50u * 192 * 144 * 3 / 2);
  const double psnr = WorstPsnrY(got, want, 192, 144);
  std::printf("surface against buffers: worst luma PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 40.0);
  const std::string latched = Pictures(both_out);
  ASSERT_EQ(latched.size(), want.size());
  const double latched_psnr = WorstPsnrY(latched, want, 192, 144);
  std::printf("decoder texture into the surface against buffers: worst luma PSNR %.2f dB\n", latched_psnr);
  EXPECT_GT(latched_psnr, 40.0);
  // And both against ffmpeg's own scale of the input.
  const std::string ref = media_test::Run("ffmpeg -nostdin -v error -i '" + g_moving +
                                          "' -vf scale=192:144 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
  std::printf("surface against ffmpeg: %.2f dB, buffers against ffmpeg: %.2f dB\n", WorstPsnrY(got, ref, 192, 144),
              WorstPsnrY(want, ref, 192, 144));
}

// Pictures of the platform decoder, latched from the filter's texture, are cropped in the
// displayed picture whatever the stream's display rotation, as ffmpeg crops its autorotated one.
TEST(TranscodeJni, PlatformDecoderTexturesCropTheDisplayedPicture) {
  ASSERT_TRUE(g_fixtures);
  JNIEnv* env = Env();
  ASSERT_TRUE(LoadHostCodec(env));
  const std::string plain = g_dir->Make("plain320.mp4", media_test::VideoSource(320, 192, 25, 1) +
                                                          " -c:v libx264 -pix_fmt yuv420p -g 25 -crf 12");
  ASSERT_FALSE(plain.empty());
  ASSERT_TRUE(mediacodec_test::SetCodecs(mediacodec_test::kDevice));
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    Picture picture;
    picture.input = g_dir->Make("tex_rot" + std::to_string(rotation) + ".mov",
                                "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(rotation));
    ASSERT_FALSE(picture.input.empty());
    picture.x = 24;
    picture.y = 16;
    picture.width = picture.out_width = 96;
    picture.height = picture.out_height = 160;
    const std::string out = g_dir->File("tex_crop" + std::to_string(rotation) + ".mp4");
    const SurfaceRun run = TranscodeDirect(env, out, 0, "Pixel", true, picture);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.latched, 25);
    const std::string got = Pictures(out);
    const std::string want = media_test::Run("ffmpeg -nostdin -v error -i '" + picture.input +
                                             "' -vf crop=96:160:24:16 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size(), 25u * 96 * 160 * 3 / 2);
    const double psnr = WorstPsnrY(got, want, 96, 160);
    std::printf("rotation %d: worst luma PSNR %.2f dB against ffmpeg's crop\n", rotation, psnr);
    EXPECT_GT(psnr, 35.0);
  }
  EXPECT_TRUE(mediacodec_test::SetCodecs({}));
}

}  // namespace
