// Log files of the logging core below the application context's external files directory.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/device/device_info.h"
#include "base/log/persistent_space_manager.h"
#include "base/time/ntp_service.h"
#include "base/time/time_util.h"
#include "host/log/host_logcat.h"
#include "tests/fixtures/log/log_test_env.h"
#include "tests/fixtures/ntp_responder.h"

namespace {

using pxne::test::CheckLogDir;
using pxne::test::EnableModule;
using pxne::test::FlushWriter;
using pxne::test::ModuleRoot;
using pxne::test::SessionDir;

// File name, line number and tag are fixed, so the patterns below can spell out
// "(log_files_test.cc:77):[Files]" wherever the call stands.
#define LINE(level, module, ...) ZelLogPrintf(level, module, "log_files_test.cc", 77, "Files", __VA_ARGS__)

// A new business session for the module (its next line makes a new directory).
void FreshSession(int module, int level = kZelLogInfo) {
  // Only a controller that has started is refreshed. The flush at the end lets the writer finish
  // with the old session before the test takes its first measurements.
  EnableModule(module, level);
  LogMessageController* controller = ZelLoggerManager::GetInstance()->GetController(module);
  if (controller->IsStarted()) controller->RefreshBusinessSession();
  FlushWriter(module);
}

// The part of a log file before its first zero byte.
std::string Written(const std::string& path) {
  // A file without a zero byte is returned whole, since find then gives npos. A file that does not
  // exist gives an empty string, which the search through many directories below relies on.
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data.substr(0, data.find('\0'));
}

// Text behind the last newline is left out: "a\nb" gives only "a". A line that was cut short
// therefore lowers the count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(text.substr(start, nl - start));
  return out;
}

std::string Filler(size_t n) { return std::string(n, 'f'); }

TEST(LogFilesTest, SessionDirectoryHistoryRecordAndFirstFile) {
  const int m = 1;
  FreshSession(m);
  // Taken before the first line, because that line makes the directory. The seconds in its name
  // must lie between this value and the time of the check.
  int64_t before = TimeUtil::NowSec(0);
  LINE(kZelLogInfo, m, "layout %d", 0);
  FlushWriter(m);
  std::string dir = SessionDir(m);
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(FileUtil::DirName(dir), ModuleRoot(m) + "/");

  std::smatch match;
  std::string name = FileUtil::BaseName(dir);
  // The name is the process id, a stamp and the epoch seconds. Group 1 is the stamp without the
  // underscores and group 2 the seconds.
  ASSERT_TRUE(std::regex_match(name, match, std::regex(std::to_string(getpid()) + R"(_(\d{8}T\d{9}Z)_(\d+))")))
      << name;
  int64_t epoch = std::stoll(match[2]);
  EXPECT_GE(epoch, before);
  EXPECT_LE(epoch, TimeUtil::NowSec(0));
  struct tm tm = {};
  // The format reads up to the seconds and leaves the rest: of 20240305T070809123Z it takes
  // 07:08:09 and stops before 123Z.
  ASSERT_TRUE(strptime(match[1].str().c_str(), "%Y%m%dT%H%M%S", &tm));
  // With -1, mktime works out daylight saving time itself. The 0 from the initializer would put
  // the result an hour off in summer.
  tm.tm_isdst = -1;
  EXPECT_NEAR(static_cast<double>(mktime(&tm)), static_cast<double>(epoch), 1.0);  // the stamp is local time

  ZelLogHistoryRecord record;
  ZelLogReadHistoryRecord(dir + "/cfg.txt", &record);
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(m)->GetConfig();
  EXPECT_EQ(record.business_session_id, config->GetBusinessSessionId());
  EXPECT_TRUE(std::regex_match(record.business_session_id, std::regex("[0-9a-f]{32}"))) << record.business_session_id;
  EXPECT_FALSE(record.auto_upload);
  EXPECT_EQ(record.encoding_mode, 1);
  EXPECT_EQ(record.process_name, DeviceInfo::GetProcessName());
  // The NTP state belongs to the whole process, so the empty values are only expected while there
  // is no valid answer.
  if (!NtpService::GetInstance()->IsValid()) {
    EXPECT_FALSE(record.ntp_valid);
    EXPECT_EQ(record.ntp_offset_ms, 0);
  }

  auto [rc, out] = CheckLogDir(dir, "--files 0_0.log --lines 1 --marker layout");
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> lines = Lines(Written(dir + "/0_0.log"));
  ASSERT_EQ(lines.size(), 1u);
  // The 23 characters in the first brackets fit a time with milliseconds such as "2024-03-05
  // 07:08:09.123".
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[[-\d :.]{23}\]\[\d+:\d+\]\[I\]\(log_files_test\.cc:77\):\[Files\]layout 0)")))
      << lines[0];
}

TEST(LogFilesTest, LinesPastOneFileContinueInTheNextAndTheFirstIsBooked) {
  const int m = 1;
  FreshSession(m);
  // Read after FreshSession has flushed, so the difference at the end covers this session alone.
  uint64_t booked_before = PersistentSpaceManager::GetInstance()->ModuleBytes(m);
  const int n = 160;
  // 160 lines of more than 1400 bytes make over 224,000 bytes, which has to fill the first file
  // and run on into the second.
  for (int i = 0; i < n; ++i) LINE(kZelLogInfo, m, "%s rot %d", Filler(1400).c_str(), i);
  FlushWriter(m);
  std::string dir = SessionDir(m);
  auto [rc, out] = CheckLogDir(dir, "--files 0_0.log,1_0.log --lines 160 --marker rot");
  ASSERT_EQ(rc, 0) << out;
  std::smatch used;
  ASSERT_TRUE(std::regex_search(out, used, std::regex(R"(used=(\d+),(\d+))"))) << out;
  uint64_t first = std::stoull(used[1]);
  // A line here is shorter than 1500 bytes, so the first file was left only when the next line no
  // longer fitted.
  EXPECT_GT(first + 1500, LogFileSink::kMaxFileBytes);
  // The growth equals the first file exactly: the second, still open, is not booked yet.
  EXPECT_EQ(PersistentSpaceManager::GetInstance()->ModuleBytes(m) - booked_before, first);
}

TEST(LogFilesTest, SensitiveLinesAreRedactedInFilesToo) {
  const int m = 2;
  // The module is enabled at the sensitive level so that the line gets as far as the file, where
  // its redaction can be seen.
  FreshSession(m, kZelLogSensitive);
  size_t mark = HostLogcatMark();
  LINE(kZelLogSensitive, m, "token=%s", "s3cr3t-value");
  LINE(kZelLogInfo, m, "after %d", 0);
  FlushWriter(m);
  for (const HostLogRecord& r : HostLogcatSince(mark)) EXPECT_EQ(r.text.find("s3cr3t"), std::string::npos);
  std::string dir = SessionDir(m);
  // The line count applies to lines with the marker: the file holds two lines, but only one
  // contains "after".
  auto [rc, out] = CheckLogDir(dir, "--absent s3cr3t --lines 1 --marker after");
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> lines = Lines(Written(dir + "/0_0.log"));
  ASSERT_EQ(lines.size(), 2u);
  // The whole message is replaced, "token=" included. Time, ids, level and source position stay.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[[-\d :.]{23}\]\[\d+:\d+\]\[SENSITIVE\]\(log_files_test\.cc:77\):\[Files\]SENSITIVE)")))
      << lines[0];
}

TEST(LogFilesTest, LogcatOffKeepsLinesInTheFilesOnly) {
  const int m = 2;
  FreshSession(m);
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(m)->GetConfig();
  config->SetLogcatEnabled(false);
  size_t mark = HostLogcatMark();
  LINE(kZelLogWarn, m, "files only %d", 0);
  FlushWriter(m);
  // Logcat comes back on only after the flush, so the queued line has been dealt with while it was
  // off. Later tests share this config and need the setting restored.
  config->SetLogcatEnabled(true);
  for (const HostLogRecord& r : HostLogcatSince(mark)) EXPECT_EQ(r.text.find("files only"), std::string::npos);
  auto [rc, out] = CheckLogDir(SessionDir(m), "--lines 1 --marker 'files only'");
  EXPECT_EQ(rc, 0) << out;
}

TEST(LogFilesTest, RefreshFinishesTheSessionAndTheNextLineOpensANewOne) {
  const int m = 2;
  FreshSession(m);
  LINE(kZelLogInfo, m, "session-a %d", 0);
  FlushWriter(m);
  std::string first_dir = SessionDir(m);
  // Held weakly, because a shared pointer in the test would itself keep the sink alive and
  // expired() could not become true.
  std::weak_ptr<LogFileSink> first_sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(m, false);
  std::string first_session = ZelLoggerManager::GetInstance()->GetController(m)->GetConfig()->GetBusinessSessionId();

  LINE(kZelLogInfo, m, "session-a %d", 1);  // still queued when the session ends: written at close
  ZelLoggerManager::GetInstance()->GetController(m)->RefreshBusinessSession();
  LINE(kZelLogInfo, m, "session-b %d", 0);
  FlushWriter(m);
  EXPECT_TRUE(first_sink.expired());  // released on the writer thread
  EXPECT_EQ(ZelLogSinkRegistry::GetInstance()->RetiredCount(), 0u);
  std::string second_dir = SessionDir(m);
  ASSERT_FALSE(second_dir.empty());
  EXPECT_NE(second_dir, first_dir);
  EXPECT_NE(ZelLoggerManager::GetInstance()->GetController(m)->GetConfig()->GetBusinessSessionId(), first_session);

  // Both lines of the first session, the queued one included, must be in its own directory, and
  // neither directory may hold a line of the other.
  auto a = CheckLogDir(first_dir, "--lines 2 --marker session-a --absent session-b");
  EXPECT_EQ(a.first, 0) << a.second;
  auto b = CheckLogDir(second_dir, "--lines 1 --marker session-b --absent session-a");
  EXPECT_EQ(b.first, 0) << b.second;
  ZelLogHistoryRecord r1, r2;
  ZelLogReadHistoryRecord(first_dir + "/cfg.txt", &r1);
  ZelLogReadHistoryRecord(second_dir + "/cfg.txt", &r2);
  EXPECT_EQ(r1.business_session_id, first_session);
  EXPECT_NE(r2.business_session_id, first_session);
}

// Sessions begun within one millisecond still get directories of their own.
TEST(LogFilesTest, QuickRefreshesKeepEverySessionApart) {
  const int m = 2;
  FreshSession(m);
  std::vector<std::string> dirs;
  // There is no flush inside the loop, so the refreshes follow each other as fast as possible and
  // sessions pile up for the writer.
  for (int i = 0; i < 12; ++i) {
    LINE(kZelLogInfo, m, "quick-%02d %d", i, 0);
    ZelLoggerManager::GetInstance()->GetController(m)->RefreshBusinessSession();
  }
  FlushWriter(m);
  // The module's directory also holds sessions of earlier tests, so every directory is searched
  // for each marker.
  std::vector<std::string> names = FileUtil::ListDir(ModuleRoot(m), false, true);
  for (int i = 0; i < 12; ++i) {
    char marker[16];
    // Two digits keep the markers apart: a plain "quick-1" would also be found in "quick-10" and
    // "quick-11".
    snprintf(marker, sizeof(marker), "quick-%02d", i);
    int holders = 0;
    for (const std::string& name : names) {
      std::string dir = ModuleRoot(m) + "/" + name;
      if (Written(dir + "/0_0.log").find(marker) == std::string::npos) continue;
      ++holders;
      auto [rc, out] = CheckLogDir(dir, std::string("--lines 1 --marker ") + marker);
      EXPECT_EQ(rc, 0) << out;
    }
    // Zero holders would mean a lost line, and two or more a session spread over several
    // directories.
    EXPECT_EQ(holders, 1) << marker;
  }
}

// A file name that cannot be made (here: a directory is in the way) moves to the next retry
// number; after four failed names the line is dropped and the next line starts a new index.
TEST(LogFilesTest, RetryNamesWhenAFileCannotBeMade) {
  const int m = 6;
  FreshSession(m);
  // Filler and number both have a fixed width, so every line has the same length and the number of
  // lines in a file can be worked out.
  auto line = [&](int i) { LINE(kZelLogInfo, m, "%s retry %05d", Filler(1900).c_str(), i); };
  line(0);
  FlushWriter(m);
  std::string dir = SessionDir(m);
  ASSERT_FALSE(dir.empty());
  const size_t length = Written(dir + "/0_0.log").size();  // every line of this test is as long
  // The division rounds down because a line is not split: what is left at the end of a file is too
  // small for another one.
  const int per_file = static_cast<int>(LogFileSink::kMaxFileBytes / length);
  for (int i = 1; i < per_file; ++i) line(i);
  FlushWriter(m);
  // The first file is full at this point, so the next line has to open a new one. With 1_0 and 1_1
  // taken by directories, it must land in 1_2.
  for (const char* name : {"1_0.log", "1_1.log"}) mkdir((dir + "/" + name).c_str(), 0755);
  for (int i = per_file; i < 2 * per_file; ++i) line(i);
  FlushWriter(m);
  // The file 1_2.log is now full too, and all four names for index 2 are blocked before the next
  // line asks for one.
  for (const char* name : {"2_0.log", "2_1.log", "2_2.log", "2_3.log"}) mkdir((dir + "/" + name).c_str(), 0755);
  line(2 * per_file);      // no name works: dropped
  line(2 * per_file + 1);  // a fresh index
  FlushWriter(m);
  for (const char* name : {"1_0.log", "1_1.log", "2_0.log", "2_1.log", "2_2.log", "2_3.log"}) {
    // rmdir only removes an empty directory, so its success also shows that nothing was written
    // inside. It clears the way for the file list checked next.
    EXPECT_EQ(rmdir((dir + "/" + name).c_str()), 0) << name;
  }
  auto [rc, out] = CheckLogDir(dir, "--files 0_0.log,1_2.log,3_0.log");
  ASSERT_EQ(rc, 0) << out;
  auto first_and_last = [&](const char* name, int first, int last) {
    std::vector<std::string> lines = Lines(Written(dir + "/" + name));
    // The count is asserted before front() and back(), which must not be called on an empty
    // vector.
    ASSERT_EQ(static_cast<int>(lines.size()), last - first + 1) << name;
    char want[32];
    snprintf(want, sizeof(want), "retry %05d", first);
    EXPECT_NE(lines.front().find(want), std::string::npos) << name;
    snprintf(want, sizeof(want), "retry %05d", last);
    EXPECT_NE(lines.back().find(want), std::string::npos) << name;
  };
  first_and_last("0_0.log", 0, per_file - 1);
  first_and_last("1_2.log", per_file, 2 * per_file - 1);
  // The first and the last line are the same one here: number 2 * per_file was dropped, and the
  // next opened index 3.
  first_and_last("3_0.log", 2 * per_file + 1, 2 * per_file + 1);
}

// Room for two log files but not three: the third cannot reserve its blocks, so its lines are
// dropped instead of the process dying when the mapping meets the full disk.
TEST(LogFilesTest, FullDiskDropsLinesAndKeepsTheProcess) {
  const int m = 7;
  FreshSession(m);
  std::string root = ModuleRoot(m);
  FileUtil::MakeDirs(root, 0755);
  // The mount is only tried on an empty directory, since it would hide whatever lies below it. It
  // needs privileges that a test run may not have, in which case the test is skipped.
  if (!FileUtil::ListDir(root, true, true).empty() || mount("tmpfs", root.c_str(), "tmpfs", 0, "size=450k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  // The destructor unmounts on an early return from an ASSERT as well. MNT_DETACH lets that work
  // even while files on the mount are still open.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{root};
  // The disk has 450k, which is 460,800 bytes, while 320 lines of over 1900 bytes come to more
  // than 608,000.
  const int n = 320;  // about three files of 2000-byte lines
  for (int i = 0; i < n; ++i) LINE(kZelLogInfo, m, "%s full %d", Filler(1900).c_str(), i);
  FlushWriter(m);
  std::string dir = SessionDir(m);
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> files = FileUtil::ListDir(dir, true, false);
  // No 2_0.log may be left behind, not even an empty one.
  EXPECT_EQ(files, (std::vector<std::string>{"0_0.log", "1_0.log", "cfg.txt"}));
  auto [rc, out] = CheckLogDir(dir, "");
  EXPECT_EQ(rc, 0) << out;
  // Ending the session and flushing lets the writer finish with its files before the destructor
  // takes the mount away.
  ZelLoggerManager::GetInstance()->GetController(m)->RefreshBusinessSession();
  FlushWriter(m);
}

// Many threads logging at once while the writer is woken in batches: every line arrives, and
// each thread's lines stay in the order it logged them.
TEST(LogFilesTest, LinesOfManyThreadsAllArriveInOrderPerThread) {
  const int m = 5;
  FreshSession(m);
  const int kThreads = 8;
  const int kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop goes on changing t, so each thread gets its own copy. The constants m and kLines
    // need no capture.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LINE(kZelLogInfo, m, "mt %d %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  FlushWriter(m);
  std::string dir = SessionDir(m);
  auto [rc, out] = CheckLogDir(dir, "");
  ASSERT_EQ(rc, 0) << out;

  std::vector<std::pair<int, int>> files;  // (index, retry)
  for (const std::string& name : FileUtil::ListDir(dir, true, false)) {
    int index = 0, retry = 0;
    // Both numbers have to be read, which keeps cfg.txt out of the list.
    if (sscanf(name.c_str(), "%d_%d.log", &index, &retry) == 2) files.emplace_back(index, retry);
  }
  // Sorted as numbers, because as text "10_0.log" would come before "2_0.log" and the lines would
  // be read out of order.
  std::sort(files.begin(), files.end());
  std::vector<int> next(kThreads, 0);
  int total = 0;
  std::regex mt(R"(\]mt (\d+) (\d+)$)");
  for (const auto& [index, retry] : files) {
    std::string name = std::to_string(index) + "_" + std::to_string(retry) + ".log";
    for (const std::string& line : Lines(Written(dir + "/" + name))) {
      std::smatch match;
      ASSERT_TRUE(std::regex_search(line, match, mt)) << line;
      int t = std::stoi(match[1]);
      int i = std::stoi(match[2]);
      // Checked before t is used as an index into next.
      ASSERT_TRUE(t >= 0 && t < kThreads) << line;
      // next[t] is the number expected from thread t. If its lines run 0, 1, 3, the check fails at
      // 3, because next[t] is still 2. A repeated or swapped line fails the same way.
      ASSERT_EQ(i, next[t]) << "thread " << t << " in " << name;
      ++next[t];
      ++total;
    }
  }
  // The order check cannot notice lines missing at the end of a thread's run, but the total of 8 *
  // 1500 = 12,000 can.
  EXPECT_EQ(total, kThreads * kLines);
}

// Last: the process's one NTP request. The record is written again once the answer is valid.
TEST(LogFilesTest, FirstValidNtpAnswerRewritesTheRecord) {
  if (NtpService::GetInstance()->RequestStarted()) GTEST_SKIP() << "this process already asked for NTP";
  const int m = 2;
  FreshSession(m);
  LINE(kZelLogInfo, m, "before ntp %d", 0);
  FlushWriter(m);
  std::string dir = SessionDir(m);
  ZelLogHistoryRecord before;
  ZelLogReadHistoryRecord(dir + "/cfg.txt", &before);
  EXPECT_FALSE(before.ntp_valid);
  EXPECT_EQ(before.ntp_offset_ms, 0);

  // The responder's clock is set 90,000 ms off, and the record has to show that offset to within
  // 2000 ms.
  pxne::test::LoopbackNtpResponder responder("127.0.4.2", 90000);
  ASSERT_TRUE(responder.ok());
  NtpConfig config;
  config.servers = {"127.0.4.2"};
  config.port = responder.port();
  config.receive_timeout_ms = 2000;
  // The config has to be in place before the request, because the process gets only one.
  SetNtpConfig(config);
  NtpService::GetInstance()->RequestAsync();
  // Waits at most 500 times 10 ms, about 5 seconds, which is longer than the 2000 ms receive
  // timeout.
  for (int i = 0; i < 500 && !NtpService::GetInstance()->IsValid(); ++i) usleep(10000);
  ASSERT_TRUE(NtpService::GetInstance()->IsValid());
  // The record is read again only after another line has gone through the writer.
  LINE(kZelLogInfo, m, "after ntp %d", 0);
  FlushWriter(m);
  ZelLogHistoryRecord after;
  ZelLogReadHistoryRecord(dir + "/cfg.txt", &after);
  EXPECT_TRUE(after.ntp_valid);
  EXPECT_NEAR(static_cast<double>(after.ntp_offset_ms), 90000.0, 2000.0);
  // The same id shows that the record was rewritten within its session and no new session was
  // begun.
  EXPECT_EQ(after.business_session_id, before.business_session_id);
  auto [rc, out] = CheckLogDir(dir, "--lines 1 --marker 'after ntp'");
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace
