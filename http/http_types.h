// The data of one HTTP request and of its response, and the HTTP layer's own error codes.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "http/http_metrics.h"

enum HttpMethod : int32_t {
  kHttpGet = 0,
  kHttpPost = 1,
  kHttpPut = 2,
};

// Negative statuses of a response that got no HTTP status.
enum HttpError : int64_t {
  kHttpErrorUnknown = -1,
  kHttpErrorSslHandshake = -2,
  kHttpErrorInvalidUrl = -3,
  kHttpErrorTimeout = -4,
  kHttpErrorHostResolve = -5,
  kHttpErrorNoNetwork = -6,
  kHttpErrorUninitTransport = -10,
  kHttpErrorUnsupportReadd = -11,
};

struct HttpRequestData {
  std::string biz_id;
  int32_t priority = 1;  // 0 high, 1 normal, 2 low
  int32_t method = kHttpGet;
  std::string url;
  std::string user_agent;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> query;
  std::string body;              // POST and PUT only
  int32_t connect_timeout_s = 10;
  int32_t read_timeout_s = 10;
  bool follow_redirects = true;
  int32_t upload_speed_limit = 0;  // kept with the request; the Java transport ignores it
  int32_t retry_budget = 0;        // further attempts after the first
  // A request that carries a credential or token is never sent over plain HTTP.
  bool carries_credentials = false;
};

struct HttpResponse {
  int64_t status = 0;  // HTTP status, or a negative error code
  std::string message;
  std::map<std::string, std::string> headers;
  std::string body;
  std::shared_ptr<HttpMetrics> metrics = std::make_shared<HttpMetrics>();
};
