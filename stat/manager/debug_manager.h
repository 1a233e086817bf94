// Lets a developer see every statistics record of a channel on the device: with the marker file
// in the application's external files directory, each record is appended as one line to a
// local file. The switch and the directory are decided once per process. Credentials and
// uploaded log text stay out of these files, which sit on shared storage.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/stat_manager.h"

class FileSystem;
class HandlerThread;
class PublicParams;
class TaskRunner;
struct HandlerTask;

class DebugManager {
 public:
  DebugManager(const StatConfig& config, const std::shared_ptr<PublicParams>& params);
  ~DebugManager();
  DebugManager(const DebugManager&) = delete;
  DebugManager& operator=(const DebugManager&) = delete;

  void AddRecord(std::map<std::string, std::string> record);

  static bool IsEnabled();
  static std::string DebugDirectory();
  // The external storage root ("/sdcard"); tests point it elsewhere before the first manager.
  static void SetStorageRoot(const std::string& root);
  // Forgets the process-wide decision so that the next manager decides again.
  static void ResetForTesting();
  // The record file of this manager, empty before its first write.
  std::string FilePath();
  // Runs everything queued on the manager's thread so far.
  void WaitIdle();

 private:
  void WriteFile();

  std::atomic<bool> destroyed_{false};
  std::shared_ptr<HandlerThread> thread_;
  std::shared_ptr<TaskRunner> runner_;
  Mutex mutex_;
  std::string business_type_;
  std::vector<std::map<std::string, std::string>> pending_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<HandlerTask> write_task_ PXNE_GUARDED_BY(mutex_);
  std::string file_path_;
  std::shared_ptr<FileSystem> fs_;
};
