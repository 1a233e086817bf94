// Log upload from Java: nativeUploadLog over a time window sends exactly the lines of the log
// directories of that window to the loopback log service, through the logger channel's
// statistics manager with credentials from the loopback credential service.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "base/file/file_util.h"
#include "base/log/zel_logger_manager.h"
#include "base/time/ntp_service.h"
#include "logger/region/region_env_config.h"
#include "logger/upload/log_upload_controller.h"
#include "logger/upload/log_upload_test_util.h"
#include "logger/upload/logger_config_service.h"
#include "sdk/clipra_log_adapter.h"
#include "stat/upload/sts_token.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/fixtures/logsvc/stat_services.h"
#include "tests/harness/jvm.h"

namespace {

using logsvc_test::LogServiceServer;

// Test values, never real ones.
constexpr char kClientSecret[] = "test-secret-0060";
constexpr char kKeySecret[] = "upload-key-secret";
// Index of the log store row that is pointed at the loopback server. The same index has to be used
// again at the end of the test, because the override lives in a process-wide instance and would
// otherwise outlast it.
constexpr int kLoggerRow = 6;

// Whole seconds of the wall clock with the microseconds dropped, so that window bounds and
// directory stamps worked out from one call can be compared exactly.
int64_t NowSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

TEST(LogUploadJniTest, UploadLogSendsExactlyTheLinesOfTheWindow) {
  JNIEnv* env = pxne::test::Env();
  // The server list is emptied and set before anything else starts, so the clock the logger uses
  // does not depend on a time server answering.
  NtpConfig no_network;
  no_network.servers.clear();
  SetNtpConfig(no_network);
  http_test::TestCa ca("pxne log upload ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  // The loopback services are built with this authority, so Java has to trust it before the SDK
  // opens its first HTTPS connection.
  ASSERT_TRUE(http_test::TrustInJava(env, ca));
  base_test::TempDir root;
  logsvc_test::LoopbackStatServices services(ca, "upload", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  LogServiceServer& logs = services.logs();
  // Set before nativeInit, so that the upload side finds the loopback endpoint from its first
  // lookup on.
  RegionEnvConfig::GetInstance()->SetLogStoreRowOverride(kLoggerRow, {LogServiceServer::kProject, "logger",
                                                                      logs.Endpoint()});

  // The SDK's start configures the logger and installs the upload side.
  jclass core = pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/TarzoSdkCore");
  ASSERT_TRUE(core);
  jobject ctx = pxne::test::NewContext(env, nullptr, root.path(), root.path() + "/external");
  jstring sdk_dir = env->NewStringUTF((root.path() + "/sdk").c_str());
  env->CallStaticLongMethod(
      core, env->GetStaticMethodID(core, "nativeInit", "(Landroid/content/Context;Ljava/lang/String;ZJ)J"), ctx,
      sdk_dir, JNI_FALSE, static_cast<jlong>(-1));
  // JNI calls made while a Java exception is pending are not valid, so the exception is taken and
  // checked right after the call and before the next one.
  ASSERT_FALSE(pxne::test::ClearException(env));
  ASSERT_TRUE(ClipraLogAdapter::GetInstance().configured());
  ASSERT_TRUE(ZelLoggerManager::GetInstance()->GetUploadService());

  // Module 3's earlier sessions, as the logger leaves them.
  const int64_t now = NowSeconds();
  // The window includes its start and excludes its end. With now at 10000 it runs from 5000 to
  // 9000: the sessions stamped 5000 and 6400 are sent, while those stamped 4999 and 9000 stay on
  // disk.
  const int64_t start = now - 5000, end = now - 1000;
  const std::string before = upload_test::MakeSessionDir(3, start - 1, {{"before 1", "before 2"}});
  const std::string first = upload_test::MakeSessionDir(3, start, {{"first 1"}});
  ZelLogHistoryRecord base64;
  // This session gets a record of its own with another encoding mode, yet its three lines are
  // expected at the service as the same plain text as the session with the default record.
  base64.encoding_mode = 2;
  const std::string inside = upload_test::MakeSessionDir(3, now - 3600, {{"inside 1", "inside 2"}, {"inside 3"}},
                                                         base64);
  const std::string at_end = upload_test::MakeSessionDir(3, end, {{"at end"}});
  // The stamp lies inside the window, so only the module number can keep this directory from being
  // uploaded.
  const std::string other_module = upload_test::MakeSessionDir(5, now - 3600, {{"module 5"}});

  env->CallStaticVoidMethod(core, env->GetStaticMethodID(core, "nativeUploadLog", "(JJ)V"),
                            static_cast<jlong>(start), static_cast<jlong>(end));
  ASSERT_FALSE(pxne::test::ClearException(env));

  // Uploaded directories are deleted once the log service has taken all their records.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The directories are what is waited for; the arrival of one more post only paces the loop.
  // After 120 seconds it falls through, so a stuck upload shows up as failed expectations and not
  // as a hang.
  while ((FileUtil::Exists(first) || FileUtil::Exists(inside)) && std::chrono::steady_clock::now() < deadline) {
    logs.WaitPosts(logs.Posts().size() + 1, 200);
  }
  EXPECT_FALSE(FileUtil::Exists(first));
  EXPECT_FALSE(FileUtil::Exists(inside));
  EXPECT_TRUE(FileUtil::Exists(before));
  EXPECT_TRUE(FileUtil::Exists(at_end));
  EXPECT_TRUE(FileUtil::Exists(other_module));

  // A multiset, because a line that was sent twice would vanish in a set and the comparison with
  // the expected lines would still pass.
  std::multiset<std::string> lines;
  std::set<std::string> events, types;
  for (const auto& post : logs.Posts()) {
    EXPECT_TRUE(post.sig_ok && post.md5_ok);
    for (const auto& log : post.logs) {
      // Looking up event_id with brackets adds an empty entry when the key is missing, which is
      // harmless in this local copy. The task_type key is tested with count instead, so that its
      // absence stays visible.
      std::map<std::string, std::string> c(log.contents.begin(), log.contents.end());
      events.insert(c["event_id"]);
      if (c["event_id"] == "710203") {
        lines.insert(c["log"]);
        EXPECT_EQ(c["biz_type"], "fenta");
      } else if (c.count("task_type")) {
        types.insert(c["task_type"]);
        EXPECT_EQ(c["task_btm_sec"], std::to_string(start));
        EXPECT_EQ(c["task_etm_sec"], std::to_string(end));
      }
    }
  }
  EXPECT_EQ(lines, (std::multiset<std::string>{"first 1", "inside 1", "inside 2", "inside 3"}));
  EXPECT_EQ(types, std::set<std::string>{"datetime"});
  for (const char* e : {"710201", "710202", "710204", "710205"}) EXPECT_TRUE(events.count(e)) << e;

  env->DeleteLocalRef(sdk_dir);
  env->DeleteLocalRef(ctx);
  env->DeleteLocalRef(core);
  RegionEnvConfig::GetInstance()->SetLogStoreRowOverride(kLoggerRow, {});
}

// The remote configuration service against a loopback configuration server over HTTPS, through
// the SDK's HTTP client: the request leaves as a JSON post of the ten keys, the reply (encrypted
// by openssl under test values) becomes module entries, and a reply that does not decrypt fails
// with nothing left in flight. Test values, never real ones.
TEST(LogConfigJniTest, AReplyOfALoopbackConfigurationServerBecomesModuleEntries) {
  // The key is this prefix followed by the nonce: 10 + 6 = 16 characters, as long as the IV. A
  // nonce of another length would change the key length, so the second reply's nonce has six
  // characters too.
  constexpr char kPrefix[] = "tstprefix0";
  constexpr char kIv[] = "test-iv-16-bytes";
  constexpr char kNonce[] = "n0nce6";
  JNIEnv* env = pxne::test::Env();
  http_test::TestCa ca("pxne log config ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  ASSERT_TRUE(http_test::TrustInJava(env, ca));
  base_test::TempDir dir;
  // The nonce goes into the key and also stands readable in the reply, which is how the service
  // can rebuild the key from the prefix it was given.
  auto reply = [&](const std::string& payload, const std::string& nonce) {
    const std::string config = upload_test::OpensslEncrypt(payload, std::string(kPrefix) + nonce, kIv);
    EXPECT_FALSE(config.empty());
    return "{\"code\":0,\"nonce\":\"" + nonce + "\",\"config\":\"" + config + "\"}";
  };
  // The server is given the path of this file, so rewriting the file later changes its answer
  // without a restart. In the entry, 2026010112 is the closing hour in UTC and 3 the length in
  // hours, which gives an end of 1767268800 and a start of 1767258000.
  ASSERT_TRUE(base_test::WriteBytes(
      dir.File("reply.json"), reply("{\"sdk_config\":{\"fenta_uuid_list\":\"u-1|t1|p1|b1|2026010112|3\"}}", kNonce)));
  http_test::LoopbackServer server(base_test::SourceDir() + "/tests/fixtures/logger/config_server.py",
                                   {"--dir", dir.path(), "--reply", dir.File("reply.json")}, ca.cert(), ca.key());
  ASSERT_TRUE(server.ok());
  SetLoggerConfigServiceHost("127.0.0.1:" + std::to_string(server.port()));
  SetLoggerConfigKeyPrefix(kPrefix);
  SetLoggerConfigIv(kIv);
  SetLoggerConfigHttpClient(nullptr);

  LoggerConfigService service;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<bool> outcomes;
  service.SetObserver([&](bool ok) {
    std::lock_guard<std::mutex> lock(mutex);
    outcomes.push_back(ok);
    cv.notify_all();
  });
  // Here n is the running number of the outcome, counted from 1, and not a number of attempts.
  // Outcomes are kept in a vector, so one that arrives before the wait begins is not lost. A
  // timeout records a failure and returns false.
  auto ask = [&](size_t n) {
    LoggerConfigRequest r{"app", "1.2", "clipra", "3.4", "android", "14", "Pixel", "brand", "cpu", "u-1"};
    service.Request(r);
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return outcomes.size() >= n; }));
    return outcomes.size() >= n && outcomes[n - 1];
  };
  ASSERT_TRUE(ask(1));
  std::vector<RemoteLogModuleConfig> result = service.GetResult();
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].module, 3);
  ASSERT_EQ(result[0].items.size(), 1u);
  EXPECT_EQ(result[0].items[0].install_uuid, "u-1");
  EXPECT_EQ(result[0].items[0].b_sesid, "b1");
  EXPECT_EQ(result[0].end, 1767268800);  // 2026-01-01 12:00 UTC
  EXPECT_EQ(result[0].start, 1767268800 - 3 * 3600);
  const std::string requests = base_test::ReadBytes(dir.File("requests.jsonl"));
  EXPECT_NE(requests.find("\"path\": \"/configservice/v1/getZelLoggerConfig\""), std::string::npos) << requests;
  EXPECT_NE(requests.find("\"accept\": \"*/*\""), std::string::npos) << requests;
  // Compared byte for byte, so the order of the keys counts. They leave sorted by their bytes,
  // which puts sdk_version before sdkname, and not in the order of the request's fields.
  EXPECT_EQ(base_test::ReadBytes(dir.File("last_body")),
            "{\"appid\":\"app\",\"appver\":\"1.2\",\"brand_name\":\"brand\",\"cpu_type\":\"cpu\","
            "\"device_name\":\"Pixel\",\"os_name\":\"android\",\"os_version\":\"14\",\"sdk_version\":\"3.4\","
            "\"sdkname\":\"clipra\",\"uuid\":\"u-1\"}");

  // Encrypted under another nonce than the reply names: refused, and the service can be asked again.
  ASSERT_TRUE(base_test::WriteBytes(dir.File("reply.json"),
                                    "{\"code\":0,\"nonce\":\"other6\",\"config\":\"" +
                                        upload_test::OpensslEncrypt("{\"sdk_config\":{}}", std::string(kPrefix) + kNonce, kIv) +
                                        "\"}"));
  EXPECT_FALSE(ask(2));
  EXPECT_FALSE(service.InFlight());
  EXPECT_EQ(JsonPostSender::GetInstance()->PendingCount(), 0u);
  SetLoggerConfigServiceHost("");
}

}  // namespace
