// Upload requests as tasks, and the queue the upload controller takes them from in order:
// ready before waiting, then "white", "crash", "session", "datetime".
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"

enum LogUploadTaskType : int32_t {
  kLogUploadDatetime = 0,
  kLogUploadSession = 1,
  kLogUploadCrash = 2,
  kLogUploadWhite = 3,
};

// "datetime", "session", "crash", "white"; empty for any other type.
const char* LogUploadTaskTypeName(int32_t type);

// One white-list item; an empty string matches any value of its key.
struct RemoteLogConfigItem {
  std::string install_uuid;  // cfg.txt key 0
  std::string traceid;       // key 3
  std::string b_sesid;       // key 1
  std::string p_sesid;       // key 2
  int64_t start = 0;         // epoch seconds, included
  int64_t end = 0;           // excluded
};

struct RemoteLogModuleConfig {
  int32_t module = 0;
  std::vector<RemoteLogConfigItem> items;
  int64_t start = 0;
  int64_t end = 0;
};

struct LogUploadTask {
  int32_t type = kLogUploadDatetime;
  std::vector<RemoteLogConfigItem> filters;
  int64_t start = 0;
  int64_t end = 0;
  bool ready = true;
  // Per module, ascending: the directories still to upload.
  std::map<int32_t, std::vector<std::string>> dirs;
  // Times the task was put aside because its uploads got no final report in time.
  int32_t attempts = 0;
  // A resumed range task goes on with its lists instead of scanning again.
  bool scanned = false;
  // Per directory whose upload was put aside: how many of its files, in sending order, had been
  // handed to the statistics manager. Their records stay with it (in its retry files), so the
  // resumed upload goes on after them and no line goes twice.
  std::map<std::string, size_t> files_handed;
};

class LogUploadTaskQueue {
 public:
  // Modules outside 0..7 are left out.
  void AddModulesRangeTask(const std::vector<int>& modules, int64_t start, int64_t end);
  void AddRangeTask(int64_t start, int64_t end);
  void AddTypedTask(int module, const std::vector<RemoteLogConfigItem>& items, int64_t start, int64_t end);
  // Only for exactly one module without a queued session task; the task waits until marked.
  void AddSessionTask(const std::vector<int>& modules);
  // The module's queued session task gets dir as its only directory.
  void SetSession(int module, const std::string& dir);
  void MarkReady(int module);
  // The first queued session task of the module.
  std::shared_ptr<LogUploadTask> FindTask(int module);
  void Push(std::shared_ptr<LogUploadTask> task);
  // Removes and returns the first ready task in list order.
  std::shared_ptr<LogUploadTask> TakeNextReady();
  std::vector<std::shared_ptr<LogUploadTask>> Snapshot();

 private:
  std::shared_ptr<LogUploadTask> FindLocked(int module) PXNE_REQUIRES(mutex_);

  Mutex mutex_;
  std::vector<std::shared_ptr<LogUploadTask>> tasks_ PXNE_GUARDED_BY(mutex_);
};
