// TarzoSdkCore's natives from Java: the one-time initialisation with its working directories,
// SDK information and the natives that do nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file/file_util.h"
#include "base/log/zel_logger_manager.h"
#include "base/time/ntp_service.h"
#include "crash/java/tarzo_java_crash_capture.h"
#include "crash/native/tarzo_native_crash_capture.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "sdk/clipra_log_adapter.h"
#include "sdk/jni_env.h"
#include "sdk/sdk_core.h"
#include "tests/harness/jvm.h"

using pxne::test::Env;

namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string MakeTempDir() {
  char tmpl[] = "/tmp/pxne_sdk_core_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "";
}

void WriteFile(const std::string& path) { std::ofstream(path) << "x"; }

jclass CoreClass() {
  static jclass cls = static_cast<jclass>(
      Env()->NewGlobalRef(pxne::test::FindSdkClass(Env(), "com/vantor/cliprasdk/TarzoSdkCore")));
  return cls;
}

jlong NativeInit(JNIEnv* env, jobject context, const char* dir, bool crash, jlong report_id) {
  jmethodID m =
      env->GetStaticMethodID(CoreClass(), "nativeInit", "(Landroid/content/Context;Ljava/lang/String;ZJ)J");
  jstring jdir = dir ? env->NewStringUTF(dir) : nullptr;
  jlong h = env->CallStaticLongMethod(CoreClass(), m, context, jdir, crash ? JNI_TRUE : JNI_FALSE, report_id);
  EXPECT_FALSE(pxne::test::ClearException(env));
  if (jdir) env->DeleteLocalRef(jdir);
  return h;
}

void SetSdkInfo(const char* key, const char* value) {
  JNIEnv* env = Env();
  jmethodID m = env->GetStaticMethodID(CoreClass(), "nativeSetSdkInfo", "(Ljava/lang/String;Ljava/lang/String;)V");
  jstring k = key ? env->NewStringUTF(key) : nullptr;
  jstring v = value ? env->NewStringUTF(value) : nullptr;
  env->CallStaticVoidMethod(CoreClass(), m, k, v);
  EXPECT_FALSE(pxne::test::ClearException(env));
  if (k) env->DeleteLocalRef(k);
  if (v) env->DeleteLocalRef(v);
}

// An application context with an asset directory (so that it is cached) and an external files
// directory for the logger.
jobject MakeContext(const std::string& root) {
  return pxne::test::NewContext(Env(), nullptr, root, root + "/external");
}

class SdkCore : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    NtpConfig no_network;
    no_network.servers.clear();
    SetNtpConfig(no_network);
  }
  void SetUp() override { root_ = MakeTempDir(); }
  void TearDown() override { FileUtil::RemoveDir(root_, true); }
  std::string root_;
};

}  // namespace

// The process's one initialisation, in the order an application meets it: a refused directory,
// a first round of concurrent callers without a context, then a later call with one.
TEST_F(SdkCore, NativeInitOnceRetriesAfterFailureAndConfiguresLoggingWhenAContextComes) {
  ClipraSDK* sdk = ClipraSDK::GetInstance();
  ASSERT_EQ(sdk->state(), ClipraSDK::kIdle);
  ASSERT_EQ(ClipraLogAdapter::GetInstance().state(), ClipraLogAdapter::kIdle);
  const jlong handle = reinterpret_cast<jlong>(sdk);

  // Below a regular file nothing can be made: the state returns to idle and there is no
  // handle; a missing or empty directory is refused as well.
  WriteFile(root_ + "/file");
  EXPECT_EQ(NativeInit(Env(), nullptr, (root_ + "/file/sdk").c_str(), true, -1), 0);
  EXPECT_EQ(sdk->state(), ClipraSDK::kIdle);
  EXPECT_EQ(NativeInit(Env(), nullptr, nullptr, false, -1), 0);
  EXPECT_EQ(NativeInit(Env(), nullptr, "", true, -1), 0);
  EXPECT_EQ(sdk->state(), ClipraSDK::kIdle);
  EXPECT_EQ(ClipraLogAdapter::GetInstance().state(), ClipraLogAdapter::kIdle);

  // Concurrent callers: one initialises, all get the same handle.
  const std::string dir = root_ + "/sdk";
  constexpr int kCallers = 8;
  std::atomic<int> ready{0};
  std::vector<jlong> handles(kCallers, 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      JNIEnv* env = nullptr;
      pxne::test::Vm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
      ready.fetch_add(1);
      while (ready.load() < kCallers) std::this_thread::yield();
      handles[i] = NativeInit(env, nullptr, dir.c_str(), true, 7);
      pxne::test::Vm()->DetachCurrentThread();
    });
  }
  for (auto& t : callers) t.join();
  for (jlong h : handles) EXPECT_EQ(h, handle);
  EXPECT_EQ(sdk->state(), ClipraSDK::kInitialised);
  EXPECT_TRUE(IsDir(dir + "/crash"));
  EXPECT_TRUE(IsDir(dir + "/zel_stat"));
  EXPECT_EQ(sdk->crash_dir(), dir + "/crash/");
  EXPECT_EQ(sdk->params().sdk_dir, dir);
  EXPECT_TRUE(sdk->params().crash_capture);
  EXPECT_EQ(sdk->params().report_id, 7);

  // No context was cached, so the logger is not configured yet.
  EXPECT_EQ(ClipraLogAdapter::GetInstance().state(), ClipraLogAdapter::kStarted);
  EXPECT_FALSE(ClipraLogAdapter::GetInstance().configured());
  EXPECT_EQ(ZelLoggerManager::GetInstance()->GetConfig()->GetLogDirectory(), "");

  // A later call with a context: same handle, nothing made below its directory, and now the
  // logger is configured.
  jobject ctx = MakeContext(root_);
  const std::string other = root_ + "/other";
  EXPECT_EQ(NativeInit(Env(), ctx, other.c_str(), true, 9), handle);
  EXPECT_FALSE(FileUtil::Exists(other));
  EXPECT_EQ(sdk->params().report_id, 7);
  EXPECT_NE(JniGlobalCache::Get(JniGlobalCache::kContext), nullptr);
  EXPECT_TRUE(ClipraLogAdapter::GetInstance().configured());
  EXPECT_EQ(ZelLoggerManager::GetInstance()->GetConfig()->GetLogDirectory(), root_ + "/external/zel_logger");
  EXPECT_TRUE(IsDir(root_ + "/external/zel_logger"));
  Env()->DeleteLocalRef(ctx);
}

TEST_F(SdkCore, ExactlyOneOfConcurrentInitialisersWins) {
  for (int round = 0; round < 20; ++round) {
    ClipraSDK sdk;
    SdkInitParams params;
    params.sdk_dir = root_ + "/r" + std::to_string(round);
    constexpr int kThreads = 6;
    std::atomic<int> ready{0}, winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (sdk.DoInit(params)) winners.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1) << "round " << round;
    EXPECT_EQ(sdk.state(), ClipraSDK::kInitialised);
    EXPECT_FALSE(sdk.DoInit(params));
  }
}

TEST_F(SdkCore, CrashCaptureOffMakesOnlyTheStatisticsDirectory) {
  ClipraSDK sdk;
  SdkInitParams params;
  params.sdk_dir = root_ + "/off";
  ASSERT_TRUE(sdk.DoInit(params));
  EXPECT_TRUE(IsDir(params.sdk_dir + "/zel_stat"));
  EXPECT_FALSE(FileUtil::Exists(params.sdk_dir + "/crash"));
  EXPECT_EQ(sdk.crash_dir(), "");
}

TEST_F(SdkCore, AFailedDirectoryStopsTheStepsAndALaterCallRetries) {
  ClipraSDK sdk;
  SdkInitParams params;
  params.sdk_dir = root_ + "/s";
  params.crash_capture = true;
  ASSERT_EQ(mkdir(params.sdk_dir.c_str(), 0755), 0);

  // The crash directory fails: the statistics directory is not tried.
  WriteFile(params.sdk_dir + "/crash");
  EXPECT_FALSE(sdk.DoInit(params));
  EXPECT_EQ(sdk.state(), ClipraSDK::kIdle);
  EXPECT_FALSE(FileUtil::Exists(params.sdk_dir + "/zel_stat"));
  remove((params.sdk_dir + "/crash").c_str());

  // The statistics directory fails after the crash directory was made.
  WriteFile(params.sdk_dir + "/zel_stat");
  EXPECT_FALSE(sdk.DoInit(params));
  EXPECT_EQ(sdk.state(), ClipraSDK::kIdle);
  EXPECT_TRUE(IsDir(params.sdk_dir + "/crash"));
  EXPECT_EQ(sdk.crash_dir(), "");
  remove((params.sdk_dir + "/zel_stat").c_str());

  EXPECT_TRUE(sdk.DoInit(params));
  EXPECT_EQ(sdk.state(), ClipraSDK::kInitialised);
  EXPECT_TRUE(IsDir(params.sdk_dir + "/zel_stat"));
  EXPECT_EQ(sdk.crash_dir(), params.sdk_dir + "/crash/");
}

TEST_F(SdkCore, SdkInfoKeepsOnlyTheEightKeys) {
  SdkInfo fresh;
  EXPECT_EQ(fresh.uid, "none");
  EXPECT_EQ(fresh.ncn, "pxne");
  EXPECT_EQ(fresh.sty, "");

  SdkInfo& info = SdkInfo::GetInstance();
  const char* const keys[] = {"sty", "svr", "sbi", "sbt", "pkg", "pvr", "uid", "ncn"};
  for (const char* key : keys) SetSdkInfo(key, (std::string("v_") + key).c_str());
  for (const char* key : keys) {
    ASSERT_NE(info.Find(key), nullptr) << key;
    EXPECT_EQ(*info.Find(key), std::string("v_") + key);
  }
  EXPECT_EQ(info.uid, "v_uid");
  EXPECT_EQ(info.sty, "v_sty");

  // Capitals, prefixes, unknown keys and missing strings change nothing.
  const SdkInfo before = info;
  SetSdkInfo("UID", "caps");
  SetSdkInfo("ui", "short");
  SetSdkInfo("uidx", "long");
  SetSdkInfo("other", "x");
  SetSdkInfo(nullptr, "x");
  SetSdkInfo("uid", nullptr);
  SetSdkInfo(nullptr, nullptr);
  for (const char* key : keys) EXPECT_EQ(*info.Find(key), *before.Find(key)) << key;
  EXPECT_EQ(info.Find("UID"), nullptr);

  // Values are kept as Java gives them, the empty one too.
  SetSdkInfo("pkg", "com.vantor.\xe5\xba\x94\xe7\x94\xa8");  // 应用
  EXPECT_EQ(info.pkg, "com.vantor.\xe5\xba\x94\xe7\x94\xa8");
  SetSdkInfo("svr", "");
  EXPECT_EQ(info.svr, "");
}

TEST_F(SdkCore, InertNativesAreBoundAndChangeNothing) {
  JNIEnv* env = Env();
  const ClipraSDK::State state = ClipraSDK::GetInstance()->state();
  const jlong handle = reinterpret_cast<jlong>(ClipraSDK::GetInstance());
  env->CallStaticVoidMethod(CoreClass(), env->GetStaticMethodID(CoreClass(), "nativeUnInit", "(J)V"), handle);
  EXPECT_FALSE(pxne::test::ClearException(env));
  jstring path = env->NewStringUTF("/nowhere");
  jmethodID set_log_path = env->GetStaticMethodID(CoreClass(), "nativeSetLogPath", "(Ljava/lang/String;)V");
  env->CallStaticVoidMethod(CoreClass(), set_log_path, path);
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(path);
  env->CallStaticVoidMethod(CoreClass(), env->GetStaticMethodID(CoreClass(), "nativeSetDLLevel", "(I)V"), 3);
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->CallStaticVoidMethod(CoreClass(), env->GetStaticMethodID(CoreClass(), "setNativeDebugParams", "(I)V"), 1);
  EXPECT_FALSE(pxne::test::ClearException(env));
  EXPECT_EQ(ClipraSDK::GetInstance()->state(), state);
  EXPECT_FALSE(FileUtil::Exists("/nowhere"));

  // No statistics manager is registered in this process: the uuid is empty.
  auto uuid = static_cast<jstring>(env->CallStaticObjectMethod(
      CoreClass(), env->GetStaticMethodID(CoreClass(), "nativeGetLogUUid", "(J)Ljava/lang/String;"), handle));
  EXPECT_FALSE(pxne::test::ClearException(env));
  ASSERT_NE(uuid, nullptr);
  EXPECT_EQ(env->GetStringLength(uuid), 0);
  env->DeleteLocalRef(uuid);
}

// With a context, crash capture sets up both captures through the composite: the module
// registers, each capture is active once, and the native handler holds SIGSEGV.
TEST_F(SdkCore, CrashCaptureRegistersTheNativeAndTheJavaCapture) {
  JNIEnv* env = Env();
  jobject context = MakeContext(root_);
  const std::string dir = root_ + "/sdk";
  ASSERT_NE(NativeInit(env, context, dir.c_str(), true, 7), 0);
  env->DeleteLocalRef(context);
  auto module = ClipraSDK::GetInstance()->crash_module();
  ASSERT_TRUE(module) << "a refused registration drops the module";
  EXPECT_TRUE(module->registered());
  EXPECT_EQ(TarzoNativeCrashCapture::GetInstance()->activation_count(), 1);
  EXPECT_EQ(TarzoJavaCrashCapture::GetInstance()->activation_count(), 1);
  struct sigaction now = {};
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &now), 0);
  EXPECT_EQ(now.sa_sigaction, &TarzoNativeCrashCapture::SignalHandler);
  EXPECT_GE(TarzoNativeCrashCapture::SavedActionCount(SIGSEGV), 1) << "the JVM's own handler is kept for chaining";
}
