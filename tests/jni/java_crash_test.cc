// Java crash capture in a real JVM: the hook stand-in catches an uncaught exception thrown from
// an SDK frame, the native side writes the Java dump and the crash description, calls the
// module's callback, and a fresh core reads the description back.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/file/file_util.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/java/tarzo_java_crash_capture.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

using pxne::test::Env;

namespace {

// A path that cannot be opened gives an empty string, so a missing dump shows up as failed text
// checks below.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}


}  // namespace

TEST(JavaCrashCapture, AnUncaughtExceptionIsDumpedDescribedAndReadAtTheNextStart) {
  base_test::TempDir root;
  // The slash at the end is part of the value, because the last check puts the file name straight
  // behind it.
  const std::string crash_dir = root.File("crash") + "/";
  FileUtil::MakeDirs(crash_dir, 0755);
  JNIEnv* env = Env();
  jobject context = pxne::test::NewContext(env, nullptr, root.path(), root.File("external"));
  ASSERT_FALSE(pxne::test::ClearException(env));
  // A local reference belongs to one thread and its current native frame. The global one can be
  // used inside the lambda whatever JNIEnv it is handed, and it is held until the end of the test.
  jobject global_context = env->NewGlobalRef(context);
  env->DeleteLocalRef(context);
  pxne::test::RunInSdkContext(env, [&](JNIEnv* e) { TarzoCrashSdk::InitJni(e, global_context); });
  ASSERT_FALSE(pxne::test::ClearException(env));

  // The slash and the space are there for the file name: "Test Phone/2" has to appear in logName
  // as "Test-Phone-2", followed by the system version 14.
  SetCrashDeviceTexts("Test Phone/2", "14");
  CrashInitParam param;
  param.crashDir = crash_dir;
  param.uploadEnabled = false;
  CrashVersionInfo version;
  version[CrashVersionInfo::kSdkId] = "cliprasdk";
  version[CrashVersionInfo::kSdkVersion] = "3.0.0";
  version[CrashVersionInfo::kUuid] = "user-7";
  auto core = std::make_shared<TarzoCrashSdkImpl>();
  // The factory is set before Init, and the Java capture has to be prepared as soon as Init
  // returns.
  core->SetCaptureFactory(&TarzoJavaCrashCapture::MakeForCore);
  core->Init(param, version);
  ASSERT_TRUE(TarzoJavaCrashCapture::GetInstance()->prepared());

  // One mutex guards both seen and hook_lines, since the callbacks that fill them need not run on
  // the test's own thread.
  std::mutex mutex;
  std::vector<CrashDescInfo> seen;
  auto module = std::make_shared<TarzoCrashModule>("fenta");
  // The shorter keyword first: attribution still goes to the longer one.
  module->AddMatchKeyword("com.vantor.clipra")->AddMatchKeyword("com.vantor.cliprasdk");
  module->SetCrashCallback([&](const CrashDescInfo& d) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(d);
  });
  std::vector<std::string> hook_lines;
  TarzoCrashLogger::GetInstance().SetLogCallback([&](int32_t, const std::string&, const std::string& m) {
    std::lock_guard<std::mutex> lock(mutex);
    hook_lines.push_back(m);
  });
  ASSERT_TRUE(core->RegisterModule(module));
  // The logger is a singleton, while the callback holds references to locals of this test, so it
  // is taken off as soon as the registration lines are in.
  TarzoCrashLogger::GetInstance().SetLogCallback(nullptr);
  for (const char* line : {"Register success", "Active success"})
    EXPECT_NE(std::find(hook_lines.begin(), hook_lines.end(), line), hook_lines.end()) << line;

  // The hook reports the background before the crash.
  jclass hook_class = pxne::test::FindSdkClass(env, "com/vantor/common/crash/TarzoJavaCrash");
  ASSERT_NE(hook_class, nullptr);
  jobject hook = env->NewObject(hook_class, env->GetMethodID(hook_class, "<init>", "()V"));
  ASSERT_FALSE(pxne::test::ClearException(env));
  env->CallVoidMethod(hook, env->GetMethodID(hook_class, "onForegroundChange", "(Z)V"), JNI_FALSE);
  ASSERT_FALSE(pxne::test::ClearException(env));
  // Status 2 is the background and 1 the foreground. The same 2 has to turn up in the dump as
  // wk_app_status and in the file name as _bg_.
  EXPECT_EQ(TarzoCrashCaptureImpl::GetAppStatus(), 2);

  jclass thrower = pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/CrashThrower");
  ASSERT_NE(thrower, nullptr);
  // The bar in the message has to survive the trip through the description file, which the second
  // core reads at the end.
  jstring message = env->NewStringUTF("state | broken");
  jstring thread_name = env->NewStringUTF("render-7");
  env->CallStaticVoidMethod(thrower,
                            env->GetStaticMethodID(thrower, "throwOnThread", "(Ljava/lang/String;Ljava/lang/String;)V"),
                            message, thread_name);
  // The uncaught exception must not surface here as a pending one: it ends in the hook, and the
  // calling thread carries on.
  ASSERT_FALSE(pxne::test::ClearException(env));

  // The list is copied under the lock, so the checks that follow need no lock. Exactly one entry
  // means one callback for one crash.
  std::vector<CrashDescInfo> got;
  {
    std::lock_guard<std::mutex> lock(mutex);
    got = seen;
  }
  ASSERT_EQ(got.size(), 1u);
  const CrashDescInfo& desc = got[0];
  EXPECT_EQ(desc.crashModule, "com.vantor.cliprasdk");
  EXPECT_EQ(desc.crashType, 4);
  EXPECT_EQ(desc.captureResult, 0);
  EXPECT_EQ(desc.stackInfo.crashTag, "java.lang.IllegalStateException");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The message and the first frame are joined by " ->at ", and the prefix stops at the
  // bracket so that it does not depend on the frame's source position.
  EXPECT_EQ(desc.stackInfo.crashMsg.rfind("state | broken ->at com.vantor.cliprasdk.CrashThrower.fail(", 0), 0u)
      << desc.stackInfo.crashMsg;
  EXPECT_NE(desc.logName.find("_Test-Phone-2_14_"), std::string::npos) << desc.logName;
  EXPECT_NE(desc.logName.find("_bg_java.log"), std::string::npos) << desc.logName;

  const std::string dump = ReadText(desc.logPath);
  EXPECT_EQ(dump.rfind("CrashModule: com.vantor.cliprasdk\n", 0), 0u);
  // One literal spans several lines of the dump, so their order and the absence of anything
  // between them are checked as well.
  EXPECT_NE(dump.find("Thread Name: 'render-7'\nBack traces starts.\njava.lang.IllegalStateException: state | broken\n"
                      "\tat com.vantor.cliprasdk.CrashThrower.fail("),
            std::string::npos);
  EXPECT_NE(dump.find("Log Type: java\n"), std::string::npos);
  EXPECT_NE(dump.find("wk_app_status: 2\n"), std::string::npos);
  EXPECT_NE(dump.find("##ALL_INFO_END_FLAG##\n"), std::string::npos);

  // The next start reads the description, bar and all, and removes it.
  auto next = std::make_shared<TarzoCrashSdkImpl>();
  // The same param means the same crash directory, which is how this core finds what the first one
  // left there.
  next->Init(param, version);
  ASSERT_TRUE(next->last_crash().IsValid());
  EXPECT_EQ(next->last_crash().stackInfo.crashMsg, desc.stackInfo.crashMsg);
  EXPECT_EQ(next->last_crash().logPath, desc.logPath);
  // A nonzero result from access means that the description file is gone, so a further start would
  // not report the same crash again.
  EXPECT_NE(access((crash_dir + ".crash_desc_info").c_str(), F_OK), 0);

  // Back in the foreground, the next dump name says so.
  env->CallVoidMethod(hook, env->GetMethodID(hook_class, "onForegroundChange", "(Z)V"), JNI_TRUE);
  ASSERT_FALSE(pxne::test::ClearException(env));
  EXPECT_EQ(TarzoCrashCaptureImpl::GetAppStatus(), 1);
  // The name alone shows the status, so no second crash is needed.
  auto file = TarzoCrashLogFile::Create(crash_dir);
  file->MakeName(1709622489, *core, "java");
  EXPECT_NE(file->GetName().find("_fg_java.log"), std::string::npos) << file->GetName();

  // The module's callback refers to the local mutex and vector, so it leaves the core while both
  // still exist.
  core->UnRegisterModule(module);
  // The casts give the braced list a single element type, without which the loop would not
  // compile.
  for (jobject o : {static_cast<jobject>(hook_class), hook, static_cast<jobject>(thrower),
                    static_cast<jobject>(message), static_cast<jobject>(thread_name)})
    env->DeleteLocalRef(o);
  env->DeleteGlobalRef(global_context);
}
