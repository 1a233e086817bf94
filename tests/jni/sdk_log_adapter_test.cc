// The SDK's log adapter from Java: level mapping, the configuration of module 3 at start, upload
// windows and the render engine's log callback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/file/file_util.h"
#include "base/log/zel_log.h"
#include "base/log/zel_logger_manager.h"
#include "base/time/ntp_service.h"
#include "host/log/host_logcat.h"
#include "sdk/clipra_log_adapter.h"
#include "sdk/sdk_core.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"
#include "stat/manager/stat_manager_proxy.h"
#include "tests/harness/jvm.h"

using pxne::test::Env;

namespace {

jclass CoreClass() {
  static jclass cls = static_cast<jclass>(
      Env()->NewGlobalRef(pxne::test::FindSdkClass(Env(), "com/vantor/cliprasdk/TarzoSdkCore")));
  return cls;
}

void SetLogLevel(int level) {
  JNIEnv* env = Env();
  env->CallStaticVoidMethod(CoreClass(), env->GetStaticMethodID(CoreClass(), "nativeSetLogLevel", "(I)V"), level);
  EXPECT_FALSE(pxne::test::ClearException(env));
}

// Logcat lines of the adapter written during one nativeUploadLog.
std::vector<HostLogRecord> UploadLog(jlong start, jlong end) {
  JNIEnv* env = Env();
  size_t mark = HostLogcatMark();
  env->CallStaticVoidMethod(CoreClass(), env->GetStaticMethodID(CoreClass(), "nativeUploadLog", "(JJ)V"), start, end);
  EXPECT_FALSE(pxne::test::ClearException(env));
  return HostLogcatSince(mark);
}

bool Contains(const std::vector<HostLogRecord>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.text.find(text) != std::string::npos) return true;
  return false;
}

int64_t NowSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

ZelLogModuleConfig* Module3() { return ZelLoggerManager::GetInstance()->GetController(3)->GetConfig(); }

std::string g_root;

// Starts the SDK once for the whole binary, with an application context.
class LogAdapterEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    NtpConfig no_network;
    no_network.servers.clear();
    SetNtpConfig(no_network);

    char tmpl[] = "/tmp/pxne_log_adapter_XXXXXX";
    g_root = mkdtemp(tmpl);
    JNIEnv* env = Env();
    jobject ctx = pxne::test::NewContext(env, nullptr, g_root, g_root + "/external");

    // Module 3's levels as something else, to see the start set them from the stored level.
    Module3()->SetLogcatLevel(5);
    Module3()->SetFileLevel(5);
    Module3()->SetAutoUpload(true);
    ASSERT_EQ(ClipraLogAdapter::GetInstance().java_level(), 4);

    jstring dir = env->NewStringUTF((g_root + "/sdk").c_str());
    jmethodID init =
        env->GetStaticMethodID(CoreClass(), "nativeInit", "(Landroid/content/Context;Ljava/lang/String;ZJ)J");
    env->CallStaticLongMethod(CoreClass(), init, ctx, dir, JNI_FALSE, static_cast<jlong>(-1));
    ASSERT_FALSE(pxne::test::ClearException(env));
    ASSERT_TRUE(ClipraLogAdapter::GetInstance().configured());
  }
  void TearDown() override { FileUtil::RemoveDir(g_root, true); }
};

testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new LogAdapterEnvironment);

}  // namespace

TEST(LogAdapter, JavaLevelsMapToLoggerLevels) {
  const int cases[][2] = {{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 5},
                          {1, 6}, {8, 6}, {0, 6}, {-1, 6}, {100, 6}};
  for (const auto& c : cases) EXPECT_EQ(ClipraLogAdapter::MapLogLevel(c[0]), c[1]) << c[0];
}

TEST(LogAdapter, StartConfiguresModule3FromTheStoredLevel) {
  // No level came from Java before the start: module 3 logs at I.
  ZelLogModuleConfig* config = Module3();
  EXPECT_EQ(config->GetLogcatLevel(), kZelLogInfo);
  EXPECT_EQ(config->GetFileLevel(), kZelLogInfo);
  EXPECT_TRUE(config->IsLogcatEnabled());
  EXPECT_TRUE(config->IsFileEnabled());
  EXPECT_FALSE(config->IsAutoUpload());
  EXPECT_TRUE(ZelLoggerManager::GetInstance()->GetConfig()->IsRemoteConfigEnabled());
  EXPECT_EQ(ZelLoggerManager::GetInstance()->GetConfig()->GetLogDirectory(), g_root + "/external/zel_logger");
  EXPECT_TRUE(ZelLogIsEnabled(3, kZelLogInfo));
  EXPECT_FALSE(ZelLogIsEnabled(3, kZelLogDebug));
  // A second start is refused and configures nothing again.
  Module3()->SetLogcatLevel(5);
  EXPECT_FALSE(ClipraLogAdapter::GetInstance().Init());
  EXPECT_EQ(config->GetLogcatLevel(), 5);
  config->SetLogcatLevel(kZelLogInfo);
}

TEST(LogAdapter, InstallsTheUploadStatManagerFactory) {
  std::shared_ptr<StatManagerFactory> factory = ZelLoggerManager::GetInstance()->GetStatManagerFactory();
  ASSERT_TRUE(factory);
  StatManager* a = factory->Create();
  StatManager* b = factory->Create();
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(dynamic_cast<StatManagerProxy*>(a), nullptr);
  // Nothing is made before Init.
  EXPECT_EQ(a->Stat(1, {}, 0, {}, {}, nullptr), 0);
  factory->Destroy(a);
  factory->Destroy(b);
}

TEST(LogAdapter, LevelFromJavaSetsBothSinkLevels) {
  const int cases[][2] = {{1, 6}, {8, 6}, {2, 1}, {7, 5}, {5, 4}, {3, 2}};
  for (const auto& c : cases) {
    SetLogLevel(c[0]);
    EXPECT_EQ(ClipraLogAdapter::GetInstance().java_level(), c[0]);
    EXPECT_EQ(Module3()->GetLogcatLevel(), c[1]) << c[0];
    EXPECT_EQ(Module3()->GetFileLevel(), c[1]) << c[0];
  }
  SetLogLevel(4);
}

TEST(LogAdapter, UploadWindowsAreChecked) {
  SetLogLevel(3);  // debug lines visible
  const int64_t now = NowSeconds();

  // End before start: only the warning.
  auto lines = UploadLog(101, 100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("upload log start time is bigger than end time"), std::string::npos);
  EXPECT_EQ(lines[0].prio, 5);

  // Equal times are a window; one wholly in the past keeps the session and auto upload off.
  Module3()->SetAutoUpload(false);
  ZelLogPrintf(kZelLogInfo, 3, __FILE__, __LINE__, "test", "start module 3");
  const std::string session = Module3()->GetBusinessSessionId();
  ASSERT_FALSE(session.empty());
  lines = UploadLog(100, 100);
  EXPECT_TRUE(Contains(lines, "upload log uuid[], session[], start[100], end[100]"));
  EXPECT_FALSE(Contains(lines, "upload log start time is bigger than end time"));
  EXPECT_FALSE(Module3()->IsAutoUpload());
  EXPECT_EQ(Module3()->GetBusinessSessionId(), session);

  lines = UploadLog(now - 3600, now - 60);
  EXPECT_TRUE(Contains(lines, "upload log uuid["));
  EXPECT_FALSE(Module3()->IsAutoUpload());
  EXPECT_EQ(Module3()->GetBusinessSessionId(), session);

  // A window reaching into the future: auto upload on and a new business session.
  lines = UploadLog(now - 60, now + 3600);
  EXPECT_TRUE(Contains(lines, "upload log uuid["));
  EXPECT_TRUE(Module3()->IsAutoUpload());
  EXPECT_NE(Module3()->GetBusinessSessionId(), session);
  EXPECT_FALSE(Module3()->GetBusinessSessionId().empty());

  Module3()->SetAutoUpload(false);
  SetLogLevel(4);
}

TEST(LogAdapter, RenderCallbackWritesTextVerbatim) {
  size_t mark = HostLogcatMark();
  ClipraLogAdapter::LogCallback(6, "VOXE", 0, "render_plugin.cc", 42, "", "100% done %s %n %%");
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "VOXE");
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_NE(lines[0].text.find("(render_plugin.cc:42):"), std::string::npos) << lines[0].text;
  EXPECT_NE(lines[0].text.find("100% done %s %n %%"), std::string::npos) << lines[0].text;

  // Its level is a Java level too: 3 (D) stays below module 3's threshold of I.
  mark = HostLogcatMark();
  ClipraLogAdapter::LogCallback(3, "VOXE", 0, "render_plugin.cc", 43, "", "hidden");
  EXPECT_TRUE(HostLogcatSince(mark).empty());
}

// The adapter installs as the renderer's callback as it is, and renderer lines reach module 3.
TEST(LogAdapter, InstallsAsTheRendererLogCallback) {
  static_assert(std::is_same<decltype(&ClipraLogAdapter::LogCallback), RendererLogCallback>::value,
                "the adapter's callback must be of the renderer's callback type");
  ASSERT_EQ(SetRendererLogCallback(&ClipraLogAdapter::LogCallback), &ClipraLogAdapter::LogCallback);
  size_t mark = HostLogcatMark();
  RLOG(kZelLogError, "draw failed %d", 7);
  SetRendererLogCallback(nullptr);
  // The renderer's own logcat line, and the module 3 line the callback wrote.
  int own = 0, forwarded = 0;
  for (const auto& l : HostLogcatSince(mark)) {
    if (l.tag != "RENDERER" || l.prio != 6 || l.text.find("draw failed 7") == std::string::npos) continue;
    own += l.text.find("[sdk_log_adapter_test.cc:") == 0;
    forwarded += l.text.find("[E](sdk_log_adapter_test.cc:") != std::string::npos &&
                 l.text.find("):[RENDERER]draw failed 7") != std::string::npos;
  }
  EXPECT_EQ(own, 1);
  EXPECT_EQ(forwarded, 1);
}
