// The task queue: ready before waiting, then by type, and session tasks marked in place.
#include "logger/upload/log_upload_task.h"

#include <gtest/gtest.h>

namespace {

std::vector<int32_t> Types(LogUploadTaskQueue& q) {
  std::vector<int32_t> out;
  for (const auto& t : q.Snapshot()) out.push_back(t->type);
  return out;
}

TEST(LogUploadTaskQueue, ReadyTasksComeFirstByType) {
  LogUploadTaskQueue q;
  q.AddSessionTask({2});
  q.AddModulesRangeTask({3, 1, 3}, 10, 20);
  q.AddRangeTask(10, 20);
  q.AddTypedTask(4, {RemoteLogConfigItem{"u", "", "", "", 1, 2}}, 1, 2);
  EXPECT_EQ(Types(q), (std::vector<int32_t>{3, 2, 0, 1}));
  auto datetime = q.Snapshot()[2];
  EXPECT_EQ(datetime->dirs.size(), 2u);
  EXPECT_EQ(datetime->dirs.begin()->first, 1);
  EXPECT_EQ(q.Snapshot()[1]->dirs.size(), 8u);
  EXPECT_EQ(q.Snapshot()[0]->filters.size(), 1u);
  EXPECT_EQ(std::string(LogUploadTaskTypeName(q.Snapshot()[0]->type)), "white");
  EXPECT_EQ(std::string(LogUploadTaskTypeName(7)), "");
}

TEST(LogUploadTaskQueue, SessionTasksWaitAndAreMarkedWithoutSorting) {
  LogUploadTaskQueue q;
  q.AddSessionTask({5});
  q.AddSessionTask({5});     // one per module
  q.AddSessionTask({5, 6});  // exactly one module
  q.AddSessionTask({});
  ASSERT_EQ(q.Snapshot().size(), 1u);
  q.AddModulesRangeTask({3}, 10, 20);
  EXPECT_EQ(Types(q), (std::vector<int32_t>{0, 1}));
  q.SetSession(5, "/logs/a");
  q.SetSession(5, "/logs/b");
  q.SetSession(6, "/logs/c");
  q.MarkReady(6);
  auto session = q.FindTask(5);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->dirs.at(5), (std::vector<std::string>{"/logs/b"}));
  EXPECT_FALSE(session->ready);
  EXPECT_FALSE(q.FindTask(3));  // only session tasks are found

  EXPECT_EQ(q.TakeNextReady()->type, 0);
  EXPECT_FALSE(q.TakeNextReady());
  q.MarkReady(5);
  q.AddModulesRangeTask({3}, 10, 20);
  // The next push sorts again: ready, the session task now comes first.
  EXPECT_EQ(Types(q), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(q.TakeNextReady()->type, 1);
  EXPECT_EQ(q.TakeNextReady()->type, 0);
  EXPECT_FALSE(q.FindTask(5));
}

TEST(LogUploadTaskQueue, AReadySessionTaskRunsBeforeALaterWaitingOne) {
  LogUploadTaskQueue q;
  q.AddSessionTask({1});
  q.AddModulesRangeTask({3}, 10, 20);
  q.MarkReady(1);  // list: datetime, session (not sorted again)
  EXPECT_EQ(q.TakeNextReady()->type, 0);
  q.AddSessionTask({2});
  EXPECT_EQ(q.TakeNextReady()->type, 1);
  EXPECT_FALSE(q.TakeNextReady());
}

}  // namespace
