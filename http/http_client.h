// The process's HTTP client: it makes requests, hands them to its executor and returns calls.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "http/http_call.h"
#include "http/http_types.h"

class HttpClient;
class HttpExecutor;

// Built on the caller's thread before Execute; every setter returns the request for chaining.
class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
 public:
  HttpRequest(std::shared_ptr<HttpRequestData> data, std::weak_ptr<HttpClient> client);

  std::shared_ptr<HttpRequest> SetBizId(const std::string& biz_id);
  std::shared_ptr<HttpRequest> SetPriority(int32_t priority);
  std::shared_ptr<HttpRequest> SetUserAgent(const std::string& user_agent);
  std::shared_ptr<HttpRequest> SetHeader(const std::string& name, const std::string& value);
  std::shared_ptr<HttpRequest> SetBody(const std::string& body);
  // Replaces every Content-Type header, whatever its case, by one "Content-Type".
  std::shared_ptr<HttpRequest> SetBodyWithContentType(const std::string& body, const std::string& type);
  std::shared_ptr<HttpRequest> SetConnectTimeout(int32_t seconds);
  std::shared_ptr<HttpRequest> SetReadTimeout(int32_t seconds);
  std::shared_ptr<HttpRequest> SetUploadSpeedLimit(int32_t limit);
  std::shared_ptr<HttpRequest> SetRetryBudget(int32_t attempts);
  // A request holding a credential or token: refused unless its URL is https or wss.
  std::shared_ptr<HttpRequest> SetCarriesCredentials(bool carries);
  // An empty call when the client is gone or its executor refuses.
  std::shared_ptr<HttpCall> Execute();

  const std::shared_ptr<HttpRequestData>& data() const { return data_; }

 private:
  std::shared_ptr<HttpRequestData> data_;
  std::weak_ptr<HttpClient> client_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Made on first use with an empty base URL and the thread-pool executor; never destroyed.
  static std::shared_ptr<HttpClient> GetInstance();
  // synchronous: the executor runs each request on the submitting thread.
  static std::shared_ptr<HttpClient> Create(const std::string& base_url, bool synchronous);
  static std::shared_ptr<HttpClient> CreateWithExecutor(const std::string& base_url,
                                                        std::shared_ptr<HttpExecutor> executor);

  // A URL starting with "/" is joined to a non-empty base URL.
  std::shared_ptr<HttpRequest> NewRequest(int32_t method, const std::string& url);
  std::shared_ptr<HttpCall> Execute(const std::shared_ptr<HttpRequest>& request);

  const std::shared_ptr<HttpExecutor>& executor() const { return executor_; }
  const std::string& base_url() const { return base_url_; }

 private:
  HttpClient(const std::string& base_url, std::shared_ptr<HttpExecutor> executor);

  const std::string base_url_;
  const std::shared_ptr<HttpExecutor> executor_;
};
