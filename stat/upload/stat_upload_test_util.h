// A fake network for the credential service and the log service, the settings the statistics
// upload needs, and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/base64.h"
#include "base/thread/handler_thread.h"
#include "http/http_client.h"
#include "http/http_executor.h"
#include "http/http_test_util.h"
#include "logger/producer/log_api.h"
#include "stat/upload/sts_token.h"
#include "tests/fixtures/base/base_test_util.h"

namespace stat_upload_test {

// Test values, never real ones.
constexpr char kClientSecret[] = "test-secret-0001";
constexpr char kRoleHost[] = "sts.test.invalid";

inline std::string CredentialJson(const std::string& expiration, const std::string& token = "tok-1") {
  return std::string("{\"AccessKeyId\":\"kid-1\",\"AccessKeySecret\":\"ksec-1\",\"Expiration\":\"") + expiration +
         "\",\"SecurityToken\":\"" + token + "\"}";
}
inline std::string CredentialReply(const std::string& expiration, const std::string& token = "tok-1") {
  const std::string json = CredentialJson(expiration, token);
  return "{\"KvrAuthResult\":\"" + Base64Encode(json.data(), static_cast<int32_t>(json.size())) + "\"}";
}

template <typename F>
bool WaitFor(F f, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs everything posted to the runner so far.
inline void Drain(const std::shared_ptr<TaskRunner>& runner) {
  runner->GetHandler()->Post(HandlerTask::Create([] {}, true));
}

// Routes role requests and log posts to their own responders; log posts can be held.
class FakeServices {
 public:
  using Responder = std::function<std::shared_ptr<HttpResponse>(const HttpRequestData&)>;

  FakeServices() : net_(std::make_shared<http_test::FakeNet>()) {
    net_->SetResponder([this](const HttpRequestData& r) { return Answer(r); });
    client_ = HttpClient::CreateWithExecutor("", std::make_shared<HttpPoolExecutor>(http_test::FakeFactory(net_)));
    SetStsHttpClient(client_);
    log_api_set_http_client(client_);
    SetStsClientSecret(kClientSecret);
    SetStsDefaultRoleHost(kRoleHost);
  }
  ~FakeServices() {
    OpenGate();
    SetStsHttpClient(nullptr);
    log_api_set_http_client(nullptr);
    SetStsClientSecret("");
    SetStsDefaultRoleHost("");
    SetStsTokenFilesDir("");
  }

  void SetSts(Responder r) {
    std::lock_guard<std::mutex> lock(mutex_);
    sts_ = std::move(r);
  }
  void SetLog(Responder r) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = std::move(r);
  }
  void CloseGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = true;
    cv_.notify_all();
  }
  int sts_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sts_count_;
  }
  std::vector<std::string> sts_urls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sts_urls_;
  }
  int log_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_count_;
  }

 private:
  std::shared_ptr<HttpResponse> Answer(const HttpRequestData& r) {
    Responder responder;
    bool is_log = r.url.find("/logstores/") != std::string::npos;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (is_log) {
        ++log_count_;
        cv_.wait(lock, [&] { return gate_open_; });
        responder = log_;
      } else {
        ++sts_count_;
        sts_urls_.push_back(r.url);
        responder = sts_;
      }
    }
    if (responder) return responder(r);
    return http_test::FakeNet::Status(is_log ? 200 : 500, is_log ? "OK" : "no responder");
  }

  std::shared_ptr<http_test::FakeNet> net_;
  std::shared_ptr<HttpClient> client_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Responder sts_, log_;
  bool gate_open_ = true;
  int sts_count_ = 0, log_count_ = 0;
  std::vector<std::string> sts_urls_;
};

inline std::shared_ptr<HttpResponse> Body(int64_t status, const std::string& body) {
  auto r = http_test::FakeNet::Status(status, status == 200 ? "OK" : "error");
  r->body = body;
  return r;
}

}  // namespace stat_upload_test
