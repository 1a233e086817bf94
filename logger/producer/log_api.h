// The signed POST of one package to the log service, through the shared HTTP client. Blocks
// the calling thread until the call ends.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "logger/producer/log_builder.h"

class HttpClient;

struct post_outcome {
  // HTTP status, a negative HTTP-layer code, 0 when a failed call had no response, -1 when no
  // call could be made.
  int32_t status = 0;
  std::string error_message;
  std::string request_id;
};

struct log_post_option {
  int32_t connect_timeout = 0;  // s
  int32_t send_timeout = 0;     // s
  int32_t compress_type = 1;
  int32_t ntp_time_offset = 0;  // s
  bool using_https = false;
  int32_t upload_speed_limit = 0;
};

// RFC 1123 date of unix seconds, "Tue, 22 Dec 2026 01:02:03 GMT".
std::string log_http_date(int64_t unix_sec);
// The text the signature covers; security_token null when there is none.
std::string log_string_to_sign(const std::string& content_md5, const std::string& date, const char* security_token,
                               size_t raw_len, const std::string& logstore, int32_t compress_type);
// "LOG <id>:<base64 hmac-sha1>".
std::string log_authorization(const char* access_id, const char* access_key, const std::string& string_to_sign);

std::unique_ptr<post_outcome> post_logs_from_lz4buf(const char* endpoint, const char* access_id,
                                                    const char* access_key, const char* security_token,
                                                    const char* project, const char* logstore,
                                                    const package_bytes* body, const log_post_option& option);

// The client posts go through; null restores the process's client. For tests.
void log_api_set_http_client(std::shared_ptr<HttpClient> client);
