// Uploads through a fault proxy in front of the loopback log service: the proxy answers 429,
// resets a connection, answers 500 and 503, holds an answer past the uploader's send time-out
// (the service has taken that post), sends a garbage reply, then forwards. A log directory and
// a channel's events get through once the proxy recovers: every line and event is taken by the
// service once, counted by the package id and record sequence the service keeps, and nothing
// is left on disk.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <functional>
#include <map>
#include <set>

#include "base/file/file_util.h"
#include "base/log/zel_logger_manager.h"
#include "base/time/ntp_service.h"
#include "logger/region/region_env_config.h"
#include "logger/upload/log_upload_controller.h"
#include "logger/upload/log_upload_test_util.h"
#include "stat/manager/stat_manager_proxy.h"
#include "stat/upload/log_c_uploader.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/fixtures/logsvc/fault_proxy.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/fixtures/logsvc/stat_services.h"
#include "tests/harness/jvm.h"

namespace {

using logsvc_test::FaultProxy;
using logsvc_test::LogServiceServer;
using Contents = std::map<std::string, std::string>;

// Test values, never real ones.
constexpr char kClientSecret[] = "test-secret-0069";
constexpr char kKeySecret[] = "proxy-key-secret";
constexpr int kLoggerRow = 6;
// The uploader's send time-out is shortened to this; the proxy holds its answer longer.
constexpr int kSendTimeoutSec = 2;
constexpr int kStallMs = 5000;

int64_t NowSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

// Every fault of the list once, in this order, then recovery.
logsvc_test::FaultProxyOptions Faults() {
  logsvc_test::FaultProxyOptions o;
  o.faults = {"429", "reset", "500", "503", "stall", "garbage"};
  o.stall_ms = kStallMs;
  return o;
}

// Polls done() until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, int timeout_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Regular files below dir whose path holds part.
std::vector<std::string> FilesBelow(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (auto& f : FilesBelow(path, part)) out.push_back(f);
    } else if (path.find(part) != std::string::npos) {
      out.push_back(path);
    }
  }
  closedir(d);
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

class UploadFaultProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    env_ = pxne::test::Env();
    ASSERT_TRUE(ca_.ok()) << ca_.log();
    ASSERT_TRUE(http_test::TrustInJava(env_, ca_));
    SetLogServiceSendTimeoutSeconds(kSendTimeoutSec);
  }
  void TearDown() override { SetLogServiceSendTimeoutSeconds(0); }

  JNIEnv* env_ = nullptr;
  http_test::TestCa ca_{"pxne fault proxy ca"};
};

TEST(LogServiceSendTimeoutTest, ASettingShortensItAndZeroRestoresTheDefault) {
  EXPECT_EQ(LogServiceSendTimeoutSeconds(), kDefaultLogServiceSendTimeoutSec);
  SetLogServiceSendTimeoutSeconds(3);
  EXPECT_EQ(LogServiceSendTimeoutSeconds(), 3);
  SetLogServiceSendTimeoutSeconds(0);
  EXPECT_EQ(LogServiceSendTimeoutSeconds(), 15);
  SetLogServiceSendTimeoutSeconds(-4);
  EXPECT_EQ(LogServiceSendTimeoutSeconds(), 15);
}

// A log directory of 450 lines, asked for once: it goes on by itself through every fault and
// each line arrives once; the directory, the retry files and the journals are gone afterwards.
// retry_interval_ms: the controller's retry interval; more_503: further 503 answers after the
// faults, so many that the outage outlasts the controller's resends: the task is put aside and
// taken up again.
void UploadDirectoryThroughFaults(JNIEnv* env, const http_test::TestCa& ca, uint32_t retry_interval_ms,
                                  int more_503) {
  const bool put_aside = more_503 > 0;
  logsvc_test::FaultProxyOptions faults = Faults();
  for (int i = 0; i < more_503; ++i) faults.faults.push_back("503");
  NtpConfig no_network;
  no_network.servers.clear();
  SetNtpConfig(no_network);
  base_test::TempDir root;
  logsvc_test::LoopbackStatServices services(ca, "proxy", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  LogServiceServer& logs = services.logs();
  FaultProxy proxy(logs.port(), faults, ca.cert(), ca.key());
  ASSERT_TRUE(proxy.ok());
  RegionEnvConfig::GetInstance()->SetLogStoreRowOverride(kLoggerRow,
                                                         {LogServiceServer::kProject, "logger", proxy.Endpoint()});
  LogUploadController::GetInstance()->SetRetryIntervalMs(retry_interval_ms);

  jclass core = pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/TarzoSdkCore");
  ASSERT_TRUE(core);
  jobject ctx = pxne::test::NewContext(env, nullptr, root.path(), root.path() + "/external");
  jstring sdk_dir = env->NewStringUTF((root.path() + "/sdk").c_str());
  env->CallStaticLongMethod(
      core, env->GetStaticMethodID(core, "nativeInit", "(Landroid/content/Context;Ljava/lang/String;ZJ)J"), ctx,
      sdk_dir, JNI_FALSE, static_cast<jlong>(-1));
  ASSERT_FALSE(pxne::test::ClearException(env));
  ASSERT_TRUE(ZelLoggerManager::GetInstance()->GetUploadService());

  const int64_t now = NowSeconds();
  std::vector<std::vector<std::string>> files(3);
  std::multiset<std::string> want;
  for (int i = 0; i < 450; ++i) {
    const std::string line = "proxy line " + std::to_string(i);
    files[static_cast<size_t>(i / 150)].push_back(line);
    want.insert(line);
  }
  const std::string dir = upload_test::MakeSessionDir(3, now - 3600, files);
  env->CallStaticVoidMethod(core, env->GetStaticMethodID(core, "nativeUploadLog", "(JJ)V"),
                             static_cast<jlong>(now - 5000), static_cast<jlong>(now - 1000));
  ASSERT_FALSE(pxne::test::ClearException(env));

  const std::string logger_retry = "/.retry_record/logger/";
  auto lines = [&] {
    std::multiset<std::string> out;
    for (const auto& log : logs.AcceptedLogs()) {
      Contents c(log.contents.begin(), log.contents.end());
      if (c["event_id"] == "710203") out.insert(c["log"]);
    }
    return out;
  };
  const bool done = WaitUntil(
      [&] {
        return !FileUtil::Exists(dir) && proxy.Forwarded() > 0 && FilesBelow(root.path(), logger_retry).empty() &&
               !LogUploadController::GetInstance()->IsLoopRunning();
      },
      240);
  std::string handled;
  for (const auto& h : proxy.Posts()) handled += h.fault + " ";
  EXPECT_TRUE(done) << "posts: " << handled << "\nleft: " << Join(FilesBelow(root.path(), logger_retry))
                    << "directory there: " << FileUtil::Exists(dir) << ", lines: " << lines().size();
  // Each fault met a post.
  EXPECT_GE(proxy.Posts().size(), faults.faults.size() + 1) << handled;
  const std::multiset<std::string> got = lines();
  size_t twice = 0, missing = 0;
  for (const auto& line : std::set<std::string>(want.begin(), want.end())) {
    twice += got.count(line) > 1;
    missing += got.count(line) == 0;
  }
  EXPECT_EQ(twice, 0u) << "lines taken more than once";
  EXPECT_EQ(missing, 0u) << "lines never taken";
  EXPECT_EQ(got.size(), want.size());
  if (put_aside) {
    // Each attempt begins with its start record.
    size_t starts = 0;
    for (const auto& log : logs.AcceptedLogs()) {
      Contents c(log.contents.begin(), log.contents.end());
      starts += c["event_id"] == "710202";
    }
    EXPECT_GE(starts, 2u) << "the task was not taken up again";
  }
  EXPECT_FALSE(FileUtil::Exists(dir));
  EXPECT_EQ(Join(FilesBelow(root.path(), logger_retry)), "");
  for (const auto& post : logs.Posts()) EXPECT_TRUE(post.sig_ok && post.md5_ok);

  env->DeleteLocalRef(sdk_dir);
  env->DeleteLocalRef(ctx);
  env->DeleteLocalRef(core);
  RegionEnvConfig::GetInstance()->SetLogStoreRowOverride(kLoggerRow, {});
  LogUploadController::GetInstance()->SetRetryIntervalMs(0);
}

// Resends after 5, 10 and 20 s: the faults are over well before the task would be put aside.
TEST_F(UploadFaultProxyTest, ALogDirectoryGetsThroughEveryFaultOnce) {
  UploadDirectoryThroughFaults(env_, ca_, 20000, 0);
}

// Resends after 1.25, 2.5 and 5 s, the task put aside about 14 s after it began: the outage
// (the faults and eight more 503 answers, some 25 s) outlasts that but not the three attempts.
TEST_F(UploadFaultProxyTest, ALogDirectoryPutAsideGetsThroughOnceWhenTakenUpAgain) {
  UploadDirectoryThroughFaults(env_, ca_, 5000, 8);
}

// 40 events of a channel: each is taken once, although the post the proxy held was taken by
// the service and its package went again; no retry file or journal is left.
TEST_F(UploadFaultProxyTest, EventsGetThroughEveryFaultOnce) {
  base_test::TempDir cache_dir;
  logsvc_test::LoopbackStatServices services(ca_, "proxy", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  LogServiceServer& logs = services.logs();
  FaultProxy proxy(logs.port(), Faults(), ca_.cert(), ca_.key());
  ASSERT_TRUE(proxy.ok());

  StatConfig config;
  config.businessType = "proxybiz";
  config.kvrEndPoint = proxy.Endpoint();
  config.kvrProject = LogServiceServer::kProject;
  config.kvrLogStore = "stat";
  config.cachePath = cache_dir.path();
  const std::string retry_part = "/.retry_record/proxybiz/";
  auto events = [&] {
    std::multiset<std::string> out;
    for (const auto& log : logs.AcceptedLogs()) {
      Contents c(log.contents.begin(), log.contents.end());
      if (c["event_id"] != "101") continue;
      const size_t at = c["args"].find("\"ev");
      if (at != std::string::npos) out.insert(c["args"].substr(at + 1, 5));
    }
    return out;
  };
  std::multiset<std::string> want;
  for (int i = 0; i < 40; ++i) {
    char name[8];
    snprintf(name, sizeof(name), "ev%03d", i);
    want.insert(name);
  }
  {
    StatManagerProxy manager;
    ASSERT_TRUE(manager.Init(config));
    for (int i = 0; i < 40; ++i) {
      char name[8];
      snprintf(name, sizeof(name), "ev%03d", i);
      EXPECT_GT(manager.Stat(101, {{"n", name}}, 1, {}, {}, nullptr), 0);
    }
    const bool done = WaitUntil(
        [&] {
          return events().size() >= want.size() && proxy.Forwarded() > 0 &&
                 FilesBelow(cache_dir.path(), retry_part).empty();
        },
        240);
    std::string handled;
    for (const auto& h : proxy.Posts()) handled += h.fault + " ";
    EXPECT_TRUE(done) << "posts: " << handled << "\nleft: " << Join(FilesBelow(cache_dir.path(), retry_part))
                      << "events: " << events().size();
  }
  EXPECT_EQ(events(), want);
  EXPECT_EQ(Join(FilesBelow(cache_dir.path(), retry_part)), "");
  for (const auto& post : logs.Posts()) EXPECT_TRUE(post.sig_ok && post.md5_ok);
}

}  // namespace
