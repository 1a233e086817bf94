// The file side of a module's sinks: lines are queued on any thread and written on the logger
// writer thread into memory-mapped files of 204800 bytes, one directory per business session,
// beside a history record "cfg.txt".
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log/zel_log_sink.h"
#include "base/thread/mutex.h"

struct HandlerTask;

// The module's log root: <log directory>/zel_logger/<module name>; empty while the logger has
// no directory.
std::string ZelLogModuleLogDir(int module);

// Mode 0 and 1 plain, 2 Base64, 3 Base64 through the logger's own alphabet; other modes give
// empty text.
std::string ZelLogEncodeLine(const std::string& line, int mode);
std::string ZelLogDecodeLine(const std::string& stored, int mode);

// "cfg.txt": one "key:value" line per field, keys 0 to 10 in order.
struct ZelLogHistoryRecord {
  std::string install_uuid;         // 0
  std::string business_session_id;  // 1
  std::string stat_session_id;      // 2
  std::string label_text;           // 3
  std::string labels;               // 4, comma-joined
  bool auto_upload = false;         // 5
  bool use_ntp = false;             // 6
  bool ntp_valid = false;           // 7
  int64_t ntp_offset_ms = 0;        // 8
  int encoding_mode = 0;            // 9
  std::string process_name;         // 10
};

std::string ZelLogFormatHistoryRecord(const ZelLogHistoryRecord& record);
bool ZelLogWriteHistoryRecord(const std::string& path, const ZelLogHistoryRecord& record);
// Fills the fields whose keys the file holds; others keep their values. An unreadable file
// changes nothing.
void ZelLogReadHistoryRecord(const std::string& path, ZelLogHistoryRecord* record);
// The upload side's name for the same reader.
inline void ZelLogReadLines(const std::string& path, ZelLogHistoryRecord* record) {
  ZelLogReadHistoryRecord(path, record);
}

// A file of fixed length mapped shared and written from its start.
class ZelLogMappedFile {
 public:
  ZelLogMappedFile() = default;
  ~ZelLogMappedFile() { Close(); }
  ZelLogMappedFile(const ZelLogMappedFile&) = delete;
  ZelLogMappedFile& operator=(const ZelLogMappedFile&) = delete;

  // Creates (or truncates) the file at size zero bytes with its blocks reserved, so writing
  // through the mapping cannot hit a full disk later; false (and nothing left open or behind)
  // when any step fails.
  bool Open(const std::string& path, uint64_t size);
  // False when closed or when the text does not fit.
  bool Write(const std::string& text);
  void Close();
  bool IsOpen() const { return base_ != nullptr; }
  uint64_t position() const { return position_; }

 private:
  int fd_ = -1;
  void* mapping_ = nullptr;
  uint64_t mapped_length_ = 0;
  char* base_ = nullptr;
  uint64_t position_ = 0;
};

// Lines waiting for the writer, end to end in one buffer: queuing a line allocates nothing
// once the buffer has grown, and the writer hands its emptied buffer back.
class ZelLogLineQueue {
 public:
  void Add(const char* text, size_t length) { AddParts(text, length, nullptr, 0); }
  void AddParts(const char* first, size_t first_length, const char* second, size_t second_length);
  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  void clear();
  // Drops the oldest lines until at most count remain.
  void KeepNewest(size_t count);
  size_t LineLength(size_t i) const { return ends_[i] - (i == 0 ? 0 : ends_[i - 1]); }
  const char* LineData(size_t i) const { return bytes_.data() + (i == 0 ? 0 : ends_[i - 1]); }
  void swap(ZelLogLineQueue& other);
  // Empties it and lets go of a buffer that a burst has made large.
  void Recycle();

 private:
  std::string bytes_;
  std::vector<size_t> ends_;  // where each line ends in bytes_
};

// While lines keep coming the writer is woken once per batch interval rather than once per
// line: after a drain that wrote lines the sink (when a shared owner holds it) looks again
// after the interval, and lines queued meanwhile wake nobody. A drain that finds nothing ends
// the batch; the next line wakes the writer at once.
class LogFileSink : public ZelLogSink, public std::enable_shared_from_this<LogFileSink> {
 public:
  static constexpr uint64_t kMaxFileBytes = 204800;
  static constexpr uint8_t kMaxRetries = 3;
  static constexpr size_t kBacklogAfterDirFailure = 3000;
  static constexpr uint32_t kBatchIntervalMs = 5;

  LogFileSink(int module, bool enabled, int level);
  // Writes what is queued and finishes the current file.
  ~LogFileSink() override;

  void Enqueue(std::string text);
  // The line made of both parts (the second may be empty).
  void Enqueue(const char* first, size_t first_length, const char* second, size_t second_length);
  void MarkClosing(bool closing);
  void SetAutoUpload(bool auto_upload);
  void SetUseNtpTime(bool use_ntp);
  std::string GetDirectory();
  int GetModule() const { return module_; }
  size_t QueuedCount();

  // On the writer thread: writes every queued line.
  void Drain(bool final);
  // Returns once every line queued before the call is written (or dropped as a drain would
  // drop it). Does nothing while the writer thread has not been started.
  void Flush();

 protected:
  void Output(const ZelLogMessage& message) override;

 private:
  struct DrainResult {
    bool wrote = false;       // lines were taken and written
    bool dir_failed = false;  // no session directory: lines kept for the next try
  };

  bool IsWriteAllowed();
  void ScheduleDrain();
  DrainResult WriteQueued();
  void EndDrain(bool final, bool reschedule, bool wrote);
  // Under the state mutex: the next look after the batch interval; false when it cannot be
  // arranged (no shared owner, or no writer thread).
  bool ScheduleBatchLocked() PXNE_REQUIRES(state_mutex_);
  void BatchDrain();
  bool EnsureDirectory();
  bool RefreshNtpState();
  void WriteHistoryRecord();
  void RotateIfFull(uint64_t n);
  bool OpenFile();
  bool AppendToFile(const std::string& text);
  bool RetryNextFile();
  void FinishFile();

  Mutex state_mutex_;
  CondVar state_cond_;
  std::shared_ptr<HandlerTask> drain_task_ PXNE_GUARDED_BY(state_mutex_);
  // The pending look after the batch interval; it reaches the sink through a weak reference,
  // so dropping the sink cancels it.
  std::shared_ptr<HandlerTask> batch_task_ PXNE_GUARDED_BY(state_mutex_);
  std::string directory_;
  bool history_dirty_ = true;
  bool closing_ = false;
  // The last drain found no session directory: the next line's try waits for the batch
  // interval, so a missing directory does not wake the writer for every line.
  bool retry_later_ = false;
  bool auto_upload_ = false;
  bool use_ntp_ = false;
  bool ntp_valid_ = false;

  Mutex queue_mutex_;
  ZelLogLineQueue queue_ PXNE_GUARDED_BY(queue_mutex_);
  // Under queue_mutex_: a posted drain or the batch look will take what is queued, so a new
  // line need not wake the writer.
  bool wake_pending_ PXNE_GUARDED_BY(queue_mutex_) = false;

  // Writer thread only.
  ZelLogLineQueue spare_;  // the last batch's emptied buffer, swapped back in
  std::string line_;       // the line being written
  std::string current_path_;
  uint32_t file_index_ = 0;
  ZelLogMappedFile file_;
  uint8_t retry_ = 0;
  uint64_t bytes_in_file_ = 0;
  uint8_t encoding_mode_ = 0;
};
