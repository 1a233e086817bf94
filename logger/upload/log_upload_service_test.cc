// The logging core's upload calls once the upload side is installed: a business-session
// refresh with automatic upload sends the ended session's files when the writer has closed
// them, and the crash capture's range reaches every module.
#include "logger/upload/log_upload_service.h"

#include <gtest/gtest.h>

#include "base/log/zel_log.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_log_sink.h"
#include "base/time/time_util.h"
#include "logger/upload/log_upload_controller.h"
#include "logger/upload/log_upload_test_util.h"

namespace {

class ServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ZelLoggerManager* manager = ZelLoggerManager::GetInstance();
    manager->GetConfig()->SetLogDirectory(dir_.path());
    manager->SetStatManagerFactory(factory_);
    InstallLogUploadService();
  }
  void TearDown() override {
    log_->WaitFor([] { return !LogUploadController::GetInstance()->IsLoopRunning(); });
    ZelLoggerManager::GetInstance()->SetUploadService(nullptr);
    ZelLoggerManager::GetInstance()->SetStatManagerFactory(nullptr);
  }

  // File lines only, from I up.
  static LogMessageController* FileModule(int module) {
    LogMessageController* controller = ZelLoggerManager::GetInstance()->GetController(module);
    ZelLogModuleConfig* config = controller->GetConfig();
    config->SetLogcatEnabled(false);
    config->SetFileEnabled(true);
    config->SetFileLevel(kZelLogInfo);
    return controller;
  }

  base_test::TempDir dir_;
  std::shared_ptr<upload_test::StatLog> log_ = std::make_shared<upload_test::StatLog>();
  std::shared_ptr<upload_test::FakeFactory> factory_ = std::make_shared<upload_test::FakeFactory>(log_);
};

TEST_F(ServiceTest, ASessionWithAutoUploadIsSentWhenItsFilesAreClosed) {
  constexpr int kModule = 6;
  LogMessageController* controller = FileModule(kModule);
  controller->GetConfig()->SetAutoUpload(true);
  ZelLogPrintf(kZelLogInfo, kModule, __FILE__, __LINE__, "upload", "first session %d", 1);
  ZelLogPrintf(kZelLogWarn, kModule, __FILE__, __LINE__, "upload", "first session %d", 2);
  auto sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(kModule, false);
  ASSERT_TRUE(sink);
  sink->Flush();
  const std::string first = sink->GetDirectory();
  ASSERT_FALSE(first.empty());
  sink.reset();
  controller->RefreshBusinessSession();
  ZelLogPrintf(kZelLogInfo, kModule, __FILE__, __LINE__, "upload", "second session");

  ASSERT_TRUE(log_->WaitFor([&] { return !FileUtil::Exists(first); }));
  const std::vector<std::string> lines = log_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first session 1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("first session 2"), std::string::npos) << lines[1];
  for (const auto& r : log_->Records()) {
    EXPECT_EQ(r.Get("biz_type"), ZelLogModuleName(kModule));
    if (r.event != 710203) {
      EXPECT_EQ(r.Get("task_type"), "session");
    }
  }
  // The running session is not touched.
  const std::string second = ZelLogSinkRegistry::GetInstance()->GetFileSink(kModule, false)->GetDirectory();
  EXPECT_NE(second, first);
  EXPECT_TRUE(FileUtil::Exists(second));
}

TEST_F(ServiceTest, WithoutAutoUploadARefreshQueuesNothing) {
  constexpr int kModule = 2;
  LogMessageController* controller = FileModule(kModule);
  ZelLogPrintf(kZelLogInfo, kModule, __FILE__, __LINE__, "upload", "kept");
  auto sink = ZelLogSinkRegistry::GetInstance()->GetFileSink(kModule, false);
  ASSERT_TRUE(sink);
  sink->Flush();
  const std::string first = sink->GetDirectory();
  ASSERT_FALSE(first.empty());
  sink.reset();
  controller->RefreshBusinessSession();
  EXPECT_FALSE(LogUploadController::GetInstance()->HasPendingTask(kModule));
  // The range of the crash capture, over every module, takes the ended session.
  ZelLoggerManager::GetInstance()->UploadLogRange(1, TimeUtil::NowSec(0) + 1);
  ASSERT_TRUE(log_->WaitFor([&] { return !FileUtil::Exists(first); }));
  ASSERT_FALSE(log_->Records().empty());
  EXPECT_EQ(log_->Records().front().Get("task_type"), "crash");
}

}  // namespace
