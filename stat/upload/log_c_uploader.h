// Connects the statistics strategies to a log producer: waits for short-term credentials,
// creates the producer with them, renews them in place, and turns record batches and saved
// packages into producer input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "logger/producer/log_define.h"

struct log_producer_client;
struct log_producer_config;
struct producer_handle;
struct StsTokenData;
class StsTokenManager;

// The log-service send (read) time-out of uploaders made from now on, in seconds; 0 or less
// restores the default, kDefaultLogServiceSendTimeoutSec.
constexpr int32_t kDefaultLogServiceSendTimeoutSec = 15;
void SetLogServiceSendTimeoutSeconds(int32_t seconds);
int32_t LogServiceSendTimeoutSeconds();

class LogCUploader : public std::enable_shared_from_this<LogCUploader> {
 public:
  using Record = std::map<std::string, std::string>;

  // Make with std::make_shared, then call Start (the credential listeners hold a weak
  // reference).
  LogCUploader(const std::string& endpoint, const std::string& project, const std::string& logstore,
               std::shared_ptr<StsTokenManager> sts, send_done_callback callback, int32_t log_bytes_per_package,
               int32_t log_count_per_package, int32_t package_timeout_ms, int64_t max_buffer_bytes, bool using_https,
               void* user_data, bool enable_log);
  ~LogCUploader();
  LogCUploader(const LogCUploader&) = delete;
  LogCUploader& operator=(const LogCUploader&) = delete;

  // Registers the credential listeners and asks for the first credentials.
  void Start();
  void CreateInstance();
  void RefreshStsToken(bool force);
  void OnStsTokenDataReady(StsTokenData* data);
  void OnStsTokenDataFail(int32_t reason);

  bool Upload(const std::vector<Record>& records);
  bool Upload(size_t log_bytes, size_t compressed_bytes, const unsigned char* bytes);
  bool AddKvrTag(const std::string& key, const std::string& value);
  bool SetNtpTimeOffset(int32_t seconds);
  bool SetUploadSpeedLimit(int32_t limit);
  void SetReadyCallback(std::function<void()> callback);
  void ReleaseInstance();

  bool ready() const { return ready_; }
  bool token_requesting() const { return token_requesting_; }

 private:
  bool NeedRefreshStsToken();

  const bool enable_log_;
  const bool using_https_;
  int32_t upload_speed_limit_ PXNE_GUARDED_BY(mutex_) = 0;
  const int32_t log_bytes_per_package_;
  const int32_t log_count_per_package_;
  const int32_t package_timeout_ms_;
  const int64_t max_buffer_bytes_;
  const std::string endpoint_;
  const std::string project_;
  const std::string logstore_;
  std::shared_ptr<StsTokenManager> sts_;
  // Recursive: creating the instance and each upload refresh the credentials
  // (RefreshStsToken), which takes it again.
  RecursiveMutex mutex_;
  producer_handle* producer_ PXNE_GUARDED_BY(mutex_) = nullptr;
  log_producer_client* client_ PXNE_GUARDED_BY(mutex_) = nullptr;
  log_producer_config* config_ PXNE_GUARDED_BY(mutex_) = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<int64_t> expiration_{0};
  std::atomic<bool> token_requesting_{false};
  std::atomic<bool> destroyed_{false};
  send_done_callback callback_;
  void* user_data_;
  std::function<void()> ready_callback_ PXNE_GUARDED_BY(mutex_);
};
