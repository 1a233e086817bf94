/*
 * Checks the stream log by marking a position in the host's log record, logging, and comparing
 * what was added since the mark. The cases cover both minimums, the header and priority mapping,
 * splitting of long texts and severity names. The fatal report needs a process that dies, so it
 * travels back to the test through a temporary file.
 */
#include "base/rtc/rtc_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/log/host_logcat.h"

namespace {

class StreamLog : public testing::Test {
 protected:
  void SetUp() override { mark_ = HostLogcatMark(); }
  // The minimums are process-wide, so a test that lowers them would otherwise change what later
  // tests see written.
  void TearDown() override { RtcLogSetMinSeverityForTesting(kRtcLogMinSeverity); }
  std::vector<HostLogRecord> Written() { return HostLogcatSince(mark_); }
  size_t mark_ = 0;
};

}  // namespace

TEST_F(StreamLog, BelowTheMinimumNothingIsWritten) {
  // Stopped by the macro's call-site test, so no message object is built.
  RTC_LOG(5) << "dropped";
  // Built directly, past the macro; here the destructor's own test drops the text.
  RtcLogMessage("a.cc", 1, 5).stream() << "dropped at completion";
  EXPECT_TRUE(Written().empty());
}

TEST_F(StreamLog, HeaderTagAndPriorities) {
  // The mixed separators check that the name is cut after the last one of either kind. The tag
  // must appear both as the log tag and inside the text.
  RtcLogMessage::CreateWithTag("src/dir\\Foo.java", 12, 6, "Cam").stream() << "open failed";
  RtcLogMessage(nullptr, 0, 6).stream() << "no file";
  auto out = Written();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].tag, "Cam");
  EXPECT_EQ(out[0].prio, 0);
  EXPECT_EQ(out[0].text, "[NONE] (Foo.java:12): Cam: open failed\n");
  EXPECT_EQ(out[1].tag, "vantor_rtc");
  EXPECT_EQ(out[1].text, "[NONE] no file\n");

  RtcLogSetMinSeverityForTesting(0);
  // Indexed by severity: 0 is logged as INFO (4), 1 to 5 move up by one, and 6 gets 0.
  const int expected_prio[] = {4, 2, 3, 4, 5, 6, 0};
  for (int sev = 0; sev <= 6; ++sev) {
    size_t mark = HostLogcatMark();
    RTC_LOG(sev) << "x";
    auto rec = HostLogcatSince(mark);
    ASSERT_EQ(rec.size(), 1u) << sev;
    EXPECT_EQ(rec[0].prio, expected_prio[sev]) << sev;
    if (sev == 0) {
      EXPECT_EQ(rec[0].text, "SENSITIVE");
    }
  }
}

TEST_F(StreamLog, LongMessagesAreSplitIntoNumberedPieces) {
  std::string body(1991, 'a');  // with "[NONE] " and the line break: 1999 bytes
  RtcLogMessage(nullptr, 0, 6).stream() << body;
  auto out = Written();
  ASSERT_EQ(out.size(), 3u);
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    std::string label = "[" + std::to_string(i + 1) + "/3] ";
    ASSERT_EQ(out[i].text.rfind(label, 0), 0u) << out[i].text.substr(0, 10);
    joined += out[i].text.substr(label.size());
  }
  // The label "[1/3] " takes 6 bytes and is not counted in the 964 bytes of text.
  EXPECT_EQ(out[0].text.size() - 6, 964u);
  EXPECT_EQ(joined, "[NONE] " + body + "\n");

  // 963 bytes stay one line.
  size_t mark = HostLogcatMark();
  // The 8 bytes taken off are "[NONE] " (7) and the line break (1), which makes 963 in total, the
  // longest text written without a label.
  RtcLogMessage(nullptr, 0, 6).stream() << std::string(963 - 8, 'b');
  auto one = HostLogcatSince(mark);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text.size(), 963u);
}

TEST(StreamLogFatal, ReportIsWrittenVerbatimAndAborts) {
  char path[] = "/tmp/pxne_fatal_XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  // The statement runs in a child process, so the variable and the abort do not touch this one;
  // the parent only reads the file the child left.
  EXPECT_DEATH(
      {
        setenv("PXNE_LOGCAT_FILE", path, 1);
        errno = 0;
        int x = 0;
        RTC_CHECK(x > 0) << "bad size %s";
      },
      "");
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  unlink(path);
  std::string text = all.str();
  // The record's header line, then the report.
  size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::istringstream head(text.substr(0, nl));
  int prio;
  size_t tag_len, text_len;
  head >> prio >> tag_len >> text_len;
  EXPECT_EQ(prio, 6);
  EXPECT_EQ(text.substr(nl + 1, 3), "rtc");
  // The tag and text follow the header line with no separator, so the lengths read from it are
  // what divides them.
  std::string report = text.substr(nl + 1 + 3, text_len);
  const std::string expected_start = "\n\n#\n# Fatal error in " __FILE__ ", line ";
  EXPECT_EQ(report.rfind(expected_start, 0), 0u) << report;
  // The "%s" must come through untouched, and the zero is the errno value set just before the
  // check.
  EXPECT_NE(report.find("\n# last system error: 0\n# Check failed: x > 0\n# bad size %s\n#\n"), std::string::npos)
      << report;
}

TEST(StreamLogNames, SeveritiesOutsideTheTableGetTheirNumber) {
  EXPECT_EQ(RtcLogSeverityName(0), "SENSITIVE");
  EXPECT_EQ(RtcLogSeverityName(6), "NONE");
  EXPECT_EQ(RtcLogSeverityName(7), "7");
  EXPECT_EQ(RtcLogSeverityName(-1), "-1");
}

TEST(RtcLogTest, CheckOpText) {
  EXPECT_EQ(RtcMakeCheckOpString(0, -3, "0 == softh264_encoder_->Uninitialize()"),
            "0 == softh264_encoder_->Uninitialize() (0 vs. -3)");
  EXPECT_EQ(RtcMakeCheckOpString(std::string("a"), 2.5, "x < y"), "x < y (a vs. 2.5)");
}
