/*
 * Checks how pair texts are parsed, how a report passes from holding events to sending them to
 * refusing them, and how the registry and the id-bound reporters find a report. The fixture tests
 * drive one report directly; the later ones create theirs through RecordingReports and find them
 * again by id. What reached the statistics side is read from a log that the test shares with the
 * report. Destruction by the registry happens on its worker, so those tests poll for it before
 * they check its effects.
 */
#include "event/tarzo_event_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "event/event_test_util.h"
#include "framework/task/task_test_util.h"

namespace {

using event_test::RecordedReport;
using event_test::RecordingReports;
using event_test::StatLog;
using Pairs = std::map<std::string, std::string>;

// A text in another notation, such as x=1&y=2, has no " * " in it, so it counts as one piece
// without a key and yields an empty map rather than an error.
TEST(EventPairTextTest, Parsing) {
  struct Case {
    const char* text;
    Pairs want;
  };
  const Case cases[] = {
      {"a * 1 *||* b * 2", {{"a", "1"}, {"b", "2"}}},
      // A repeated key keeps its last value; the value is everything after the first " * ".
      {"a * 1 *||* a * 2 * 3", {{"a", "2 * 3"}}},
      // An empty value in the last pair drops it; elsewhere it is the empty text.
      {"a *  *||* b * 2 *||* c * ", {{"a", ""}, {"b", "2"}}},
      // Pieces without the key separator or with an empty key are skipped.
      {"nothing *||*  * v *||* k * v", {{"k", "v"}}},
      {"x=1&y=2", {}},
      {"", {}},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed text names the row that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(ParseEventPairText(c.text), c.want) << c.text;
}

class EventReportTest : public testing::Test {
 protected:
  // Must stay declared before report_: members are initialised in declaration order, and the
  // initialiser of report_ copies this pointer.
  std::shared_ptr<StatLog> log_ = std::make_shared<StatLog>();
  // Built directly with a fixed id instead of by the registry, so nothing here depends on ids or
  // paths that other tests left behind.
  std::shared_ptr<RecordedReport> report_ = std::make_shared<RecordedReport>(41, log_);
};

TEST_F(EventReportTest, PublicParametersKeepOldValuesUnlessUpdated) {
  // Given first so that a manager exists to receive the parameters; the tags checked further down
  // come from it.
  report_->SetCachePath("/cache");
  EXPECT_EQ(report_->SetPublicParams("a * 1 *||* b * 2"), 0);
  EXPECT_EQ(report_->PublicParams(), (Pairs{{"a", "1"}, {"b", "2"}}));
  // Merging leaves a at 1 although the text says 9; only UpdatePublicParam below moves it to 9.
  EXPECT_EQ(report_->SetPublicParams("a * 9"), 0);
  EXPECT_EQ(report_->PublicParams().at("a"), "1");
  EXPECT_EQ(report_->UpdatePublicParam("a", "9"), 0);
  EXPECT_EQ(report_->PublicParams().at("a"), "9");
  // Updating a key that is not there yet adds it.
  EXPECT_EQ(report_->UpdatePublicParam("c", "3"), 0);
  // The manager knows the parameters as text tags, in key order.
  std::vector<std::string> names;
  for (const auto& tag : log_->tags()) names.push_back(tag.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

  // Null and empty arguments are refused with kBadArgument. The size check at the end shows that
  // the refused calls left a, b and c alone and added no k.
  EXPECT_EQ(report_->SetPublicParams(nullptr), -1);
  EXPECT_EQ(report_->SetPublicParams(""), -1);
  EXPECT_EQ(report_->UpdatePublicParam(nullptr, "v"), -1);
  EXPECT_EQ(report_->UpdatePublicParam("k", ""), -1);
  EXPECT_EQ(report_->PublicParams().size(), 3u);
}

TEST_F(EventReportTest, ManagerConfiguration) {
  // An empty path counts as no path, so the event sent next is accepted with 0 but has to wait.
  report_->SetCachePath("");
  EXPECT_EQ(report_->SendEvent(1, "a * 1", false), 0);
  EXPECT_TRUE(log_->calls().empty());  // no manager without a cache path
  report_->SetCachePath("/stat/dir");
  ASSERT_EQ(log_->calls().size(), 1u);  // the event that waited
  const StatConfig config = log_->config();
  EXPECT_EQ(config.businessType, "Clipra");
  EXPECT_EQ(config.kvrLogStore, "clipra");
  EXPECT_EQ(config.cachePath, "/stat/dir");
  EXPECT_EQ(config.argsKey, "");
  EXPECT_FALSE(config.useKvrTagsSendPublicParam);
  EXPECT_TRUE(config.enableStsTokenApi && config.autoInsertEventId && config.saveRecordWhenLeave);
  EXPECT_EQ(log_->key_names(), (std::map<int32_t, std::string>{{0, "e"}, {1, "t"}}));
  // The tag getter answers from the parameters, and nothing once released.
  report_->UpdatePublicParam("k", "v");
  // The key k was set after the manager was created, so this answer can't come from a copy of the
  // parameters taken at creation.
  EXPECT_EQ(log_->Tag("k"), "v");
  EXPECT_EQ(log_->Tag("other"), "");
  // A later path only changes the stored one: still the first manager.
  report_->SetCachePath("/elsewhere");
  EXPECT_EQ(log_->config().cachePath, "/stat/dir");
}

TEST_F(EventReportTest, PendingEventsLeaveInArrivalOrderOnceActive) {
  // The pairs are rewritten on the way out: "x * 1 *||* y * 2" reaches the log as "x=1&y=2". The
  // formatted event after it goes through as "n=5", untouched.
  EXPECT_EQ(report_->SendEvent(7, "x * 1 *||* y * 2", false), 0);
  EXPECT_EQ(report_->SendEventFormat(9, true, "n=%d", 5), 0);
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_EQ(report_->PendingCount(), 2u);
  report_->SetCachePath("/stat/dir");
  EXPECT_EQ(report_->SendEvent(8, "z * 3", false), 0);
  using Texts = std::vector<std::pair<int32_t, std::string>>;
  // Events 7 and 9 waited and left when the path arrived, so they stand ahead of event 8, which
  // was sent on the active report.
  EXPECT_EQ(log_->texts(), (Texts{{7, "x=1&y=2"}, {9, "n=5"}, {8, "z=3"}}));
  // Event 9 was sent with flush and the other two without, yet the priority is the same for all
  // three.
  for (const auto& call : log_->calls()) EXPECT_EQ(call.priority, 1);
  EXPECT_EQ(report_->PendingCount(), 0u);
}

TEST_F(EventReportTest, PendingEventsAreBounded) {
  TarzoEventReportManager::SetPendingEventLimit(2);
  for (int i = 0; i < 5; ++i) report_->SendEventFormat(100 + i, false, "%d", i);
  // The limit is shared by all reports in the process, so without this line later tests would run
  // with a limit of 2.
  TarzoEventReportManager::SetPendingEventLimit(TarzoEventReportManager::kDefaultPendingLimit);
  EXPECT_EQ(report_->PendingCount(), 2u);
  report_->SetCachePath("/stat/dir");
  using Texts = std::vector<std::pair<int32_t, std::string>>;
  // Of the events 100 to 104 the first two filled the queue; 102, 103 and 104 were dropped on
  // arrival.
  EXPECT_EQ(log_->texts(), (Texts{{100, "0"}, {101, "1"}}));
}

TEST_F(EventReportTest, EventTexts) {
  report_->SetCachePath("/stat/dir");
  const std::string long_text(300, 'q');
  // SendEvent would split this text at " * "; the format variant keeps it as a single value under
  // args.
  EXPECT_EQ(report_->SendEventFormat(1, false, "%s", "a * b stays as it is"), 0);
  EXPECT_EQ(report_->SendEventFormat(2, false, "%s", long_text.c_str()), 0);
  // A text without pairs, or an empty one, still makes an event, sent with no parameters.
  // SetPublicParams differs here: it refuses an empty text with -1.
  EXPECT_EQ(report_->SendEvent(3, "no pairs here", false), 0);
  EXPECT_EQ(report_->SendEvent(4, "", false), 0);
  EXPECT_EQ(report_->SendEvent(5, nullptr, false), -1);
  EXPECT_EQ(report_->SendEventFormat(6, false, nullptr), -1);
  const auto calls = log_->calls();
  // ASSERT, because the lines below index into the vector and must not run on a shorter one. Six
  // sends make four calls, as the two null ones are refused.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].params, (Pairs{{"args", "a * b stays as it is"}}));
  EXPECT_EQ(calls[1].params.at("args"), long_text);
  EXPECT_TRUE(calls[2].params.empty());
  EXPECT_TRUE(calls[3].params.empty());
  EXPECT_EQ(report_->ResetAccessTokenInfo("k", "s", "t", "e"), 0);
}

TEST_F(EventReportTest, ReleasedReportRefusesEverything) {
  report_->SetCachePath("/stat/dir");
  // Called directly and not through the registry, so it has finished on return and no waiting is
  // needed.
  report_->Release();
  EXPECT_TRUE(report_->released());
  EXPECT_EQ(report_->SendEvent(1, "a * 1", false), -3);
  EXPECT_EQ(report_->SendEventFormat(1, false, "x"), -3);
  EXPECT_EQ(report_->SetPublicParams("a * 1"), -3);
  EXPECT_EQ(report_->UpdatePublicParam("a", "1"), -3);
  EXPECT_TRUE(log_->calls().empty());
}

TEST(EventReportManagerTest, IdsLookupAndRelease) {
  RecordingReports reports;
  auto a = reports.Create();
  auto b = reports.Create();
  EXPECT_NE(a->GetId(), b->GetId());
  auto* manager = TarzoEventReportManager::GetInstance();
  EXPECT_EQ(manager->GetEventReportById(a->GetId()), a);
  EXPECT_EQ(manager->GetEventReportById(-1), nullptr);
  EXPECT_EQ(manager->GetEventReportById(b->GetId() + 1000), nullptr);
  // Reports made after the cache path is known are active at once.
  EXPECT_EQ(TarzoPylonReporter::ReportById(a->GetId(), 10201, "k=v&w=x", false), 0);
  // ReportById hands the text on as it is; no pair parsing touches "k=v&w=x".
  EXPECT_EQ(reports.log()->texts(), (std::vector<std::pair<int32_t, std::string>>{{10201, "k=v&w=x"}}));

  // A media thread still holding the report once it is released finds it refused, not freed.
  std::shared_ptr<TarzoEventReport> held = manager->GetEventReportById(b->GetId());
  manager->ReleaseEventReport(b);
  EXPECT_EQ(manager->GetEventReportById(b->GetId()), nullptr);
  manager->ReleaseEventReport(b);  // unknown by now: nothing
  manager->ReleaseEventReport(nullptr);
  // From here held is enough to keep the object alive, which is what allows released() to be
  // polled on it.
  b.reset();
  // ReleaseEventReport only queues the report. The worker may destroy its manager some time after
  // that call has returned, hence the wait.
  EXPECT_TRUE(task_test::WaitFor([&] { return held->released(); }));
  EXPECT_EQ(held->SendEventFormat(1, false, "%s", "late"), -3);
  // The one call is that of the first report; the late event on the released one added nothing.
  EXPECT_EQ(reports.log()->calls().size(), 1u);
}

TEST(EventReportManagerTest, SetCachePathActivatesEveryReport) {
  RecordingReports reports("");
  // The registry lives as long as the process, so a path from an earlier test would otherwise make
  // the new report active at once and the event would not wait.
  TarzoEventReportManager::GetInstance()->SetCachePath("");
  auto report = reports.Create();
  EXPECT_EQ(report->SendEvent(3, "a * 1", false), 0);
  EXPECT_TRUE(reports.log()->calls().empty());
  TarzoEventReportManager::GetInstance()->SetCachePath("/sdk/zel_stat/");
  EXPECT_EQ(TarzoEventReportManager::GetInstance()->GetCachePath(), "/sdk/zel_stat/");
  EXPECT_EQ(reports.log()->texts(), (std::vector<std::pair<int32_t, std::string>>{{3, "a=1"}}));
}

TEST(TarzoPylonReporterTest, ReportByIdAndReport) {
  RecordingReports reports;
  const int64_t id = reports.Create()->GetId();
  EXPECT_EQ(TarzoPylonReporter::ReportById(-1, 1, "x", false), -1);
  // An id that is merely unknown gives 0, unlike the negative one above, because a report may be
  // released at any time before the call.
  EXPECT_EQ(TarzoPylonReporter::ReportById(id + 1000, 1, "x", false), 0);

  std::unique_ptr<TarzoPylonReporter> reporter(TarzoPylonReporter::Create(id));
  EXPECT_EQ(0, reporter->Report(2004, false, "a=%s&b=%d", "x", 3));
  // A text beyond the buffer keeps its first 4095 characters.
  const std::string longer(5000, 'y');
  EXPECT_EQ(0, reporter->Report(2004, false, "%s", longer.c_str()));
  // ReportById passes a long text whole.
  EXPECT_EQ(0, TarzoPylonReporter::ReportById(id, 2005, longer, true));
  const auto texts = reports.log()->texts();
  // Guards the indexing below; the call with the unknown id must not have left a text of its own.
  ASSERT_EQ(3u, texts.size());
  EXPECT_EQ("a=x&b=3", texts[0].second);
  EXPECT_EQ(std::string(4095, 'y'), texts[1].second);
  EXPECT_EQ(longer, texts[2].second);

  // A negative id, or one without a report, sends nothing.
  std::unique_ptr<TarzoPylonReporter> none(TarzoPylonReporter::Create(-1));
  // Report answers 0 even for a negative id, where ReportById answers -1.
  EXPECT_EQ(0, none->Report(2004, false, "x"));
  std::unique_ptr<TarzoPylonReporter> absent(TarzoPylonReporter::Create(id + 1000));
  EXPECT_EQ(0, absent->Report(2004, false, "x"));
  EXPECT_EQ(3u, reports.log()->calls().size());
}

// Three threads keep reporting by id while the report is released under them. Each call looks the
// id up afresh, so it either gets a shared report, possibly refusing by then, or finds none.
TEST(TarzoPylonReporterTest, ConcurrentReportsWhileReleased) {
  RecordingReports reports;
  auto report = reports.Create();
  const int64_t id = report->GetId();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The lambda captures stop and id by reference, so the threads have to be joined before this
    // function returns.
    threads.emplace_back([&] {
      while (!stop.load()) TarzoPylonReporter::ReportById(id, 10201, "a=1", false);
    });
  }
  // Waiting for 50 calls makes sure the release falls into running traffic and not before the
  // threads have started. EXPECT matters here: an ASSERT that failed would return with unjoined
  // threads, and destroying those ends the process.
  EXPECT_TRUE(task_test::WaitFor([&] { return reports.log()->calls().size() >= 50; }));
  TarzoEventReportManager::GetInstance()->ReleaseEventReport(report);
  EXPECT_TRUE(task_test::WaitFor([&] { return report->released(); }));
  // Set only after the release was seen or the wait gave up, so the threads are still reporting
  // while the worker destroys the manager.
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(TarzoEventReportManager::GetInstance()->GetEventReportById(id), nullptr);
  EXPECT_FALSE(reports.log()->calls().empty());
}

}  // namespace
