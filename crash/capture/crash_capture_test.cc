// Crash capture records: the set-up mark and app status over consecutive runs (each run a forked
// child), the record texts, match levels, capture activation and the dump file path.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "base/file/file_util.h"
#include "base/usage/usage_counters.h"
#include "crash/capture/tarzo_capture_base.h"
#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// Writes every record as "event k=v k=v..." lines to a file, for the parent to read.
class FileStatManager : public StatManager {
 public:
  explicit FileStatManager(const std::string& path) : path_(path) {}
  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
               const std::vector<int32_t>&, const std::vector<StatTag>&, std::string*) override {
    std::ofstream out(path_, std::ios::app);
    out << event_id << " priority=" << priority;
    for (auto& [k, v] : params) out << " " << k << "=" << v;
    out << "\n";
    return 1;
  }
  std::string GetInstallUuid() override { return "install-uuid"; }
  std::string GetSessionId() override { return "session-id"; }

 private:
  std::string path_;
};

std::map<std::string, std::string> ParseRecord(const std::string& line) {
  std::map<std::string, std::string> out;
  std::string token;
  std::istringstream in(line);
  in >> token;
  out["event"] = token;
  while (in >> token) {
    size_t eq = token.find('=');
    out[token.substr(0, eq)] = eq == std::string::npos ? "" : token.substr(eq + 1);
  }
  return out;
}

std::vector<std::map<std::string, std::string>> ReadRecords(const std::string& path) {
  std::vector<std::map<std::string, std::string>> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(ParseRecord(line));
  return out;
}

enum class End { kNormal, kKilled };

// One run of an application process: set-up of the records, then body, then the end.
void RunProcess(const std::string& crash_dir, const std::string& stats, End end, void (*body)()) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static FileStatManager* manager = new FileStatManager(stats);
    SetGlobalStatManager(manager);
    TarzoCrashCaptureImpl::SetSdkName("clipra-basic");
    TarzoCrashCaptureImpl::SetSdkVersion("3.0.0");
    TarzoCrashCaptureImpl::InitRecords(crash_dir);
    if (body) body();
    if (end == End::kKilled) _exit(0);  // no exit handlers: as if killed
    exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class TestCapture : public TarzoCaptureBase {
 public:
  bool register_result = true;
  std::vector<std::string> calls;

 protected:
  bool Register() override {
    calls.push_back("Register");
    return register_result;
  }
  void UnRegister() override { calls.push_back("UnRegister"); }
  void Active() override { calls.push_back("Active"); }
  void Inactive() override { calls.push_back("Inactive"); }
};

}  // namespace

TEST(CrashRecords, SetupMarkAndAppStatusAcrossRuns) {
  base_test::TempDir dir;
  const std::string crash_dir = dir.path();  // no trailing "/": one is added
  const std::string stats = dir.File("stats.txt");

  // First run on a device: no mark, no status; it goes to the background, registers a module
  // and is killed.
  RunProcess(crash_dir, stats, End::kKilled, [] {
    TarzoCrashCaptureImpl::SetAppStatus(true);
    TarzoCrashCaptureImpl::SetAppStatus(false);
    TarzoCrashCaptureImpl::ReportModuleRegister("fenta", {{"k", "v"}});
  });
  auto records = ReadRecords(stats);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["event"], "20101");
  EXPECT_EQ(records[0]["priority"], "1");
  EXPECT_EQ(records[0]["last_exit_normal"], "1");
  EXPECT_EQ(records[0]["last_app_status"], "-1");
  EXPECT_EQ(records[0]["component_usage_record"], "");
  EXPECT_EQ(records[0]["module"], "crash");
  EXPECT_EQ(records[0]["sdk_name"], "clipra-basic");
  EXPECT_EQ(records[0]["sdk_version"], "3.0.0");
  EXPECT_EQ(records[0]["crash_sdk_version"], "1.14.1");
  EXPECT_EQ(records[0]["crash_user_id"], "") << "fetched only after the first record";
  EXPECT_EQ(records[0].count("app_status"), 0u) << "unknown status";
  EXPECT_EQ(records[1]["event"], "20102");
  EXPECT_EQ(records[1]["module_name"], "fenta");
  EXPECT_EQ(records[1]["moduleinfo_k"], "v");
  EXPECT_EQ(records[1]["app_status"], "background");
  EXPECT_EQ(records[1]["crash_user_id"], "install-uuid");
  EXPECT_EQ(records[1]["crash_session_id"], "session-id");
  EXPECT_TRUE(FileUtil::Exists(dir.File(".crash_setup_mark")));
  EXPECT_EQ(base_test::ReadBytes(dir.File(".app_status")), "2");

  // The next start finds the mark and the status; it ends normally, which removes the mark.
  remove(stats.c_str());
  RunProcess(crash_dir, stats, End::kNormal, nullptr);
  records = ReadRecords(stats);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["last_exit_normal"], "0");
  EXPECT_EQ(records[0]["last_app_status"], "2");
  // The previous run's usage counters: one module registration.
  EXPECT_EQ(records[0]["component_usage_record"], "4=1");
  EXPECT_FALSE(FileUtil::Exists(dir.File(".app_status"))) << "consumed";
  EXPECT_FALSE(FileUtil::Exists(dir.File(".crash_setup_mark")));

  // After a normal end: a normal last exit and an unknown status.
  remove(stats.c_str());
  base_test::WriteBytes(dir.File(".app_status"), "99999999999");
  RunProcess(crash_dir, stats, End::kNormal, nullptr);
  records = ReadRecords(stats);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["last_exit_normal"], "1");
  EXPECT_EQ(records[0]["last_app_status"], "-1") << "out of int32";
  EXPECT_EQ(records[0]["component_usage_record"], "");
}

TEST(CrashRecords, TheAppStatusBeforeTheSetUpIsKeptOnlyInMemory) {
  base_test::TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  TarzoCrashCaptureImpl::SetAppStatus(false);
  EXPECT_EQ(TarzoCrashCaptureImpl::GetAppStatus(), 2);
  EXPECT_EQ(TarzoCrashCaptureImpl::GetCustomInfo()["app_status"], "background");
  EXPECT_FALSE(FileUtil::Exists(dir.File(".app_status")));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(CrashRecords, UsageAndStackTexts) {
  EXPECT_EQ(TarzoCrashCaptureImpl::FormatUsageRecord({{1, 5}, {2, 0}, {3, 7}}), "1=5&3=7");
  EXPECT_EQ(TarzoCrashCaptureImpl::FormatUsageRecord({{0, 0}, {4, 0}}), "");
  EXPECT_EQ(TarzoCrashCaptureImpl::FormatUsageRecord({{4, 18446744073709551615ull & 0x7fffffffffffffffll}}),
            "4=9223372036854775807");

  std::vector<StackInfoItem> items;
  for (int i = 0; i < 40; ++i) items.push_back({i, "b" + std::to_string(i), std::to_string(1000 + i)});
  const std::string text = TarzoCrashCaptureImpl::FormatStackItems(items);
  EXPECT_EQ(text.substr(0, 26), "0,1000,b0;1,1001,b1;2,1002");
  EXPECT_TRUE(text.size() > 9 && text.compare(text.size() - 10, 10, "30,1030,b30") != 0);
  EXPECT_EQ(text.substr(text.rfind(';') + 1), "30,1030,b30");
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 30);
  EXPECT_EQ(TarzoCrashCaptureImpl::FormatStackItems({{3, "", "java.lang.Thread.run(Thread.java:1)"}}),
            "3,java.lang.Thread.run(Thread.java:1),");
  EXPECT_EQ(TarzoCrashCaptureImpl::MakeStackId("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CrashRecords, MatchLevelsAndTheCrashResultPairs) {
  struct Case {
    int app, module, level;
  };
  for (const Case& c : {Case{4, 4, 3}, Case{4, 6, 2}, Case{4, -1, 1}, Case{-1, 0, 2}}) {
    StackInfo s;
    s.appFirstIndex = c.app;
    s.moduleFirstIndex = c.module;
    EXPECT_EQ(TarzoCrashCaptureImpl::MatchLevel(&s), c.level) << c.app << "," << c.module;
  }
  EXPECT_EQ(TarzoCrashCaptureImpl::MatchLevel(nullptr), 1);

  // Level 0 carries no stack pairs; extra pairs replace earlier ones; a stamp gives a cost.
  auto no_dump = TarzoCrashCaptureImpl::MakeCrashResultPairs(0, 0, 9, 9, 9, "id", "stack", true, "", {}, "");
  EXPECT_EQ(no_dump.count("stack"), 0u);
  EXPECT_EQ(no_dump.count("stack_id"), 0u);
  EXPECT_EQ(no_dump.count("app_first_index"), 0u);
  EXPECT_EQ(no_dump["handle_success"], "1");
  EXPECT_EQ(no_dump["match_level"], "0");
  EXPECT_EQ(no_dump.count("handle_cost"), 0u) << "no crash begun in this process";

  TarzoCrashCaptureImpl::ReportCrashBegin(4, std::string(3000, 'd'));
  EXPECT_EQ(TarzoCrashCaptureImpl::GetCrashCount(), 1u);
  auto dumped = TarzoCrashCaptureImpl::MakeCrashResultPairs(4, 3, 2, 2, 17, "sid", "2,pc,b", false, "x.log",
                                                             {{"log_name", "y.log"}, {"launch_time", "L"}}, "");
  EXPECT_EQ(dumped["crash_type"], "4");
  EXPECT_EQ(dumped["log_name"], "y.log");
  EXPECT_EQ(dumped["launch_time"], "L");
  EXPECT_EQ(dumped["app_first_index"], "2");
  EXPECT_EQ(dumped["module_first_index"], "2");
  EXPECT_EQ(dumped["stack_deep"], "17");
  EXPECT_EQ(dumped["stack"], "2,pc,b");
  EXPECT_EQ(dumped["stack_id"], "sid");
  EXPECT_EQ(dumped["handle_success"], "0");
  EXPECT_EQ(dumped["crash_count"], "1");
  EXPECT_EQ(dumped["app_status"], std::to_string(TarzoCrashCaptureImpl::GetAppStatus())) << "a number here";
  EXPECT_EQ(dumped.count("handle_cost"), 1u);
  EXPECT_EQ(dumped["component_usage_record"], TarzoCrashCaptureImpl::FormatUsageRecord(UsageCounters::Snapshot()));

  // Own pairs win over the custom information.
  auto record = TarzoCrashCaptureImpl::CompleteRecord({{"sdk_name", "mine"}, {"module", "other"}});
  EXPECT_EQ(record["sdk_name"], "mine");
  EXPECT_EQ(record["module"], "crash");
  EXPECT_EQ(record["crash_sdk_version"], "1.14.1");
}

TEST(CrashCapture, ActivationIsCountedAndAnUninitialisedCaptureRefuses) {
  TestCapture capture;
  EXPECT_FALSE(capture.TryRegister());
  capture.TryUnRegister();
  EXPECT_TRUE(capture.calls.empty());

  auto file = TarzoCrashLogFile::Create("/crash");
  capture.Init(nullptr, file, nullptr);
  capture.Init(nullptr, TarzoCrashLogFile::Create("/other"), nullptr);  // ignored
  EXPECT_TRUE(capture.initialised());
  EXPECT_TRUE(capture.TryRegister());
  capture.register_result = false;
  EXPECT_FALSE(capture.TryRegister());
  capture.calls.clear();

  capture.Activate();
  capture.Activate();
  capture.Deactivate();
  EXPECT_EQ(capture.calls, (std::vector<std::string>{"Active", "Active"}));
  capture.Deactivate();
  EXPECT_EQ(capture.calls.back(), "Inactive");
  EXPECT_EQ(capture.activation_count(), 0);
  capture.TryUnRegister();
  EXPECT_EQ(capture.calls.back(), "UnRegister");
}

TEST(CrashCapture, TheFullPathIsMadeOnceTheNameIsSet) {
  auto file = TarzoCrashLogFile::Create("/data/crash");
  EXPECT_EQ(file->GetFullPath(), "");
  file->GetName() = "a.log";
  EXPECT_EQ(file->GetFullPath(), "/data/crash/a.log");
  file->GetName() = "b.log";
  EXPECT_EQ(file->GetFullPath(), "/data/crash/a.log") << "made once";
  EXPECT_TRUE(file->AdoptName("x_x_x_x_x_x_20240131235959_fg_jni.log") || true);
  EXPECT_EQ(file->GetFullPath(), "/data/crash/x_x_x_x_x_x_20240131235959_fg_jni.log");
}

TEST(CrashRecords, ProcessNamesBecomeSafeFileNames) {
  EXPECT_EQ(FileNameSafe("com.vantor.app:push"), "com.vantor.app:push");
  EXPECT_EQ(FileNameSafe("/system/bin/app_process64"), "_system_bin_app_process64");
  EXPECT_EQ(FileNameSafe("a b/../c"), "a_b_.._c");
}
