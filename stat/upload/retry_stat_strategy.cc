/*
 * Keeps what could not be sent in files and sends it again, one file at a time. OnLogUploadFail
 * takes failed records or compressed packages, which end up as .rec or .raw files; RequestResend
 * starts a pass in which ReSendData uploads the newest file, and OnResendResult deletes it and
 * asks for the next pass. Beside this runs a journal of records not yet sent or saved, which
 * RecoverJournals turns into ordinary .rec files once the process that wrote it is gone. Locks
 * nest in one order: instance_mutex_, then records_mutex_, then journal_mutex_.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "base/thread/handler_thread.h"
#include "base/time/time_util.h"
#include "http/url_util.h"
#include "stat/upload/log_c_uploader.h"
#include "stat/upload/stat_log.h"
#include "stat/upload/stat_strategy.h"

// Early way out without waiting for the lock. The argument is the value to return and stays empty
// in void methods.
#define RETRY_CHECK_DESTROYED(...)                                                                        \
  do {                                                                                                    \
    if (retry_destroyed_) {                                                                               \
      ZEL_STAT_LOG(enable_log_, "RetryStatStrategy CHECK_INSTANCE_DESTROY_FLAG destroyed before lock !"); \
      return __VA_ARGS__;                                                                                 \
    }                                                                                                     \
  } while (0)

// The lock object stands outside the do/while on purpose: it lives until the caller's enclosing
// scope ends, not just for the check. The flag is tested again because the destructor may have set
// it while this thread waited.
#define RETRY_LOCK_AND_CHECK(...)                                                                        \
  RecursiveMutexLock instance_lock(&instance_mutex_);                                                    \
  do {                                                                                                   \
    if (retry_destroyed_) {                                                                              \
      ZEL_STAT_LOG(enable_log_, "RetryStatStrategy CHECK_INSTANCE_DESTROY_FLAG destroyed after lock !"); \
      return __VA_ARGS__;                                                                                \
    }                                                                                                    \
  } while (0)

namespace {

constexpr int64_t kExpiryMs = 604800000;  // 7 days

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Keeps empty pieces, so the result has at least one element: "" gives one empty string and "a__b"
// split at '_' gives "a", "", "b". ReSendData relies on this when it picks pieces of a file name
// by position.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

RetryStatStrategy::RetryStatStrategy(const StatConfig& config, std::shared_ptr<StsTokenManager> sts,
                                     const StatStrategyConfig& settings, std::shared_ptr<PublicParams> params,
                                     const std::string& cache_dir)
    : StatStrategy(config, std::move(sts), settings, std::move(params)),
      cache_dir_(cache_dir),
      business_type_(config.businessType) {
  static std::atomic<uint32_t> instances{0};
  // The leading process id tells RecoverJournals whose journal it is; the counter keeps several
  // strategies of one process from writing to the same file.
  journal_name_ = std::to_string(getpid()) + "_" + std::to_string(instances.fetch_add(1)) + ".rec";
  RecoverJournals();
  thread_ = std::make_shared<HandlerThread>(true, "zel_stat_retry");
  retry_runner_ = std::make_shared<TaskRunner>(thread_);
}

// The ".pending" suffix keeps journals out of RetryDirectory, so a resend pass does not pick up a
// file that is still being written. An empty result means there is no cache directory, and the
// callers then skip the journal.
std::string RetryStatStrategy::JournalDirectory(int32_t priority) {
  if (cache_dir_.empty()) return std::string();
  return cache_dir_ + "/" + ".retry_record" + "/" + business_type_ + "/" + StatPriorityName(priority) + ".pending/";
}

void RetryStatStrategy::RecoverJournals() {
  for (int32_t p = 0; p <= 1; ++p) {
    const std::string dir = JournalDirectory(p);
    if (dir.empty() || !FileUtil::Exists(dir)) continue;
    for (const auto& name : FileUtil::ListDir(dir, true, false)) {
      // atol stops at the underscore: "1234_0.rec" gives 1234. A name without a leading number
      // gives 0 and is skipped.
      const long pid = atol(name.c_str());
      // This process's other strategies, and processes still running, keep theirs.
      if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
      // Signal 0 only probes the process. Just ESRCH proves that it is gone; another error, such
      // as EPERM, means that it exists but may not be signalled.
      if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      EnsureDirectory(p);
      // The journal gets a new time stamp with its new name, so its seven days until expiry start
      // at the recovery.
      const std::string target = RetryDirectory(p) + NewFileName("", ".rec");
      if (rename((dir + name).c_str(), target.c_str()) == 0) {
        ZEL_STAT_LOG(enable_log_, "RetryStatStrategy recovered the journal %s as %s", name.c_str(), target.c_str());
      }
    }
  }
}

// Appends the record to the journal file and notes its id in the record itself. The id travels
// with the record through cache, upload and retry, and is what JournalDrop later finds the entry
// by. With no cache directory the id is left as it was.
void RetryStatStrategy::JournalAdd(int32_t priority, CacheRecord* record) {
  const std::string dir = JournalDirectory(priority);
  if (dir.empty()) return;
  // The same encoding as a .rec file plus a newline, so a whole journal can be renamed to .rec and
  // decoded as it stands.
  const std::string line = EncodeRecords({*record}) + "\n";
  MutexLock lock(&journal_mutex_);
  record->journal_id = next_journal_id_++;
  journal_[priority][record->journal_id] = line;
  if (!FileUtil::Exists(dir)) FileUtil::MakeDirs(dir, 0774);
  if (FILE* f = fopen((dir + journal_name_).c_str(), "ab")) {
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
  }
}

// Called once the records were sent or saved in a retry file. The file is rewritten at most once
// per call, however many records go.
void RetryStatStrategy::JournalDrop(int32_t priority, const std::vector<CacheRecord>& records) {
  MutexLock lock(&journal_mutex_);
  auto it = journal_.find(priority);
  if (it == journal_.end()) return;
  // The erase stands on the left of the || so that it runs for each record; the other way round,
  // the first hit would short-circuit the rest.
  bool changed = false;
  for (const auto& r : records)
    if (r.journal_id != 0) changed = it->second.erase(r.journal_id) != 0 || changed;
  if (changed) WriteJournal(priority);
}

size_t RetryStatStrategy::JournalCount(int32_t priority) {
  MutexLock lock(&journal_mutex_);
  auto it = journal_.find(priority);
  return it == journal_.end() ? 0 : it->second.size();
}

// Under journal_mutex_: the file again from what is left, or gone when nothing is.
void RetryStatStrategy::WriteJournal(int32_t priority) {
  const std::string dir = JournalDirectory(priority);
  if (dir.empty()) return;
  const std::string path = dir + journal_name_;
  const auto& lines = journal_[priority];
  if (lines.empty()) {
    unlink(path.c_str());
    return;
  }
  std::string text;
  for (const auto& entry : lines) text += entry.second;
  // Written beside the journal and renamed over it, so a process killed half-way leaves the
  // previous journal whole. If the write or the close fails, the rename is skipped and the
  // previous file stays.
  const std::string temp = path + ".tmp";
  if (FILE* f = fopen(temp.c_str(), "wb")) {
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) == 0 && ok) rename(temp.c_str(), path.c_str());
  }
}

RetryStatStrategy::~RetryStatStrategy() {
  ZEL_STAT_LOG(enable_log_, "RetryStatStrategy::~RetryStatStrategy begin");
  // No result may reach this object while its own part is being torn down.
  Unlist(this);
  // Must come before retry_destroyed_ is set, since SaveFailRecord returns at once after that. It
  // saves on this thread because the looper is about to quit.
  if (settings_.saveRecordWhenLeave) ForceSaveFailRecord(true);
  retry_runner_->GetLooper()->Quit();
  {
    // Taking the lock lets a method that is already inside finish before the flag goes up.
    RecursiveMutexLock lock(&instance_mutex_);
    retry_destroyed_ = true;
    ZEL_STAT_LOG(enable_log_, "RetryStatStrategy::~RetryStatStrategy destroyed");
    ZEL_STAT_LOG(enable_log_, "RetryStatStrategy::~RetryStatStrategy end");
  }
  thread_.reset();
}

// Created on first use without a lock of its own: the calls below are made with instance_mutex_
// held.
std::shared_ptr<FileSystem> RetryStatStrategy::Files() {
  if (!fs_) fs_ = CreateFileSystem();
  return fs_;
}

// Ends in a slash, so callers append the bare file name. Empty when there is no cache directory.
std::string RetryStatStrategy::RetryDirectory(int32_t priority) {
  if (cache_dir_.empty()) return std::string();
  return cache_dir_ + "/" + ".retry_record" + "/" + business_type_ + "/" + StatPriorityName(priority) + "/";
}

size_t RetryStatStrategy::FailRecordCount(int32_t priority) {
  MutexLock lock(&records_mutex_);
  auto it = fail_records_.find(priority);
  return it == fail_records_.end() ? 0 : it->second.size();
}

void RetryStatStrategy::WaitIdle() {
  auto task = HandlerTask::Create([] {}, true);
  retry_runner_->GetHandler()->Post(task);
}

// One record per line, pairs joined by a backquote: {a:1, b:2} and {c:3} become "a=1`b=2", a
// newline and "c=3". Only values are URL-encoded, so keys must not contain '=', a backquote or a
// newline. Size, time and journal id are not stored.
std::string RetryStatStrategy::EncodeRecords(const std::vector<CacheRecord>& records) {
  std::string out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) out += "\n";
    bool first = true;
    for (const auto& [k, v] : records[i].pairs) {
      if (!first) out += "`";
      first = false;
      out += k + "=" + UrlEncode(v);
    }
  }
  return out;
}

// Reverses EncodeRecords and tolerates damage: a piece without '=' is skipped, and a line with no
// usable pair gives no record. That also covers the empty last line that a recovered journal has
// after its final newline.
std::vector<CacheRecord> RetryStatStrategy::DecodeRecords(const std::string& text) {
  std::vector<CacheRecord> out;
  for (const auto& line : Split(text, '\n')) {
    CacheRecord record;
    for (const auto& piece : Split(line, '`')) {
      std::vector<std::string> kv = Split(piece, '=');
      if (kv.size() < 2) continue;
      // Anything after a second '=' is dropped: "a=1=2" gives a the value "1".
      if (kv.size() > 2) kv.resize(2);
      record.pairs[kv[0]] = UrlDecode(kv[1]);
    }
    if (!record.pairs.empty()) out.push_back(std::move(record));
  }
  return out;
}

void RetryStatStrategy::PostTask(std::function<void()> fn) {
  retry_runner_->GetHandler()->Post(HandlerTask::Create(std::move(fn), false));
}

void RetryStatStrategy::EnsureDirectory(int32_t priority) {
  const std::string dir = RetryDirectory(priority);
  if (!dir.empty() && !FileUtil::Exists(dir)) FileUtil::MakeDirs(dir, 0774);
}

// The time comes first because expiry and GetNewestFile order files by name; the counter separates
// files of one millisecond. Example: 1700000000000_5_.rec, or for a package of 4096 bytes
// compressed to 1024, 1700000000000_6_4096_1024_.raw.
std::string RetryStatStrategy::NewFileName(const std::string& middle, const char* extension) {
  const int32_t n = file_counter_.fetch_add(1);
  return std::to_string(TimeUtil::NowMs(0)) + "_" + std::to_string(n) + "_" + middle + extension;
}

// With sync the files are written before this returns; otherwise the work is queued on the retry
// runner. The lock is recursive, so the direct call can take it again.
void RetryStatStrategy::SaveFailRecord(int32_t priority, bool sync) {
  RETRY_CHECK_DESTROYED();
  RETRY_LOCK_AND_CHECK();
  if (sync) {
    SaveFailRecordVec(priority);
  } else {
    PostTask([this, priority] { SaveFailRecordVec(priority); });
  }
}

void RetryStatStrategy::OnLogUploadFail(int32_t priority, const std::vector<CacheRecord>& records) {
  RETRY_CHECK_DESTROYED();
  RETRY_LOCK_AND_CHECK();
  ZEL_STAT_LOG(enable_log_, "RetryStatStrategy OnLogUploadFail begin [statPriority: %d, failRecord: %zd ]", priority,
               records.size());
  if (!records.empty()) {
    bool save = false;
    {
      MutexLock lock(&records_mutex_);
      auto& vec = fail_records_[priority];
      vec.insert(vec.end(), records.begin(), records.end());
      // Strictly more than the limit: with 120, the 121st record triggers a save. Fewer records
      // wait in memory until ForceSaveFailRecord, which each resend pass calls.
      save = vec.size() > settings_.uploadRecordLimit;
    }
    if (save) SaveFailRecord(priority, false);
  }
  ZEL_STAT_LOG(enable_log_, "RetryStatStrategy OnLogUploadFail end");
}

// Writes the waiting records of one priority as files of at most uploadRecordLimit records: 250
// records with a limit of 120 give files of 120, 120 and 10. records_mutex_ is held throughout, so
// new failures wait until the files are written.
void RetryStatStrategy::SaveFailRecordVec(int32_t priority) {
  RETRY_CHECK_DESTROYED();
  RETRY_LOCK_AND_CHECK();
  ZEL_STAT_LOG(enable_log_, "RetryStatStrategy SaveFailRecordVec begin");
  EnsureDirectory(priority);
  MutexLock lock(&records_mutex_);
  const uint64_t start = TimeUtil::NowMs(0);
  auto& vec = fail_records_[priority];
  while (!vec.empty()) {
    StatBatch batch = SelectBatch(&vec, settings_.uploadRecordLimit);
    const std::string dir = RetryDirectory(priority);
    const std::string name = NewFileName("", ".rec");
    ZEL_STAT_LOG(enable_log_, "RetryStatStrategy SaveFailRecordVec [fileName: %s, recordCount: %zu]", name.c_str(),
                 batch.records.size());
    // The batch has already left the memory list, so its journal entries go only after the file is
    // written; if the write fails, the journal still has them.
    if (!dir.empty() && Files()->WriteText(dir + name, EncodeRecords(batch.records), false))
      JournalDrop(priority, batch.records);
    const uint64_t elapsed = TimeUtil::NowMs(0) - start;
    // The budget is tested after a batch, so each call handles at least one if there are any. The
    // rest stays in fail_records_ for the next save.
    if (elapsed >= 51) {
      ZEL_STAT_LOG(enable_log_, "RetryStatStrategy SaveFailRecordVec timeout [saveRecordDuration: %llu]",
                   static_cast<unsigned long long>(elapsed));
      break;
    }
  }
  ZEL_STAT_LOG(enable_log_, "RetryStatStrategy SaveFailRecordVec end");
}

void RetryStatStrategy::ForceSaveFailRecord(bool sync) {
  ZEL_STAT_LOG(enable_log_, "RetryStatStrategy ForceSaveFailRecord");
  // The priorities are collected first because SaveFailRecordVec takes records_mutex_ itself and
  // may add to fail_records_, which must not happen during the iteration.
  std::vector<int32_t> priorities;
  {
    MutexLock lock(&records_mutex_);
    for (const auto& [p, v] : fail_records_)
      if (!v.empty()) priorities.push_back(p);
  }
  for (int32_t p : priorities) SaveFailRecord(p, sync);
}

void RetryStatStrategy::OnLogUploadFail(int32_t priority, size_t log_bytes, size_t compressed_bytes,
                                        const unsigned char* buffer, const std::vector<CacheRecord>& journaled) {
  RETRY_CHECK_DESTROYED();
  RETRY_LOCK_AND_CHECK();
  ZEL_STAT_LOG(enable_log_,
               "RetryStatStrategy OnLogUploadFail [statPriority: %d, log_bytes: %zu, compressed_bytes: %zu, "
               "bufferHasData: %d]",
               priority, log_bytes, compressed_bytes, buffer != nullptr);
  std::shared_ptr<std::vector<unsigned char>> copy;
  // The task runs after this call has returned, so it needs its own copy of the caller's buffer.
  if (buffer && compressed_bytes > 0) copy = std::make_shared<std::vector<unsigned char>>(buffer, buffer + compressed_bytes);
  PostTask([this, copy, priority, log_bytes, compressed_bytes, journaled] {
    // Records of a package that could not be saved stay in the journal.
    if (SaveFailRawBuffer(copy, priority, log_bytes, compressed_bytes)) JournalDrop(priority, journaled);
  });
}

// Returns true only if the package is on disk. The two sizes go into the file name because the
// uploader needs both again and the content holds just the compressed bytes.
bool RetryStatStrategy::SaveFailRawBuffer(std::shared_ptr<std::vector<unsigned char>> copy, int32_t priority,
                                          size_t log_bytes, size_t compressed_bytes) {
  RETRY_CHECK_DESTROYED(false);
  RETRY_LOCK_AND_CHECK(false);
  EnsureDirectory(priority);
  const std::string name =
      NewFileName(std::to_string(log_bytes) + "_" + std::to_string(compressed_bytes) + "_", ".raw");
  const std::string dir = RetryDirectory(priority);
  bool saved = false;
  if (copy && log_bytes != 0 && compressed_bytes != 0 && !dir.empty())
    saved = Files()->WriteFile(dir + name, copy->data(), compressed_bytes, false);
  ZEL_STAT_LOG(enable_log_, "RetryStatStrategy SaveFailRawBuffer [fileName: %s]", name.c_str());
  return saved;
}

void RetryStatStrategy::RemoveExpiredFiles() {
  // With a clock of 1700604800000 the limit is 1700000000000: a file stamped one millisecond
  // earlier is removed, one stamped exactly then stays.
  const int64_t limit = static_cast<int64_t>(TimeUtil::NowMs(0)) - kExpiryMs;
  for (int32_t p = 0; p <= 1; ++p) {
    const std::string dir = RetryDirectory(p);
    if (dir.empty()) continue;
    std::vector<std::string> names = FileUtil::ListDir(dir, true, false);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // A name without an underscore counts as time 0 and is therefore expired.
      const int64_t time = name.find('_') == std::string::npos ? 0 : atoll(name.c_str());
      // The names are sorted, so the first one young enough ends the search. This holds while the
      // millisecond stamps have equal length, as text order then equals time order.
      if (time >= limit) break;
      FileUtil::RemoveDir(dir + name, true);
    }
  }
}

// The largest name is the newest, by the same ordering of equally long time stamps.
std::string RetryStatStrategy::GetNewestFile(int32_t priority) {
  const std::string dir = RetryDirectory(priority);
  if (dir.empty()) return std::string();
  std::vector<std::string> names = FileUtil::ListDir(dir, true, false);
  if (names.empty()) return std::string();
  return *std::max_element(names.begin(), names.end());
}

// Callers from outside the resend chain pass false, which gives the chain a fresh failure
// allowance; OnResendResult passes true so that its own repeats keep counting. FinalReport runs
// only when the pass found nothing left to send.
void RetryStatStrategy::RequestResend(bool keep_fail_count, int32_t priority, int64_t seq) {
  RETRY_CHECK_DESTROYED();
  RETRY_LOCK_AND_CHECK();
  if (!keep_fail_count) resend_fail_count_ = 0;
  PostTask([this, priority, seq] {
    if (ReSendData(priority, seq)) FinalReport();
  });
}

// Feeds are held weakly, so being listed here does not keep a strategy alive.
void RetryStatStrategy::AddFeed(std::weak_ptr<StatStrategy> feed) {
  MutexLock lock(&check_mutex_);
  feeds_.push_back(std::move(feed));
}

// Outside the instance lock: the feeds' counts take their locks, which they hold while they
// call in here.
void RetryStatStrategy::FinalReport() {
  RETRY_CHECK_DESTROYED();
  // Declared first so it is released last: a feed may own this object, and the owner may have
  // let go meanwhile, so the last release of a feed here may free this.
  std::vector<std::shared_ptr<StatStrategy>> held;
  std::vector<std::weak_ptr<StatStrategy>> feeds;
  {
    MutexLock lock(&check_mutex_);
    feeds = feeds_;
  }
  for (const auto& weak : feeds) {
    auto feed = weak.lock();
    if (feed) held.push_back(feed);
    // Empty files are not enough to report everything as sent: a feed may still hold records in
    // its cache or in flight.
    if (feed && (feed->CachedCount() != 0 || feed->UploadingBatchCount() != 0)) {
      ZEL_STAT_LOG(enable_log_, "RetryStatStrategy FinalReport held back: records not sent yet");
      return;
    }
  }
  int32_t priority;
  int64_t seq;
  {
    RETRY_LOCK_AND_CHECK();
    priority = callback_priority_;
    seq = callback_seq_;
  }
  ReportUploadResult(priority, seq, true);
}

// Returns true only when both directories hold nothing more to send. False means a file is in
// flight, was refused, or cannot be sent at present; in these cases no final report may follow.
bool RetryStatStrategy::ReSendData(int32_t priority, int64_t seq) {
  RETRY_CHECK_DESTROYED(false);
  RETRY_LOCK_AND_CHECK(false);
  // One file at a time: resend_kind_ marks the upload in flight, and its result starts the next
  // pass.
  if (resend_kind_ != kResendNone) return false;
  // Sequence 0 stands for a request without one, such as a repeat from OnResendResult, and must
  // not overwrite the sequence remembered for the final report.
  if (seq != 0) {
    callback_priority_ = priority;
    callback_seq_ = seq;
  }
  RemoveExpiredFiles();
  // Records still in memory are written first, so this pass sees them as files.
  ForceSaveFailRecord(true);
  for (int32_t p = 0; p <= 1; ++p) {
    const std::string dir = RetryDirectory(p);
    // A file that cannot be sent is removed and the next newest one tried, so that one bad
    // file neither blocks the others nor lets the pass report everything as sent.
    while (true) {
      const std::string name = GetNewestFile(p);
      if (name.empty()) break;
      const std::string path = dir + name;
      if (EndsWith(name, ".raw")) {
        ZEL_STAT_LOG(enable_log_, "RetryStatStrategy ReSendData raw");
        // 1700000000000_6_4096_1024_.raw splits into time, counter, 4096, 1024 and ".raw", so
        // pieces 2 and 3 are the sizes.
        const std::vector<std::string> pieces = Split(name, '_');
        int64_t log_bytes = 0, compressed_bytes = 0;
        std::shared_ptr<FileData> data;
        bool valid = false;
        if (pieces.size() >= 4) {
          log_bytes = atol(pieces[2].c_str());
          compressed_bytes = atol(pieces[3].c_str());
          data = Files()->ReadFileData(path);
          // The length must equal the one in the name; a file cut short during writing fails here
          // and is removed.
          valid = data && compressed_bytes > 0 && log_bytes > 0 &&
                  static_cast<int64_t>(data->size()) == compressed_bytes;
        }
        ZEL_STAT_LOG(enable_log_, "RetryStatStrategy LoadFailRawBuffer [fileName: %s, rawFileIsValid: %d]",
                     name.c_str(), valid);
        if (!valid) {
          FileUtil::RemoveDir(path, true);
          continue;
        }
        if (!uploader_) return false;
        ApplyUploaderSettings();
        // Path and kind are set before the upload. OnResendResult needs instance_mutex_, held
        // here, so it cannot run before they are in place.
        resend_file_path_ = path;
        resend_kind_ = kResendRaw;
        if (!uploader_->Upload(static_cast<size_t>(log_bytes), static_cast<size_t>(compressed_bytes),
                               reinterpret_cast<const unsigned char*>(data->data()))) {
          // Refused: no result will come, so nothing may stay in flight.
          resend_file_path_.clear();
          resend_kind_ = kResendNone;
          ZEL_STAT_LOG(enable_log_, "RetryStatStrategy ReSendData refused");
        }
        return false;
      }
      if (EndsWith(name, ".rec")) {
        ZEL_STAT_LOG(enable_log_, "RetryStatStrategy ReSendData record");
        std::vector<CacheRecord> records = DecodeRecords(Files()->ReadFileText(path));
        ZEL_STAT_LOG(enable_log_, "RetryStatStrategy LoadFailRecordVec [fileName: %s, recordCount: %zu]", path.c_str(),
                     records.size());
        if (records.empty()) {
          FileUtil::RemoveDir(path, true);
          continue;
        }
        if (!uploader_) return false;
        ApplyUploaderSettings();
        resend_file_path_ = path;
        resend_kind_ = kResendRecords;
        std::vector<std::map<std::string, std::string>> pairs;
        for (auto& r : records) pairs.push_back(std::move(r.pairs));
        if (!uploader_->Upload(pairs)) {
          resend_file_path_.clear();
          resend_kind_ = kResendNone;
          ZEL_STAT_LOG(enable_log_, "RetryStatStrategy ReSendData refused");
        }
        return false;
      }
      // Not ours: left alone (expiry removes it); the next priority is tried.
      break;
    }
  }
  return true;
}

// Only queues the outcome. OnSendDone calls this with the live list locked, so deleting files and
// starting the next upload are left to the retry runner.
void RetryStatStrategy::OnLogUploadResult(int32_t result, bool is_success, bool can_retry, size_t log_bytes,
                                          size_t compressed_bytes, const unsigned char* buffer) {
  RETRY_CHECK_DESTROYED();
  RETRY_LOCK_AND_CHECK();
  ZEL_STAT_LOG(enable_log_,
               "RetryStatStrategy OnLogUploadResult [result: %d, isSuccess: %s, canRetry: %d,  log_bytes: %zu, "
               "compressed_bytes: %zu, bufferHasData: %d]",
               result, is_success ? "succ" : "fail", can_retry, log_bytes, compressed_bytes, buffer != nullptr);
  PostTask([this, is_success, can_retry] { OnResendResult(is_success, can_retry); });
}

void RetryStatStrategy::OnResendResult(bool is_success, bool can_retry) {
  RETRY_CHECK_DESTROYED();
  RETRY_LOCK_AND_CHECK();
  if (is_success) {
    if (!resend_file_path_.empty()) {
      FileUtil::RemoveDir(resend_file_path_, true);
      resend_file_path_.clear();
    }
    resend_kind_ = kResendNone;
    // Continues with the next file. The failure count is kept, so it covers the whole chain and
    // not just failures in a row.
    RequestResend(true, 0, 0);
  } else if (can_retry) {
    resend_kind_ = kResendNone;
    resend_file_path_.clear();
    ++resend_fail_count_;
    // The file stays on disk. With a limit of 3, the third failure ends the chain until a request
    // from outside resets the count.
    if (resend_fail_count_ >= resend_fail_limit_) return;
    RequestResend(true, 0, 0);
  }
}
