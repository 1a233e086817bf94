// Space limits of the log files: a module over its quota stops while the others go on, and
// the history clean-up trims old session directories by size (oldest first) and by age.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/device/device_info.h"
#include "base/log/persistent_space_manager.h"
#include "base/time/time_util.h"
#include "tests/fixtures/log/log_test_env.h"

namespace {

using pxne::test::CheckLogDir;
using pxne::test::EnableModule;
using pxne::test::FlushWriter;
using pxne::test::ModuleRoot;
using pxne::test::SessionDir;

constexpr uint64_t kMiB = 1048576;

std::string Written(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data.substr(0, data.find('\0'));
}

// Every line of every log file below the module's root.
std::string AllLines(int module) {
  std::string all;
  std::string root = ModuleRoot(module);
  for (const std::string& session : FileUtil::ListDir(root, false, true)) {
    for (const std::string& file : FileUtil::ListDir(root + "/" + session, true, false)) {
      if (file != "cfg.txt") all += Written(root + "/" + session + "/" + file);
    }
  }
  return all;
}

TEST(LogSpaceTest, ModuleOverItsQuotaStopsWhileOthersGoOn) {
  const int full = 4, other = 3;
  EnableModule(full, kZelLogInfo);
  EnableModule(other, kZelLogInfo);
  ZelLoggerManager::GetInstance()->GetController(full)->GetConfig()->SetLogcatEnabled(false);
  auto* space = PersistentSpaceManager::GetInstance();
  const std::string filler(1900, 'q');
  int i = 0;
  // Until the module's finished files pass 20 MiB (booked as each file is finished).
  while (space->IsWriteAllowed(full) && i < 20000) {
    ZelLogPrintf(kZelLogInfo, full, nullptr, 0, "Space", "%s %d", filler.c_str(), i++);
    if (i % 500 == 0) FlushWriter(full);
  }
  FlushWriter(full);
  ASSERT_FALSE(space->IsWriteAllowed(full));
  EXPECT_GT(space->ModuleBytes(full), PersistentSpaceManager::kMaxModuleBytes);
  EXPECT_LE(space->ModuleBytes(full), PersistentSpaceManager::kMaxModuleBytes + LogFileSink::kMaxFileBytes);
  EXPECT_TRUE(space->IsWriteAllowed(other));

  ZelLogPrintf(kZelLogInfo, full, nullptr, 0, "Space", "over quota %d", 0);
  ZelLogPrintf(kZelLogInfo, other, nullptr, 0, "Space", "still writing %d", 0);
  FlushWriter(full);
  FlushWriter(other);
  EXPECT_EQ(AllLines(full).find("over quota"), std::string::npos);
  auto [rc, out] = CheckLogDir(SessionDir(other), "--lines 1 --marker 'still writing'");
  EXPECT_EQ(rc, 0) << out;
}

// Session directories of earlier runs, with sparse files standing in for their logs.
class HistoryCleanupTest : public ::testing::Test {
 protected:
  static constexpr int kModule = 5;

  void SetUp() override {
    EnableModule(kModule, kZelLogInfo);
    root_ = ModuleRoot(kModule);
    FileUtil::MakeDirs(root_, 0755);
    now_ = TimeUtil::NowSec(0);
  }

  // A directory "<prefix>_<now + age>" (or plain name) with one file of size bytes; its
  // record names process (none when empty, another process when "other").
  std::string Make(const std::string& name, uint64_t size, const std::string& process = "self") {
    std::string dir = root_ + "/" + name;
    FileUtil::MakeDirs(dir, 0755);
    std::string file = dir + "/0_0.log";
    std::ofstream(file).close();
    EXPECT_EQ(truncate(file.c_str(), static_cast<off_t>(size)), 0);
    if (!process.empty()) {
      ZelLogHistoryRecord record;
      record.process_name = process == "self" ? DeviceInfo::GetProcessName() : "com.vantor.other:push";
      ZelLogWriteHistoryRecord(dir + "/cfg.txt", record);
    }
    return dir;
  }
  std::string Aged(const std::string& prefix, int64_t age_seconds) {
    return prefix + "_20240101T000000000Z_" + std::to_string(now_ - age_seconds);
  }
  void RunCleanup() {
    PersistentSpaceManager::GetInstance()->ScheduleHistoryCleanup();
    FlushWriter(kModule);
  }
  bool Present(const std::string& dir) { return FileUtil::Exists(dir); }

  std::string root_;
  int64_t now_ = 0;
};

TEST_F(HistoryCleanupTest, TrimsBySizeOldestFirstThenByAgeAndKeepsOthersAndTheRunningSession) {
  const int64_t day = 86400;
  ZelLogPrintf(kZelLogInfo, kModule, nullptr, 0, "Space", "running %d", 0);
  FlushWriter(kModule);
  const std::string running = SessionDir(kModule);
  ASSERT_FALSE(running.empty());

  // 250 MiB of this process's sessions; names sort by process id, not by age.
  std::string young = Make(Aged("1", 2 * 3600), 60 * kMiB);
  std::string no_record = Make(Aged("5", 3 * day), 60 * kMiB, "");
  std::string one_day = Make(Aged("9", day), 60 * kMiB);
  std::string oldest = Make(Aged("7", 10 * day), 70 * kMiB);
  std::string foreign = Make(Aged("3", 30 * day), 100 * kMiB, "other");
  RunCleanup();
  EXPECT_FALSE(Present(oldest));
  for (const std::string& kept : {young, no_record, one_day, foreign, running}) EXPECT_TRUE(Present(kept)) << kept;

  // Under the size limit now: the age pass takes what is 14 days old or more, and names
  // without a stamp.
  std::string old20 = Make(Aged("2", 20 * day), kMiB);
  std::string old14 = Make(Aged("4", 14 * day + 60), 0);
  std::string unstamped = Make("nostamp", kMiB);
  std::string thirteen = Make(Aged("6", 13 * day), 0);
  RunCleanup();
  for (const std::string& gone : {old20, old14, unstamped}) EXPECT_FALSE(Present(gone)) << gone;
  for (const std::string& kept : {young, no_record, one_day, thirteen, foreign, running}) {
    EXPECT_TRUE(Present(kept)) << kept;
  }

  // Far over the limit: everything of this process goes, youngest last; the running session
  // and the other process's directory stay.
  std::string huge = Make(Aged("8", -day), 300 * kMiB);
  RunCleanup();
  for (const std::string& gone : {young, no_record, one_day, thirteen, huge}) EXPECT_FALSE(Present(gone)) << gone;
  EXPECT_TRUE(Present(foreign));
  EXPECT_TRUE(Present(running));
  auto [rc, out] = CheckLogDir(running, "--lines 1 --marker running");
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(HistoryCleanupTest, ScanListsAgesOldestFirstAndSkipsTheRunningSession) {
  ZelLogPrintf(kZelLogInfo, kModule, nullptr, 0, "Space", "scan %d", 0);
  FlushWriter(kModule);
  const std::string running = SessionDir(kModule);
  std::string b = Make(Aged("1", 100), 10);
  std::string a = Make(Aged("2", 5000), 20);
  std::string c = Make("plain", 30, "other");
  PersistentSpaceManager::PresenceMap presence;
  PersistentSpaceManager::AgeList ages;
  PersistentSpaceManager::SizeList sizes;
  uint64_t total = 0;
  PersistentSpaceManager::GetInstance()->InitHistoryFileRecord(&presence, &ages, &sizes, &total, kModule, false, false);
  EXPECT_EQ(presence.count(running), 0u);
  ASSERT_GE(ages.size(), 3u);
  for (size_t i = 1; i < ages.size(); ++i) EXPECT_LE(ages[i - 1].second, ages[i].second);
  EXPECT_EQ(ages.front().first, c);  // no stamp: 0
  uint64_t sum = 0;
  for (const auto& s : sizes) sum += s.second;
  EXPECT_EQ(sum, total);
  // With the process test, the other process's directory is left out.
  PersistentSpaceManager::PresenceMap own;
  PersistentSpaceManager::AgeList own_ages;
  PersistentSpaceManager::SizeList own_sizes;
  uint64_t own_total = 0;
  PersistentSpaceManager::GetInstance()->InitHistoryFileRecord(&own, &own_ages, &own_sizes, &own_total, kModule, false, true);
  EXPECT_EQ(own.count(c), 0u);
  EXPECT_EQ(own.count(a), 1u);
  EXPECT_EQ(own.count(b), 1u);
  for (const std::string& d : {a, b, c}) FileUtil::RemoveDir(d, true);
}

}  // namespace
