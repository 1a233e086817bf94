#include "stat/impl/persistent_data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/fixtures/base/base_test_util.h"

namespace {

// Files are written and read back by python, independently of the code under test.
std::string Decode(const std::string& path) {
  int status = -1;
  std::string out = base_test::Run("/usr/bin/python3 -c 'import base64,json,sys; t=open(sys.argv[1]).read(); "
                                   "assert \"\\n\" not in t; print(json.dumps(json.loads(base64.b64decode(t)), "
                                   "separators=(\",\",\":\")))' " + path + " 2>&1",
                                   &status);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return status == 0 ? out : "<error: " + out + ">";
}

void Encode(const std::string& path, const std::string& json) {
  base_test::Run("mkdir -p \"$(dirname " + path + ")\" && printf '%s' '" + json + "' | base64 -w0 > " + path);
}

std::string SeqPath(const std::string& cache, const std::string& biz) { return cache + "/.mutable_data/" + biz + "_config.txt"; }
std::string IdPath(const std::string& cache, const std::string& biz) { return cache + "/.immutable_data/" + biz + "_config.txt"; }

bool WaitFor(const std::function<bool()>& done, int timeout_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(PersistentDataFileTest, ChannelsOfOneKeyShareFilesAndNeverRepeatNumbers) {
  base_test::TempDir dir;
  const std::string cache = dir.File("a/zel_stat");
  DataFiles one = AcquireDataFiles("base", cache);
  DataFiles two = AcquireDataFiles("base", cache);
  DataFiles other = AcquireDataFiles("base", dir.File("b/zel_stat"));
  ASSERT_TRUE(one.sequence && one.identity);
  EXPECT_EQ(one.sequence, two.sequence);
  EXPECT_EQ(one.identity, two.identity);
  EXPECT_NE(one.sequence, other.sequence);

  std::vector<std::set<uint64_t>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto& file = (t % 2 ? one : two).sequence;
      for (int i = 0; i < 50; ++i) seen[static_cast<size_t>(t)].insert(file->NextSequence(t / 2));
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> low(seen[0]), high(seen[2]);
  low.insert(seen[1].begin(), seen[1].end());
  high.insert(seen[3].begin(), seen[3].end());
  EXPECT_EQ(100u, low.size());
  EXPECT_EQ(100u, high.size());
  EXPECT_EQ(100u, *low.rbegin());
  EXPECT_EQ(0u, one.sequence->NextSequence(2));
  EXPECT_EQ(1u, other.sequence->NextSequence(0));

  EXPECT_EQ("base", one.identity->SetUuidIfEmpty("base"));
  EXPECT_EQ("base", two.identity->SetUuidIfEmpty("later"));
  one = two = other = {};
  ReleaseDataFiles("base", cache);
  ReleaseDataFiles("base", cache);
  ReleaseDataFiles("base", dir.File("b/zel_stat"));
  EXPECT_EQ("{\"low_seq\":100,\"high_seq\":100}", Decode(SeqPath(cache, "base")));
  EXPECT_EQ("{\"uuid\":\"base\"}", Decode(IdPath(cache, "base")));
  struct stat st;
  ASSERT_EQ(0, stat((cache + "/.mutable_data").c_str(), &st));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0774u & ~mask, st.st_mode & 0777);
  EXPECT_TRUE(AcquireDataFiles("", cache).sequence == nullptr);
}

TEST(PersistentDataFileTest, LoadsStoredValuesAndDefaultsBadOnes) {
  struct Case {
    std::string json;
    uint64_t next_low, next_high;
  };
  const std::vector<Case> cases = {
      {"{\"low_seq\":41,\"high_seq\":7}", 42, 8},
      {"{\"low_seq\":-3,\"high_seq\":7}", 1, 8},
      {"{\"low_seq\":\"41\",\"high_seq\":18446744073709551614}", 1, 18446744073709551615ULL},
      {"not json", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    base_test::TempDir dir;
    Encode(SeqPath(dir.path(), "logger"), c.json);
    DataFiles files = AcquireDataFiles("logger", dir.path());
    EXPECT_EQ(c.next_low, files.sequence->NextSequence(0));
    EXPECT_EQ(c.next_high, files.sequence->NextSequence(1));
    files = {};
    ReleaseDataFiles("logger", dir.path());
  }
  base_test::TempDir dir;
  base_test::WriteBytes(IdPath(dir.path(), "x"), "");
  Encode(IdPath(dir.path(), "x"), "{\"uuid\":\"0123456789abcdef0123456789abcdef\"}");
  DataFiles files = AcquireDataFiles("x", dir.path());
  EXPECT_EQ("0123456789abcdef0123456789abcdef", files.identity->GetUuid());
  files = {};
  ReleaseDataFiles("x", dir.path());
}

TEST(PersistentDataFileTest, WritesAreDelayedAndNotLostAtRelease) {
  base_test::TempDir dir;
  DataFiles files = AcquireDataFiles("base", dir.path());
  for (int i = 0; i < 10; ++i) files.sequence->NextSequence(0);
  // One delayed write holds the last values.
  ASSERT_TRUE(WaitFor([&] { return base_test::ReadBytes(SeqPath(dir.path(), "base")).size() > 0; }));
  EXPECT_EQ("{\"low_seq\":10,\"high_seq\":0}", Decode(SeqPath(dir.path(), "base")));
  // Released right after a change and after making an identity: both still reach the files.
  files.sequence->NextSequence(1);
  const std::string uuid = files.identity->SetUuidIfEmpty("fedcba9876543210fedcba9876543210");
  files = {};
  ReleaseDataFiles("base", dir.path());
  EXPECT_EQ("{\"low_seq\":10,\"high_seq\":1}", Decode(SeqPath(dir.path(), "base")));
  EXPECT_EQ("{\"uuid\":\"" + uuid + "\"}", Decode(IdPath(dir.path(), "base")));
  // The next run finds them.
  files = AcquireDataFiles("base", dir.path());
  EXPECT_EQ(uuid, files.identity->GetUuid());
  EXPECT_EQ(11u, files.sequence->NextSequence(0));
  files = {};
  ReleaseDataFiles("base", dir.path());
}

TEST(PersistentDataFileTest, EmptyCachePathKeepsNothing) {
  base_test::TempDir dir;
  for (int run = 0; run < 2; ++run) {
    DataFiles files = AcquireDataFiles("base", "");
    EXPECT_EQ(1u, files.sequence->NextSequence(0));
    EXPECT_EQ(1u, files.sequence->NextSequence(1));
    EXPECT_EQ("", files.identity->GetUuid());
    files = {};
    ReleaseDataFiles("base", "");
  }
}

}  // namespace
