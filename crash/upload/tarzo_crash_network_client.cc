/*
 * Wraps a dump's bytes in a one-part multipart form, sends it through the shared HttpClient and
 * reduces the outcome to a code and a string. Post makes one boundary and uses it for both the
 * header and the body, which must agree for the server to find the part. Completion then goes
 * through OnResponse, which picks the code and text for the callback. Bad arguments and a request
 * that cannot be executed are answered inside Post, before it returns.
 */
#include "crash/upload/tarzo_crash_network_client.h"

#include <time.h>

#include <atomic>

#include "crash/common/tarzo_crash_logger.h"
#include "http/http_client.h"

std::shared_ptr<TarzoCrashNetworkClient> TarzoCrashNetworkClient::Create() {
  return std::make_shared<TarzoCrashNetworkClient>();
}

std::string TarzoCrashNetworkClient::MakeBoundary(int64_t unix_seconds) {
  return "TarzoBoundary+" + std::to_string(unix_seconds);
}

std::string TarzoCrashNetworkClient::ContentType(const std::string& boundary) {
  return "multipart/form-data; charset=utf-8; boundary=" + boundary;
}

std::string TarzoCrashNetworkClient::BuildBody(const std::string& boundary, const std::string& file_name,
                                               const std::string& data) {
  std::string body;
  // The fixed text below adds up to 72 characters, so 96 covers it and the body is built without
  // growing. The boundary counts twice: it opens the part and closes the form.
  body.reserve(data.size() + file_name.size() + 2 * boundary.size() + 96);
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + file_name + "\"\r\n";
  body += "\r\n";
  body += data;
  // The line break before the closing delimiter belongs to the delimiter, not to the dump; the
  // trailing dashes end the form.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

void TarzoCrashNetworkClient::Post(const std::string& url, const std::string& file_name, const std::string& data,
                                   CrashUploadCallback callback) {
  if (url.empty() || file_name.empty() || data.empty()) {
    if (callback) callback(400, "Param error");
    return;
  }
  const std::string boundary = MakeBoundary(static_cast<int64_t>(time(nullptr)));
  CRASH_LOG(kZelLogInfo, "post boundary:%s, file name:%s", boundary.c_str(), file_name.c_str());
  auto request = HttpClient::GetInstance()->NewRequest(kHttpPost, url);
  request->SetBizId("crash")->SetPriority(0)->SetBodyWithContentType(BuildBody(boundary, file_name, data),
                                                                        ContentType(boundary));
  auto call = request->Execute();
  if (!call) {
    // The client refused the request before it was queued.
    if (callback) callback(static_cast<int32_t>(kHttpErrorUnknown), "request not executed");
    return;
  }
  // A call that completes while this is registered can report twice: answer once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  call->OnComplete([callback, answered](const std::shared_ptr<HttpCall>& c, const std::shared_ptr<HttpResponse>& r) {
    if (!answered->exchange(true)) OnResponse(c, r, callback);
  });
}

void TarzoCrashNetworkClient::OnResponse(const std::shared_ptr<HttpCall>& call,
                                         const std::shared_ptr<HttpResponse>& response,
                                         const CrashUploadCallback& callback) {
  // The HTTP status wins when there is a response; otherwise the call's own error code is reported
  // with an empty message.
  const int64_t status = response ? response->status : (call ? call->error_code() : kHttpErrorUnknown);
  const std::string message = response ? response->message : std::string();
  CRASH_LOG(kZelLogInfo, "ResponseCode:%lld, ResponseMessage:%s", static_cast<long long>(status), message.c_str());
  // A 204, for example, is not treated as success here: it arrives as code 204 with the status
  // message.
  if (status == 200) {
    const std::string body = response->body;
    CRASH_LOG(kZelLogInfo, "ResponseContent:%s", body.c_str());
    if (callback) callback(200, body);
    return;
  }
  if (callback) callback(static_cast<int32_t>(status), message);
}
