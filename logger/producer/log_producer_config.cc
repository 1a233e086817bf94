#include "logger/producer/log_producer_config.h"

#include <stdlib.h>
#include <string.h>

#include "base/thread/mutex.h"
#include "logger/producer/producer_log.h"

namespace {

constexpr char kUnit[] = "log_producer_config";

void CopyOver(log_str* field, const char* text) {
  if (!text) return;
  if (*field) {
    log_str copied = log_str_cpy(*field, text);
    if (copied) {
      *field = copied;
      return;
    }
    log_str_free(*field);
  }
  *field = log_str_new(text);
}

}  // namespace

log_producer_config* create_log_producer_config() {
  auto* config = new log_producer_config();
  config->lock = new Mutex();
  return config;
}

// Only the last owner frees it, so no one else can hold the lock: a destructor, unchecked as one.
void free_log_producer_config(log_producer_config* config) PXNE_NO_THREAD_SAFETY_ANALYSIS {
  if (!config) return;
  for (log_str s : {config->endpoint, config->project, config->logstore, config->access_id, config->access_key,
                    config->security_token}) {
    log_str_free(s);
  }
  for (int32_t i = 0; i < config->tag_count; ++i) {
    log_str_free(config->tags[i].key);
    log_str_free(config->tags[i].value);
  }
  free(config->tags);
  delete config->lock;
  delete config;
}

void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint) {
  if (!config || !endpoint) return;
  const size_t len = strlen(endpoint);
  if (len <= 7) return;
  if (strncmp(endpoint, "http://", 7) == 0) {
    endpoint += 7;
  } else if (strncmp(endpoint, "https://", 8) == 0) {
    endpoint += 8;
    config->using_https = true;
  }
  CopyOver(&config->endpoint, endpoint);
}

void log_producer_config_set_project(log_producer_config* config, const char* project) {
  if (config) CopyOver(&config->project, project);
}

void log_producer_config_set_logstore(log_producer_config* config, const char* logstore) {
  if (config) CopyOver(&config->logstore, logstore);
}

void log_producer_config_set_access_id(log_producer_config* config, const char* access_id) {
  if (!config) return;
  MutexLock lock(config->lock);
  CopyOver(&config->access_id, access_id);
}

void log_producer_config_set_access_key(log_producer_config* config, const char* access_key) {
  if (!config) return;
  MutexLock lock(config->lock);
  CopyOver(&config->access_key, access_key);
}

void log_producer_config_reset_security_token(log_producer_config* config, const char* access_id,
                                              const char* access_key, const char* security_token) {
  if (!config) return;
  MutexLock lock(config->lock);
  CopyOver(&config->access_id, access_id);
  CopyOver(&config->access_key, access_key);
  CopyOver(&config->security_token, security_token);
}

void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value) {
  if (!config || !key || !value) return;
  MutexLock lock(config->lock);
  if (config->tag_count == config->tag_capacity) {
    const int32_t capacity = config->tag_capacity == 0 ? 4 : config->tag_capacity * 2;
    void* grown = realloc(config->tags, sizeof(log_producer_config_tag) * static_cast<size_t>(capacity));
    if (!grown) return;
    config->tags = static_cast<log_producer_config_tag*>(grown);
    config->tag_capacity = capacity;
  }
  config->tags[config->tag_count].key = log_str_new(key);
  config->tags[config->tag_count].value = log_str_new(value);
  ++config->tag_count;
}

void log_producer_config_set_send_thread_count(log_producer_config* config, int32_t count) {
  if (config && count >= 0) config->send_thread_count = count;
}

void log_producer_config_set_package_timeout(log_producer_config* config, int32_t timeout_ms) {
  if (config && timeout_ms >= 0) config->package_timeout_ms = timeout_ms;
}

void log_producer_config_set_log_count_per_package(log_producer_config* config, int32_t count) {
  if (config && count >= 0) config->log_count_per_package = count;
}

void log_producer_config_set_log_bytes_per_package(log_producer_config* config, int32_t bytes) {
  if (config && bytes >= 0) config->log_bytes_per_package = bytes;
}

void log_producer_config_set_max_buffer_bytes(log_producer_config* config, int64_t bytes) {
  if (config && bytes >= 0) config->max_buffer_bytes = bytes;
}

void log_producer_config_set_connect_timeout(log_producer_config* config, int32_t seconds) {
  if (config && seconds > 0) config->connect_timeout_sec = seconds;
}

void log_producer_config_set_send_timeout(log_producer_config* config, int32_t seconds) {
  if (config && seconds > 0) config->send_timeout_sec = seconds;
}

void log_producer_config_set_destroy_flusher_wait(log_producer_config* config, int32_t seconds) {
  if (config && seconds > 0) config->destroy_flusher_wait_sec = seconds;
}

void log_producer_config_set_destroy_sender_wait(log_producer_config* config, int32_t seconds) {
  if (config && seconds > 0) config->destroy_sender_wait_sec = seconds;
}

void log_producer_config_set_compress_type(log_producer_config* config, int32_t type) {
  if (config && (type == 0 || type == 1)) config->compress_type = type;
}

void log_producer_config_set_ntp_time_offset(log_producer_config* config, int32_t seconds) {
  if (config) config->ntp_time_offset.store(seconds);
}

void log_producer_config_set_using_https(log_producer_config* config, int32_t using_https) {
  if (config) config->using_https = using_https != 0;
}

void log_producer_config_set_upload_speed_limit(log_producer_config* config, int32_t limit) {
  if (config && limit >= 0) config->upload_speed_limit.store(limit);
}

int log_producer_config_is_valid(log_producer_config* config) {
  if (!config) {
    aos_error_log(kUnit, "invalid producer config");
    return 0;
  }
  if (!config->endpoint || !config->project || !config->logstore) {
    aos_error_log(kUnit, "invalid producer config destination params");
    return 0;
  }
  bool has_credentials;
  {
    MutexLock lock(config->lock);
    has_credentials = config->access_key && config->access_id;
  }
  if (!has_credentials) {
    aos_error_log(kUnit, "invalid producer config authority params");
    return 0;
  }
  if (config->package_timeout_ms < 0 || config->max_buffer_bytes < 0 || config->log_count_per_package < 0 ||
      config->log_bytes_per_package < 0) {
    aos_error_log(kUnit, "invalid producer config log merge and buffer params");
    return 0;
  }
  return 1;
}
