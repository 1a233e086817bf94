#include "base/log/zel_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/crypto/base64.h"
#include "base/device/device_info.h"
#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "base/log/logcat_capture.h"
#include "base/log/persistent_space_manager.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/time/ntp_service.h"
#include "base/time/time_util.h"

namespace {

// Mode 3's own alphabet: one permutation per character class; "+", "/" and "=" stay.
constexpr char kUpperTable[] = "QWERTYUIOPLKJHGFDSAZXCVBNM";
constexpr char kLowerTable[] = "mnbvcxzlkjhgfdsapoiuytrewq";
constexpr char kDigitTable[] = "5820743916";

char Substitute(char c) {
  if (c >= 'A' && c <= 'Z') return kUpperTable[c - 'A'];
  if (c >= 'a' && c <= 'z') return kLowerTable[c - 'a'];
  if (c >= '0' && c <= '9') return kDigitTable[c - '0'];
  return c;
}

char Restore(char c) {
  const char* table = nullptr;
  char first = 0;
  if (c >= 'A' && c <= 'Z') {
    table = kUpperTable;
    first = 'A';
  } else if (c >= 'a' && c <= 'z') {
    table = kLowerTable;
    first = 'a';
  } else if (c >= '0' && c <= '9') {
    table = kDigitTable;
    first = '0';
  } else {
    return c;
  }
  const char* hit = strchr(table, c);
  return hit ? static_cast<char>(first + (hit - table)) : c;
}

constexpr mode_t kSessionDirMode = 0774;

}  // namespace

std::string ZelLogModuleLogDir(int module) {
  std::string dir = ZelLoggerManager::GetInstance()->GetConfig()->GetLogDirectory();
  if (dir.empty()) return dir;
  return dir + "/zel_logger/" + ZelLogModuleName(module);
}

std::string ZelLogEncodeLine(const std::string& line, int mode) {
  switch (mode) {
    case 0:
    case 1:
      return line;
    case 2:
      return Base64Encode(line.data(), static_cast<int32_t>(line.size()));
    case 3: {
      std::string text = Base64Encode(line.data(), static_cast<int32_t>(line.size()));
      for (char& c : text) c = Substitute(c);
      return text;
    }
    default:
      return std::string();
  }
}

std::string ZelLogDecodeLine(const std::string& stored, int mode) {
  switch (mode) {
    case 0:
    case 1:
      return stored;
    case 2:
      return Base64Decode(stored.c_str());
    case 3: {
      std::string text = stored;
      for (char& c : text) c = Restore(c);
      return Base64Decode(text.c_str());
    }
    default:
      return std::string();
  }
}

// ---- history record ----

std::string ZelLogFormatHistoryRecord(const ZelLogHistoryRecord& r) {
  std::string out;
  auto line = [&out](const char* key, const std::string& value) {
    out += key;
    out += ':';
    out += value;
    out += '\n';
  };
  line("0", r.install_uuid);
  line("1", r.business_session_id);
  line("2", r.stat_session_id);
  line("3", r.label_text);
  line("4", r.labels);
  line("5", r.auto_upload ? "1" : "0");
  line("6", r.use_ntp ? "1" : "0");
  line("7", r.ntp_valid ? "1" : "0");
  line("8", std::to_string(r.ntp_offset_ms));
  line("9", std::to_string(r.encoding_mode));
  line("10", r.process_name);
  return out;
}

bool ZelLogWriteHistoryRecord(const std::string& path, const ZelLogHistoryRecord& record) {
  return CreateFileSystem()->WriteText(path, ZelLogFormatHistoryRecord(record), false);
}

void ZelLogReadHistoryRecord(const std::string& path, ZelLogHistoryRecord* r) {
  if (!r) return;
  std::string text = CreateFileSystem()->ReadFileText(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    std::string key = line.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    if (key == "0") {
      r->install_uuid = value;
    } else if (key == "1") {
      r->business_session_id = value;
    } else if (key == "2") {
      r->stat_session_id = value;
    } else if (key == "3") {
      r->label_text = value;
    } else if (key == "4") {
      r->labels = value;
    } else if (key == "5") {
      r->auto_upload = value == "1";
    } else if (key == "6") {
      r->use_ntp = value == "1";
    } else if (key == "7") {
      r->ntp_valid = value == "1";
    } else if (key == "8") {
      r->ntp_offset_ms = strtoll(value.c_str(), nullptr, 10);
    } else if (key == "9") {
      r->encoding_mode = atoi(value.c_str());
    } else if (key == "10") {
      r->process_name = value;
    }
  }
}

// ---- mapped file ----

bool ZelLogMappedFile::Open(const std::string& path, uint64_t size) {
  Close();
  if (size == 0) return false;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Claim every block now: a page of a sparse mapping that finds the disk full when it is
  // first written kills the process with SIGBUS.
  int err = posix_fallocate(fd, 0, static_cast<off_t>(size));
  off_t length = err == 0 ? lseek(fd, 0, SEEK_END) : -1;
  void* map = MAP_FAILED;
  if (length == static_cast<off_t>(size)) {
    map = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (map == MAP_FAILED) {
    close(fd);
    // What could not be reserved is not left behind taking the space that is there.
    unlink(path.c_str());
    return false;
  }
  fd_ = fd;
  mapping_ = map;
  mapped_length_ = size;
  base_ = static_cast<char*>(map);
  position_ = 0;
  return true;
}

bool ZelLogMappedFile::Write(const std::string& text) {
  if (!base_ || position_ + text.size() > mapped_length_) return false;
  memcpy(base_ + position_, text.data(), text.size());
  position_ += text.size();
  return true;
}

void ZelLogMappedFile::Close() {
  if (mapping_) munmap(mapping_, static_cast<size_t>(mapped_length_));
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  mapping_ = nullptr;
  base_ = nullptr;
  mapped_length_ = 0;
  position_ = 0;
}

// ---- line queue ----

void ZelLogLineQueue::AddParts(const char* first, size_t first_length, const char* second, size_t second_length) {
  bytes_.append(first, first_length);
  if (second_length > 0) bytes_.append(second, second_length);
  ends_.push_back(bytes_.size());
}

void ZelLogLineQueue::clear() {
  bytes_.clear();
  ends_.clear();
}

void ZelLogLineQueue::KeepNewest(size_t count) {
  if (ends_.size() <= count) return;
  size_t dropped = ends_.size() - count;
  size_t cut = ends_[dropped - 1];
  bytes_.erase(0, cut);
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(dropped));
  for (size_t& end : ends_) end -= cut;
}

void ZelLogLineQueue::Recycle() {
  constexpr size_t kKeptBytes = 256 * 1024;
  if (bytes_.capacity() > kKeptBytes) {
    std::string().swap(bytes_);
    std::vector<size_t>().swap(ends_);
  }
  clear();
}

void ZelLogLineQueue::swap(ZelLogLineQueue& other) {
  bytes_.swap(other.bytes_);
  ends_.swap(other.ends_);
}

// ---- LogFileSink ----

LogFileSink::LogFileSink(int module, bool enabled, int level) : ZelLogSink(module, enabled, level) {}

LogFileSink::~LogFileSink() {
  {
    MutexLock lock(&state_mutex_);
    closing_ = true;
    if (drain_task_) {
      // A drain still queued on the writer is taken back; one that is running is waited for.
      std::shared_ptr<HandlerTask> pending = drain_task_;
      lock.Unlock();
      bool taken = ZelLoggerThreads::GetInstance()->RemoveFromWriter(pending);
      lock.Lock();
      if (taken && drain_task_ == pending) drain_task_.reset();
      while (drain_task_ != nullptr) state_cond_.Wait(&lock);
    }
  }
  WriteHistoryRecord();
  Drain(true);
  FinishFile();
  file_.Close();
}

void LogFileSink::Output(const ZelLogMessage& message) {
  if (!IsWriteAllowed()) return;
  const std::string& text = message.text();
  if (message.level() == kZelLogSensitive) {
    // These files are uploaded: level-0 content stays out of them as it stays out of logcat.
    static constexpr char kSensitive[] = "SENSITIVE";
    Enqueue(text.data(), message.header_length(), kSensitive, sizeof(kSensitive) - 1);
    return;
  }
  Enqueue(text.data(), text.size(), nullptr, 0);
}

bool LogFileSink::IsWriteAllowed() { return PersistentSpaceManager::GetInstance()->IsWriteAllowed(module_); }

void LogFileSink::Enqueue(std::string text) { Enqueue(text.data(), text.size(), nullptr, 0); }

void LogFileSink::Enqueue(const char* first, size_t first_length, const char* second, size_t second_length) {
  bool wake;
  {
    MutexLock lock(&queue_mutex_);
    queue_.AddParts(first, first_length, second, second_length);
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) ScheduleDrain();
}

size_t LogFileSink::QueuedCount() {
  MutexLock lock(&queue_mutex_);
  return queue_.size();
}

void LogFileSink::ScheduleDrain() {
  MutexLock lock(&state_mutex_);
  if (drain_task_ || batch_task_) return;
  bool posted = false;
  if (!closing_) {
    posted = retry_later_ && ScheduleBatchLocked();
    if (!posted) {
      // The sink outlives its drain task: the destructor takes the task back or waits for it.
      drain_task_ = HandlerTask::Create([this] { Drain(false); });
      posted = ZelLoggerThreads::GetInstance()->PostToWriter(drain_task_);
      if (!posted) drain_task_.reset();
    }
  }
  if (!posted) {
    // Nobody drains: the next line tries again (a closing sink's destructor writes the rest).
    MutexLock queue_lock(&queue_mutex_);
    wake_pending_ = false;
  }
}

void LogFileSink::MarkClosing(bool closing) {
  bool wake = false;
  {
    MutexLock lock(&state_mutex_);
    closing_ = closing;
    if (!closing && !drain_task_ && !batch_task_) {
      // Lines kept for the destructor while closing now need a drain of their own.
      MutexLock queue_lock(&queue_mutex_);
      wake = !queue_.empty();
      wake_pending_ = wake;
    }
  }
  if (wake) ScheduleDrain();
}

void LogFileSink::SetAutoUpload(bool auto_upload) {
  MutexLock lock(&state_mutex_);
  if (auto_upload_ != auto_upload) history_dirty_ = true;
  auto_upload_ = auto_upload;
}

void LogFileSink::SetUseNtpTime(bool use_ntp) {
  MutexLock lock(&state_mutex_);
  use_ntp_ = use_ntp;
  history_dirty_ = true;
}

std::string LogFileSink::GetDirectory() {
  MutexLock lock(&state_mutex_);
  return directory_;
}

void LogFileSink::Drain(bool final) {
  DrainResult result = WriteQueued();
  EndDrain(final, !result.dir_failed, result.wrote);
}

LogFileSink::DrainResult LogFileSink::WriteQueued() {
  DrainResult result;
  bool queued;
  {
    MutexLock lock(&queue_mutex_);
    queued = !queue_.empty();
  }
  if (!queued) return result;
  if (!IsWriteAllowed()) {
    MutexLock lock(&queue_mutex_);
    queue_.clear();
    return result;
  }
  if (!EnsureDirectory()) {
    MutexLock lock(&queue_mutex_);
    queue_.KeepNewest(kBacklogAfterDirFailure);
    result.dir_failed = true;
    return result;
  }
  ZelLogLineQueue lines;
  lines.swap(spare_);
  {
    MutexLock lock(&queue_mutex_);
    lines.swap(queue_);
  }
  result.wrote = !lines.empty();
  WriteHistoryRecord();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& text = line_;
    text.assign(lines.LineData(i), lines.LineLength(i));
    if (encoding_mode_ > 1) text = ZelLogEncodeLine(text, encoding_mode_);
    text += '\n';
    RotateIfFull(text.size());
    for (;;) {
      if (OpenFile() && AppendToFile(text)) break;
      if (!RetryNextFile()) {
        // The line is dropped. The next one starts on a fresh index: staying on the last
        // retry name would lose every later line of the session to one bad moment.
        FinishFile();
        ++file_index_;
        retry_ = 0;
        break;
      }
    }
  }
  lines.Recycle();
  spare_.swap(lines);
  return result;
}

void LogFileSink::EndDrain(bool final, bool reschedule, bool wrote) {
  // All under the state mutex: once it is released a destructor waiting on another thread may
  // go ahead, so nothing here touches the sink afterwards.
  MutexLock lock(&state_mutex_);
  if (drain_task_) {
    if (final) ZelLoggerThreads::GetInstance()->RemoveFromWriter(drain_task_);
    drain_task_.reset();
  }
  retry_later_ = !reschedule;
  bool go_on = !final && reschedule && !closing_;
  // Lines came: look again after the interval, gathering what comes meanwhile.
  if (!(go_on && wrote && ScheduleBatchLocked())) {
    bool repost;
    {
      MutexLock queue_lock(&queue_mutex_);
      // Lines still queued get another drain also when writing has stopped meanwhile: that
      // drain drops them instead of keeping them queued for good.
      repost = go_on && !queue_.empty();
      if (!repost) wake_pending_ = false;
    }
    if (repost) {
      drain_task_ = HandlerTask::Create([this] { Drain(false); });
      if (!ZelLoggerThreads::GetInstance()->PostToWriter(drain_task_)) {
        drain_task_.reset();
        MutexLock queue_lock(&queue_mutex_);
        wake_pending_ = false;
      }
    }
  }
  state_cond_.NotifyAll();
}

bool LogFileSink::ScheduleBatchLocked() {
  std::weak_ptr<LogFileSink> weak = weak_from_this();
  if (weak.expired()) return false;
  batch_task_ = HandlerTask::Create([weak] {
    if (std::shared_ptr<LogFileSink> sink = weak.lock()) sink->BatchDrain();
  });
  if (ZelLoggerThreads::GetInstance()->PostDelayedToWriter(batch_task_, kBatchIntervalMs)) return true;
  batch_task_.reset();
  return false;
}

void LogFileSink::BatchDrain() {
  {
    MutexLock lock(&state_mutex_);
    batch_task_.reset();
    // A posted drain (there is none while a batch is pending) or the destructor takes over.
    if (drain_task_ || closing_) return;
  }
  DrainResult result = WriteQueued();
  EndDrain(false, !result.dir_failed, result.wrote);
}

void LogFileSink::Flush() {
  ZelLoggerThreads* threads = ZelLoggerThreads::GetInstance();
  if (threads->IsWriterThread()) {
    WriteQueued();
    return;
  }
  // The caller holds the sink until the synchronous task has run or been dropped.
  threads->PostToWriter(HandlerTask::Create([this] { WriteQueued(); }, true));
}

bool LogFileSink::EnsureDirectory() {
  MutexLock lock(&state_mutex_);
  if (directory_.empty()) {
    std::string root = ZelLogModuleLogDir(module_);
    if (!root.empty()) {
      int64_t offset = use_ntp_ ? NtpService::GetInstance()->GetOffsetMs() : 0;
      // A directory that is already there belongs to another session begun in the same
      // millisecond (a quick refresh): its files would be truncated. Move the stamp on by a
      // millisecond until the name is free.
      for (int64_t bump = 0; bump < 1000 && directory_.empty(); ++bump) {
        std::string dir = root + "/" + std::to_string(GetProcessId()) + "_" +
                          TimeUtil::LocalDateTime(offset + bump, false, true, true) + "_" +
                          std::to_string(TimeUtil::NowSec(offset + bump));
        struct stat st;
        if (stat(dir.c_str(), &st) == 0) continue;
        FileUtil::MakeDirs(dir, kSessionDirMode);
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) directory_ = dir;
        break;
      }
    }
  }
  return !directory_.empty();
}

bool LogFileSink::RefreshNtpState() {
  MutexLock lock(&state_mutex_);
  if (!ntp_valid_ && NtpService::GetInstance()->IsValid()) {
    ntp_valid_ = true;
    history_dirty_ = true;
  }
  return ntp_valid_;
}

void LogFileSink::WriteHistoryRecord() {
  bool ntp_valid = RefreshNtpState();
  ZelLogModuleConfig* config = ZelLoggerManager::GetInstance()->GetController(module_)->GetConfig();
  if (encoding_mode_ == 0) {
    encoding_mode_ = config->GetEncodingMode();
    if (encoding_mode_ == 0) encoding_mode_ = 1;
  }
  ZelLogHistoryRecord record;
  std::string path;
  {
    MutexLock lock(&state_mutex_);
    if (!history_dirty_ || directory_.empty()) return;
    history_dirty_ = false;
    path = directory_ + "/cfg.txt";
    record.auto_upload = auto_upload_;
    record.use_ntp = use_ntp_;
  }
  ZelLoggerConfig* global = ZelLoggerManager::GetInstance()->GetConfig();
  record.install_uuid = global->GetUuid();
  record.business_session_id = config->GetBusinessSessionId();
  record.stat_session_id = global->GetSession();
  record.label_text = config->GetLabelText();
  std::string labels;
  for (const std::string& label : config->GetLabels()) {
    if (!labels.empty()) labels += ',';
    labels += label;
  }
  record.labels = labels;
  record.ntp_valid = ntp_valid;
  record.ntp_offset_ms = ntp_valid ? NtpService::GetInstance()->GetOffsetMs() : 0;
  record.encoding_mode = encoding_mode_;
  record.process_name = DeviceInfo::GetProcessName();
  ZelLogWriteHistoryRecord(path, record);
}

void LogFileSink::RotateIfFull(uint64_t n) {
  if (bytes_in_file_ + n <= kMaxFileBytes) return;
  FinishFile();
  ++file_index_;
  retry_ = 0;
}

bool LogFileSink::OpenFile() {
  if (file_.IsOpen()) return true;
  if (!IsWriteAllowed()) return false;
  std::string dir = GetDirectory();
  current_path_ = dir + "/" + std::to_string(file_index_) + "_" + std::to_string(retry_) + ".log";
  bytes_in_file_ = 0;
  return file_.Open(current_path_, kMaxFileBytes);
}

bool LogFileSink::AppendToFile(const std::string& text) {
  if (!file_.Write(text)) return false;
  bytes_in_file_ += text.size();
  return true;
}

bool LogFileSink::RetryNextFile() {
  if (retry_ >= kMaxRetries) return false;
  ++retry_;
  FinishFile();
  return true;
}

void LogFileSink::FinishFile() {
  file_.Close();
  PersistentSpaceManager::GetInstance()->RecordLogFileFinish(module_, bytes_in_file_);
  bytes_in_file_ = 0;
}
