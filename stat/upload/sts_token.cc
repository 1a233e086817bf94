#include "stat/upload/sts_token.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdio.h>
#include <time.h>

#include <cstdlib>

#include "base/crypto/base64.h"
#include "base/crypto/md5.h"
#include "base/time/time_util.h"
#include "http/http_call.h"
#include "http/http_client.h"
#include "http/url_util.h"
#include "logger/region/region_env_config.h"
#include "stat/upload/stat_log.h"

namespace {

Mutex g_settings_mutex;
std::string g_client_secret PXNE_GUARDED_BY(g_settings_mutex);
std::string g_default_role_host PXNE_GUARDED_BY(g_settings_mutex);
std::string g_role_host_override PXNE_GUARDED_BY(g_settings_mutex);
std::shared_ptr<HttpClient> g_client PXNE_GUARDED_BY(g_settings_mutex);
std::string g_files_dir PXNE_GUARDED_BY(g_settings_mutex);

std::string ClientSecret() {
  MutexLock lock(&g_settings_mutex);
  return g_client_secret;
}

std::shared_ptr<HttpClient> Client() {
  {
    MutexLock lock(&g_settings_mutex);
    if (g_client) return g_client;
  }
  return HttpClient::GetInstance();
}

// Decimal digits from pos up to the first non-digit, at most len of them.
int ReadNumber(const std::string& text, size_t pos, size_t len) {
  int value = 0;
  for (size_t i = pos; i < pos + len && i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

uint32_t UrandomSeed() {
  uint32_t value = 0;
  FILE* f = fopen("/dev/urandom", "rb");
  if (f) {
    if (fread(&value, sizeof(value), 1, f) != 1) value = static_cast<uint32_t>(TimeUtil::NowMs());
    fclose(f);
  } else {
    value = static_cast<uint32_t>(TimeUtil::NowMs());
  }
  value %= 2147483647u;
  return value == 0 ? 1 : value;
}

}  // namespace

void SetStsClientSecret(const std::string& secret) {
  MutexLock lock(&g_settings_mutex);
  g_client_secret = secret;
}

void SetStsDefaultRoleHost(const std::string& host) {
  MutexLock lock(&g_settings_mutex);
  g_default_role_host = host;
}

void SetStsRoleHostOverride(const std::string& host) {
  MutexLock lock(&g_settings_mutex);
  g_role_host_override = host;
}

void SetStsHttpClient(std::shared_ptr<HttpClient> client) {
  MutexLock lock(&g_settings_mutex);
  g_client = std::move(client);
}

void SetStsTokenFilesDir(const std::string& dir) {
  MutexLock lock(&g_settings_mutex);
  g_files_dir = dir;
}

std::string GetStsTokenFilesDir() {
  MutexLock lock(&g_settings_mutex);
  return g_files_dir;
}

bool IsStsTokenDataValid(const StsTokenData* data) {
  return data && !data->accessKeyId.empty() && !data->accessKeySecret.empty() && !data->securityToken.empty() &&
         data->expiration != 0;
}

void ParseStsTokenData(StsTokenData* data, const std::string& text, bool base64) {
  if (!data) return;
  const std::string json = base64 ? Base64Decode(text.c_str()) : text;
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError()) return;
  auto member = [&doc](const char* name) -> std::string {
    if (!doc.IsObject()) return std::string();
    auto it = doc.FindMember(name);
    if (it == doc.MemberEnd() || !it->value.IsString()) return std::string();
    return std::string(it->value.GetString(), it->value.GetStringLength());
  };
  data->accessKeyId = member("AccessKeyId");
  data->accessKeySecret = member("AccessKeySecret");
  data->expirationStr = member("Expiration");
  data->securityToken = member("SecurityToken");
  data->expiration = ParseExpirationTime(data->expirationStr);
}

bool ParseStsTokenReply(StsTokenData* data, const std::string& body) {
  if (!data) return false;
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) return false;
  std::string text;
  if (doc.IsObject()) {
    auto it = doc.FindMember("KvrAuthResult");
    if (it != doc.MemberEnd() && it->value.IsString()) text.assign(it->value.GetString(), it->value.GetStringLength());
  }
  ParseStsTokenData(data, text, true);
  return true;
}

std::string SerializeStsTokenData(const StsTokenData& data, bool base64) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  w.Key("AccessKeyId");
  w.String(data.accessKeyId.c_str(), static_cast<rapidjson::SizeType>(data.accessKeyId.size()));
  w.Key("AccessKeySecret");
  w.String(data.accessKeySecret.c_str(), static_cast<rapidjson::SizeType>(data.accessKeySecret.size()));
  w.Key("Expiration");
  w.String(data.expirationStr.c_str(), static_cast<rapidjson::SizeType>(data.expirationStr.size()));
  w.Key("SecurityToken");
  w.String(data.securityToken.c_str(), static_cast<rapidjson::SizeType>(data.securityToken.size()));
  w.EndObject();
  std::string json(sb.GetString(), sb.GetSize());
  return base64 ? Base64Encode(json.data(), static_cast<int32_t>(json.size())) : json;
}

uint64_t ParseExpirationTime(const std::string& text) {
  if (text.size() < 19) return 0;
  struct tm t = {};
  t.tm_year = ReadNumber(text, 0, 4) - 1900;
  t.tm_mon = ReadNumber(text, 5, 2) - 1;
  t.tm_mday = ReadNumber(text, 8, 2);
  t.tm_hour = ReadNumber(text, 11, 2);
  t.tm_min = ReadNumber(text, 14, 2);
  t.tm_sec = ReadNumber(text, 17, 2);
  const time_t value = timegm(&t);
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

bool IsStsTokenDataExpired(const StsTokenData* data, bool log) {
  if (!IsStsTokenDataValid(data)) return true;
  const uint64_t expiration_ms = data->expiration * 1000;
  const uint64_t now = TimeUtil::NowMs();
  const bool ret = expiration_ms < now;
  ZEL_STAT_LOG(log, "IsStsTokenDataExpired with data  [expirationMillis: %llu, nowMillis: %llu, ret: %d]",
               static_cast<unsigned long long>(expiration_ms), static_cast<unsigned long long>(now), ret);
  return ret;
}

bool IsStsTokenDataExpired(uint64_t expiration_sec, uint64_t margin_ms, bool log) {
  const uint64_t expiration_ms = expiration_sec * 1000 - margin_ms;
  const uint64_t now = TimeUtil::NowMs();
  const bool ret = expiration_ms < now;
  ZEL_STAT_LOG(log, "IsStsTokenDataExpired with expiration  [expirationMillis: %llu, nowMillis: %llu, ret: %d]",
               static_cast<unsigned long long>(expiration_ms), static_cast<unsigned long long>(now), ret);
  return ret;
}

std::string RandomNonce(int32_t length) {
  if (length < 1) return std::string();
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  uint64_t state = UrandomSeed();
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    state = (state * 48271u) % 2147483647u;
    // Uniform over 0..61 from the generator's 1..2147483646.
    out.push_back(kAlphabet[static_cast<size_t>((state - 1) * 62 / 2147483646u)]);
  }
  return out;
}

StsTokenApi::StsTokenApi(const std::string& client_id, const std::string& business_type,
                         const std::string& terminal_type, const std::string& device_model)
    : client_id_(client_id), business_type_(business_type), terminal_type_(terminal_type), device_model_(device_model) {
  std::string host;
  {
    MutexLock lock(&g_settings_mutex);
    host = g_role_host_override;
  }
  if (host.empty()) host = RegionEnvConfig::GetInstance()->GetLogServiceEnv().role_host;
  if (host.empty()) {
    MutexLock lock(&g_settings_mutex);
    host = g_default_role_host;
  }
  if (!host.empty()) base_url_ = "https://" + host;
}

StsTokenApi::~StsTokenApi() {
  cancelled_ = true;
  std::shared_ptr<HttpCall> call;
  {
    MutexLock lock(&mutex_);
    call = std::move(call_);
  }
  if (call) {
    call->OnSuccess(nullptr);
    call->OnFailure(nullptr);
  }
}

std::map<std::string, std::string> StsTokenApi::params() {
  MutexLock lock(&mutex_);
  return params_;
}

bool StsTokenApi::Start(StsTokenData* record, RecursiveMutex* record_lock, SuccessCallback success,
                        FailureCallback failure, DataCallback data) {
  if (cancelled_) return false;
  const std::string secret = ClientSecret();
  if (secret.empty() || base_url_.empty()) return false;
  std::string url;
  {
    MutexLock lock(&mutex_);
    record_ = record;
    record_lock_ = record_lock;
    const std::string auth_timestamp = std::to_string(TimeUtil::NowMs());
    const std::string auth_text = client_id_ + "|" + secret + "|" + auth_timestamp;
    params_.clear();
    params_["Action"] = "AssumeKvrRoleV2";
    params_["AppVersion"] = "1.0";
    params_["AuthInfo"] = Md5Hex(auth_text.data(), auth_text.size());
    params_["AuthTimestamp"] = auth_timestamp;
    params_["BusinessType"] = business_type_;
    params_["ClientId"] = client_id_;
    params_["DeviceModel"] = device_model_;
    params_["Format"] = "JSON";
    params_["SignatureMethod"] = "HMAC-SHA1";
    params_["SignatureNonce"] = RandomNonce(64);
    params_["SignatureVersion"] = "1.0";
    params_["TerminalType"] = terminal_type_;
    params_["Timestamp"] = TimeUtil::GmtDateTime(0, true);
    params_["Version"] = "2017-03-14";
    url = base_url_ + "/?";
    bool first = true;
    for (const auto& [name, value] : params_) {
      if (!first) url += "&";
      first = false;
      url += UrlEncode(name) + "=" + UrlEncode(value);
    }
    success_ = std::move(success);
    failure_ = std::move(failure);
    data_ = std::move(data);
  }
  auto request = Client()->NewRequest(kHttpGet, url);
  request->SetReadTimeout(15)->SetConnectTimeout(15)->SetBizId("zel_stat")->SetCarriesCredentials(true);
  std::shared_ptr<HttpCall> call = request->Execute();
  if (!call) return false;
  std::weak_ptr<StsTokenApi> weak = weak_from_this();
  call->OnSuccess([weak](const std::shared_ptr<HttpCall>& c, const std::shared_ptr<HttpResponse>& r) {
    if (auto self = weak.lock()) self->OnSuccess(c, r);
  });
  call->OnFailure([weak](const std::shared_ptr<HttpCall>& c, int64_t code, const std::shared_ptr<HttpResponse>& r) {
    if (auto self = weak.lock()) self->OnFailure(c, code, r);
  });
  MutexLock lock(&mutex_);
  call_ = call;
  return true;
}

void StsTokenApi::OnSuccess(const std::shared_ptr<HttpCall>& call, const std::shared_ptr<HttpResponse>& response) {
  if (cancelled_) return;
  StsTokenData* record;
  RecursiveMutex* record_lock;
  SuccessCallback success;
  DataCallback data;
  {
    MutexLock lock(&mutex_);
    record = record_;
    record_lock = record_lock_;
    success = success_;
    data = data_;
  }
  bool ready = false;
  const std::string body = response ? response->body : std::string();
  if (record && record_lock) {
    RecursiveMutexLock lock(record_lock);
    ready = ParseStsTokenReply(record, body) && IsStsTokenDataValid(record);
  } else if (record) {
    ready = ParseStsTokenReply(record, body) && IsStsTokenDataValid(record);
  }
  if (data) data(ready ? record : nullptr);
  if (success) success(call, response);
}

void StsTokenApi::OnFailure(const std::shared_ptr<HttpCall>& call, int64_t code,
                            const std::shared_ptr<HttpResponse>& response) {
  if (cancelled_) return;
  FailureCallback failure;
  {
    MutexLock lock(&mutex_);
    failure = failure_;
  }
  if (failure) failure(call, code, response);
}
