// The camera input's surface texture through JNI: update, transform read-back, failures.
#include <gtest/gtest.h>

#include <thread>

#include "record/source/source_input.h"
#include "tests/harness/jvm.h"

namespace {

jobject NewSurfaceTexture(JNIEnv* env) {
  jclass cls = env->FindClass("android/graphics/SurfaceTexture");
  jobject st = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(I)V"), 7);
  jobject global = env->NewGlobalRef(st);
  env->DeleteLocalRef(st);
  env->DeleteLocalRef(cls);
  return global;
}

int UpdateCount(JNIEnv* env, jobject st) {
  jclass cls = env->GetObjectClass(st);
  int n = env->CallIntMethod(st, env->GetMethodID(cls, "updateCount", "()I"));
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(cls);
  return n;
}

}  // namespace

TEST(CaptureSurfaceInputTest, UpdatesFromANativeThreadAndReadsTheTransform) {
  JNIEnv* env = pxne::test::Env();
  jobject st = NewSurfaceTexture(env);
  float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  jfloatArray arr = env->NewFloatArray(16);
  env->SetFloatArrayRegion(arr, 0, 16, flip);
  jclass cls = env->GetObjectClass(st);
  env->CallVoidMethod(st, env->GetMethodID(cls, "setTransformMatrix", "([F)V"), arr);
  ASSERT_FALSE(pxne::test::ClearException(env));

  CaptureSurfaceInput input;
  float matrix[16] = {};
  EXPECT_FALSE(input.UpdateTexImage(matrix));  // nothing bound yet
  input.SetSurfaceTexture(env->NewGlobalRef(st));
  bool ok = false;
  std::thread render([&] { ok = input.UpdateTexImage(matrix); });
  render.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(UpdateCount(env, st), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(matrix[i], flip[i]) << i;
  ASSERT_NE(input.GetTextureInfo(), nullptr);

  // A released texture throws in Java; the call reports failure and leaves no exception behind.
  env->CallVoidMethod(st, env->GetMethodID(cls, "release", "()V"));
  ASSERT_FALSE(pxne::test::ClearException(env));
  EXPECT_FALSE(input.UpdateTexImage(matrix));
  EXPECT_FALSE(env->ExceptionCheck());
  input.SetSurfaceTexture(nullptr);
  EXPECT_FALSE(input.HasSurfaceTexture());
  env->DeleteGlobalRef(st);
}
