#include "stat/impl/persistent_data_file.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <map>

#include "base/crypto/base64.h"
#include "base/crypto/md5.h"
#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "base/thread/handler_thread.h"

namespace {

constexpr mode_t kDirMode = 0774;
constexpr uint32_t kFirstLoadDelayMs = 1;
constexpr uint32_t kWriteDelayMs = 500;

rapidjson::Document ParseBase64Json(const std::string& text) {
  rapidjson::Document d;
  const std::string json = Base64Decode(text.c_str());
  d.Parse(json.c_str(), json.size());
  return d;
}

std::string Base64Json(const rapidjson::StringBuffer& sb) {
  return Base64Encode(sb.GetString(), static_cast<int32_t>(sb.GetSize()));
}

}  // namespace

PersistentDataFile::PersistentDataFile(std::shared_ptr<TaskRunner> runner, const std::string& cache_path,
                                       const std::string& business_type)
    : cache_path_(cache_path), business_type_(business_type), runner_(std::move(runner)), fs_(CreateFileSystem()) {}

PersistentDataFile::~PersistentDataFile() { MarkDestroyed(); }

void PersistentDataFile::MarkDestroyed() {
  MutexLock run(&run_mutex_);
  destroyed_.store(true);
  MutexLock schedule(&schedule_mutex_);
  scheduled_.reset();
}

void PersistentDataFile::EnsureDirectory() {
  const std::string dir = GetDirectory();
  if (!dir.empty() && !FileUtil::Exists(dir)) FileUtil::MakeDirs(dir, kDirMode);
}

std::string PersistentDataFile::GetFilePath() {
  const std::string dir = GetDirectory();
  return dir.empty() ? std::string() : dir + "/" + business_type_ + "_" + "config.txt";
}

void PersistentDataFile::Schedule(uint32_t delay_ms) {
  if (destroyed_.load()) return;
  MutexLock run(&run_mutex_);
  MutexLock schedule(&schedule_mutex_);
  work_pending_.store(true);
  if (scheduled_ || !runner_) return;
  // The handle goes before the work, so that a change made while the work runs gets a task
  // of its own instead of being cleared with this one.
  scheduled_ = HandlerTask::Create([this] {
    {
      MutexLock lock(&schedule_mutex_);
      scheduled_.reset();
    }
    DoFileWork();
  });
  runner_->GetHandler()->PostDelayed(scheduled_, delay_ms);
}

void PersistentDataFile::DoFileWork() {
  if (destroyed_.load()) return;
  MutexLock run(&run_mutex_);
  MutexLock pending(&pending_mutex_);
  if (!work_pending_.exchange(false)) return;
  EnsureDirectory();
  const std::string path = GetFilePath();
  if (loading_.load()) {
    if (!path.empty() && FileUtil::Exists(path)) Parse(fs_->ReadFileText(path));
    MutexLock lock(&data_mutex_);
    loading_.store(false);
    loaded_cv_.NotifyAll();
  } else if (!path.empty()) {
    // A failed write keeps the values in memory; the next change writes again.
    fs_->WriteText(path, Serialize(), false);
  }
}

void PersistentDataFile::WaitLoaded(MutexLock* lock) {
  while (loading_.load()) loaded_cv_.Wait(lock);
}

ImmutableDataFile::ImmutableDataFile(std::shared_ptr<TaskRunner> runner, const std::string& cache_path,
                                     const std::string& business_type)
    : PersistentDataFile(std::move(runner), cache_path, business_type) {
  Schedule(kFirstLoadDelayMs);
}

ImmutableDataFile::~ImmutableDataFile() {
  // An identity made moments before the last release is written all the same.
  DoFileWork();
  MarkDestroyed();
}

std::string ImmutableDataFile::Serialize() {
  std::string uuid;
  {
    MutexLock lock(&data_mutex_);
    uuid = uuid_;
  }
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("uuid");
  w.String(uuid.c_str(), static_cast<rapidjson::SizeType>(uuid.size()));
  w.EndObject();
  return Base64Json(sb);
}

void ImmutableDataFile::Parse(const std::string& text) {
  rapidjson::Document d = ParseBase64Json(text);
  if (d.HasParseError()) return;
  std::string uuid;
  if (d.IsObject() && d.HasMember("uuid") && d["uuid"].IsString()) {
    uuid.assign(d["uuid"].GetString(), d["uuid"].GetStringLength());
  }
  MutexLock lock(&data_mutex_);
  uuid_ = uuid;
}

std::string ImmutableDataFile::GetDirectory() {
  return cache_path_.empty() ? std::string() : cache_path_ + "/" + ".immutable_data";
}

std::string ImmutableDataFile::GetUuid() {
  MutexLock lock(&data_mutex_);
  WaitLoaded(&lock);
  return uuid_;
}

std::string ImmutableDataFile::SetUuidIfEmpty(const std::string& uuid) {
  std::string stored;
  bool created = false;
  {
    MutexLock lock(&data_mutex_);
    WaitLoaded(&lock);
    if (uuid_.empty() && !uuid.empty()) {
      uuid_ = uuid;
      created = true;
    }
    stored = uuid_;
  }
  // A new identity is written at once: a later run must find the same one.
  Schedule(created ? kFirstLoadDelayMs : kWriteDelayMs);
  return stored;
}

MutableDataFile::MutableDataFile(std::shared_ptr<TaskRunner> runner, const std::string& cache_path,
                                 const std::string& business_type)
    : PersistentDataFile(std::move(runner), cache_path, business_type) {
  Schedule(kFirstLoadDelayMs);
}

MutableDataFile::~MutableDataFile() {
  // A write scheduled but not yet run is not lost.
  DoFileWork();
  MarkDestroyed();
}

std::string MutableDataFile::Serialize() {
  uint64_t low, high;
  {
    MutexLock lock(&data_mutex_);
    low = low_seq_;
    high = high_seq_;
  }
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("low_seq");
  w.Uint64(low);
  w.Key("high_seq");
  w.Uint64(high);
  w.EndObject();
  return Base64Json(sb);
}

void MutableDataFile::Parse(const std::string& text) {
  rapidjson::Document d = ParseBase64Json(text);
  if (d.HasParseError()) return;
  auto member = [&d](const char* name) -> uint64_t {
    return d.IsObject() && d.HasMember(name) && d[name].IsUint64() ? d[name].GetUint64() : 0;
  };
  const uint64_t low = member("low_seq");
  const uint64_t high = member("high_seq");
  MutexLock lock(&data_mutex_);
  low_seq_ = low;
  high_seq_ = high;
}

std::string MutableDataFile::GetDirectory() {
  return cache_path_.empty() ? std::string() : cache_path_ + "/" + ".mutable_data";
}

uint64_t MutableDataFile::NextSequence(int32_t priority) {
  uint64_t next = 0;
  {
    MutexLock lock(&data_mutex_);
    WaitLoaded(&lock);
    if (priority == 0) next = ++low_seq_;
    if (priority == 1) next = ++high_seq_;
  }
  Schedule(kWriteDelayMs);
  return next;
}

namespace {

struct RegistryEntry {
  std::string business_type;
  std::string cache_path;
  std::shared_ptr<HandlerThread> thread;
  std::shared_ptr<TaskRunner> runner;
  std::shared_ptr<ImmutableDataFile> identity;
  std::shared_ptr<MutableDataFile> sequence;
  int32_t users = 0;
};

Mutex g_registry_mutex;
std::map<std::string, std::shared_ptr<RegistryEntry>>& Registry() PXNE_REQUIRES(g_registry_mutex) {
  static auto* registry = new std::map<std::string, std::shared_ptr<RegistryEntry>>();
  return *registry;
}

std::string RegistryKey(const std::string& business_type, const std::string& cache_path) {
  return business_type + "|" + Md5Digest(cache_path.data(), cache_path.size());
}

}  // namespace

DataFiles AcquireDataFiles(const std::string& business_type, const std::string& cache_path) {
  if (business_type.empty()) return {};
  MutexLock lock(&g_registry_mutex);
  auto& entry = Registry()[RegistryKey(business_type, cache_path)];
  if (!entry) {
    entry = std::make_shared<RegistryEntry>();
    entry->business_type = business_type;
    entry->cache_path = cache_path;
    entry->thread = std::make_shared<HandlerThread>(true, "zel_stat_data");
    entry->runner = std::make_shared<TaskRunner>(entry->thread);
    entry->identity = std::make_shared<ImmutableDataFile>(entry->runner, cache_path, business_type);
    entry->sequence = std::make_shared<MutableDataFile>(entry->runner, cache_path, business_type);
  }
  ++entry->users;
  return {entry->identity, entry->sequence};
}

void ReleaseDataFiles(const std::string& business_type, const std::string& cache_path) {
  MutexLock lock(&g_registry_mutex);
  auto it = Registry().find(RegistryKey(business_type, cache_path));
  if (it == Registry().end() || --it->second->users > 0) return;
  // Under the registry lock: a new entry for the key must not load before the final writes.
  std::shared_ptr<RegistryEntry> gone = it->second;
  Registry().erase(it);
  gone->runner->GetLooper()->Quit();
  gone->runner.reset();
  gone->thread.reset();
  gone->identity.reset();
  gone->sequence.reset();
}
