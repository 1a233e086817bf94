// The speaker factory's choice by device model and Java flag, and the AudioTrack speaker over the
// Java AudioTrack stand-in and a replacement class: init error codes, PCM written byte for byte at
// the sample rate's pace, the played position, a play that throws, a write thread that cannot
// start, flush while paused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/render/speaker.h"
#include "audio/render/speaker_android.h"
#include "audio/render/speaker_android_audiotrack.h"
#include "base/log/zel_log.h"
#include "framework/task/task_test_util.h"
#include "host/log/host_logcat.h"
#include "sdk/jni_register.h"
#include "tests/harness/jvm.h"

using pxne::test::Env;
using task_test::WaitFor;

namespace {

void SetModel(const char* model) {
  JNIEnv* env = Env();
  jclass build = env->FindClass("android/os/Build");
  ASSERT_NE(build, nullptr);
  jfieldID f = env->GetStaticFieldID(build, "MODEL", "Ljava/lang/String;");
  jstring s = env->NewStringUTF(model);
  env->SetStaticObjectField(build, f, s);
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(build);
  ASSERT_FALSE(pxne::test::ClearException(env));
}

jclass ProxyClass(JNIEnv* env) { return pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/nativeload/TarzoAudioProxy"); }

void SetNeedAudioTrack(bool on) {
  JNIEnv* env = Env();
  jclass proxy = ProxyClass(env);
  ASSERT_NE(proxy, nullptr);
  env->SetStaticBooleanField(proxy, env->GetStaticFieldID(proxy, "sNeedAudiTrack", "Z"), on ? JNI_TRUE : JNI_FALSE);
  env->DeleteLocalRef(proxy);
  ASSERT_FALSE(pxne::test::ClearException(env));
}

// Names the replacement class and reads the device record again, as a load would.
void SetOutputClass(const char* name) {
  JNIEnv* env = Env();
  jclass proxy = ProxyClass(env);
  ASSERT_NE(proxy, nullptr);
  jstring s = name ? env->NewStringUTF(name) : nullptr;
  env->SetStaticObjectField(proxy, env->GetStaticFieldID(proxy, "sPackageName", "Ljava/lang/String;"), s);
  if (s) env->DeleteLocalRef(s);
  env->DeleteLocalRef(proxy);
  ASSERT_FALSE(pxne::test::ClearException(env));
}

void Reregister() {
  pxne::test::RunInSdkContext(Env(), [](JNIEnv* e) { JniRegister::Register(e); });
}

jclass TrackClass(JNIEnv* env) { return env->FindClass("android/media/AudioTrack"); }

void SetTrackFlag(const char* name, bool on) {
  JNIEnv* env = Env();
  jclass cls = TrackClass(env);
  env->SetStaticBooleanField(cls, env->GetStaticFieldID(cls, name, "Z"), on ? JNI_TRUE : JNI_FALSE);
  env->DeleteLocalRef(cls);
  ASSERT_FALSE(pxne::test::ClearException(env));
}

// The most recently made Java track (local reference).
jobject LastTrack() {
  JNIEnv* env = Env();
  jclass cls = TrackClass(env);
  jobject t = env->GetStaticObjectField(cls, env->GetStaticFieldID(cls, "sLast", "Landroid/media/AudioTrack;"));
  env->DeleteLocalRef(cls);
  EXPECT_FALSE(pxne::test::ClearException(env));
  return t;
}

std::vector<uint8_t> TrackBytes(jobject track) {
  JNIEnv* env = Env();
  jclass cls = env->GetObjectClass(track);
  auto arr = static_cast<jbyteArray>(env->CallObjectMethod(track, env->GetMethodID(cls, "capturedBytes", "()[B")));
  EXPECT_FALSE(pxne::test::ClearException(env));
  std::vector<uint8_t> out(static_cast<size_t>(env->GetArrayLength(arr)));
  env->GetByteArrayRegion(arr, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
  env->DeleteLocalRef(arr);
  env->DeleteLocalRef(cls);
  return out;
}

std::vector<int64_t> WriteEnds(jobject track) {
  JNIEnv* env = Env();
  jclass cls = env->GetObjectClass(track);
  auto arr = static_cast<jlongArray>(env->CallObjectMethod(track, env->GetMethodID(cls, "writeEndNanos", "()[J")));
  EXPECT_FALSE(pxne::test::ClearException(env));
  std::vector<int64_t> out(static_cast<size_t>(env->GetArrayLength(arr)));
  env->GetLongArrayRegion(arr, 0, static_cast<jsize>(out.size()), reinterpret_cast<jlong*>(out.data()));
  env->DeleteLocalRef(arr);
  env->DeleteLocalRef(cls);
  return out;
}

int TrackInt(jobject track, const char* method) {
  JNIEnv* env = Env();
  jclass cls = env->GetObjectClass(track);
  const int v = env->CallIntMethod(track, env->GetMethodID(cls, method, "()I"));
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(cls);
  return v;
}

AudioRenderParams Params(int rate, int channels, int format = 1) {
  AudioRenderParams p;
  p.sample_format = format;
  p.frame_samples = 441;
  p.sample_rate = rate;
  p.channels = channels;
  return p;
}

std::vector<uint8_t> Pcm(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
  return v;
}

void Feed(Speaker* s, const std::vector<uint8_t>& pcm, size_t frame) {
  size_t off = 0;
  while (off < pcm.size()) {
    const int32_t n = static_cast<int32_t>(std::min(frame, pcm.size() - off));
    int32_t taken = 0;
    ASSERT_TRUE(WaitFor([&] { return (taken = s->SendDataToRender(pcm.data() + off, n)) > 0; }, 3000));
    off += static_cast<size_t>(taken);
  }
}

// Log lines reach the host logcat once the module switches exist.
size_t LogMark() {
  ZelLogInitModuleTables();
  return HostLogcatMark();
}

int CountLog(size_t mark, const std::string& needle) {
  int n = 0;
  for (const auto& r : HostLogcatSince(mark)) n += r.text.find(needle) != std::string::npos;
  return n;
}

class FailingThreadSpeaker : public SpeakerAndroidAudioTrack {
 protected:
  bool StartWriteThread() override { return false; }
};

TEST(SpeakerFactory, ChoosesByModelTypeAndJavaFlag) {
  ZelLogInitModuleTables();
  struct Case {
    const char* model;
    bool flag;
    int type;
    int expected;  // 0 none, 1 AudioTrack, 2 OpenSL ES
  } cases[] = {
      {"PXNE-HOST", false, 0, 0}, {"H8296", true, 0, 0},       {"PXNE-HOST", false, 1, 1},
      {"H8296", false, 12, 1},    {"MP1503", false, 12, 1},    {"ASUS_Z00XSB", false, 7, 1},
      {"h8296", false, 12, 2},    {"PXNE-HOST", true, 12, 1},  {"PXNE-HOST", false, 12, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " type " + std::to_string(c.type));
    SetModel(c.model);
    SetNeedAudioTrack(c.flag);
    Reregister();
    Speaker* s = SpeakerFactory::Create(c.type);
    const int kind = !s ? 0 : dynamic_cast<SpeakerAndroidAudioTrack*>(s) ? 1 : dynamic_cast<SpeakerAndroid*>(s) ? 2 : -1;
    EXPECT_EQ(kind, c.expected);
    if (s) s->Release();
  }
  SetModel("PXNE-HOST");
  SetNeedAudioTrack(false);
  Reregister();
}

TEST(SpeakerAndroidAudioTrack, InitErrorCodesAndSizes) {
  const size_t mark = LogMark();
  struct Case {
    AudioRenderParams params;
    int32_t expected;
    const char* log;
  } cases[] = {
      {Params(44100, 2, 0), -1, "Init failed format not support, 0"},
      {Params(44100, 3), -2, "Init failed channel not support, 3"},
      {Params(1000, 2), -5, "Init failed device not support. sampleRate 1000"},
  };
  for (const auto& c : cases) {
    SpeakerAndroidAudioTrack s;
    EXPECT_EQ(s.Init(c.params), c.expected);
    EXPECT_EQ(s.state(), 0);
    EXPECT_EQ(CountLog(mark, c.log), 1) << c.log;
  }
  SetTrackFlag("sFailConstructor", true);
  {
    SpeakerAndroidAudioTrack s;
    EXPECT_EQ(s.Init(Params(44100, 2)), -6);
    EXPECT_EQ(CountLog(mark, "audioTrack constructor exception. sample_rate 44100, channel 2, bufferSize 7056"), 1);
  }
  SetTrackFlag("sFailConstructor", false);

  SpeakerAndroidAudioTrack s;
  EXPECT_EQ(s.Init(Params(11025, 1)), 1);
  EXPECT_EQ(s.state(), 1);
  EXPECT_EQ(s.chunk_bytes(), 440);
  EXPECT_EQ(s.Init(Params(22050, 2)), -4);
  EXPECT_EQ(s.params().sample_rate, 22050);
  EXPECT_EQ(s.state(), 1);
  EXPECT_EQ(s.chunk_bytes(), 440);
  EXPECT_EQ(CountLog(mark, "Init occur error state 1"), 1);
  s.Uninit();
  EXPECT_EQ(s.state(), 0);
  EXPECT_EQ(s.GetPos(), 0);
  EXPECT_EQ(CountLog(mark, "GetPos occur error state 0"), 1);
}

TEST(SpeakerAndroidAudioTrack, WritesWhatItWasGivenAtTheRatesPace) {
  SpeakerAndroidAudioTrack s;
  ASSERT_EQ(s.Init(Params(44100, 2)), 1);
  EXPECT_EQ(s.chunk_bytes(), 3528);
  EXPECT_FALSE(s.uses_replacement_class());
  jobject track = LastTrack();
  ASSERT_NE(track, nullptr);
  s.Start();
  EXPECT_EQ(s.state(), 3);
  EXPECT_EQ(TrackInt(track, "getPlayState"), 3);
  const auto pcm = Pcm(3528 * 30, 7);
  Feed(&s, pcm, 1764);
  // Written bytes count a chunk once the track's blocking write has returned.
  ASSERT_TRUE(WaitFor([&] { return s.written_bytes() == static_cast<int64_t>(pcm.size()); }, 5000));
  EXPECT_EQ(TrackBytes(track), pcm);

  // The blocking write paces the chunks: 30 chunks of 20 ms, less the track's 40 ms buffer.
  const auto ends = WriteEnds(track);
  ASSERT_EQ(ends.size(), 30u);
  const int64_t span_ms = (ends.back() - ends.front()) / 1000000;
  EXPECT_GE(span_ms, 29 * 20 - 40 - 40);
  EXPECT_LT(span_ms, 29 * 20 + 500);
  ASSERT_TRUE(WaitFor([&] { return s.GetPos() >= 500000; }, 3000));
  EXPECT_LE(s.GetPos(), 600000);

  s.Pause();
  EXPECT_EQ(s.state(), 2);
  const int64_t paused_at = s.GetPos();
  EXPECT_GT(paused_at, 0);
  // Flush while paused: only the track's flush and the ring reset.
  s.Flush();
  EXPECT_EQ(s.state(), 2);
  EXPECT_EQ(s.written_bytes(), 0);
  s.Stop();
  EXPECT_EQ(s.state(), 1);
  EXPECT_EQ(s.GetPos(), 0);
  s.Uninit();
  EXPECT_EQ(TrackInt(track, "getPlayState"), 1);
  Env()->DeleteLocalRef(track);
}

TEST(SpeakerAndroidAudioTrack, AFailedPlayOrThreadLeavesTheStateAlone) {
  const size_t mark = LogMark();
  {
    SpeakerAndroidAudioTrack s;
    ASSERT_EQ(s.Init(Params(44100, 1)), 1);
    SetTrackFlag("sFailPlay", true);
    s.Start();
    SetTrackFlag("sFailPlay", false);
    EXPECT_EQ(s.state(), 1);
    EXPECT_EQ(CountLog(mark, "AudioTrack play exception. maybe IllegalStateException."), 1);
    s.Pause();
    EXPECT_EQ(CountLog(mark, "Pause occur error state 1"), 1);
    s.Uninit();
  }
  FailingThreadSpeaker f;
  ASSERT_EQ(f.Init(Params(44100, 1)), 1);
  f.Start();
  EXPECT_EQ(f.state(), 1);
  EXPECT_EQ(CountLog(mark, "thread constructor failed"), 1);
  jobject track = LastTrack();
  EXPECT_NE(TrackInt(track, "getPlayState"), 3);
  Env()->DeleteLocalRef(track);
  f.Uninit();
}

TEST(SpeakerAndroidAudioTrack, AReplacementClassIsUsedOnlyWithTheTracksMethods) {
  const size_t mark = LogMark();
  SetOutputClass("pxnetest.ProxyAudioOut");
  Reregister();
  {
    SpeakerAndroidAudioTrack s;
    ASSERT_EQ(s.Init(Params(44100, 2)), 1);
    EXPECT_TRUE(s.uses_replacement_class());
    jobject track = LastTrack();
    // It chose its own format.
    EXPECT_EQ(TrackInt(track, "sampleRate"), 48000);
    s.Start();
    const auto pcm = Pcm(3528 * 6, 3);
    Feed(&s, pcm, 3528);
    ASSERT_TRUE(WaitFor([&] { return TrackBytes(track).size() >= pcm.size(); }, 5000));
    EXPECT_EQ(TrackBytes(track), pcm);
    s.Stop();
    s.Uninit();
    Env()->DeleteLocalRef(track);
  }
  // A class without the methods falls back to AudioTrack.
  SetOutputClass("pxnetest.AudioOut");
  Reregister();
  ASSERT_NE(JniRegister::Record().audio_output_class, nullptr);
  {
    SpeakerAndroidAudioTrack s;
    ASSERT_EQ(s.Init(Params(44100, 2)), 1);
    EXPECT_FALSE(s.uses_replacement_class());
    EXPECT_EQ(CountLog(mark, "extend audioTrack class lacks methods"), 1);
    jobject track = LastTrack();
    EXPECT_EQ(TrackInt(track, "sampleRate"), 44100);
    Env()->DeleteLocalRef(track);
    s.Uninit();
  }
  SetOutputClass(nullptr);
  Reregister();
}

}  // namespace
