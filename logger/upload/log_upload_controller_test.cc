// The upload controller over real log directories, with a recording statistics manager: which
// directories a task takes and in what order, session tasks, moves and deletes, and the
// bounded wait for upload reports.
#include "logger/upload/log_upload_controller.h"

#include <gtest/gtest.h>

#include "base/device/device_info.h"
#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "logger/upload/log_dir_uploader.h"
#include "logger/upload/log_upload_test_util.h"

namespace {

using upload_test::MakeSessionDir;
using upload_test::Record;

class ControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    ZelLoggerManager::GetInstance()->GetConfig()->SetLogDirectory(dir_.path());
    ZelLoggerManager::GetInstance()->GetConfig()->SetSdkInfo("clipra", "9.8.7");
    ZelLoggerManager::GetInstance()->SetStatManagerFactory(factory_);
    controller_ = LogUploadController::GetInstance();
  }
  void TearDown() override {
    // Nothing may run on after the test.
    log_->WaitFor([&] { return !controller_->IsLoopRunning(); });
    // A test's scheduler holds its locals: the process's controller must not call it later.
    controller_->SetWaitScheduler(nullptr);
    ZelLoggerManager::GetInstance()->SetStatManagerFactory(nullptr);
  }
  bool WaitIdle() {
    return log_->WaitFor([&] { return !controller_->IsLoopRunning() && !controller_->HasStatManager(); });
  }
  // Records of one directory's upload, in order, as the biz_type and first line say.
  std::vector<std::string> UploadedLines() { return log_->Lines(); }

  base_test::TempDir dir_;
  std::shared_ptr<upload_test::StatLog> log_ = std::make_shared<upload_test::StatLog>();
  std::shared_ptr<upload_test::FakeFactory> factory_ = std::make_shared<upload_test::FakeFactory>(log_);
  LogUploadController* controller_ = nullptr;
};

TEST_F(ControllerTest, RangeTakesStartNotEndAndLowerModulesFirst) {
  const int64_t s = 1700000000, e = 1700001000;
  const std::string m3a = MakeSessionDir(3, s + 10, {{"m3 late"}});
  const std::string m3b = MakeSessionDir(3, s, {{"m3 at start"}});
  const std::string m0 = MakeSessionDir(0, s + 5, {{"m0 one", "m0 two"}});
  const std::string at_end = MakeSessionDir(0, e, {{"at end"}});
  const std::string before = MakeSessionDir(3, s - 1, {{"before"}});
  controller_->GetTaskQueue()->AddRangeTask(s, e);
  controller_->Start();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"m0 one", "m0 two", "m3 at start", "m3 late"}));
  for (const auto& d : {m3a, m3b, m0}) EXPECT_FALSE(FileUtil::Exists(d)) << d;
  EXPECT_TRUE(FileUtil::Exists(at_end));
  EXPECT_TRUE(FileUtil::Exists(before));
  // Every record is a "crash" one with the module's name and the logger's version.
  for (const Record& r : log_->Records()) {
    EXPECT_EQ(r.Get("logger_v"), "1.5.3");
    if (r.event != 710203) {
      EXPECT_EQ(r.Get("task_type"), "crash");
      EXPECT_EQ(r.Get("task_btm_sec"), std::to_string(s));
      EXPECT_EQ(r.Get("task_etm_sec"), std::to_string(e));
    }
  }
  EXPECT_EQ(log_->Records().front().Get("biz_type"), "common");
  EXPECT_EQ(log_->Records().back().Get("biz_type"), ZelLogModuleName(3));
  // One manager for the batch, destroyed when the queue ran dry.
  EXPECT_EQ(factory_->made(), 1);
  EXPECT_EQ(factory_->live(), 0u);
}

TEST_F(ControllerTest, TheUploadManagerIsSetUpForTheLoggerChannel) {
  factory_->SetAutoFinal(false);
  MakeSessionDir(3, 1700000000, {{"x"}});
  controller_->GetTaskQueue()->AddModulesRangeTask({3}, 1700000000, 1700000001);
  controller_->Start();
  ASSERT_TRUE(log_->WaitFor([&] { return factory_->last() && log_->flushes() == 1; }));
  upload_test::FakeStatManager* m = factory_->last();
  EXPECT_EQ(m->config_.businessType, "logger");
  EXPECT_EQ(m->config_.kvrLogStore, "logger");
  EXPECT_EQ(m->config_.cachePath, dir_.path());
  EXPECT_EQ(m->config_.argsKey, "");
  EXPECT_TRUE(m->config_.useHttpsProtocol);
  EXPECT_EQ(m->options_.countScale, 1000);
  EXPECT_EQ(m->options_.timeScale, 2);
  EXPECT_EQ(m->keys_, (std::vector<int32_t>{11, 13, 8, 9, 7, 18, 15}));
  ASSERT_EQ(m->tags_.size(), 2u);
  EXPECT_EQ(m->tags_[0].name, "sdkname");
  EXPECT_EQ(m->getter_("sdkname"), "clipra");
  EXPECT_EQ(m->getter_("sdk_version"), "9.8.7");
  EXPECT_EQ(m->getter_("other"), "");
  // A report that is not final does not move the upload on; a final one does.
  const int flushes = log_->flushes();
  m->Report(false);
  m->Report(true);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(log_->flushes(), flushes);
  // The next batch gets a new manager with the same settings.
  factory_->SetAutoFinal(true);
  MakeSessionDir(3, 1700000000, {{"y"}});
  controller_->GetTaskQueue()->AddModulesRangeTask({3}, 1700000000, 1700000001);
  controller_->Start();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(factory_->made(), 2);
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ControllerTest, BadRangesAndModulesAreDropped) {
  MakeSessionDir(3, 100, {{"x"}});
  LogUploadTaskQueue* q = controller_->GetTaskQueue();
  q->AddModulesRangeTask({3}, 0, 200);    // start below 1
  q->AddModulesRangeTask({3}, 200, 200);  // empty range
  q->AddModulesRangeTask({}, 1, 200);     // no module
  q->AddModulesRangeTask({9}, 1, 200);    // no such module
  q->AddModulesRangeTask({3}, 101, 200);  // nothing in range
  controller_->Start();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(log_->Records().empty());
  EXPECT_EQ(factory_->made(), 0);
  EXPECT_TRUE(q->Snapshot().empty());
}

TEST_F(ControllerTest, SessionTaskWaitsUntilItsFilesAreComplete) {
  const std::string session = MakeSessionDir(5, 1700000000, {{"session line"}});
  MakeSessionDir(3, 1700000000, {{"range line"}});
  controller_->AddSessionTask(5, false);
  EXPECT_FALSE(controller_->HasPendingTask(5));
  controller_->AddSessionTask(5, true);
  controller_->AddSessionTask(5, true);
  EXPECT_TRUE(controller_->HasPendingTask(5));
  EXPECT_EQ(controller_->GetTaskQueue()->Snapshot().size(), 1u);
  controller_->SetSessionId(5, session);
  controller_->SetSessionId(4, "/nowhere");  // no task: nothing
  controller_->GetTaskQueue()->AddModulesRangeTask({3}, 1700000000, 1700000001);
  controller_->Start();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"range line"}));
  EXPECT_TRUE(FileUtil::Exists(session));
  controller_->MarkTaskReady(5);
  ASSERT_TRUE(log_->WaitFor([&] { return !FileUtil::Exists(session); }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"range line", "session line"}));
  const Record begin = log_->Records()[log_->Records().size() - 5];
  EXPECT_EQ(begin.event, 710201);
  EXPECT_EQ(begin.Get("task_type"), "session");
  EXPECT_EQ(begin.Get("task_btm_sec"), "0");
  EXPECT_EQ(begin.Get("task_etm_sec"), "0");
  EXPECT_FALSE(controller_->HasPendingTask(5));
  // Marking a module without a task still starts the loop, which finds nothing.
  controller_->MarkTaskReady(6);
  ASSERT_TRUE(WaitIdle());
}

TEST_F(ControllerTest, UploadedDirectoriesGoToBackupWhileTheDebugSwitchExists) {
  FileUtil::MakeDirs(dir_.path() + "/.zel_logger", 0770);
  base_test::WriteBytes(dir_.path() + "/.zel_logger/zel_logger_debug_config", "");
  const std::string d = MakeSessionDir(3, 1700000000, {{"kept"}});
  controller_->GetTaskQueue()->AddModulesRangeTask({3}, 1700000000, 1700000001);
  controller_->Start();
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(FileUtil::Exists(d));
  const std::string moved = dir_.path() + "/zel_logger/zel_logger_backup/" + FileUtil::BaseName(d);
  EXPECT_EQ(base_test::ReadBytes(moved + "/1.log").substr(0, 5), "kept\n");
}

TEST_F(ControllerTest, WhiteListTakesMatchingDirectoriesOfThisProcessOnly) {
  ZelLogHistoryRecord mine;
  mine.install_uuid = "inst";
  mine.business_session_id = "bs1";
  mine.process_name = DeviceInfo::GetProcessName();
  ZelLogHistoryRecord other = mine;
  other.process_name = "com.other.app";
  ZelLogHistoryRecord unnamed = mine;
  unnamed.process_name.clear();
  unnamed.business_session_id = "bs2";
  const std::string a = MakeSessionDir(2, 1000, {{"mine"}}, mine);
  const std::string b = MakeSessionDir(2, 1001, {{"other"}}, other);
  const std::string c = MakeSessionDir(2, 1002, {{"unnamed"}}, unnamed);

  LogUploadTask task;
  task.type = kLogUploadWhite;
  RemoteLogConfigItem any;
  any.start = 1000;
  any.end = 1002;
  task.filters = {any};
  EXPECT_TRUE(LogUploadController::MatchWhiteList(task, 2, a, 1000));
  EXPECT_FALSE(LogUploadController::MatchWhiteList(task, 2, b, 1001));  // another process
  EXPECT_FALSE(LogUploadController::MatchWhiteList(task, 2, c, 1002));  // out of the item's range
  RemoteLogConfigItem bs2 = any;
  bs2.b_sesid = "bs2";
  bs2.end = 2000;
  task.filters = {bs2};
  EXPECT_FALSE(LogUploadController::MatchWhiteList(task, 2, a, 1000));
  EXPECT_TRUE(LogUploadController::MatchWhiteList(task, 2, c, 1002));
  bs2.install_uuid = "other";
  task.filters = {any, bs2};
  EXPECT_FALSE(LogUploadController::MatchWhiteList(task, 2, c, 1002));

  // Through the queue: the task's own range, then its items.
  RemoteLogConfigItem wide;
  wide.start = 1;
  wide.end = 5000;
  controller_->GetTaskQueue()->AddTypedTask(2, {wide}, 1, 5000);
  controller_->Start();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"mine", "unnamed"}));
  EXPECT_TRUE(FileUtil::Exists(b));
  EXPECT_EQ(log_->Records().front().Get("task_white_filter"), "[||||1|5000,]");
  EXPECT_EQ(log_->Records().front().Get("task_type"), "white");
}

// While uploads fail no final report comes: the statistics manager is asked to send again what
// it kept, after growing waits, at most three times; its lines go once, and the directory goes
// only after the final report.
TEST_F(ControllerTest, AStoppedUploadIsSentAgainFromTheManagerWithGrowingWaits) {
  controller_->SetRetryIntervalMs(1000);
  EXPECT_EQ(controller_->WaitBeforeResend(0), 250u);
  EXPECT_EQ(controller_->WaitBeforeResend(1), 500u);
  EXPECT_EQ(controller_->WaitBeforeResend(2), 1000u);
  EXPECT_EQ(controller_->WaitBeforeResend(LogUploadController::kMaxResends), 1000u);
  factory_->SetAutoFinal(false);
  // The network is back for the third resend, the last before the task would be put aside.
  // The switch is the fake's own, at that resend: a test thread slowed by load cannot miss it.
  log_->SetResendsSucceedFrom(3);
  const std::string stuck = MakeSessionDir(3, 1700000000, {{"one", "two"}, {"three"}});
  controller_->GetTaskQueue()->AddModulesRangeTask({3}, 1700000000, 1700000001);
  const auto start = std::chrono::steady_clock::now();
  controller_->Start();
  ASSERT_TRUE(log_->WaitFor([&] { return log_->resends() >= 1; }, 60000));
  EXPECT_TRUE(FileUtil::Exists(stuck)) << "gone before any final report";
  ASSERT_TRUE(log_->WaitFor([&] { return !FileUtil::Exists(stuck); }, 60000));
  ASSERT_TRUE(log_->WaitFor([&] { return !controller_->IsLoopRunning() && !controller_->HasStatManager(); }, 60000));
  // Each resend came no sooner than its wait after the one before: a quarter, a half, then the
  // whole interval. Load can only stretch them; the timer counts whole milliseconds, so one may
  // come up to a millisecond short.
  const auto times = log_->resend_times();
  ASSERT_GE(times.size(), 3u);
  EXPECT_LE(times.size(), static_cast<size_t>(LogUploadController::kMaxResends));
  const auto at_least = [](int ms) { return std::chrono::milliseconds(ms - 1); };
  EXPECT_GE(times[0] - start, at_least(250));
  EXPECT_GE(times[1] - times[0], at_least(500));
  EXPECT_GE(times[2] - times[1], at_least(1000));
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(factory_->made(), 1) << "one manager kept what failed and sent it again";
  EXPECT_EQ(controller_->DeferredCount(), 0u);
  controller_->SetRetryIntervalMs(0);
  EXPECT_EQ(controller_->RetryIntervalMs(), LogUploadController::kDirUploadWaitMs);
}

// Waits of the upload under way: three resends, then the task is put aside.
std::vector<uint32_t> AttemptWaits() {
  std::vector<uint32_t> out;
  for (int32_t n = 0; n <= LogUploadController::kMaxResends; ++n)
    out.push_back(LogUploadController::GetInstance()->WaitBeforeResend(n));
  return out;
}

// After three resends without a report the task is put aside with its directories on disk,
// the next task (the crash window) runs, and the first resumes later.
TEST_F(ControllerTest, AFailingUploadDoesNotBlockLaterTasks) {
  Mutex mutex;
  std::vector<std::function<void()>> due;
  std::vector<uint32_t> delays;
  controller_->SetWaitScheduler([&](uint32_t delay_ms, std::function<void()> on_due) {
    MutexLock lock(&mutex);
    delays.push_back(delay_ms);
    due.push_back(std::move(on_due));
  });
  auto take_due = [&] {
    MutexLock lock(&mutex);
    std::vector<std::function<void()>> out;
    out.swap(due);
    return out;
  };
  auto due_count = [&] {
    MutexLock lock(&mutex);
    return due.size();
  };
  factory_->SetAutoFinal(false);
  const std::string stuck = MakeSessionDir(3, 1700000000, {{"stuck line"}});
  const std::string crash = MakeSessionDir(1, 1700000500, {{"crash line"}});
  controller_->GetTaskQueue()->AddModulesRangeTask({3}, 1700000000, 1700000001);
  controller_->Start();
  ASSERT_TRUE(log_->WaitFor([&] { return due_count() == 1 && log_->flushes() == 1; }));
  controller_->GetTaskQueue()->AddRangeTask(1700000400, 1700000600);
  controller_->Start();  // the loop is busy: nothing yet
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"stuck line"}));
  for (int32_t n = 0; n < LogUploadController::kMaxResends; ++n) {
    for (auto& f : take_due()) f();  // a wait is over: a resend, which fails
    ASSERT_TRUE(log_->WaitFor([&] { return due_count() == 1 && log_->resends() == n + 1; })) << n;
  }
  {
    MutexLock lock(&mutex);
    EXPECT_EQ(delays, AttemptWaits());
  }

  factory_->SetAutoFinal(true);
  for (auto& f : take_due()) f();  // the last wait is over
  ASSERT_TRUE(log_->WaitFor([&] { return !FileUtil::Exists(crash); }));
  EXPECT_TRUE(FileUtil::Exists(stuck));
  ASSERT_TRUE(log_->WaitFor([&] { return !controller_->IsLoopRunning() && controller_->DeferredCount() == 1; }));
  // The put-aside task is queued again once its delay has passed, and finishes.
  ASSERT_TRUE(log_->WaitFor([&] { return due_count() >= 1; }));
  for (auto& f : take_due()) f();
  ASSERT_TRUE(log_->WaitFor([&] { return !FileUtil::Exists(stuck); }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(controller_->DeferredCount(), 0u);
  // The resumed upload goes on after the file the first attempt handed over, whose records
  // the manager kept: its line goes once.
  EXPECT_EQ(UploadedLines(), (std::vector<std::string>{"stuck line", "crash line"}));
  // Each manager was given back.
  EXPECT_EQ(factory_->live(), 0u);
}

TEST_F(ControllerTest, ATaskThatKeepsFailingIsDroppedAndItsFilesKept) {
  Mutex mutex;
  std::vector<std::function<void()>> due;
  controller_->SetWaitScheduler([&](uint32_t, std::function<void()> on_due) {
    MutexLock lock(&mutex);
    due.push_back(std::move(on_due));
  });
  auto fire = [&] {
    std::vector<std::function<void()>> out;
    {
      MutexLock lock(&mutex);
      out.swap(due);
    }
    for (auto& f : out) f();
    return !out.empty();
  };
  factory_->SetAutoFinal(false);
  const std::string stuck = MakeSessionDir(3, 1700000000, {{"stuck"}});
  controller_->GetTaskQueue()->AddModulesRangeTask({3}, 1700000000, 1700000001);
  controller_->Start();
  // Each attempt: the waits of its resends, the one that puts it aside, then the delay before
  // the next attempt (none after the last).
  const int per_attempt = LogUploadController::kMaxResends + 2;
  const int fires = per_attempt * LogUploadController::kMaxUploadAttempts - 1;
  for (int i = 0; i < fires; ++i) {
    ASSERT_TRUE(log_->WaitFor([&] {
      MutexLock lock(&mutex);
      return !due.empty();
    })) << i;
    fire();
  }
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(controller_->DeferredCount(), 0u);
  EXPECT_TRUE(FileUtil::Exists(stuck));
  EXPECT_EQ(UploadedLines(), std::vector<std::string>{"stuck"}) << "each attempt went on after the handed file";
  EXPECT_EQ(log_->resends(), LogUploadController::kMaxResends * LogUploadController::kMaxUploadAttempts);
}

}  // namespace
