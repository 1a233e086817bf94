/*
 * Checks the logcat sink against records captured by the host's logcat: the priority for each
 * level, the hiding of sensitive text, the cutting of long lines and the sink's own filter. A
 * second suite checks that the registry makes a sink once per module and only when asked. Each
 * capture takes a mark, writes one line and reads back the records after the mark.
 */
#include "base/log/zel_log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/log/host_logcat.h"

namespace {

constexpr int kModule = 6;

// A finished line of exactly total bytes (header included) at the given level.
struct Line {
  Line(int level, size_t total, const char* tag = "Sink") : message(nullptr, 0, level, tag, kModule) {
    // The constructor has already written the header, so only the rest is filled, with a repeating
    // alphabet that makes a shifted or swapped piece visible.
    size_t header = message.text().size();
    std::string text;
    for (size_t i = header; i < total; ++i) text += static_cast<char>('A' + i % 26);
    message.Append(text.data(), text.size());
  }
  ZelLogMessage message;
};

class LogcatSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZelLogSetModuleEnabled(kModule, true);
    ZelLogSetModuleLevel(kModule, 0);
    ZelLogSetShowUptime(kModule, false);
  }
  std::vector<HostLogRecord> Write(LogcatSink* sink, const ZelLogMessage& message) {
    size_t mark = HostLogcatMark();
    sink->Write(message);
    return HostLogcatSince(mark);
  }
  LogcatSink sink_{kModule, true, 0};
};

TEST_F(LogcatSinkTest, PriorityTable) {
  // Indexed by level: sensitive (0) shows as info, and 6 and 7, which have no case in Priority,
  // fall to the unknown priority 0.
  const int expected[] = {4, 2, 3, 4, 5, 6, 0, 0};
  for (int level = 0; level < 8; ++level) {
    Line line(level, 80);
    auto records = Write(&sink_, line.message);
    ASSERT_EQ(records.size(), 1u) << level;
    EXPECT_EQ(records[0].prio, expected[level]) << level;
    EXPECT_EQ(records[0].tag, "Sink");
  }
}

TEST_F(LogcatSinkTest, SensitiveLinesShowOnlyTheWord) {
  Line line(0, 3000);
  auto records = Write(&sink_, line.message);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "SENSITIVE");
  EXPECT_EQ(records[0].prio, 4);
}

TEST_F(LogcatSinkTest, LongLinesGoOutInPiecesOf964) {
  // 963 is the longest line written whole; 964 already carries a [1/1] prefix, and 1928 is exactly
  // two pieces with no empty third.
  struct Case {
    size_t total;
    std::vector<size_t> pieces;  // empty: written whole
  } cases[] = {
      {963, {}},
      {964, {964}},
      {1928, {964, 964}},
      {2000, {964, 964, 72}},
  };
  for (const Case& c : cases) {
    Line line(3, c.total);
    ASSERT_EQ(line.message.text().size(), c.total);
    auto records = Write(&sink_, line.message);
    if (c.pieces.empty()) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].text, line.message.text());
      continue;
    }
    ASSERT_EQ(records.size(), c.pieces.size()) << c.total;
    size_t offset = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      std::string prefix = "[" + std::to_string(i + 1) + "/" + std::to_string(c.pieces.size()) + "] ";
      EXPECT_EQ(records[i].text, prefix + line.message.text().substr(offset, c.pieces[i])) << c.total << " " << i;
      offset += c.pieces[i];
    }
  }
}

TEST_F(LogcatSinkTest, SwitchAndThresholdOfTheSink) {
  Line info(3, 60);
  Line error(5, 60);
  // Level 4 blocks the info line (3) and lets the error line (5) through, though the module's own
  // threshold stays at 0.
  sink_.SetLevel(4);
  EXPECT_TRUE(Write(&sink_, info.message).empty());
  EXPECT_EQ(Write(&sink_, error.message).size(), 1u);
  sink_.SetEnabled(false);
  EXPECT_FALSE(sink_.ShouldLog(5));
  EXPECT_TRUE(Write(&sink_, error.message).empty());
}

TEST(ZelLogSinkRegistryTest, SinksAreMadeOnceAndOnlyWithCreate) {
  auto* registry = ZelLogSinkRegistry::GetInstance();
  // Holds only while nothing earlier in the process has made module 0's logcat sink.
  EXPECT_EQ(registry->GetLogcatSink(0, false), nullptr);
  auto sink = registry->GetLogcatSink(0, true);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(registry->GetLogcatSink(0, false), sink);
  EXPECT_EQ(registry->GetLogcatSink(0, true), sink);
  EXPECT_EQ(registry->GetLogcatSink(8, true), nullptr);
  EXPECT_EQ(registry->GetFileSink(-1, true), nullptr);
  registry->RetireFileSink(0, false);  // none: nothing happens
}

}  // namespace
