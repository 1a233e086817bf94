// The crash logger and the crash text and time helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"

namespace {

// One call of the sink, with copies of its texts so that they can be checked after the call.
struct Line {
  int32_t level;
  std::string tag, message;
};

// Records what reaches the sink, in call order.
class CrashLoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    TarzoCrashLogger::GetInstance().SetLogCallback(
        [this](int32_t level, const std::string& tag, const std::string& message) {
          lines_.push_back({level, tag, message});
        });
  }
  // The logger outlives the test and the sink holds this fixture's address, so the sink must go
  // before the fixture does.
  void TearDown() override { TarzoCrashLogger::GetInstance().SetLogCallback(nullptr); }
  std::vector<Line> lines_;
};

// Local times in these tests are read in UTC, so the expected epoch values are fixed numbers.
class UtcZone : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    saved_ = tz ? tz : "";
    // Tells an unset TZ from an empty one, which mean different things when restored.
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // localtime_r need not look at TZ again by itself, so the change is applied here.
    tzset();
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

}  // namespace

TEST(CrashLogger, LinesBeforeASinkAreLostAndAnEmptySinkSilencesAgain) {
  TarzoCrashLogger& logger = TarzoCrashLogger::GetInstance();
  // The logger is one object for the whole process, so the test first clears whatever sink is
  // there.
  logger.SetLogCallback(nullptr);
  EXPECT_FALSE(logger.IsEnabled(kZelLogError));
  CRASH_LOG(kZelLogError, "lost %d", 1);
  std::vector<std::string> seen;
  logger.SetLogCallback([&](int32_t, const std::string&, const std::string& m) { seen.push_back(m); });
  EXPECT_TRUE(logger.IsEnabled(kZelLogDebug));
  CRASH_LOG(kZelLogDebug, "kept %d", 2);
  logger.SetLogCallback(nullptr);
  CRASH_LOG(kZelLogError, "lost %d", 3);
  // Only the line logged between the two empty sinks arrives; earlier and later ones are not
  // queued.
  EXPECT_EQ(seen, std::vector<std::string>{"kept 2"});
}

TEST_F(CrashLoggerTest, EveryLevelPassesAsTheSinksNumberWithTheSourceLocationAsTagAndLongLinesAreCut) {
  // The log call must stay on the line directly above the __LINE__ below, which subtracts 1 to get
  // the line number expected in the tag.
  for (int level = kZelLogVerbose; level <= kZelLogError; ++level) CRASH_LOG(level, "level %d", level);
  const int line = __LINE__ - 1;
  // The sink's numbers: 1 detail, 2 information, 3 warning, 4 error.
  const int32_t sink_levels[] = {1, 1, 2, 3, 4};
  ASSERT_EQ(lines_.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines_[i].level, sink_levels[i]);
    EXPECT_EQ(lines_[i].tag, "crash_common_test.cc:" + std::to_string(line));
    EXPECT_EQ(lines_[i].message, "level " + std::to_string(kZelLogVerbose + i));
  }
  const std::string long_text(3000, 'x');
  CRASH_LOG(kZelLogInfo, "%s", long_text.c_str());
  // The message buffer holds 2048 bytes including the terminator, so 2047 of the 3000 characters
  // remain.
  EXPECT_EQ(lines_.back().message, std::string(2047, 'x'));
}

// Log calls a copy of the sink with the mutex released. Otherwise SetLogCallback would ask for a
// mutex its own thread holds, and would replace the function while it runs.
TEST_F(CrashLoggerTest, ASinkMayReplaceTheSinkWhileItRuns) {
  int calls = 0;
  TarzoCrashLogger::GetInstance().SetLogCallback([&](int32_t, const std::string&, const std::string&) {
    ++calls;
    TarzoCrashLogger::GetInstance().SetLogCallback(nullptr);
  });
  CRASH_LOG(kZelLogInfo, "one");
  CRASH_LOG(kZelLogInfo, "two");
  // The first line removed the sink, so the second finds none.
  EXPECT_EQ(calls, 1);
}

TEST(CrashText, SplitTrimAndAffixes) {
  // Leading, doubled and trailing delimiters give no empty pieces.
  EXPECT_EQ(CrashSplit("__a_b__c_", "_", false), (std::vector<std::string>{"a", "b", "c"}));
  // Emptiness is decided before trimming: the last piece is two spaces, so it is kept and then
  // becomes "".
  EXPECT_EQ(CrashSplit(" a ,, b ,  ", ",", true), (std::vector<std::string>{"a", "b", ""}));
  // The delimiter text is a set of single characters, not one long separator.
  EXPECT_EQ(CrashSplit("a b\tc", " \t", false), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(CrashSplit("", ",", false).empty());
  EXPECT_TRUE(CrashSplit(",,,", ",", false).empty());

  EXPECT_EQ(CrashTrimSpaces("  a b  "), "a b");
  EXPECT_EQ(CrashTrimSpaces("\ta\t"), "\ta\t");
  EXPECT_EQ(CrashTrimSpaces("    "), "");
  EXPECT_EQ(CrashTrimSpaces(""), "");

  EXPECT_TRUE(CrashStartsWith("libpxne.so", "lib"));
  EXPECT_FALSE(CrashStartsWith("li", "lib"));
  EXPECT_TRUE(CrashEndsWith("dump.log.gz", ".gz"));
  // A suffix longer than the text must fail before the start position is computed, as 2 - 3 would
  // wrap around.
  EXPECT_FALSE(CrashEndsWith("gz", ".gz"));
  EXPECT_TRUE(CrashEndsWith("x", ""));

  // The length 5 leaves out the terminator.
  char buffer[] = "a_b_c";
  EXPECT_TRUE(CrashReplaceChar(buffer, 5, '_', '-'));
  EXPECT_STREQ(buffer, "a-b-c");
  // The first call left no '_', so nothing is replaced and the result is false.
  EXPECT_FALSE(CrashReplaceChar(buffer, 5, '_', '-'));
}

TEST(CrashText, NumbersAndHex) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // The limit is tested on both sides: 2147483647 passes and one more fails. A sign or a space is
  // not a digit, while leading zeros are accepted.
  const Case cases[] = {{"0", true, 0},           {"2147483647", true, 2147483647}, {"2147483648", false, 0},
                        {"9999999999", false, 0}, {"", false, 0},                   {"12a", false, 0},
                        {"-1", false, 0},         {" 1", false, 0},                 {"007", true, 7}};
  for (const Case& c : cases) {
    // The -5 shows whether a failed parse left the output alone.
    int32_t value = -5;
    EXPECT_EQ(CrashParseDecimal(c.text, &value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -5) << c.text;
  }

  EXPECT_EQ(CrashDigitCount(0), 1);
  EXPECT_EQ(CrashDigitCount(9), 1);
  EXPECT_EQ(CrashDigitCount(10), 2);
  // The largest 64-bit value has 20 digits.
  EXPECT_EQ(CrashDigitCount(18446744073709551615ull), 20);
  // The '#' filling shows that exactly three characters are written and no terminator follows.
  char digits[8] = "#######";
  CrashWriteDigits(digits, 7, 3);
  EXPECT_EQ(std::string(digits, 4), "007#");
  CrashWriteDigits(digits, 12345, 3);
  EXPECT_EQ(std::string(digits, 4), "345#");

  const char* end = nullptr;
  // 1 * 16 + 15 = 31, and the end points at the 'Z'.
  const char* text = "1fZ";
  EXPECT_EQ(CrashParseHex(text, &end), 31u);
  EXPECT_EQ(end, text + 2);
  EXPECT_EQ(CrashParseHex("7fFFffFFffFFffFF", nullptr), 0x7fffffffffffffffull);
  // Without any digit the value is 0 and the end equals the start, which tells this case from a
  // real "0".
  text = "zz";
  EXPECT_EQ(CrashParseHex(text, &end), 0u);
  EXPECT_EQ(end, text);

  // The bytes cover a leading zero and both sides of the step from '9' to 'a'.
  const unsigned char bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(CrashHexEncode(bytes, 4, false), "009fa0ff");
  EXPECT_EQ(CrashHexEncode(bytes, 4, true), "009FA0FF");
  // RFC 1321 test suite.
  EXPECT_EQ(CrashMd5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CrashMd5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(UtcZone, LocalTimeFormatting) {
  // 1706745599 is the last second of January 2024 in UTC.
  EXPECT_EQ(FormatLocalTime(1706745599, "%Y%m%d%H%M%S", 0), "error1");
  EXPECT_EQ(FormatLocalTime(1706745599, "%Y%m%d%H%M%S", 64), "20240131235959");
  // Fourteen characters and the terminator need exactly 15 bytes; 14 are too few.
  EXPECT_EQ(FormatLocalTime(1706745599, "%Y%m%d%H%M%S", 15), "20240131235959");
  EXPECT_EQ(FormatLocalTime(1706745599, "%Y%m%d%H%M%S", 14), "error2");
  // strftime returns 0 for an empty result too, so it cannot be told from one that did not fit.
  EXPECT_EQ(FormatLocalTime(0, "", 8), "error2");
  int64_t stored = 0;
  const int64_t now = NowSeconds(&stored);
  EXPECT_EQ(now, stored);
  // The clock may move on between the two calls, so the difference can exceed 100.
  EXPECT_GE(SecondsSince(now - 100), 100);
  EXPECT_EQ(GetLaunchTimeValue(nullptr), 0);
  EXPECT_EQ(GetLaunchTimeValue(std::make_shared<int64_t>(42)), 42);
}

TEST_F(UtcZone, CrashTimeIsReadFromTheSeventhField) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"cliprasdk_3.0.0-basic_240912155428_Pixel-7_14_1706745599_20240131235959_fg_jni.log", true},
      {"a_b_c_d_e_f_2024013123595_fg_jni.log", false},   // 13 digits
      {"a_b_c_d_e_f_2024013123595x_fg_jni.log", false},  // not digits
      {"a_b_c_d_e_f_20240131235959", false},             // last piece: not a token
      {"a_b_c_d_e_f__x_y", false},                       // empty field
      {"a_b_c", false},
  };
  for (const Case& c : cases) {
    TarzoCrashLogFile file("/d");
    // The 7 shows whether a failed parse left the crash time untouched.
    file.GetCrashTime() = 7;
    EXPECT_EQ(parseCrashTime(file, c.name, "_", 6), c.ok) << c.name;
    EXPECT_EQ(file.GetCrashTime(), c.ok ? 1706745599 : 7) << c.name;
  }
  TarzoCrashLogFile file("/d");
  // With no delimiters there are no tokens, whatever the index.
  EXPECT_FALSE(parseCrashTime(file, "a_b_c_d_e_f_20240131235959_x", "", 6));
  EXPECT_TRUE(parseCrashTime(file, "20240131235959-x", "-", 0));
  EXPECT_TRUE(file.AdoptName("a_b_c_d_e_f_20240131235959_bg_java.log"));
  EXPECT_EQ(file.GetCrashTime(), 1706745599);
  EXPECT_EQ(file.GetFullPath(), "/d/a_b_c_d_e_f_20240131235959_bg_java.log");
  // The new name is taken even though no time could be read from it, and the path joined for the
  // earlier name is dropped.
  EXPECT_FALSE(file.AdoptName(".crash_desc_info"));
  EXPECT_EQ(file.GetName(), ".crash_desc_info");
  EXPECT_EQ(file.GetFullPath(), "/d/.crash_desc_info");
}
