// Java log lines through TarzoLog.nativeLog into the stream log and logcat.
#include <gtest/gtest.h>

#include "base/rtc/rtc_log.h"
#include "host/log/host_logcat.h"
#include "tests/harness/jvm.h"

namespace {

// Sends one line through the Java entry point and returns only the logcat records added since the
// mark, so output of earlier tests does not count.
std::vector<HostLogRecord> JavaLog(const char* file, int line, int level, const char* tag, const char* msg) {
  JNIEnv* env = pxne::test::Env();
  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/utils/TarzoLog");
  jmethodID m = env->GetStaticMethodID(cls, "nativeLog",
                                       "(Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;)V");
  size_t mark = HostLogcatMark();
  // A null C string is passed on as a Java null, which is what the test for missing strings needs.
  auto str = [&](const char* s) { return s ? env->NewStringUTF(s) : nullptr; };
  env->CallStaticVoidMethod(cls, m, str(file), line, level, str(tag), str(msg));
  // An ASSERT would not compile here, because it returns without a value.
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(cls);
  return HostLogcatSince(mark);
}

}  // namespace

TEST(JavaLogBridge, OnlySeverityAtTheMinimumIsWritten) {
  // Levels 5 and 2 leave no record, while 6 is written. It carries priority 0 and the name NONE.
  EXPECT_TRUE(JavaLog("Foo.java", 12, 5, "Cam", "dropped").empty());
  EXPECT_TRUE(JavaLog("Foo.java", 12, 2, "Cam", "dropped").empty());
  auto out = JavaLog("Foo.java", 12, 6, "Cam", "open failed");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tag, "Cam");
  EXPECT_EQ(out[0].prio, 0);
  EXPECT_EQ(out[0].text, "[NONE] (Foo.java:12): Cam: open failed\n");
}

TEST(JavaLogBridge, MissingStringsAreReplaced) {
  auto out = JavaLog(nullptr, 3, 6, nullptr, nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tag, "LOG_TAG_ERROR");
  EXPECT_EQ(out[0].text, "[NONE] (LOG_FILE_ERROR:3): LOG_TAG_ERROR: LOG_LOG_ERROR\n");
}

TEST(JavaLogBridge, JavaLevelSevenIsNamedWithoutReadingPastTheTable) {
  auto out = JavaLog("A.java", 1, 7, "T", "x");
  ASSERT_EQ(out.size(), 1u);
  // Level 6 still prints a name, but 7 has none, so the number itself stands in the brackets.
  EXPECT_EQ(out[0].text, "[7] (A.java:1): T: x\n");
}

TEST(JavaLogBridge, SeverityTwoStaysDroppedEvenBelowALoweredMinimum) {
  RtcLogSetMinSeverityForTesting(0);
  EXPECT_TRUE(JavaLog("Foo.java", 1, 2, "T", "x").empty());
  EXPECT_EQ(JavaLog("Foo.java", 1, 3, "T", "x").size(), 1u);
  // The minimum outlives the test, so it is put back for whichever test runs next.
  RtcLogSetMinSeverityForTesting(kRtcLogMinSeverity);
}
