#include "base/time/time_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <regex>
#include <string>

namespace {

// Switches the process's time zone for one test.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

int64_t WallMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace

TEST(TimeUtilTest, NowWithOffsets) {
  const int64_t before = WallMs();
  const int64_t now = static_cast<int64_t>(TimeUtil::NowMs(0));
  const int64_t shifted = static_cast<int64_t>(TimeUtil::NowMs(3600000));
  const int64_t after = WallMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_GE(shifted - now, 3600000);
  EXPECT_LE(shifted - now, 3600000 + (after - before) + 1);

  // Whole-second offsets are exact; -1500 ms truncates toward zero to -1 s.
  for (int i = 0; i < 3; ++i) {
    const int64_t base = TimeUtil::NowSec(0);
    const int64_t minus = TimeUtil::NowSec(-1500);
    const int64_t plus = TimeUtil::NowSec(2999);
    if (TimeUtil::NowSec(0) != base) continue;  // crossed a second boundary; try again
    EXPECT_EQ(minus, base - 1);
    EXPECT_EQ(plus, base + 2);
    break;
  }
}

TEST(TimeUtilTest, TimeZoneHoursTruncates) {
  const std::pair<const char*, int> zones[] = {
      {"UTC0", 0}, {"IST-5:30", 5}, {"NST3:30", -3}, {"XYZ-14", 14}, {"ABC8", -8}};
  for (const auto& z : zones) {
    ScopedTimeZone tz(z.first);
    EXPECT_EQ(TimeUtil::TimeZoneHours(), z.second) << z.first;
  }
}

TEST(TimeUtilTest, GmtDateTimeShapes) {
  const std::string with = TimeUtil::GmtDateTime(0, true);
  const std::string without = TimeUtil::GmtDateTime(0, false);
  EXPECT_EQ(with.size(), 20u);
  EXPECT_EQ(without.size(), 16u);
  EXPECT_TRUE(std::regex_match(with, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << with;
  EXPECT_TRUE(std::regex_match(without, std::regex(R"(\d{8}T\d{6}Z)"))) << without;
  // Parsing the compact form back gives now (the text is UTC).
  std::string compact = without.substr(0, 8) + without.substr(9, 6);
  EXPECT_NEAR(static_cast<double>(TimeUtil::ParseDateTime(compact)),
              static_cast<double>(TimeUtil::NowSec(0)), 2.0);
  // A day ahead changes the date.
  const std::string ahead = TimeUtil::GmtDateTime(86400000, true);
  EXPECT_NE(ahead.substr(0, 10), with.substr(0, 10));
}

TEST(TimeUtilTest, LocalDateTimeShapes) {
  ScopedTimeZone tz("UTC0");
  struct Case {
    bool sep, iso, ms;
    const char* pattern;
  };
  const Case cases[] = {
      {true, false, true, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"},
      {false, true, true, R"(\d{8}T\d{9}Z)"},
      {false, false, false, R"(\d{8} \d{6})"},
      {true, true, false, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"},
      {false, false, true, R"(\d{8} \d{9})"},
  };
  for (const auto& c : cases) {
    const std::string text = TimeUtil::LocalDateTime(0, c.sep, c.iso, c.ms);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern)))
        << text << " sep=" << c.sep << " iso=" << c.iso << " ms=" << c.ms;
  }
  // In UTC the local ISO text is the GMT one (same second, barring a tick in between).
  const std::string local = TimeUtil::LocalDateTime(0, true, true, false);
  const std::string gmt = TimeUtil::GmtDateTime(0, true);
  EXPECT_EQ(local.substr(0, 16), gmt.substr(0, 16));
}

TEST(TimeUtilTest, LocalDateTimeFollowsZoneAndOffset) {
  ScopedTimeZone tz("XYZ-2");  // UTC+2
  for (int i = 0; i < 3; ++i) {
    const std::string gmt = TimeUtil::GmtDateTime(0, true);
    const std::string local = TimeUtil::LocalDateTime(-7200000, true, true, false);
    if (TimeUtil::GmtDateTime(0, true) != gmt) continue;
    EXPECT_EQ(local, gmt);
    break;
  }
  // A negative offset that is not whole seconds borrows from the seconds field.
  const std::string t = TimeUtil::LocalDateTime(-1, false, false, true);
  EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{8} \d{9})"))) << t;
}

TEST(TimeUtilTest, ParseDateTimeReadsUtc) {
  const std::pair<std::string, int64_t> cases[] = {
      {"19700101000000", 0},
      {"20240102030405", 1704164645},
      {"20240701120000", 1719835200},  // summer: no daylight-saving shift
      {"2024010203", 0},               // 10 characters: too short
      {"2024010203040", 0},            // 13 characters
      {"2024010203" "0000", 1704164400},
      {"20240102030405trailing", 1704164645},
  };
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
    ScopedTimeZone tz(zone);
    for (const auto& c : cases) EXPECT_EQ(TimeUtil::ParseDateTime(c.first), c.second) << c.first << " in " << zone;
  }
  // Non-digits read as 0 and never crash.
  EXPECT_NO_FATAL_FAILURE(TimeUtil::ParseDateTime("abcdefghijklmn"));
}
