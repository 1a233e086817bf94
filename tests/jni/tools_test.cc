// The parser and thumbnail classes as Java drives them through their natives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"
#include "tools/tools_jni.h"

namespace {

using pxne::test::ClearException;
using pxne::test::Env;
using pxne::test::NewSdkObject;

// Set once in MakeFixtures; the tests below take output paths from it, so it has to outlive that
// function.
media_test::MediaDir* g_dir;
// g_bit_rate is the probed format.bit_rate of g_av, kept as text because the parser's answer for
// key 29 is compared with it as a string.
std::string g_av, g_audio, g_bit_rate;
// Recorder parts: two alike, then one of another codec and one of another size.
std::string g_part, g_part_hevc, g_part_big;

// Before the JVM starts: ffmpeg runs in a child process.
void MakeFixtures() {
  g_dir = new media_test::MediaDir();
  // At 25 frames a second for 3 seconds N runs from 0 to 74, so luma goes from 16 to 164 without
  // clipping and names its frame. -qp 0 keeps those values exact for the thumbnail test; -bf 0 and
  // -g 25 are what the B-frame and GOP checks of the parser test rely on.
  g_av = g_dir->Make("av.mp4", "-f lavfi -i nullsrc=s=128x96:r=25:d=3 " + media_test::AudioSource(44100, 3) +
                                   " -vf geq=lum='16+2*N':cb=128:cr=128 -c:v libx264 -pix_fmt yuv420p -qp 0 -bf 0 -g 25 -c:a aac -shortest");
  // No video stream, so the parser test can see what the video keys and the GOP size give without
  // one.
  g_audio = g_dir->Make("a.m4a", media_test::AudioSource(44100, 1) + " -c:a aac");
  g_bit_rate = media_test::Probe(g_av).Get("format.bit_rate");
  const std::string audio = " " + media_test::AudioSource(44100, 1) + " -c:a aac -shortest";
  g_part = g_dir->Make("part.mp4", media_test::VideoSource(320, 240, 25, 1) + audio + " -c:v libx264 -pix_fmt yuv420p");
  // Same size, frame rate and audio as g_part, so the codec alone makes the pair mismatch.
  g_part_hevc = g_dir->Make("part_hevc.mp4", media_test::VideoSource(320, 240, 25, 1) + audio +
                                                 " -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p");
  // Same codec as g_part, so here the size alone makes the mismatch.
  g_part_big = g_dir->Make("part_big.mp4", media_test::VideoSource(640, 360, 25, 1) + audio + " -c:v libx264 -pix_fmt yuv420p");
  gltest::Xvfb::Ensure();
}
// Must stay below the strings: objects of one source file are initialized in order, so the strings
// are already constructed if the fixtures are made during this call.
const bool g_fixtures = pxne::test::RunBeforeJvm(&MakeFixtures);

// The class reference can go at once, since a method ID is no reference and stays valid while the
// class is loaded, which obj ensures.
jmethodID Method(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  jclass cls = env->GetObjectClass(obj);
  jmethodID m = env->GetMethodID(cls, name, sig);
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env)) << name;
  env->DeleteLocalRef(cls);
  return m;
}

// Takes over the local reference s and deletes it, so callers must not use s afterwards. A null
// string becomes "<null>", which keeps it apart from an empty one and from the parser's "unknown".
std::string Text(JNIEnv* env, jstring s) {
  if (!s) return "<null>";
  const char* c = env->GetStringUTFChars(s, nullptr);
  EXPECT_FALSE(ClearException(env));
  std::string out = c ? c : "";
  env->ReleaseStringUTFChars(s, c);
  env->DeleteLocalRef(s);
  return out;
}

TEST(ParserJni, KeysCodesAndChecks) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_av.empty());
  JNIEnv* env = Env();
  jobject parser = NewSdkObject(env, "com/vantor/cliprasdk/transcode/NativeParser");
  ASSERT_NE(nullptr, parser);
  jmethodID create = Method(env, parser, "nativeCreate", "()J");
  jmethodID init = Method(env, parser, "nativeInit", "(JLjava/lang/String;)I");
  jmethodID value = Method(env, parser, "nativeGetValue", "(JI)Ljava/lang/String;");
  jmethodID gop = Method(env, parser, "nativeGetMaxGopSize", "(J)I");
  jmethodID invert = Method(env, parser, "nativeCheckInvertAvailable", "(J)Z");
  jmethodID bframe = Method(env, parser, "nativeCheckBFrame", "(J)Z");
  jmethodID release = Method(env, parser, "nativeRelease", "(J)V");
  jmethodID dispose = Method(env, parser, "nativeDispose", "(J)V");
  jmethodID print = Method(env, parser, "nativePrint", "(J)V");

  jstring missing = env->NewStringUTF("/nonexistent/none.mp4");
  EXPECT_FALSE(ClearException(env));
  // Handle 0 and a missing path at once. The code is the one tool_handles_test.cc expects both for
  // a handle that names no parser and for a file that cannot be opened.
  EXPECT_EQ(-10002003, env->CallIntMethod(parser, init, static_cast<jlong>(0), missing));
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(missing);

  for (const std::string& path : {g_av, g_audio}) {
    SCOPED_TRACE(path);
    jlong h = env->CallLongMethod(parser, create);
    EXPECT_FALSE(ClearException(env));
    EXPECT_FALSE(ClearException(env));
    ASSERT_NE(0, h);
    jstring p = env->NewStringUTF(path.c_str());
    EXPECT_FALSE(ClearException(env));
    EXPECT_EQ(0, env->CallIntMethod(parser, init, h, p));
    EXPECT_FALSE(ClearException(env));
    EXPECT_FALSE(ClearException(env));
    env->DeleteLocalRef(p);
    const bool video = path == g_av;
    // Goes through h again on each call, so the same lambda can also ask after nativeRelease.
    auto get = [&](int key) {
      auto js = static_cast<jstring>(env->CallObjectMethod(parser, value, h, key));
      EXPECT_FALSE(ClearException(env));
      return Text(env, js);
    };
    EXPECT_EQ(video ? "128" : "unknown", get(6));
    EXPECT_EQ(video ? "h264" : "unknown", get(1));
    EXPECT_EQ("aac", get(16));
    // A key without a value gives the text "unknown", neither null nor an exception.
    EXPECT_EQ("unknown", get(99));
    if (video) {
      EXPECT_EQ(g_bit_rate, get(29));
    }
    // -g 25 splits the 75 frames into groups of 25; without video the size is 0.
    EXPECT_EQ(video ? 25 : 0, env->CallIntMethod(parser, gop, h));
    EXPECT_FALSE(ClearException(env));
    // Expected true for the audio file too, so having no video does not count against it.
    EXPECT_TRUE(env->CallBooleanMethod(parser, invert, h));
    EXPECT_FALSE(ClearException(env));
    EXPECT_FALSE(env->CallBooleanMethod(parser, bframe, h));
    EXPECT_FALSE(ClearException(env));
    env->CallVoidMethod(parser, print, h);
    EXPECT_FALSE(ClearException(env));
    env->CallVoidMethod(parser, release, h);
    EXPECT_FALSE(ClearException(env));
    // nativeRelease does not end the handle: values read before are still answered. Only
    // nativeDispose makes it stale, hence the order here.
    EXPECT_EQ(video ? "128" : "unknown", get(6));
    env->CallVoidMethod(parser, dispose, h);
    EXPECT_FALSE(ClearException(env));
    EXPECT_FALSE(ClearException(env));
  }
  env->CallVoidMethod(parser, dispose, static_cast<jlong>(0));
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(parser);
}

TEST(ThumbnailsJni, PicturesErrorsAndRelease) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_av.empty());
  JNIEnv* env = Env();
  jobject thumbs = NewSdkObject(env, "com/vantor/cliprasdk/thumbnail/NativeFileThumbnails");
  jobject rec = NewSdkObject(env, "pxnetest/ThumbnailsRecorder");
  ASSERT_NE(nullptr, thumbs);
  ASSERT_NE(nullptr, rec);
  jmethodID init = Method(env, thumbs, "nativeInit", "()J");
  jmethodID prepare = Method(env, thumbs, "nativePrepare",
                             "(Ljava/lang/String;Lcom/vantor/cliprasdk/thumbnail/FileThumbnailsCallback;J)J");
  jmethodID size = Method(env, thumbs, "nativeSetDstSize", "(IIJ)I");
  jmethodID add = Method(env, thumbs, "nativeAddPicTime", "([JIJ)V");
  jmethodID cut = Method(env, thumbs, "nativeSetCutSize", "(IIIIIJ)V");
  jmethodID fast = Method(env, thumbs, "nativeSetFastMode", "(ZJ)I");
  jmethodID start = Method(env, thumbs, "nativeStart", "(J)V");
  jmethodID cancel = Method(env, thumbs, "nativeCancel", "(J)V");
  jmethodID release = Method(env, thumbs, "nativeRelease", "(JJ)V");
  jmethodID await = Method(env, rec, "await", "(IJ)Z");
  jmethodID log = Method(env, rec, "log", "()Ljava/lang/String;");

  jlong h = env->CallLongMethod(thumbs, init);
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));
  ASSERT_NE(0, h);
  // (1, 1) rounds down to 0 x 0.
  EXPECT_EQ(-20003009, env->CallIntMethod(thumbs, size, 1, 1, h));
  EXPECT_FALSE(ClearException(env));
  // 65 x 49 rounds down to 64 x 48, the size the log lines must show below. It also replaces the
  // refused size from the call before.
  EXPECT_EQ(0, env->CallIntMethod(thumbs, size, 65, 49, h));
  EXPECT_FALSE(ClearException(env));
  // 128 x 96 is the whole source picture, so nothing is cropped away.
  env->CallVoidMethod(thumbs, cut, 0, 0, 0, 128, 96, h);
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));

  jstring bad = env->NewStringUTF("/nonexistent/none.mp4");
  EXPECT_FALSE(ClearException(env));
  // The error comes back in place of a bridge, and the same handle must still accept the good file
  // next.
  EXPECT_EQ(-20007007, env->CallLongMethod(thumbs, prepare, bad, rec, h));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(bad);
  jstring path = env->NewStringUTF(g_av.c_str());
  EXPECT_FALSE(ClearException(env));
  jlong bridge = env->CallLongMethod(thumbs, prepare, path, rec, h);
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(path);
  // Greater than zero, not just non-zero, because a failed prepare returns a negative code.
  ASSERT_GT(bridge, 0);

  // Started before any time is queued, so times added later must still be served. Fast mode can no
  // longer be switched on from here.
  env->CallVoidMethod(thumbs, start, h);
  EXPECT_FALSE(ClearException(env));
  EXPECT_EQ(-20007008, env->CallIntMethod(thumbs, fast, JNI_TRUE, h));
  EXPECT_FALSE(ClearException(env));
  // In microseconds: 1000000 is frame 25 and 400000 is frame 10. The repeated 1000000 must not
  // give a second picture, and 99 lies beyond the count passed below.
  const jlong times[] = {1000000, 400000, 1000000, 99};
  jlongArray array = env->NewLongArray(4);
  EXPECT_FALSE(ClearException(env));
  env->SetLongArrayRegion(array, 0, 4, times);
  EXPECT_FALSE(ClearException(env));
  // Only the first three count.
  env->CallVoidMethod(thumbs, add, array, 3, h);
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));
  // Two, not three, as the duplicate time is served once.
  EXPECT_TRUE(env->CallBooleanMethod(rec, await, 2, static_cast<jlong>(60000)));
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));
  env->CallVoidMethod(thumbs, cancel, h);
  EXPECT_FALSE(ClearException(env));
  // Times added after the cancel, now including 99, must bring no further picture; the count of
  // two at the end checks that.
  env->CallVoidMethod(thumbs, add, array, 4, h);
  EXPECT_FALSE(ClearException(env));
  env->CallVoidMethod(thumbs, release, h, bridge);
  EXPECT_FALSE(ClearException(env));
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(array);

  // Read after the release, so that a picture delivered late would show up in the count.
  auto text = static_cast<jstring>(env->CallObjectMethod(rec, log));
  EXPECT_FALSE(ClearException(env));
  std::istringstream lines(Text(env, text));
  std::string line;
  int pictures = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string kind;
    long long t = 0;
    int w = 0, hh = 0;
    double red = 0;
    f >> kind >> t >> w >> hh >> red;
    // Any other kind of line, such as a reported error, ends the test here.
    ASSERT_EQ("pic", kind) << line;
    EXPECT_EQ(64, w);
    EXPECT_EQ(48, hh);
    // Frame n shows luma 16 + 2n: frames 10 and 25.
    const double y = red * 219.0 / 255.0 + 16.0;
    // The line above undoes the limited-range conversion of a grey pixel. Frame 25 has luma 66,
    // which gives red 50 * 255 / 219 = 58.2; back again that is 66, and (66 - 16) / 2 = 25. A
    // tolerance of 0.6 allows for rounding but fails a neighbouring frame. The frame is picked by
    // t, so the order of delivery does not matter.
    EXPECT_NEAR(t == 1000000 ? 25 : 10, (y - 16.0) / 2.0, 0.6) << line;
    ++pictures;
  }
  EXPECT_EQ(2, pictures);
  env->DeleteLocalRef(rec);
  env->DeleteLocalRef(thumbs);
}

// The failure goes through the logging core: an error line of the SDK's module with its tag.
TEST(ThumbnailsJni, ARegistrationFailureIsLoggedAndLoadingGoesOn) {
  JNIEnv* env = Env();
  // Has to exist before the registration call to catch its line.
  media_test::LogCapture log;
  RegisterFileThumbnailsNatives(env, "com/vantor/cliprasdk/thumbnail/NoSuchThumbnails");
  // Looking up a class that does not exist raises a Java exception; left pending, it would disturb
  // the JNI calls that follow during loading.
  EXPECT_FALSE(env->ExceptionCheck());
  int lines = 0;
  for (const auto& line : log.Lines()) {
    if (line.find("fail to register FileThumbnails native methods") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find("[E](tools_jni.cc:"), std::string::npos) << line;
    EXPECT_NE(line.find("):[FileThumbnails]fail to register"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1);
}

// The recorder's stitch of parts that do not share codec or size: refused with its own code and
// no output; parts that match give a file ffmpeg takes under -xerror.
TEST(StitcherJni, MismatchedPartsAreRefused) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_part.empty() || g_part_hevc.empty() || g_part_big.empty());
  JNIEnv* env = Env();
  pxne::test::JavaObject r(env, "com/vantor/cliprasdk/recorder/NativeRecorder");
  ASSERT_TRUE(r.obj());
  // The braces give the arguments the types the signature names, J and Z; a plain -1 would be an
  // int.
  const jlong h = r.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
  ASSERT_NE(0, h);
  jclass string_class = env->FindClass("java/lang/String");
  // The matching pair comes last on the same handle, so it also shows that two refusals leave the
  // recorder able to stitch.
  for (const std::string& other : {g_part_hevc, g_part_big, g_part}) {
    SCOPED_TRACE(other);
    // The three paths differ in length, so each pair gets its own output file. Parts with equally
    // long names would share one, and the check for a left-behind file would then mean nothing.
    const std::string out = g_dir->File("stitched_" + std::to_string(other.size()) + ".mp4");
    jobjectArray parts = env->NewObjectArray(2, string_class, nullptr);
    jstring first = env->NewStringUTF(g_part.c_str()), second = env->NewStringUTF(other.c_str());
    env->SetObjectArrayElement(parts, 0, first);
    env->SetObjectArrayElement(parts, 1, second);
    jstring output = env->NewStringUTF(out.c_str());
    const jint rc = r.Int("stitchPart", "(J[Ljava/lang/String;ILjava/lang/String;)I", h, parts, jint{2}, output);
    struct stat st;
    if (other == g_part) {
      EXPECT_EQ(0, rc);
      // ffmpeg reports on stderr, hence 2>&1; decoding the whole file to the null muxer must print
      // nothing.
      EXPECT_EQ("", media_test::Run("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>&1"));
    } else {
      EXPECT_EQ(-3, rc);
      // stat must fail, which means no file exists at the output path.
      EXPECT_NE(0, stat(out.c_str(), &st)) << "output left behind";
    }
    // The casts give the braced list one element type, as the JNI reference types differ in C++.
    for (jobject o : {static_cast<jobject>(parts), static_cast<jobject>(first), static_cast<jobject>(second),
                      static_cast<jobject>(output)}) {
      env->DeleteLocalRef(o);
    }
  }
  env->DeleteLocalRef(string_class);
  r.Void("release", "(J)V", h);
}

}  // namespace
