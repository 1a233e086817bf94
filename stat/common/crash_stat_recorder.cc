#include "stat/common/crash_stat_recorder.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "base/thread/mutex.h"
#include "stat/common/common_stat_channel.h"
#include "stat/stat_manager.h"
#include "stat/upload/stat_strategy.h"

namespace {

// The file's writers: Flush on the crash-handling thread, the upload-result callback on the
// retry thread.
Mutex g_file_mutex;

std::string Directory() {
  const std::string cache = CommonStatChannel::GetInstance()->GetCachePath(true);
  return cache.empty() ? std::string() : cache + CrashStatRecorder::kDirectory;
}

}  // namespace

std::string CrashStatRecorder::FilePath() {
  const std::string dir = Directory();
  return dir.empty() ? std::string() : dir + kFileName;
}

void CrashStatRecorder::Add(PublicParamSnapshot* snapshot, int32_t event_id,
                            const std::map<std::string, std::string>& params) {
  if (!snapshot) return;
  std::map<std::string, std::string> copy = params;
  const uint32_t n = snapshot->crash_id_counter_.fetch_add(1);
  copy["crash_stat_id"] = snapshot->crash_id_prefix() + "_" + std::to_string(n);
  MutexLock lock(&snapshot->records_mutex_);
  snapshot->crash_records_.push_back({event_id, std::move(copy)});
}

bool CrashStatRecorder::Flush(PublicParamSnapshot* snapshot) {
  if (!snapshot) return false;
  const std::map<std::string, std::string> values = snapshot->GetAll();
  MutexLock lock(&snapshot->records_mutex_);
  if (snapshot->crash_records_.empty()) return true;
  std::vector<CacheRecord> records;
  for (const auto& crash : snapshot->crash_records_) {
    CacheRecord record;
    record.pairs = crash.params;
    record.pairs["event_id"] = std::to_string(crash.event_id);
    for (const auto& [name, value] : values) record.pairs[name] = value;
    records.push_back(std::move(record));
  }
  const std::string dir = Directory();
  if (dir.empty()) return false;
  FileUtil::MakeDirs(dir, 0774);
  MutexLock file_lock(&g_file_mutex);
  if (!CreateFileSystem()->WriteText(dir + kFileName, RetryStatStrategy::EncodeRecords(records) + "\n", true))
    return false;
  snapshot->crash_records_.clear();
  return true;
}

int CrashStatRecorder::SendSaved(PublicParamSnapshot* snapshot) {
  if (!snapshot) return 0;
  const std::string path = FilePath();
  if (path.empty()) return 0;
  std::string text;
  {
    MutexLock file_lock(&g_file_mutex);
    text = CreateFileSystem()->ReadFileText(path);
  }
  const std::vector<CacheRecord> records = RetryStatStrategy::DecodeRecords(text);
  StatManager* manager = GetGlobalStatManager();
  if (records.empty() || !manager) return 0;
  int sent = 0;
  for (const auto& record : records) {
    std::map<std::string, std::string> params = record.pairs;
    auto it = params.find("event_id");
    if (it == params.end()) continue;
    const int32_t event_id = static_cast<int32_t>(strtol(it->second.c_str(), nullptr, 10));
    params.erase(it);
    manager->Stat(event_id, params, kStatPriorityHigh, {}, {}, nullptr);
    ++sent;
  }
  // Lines a later Flush appended were not sent: they stay for the next start.
  manager->SetUploadResultCallback([path, sent_text = std::move(text)](int32_t, int64_t, bool all_sent) {
    if (!all_sent) return;
    MutexLock file_lock(&g_file_mutex);
    std::shared_ptr<FileSystem> files = CreateFileSystem();
    const std::string now = files->ReadFileText(path);
    if (now.size() > sent_text.size() && now.compare(0, sent_text.size(), sent_text) == 0) {
      files->WriteText(path, now.substr(sent_text.size()), false);
    } else if (now == sent_text) {
      unlink(path.c_str());
    }
  });
  return sent;
}
