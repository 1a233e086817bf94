// Handles of the parser and thumbnail classes that Java gets wrong: released, stale, forged, or
// the error value of a failed prepare passed on as a bridge. Each is answered with the native's
// error value and the process lives on. Also several Java threads on one parser, and paths that
// are no regular files, which must be refused without blocking the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::ClearException;
using pxne::test::Env;
using pxne::test::NewSdkObject;

media_test::MediaDir* g_dir;
std::string g_bframes, g_empty, g_text, g_missing, g_fifo;

void MakeFixtures() {
  g_dir = new media_test::MediaDir();
  g_bframes = g_dir->Make("bframes.mp4", media_test::VideoSource(128, 96, 25, 2) +
                                             " -c:v libx264 -pix_fmt yuv420p -bf 2 -g 25");
  g_empty = g_dir->File("empty.mp4");
  std::ofstream(g_empty).close();
  g_text = g_dir->File("text.mp4");
  std::ofstream(g_text) << "this is no media file, only a few words of text\n";
  g_missing = g_dir->File("missing.mp4");
  g_fifo = g_dir->File("fifo.mp4");
  if (mkfifo(g_fifo.c_str(), 0600) != 0) g_fifo.clear();
}
const bool g_fixtures = pxne::test::RunBeforeJvm(&MakeFixtures);

// Values Java might hold that were never handles: the codes a failed call returns in place of
// one, small numbers and an unmapped address.
const jlong kForged[] = {-20007007, -1, 1, 0x1000, 0x7ffffffff000, static_cast<jlong>(0xdeadbeefcafe)};

jmethodID Method(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  jclass cls = env->GetObjectClass(obj);
  jmethodID m = env->GetMethodID(cls, name, sig);
  EXPECT_FALSE(ClearException(env)) << name;
  env->DeleteLocalRef(cls);
  return m;
}

std::string Text(JNIEnv* env, jstring s) {
  if (!s) return "<null>";
  const char* c = env->GetStringUTFChars(s, nullptr);
  std::string out = c ? c : "";
  if (c) env->ReleaseStringUTFChars(s, c);
  env->DeleteLocalRef(s);
  return out;
}

struct Parser {
  explicit Parser(JNIEnv* env) : env(env), object(NewSdkObject(env, "com/vantor/cliprasdk/transcode/NativeParser")) {
    if (!object) return;
    create = Method(env, object, "nativeCreate", "()J");
    init = Method(env, object, "nativeInit", "(JLjava/lang/String;)I");
    value = Method(env, object, "nativeGetValue", "(JI)Ljava/lang/String;");
    gop = Method(env, object, "nativeGetMaxGopSize", "(J)I");
    invert = Method(env, object, "nativeCheckInvertAvailable", "(J)Z");
    bframe = Method(env, object, "nativeCheckBFrame", "(J)Z");
    release = Method(env, object, "nativeRelease", "(J)V");
    dispose = Method(env, object, "nativeDispose", "(J)V");
  }
  ~Parser() {
    if (object) env->DeleteLocalRef(object);
  }
  jlong Create() const {
    const jlong h = env->CallLongMethod(object, create);
    EXPECT_FALSE(ClearException(env));
    return h;
  }
  jint Init(JNIEnv* e, jlong h, const std::string& path) const {
    jstring p = e->NewStringUTF(path.c_str());
    const jint r = e->CallIntMethod(object, init, h, p);
    EXPECT_FALSE(ClearException(e));
    e->DeleteLocalRef(p);
    return r;
  }
  jint Init(jlong h, const std::string& path) const { return Init(env, h, path); }
  std::string Value(JNIEnv* e, jlong h, int key) const {
    auto s = static_cast<jstring>(e->CallObjectMethod(object, value, h, key));
    EXPECT_FALSE(ClearException(e));
    return Text(e, s);
  }
  jint Gop(JNIEnv* e, jlong h) const {
    const jint r = e->CallIntMethod(object, gop, h);
    EXPECT_FALSE(ClearException(e));
    return r;
  }
  bool Bool(JNIEnv* e, jmethodID m, jlong h) const {
    const jboolean r = e->CallBooleanMethod(object, m, h);
    EXPECT_FALSE(ClearException(e));
    return r == JNI_TRUE;
  }
  void Void(JNIEnv* e, jmethodID m, jlong h) const {
    e->CallVoidMethod(object, m, h);
    EXPECT_FALSE(ClearException(e));
  }

  JNIEnv* env;
  jobject object;
  jmethodID create, init, value, gop, invert, bframe, release, dispose;
};

// Every native of the parser on a handle that names no parser.
void ExpectNoParser(const Parser& p, jlong h) {
  SCOPED_TRACE(h);
  JNIEnv* env = p.env;
  EXPECT_EQ(p.Init(h, g_bframes), -10002003);
  EXPECT_EQ(p.Value(env, h, 6), "unknown");
  EXPECT_EQ(p.Gop(env, h), 0);
  EXPECT_FALSE(p.Bool(env, p.bframe, h));
  EXPECT_FALSE(p.Bool(env, p.invert, h));
  p.Void(env, p.release, h);
  p.Void(env, p.dispose, h);
}

TEST(ToolHandles, ParserRefusesReleasedAndForgedHandles) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_bframes.empty());
  Parser p(Env());
  ASSERT_TRUE(p.object);
  for (jlong forged : kForged) ExpectNoParser(p, forged);

  const jlong h = p.Create();
  ASSERT_NE(h, 0);
  ASSERT_EQ(p.Init(h, g_bframes), 0);
  EXPECT_EQ(p.Value(p.env, h, 6), "128");
  EXPECT_TRUE(p.Bool(p.env, p.bframe, h));
  p.Void(p.env, p.dispose, h);
  // Disposed: stale from now on, and a second dispose is harmless.
  ExpectNoParser(p, h);
}

// Missing, empty and unsupported files: the open error, and the parser stays usable for release.
TEST(ToolHandles, ParserOpenErrors) {
  ASSERT_TRUE(g_fixtures);
  Parser p(Env());
  ASSERT_TRUE(p.object);
  for (const std::string& path : {g_missing, g_empty, g_text, g_dir->path()}) {
    SCOPED_TRACE(path);
    const jlong h = p.Create();
    EXPECT_EQ(p.Init(h, path), -10002003);
    EXPECT_EQ(p.Value(p.env, h, 25), "unknown");
    EXPECT_FALSE(p.Bool(p.env, p.bframe, h));
    p.Void(p.env, p.release, h);
    p.Void(p.env, p.dispose, h);
  }
}

// Four Java threads on one parser, one of which disposes it half-way: every answer is either the
// file's or the one for no parser, and the process lives.
TEST(ToolHandles, ParserSharedByJavaThreads) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_bframes.empty());
  JNIEnv* env = Env();
  Parser p(env);
  ASSERT_TRUE(p.object);
  const jlong h = p.Create();
  ASSERT_EQ(p.Init(h, g_bframes), 0);
  jobject shared = env->NewGlobalRef(p.object);
  std::atomic<int> wrong{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      JNIEnv* e = nullptr;
      JavaVM* vm = pxne::test::Vm();
      if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) {
        ++wrong;
        return;
      }
      Parser mine = p;
      mine.env = e;
      mine.object = shared;
      for (int i = 0; i < 40; ++i) {
        if (t == 0 && i == 20) mine.Void(e, mine.dispose, h);
        // Each answer on its own is the file's or the one for no parser (the dispose may come
        // between two of them).
        const bool b = mine.Bool(e, mine.bframe, h);
        const std::string width = mine.Value(e, h, 6);
        const jint gop = mine.Gop(e, h);
        if (width != "128" && width != "unknown") ++wrong;
        if (gop != 25 && gop != 0) ++wrong;
        if (!b && (width != "unknown" || gop != 0)) ++wrong;  // no B-frames seen while still open
        if (!b && width == "unknown" && gop == 0) ++refused;
      }
      mine.object = nullptr;
      vm->DetachCurrentThread();
    });
  }
  for (auto& th : threads) th.join();
  env->DeleteGlobalRef(shared);
  EXPECT_EQ(wrong.load(), 0);
  // Thread 0's last twenty calls came after its own dispose.
  EXPECT_GE(refused.load(), 20);
}

struct Thumbs {
  explicit Thumbs(JNIEnv* env)
      : env(env), object(NewSdkObject(env, "com/vantor/cliprasdk/thumbnail/NativeFileThumbnails")) {
    if (!object) return;
    init = Method(env, object, "nativeInit", "()J");
    prepare = Method(env, object, "nativePrepare",
                     "(Ljava/lang/String;Lcom/vantor/cliprasdk/thumbnail/FileThumbnailsCallback;J)J");
    size = Method(env, object, "nativeSetDstSize", "(IIJ)I");
    add = Method(env, object, "nativeAddPicTime", "([JIJ)V");
    cut = Method(env, object, "nativeSetCutSize", "(IIIIIJ)V");
    fast = Method(env, object, "nativeSetFastMode", "(ZJ)I");
    start = Method(env, object, "nativeStart", "(J)V");
    cancel = Method(env, object, "nativeCancel", "(J)V");
    release = Method(env, object, "nativeRelease", "(JJ)V");
  }
  ~Thumbs() {
    if (object) env->DeleteLocalRef(object);
  }
  jlong Init() const {
    const jlong h = env->CallLongMethod(object, init);
    EXPECT_FALSE(ClearException(env));
    return h;
  }
  jlong Prepare(const std::string& path, jobject cb, jlong h) const {
    jstring s = env->NewStringUTF(path.c_str());
    const jlong r = env->CallLongMethod(object, prepare, s, cb, h);
    EXPECT_FALSE(ClearException(env));
    env->DeleteLocalRef(s);
    return r;
  }
  void Add(jlong h, jlong t) const {
    jlongArray a = env->NewLongArray(1);
    env->SetLongArrayRegion(a, 0, 1, &t);
    env->CallVoidMethod(object, add, a, 1, h);
    EXPECT_FALSE(ClearException(env));
    env->DeleteLocalRef(a);
  }
  jint Int(jint r) const {
    EXPECT_FALSE(ClearException(env));
    return r;
  }
  void Call(jmethodID m, jlong h) const {
    env->CallVoidMethod(object, m, h);
    EXPECT_FALSE(ClearException(env));
  }
  void Release(jlong h, jlong bridge) const {
    env->CallVoidMethod(object, release, h, bridge);
    EXPECT_FALSE(ClearException(env));
  }

  JNIEnv* env;
  jobject object;
  jmethodID init, prepare, size, add, cut, fast, start, cancel, release;
};

// Every native of the extractor on a handle that names none.
void ExpectNoExtractor(const Thumbs& t, jobject rec, jlong h) {
  SCOPED_TRACE(h);
  JNIEnv* env = t.env;
  EXPECT_EQ(t.Prepare(g_bframes, rec, h), -20007007);
  EXPECT_EQ(t.Int(env->CallIntMethod(t.object, t.size, 64, 48, h)), -1);
  EXPECT_EQ(t.Int(env->CallIntMethod(t.object, t.fast, JNI_TRUE, h)), -1);
  env->CallVoidMethod(t.object, t.cut, 0, 0, 0, 64, 48, h);
  EXPECT_FALSE(ClearException(env));
  t.Add(h, 0);
  t.Call(t.start, h);
  t.Call(t.cancel, h);
  t.Release(h, h);
}

TEST(ToolHandles, ThumbnailsReleaseAfterFailedPrepare) {
  ASSERT_TRUE(g_fixtures);
  JNIEnv* env = Env();
  Thumbs t(env);
  jobject rec = NewSdkObject(env, "pxnetest/ThumbnailsRecorder");
  ASSERT_TRUE(t.object && rec);
  for (const std::string& path : {g_missing, g_empty, g_text}) {
    SCOPED_TRACE(path);
    const jlong h = t.Init();
    ASSERT_NE(h, 0);
    const jlong bridge = t.Prepare(path, rec, h);
    EXPECT_EQ(bridge, -20007007);
    // What an application does with the value it got back: the error is no bridge.
    t.Release(h, bridge);
    ExpectNoExtractor(t, rec, h);
  }
  for (jlong forged : kForged) ExpectNoExtractor(t, rec, forged);
  t.Release(0, -20007007);
  env->DeleteLocalRef(rec);
}

// A working extractor, released with the right bridge and then used again through both stale
// values; a live extractor is not hurt by another's stale bridge.
TEST(ToolHandles, ThumbnailsStaleHandlesAfterRelease) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_bframes.empty());
  JNIEnv* env = Env();
  Thumbs t(env);
  jobject rec = NewSdkObject(env, "pxnetest/ThumbnailsRecorder");
  ASSERT_TRUE(t.object && rec);
  jmethodID await = Method(env, rec, "await", "(IJ)Z");

  const jlong first = t.Init();
  const jlong second = t.Init();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  for (jlong h : {first, second}) ASSERT_EQ(t.Int(env->CallIntMethod(t.object, t.size, 64, 48, h)), 0);
  for (jlong h : {first, second}) {
    env->CallVoidMethod(t.object, t.cut, 0, 0, 0, 128, 96, h);
    EXPECT_FALSE(ClearException(env));
  }
  const jlong first_bridge = t.Prepare(g_bframes, rec, first);
  const jlong second_bridge = t.Prepare(g_bframes, rec, second);
  ASSERT_GT(first_bridge, 0);
  ASSERT_GT(second_bridge, 0);
  t.Call(t.start, first);
  t.Add(first, 500000);
  EXPECT_TRUE(env->CallBooleanMethod(rec, await, 1, static_cast<jlong>(60000)));
  EXPECT_FALSE(ClearException(env));
  t.Release(first, first_bridge);
  ExpectNoExtractor(t, rec, first);
  // The first extractor's stale handle with the live bridge of the second: nothing happens to it.
  t.Release(first, second_bridge);
  t.Release(0, second_bridge);
  t.Call(t.start, second);
  t.Add(second, 1000000);
  EXPECT_TRUE(env->CallBooleanMethod(rec, await, 2, static_cast<jlong>(60000)));
  EXPECT_FALSE(ClearException(env));
  t.Release(second, second_bridge);
  const std::string log = pxne::test::CallStringMethod(env, rec, "log");
  EXPECT_NE(log.find("pic 500000 64 48"), std::string::npos) << log;
  EXPECT_NE(log.find("pic 1000000 64 48"), std::string::npos) << log;
  env->DeleteLocalRef(rec);
}

// The extractor's own callback asks for one more time and tries to cancel, release and restart
// the extractor: the time is served, the rest is refused (it would join the calling thread), and
// a release from another thread afterwards still works.
TEST(ToolHandles, ThumbnailsCallbackDrivesItsOwnExtractor) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_bframes.empty());
  JNIEnv* env = Env();
  Thumbs t(env);
  jobject rec = NewSdkObject(env, "pxnetest/ReentrantThumbnails");
  ASSERT_TRUE(t.object && rec);
  const jlong h = t.Init();
  ASSERT_EQ(t.Int(env->CallIntMethod(t.object, t.size, 64, 48, h)), 0);
  env->CallVoidMethod(t.object, t.cut, 0, 0, 0, 128, 96, h);
  EXPECT_FALSE(ClearException(env));
  const jlong bridge = t.Prepare(g_bframes, rec, h);
  ASSERT_GT(bridge, 0);
  jmethodID bind = Method(env, rec, "bind", "(Lcom/vantor/cliprasdk/thumbnail/NativeFileThumbnails;JJ)V");
  jmethodID await = Method(env, rec, "await", "(IJ)Z");
  env->CallVoidMethod(rec, bind, t.object, h, static_cast<jlong>(1500000));
  EXPECT_FALSE(ClearException(env));
  t.Call(t.start, h);
  t.Add(h, 200000);
  EXPECT_TRUE(env->CallBooleanMethod(rec, await, 2, static_cast<jlong>(60000)));
  EXPECT_FALSE(ClearException(env));
  t.Release(h, bridge);
  ExpectNoExtractor(t, rec, h);
  const std::string log = pxne::test::CallStringMethod(env, rec, "log");
  EXPECT_EQ(log, "pic 200000\npic 1500000\n");
  env->DeleteLocalRef(rec);
}

// Java threads starting, feeding and cancelling one extractor while another releases it: each
// native either works on the live extractor or finds none, and the process lives.
TEST(ToolHandles, ThumbnailsReleasedWhileOtherThreadsUseIt) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_bframes.empty());
  JNIEnv* env = Env();
  Thumbs t(env);
  jobject rec = NewSdkObject(env, "pxnetest/ThumbnailsRecorder");
  ASSERT_TRUE(t.object && rec);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const jlong h = t.Init();
    ASSERT_EQ(t.Int(env->CallIntMethod(t.object, t.size, 64, 48, h)), 0);
    env->CallVoidMethod(t.object, t.cut, 0, 0, 0, 128, 96, h);
    EXPECT_FALSE(ClearException(env));
    const jlong bridge = t.Prepare(g_bframes, rec, h);
    ASSERT_GT(bridge, 0);
    jobject shared = env->NewGlobalRef(t.object);
    std::atomic<int> attached{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 3; ++k) {
      threads.emplace_back([&, k] {
        JNIEnv* e = nullptr;
        JavaVM* vm = pxne::test::Vm();
        if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return;
        ++attached;
        Thumbs mine = t;
        mine.env = e;
        mine.object = shared;
        for (int i = 0; i < 30; ++i) {
          if (k == 0 && i == 10 + round) mine.Release(h, bridge);
          mine.Call(i % 3 == 0 ? mine.cancel : mine.start, h);
          mine.Add(h, 100000 * (i % 15));
        }
        mine.object = nullptr;
        vm->DetachCurrentThread();
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(attached.load(), 3);
    env->DeleteGlobalRef(shared);
    ExpectNoExtractor(t, rec, h);
  }
  env->DeleteLocalRef(rec);
}

// A FIFO without a writer would block any open; a directory is no media. Both are refused at
// once with the open error. Should an open block anyway, the test writes nothing into the FIFO
// and closes it, so that the blocked caller comes back and the test fails instead of hanging.
TEST(ToolHandles, PathsThatAreNoRegularFilesAreRefused) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_fifo.empty());
  JNIEnv* env = Env();
  Parser p(env);
  Thumbs t(env);
  jobject rec = NewSdkObject(env, "pxnetest/ThumbnailsRecorder");
  ASSERT_TRUE(p.object && t.object && rec);
  jobject parser = env->NewGlobalRef(p.object);
  jobject thumbs = env->NewGlobalRef(t.object);
  jobject callback = env->NewGlobalRef(rec);
  for (const std::string& path : {g_fifo, g_dir->path(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const jlong ph = p.Create();
    const jlong th = t.Init();
    auto done = std::async(std::launch::async, [&] {
      JNIEnv* e = nullptr;
      JavaVM* vm = pxne::test::Vm();
      if (vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return std::make_pair(0, 0L);
      Parser mine = p;
      mine.env = e;
      mine.object = parser;
      const jint parsed = mine.Init(e, ph, path);
      jstring s = e->NewStringUTF(path.c_str());
      const jlong prepared = e->CallLongMethod(thumbs, t.prepare, s, callback, th);
      EXPECT_FALSE(ClearException(e));
      e->DeleteLocalRef(s);
      mine.object = nullptr;
      vm->DetachCurrentThread();
      return std::make_pair(static_cast<int>(parsed), static_cast<long>(prepared));
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "an open blocked";
      while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int fd = open(g_fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    }
    const auto result = done.get();
    EXPECT_EQ(result.first, -10002003);
    EXPECT_EQ(result.second, -20007007);
    p.Void(env, p.dispose, ph);
    t.Release(th, result.second);
  }
  env->DeleteGlobalRef(parser);
  env->DeleteGlobalRef(thumbs);
  env->DeleteGlobalRef(callback);
  env->DeleteLocalRef(rec);
}

}  // namespace
