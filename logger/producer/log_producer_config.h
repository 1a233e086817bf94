// What one producer posts where, with which credentials, tags and batching limits. Owned by
// the producer once it is created.
#pragma once

#include <stdint.h>

#include <atomic>

#include "base/thread/mutex.h"
#include "logger/producer/log_str.h"

struct log_producer_config_tag {
  log_str key;
  log_str value;
};

struct log_producer_config {
  log_str endpoint = nullptr;  // host[:port], no scheme
  log_str project = nullptr;
  log_str logstore = nullptr;
  // The three credentials and the tags.
  Mutex* lock = nullptr;
  log_str access_id PXNE_GUARDED_BY(lock) = nullptr;
  log_str access_key PXNE_GUARDED_BY(lock) = nullptr;
  log_str security_token PXNE_GUARDED_BY(lock) = nullptr;
  log_producer_config_tag* tags PXNE_GUARDED_BY(lock) = nullptr;
  int32_t tag_count PXNE_GUARDED_BY(lock) = 0;
  int32_t tag_capacity PXNE_GUARDED_BY(lock) = 0;

  int32_t send_thread_count = 0;
  int32_t package_timeout_ms = 3000;
  int32_t log_count_per_package = 2048;
  int32_t log_bytes_per_package = 3 * 1024 * 1024;
  int64_t max_buffer_bytes = 64 * 1024 * 1024;
  int32_t connect_timeout_sec = 10;
  int32_t send_timeout_sec = 15;
  int32_t destroy_flusher_wait_sec = 1;
  int32_t destroy_sender_wait_sec = 1;
  int32_t compress_type = 1;  // 0 none, 1 LZ4
  // Changed by the uploader while the producer runs.
  std::atomic<int32_t> ntp_time_offset{0};  // seconds
  bool using_https = false;
  std::atomic<int32_t> upload_speed_limit{0};
};

log_producer_config* create_log_producer_config();
void free_log_producer_config(log_producer_config* config);

// "http://" is dropped; "https://" is dropped and turns HTTPS on; 7 characters or fewer are
// ignored.
void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint);
void log_producer_config_set_project(log_producer_config* config, const char* project);
void log_producer_config_set_logstore(log_producer_config* config, const char* logstore);
void log_producer_config_set_access_id(log_producer_config* config, const char* access_id);
void log_producer_config_set_access_key(log_producer_config* config, const char* access_key);
// Replaces the three together, so that a post never mixes old and new credentials.
void log_producer_config_reset_security_token(log_producer_config* config, const char* access_id,
                                              const char* access_key, const char* security_token);
void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value);
void log_producer_config_set_send_thread_count(log_producer_config* config, int32_t count);
void log_producer_config_set_package_timeout(log_producer_config* config, int32_t timeout_ms);
void log_producer_config_set_log_count_per_package(log_producer_config* config, int32_t count);
void log_producer_config_set_log_bytes_per_package(log_producer_config* config, int32_t bytes);
void log_producer_config_set_max_buffer_bytes(log_producer_config* config, int64_t bytes);
void log_producer_config_set_connect_timeout(log_producer_config* config, int32_t seconds);
void log_producer_config_set_send_timeout(log_producer_config* config, int32_t seconds);
void log_producer_config_set_destroy_flusher_wait(log_producer_config* config, int32_t seconds);
void log_producer_config_set_destroy_sender_wait(log_producer_config* config, int32_t seconds);
void log_producer_config_set_compress_type(log_producer_config* config, int32_t type);
void log_producer_config_set_ntp_time_offset(log_producer_config* config, int32_t seconds);
void log_producer_config_set_using_https(log_producer_config* config, int32_t using_https);
void log_producer_config_set_upload_speed_limit(log_producer_config* config, int32_t limit);

// 1 valid, 0 invalid (with an ERROR line naming what is missing).
int log_producer_config_is_valid(log_producer_config* config);
