// The remote logger configuration: one request to the configuration service, whose reply names
// per module the log sessions to upload (white lists) and a sampling rule; the reply's payload
// is AES-128-CBC under a key made of a configured prefix and the reply's nonce.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "logger/upload/log_upload_task.h"

class HttpCall;
class HttpClient;

// Deployment configuration shared with the service, with no built-in values: the host, the
// 10-character key prefix and the 16-character initialisation vector. Never logged.
void SetLoggerConfigServiceHost(const std::string& host);
void SetLoggerConfigKeyPrefix(const std::string& prefix);
void SetLoggerConfigIv(const std::string& iv);
// For tests: the client requests go through (empty: HttpClient::GetInstance).
void SetLoggerConfigHttpClient(std::shared_ptr<HttpClient> client);

struct LoggerConfigRequest {
  std::string appid;
  std::string appver;
  std::string sdkname;
  std::string sdk_version;
  std::string os_name;
  std::string os_version;
  std::string device_name;
  std::string brand_name;
  std::string cpu_type;
  std::string uuid;
};

struct JsonPostRequest {
  JsonPostRequest() = default;
  void SetUrl(const std::string& value) { url = value; }
  void AddParam(const std::string& key, const std::string& value) { params[key] = value; }

  std::string url;
  std::map<std::string, std::string> params;
};

// Posts JSON requests; each call is kept until it has finished.
class JsonPostSender {
 public:
  using ResultCallback = std::function<void(bool success, const std::string& body)>;

  static JsonPostSender* GetInstance();
  // The request id, 0 when nothing was sent (then the callback never runs).
  uint32_t Send(const std::shared_ptr<JsonPostRequest>& request, ResultCallback callback);
  size_t PendingCount();

 private:
  JsonPostSender() = default;
  void Finish(uint32_t id, bool success, const std::string& body);

  Mutex mutex_;
  uint32_t last_id_ PXNE_GUARDED_BY(mutex_) = 0;
  std::map<uint32_t, std::shared_ptr<HttpCall>> calls_ PXNE_GUARDED_BY(mutex_);
  std::map<uint32_t, ResultCallback> callbacks_ PXNE_GUARDED_BY(mutex_);
};

// Compact JSON, one string member per parameter in key order.
std::string ParamsToJson(const std::map<std::string, std::string>& params);
// code: 0, -1 (bad nonce, block length, padding or settings), -2 (no bytes).
std::string DecryptConfig(const std::string& text, const std::string& nonce, int* code);
// Checks the PKCS#7 padding of the decrypted bytes and gives the length without it.
bool Pkcs7Unpad(const uint8_t* buffer, size_t* length);
// Cut at every separator; one standing last stays on the last piece; empty text, no pieces.
std::vector<std::string> SplitString(const std::string& text, char separator);
uint64_t Fnv1a64(const std::string& text);

class LoggerConfigService {
 public:
  using Observer = std::function<void(bool success)>;

  LoggerConfigService() = default;

  // Sends the request unless one is under way.
  void Request(const LoggerConfigRequest& request);
  std::vector<RemoteLogModuleConfig> GetResult();
  void SetObserver(Observer observer);
  void OnResponse(bool ok, const std::string& body);
  bool InFlight() const { return in_flight_.load(); }

  // For tests: the draw of the sampling rule (rand by default).
  void SetRandomSource(std::function<uint32_t()> random);

  static int ModuleIndex(const std::string& name);
  void SetModuleUuidList(int module, const std::string& text);
  void SetBizSample(const std::string& text);
  std::map<int32_t, std::vector<RemoteLogConfigItem>> GetModuleItems();

 private:
  void Done(bool success);
  void BuildResult();
  bool IsSampled(const std::string& uuid, uint32_t n);

  Mutex mutex_;
  LoggerConfigRequest request_ PXNE_GUARDED_BY(mutex_);
  std::map<int32_t, std::vector<RemoteLogConfigItem>> module_items_ PXNE_GUARDED_BY(mutex_);
  std::vector<int32_t> sample_modules_ PXNE_GUARDED_BY(mutex_);
  int32_t sample_rate_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t sample_start_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t sample_end_ PXNE_GUARDED_BY(mutex_) = 0;
  std::atomic<bool> in_flight_{false};
  std::vector<RemoteLogModuleConfig> result_ PXNE_GUARDED_BY(mutex_);
  Observer observer_ PXNE_GUARDED_BY(mutex_);
  std::function<uint32_t()> random_ PXNE_GUARDED_BY(mutex_);
};

namespace RemoteLogConfig {
// Made on the first call; never destroyed.
LoggerConfigService* GetInstance();
}  // namespace RemoteLogConfig
