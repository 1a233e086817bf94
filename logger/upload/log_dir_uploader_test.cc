// One directory's upload: file order, which lines count, the records around them and the pace
// set by final upload reports.
#include "logger/upload/log_dir_uploader.h"

#include <gtest/gtest.h>

#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "logger/upload/log_upload_test_util.h"

namespace {

using upload_test::Record;

// Drives an uploader directly on the worker, with a fake statistics manager whose reports come
// when a test calls for them, so the state between two reports can be checked.
class UploaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ZelLoggerManager::GetInstance()->GetConfig()->SetLogDirectory(dir_.path());
    ZelLoggerThreads::GetInstance()->AcquireWorker();
  }
  // Runs fn on the logger's worker, as the controller does.
  void OnWorker(std::function<void()> fn) {
    // The tests rely on fn having finished when this returns: Start's lambda captures a local by
    // reference, and assertions follow at once.
    ZelLoggerThreads::GetInstance()->PostToWorker(HandlerTask::Create(std::move(fn), true));
  }
  std::shared_ptr<LogDirUploader> Start(const std::string& dir, std::shared_ptr<LogUploadTask> task) {
    auto uploader = std::make_shared<LogDirUploader>(&manager_, 4, std::move(task), dir, true, true);
    OnWorker([&] {
      uploader->Prepare();
      // Set in the same worker task as Prepare, so no step posted to the worker can run between
      // the two.
      uploader->SetCompletionCallback([this](int module, const std::string& d) {
        MutexLock lock(&mutex_);
        // Module and directory go into one string, such as 4:/tmp/x, so a single comparison checks
        // both.
        completions_.push_back(std::to_string(module) + ":" + d);
      });
    });
    return uploader;
  }
  std::vector<std::string> Completions() {
    MutexLock lock(&mutex_);
    return completions_;
  }
  // A final report, and the step it posts has run.
  void Final() {
    manager_.Report(true);
    // An empty task queued behind the posted step works as a barrier: once it has run, the step
    // has too.
    OnWorker([] {});
  }

  base_test::TempDir dir_;
  std::shared_ptr<upload_test::StatLog> log_ = std::make_shared<upload_test::StatLog>();
  upload_test::FakeStatManager manager_{log_, false};
  // The callback appends to completions_ on the worker while the test thread reads it.
  Mutex mutex_;
  std::vector<std::string> completions_ PXNE_GUARDED_BY(mutex_);
};

TEST_F(UploaderTest, FilesGoInNumericOrderOnePerFinalReport) {
  const std::string d = dir_.File("session");
  FileUtil::MakeDirs(d, 0770);
  base_test::WriteBytes(d + "/2.log", "two\n");
  base_test::WriteBytes(d + "/10.log", "ten\n");
  // Four cases in one file: a plain line, an empty one, one that starts with a zero byte and a
  // last one without a newline. The expected lines are one and last\r, so the second and third are
  // skipped, and the last keeps its carriage return.
  base_test::WriteBytes(d + "/1.log", std::string("one\n\n") + '\0' + "hidden\r\nlast\r");
  base_test::WriteBytes(d + "/notes.txt", "not a log\n");
  base_test::WriteBytes(d + "/old_cfg.txt", "9:1\n");
  // Text order would put 10.log before 2.log; the numbers decide instead, and a name without one
  // comes first.
  EXPECT_EQ(LogDirUploader::SortByLeadingNumber({"10.log", "b", "2.log", "1.log"}),
            (std::vector<std::string>{"b", "1.log", "2.log", "10.log"}));

  auto task = std::make_shared<LogUploadTask>();
  task->type = kLogUploadDatetime;
  task->start = 100;
  task->end = 200;
  auto uploader = Start(d, task);
  // Begin records and the first file, flushed; then nothing until a final report.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{"one", "last\r"}));
  EXPECT_EQ(log_->flushes(), 1);
  // A report that is not final must leave 2.log unsent.
  manager_.Report(false);
  OnWorker([] {});
  EXPECT_EQ(log_->Lines().size(), 2u);
  Final();
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{"one", "last\r", "two"}));
  Final();  // the last file with the end records
  EXPECT_TRUE(Completions().empty());
  Final();
  EXPECT_EQ(Completions(), (std::vector<std::string>{"4:" + d}));
  Final();  // completes once; no longer listening
  EXPECT_EQ(Completions().size(), 1u);
  EXPECT_FALSE(manager_.HasCallback());

  std::vector<Record> r = log_->Records();
  // Two begin records, four line records at indexes 2 to 5 (one, last, two, ten) and two end
  // records make eight; task_log_line in the last counts those four lines.
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0].event, 710201);
  EXPECT_EQ(r[1].event, 710202);
  EXPECT_EQ(r[6].event, 710204);
  EXPECT_EQ(r[7].event, 710205);
  EXPECT_EQ(r[0].Get("task_log_line"), "<none>");
  EXPECT_EQ(r[7].Get("task_log_line"), "4");
  EXPECT_EQ(r[7].Get("task_type"), "datetime");
  EXPECT_EQ(r[7].Get("task_btm_sec"), "100");
  EXPECT_EQ(r[7].Get("task_etm_sec"), "200");
  EXPECT_EQ(r[7].Get("task_white_filter"), "<none>");
  EXPECT_NE(r[7].Get("task_duration"), "<none>");
  // Without cfg.txt the session keys are empty.
  EXPECT_EQ(r[2].Get("biz_type"), ZelLogModuleName(4));
  EXPECT_EQ(r[2].Get("install_uuid"), "");
  EXPECT_EQ(r[2].Get("useNtp"), "0");
  EXPECT_EQ(r[2].Get("ntp"), "0");
}

TEST_F(UploaderTest, SessionDescriptionGivesKeysAndLineEncoding) {
  ZelLogHistoryRecord record;
  record.install_uuid = "inst";
  record.business_session_id = "bs";
  record.stat_session_id = "ps";
  record.label_text = "trace";
  record.labels = "app1,app2";
  record.use_ntp = true;
  record.ntp_valid = true;
  record.ntp_offset_ms = -42;
  record.encoding_mode = 2;
  const std::string d = upload_test::MakeSessionDir(4, 1000, {{"line é one", "zwei"}}, record);
  // Shows that the file holds encoded text, so the plain lines expected below must come from
  // decoding.
  EXPECT_NE(base_test::ReadBytes(d + "/1.log").find(ZelLogEncodeLine("zwei", 2)), std::string::npos);
  RemoteLogConfigItem item{"a", "b", "c", "d", 100, 200};
  auto task = std::make_shared<LogUploadTask>();
  task->type = kLogUploadWhite;
  // The same item twice shows that duplicates are kept and that a comma follows the last item too.
  task->filters = {item, item};
  Start(d, task);
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{"line é one", "zwei"}));
  // Indexes 0 and 1 are the begin records, so 2 is the first line's.
  const Record line = log_->Records()[2];
  EXPECT_EQ(line.Get("install_uuid"), "inst");
  EXPECT_EQ(line.Get("b_sesid"), "bs");
  EXPECT_EQ(line.Get("p_sesid"), "ps");
  EXPECT_EQ(line.Get("traceid"), "trace");
  EXPECT_EQ(line.Get("appid_list"), "app1,app2");
  EXPECT_EQ(line.Get("useNtp"), "1");
  EXPECT_EQ(line.Get("isNtpValid"), "1");
  EXPECT_EQ(line.Get("ntp"), "-42");
  EXPECT_EQ(log_->Records()[0].Get("task_white_filter"), "[a|b|c|d|100|200,a|b|c|d|100|200,]");
  EXPECT_EQ(log_->Records()[0].Get("task_type"), "white");
}

TEST_F(UploaderTest, AnEmptyDirectorySendsItsRecordsAndCompletesOnTheNextFinalReport) {
  const std::string d = dir_.File("empty");
  FileUtil::MakeDirs(d, 0770);
  auto uploader = Start(d, nullptr);
  std::vector<Record> r = log_->Records();
  // Two begin and two end records with no line between; they go out in a single flush.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3].event, 710205);
  // No task: no task keys.
  EXPECT_EQ(r[0].Get("task_type"), "<none>");
  EXPECT_EQ(log_->flushes(), 1);
  Final();
  EXPECT_EQ(Completions().size(), 1u);
}

TEST_F(UploaderTest, AnAbandonedUploadSendsNothingMore) {
  const std::string d = upload_test::MakeSessionDir(4, 1000, {{"a"}, {"b"}});
  auto uploader = Start(d, std::make_shared<LogUploadTask>());
  OnWorker([&] { uploader->Abandon(); });
  EXPECT_FALSE(manager_.HasCallback());
  // Without the abandonment this report would send the second file, b.
  Final();
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{"a"}));
  // A report to a released uploader finds nothing.
  auto other = Start(d, std::make_shared<LogUploadTask>());
  other.reset();
  Final();
}

}  // namespace
