/*
 * Runs the logger from its printf calls to the records in the host's logcat and checks what comes
 * out: header fields, the cut of long text, switches and thresholds, module start and the clock.
 * The tests share one process and its module state. An environment therefore logs the first line
 * before any test runs and keeps the results in globals, and PrepareModule puts a module's flags
 * into a known state before a test looks at its lines. Module 5 has to stay unstarted until the
 * concurrency test. Tests that change the region switch or a module's configuration put it back.
 */
#include "base/log/zel_log.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/log/zel_log_sink.h"
#include "base/log/zel_logger_manager.h"
#include "base/time/ntp_service.h"
#include "base/time/time_util.h"
#include "host/log/host_logcat.h"
#include "logger/region/region_env_config.h"
#include "tests/fixtures/ntp_responder.h"

namespace {

// Taken by the environment before any test: the process's first line and what came before.
bool g_any_enabled_before_setter = true;
// Like the flag above, starts at a value that fails the test, so the check cannot pass if the
// environment never ran.
size_t g_records_before_setter = 1;
std::string g_first_line;
uint64_t g_first_line_after_ms = 0;

class FirstLineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_any_enabled_before_setter = false;
    for (int m = 0; m < kZelLogModuleCount; ++m) {
      for (int l = 0; l <= 6; ++l) g_any_enabled_before_setter |= ZelLogIsEnabled(m, l);
    }
    size_t mark = HostLogcatMark();
    ZelLogPrintf(kZelLogError, 4, "first.cc", 1, "Before", "nothing");
    g_records_before_setter = HostLogcatSince(mark).size();

    ZelLogSetShowUptime(4, true);  // the first setter writes the defaults
    mark = HostLogcatMark();
    ZelLogPrintf(kZelLogInfo, 4, "first.cc", 2, "First", "first line");
    g_first_line_after_ms = TimeUtil::NowMs(0);
    // Starting the module may log lines of its own, so the record is picked by its tag.
    for (const HostLogRecord& r : HostLogcatSince(mark)) {
      if (r.tag == "First") g_first_line = r.text;
    }
  }
};
// Registered during static initialisation, before main runs the tests; gtest takes ownership of
// the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new FirstLineEnvironment);

int Tid() { return static_cast<int>(syscall(SYS_gettid)); }

// Logs one line and returns the logcat texts written under tag.
std::vector<HostLogRecord> Capture(const std::string& tag, const std::function<void()>& log) {
  // Records of other threads can land after the mark too, which is why the tag decides what is
  // kept.
  size_t mark = HostLogcatMark();
  log();
  std::vector<HostLogRecord> out;
  for (const HostLogRecord& r : HostLogcatSince(mark)) {
    if (r.tag == tag) out.push_back(r);
  }
  return out;
}

// Expects exactly one record. Otherwise the result is a text such as "<2 records>", which fails
// the caller's comparison and shows the count in its message.
std::string OneLine(int level, int module, const char* file, int line, const char* tag, const std::string& text) {
  auto records = Capture(tag, [&] { ZelLogPrintf(level, module, file, line, tag, "%s", text.c_str()); });
  return records.size() == 1 ? records[0].text : std::string("<" + std::to_string(records.size()) + " records>");
}

// Starts the module (its start resets the NTP flag), then applies the flags.
void PrepareModule(int module, bool uptime, bool pid_tid, bool ntp) {
  ZelLogPrintf(kZelLogInfo, module, nullptr, 0, "Warmup", "start");
  ZelLogSetModuleEnabled(module, true);
  ZelLogSetModuleLevel(module, kZelLogVerbose);
  ZelLogSetShowUptime(module, uptime);
  ZelLogSetShowPidTid(module, pid_tid);
  // Start writes this flag from the NTP service's state, so it holds only if set after the module
  // has started.
  ZelLogSetUseNtpTime(module, ntp);
}

// Matches 25 characters, the 23 of date and time and the two brackets. The tests that cut a line
// at 24 or 25 count on this width.
const char kDate[] = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\])";

TEST(ZelLogTest, NothingLogsBeforeAnySetter) {
  EXPECT_FALSE(g_any_enabled_before_setter);
  EXPECT_EQ(g_records_before_setter, 0u);
}

TEST(ZelLogTest, FirstLineShowsZeroElapsedTime) {
  // The ids are expected although the environment set only the uptime flag: they are among the
  // defaults that the first setter writes.
  std::regex re(std::string("^") + kDate + R"(\[000:000\]\[\d+:\d+\]\[I\]\(first\.cc:2\):\[First\]first line$)");
  EXPECT_TRUE(std::regex_match(g_first_line, re)) << g_first_line;
}

TEST(ZelLogTest, HeaderInEveryFlagCombination) {
  const int m = 7;
  const std::string pid_tid = "\\[" + std::to_string(getpid()) + ":" + std::to_string(Tid()) + "\\]";
  for (int flags = 0; flags < 8; ++flags) {
    // Bit 0 is uptime, bit 1 the ids and bit 2 NTP time: 5 asks for uptime and NTP without ids.
    // NTP changes the value of the date, not its form, so it adds nothing to the pattern.
    bool uptime = flags & 1, show_ids = flags & 2, ntp = flags & 4;
    PrepareModule(m, uptime, show_ids, ntp);
    std::string head = std::string("^") + kDate + (uptime ? R"(\[\d{3,}:\d{3}\])" : "") + (show_ids ? pid_tid : "");
    struct Case {
      const char* file;
      const char* tag;
      std::string fields;
    } cases[] = {
        {"a", "T", R"(\[W\]\(a:7\):\[T\])"},
        {"src/x\\y/a", "T", R"(\[W\]\(a:7\):\[T\])"},
        {nullptr, "T", R"(\[W\]\[T\])"},
    };
    for (const Case& c : cases) {
      std::string line = OneLine(kZelLogWarn, m, c.file, 7, c.tag, "text");
      EXPECT_TRUE(std::regex_match(line, std::regex(head + c.fields + "text$"))) << flags << ": " << line;
    }
    // Untagged: no tag field; the logcat tag is empty.
    auto untagged = Capture("", [&] { ZelLogPrintfUntagged(kZelLogWarn, m, nullptr, 7, "text%d", 1); });
    ASSERT_EQ(untagged.size(), 1u);
    EXPECT_TRUE(std::regex_match(untagged[0].text, std::regex(head + R"(\[W\]text1$)"))) << untagged[0].text;
  }
}

TEST(ZelLogTest, AllOptionalFieldsOffReadsAsTheShortForm) {
  PrepareModule(7, false, false, false);
  std::string line = OneLine(kZelLogWarn, 7, "a", 7, "T", "text");
  ASSERT_EQ(line.size(), strlen("[2024-03-05 14:07:09.123][W](a:7):[T]text"));
  EXPECT_EQ(line.substr(0, 1), "[");
  EXPECT_EQ(line.substr(24), "][W](a:7):[T]text");
}

TEST(ZelLogTest, ElapsedTimeCountsFromTheFirstLineAcrossModules) {
  uint64_t first_before = g_first_line_after_ms;  // the stamp is no later than this
  std::regex re(std::string("^") + kDate + R"(\[(\d{3,}):(\d{3})\].*)");
  int64_t previous = -1;
  for (int m : {1, 2, 7}) {
    PrepareModule(m, true, false, false);
    uint64_t before = TimeUtil::NowMs(0);
    std::string line = OneLine(kZelLogInfo, m, nullptr, 0, "Elapsed", "x");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, re)) << line;
    // The field is seconds and milliseconds: 012:345 reads as 12 * 1000 + 345 = 12345.
    int64_t elapsed = std::stoll(match[1]) * 1000 + std::stoll(match[2]);
    EXPECT_GE(elapsed, static_cast<int64_t>(before) - static_cast<int64_t>(first_before) - 1000) << line;
    // The origin may lie a little before first_before, which makes the shown value larger than
    // this difference; the extra 1000 ms cover that gap.
    EXPECT_LE(elapsed, static_cast<int64_t>(TimeUtil::NowMs(0) - first_before) + 1000) << line;
    EXPECT_GE(elapsed, previous);
    previous = elapsed;
  }
}

TEST(ZelLogTest, LongTextKeepsItsFirst2047Bytes) {
  PrepareModule(7, false, false, false);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  auto pieces = Capture("Long", [&] { ZelLogPrintf(kZelLogInfo, 7, nullptr, 0, "Long", "%s", text.c_str()); });
  // The header is 34 bytes here (25 of date, 3 of level, 6 of tag), so 34 + 2047 = 2081 bytes go
  // out as pieces of 964, 964 and 153.
  ASSERT_GE(pieces.size(), 2u);
  std::string line;
  std::regex piece_re(R"(^\[(\d+)/(\d+)\] ([\s\S]*)$)");
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(pieces[i].text, m, piece_re));
    EXPECT_EQ(std::stoul(m[1]), i + 1);
    EXPECT_EQ(std::stoul(m[2]), pieces.size());
    line += m[3];
  }
  size_t text_start = line.find("[Long]") + strlen("[Long]");
  EXPECT_EQ(line.substr(text_start), text.substr(0, 2047));
}

TEST(ZelLogTest, ThresholdAndSwitches) {
  const int m = 7;
  PrepareModule(m, false, false, false);
  // None ranks above error, so as a threshold it turns down all the levels from 0 to 5.
  ZelLogSetModuleLevel(m, kZelLogNone);
  for (int l = 0; l <= 5; ++l) EXPECT_FALSE(ZelLogIsEnabled(m, l)) << l;
  EXPECT_TRUE(Capture("Th", [&] { ZelLogPrintf(kZelLogError, m, nullptr, 0, "Th", "x"); }).empty());
  ZelLogSetModuleLevel(m, kZelLogSensitive);
  EXPECT_TRUE(ZelLogIsEnabled(m, kZelLogSensitive));
  ZelLogSetModuleEnabled(m, false);
  EXPECT_FALSE(ZelLogIsEnabled(m, kZelLogError));
  ZelLogSetModuleEnabled(m, true);
  // Numbers outside the tables are never enabled and never index past them.
  EXPECT_FALSE(ZelLogIsEnabled(8, kZelLogError));
  EXPECT_FALSE(ZelLogIsEnabled(-1, kZelLogError));
  ZelLogSetModuleLevel(99, 0);
  ZelLogPrintf(kZelLogError, 99, nullptr, 0, "Th", "x");
}

TEST(ZelLogTest, RegionSwitchOffSilencesEveryModule) {
  PrepareModule(7, false, false, false);
  // The region switch overrides the module's own flags without changing them: module 7 logs again
  // at the end with no further setter.
  RegionEnvConfig::GetInstance()->SetLoggerEnabled(false);
  std::vector<HostLogRecord> got;
  for (int m = 0; m < kZelLogModuleCount; ++m) {
    EXPECT_FALSE(ZelLogIsEnabled(m, kZelLogError));
    auto r = Capture("Region", [&] { ZelLogPrintf(kZelLogError, m, nullptr, 0, "Region", "x"); });
    got.insert(got.end(), r.begin(), r.end());
  }
  RegionEnvConfig::GetInstance()->SetLoggerEnabled(true);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Capture("Region", [&] { ZelLogPrintf(kZelLogError, 7, nullptr, 0, "Region", "x"); }).size(), 1u);
}

TEST(ZelLogTest, NamesAndBaseNames) {
  EXPECT_STREQ(ZelLogModuleName(3), "fenta");
  EXPECT_STREQ(ZelLogModuleName(5), "marlo");
  EXPECT_STREQ(ZelLogModuleName(0), "common");
  EXPECT_STREQ(ZelLogModuleName(8), "common");
  EXPECT_STREQ(ZelLogModuleName(-3), "common");
  // Each module's name is a directory of its own.
  for (int a = 0; a < kZelLogModuleCount; ++a) {
    for (int b = a + 1; b < kZelLogModuleCount; ++b) EXPECT_STRNE(ZelLogModuleName(a), ZelLogModuleName(b));
  }
  EXPECT_STREQ(ZelLogBaseName("a\\b/c"), "c");
  EXPECT_STREQ(ZelLogBaseName("dir/sub\\x"), "x");
  EXPECT_STREQ(ZelLogBaseName("main"), "main");
  EXPECT_STREQ(ZelLogBaseName("dir/"), "");
  EXPECT_STREQ(ZelLogLevelName(0), "SENSITIVE");
  EXPECT_STREQ(ZelLogLevelName(6), "NONE");
  EXPECT_STREQ(ZelLogLevelName(7), "NONE");
  EXPECT_STREQ(ZelLogLevelName(-1), "NONE");
}

TEST(ZelLogTest, ModuleConfigSetsSwitchesAndThreshold) {
  const int m = 2;
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(m)->GetConfig();
  PrepareModule(m, false, false, false);
  config->SetLogcatLevel(5);
  config->SetFileLevel(2);
  // The module's gate is the lower of the two thresholds, min(5, 2) = 2. A warning (4) passes it
  // for the file's sake and is then dropped by the logcat sink at 5.
  EXPECT_TRUE(ZelLogIsEnabled(m, 2));
  EXPECT_FALSE(ZelLogIsEnabled(m, 1));
  // The logcat sink keeps its own threshold.
  EXPECT_TRUE(Capture("Cfg", [&] { ZelLogPrintf(kZelLogWarn, m, nullptr, 0, "Cfg", "x"); }).empty());
  EXPECT_EQ(Capture("Cfg", [&] { ZelLogPrintf(kZelLogError, m, nullptr, 0, "Cfg", "x"); }).size(), 1u);
  config->SetFileEnabled(false);
  // The gate is open while either side is on, so it closes only once logcat is off as well.
  EXPECT_TRUE(ZelLogIsEnabled(m, kZelLogError));
  config->SetLogcatEnabled(false);
  EXPECT_FALSE(ZelLogIsEnabled(m, kZelLogError));
  config->SetLogcatEnabled(true);
  config->SetFileEnabled(true);
  config->SetLogcatLevel(3);
  config->SetFileLevel(3);
}

TEST(ZelLogTest, ConcurrentFirstLinesStartTheModuleOnce) {
  const int m = 5;
  ZelLogSetModuleEnabled(m, true);
  LogMessageController* controller = ZelLoggerManager::GetInstance()->GetController(m);
  // Needs a module that no earlier test has started; the region test logs to this one too, but
  // with the switch off.
  ASSERT_FALSE(controller->IsStarted());
  int writers_before = ZelLoggerThreads::GetInstance()->WriterUseCount();
  int workers_before = ZelLoggerThreads::GetInstance()->WorkerUseCount();
  // Holds the threads at a common starting point, so that their first lines meet in Start.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      ZelLogPrintf(kZelLogInfo, m, nullptr, 0, "Race", "first");
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(controller->IsStarted());
  // A start acquires each thread once, so a second start would show here as + 2.
  EXPECT_EQ(ZelLoggerThreads::GetInstance()->WriterUseCount(), writers_before + 1);
  EXPECT_EQ(ZelLoggerThreads::GetInstance()->WorkerUseCount(), workers_before + 1);
}

// The date-time field is the local time of the call to the millisecond, on any thread (each
// keeps the text of its last second).
TEST(ZelLogTest, DateTimeIsTheLocalTimeOfTheCall) {
  PrepareModule(7, false, false, false);
  auto check = [] {
    for (int i = 0; i < 200; ++i) {
      // Taken on both sides of the call, so the shown time must lie between them even when a
      // second turns over in the middle.
      std::string before = TimeUtil::LocalDateTime(0, true, false, true);
      std::string line = OneLine(kZelLogInfo, 7, nullptr, 0, "When", "x");
      std::string after = TimeUtil::LocalDateTime(0, true, false, true);
      ASSERT_EQ(line.size(), before.size() + strlen("[][I][When]x")) << line;
      std::string shown = line.substr(1, before.size());
      // Fixed width: text order is time order.
      EXPECT_LE(before, shown);
      EXPECT_LE(shown, after);
    }
  };
  check();
  std::thread other(check);
  other.join();
}

// Ids are asked of the kernel once per thread: another thread shows its own, and a fork
// child its own process and thread.
TEST(ZelLogTest, PidAndTidAreTheCallersAlsoInAForkChild) {
  const int m = 7;
  PrepareModule(m, false, true, false);
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(m)->GetConfig();
  // No file side: the child must not need a lock the writer thread held at the fork.
  config->SetFileEnabled(false);
  auto ids = [] { return "[" + std::to_string(getpid()) + ":" + std::to_string(Tid()) + "]"; };
  auto shown = [&] { return OneLine(kZelLogInfo, m, nullptr, 0, "Ids", "x").substr(25, ids().size()); };
  EXPECT_EQ(shown(), ids());
  std::string in_thread, want_in_thread;
  std::thread other([&] {
    in_thread = shown();
    want_in_thread = ids();
  });
  other.join();
  EXPECT_EQ(in_thread, want_in_thread);
  EXPECT_NE(in_thread, shown());

  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and the rest of the test run, so the child reports only through
  // its status.
  if (child == 0) _exit(shown() == ids() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  config->SetFileEnabled(true);
}

// With a valid NTP answer the date-time field moves by the offset, only where the flag says.
TEST(ZelLogTest, NtpCorrectedDateTime) {
  pxne::test::LoopbackNtpResponder responder("127.0.4.1", 3600 * 1000);
  ASSERT_TRUE(responder.ok());
  NtpConfig config;
  config.servers = {"127.0.4.1"};
  config.port = responder.port();
  config.receive_timeout_ms = 2000;
  SetNtpConfig(config);
  NtpService::GetInstance()->RequestAsync();
  // Polls for up to 500 * 10 ms = 5 s and stops at the first valid answer.
  for (int i = 0; i < 500 && !NtpService::GetInstance()->IsValid(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(NtpService::GetInstance()->IsValid());
  auto shown_minus_now = [](const std::string& line) {
    struct tm tm = {};
    // Starts after the bracket and stops at the seconds, leaving the milliseconds out. The -1
    // below lets mktime work out daylight saving itself.
    strptime(line.c_str() + 1, "%Y-%m-%d %H:%M:%S", &tm);
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm)) - TimeUtil::NowSec(0);
  };
  PrepareModule(1, false, false, true);
  int64_t with_ntp = shown_minus_now(OneLine(kZelLogInfo, 1, nullptr, 0, "Ntp", "x"));
  // The responder is set 3600 * 1000 ms ahead, so the shown time leads by 3600 s. The 3 s allow
  // for the dropped milliseconds and the time between the two clock reads.
  EXPECT_NEAR(with_ntp, 3600, 3);
  ZelLogSetUseNtpTime(1, false);
  EXPECT_NEAR(shown_minus_now(OneLine(kZelLogInfo, 1, nullptr, 0, "Ntp", "x")), 0, 3);
}

}  // namespace
