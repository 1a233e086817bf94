// The native dump's pieces that need no crashed process: the maps parser, task entries, the
// line reader, signal names, frame lines and the module match.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crash/native/tarzo_native_crash_dump.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// Plain copy of the compared MappingInfo fields. It owns its name, so it can outlive the arena
// that holds the list.
struct ExpectedMapping {
  uint64_t start, size, offset;
  bool executable;
  std::string name;
};

// Feeds the lines in order into one list, since a line may extend the mapping before it. The arena
// and the list end with this call, so the results are copied out first.
std::vector<ExpectedMapping> Parse(const std::vector<std::string>& lines, uint64_t vdso) {
  PageArena arena;
  MappingList list(&arena, 4);
  for (const auto& line : lines) TarzoNativeCrashDump::ParseMapsLine(line.c_str(), vdso, &list);
  std::vector<ExpectedMapping> out;
  for (const MappingInfo& m : list) out.push_back({m.start, m.size, m.offset, m.executable != 0, m.name});
  return out;
}

}  // namespace

// The last case puts all six malformed lines into one list, so accepting even one of them fails
// the size check.
TEST(NativeDumpMaps, LinesBecomeMappings) {
  const std::string lib = "/data/app/pkg/lib/arm64/libalpha.so";
  const std::string long_name = "/" + std::string(254, 'n');  // 255 bytes
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    // Start address of the vDSO. The first case matches it, so its file offset 0x1000 becomes 0
    // and the name is replaced; the second case starts elsewhere and stays unnamed.
    uint64_t vdso;
    // Sizes are end minus start. In the merge case 0x1000-0x2000 and 0x2000-0x5000 give one
    // mapping of 0x4000 bytes, with the offset of the first line and the executable flag of the
    // second.
    std::vector<ExpectedMapping> expected;
  } cases[] = {
      {"the vDSO gets its name and offset 0",
       {"7ffd000-7fff000 r-xp 00001000 00:00 0                          [vdso]"},
       0x7ffd000,
       {{0x7ffd000, 0x2000, 0, true, "linux-gate.so"}}},
      {"an unnamed line elsewhere is an unnamed mapping",
       {"7ffd000-7fff000 rw-p 00000000 00:00 0                          [stack]"},
       0x1000,
       {{0x7ffd000, 0x2000, 0, false, ""}}},
      {"read-only then executable of one library merge",
       {"1000-2000 r--p 00000000 08:01 12 " + lib, "2000-5000 r-xp 00001000 08:01 12 " + lib},
       0,
       {{0x1000, 0x4000, 0, true, lib}}},
      {"executable then read-only stay apart",
       {"1000-2000 r-xp 00000000 08:01 12 " + lib, "2000-3000 r--p 00001000 08:01 12 " + lib},
       0,
       {{0x1000, 0x1000, 0, true, lib}, {0x2000, 0x1000, 0x1000, false, lib}}},
      {"adjacent lines of different files stay apart",
       {"1000-2000 r-xp 00000000 08:01 12 /a.so", "2000-3000 r-xp 00000000 08:01 13 /b.so"},
       0,
       {{0x1000, 0x1000, 0, true, "/a.so"}, {0x2000, 0x1000, 0, true, "/b.so"}}},
      {"a gap keeps lines apart",
       {"1000-2000 r--p 00000000 08:01 12 /a.so", "3000-4000 r-xp 00001000 08:01 12 /a.so"},
       0,
       {{0x1000, 0x1000, 0, false, "/a.so"}, {0x3000, 0x1000, 0x1000, true, "/a.so"}}},
      {"a name of 255 bytes is left empty",
       {"1000-2000 r-xp 00000000 08:01 12 " + long_name},
       0,
       {{0x1000, 0x1000, 0, true, ""}}},
      {"malformed lines are skipped",
       {"1000_2000 r-xp 00000000 08:01 12 /a.so", "1000-2000r-xp 00000000 08:01 12 /a.so",
        "1000-2000 r-xp 0000000008:01 12 /a.so", "zz-2000 r-xp 00000000 08:01 12 /a.so", "1000-2000 r-", ""},
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = Parse(c.lines, c.vdso);
    // Guards the indexing below. A mismatch returns from the whole test, so the cases after it do
    // not run.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.expected[i].start);
      EXPECT_EQ(got[i].size, c.expected[i].size);
      EXPECT_EQ(got[i].offset, c.expected[i].offset);
      EXPECT_EQ(got[i].executable, c.expected[i].executable);
      EXPECT_EQ(got[i].name, c.expected[i].name);
    }
  }
}

TEST(NativeDumpThreads, TaskEntriesAreDecimalWithoutOverflow) {
  int32_t tid = -1;
  // A leading zero does not mean octal: the result is 123, not 83.
  EXPECT_TRUE(TarzoNativeCrashDump::ParseTaskName("0123", &tid));
  EXPECT_EQ(tid, 123);
  // The largest int32_t is accepted; one more, below, must be refused rather than wrap to a
  // negative id.
  EXPECT_TRUE(TarzoNativeCrashDump::ParseTaskName("2147483647", &tid));
  EXPECT_FALSE(TarzoNativeCrashDump::ParseTaskName("12a", &tid));
  EXPECT_FALSE(TarzoNativeCrashDump::ParseTaskName("2147483648", &tid));
  EXPECT_FALSE(TarzoNativeCrashDump::ParseTaskName("", &tid));
  // Listing a directory also yields dot entries, which are not task ids.
  EXPECT_FALSE(TarzoNativeCrashDump::ParseTaskName(".", &tid));
}

TEST(NativeDumpLines, ReaderSplitsLinesAndStopsAtAnOverlongOne) {
  base_test::TempDir dir;
  const std::string path = dir.File("lines");
  // The 600-byte line makes GetNextLine return false, so "after" is never reached although it is
  // short.
  ASSERT_TRUE(base_test::WriteBytes(path, "one\ntwo\n" + std::string(600, 'x') + "\nafter\n"));
  LineReader reader;
  reader.fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(reader.fd, 0);
  std::vector<std::string> got;
  const char* line;
  size_t length;
  while (reader.GetNextLine(&line, &length)) {
    // Copied by length, which leaves out the newline, and before PopLine gives up the line.
    got.push_back(std::string(line, length));
    reader.PopLine(length);
  }
  close(reader.fd);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));

  ASSERT_TRUE(base_test::WriteBytes(path, "first\nlast without end"));
  // A new reader, so nothing left over from the overlong line reaches this part.
  LineReader tail;
  tail.fd = open(path.c_str(), O_RDONLY);
  got.clear();
  while (tail.GetNextLine(&line, &length)) {
    got.push_back(std::string(line, length));
    tail.PopLine(length);
  }
  close(tail.fd);
  // The end of the file closes the last line just as a newline would.
  EXPECT_EQ(got, (std::vector<std::string>{"first", "last without end"}));
}

TEST(NativeDumpText, SignalAndCodeNamesAndFrameLines) {
  EXPECT_STREQ(TarzoNativeCrashDump::SignalName(-1), "DUMP_REQUESTED");
  EXPECT_STREQ(TarzoNativeCrashDump::SignalName(0), "UNKNOWN");
  EXPECT_STREQ(TarzoNativeCrashDump::SignalName(11), "SIGSEGV");
  EXPECT_STREQ(TarzoNativeCrashDump::SignalName(16), "SIGSTKFLT");
  EXPECT_STREQ(TarzoNativeCrashDump::SignalName(31), "SIGSYS");
  // Names stop at 31, the last of the standard signals; -1 stands apart as a requested dump.
  EXPECT_STREQ(TarzoNativeCrashDump::SignalName(32), "UNKNOWN");
  EXPECT_STREQ(TarzoNativeCrashDump::SignalCodeName(0), "SI_USER");
  EXPECT_STREQ(TarzoNativeCrashDump::SignalCodeName(128), "SI_KERNEL");
  EXPECT_STREQ(TarzoNativeCrashDump::SignalCodeName(-6), "SI_TKILL");
  // The meaning of a positive code such as 1 depends on its signal, so the code alone cannot name
  // it.
  EXPECT_STREQ(TarzoNativeCrashDump::SignalCodeName(1), "none") << "fault-specific codes have no name";
  StackFrame frame;
  frame.pc = 0x12abc;
  frame.module = "/lib/libalpha.so";
  // The index is padded to two digits and the pc to 16 hex digits, which keeps the columns
  // aligned.
  EXPECT_EQ(TarzoNativeCrashDump::FrameLine(3, frame), "    #03 pc 0000000000012abc  /lib/libalpha.so");
  frame.module = "";
  EXPECT_EQ(TarzoNativeCrashDump::FrameLine(12, frame), "    #12 pc 0000000000012abc  ");
}

namespace {

struct Matched {
  std::string module;
  StackInfo info;
  std::vector<StackInfoItem> items;
  std::string stat;
};

// Frames keep only a pointer to the module path, so the strings passed in must outlive the call;
// the tests pass literals.
Matched Match(const std::vector<std::pair<const char*, uint64_t>>& frames, const std::string& app,
              const std::vector<std::string>& keywords) {
  PageArena arena;
  FrameList list(&arena, 8);
  for (const auto& [module, pc] : frames) {
    StackFrame f;
    f.module = module;
    f.pc = pc;
    list.push_back(f);
  }
  Matched m;
  m.module = TarzoNativeCrashDump::MatchFrames(list, app, keywords, &m.info, &m.items, &m.stat);
  return m;
}

}  // namespace

TEST(NativeDumpMatch, FirstFrameOfAKeywordModuleDecides) {
  const Matched m = Match({{"/system/lib64/libc.so", 0x10},
                           {"/data/app/com.app/base.odex", 0x20},
                           {"/data/app/com.app/lib/arm64/libbeta.so", 0x12abc},
                           {"/data/app/com.app/lib/arm64/libgamma.so", 0x40},
                           {"/data/app/com.app/lib/arm64/libalpha.so", 0x50}},
                          "com.app", {"alpha", "beta"});
  // Frame order beats keyword order: "alpha" is listed first, but libbeta.so is nearer the top of
  // the stack.
  EXPECT_EQ(m.module, "beta");
  // Frame 1 is the first whose path contains the package, though it matches no keyword.
  EXPECT_EQ(m.info.appFirstIndex, 1);
  EXPECT_EQ(m.info.moduleFirstIndex, 2);
  EXPECT_EQ(m.info.crashTag, "0000000000012abc");
  // The part of the path after "lib/".
  EXPECT_EQ(m.info.crashMsg, "arm64/libbeta.so");
  ASSERT_EQ(m.items.size(), 2u);
  EXPECT_EQ(m.items[0].index, 2);
  // The pc in decimal: 0x12abc is 76476. The crash tag above holds the same pc in hex.
  EXPECT_EQ(m.items[0].frame, "76476");
  EXPECT_EQ(m.items[1].index, 4);
  // One "index,pc," entry for each matched frame, joined by semicolons; 0x50 gives 80. The
  // libgamma.so frame between them leaves no entry.
  EXPECT_EQ(m.stat, "2,76476,;4,80,");
  // Only the length is checked, so a change in how the id is computed would pass here.
  EXPECT_EQ(m.info.stackId.size(), 32u);
}

TEST(NativeDumpMatch, EmptyPackageTestsEveryFrameAndSystemFramesMatchNothing) {
  const Matched any = Match({{"/vendor/libalpha.so", 0x10}}, "", {"alpha"});
  // With no package to look for, even a path outside the app counts, so the search starts at frame
  // 0.
  EXPECT_EQ(any.info.appFirstIndex, 0);
  EXPECT_EQ(any.module, "alpha");
  EXPECT_EQ(any.info.crashMsg, "/vendor/libalpha.so") << "no lib/ in the path: the whole path";

  const Matched none = Match({{"/system/lib64/libc.so", 0x10}, {"", 0x20}}, "com.app", {"alpha"});
  EXPECT_EQ(none.module, "");
  EXPECT_TRUE(none.items.empty());
  // -1 tells "no match" apart from a match at frame 0.
  EXPECT_EQ(none.info.moduleFirstIndex, -1);
}
