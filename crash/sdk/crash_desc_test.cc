// The crash description file: what a crash saves is what the next start reads, earlier formats,
// malformed files, and the log window asked for after a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crash/capture/tarzo_crash_log_file.h"
#include "base/thread/mutex.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/tarzo_crash_sdk_impl.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

// Records the logger's messages for as long as it lives. The constructor hands the logger
// singleton a callback that holds this object's address, and the destructor takes it away again,
// so the logger is not left calling a dead object. A test creates it just before the step whose
// messages it wants to check.
class CrashLogLines {
 public:
  CrashLogLines() {
    TarzoCrashLogger::GetInstance().SetLogCallback([this](int32_t, const std::string&, const std::string& m) {
      MutexLock lock(&mutex_);
      lines_.push_back(m);
    });
  }
  ~CrashLogLines() { TarzoCrashLogger::GetInstance().SetLogCallback(nullptr); }
  // Matches a whole message and not a part of one, so an expected text has to agree with the
  // logged one to the letter.
  bool Has(const std::string& text) {
    MutexLock lock(&mutex_);
    for (const auto& line : lines_)
      if (line == text) return true;
    return false;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> lines_ PXNE_GUARDED_BY(mutex_);
};

// Each call stands for one start of the process on the given directory. Init itself reads the
// description file found there, so a test must put the file in place before calling this. The user
// id set here is also the first part of the ids of crashes saved through this core.
std::shared_ptr<TarzoCrashSdkImpl> MakeCore(const std::string& dir) {
  CrashInitParam p;
  p.crashDir = dir + "/";
  p.uploadEnabled = false;
  CrashVersionInfo v;
  v[CrashVersionInfo::kSdkId] = "cliprasdk";
  v[CrashVersionInfo::kSdkVersion] = "3.0.0";
  v[CrashVersionInfo::kUuid] = "user-1";
  auto core = std::make_shared<TarzoCrashSdkImpl>();
  core->Init(p, v);
  return core;
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// when the function returns.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened gives an empty string, so the caller's comparison fails instead of
// the helper.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(CrashDescription, WhatACrashSavesTheNextStartReadsAndRemoves) {
  base_test::TempDir dir;
  CrashDescInfo saved;
  {
    auto core = MakeCore(dir.path());
    auto file = TarzoCrashLogFile::Create(dir.path() + "/");
    // The name is given rather than generated, which makes the path and the id hashed from it
    // predictable. Its 20231114221320 is the UTC form of the 1700000000 set as the crash time
    // below.
    file->AdoptName("cliprasdk_3.0.0_t_m_14_1700000000_20231114221320_fg_java.log");
    file->GetCrashTime() = 1700000000;
    StackInfo stack;
    stack.appFirstIndex = 1;
    stack.moduleFirstIndex = 2;
    stack.stackDeep = 9;
    stack.crashTag = "java.lang.IllegalStateException";
    // A bar and a backslash in the message: the file stays readable.
    stack.crashMsg = "bad | state \\p \\ ->at com.vantor.clipra.A.b(A.java:1)";
    stack.stackId = "0123456789abcdef0123456789abcdef";
    saved = saveCrashDescInfo(*core, "com.vantor.clipra", stack, 4, 0, file);
    ASSERT_TRUE(saved.IsValid());
    // The id hashes the user id directly followed by the full log path, so a change in how either
    // is written changes the id.
    EXPECT_EQ(saved.crashId, CrashMd5Hex("user-1" + file->GetFullPath()));
    EXPECT_EQ(ReadText(dir.File(".crash_desc_info")), CrashDescText(saved) + "\n");
  }
  // Listening starts only after the crash was saved, so the messages checked below come from the
  // second start.
  CrashLogLines logs;
  auto next = MakeCore(dir.path());
  const CrashDescInfo& read = next->last_crash();
  ASSERT_TRUE(read.IsValid());
  EXPECT_EQ(read.crashModule, saved.crashModule);
  EXPECT_EQ(read.crashTime, "1700000000");
  EXPECT_EQ(read.crashType, 4);
  EXPECT_EQ(read.logName, saved.logName);
  EXPECT_EQ(read.logPath, saved.logPath);
  EXPECT_EQ(read.captureResult, 0);
  EXPECT_EQ(read.crashId, saved.crashId);
  EXPECT_EQ(read.stackInfo.appFirstIndex, 1);
  EXPECT_EQ(read.stackInfo.moduleFirstIndex, 2);
  EXPECT_EQ(read.stackInfo.stackDeep, 9);
  EXPECT_EQ(read.stackInfo.crashTag, saved.stackInfo.crashTag);
  EXPECT_EQ(read.stackInfo.crashMsg, saved.stackInfo.crashMsg);
  EXPECT_EQ(read.stackInfo.stackId, saved.stackInfo.stackId);
  EXPECT_EQ(read.launchTime, saved.launchTime);
  // The file is gone after one read, which keeps the same crash from being taken up again by a
  // later start.
  EXPECT_NE(access(dir.File(".crash_desc_info").c_str(), F_OK), 0);
  // The log window opens 1800 seconds, half an hour, before the launch of the process that crashed
  // and closes at the crash time. That is why the launch time has to survive in the file.
  const long long launch = std::stoll(saved.launchTime);
  EXPECT_TRUE(logs.Has("upload log from " + std::to_string(launch - 1800) + " to 1700000000"));
}

TEST(CrashDescription, EarlierFormatsAndMalformedTexts) {
  // Each value ends with a bar, so the count of bars is the count of values. The order is module,
  // crash time, crash type, log name, log path and capture result; the seventh is the crash id; up
  // to thirteen follow the two frame indexes, stack depth, tag, message and stack id. The launch
  // time is the fourteenth and last.
  const std::string six = "m|1700000000|0|n.log|/d/n.log|1|";
  const std::string seven = "m|1700000000|0|n.log|/d/n.log|1|id|";
  const std::string thirteen = "m|1700000000|4|n.log|/d/n.log|0|id|3|3|12|tag|msg|sid|";
  struct Case {
    std::string text;
    bool accepted;
    // Empty when the case checks only whether the text is accepted, not what is logged.
    std::string message;
  } cases[] = {
      {six + "\n", true, ""},
      {seven + "\n", true, ""},
      {thirteen + "\n", true, ""},
      {thirteen + "1699990000|\n", true, ""},
      {"m|1700000000|0|n.log|/d/n.log|1|id|-1|3|12|tag|msg|sid|1|\n", false,
       "parseCrashDescContent failed: appFirstIndex(-1) is invalid"},
      {"m|1700000000|6|n.log|/d/n.log|1|\n", false, "parseCrashDescContent failed: crashType(6) is over range"},
      {"m|17x|0|n.log|/d/n.log|1|\n", false, "parseCrashDescContent failed: crashTime(17x) is invalide"},
      {"m|1700000000|0|n.log|/d/n.log|2|\n", false, "parseCrashDescContent failed: captureResult(2) is invalid"},
      {"m|1700000000|0||/d/n.log|1|\n", false, "parseCrashDescContent failed: value(index=3) is empty"},
      {"m|1700000000|0|n.log|/d/n.log|1|id|3|3|99999999999|tag|msg|sid|1|\n", false,
       "parseCrashDescContent failed: stackDeep(99999999999) is invalid"},
      {"m|1700000000|0|n.log|\n", false, "parseCrashDescContent failed: index(12) not macthed(14)"},
      {thirteen + "1|extra|\n", false, ""},
      // An unescaped bar of an old file still splits the message, and the file is refused.
      {"m|1700000000|4|n.log|/d/n.log|0|id|3|3|12|tag|a|b|sid|1|\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh directory for each case, so no case can read a file that another one left.
    base_test::TempDir dir;
    WriteText(dir.File(".crash_desc_info"), c.text);
    CrashLogLines logs;
    auto core = MakeCore(dir.path());
    EXPECT_EQ(core->last_crash().IsValid(), c.accepted);
    EXPECT_NE(access(dir.File(".crash_desc_info").c_str(), F_OK), 0) << "read once, then removed";
    if (!c.message.empty()) {
      EXPECT_TRUE(logs.Has(c.message));
    }
    if (!c.accepted) {
      // A refused text leaves nothing half filled. The case with fifteen values carries a valid
      // type 4 and log name, yet the type reads -1 and the name is empty.
      EXPECT_EQ(core->last_crash().crashType, -1);
      EXPECT_TRUE(core->last_crash().logName.empty());
    }
  }
  // Six values: the id is the MD5 of the path and the rest stays initial.
  base_test::TempDir dir;
  WriteText(dir.File(".crash_desc_info"), six + "\n");
  // The six values hold no launch time, so the window's start is counted back from the crash time:
  // 88200 is 86400 + 1800, a day plus the usual half hour, which gives 1699911800.
  CrashLogLines logs;
  auto core = MakeCore(dir.path());
  // Only the path is hashed here; the ids of newly saved crashes have the user id in front.
  EXPECT_EQ(core->last_crash().crashId, CrashMd5Hex("/d/n.log"));
  EXPECT_EQ(core->last_crash().captureResult, 1);
  EXPECT_EQ(core->last_crash().stackInfo.appFirstIndex, -1);
  // No launch time: a day and a half hour before the crash.
  EXPECT_TRUE(logs.Has("upload log from " + std::to_string(1700000000LL - 88200) + " to 1700000000"));
}

TEST(CrashDescription, NoFileAndAnEmptyModuleLeaveNothing) {
  base_test::TempDir dir;
  CrashLogLines logs;
  auto core = MakeCore(dir.path());
  // With no file there is still an object to refer to, so callers test IsValid() rather than a
  // pointer.
  EXPECT_FALSE(core->last_crash().IsValid());
  EXPECT_TRUE(logs.Has("want upload log but last crash is invalid so ignore"));
  auto file = TarzoCrashLogFile::Create(dir.path());
  file->AdoptName("x_1_2_3_4_5_20231114221320_fg_java.log");
  // A description needs a module name. The refusal shows in the returned value as well as in the
  // log, and since no file is written the next start finds no crash.
  EXPECT_FALSE(saveCrashDescInfo(*core, "", StackInfo(), 4, 0, file).IsValid());
  EXPECT_TRUE(logs.Has("saveCrashDescInfo failed: crashModule is empty"));
  EXPECT_NE(access(dir.File(".crash_desc_info").c_str(), F_OK), 0);
}
