#include "logger/upload/log_upload_task.h"

#include <algorithm>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"

namespace {

int SortKey(const LogUploadTask& task) { return task.type + (task.ready ? 8 : 0); }

std::shared_ptr<LogUploadTask> NewTask(int32_t type, int64_t start, int64_t end) {
  auto task = std::make_shared<LogUploadTask>();
  task->type = type;
  task->start = start;
  task->end = end;
  return task;
}

}  // namespace

const char* LogUploadTaskTypeName(int32_t type) {
  switch (type) {
    case kLogUploadDatetime: return "datetime";
    case kLogUploadSession: return "session";
    case kLogUploadCrash: return "crash";
    case kLogUploadWhite: return "white";
    default: return "";
  }
}

void LogUploadTaskQueue::AddModulesRangeTask(const std::vector<int>& modules, int64_t start, int64_t end) {
  auto task = NewTask(kLogUploadDatetime, start, end);
  for (int module : modules) {
    // Another number would read module 0's directory under a foreign name.
    if (module >= 0 && module < kZelLogModuleCount) task->dirs[module];
  }
  Push(std::move(task));
}

void LogUploadTaskQueue::AddRangeTask(int64_t start, int64_t end) {
  auto task = NewTask(kLogUploadCrash, start, end);
  for (int module = 0; module < kZelLogModuleCount; ++module) task->dirs[module];
  Push(std::move(task));
}

void LogUploadTaskQueue::AddTypedTask(int module, const std::vector<RemoteLogConfigItem>& items, int64_t start,
                                      int64_t end) {
  auto task = NewTask(kLogUploadWhite, start, end);
  task->dirs[module];
  task->filters = items;
  Push(std::move(task));
}

void LogUploadTaskQueue::AddSessionTask(const std::vector<int>& modules) {
  if (modules.size() != 1) return;
  auto task = NewTask(kLogUploadSession, 0, 0);
  task->dirs[modules[0]];
  task->ready = false;
  {
    MutexLock lock(&mutex_);
    if (FindLocked(modules[0])) return;
  }
  Push(std::move(task));
}

void LogUploadTaskQueue::SetSession(int module, const std::string& dir) {
  // Found and changed in one step: a ready task could otherwise be taken in between.
  MutexLock lock(&mutex_);
  if (auto task = FindLocked(module)) task->dirs[module] = {dir};
}

void LogUploadTaskQueue::MarkReady(int module) {
  MutexLock lock(&mutex_);
  if (auto task = FindLocked(module)) task->ready = true;
}

std::shared_ptr<LogUploadTask> LogUploadTaskQueue::FindTask(int module) {
  MutexLock lock(&mutex_);
  return FindLocked(module);
}

std::shared_ptr<LogUploadTask> LogUploadTaskQueue::FindLocked(int module) {
  for (const auto& task : tasks_) {
    if (task->type == kLogUploadSession && task->dirs.count(module)) return task;
  }
  return nullptr;
}

void LogUploadTaskQueue::Push(std::shared_ptr<LogUploadTask> task) {
  if (!task) return;
  MutexLock lock(&mutex_);
  tasks_.push_back(std::move(task));
  std::stable_sort(tasks_.begin(), tasks_.end(),
                   [](const std::shared_ptr<LogUploadTask>& a, const std::shared_ptr<LogUploadTask>& b) {
                     return SortKey(*a) > SortKey(*b);
                   });
}

std::shared_ptr<LogUploadTask> LogUploadTaskQueue::TakeNextReady() {
  MutexLock lock(&mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (!(*it)->ready) continue;
    std::shared_ptr<LogUploadTask> task = std::move(*it);
    tasks_.erase(it);
    return task;
  }
  return nullptr;
}

std::vector<std::shared_ptr<LogUploadTask>> LogUploadTaskQueue::Snapshot() {
  MutexLock lock(&mutex_);
  return tasks_;
}
