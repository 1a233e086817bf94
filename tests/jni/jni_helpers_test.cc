// The encoder bridge's strict JNI helpers: attach naming, string bytes, the class holder's checks.
#include "sdk/jni_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/harness/jvm.h"

namespace {

// Asks for the thread that makes the call, so it has to run on the thread whose name is wanted.
std::string CurrentJavaThreadName(JNIEnv* env) {
  jclass thread = env->FindClass("java/lang/Thread");
  jmethodID current = env->GetStaticMethodID(thread, "currentThread", "()Ljava/lang/Thread;");
  jmethodID get_name = env->GetMethodID(thread, "getName", "()Ljava/lang/String;");
  jobject t = env->CallStaticObjectMethod(thread, current);
  EXPECT_FALSE(pxne::test::ClearException(env));
  auto name = static_cast<jstring>(env->CallObjectMethod(t, get_name));
  EXPECT_FALSE(pxne::test::ClearException(env));
  const char* chars = env->GetStringUTFChars(name, nullptr);
  // The characters are only valid until they are released, so they are copied first.
  std::string out = chars;
  env->ReleaseStringUTFChars(name, chars);
  return out;
}

// The map from getAllStackTraces has live threads as its keys, so a thread that has detached is no
// longer counted.
int ThreadsNamed(JNIEnv* env, const std::string& name) {
  jclass thread = env->FindClass("java/lang/Thread");
  jmethodID all = env->GetStaticMethodID(thread, "getAllStackTraces", "()Ljava/util/Map;");
  jobject map = env->CallStaticObjectMethod(thread, all);
  EXPECT_FALSE(pxne::test::ClearException(env));
  jclass map_class = env->FindClass("java/util/Map");
  jobject keys = env->CallObjectMethod(map, env->GetMethodID(map_class, "keySet", "()Ljava/util/Set;"));
  EXPECT_FALSE(pxne::test::ClearException(env));
  jclass set_class = env->FindClass("java/util/Set");
  auto arr = static_cast<jobjectArray>(
      env->CallObjectMethod(keys, env->GetMethodID(set_class, "toArray", "()[Ljava/lang/Object;")));
  EXPECT_FALSE(pxne::test::ClearException(env));
  jmethodID get_name = env->GetMethodID(thread, "getName", "()Ljava/lang/String;");
  int n = 0;
  for (jsize i = 0; i < env->GetArrayLength(arr); ++i) {
    jobject t = env->GetObjectArrayElement(arr, i);
    auto s = static_cast<jstring>(env->CallObjectMethod(t, get_name));
    EXPECT_FALSE(pxne::test::ClearException(env));
    const char* chars = env->GetStringUTFChars(s, nullptr);
    // Compares the text, not the pointers, and adds 1 for a match.
    n += name == chars;
    env->ReleaseStringUTFChars(s, chars);
    // Local references would otherwise pile up with the number of threads until the native frame
    // ends.
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(t);
  }
  return n;
}

}  // namespace

TEST(RtcJni, NativeThreadAttachesUnderItsNameAndDetachesAtExit) {
  std::string java_name;
  long tid = 0;
  bool same_env = false, had_env_before = true;
  std::thread t([&] {
    // The name is set before attaching, because the Java name is built from it: "worker", then " -
    // " and the kernel thread id.
    prctl(PR_SET_NAME, "worker");
    tid = syscall(SYS_gettid);
    had_env_before = RtcJniGetEnv() != nullptr;
    JNIEnv* env = RtcJniAttachCurrentThreadIfNeeded();
    // A failed ASSERT leaves only the lambda. The name then stays empty and the comparison after
    // the join fails too.
    ASSERT_NE(env, nullptr);
    same_env = RtcJniAttachCurrentThreadIfNeeded() == env && RtcJniGetEnv() == env;
    java_name = CurrentJavaThreadName(env);
  });
  // The join makes the captured variables ready to read and also waits for the thread's exit work,
  // which includes the detach looked for below.
  t.join();
  EXPECT_FALSE(had_env_before);
  EXPECT_TRUE(same_env);
  EXPECT_EQ(java_name, "worker - " + std::to_string(tid));
  EXPECT_EQ(ThreadsNamed(pxne::test::Env(), java_name), 0);  // detached on its way out
}

TEST(RtcJni, JavaToStdStringGivesLatin1Bytes) {
  JNIEnv* env = pxne::test::Env();
  EXPECT_EQ(RtcJavaToStdString(env, env->NewStringUTF("OMX.qcom.video")), "OMX.qcom.video");
  EXPECT_EQ(RtcJavaToStdString(env, env->NewStringUTF("")), "");
  // The two UTF-8 bytes c3 a9 are the single character U+00E9, which comes back as the one Latin-1
  // byte e9.
  EXPECT_EQ(RtcJavaToStdString(env, env->NewStringUTF("\xc3\xa9")), "\xe9");
}

TEST(RtcJni, AccessorsAndHolderLookups) {
  JNIEnv* env = pxne::test::Env();
  jclass string_class = RtcJniGetClass("java/lang/String");
  // Two references to one class can have different values, so they are compared through
  // IsSameObject and not with ==.
  EXPECT_TRUE(env->IsSameObject(string_class, env->FindClass("java/lang/String")));
  jmethodID length = RtcJniGetMethodID(env, string_class, "length", "()I");
  EXPECT_NE(length, nullptr);
  EXPECT_TRUE(RtcJniIsNull(env, nullptr));
  {
    // The string made in this block is not deleted by hand: the frame drops it when the block
    // ends.
    RtcJniLocalFrame frame(env);
    env->NewStringUTF("popped with the frame");
  }
  // Loading names it holds is a no-op.
  size_t before = GetClassReferenceHolder()->size();
  LoadClassReferences({"java/lang/String", "com/vantor/ket/VideoFrame"});
  EXPECT_EQ(GetClassReferenceHolder()->size(), before);
}

TEST(RtcJniDeathTest, DuplicateNameInTheFirstListIsFatal) {
  // The threadsafe style runs the test binary anew for the child instead of going on from a bare
  // fork, which matters with the threads of a JVM in the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so neither the environment variable nor the emptied
  // holder reaches later tests. Freeing comes first because a name that is already held is
  // otherwise a no-op, as the test above shows.
  EXPECT_DEATH(
      {
        setenv("PXNE_LOGCAT_STDERR", "1", 1);
        FreeClassReferences();
        LoadClassReferences({"java/lang/Integer"});
      },
      "Check failed: inserted\n# Duplicate class name: java/lang/Integer");
}

TEST(RtcJniDeathTest, UnknownClassLookupIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression, hence the escaped brackets of GetClass().
  EXPECT_DEATH(
      {
        setenv("PXNE_LOGCAT_STDERR", "1", 1);
        RtcJniGetClass("no/Such");
      },
      "Fatal error in classreferenceholder.*Unexpected GetClass\\(\\) call for: no/Such");
}
