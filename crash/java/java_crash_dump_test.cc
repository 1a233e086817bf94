// The Java dump: stack trace parsing as a table, module attribution, the written sections, and
// build ids against readelf.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/java/tarzo_java_crash_capture.h"
#include "crash/java/tarzo_java_crash_dump.h"
#include "crash/sdk/crash_version_info.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// Hands back its public fields, so a test sets the SDK info, parameters, keywords or launch time
// directly before the dump reads them.
class FixedProvider : public TarzoCrashSdkProvider {
 public:
  CrashVersionInfo info;
  CrashInitParam param;
  std::vector<std::string> keywords;
  // Non-null by default, so a matched dump in these tests also adds launch_time to its report; a
  // null pointer would leave that key out.
  std::shared_ptr<int64_t> launch = std::make_shared<int64_t>(1700000000);
  CrashVersionInfo& GetSDKInfo() override { return info; }
  const CrashInitParam& GetInitParam() override { return param; }
  std::vector<std::string> GetProxyModules() override { return keywords; }
  std::shared_ptr<int64_t> GetLaunchTime() override { return launch; }
};

// A path that cannot be opened gives an empty string, so a missing dump shows up as failed text
// checks.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char kStack[] =
    "java.lang.RuntimeException: outer failure\n"
    "\tat android.app.ActivityThread.main(ActivityThread.java:1)\n"
    "Caused by: java.lang.IllegalStateException: bad state\n"
    "\tat java.util.ArrayList.get(ArrayList.java:437)\n"
    "\tat com.example.app.Main.run(Main.java:10)\n"
    "\tat com.vantor.cliprasdk.Editor.play(Editor.java:55)\n"
    "\tat com.vantor.clipra.Core.start(Core.java:7)\n"
    "\t... 3 more\n";

}  // namespace

TEST(JavaStackParse, ClassMessageAndFrames) {
  struct Case {
    std::string text, cls, msg;
    int32_t first;
    size_t frames, lines;
  } cases[] = {
      {"java.lang.IllegalStateException: boom\n\tat a.B.c(B.java:1)\n\tat d.E.f(E.java:2)\n",
       "java.lang.IllegalStateException", "boom", 1, 2, 3},
      {kStack, "java.lang.IllegalStateException", "bad state", 3, 4, 8},
      {"java.lang.OutOfMemoryError: no room\nat a.B.c(B.java:1)\n", "java.lang.OutOfMemoryError", "no room", 1, 1, 2},
      // Both markers: the later one wins.
      {"x.FooException: y.BarError: deep\n\tat a.B.c(B.java:1)\n", "y.BarError", "deep", 1, 1, 2},
      {"x.BarError: y.FooException: deep\n\tat a.B.c(B.java:1)\n", "y.FooException", "deep", 1, 1, 2},
      // No ":" and no space: the whole line is class and message.
      {"Oops\n\tat a.B.c(B.java:1)\n", "Oops", "Oops", 1, 1, 2},
      // Blank lines and surrounding spaces do not count.
      {"\n\n  a.BException: m  \n\n\tat a.B.c(B.java:1)\n\n", "a.BException", "m", 1, 1, 2},
      {"", "", "", 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JavaStack s = TarzoJavaCrashDump::ParseJavaStack(c.text);
    EXPECT_EQ(s.exceptionClass, c.cls);
    EXPECT_EQ(s.message, c.msg);
    EXPECT_EQ(s.lines.size(), c.lines);
    // Empty text returns before firstFrameIndex is assigned, so the 1 in that row is not compared.
    if (c.lines) {
      EXPECT_EQ(s.firstFrameIndex, c.first);
    }
    EXPECT_EQ(s.frames.size(), c.frames);
  }
  const JavaStack s = TarzoJavaCrashDump::ParseJavaStack(kStack);
  ASSERT_EQ(s.frames.size(), 4u);
  EXPECT_EQ(s.frames[0], "java.util.ArrayList.get(ArrayList.java:437)");
  EXPECT_EQ(s.frames[3], "com.vantor.clipra.Core.start(Core.java:7)");
}

// Runs the same crash with the keyword list in both orders. "com.vantor.clipra" is a prefix of
// "com.vantor.cliprasdk", so a first-match search would give a different module for one of the two
// orders.
TEST(JavaCrashDump, TheLongestKeywordWinsWhateverTheOrder) {
  for (const auto& order : {std::vector<std::string>{"com.vantor.clipra", "com.vantor.cliprasdk"},
                            std::vector<std::string>{"com.vantor.cliprasdk", "com.vantor.clipra"}}) {
    // A fresh directory for each order, so the second pass cannot read the file of the first.
    base_test::TempDir dir;
    auto provider = std::make_shared<FixedProvider>();
    provider->info[CrashVersionInfo::kSdkId] = "cliprasdk";
    provider->info[CrashVersionInfo::kUuid] = "user-1";
    provider->keywords = order;
    auto file = TarzoCrashLogFile::Create(dir.path());
    // The name has to be made before Init, which refuses a file without one. The fixed seconds
    // take the place of the time(nullptr) that HandleCrash passes.
    file->MakeName(1709622489, *provider, "java");
    TarzoJavaCrashDump dump;
    ASSERT_TRUE(dump.Init(getpid(), gettid(), file, provider));
    std::string module;
    StackInfo info;
    // 0 means that a module matched and the file was written.
    EXPECT_EQ(dump.WriteCrashDumpFile("worker-1", kStack, &module, &info), 0);
    EXPECT_EQ(module, "com.vantor.cliprasdk");
    EXPECT_EQ(info.appFirstIndex, 4) << "the first frame that is not the system's";
    EXPECT_EQ(info.moduleFirstIndex, 5);
    // Counts all the lines of the text, including the two exception lines and "... 3 more", not
    // just the four parsed frames.
    EXPECT_EQ(info.stackDeep, 8);
    EXPECT_EQ(info.crashTag, "java.lang.IllegalStateException");
    EXPECT_EQ(info.crashMsg, "bad state ->at com.vantor.cliprasdk.Editor.play(Editor.java:55)");
    EXPECT_EQ(dump.items().size(), 2u);
    EXPECT_EQ(info.stackId, CrashMd5Hex(dump.stat_stack()));
    dump.UnInit();

    const std::string text = ReadText(file->GetFullPath());
    const std::string sep = "--- --- --- --- --- --- --- --- --- --- --- --- --- --- --- ---\n";
    // rfind with position 0 can match at the start alone, so this is a prefix check. The StackInfo
    // fields follow the values checked above: 4, 5, 8, the tag and the message.
    EXPECT_EQ(text.rfind("CrashModule: com.vantor.cliprasdk\nStackInfo: 4|5|8|java.lang.IllegalStateException|"
                         "bad state ->at com.vantor.cliprasdk.Editor.play(Editor.java:55)|\n"
                         "*** *** *** *** *** *** *** *** *** *** *** *** *** *** *** ***\n",
                         0),
              0u);
    EXPECT_NE(text.find("Log Type: java\nActivity: (none)\n" + sep), std::string::npos);
    // kStack already ends with a newline and WriteJavaStack adds one more, hence the blank line
    // before "Back traces ends.". The match runs on through the separator to "meminfo:", which
    // also fixes the order of these two sections.
    EXPECT_NE(text.find("Thread Name: 'worker-1'\nBack traces starts.\n" + std::string(kStack) +
                        "\nBack traces ends.\n" + sep + "meminfo:\n"),
              std::string::npos);
    EXPECT_NE(text.find("wk_moduleMatchExactly: 0\n"), std::string::npos);
    EXPECT_NE(text.find("wk_crash_type: 4\n"), std::string::npos);
    EXPECT_NE(text.find("wk_log_name: " + file->GetName() + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nstatus:\nName:"), std::string::npos);
    EXPECT_NE(text.find(sep + "##CRASH_INFO_END_FLAG##\n" + sep), std::string::npos);
    EXPECT_TRUE(CrashEndsWith(text, "##ALL_INFO_END_FLAG##\n" + sep));
    // One separator for each of the eight steps in WriteCrashDumpFile, so adding or removing a
    // step changes this number. The row of asterisks after the header is not counted.
    size_t sections = 0;
    for (size_t p = text.find(sep); p != std::string::npos; p = text.find(sep, p + 1)) ++sections;
    EXPECT_EQ(sections, 8u);
  }
}

// Covers the two failure results: -1 when no module matches, and 1 when a module matched but its
// file could not be written.
TEST(JavaCrashDump, NoMatchNoFileAndAnUnopenableFile) {
  base_test::TempDir dir;
  auto provider = std::make_shared<FixedProvider>();
  provider->keywords = {"com.vantor.clipra"};
  auto file = TarzoCrashLogFile::Create(dir.path());
  file->MakeName(1709622489, *provider, "java");
  {
    TarzoJavaCrashDump dump;
    ASSERT_TRUE(dump.Init(getpid(), gettid(), file, provider));
    // Starts with a value, to show that a dump without a match overwrites it with an empty string.
    std::string module = "x";
    StackInfo info;
    // Both frames have system prefixes, java. and android., so they are skipped before any keyword
    // is tried and appFirstIndex keeps its -1.
    EXPECT_EQ(dump.WriteCrashDumpFile("t", "java.lang.Error: e\n\tat java.lang.Thread.run(Thread.java:1)\n"
                                           "\tat android.os.Looper.loop(Looper.java:2)\n",
                                      &module, &info),
              -1);
    EXPECT_EQ(module, "");
    EXPECT_EQ(info.appFirstIndex, -1);
    // The file must not exist: a crash that belongs to no module leaves nothing on disk.
    EXPECT_NE(access(file->GetFullPath().c_str(), F_OK), 0);
    // The same dump object runs again with empty text. Its line count must drop to 0 and not keep
    // the 3 of the previous run.
    StackInfo empty;
    EXPECT_EQ(dump.WriteCrashDumpFile("t", "", &module, &empty), -1);
    EXPECT_EQ(empty.stackDeep, 0);
  }
  // A matched crash whose file cannot be opened.
  auto missing = TarzoCrashLogFile::Create(dir.path() + "/no/such/dir");
  // Naming the file and Init both succeed although the directory does not exist; the failure
  // appears once a module has matched and the dump is written.
  missing->MakeName(1709622489, *provider, "java");
  TarzoJavaCrashDump dump;
  ASSERT_TRUE(dump.Init(getpid(), gettid(), missing, provider));
  std::string module;
  StackInfo info;
  EXPECT_EQ(dump.WriteCrashDumpFile("t", kStack, &module, &info), 1);
  // Without a name there is nothing to write to.
  TarzoJavaCrashDump unnamed;
  // An unnamed file and a null file are both turned down by Init, before any stack is looked at.
  EXPECT_FALSE(unnamed.Init(getpid(), gettid(), TarzoCrashLogFile::Create(dir.path()), provider));
  EXPECT_FALSE(unnamed.Init(getpid(), gettid(), nullptr, provider));
}

// Uses readelf as the reference for the running binary, then checks that reading a file piecewise
// and parsing its whole image agree. Needs readelf and sed on the machine.
TEST(CrashDumpFile, BuildIdsEqualReadelfs) {
  std::string expected;
  char self[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the size less one leave a zero byte at the
  // end.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const std::string command = std::string("readelf -n '") + self + "' | sed -n 's/.*Build ID: *//p'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  // fgets keeps the newline, which strcspn cuts off. With no output, expected stays empty and the
  // assertion below ends the test, so two empty ids are never compared as a success.
  if (fgets(line, sizeof(line), p)) expected = CrashTrimSpaces(std::string(line).substr(0, strcspn(line, "\n")));
  pclose(p);
  ASSERT_FALSE(expected.empty()) << "the test binary carries a build id";
  EXPECT_EQ(TarzoAndroidCrashDump::ReadElfBuildId(self), expected);
  EXPECT_EQ(TarzoAndroidCrashDump::GetBuildId(self), expected);
  EXPECT_EQ(TarzoAndroidCrashDump::ReadElfBuildId("/no/such/file"), "");
  // The pieces read from the file give what the whole image gives, for libraries of every size.
  base_test::TempDir cuts;
  std::vector<std::string> paths = {self, "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                                    "/etc/hostname"};
  {
    std::ifstream whole(self, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // Cut before the section headers and inside them.
    for (const size_t keep : {size_t{64}, image.size() / 2, image.size() - 100}) {
      const std::string cut = cuts.File("cut" + std::to_string(keep));
      // The temporary stream closes at the end of this statement, so the cut file is complete when
      // it is read below.
      std::ofstream(cut, std::ios::binary).write(image.data(), static_cast<std::streamsize>(keep));
      paths.push_back(cut);
    }
  }
  for (const std::string& path : paths) {
    std::ifstream whole(path, std::ios::binary);
    // Library paths differ between systems; one that cannot be opened is skipped.
    if (!whole) continue;
    const std::string image((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // Compares the two readers with each other and not with readelf, so for a cut file an empty id
    // is fine as long as both return it.
    EXPECT_EQ(TarzoAndroidCrashDump::ReadElfBuildId(path),
              TarzoAndroidCrashDump::ParseElfBuildId(reinterpret_cast<const uint8_t*>(image.data()), image.size()))
        << path;
  }
  // Cut images and a file that is not ELF give no id.
  std::ifstream in(self, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t size : {size_t{0}, size_t{16}, size_t{64}, image.size() / 2})
    EXPECT_EQ(TarzoAndroidCrashDump::ParseElfBuildId(reinterpret_cast<const uint8_t*>(image.data()), size), "");
  const std::string text = "not an elf file at all, just some text to read through";
  EXPECT_EQ(TarzoAndroidCrashDump::ParseElfBuildId(reinterpret_cast<const uint8_t*>(text.data()), text.size()), "");
  char path[255];
  // "/proc/12345/" is 12 characters and the node 250, so 262 plus the terminator do not fit in 255
  // bytes. The path must be refused, not shortened.
  EXPECT_FALSE(TarzoAndroidCrashDump::BuildProcPath(path, sizeof(path), 12345, std::string(250, 'n').c_str()));
  EXPECT_FALSE(TarzoAndroidCrashDump::BuildProcPath(path, sizeof(path), 0, "status"));
  EXPECT_FALSE(TarzoAndroidCrashDump::BuildProcPath(path, sizeof(path), 1, ""));
  ASSERT_TRUE(TarzoAndroidCrashDump::BuildProcPath(path, sizeof(path), 12345, "status"));
  EXPECT_STREQ(path, "/proc/12345/status");
  // Compares the end of the name, since it may carry a directory. Renaming the test binary breaks
  // this line.
  EXPECT_TRUE(CrashEndsWith(TarzoAndroidCrashDump::ReadProcessName(getpid()), "crash_java_test"));
}

TEST(JavaCrashCapture, WithoutTheHookRegistrationIsRefused) {
  // No JVM in this binary: the hook cannot be found, so only native capture could work.
  std::vector<std::string> errors;
  // The lambda holds a reference to errors, so the callback is reset below before errors goes out
  // of scope.
  TarzoCrashLogger::GetInstance().SetLogCallback([&](int32_t level, const std::string&, const std::string& m) {
    if (level == kCrashLogError) errors.push_back(m);
  });
  base_test::TempDir dir;
  // The first use of the shared instance, so Prepare runs here, with the log callback already in
  // place.
  auto capture = TarzoJavaCrashCapture::MakeForCore(std::make_shared<FixedProvider>(),
                                                    TarzoCrashLogFile::Create(dir.path()), nullptr);
  EXPECT_FALSE(TarzoJavaCrashCapture::GetInstance()->prepared());
  EXPECT_FALSE(capture->TryRegister());
  capture->Activate();
  TarzoCrashLogger::GetInstance().SetLogCallback(nullptr);
  // Compares whole messages, so the texts logged by Register and CallHook are part of what is
  // tested. A search is used because errors may also hold what Prepare logged.
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Register failed"), errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "Active failed"), errors.end());
  capture->Deactivate();
}
