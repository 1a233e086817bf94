// The common "base" channel and the crash statistics recorder in a real JVM: the channel's
// manager is registered and its records (the encoder's among them) reach the loopback log
// service; crash-time records go to the crash record file, percent-coded, and leave at the
// next start, the file going only once everything was sent.
#include <gtest/gtest.h>

#include "base/device/device_info.h"
#include "base/file/file_util.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "encoder/video/soft_h264_encoder.h"
#include "framework/task/task_test_util.h"
#include "sdk/jni_env.h"
#include "stat/common/common_stat_channel.h"
#include "stat/common/crash_stat_recorder.h"
#include "stat/common/public_param_snapshot.h"
#include "stat/manager/stat_manager_impl.h"
#include "stat/upload/sts_token.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/fixtures/logsvc/stat_services.h"
#include "tests/harness/jvm.h"

namespace {

using logsvc_test::LogServiceServer;
using Contents = std::map<std::string, std::string>;

constexpr char kClientSecret[] = "test-secret-0057";
constexpr char kKeySecret[] = "base-key-secret";

JNIEnv* E() { return pxne::test::Env(); }

// The SDK classes the statistics threads look up, loaded once on this thread first: the JVM
// reads them from the jar through zlib, which the thread sanitizer cannot see it guard.
void LoadStatClasses() {
  for (const char* name : {"com/vantor/common/network/TarzoHttp", "com/vantor/common/network/TarzoHttpRequest",
                           "com/vantor/common/network/TarzoHttpResponse", "com/vantor/common/network/TarzoHttpMetrics",
                           "com/vantor/common/zel_util/NetworkObserver", "com/vantor/zel_stat/ParamGetter"}) {
    jclass cls = pxne::test::FindSdkClass(E(), name);
    EXPECT_TRUE(cls) << name;
    if (cls) E()->DeleteLocalRef(cls);
  }
}

// The application's external files directory is dir.
void UseContext(const base_test::TempDir& dir) {
  jobject context = pxne::test::NewContext(E(), "com.vantor.channeltest", dir.path(), dir.path());
  ASSERT_FALSE(pxne::test::ClearException(E()));
  JniGlobalCache::CacheContext(E(), context);
  E()->DeleteLocalRef(context);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Records what reaches the registered manager and keeps its upload-result callback.
class CapturingManager : public StatManager {
 public:
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
               const std::vector<int32_t>&, const std::vector<StatTag>&, std::string*) override {
    stats.push_back({event_id, params});
    EXPECT_EQ(priority, 1);
    return 1;
  }
  void SetUploadResultCallback(const StatUploadResultCallback& cb) override { callback = cb; }
  std::vector<std::pair<int32_t, Contents>> stats;
  StatUploadResultCallback callback;
};

TEST(CrashStatRecorderJniTest, RecordsIdsPercentCodingAndDeletionAfterEverythingWasSent) {
  base_test::TempDir app;
  UseContext(app);
  CapturingManager manager;
  SetGlobalStatManager(&manager);
  CommonStatChannel* channel = CommonStatChannel::GetInstance();
  EXPECT_EQ(channel->GetCachePath(false), app.path() + "/zel_stat_");
  const std::string file = app.path() + "/zel_stat_/zel_stat/.crash_record/crash_record";
  EXPECT_EQ(CrashStatRecorder::FilePath(), file);

  PublicParamSnapshot* snapshot = PublicParamSnapshot::GetInstance();
  snapshot->SetKeys({5, 10}, {});
  snapshot->SetValue(5, "sid", "session-1");
  const std::string prefix = snapshot->crash_id_prefix();
  ASSERT_EQ(prefix.size(), 32u);

  CrashStatRecorder::Add(snapshot, 20104, {{"detail", "a`b=c\nd e%"}, {"sid", "own"}, {"event_id", "999"}});
  CrashStatRecorder::Add(snapshot, 20105, {{"crash_type", "1"}});
  ASSERT_TRUE(CrashStatRecorder::Flush(snapshot));
  ASSERT_TRUE(FileUtil::Exists(file));
  // A Flush with nothing kept writes nothing more.
  EXPECT_TRUE(CrashStatRecorder::Flush(snapshot));
  const std::string text = base_test::ReadBytes(file);
  EXPECT_EQ(text.back(), '\n');
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u);
  // Keys in byte order, values percent-coded; the snapshot's value and the record's own id win.
  EXPECT_EQ(lines[0], "crash_stat_id=" + prefix + "_0`detail=a%60b%3Dc%0Ad%20e%25`event_id=20104`sid=session-1");
  EXPECT_EQ(lines[1], "crash_stat_id=" + prefix + "_1`crash_type=1`event_id=20105`sid=session-1");
  // The encoding is the standard one: python reads the value back.
  int status = -1;
  const std::string decoded = base_test::Run(
      "/usr/bin/python3 -c \"import sys,urllib.parse;print(urllib.parse.unquote(sys.argv[1]),end='')\" 'a%60b%3Dc%0Ad%20e%25'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(decoded, "a`b=c\nd e%");

  // The next start sends them, decoded, without "event_id".
  EXPECT_EQ(CrashStatRecorder::SendSaved(snapshot), 2);
  ASSERT_EQ(manager.stats.size(), 2u);
  EXPECT_EQ(manager.stats[0].first, 20104);
  EXPECT_EQ(manager.stats[0].second.at("detail"), "a`b=c\nd e%");
  EXPECT_EQ(manager.stats[0].second.count("event_id"), 0u);
  EXPECT_EQ(manager.stats[1].first, 20105);
  ASSERT_TRUE(manager.callback);

  // Not everything sent yet: the file stays.
  manager.callback(1, 3, false);
  EXPECT_TRUE(FileUtil::Exists(file));
  // A record filed after the send survives the result that covers the earlier ones.
  CrashStatRecorder::Add(snapshot, 20106, {{"log_name", "x.log"}});
  ASSERT_TRUE(CrashStatRecorder::Flush(snapshot));
  manager.callback(1, 4, true);
  const auto left = Lines(base_test::ReadBytes(file));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("event_id=20106"), std::string::npos) << left[0];
  EXPECT_EQ(CrashStatRecorder::SendSaved(snapshot), 1);
  manager.callback(1, 5, true);
  EXPECT_FALSE(FileUtil::Exists(file));
  EXPECT_TRUE(FileUtil::Exists(app.path() + "/zel_stat_/zel_stat/.crash_record/"));

  // A missing file sends nothing; without a registered manager nothing is sent either.
  EXPECT_EQ(CrashStatRecorder::SendSaved(snapshot), 0);
  CrashStatRecorder::Add(snapshot, 20104, {});
  ASSERT_TRUE(CrashStatRecorder::Flush(snapshot));
  SetGlobalStatManager(nullptr);
  EXPECT_EQ(CrashStatRecorder::SendSaved(snapshot), 0);
  EXPECT_TRUE(FileUtil::Exists(file));
}

TEST(CommonStatChannelJniTest, ChannelRecordsAndSavedCrashRecordsArriveAtTheLogService) {
  LoadStatClasses();
  http_test::TestCa ca("pxne base channel ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  ASSERT_TRUE(http_test::TrustInJava(E(), ca));
  base_test::TempDir app;
  logsvc_test::LoopbackStatServices services(ca, "base", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  LogServiceServer& logs = services.logs();
  SetStatLogServiceOverride(logs.Endpoint(), LogServiceServer::kProject);
  UseContext(app);

  CommonStatChannel* channel = CommonStatChannel::GetInstance();
  ASSERT_EQ(GetGlobalStatManager(), nullptr);
  channel->Init("", "");
  StatManager* manager = GetGlobalStatManager();
  ASSERT_NE(manager, nullptr);
  channel->Init("", "");  // once only
  EXPECT_EQ(GetGlobalStatManager(), manager);
  EXPECT_EQ(manager->GetStatConfig().businessType, "base");
  EXPECT_EQ(manager->GetStatConfig().kvrLogStore, "common");
  // The channel is named after the library.
  const std::string cache = channel->GetCachePath(true);
  EXPECT_EQ(cache, app.path() + "/zel_stat_" + DeviceInfo::GetLibraryName());
  // What the previous run left at crash time.
  const std::string file = cache + "/zel_stat/.crash_record/crash_record";
  FileUtil::MakeDirs(cache + "/zel_stat/.crash_record/", 0774);
  base_test::WriteBytes(file, "crash_stat_id=old_0`detail=a%60b`event_id=20105`module=crash\nno pairs\n");
  channel->SetPublicParams({{"crash_sdk_version", "1.14.1"}});
  // A crash-time record of crash capture joins them in the file instead of leaving now.
  TarzoCrashCaptureImpl::ReportCrashBegin(4, "probe crash");
  EXPECT_NE(base_test::ReadBytes(file).find("event_id=20104"), std::string::npos) << base_test::ReadBytes(file);

  // The encoder's error event goes to the registered manager.
  VideoCodecFormat format;
  format.type = 3;
  SoftH264Encoder encoder(format);
  VideoEncoderCodecConfig config;
  config.format = format;
  config.width = 320;
  config.height = 240;
  config.fps = 0;
  EXPECT_EQ(encoder.InitEncode(config, 2), -4);
  EXPECT_EQ(CrashStatRecorder::SendSaved(PublicParamSnapshot::GetInstance()), 2);

  auto ids = [&] {
    std::map<std::string, std::pair<Contents, std::vector<std::pair<std::string, std::string>>>> out;
    for (const auto& post : logs.Posts())
      for (const auto& log : post.logs) {
        Contents c(log.contents.begin(), log.contents.end());
        out[c.count("event_id") ? c["event_id"] : ""] = {c, post.tags};
      }
    return out;
  };
  EXPECT_TRUE(task_test::WaitFor(
      [&] { return ids().count("20203") && ids().count("20105") && ids().count("20104"); }, 30000));
  auto got = ids();
  std::string dump;
  for (const auto& [id, entry] : got) {
    dump += "\n" + id + ":";
    for (const auto& kv : entry.first) dump += " " + kv.first + "=" + kv.second;
  }
  ASSERT_TRUE(got.count("20203") && got.count("20105") && got.count("20104")) << logs.Posts().size() << " posts" << dump;
  EXPECT_NE(got["20104"].first.at("args").find("\"crash_detail\":\"probe crash\""), std::string::npos)
      << got["20104"].first.at("args");
  const Contents& encoder_event = got["20203"].first;
  EXPECT_NE(encoder_event.at("args").find("\"major_err\":\"-12101001\""), std::string::npos) << encoder_event.at("args");
  EXPECT_NE(encoder_event.at("args").find("\"minor_err\":\"-2\""), std::string::npos);
  // The channel's parameters travel as the log group's tags.
  bool tagged = false;
  for (const auto& [key, value] : got["20203"].second) tagged |= key == "crash_sdk_version" && value == "1.14.1";
  EXPECT_TRUE(tagged);
  const Contents& saved = got["20105"].first;
  EXPECT_NE(saved.at("args").find("\"crash_stat_id\":\"old_0\""), std::string::npos) << saved.at("args");
  EXPECT_NE(saved.at("args").find("\"detail\":\"a`b\""), std::string::npos) << saved.at("args");
  auto posts = logs.Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_NE(posts[0].path.find("/logstores/common/"), std::string::npos) << posts[0].path;
  // Everything was sent: the file goes.
  EXPECT_TRUE(task_test::WaitFor([&] { return !FileUtil::Exists(file); }, 30000));

  SetStatLogServiceOverride("", "");
}

}  // namespace
