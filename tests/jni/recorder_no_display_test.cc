// A recorder in a process without any display: the render engine cannot make its EGL context, so
// neither the preview nor a part starts, each with the engine's code, and no file is made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "record/recorder/recorder_multi_source_plugin.h"
#include "render/plugin/render_plugin.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::Env;
using pxne::test::JavaObject;

// No X server to find, and no other EGL platform to fall back to.
[[maybe_unused]] const bool kNoDisplayBeforeJvm = pxne::test::RunBeforeJvm([] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("EGL_PLATFORM", "x11", 1);
});

TEST(RecorderNoDisplay, PreviewAndStartFailWithTheEnginesCode) {
  JNIEnv* env = Env();
  JavaObject recorder(env, "com/vantor/cliprasdk/recorder/NativeRecorder");
  JavaObject sources(env, "com/vantor/cliprasdk/common/VantorRecordBaseSource");
  JavaObject events(env, "pxnetest/RecorderEvents");
  ASSERT_TRUE(recorder.obj() && sources.obj() && events.obj());
  const jlong h = recorder.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
  ASSERT_NE(h, 0);
  recorder.Void("setCallback", "(JLjava/lang/Object;)V", h, events.obj());
  recorder.Void("setVideoSize", "(JII)V", h, jint{160}, jint{120});
  const jlong video = sources.Long("nativeCreateVideoWithInfo", "(II)J", jint{160}, jint{120});
  const jlong audio = sources.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
  sources.Void("nativeSetNeedOutput", "(JZZZ)V", video, jboolean{true}, jboolean{false}, jboolean{true});
  sources.Void("nativeSetNeedOutput", "(JZZZ)V", audio, jboolean{true}, jboolean{true}, jboolean{false});
  EXPECT_EQ(recorder.Int("nativeAddSource", "(JJ)I", h, video), 0);
  EXPECT_EQ(recorder.Int("nativeAddSource", "(JJ)I", h, audio), 0);

  // Twice: the second preview tries the engine again and fails the same way.
  EXPECT_EQ(recorder.Int("startPreview", "(J)I", h), RenderPlugin::kErrEngineStart);
  EXPECT_EQ(recorder.Int("startPreview", "(J)I", h), RenderPlugin::kErrEngineStart);
  base_test::TempDir dir;
  const std::string path = dir.File("part.mp4");
  jstring jpath = env->NewStringUTF(path.c_str());
  EXPECT_EQ(recorder.Int("start", "(JLjava/lang/String;J)I", h, jpath, jlong{-1}), RenderPlugin::kErrEngineStart);
  env->DeleteLocalRef(jpath);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << "a part was begun";
  EXPECT_TRUE(events.Strings("lines").empty()) << events.Strings("lines")[0];

  recorder.Void("release", "(J)V", h);
  sources.Void("nativeDestroy", "(J)V", video);
  sources.Void("nativeDestroy", "(J)V", audio);
}

}  // namespace
