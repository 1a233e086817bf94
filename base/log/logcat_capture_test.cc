// Process identity and the device log capture, through the logcat stand-in.
#include "base/log/logcat_capture.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "base/log/zel_logger_manager.h"
#include "pxne_test_paths.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(ProcessIdentity, ThreadsDifferAndTheProcessIsOne) {
  EXPECT_EQ(GetProcessId(), static_cast<int>(getpid()));
  int other_tid = 0, other_pid = 0;
  std::thread t([&] {
    other_tid = GetThreadId();
    other_pid = GetProcessId();
  });
  t.join();
  EXPECT_NE(other_tid, GetThreadId());
  EXPECT_EQ(other_pid, GetProcessId());
  // The main thread's kernel id is the process id.
  EXPECT_EQ(GetThreadId(), GetProcessId());
}

TEST(RunCommand, WholeOutputInPieces) {
  EXPECT_EQ(RunCommand("printf 'a\\nb'"), "a\nb");
  const std::string long_line = RunCommand("head -c 5000 /dev/zero | tr '\\0' x; echo");
  EXPECT_EQ(long_line, std::string(5000, 'x') + "\n");
  EXPECT_EQ(RunCommand("exit 3"), "");
  EXPECT_EQ(RunCommand("/nonexistent/command 2>/dev/null"), "");
}

TEST(ReadLogcat, AsksForTheLastLines) {
  base_test::TempDir dir;
  const std::string path = dir.File("logcat.records");
  setenv("PXNE_LOGCAT_FILE", path.c_str(), 1);
  setenv("PATH", (std::string(PXNE_HOST_BIN_DIR) + ":" + getenv("PATH")).c_str(), 1);
  for (int i = 0; i < 2100; ++i) __android_log_print(ANDROID_LOG_INFO, "capture", "line %d", i);
  __android_log_write(ANDROID_LOG_ERROR, "capture", "no line break at the end");

  std::vector<std::string> all = Lines(ReadLogcat(0));
  ASSERT_EQ(all.size(), 2048u);
  EXPECT_EQ(all.back(), "E/capture: no line break at the end");
  EXPECT_EQ(all.front(), "I/capture: line 53");
  std::vector<std::string> fifty = Lines(ReadLogcat(50));
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(fifty.front(), "I/capture: line 2051");
  // The logger hands crash dumps the same text.
  EXPECT_EQ(ZelLoggerManager::GetInstance()->CaptureLogcat(3), "I/capture: line 2098\nI/capture: line 2099\n"
                                                               "E/capture: no line break at the end\n");
  unsetenv("PXNE_LOGCAT_FILE");
}

}  // namespace
