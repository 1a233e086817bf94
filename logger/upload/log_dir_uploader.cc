#include "logger/upload/log_dir_uploader.h"

#include <algorithm>

#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "base/log/zel_log.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/handler_thread.h"
#include "base/time/time_util.h"
#include "stat/stat_manager.h"

namespace {

constexpr char kLoggerVersion[] = "1.5.3";

bool EndsWith(const std::string& s, const char* suffix, size_t min_length) {
  const std::string tail(suffix);
  return s.size() >= min_length && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The value of a name's leading digits; saturates rather than overflowing on a long run.
uint64_t LeadingNumber(const std::string& name) {
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

LogDirUploader::LogDirUploader(StatManager* manager, int module, std::shared_ptr<LogUploadTask> task, std::string dir,
                               bool begin_record, bool end_record)
    : begin_record_(begin_record),
      end_record_(end_record),
      manager_(manager),
      module_(module),
      task_(std::move(task)),
      dir_(std::move(dir)) {}

std::vector<std::string> LogDirUploader::SortByLeadingNumber(std::vector<std::string> names) {
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return LeadingNumber(a) < LeadingNumber(b);
  });
  return names;
}

std::string LogDirUploader::WhiteFilterText(const std::vector<RemoteLogConfigItem>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    out += item.install_uuid + "|" + item.traceid + "|" + item.b_sesid + "|" + item.p_sesid + "|" +
           std::to_string(item.start) + "|" + std::to_string(item.end) + ",";
  }
  return out + "]";
}

void LogDirUploader::Prepare() {
  if (!fs_) fs_ = CreateFileSystem();
  for (const std::string& name : SortByLeadingNumber(FileUtil::ListDir(dir_, true, false))) {
    if (EndsWith(name, "cfg.txt", 7)) {
      cfg_path_ = dir_ + "/" + name;
    } else if (EndsWith(name, ".log", 4)) {
      files_.push_back(dir_ + "/" + name);
    }
  }
  listed_ = files_.size();
  // An upload taken up again goes on after the files an earlier attempt handed over.
  if (task_) {
    auto it = task_->files_handed.find(dir_);
    if (it != task_->files_handed.end())
      files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(std::min(it->second, files_.size())));
  }
  if (!cfg_path_.empty()) {
    ZelLogHistoryRecord record;
    record.encoding_mode = line_encoding_;
    ZelLogReadLines(cfg_path_, &record);
    install_uuid_ = record.install_uuid;
    b_sesid_ = record.business_session_id;
    p_sesid_ = record.stat_session_id;
    traceid_ = record.label_text;
    appid_list_ = record.labels;
    use_ntp_ = record.use_ntp;
    ntp_valid_ = record.ntp_valid;
    ntp_ = record.ntp_offset_ms;
    line_encoding_ = static_cast<uint8_t>(record.encoding_mode);
  }
  if (manager_) {
    // Weak: a report that comes after the controller let go of this upload finds nothing.
    std::weak_ptr<LogDirUploader> weak = shared_from_this();
    manager_->SetUploadResultCallback([weak](int32_t priority, int64_t seq, bool all_sent) {
      if (auto self = weak.lock()) self->OnUploadResult(priority, seq, all_sent);
    });
  }
  Begin();
}

void LogDirUploader::Abandon() {
  if (abandoned_) return;
  abandoned_ = true;
  if (manager_) manager_->SetUploadResultCallback(StatUploadResultCallback());
}

void LogDirUploader::OnUploadResult(int32_t, int64_t, bool all_sent) {
  if (!all_sent) return;
  std::weak_ptr<LogDirUploader> weak = shared_from_this();
  // The task holds the uploader while it steps: the completion callback may replace it.
  ZelLoggerThreads::GetInstance()->PostToWorker(HandlerTask::Create([weak] {
    if (auto self = weak.lock()) self->Step();
  }));
}

void LogDirUploader::Begin() {
  lines_ = 0;
  begin_ms_ = TimeUtil::NowMs(0);
  if (begin_record_) SendTaskRecord(kEventBegin);
  SendTaskRecord(kEventStart);
  Step();
}

void LogDirUploader::Step() {
  if (abandoned_) return;
  if (finished_) {
    if (manager_) manager_->SetUploadResultCallback(StatUploadResultCallback());
    abandoned_ = true;  // completes once
    // The controller may release this uploader from inside the callback: nothing is touched
    // after it.
    if (CompletionCallback callback = completion_) callback(module_, dir_);
    return;
  }
  if (files_.empty()) {
    Finish();
  } else {
    const std::string content = fs_->ReadFileText(files_.front());
    size_t begin = 0;
    while (begin < content.size()) {
      size_t end = content.find('\n', begin);
      if (end == std::string::npos) end = content.size();
      // Mapped files end in zero bytes past their last line.
      if (end > begin && content[begin] != '\0') {
        SendLine(ZelLogDecodeLine(content.substr(begin, end - begin), line_encoding_));
        ++lines_;
      }
      begin = end + 1;
    }
    files_.erase(files_.begin());
    if (files_.empty()) Finish();
  }
  if (manager_) manager_->Flush(kStatPriorityLow);
}

void LogDirUploader::Finish() {
  SendTaskRecord(kEventFinish);
  if (end_record_) SendTaskRecord(kEventEnd);
  finished_ = true;
}

void LogDirUploader::SendLine(const std::string& text) { SendRecord(kEventLine, {{"log", text}}); }

void LogDirUploader::SendTaskRecord(int32_t event) {
  std::map<std::string, std::string> fields;
  if (task_) {
    fields["task_type"] = LogUploadTaskTypeName(task_->type);
    fields["task_btm_sec"] = std::to_string(task_->start);
    fields["task_etm_sec"] = std::to_string(task_->end);
    fields["task_duration"] = std::to_string(TimeUtil::NowMs(0) - begin_ms_);
    if (lines_ != 0) fields["task_log_line"] = std::to_string(lines_);
    if (!task_->filters.empty()) fields["task_white_filter"] = WhiteFilterText(task_->filters);
  }
  SendRecord(event, std::move(fields));
}

void LogDirUploader::SendRecord(int32_t event, std::map<std::string, std::string> fields) {
  if (!manager_) return;
  fields["biz_type"] = ZelLogModuleName(module_);
  fields["logger_v"] = kLoggerVersion;
  fields["install_uuid"] = install_uuid_;
  fields["b_sesid"] = b_sesid_;
  fields["p_sesid"] = p_sesid_;
  fields["traceid"] = traceid_;
  fields["appid_list"] = appid_list_;
  fields["useNtp"] = use_ntp_ ? "1" : "0";
  fields["isNtpValid"] = ntp_valid_ ? "1" : "0";
  fields["ntp"] = std::to_string(ntp_);
  manager_->Stat(event, fields, kStatPriorityLow, {}, {}, nullptr);
}
