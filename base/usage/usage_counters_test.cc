#include "base/usage/usage_counters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/fixtures/base/base_test_util.h"

namespace {

bool PythonCheck(const std::string& path, const std::vector<int64_t>& values, std::string* why) {
  std::string cmd = "python3 " + base_test::FixturePath("check_usage_counters.py") + " " + path +
                    " " + std::to_string(sysconf(_SC_PAGESIZE));
  for (int64_t v : values) cmd += " " + std::to_string(v);
  int status = -1;
  *why = base_test::Run(cmd, &status);
  return status == 0;
}

}  // namespace

// The counters are process-wide, so the whole life of one process is one test: counting
// before attachment, a failed attachment, the attachment, increments and racing increments.
TEST(UsageCountersTest, CountsMirrorsIntoFileAndReadsBack) {
  base_test::TempDir dir;
  for (int i = 0; i < 7; ++i) UsageCounters::Increment(1);
  UsageCounters::Increment(4);
  UsageCounters::Increment(5);   // out of range: ignored
  UsageCounters::Increment(-1);  // out of range: ignored
  auto snap = UsageCounters::Snapshot();
  ASSERT_EQ(snap.size(), 5u);
  EXPECT_EQ(snap[1], 7);
  EXPECT_EQ(snap[4], 1);
  EXPECT_EQ(snap[0] + snap[2] + snap[3], 0);

  // An attachment that cannot happen leaves counting working.
  EXPECT_FALSE(UsageCounters::AttachFile(dir.File("missing_dir/usage")));
  UsageCounters::Increment(2);
  EXPECT_EQ(UsageCounters::Snapshot()[2], 1);

  const std::string path = dir.File("usage");
  ASSERT_TRUE(base_test::WriteBytes(path, std::string(5000, '\x7f')));  // old content goes
  ASSERT_TRUE(UsageCounters::AttachFile(path));
  std::string why;
  EXPECT_TRUE(PythonCheck(path, {0, 0, 0, 0, 0}, &why)) << why;

  // The 8th increment of counter 1 writes 8 into bytes 8..15.
  UsageCounters::Increment(1);
  EXPECT_TRUE(PythonCheck(path, {0, 8, 0, 0, 0}, &why)) << why;
  EXPECT_EQ(UsageCounters::ReadFile(path), (std::map<int, int64_t>{{0, 0}, {1, 8}, {2, 0}, {3, 0}, {4, 0}}));

  // A second attachment, any path, changes nothing.
  EXPECT_TRUE(UsageCounters::AttachFile(dir.File("other")));
  EXPECT_FALSE(FileUtil::Exists(dir.File("other")));

  // Racing increments: the file ends exact once they stop.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) {
        UsageCounters::Increment(0);
        UsageCounters::Increment(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  UsageCounters::Increment(2);
  snap = UsageCounters::Snapshot();
  EXPECT_EQ(snap[0], 160000);
  EXPECT_EQ(snap[1], 160008);
  EXPECT_EQ(snap[2], 2);
  EXPECT_TRUE(PythonCheck(path, {160000, 160008, 2, 0, 0}, &why)) << why;
}

TEST(UsageCountersTest, ReadFileNeedsFiveWholeValues) {
  base_test::TempDir dir;
  EXPECT_TRUE(UsageCounters::ReadFile(dir.File("missing")).empty());
  ASSERT_TRUE(base_test::WriteBytes(dir.File("short"), std::string(39, '\0')));
  EXPECT_TRUE(UsageCounters::ReadFile(dir.File("short")).empty());

  std::string bytes;
  const int64_t values[5] = {1, -2, 0x0102030405060708LL, INT64_MAX, INT64_MIN};
  for (int64_t v : values) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * b)));
  }
  ASSERT_TRUE(base_test::WriteBytes(dir.File("exact"), bytes));
  auto read = UsageCounters::ReadFile(dir.File("exact"));
  ASSERT_EQ(read.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(read[i], values[i]) << i;
}
