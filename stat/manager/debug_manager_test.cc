#include "stat/manager/debug_manager.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/file/file_util.h"
#include "base/thread/handler_thread.h"
#include "stat/impl/public_params.h"
#include "stat/impl/stat_record.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

class DebugManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DebugManager::ResetForTesting();
    DebugManager::SetStorageRoot(root_.path());
    runner_ = std::make_shared<TaskRunner>(std::make_shared<HandlerThread>(false, "debug_test"));
    params_ = std::make_shared<PublicParams>(runner_, "dbg", cache_.path());
    params_->SetPresetValue(11, "com.test.app");
    config_.businessType = "dbg";
  }
  void TearDown() override {
    DebugManager::ResetForTesting();
    DebugManager::SetStorageRoot("/sdcard");
    runner_->GetLooper()->Quit();
  }
  std::string Dir() { return root_.path() + "/Android/data/com.test.app/files/.zel_stat/"; }
  void Mark() {
    FileUtil::MakeDirs(Dir(), 0700);
    base_test::WriteBytes(Dir() + "zel_stat_debug_config", "");
  }

  base_test::TempDir root_, cache_;
  std::shared_ptr<TaskRunner> runner_;
  std::shared_ptr<PublicParams> params_;
  StatConfig config_;
};

TEST_F(DebugManagerTest, OffWithoutMarkerAndTheDecisionSticks) {
  {
    DebugManager manager(config_, params_);
    EXPECT_FALSE(DebugManager::IsEnabled());
    EXPECT_EQ(DebugManager::DebugDirectory(), Dir());
    manager.AddRecord({{"a", "1"}});
    manager.WaitIdle();
    EXPECT_EQ(manager.FilePath(), "");
  }
  Mark();
  DebugManager later(config_, params_);
  later.AddRecord({{"a", "1"}});
  EXPECT_FALSE(DebugManager::IsEnabled());
  EXPECT_FALSE(FileUtil::Exists(Dir() + "log"));
}

TEST_F(DebugManagerTest, WritesOneLinePerRecordEncodedAndWithoutSecrets) {
  Mark();
  DebugManager manager(config_, params_);
  ASSERT_TRUE(DebugManager::IsEnabled());
  manager.AddRecord({{"event_id", "1"}, {"v", "a`b=c"}});
  manager.AddRecord({{"event_id", "2"}, {"AccessKeySecret", "s3cr3t"}, {"security_token", "t0k"}});
  manager.AddRecord({{"event_id", "710203"}, {"log", "user password=hunter2"}, {"task_type", "1"}});
  manager.WaitIdle();
  const std::string path = manager.FilePath();
  ASSERT_NE(path, "");
  EXPECT_EQ(path.rfind(Dir() + "log/", 0), 0u);
  const std::string text = base_test::ReadBytes(path);
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("t0k"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> pairs = SplitText(lines[0], "`", -1, nullptr);
  EXPECT_EQ(pairs, (std::vector<std::string>{"event_id=1", "stat_log_biz_type=dbg", "v=a%60b%3Dc"}));
  EXPECT_EQ(lines[1], "event_id=2`stat_log_biz_type=dbg");
  EXPECT_EQ(lines[2], "event_id=710203`stat_log_biz_type=dbg`task_type=1");
  // A later write appends to the same file.
  manager.AddRecord({{"event_id", "3"}});
  manager.WaitIdle();
  EXPECT_EQ(manager.FilePath(), path);
  EXPECT_EQ(base_test::ReadBytes(path), text + "event_id=3`stat_log_biz_type=dbg\n");
}

}  // namespace
