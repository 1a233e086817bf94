/*
 * Builds requests and passes them to an executor. A client makes a request that points back to it
 * weakly; the chained setters fill in its data, and Execute takes the client again and submits
 * that data. The call that comes back also gets a weak link to the client, so neither requests nor
 * calls keep a client alive.
 */
#include "http/http_client.h"

#include "base/usage/usage_counters.h"
#include "http/http_executor.h"
#include "http/url_util.h"

HttpRequest::HttpRequest(std::shared_ptr<HttpRequestData> data, std::weak_ptr<HttpClient> client)
    : data_(std::move(data)), client_(std::move(client)) {}

// The setters write straight into the data object that Execute later submits without copying. They
// belong before Execute, since a pool worker may be reading the same object afterwards.
std::shared_ptr<HttpRequest> HttpRequest::SetBizId(const std::string& biz_id) {
  data_->biz_id = biz_id;
  return shared_from_this();
}

// In the pool executor 0 moves a request ahead and 2 moves it back; other values are neutral.
std::shared_ptr<HttpRequest> HttpRequest::SetPriority(int32_t priority) {
  data_->priority = priority;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetUserAgent(const std::string& user_agent) {
  data_->user_agent = user_agent;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetHeader(const std::string& name, const std::string& value) {
  data_->headers[name] = value;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetBody(const std::string& body) {
  data_->body = body;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetBodyWithContentType(const std::string& body, const std::string& type) {
  data_->body = body;
  for (auto it = data_->headers.begin(); it != data_->headers.end();) {
    // Erasing yields the following element, so the loop steps on by itself only when it keeps an
    // entry.
    it = StrEqualsIgnoreCase(it->first, "Content-Type") ? data_->headers.erase(it) : std::next(it);
  }
  data_->headers["Content-Type"] = type;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetConnectTimeout(int32_t seconds) {
  data_->connect_timeout_s = seconds;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetReadTimeout(int32_t seconds) {
  data_->read_timeout_s = seconds;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetUploadSpeedLimit(int32_t limit) {
  data_->upload_speed_limit = limit;
  return shared_from_this();
}

// Counts retries after the first try: 2 allows up to three attempts.
std::shared_ptr<HttpRequest> HttpRequest::SetRetryBudget(int32_t attempts) {
  data_->retry_budget = attempts;
  return shared_from_this();
}

std::shared_ptr<HttpRequest> HttpRequest::SetCarriesCredentials(bool carries) {
  data_->carries_credentials = carries;
  return shared_from_this();
}

std::shared_ptr<HttpCall> HttpRequest::Execute() {
  auto client = client_.lock();
  if (!client) return nullptr;
  return client->Execute(shared_from_this());
}

HttpClient::HttpClient(const std::string& base_url, std::shared_ptr<HttpExecutor> executor)
    : base_url_(base_url), executor_(std::move(executor)) {}

std::shared_ptr<HttpClient> HttpClient::GetInstance() {
  // Lives until the process ends, with its workers.
  static std::shared_ptr<HttpClient>* instance = new std::shared_ptr<HttpClient>(Create("", false));
  return *instance;
}

std::shared_ptr<HttpClient> HttpClient::Create(const std::string& base_url, bool synchronous) {
  std::shared_ptr<HttpExecutor> executor;
  if (synchronous) {
    // This executor serves only the thread that constructs it, so a synchronous client must be
    // created on the thread that will execute its requests.
    executor = std::make_shared<HttpSyncExecutor>(DefaultHttpTransportFactory());
  } else {
    executor = std::make_shared<HttpPoolExecutor>(DefaultHttpTransportFactory());
  }
  return CreateWithExecutor(base_url, std::move(executor));
}

std::shared_ptr<HttpClient> HttpClient::CreateWithExecutor(const std::string& base_url,
                                                           std::shared_ptr<HttpExecutor> executor) {
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<HttpClient>(new HttpClient(base_url, std::move(executor)));
}

std::shared_ptr<HttpRequest> HttpClient::NewRequest(int32_t method, const std::string& url) {
  auto data = std::make_shared<HttpRequestData>();
  data->method = method;
  data->url = (!base_url_.empty() && !url.empty() && url[0] == '/') ? base_url_ + url : url;
  return std::make_shared<HttpRequest>(std::move(data), weak_from_this());
}

std::shared_ptr<HttpCall> HttpClient::Execute(const std::shared_ptr<HttpRequest>& request) {
  if (!request || !executor_) return nullptr;
  // Counted before the submission, so a request that the executor refuses is included.
  UsageCounters::Increment(UsageCounters::kHttpRequests);
  auto call = executor_->Submit(request->data());
  // By now a worker may already be running the call, and with a synchronous executor it has
  // finished.
  if (call) call->SetClient(weak_from_this());
  return call;
}
