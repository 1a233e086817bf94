// The native window of a Java surface on the host: one X11 window per surface object for as long
// as references are held, and an EGL window surface made on it.
#include <android/host_native_window.h>
#include <android/native_window_jni.h>
#include <gtest/gtest.h>

#include "source/renderer/platform/android/egl_context.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/harness/jvm.h"

namespace {

// The X server and EGL's environment are in place before the JVM's threads start.
[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

JNIEnv* E() { return pxne::test::Env(); }

// Anything with getWidth() and getHeight() stands for a surface here; a bitmap has both.
jobject NewSurface(int w, int h) {
  JNIEnv* env = E();
  jclass bitmap = env->FindClass("android/graphics/Bitmap");
  jclass config = env->FindClass("android/graphics/Bitmap$Config");
  jobject argb = env->GetStaticObjectField(config, env->GetStaticFieldID(config, "ARGB_8888", "Landroid/graphics/Bitmap$Config;"));
  jmethodID create =
      env->GetStaticMethodID(bitmap, "createBitmap", "(IILandroid/graphics/Bitmap$Config;)Landroid/graphics/Bitmap;");
  jobject surface = env->CallStaticObjectMethod(bitmap, create, w, h, argb);
  EXPECT_FALSE(pxne::test::ClearException(env));
  return surface;
}

using RenderWindowTest = gltest::GLTest;

TEST_F(RenderWindowTest, ASurfaceKeepsOneWindowWhileReferenced) {
  JNIEnv* env = E();
  jobject surface = NewSurface(48, 24);
  ANativeWindow* w = ANativeWindow_fromSurface(env, surface);
  ASSERT_TRUE(w);
  EXPECT_EQ(ANativeWindow_getWidth(w), 48);
  EXPECT_EQ(ANativeWindow_getHeight(w), 24);
  EXPECT_EQ(ANativeWindow_fromSurface(env, surface), w);
  EXPECT_EQ(HostNativeWindowRefCount(w), 2);
  jobject other = NewSurface(8, 8);
  ANativeWindow* w2 = ANativeWindow_fromSurface(env, other);
  EXPECT_NE(w2, w);
  EXPECT_EQ(HostNativeWindowLiveCount(), 2);

  {
    ANativeWindowHolder holder;
    holder.Set(w);  // takes one of the two references
    renderer::EGLContext* c = static_cast<renderer::EGLContext*>(device()->GetGraphicsContext().Get());
    SurfaceRecord record = c->CreateWindowSurface(&holder);
    ASSERT_TRUE(record.surface);
    c->MakeCurrent(record);
    EXPECT_EQ(c->GetWidth(), 48);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(c->SwapBuffers(record), 0);
    c->DestroySurface(record);
  }
  EXPECT_EQ(HostNativeWindowRefCount(w), 1);
  ANativeWindow_release(w);
  ANativeWindow_release(w2);
  EXPECT_EQ(HostNativeWindowLiveCount(), 0);
  // Released to the end, the surface gets a new window next time.
  ANativeWindow* again = ANativeWindow_fromSurface(env, surface);
  ASSERT_TRUE(again);
  EXPECT_EQ(HostNativeWindowRefCount(again), 1);
  ANativeWindow_release(again);

  EXPECT_EQ(ANativeWindow_fromSurface(env, nullptr), nullptr);
  EXPECT_EQ(ANativeWindow_fromSurface(env, env->NewStringUTF("not a surface")), nullptr);
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(HostNativeWindowLiveCount(), 0);
}

}  // namespace
