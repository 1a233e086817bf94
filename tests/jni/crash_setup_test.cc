// Crash capture in a real JVM: nativeInit's crash set-up, the crash events, pending and
// crash-time dump uploads to a loopback crash collection server over HTTPS (which parses the
// multipart body and gunzips the dump against the original), and upload results.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/capture/tarzo_capture_base.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"
#include "crash/upload/tarzo_crash_uploader.h"
#include "event/tarzo_event_report.h"
#include "host/log/host_logcat.h"
#include "sdk/jni_env.h"
#include "sdk/jni_globals.h"
#include "sdk/sdk_core.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::Env;

class TestCapture : public TarzoCaptureBase {
 public:
  bool register_result = true;
  int registers = 0;
  TarzoCrashCallback& callback() { return callback_; }

 protected:
  bool Register() override {
    ++registers;
    return register_result;
  }
  void UnRegister() override {}
  void Active() override {}
  void Inactive() override {}
};

struct StatRecord {
  int32_t event;
  std::map<std::string, std::string> params;
};

class RecordingStats : public StatManager {
 public:
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t, const std::vector<int32_t>&,
               const std::vector<StatTag>&, std::string*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({event_id, params});
    return 1;
  }
  std::vector<StatRecord> Of(int32_t event) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StatRecord> out;
    for (auto& r : records_)
      if (r.event == event) out.push_back(r);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<StatRecord> records_;
};

struct SdkEvent {
  int64_t report_id;
  int32_t event;
  std::string text;
  bool now;
};

// The event report the SDK core's events reach by their id.
class RecordingReport : public TarzoEventReport {
 public:
  explicit RecordingReport(int64_t id) : TarzoEventReport(id) {}
  int32_t SendEventFormat(int32_t event_id, bool flush, const char* format, ...) override {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({GetId(), event_id, text, flush});
    return 0;
  }
  std::vector<SdkEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 protected:
  // Once the SDK core hands over its statistics directory: a manager that sends nowhere.
  std::unique_ptr<StatManager> MakeStatManager() override { return std::make_unique<StatManager>(); }

 private:
  std::mutex mutex_;
  std::vector<SdkEvent> events_;
};

RecordingReport* g_report = nullptr;  // kept by the registry
int64_t g_report_id = -1;

std::vector<SdkEvent> Events() { return g_report->events(); }

jlong NativeInit(jobject context, const std::string& dir, bool crash, jlong report_id) {
  JNIEnv* env = Env();
  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/TarzoSdkCore");
  jmethodID m = env->GetStaticMethodID(cls, "nativeInit", "(Landroid/content/Context;Ljava/lang/String;ZJ)J");
  jstring jdir = env->NewStringUTF(dir.c_str());
  jlong h = env->CallStaticLongMethod(cls, m, context, jdir, crash ? JNI_TRUE : JNI_FALSE, report_id);
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(jdir);
  env->DeleteLocalRef(cls);
  return h;
}

void SetSdkInfo(const char* key, const char* value) {
  JNIEnv* env = Env();
  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/cliprasdk/TarzoSdkCore");
  jmethodID m = env->GetStaticMethodID(cls, "nativeSetSdkInfo", "(Ljava/lang/String;Ljava/lang/String;)V");
  jstring k = env->NewStringUTF(key);
  jstring v = env->NewStringUTF(value);
  env->CallStaticVoidMethod(cls, m, k, v);
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(k);
  env->DeleteLocalRef(v);
  env->DeleteLocalRef(cls);
}

// A dump name whose seventh field is the local time of t.
std::string DumpName(int64_t t, const std::string& tag) {
  return "cliprasdk_3.0.0-basic_240912155428_Pixel-7_14_" + std::to_string(t) + "_" +
         FormatLocalTime(t, "%Y%m%d%H%M%S", 32) + "_fg_" + tag + ".log";
}

// The crash collection server, its expected originals and what it received.
class CrashServer {
 public:
  CrashServer(const http_test::TestCa& ca, int status = 200, int stall_ms = 0)
      : server_(base_test::SourceDir() + "/tests/fixtures/crash/crash_test_server.py",
                {"--expect", expect_.path(), "--out", out_.path(), "--status", std::to_string(status), "--stall-ms",
                 std::to_string(stall_ms)},
                ca.cert(), ca.key()) {}
  bool ok() const { return server_.ok(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string url() const { return "https://" + host() + "/upload"; }
  // Keeps the original of a dump for the server to compare with.
  void Expect(const std::string& path) {
    base_test::WriteBytes(expect_.File(FileUtil::BaseName(path)), base_test::ReadBytes(path));
  }
  // "<name> <verdict>" lines in arrival order.
  std::vector<std::string> Received() const {
    std::vector<std::string> lines;
    std::istringstream in(base_test::ReadBytes(out_.File("received.txt")));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  base_test::TempDir expect_, out_;
  http_test::LoopbackServer server_;
};

class CrashSetup : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new http_test::TestCa("pxne crash ca");
    ASSERT_TRUE(ca_->ok()) << ca_->log();
    ASSERT_TRUE(http_test::TrustInJava(Env(), *ca_));
    stats_ = new RecordingStats();
    SetGlobalStatManager(stats_);
    TarzoEventReportManager::SetEventReportFactory([](int64_t id) {
      auto report = std::make_shared<RecordingReport>(id);
      g_report = report.get();
      return report;
    });
    g_report_id = TarzoEventReportManager::GetInstance()->CreateEventReport({})->GetId();
    // The crash-time upload's own 5 s bound is for a device; a loaded test machine under a
    // sanitizer may need longer for the JVM's first HTTPS call.
    TarzoCrashSdkImpl::SetCrashUploadTimeoutForTest(60000);
  }
  void SetUp() override {
    server_ = std::make_unique<CrashServer>(*ca_);
    ASSERT_TRUE(server_->ok());
    core_ = TarzoCrashSdkImpl::GetInstance();
    capture_ = std::make_shared<TestCapture>();
    auto capture = capture_;
    core_->SetCaptureFactory([capture](std::shared_ptr<TarzoCrashSdkProvider> provider,
                                       std::shared_ptr<TarzoCrashLogFile> file, TarzoCrashCallback callback) {
      capture->Init(std::move(provider), std::move(file), std::move(callback));
      return capture;
    });
    core_->SetCrashUploadHost(server_->host());
    sdk_dir_ = root_.File("sdk");
    crash_dir_ = sdk_dir_ + "/crash/";
    FileUtil::MakeDirs(crash_dir_, 0755);
    FileUtil::MakeDirs(root_.File("files"), 0755);
    SetSdkInfo("sty", "clipra_basic");
    SetSdkInfo("svr", "3.0.0");
    SetSdkInfo("pkg", "com.vantor.demo");
    SetSdkInfo("pvr", "7.1");
    SetSdkInfo("uid", "user-9");
  }
  jobject Context() {
    JNIEnv* env = Env();
    jobject context = pxne::test::NewContext(env, nullptr, root_.path(), root_.File("external"));
    jclass cls = env->GetObjectClass(context);
    jclass file_cls = env->FindClass("java/io/File");
    jstring path = env->NewStringUTF(root_.File("files").c_str());
    jobject files = env->NewObject(file_cls, env->GetMethodID(file_cls, "<init>", "(Ljava/lang/String;)V"), path);
    env->CallVoidMethod(context, env->GetMethodID(cls, "setFilesDir", "(Ljava/io/File;)V"), files);
    EXPECT_FALSE(pxne::test::ClearException(env));
    for (jobject o : {static_cast<jobject>(cls), static_cast<jobject>(file_cls), static_cast<jobject>(path), files})
      env->DeleteLocalRef(o);
    return context;
  }
  // Writes a dump into the crash directory, kept at the server for comparison.
  std::string WriteDump(const std::string& name, size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i) text += "#" + std::to_string(i) + " pc 00001234 /data/app/libpxne.so\n";
    base_test::WriteBytes(crash_dir_ + name, text);
    server_->Expect(crash_dir_ + name);
    return crash_dir_ + name;
  }
  jlong InitWithCrashCapture() {
    jobject context = Context();
    jlong handle = NativeInit(context, sdk_dir_, true, g_report_id);
    Env()->DeleteLocalRef(context);
    return handle;
  }

  static inline http_test::TestCa* ca_ = nullptr;
  static inline RecordingStats* stats_ = nullptr;
  base_test::TempDir root_;
  std::unique_ptr<CrashServer> server_;
  std::shared_ptr<TarzoCrashSdkImpl> core_;
  std::shared_ptr<TestCapture> capture_;
  std::string sdk_dir_, crash_dir_;
};

}  // namespace

TEST_F(CrashSetup, NativeInitSetsUpTheCrashModuleAndUploadsPendingDumps) {
  const int64_t now = NowSeconds();
  const std::string a = DumpName(now - 100, "jni"), b = DumpName(now - 50, "java");
  WriteDump(a, 300);
  WriteDump(b, 1);
  // Not dumps of earlier runs: a hidden file, a name without the time field, a directory.
  base_test::WriteBytes(crash_dir_ + "." + DumpName(now, "jni"), "hidden");
  base_test::WriteBytes(crash_dir_ + "notes_without_time.log", "x");
  FileUtil::MakeDirs(crash_dir_ + DumpName(now - 10, "jni"), 0755);
  // The last run's crash, whose dump could not be written.
  base_test::WriteBytes(crash_dir_ + ".crash_desc_info",
                        "com.vantor.clipra|" + std::to_string(now - 200) + "|4|last.log|" + crash_dir_ +
                            "last.log|1|id-1|3|3|12|java.lang.Error|a \\p b|sid-1|" + std::to_string(now - 900) +
                            "|\n");

  const jlong handle = InitWithCrashCapture();
  ClipraSDK* sdk = ClipraSDK::GetInstance();
  ASSERT_EQ(handle, reinterpret_cast<jlong>(sdk));
  EXPECT_EQ(sdk->state(), ClipraSDK::kInitialised);
  EXPECT_NE(JniGlobals::GetJavaVM(), nullptr);

  // The module, its keywords and its registration.
  auto module = sdk->crash_module();
  ASSERT_TRUE(module);
  EXPECT_EQ(module->name(), "fenta");
  EXPECT_TRUE(module->registered());
  EXPECT_EQ(module->keywords(), (std::vector<std::string>{"pxne", "com.vantor.cliprasdk", "com.vantor.clipra",
                                                          "com.vantor.common.global", "com.vantor.common.log",
                                                          "com.tarzo.component.decoder"}));
  EXPECT_EQ(capture_->registers, 1);
  EXPECT_EQ(capture_->activation_count(), 1);
  const CrashVersionInfo& v = core_->GetSDKInfo();
  const std::vector<std::string> fields(v.fields, v.fields + CrashVersionInfo::kFieldCount);
  EXPECT_EQ(fields, (std::vector<std::string>{"cliprasdk", "3.0.0", "release", "40145488", "240912155428", "basic",
                                              "com.vantor.demo", "7.1", "user-9", "clipra-basic", "fenta", ""}));
  EXPECT_EQ(core_->GetInitParam().crashDir, crash_dir_);
  EXPECT_EQ(core_->GetInitParam().pendingUploadLimit, 10);
  const auto proxies = core_->GetProxyModules();
  EXPECT_EQ(proxies.size(), 9u);
  EXPECT_EQ(proxies.front(), "com.vantor.common.network");
  EXPECT_EQ(proxies.back(), "com.tarzo.component.decoder");
  // The forwarder takes the crash logger's errors into the SDK's log and drops the rest.
  const size_t mark = HostLogcatMark();
  CRASH_LOG(kZelLogError, "dump failed: %d", 5);
  const int error_line = __LINE__ - 1;
  CRASH_LOG(kZelLogWarn, "only a warning");
  bool forwarded = false;
  for (const auto& r : HostLogcatSince(mark)) {
    EXPECT_EQ(r.text.find("only a warning"), std::string::npos);
    if (r.text.find("crash_setup_test.cc:" + std::to_string(error_line) + ": dump failed: 5") != std::string::npos) {
      forwarded = true;
      EXPECT_EQ(r.prio, 6) << "error";
      EXPECT_NE(r.text.find("ClipraSDK"), std::string::npos) << r.text;
    }
  }
  EXPECT_TRUE(forwarded);

  // The last crash, reported as it ended (its dump failed), then the set-up event.
  EXPECT_FALSE(FileUtil::Exists(crash_dir_ + ".crash_desc_info"));
  EXPECT_EQ(TarzoCrashSdk::GetLastCrashInfo().stackInfo.crashMsg, "a | b");
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, kSdkEventCrashFailedLast);
  EXPECT_EQ(events[0].text,
            "type=4&crashModule=com.vantor.clipra&crashId=id-1&stackId=sid-1&matchExactly=1&zel=0&module=clipra_basic");
  EXPECT_FALSE(events[0].now);
  EXPECT_EQ(events[1].report_id, g_report_id);
  EXPECT_EQ(events[1].event, kSdkEventCrashSetup);
  EXPECT_EQ(events[1].text, "result=1&zel=0&module=clipra_basic");
  EXPECT_FALSE(events[1].now);

  // The records live beside the application's files, and report the set-up and the module.
  const std::string side = root_.File("files/.zel_tarzo_crashsdk");
  EXPECT_EQ(TarzoCrashCaptureImpl::GetRecordsDir(), side + "/");
  EXPECT_TRUE(FileUtil::Exists(side + "/.crash_setup_mark"));
  ASSERT_EQ(stats_->Of(kCrashEventSetup).size(), 1u);
  EXPECT_EQ(stats_->Of(kCrashEventSetup)[0].params.at("last_exit_normal"), "1");
  EXPECT_EQ(stats_->Of(kCrashEventSetup)[0].params.at("sdk_version"), "3.0.0");
  EXPECT_EQ(stats_->Of(kCrashEventSetup)[0].params.at("sdk_build_id"), "40145488");
  ASSERT_EQ(stats_->Of(kCrashEventModuleRegister).size(), 1u);
  EXPECT_EQ(stats_->Of(kCrashEventModuleRegister)[0].params.at("module_name"), "fenta");

  // The two dumps left by earlier runs were posted, gzipped, and deleted once accepted.
  ASSERT_TRUE(core_->WaitPendingUploads(30000));
  auto received = server_->Received();
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<std::string>{a + ".gz match", b + " match"})) << "one byte goes as it is";
  EXPECT_FALSE(FileUtil::Exists(crash_dir_ + a));
  EXPECT_FALSE(FileUtil::Exists(crash_dir_ + b));
  EXPECT_TRUE(FileUtil::Exists(crash_dir_ + "." + DumpName(now, "jni")));
  EXPECT_TRUE(FileUtil::Exists(crash_dir_ + "notes_without_time.log"));
  auto uploads = stats_->Of(kCrashEventUpload);
  ASSERT_EQ(uploads.size(), 2u);
  for (auto& u : uploads) EXPECT_EQ(u.params.at("upload_success"), "1");
  std::set<std::string> times;
  for (auto& u : uploads) times.insert(u.params.at("crash_time"));
  EXPECT_EQ(times, (std::set<std::string>{std::to_string(now - 100), std::to_string(now - 50)}));
}

TEST_F(CrashSetup, ACrashIsReportedAndItsDumpUploadedAtOnce) {
  InitWithCrashCapture();
  ASSERT_TRUE(core_->WaitPendingUploads(30000));
  const int64_t t = NowSeconds();
  auto file = TarzoCrashLogFile::Create(crash_dir_);
  const std::string name = DumpName(t, "java");
  WriteDump(name, 200);
  ASSERT_TRUE(file->AdoptName(name));
  StackInfo stack;
  stack.appFirstIndex = 1;
  stack.moduleFirstIndex = 1;
  stack.stackDeep = 5;
  capture_->callback()("pxne", kCrashTypeJava, 0, stack, file);

  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  const std::string crash_id = CrashMd5Hex("user-9" + file->GetFullPath());
  EXPECT_EQ(events[1].event, kSdkEventCrashDumpedNow);
  EXPECT_TRUE(events[1].now);
  EXPECT_EQ(events[1].text, "type=4&crashModule=pxne&crashId=" + crash_id + "&stackId=" + stack.stackId +
                                "&matchExactly=1&zel=0&module=clipra_basic");
  EXPECT_EQ(server_->Received(), (std::vector<std::string>{name + ".gz match"}));
  EXPECT_FALSE(FileUtil::Exists(crash_dir_ + name)) << "deleted once accepted";

  // A failed dump is reported as such and not uploaded.
  const std::string failed = DumpName(t + 1, "jni");
  WriteDump(failed, 3);
  ASSERT_TRUE(file->AdoptName(failed));
  stack.moduleFirstIndex = 4;
  capture_->callback()("com.vantor.clipra", kCrashTypeJava, 1, stack, file);
  events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].event, kSdkEventCrashFailedNow);
  EXPECT_NE(events[2].text.find("type=4&crashModule=com.vantor.clipra&"), std::string::npos);
  EXPECT_NE(events[2].text.find("&matchExactly=0&"), std::string::npos);
  EXPECT_EQ(server_->Received().size(), 1u);
  EXPECT_TRUE(FileUtil::Exists(crash_dir_ + failed));

  // A common package: described and uploaded, but no module of this SDK hears of it.
  const std::string common = DumpName(t + 2, "java");
  WriteDump(common, 40);
  ASSERT_TRUE(file->AdoptName(common));
  capture_->callback()("com.vantor.utils", kCrashTypeJava, 0, stack, file);
  EXPECT_EQ(Events().size(), 3u);
  EXPECT_EQ(server_->Received().back(), common + ".gz match");
  EXPECT_NE(base_test::ReadBytes(crash_dir_ + ".crash_desc_info").find("com.vantor.utils|"), std::string::npos);

  // A native crash reports from the dump sub-process, which has no threads or JVM: the
  // description is kept, nothing is reported or sent; the dump goes with the pending ones at
  // the next start.
  const std::string native = DumpName(t + 3, "jni");
  WriteDump(native, 50);
  ASSERT_TRUE(file->AdoptName(native));
  const size_t sent = server_->Received().size();
  capture_->callback()("pxne", kCrashTypeNative, 0, stack, file);
  EXPECT_EQ(Events().size(), 3u);
  EXPECT_EQ(server_->Received().size(), sent);
  EXPECT_EQ(base_test::ReadBytes(crash_dir_ + ".crash_desc_info").rfind("pxne|", 0), 0u);
  core_->UploadPendingDumps();
  ASSERT_TRUE(core_->WaitPendingUploads(30000));
  const auto received = server_->Received();
  EXPECT_NE(std::find(received.begin(), received.end(), native + ".gz match"), received.end());
  EXPECT_FALSE(FileUtil::Exists(crash_dir_ + native));
}

TEST_F(CrashSetup, ARefusedRegistrationDropsTheModuleAndALaterSetUpMakesANewOne) {
  capture_->register_result = false;
  InitWithCrashCapture();
  ClipraSDK* sdk = ClipraSDK::GetInstance();
  EXPECT_EQ(sdk->state(), ClipraSDK::kInitialised);
  EXPECT_FALSE(sdk->crash_module());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "result=0&zel=0&module=clipra_basic");
  EXPECT_EQ(stats_->Of(kCrashEventModuleUnregister).size(), 1u);

  capture_->register_result = true;
  sdk->SetupCrashCapture(crash_dir_);
  ASSERT_TRUE(sdk->crash_module());
  EXPECT_TRUE(sdk->crash_module()->registered());
  EXPECT_EQ(Events().back().text, "result=1&zel=0&module=clipra_basic");

  // Without crash capture (another SDK object) nothing is set up or reported.
  ClipraSDK off;
  SdkInitParams params;
  params.sdk_dir = root_.File("off");
  params.report_id = g_report_id;
  const size_t before = Events().size();
  EXPECT_TRUE(off.DoInit(params));
  EXPECT_FALSE(off.crash_module());
  EXPECT_EQ(Events().size(), before);
}

TEST_F(CrashSetup, PendingLimitsTakeTheNewestOrAll) {
  // Cores of their own, so that each reads its own directory with its own limit.
  base_test::TempDir limited_dir, all_dir;
  const int64_t now = NowSeconds();
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    // Crash times out of name order, so that "newest" differs from any listing order.
    names.push_back(DumpName(now - 1000 + ((i * 7) % 12) * 10, "jni"));
    for (auto* d : {&limited_dir, &all_dir}) {
      base_test::WriteBytes(d->File(names.back()), "dump " + std::to_string(i) + std::string(200, 'z'));
      server_->Expect(d->File(names.back()));
    }
  }
  auto run = [&](const std::string& dir, int32_t limit) {
    auto core = std::make_shared<TarzoCrashSdkImpl>();
    core->SetCrashUploadHost(server_->host());
    CrashInitParam param;
    param.crashDir = dir;
    param.pendingUploadLimit = limit;
    core->Init(param, CrashVersionInfo());
    EXPECT_TRUE(core->WaitPendingUploads(60000));
  };
  run(limited_dir.path(), 10);
  std::vector<std::pair<int64_t, std::string>> by_time;
  for (auto& n : names) {
    TarzoCrashLogFile f("/");
    ASSERT_TRUE(f.AdoptName(n));
    by_time.push_back({f.GetCrashTime(), n});
  }
  std::sort(by_time.rbegin(), by_time.rend());
  // Uploads are queued one by one, but the HTTP executor may run two at once: compare sets.
  std::set<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.insert(by_time[i].second + ".gz match");
  auto received = server_->Received();
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()), expected) << "the ten newest";
  EXPECT_EQ(received.size(), 10u);
  std::vector<std::string> left;
  for (auto& n : FileUtil::ListDir(limited_dir.path(), true, false))
    if (n.rfind("cliprasdk_", 0) == 0) left.push_back(n);
  EXPECT_EQ(left,
            (std::vector<std::string>{std::min(by_time[10].second, by_time[11].second),
                                      std::max(by_time[10].second, by_time[11].second)}));

  run(all_dir.path(), -1);
  received = server_->Received();
  ASSERT_EQ(received.size(), 22u);
  std::set<std::string> all(received.begin() + 10, received.end()), every;
  for (auto& n : names) every.insert(n + ".gz match");
  EXPECT_EQ(all, every);
  EXPECT_TRUE(FileUtil::ListDir(all_dir.path(), true, false).empty());
}

TEST_F(CrashSetup, RefusalsAndTimeOutsKeepTheDump) {
  // A refusing service: the pending dump stays for the next start.
  CrashServer refusing(*ca_, 500);
  ASSERT_TRUE(refusing.ok());
  core_->SetCrashUploadHost(refusing.host());
  const std::string name = DumpName(NowSeconds() - 5, "jni");
  WriteDump(name, 20);
  refusing.Expect(crash_dir_ + name);
  InitWithCrashCapture();
  ASSERT_TRUE(core_->WaitPendingUploads(30000));
  EXPECT_EQ(refusing.Received(), (std::vector<std::string>{name + ".gz match"}));
  EXPECT_TRUE(FileUtil::Exists(crash_dir_ + name));
  ASSERT_EQ(stats_->Of(kCrashEventUpload).size(), 1u);
  EXPECT_EQ(stats_->Of(kCrashEventUpload)[0].params.at("upload_success"), "0");

  TarzoCrashUploaderImpl uploader;
  auto result = uploader.UploadSync(refusing.url(), name, crash_dir_ + name, 30000);
  EXPECT_EQ(result.first, 500);
  EXPECT_EQ(result.second, "Internal Server Error");

  CrashServer created(*ca_, 201);
  ASSERT_TRUE(created.ok());
  result = uploader.UploadSync(created.url(), name, crash_dir_ + name, 30000);
  EXPECT_EQ(result.first, 201);
  EXPECT_EQ(result.second, "Created") << "only 200 is success";

  CrashServer stalling(*ca_, 200, 3000);
  ASSERT_TRUE(stalling.ok());
  result = uploader.UploadSync(stalling.url(), name, crash_dir_ + name, 300);
  EXPECT_EQ(result.first, 408);
  EXPECT_EQ(result.second, "Request Timeout");

  // Nothing listens there: a negative code of the HTTP layer.
  result = uploader.UploadSync("https://127.0.0.1:1/upload", name, crash_dir_ + name, 30000);
  EXPECT_LT(result.first, 0);
}

TEST(CrashEvents, EventIdsFollowTheTrueOutcome) {
  // A description's capture result is 0 when the dump was written.
  EXPECT_EQ(ClipraSDK::CrashEventId(true, 0), kSdkEventCrashDumpedNow);
  EXPECT_EQ(ClipraSDK::CrashEventId(true, 1), kSdkEventCrashFailedNow);
  EXPECT_EQ(ClipraSDK::CrashEventId(false, 0), kSdkEventCrashDumpedLast);
  EXPECT_EQ(ClipraSDK::CrashEventId(false, 1), kSdkEventCrashFailedLast);
  EXPECT_EQ(kSdkEventCrashFailedNow, 11102);
  EXPECT_EQ(kSdkEventCrashDumpedNow, 11103);
  EXPECT_EQ(kSdkEventCrashFailedLast, 11104);
  EXPECT_EQ(kSdkEventCrashDumpedLast, 11105);
}
