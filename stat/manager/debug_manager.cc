/*
 * Appends statistics records as text lines to one file per manager while a process-wide switch is
 * on. The first manager decides the switch and the directory under g_mutex, and later ones reuse
 * the result. AddRecord redacts a record, queues it and posts a write unless one is already
 * waiting; WriteFile then drains the whole queue on the manager's own thread. Records still queued
 * at destruction are dropped.
 */
#include "stat/manager/debug_manager.h"

#include <android/log.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "http/url_util.h"
#include "stat/impl/public_params.h"

namespace {

// Guards the two strings below; the flags are atomic so that they can be read without it.
Mutex g_mutex;
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_enabled{false};
// Allocated once and never deleted, so both strings remain usable by threads still running while
// the process exits.
std::string* g_directory PXNE_PT_GUARDED_BY(g_mutex) = new std::string();
std::string* g_storage_root PXNE_PT_GUARDED_BY(g_mutex) = new std::string("/sdcard");

constexpr int32_t kUploadedLogLineEvent = 710203;
constexpr int32_t kAppIdParam = 11;

// Matches anywhere in the key and in any case: AccessKeyId is caught by accesskey. A harmless key
// that merely contains one of the words is dropped too.
bool IsCredentialKey(const std::string& key) {
  std::string lower(key);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"secret", "token", "password", "accesskey", "access_key", "authinfo"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The debug files lie on shared storage: credentials and the text of uploaded log lines stay out.
void Redact(std::map<std::string, std::string>* record) {
  auto event = record->find("event_id");
  // Only the text goes; the other fields of such an event are still written.
  if (event != record->end() && event->second == std::to_string(kUploadedLogLineEvent)) record->erase("log");
  for (auto it = record->begin(); it != record->end();) {
    if (IsCredentialKey(it->first)) {
      // erase returns the next element, so the iterator advances only in the other branch;
      // incrementing an erased one would be invalid.
      it = record->erase(it);
    } else {
      ++it;
    }
  }
}

// Fields come out in key order, joined by backticks: a = 1 and b = 2 give a=1`b=2. Only values are
// encoded; keys are written as they are.
std::string RecordLine(const std::map<std::string, std::string>& record) {
  std::string line;
  for (const auto& pair : record) {
    if (!line.empty()) line += "`";
    line += pair.first + "=" + UrlEncode(pair.second);
  }
  return line;
}

}  // namespace

// Has no effect on a directory that has already been decided.
void DebugManager::SetStorageRoot(const std::string& root) {
  MutexLock lock(&g_mutex);
  *g_storage_root = root;
}

// The storage root keeps the value it was last given.
void DebugManager::ResetForTesting() {
  MutexLock lock(&g_mutex);
  g_initialized.store(false);
  g_enabled.store(false);
  g_directory->clear();
}

bool DebugManager::IsEnabled() { return g_enabled.load(); }

std::string DebugManager::DebugDirectory() {
  MutexLock lock(&g_mutex);
  return *g_directory;
}

// Without params or with an empty package name the switch stays off, and that too is final for the
// process, so the first manager should be created once the package name is available.
DebugManager::DebugManager(const StatConfig& config, const std::shared_ptr<PublicParams>& params) {
  if (!g_initialized.load()) {
    MutexLock lock(&g_mutex);
    // Checked again because another thread may have made the decision while this one waited for
    // the lock.
    if (!g_initialized.load()) {
      if (params) {
        // With the default root, the package com.example.app gives
        // /sdcard/Android/data/com.example.app/files/.zel_stat/, where the marker file is looked
        // for.
        const std::string package = params->GetPublicParamValue(kAppIdParam, 0);
        *g_directory = package.empty() ? std::string()
                                       : *g_storage_root + "/Android/data/" + package + "/files/" + ".zel_stat/";
        if (!g_directory->empty()) g_enabled.store(FileUtil::Exists(*g_directory + "zel_stat_debug_config"));
      }
      if (config.enableLog) {
        __android_log_print(ANDROID_LOG_INFO, "zel_stat", "InitDebugConfig enable: %s, path: %s",
                            g_enabled.load() ? "T" : "N", g_directory->c_str());
      }
      // Set last, so a thread that sees it and skips the lock also sees the final switch and
      // directory.
      g_initialized.store(true);
    }
  }
  // The thread and the runner exist only when the switch is on; elsewhere a null runner_ means
  // there is nothing to do.
  if (g_enabled.load()) {
    business_type_ = config.businessType;
    thread_ = std::make_shared<HandlerThread>(false, "zel_stat_debug");
    runner_ = std::make_shared<TaskRunner>(thread_);
  }
}

DebugManager::~DebugManager() {
  if (!runner_) return;
  std::shared_ptr<TaskRunner> runner;
  std::shared_ptr<HandlerThread> thread;
  {
    MutexLock lock(&mutex_);
    destroyed_.store(true);
    pending_.clear();
    runner = std::move(runner_);
    thread = std::move(thread_);
  }
  // Outside the lock: a write in progress takes it.
  runner->GetLooper()->Quit();
}

// Takes the record by value because it removes fields and adds one of its own.
void DebugManager::AddRecord(std::map<std::string, std::string> record) {
  if (!g_enabled.load() || destroyed_.load() || !runner_) return;
  MutexLock lock(&mutex_);
  if (destroyed_.load() || !runner_) return;
  // Done before queuing, so pending_ holds only redacted records.
  Redact(&record);
  record["stat_log_biz_type"] = business_type_;
  pending_.push_back(std::move(record));
  // A write that is already waiting will take this record along, so a burst of ten records may
  // cost a single append.
  if (write_task_) return;
  write_task_ = HandlerTask::Create([this] { WriteFile(); });
  runner_->GetHandler()->Post(write_task_);
}

void DebugManager::WriteFile() {
  if (!g_enabled.load() || destroyed_.load()) return;
  MutexLock lock(&mutex_);
  if (destroyed_.load()) return;
  if (!pending_.empty()) {
    std::string text;
    for (const auto& record : pending_) text += RecordLine(record) + "\n";
    // The name is chosen at the first write and then kept, so later batches extend the same file.
    // The time and the thread id tell the files of several managers apart.
    if (file_path_.empty()) {
      const std::string dir = DebugDirectory() + "log/";
      FileUtil::MakeDirs(dir, 0774);
      file_path_ = dir + TimeUtil::GmtDateTime(0, false) + "_" + std::to_string(syscall(SYS_gettid)) + ".txt";
      __android_log_print(ANDROID_LOG_INFO, "zel_stat", "[DebugManager] writeFile: %s", file_path_.c_str());
    }
    if (!fs_) fs_ = CreateFileSystem();
    fs_->WriteText(file_path_, text, true);
    pending_.clear();
  }
  // Cleared under the same lock as the queue, so a record is either part of this batch or finds no
  // task and posts a new one.
  write_task_.reset();
}

std::string DebugManager::FilePath() {
  MutexLock lock(&mutex_);
  return file_path_;
}

// The wait happens on a copy of the runner after mutex_ is released; holding the lock would block
// the very WriteFile being waited for.
void DebugManager::WaitIdle() {
  std::shared_ptr<TaskRunner> runner;
  {
    MutexLock lock(&mutex_);
    runner = runner_;
  }
  if (runner) runner->GetHandler()->Post(HandlerTask::Create([] {}, true));
}
