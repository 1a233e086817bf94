// Behind each producer client: merges logs into packages, closes them by count, size, flush or
// age, and on its flusher thread serialises, compresses and sends them (or hands them to
// sender threads), retrying with a bounded back-off and reporting every result.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"
#include "logger/producer/log_api.h"
#include "logger/producer/log_builder.h"
#include "logger/producer/log_define.h"
#include "logger/producer/log_producer_config.h"
#include "logger/producer/log_queue.h"
#include "logger/producer/log_str.h"

constexpr uint32_t kSendTaskMagic = 0x1b35487a;

struct send_task {
  log_producer_config* config = nullptr;
  struct log_producer_manager* manager = nullptr;
  package_bytes* bytes = nullptr;
  uint32_t magic = kSendTaskMagic;
  uint32_t package_time = 0;  // wall-clock seconds
};

struct send_retry_state {
  int32_t last_error_kind = 0;
  int32_t sleep_ms = 0;
  int32_t first_error_time = 0;
};

// Kinds of a post's outcome.
enum {
  LOG_SEND_OK = 0,
  LOG_SEND_NETWORK_ERROR = 1,
  LOG_SEND_QUOTA_EXCEED = 2,
  LOG_SEND_UNAUTHORIZED = 3,
  LOG_SEND_SERVER_ERROR = 4,
  LOG_SEND_DISCARD_ERROR = 5,
  LOG_SEND_TIME_ERROR = 6,
};

struct log_producer_manager {
  log_producer_config* config = nullptr;
  std::atomic<int32_t> shutdown{0};
  // The current package, the total and the ring.
  Mutex lock;
  CondVar triger_cond;
  uint32_t totalBufferSize PXNE_GUARDED_BY(lock) = 0;
  package_builder* builder PXNE_GUARDED_BY(lock) = nullptr;
  int32_t queue_size = 32;
  producer_queue* loggroup_queue = nullptr;
  producer_queue* sender_data_queue = nullptr;
  std::vector<std::thread> send_threads;
  std::thread flush_thread;
  log_str source = nullptr;
  log_str pack_prefix = nullptr;
  int32_t pack_index = 0;
  send_done_callback send_done_function = nullptr;
  void* reserved = nullptr;
  void* user_param = nullptr;
  std::vector<send_task*> ring PXNE_GUARDED_BY(lock);
  uint64_t ring_pushed PXNE_GUARDED_BY(lock) = 0;
  uint64_t ring_popped PXNE_GUARDED_BY(lock) = 0;
};

// 32 up to D = 21, 1024 from D = 1015, else D + 10, with D = max buffer / (package bytes + 1).
int32_t log_producer_queue_size(const log_producer_config* config);
log_producer_manager* create_log_producer_manager(log_producer_config* config);
void destroy_log_producer_manager(log_producer_manager* manager);
log_producer_result log_producer_manager_add_log(log_producer_manager* manager, size_t pair_count, char** keys,
                                                 size_t* key_lens, char** values, size_t* value_lens, int flush);
log_producer_result log_producer_manager_send_raw_buffer(log_producer_manager* manager, size_t log_bytes,
                                                         size_t compressed_bytes, const unsigned char* raw_buffer);

int32_t classify_post_outcome(const post_outcome* result);
// Milliseconds to wait before the next attempt; 0 when the package is done.
int32_t log_producer_on_send_done(send_task* task, post_outcome* result, send_retry_state* state);
void log_producer_send_fun(send_task* task);
