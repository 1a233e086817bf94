// Thumbnails as Java asks for them through NativeFileThumbnails: the picture at the asked time
// on HEVC with open groups of pictures, and an answer for every time of a garbled clip.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <climits>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::ClearException;
using pxne::test::Env;
using pxne::test::NewSdkObject;

media_test::MediaDir* g_dir;
std::string g_hevc, g_garbled;

// Before the JVM starts: ffmpeg runs in a child process. Frame n shows luma 16 + 2 x (n mod 100).
void MakeFixtures() {
  g_dir = new media_test::MediaDir();
  g_hevc = g_dir->Make("hevc.mp4", "-f lavfi -i nullsrc=s=128x96:r=30:d=10 -vf \"geq=lum=16+2*mod(N\\,100):cb=128:cr=128\" "
                                   "-c:v libx265 -x265-params keyint=30:min-keyint=30:scenecut=0:open-gop=1:bframes=4:"
                                   "log-level=error -pix_fmt yuv420p");
  const std::string plain = g_dir->Make("plain.mp4", "-f lavfi -i nullsrc=s=128x96:r=25:d=4 -vf "
                                                     "\"geq=lum=16+2*N:cb=128:cr=128\" -c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p");
  if (plain.empty()) return;
  // From the packet of the third group (2 s) to the end of the payload, noise: the index still
  // promises every packet.
  const std::string pos = base_test::Run("ffprobe -v error -select_streams v -show_entries packet=pts_time,pos "
                                         "-of csv=p=0 '" + plain + "' | awk -F, '$1 >= 2.0 { print $2; exit }'");
  std::string bytes = base_test::ReadBytes(plain);
  const size_t mdat = bytes.find("mdat"), moov = bytes.find("moov");
  const size_t from = static_cast<size_t>(atoll(pos.c_str()));
  if (mdat == std::string::npos || moov == std::string::npos || from <= mdat) return;
  const size_t end = moov > mdat ? moov - 4 : bytes.size();
  uint32_t x = 987654321;
  for (size_t i = from; i < end; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  g_garbled = g_dir->File("garbled.mp4");
  if (!base_test::WriteBytes(g_garbled, bytes)) g_garbled.clear();
}
const bool g_fixtures = pxne::test::RunBeforeJvm(&MakeFixtures);

jmethodID Method(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  jclass cls = env->GetObjectClass(obj);
  jmethodID m = env->GetMethodID(cls, name, sig);
  EXPECT_FALSE(ClearException(env)) << name;
  env->DeleteLocalRef(cls);
  return m;
}

struct Answer {
  std::string kind;  // "pic" or "picerr"
  double red = 0;    // mean red of a picture
  int code = 0;      // code of a picture error
  int width = 0, height = 0;
};

// Asks for the times and waits until each is answered (within a generous bound); returns the
// answers by time, read from the recorder's log.
// Sizes in refused_sizes are asked for after the good one and must each be refused with
// -20003009.
std::multimap<long long, Answer> Thumbnails(const std::string& path, const std::vector<jlong>& times, bool* all_came,
                                            const std::vector<std::pair<jint, jint>>& refused_sizes = {}) {
  JNIEnv* env = Env();
  jobject thumbs = NewSdkObject(env, "com/vantor/cliprasdk/thumbnail/NativeFileThumbnails");
  jobject rec = NewSdkObject(env, "pxnetest/ThumbnailsRecorder");
  std::multimap<long long, Answer> out;
  *all_came = false;
  if (!thumbs || !rec) return out;
  jmethodID init = Method(env, thumbs, "nativeInit", "()J");
  jmethodID prepare = Method(env, thumbs, "nativePrepare",
                             "(Ljava/lang/String;Lcom/vantor/cliprasdk/thumbnail/FileThumbnailsCallback;J)J");
  jmethodID size = Method(env, thumbs, "nativeSetDstSize", "(IIJ)I");
  jmethodID add = Method(env, thumbs, "nativeAddPicTime", "([JIJ)V");
  jmethodID start = Method(env, thumbs, "nativeStart", "(J)V");
  jmethodID release = Method(env, thumbs, "nativeRelease", "(JJ)V");
  jmethodID await = Method(env, rec, "await", "(IJ)Z");
  jmethodID log = Method(env, rec, "log", "()Ljava/lang/String;");

  const jlong h = env->CallLongMethod(thumbs, init);
  EXPECT_FALSE(ClearException(env));
  EXPECT_EQ(0, env->CallIntMethod(thumbs, size, 64, 48, h));
  EXPECT_FALSE(ClearException(env));
  for (auto [w, hh] : refused_sizes) {
    EXPECT_EQ(-20003009, env->CallIntMethod(thumbs, size, w, hh, h)) << w << "x" << hh;
    EXPECT_FALSE(ClearException(env));
  }
  jstring jpath = env->NewStringUTF(path.c_str());
  const jlong bridge = env->CallLongMethod(thumbs, prepare, jpath, rec, h);
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(jpath);
  EXPECT_GT(bridge, 0);
  env->CallVoidMethod(thumbs, start, h);
  EXPECT_FALSE(ClearException(env));
  jlongArray array = env->NewLongArray(static_cast<jsize>(times.size()));
  env->SetLongArrayRegion(array, 0, static_cast<jsize>(times.size()), times.data());
  env->CallVoidMethod(thumbs, add, array, static_cast<jint>(times.size()), h);
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(array);
  std::vector<jlong> distinct = times;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  *all_came = env->CallBooleanMethod(rec, await, static_cast<jint>(distinct.size()), static_cast<jlong>(60000));
  EXPECT_FALSE(ClearException(env));
  env->CallVoidMethod(thumbs, release, h, bridge);
  EXPECT_FALSE(ClearException(env));

  auto text = static_cast<jstring>(env->CallObjectMethod(rec, log));
  EXPECT_FALSE(ClearException(env));
  const char* c = env->GetStringUTFChars(text, nullptr);
  std::istringstream lines(c ? c : "");
  env->ReleaseStringUTFChars(text, c);
  env->DeleteLocalRef(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    Answer a;
    long long t = 0;
    f >> a.kind;
    if (a.kind == "pic") {
      f >> t >> a.width >> a.height >> a.red;
    } else if (a.kind == "picerr") {
      f >> a.code >> t;
    } else {
      continue;
    }
    out.emplace(t, a);
  }
  env->DeleteLocalRef(rec);
  env->DeleteLocalRef(thumbs);
  return out;
}

int FrameIndex(double red) { return static_cast<int>(lround((red * 219.0 / 255.0) / 2.0)); }

TEST(ThumbnailPicturesJni, HevcGivesThePictureAtTheAskedTime) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_hevc.empty());
  // 9.5 s shows frame 285; in decoding order the picture of 9.633 s comes before it.
  const std::vector<jlong> times = {9500000, 950000, 4900000, 9900000};
  bool all = false;
  auto answers = Thumbnails(g_hevc, times, &all);
  EXPECT_TRUE(all);
  for (jlong t : times) {
    SCOPED_TRACE(t);
    ASSERT_EQ(1u, answers.count(t));
    const Answer& a = answers.find(t)->second;
    ASSERT_EQ("pic", a.kind);
    EXPECT_EQ(static_cast<int>(ceil(t * 30 / 1e6 - 1e-9)) % 100, FrameIndex(a.red));
  }
}

TEST(ThumbnailPicturesJni, EveryTimeOfAGarbledClipIsAnswered) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_garbled.empty());
  const std::vector<jlong> times = {400000, 1800000, 2600000, 3400000};
  bool all = false;
  auto answers = Thumbnails(g_garbled, times, &all);
  EXPECT_TRUE(all);
  int errors = 0;
  for (jlong t : times) {
    SCOPED_TRACE(t);
    EXPECT_EQ(1u, answers.count(t));
    if (answers.count(t) && answers.find(t)->second.kind == "picerr") {
      // Not decodable, or no picture before the stream ended.
      const int code = answers.find(t)->second.code;
      EXPECT_TRUE(code == -20007004 || code == -20007001) << code;
      ++errors;
    }
  }
  // The intact groups give their pictures (frames 10 and 45); the noise cannot be decoded.
  for (auto [t, frame] : {std::pair<jlong, int>{400000, 10}, {1800000, 45}}) {
    ASSERT_EQ(1u, answers.count(t));
    EXPECT_EQ("pic", answers.find(t)->second.kind);
    EXPECT_EQ(frame, FrameIndex(answers.find(t)->second.red));
  }
  EXPECT_EQ(2, errors);
}

// Sizes whose picture cannot be allocated are refused and leave the good size in force; a
// negative time gets an answer of its own and the others their pictures.
TEST(ThumbnailPicturesJni, HugeSizesAndNegativeTimesAreAnsweredAlone) {
  ASSERT_TRUE(g_fixtures);
  ASSERT_FALSE(g_hevc.empty());
  const std::vector<jlong> times = {-1000000, 950000, -1, 4900000};
  bool all = false;
  auto answers = Thumbnails(g_hevc, times, &all, {{INT_MAX, INT_MAX}, {100000, 100000}, {65536, 65536}});
  EXPECT_TRUE(all);
  for (jlong t : times) {
    SCOPED_TRACE(t);
    ASSERT_EQ(1u, answers.count(t));
    const Answer& a = answers.find(t)->second;
    if (t < 0) {
      EXPECT_EQ("picerr", a.kind);
      EXPECT_EQ(-20007005, a.code);
    } else {
      ASSERT_EQ("pic", a.kind);
      EXPECT_EQ(64, a.width);
      EXPECT_EQ(48, a.height);
      EXPECT_EQ(static_cast<int>(ceil(t * 30 / 1e6 - 1e-9)) % 100, FrameIndex(a.red));
    }
  }
}

}  // namespace
