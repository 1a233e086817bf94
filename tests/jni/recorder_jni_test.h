// The fixture of the recorder's JNI tests: one recorder prepared through NativeRecorder with its
// event recorder, and the video and audio sources a test makes, all released at the end.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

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
