// The strategies of a statistics manager: one StatStrategy per priority caches records,
// decides when to flush and acts on upload results; the RetryStatStrategy keeps what failed in
// retry files and sends it again after each success.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/stat_manager.h"

class FileSystem;
class HandlerThread;
struct HandlerTask;
class LogCUploader;
class PublicParams;
class RetryStatStrategy;
class StsTokenManager;
class TaskRunner;

struct CacheRecord {
  std::map<std::string, std::string> pairs;
  uint32_t size = 0;  // key and value bytes, set when queued
  int64_t time = 0;   // wall-clock ms when last queued; 0 when read back from a file
  uint64_t journal_id = 0;  // its line in the retry strategy's journal; 0 when not journaled
};

struct StatStrategyConfig {
  uint32_t recordSizeLimit = 60;
  uint32_t memoryCacheLimit = 61440;
  uint32_t recordTimeLimit = 30000;
  uint32_t uploadRecordLimit = 120;
  bool saveRecordWhenLeave = true;
  int32_t uploadSpeedLimit = 0;
  int32_t statPriority = 0;
};

// The defaults of a priority with the count and time scales of the statistics options.
StatStrategyConfig DefaultStatStrategyConfig(int32_t priority, int32_t count_scale, int32_t time_scale);

struct StatBatch {
  std::vector<CacheRecord> records;
  uint32_t bytes = 0;
  int64_t next_time = 0;  // time of the first record left, 0 when none
};
// Up to limit records from the front.
StatBatch SelectBatch(std::vector<CacheRecord>* records, uint32_t limit);

class StatStrategy {
 public:
  StatStrategy(const StatConfig& config, std::shared_ptr<StsTokenManager> sts, const StatStrategyConfig& settings,
               std::shared_ptr<PublicParams> params);
  virtual ~StatStrategy();
  StatStrategy(const StatStrategy&) = delete;
  StatStrategy& operator=(const StatStrategy&) = delete;

  // Both may come late, from another thread, while uploads run.
  void SetRetryStrategy(std::shared_ptr<RetryStatStrategy> retry) {
    RecursiveMutexLock lock(&mutex_);
    retry_ = std::move(retry);
  }
  void SetTaskRunner(std::shared_ptr<TaskRunner> runner) { runner_ = std::move(runner); }
  void SetUploadResultCallback(StatUploadResultCallback callback) {
    MutexLock lock(&callback_mutex_);
    upload_result_callback_ = std::move(callback);
  }
  void SetNtpTimeOffset(int32_t seconds) { ntp_time_offset_ = seconds; }
  void SetTags(const std::map<std::string, std::string>& tags);

  void AddRecord(const std::map<std::string, std::string>& pairs);
  void RetryStatRecord(CacheRecord record, bool try_flush);
  void TryFlush(bool force_delay, bool force_flush);
  void Flush(bool skip_upload);
  bool NeedFlush(bool force_flush);
  bool NeedFlushDelay();
  void OnLogCUploaderReady();
  // Hands the cached records to the retry strategy and asks it to send everything it keeps.
  void ResendStored();
  virtual void OnLogUploadResult(int32_t result, bool is_success, bool can_retry, size_t log_bytes,
                                 size_t compressed_bytes, const unsigned char* buffer);

  // The producer's send-done function; user_data is the strategy's send token.
  static void OnSendDone(const char* logstore, int32_t result, size_t log_bytes, size_t compressed_bytes,
                         const char* request_id, const char* message, const unsigned char* buffer, void* user_data);

  // For tests and the manager.
  size_t CachedCount();
  uint32_t MemoryCache();
  int64_t RecordTime();
  size_t UploadingBatchCount();
  bool FlushPending();
  const std::shared_ptr<LogCUploader>& uploader() const { return uploader_; }
  // What the producer hands back with each result: a number never used again, so a late result
  // of a released strategy cannot reach a new one made at the same address.
  void* send_token() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(serial_)); }
  const StatStrategyConfig& settings() const { return settings_; }

 protected:
  // Takes the strategy out of the list of live strategies (first match); later send-done
  // results for it are dropped.
  static void Unlist(StatStrategy* strategy);
  void ApplyUploaderSettings();
  void ApplyTags() PXNE_REQUIRES(mutex_);
  void TryFlushAgain();
  // Posts the delayed flush try (none without a task runner).
  void ArmFlushTry(uint32_t delay_ms) PXNE_REQUIRES(mutex_);
  // Calls the upload-result callback, if any, outside its lock.
  void ReportUploadResult(int32_t priority, int64_t seq, bool all_sent) PXNE_EXCLUDES(callback_mutex_);

  const uint64_t serial_;
  std::shared_ptr<LogCUploader> uploader_;
  const StatStrategyConfig settings_;
  const std::shared_ptr<PublicParams> params_;
  const bool enable_log_;
  Mutex callback_mutex_;
  StatUploadResultCallback upload_result_callback_ PXNE_GUARDED_BY(callback_mutex_);
  // Recursive: the public steps call one another under it (a record added tries a flush, a
  // flush puts records back and tries again, a result flushes again).
  RecursiveMutex mutex_;
  bool flushing_ PXNE_GUARDED_BY(mutex_) = false;
  bool upload_refused_ PXNE_GUARDED_BY(mutex_) = false;
  uint32_t memory_cache_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t record_time_ PXNE_GUARDED_BY(mutex_) = 0;
  std::vector<CacheRecord> cache_records_ PXNE_GUARDED_BY(mutex_);
  // Batches the uploader accepted, oldest first: the producer sends packages in order, so each
  // final result answers the oldest batch.
  std::deque<std::vector<CacheRecord>> uploading_ PXNE_GUARDED_BY(mutex_);
  bool tags_applied_ PXNE_GUARDED_BY(mutex_) = false;
  std::map<std::string, bool> tag_applied_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<RetryStatStrategy> retry_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<HandlerTask> flush_task_ PXNE_GUARDED_BY(mutex_);
  // Set by the manager right after construction, before it hands over any record; read only
  // while records are cached.
  std::shared_ptr<TaskRunner> runner_;
  std::map<std::string, std::string> tags_ PXNE_GUARDED_BY(mutex_);
  std::atomic<int32_t> ntp_time_offset_{0};
  uint8_t retry_count_ PXNE_GUARDED_BY(mutex_) = 0;
  const uint8_t max_retry_count_ = 2;
  std::atomic<bool> destroyed_{false};
  // What a delayed flush reaches the strategy through; the destructor empties it first, so a
  // flush left in the timer finds nothing.
  struct Guard {
    Mutex mutex;
    StatStrategy* strategy PXNE_GUARDED_BY(mutex) = nullptr;
  };
  std::shared_ptr<Guard> guard_;
};

class RetryStatStrategy : public StatStrategy {
 public:
  RetryStatStrategy(const StatConfig& config, std::shared_ptr<StsTokenManager> sts,
                    const StatStrategyConfig& settings, std::shared_ptr<PublicParams> params,
                    const std::string& cache_dir);
  ~RetryStatStrategy() override;

  void OnLogUploadFail(int32_t priority, const std::vector<CacheRecord>& records);
  // journaled: the batch the package holds, out of the journal once the package is saved.
  void OnLogUploadFail(int32_t priority, size_t log_bytes, size_t compressed_bytes, const unsigned char* buffer,
                       const std::vector<CacheRecord>& journaled = {});
  void RequestResend(bool keep_fail_count, int32_t priority, int64_t seq);
  // A strategy that hands its failures to this one. While one of them still holds records,
  // cached or with the producer, a resend pass that finds no file makes no final report: those
  // records are not sent yet.
  void AddFeed(std::weak_ptr<StatStrategy> feed);
  void ForceSaveFailRecord(bool sync);
  void OnLogUploadResult(int32_t result, bool is_success, bool can_retry, size_t log_bytes, size_t compressed_bytes,
                         const unsigned char* buffer) override;

  // cacheDir/.retry_record/businessType/low|high/; empty without a cache directory.
  std::string RetryDirectory(int32_t priority);
  // The journal: every record from before its first send until it was accepted or saved in a
  // retry file, one file per strategy in cacheDir/.retry_record/businessType/low|high.pending/
  // named by the process id. A process killed meanwhile leaves its file, which the next start
  // turns into a retry file of its own, sent again after the next success.
  std::string JournalDirectory(int32_t priority);
  void JournalAdd(int32_t priority, CacheRecord* record);
  void JournalDrop(int32_t priority, const std::vector<CacheRecord>& records);
  size_t JournalCount(int32_t priority);
  size_t FailRecordCount(int32_t priority);
  bool ResendInFlight() const { return resend_kind_ != kResendNone; }
  // Runs everything queued on the retry thread so far.
  void WaitIdle();

  static std::string EncodeRecords(const std::vector<CacheRecord>& records);
  static std::vector<CacheRecord> DecodeRecords(const std::string& text);

 private:
  enum : uint8_t { kResendRecords = 0, kResendRaw = 1, kResendNone = 255 };

  void PostTask(std::function<void()> fn);
  void SaveFailRecord(int32_t priority, bool sync);
  void SaveFailRecordVec(int32_t priority);
  bool SaveFailRawBuffer(std::shared_ptr<std::vector<unsigned char>> copy, int32_t priority, size_t log_bytes,
                         size_t compressed_bytes);
  void EnsureDirectory(int32_t priority);
  std::string NewFileName(const std::string& middle, const char* extension);
  void RemoveExpiredFiles();
  std::string GetNewestFile(int32_t priority);
  // True when the pass found nothing to send: the final report is due.
  bool ReSendData(int32_t priority, int64_t seq);
  void FinalReport();
  void OnResendResult(bool is_success, bool can_retry);
  std::shared_ptr<FileSystem> Files() PXNE_REQUIRES(instance_mutex_);
  void RecoverJournals();
  void WriteJournal(int32_t priority) PXNE_REQUIRES(journal_mutex_);

  // Recursive: a failure handed in saves at once (OnLogUploadFail to SaveFailRecord to
  // SaveFailRecordVec), a resend pass saves first (ReSendData to ForceSaveFailRecord to
  // SaveFailRecord) and a resend result asks for the next pass (OnResendResult to
  // RequestResend), each taking it again on the same thread.
  RecursiveMutex instance_mutex_;
  std::shared_ptr<FileSystem> fs_ PXNE_GUARDED_BY(instance_mutex_);
  std::shared_ptr<HandlerThread> thread_;
  std::shared_ptr<TaskRunner> retry_runner_;
  Mutex records_mutex_;
  std::map<int32_t, std::vector<CacheRecord>> fail_records_ PXNE_GUARDED_BY(records_mutex_);
  const std::string cache_dir_;
  const std::string business_type_;
  std::atomic<int32_t> file_counter_{0};
  std::string resend_file_path_ PXNE_GUARDED_BY(instance_mutex_);
  std::atomic<uint8_t> resend_kind_{kResendNone};
  int32_t callback_priority_ PXNE_GUARDED_BY(instance_mutex_) = 0;
  int64_t callback_seq_ PXNE_GUARDED_BY(instance_mutex_) = 0;
  uint8_t resend_fail_count_ PXNE_GUARDED_BY(instance_mutex_) = 0;
  const uint8_t resend_fail_limit_ = 2;
  std::atomic<bool> retry_destroyed_{false};
  // A leaf lock: taken under any of the others.
  Mutex journal_mutex_;
  std::map<int32_t, std::map<uint64_t, std::string>> journal_ PXNE_GUARDED_BY(journal_mutex_);
  uint64_t next_journal_id_ PXNE_GUARDED_BY(journal_mutex_) = 1;
  std::string journal_name_;
  Mutex check_mutex_;
  std::vector<std::weak_ptr<StatStrategy>> feeds_ PXNE_GUARDED_BY(check_mutex_);
};
