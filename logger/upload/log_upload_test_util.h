// Helpers for the log upload tests: a statistics manager that records what it is given and
// reports uploads when told, its factory, and log directories written as the logger writes
// them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/hex.h"
#include "base/file/file_util.h"
#include "base/log/zel_log_file.h"
#include "base/log/zel_logger_manager.h"
#include "base/thread/mutex.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"

namespace upload_test {

inline std::string Hex(const std::string& bytes) { return HexEncodeLower(bytes.data(), bytes.size()); }

// Base64 of AES-128-CBC of plain under key (16 bytes) and iv (16 bytes), by openssl; flags are
// added to its command line. Empty when openssl fails.
inline std::string OpensslEncrypt(const std::string& plain, const std::string& key, const std::string& iv,
                                  const std::string& flags = "") {
  base_test::TempDir dir;
  base_test::WriteBytes(dir.File("plain"), plain);
  int status = -1;
  std::string out = base_test::Run("openssl enc -aes-128-cbc -K " + Hex(key) + " -iv " + Hex(iv) +
                                       " -base64 -A " + flags + " -in " + dir.File("plain"),
                                   &status);
  return status == 0 ? out : std::string();
}

struct Record {
  int32_t event = 0;
  std::map<std::string, std::string> fields;
  std::string Get(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? "<none>" : it->second;
  }
};

// Shared by every manager one factory makes, so a test sees them all.
class StatLog {
 public:
  void Add(Record r) {
    MutexLock lock(&mutex_);
    records_.push_back(std::move(r));
    cv_.NotifyAll();
  }
  std::vector<Record> Records() {
    MutexLock lock(&mutex_);
    return records_;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const auto& r : Records())
      if (r.event == 710203) out.push_back(r.Get("log"));
    return out;
  }
  void Flushed() {
    MutexLock lock(&mutex_);
    ++flushes_;
    cv_.NotifyAll();
  }
  int flushes() {
    MutexLock lock(&mutex_);
    return flushes_;
  }
  void Resent() {
    MutexLock lock(&mutex_);
    ++resends_;
    resend_times_.push_back(std::chrono::steady_clock::now());
    if (succeed_from_resend_ > 0 && resends_ >= succeed_from_resend_) resends_succeed_ = true;
    cv_.NotifyAll();
  }
  // When each resend came.
  std::vector<std::chrono::steady_clock::time_point> resend_times() {
    MutexLock lock(&mutex_);
    return resend_times_;
  }
  int resends() {
    MutexLock lock(&mutex_);
    return resends_;
  }
  // Whether the network is back: a resend of what the managers kept, or a flush, gets through
  // and a final report follows.
  // The network comes back with the n-th resend (from 1), whenever that comes: a test need not
  // race the controller's timers to switch it on.
  void SetResendsSucceedFrom(int n) {
    MutexLock lock(&mutex_);
    succeed_from_resend_ = n;
  }
  bool resends_succeed() {
    MutexLock lock(&mutex_);
    return resends_succeed_;
  }
  bool WaitFor(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    MutexLock lock(&mutex_);
    while (true) {
      lock.Unlock();
      if (done()) return true;
      lock.Lock();
      if (!cv_.WaitUntil(&lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) &&
          std::chrono::steady_clock::now() >= end) {
        lock.Unlock();
        return done();
      }
    }
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  std::vector<Record> records_ PXNE_GUARDED_BY(mutex_);
  int flushes_ PXNE_GUARDED_BY(mutex_) = 0;
  int resends_ PXNE_GUARDED_BY(mutex_) = 0;
  bool resends_succeed_ PXNE_GUARDED_BY(mutex_) = false;
  int succeed_from_resend_ PXNE_GUARDED_BY(mutex_) = 0;
  std::vector<std::chrono::steady_clock::time_point> resend_times_ PXNE_GUARDED_BY(mutex_);
};

class FakeStatManager : public StatManager {
 public:
  FakeStatManager(std::shared_ptr<StatLog> log, bool auto_final) : log_(std::move(log)), auto_final_(auto_final) {}

  int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t,
               const std::vector<int32_t>&, const std::vector<StatTag>&, std::string*) override {
    log_->Add({event_id, params});
    return ++seq_;
  }
  void SetUploadResultCallback(const StatUploadResultCallback& callback) override {
    MutexLock lock(&mutex_);
    callback_ = callback;
  }
  void Flush(int32_t) override {
    log_->Flushed();
    if (auto_final_ || log_->resends_succeed()) Report(true);
  }
  void ResendStored() override {
    log_->Resent();
    if (log_->resends_succeed()) Report(true);
  }
  bool InitWithOptions(const StatConfig& config, const StatOptions& options) override {
    config_ = config;
    options_ = options;
    return true;
  }
  void SetPublicParamKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags) override {
    keys_ = keys;
    tags_ = tags;
  }
  void SetCustomParamGetter(const StatTextParamGetter& getter) override { getter_ = getter; }
  const StatConfig& GetStatConfig() override { return config_; }

  // What the manager's strategies would report after an upload.
  void Report(bool all_sent) {
    StatUploadResultCallback callback;
    {
      MutexLock lock(&mutex_);
      callback = callback_;
    }
    if (callback) callback(0, seq_, all_sent);
  }
  bool HasCallback() {
    MutexLock lock(&mutex_);
    return static_cast<bool>(callback_);
  }

  StatConfig config_;
  StatOptions options_;
  std::vector<int32_t> keys_;
  std::vector<StatTag> tags_;
  StatTextParamGetter getter_;

 private:
  std::shared_ptr<StatLog> log_;
  const bool auto_final_;
  Mutex mutex_;
  StatUploadResultCallback callback_ PXNE_GUARDED_BY(mutex_);
  int64_t seq_ = 0;
};

class FakeFactory : public StatManagerFactory {
 public:
  explicit FakeFactory(std::shared_ptr<StatLog> log) : log_(std::move(log)) {}
  StatManager* Create() override {
    MutexLock lock(&mutex_);
    auto* m = new FakeStatManager(log_, auto_final_);
    live_.push_back(m);
    ++made_;
    last_ = m;
    return m;
  }
  void Destroy(StatManager* manager) override {
    MutexLock lock(&mutex_);
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (*it == manager) {
        live_.erase(it);
        break;
      }
    }
    if (last_ == manager) last_ = nullptr;
    delete manager;
  }
  void SetAutoFinal(bool on) {
    MutexLock lock(&mutex_);
    auto_final_ = on;
  }
  int made() {
    MutexLock lock(&mutex_);
    return made_;
  }
  size_t live() {
    MutexLock lock(&mutex_);
    return live_.size();
  }
  // The live manager last made, or null.
  FakeStatManager* last() {
    MutexLock lock(&mutex_);
    return last_;
  }

 private:
  std::shared_ptr<StatLog> log_;
  Mutex mutex_;
  bool auto_final_ PXNE_GUARDED_BY(mutex_) = true;
  std::vector<FakeStatManager*> live_ PXNE_GUARDED_BY(mutex_);
  FakeStatManager* last_ PXNE_GUARDED_BY(mutex_) = nullptr;
  int made_ PXNE_GUARDED_BY(mutex_) = 0;
};

// A session directory of a module, named as the logger names them, with stamp as its session
// time: cfg.txt and numbered ".log" files zero-padded as the mapped files are.
inline std::string MakeSessionDir(int module, int64_t stamp, const std::vector<std::vector<std::string>>& files,
                                  const ZelLogHistoryRecord& record = ZelLogHistoryRecord(), bool with_cfg = true) {
  const std::string dir = ZelLogModuleLogDir(module) + "/" + std::to_string(getpid()) + "_20260101000000000_" +
                          std::to_string(stamp);
  FileUtil::MakeDirs(dir, 0770);
  if (with_cfg) ZelLogWriteHistoryRecord(dir + "/cfg.txt", record);
  for (size_t i = 0; i < files.size(); ++i) {
    std::string content;
    for (const auto& line : files[i]) content += ZelLogEncodeLine(line, record.encoding_mode) + "\n";
    content.append(64, '\0');
    base_test::WriteBytes(dir + "/" + std::to_string(i + 1) + ".log", content);
  }
  return dir;
}

}  // namespace upload_test
