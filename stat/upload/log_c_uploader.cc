#include "stat/upload/log_c_uploader.h"

#include <thread>

#include "logger/producer/log_producer_client.h"
#include "logger/producer/log_producer_config.h"
#include "stat/upload/stat_log.h"
#include "stat/upload/sts_token.h"
#include "stat/upload/sts_token_manager.h"

namespace {
std::atomic<int32_t> g_send_timeout_sec{kDefaultLogServiceSendTimeoutSec};
}  // namespace

void SetLogServiceSendTimeoutSeconds(int32_t seconds) {
  g_send_timeout_sec = seconds > 0 ? seconds : kDefaultLogServiceSendTimeoutSec;
}
int32_t LogServiceSendTimeoutSeconds() { return g_send_timeout_sec; }

LogCUploader::LogCUploader(const std::string& endpoint, const std::string& project, const std::string& logstore,
                           std::shared_ptr<StsTokenManager> sts, send_done_callback callback,
                           int32_t log_bytes_per_package, int32_t log_count_per_package, int32_t package_timeout_ms,
                           int64_t max_buffer_bytes, bool using_https, void* user_data, bool enable_log)
    : enable_log_(enable_log),
      using_https_(using_https),
      log_bytes_per_package_(log_bytes_per_package),
      log_count_per_package_(log_count_per_package),
      package_timeout_ms_(package_timeout_ms),
      max_buffer_bytes_(max_buffer_bytes),
      endpoint_(endpoint),
      project_(project),
      logstore_(logstore),
      sts_(std::move(sts)),
      callback_(callback),
      user_data_(user_data) {}

LogCUploader::~LogCUploader() { ReleaseInstance(); }

void LogCUploader::Start() {
  if (sts_) {
    std::weak_ptr<LogCUploader> weak = weak_from_this();
    sts_->RegisterCallbacks(
        [weak](StsTokenData* data) {
          if (auto self = weak.lock()) self->OnStsTokenDataReady(data);
        },
        [weak](int32_t reason) {
          if (auto self = weak.lock()) self->OnStsTokenDataFail(reason);
        });
  }
  CreateInstance();
}

void LogCUploader::CreateInstance() {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  if (!ready_ && log_producer_env_init() == PRODUCER_RESULT_OK) {
    ZEL_STAT_LOG(enable_log_, "LogCUploader CreateInstance");
    RefreshStsToken(true);
  }
}

bool LogCUploader::NeedRefreshStsToken() {
  const int64_t expiration = expiration_;
  if (expiration <= 0) return true;
  return IsStsTokenDataExpired(static_cast<uint64_t>(expiration), 0, enable_log_);
}

void LogCUploader::RefreshStsToken(bool force) {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return;
  ZEL_STAT_LOG(enable_log_, "LogCUploader RefreshStsToken begin [forceRefresh: %d, mIsTokenRequesting: %d]", force,
               token_requesting_.load());
  if (!token_requesting_ && (force || NeedRefreshStsToken())) {
    // Set first: the answer may come on another thread before the request call returns.
    token_requesting_ = true;
    std::weak_ptr<LogCUploader> weak = weak_from_this();
    const bool posted = sts_ && sts_->RequestStsTokenData(
                                    [weak](StsTokenData* data) {
                                      if (auto self = weak.lock()) self->OnStsTokenDataReady(data);
                                    },
                                    [weak](int32_t reason) {
                                      if (auto self = weak.lock()) self->OnStsTokenDataFail(reason);
                                    });
    if (!posted) token_requesting_ = false;
  }
  ZEL_STAT_LOG(enable_log_, "LogCUploader RefreshStsToken end [forceRefresh: %d, mIsTokenRequesting: %d]", force,
               token_requesting_.load());
}

void LogCUploader::OnStsTokenDataReady(StsTokenData* data) {
  if (destroyed_) {
    ZEL_STAT_LOG(enable_log_, "LogCUploader OnStsTokenDataReady [instance already destroy]");
    return;
  }
  std::function<void()> run_ready;
  {
    RecursiveMutexLock lock(&mutex_);
    if (destroyed_) return;
    if (!data) {
      token_requesting_ = false;
      return;
    }
    ZEL_STAT_LOG(enable_log_,
                 "LogCUploader OnStsTokenDataReady@%p begin [accessKeyId: %s, expirationStr: %s, expiration: %llu, "
                 "mIsTokenRequesting:  %d]",
                 static_cast<void*>(this), data->accessKeyId.c_str(), data->expirationStr.c_str(),
                 static_cast<unsigned long long>(data->expiration), token_requesting_.load());
    expiration_ = static_cast<int64_t>(data->expiration);
    if (ready_) {
      log_producer_config_reset_security_token(config_, data->accessKeyId.c_str(), data->accessKeySecret.c_str(),
                                               data->securityToken.c_str());
    } else {
      log_producer_config* config = create_log_producer_config();
      log_producer_config_set_endpoint(config, endpoint_.c_str());
      log_producer_config_set_project(config, project_.c_str());
      log_producer_config_set_logstore(config, logstore_.c_str());
      log_producer_config_set_access_id(config, data->accessKeyId.c_str());
      log_producer_config_set_access_key(config, data->accessKeySecret.c_str());
      log_producer_config_reset_security_token(config, data->accessKeyId.c_str(), data->accessKeySecret.c_str(),
                                               data->securityToken.c_str());
      log_producer_config_set_log_bytes_per_package(config, log_bytes_per_package_);
      log_producer_config_set_log_count_per_package(config, log_count_per_package_);
      log_producer_config_set_package_timeout(config, package_timeout_ms_);
      log_producer_config_set_max_buffer_bytes(config, max_buffer_bytes_);
      log_producer_config_set_send_thread_count(config, 0);
      log_producer_config_set_compress_type(config, 1);
      log_producer_config_set_connect_timeout(config, 10);
      log_producer_config_set_send_timeout(config, LogServiceSendTimeoutSeconds());
      log_producer_config_set_destroy_flusher_wait(config, 1);
      log_producer_config_set_destroy_sender_wait(config, 1);
      if (upload_speed_limit_ > 0) log_producer_config_set_upload_speed_limit(config, upload_speed_limit_);
      log_producer_config_set_using_https(config, using_https_ ? 1 : 0);
      producer_handle* producer = create_log_producer(config, callback_, nullptr, user_data_);
      if (producer) {
        producer_ = producer;
        config_ = config;
        client_ = log_producer_get_client(producer);
      } else {
        free_log_producer_config(config);
      }
      ready_ = client_ != nullptr;
      if (ready_ && ready_callback_) run_ready = ready_callback_;
    }
    token_requesting_ = false;
    ZEL_STAT_LOG(enable_log_, "LogCUploader OnStsTokenDataReady@%p end [mIsTokenRequesting: %d ]",
                 static_cast<void*>(this), token_requesting_.load());
  }
  if (run_ready) run_ready();
}

void LogCUploader::OnStsTokenDataFail(int32_t reason) {
  if (destroyed_) return;
  RecursiveMutexLock lock(&mutex_);
  ZEL_STAT_LOG(enable_log_, "LogCUploader OnStsTokenDataFail [stsTokenFailReason: %d", reason);
  token_requesting_ = false;
}

bool LogCUploader::Upload(const std::vector<Record>& records) {
  if (destroyed_) return false;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return false;
  const bool need = NeedRefreshStsToken();
  ZEL_STAT_LOG(enable_log_, "LogCUploader Upload record [isInstanceReady: %d, needRefreshStsToken: %d, recordCount: %zu ]",
               ready_.load(), need, records.size());
  RefreshStsToken(false);
  if (need || !ready_) return false;
  // An empty batch adds nothing and is not a success the caller could wait an answer for.
  if (records.empty()) return false;
  log_producer_result result = PRODUCER_RESULT_OK;
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<char*> keys, values;
    std::vector<size_t> key_lens, value_lens;
    for (const auto& [k, v] : records[i]) {
      keys.push_back(const_cast<char*>(k.data()));
      key_lens.push_back(k.size());
      values.push_back(const_cast<char*>(v.data()));
      value_lens.push_back(v.size());
    }
    const int flush = i + 1 == records.size() ? 1 : 0;
    ZEL_STAT_LOG(enable_log_, "LogCUploader log_producer_client_add_log_with_len [flush: %d, count: %zu ]", flush,
                 i + 1);
    result = log_producer_client_add_log_with_len(client_, static_cast<int32_t>(keys.size()), keys.data(),
                                                  key_lens.data(), values.data(), value_lens.data(), flush);
    if (result != PRODUCER_RESULT_OK) break;
  }
  ZEL_STAT_LOG(enable_log_, "LogCUploader log_producer_client_add_log_with_len end[result: %d]", result);
  return result == PRODUCER_RESULT_OK;
}

bool LogCUploader::Upload(size_t log_bytes, size_t compressed_bytes, const unsigned char* bytes) {
  if (destroyed_) return false;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return false;
  const bool need = NeedRefreshStsToken();
  ZEL_STAT_LOG(enable_log_,
               "LogCUploader Upload raw [isInstanceReady: %d, needRefreshStsToken: %d, log_bytes: %zu, "
               "compressed_bytes: %zu ]",
               ready_.load(), need, log_bytes, compressed_bytes);
  RefreshStsToken(false);
  if (need || !ready_ || !bytes) return false;
  return log_producer_client_add_raw_buffer(client_, log_bytes, compressed_bytes, bytes) == PRODUCER_RESULT_OK;
}

bool LogCUploader::AddKvrTag(const std::string& key, const std::string& value) {
  if (destroyed_) return false;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return false;
  ZEL_STAT_LOG(enable_log_, "LogCUploader AddKvrTag [isInstanceReady: %d, tagKey: %s, tagValue: %s]", ready_.load(),
               key.c_str(), value.c_str());
  if (!ready_ || key.empty() || value.empty()) return false;
  log_producer_config_add_tag(config_, key.c_str(), value.c_str());
  return true;
}

bool LogCUploader::SetNtpTimeOffset(int32_t seconds) {
  if (destroyed_) return false;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return false;
  ZEL_STAT_LOG(enable_log_, "LogCUploader SetNtpTimeOffset [isInstanceReady: %d, ntpTimeOffset: %d]", ready_.load(),
               seconds);
  if (!ready_) return false;
  log_producer_config_set_ntp_time_offset(config_, seconds);
  return true;
}

bool LogCUploader::SetUploadSpeedLimit(int32_t limit) {
  if (destroyed_) return false;
  RecursiveMutexLock lock(&mutex_);
  if (destroyed_) return false;
  ZEL_STAT_LOG(enable_log_, "LogCUploader SetUploadSpeedLimit [isInstanceReady: %d, uploadSpeedLimit: %d]",
               ready_.load(), limit);
  upload_speed_limit_ = limit;
  if (!ready_ || limit <= 0) return false;
  log_producer_config_set_upload_speed_limit(config_, limit);
  return true;
}

void LogCUploader::SetReadyCallback(std::function<void()> callback) {
  RecursiveMutexLock lock(&mutex_);
  ready_callback_ = std::move(callback);
}

void LogCUploader::ReleaseInstance() {
  ZEL_STAT_LOG(enable_log_, "LogCUploader ReleaseInstance begin");
  RecursiveMutexLock lock(&mutex_);
  if (producer_) {
    producer_handle* producer = producer_;
    const bool log = enable_log_;
    std::thread([producer, log] {
      ZEL_STAT_LOG(log, "LogCUploader ReleaseInstance inner begin");
      destroy_log_producer(producer);
      ZEL_STAT_LOG(log, "LogCUploader ReleaseInstance inner end");
    }).detach();
    producer_ = nullptr;
    client_ = nullptr;
    config_ = nullptr;
  }
  ready_ = false;
  destroyed_ = true;
  ZEL_STAT_LOG(enable_log_, "LogCUploader ReleaseInstance end");
}
