#include "logger/upload/logger_config_service.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include "base/crypto/aes128.h"
#include "base/crypto/base64.h"
#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "http/http_client.h"

namespace {

constexpr char kConfigPath[] = "/configservice/v1/getZelLoggerConfig";
constexpr size_t kKeyPrefixLength = 10;
constexpr size_t kNonceLength = 6;
constexpr size_t kIvLength = 16;
constexpr int32_t kTimeoutSeconds = 30;

struct Settings {
  Mutex mutex;
  std::string host;
  std::string key_prefix;
  std::string iv;
  std::shared_ptr<HttpClient> client;
};

Settings& GetSettings() {
  static Settings* settings = new Settings();
  return *settings;
}

// Lazily made singletons: a caller arriving while another thread makes one waits for it.
template <typename T, typename Make>
T* GetOrMake(std::atomic<T*>* slot, std::atomic<bool>* making, Make make) {
  T* value = slot->load(std::memory_order_acquire);
  if (value) return value;
  bool expected = false;
  if (making->compare_exchange_strong(expected, true)) {
    value = make();
    slot->store(value, std::memory_order_release);
    return value;
  }
  while (!(value = slot->load(std::memory_order_acquire))) sched_yield();
  return value;
}

std::string MemberString(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// A date and hour of ten digits, as epoch seconds.
int64_t HourEnd(const std::string& date_hour) { return TimeUtil::ParseDateTime(date_hour + "0000"); }

}  // namespace

void SetLoggerConfigServiceHost(const std::string& host) {
  MutexLock lock(&GetSettings().mutex);
  GetSettings().host = host;
}

void SetLoggerConfigKeyPrefix(const std::string& prefix) {
  MutexLock lock(&GetSettings().mutex);
  GetSettings().key_prefix = prefix;
}

void SetLoggerConfigIv(const std::string& iv) {
  MutexLock lock(&GetSettings().mutex);
  GetSettings().iv = iv;
}

void SetLoggerConfigHttpClient(std::shared_ptr<HttpClient> client) {
  MutexLock lock(&GetSettings().mutex);
  GetSettings().client = std::move(client);
}

// ---- JSON post ----

JsonPostSender* JsonPostSender::GetInstance() {
  static std::atomic<JsonPostSender*> slot{nullptr};
  static std::atomic<bool> making{false};
  return GetOrMake(&slot, &making, [] { return new JsonPostSender(); });
}

uint32_t JsonPostSender::Send(const std::shared_ptr<JsonPostRequest>& request, ResultCallback callback) {
  if (!request || request->url.empty()) return 0;
  std::shared_ptr<HttpClient> client;
  {
    MutexLock lock(&GetSettings().mutex);
    client = GetSettings().client;
  }
  if (!client) client = HttpClient::GetInstance();
  std::shared_ptr<HttpRequest> http = client->NewRequest(kHttpPost, request->url);
  if (!http) return 0;
  http->SetHeader("Accept", "*/*");
  http->SetConnectTimeout(kTimeoutSeconds);
  http->SetReadTimeout(kTimeoutSeconds);
  http->SetBody(ParamsToJson(request->params));
  std::shared_ptr<HttpCall> call = http->Execute();
  if (!call) return 0;
  uint32_t id;
  {
    MutexLock lock(&mutex_);
    id = ++last_id_;
    if (id == 0) id = ++last_id_;
    calls_[id] = call;
    callbacks_[id] = std::move(callback);
  }
  // Set after the call is kept: a call that has already finished runs them at once.
  call->OnSuccess([this, id](const std::shared_ptr<HttpCall>&, const std::shared_ptr<HttpResponse>& response) {
    Finish(id, true, response ? response->body : std::string());
  });
  call->OnFailure([this, id](const std::shared_ptr<HttpCall>&, int64_t, const std::shared_ptr<HttpResponse>&) {
    Finish(id, false, std::string());
  });
  return id;
}

void JsonPostSender::Finish(uint32_t id, bool success, const std::string& body) {
  ResultCallback callback;
  std::shared_ptr<HttpCall> call;
  {
    MutexLock lock(&mutex_);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    callback = std::move(it->second);
    callbacks_.erase(it);
    auto c = calls_.find(id);
    if (c != calls_.end()) {
      call = std::move(c->second);
      calls_.erase(c);
    }
  }
  if (callback) callback(success, body);
}

size_t JsonPostSender::PendingCount() {
  MutexLock lock(&mutex_);
  return calls_.size();
}

std::string ParamsToJson(const std::map<std::string, std::string>& params) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& p : params) {
    writer.Key(p.first.c_str(), static_cast<rapidjson::SizeType>(p.first.size()));
    writer.String(p.second.c_str(), static_cast<rapidjson::SizeType>(p.second.size()));
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// ---- decryption ----

bool Pkcs7Unpad(const uint8_t* buffer, size_t* length) {
  if (!buffer || *length == 0) return false;
  const size_t n = buffer[*length - 1];
  if (n < 1 || n > 16 || n > *length) return false;
  *length -= n;
  return true;
}

std::string DecryptConfig(const std::string& text, const std::string& nonce, int* code) {
  int ignored;
  if (!code) code = &ignored;
  std::string result;
  if (nonce.size() != kNonceLength) {
    *code = -1;
    return result;
  }
  const std::string bytes = Base64Decode(text.c_str());
  if (bytes.empty()) {
    *code = -2;
    return result;
  }
  if (bytes.size() % 16 != 0) {
    *code = -1;
    return result;
  }
  std::string prefix, iv;
  {
    MutexLock lock(&GetSettings().mutex);
    prefix = GetSettings().key_prefix;
    iv = GetSettings().iv;
  }
  // Without the shared configuration nothing can be read.
  if (prefix.size() != kKeyPrefixLength || iv.size() != kIvLength) {
    *code = -1;
    return result;
  }
  uint8_t key[16];
  memcpy(key, prefix.data(), kKeyPrefixLength);
  memcpy(key + kKeyPrefixLength, nonce.data(), kNonceLength);
  std::string buffer = bytes;
  AesContext ctx;
  Aes128Init(&ctx, key, reinterpret_cast<const uint8_t*>(iv.data()));
  Aes128CbcDecrypt(&ctx, reinterpret_cast<uint8_t*>(&buffer[0]), static_cast<uint32_t>(buffer.size()));
  memset(key, 0, sizeof(key));
  memset(&ctx, 0, sizeof(ctx));
  size_t length = buffer.size();
  if (!Pkcs7Unpad(reinterpret_cast<const uint8_t*>(buffer.data()), &length)) {
    *code = -1;
    return result;
  }
  result.assign(buffer.data(), strnlen(buffer.data(), length));
  *code = 0;
  return result;
}

std::vector<std::string> SplitString(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t begin = 0;
  for (;;) {
    size_t at = text.find(separator, begin);
    // A separator standing last is not a cut.
    if (at == std::string::npos || at + 1 == text.size()) {
      pieces.push_back(text.substr(begin));
      return pieces;
    }
    pieces.push_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
}

uint64_t Fnv1a64(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// ---- the service ----

namespace RemoteLogConfig {
LoggerConfigService* GetInstance() {
  static std::atomic<LoggerConfigService*> slot{nullptr};
  static std::atomic<bool> making{false};
  return GetOrMake(&slot, &making, [] { return new LoggerConfigService(); });
}
}  // namespace RemoteLogConfig

void LoggerConfigService::Request(const LoggerConfigRequest& request) {
  {
    MutexLock lock(&mutex_);
    if (in_flight_.load()) return;
    in_flight_.store(true);
    request_ = request;
  }
  std::string host;
  {
    MutexLock lock(&GetSettings().mutex);
    host = GetSettings().host;
  }
  auto post = std::make_shared<JsonPostRequest>();
  if (!host.empty()) post->SetUrl("https://" + host + kConfigPath);
  post->AddParam("appid", request.appid);
  post->AddParam("appver", request.appver);
  post->AddParam("sdkname", request.sdkname);
  post->AddParam("sdk_version", request.sdk_version);
  post->AddParam("os_name", request.os_name);
  post->AddParam("os_version", request.os_version);
  post->AddParam("device_name", request.device_name);
  post->AddParam("brand_name", request.brand_name);
  post->AddParam("cpu_type", request.cpu_type);
  post->AddParam("uuid", request.uuid);
  const uint32_t id =
      JsonPostSender::GetInstance()->Send(post, [this](bool ok, const std::string& body) { OnResponse(ok, body); });
  // No call could be made, so no reply will end this request: end it here, so a later request
  // is sent.
  if (id == 0) Done(false);
}

std::vector<RemoteLogModuleConfig> LoggerConfigService::GetResult() {
  MutexLock lock(&mutex_);
  return result_;
}

void LoggerConfigService::SetObserver(Observer observer) {
  MutexLock lock(&mutex_);
  observer_ = std::move(observer);
}

void LoggerConfigService::SetRandomSource(std::function<uint32_t()> random) {
  MutexLock lock(&mutex_);
  random_ = std::move(random);
}

std::map<int32_t, std::vector<RemoteLogConfigItem>> LoggerConfigService::GetModuleItems() {
  MutexLock lock(&mutex_);
  return module_items_;
}

void LoggerConfigService::Done(bool success) {
  Observer observer;
  {
    MutexLock lock(&mutex_);
    in_flight_.store(false);
    observer = observer_;
  }
  if (observer) observer(success);
}

void LoggerConfigService::OnResponse(bool ok, const std::string& body) {
  if (!ok) return Done(false);
  rapidjson::Document reply;
  if (reply.Parse(body.c_str(), body.size()).HasParseError() || !reply.IsObject()) return Done(false);
  const std::string config = MemberString(reply, "config");
  const std::string nonce = MemberString(reply, "nonce");
  auto code = reply.FindMember("code");
  if (code == reply.MemberEnd() || !code->value.IsInt64() || code->value.GetInt64() != 0) return Done(false);
  int decrypt_code = 0;
  const std::string plain = DecryptConfig(config, nonce, &decrypt_code);
  rapidjson::Document payload;
  if (payload.Parse(plain.c_str(), plain.size()).HasParseError() || !payload.IsObject()) return Done(false);
  auto sdk = payload.FindMember("sdk_config");
  if (sdk == payload.MemberEnd() || !sdk->value.IsObject()) return Done(false);
  for (int module = 0; module < kZelLogModuleCount; ++module) {
    const std::string key = std::string(ZelLogModuleName(module)) + "_uuid_list";
    SetModuleUuidList(module, MemberString(sdk->value, key.c_str()));
  }
  SetBizSample(MemberString(sdk->value, "biz_sample"));
  BuildResult();
  Done(true);
}

int LoggerConfigService::ModuleIndex(const std::string& name) {
  if (name.empty()) return kZelLogModuleCount;
  for (int i = 0; i < kZelLogModuleCount; ++i) {
    if (name == ZelLogModuleName(i)) return i;
  }
  return kZelLogModuleCount;
}

void LoggerConfigService::SetModuleUuidList(int module, const std::string& text) {
  std::vector<RemoteLogConfigItem> items;
  for (const std::string& part : SplitString(text, ',')) {
    const std::vector<std::string> fields = SplitString(part, '|');
    if (fields.size() != 6) continue;
    RemoteLogConfigItem item;
    item.install_uuid = fields[0];
    item.traceid = fields[1];
    item.p_sesid = fields[2];
    item.b_sesid = fields[3];
    item.end = HourEnd(fields[4]);
    item.start = item.end - static_cast<int64_t>(atoi(fields[5].c_str())) * 3600;
    items.push_back(std::move(item));
  }
  MutexLock lock(&mutex_);
  module_items_[module] = std::move(items);
}

void LoggerConfigService::SetBizSample(const std::string& text) {
  MutexLock lock(&mutex_);
  sample_modules_.clear();
  const std::vector<std::string> fields = SplitString(text, '|');
  if (fields.size() != 4) return;
  for (const std::string& name : SplitString(fields[0], ',')) {
    const int module = ModuleIndex(name);
    if (module < kZelLogModuleCount) sample_modules_.push_back(module);
  }
  sample_rate_ = atoi(fields[1].c_str());
  sample_end_ = HourEnd(fields[2]);
  sample_start_ = sample_end_ - static_cast<int64_t>(atoi(fields[3].c_str())) * 3600;
}

bool LoggerConfigService::IsSampled(const std::string& uuid, uint32_t n) {
  std::function<uint32_t()> random;
  {
    MutexLock lock(&mutex_);
    random = random_;
  }
  const uint32_t draw = random ? random() : static_cast<uint32_t>(rand());
  return Fnv1a64(uuid) % n == draw % n;
}

void LoggerConfigService::BuildResult() {
  std::string uuid;
  std::map<int32_t, std::vector<RemoteLogConfigItem>> items;
  std::vector<int32_t> sample_modules;
  uint32_t rate;
  int64_t sample_start, sample_end;
  {
    MutexLock lock(&mutex_);
    uuid = request_.uuid;
    items = module_items_;
    sample_modules = sample_modules_;
    rate = static_cast<uint32_t>(sample_rate_);
    sample_start = sample_start_;
    sample_end = sample_end_;
  }
  std::vector<RemoteLogModuleConfig> result;
  for (const auto& entry : items) {
    RemoteLogModuleConfig config;
    config.module = entry.first;
    for (const auto& item : entry.second) {
      if (!item.install_uuid.empty() && !uuid.empty() && item.install_uuid != uuid) continue;
      if (config.items.empty() || static_cast<uint64_t>(item.start) < static_cast<uint64_t>(config.start))
        config.start = item.start;
      if (config.items.empty() || static_cast<uint64_t>(item.end) > static_cast<uint64_t>(config.end))
        config.end = item.end;
      config.items.push_back(item);
    }
    if (!config.items.empty()) result.push_back(std::move(config));
  }
  if (!uuid.empty() && !sample_modules.empty() && rate != 0 && IsSampled(uuid, rate)) {
    for (int32_t module : sample_modules) {
      RemoteLogModuleConfig config;
      config.module = module;
      RemoteLogConfigItem item;
      item.start = sample_start;
      item.end = sample_end;
      config.items.push_back(item);
      config.start = sample_start;
      config.end = sample_end;
      result.push_back(std::move(config));
    }
  }
  MutexLock lock(&mutex_);
  result_ = std::move(result);
}
