// Process identity and the device log capture, through the logcat stand-in.
#include "base/log/logcat_capture.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "base/log/zel_log.h"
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

  // A module that writes log files adds the last lines of its current files after the marker.
  base_test::TempDir logs;
  ZelLoggerManager::GetInstance()->GetConfig()->SetLogDirectory(logs.path());
  const int module = 6;
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(module)->GetConfig();
  config->SetLogcatEnabled(false);
  config->SetFileEnabled(true);
  config->SetFileLevel(kZelLogInfo);
  for (int i = 0; i < 5; ++i) ZelLogPrintf(kZelLogInfo, module, "own.cc", 1, "Own", "own line %d", i);
  // The writer thread puts them into the file in its own time.
  std::string captured;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    captured = ZelLoggerManager::GetInstance()->CaptureLogcat(3);
    if (captured.find("own line 4") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string system_part =
      "I/capture: line 2098\nI/capture: line 2099\nE/capture: no line break at the end\n";
  ASSERT_EQ(captured.rfind(system_part + "\n--------- beginning of zel_logger\n", 0), 0u) << captured;
  std::vector<std::string> own = Lines(captured.substr(captured.find("zel_logger\n") + 11));
  ASSERT_EQ(own.size(), 3u) << captured;
  for (int i = 0; i < 3; ++i) {
    const std::string want = "[Own]own line " + std::to_string(i + 2);
    ASSERT_GE(own[i].size(), want.size());
    EXPECT_EQ(own[i].substr(own[i].size() - want.size()), want) << own[i];
  }
  config->SetFileEnabled(false);
  EXPECT_EQ(ZelLoggerManager::GetInstance()->CaptureLogcat(3), system_part) << "no module writes files";
  unsetenv("PXNE_LOGCAT_FILE");
}

}  // namespace
