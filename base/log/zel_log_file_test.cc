#include "base/log/zel_log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/file/file_util.h"
#include "base/log/persistent_space_manager.h"
#include "base/log/zel_log.h"
#include "base/log/zel_logger_manager.h"

namespace {

std::string MakeTempDir() {
  char tmpl[] = "/tmp/zel_log_file_test_XXXXXX";
  return mkdtemp(tmpl);
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ZelLogLineEncodingTest, ModesRoundTrip) {
  EXPECT_EQ(ZelLogEncodeLine("abc", 0), "abc");
  EXPECT_EQ(ZelLogEncodeLine("abc", 1), "abc");
  EXPECT_EQ(ZelLogEncodeLine("abc", 2), "YWJj");
  EXPECT_EQ(ZelLogDecodeLine("YWJj", 2), "abc");
  EXPECT_EQ(ZelLogEncodeLine("abc", 4), "");
  EXPECT_EQ(ZelLogDecodeLine("abc", 7), "");
  std::string line = "[2024-03-05 14:07:09.123][I](recorder:215):[Recorder]prepare done \xe4\xb8\xad?~";
  for (int mode = 0; mode <= 3; ++mode) EXPECT_EQ(ZelLogDecodeLine(ZelLogEncodeLine(line, mode), mode), line) << mode;
  // Mode 3 is Base64 through another alphabet: same length and symbols, other letters.
  std::string b64 = ZelLogEncodeLine(line, 2);
  std::string own = ZelLogEncodeLine(line, 3);
  ASSERT_EQ(own.size(), b64.size());
  EXPECT_NE(own, b64);
  for (size_t i = 0; i < b64.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(b64[i]);
    unsigned char o = static_cast<unsigned char>(own[i]);
    if (c == '+' || c == '/' || c == '=') {
      EXPECT_EQ(o, c);
    } else {
      EXPECT_EQ(isupper(c) != 0, isupper(o) != 0);
      EXPECT_EQ(isdigit(c) != 0, isdigit(o) != 0);
    }
  }
}

TEST(ZelLogHistoryRecordTest, KeysInOrderAndReadBack) {
  ZelLogHistoryRecord r;
  r.install_uuid = "u";
  r.business_session_id = "b";
  r.stat_session_id = "p";
  r.label_text = "trace:1";
  r.labels = "x,y";
  r.auto_upload = true;
  r.use_ntp = false;
  r.ntp_valid = true;
  r.ntp_offset_ms = -1234;
  r.encoding_mode = 1;
  r.process_name = "com.app:remote";
  EXPECT_EQ(ZelLogFormatHistoryRecord(r),
            "0:u\n1:b\n2:p\n3:trace:1\n4:x,y\n5:1\n6:0\n7:1\n8:-1234\n9:1\n10:com.app:remote\n");

  std::string dir = MakeTempDir();
  ASSERT_TRUE(ZelLogWriteHistoryRecord(dir + "/cfg.txt", r));
  ZelLogHistoryRecord back;
  ZelLogReadHistoryRecord(dir + "/cfg.txt", &back);
  EXPECT_EQ(ZelLogFormatHistoryRecord(back), ZelLogFormatHistoryRecord(r));

  // Windows line ends, unknown keys, a value without ":" and a missing key "10".
  WriteFile(dir + "/crlf.txt", "0:u\r\n1:b\r\n3:trace:1\r\n5:1\r\n7:yes\r\n8:42\r\n9:3\r\n99:z\r\n4\r\n");
  ZelLogHistoryRecord partial;
  partial.process_name = "kept";
  partial.stat_session_id = "kept too";
  partial.ntp_valid = true;
  ZelLogReadHistoryRecord(dir + "/crlf.txt", &partial);
  EXPECT_EQ(partial.install_uuid, "u");
  EXPECT_EQ(partial.business_session_id, "b");
  EXPECT_EQ(partial.label_text, "trace:1");
  EXPECT_EQ(partial.labels, "");
  EXPECT_TRUE(partial.auto_upload);
  EXPECT_FALSE(partial.ntp_valid);  // only exactly "1" is true
  EXPECT_EQ(partial.ntp_offset_ms, 42);
  EXPECT_EQ(partial.encoding_mode, 3);
  EXPECT_EQ(partial.process_name, "kept");
  EXPECT_EQ(partial.stat_session_id, "kept too");

  ZelLogHistoryRecord untouched;
  untouched.process_name = "same";
  ZelLogReadHistoryRecord(dir + "/missing.txt", &untouched);
  EXPECT_EQ(untouched.process_name, "same");
  FileUtil::RemoveDir(dir, true);
}

TEST(ZelLogMappedFileTest, FixedLengthZeroFilledAndBounded) {
  std::string dir = MakeTempDir();
  std::string path = dir + "/0_0.log";
  WriteFile(path, std::string(300000, 'x'));  // an old, longer file is replaced
  {
    ZelLogMappedFile file;
    ASSERT_TRUE(file.Open(path, 204800));
    EXPECT_TRUE(file.Write("hello\n"));
    EXPECT_TRUE(file.Write(std::string(204800 - 7, 'a')));
    EXPECT_FALSE(file.Write("bc"));
    EXPECT_TRUE(file.Write("b"));
    EXPECT_FALSE(file.Write("c"));
    EXPECT_EQ(file.position(), 204800u);
    file.Close();
    EXPECT_FALSE(file.Write("x"));
  }
  std::string content = ReadFile(path);
  ASSERT_EQ(content.size(), 204800u);
  EXPECT_EQ(content.substr(0, 6), "hello\n");
  EXPECT_EQ(content.back(), 'b');
  {
    ZelLogMappedFile file;
    ASSERT_TRUE(file.Open(path, 204800));
    file.Write("z");
  }
  content = ReadFile(path);
  EXPECT_EQ(content.size(), 204800u);
  EXPECT_EQ(content.substr(0, 2), std::string("z\0", 2));
  ZelLogMappedFile nowhere;
  EXPECT_FALSE(nowhere.Open(dir + "/no/such/dir/0_0.log", 204800));
  EXPECT_FALSE(nowhere.IsOpen());
  FileUtil::RemoveDir(dir, true);
}

// A file system with room for one log file but not two: the second open fails up front
// instead of the process dying of SIGBUS when the mapping is written.
TEST(ZelLogMappedFileTest, FullDiskFailsTheOpen) {
  std::string dir = MakeTempDir();
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=300k") != 0) {
    FileUtil::RemoveDir(dir, true);
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  {
    ZelLogMappedFile first;
    ASSERT_TRUE(first.Open(dir + "/0_0.log", 204800));
    EXPECT_TRUE(first.Write(std::string(204800, 'a')));
    ZelLogMappedFile second;
    EXPECT_FALSE(second.Open(dir + "/1_0.log", 204800));
    EXPECT_FALSE(FileUtil::Exists(dir + "/1_0.log"));
    EXPECT_FALSE(second.Write("x"));
  }
  EXPECT_EQ(ReadFile(dir + "/0_0.log"), std::string(204800, 'a'));
  umount(dir.c_str());
  FileUtil::RemoveDir(dir, true);
}

TEST(LogFileSinkTest, UnusableLogRootKeepsTheNewest3000Lines) {
  // This binary gives the logger no directory, so the sink can never make its own.
  LogFileSink sink(0, true, 0);
  sink.MarkClosing(true);  // drains only when called here
  for (int i = 0; i < 5000; ++i) sink.Enqueue("line " + std::to_string(i));
  sink.Drain(false);
  EXPECT_EQ(sink.QueuedCount(), 3000u);
  EXPECT_EQ(sink.GetDirectory(), "");
}

TEST(ZelLogLineQueueTest, PartsJoinAndTheNewestAreKept) {
  ZelLogLineQueue queue;
  for (int i = 0; i < 10; ++i) {
    std::string line = "line " + std::to_string(i);
    queue.Add(line.data(), line.size());
  }
  queue.AddParts("[head]", 6, "SENSITIVE", 9);
  queue.AddParts("", 0, nullptr, 0);
  auto text = [&](size_t i) { return std::string(queue.LineData(i), queue.LineLength(i)); };
  ASSERT_EQ(queue.size(), 12u);
  EXPECT_EQ(text(0), "line 0");
  EXPECT_EQ(text(10), "[head]SENSITIVE");
  EXPECT_EQ(text(11), "");
  queue.KeepNewest(20);
  EXPECT_EQ(queue.size(), 12u);
  queue.KeepNewest(4);
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(text(0), "line 8");
  EXPECT_EQ(text(1), "line 9");
  EXPECT_EQ(text(2), "[head]SENSITIVE");
  ZelLogLineQueue other;
  other.swap(queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(other.size(), 4u);
  other.Recycle();
  EXPECT_TRUE(other.empty());
}

// Lines logged just before exit() are still queued (the writer looks again only after the
// batch interval); the exit path writes them. The child gets its log directory through the
// environment, since a threadsafe death test runs the test again from the start.
TEST(LogFileSinkDeathTest, LinesQueuedAtExitReachTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* given = getenv("PXNE_ZEL_LOG_EXIT_DIR");
  const std::string dir = given ? given : MakeTempDir();
  setenv("PXNE_ZEL_LOG_EXIT_DIR", dir.c_str(), 1);
  const int m = 5;
  const int n = 300;
  EXPECT_EXIT(
      {
        ZelLoggerManager::GetInstance()->GetConfig()->SetLogDirectory(dir);
        ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(m)->GetConfig();
        config->SetLogcatEnabled(false);
        config->SetFileEnabled(true);
        config->SetFileLevel(kZelLogInfo);
        for (int i = 0; i < n; ++i) ZelLogPrintf(kZelLogInfo, m, "exit.cc", 1, "Exit", "exit line %d", i);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("PXNE_ZEL_LOG_EXIT_DIR");
  std::string root = dir + "/zel_logger/" + ZelLogModuleName(m);
  std::vector<std::string> sessions = FileUtil::ListDir(root, true, true);
  ASSERT_EQ(sessions.size(), 1u) << root;
  std::string content = ReadFile(root + "/" + sessions[0] + "/0_0.log");
  content = content.substr(0, content.find('\0'));
  int count = 0;
  for (size_t start = 0, nl; (nl = content.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string want = "[Exit]exit line " + std::to_string(count);
    EXPECT_EQ(content.substr(nl - want.size(), want.size()), want);
    ++count;
  }
  EXPECT_EQ(count, n);
  FileUtil::RemoveDir(dir, true);
}

TEST(PersistentSpaceManagerTest, StampIsTheNumberAfterTheLastUnderscore) {
  EXPECT_EQ(PersistentSpaceManager::StampOf("/r/4321_20240305T140709123Z_1709647629"), 1709647629);
  EXPECT_EQ(PersistentSpaceManager::StampOf("/r_1/nounderscore"), 0);
  EXPECT_EQ(PersistentSpaceManager::StampOf("/r/x_"), 0);
}

// In a fresh process each, so the totals of one case (they never go down) stay out of others.
TEST(PersistentSpaceManagerDeathTest, ModuleAndProcessLimits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* m = PersistentSpaceManager::GetInstance();
        bool ok = m->IsWriteAllowed(3) && m->IsWriteAllowed(4);
        m->RecordLogFileFinish(3, 20971520);  // at the limit: still allowed
        ok = ok && m->IsWriteAllowed(3);
        m->RecordLogFileFinish(3, 1048576);  // 21 MiB
        ok = ok && !m->IsWriteAllowed(3) && m->IsWriteAllowed(4);
        for (int i = 0; i < 4; ++i) m->RecordLogFileFinish(4, 20971520);
        // 101 MiB in all: nobody writes any more.
        ok = ok && m->ProcessBytes() == 105906176u && !m->IsWriteAllowed(5) && !m->IsWriteAllowed(4);
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
