// The producer and its client: the handles through which logs and saved packages enter.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "logger/producer/log_define.h"
#include "logger/producer/log_producer_config.h"

struct log_producer_manager;

struct log_producer_client {
  std::atomic<int32_t> valid_flag{0};
  log_producer_manager* private_manager = nullptr;
  log_producer_config* private_config = nullptr;
};

struct producer_handle {
  log_producer_client* root_client = nullptr;
};

// Process-wide set-up; the first result stays.
log_producer_result log_producer_env_init();
// Null when the configuration is invalid (it then stays with the caller); otherwise the
// producer owns it. reserved is not read.
producer_handle* create_log_producer(log_producer_config* config, send_done_callback callback, void* reserved,
                                     void* user_param);
// Drains for up to the destroy waits, then joins the threads and frees everything.
void destroy_log_producer(producer_handle* producer);
log_producer_client* log_producer_get_client(producer_handle* producer);
// Keys and values are bytes with explicit lengths; a non-zero flush closes the package after
// this log.
log_producer_result log_producer_client_add_log_with_len(log_producer_client* client, int32_t pair_count,
                                                         char** keys, size_t* key_lens, char** values,
                                                         size_t* value_lens, int flush);
// Queues an already serialised and compressed package unchanged.
log_producer_result log_producer_client_add_raw_buffer(log_producer_client* client, size_t log_bytes,
                                                       size_t compressed_bytes, const unsigned char* raw_buffer);
