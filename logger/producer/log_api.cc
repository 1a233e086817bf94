#include "logger/producer/log_api.h"

#include <string.h>
#include <time.h>


#include "base/crypto/base64.h"
#include "base/crypto/hmac_sha1.h"
#include "base/crypto/md5.h"
#include "base/thread/mutex.h"
#include "http/http_client.h"
#include "logger/producer/log_producer_clock.h"
#include "logger/producer/producer_log.h"

namespace {

constexpr char kUnit[] = "log_api";
constexpr char kUserAgent[] = "log-c-lite_0.1.0";
constexpr char kBizId[] = "log_producer";

Mutex g_client_mutex;
std::shared_ptr<HttpClient> g_client PXNE_GUARDED_BY(g_client_mutex);

std::shared_ptr<HttpClient> Client() {
  {
    MutexLock lock(&g_client_mutex);
    if (g_client) return g_client;
  }
  return HttpClient::GetInstance();
}

std::string UpperHexMd5(const std::string& data) {
  uint8_t digest[16];
  Md5DigestTo(data.data(), data.size(), digest);
  static const char k[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(k[b >> 4]);
    out.push_back(k[b & 15]);
  }
  return out;
}

// What the callbacks write; shared, so a callback that comes after a bounded wait gave up
// still writes into live memory.
struct PostState {
  Mutex mutex;
  post_outcome outcome PXNE_GUARDED_BY(mutex);
  bool done PXNE_GUARDED_BY(mutex) = false;
};

}  // namespace

void log_api_set_http_client(std::shared_ptr<HttpClient> client) {
  MutexLock lock(&g_client_mutex);
  g_client = std::move(client);
}

std::string log_http_date(int64_t unix_sec) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(unix_sec);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
           kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string log_string_to_sign(const std::string& content_md5, const std::string& date, const char* security_token,
                               size_t raw_len, const std::string& logstore, int32_t compress_type) {
  std::string s = "POST\n" + content_md5 + "\napplication/x-protobuf\n" + date + "\n";
  if (security_token) s += std::string("x-hpz-security-token:") + security_token + "\n";
  s += "x-log-apiversion:0.6.0\nx-log-bodyrawsize:" + std::to_string(raw_len) + "\n";
  if (compress_type == 1) s += "x-log-compresstype:lz4\n";
  s += "x-log-signaturemethod:hmac-sha1\n/logstores/" + logstore + "/shards/lb";
  return s;
}

std::string log_authorization(const char* access_id, const char* access_key, const std::string& string_to_sign) {
  uint8_t mac[20];
  const size_t key_len = strlen(access_key);
  // Longer keys are not issued; HmacSha1 takes at most 65535 bytes of key.
  HmacSha1(mac, reinterpret_cast<const uint8_t*>(access_key), static_cast<uint16_t>(key_len > 65535 ? 65535 : key_len),
           reinterpret_cast<const uint8_t*>(string_to_sign.data()), static_cast<uint32_t>(string_to_sign.size()));
  char sig[32];
  Base64EncodeTo(mac, 20, sig, true);
  return std::string("LOG ") + access_id + ":" + sig;
}

std::unique_ptr<post_outcome> post_logs_from_lz4buf(const char* endpoint, const char* access_id,
                                                    const char* access_key, const char* security_token,
                                                    const char* project, const char* logstore,
                                                    const package_bytes* body, const log_post_option& option) {
  auto result = std::make_unique<post_outcome>();
  if (!endpoint || !access_id || !access_key || !project || !logstore || !body) {
    result->status = -1;
    result->error_message = "fail";
    return result;
  }
  const std::string host = std::string(project) + "." + endpoint;
  const std::string url =
      std::string(option.using_https ? "https://" : "http://") + host + "/logstores/" + logstore + "/shards/lb";
  auto client = Client();
  auto request = client->NewRequest(1, url);

  const std::string date = log_http_date(log_producer_now_sec() + option.ntp_time_offset);
  const std::string md5 = UpperHexMd5(body->data);
  request->SetHeader("Content-Type", "application/x-protobuf");
  request->SetHeader("x-log-apiversion", "0.6.0");
  if (option.compress_type == 1) request->SetHeader("x-log-compresstype", "lz4");
  if (security_token) request->SetHeader("x-hpz-security-token", security_token);
  request->SetHeader("x-log-signaturemethod", "hmac-sha1");
  request->SetHeader("Date", date);
  request->SetHeader("Content-MD5", md5);
  request->SetHeader("x-log-bodyrawsize", std::to_string(body->raw_len));
  request->SetHeader("Host", host);
  request->SetHeader("Accept", "*/*");
  const std::string to_sign = log_string_to_sign(md5, date, security_token, body->raw_len, logstore,
                                                 option.compress_type);
  request->SetHeader("Authorization", log_authorization(access_id, access_key, to_sign));
  request->SetUserAgent(kUserAgent);
  request->SetBody(body->data);
  request->SetReadTimeout(15);
  request->SetConnectTimeout(15);
  if (option.send_timeout >= 1) request->SetReadTimeout(option.send_timeout);
  if (option.connect_timeout >= 1) request->SetConnectTimeout(option.connect_timeout);
  request->SetBizId(kBizId);
  // A security token never travels in clear.
  request->SetCarriesCredentials(security_token != nullptr && security_token[0] != '\0');
  if (option.upload_speed_limit >= 1) {
    aos_info_log(kUnit, "httpRequest->uploadSpeedLimit: %d", option.upload_speed_limit);
    request->SetUploadSpeedLimit(option.upload_speed_limit);
  }

  auto call = request->Execute();
  if (!call) {
    result->status = -1;
    result->error_message = "fail";
    return result;
  }
  auto state = std::make_shared<PostState>();
  call->OnSuccess([state](const std::shared_ptr<HttpCall>&, const std::shared_ptr<HttpResponse>& response) {
    MutexLock lock(&state->mutex);
    state->outcome.status = response ? static_cast<int32_t>(response->status) : 200;
    state->outcome.error_message = response && !response->body.empty() ? response->body : "succ";
    state->outcome.request_id.clear();
    state->done = true;
  });
  call->OnFailure([state](const std::shared_ptr<HttpCall>&, int64_t, const std::shared_ptr<HttpResponse>& response) {
    MutexLock lock(&state->mutex);
    state->outcome.status = response ? static_cast<int32_t>(response->status) : 0;
    state->outcome.error_message = response ? response->message : "fail";
    state->outcome.request_id.clear();
    state->done = true;
  });
  const bool finished = call->Wait();
  call->OnSuccess(nullptr);
  call->OnFailure(nullptr);
  if (!finished) call->Cancel();
  MutexLock lock(&state->mutex);
  if (!state->done) {
    // Neither callback came within the bound: a network failure to the sender.
    result->status = 0;
    result->error_message = "fail";
    return result;
  }
  *result = state->outcome;
  return result;
}
