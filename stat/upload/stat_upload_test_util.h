// A fake network for the credential service and the log service, the settings the statistics
// upload needs, and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/base64.h"
#include "base/thread/handler_thread.h"
#include "base/thread/mutex.h"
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

// Routes role requests and log posts to their own responders; log posts can be held. The HTTP
// workers reach it through a state of its own: a request still in a worker when the test ends
// finds the state, not a deleted fixture, and the destructor waits for those being answered.
class FakeServices {
 public:
  using Responder = std::function<std::shared_ptr<HttpResponse>(const HttpRequestData&)>;

  FakeServices() : state_(std::make_shared<State>()), net_(std::make_shared<http_test::FakeNet>()) {
    net_->SetResponder([state = state_](const HttpRequestData& r) { return Answer(state.get(), r); });
    client_ = HttpClient::CreateWithExecutor("", std::make_shared<HttpPoolExecutor>(http_test::FakeFactory(net_)));
    SetStsHttpClient(client_);
    log_api_set_http_client(client_);
    SetStsClientSecret(kClientSecret);
    SetStsDefaultRoleHost(kRoleHost);
  }
  ~FakeServices() {
    Close();
    SetStsHttpClient(nullptr);
    log_api_set_http_client(nullptr);
    SetStsClientSecret("");
    SetStsDefaultRoleHost("");
    SetStsTokenFilesDir("");
  }

  // From here on requests get the plain answer; returns once none is inside a test's responder.
  void Close() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MutexLock lock(&state_->mutex);
    state_->closed = true;
    state_->gate_open = true;
    state_->cv.NotifyAll();
    while (state_->answering != 0 && state_->cv.WaitUntil(&lock, deadline)) {
    }
    state_->sts = nullptr;
    state_->log = nullptr;
  }
  // A responder that refers to a test's locals: declared after them, this closes the services
  // before they go, as a send can still be in flight when the test body ends.
  struct ClosedAtScopeEnd {
    FakeServices* services;
    ~ClosedAtScopeEnd() { services->Close(); }
  };
  ClosedAtScopeEnd CloseAtScopeEnd() { return {this}; }

  void SetSts(Responder r) {
    MutexLock lock(&state_->mutex);
    state_->sts = std::move(r);
  }
  void SetLog(Responder r) {
    MutexLock lock(&state_->mutex);
    state_->log = std::move(r);
  }
  void CloseGate() {
    MutexLock lock(&state_->mutex);
    state_->gate_open = false;
  }
  void OpenGate() {
    MutexLock lock(&state_->mutex);
    state_->gate_open = true;
    state_->cv.NotifyAll();
  }
  int sts_count() {
    MutexLock lock(&state_->mutex);
    return state_->sts_count;
  }
  std::vector<std::string> sts_urls() {
    MutexLock lock(&state_->mutex);
    return state_->sts_urls;
  }
  int log_count() {
    MutexLock lock(&state_->mutex);
    return state_->log_count;
  }

 private:
  struct State {
    Mutex mutex;
    CondVar cv;
    Responder sts PXNE_GUARDED_BY(mutex);
    Responder log PXNE_GUARDED_BY(mutex);
    bool gate_open PXNE_GUARDED_BY(mutex) = true;
    bool closed PXNE_GUARDED_BY(mutex) = false;  // the fixture is going: requests get the plain answer
    int answering PXNE_GUARDED_BY(mutex) = 0;    // requests inside a responder of the test
    int sts_count PXNE_GUARDED_BY(mutex) = 0;
    int log_count PXNE_GUARDED_BY(mutex) = 0;
    std::vector<std::string> sts_urls PXNE_GUARDED_BY(mutex);
  };

  static std::shared_ptr<HttpResponse> Answer(State* state, const HttpRequestData& r) {
    Responder responder;
    const bool is_log = r.url.find("/logstores/") != std::string::npos;
    {
      MutexLock lock(&state->mutex);
      if (is_log) {
        ++state->log_count;
        while (!state->gate_open) state->cv.Wait(&lock);
        responder = state->log;
      } else {
        ++state->sts_count;
        state->sts_urls.push_back(r.url);
        responder = state->sts;
      }
      if (state->closed) responder = nullptr;
      if (responder) ++state->answering;
    }
    if (responder) {
      std::shared_ptr<HttpResponse> response = responder(r);
      MutexLock lock(&state->mutex);
      --state->answering;
      state->cv.NotifyAll();
      return response;
    }
    return http_test::FakeNet::Status(is_log ? 200 : 500, is_log ? "OK" : "no responder");
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<http_test::FakeNet> net_;
  std::shared_ptr<HttpClient> client_;
};

inline std::shared_ptr<HttpResponse> Body(int64_t status, const std::string& body) {
  auto r = http_test::FakeNet::Status(status, status == 200 ? "OK" : "error");
  r->body = body;
  return r;
}

}  // namespace stat_upload_test
