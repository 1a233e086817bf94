// nativeInit with crash capture on, in a process where nobody registered a statistics manager:
// the crash set-up brings up the common channel, so the manager exists afterwards, the log uuid
// Java reads is its install uuid, and the set-up's record reaches the loopback log service.
// One test in its own binary: it needs a process without a manager and without an earlier init.
#include <ctype.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "base/file/file_util.h"
#include "base/time/ntp_service.h"
#include "crash/capture/tarzo_capture_base.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"
#include "framework/task/task_test_util.h"
#include "sdk/jni_string.h"
#include "sdk/sdk_core.h"
#include "stat/manager/stat_manager_impl.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/fixtures/logsvc/stat_services.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::Env;

constexpr char kClientSecret[] = "test-secret-0057";
constexpr char kKeySecret[] = "base-key-secret";

// Stands in for the signal and Java handlers: registration is all the set-up needs here.
class QuietCapture : public TarzoCaptureBase {
 protected:
  bool Register() override { return true; }
  void UnRegister() override {}
  void Active() override {}
  void Inactive() override {}
};

jclass CoreClass() {
  static jclass cls = static_cast<jclass>(
      Env()->NewGlobalRef(pxne::test::FindSdkClass(Env(), "com/vantor/cliprasdk/TarzoSdkCore")));
  return cls;
}

std::string LogUuid() {
  JNIEnv* env = Env();
  auto uuid = static_cast<jstring>(env->CallStaticObjectMethod(
      CoreClass(), env->GetStaticMethodID(CoreClass(), "nativeGetLogUUid", "(J)Ljava/lang/String;"),
      reinterpret_cast<jlong>(ClipraSDK::GetInstance())));
  EXPECT_FALSE(pxne::test::ClearException(env));
  if (!uuid) return "<null>";
  std::string out;
  JavaStringToUtf8(env, uuid, &out);
  env->DeleteLocalRef(uuid);
  return out;
}

}  // namespace

TEST(SdkCrashChannel, NativeInitWithCrashCaptureRegistersTheManagerAndSetsTheLogUuid) {
  NtpConfig no_network;
  no_network.servers.clear();
  SetNtpConfig(no_network);
  http_test::TestCa ca("pxne sdk channel ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  ASSERT_TRUE(http_test::TrustInJava(Env(), ca));
  logsvc_test::LoopbackStatServices services(ca, "base", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  logsvc_test::LogServiceServer& logs = services.logs();
  SetStatLogServiceOverride(logs.Endpoint(), logsvc_test::LogServiceServer::kProject);

  auto capture = std::make_shared<QuietCapture>();
  TarzoCrashSdkImpl::GetInstance()->SetCaptureFactory(
      [capture](std::shared_ptr<TarzoCrashSdkProvider> provider, std::shared_ptr<TarzoCrashLogFile> file,
                TarzoCrashCallback callback) {
        capture->Init(std::move(provider), std::move(file), std::move(callback));
        return capture;
      });

  ASSERT_EQ(GetGlobalStatManager(), nullptr);
  EXPECT_EQ(LogUuid(), "");

  base_test::TempDir root;
  FileUtil::MakeDirs(root.File("files"), 0755);
  JNIEnv* env = Env();
  jobject context = pxne::test::NewContext(env, nullptr, root.path(), root.File("external"));
  {
    jclass cls = env->GetObjectClass(context);
    jclass file_cls = env->FindClass("java/io/File");
    jstring path = env->NewStringUTF(root.File("files").c_str());
    jobject files = env->NewObject(file_cls, env->GetMethodID(file_cls, "<init>", "(Ljava/lang/String;)V"), path);
    env->CallVoidMethod(context, env->GetMethodID(cls, "setFilesDir", "(Ljava/io/File;)V"), files);
    ASSERT_FALSE(pxne::test::ClearException(env));
    for (jobject o : {static_cast<jobject>(cls), static_cast<jobject>(file_cls), static_cast<jobject>(path), files})
      env->DeleteLocalRef(o);
  }
  jmethodID init =
      env->GetStaticMethodID(CoreClass(), "nativeInit", "(Landroid/content/Context;Ljava/lang/String;ZJ)J");
  jstring dir = env->NewStringUTF(root.File("sdk").c_str());
  const jlong handle = env->CallStaticLongMethod(CoreClass(), init, context, dir, JNI_TRUE, jlong{-1});
  ASSERT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(dir);
  env->DeleteLocalRef(context);
  ASSERT_EQ(handle, reinterpret_cast<jlong>(ClipraSDK::GetInstance()));
  ASSERT_TRUE(ClipraSDK::GetInstance()->crash_module());

  // The common channel's manager is registered, and the log uuid is its install uuid.
  StatManager* manager = GetGlobalStatManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->GetStatConfig().businessType, "base");
  EXPECT_EQ(manager->GetStatConfig().kvrLogStore, "common");
  const std::string uuid = LogUuid();
  EXPECT_EQ(uuid, manager->GetInstallUuid());
  ASSERT_EQ(uuid.size(), 32u) << uuid;
  for (char c : uuid) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c))) << uuid;
  EXPECT_EQ(LogUuid(), uuid) << "kept, not made anew per call";

  // The set-up's own record travels through that manager to the log service.
  auto setup_contents = [&]() -> std::map<std::string, std::string> {
    for (const auto& post : logs.Posts())
      for (const auto& log : post.logs) {
        std::map<std::string, std::string> c(log.contents.begin(), log.contents.end());
        if (c.count("event_id") && c["event_id"] == std::to_string(kCrashEventSetup)) return c;
      }
    return {};
  };
  ASSERT_TRUE(task_test::WaitFor([&] { return !setup_contents().empty(); }, 60000))
      << logs.Posts().size() << " posts";
  const auto record = setup_contents();
  EXPECT_NE(record.at("args").find("\"last_exit_normal\":\"1\""), std::string::npos) << record.at("args");
  auto posts = logs.Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_NE(posts[0].path.find("/logstores/common/"), std::string::npos) << posts[0].path;

  SetStatLogServiceOverride("", "");
}
