// The JVM harness itself: a test body run in the SDK's context runs, or the test fails.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/harness/jvm.h"

using pxne::test::Env;
using pxne::test::RunInSdkContext;

namespace {

bool g_ran = false;

TEST(Harness, SdkContextRunsTheBodyWhereSdkClassesAreFound) {
  bool ran = false;
  bool found = false;
  RunInSdkContext(Env(), [&](JNIEnv* env) {
    ran = true;
    jclass cls = env->FindClass("pxnetest/InJava");
    found = cls != nullptr;
    if (!cls) env->ExceptionClear();
    env->DeleteLocalRef(cls);
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(found);
}

TEST(Harness, AMissingContextClassFailsTheTestInsteadOfSkippingTheBody) {
  g_ran = false;
  EXPECT_NONFATAL_FAILURE(RunInSdkContext(Env(), [](JNIEnv*) { g_ran = true; }, "pxnetest/NoSuchClass"),
                          "pxnetest/NoSuchClass could not run the test body");
  EXPECT_FALSE(g_ran);
  // A class without the native is no context either.
  EXPECT_NONFATAL_FAILURE(RunInSdkContext(Env(), [](JNIEnv*) { g_ran = true; }, "pxnetest/NativesA"),
                          "could not run the test body");
  EXPECT_FALSE(g_ran);
}

}  // namespace
