/*
 * Collects statistics records in memory and sends them in batches when enough bytes, records or
 * time have built up. AddRecord journals and caches a record, TryFlush decides between sending now
 * and arming a timer, and Flush gives a batch to the uploader and queues it in uploading_. The
 * result comes back through the static OnSendDone, which finds the strategy by its token; failed
 * batches return to the cache or go to the retry strategy. Timer and ready callbacks reach the
 * object only through the guard, which the destructor empties first.
 */
#include "stat/upload/stat_strategy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/thread/handler_thread.h"
#include "base/time/time_util.h"
#include "logger/producer/log_define.h"
#include "stat/impl/public_params.h"
#include "stat/upload/log_c_uploader.h"
#include "stat/upload/stat_log.h"

namespace {

// The token is what the uploader hands back as user_data. OnSendDone searches by it, Unlist by the
// pointer.
struct Listed {
  StatStrategy* strategy;
  void* token;
};
// Live strategies: a send-done result for one no longer here is dropped.
struct LiveList {
  Mutex mutex;
  std::vector<Listed> strategies PXNE_GUARDED_BY(mutex);
};
LiveList& Live() {
  // Allocated and not freed, so a result that arrives during process exit still finds a valid list
  // and mutex.
  static LiveList* live = new LiveList();
  return *live;
}

uint64_t NextSerial() {
  static std::atomic<uint64_t> serial{1};
  return serial.fetch_add(1);
}

// Counts key and value bytes only: {"a":"1", "bc":"23"} is 6. memory_cache_ is a sum of these
// sizes.
uint32_t RecordSize(const std::map<std::string, std::string>& pairs) {
  uint32_t size = 0;
  for (const auto& [k, v] : pairs) size += static_cast<uint32_t>(k.size() + v.size());
  return size;
}

// Copies rather than moves: Flush still needs the records afterwards, to queue them as uploading
// or to put them back.
std::vector<std::map<std::string, std::string>> PairsOf(const std::vector<CacheRecord>& records) {
  std::vector<std::map<std::string, std::string>> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r.pairs);
  return out;
}

}  // namespace

// Priority 1 gets small, quick batches, other priorities large, slow ones. Scales below 1 count as
// 1. Priority 1 with a count scale of 2 and a time scale of 3 gives 12 records, 12288 bytes, 1500
// ms and an upload limit of 240.
StatStrategyConfig DefaultStatStrategyConfig(int32_t priority, int32_t count_scale, int32_t time_scale) {
  const uint32_t c = static_cast<uint32_t>(std::max(count_scale, 1));
  const uint32_t t = static_cast<uint32_t>(std::max(time_scale, 1));
  StatStrategyConfig s;
  s.statPriority = priority;
  if (priority == 1) {
    s.recordSizeLimit = 6 * c;
    s.memoryCacheLimit = 6144 * c;
    s.recordTimeLimit = 500 * t;
  } else {
    s.recordSizeLimit = 60 * c;
    s.memoryCacheLimit = 61440 * c;
    s.recordTimeLimit = 30000 * t;
  }
  s.uploadRecordLimit = 120 * c;
  return s;
}

// Moves up to limit records from the front, oldest position first, and leaves the rest in order.
// bytes is the sum Flush takes off memory_cache_; next_time is 0 when nothing remains.
StatBatch SelectBatch(std::vector<CacheRecord>* records, uint32_t limit) {
  StatBatch batch;
  const size_t n = std::min<size_t>(limit, records->size());
  batch.records.assign(std::make_move_iterator(records->begin()), std::make_move_iterator(records->begin() + n));
  records->erase(records->begin(), records->begin() + n);
  for (const auto& r : batch.records) batch.bytes += r.size;
  batch.next_time = records->empty() ? 0 : records->front().time;
  return batch;
}

StatStrategy::StatStrategy(const StatConfig& config, std::shared_ptr<StsTokenManager> sts,
                           const StatStrategyConfig& settings, std::shared_ptr<PublicParams> params)
    : serial_(NextSerial()), settings_(settings), params_(std::move(params)), enable_log_(config.enableLog), guard_(std::make_shared<Guard>()) {
  guard_->strategy = this;
  {
    // Listed before the uploader exists, so the first result already finds its strategy.
    LiveList& live = Live();
    MutexLock lock(&live.mutex);
    live.strategies.push_back({this, send_token()});
  }
  // How many record-limit flushes make one full upload batch, rounded up. Defaults: 120 / 60 = 2,
  // so k = 4, giving 245760 bytes and 240 records per package. Priority 1: 120 / 6 = 20, so k =
  // 40, which gives the same two sizes. A record limit of 0 is divided as 1.
  const double ratio = std::ceil(static_cast<double>(settings_.uploadRecordLimit) /
                                 static_cast<double>(std::max<uint32_t>(settings_.recordSizeLimit, 1)));
  const int32_t k = static_cast<int32_t>(ratio * 2);
  const int32_t package_bytes = static_cast<int32_t>(settings_.memoryCacheLimit * static_cast<uint32_t>(k));
  const int32_t package_count = static_cast<int32_t>(settings_.recordSizeLimit * static_cast<uint32_t>(k));
  // At least one second: the 500 ms of priority 1 become 1000, the default 30000 stays.
  const int32_t timeout = settings_.recordTimeLimit > 1000 ? static_cast<int32_t>(settings_.recordTimeLimit) : 1000;
  const int64_t max_buffer = static_cast<int32_t>(2u * static_cast<uint32_t>(package_bytes));
  uploader_ = std::make_shared<LogCUploader>(config.kvrEndPoint, config.kvrProject, config.kvrLogStore, std::move(sts),
                                             &StatStrategy::OnSendDone, package_bytes, package_count, timeout,
                                             max_buffer, config.useHttpsProtocol, send_token(), enable_log_);
  uploader_->SetUploadSpeedLimit(settings_.uploadSpeedLimit);
  // Before the first credentials can arrive, so that the ready callback is in place.
  std::shared_ptr<Guard> guard = guard_;
  uploader_->SetReadyCallback([guard] {
    MutexLock lock(&guard->mutex);
    if (guard->strategy) guard->strategy->OnLogCUploaderReady();
  });
  uploader_->Start();
}

StatStrategy::~StatStrategy() {
  ZEL_STAT_LOG(enable_log_, "StatStrategy::~StatStrategy begin");
  {
    // Waits for a timer or ready callback that is running; later ones find no strategy and do
    // nothing.
    MutexLock lock(&guard_->mutex);
    guard_->strategy = nullptr;
  }
  // Flush returns at once when destroyed_ is set, which is why that flag goes up last.
  if (settings_.saveRecordWhenLeave) Flush(true);
  ZEL_STAT_LOG(enable_log_, "StatStrategy::~StatStrategy remove from static list begin");
  // Waits for a result being delivered. The uploader is released only afterwards, so results it
  // still produces are dropped by OnSendDone.
  Unlist(this);
  ZEL_STAT_LOG(enable_log_, "StatStrategy::~StatStrategy remove from static list end");
  ZEL_STAT_LOG(enable_log_, "StatStrategy::~StatStrategy set LogCUploader be null begin");
  uploader_.reset();
  ZEL_STAT_LOG(enable_log_, "StatStrategy::~StatStrategy set LogCUploader be null end");
  {
    RecursiveMutexLock lock(&mutex_);
    destroyed_ = true;
  }
  ZEL_STAT_LOG(enable_log_, "StatStrategy::~StatStrategy end");
}

// Harmless when repeated: the retry strategy's destructor has already removed the entry when the
// base destructor calls this. Do not call it with mutex_ held, because OnSendDone takes the list's
// mutex first and mutex_ second.
void StatStrategy::Unlist(StatStrategy* strategy) {
  LiveList& live = Live();
  MutexLock lock(&live.mutex);
  auto& list = live.strategies;
  auto it = std::find_if(list.begin(), list.end(), [&](const Listed& l) { return l.strategy == strategy; });
  if (it != list.end()) list.erase(it);
}

void StatStrategy::SetTags(const std::map<std::string, std::string>& tags) {
  RecursiveMutexLock lock(&mutex_);
  tags_ = tags;
  tags_applied_ = false;
}

void StatStrategy::AddRecord(const std::map<std::string, std::string>& pairs) {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  // A new record gives small batches their full number of retries again.
  retry_count_ = 0;
  CacheRecord record;
  record.pairs = pairs;
  // On disk before its first send, so a killed process loses none.
  if (retry_) retry_->JournalAdd(settings_.statPriority, &record);
  RetryStatRecord(std::move(record), true);
}

// Takes new records as well as ones put back after a failure. Size and time are set anew and the
// record goes to the end, so one put back counts as just arrived; its journal id is kept. Flush
// passes false for try_flush because it is still at work itself.
void StatStrategy::RetryStatRecord(CacheRecord record, bool try_flush) {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  ZEL_STAT_LOG(enable_log_, "StatStrategy::RetryStatRecord");
  record.size = RecordSize(record.pairs);
  record.time = static_cast<int64_t>(TimeUtil::NowMs(0));
  memory_cache_ += record.size;
  // Set only when no age is running, so a later record does not postpone the time trigger.
  if (record_time_ == 0) record_time_ = record.time;
  cache_records_.push_back(std::move(record));
  if (try_flush) TryFlush(false, false);
}

bool StatStrategy::NeedFlush(bool force_flush) {
  RecursiveMutexLock lock(&mutex_);
  // mutex_ is recursive, so this flag, not the lock, stops a second flush from starting inside one
  // on the same thread.
  if (flushing_) return false;
  if (force_flush) {
    ZEL_STAT_LOG(enable_log_, "StatStrategy::NeedFlush [true] forceFlush");
    return true;
  }
  // Any one limit is enough. With the unscaled priority 1 settings that is 6144 bytes, 6 records,
  // or 500 ms since record_time_.
  if (memory_cache_ >= settings_.memoryCacheLimit) {
    ZEL_STAT_LOG(enable_log_, "StatStrategy::NeedFlush [true] match memory cache size ");
    return true;
  }
  if (cache_records_.size() >= settings_.recordSizeLimit) {
    ZEL_STAT_LOG(enable_log_, "StatStrategy::NeedFlush [true] match record size ");
    return true;
  }
  const int64_t now = static_cast<int64_t>(TimeUtil::NowMs(0));
  if (record_time_ != 0 && static_cast<uint64_t>(now - record_time_) >= settings_.recordTimeLimit) {
    ZEL_STAT_LOG(enable_log_, "StatStrategy::NeedFlush [true] match time ");
    return true;
  }
  ZEL_STAT_LOG(enable_log_,
               "StatStrategy::NeedFlush [false] [flushing: %d, memoryCache: %d < %d, recordSize: %zu < %d, "
               "recordTime: %lld-%llu=%lld<%d]",
               flushing_, memory_cache_, settings_.memoryCacheLimit, cache_records_.size(), settings_.recordSizeLimit,
               static_cast<long long>(now), static_cast<unsigned long long>(record_time_),
               static_cast<long long>(now - record_time_), settings_.recordTimeLimit);
  return false;
}

bool StatStrategy::NeedFlushDelay() {
  RecursiveMutexLock lock(&mutex_);
  const bool need = !cache_records_.empty();
  ZEL_STAT_LOG(enable_log_, "StatStrategy::NeedFlushDelay [%s] ", need ? "true" : "false");
  return need;
}

// force_delay rules out sending now and leaves just the timer; force_flush sends whatever the
// limits say, unless a flush is running. At most one timer is armed at a time.
void StatStrategy::TryFlush(bool force_delay, bool force_flush) {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  ZEL_STAT_LOG(enable_log_, "StatStrategy::TryFlush [forceDelay: %d, forceFlush: %d, mFlushTask: %d]", force_delay,
               force_flush, flush_task_ != nullptr);
  if (!force_delay && NeedFlush(force_flush)) {
    Flush(false);
  } else if (NeedFlushDelay() && !flush_task_) {
    ArmFlushTry(settings_.recordTimeLimit);
  }
}

void StatStrategy::ArmFlushTry(uint32_t delay_ms) {
  if (!runner_) return;
  // The task holds the guard, not this, so it may outlive the strategy. It keeps guard->mutex
  // during the call, which makes the destructor wait for it.
  std::shared_ptr<Guard> guard = guard_;
  flush_task_ = HandlerTask::Create([guard] {
    MutexLock l(&guard->mutex);
    if (guard->strategy) guard->strategy->TryFlushAgain();
  });
  runner_->GetHandler()->PostDelayed(flush_task_, delay_ms);
}

void StatStrategy::TryFlushAgain() {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  ZEL_STAT_LOG(enable_log_, "StatStrategy::TryFlush again");
  // Dropped first, so that a flush that has to wait again can schedule the next try.
  flush_task_.reset();
  if (NeedFlush(false)) {
    Flush(false);
    return;
  }
  // Not due yet: the timer counts on another clock than the records' times, and records put
  // back after this try was armed carry a later time. Without a new try they would wait for
  // the next record, which may never come.
  if (cache_records_.empty()) return;
  const int64_t limit = settings_.recordTimeLimit;
  // With a limit of 30000 and a record 29990 ms old, 10 ms remain. If the clock was set back, the
  // difference can exceed the limit and is capped to it; the lower bound of 1 keeps the delay
  // positive.
  int64_t left = limit;
  if (record_time_ != 0) left = limit - (static_cast<int64_t>(TimeUtil::NowMs(0)) - record_time_);
  ArmFlushTry(static_cast<uint32_t>(std::max<int64_t>(1, std::min(left, limit))));
}

// Tags the uploader accepted are skipped, so after a partial failure the next call offers just the
// others.
void StatStrategy::ApplyTags() {
  if (tags_.empty() || tags_applied_ || !uploader_) return;
  bool all = true;
  for (const auto& [key, value] : tags_) {
    auto it = tag_applied_.find(key);
    if (it != tag_applied_.end() && it->second) continue;
    const bool ok = uploader_->AddKvrTag(key, value);
    tag_applied_[key] = ok;
    all = all && ok;
  }
  tags_applied_ = all;
}

// Also used by the retry strategy before it resends, since that has an uploader of its own.
void StatStrategy::ApplyUploaderSettings() {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  ApplyTags();
  if (ntp_time_offset_ != 0 && uploader_) uploader_->SetNtpTimeOffset(ntp_time_offset_);
}

// With skip_upload nothing is sent: cached and in-flight records all go to the retry strategy, as
// when leaving. Otherwise one batch is offered to the uploader. If refused, a full batch goes to
// the retry strategy and a smaller one back to the cache.
void StatStrategy::Flush(bool skip_upload) {
  // The destructor's save flush runs once the strategy is marked as leaving, not destroyed.
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  const char* name = StatPriorityName(settings_.statPriority);
  ZEL_STAT_LOG(enable_log_, "StatStrategy Flush [priority: %s, skipUpload: %d, cacheRecord: %zu]", name, skip_upload,
               cache_records_.size());
  flushing_ = true;
  int32_t upload_result = 0;
  bool clear = false, refresh = false;
  StatBatch batch;
  bool accepted = false;
  if (!skip_upload && uploader_) {
    ApplyUploaderSettings();
    batch = SelectBatch(&cache_records_, settings_.uploadRecordLimit);
    if (!batch.records.empty() && uploader_->Upload(PairsOf(batch.records))) {
      // Results carry no batch id: OnLogUploadResult takes the front of this queue, so batches
      // must be queued in the order they were uploaded. A result on another thread waits for
      // mutex_, held here, until the batch is in.
      uploading_.push_back(std::move(batch.records));
      upload_refused_ = false;
      accepted = true;
      upload_result = 1;
      refresh = true;
    } else {
      // An empty batch is no refusal. OnLogCUploaderReady reads this to decide whether to send at
      // once.
      upload_refused_ = !batch.records.empty();
    }
  }
  if (!accepted) {
    if (retry_) {
      if (skip_upload) {
        retry_->OnLogUploadFail(settings_.statPriority, cache_records_);
        for (const auto& b : uploading_) retry_->OnLogUploadFail(settings_.statPriority, b);
        clear = true;
      } else {
        // SelectBatch takes at most the limit, so this means a full batch: with 120, a refused
        // batch of 120 is stored and one of 119 returns to the cache.
        if (batch.records.size() >= settings_.uploadRecordLimit) {
          retry_->OnLogUploadFail(settings_.statPriority, batch.records);
        } else {
          for (auto& r : batch.records) RetryStatRecord(std::move(r), false);
        }
        refresh = true;
      }
    } else if (!skip_upload) {
      // Nothing may be lost: without a retry strategy the batch goes back to the cache.
      for (auto& r : batch.records) RetryStatRecord(std::move(r), false);
      refresh = true;
    }
    ZEL_STAT_LOG(enable_log_, "StatStrategy Flush fail [priority: %s, skipUpload: %d]", name, skip_upload);
  }
  flushing_ = false;
  if (clear) {
    cache_records_.clear();
    memory_cache_ = 0;
    record_time_ = 0;
  } else if (refresh) {
    // Putting records back has added their sizes again, so the batch is subtracted in both cases:
    // 100 bytes cached and refused become 200, then 100. The min keeps the unsigned value from
    // wrapping.
    memory_cache_ -= std::min(memory_cache_, batch.bytes);
    // Records put back keep the age trigger running: the oldest cached record sets it.
    record_time_ = cache_records_.empty() ? 0 : cache_records_.front().time;
  }
  ZEL_STAT_LOG(enable_log_,
               "StatStrategy Flush end [uploadResult: %d, needClearStatus: %d, needRefreshCacheRecordStatus: %d, "
               "cacheRecord: %zu]",
               upload_result, clear, refresh, cache_records_.size());
  // A refused batch waits in the cache: try again later even if no record comes.
  if (!accepted && !skip_upload && !cache_records_.empty()) TryFlush(true, false);
}

// Hands the cache over before asking for the resend, so that the pass saves and sends these
// records too. Batches in flight are left alone, and sequence 0 leaves the remembered one
// unchanged.
void StatStrategy::ResendStored() {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_ || !retry_) return;
  ZEL_STAT_LOG(enable_log_, "StatStrategy::ResendStored [cacheRecord: %zu]", cache_records_.size());
  if (!cache_records_.empty()) {
    retry_->OnLogUploadFail(settings_.statPriority, cache_records_);
    cache_records_.clear();
    memory_cache_ = 0;
    record_time_ = 0;
  }
  retry_->RequestResend(false, settings_.statPriority, 0);
}

// The callback is copied so that it runs without callback_mutex_ and may itself be replaced
// meanwhile. When OnLogUploadResult calls this, mutex_ is still held.
void StatStrategy::ReportUploadResult(int32_t priority, int64_t seq, bool all_sent) {
  StatUploadResultCallback callback;
  {
    MutexLock lock(&callback_mutex_);
    callback = upload_result_callback_;
  }
  if (callback) callback(priority, seq, all_sent);
}

void StatStrategy::OnLogCUploaderReady() {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_ || !retry_) return;
  ZEL_STAT_LOG(enable_log_, "StatStrategy::OnLogCUploaderReady");
  // After a refused batch the cache is sent now; otherwise only the timer is armed and the usual
  // limits apply.
  TryFlush(!upload_refused_, upload_refused_);
}

void StatStrategy::OnLogUploadResult(int32_t result, bool is_success, bool can_retry, size_t log_bytes,
                                     size_t compressed_bytes, const unsigned char* buffer) {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_ || !retry_) return;
  ZEL_STAT_LOG(enable_log_,
               "StatStrategy OnLogUploadResult [priority: %s, result: %d,  isSuccess: %s, log_bytes: %zu, "
               "compressed_bytes: %zu, bufferHasData: %d]",
               StatPriorityName(settings_.statPriority), result, is_success ? "succ" : "fail", log_bytes,
               compressed_bytes, buffer != nullptr);
  // Other results leave the batch at the front of uploading_.
  if (!is_success && !can_retry) return;
  std::vector<CacheRecord> batch;
  if (!uploading_.empty()) {
    batch = std::move(uploading_.front());
    uploading_.pop_front();
  }
  if (is_success) {
    // The last record of the batch supplies the sequence; without the key, or with text that is no
    // number, it stays 0, which ReSendData treats as none.
    int64_t seq = 0;
    if (!batch.empty()) {
      const auto& pairs = batch.back().pairs;
      auto it = pairs.find(params_ ? params_->GetKeyName(PublicParams::kStatLogSeq) : "stat_log_seq");
      if (it != pairs.end()) seq = atoi(it->second.c_str());
    }
    retry_->JournalDrop(settings_.statPriority, batch);
    ReportUploadResult(settings_.statPriority, seq, false);
    // A successful send suggests that the service can be reached, so stored files get another try.
    retry_->RequestResend(false, settings_.statPriority, seq);
  } else if (batch.size() >= settings_.uploadRecordLimit) {
    // The compressed package is stored if the producer returned it, otherwise the records. The
    // batch goes along so that its journal entries can be dropped once the package is saved.
    if (buffer)
      retry_->OnLogUploadFail(settings_.statPriority, log_bytes, compressed_bytes, buffer, batch);
    else
      retry_->OnLogUploadFail(settings_.statPriority, batch);
  } else if (retry_count_ >= max_retry_count_) {
    retry_->OnLogUploadFail(settings_.statPriority, batch);
  } else {
    for (auto& r : batch) RetryStatRecord(std::move(r), false);
    ++retry_count_;
  }
  flushing_ = false;
  TryFlush(true, false);
}

void StatStrategy::OnSendDone(const char* /*logstore*/, int32_t result, size_t log_bytes, size_t compressed_bytes,
                              const char* /*request_id*/, const char* /*message*/, const unsigned char* buffer,
                              void* user_data) {
  const bool is_success = result == PRODUCER_RESULT_OK;
  const bool can_retry = result == PRODUCER_RESULT_DROPPED;
  LiveList& live = Live();
  // Held for the whole delivery, so the strategy found cannot finish its destructor meanwhile:
  // Unlist needs the same mutex.
  MutexLock lock(&live.mutex);
  auto& list = live.strategies;
  auto it = std::find_if(list.begin(), list.end(), [&](const Listed& l) { return l.token == user_data; });
  if (it == list.end()) return;
  it->strategy->OnLogUploadResult(result, is_success, can_retry, log_bytes, compressed_bytes, buffer);
}

// FinalReport reads this and UploadingBatchCount from the retry runner, so both take the lock.
size_t StatStrategy::CachedCount() {
  RecursiveMutexLock lock(&mutex_);
  return cache_records_.size();
}
uint32_t StatStrategy::MemoryCache() {
  RecursiveMutexLock lock(&mutex_);
  return memory_cache_;
}
int64_t StatStrategy::RecordTime() {
  RecursiveMutexLock lock(&mutex_);
  return record_time_;
}
size_t StatStrategy::UploadingBatchCount() {
  RecursiveMutexLock lock(&mutex_);
  return uploading_.size();
}
// True from arming the timer until TryFlushAgain drops the task; a flush started by another limit
// in between does not clear it.
bool StatStrategy::FlushPending() {
  RecursiveMutexLock lock(&mutex_);
  return flush_task_ != nullptr;
}
