// Short-term credentials: the record, its text form and expiry, and the role request that
// fetches new ones from the credential service.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/thread/mutex.h"

class HttpCall;
class HttpClient;
struct HttpResponse;

struct StsTokenData {
  std::string accessKeyId;
  std::string accessKeySecret;
  std::string expirationStr;
  uint64_t expiration = 0;  // epoch seconds, 0 none
  std::string securityToken;
};

bool IsStsTokenDataValid(const StsTokenData* data);
// Base64 of the compact JSON; a text that is no JSON document leaves the record unchanged.
void ParseStsTokenData(StsTokenData* data, const std::string& text, bool base64);
std::string SerializeStsTokenData(const StsTokenData& data, bool base64);
// The role service's reply body: {"KvrAuthResult": base64 of the record's JSON}. False when it
// is no JSON document (the record is left as it was).
bool ParseStsTokenReply(StsTokenData* data, const std::string& body);
// "YYYY-MM-DDTHH:MM:SS..." as UTC seconds; 0 for a text under 19 characters.
uint64_t ParseExpirationTime(const std::string& text);
// Invalid data counts as expired.
bool IsStsTokenDataExpired(const StsTokenData* data, bool log);
bool IsStsTokenDataExpired(uint64_t expiration_sec, uint64_t margin_ms, bool log);
// Letters and digits only.
std::string RandomNonce(int32_t length);

// Settings of the credential service. The client secret is configuration, never built in and
// never logged; without it no request is made.
void SetStsClientSecret(const std::string& secret);
// Used when the region's role host is empty.
void SetStsDefaultRoleHost(const std::string& host);
// Used in place of the region's role host when set (a deployment with a service of its own,
// or a test server); empty restores the region's.
void SetStsRoleHostOverride(const std::string& host);
// The client the role requests run on; empty restores the process's client.
void SetStsHttpClient(std::shared_ptr<HttpClient> client);
// The application's private files directory: the credential file lives below it, never on
// shared storage. Empty (the default): no credential file.
void SetStsTokenFilesDir(const std::string& dir);
std::string GetStsTokenFilesDir();

// One role request ("AssumeKvrRoleV2"). The record it fills belongs to the credential
// manager and is written under the lock handed over with it.
class StsTokenApi : public std::enable_shared_from_this<StsTokenApi> {
 public:
  using SuccessCallback = std::function<void(const std::shared_ptr<HttpCall>&, const std::shared_ptr<HttpResponse>&)>;
  using FailureCallback =
      std::function<void(const std::shared_ptr<HttpCall>&, int64_t, const std::shared_ptr<HttpResponse>&)>;
  // The record, or null when the reply gave no usable credentials.
  using DataCallback = std::function<void(StsTokenData*)>;

  StsTokenApi(const std::string& client_id, const std::string& business_type, const std::string& terminal_type,
              const std::string& device_model);
  ~StsTokenApi();
  StsTokenApi(const StsTokenApi&) = delete;
  StsTokenApi& operator=(const StsTokenApi&) = delete;

  // False when no call could be made (no secret, no host, or the client refused): then no
  // callback ever runs and the caller handles the failure itself.
  bool Start(StsTokenData* record, RecursiveMutex* record_lock, SuccessCallback success, FailureCallback failure,
             DataCallback data);

  // The query of the last Start, name to value.
  std::map<std::string, std::string> params();
  const std::string& base_url() const { return base_url_; }

 private:
  void OnSuccess(const std::shared_ptr<HttpCall>& call, const std::shared_ptr<HttpResponse>& response);
  void OnFailure(const std::shared_ptr<HttpCall>& call, int64_t code, const std::shared_ptr<HttpResponse>& response);

  const std::string client_id_;
  const std::string business_type_;
  const std::string terminal_type_;
  const std::string device_model_;
  std::string base_url_;
  Mutex mutex_;
  std::map<std::string, std::string> params_ PXNE_GUARDED_BY(mutex_);
  StsTokenData* record_ PXNE_GUARDED_BY(mutex_) = nullptr;
  RecursiveMutex* record_lock_ PXNE_GUARDED_BY(mutex_) = nullptr;
  SuccessCallback success_ PXNE_GUARDED_BY(mutex_);
  FailureCallback failure_ PXNE_GUARDED_BY(mutex_);
  DataCallback data_ PXNE_GUARDED_BY(mutex_);
  std::shared_ptr<HttpCall> call_ PXNE_GUARDED_BY(mutex_);
  std::atomic<bool> cancelled_{false};
};
