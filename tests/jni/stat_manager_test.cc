// A statistics manager in a real JVM: events, aggregates and cycle statistics of one channel
// reach the loopback log service over HTTPS with credentials from the loopback credential
// service; the statistics library's load and unload hooks register and remove its natives.
#include <gtest/gtest.h>

#include <set>

#include "sdk/jni_env.h"
#include "sdk/jni_globals.h"
#include "stat/manager/stat_manager_impl.h"
#include "stat/manager/stat_manager_proxy.h"
#include "stat/manager/zel_stat_jni.h"
#include "stat/upload/sts_token.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/fixtures/logsvc/stat_services.h"
#include "tests/harness/jvm.h"

namespace {

using logsvc_test::LogServiceServer;

// Test values, never real ones.
constexpr char kClientSecret[] = "test-secret-0003";
constexpr char kKeySecret[] = "mgr-key-secret";

using Contents = std::map<std::string, std::string>;

std::string Get(const Contents& c, const std::string& key) {
  auto it = c.find(key);
  return it == c.end() ? "<none>" : it->second;
}

std::vector<Contents> AllLogs(const LogServiceServer& logs) {
  std::vector<Contents> out;
  for (const auto& post : logs.Posts()) {
    for (const auto& log : post.logs) out.emplace_back(log.contents.begin(), log.contents.end());
  }
  return out;
}

TEST(StatManagerJniTest, EventsAggregatesAndCyclesArriveWithTheirFields) {
  JNIEnv* env = pxne::test::Env();
  http_test::TestCa ca("pxne stat manager ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  ASSERT_TRUE(http_test::TrustInJava(env, ca));

  base_test::TempDir cache_dir;
  logsvc_test::LoopbackStatServices services(ca, "mgr", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  LogServiceServer& logs = services.logs();

  StatConfig config;
  config.businessType = "mgrbiz";
  config.kvrEndPoint = logs.Endpoint();
  config.kvrProject = LogServiceServer::kProject;
  config.kvrLogStore = "stat";
  config.cachePath = cache_dir.path();
  std::vector<Contents> got;
  {
    StatManagerProxy proxy;
    ASSERT_TRUE(proxy.Init(config));
    proxy.SetPublicParamKeys({5, 10}, {});
    for (int i = 0; i < 6; ++i) EXPECT_GT(proxy.Stat(101, {{"a", std::to_string(i)}}, 1, {}, {}, nullptr), 0);
    proxy.StatAggregated(202, {{"dim", "x"}}, {{"flow", 7}}, 1, 60000, 1);
    const int32_t cycle = proxy.StartCycleStat(303, 30, 0, {}, {}, {}, {}, 1);
    ASSERT_GE(cycle, 0);
    auto has_all = [&] {
      std::set<std::string> ids;
      for (const auto& c : AllLogs(logs)) ids.insert(c.count("event_id") ? Get(c, "event_id") : "");
      return ids.count("101") && ids.count("202") && ids.count("303");
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has_all() && std::chrono::steady_clock::now() < end) {
      proxy.Flush(1);
      logs.WaitPosts(logs.Posts().size() + 1, 200);
    }
    proxy.StopCycleStat(cycle);
    got = AllLogs(logs);
    ASSERT_TRUE(has_all());
    EXPECT_EQ(proxy.GetStatConfig().cachePath, cache_dir.path() + "/zel_stat");
    const std::string uuid = proxy.GetStatConfig().uuid;
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_EQ(proxy.GetInstallUuid(), uuid);
    {
      // The same channel and cache path find the stored identity.
      StatManagerImpl again;
      StatConfig same = config;
      again.Init(same);
      EXPECT_EQ(again.GetStatConfig().uuid, uuid);
    }
    std::vector<int> seqs;
    for (const auto& c : got) {
      std::string all;
      for (const auto& kv : c) all += kv.first + "=" + kv.second + " ";
      SCOPED_TRACE(all);
      EXPECT_EQ(Get(c, "stat_log_prio"), "1");
      // Public parameters travel inside the record's own parameters.
      const std::string args = Get(c, "args");
      EXPECT_NE(args.find("\"uuid\":\"" + uuid + "\""), std::string::npos);
      EXPECT_NE(args.find("\"sid\":\"" + proxy.GetSessionId() + "\""), std::string::npos);
      EXPECT_NE(args.find("\"tar_pf\":\"android\""), std::string::npos);
      EXPECT_NE(args.find("\"install_uuid\":\"" + proxy.GetInstallUuid() + "\""), std::string::npos);
      EXPECT_EQ(Get(c, "stat_log_id").size(), 32u);
      seqs.push_back(std::stoi(Get(c, "stat_log_seq")));
      if (Get(c, "event_id") == "101") {
        EXPECT_NE(Get(c, "args").find("\"a\""), std::string::npos) << Get(c, "args");
      }
      if (Get(c, "event_id") == "202") {
        for (const char* k : {"dim", "flow_c", "flow_avg", "flow_max", "flow_min", "flow_cur"})
          EXPECT_NE(Get(c, "args").find(k), std::string::npos) << Get(c, "args");
      }
    }
    // One sequence per priority: every record its own number.
    std::set<int> unique(seqs.begin(), seqs.end());
    EXPECT_EQ(unique.size(), seqs.size());
  }
  auto posts = logs.Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_TRUE(posts[0].sig_ok && posts[0].md5_ok);
  EXPECT_EQ(posts[0].key_id, "mgr-key-id");
}

TEST(StatManagerJniTest, LoadAndUnloadHooks) {
  JNIEnv* env = pxne::test::Env();
  JavaVM* vm = pxne::test::Vm();
  EXPECT_EQ(Zel_stat_JNI_OnLoad(nullptr, nullptr), -1);
  JniGlobalCache::Clear();
  pxne::test::RunInSdkContext(env, [vm](JNIEnv*) { EXPECT_EQ(Zel_stat_JNI_OnLoad(vm, nullptr), 0x10006); });
  EXPECT_EQ(ZelStatClassPath(), "com/vantor/zel_stat/ZelStat");
  EXPECT_TRUE(JniGlobalCache::Get(JniGlobalCache::kClassLoader));
  EXPECT_EQ(JniGlobals::GetJavaVM(), vm);

  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/zel_stat/ZelStat");
  ASSERT_TRUE(cls);
  jmethodID init = env->GetStaticMethodID(cls, "nInit", "()Z");
  jmethodID release = env->GetStaticMethodID(cls, "nRelease", "()Z");
  jmethodID set_context = env->GetStaticMethodID(cls, "nSetApplicationContext", "(Landroid/content/Context;)V");
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_FALSE(env->CallStaticBooleanMethod(cls, init));
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_FALSE(env->CallStaticBooleanMethod(cls, release));
  ASSERT_FALSE(env->ExceptionCheck());
  base_test::TempDir dir;
  jobject context = pxne::test::NewContext(env, "com.vantor.stattest", dir.path(), dir.path());
  ASSERT_FALSE(env->ExceptionCheck());
  env->CallStaticVoidMethod(cls, set_context, context);
  ASSERT_FALSE(env->ExceptionCheck());
  EXPECT_TRUE(JniGlobalCache::Get(JniGlobalCache::kContext));
  env->DeleteLocalRef(context);

  EXPECT_EQ(Zel_stat_JNI_OnUnload(), 0);
  EXPECT_EQ(JniGlobals::GetJavaVM(), nullptr);
  EXPECT_FALSE(JniGlobalCache::Get(JniGlobalCache::kContext));
  env->CallStaticBooleanMethod(cls, init);  // natives are gone
  EXPECT_TRUE(env->ExceptionCheck());
  env->ExceptionClear();
  env->DeleteLocalRef(cls);
  EXPECT_EQ(Zel_stat_JNI_OnUnload(), 0);  // a second unload has nothing left to remove
  JniGlobals::SetJavaVM(vm);
}

}  // namespace
