#include "event/tarzo_event_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Captured : public TarzoEventReport {
 public:
  explicit Captured(int64_t id) : TarzoEventReport(id) { TarzoEventReportManager::GetInstance()->AddEventReport(this); }
  ~Captured() override { TarzoEventReportManager::GetInstance()->RemoveEventReport(this); }
  int32_t SendEvent(int32_t event_id, const std::string& text, bool) override {
    events.emplace_back(event_id, text);
    return 0;
  }
  std::vector<std::pair<int32_t, std::string>> events;
};

TEST(TarzoPylonReporterTest, ReportThroughTheBoundId) {
  Captured report(7301);
  std::unique_ptr<TarzoPylonReporter> reporter(TarzoPylonReporter::Create(7301));
  EXPECT_EQ(0, reporter->Report(2004, false, "a=%s&b=%d", "x", 3));
  // A text beyond the buffer keeps its first 4095 characters.
  const std::string longer(5000, 'y');
  EXPECT_EQ(0, reporter->Report(2004, false, "%s", longer.c_str()));
  ASSERT_EQ(2u, report.events.size());
  EXPECT_EQ("a=x&b=3", report.events[0].second);
  EXPECT_EQ(std::string(4095, 'y'), report.events[1].second);

  // A negative id, or one without a report, sends nothing.
  std::unique_ptr<TarzoPylonReporter> none(TarzoPylonReporter::Create(-1));
  EXPECT_EQ(0, none->Report(2004, false, "x"));
  std::unique_ptr<TarzoPylonReporter> absent(TarzoPylonReporter::Create(7302));
  EXPECT_EQ(0, absent->Report(2004, false, "x"));
  EXPECT_EQ(2u, report.events.size());
}

}  // namespace
