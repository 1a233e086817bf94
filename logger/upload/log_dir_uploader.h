// Sends one log directory to the log service: every stored line of its ".log" files becomes
// one statistics record, with begin and end records that describe the task. One file per
// flush; the next file goes only after the statistics manager's final upload report. Runs on
// the logger's worker thread, apart from the upload reports, which only post there.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logger/upload/log_upload_task.h"

class FileSystem;
class StatManager;

class LogDirUploader : public std::enable_shared_from_this<LogDirUploader> {
 public:
  enum Event : int32_t {
    kEventBegin = 710201,
    kEventStart = 710202,
    kEventLine = 710203,
    kEventFinish = 710204,
    kEventEnd = 710205,
  };
  using CompletionCallback = std::function<void(int module, const std::string& dir)>;

  // manager is not owned: the controller keeps it for the uploader's life.
  LogDirUploader(StatManager* manager, int module, std::shared_ptr<LogUploadTask> task, std::string dir,
                 bool begin_record, bool end_record);

  // Lists the directory, reads its cfg.txt, listens for upload reports and sends the begin
  // records and the first file.
  void Prepare();
  void SetCompletionCallback(CompletionCallback callback) { completion_ = std::move(callback); }
  // Stops listening and sends nothing more; for an upload that was given up.
  void Abandon();
  // The statistics manager's upload report; only a final one moves the upload on.
  void OnUploadResult(int32_t stat_priority, int64_t seq, bool all_sent);

  // The order files are sent in: by the value of their leading digits.
  static std::vector<std::string> SortByLeadingNumber(std::vector<std::string> names);
  // "[uuid|trace|b|p|start|end,...]"
  static std::string WhiteFilterText(const std::vector<RemoteLogConfigItem>& items);

  const std::vector<std::string>& files() const { return files_; }
  const std::string& dir() const { return dir_; }
  // Files whose records were handed to the statistics manager, those of an earlier attempt
  // included.
  size_t FilesHanded() const { return listed_ - files_.size(); }

 private:
  void Begin();
  void Step();
  void Finish();
  void SendLine(const std::string& text);
  void SendTaskRecord(int32_t event);
  void SendRecord(int32_t event, std::map<std::string, std::string> fields);

  const bool begin_record_;
  const bool end_record_;
  std::shared_ptr<FileSystem> fs_;
  StatManager* const manager_;
  const int module_;
  const std::shared_ptr<LogUploadTask> task_;
  const std::string dir_;
  CompletionCallback completion_;
  std::string cfg_path_;
  std::vector<std::string> files_;
  size_t listed_ = 0;  // files the directory held when prepared
  uint32_t lines_ = 0;
  int64_t begin_ms_ = 0;
  std::string install_uuid_, b_sesid_, p_sesid_, traceid_, appid_list_;
  bool use_ntp_ = false;
  bool ntp_valid_ = false;
  int64_t ntp_ = 0;
  uint8_t line_encoding_ = 1;
  bool finished_ = false;
  bool abandoned_ = false;
};
