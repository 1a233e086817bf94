// The two small values a statistics channel keeps across runs: its identity and the sequence
// counters of its priorities, each a file of Base64 JSON below the channel's cache directory.
// Loaded on the registry entry's thread when first acquired (readers wait for it); changes are
// written back after a short delay so that a burst costs one write. Channels of one business
// type and cache path share one pair of file objects.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/thread/mutex.h"

class FileSystem;
struct HandlerTask;
class TaskRunner;

class PersistentDataFile {
 public:
  PersistentDataFile(std::shared_ptr<TaskRunner> runner, const std::string& cache_path,
                     const std::string& business_type);
  virtual ~PersistentDataFile();
  PersistentDataFile(const PersistentDataFile&) = delete;
  PersistentDataFile& operator=(const PersistentDataFile&) = delete;

  virtual std::string Serialize() = 0;
  virtual void Parse(const std::string& text) = 0;
  virtual void EnsureDirectory();
  // Empty with an empty cache path: nothing is then read or written.
  virtual std::string GetDirectory() = 0;
  virtual std::string GetFilePath();

 protected:
  // 1 ms for the first load, 500 ms for a write.
  void Schedule(uint32_t delay_ms);
  // On the entry's thread, or once more on the releasing thread.
  void DoFileWork();
  // Called first by the derived destructors: no file work runs after it.
  void MarkDestroyed();
  void WaitLoaded(MutexLock* lock) PXNE_REQUIRES(data_mutex_);

  Mutex data_mutex_;
  CondVar loaded_cv_;
  const std::string cache_path_;
  const std::string business_type_;

 private:
  std::atomic<bool> loading_{true};
  std::atomic<bool> destroyed_{false};
  std::atomic<bool> work_pending_{false};
  // Serialises the file work; taken under the run lock.
  Mutex pending_mutex_ PXNE_ACQUIRED_AFTER(run_mutex_);
  Mutex run_mutex_;
  Mutex schedule_mutex_ PXNE_ACQUIRED_AFTER(run_mutex_);
  std::shared_ptr<HandlerTask> scheduled_ PXNE_GUARDED_BY(schedule_mutex_);
  std::shared_ptr<TaskRunner> runner_;
  std::shared_ptr<FileSystem> fs_;
};

// cache path + "/.immutable_data/" + business type + "_config.txt": {"uuid": text}.
class ImmutableDataFile : public PersistentDataFile {
 public:
  ImmutableDataFile(std::shared_ptr<TaskRunner> runner, const std::string& cache_path,
                    const std::string& business_type);
  ~ImmutableDataFile() override;

  std::string Serialize() override;
  void Parse(const std::string& text) override;
  std::string GetDirectory() override;

  std::string GetUuid();
  // Keeps an identity already stored; returns the one stored now.
  std::string SetUuidIfEmpty(const std::string& uuid);

 private:
  std::string uuid_ PXNE_GUARDED_BY(data_mutex_);
};

// cache path + "/.mutable_data/" + business type + "_config.txt": {"low_seq", "high_seq"}.
class MutableDataFile : public PersistentDataFile {
 public:
  MutableDataFile(std::shared_ptr<TaskRunner> runner, const std::string& cache_path,
                  const std::string& business_type);
  ~MutableDataFile() override;

  std::string Serialize() override;
  void Parse(const std::string& text) override;
  std::string GetDirectory() override;

  // Priority 0 low, 1 high: the next number; any other priority 0.
  uint64_t NextSequence(int32_t priority);

 private:
  uint64_t low_seq_ PXNE_GUARDED_BY(data_mutex_) = 0;
  uint64_t high_seq_ PXNE_GUARDED_BY(data_mutex_) = 0;
};

struct DataFiles {
  std::shared_ptr<ImmutableDataFile> identity;
  std::shared_ptr<MutableDataFile> sequence;
};

// Empty handles for an empty business type.
DataFiles AcquireDataFiles(const std::string& business_type, const std::string& cache_path);
// The last user stops the entry's thread and drops both files (the sequence file writes once
// more, and so does an identity not yet written).
void ReleaseDataFiles(const std::string& business_type, const std::string& cache_path);
