// The fixture of the recorder's JNI tests: one recorder prepared through NativeRecorder with its
// event recorder, and the video and audio sources a test makes, all released at the end.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "record/recorder/record_params.h"
#include "render/core/render_log.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace recorder_test {

class RecorderJniTest : public ::testing::Test {
 protected:
  // The render engine's log would drown the test's own output.
  static int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure());
    SetRenderLogCallback(&Quiet);
    env_ = pxne::test::Env();
    ASSERT_TRUE(recorder_.obj() && sources_.obj() && events_.obj());
    h_ = recorder_.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
    ASSERT_NE(h_, 0);
  }
  void TearDown() override {
    if (h_) recorder_.Void("release", "(J)V", h_);
    for (jlong s : {video_, audio_}) {
      if (s) sources_.Void("nativeDestroy", "(J)V", s);
    }
    SetRenderLogCallback(nullptr);
  }

  // The clip's first `seconds` as a file video source at 30 fps and w x h through the software
  // encoder, with a source of pushed 44.1 kHz stereo PCM beside it; the video source plays.
  void AddFileVideoAndPushedPcm(const std::string& clip, int seconds, int w, int h) {
    recorder_.Void("setCallback", "(JLjava/lang/Object;)V", h_, events_.obj());
    recorder_.Void("setParam", "(JII)V", h_, jint{kParamFrameRate}, jint{30});
    recorder_.Void("setVideoSize", "(JII)V", h_, jint{w}, jint{h});
    // The software encoder.
    recorder_.Void("setParam", "(JII)V", h_, jint{0}, jint{1});
    jstring jclip = env_->NewStringUTF(clip.c_str());
    video_ = sources_.Long("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0},
                           jlong{seconds * 1000000LL}, jboolean{false});
    env_->DeleteLocalRef(jclip);
    audio_ = sources_.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
    ASSERT_NE(video_, 0);
    ASSERT_NE(audio_, 0);
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", video_, jboolean{true}, jboolean{false}, jboolean{true});
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", audio_, jboolean{true}, jboolean{true}, jboolean{false});
    sources_.Void("nativeSetNeedRender", "(JZZZ)V", audio_, jboolean{false}, jboolean{true}, jboolean{false});
    ASSERT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, video_), 0);
    ASSERT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, audio_), 0);
    // A source is added paused; the update plays it.
    ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, video_), 0);
  }

  // The callback lines that start with prefix, in order.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : events_.Strings("lines"))
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // The last progress reported, -1 before any.
  int64_t LastProgress() {
    const std::vector<std::string> lines = Lines("onDuration ");
    return lines.empty() ? -1 : atoll(lines.back().c_str() + 11);
  }

  JNIEnv* env_ = nullptr;
  pxne::test::JavaObject recorder_{pxne::test::Env(), "com/vantor/cliprasdk/recorder/NativeRecorder"};
  pxne::test::JavaObject sources_{pxne::test::Env(), "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  pxne::test::JavaObject events_{pxne::test::Env(), "pxnetest/RecorderEvents"};
  jlong h_ = 0;
  jlong video_ = 0;
  jlong audio_ = 0;
};

}  // namespace recorder_test
